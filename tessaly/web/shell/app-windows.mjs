// The windows over the shown record: its notes, and the application's
// function windows, opened from the menus or by the READ.
import {actions} from './app-actions.mjs';
import {windowEnabled} from './app-availability.mjs';
import {render} from './app-render.mjs';
import {capture, state, typedInput} from './app-state.mjs';
import {task} from './app-tasks.mjs';
import {api} from './dom.mjs';
import {presentNotes} from './notes.mjs';

/**
 * @typedef {import('./app-state.mjs').FunctionWindow} FunctionWindow
 * @typedef {import('./app-state.mjs').Row} Row
 */

const S = state;

// ---------------------------------------------------------------------------
// Notes

/**
 * Opens the Notes window beside the shown record, or resumes the one the
 * server holds open; installs the record's state its close answers.
 * @param {any} [status] the notes status when it was read already
 * @param {{text?: string, edited: boolean}|null} [typed] the active text of a GET the form
 *     does not hold (the row editor's)
 * @returns {Promise<any>} the record's state after the window
 */
export async function openNotes(status = null, typed = null) {
  const row = /** @type {Row} */ (S.row);
  const base = `/api/notes/${row.draft}`;
  let state = status ?? (await api('GET', base));
  if (!state?.notes) {
    /** @type {Record<string, unknown>} */
    const body = {revision: row.revision, serial: S.entry?.serial ?? state?.serial};
    if (S.line?.composed) body.line_revision = S.line.draft?.revision;
    const input = typed ?? (S.entry ? typedInput(Boolean(S.line?.composed)) : {});
    if (input.text !== undefined) {
      body.text = input.text;
      body.edited = input.edited;
    }
    state = await api('POST', `${base}/open`, body);
  }
  const spec = row.id?.length ? S.entity?.windows?.find((w) => w.key === 'Alt+R') : null;
  const snapshot = typed ? null : capture();
  const closed = await presentNotes({
    schema: S.schema,
    initial: state,
    baseURL: base,
    reports: spec ? {label: spec.label, run: () => showWindow(spec, S.row)} : null,
  });
  if (closed?.entry) {
    actions.install(closed);
    render(snapshot);
  } else if (closed?.draft) {
    S.row = closed.draft;
    render();
    await actions.refreshNavigation();
  }
  return closed;
}

// ---------------------------------------------------------------------------
// Function windows

/**
 * Runs a window's module with a loader over the window's route (of the
 * record, when one is shown); answers what the module returns.
 * @param {FunctionWindow} spec
 * @param {Row|null} row
 */
export async function showWindow(spec, row) {
  const module = await import(`/assets/window/${spec.id}.mjs`);
  const path = row?.draft ? `/api/window/${spec.id}/${row.draft}` : `/api/window/${spec.id}`;
  const load = (/** @type {unknown} */ query, /** @type {AbortSignal|undefined} */ signal) =>
      api('POST', path, {revision: row?.revision, query}, signal);
  return module.default(load);
}

/**
 * Opens a window from the palette, its key or a mobile section: at rest
 * its navigation is followed; during an edit its answer goes to the READ
 * as the window's shortcut, unless the READ moved on meanwhile.
 * @param {FunctionWindow} spec
 */
export function openFunctionWindow(spec) {
  if (!windowEnabled(spec)) return Promise.resolve(false);
  return task(async () => {
    const entry = S.entry;
    const result = await showWindow(spec, S.row);
    if (!result) return;
    if (!entry) {
      if (result.navigation) await actions.followNavigation(result.navigation);
      return;
    }
    if (S.entry !== entry || !spec.shortcut || result.navigation) return;
    await actions.fieldTransition('shortcut', {name: spec.shortcut, args: result});
  });
}

/**
 * The READ asks for a function window by its shortcut; the window's
 * answer goes back as that shortcut.
 * @param {string} name
 */
export async function windowOfRead(name) {
  const spec = S.entity?.windows?.find((w) => w.shortcut === name);
  if (!spec || !S.entry?.shortcuts?.some((s) => s.name === name))
    throw new Error('Function window unavailable');
  const entry = S.entry;
  const result = await showWindow(spec, S.row);
  if (result && !result.navigation && S.entry === entry)
    await actions.transition('shortcut', {name, args: result});
}
