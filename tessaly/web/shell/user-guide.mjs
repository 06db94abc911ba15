// The written Help: the book's topic for the current place, its framed
// window, the Ctrl+F1 shortcut, and the keyboard help shown without a book.
import {commandBox} from './dialogs.mjs';
import {api, button, el} from './dom.mjs';
import {presentModalDialog} from './presenter.mjs';

/**
 * @typedef {object} Binding
 * @property {string} topic
 * @property {string} [entity]
 * @property {string} [form]
 * @property {string} [field]
 * @property {number} [page]
 */

/** @typedef {{title?: string, start?: string, topics?: Binding[]}} Book */
/** @typedef {{entity?: string, form?: string, field?: string, page?: number}} Place */
/** @typedef {{context?: Place, topic?: string, contents?: boolean}} GuideOptions */

const CLOSE_MESSAGE = 'tessaly-guide-close';
const KEYBOARD_HELP = 'Ctrl+N: New · Ctrl+E: Edit · Ctrl+F: Search · Ctrl+F1: written Help · ' +
    'Tab/Enter: next field · Shift+Tab/Enter: previous · PgUp/PgDn: pages · F1: field Help · ' +
    'F3: Undo field · F4: Notes · F5: Last field · F10: New session · Esc: cancel.';

/** @param {unknown} v */
const set = (v) => v !== undefined && v !== null && v !== '';

/**
 * The topic of the book for a place: the most specific binding that fits
 * (a field counts most, then a form, a page and an entity; a later binding
 * wins a tie), else the book's start.
 * @param {Book} book
 * @param {Place} [context]
 */
export function guideTopic(book, context = {}) {
  let topic = book.start ?? '';
  let best = -1;
  for (const b of book.topics ?? []) {
    const fits = ['entity', 'form', 'field'].every(
        (k) => !set(b[/** @type {keyof Binding} */ (k)]) ||
            b[/** @type {keyof Binding} */ (k)] === context[/** @type {keyof Place} */ (k)]);
    if (!fits || (set(b.page) && b.page !== context.page)) continue;
    const rank = (set(b.field) ? 8 : 0) + (set(b.form) ? 4 : 0) + (set(b.page) ? 2 : 0) +
        (set(b.entity) ? 1 : 0);
    if (rank >= best) {
      best = rank;
      topic = b.topic;
    }
  }
  return topic;
}

/** The open Help window, if any. */
function openGuide() {
  return /** @type {HTMLDialogElement|null} */ (
      document.querySelector('dialog.user-guide-dialog[open]'));
}

/**
 * Opens the Help book in a framed window at a topic, or focuses the window
 * already open.
 * @param {Book} book
 * @param {GuideOptions} [options]
 */
export function openUserGuide(book, options = {}) {
  const open = openGuide();
  if (open) {
    /** @type {HTMLElement|null} */ (open.querySelector('.user-guide-close'))?.focus();
    return open;
  }
  const title = book.title || 'Help';
  const topic = options.topic ?? guideTopic(book, options.context);
  const address = `/guide/${options.contents ? '?contents=1' : ''}${
      topic ? '#' + encodeURIComponent(topic) : ''}`;
  const frame = /** @type {HTMLIFrameElement} */ (
      el('iframe', {class: 'user-guide-frame', title: book.title || 'User Guide', src: address}));
  const heading = el('h2', {id: 'user-guide-title', text: title});
  /** @type {HTMLDialogElement} */
  let dialog;
  const close = button('Close Help', () => dialog.close(), {class: 'user-guide-close'});
  dialog = /** @type {HTMLDialogElement} */ (
      el('dialog', {class: 'user-guide-dialog', 'aria-labelledby': 'user-guide-title'},
         el('header', {class: 'user-guide-header'}, heading, close), frame));
  const stop = new AbortController();
  window.addEventListener('message', (e) => {
    if (e.origin === window.location.origin && e.source === frame.contentWindow && e.data &&
        e.data.type === CLOSE_MESSAGE) {
      dialog.close();
    }
  }, {signal: stop.signal});
  dialog.addEventListener('close', () => {
    stop.abort();
    dialog.remove();
  }, {once: true});
  document.body.append(dialog);
  presentModalDialog(dialog);
  close.focus();
  return dialog;
}

/**
 * Opens the written Help, reading the book from the server when it is not
 * given; answers null when there is no book.
 * @param {{book?: Book|null} & GuideOptions} [options]
 */
export async function openWrittenHelp({book, ...options} = {}) {
  let shown = book;
  if (!shown) {
    try {
      shown = await api('GET', '/guide/config.json');
    } catch {
      shown = null;
    }
  }
  return shown ? openUserGuide(shown, options) : null;
}

/** Shows the keys of the shell in a message box, or focuses the one already open. */
export function showKeyboardHelp() {
  const open = document.querySelector('dialog.keyboard-help[open]');
  if (open) {
    /** @type {HTMLElement|null} */ (open.querySelector('button'))?.focus();
    return;
  }
  void commandBox(
      {
        title: 'Keyboard help',
        question: KEYBOARD_HELP,
        buttons: [{id: 'close', label: 'Close'}],
        cancel: 'close',
      },
      {className: 'frame-dialog command-box keyboard-help'});
}

/**
 * Installs Ctrl+F1 ahead of every other key handler of the page; answers
 * the uninstall function.
 * @param {() => void} open
 */
export function installGuideShortcut(open) {
  /** @param {KeyboardEvent} e */
  const onKey = (e) => {
    if (e.key !== 'F1' || !e.ctrlKey || e.altKey || e.shiftKey || e.metaKey || e.repeat ||
        e.isComposing) {
      return;
    }
    e.preventDefault();
    e.stopImmediatePropagation();
    open();
  };
  window.addEventListener('keydown', onKey, {capture: true});
  return () => window.removeEventListener('keydown', onKey, {capture: true});
}
