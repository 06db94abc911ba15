// The controller's serialised task runner: the busy state that blocks the
// form while a request is out, one task at a time, the record shown again
// when a task finds its draft dropped by the server, and the focus a task
// gives back.
import {actions} from './app-actions.mjs';
import {activeEntry, errorText, state, TYPING} from './app-state.mjs';
import {message, statusText} from './app-status.mjs';
import {entryAsking} from './core.mjs';
import {ApiError} from './dom.mjs';
import {markWritable} from './forms.mjs';
import {focusPictureInput} from './picture.mjs';
import {watchReportProgress} from './report-run.mjs';

const S = state;

// A long report run tells how far it has come on the status line, in
// place of the running sign, until its request is answered.
watchReportProgress((said) => message(said));

/** @param {boolean} busy */
export function setBusy(busy) {
  S.busy = S.expired || busy;
  document.querySelector('.frame-shell')?.setAttribute('aria-busy', String(S.busy));
  actions.paintCommands();
  actions.renderPalette();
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
      await actions.reopenDropped();
    message(errorText(error));
    return false;
  } finally {
    if (!S.expired) {
      setBusy(false);
      (restoreFocus ?? focusActive)();
    }
    const closing = exitAfterTask;
    exitAfterTask = null;
    if (closing && !closing.isConnected && !S.expired) void actions.exit();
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
