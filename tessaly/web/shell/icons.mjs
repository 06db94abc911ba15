// Icon images of the toolbar, the menus and the function-key palette.
import {el} from './dom.mjs';

/** Every icon the shell holds, each a PNG file under icons/. */
export const iconNames = Object.freeze([
  'account',     'calendar', 'calendar-function',
  'cancel',      'document', 'duplicate',
  'edit',        'first',    'help',
  'items',       'last',     'last-field',
  'ledger',      'list',     'new',
  'new-session', 'next',     'next-page',
  'note',        'notes',    'orders',
  'people',      'previous', 'previous-page',
  'print',       'route',    'save',
  'search',      'security', 'undo',
]);

/** @type {Readonly<Record<string, string>>} */
const KEY_ICONS = Object.freeze({
  F1: 'help',
  F2: 'duplicate',
  F3: 'undo',
  F4: 'note',
  F5: 'last-field',
  F9: 'calendar-function',
  F10: 'new-session',
});

/**
 * The icon shown for a name: the name itself when the shell holds it, else
 * the document icon.
 * @param {string|null|undefined} name
 */
export function iconName(name) {
  return name && iconNames.includes(name) ? name : 'document';
}

/**
 * The address of an icon's image.
 * @param {string|null|undefined} name
 */
export function iconUrl(name) {
  return new URL(`icons/${iconName(name)}.png`, import.meta.url).href;
}

/**
 * A decorative image of an icon: no alternative text, hidden from assistive
 * technology, not draggable.
 * @param {string|null|undefined} name
 * @param {Record<string, unknown>} [attrs]
 */
export function icon(name, attrs) {
  return /** @type {HTMLImageElement} */ (el('img', {
    class: 'icon',
    ...attrs,
    src: iconUrl(name),
    alt: '',
    'aria-hidden': 'true',
    draggable: 'false',
  }));
}

/**
 * The icon name of a function key; keys without an icon of their own show
 * the document icon.
 * @param {string} key
 */
export function keyIconName(key) {
  return KEY_ICONS[key] ?? 'document';
}

/**
 * The decorative image of a function key's icon.
 * @param {string} key
 * @param {Record<string, unknown>} [attrs]
 */
export function keyIcon(key, attrs) {
  return icon(keyIconName(key), attrs);
}
