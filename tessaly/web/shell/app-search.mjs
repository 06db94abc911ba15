// Search and Display, and Help: the search dialog over the file's search
// GETs, opening the found record, and the Help of the active field or the
// written Help at the current place.
import {actions} from './app-actions.mjs';
import {render} from './app-render.mjs';
import {activeEntry, childEntity, entityNamed, state, typedInput} from './app-state.mjs';
import {searchParams} from './core.mjs';
import {api} from './dom.mjs';
import {browseDialog, fieldHelp} from './lookup.mjs';
import {searchGETReader} from './search-entry.mjs';
import {searchFields, searchHelpModel} from './search-help.mjs';
import {searchDialog} from './search.mjs';
import {openWrittenHelp, showKeyboardHelp} from './user-guide.mjs';

/**
 * @typedef {import('./app-state.mjs').Context} Context
 * @typedef {import('./app-state.mjs').Entity} Entity
 * @typedef {import('./app-state.mjs').Key} Key
 * @typedef {import('./app-state.mjs').Row} Row
 * @typedef {import('./app-state.mjs').Wire} Wire
 */

const S = state;

/**
 * Finds a record by one of the file's search GETs and opens it in that
 * GET's key order, so that the moves follow the order it was found in.
 */
export async function searchAndDisplay() {
  const entity = /** @type {Entity} */ (S.entity);
  const schema = /** @type {any} */ (S.schema);
  const fields = searchFields(schema, /** @type {any} */ (entity));
  if (!fields.length) throw new Error('Search is not available in this file.');
  /** @type {Map<import('./search-help.mjs').SearchField, ReturnType<typeof searchGETReader>>} */
  const readers = new Map();
  /** @param {import('./search-help.mjs').SearchField} field */
  const readerOf = (field) => {
    let reader = readers.get(field);
    if (!reader) {
      reader = searchGETReader({schema, entity, field});
      readers.set(field, reader);
    }
    return reader;
  };
  let found;
  try {
    found = await searchDialog({
      title: `Search and Display — ${entity.label || entity.name}`,
      fields,
      onArrive: (field, signal) => readerOf(field).arrive(signal),
      onValidate: (field, text, signal) => readerOf(field).qualify(text, signal),
      onFind: (field, text, signal) => findRecord(fields, field, text, signal),
      onHelp: (field, text) => searchHelp(fields, field, text),
    });
  } finally {
    for (const reader of readers.values()) reader.dispose();
  }
  if (found) await openFound(found.row, found.key);
}

/**
 * A find in the field's key: a unique hit, else the Help list at the value.
 * @param {import('./search-help.mjs').SearchField[]} fields
 * @param {import('./search-help.mjs').SearchField} field
 * @param {string} text
 * @param {AbortSignal} signal
 */
async function findRecord(fields, field, text, signal) {
  const entity = /** @type {Entity} */ (S.entity);
  const query = searchParams(field.key, 'first', null, S.includeDeleted, 2);
  if (text) {
    const first = field.key.fields?.[0] ?? '';
    query.set('field', first);
    query.set('op', field.type === 'text' ? 'prefix' : 'eq');
    query.set('value', text);
  }
  const page = await api('GET', `/api/search/${entity.name}?${query}`, undefined, signal);
  const rows = page?.rows ?? [];
  if (rows.length === 1 && !page.next) return {row: rows[0], key: field.key};
  return searchHelp(fields, field, text);
}

/**
 * The Help list of a search field, browsed in the keys of its column plan;
 * a chosen row opens in the field's own key.
 * @param {import('./search-help.mjs').SearchField[]} fields
 * @param {import('./search-help.mjs').SearchField} origin
 * @param {string} text
 */
async function searchHelp(fields, origin, text) {
  const entity = /** @type {Entity} */ (S.entity);
  const source = origin.key.source ? entityNamed(origin.key.source) : entity;
  const plan = searchHelpModel(
      /** @type {any} */ (entity), /** @type {any} */ (source ?? entity), fields, origin);
  const title = `Help — ${origin.title}`;
  const searchColumns = plan.searches.map((s) => ({
                                            field: s.key.fields?.[0] ?? '',
                                            title: s.title,
                                            type: s.type,
                                            width: s.width,
                                            scale: s.scale,
                                            picture: s.picture,
                                            items: s.items,
                                          }));
  /** @type {any} */
  let chosen = null;
  /** @type {string[]} */
  const buffers = [];
  buffers[plan.initialColumn] = text;
  const outcome = await browseDialog({
    title,
    restore: {column: plan.initialColumn, buffers},
    load: async (request, signal) => {
      const column = typeof request.column === 'number' ? request.column : plan.initialColumn;
      const search = plan.searches[column];
      if (!search) throw new Error('Choose an available Help column.');
      const query = searchParams(
          search.key, /** @type {any} */ (request.from), request.at, S.includeDeleted, 25);
      if (request.text) {
        query.set('field', search.key.fields?.[0] ?? '');
        query.set('op', 'locate');
        query.set('value', request.text);
      }
      if (origin.helpKeys.length) query.set('help', origin.key.name);
      const page = await api('GET', `/api/search/${entity.name}?${query}`, undefined, signal);
      return {
        ...page,
        title,
        column,
        columns: plan.columns,
        searchColumns,
        sortDirection: search.key.descending ? 'descending' : 'ascending',
      };
    },
    onChoose: (row) => {
      chosen = row;
    },
  });
  return outcome === true && chosen ? {row: chosen, key: origin.key} : null;
}

