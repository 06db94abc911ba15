// The painted block caret of Insert mode. Overwrite mode keeps the browser's
// own caret; in Insert mode a block the width of at most one narrow
// character stands before the caret position of the focused PICTURE GET.

const MAX_WIDTH = 6;
const CLIPPING = /^(?:hidden|auto|scroll|clip)$/;
// The style properties the measuring element copies from the input.
const COPIED = [
  'fontFamily',
  'fontSize',
  'fontWeight',
  'fontStyle',
  'fontStretch',
  'fontVariant',
  'fontKerning',
  'fontFeatureSettings',
  'fontVariationSettings',
  'letterSpacing',
  'wordSpacing',
  'textIndent',
  'textTransform',
  'textAlign',
  'direction',
  'tabSize',
  'paddingTop',
  'paddingRight',
  'paddingBottom',
  'paddingLeft',
];

/**
 * @typedef {(HTMLInputElement|HTMLTextAreaElement) & {framePicture?: {insertMode: boolean,
 * canEdit: boolean}}} CaretInput
 */

/** @param {Element} e */
function editable(e) {
  if (!(e instanceof HTMLInputElement || e instanceof HTMLTextAreaElement)) return null;
  const input = /** @type {CaretInput} */ (e);
  const reader = input.framePicture;
  if (!reader || !reader.insertMode || !reader.canEdit || input.disabled || input.readOnly) {
    return null;
  }
  return input;
}

/**
 * Whether a point lies inside a rectangle.
 * @param {number} x @param {number} y
 * @param {{left: number, top: number, right: number, bottom: number}} r
 */
function inside(x, y, r) {
  return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
}

/**
 * Installs the painted caret for a document; answers the uninstall function.
 * @param {Document} [doc]
 */
