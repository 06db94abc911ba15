// The entry loop: each intent of the user goes to the server's READ, and
// its answer is installed as a whole; the typed input sent along, the
// streamed steps, lines and cards, scroll windows and buttons of the form,
// the modal row editor, pages and the cancel of an edit.
import {actions} from './app-actions.mjs';
import {render} from './app-render.mjs';
import {activeEntry, capture, childEntity, currentFile, entryOrder, state, typedInput} from './app-state.mjs';
import {message, statusText} from './app-status.mjs';
import {selectedCard} from './cards.mjs';
import {entryAsking, formModel} from './core.mjs';
import {checkEntry, commandBox, confirmDiscard} from './dialogs.mjs';
import {api, ApiError} from './dom.mjs';
import {presentGetBox} from './getbox.mjs';
import {editLine} from './line-dialog.mjs';

/**
 * @typedef {import('./app-state.mjs').Entity} Entity
 * @typedef {import('./app-state.mjs').Line} Line
 * @typedef {import('./app-state.mjs').Row} Row
 * @typedef {import('./app-state.mjs').Wire} Wire
 */

const S = state;

const LINES = '$lines.';

// The steps during which the server walks the GETs and may report each.
const STREAMED = new Set(['jump', 'page', 'save', 'last-field', 'answer']);

/**
 * The typed text a row route carries: the active GET's, or an empty text
 * while the READ stands on a collection, which has none.
 * @param {boolean} row
 */
function rowRouteInput(row) {
  return {text: '', edited: false, ...typedInput(row)};
}

/**
 * Installs an entry answer as a whole.
 * @param {Wire} wire
 */
export function install(wire) {
  if (S.expired) return;
  const before = S.line;
  const wasEditing = Boolean(S.entry);
  /** @type {Record<string, string>} */
  const selectedIds = {};
  for (const [relation, index] of Object.entries(S.cards)) {
    const row = S.row?.lines?.[relation]?.find((l) => l.line === index);
    if (row?.id) selectedIds[relation] = JSON.stringify(row.id);
  }
  const grownFrom =
      before?.composed && before.index < 0 ? (S.row?.lines?.[before.relation] ?? []).length : -1;
  S.line = wire.line ?? null;
  if (wire.draft) S.row = wire.draft;
  const entry = wire.entry && !wire.entry.discarded ? wire.entry : null;
  S.entry = entry;
  if (entry) {
    if (entry.form) S.form = entry.form;
    S.page = entry.page ?? S.page;
  } else if (wasEditing) {
    S.page = 0;
  }
  if (!S.entry && S.key?.source && !S.row?.order && S.entity) S.key = entryOrder(S.entity);
  if (before && grownFrom >= 0 && !(S.line?.relation === before.relation && S.line.index < 0)) {
    const rows = S.row?.lines?.[before.relation] ?? [];
    if (rows.length > grownFrom)
      S.cards[before.relation] = rows[rows.length - 1].line;
    else
      delete S.cards[before.relation];
  }
  for (const [relation, id] of Object.entries(selectedIds)) {
    const row = S.row?.lines?.[relation]?.find((l) => JSON.stringify(l.id) === id);
    if (row) S.cards[relation] = row.line;
  }
  if (S.line?.composed && !S.line.ordered) S.cards[S.line.relation] = S.line.index;
  for (const [relation, index] of Object.entries(S.cards)) {
    const activeNew = S.line?.composed && S.line.relation === relation && S.line.index === index;
    const rows = S.row?.lines?.[relation] ?? [];
    if ((index < 0 && !activeNew) || index >= rows.length) delete S.cards[relation];
  }
  S.notice = '';
}

/**
 * Reads the entry state again and installs it.
 * @param {import('./forms.mjs').InputSnapshot|null} snapshot
 */
export async function reread(snapshot) {
  const draft = /** @type {Row} */ (S.row).draft;
  const current = await api('GET', `/api/entry/${draft}`);
  await acceptEntry(current, {deferQuestion: true, snapshot});
}

/**
 * Sends one request of the entry loop, with the progress display for the
 * steps that may walk the GETs.
 * @param {string} path
 * @param {Record<string, unknown>} body
 */
