// Browsing one record at a time: choosing a file, following a navigation,
// opening, closing and moving between records, where the shown record
// stands in its order, the scrolling windows of a form, switching order,
// form and deleted records, and the shown record again once the server
// dropped its draft.
import {actions} from './app-actions.mjs';
import {paintCommands, render} from './app-render.mjs';
import {childEntity, entityNamed, entryOrder, hostItems, state} from './app-state.mjs';
import {formModel} from './core.mjs';
import {api} from './dom.mjs';
import {windowAvailable} from './forms.mjs';
import {openHostFile} from './host-file.mjs';

/**
 * @typedef {import('./app-state.mjs').Entity} Entity
 * @typedef {import('./app-state.mjs').Key} Key
 * @typedef {import('./app-state.mjs').Row} Row
 */

const S = state;

let navigationReads = 0;

/** @param {Entity} entity */
function selectFile(entity) {
  S.entity = entity;
  S.key = entryOrder(entity);
  S.form = entity.forms?.[0]?.name ?? '';
  S.page = 0;
  S.includeDeleted = false;
  S.cards = {};
}

export async function chooseFirstFile() {
  const first = S.schema?.files?.[0];
  if (first) await followNavigation({entity: first.entity});
}

/**
 * Shows a file, or a record of it.
 * @param {{entity: string, id?: unknown[]|null}} target
 * @param {boolean} [resetOrder]
 */
export async function followNavigation(target, resetOrder = false) {
  const hosted = hostItems().find((p) => p.file?.name === target.entity);
  if (hosted?.file) {
    await closeCurrent();
    S.host = await openHostFile(hosted.file, hosted.label);
    S.entity = /** @type {any} */ (S.host.entity);
    S.key = null;
    render();
    return;
  }
  S.host = null;
  const entity = entityNamed(target.entity);
  const listed = S.schema?.files?.some((f) => f.entity === target.entity);
  if (!entity || (!target.id && !listed)) throw new Error('The resulting file is not available.');
  if (!target.id) {
    await closeCurrent();
    selectFile(entity);
    render();
    await navigate('last');
    return;
  }
  const before = {
    entity: S.entity,
    key: S.key,
    form: S.form,
    page: S.page,
    includeDeleted: S.includeDeleted,
  };
  const old = S.row;
  if (entity !== S.entity)
    selectFile(entity);
  else if (resetOrder || S.key?.source)
    S.key = entryOrder(entity);
  try {
    await openRecord(target.id, null);
  } catch (error) {
    if (S.row === old) {
      S.entity = before.entity;
      S.key = before.key;
      S.form = before.form;
      S.page = before.page;
      S.includeDeleted = before.includeDeleted;
      render();
    }
    throw error;
  }
  if (old?.draft && old.draft !== S.row?.draft) await closeDraft(old.draft);
}

/** @param {string} draft */
export async function closeDraft(draft) {
  try {
    await api('POST', `/api/close/${draft}`, {});
  } catch {
    // the server lets a forgotten draft expire
  }
}

/** Closes the shown record. */
export async function closeCurrent() {
  if (S.entry) throw new Error('Save or cancel the current edit first.');
  const row = S.row;
  S.row = null;
  S.nav = null;
  S.report = null;
  S.actions = [];
  if (row?.draft) await closeDraft(row.draft);
}

/**
 * Opens a record of the current file in the current order.
 * @param {unknown[]|null} id
 * @param {unknown} source the child row of a virtual order
 */
export async function openRecord(id, source, mode = 'IDLE') {
  const entity = /** @type {Entity} */ (S.entity);
  let draft;
  if (S.key?.source) {
    const from = source ?? S.row?.order?.source;
    if (!from) throw new Error('Choose a related record from Search first.');
    draft = await api('POST', `/api/virtual/${entity.name}`, {
      key: S.key.name,
      source: from,
      origin: S.row?.draft ?? '',
      deleted: S.includeDeleted,
    });
  } else {
    draft = await api('POST', `/api/open/${entity.name}`, {id});
  }
  S.cards = {};
  S.row = draft;
  S.entry = null;
  S.line = null;
  S.report = null;
  S.notice = '';
  await projectFormWindows(false);
  render();
  await refreshNavigation();
  await actions.saveSessionView();
  await actions.postDisplay(mode);
}

/**
 * Moves to another record of the order.
 * @param {'first'|'previous'|'next'|'last'} direction
 */
