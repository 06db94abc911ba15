// The controller's serialised task runner: the status message, the busy
// state that blocks the form while a request is out, one task at a time,
// the reopening of a draft the server dropped, and the focus a task gives
// back.
import {navigate, openRecord} from './app-browse.mjs';
import {activeEntry} from './app-entry.mjs';
import {exit} from './app-frames.mjs';
import {paintCommands, render, renderPalette} from './app-menus.mjs';
import {errorText, EXPIRED, state, TYPING} from './app-state.mjs';
import {entryAsking} from './core.mjs';
import {ApiError, watchRequests} from './dom.mjs';
import {markWritable} from './forms.mjs';
import {focusPictureInput} from './picture.mjs';
import {watchReportProgress} from './report-run.mjs';

const S = state;

export let statusText = '';

// A request or a run of them that lasts longer than this shows the running
// sign, so that a long report or a slow first form never reads "Ready".
const RUNNING_AFTER = 1000;
// Requests that follow one another within this gap count as one run.
const RUN_GAP = 250;
let running = false;
/** @type {number|null} */
let runStart = null;
/** @type {ReturnType<typeof setTimeout>|undefined} */
let signTimer;
/** @type {ReturnType<typeof setTimeout>|undefined} */
let gapTimer;

// A long report run tells how far it has come on the status line, in
// place of the running sign, until its request is answered.
watchReportProgress((said) => message(said));

watchRequests((count) => {
  clearTimeout(signTimer);
  clearTimeout(gapTimer);
  if (count > 0) {
    runStart ??= Date.now();
    const wait = runStart + RUNNING_AFTER - Date.now();
    if (wait <= 0)
      showRunning(true);
    else
      signTimer = setTimeout(() => showRunning(true), wait);
    return;
  }
  if (running) {
    // The sign goes with the run's end; the short requests that follow the
    // shown result start a run of their own.
    showRunning(false);
    runStart = null;
    return;
  }
  gapTimer = setTimeout(() => {
    runStart = null;
  }, RUN_GAP);
});

/** @param {boolean} on */
function showRunning(on) {
  if (running === on) return;
  running = on;
  paintStatus();
}

/**
 * Shows the status message, or the running sign in place of "Ready" while
 * a long request runs: a step that tells its own progress keeps telling it.
 */
function paintStatus() {
  const node = document.getElementById('status-message');
  if (!node) return;
  const sign = running && !S.expired && !statusText;
  node.textContent = sign ? 'Working…' : statusText || 'Ready';
  node.classList.toggle('status-running', sign);
}

/**
 * Sets the status message.
 * @param {string} text
 */
export function message(text) {
  statusText = S.expired ? EXPIRED : text;
  paintStatus();
}

/** @param {boolean} busy */
export function setBusy(busy) {
  S.busy = S.expired || busy;
  document.querySelector('.frame-shell')?.setAttribute('aria-busy', String(S.busy));
  paintCommands();
  renderPalette();
  blockForm();
}

/**
 * Blocks the form's controls while busy or asking: its buttons wait for the
 * task, row actions and tabs for the question too, and only the active GET
 * stays writable. The form is always drawn free, so that the end of a task
 * needs no drawing again.
 */
export function blockForm() {
  for (const node of document.querySelectorAll('#record button, #record input[type="range"]')) {
    const control = /** @type {HTMLButtonElement|HTMLInputElement} */ (node);
    if (S.busy && !control.disabled) {
      control.disabled = true;
      control.setAttribute('data-held', '');
    } else if (!S.busy && control.hasAttribute('data-held')) {
      control.disabled = false;
      control.removeAttribute('data-held');
    }
  }
  const asking = entryAsking(S.entry) || entryAsking(S.line?.entry);
  for (const node of document.querySelectorAll(
           '#record .line-action, #record [role="tab"], #record .layout-button')) {
    const b = /** @type {HTMLButtonElement} */ (node);
    b.disabled = S.busy || asking || b.getAttribute('data-allowed') === 'false';
  }
  markWritable(S.inputs, S.line ? null : S.entry, S.busy || asking);
  markWritable(S.lineInputs, S.line?.entry ?? null, S.busy || asking);
}

/**
 * Runs one piece of work exclusively; answers its result, or false when
 * refused or failed.
 * @template T
 * @param {() => Promise<T>} work
 * @param {(() => void)|null} [restoreFocus]
 * @returns {Promise<T|false>}
 */
export async function task(work, restoreFocus = null) {
  if (S.busy) return false;
  const shown = statusText;
  setBusy(true);
  try {
    const done = await work();
    // What earlier work said gives way to work that went through; the
    // reminder of an edit stays while the edit does.
    if (shown && shown !== TYPING && statusText === shown) message('');
    return done;
  } catch (error) {
    if (!S.expired && error instanceof ApiError && error.status === 410 &&
        shownDraftPath(error.path))
      await reopenDropped();
    message(errorText(error));
    return false;
  } finally {
    if (!S.expired) {
      setBusy(false);
      (restoreFocus ?? focusActive)();
    }
    const closing = exitAfterTask;
    exitAfterTask = null;
    if (closing && !closing.isConnected && !S.expired) void exit();
  }
}

/**
 * The parameter dialog whose cancel was asked for by a close
 * request. @type {HTMLDialogElement|null}
 */
let exitAfterTask = null;

/**
 * Exit follows once the task of `dialog` has ended with the dialog gone.
 * @param {HTMLDialogElement} dialog
 */
export function exitAfterCancel(dialog) {
  exitAfterTask = dialog;
}

/**
 * Runs work as a task from an event handler.
 * @param {() => Promise<unknown>} work
 */
export const run = (work) => task(work);

/** @param {string|undefined} path */
function shownDraftPath(path) {
  const draft = S.row?.draft;
  if (!draft || !path) return false;
  return [`/api/entry/${draft}`, `/api/notes/${draft}`].some(
      (p) => path === p || path.startsWith(`${p}/`) || path.startsWith(`${p}?`));
}

/** The shown draft is gone: drop the edit and show the record again, read only. */
async function reopenDropped() {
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

/**
 * Focuses the selected tab of a card collection, or the active GET when
 * that was refused.
 * @param {string} relation
 */
export function focusCard(relation) {
  const entry = activeEntry();
  if (document.querySelector('dialog[open]') || (entry?.active && entry.issues?.[entry.active])) {
    focusActive();
    return;
  }
  const tab = document.querySelector(
      `#record [data-relation="${CSS.escape(relation)}"] [role="tab"][aria-selected="true"]`);
  if (tab instanceof HTMLElement)
    tab.focus({preventScroll: true});
  else
    focusActive();
}

/** Focuses the active GET of the record or of the inline row. */
export function focusActive() {
  const scope = S.line?.composed ? S.lineInputs : S.inputs;
  const entry = S.line?.composed ? S.line.entry : S.entry;
  const control = entry?.active ? scope.get(entry.active)?.control : undefined;
  if (!control || !control.isConnected || document.querySelector('dialog[open]')) return;
  if (control instanceof HTMLInputElement || control instanceof HTMLTextAreaElement)
    focusPictureInput(/** @type {HTMLInputElement} */ (control));
  else
    control.focus({preventScroll: true});
}