async function post(path, body) {
  if (!STREAMED.has(String(body.action))) return api('POST', path, body);
  const kept = statusText;
  const lit = {control: /** @type {Element|null} */ (null)};
  const visit = (/** @type {string} */ field) => {
    lit.control?.classList.remove('flow-visit');
    const item = S.inputs.get(field) ?? S.lineInputs.get(field);
    lit.control = item?.control ?? null;
    lit.control?.classList.add('flow-visit');
    message(`Checking ${item?.field.label || field}…`);
  };
  try {
    return await api('POST', path, body, null, visit);
  } finally {
    lit.control?.classList.remove('flow-visit');
    if (!S.expired) message(kept);
  }
}

/** @param {unknown} error */
const transportFailure = (error) => !(error instanceof ApiError && error.status !== undefined) &&
    !(error instanceof DOMException && error.name === 'AbortError') &&
    (error instanceof ApiError || error instanceof TypeError);

// Steps that put a value of the server's into the active GET (its value on
// arrival, the previous record's): what was typed there is given up, so it
// is neither sent nor kept on screen.
const REPLACING = new Set(['undo', 'duplicate']);

/**
 * One step of the record's READ; during an inline row the row is accepted
 * first with the step as its follow-up.
 * @param {string} action
 * @param {Record<string, unknown>} [extra]
 */
export async function transition(action, extra = {}) {
  if (!S.entry || !S.row) return;
  if (S.line?.composed && action !== 'cancel') {
    await transitionLine(
        'accept', {...typedInput(true), after: {action, field: extra.field, page: extra.page}});
    return;
  }
  const typed = 'text' in extra || 'edited' in extra || REPLACING.has(action) ?
      {} :
      typedInput(false);
  const body = {action, revision: S.row.revision, serial: S.entry.serial, ...typed, ...extra};
  const snapshot = REPLACING.has(action) ? null : capture();
  try {
    await acceptEntry(await post(`/api/entry/${S.row.draft}`, body), {snapshot});
  } catch (error) {
    if (!(error instanceof ApiError && error.status === 409) && !transportFailure(error))
      throw error;
    await reread(snapshot);
    if (!S.entry) {
      await actions.refreshNavigation();
      await actions.saveSessionView();
      if (action === 'cancel') {
        message('Edit cancelled.');
        return;
      }
    }
    throw error;
  }
}

/**
 * One step of the inline or modal row's READ.
 * @param {string} action
 * @param {Record<string, unknown>} [extra]
 * @param {{autoCard?: boolean}} [options]
 */
export async function transitionLine(action, extra = {}, options = {}) {
  const row = /** @type {Row} */ (S.row);
  const line = /** @type {Line} */ (S.line);
  const typed = 'text' in extra || 'edited' in extra || action === 'cancel' ||
          REPLACING.has(action) ?
      {} :
      typedInput(true);
  const body = {
    action,
    revision: row.revision,
    serial: S.entry?.serial,
    line_revision: line.draft.revision,
    ...typed,
    ...extra,
  };
  const snapshot = REPLACING.has(action) ? null : capture();
  try {
    await acceptEntry(await post(`/api/entry/${row.draft}/line`, body), {...options, snapshot});
  } catch (error) {
    await reread(snapshot).catch(() => undefined);
    throw error;
  }
}

/**
 * A step at the active GET: of the inline row when one is open, else of
 * the record.
 * @param {string} action
 * @param {Record<string, unknown>} [extra]
 */
export function fieldTransition(action, extra = {}) {
  return S.line?.composed ? transitionLine(action, extra) : transition(action, extra);
}

/**
 * Installs an entry answer and carries on with what it asks for:
 * questions, refusals, the save at the end of the READ, the end of the
 * edit and the card that opens at a collection.
 * @param {Wire} result
 * @param {{deferQuestion?: boolean, autoCard?: boolean,
 *     snapshot?: import('./forms.mjs').InputSnapshot|null, restoreHelp?: any}} [options]
 */