export async function navigate(direction) {
  const entity = S.entity;
  if (!entity || !S.key) return;
  const from = {first: 'first', last: 'last', next: 'after', previous: 'before'}[direction];
  const query = new URLSearchParams({key: S.key.name, from, limit: '1'});
  const cursor = S.nav?.cursor;
  if ((direction === 'next' || direction === 'previous') && cursor !== undefined && cursor !== null)
    query.set('at', typeof cursor === 'string' ? cursor : JSON.stringify(cursor));
  if (S.includeDeleted) query.set('deleted', 'all');
  const page = await api('GET', `/api/search/${entity.name}?${query}`);
  const hit = page?.rows?.[0];
  const mode = direction.toUpperCase();
  if (!hit) {
    if (!S.row || direction === 'first') {
      await closeCurrent();
      render();
      await actions.postDisplay(mode);
    }
    return;
  }
  const old = S.row;
  await openRecord(hit.id, hit.source ?? null, mode);
  if (old?.draft && old.draft !== S.row?.draft) await closeDraft(old.draft);
}

/** Reads where the shown record stands in its order; only the newest read counts. */
export async function refreshNavigation() {
  const read = ++navigationReads;
  S.nav = null;
  paintCommands();
  const row = S.row;
  const key = S.key;
  await actions.refreshActions();
  if (!row?.draft || !row.id?.length || S.entry || !key) return;
  const query = new URLSearchParams({key: key.name, deleted: S.includeDeleted ? 'all' : '0'});
  try {
    const nav = await api('GET', `/api/navigation/${row.draft}?${query}`);
    if (read !== navigationReads || S.row !== row || S.key !== key) return;
    S.nav = nav;
    paintCommands();
  } catch {
    // the record stays shown without its neighbours
  }
}

/**
 * Moves every scrolling window of the shown form to its stored offset.
 * @param {boolean} switched the form was just switched
 */
export async function projectFormWindows(switched) {
  const entity = S.entity;
  if (!entity || !S.row?.draft || S.entry || !S.schema) return;
  const {form} = formModel(entity, S.form, S.page);
  if (!switched && form.name === (entity.forms?.[0]?.name ?? '')) return;
  for (const w of form.scroll_windows ?? []) {
    if (!windowAvailable(S.schema, entity, w)) continue;
    const row = /** @type {Row} */ (S.row);
    const position = Number(String(row.values?.[w.offset] ?? '').trim()) || 0;
    const answer = await api('POST', `/api/scroll/${row.draft}`, {
      revision: row.revision,
      form: form.name,
      window: w.name,
      motion: 'THUMBPOS',
      position,
    });
    if (answer?.draft && typeof answer.draft === 'object') S.row = answer.draft;
  }
}

/**
 * Shows a row of a line table in its own file, when it is a stored record
 * of a file with forms.
 * @param {string} relation
 * @param {number} index
 */
export async function openLineRecord(relation, index) {
  const row = S.row?.lines?.[relation]?.find((l) => l.line === index);
  const child = childEntity(relation);
  if (!row?.id?.length || !child?.forms?.length) return;
  await followNavigation({entity: child.name, id: row.id});
}

/**
 * Changes the record order.
 * @param {Key} key
 */
export async function setSort(key) {
  const old = S.key;
  S.key = key;
  S.report = null;
  try {
    if (key.source) {
      const order = S.row?.order;
      const source = order && order.key === key.name ?
          order.source :
          (S.row?.lines?.[key.relation ?? ''] ?? []).find((l) => l.id?.length && !l.remove)?.id;
      if (source)
        await openRecord(null, source);
      else
        await navigate('first');
    } else {
      render();
      await refreshNavigation();
    }
    await actions.saveSessionView();
  } catch (error) {
    S.key = old;
    render();
    throw error;
  }
}

/** @param {string} name */
export async function setForm(name) {
  S.form = name;
  S.page = 0;
  await projectFormWindows(true);
  await actions.saveSessionView();
  render();
  await actions.postDisplay('FORM');
}

/** Shows or hides deleted records, moving off a record the order no longer holds. */
export async function toggleDeleted() {
  S.includeDeleted = !S.includeDeleted;
  await actions.saveSessionView();
  render();
  await refreshNavigation();
  if (!S.nav || S.nav.included !== false) return;
  if (S.nav.next)
    await navigate('next');
  else if (S.nav.previous)
    await navigate('previous');
  else {
    await closeCurrent();
    render();
  }
}

/** The shown draft is gone: drop the edit and show the record again, read only. */
export async function reopenDropped() {
  const row = S.row;
  S.entry = null;
  S.line = null;
  S.row = null;
  S.nav = null;
  render();
  try {
    if (row?.id?.length)
      await openRecord(row.id, row.order?.source ?? null);
    else
      await navigate('last');
  } catch {
    render();
  }
}
