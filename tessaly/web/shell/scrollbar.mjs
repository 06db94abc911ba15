// The scroll bar of a scrolling window of GETs. It never moves the window
// itself: it asks for a move, and the redraw after the server's answer
// shows where the window really stands.
import {button, el} from './dom.mjs';

/**
 * @typedef {'UP'|'DOWN'|'THUMBPOS'} ScrollMove
 * @typedef {object} ScrollInfo
 * @property {string} name
 * @property {string} [title]
 * @property {number} offset
 * @property {number} maximum
 * @property {number} visible
 * @property {number} total
 * @property {boolean} [disabled]
 * @property {boolean} [busy]
 * @property {(move: ScrollMove, position: number) => void} move
 */

/**
 * The tooltip of a window's position: its first and last shown rows of all.
 * @param {{offset: number, visible: number, total: number}} info
 */
export function scrollRange({offset, visible, total}) {
  const first = total > 0 ? offset + 1 : 0;
  return `${first}–${Math.min(total, offset + visible)} of ${total}`;
}

/** @type {boolean|undefined} */
let runsDown;

/**
 * Whether a range turned vertical runs from the top down: it does where the
 * engine honours the writing mode of a range input. One that ignores it
 * (WebKitGTK) stands the bar upright by its slider appearance instead, with
 * the minimum at the bottom. Asked of a probe once, as the engine never
 * changes under a page.
 */
function rangeRunsDown() {
  if (runsDown === undefined) {
    const probe = el('input', {type: 'range'});
    probe.style.writingMode = 'vertical-lr';
    document.documentElement.append(probe);
    runsDown = getComputedStyle(probe).writingMode === 'vertical-lr';
    probe.remove();
  }
  return runsDown;
}

/**
 * The scroll bar element of a window.
 * @param {ScrollInfo} info
 */
export function scrollBar(info) {
  const maximum = Math.max(0, info.maximum);
  const position = Math.min(Math.max(0, info.offset), maximum);
  const usable = !info.disabled && maximum > 0;
  // The range's value of a window position and back: the thumb shows the
  // first rows at the top in every engine.
  const shown = (/** @type {number} */ at) => rangeRunsDown() ? at : maximum - at;
  /** @param {ScrollMove} move @param {number} to */
  const send = (move, to) => {
    if (!usable) return;
    if (move === 'UP' ? position === 0 : move === 'DOWN' ? position === maximum : to === position)
      return;
    info.move(move, to);
  };
  const range = /** @type {HTMLInputElement} */ (el('input', {
    type: 'range',
    min: 0,
    max: maximum,
    step: 1,
    class: 'entry-action window-control',
    'data-allowed': String(usable),
    'aria-orientation': 'vertical',
    // Where the range's value is turned round, it is not the position.
    'aria-valuenow': String(position),
    'aria-label': info.title || info.name,
    title: scrollRange({offset: position, visible: info.visible, total: info.total}),
    disabled: !usable || Boolean(info.busy),
  }));
  range.value = String(shown(position));
  range.addEventListener('change', () => {
    const to = shown(Number(range.value));
    range.value = String(shown(position));
    send('THUMBPOS', to);
  });
  range.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    if (e.key === 'ArrowUp')
      send('UP', position - 1);
    else if (e.key === 'ArrowDown')
      send('DOWN', position + 1);
    else if (e.key === 'PageUp')
      send('THUMBPOS', Math.max(0, position - info.visible));
    else if (e.key === 'PageDown')
      send('THUMBPOS', Math.min(maximum, position + info.visible));
    else if (e.key === 'Home')
      send('THUMBPOS', 0);
    else if (e.key === 'End')
      send('THUMBPOS', maximum);
    else
      return;
    e.preventDefault();
  });
  const step =
      (/** @type {string} */ text, /** @type {ScrollMove} */ move, /** @type {string} */ way) =>
          button(text, () => send(move, move === 'UP' ? position - 1 : position + 1), {
            class: 'window-step',
            'aria-label': `Scroll ${info.name} ${way}`,
            'data-allowed': String(usable),
            disabled: !usable || Boolean(info.busy),
          });
  return el(
      'div', {
        class: 'window-scrollbar',
        'data-window-scrollbar': info.name,
        'aria-busy': info.busy ? 'true' : null
      },
      step('▴', 'UP', 'up'), range, step('▾', 'DOWN', 'down'));
}