export function installPictureCaret(doc = document) {
  const view = /** @type {Window} */ (doc.defaultView);
  const caret = doc.createElement('div');
  caret.className = 'frame-picture-caret';
  caret.setAttribute('aria-hidden', 'true');
  caret.hidden = true;
  const mirror = doc.createElement('div');
  mirror.setAttribute('aria-hidden', 'true');
  Object.assign(mirror.style, {
    position: 'fixed',
    left: '-10000px',
    top: '0',
    visibility: 'hidden',
    boxSizing: 'border-box',
    overflow: 'hidden',
  });
  doc.body.append(mirror);
  const events = new AbortController();
  const signal = events.signal;
  let composing = false;
  let frame = 0;
  /** @type {CaretInput|null} */
  let marked = null;
  /** @type {Element|null} */
  let observed = null;
  const resized = new ResizeObserver(() => schedule());

  const hide = () => {
    caret.hidden = true;
    marked?.removeAttribute('data-picture-caret');
    marked = null;
  };

  /**
   * Where the caret of an input is drawn in viewport coordinates, or null
   * when it must not be drawn.
   * @param {CaretInput} input
   */
  const measure = (input) => {
    const style = view.getComputedStyle(input);
    if (style.visibility !== 'visible' || style.writingMode !== 'horizontal-tb') return null;
    const box = input.getBoundingClientRect();
    if (!input.getClientRects().length || !input.offsetWidth || !input.offsetHeight) return null;
    const area = input instanceof HTMLTextAreaElement;
    for (const name of COPIED) /** @type {any} */
      (mirror.style)[name] = /** @type {any} */ (style)[name];
    mirror.style.width = `${input.clientWidth}px`;
    mirror.style.whiteSpace = area ? 'pre-wrap' : 'pre';
    mirror.style.overflowWrap = area ? 'break-word' : 'normal';
    const top = parseFloat(style.paddingTop);
    const bottom = parseFloat(style.paddingBottom);
    if (area) {
      mirror.style.lineHeight = style.lineHeight;
      mirror.style.height = 'auto';
    } else {
      const line = Math.max(1, input.clientHeight - top - bottom);
      mirror.style.lineHeight = `${line}px`;
      mirror.style.height = `${input.clientHeight}px`;
    }
    const shown = input.type === 'password' ? '•'.repeat(input.value.length) : input.value;
    mirror.textContent = shown + '\u200b';
    const node = /** @type {Text} */ (mirror.firstChild);
    const at = Math.min(input.selectionStart ?? 0, shown.length);
    const range = doc.createRange();
    range.setStart(node, at);
    range.setEnd(node, at + 1);
    const rects = range.getClientRects();
    const rect = rects[0] ?? range.getBoundingClientRect();
    const origin = mirror.getBoundingClientRect();
    const scale = box.width / input.offsetWidth;
    const lineHeight =
        area ? rect.height : Math.min(rect.height, input.clientHeight - top - bottom);
    const x =
        box.left + input.clientLeft * scale + (rect.left - origin.left - input.scrollLeft) * scale;
    const y = box.top + input.clientTop * scale +
        (area ? rect.top - origin.top - input.scrollTop :
                top + (input.clientHeight - top - bottom - lineHeight) / 2) *
            scale;
    const width =
        Math.min(MAX_WIDTH, Math.max(1, at < shown.length ? rect.width : MAX_WIDTH)) * scale;
    const height = Math.max(1, lineHeight) * scale;
    const innerBox = {
      left: box.left + input.clientLeft * scale,
      top: box.top + input.clientTop * scale,
      right: box.left + (input.clientLeft + input.clientWidth) * scale,
      bottom: box.top + (input.clientTop + input.clientHeight) * scale,
    };
    const corners = [[x, y], [x + width, y + height]];
    const within = (/** @type {{left: number, top: number, right: number, bottom: number}} */ r) =>
        corners.every(([cx, cy]) => inside(cx, cy, r));
    if (!within(innerBox)) return null;
    if (!within({left: 0, top: 0, right: view.innerWidth, bottom: view.innerHeight})) return null;
    for (let e = input.parentElement; e && e !== doc.documentElement; e = e.parentElement) {
      const s = view.getComputedStyle(e);
      if ((CLIPPING.test(s.overflowX) || CLIPPING.test(s.overflowY)) &&
          !within(e.getBoundingClientRect())) {
        return null;
      }
    }
    return {x, y, width, height, color: style.color};
  };

  const paint = () => {
    frame = 0;
    const active = doc.activeElement;
    const input = active && doc.hasFocus() && doc.visibilityState === 'visible' && !composing ?
        editable(active) :
        null;
    if (observed !== input) {
      if (observed) resized.unobserve(observed);
      if (input) resized.observe(input);
      observed = input;
    }
    if (!input || input.selectionStart !== input.selectionEnd) return hide();
    let place;
    try {
      place = measure(input);
    } catch {
      place = null;
    }
    if (!place) return hide();
    const holder = input.closest('dialog[open]') ?? doc.body;
    if (caret.parentElement !== holder) holder.append(caret);
    Object.assign(caret.style, {
      left: `${place.x}px`,
      top: `${place.y}px`,
      width: `${place.width}px`,
      height: `${place.height}px`,
      color: place.color,
    });
    caret.hidden = false;
    if (marked !== input) {
      marked?.removeAttribute('data-picture-caret');
      marked = input;
    }
    input.setAttribute('data-picture-caret', 'insert');
  };

  const schedule = () => {
    if (!frame) frame = view.requestAnimationFrame(paint);
  };
  const listen =
      (/** @type {EventTarget} */ target, /** @type {string[]} */ types, capture = false) => {
        for (const type of types) target.addEventListener(type, schedule, {signal, capture});
      };
  listen(doc, ['focusin', 'selectionchange', 'input', 'keyup', 'pointerup', 'visibilitychange']);
  listen(doc, ['scroll'], true);
  doc.addEventListener('focusout', () => setTimeout(schedule), {signal});
  doc.addEventListener('compositionstart', () => {
    composing = true;
    schedule();
  }, {signal, capture: true});
  doc.addEventListener('compositionend', () => {
    composing = false;
    schedule();
  }, {signal, capture: true});
  listen(view, ['focus', 'blur', 'resize', 'tessaly-picture-state']);
  if (view.visualViewport) listen(view.visualViewport, ['resize', 'scroll']);
  schedule();

  return () => {
    events.abort();
    resized.disconnect();
    if (frame) view.cancelAnimationFrame(frame);
    hide();
    caret.remove();
    mirror.remove();
  };
}
