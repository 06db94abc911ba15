// The Search and Display dialog: one input per declared search GET of the
// file. Enter looks the typed value up in that GET's key; the caller opens
// a unique hit, or a Help list at the value. A GET with a server reader is
// arrived at and qualified there first, so the application shapes the
// criterion; every request of the dialog ends when it closes. Keys typed
// while a field's reader arrives wait for the field and are typed into it
// once it is ready.
import {choiceControl, comboPicture} from './choice.mjs';
import {searchHasValue} from './core.mjs';
import {dateControl} from './date-picker.mjs';
import {openDialog} from './dialogs.mjs';
import {ApiError, button, deleteText, el, eventText, insertText, TEXT_EVENTS} from './dom.mjs';
import {bindFieldReader, fieldPicture, focusPictureInput, pictureInputValue} from './picture.mjs';

/**
 * @typedef {import('./search-help.mjs').SearchField} SearchField
 * @typedef {{row: any, key: import('./search-help.mjs').SearchKey}} Found
 * @typedef {object} SearchOptions
 * @property {string} title
 * @property {SearchField[]} fields
 * @property {(field: SearchField, text: string, signal: AbortSignal) => Promise<Found|null>} onFind
 * @property {(field: SearchField, text: string, signal: AbortSignal) => Promise<Found|null>} onHelp
 * @property {(field: SearchField, text: string, signal: AbortSignal) => Promise<string>}
 *     [onValidate] the criterion a field's reader makes of its text
 * @property {(field: SearchField, signal: AbortSignal) =>
 *     Promise<import('./search-entry.mjs').Arrival>} [onArrive]
 */

const HINT = 'Enter / Tab finds a record; F1 opens Help. Record navigation follows the selected ' +
    'search order.';
const NONE_AVAILABLE = 'No Search field is currently available.';
// The keys the dialog reads; typed while a field arrives they wait for it.
const QUEUED_KEYS = new Set([
  'Escape', 'Tab', 'Enter', 'F1', 'Backspace', 'Delete', 'ArrowLeft', 'ArrowRight', 'Home', 'End'
]);
const REPEATING = new Set(['Backspace', 'Delete', 'ArrowLeft', 'ArrowRight', 'Home', 'End']);
// Keys that may leave the field: what is typed after them is meant for
// wherever the dialog lands.
const MOVING = new Set(['Tab', 'Enter']);

/**
 * A key or text typed while a field arrived, with the index of the field it
 * was meant for (null: wherever the dialog lands).
 * @typedef {{text: string, field: number|null}
 *     |{press: KeyboardEventInit & {key: string}, field: number|null}} QueueItem
 */

/**
 * The PICTURE of a search input: it always clears on the first key.
 * @param {string|null} picture
 */
function searchPicture(picture) {
  if (!picture) return null;
  if (picture.startsWith('@')) return `@K${picture.slice(1)}`;
  return `@K ${picture}`;
}

/** @param {unknown} error */
const isCancel = (error) => error instanceof DOMException && error.name === 'AbortError';

/**
 * Shows the dialog; answers the record found, or null.
 * @param {SearchOptions} options
 * @returns {Promise<Found|null>}
 */