export async function acceptEntry(result, options = {}) {
  const wasEditing = Boolean(S.entry);
  install(result);
  render(options.snapshot ?? null);
  if (options.deferQuestion || S.expired) return;
  let restoreHelp = options.restoreHelp ?? null;
  if (!S.line && S.entry?.window) {
    await actions.windowOfRead(S.entry.window);
    return;
  }
  for (;;) {
    if (S.line && !S.line.composed && S.line.entry) {
      const closed = await editModalRow(restoreHelp);
      restoreHelp = null;
      if (closed?.session) {
        await actions.adoptSession(closed.session);
        return;
      }
      install(closed);
      render();
      continue;
    }
    const rowAsking = Boolean(S.line) && entryAsking(S.line?.entry);
    const asking = rowAsking ? S.line?.entry : entryAsking(S.entry) ? S.entry : null;
    if (!asking) break;
    if (asking.lookup_new) {
      await actions.adoptSession(await actions.prepareSession({create: true}));
      return;
    }
    if (!asking.question && asking.lookup) {
      await actions.help(null, true);
      return;
    }
    if (asking.question?.dialog) {
      const row = /** @type {Row} */ (S.row);
      const question = asking.question.id;
      const final = await presentGetBox({
        schema: /** @type {any} */ (S.schema),
        initial: {draft: S.row, entry: S.entry, line: S.line},
        scope: rowAsking ? 'line' : 'root',
        exchange: (/** @type {Record<string, unknown>} */ body) =>
            post(rowAsking ? `/api/entry/${row.draft}/line` : `/api/entry/${row.draft}`, body),
        onResult: (wire) => {
          install(wire);
          render();
        },
      });
      install(final);
      render();
      const still = rowAsking ? S.line?.entry : S.entry;
      if (still?.question?.dialog && still.question.id === question) return;
      continue;
    }
    if (!asking.question) return;
    const answer = await commandBox(asking.question);
    const row = /** @type {Row} */ (S.row);
    const body = {
      action: 'answer',
      revision: row.revision,
      serial: S.entry?.serial,
      answer:
          {id: answer.id, facts: answer.facts, button: answer.button, cancelled: answer.cancelled},
    };
    const next = rowAsking ?
        await post(
            `/api/entry/${row.draft}/line`, {...body, line_revision: S.line?.draft.revision}) :
        await post(`/api/entry/${row.draft}`, body);
    install(next);
    render();
  }
  const active = activeEntry();
  const refusal = active?.active ? active.issues?.[active.active] : undefined;
  if (refusal) {
    message(refusal);
    await checkEntry(refusal);
    return;
  }
  if (S.entry?.ready) {
    await actions.saveReady();
    return;
  }
  if (wasEditing && !S.entry) {
    await actions.projectFormWindows(false);
    render();
    await actions.refreshNavigation();
    await actions.saveSessionView();
    message('Edit cancelled.');
    return;
  }
  if (options.autoCard !== false) await autoCard();
}

/**
 * Edits the open row of a collection not shown as cards in the row editor;
 * answers the state it closed on, or {session} when it opened one.
 * @param {any} restoreHelp
 */
function editModalRow(restoreHelp) {
  const line = /** @type {Line} */ (S.line);
  const entity = /** @type {Entity} */ (S.entity);
  const {form} = formModel(entity, S.form, S.page);
  const region =
      form.screens.flatMap((s) => s.regions).find((r) => r.lines?.relation === line.relation);
  const child = childEntity(line.relation);
  if (!child) throw new Error('The row\'s file is not available.');
  const layout = /** @type {any} */ (entity.layouts?.[form.name]);
  return editLine({
    state: {draft: S.row, entry: S.entry, line: S.line},
    schema: /** @type {any} */ (S.schema),
    child: /** @type {any} */ (child),
    columns: region?.lines?.columns ?? (child.fields ?? []).map((f) => f.name),
    geometry: layout?.cards?.[line.relation] ?? null,
    restoreHelp,
    onResult: (wire) => {
      install(wire);
      render();
    },
    onSuspend: (how) => actions.prepareSession(how.typed ? {typed: how.typed} : how),
    onNotes: currentFile()?.notes && S.line?.relation !== currentFile()?.notes?.relation ?
        (typed) => actions.openNotes(null, typed) :
        undefined,
  });
}

/** Opens the selected card's row when the READ stands on a collection shown as tabs. */
async function autoCard() {
  const entry = S.entry;
  if (!entry || S.line || entryAsking(entry) || entry.ready || !entry.active?.startsWith(LINES))
    return;
  const relation = entry.active.slice(LINES.length);
  if (!tabbedOnForm(relation)) return;
  const rows = S.row?.lines?.[relation] ?? [];
  const child = childEntity(relation);
  const index = selectedCard(rows, relation, /** @type {Row} */ (S.row), S.cards[relation], null);
  const row = rows.find((r) => r.line === index);
  const allowed = row ? !row.remove && (row.id ? child?.can_edit : child?.can_add) : child?.can_add;
  if (index === null || !allowed) return;
  await beginLine(relation, index, entry.direction ?? 1);
}

