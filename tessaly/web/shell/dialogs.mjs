// The standard dialog frame, the message box that answers the server's
// questions, and the discard confirmation.
import {button, el} from './dom.mjs';
import {presentModalDialog} from './presenter.mjs';

/**
 * @typedef {object} Question
 * @property {string} [id]
 * @property {string} [title]
 * @property {string} [question]
 * @property {{id: string, label: string}[]} buttons
 * @property {string} [default] the button focused first
 * @property {string} [cancel] the button Esc answers
 * @property {string} [facts] sent back unchanged
 */

/**
 * @typedef {object} Answer
 * @property {string|undefined} id
 * @property {string} facts
 * @property {string} button
 * @property {boolean} cancelled
 */

/**
 * @typedef {object} DialogOptions
 * @property {string} [className]
 * @property {Element|null} [opener]
 * @property {boolean} [entryRefusal]
 */

const MAX_COLUMNS = 6;
let titles = 0;

/**
 * Appends a dialog with a heading, the body and a row of action buttons,
 * presents it, and removes it from the page when it closes.
 * @param {string} title
 * @param {import('./dom.mjs').Child} body
 * @param {import('./dom.mjs').Child} [actions]
 * @param {DialogOptions} [options]
 */
export function openDialog(title, body, actions = [], options = {}) {
  const id = `dialog-title-${++titles}`;
  const dialog = /** @type {HTMLDialogElement} */ (
      el('dialog', {class: options.className ?? 'frame-dialog', 'aria-labelledby': id},
         el('h2', {id, text: title}), body, el('div', {class: 'dialog-actions'}, actions)));
  dialog.addEventListener('close', () => dialog.remove(), {once: true});
  document.body.append(dialog);
  presentModalDialog(dialog, options.opener, {entryRefusal: options.entryRefusal});
  return dialog;
}

/**
 * The button the arrow keys lead to from `from`, in a grid as drawn.
 * @param {HTMLButtonElement[]} buttons
 * @param {HTMLButtonElement} from
 * @param {string} key
 */
function neighbour(buttons, from, key) {
  const at = buttons.indexOf(from);
  if (key === 'ArrowLeft') return buttons[Math.max(0, at - 1)];
  if (key === 'ArrowRight') return buttons[Math.min(buttons.length - 1, at + 1)];
  const box = from.getBoundingClientRect();
  const centre = (/** @type {DOMRect} */ r) => r.left + r.width / 2;
  const rows = buttons.map((b) => b.getBoundingClientRect());
  const down = key === 'ArrowDown';
  const candidates =
      rows.map((r, i) => ({r, i}))
          .filter(({r}) => (down ? r.top >= box.bottom - 1 : r.bottom <= box.top + 1));
  if (!candidates.length) return from;
  const rowTop = down ? Math.min(...candidates.map(({r}) => r.top)) :
                        Math.max(...candidates.map(({r}) => r.top));
  let best = candidates.filter(({r}) => Math.abs(r.top - rowTop) < 1);
  best.sort((a, b) => Math.abs(centre(a.r) - centre(box)) - Math.abs(centre(b.r) - centre(box)));
  return buttons[best[0].i];
}

/**
 * Asks a question in a message box; answers what a READ is sent back: the
 * question's id and facts with the chosen button.
 * @param {Question} question
 * @param {DialogOptions} [options]
 */
export async function askAnswer(question, options = {}) {
  const answer = await commandBox(question, options);
  return {id: answer.id, facts: answer.facts, button: answer.button, cancelled: answer.cancelled};
}

/**
 * Asks a question in a message box; answers the chosen button.
 * @param {Question} question
 * @param {DialogOptions} [options]
 * @returns {Promise<Answer>}
 */
export function commandBox(question, options = {}) {
  return new Promise((resolve) => {
    let answered = false;
    /** @type {HTMLDialogElement} */
    let dialog;
    /** @param {string} id @param {boolean} dismissed */
    const answer = (id, dismissed) => {
      if (answered) return;
      answered = true;
      resolve({
        id: question.id,
        facts: question.facts ?? '',
        button: id,
        cancelled: dismissed || id === question.cancel,
      });
      dialog.close();
    };
    const chosen = question.buttons.find((b) => b.id === question.default) ?? question.buttons[0];
    const buttons = question.buttons.map(
        (b) => button(
            b.label, () => answer(b.id, false),
            {class: b === chosen ? 'primary' : 'secondary', 'data-button': b.id}));
    const row = el('div', {class: 'command-choices'}, buttons);
    row.style.gridTemplateColumns =
        `repeat(${Math.max(1, Math.min(MAX_COLUMNS, buttons.length))}, auto)`;
    dialog = openDialog(
        question.title || 'Confirm', el('p', {text: question.question ?? ''}), row,
        {...options, className: options.className ?? 'frame-dialog command-box'});
    dialog.addEventListener('cancel', (e) => {
      e.preventDefault();
      if (question.cancel !== undefined && question.buttons.some((b) => b.id === question.cancel))
        answer(question.cancel, true);
    });
    dialog.addEventListener('close', () => {
      if (!answered && question.cancel !== undefined) answer(question.cancel, true);
    });
    dialog.addEventListener('keydown', (e) => {
      const from = /** @type {HTMLButtonElement} */ (e.target);
      if (!buttons.includes(from) || e.ctrlKey || e.altKey || e.metaKey) return;
      let to;
      if (e.key === 'Tab') {
        const at = buttons.indexOf(from) + (e.shiftKey ? -1 : 1);
        to = buttons[(at + buttons.length) % buttons.length];
      } else if (
          ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'].includes(e.key) && !e.shiftKey) {
        to = neighbour(buttons, from, e.key);
      } else {
        return;
      }
      e.preventDefault();
      to.focus();
    });
    const first = buttons[question.buttons.indexOf(chosen)];
    first?.focus();
  });
}

/**
 * Shows a GET's refusal; focus then returns to the active GET.
 * @param {string} refusal
 */
export function checkEntry(refusal) {
  return commandBox(
      {
        title: 'Check entry',
        question: refusal,
        buttons: [{id: 'ok', label: 'OK'}],
        default: 'ok',
        cancel: 'ok',
      },
      {entryRefusal: true});
}

/** Asks whether to discard the current edit; true only for "Discard". */
export async function confirmDiscard() {
  const {button: chosen} = await commandBox({
    title: 'Cancel changes',
    question: 'Discard this edit?',
    buttons: [{id: 'discard', label: 'Discard'}, {id: 'return', label: 'Return to editing'}],
    default: 'return',
    cancel: 'return',
  });
  return chosen === 'discard';
}
