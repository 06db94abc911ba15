// Popup menus (submenus of the menu bar, the toolbar's report menu) as
// body-level elements, so that no scrolling or clipping ancestor cuts them.
import {el} from './dom.mjs';

/**
 * @typedef {{label: string, disabled?: boolean} & Record<string, unknown>} MenuItem
 * @typedef {{label?: string, side?: 'right'|'below', onChoose?: (item: MenuItem) => void}}
 * MenuOptions
 */

const EDGE = 8;
const INDENT = 24;
// The least height a submenu takes below its item before it goes above.
const MIN_BELOW = 120;
let menus = 0;
/** @type {{menu: HTMLElement, anchor: HTMLElement, stop: AbortController}|null} */
let current = null;

/**
 * Where a submenu of `height` stands clear of its parent menu, below it or
 * above it, indented from its item; null when neither has room.
 * @param {HTMLElement} menu
 * @param {HTMLElement} anchor
 * @param {number} height
 * @param {number} viewport
 */
function clear(menu, anchor, height, viewport) {
  const parent = anchor.closest('[role="menu"]');
  if (!parent || parent === menu) return null;
  const p = parent.getBoundingClientRect();
  const left = anchor.getBoundingClientRect().left + INDENT;
  if (p.bottom + height <= viewport - EDGE) return {left, top: p.bottom};
  if (p.top - height >= EDGE) return {left, top: p.top - height};
  return null;
}

/**
 * Places a menu bar group's own popup under its heading, inside the
 * viewport: it is fixed, so that the menu bar, which scrolls sideways on
 * a small screen, neither clips it nor scrolls it out of sight.
 * @param {HTMLElement} popup
 * @param {HTMLElement} heading
 */
export function placeMenuPopup(popup, heading) {
  const width = window.innerWidth;
  const a = heading.getBoundingClientRect();
  popup.style.position = 'fixed';
  popup.style.maxWidth = `${width - 2 * EDGE}px`;
  popup.style.maxHeight = `${Math.max(0, window.innerHeight - EDGE - a.bottom)}px`;
  popup.style.overflowY = 'auto';
  const m = popup.getBoundingClientRect();
  const left = Math.max(Math.min(a.left, EDGE), Math.min(a.left, width - EDGE - m.width));
  popup.style.left = `${left}px`;
  popup.style.top = `${a.bottom}px`;
}

/**
 * Places the menu beside or below its anchor, inside the viewport.
 * @param {HTMLElement} menu
 * @param {HTMLElement} anchor
 * @param {'right'|'below'} side
 */
function place(menu, anchor, side) {
  const width = window.innerWidth;
  const height = window.innerHeight;
  menu.style.maxWidth = `${width - 2 * EDGE}px`;
  menu.style.maxHeight = `${height - 2 * EDGE}px`;
  const a = anchor.getBoundingClientRect();
  const m = menu.getBoundingClientRect();
  let left;
  let top;
  const fits = (/** @type {number} */ x) => x >= EDGE && x + m.width <= width - EDGE;
  if (side === 'right' && (fits(a.right - 3) || fits(a.left - m.width + 3))) {
    left = fits(a.right - 3) ? a.right - 3 : a.left - m.width + 3;
    top = a.top - 5;
  } else if (side === 'right' && clear(menu, anchor, m.height, height)) {
    // No room on either side (a phone): below or above the whole parent
    // menu when one of them has room, so that no parent item is covered.
    ({left, top} = /** @type {{left: number, top: number}} */ (clear(menu, anchor, m.height, height)));
  } else if (side === 'right') {
    // Else below its item, or above it when the item is low, indented, so
    // that the item stays in sight.
    left = a.left + INDENT;
    const below = height - EDGE - a.bottom;
    const above = a.top - EDGE;
    const under = below >= Math.min(m.height, MIN_BELOW) || below >= above;
    menu.style.maxHeight = `${under ? below : above}px`;
    top = under ? a.bottom : a.top - menu.getBoundingClientRect().height;
  } else {
    left = a.left;
    top = a.bottom + 2;
  }
  left = Math.max(EDGE, Math.min(left, width - EDGE - m.width));
  top = Math.max(EDGE, Math.min(top, height - EDGE - menu.getBoundingClientRect().height));
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
}

/**
 * Closes the open popup menu, if any.
 * @param {boolean} [restoreFocus] focus its anchor
 */
export function closePopupMenu(restoreFocus = false) {
  if (!current) return;
  const {menu, anchor, stop} = current;
  current = null;
  stop.abort();
  menu.remove();
  anchor.setAttribute('aria-expanded', 'false');
  anchor.removeAttribute('aria-controls');
  if (restoreFocus && anchor.isConnected) anchor.focus();
}

/**
 * Opens a popup menu at an anchor, closing any other; the first enabled
 * item takes focus.
 * @param {HTMLElement} anchor
 * @param {MenuItem[]} items
 * @param {MenuOptions} [options]
 */
export function popupMenu(anchor, items, options = {}) {
  closePopupMenu();
  const id = `frame-menu-${++menus}`;
  const buttons = items.map((item) => /** @type {HTMLButtonElement} */ (el('button', {
                              type: 'button',
                              role: 'menuitem',
                              class: 'frame-menu-item',
                              disabled: Boolean(item.disabled),
                              text: item.label,
                              onClick: () => {
                                closePopupMenu();
                                options.onChoose?.(item);
                              },
                            })));
  const menu = el(
      'div', {class: 'frame-popup-menu', role: 'menu', id, 'aria-label': options.label}, buttons);
  const stop = new AbortController();
  current = {menu, anchor, stop};
  document.body.append(menu);
  anchor.setAttribute('aria-expanded', 'true');
  anchor.setAttribute('aria-controls', id);
  const side = options.side ?? 'below';
  const replace = () => {
    if (!anchor.isConnected)
      closePopupMenu();
    else
      place(menu, anchor, side);
  };
  replace();
  window.addEventListener('resize', replace, {signal: stop.signal});
  document.addEventListener('scroll', replace, {signal: stop.signal, capture: true});
  document.addEventListener('pointerdown', (e) => {
    const target = /** @type {Node} */ (e.target);
    if (!menu.contains(target) && !anchor.contains(target)) closePopupMenu();
  }, {signal: stop.signal, capture: true});
  menu.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    const enabled = buttons.filter((b) => !b.disabled);
    const at = enabled.indexOf(/** @type {HTMLButtonElement} */ (document.activeElement));
    let to;
    switch (e.key) {
      case 'Escape':
      case 'ArrowLeft':
      case 'Tab':
        e.preventDefault();
        e.stopPropagation();
        closePopupMenu(true);
        return;
      case 'ArrowDown':
        to = enabled[(at + 1) % enabled.length];
        break;
      case 'ArrowUp':
        to = enabled[(at - 1 + enabled.length) % enabled.length];
        break;
      case 'Home':
        to = enabled[0];
        break;
      case 'End':
        to = enabled[enabled.length - 1];
        break;
      default:
        return;
    }
    e.preventDefault();
    to?.focus();
  });
  buttons.find((b) => !b.disabled)?.focus();
  return menu;
}