/** @param {string} relation */
function tabbedOnForm(relation) {
  if (!S.entity) return false;
  const {form} = formModel(S.entity, S.form, S.page);
  return form.screens.some(
      (s) =>
          s.regions.some((r) => r.lines?.relation === relation && r.lines.presentation === 'tabs'));
}

/**
 * Starts an edit of the shown record, or of a new one.
 * @param {boolean} fresh
 */
export async function beginEdit(fresh) {
  const entity = /** @type {Entity} */ (S.entity);
  if (fresh) {
    S.cards = {};
    const old = S.row;
    S.row = await api('POST', `/api/new/${entity.name}`, {origin: old?.draft ?? '', form: S.form});
    if (old?.draft) await actions.closeDraft(old.draft);
    await actions.projectFormWindows(false);
  }
  const row = /** @type {Row} */ (S.row);
  const form = S.form || entity.forms?.[0]?.name || '';
  await acceptEntry(
      await api('POST', `/api/entry/${row.draft}/begin`, {form, revision: row.revision}));
}

/**
 * Opens a row of a line collection, -1 a new one.
 * @param {string} relation
 * @param {number} index
 * @param {number} direction
 * @param {string} [field] jump there once the row is open
 */
export async function beginLine(relation, index, direction, field) {
  const row = /** @type {Row} */ (S.row);
  /** @type {Record<string, unknown>} */
  const body = {
    relation,
    index,
    revision: row.revision,
    serial: S.entry?.serial,
    ...rowRouteInput(Boolean(S.line?.composed)),
    direction,
  };
  if (S.line?.composed) body.line_revision = S.line.draft.revision;
  try {
    // The row the answer opens is the one asked for; no other opens by itself.
    await acceptEntry(
        await api('POST', `/api/entry/${row.draft}/line/begin`, body), {autoCard: false});
  } catch (error) {
    await api('GET', `/api/entry/${row.draft}`)
        .then((current) => acceptEntry(current, {autoCard: false}))
        .catch(() => undefined);
    throw error;
  }
  if (field && S.line?.composed && S.line.entry?.active !== field)
    await transitionLine('jump', {field});
}

/**
 * Chooses a card of a collection shown as tabs.
 * @param {string} relation
 * @param {number} index
 */
export async function selectCard(relation, index) {
  const rows = S.row?.lines?.[relation] ?? [];
  const row = rows.find((r) => r.line === index);
  const child = childEntity(relation);
  const editable = S.entry &&
      (row ? !row.remove && (row.id ? child?.can_edit : child?.can_add) :
             index < 0 && child?.can_add);
  if (editable && !(S.line?.composed && S.line.relation === relation && S.line.index === index)) {
    if (S.line?.composed) {
      await transitionLine(
          'accept', {...typedInput(true), after: {action: 'jump', field: LINES + relation}},
          {autoCard: false});
      if (S.line) return;
    }
    await beginLine(relation, index, 1);
  }
  S.cards[relation] = index;
  render();
  await actions.saveSessionView();
}

/**
 * Marks a row for removal, or undoes the mark.
 * @param {string} relation
 * @param {number} index
 */
export async function removeLine(relation, index) {
  const rows = S.row?.lines?.[relation] ?? [];
  const row = rows.find((r) => r.line === index);
  if (!row?.remove) {
    const {button: chosen} = await commandBox({
      title: 'Remove row',
      question: 'Remove this row when you save the parent record?',
      buttons: [{id: 'remove', label: 'Remove row'}, {id: 'cancel', label: 'Cancel'}],
      default: 'cancel',
      cancel: 'cancel',
    });
    if (chosen !== 'remove') return;
  }
  if (S.line?.composed) {
    if (S.line.relation !== relation || S.line.index !== index)
      throw new Error('Finish the active card before removing another row.');
    // A stored row is removed next, so no card may open in between; a new
    // row is simply gone and a remaining card takes its place.
    await transitionLine('cancel', {}, {autoCard: index < 0});
    if (index < 0) return;
  }
  const draft = /** @type {Row} */ (S.row);
  const result = await api('POST', `/api/entry/${draft.draft}/line/remove`, {
    relation,
    index,
    remove: !row?.remove,
    revision: draft.revision,
    serial: S.entry?.serial,
    ...rowRouteInput(false),
  });
  await acceptEntry(result, {autoCard: false});
  if (S.entry?.active !== LINES + relation || S.line || !tabbedOnForm(relation)) return;
  const now = S.row?.lines?.[relation] ?? [];
  const kept =
      now.find((r) => r.line === S.cards[relation] && !r.remove) ?? now.find((r) => !r.remove);
  if (kept) await beginLine(relation, kept.line, 1);
}

