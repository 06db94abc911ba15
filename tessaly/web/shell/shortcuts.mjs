// Declared shortcuts and field movement keys. Both read only the members of
// a key event, so that they can be tested with plain objects.

/**
 * @typedef {object} KeyLike
 * @property {string} key
 * @property {string} [code]
 * @property {boolean} [ctrlKey]
 * @property {boolean} [metaKey]
 * @property {boolean} [altKey]
 * @property {boolean} [shiftKey]
 * @property {boolean} [repeat]
 * @property {{tagName?: string, type?: string}|EventTarget|null} [target]
 *
 * @typedef {{key?: string}} Shortcut
 */

/** @type {Readonly<Record<string, string>>} */
const ALIASES = Object.freeze({
  bksp: 'backspace',
  esc: 'escape',
  return: 'enter',
  cmd: 'meta',
  command: 'meta',
  control: 'ctrl',
  option: 'alt',
});
const MODIFIERS = new Set(['cmdorctrl', 'ctrl', 'meta', 'alt', 'shift']);
// The inputs whose arrows move between GETs; elsewhere (date segments,
// choice lists) the arrows keep their own meaning.
const ARROW_INPUTS = new Set(
    ['text', 'search', 'tel', 'url', 'email', 'password', 'number', 'date', 'datetime-local']);

/** @param {string} part */
const word = (part) => {
  const lower = part.trim().toLowerCase();
  return ALIASES[lower] ?? lower;
};

/**
 * The name of the key an event reports, as shortcuts write it.
 * @param {string} key
 */
const eventKey = (key) => (key === ' ' ? 'space' : word(key));

/**
 * Whether a declared key text matches a key event.
 * @param {string} text such as F7, Alt+R or CmdOrCtrl+Shift+K
 * @param {KeyLike} e
 */
function matches(text, e) {
  const parts = text.split('+');
  const name = word(parts.pop() ?? '');
  const mods = new Set(parts.map(word));
  if (!name || [...mods].some((m) => !MODIFIERS.has(m))) return false;
  const letter = /^Key([A-Z])$/.exec(e.code ?? '');
  if (name !== eventKey(e.key) && !(e.altKey && letter && name === letter[1].toLowerCase()))
    return false;
  if (mods.has('cmdorctrl')) {
    if (!e.ctrlKey && !e.metaKey) return false;
  } else if (Boolean(e.ctrlKey) !== mods.has('ctrl') || Boolean(e.metaKey) !== mods.has('meta')) {
    return false;
  }
  return Boolean(e.altKey) === mods.has('alt') && Boolean(e.shiftKey) === mods.has('shift');
}

/**
 * The first shortcut of the list that a key event matches, or null.
 * @template {Shortcut} T
 * @param {T[]|null|undefined} shortcuts
 * @param {KeyLike} event
 * @returns {T|null}
 */
export function shortcutForEvent(shortcuts, event) {
  return (shortcuts ?? []).find((s) => Boolean(s.key) && matches(String(s.key), event)) ?? null;
}

/**
 * The field movement a key means: "next", "previous", "down", or null.
 * @param {KeyLike} event
 * @returns {'next'|'previous'|'down'|null}
 */
export function readMove(event) {
  if (event.key === 'Tab' || event.key === 'Enter') return event.shiftKey ? 'previous' : 'next';
  if (event.shiftKey) return null;
  const target = /** @type {{tagName?: string, type?: string}|null} */ (event.target ?? null);
  if (target?.tagName !== 'INPUT' || !ARROW_INPUTS.has(String(target.type))) return null;
  if (event.key === 'ArrowUp') return 'previous';
  if (event.key === 'ArrowDown') return 'down';
  return null;
}
