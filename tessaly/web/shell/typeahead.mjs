// Keys typed ahead: what a fast typist, a scanner or a text expander types
// while a step of a READ is in flight waits, in the order typed, and is
// typed again once the step has landed, as an xBase keyboard buffer keeps
// it. Each key carries the GET it was meant for (null: wherever the step
// lands); a key meant for another GET, and every key after a refusal but
// a cancel, is dropped, and so is a key typed before a dialog opened.
import {deleteText, insertText} from './dom.mjs';
import {dialogsPresented} from './presenter.mjs';

/**
 * @typedef {{kind: 'text', text: string, field: string|null}
 *     |{kind: 'key', key: string, press: KeyboardEventInit, field: string|null}
 *     |{kind: 'action', action: string, extras: Record<string, unknown>, field: string|null}}
 * QueueItem
 * @typedef {object} Landing where the step landed
 * @property {string|null} active the active GET
 * @property {HTMLInputElement} [control] its text control
 * @property {boolean} refused the GET holds a refusal
 * @property {boolean} asking the READ asks a question or a selection
 * @typedef {object} Owner
 * @property {() => boolean} idle the owner can take the next key
 * @property {() => Landing|null} landing null once the owner is gone
 * @property {() => EventTarget} fallback where a key goes when no GET is active
 * @property {(item: QueueItem & {kind: 'action'}) => void} [act]
 * @property {(text: string) => void} failed
 */

// Editing keys that repeat while held; other keys count once.
export const REPEATING = new Set(['Backspace', 'Delete', 'ArrowLeft', 'ArrowRight', 'Home', 'End']);

/**
 * A key event's press, to be pressed again.
 * @param {KeyboardEvent} e
 * @returns {KeyboardEventInit}
 */
export function pressOf(e) {
  const {key, code, shiftKey, ctrlKey, altKey, metaKey} = e;
  return {key, code, shiftKey, ctrlKey, altKey, metaKey};
}

/** @param {KeyboardEvent} e */
export function printable(e) {
  return !e.altKey && !e.ctrlKey && !e.metaKey && e.key.length === 1;
}

export class TypeAhead {
  /** @param {number} [limit] the most keys kept */
  constructor(limit = Infinity) {
    this.limit = limit;
    /** @type {(QueueItem & {dialogs: number})[]} */
    this.items = [];
  }

  get length() {
    return this.items.length;
  }

  clear() {
    this.items.length = 0;
  }

  /** @param {QueueItem} item */
  push(item) {
    if (this.items.length < this.limit) this.items.push({...item, dialogs: dialogsPresented()});
  }

  /**
   * Keeps a key event: its character when it types one, else its press.
   * @param {KeyboardEvent} e
   * @param {string|null} field
   * @param {string} [key] the name the owner reads the press by
   */
  keep(e, field, key = e.key) {
    if (printable(e))
      this.push({kind: 'text', text: e.key, field});
    else
      this.push({kind: 'key', key, press: pressOf(e), field});
  }

  /**
   * Types the kept keys at the GET the step landed on while the owner is
   * idle; a key that starts another step leaves the rest waiting for it.
   * @param {Owner} owner
   */
  drain(owner) {
    while (this.items.length && owner.idle()) {
      const item = /** @type {QueueItem & {dialogs: number}} */ (this.items.shift());
      if (item.dialogs !== dialogsPresented()) continue;
      const at = owner.landing();
      if (!at) return;
      const cancelling = item.kind === 'key' && item.key === 'Escape' ||
          item.kind === 'action' && item.action === 'cancel';
      if (at.asking) continue;
      if (at.refused && !cancelling) continue;
      if (item.field && item.field !== at.active) continue;
      try {
        replay(item, at.control, owner);
      } catch (e) {
        // What could not be typed must not vanish with what followed it.
        this.clear();
        owner.failed(`The keys typed ahead could not all be applied: ${
            e instanceof Error ? e.message : String(e)}`);
      }
    }
  }
}

/**
 * One kept item at the active GET.
 * @param {QueueItem} item
 * @param {HTMLInputElement|undefined} control
 * @param {Owner} owner
 */
function replay(item, control, owner) {
  if (item.kind === 'action') {
    owner.act?.(item);
  } else if (item.kind === 'text') {
    if (control) insertText(control, item.text);
  } else if (item.key === 'Backspace' || item.key === 'Delete') {
    if (control) deleteText(control, item.key === 'Backspace');
  } else {
    (control ?? owner.fallback())
        .dispatchEvent(
            new KeyboardEvent('keydown', {...item.press, bubbles: true, cancelable: true}));
  }
}