/**
 * Moves a scrolling window of GETs.
 * @param {string} name
 * @param {string} motion
 * @param {number} position
 */
export async function scrollWindow(name, motion, position) {
  const row = /** @type {Row} */ (S.row);
  const entity = /** @type {Entity} */ (S.entity);
  const {form} = formModel(entity, S.form, S.page);
  if (!S.entry) {
    try {
      const answer = await api(
          'POST', `/api/scroll/${row.draft}`,
          {revision: row.revision, form: form.name, window: name, motion, position});
      if (answer?.draft && typeof answer.draft === 'object') S.row = answer.draft;
      render();
    } catch (error) {
      render();
      throw error;
    }
    return;
  }
  if (S.line) return;
  const spec = form.scroll_windows?.find((w) => w.name === name);
  const fields = new Set(spec?.columns.flatMap((c) => c.fields) ?? []);
  if (!fields.has(S.entry.active ?? '')) {
    const target = S.entry.fields?.find((f) => fields.has(f.name));
    if (!target) return;
    await transition('jump', {field: target.name});
  }
  const entry = S.entry;
  if (!entry || S.row !== row && S.row?.draft !== row.draft || entryAsking(entry) || entry.ready ||
      !fields.has(entry.active ?? '') || entry.issues?.[entry.active ?? '']) {
    return;
  }
  const shortcut = entry.shortcuts?.find((s) => s.scroll_window === name);
  if (shortcut)
    await transition('shortcut', {name: shortcut.name, args: {motion, position: String(position)}});
}

/**
 * A layout button: its shortcut, after a jump to its target GET.
 * @param {string} name
 * @param {string} [target]
 */
export async function formAction(name, target) {
  const draft = S.row?.draft;
  const line = S.line;
  if (target && S.entry && activeEntry()?.active !== target) {
    if (S.line?.composed)
      await transitionLine('jump', {field: target});
    else
      await transition('jump', {field: target});
  }
  const entry = activeEntry();
  if (!entry || S.row?.draft !== draft || S.line !== line && S.line?.index !== line?.index) return;
  if (entry.done || entry.ready || entryAsking(entry) || entry.issues?.[entry.active ?? '']) return;
  if (target && entry.active !== target) return;
  if (!entry.shortcuts?.some((s) => s.name === name)) return;
  if (S.line?.composed)
    await transitionLine('shortcut', {name});
  else
    await transition('shortcut', {name});
}

/**
 * A click on the checkbox of an inactive GET: the jump first, the change
 * only where it lands.
 * @param {string} field
 * @param {boolean} row of the inline row
 * @param {boolean} wanted the value clicked
 */
export async function toggleField(field, row, wanted) {
  if (row)
    await transitionLine('jump', {field});
  else
    await transition('jump', {field});
  const entry = row ? S.line?.entry : S.entry;
  if (!entry || entry.active !== field || entryAsking(entry) || entry.issues?.[field]) return;
  const box = (row ? S.lineInputs : S.inputs).get(field)?.control;
  if (!(box instanceof HTMLInputElement) || box.type !== 'checkbox') return;
  box.checked = wanted;
  box.dispatchEvent(new Event('input', {bubbles: true}));
}

/** Cancels the edit, after the discard box unless the application asks itself. */
export async function cancelEdit() {
  if (!S.entry) return;
  const snapshot = capture();
  if (!activeEntry()?.abort_control && !(await confirmDiscard())) return;
  if (S.line?.composed) {
    await transitionLine('cancel');
    return;
  }
  await transition('cancel', {...typedInput(false)});
  if (S.entry) render(snapshot);
}

/**
 * Pages through the form's screens; past the last one during an edit, Save.
 * @param {number} delta
 */
export async function changePage(delta) {
  if (!S.entity || S.report) return;
  const {form} = formModel(S.entity, S.form, S.page);
  const count = form.screens.length;
  const target = S.page + delta;
  if (S.entry) {
    if (target >= count)
      await transition('save');
    else
      await transition('page', {page: Math.max(0, target)});
    return;
  }
  const page = Math.max(0, Math.min(count - 1, target));
  if (page === S.page) return;
  S.page = page;
  await actions.saveSessionView();
  render();
  await actions.postDisplay('FORM');
}
