// Modal presentation: every dialog of the shell and of the application's
// modules is shown through here, so that Esc, stacking and the return of
// focus behave the same everywhere.
import {focusPictureInput} from './picture.mjs';

const FOCUSABLE = 'input:not([disabled]), select:not([disabled]), button:not([disabled])';

/** The dialogs presented here, lowest first, while they are open. */
/** @type {HTMLDialogElement[]} */
const stack = [];

let presented = 0;

/**
 * How many dialogs have been shown so far: keys typed before a dialog
 * opened were not meant for it, nor for wherever it leaves the focus.
 */
export function dialogsPresented() {
  return presented;
}

/** The active GET of a scope (the page, or a dialog). @param {ParentNode} scope */
function activeGet(scope) {
  return /** @type {HTMLInputElement|null} */ (scope.querySelector('[data-entry-active="true"]'));
}

function toolbarSelect() {
  return /** @type {HTMLElement|null} */ (document.querySelector('#toolbar select'));
}

/**
 * Where focus goes back after a dialog: the focused element, unless that is
 * the page body or lies in the menu bar; then the active GET, else a select
 * of the toolbar, else the focused element.
 * @returns {Element|null}
 */
export function modalReturnTarget() {
  const focused = document.activeElement;
  if (focused && focused !== document.body && !focused.closest('#menubar')) return focused;
  return activeGet(document) ?? toolbarSelect() ?? focused;
}

/** The open dialog on top, by this presenter's stack, else by the page's order. */
function topDialog() {
  for (let i = stack.length - 1; i >= 0; i--)
    if (stack[i].open) return stack[i];
  const open = document.querySelectorAll('dialog[open]');
  return /** @type {HTMLDialogElement|undefined} */ (open[open.length - 1]) ?? null;
}

/**
 * Shows a dialog modally. Esc asks it to cancel (a "cancel" listener that
 * prevents the default keeps it open); when it closes, focus returns to the
 * opener with its text selection, or, when a render replaced the opener,
 * to the active GET of the dialog below.
 * @param {HTMLDialogElement} dialog
 * @param {Element|null} [opener]
 * @param {{entryRefusal?: boolean}} [options]
 */
export function presentModalDialog(dialog, opener = modalReturnTarget(), options = {}) {
  const below = topDialog();
  // Inputs without a text selection (checkboxes, colours) answer null here.
  const selection = (opener instanceof HTMLInputElement || opener instanceof HTMLTextAreaElement) &&
          opener.selectionStart !== null ?
      {
        start: opener.selectionStart,
        end: opener.selectionEnd,
        direction: opener.selectionDirection ?? undefined,
      } :
      null;
  dialog.setAttribute('aria-modal', 'true');
  dialog.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.defaultPrevented || e.isComposing || e.ctrlKey || e.altKey ||
        e.metaKey || e.shiftKey) {
      return;
    }
    e.preventDefault();
    e.stopPropagation();
    if (e.repeat) return;
    const cancel = new Event('cancel', {cancelable: true});
    if (dialog.dispatchEvent(cancel)) dialog.close();
  });
  dialog.addEventListener('close', () => {
    const at = stack.indexOf(dialog);
    if (at >= 0) stack.splice(at, 1);
    requestAnimationFrame(() => returnFocus(below, opener, selection, options.entryRefusal));
  }, {once: true});
  stack.push(dialog);
  presented++;
  dialog.showModal();
}

/**
 * @param {HTMLDialogElement|null} below
 * @param {Element|null} opener
 * @param {{start: number|null, end: number|null, direction?: 'forward'|'backward'|'none'}|null}
 *     selection
 * @param {boolean} [entryRefusal]
 */
function returnFocus(below, opener, selection, entryRefusal) {
  const top = topDialog();
  if (top && top !== below && !(opener && top.contains(opener))) return;
  if (entryRefusal) {
    const get = activeGet(top ?? document);
    if (get) focusPictureInput(get);
    return;
  }
  const kept = opener?.isConnected ? opener : null;
  const target = /** @type {HTMLElement|null} */ (
      kept ?? (top ? activeGet(top) ?? top.querySelector(FOCUSABLE) : null) ??
      activeGet(document) ?? toolbarSelect());
  if (!target || (top && !top.contains(target))) return;
  target.focus({preventScroll: true});
  if (target === opener && selection && 'setSelectionRange' in target) {
    /** @type {HTMLInputElement} */ (target).setSelectionRange(
        selection.start, selection.end, selection.direction);
  }
}