/**
 * Opens a found record in the order of the key it was found by; on failure
 * the old order comes back while the old record still shows.
 * @param {{id?: unknown[]|null, source?: unknown}} row
 * @param {{name: string}} found
 */
async function openFound(row, found) {
  const entity = /** @type {Entity} */ (S.entity);
  const key = [...(entity.keys ?? []), ...(entity.entry_order ? [entity.entry_order] : [])].find(
                  (k) => k.name === found.name) ??
      /** @type {Key} */ (found);
  const before = S.key;
  const old = S.row;
  S.key = key;
  try {
    await actions.openRecord(row.id ?? null, row.source ?? null, 'POST SEARCH');
  } catch (error) {
    if (S.row === old) {
      S.key = before;
      render();
    }
    throw error;
  }
  if (old?.draft && old.draft !== S.row?.draft) await actions.closeDraft(old.draft);
}

/**
 * The open entry's active field and the file it belongs to: of the inline
 * row when one is open, else of the record.
 */
function activeField() {
  const entry = activeEntry();
  const entity = S.line?.composed ? childEntity(S.line.relation) : S.entity;
  const field = entity?.fields?.find((f) => f.name === entry?.active);
  return {entry, entity, field: /** @type {any} */ (field)};
}

/**
 * Field Help of the main form: the Help list of the active GET when it has
 * one, else the written Help. A pending selection always needs the list;
 * closing it without a choice cancels the selection. The list can zoom
 * into the chosen record in a child session, and the view it had comes
 * back with `restore`.
 * @param {any} [restore]
 * @param {boolean} [pending]
 */
export async function help(restore = null, pending = false) {
  const {entry, entity, field} = activeField();
  if (!S.entry || !entry || !entity || !field?.suggest) {
    if (pending) throw new Error('This field selection needs a declared Help list.');
    openHelp();
    return;
  }
  const inRow = Boolean(S.line?.composed);
  const draft = /** @type {Row} */ (S.row).draft;
  const place = () => {
    /** @type {Record<string, unknown>} */
    const at = {revision: S.row?.revision, serial: S.entry?.serial};
    if (inRow) at.line_revision = S.line?.draft.revision;
    return at;
  };
  /** @type {Wire|null} */
  let answer = null;
  const chosen = await fieldHelp({
    title: field.label || field.name,
    seed: typedInput(inRow).text ?? '',
    restore,
    pending,
    helpURL: `/api/help/${encodeURIComponent(entity.name)}/${encodeURIComponent(field.name)}`,
    selectURL: `/api/entry/${draft}/select`,
    query: {draft: String(draft)},
    scope: place,
    adopt: (wire) => {
      answer = wire;
      actions.install(wire);
      render();
      const now = activeEntry();
      return now?.active ? now.issues?.[now.active] : undefined;
    },
    onZoom: pending ?
        undefined :
        async (row, page, view) => ({
          session: await actions.prepareSession({
            lookup:
                {id: row.id ?? [], version: row.version, value: row.values?.[page.returns ?? '']},
            help: {...view, field: field.name, selected: row.id ?? null},
          }),
        }),
  });
  if (typeof chosen === 'object') {
    await actions.adoptSession(/** @type {Context} */ (chosen.session));
    return;
  }
  await actions.saveSessionView();
  if (answer) await actions.acceptEntry(answer);
}

/** The written Help at the current place, else the keyboard help. */
export function openHelp() {
  const entry = activeEntry();
  const context = {entity: S.entity?.name, form: S.form, field: entry?.active, page: S.page};
  void openWrittenHelp({book: /** @type {any} */ (S.schema?.guide ?? null), context})
      .then((shown) => {
        if (!shown) showKeyboardHelp();
      });
}