export function searchDialog(options) {
  const {fields} = options;
  return new Promise((resolve, reject) => {
    const abort = new AbortController();
    /** @type {{value: Found|null}|{error: unknown}} */
    let outcome = {value: null};
    let busy = false;
    let active = -1;
    // A field's reader is arriving: typed keys wait in the queue.
    let arriving = false;
    // A queued key that moves on has been typed, and focus has not moved
    // yet: the keys that follow wait too, lest they reach the field left.
    let moving = false;
    /** @type {QueueItem[]} */
    const queue = [];
    /** @type {number|null} the field the keys typed now are meant for */
    let aimed = null;
    /** @type {(HTMLInputElement|HTMLSelectElement)[]} */
    const inputs = [];
    /** @type {import('./dom.mjs').Child[]} each input as placed, with its calendar */
    const placed = [];
    /** @type {AbortController[]} */
    const bindings = [];
    const error = el('p', {class: 'dialog-error', role: 'alert'});
    const rows = fields.map((field, index) => {
      const label =
          el('label', {class: 'frame-field search-field'},
             el('span', {class: 'field-caption', text: field.title}));
      inputs[index] = build(field, index, '');
      placed[index] = place(field, inputs[index]);
      label.append(/** @type {Node} */ (placed[index]));
      return label;
    });
    const cancel = button('Cancel', () => dialog.close());
    const help = button('Help…', () => void run(true));
    const find = button('Find', () => void run(false), {class: 'primary'});
    const dialog = openDialog(
        options.title, [el('p', {class: 'form-notice', text: HINT}), ...rows, error],
        [cancel, help, find], {className: 'frame-dialog search-dialog'});
    dialog.addEventListener('close', () => {
      abort.abort();
      for (const b of bindings) b?.abort();
      if ('error' in outcome)
        reject(outcome.error);
      else
        resolve(outcome.value);
    });
    // Esc and Cancel end the dialog at once, a find on its way too: its
    // requests end with the dialog, rather than a Help list coming up
    // after the user has left.
    dialog.addEventListener('keydown', onKey);
    // Captured before anything else, since the arriving input is disabled.
    document.addEventListener('keydown', capture, {capture: true, signal: abort.signal});
    // Text that comes without a key press waits the same way.
    for (const type of TEXT_EVENTS)
      document.addEventListener(type, captureText, {capture: true, signal: abort.signal});
    dialog.addEventListener('focusin', (e) => {
      const at = inputs.indexOf(/** @type {any} */ (e.target));
      if (at >= 0 && at !== active && inputs[at].dataset.pickingDate !== 'true') void arrive(at);
    });
    paint();
    const first = fields.findIndex((f) => !f.unavailable);
    if (first >= 0) {
      // The dialog may have focused the input before it listened.
      focusPictureInput(/** @type {any} */ (inputs[first]));
      if (active !== first) void arrive(first);
    }

    /**
     * The input of a field with a text; a choice list for a COMBOBOX
     * PICTURE, else a text input read through the search PICTURE.
     * @param {SearchField} field
     * @param {number} index
     * @param {string} text
     */
    function build(field, index, text) {
      const attrs = {
        'aria-label': `Search ${field.title}`,
        'data-search': String(index),
        autocomplete: 'off',
        spellcheck: 'false',
      };
      if (comboPicture(field.picture)) return choiceControl(field, text || null, attrs);
      const numeric = field.type === 'integer' || field.type === 'decimal';
      const input = /** @type {HTMLInputElement} */ (el('input', {
        ...attrs,
        type: 'text',
        inputmode: numeric ? 'decimal' : null,
        maxlength: field.type === 'text' && field.width ? field.width : null,
      }));
      input.value = text;
      const picture = searchPicture(fieldPicture(field));
      if (picture) {
        const binding = new AbortController();
        bindings[index]?.abort();
        bindings[index] = binding;
        bindFieldReader(
            input, {...field, picture},
            {search: true, skip: field.inputSkip ?? 0, signal: binding.signal});
      }
      return input;
    }

    /**
     * An input as the dialog shows it: a date with its calendar.
     * @param {SearchField} field
     * @param {HTMLInputElement|HTMLSelectElement} input
     */
    function place(field, input) {
      return field.type === 'date' && input instanceof HTMLInputElement ? dateControl(input) :
                                                                          input;
    }

    /** @param {number} index */
    function textOf(index) {
      const input = inputs[index];
      if (input instanceof HTMLSelectElement) return /** @type {any} */ (input).frameChoice.value();
      return pictureInputValue(input);
    }

    /**
     * Replaces a field's input, keeping its place and focus.
     * @param {number} index
     * @param {string} text
     */
    function rebuild(index, text) {
      const fresh = build(fields[index], index, text);
      const shown = place(fields[index], fresh);
      /** @type {Element} */ (placed[index]).replaceWith(/** @type {Node} */ (shown));
      inputs[index] = fresh;
      placed[index] = shown;
      paint();
      focusPictureInput(/** @type {any} */ (fresh));
    }

    function paint() {
      fields.forEach((field, index) => {
        inputs[index].disabled = busy || Boolean(field.unavailable);
        inputs[index].closest('label')?.classList.toggle('unavailable', Boolean(field.unavailable));
      });
      for (const b of [help, find]) b.disabled = busy;
      dialog.setAttribute('aria-busy', String(busy));
    }

    /** @param {() => Promise<void>} job */
    async function work(job) {
      if (busy) return;
      busy = true;
      error.textContent = '';
      paint();
      try {
        await job();
      } catch (e) {
        if (abort.signal.aborted || isCancel(e)) return;
        if (e instanceof ApiError && e.status === 410) {
          outcome = {error: e};
          dialog.close();
          return;
        }
        error.textContent = e instanceof Error ? e.message : String(e);
      } finally {
        busy = false;
        if (dialog.open) {
          paint();
          const input = inputs[active];
          if (input && !input.disabled && document.activeElement !== input)
            focusPictureInput(/** @type {any} */ (input));
          drain();
        }
      }
    }

    /**
     * The field takes focus: its reader, when it has one, arrives and
     * gives the GET's skip, PICTURE, items and text.
     * @param {number} index
     */
    async function arrive(index) {
      active = index;
      const field = fields[index];
      if (!field.entry || !options.onArrive || busy) return;
      const onArrive = options.onArrive;
      if (!queue.length) aimed = index;
      await work(async () => {
        arriving = true;
        try {
          const typed = textOf(index);
          const arrival = await onArrive(field, abort.signal);
          if (!arrival.available) {
            field.unavailable = true;
            paint();
            moveOn(index, 1);
            return;
          }
          field.inputSkip = arrival.inputSkip;
          if (arrival.picture) field.picture = arrival.picture;
          if (arrival.items) field.items = arrival.items;
          rebuild(index, arrival.buffer ?? typed);
        } finally {
          arriving = false;
        }
      });
    }

    /** True when no other dialog stands above this one. */
    function onTop() {
      return [...document.querySelectorAll('dialog[open]')].at(-1) === dialog;
    }

    /**
     * Keeps a key typed while a field arrives, for that field.
     * @param {KeyboardEvent} e
     */
    function capture(e) {
      if (!(arriving || moving) || !onTop()) return;
      const plain = !e.altKey && !e.ctrlKey && !e.metaKey;
      const printable = plain && e.key.length === 1;
      if (!printable && !(plain && QUEUED_KEYS.has(e.key))) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.repeat && !printable && !REPEATING.has(e.key)) return;
      if (printable) {
        queue.push({text: e.key, field: aimed});
        return;
      }
      queue.push(
          {press: {key: e.key, shiftKey: e.shiftKey}, field: e.key === 'Escape' ? null : aimed});
      if (MOVING.has(e.key)) aimed = null;
    }

    /** @param {Event} e */
    function captureText(e) {
      if (!(arriving || moving) || !onTop()) return;
      const text = eventText(e);
      e.preventDefault();
      e.stopImmediatePropagation();
      if (text) queue.push({text, field: aimed});
    }

    /**
     * Types the waiting keys into the active field while the dialog is
     * idle; a key meant for another field is dropped, and so is all but Esc
     * after a failed arrival. A key that may move on lets focus move (and
     * the next field arrive) before the rest follows.
     */
    function drain() {
      while (queue.length && !busy && dialog.open) {
        const item = /** @type {QueueItem} */ (queue.shift());
        if ('press' in item && item.press.key === 'Escape') {
          dialog.close();
          return;
        }
        const input = inputs[active];
        if (!input || input.disabled || error.textContent) continue;
        if (item.field !== null && item.field !== active) continue;
        if ('text' in item) {
          if (input instanceof HTMLInputElement) insertText(input, item.text);
          continue;
        }
        const {key, shiftKey} = item.press;
        if (key === 'Backspace' || key === 'Delete') {
          if (input instanceof HTMLInputElement) deleteText(input, key === 'Backspace');
          continue;
        }
        const taken = !input.dispatchEvent(
            new KeyboardEvent('keydown', {...item.press, bubbles: true, cancelable: true}));
        if (key === 'Tab' && !taken) moveOn(active, shiftKey ? -1 : 1);
        if (MOVING.has(key)) {
          moving = true;
          setTimeout(() => {
            moving = false;
            drain();
          });
          return;
        }
      }
    }

    /**
     * Focus to the next available field in cyclic order.
     * @param {number} from
     * @param {number} delta
     */
    function moveOn(from, delta) {
      const count = fields.length;
      for (let step = 1; step <= count; step++) {
        const at = (((from + delta * step) % count) + count) % count;
        if (fields[at].unavailable) continue;
        if (at === active) active = -1;
        // Focus moves after the work ends, so that the arrival may run.
        setTimeout(() => focusPictureInput(/** @type {any} */ (inputs[at])));
        return;
      }
      error.textContent = NONE_AVAILABLE;
    }

    /**
     * Looks the active field's value up; an empty one moves on.
     * @param {boolean} helpOnly
     */
    function run(helpOnly) {
      const index = active >= 0 ?
          active :
          Math.max(0, inputs.indexOf(/** @type {any} */ (document.activeElement)));
      const field = fields[index];
      if (!field || field.unavailable) return;
      active = index;
      // Run from a button, the field takes focus back first, so that a Help
      // list closed without a choice gives it back to the field.
      if (document.activeElement !== inputs[index])
        focusPictureInput(/** @type {any} */ (inputs[index]));
      return work(async () => {
        let text = textOf(index);
        if (!helpOnly && !searchHasValue(field, text)) {
          moveOn(index, 1);
          return;
        }
        if (field.entry && options.onValidate) {
          text = await options.onValidate(field, text, abort.signal);
          rebuild(index, text);
          if (!helpOnly && !searchHasValue(field, text)) {
            moveOn(index, 1);
            return;
          }
        }
        const found = helpOnly ? await options.onHelp(field, text, abort.signal) :
                                 await options.onFind(field, text, abort.signal);
        if (found) {
          outcome = {value: found};
          dialog.close();
        }
      });
    }

    /** @param {KeyboardEvent} e */
    function onKey(e) {
      if (e.defaultPrevented || e.isComposing || e.altKey || e.ctrlKey || e.metaKey) return;
      const at = inputs.indexOf(/** @type {any} */ (e.target));
      if (e.key === 'F1') {
        e.preventDefault();
        if (!e.repeat) void run(true);
        return;
      }
      if (at < 0) return;
      if (e.key === 'Enter') {
        e.preventDefault();
        if (e.repeat) return;
        if (e.shiftKey)
          moveOn(at, -1);
        else
          void run(false);
      } else if (e.key === 'Tab' && !e.shiftKey && searchHasValue(fields[at], textOf(at))) {
        e.preventDefault();
        void run(false);
      }
    }
  });
}
