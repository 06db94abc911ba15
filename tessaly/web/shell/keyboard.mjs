// The Num, Caps and Insert indicators of the status line. Lock states are
// known only from key events, so they start unreported and are forgotten
// whenever the window loses focus.

const NOT_TYPED = new Set(
    ['checkbox', 'radio', 'button', 'submit', 'date', 'datetime-local', 'number', 'password']);

/**
 * The editing mode shown for an element: "Ins" or "Ovr" for an enabled,
 * writable text input or text area (by its PICTURE reader's Insert mode;
 * a plain one inserts), else null.
 * @param {Element|null} element
 * @returns {'Ins'|'Ovr'|null}
 */
export function editingMode(element) {
  const text = element instanceof HTMLTextAreaElement ||
      (element instanceof HTMLInputElement && !NOT_TYPED.has(element.type));
  if (!text) return null;
  const input = /** @type {HTMLInputElement & {framePicture?: {insertMode: boolean}}} */ (element);
  if (input.disabled || input.readOnly) return null;
  return !input.framePicture || input.framePicture.insertMode ? 'Ins' : 'Ovr';
}

/**
 * Paints one lock indicator.
 * @param {Element|null} span
 * @param {string} text
 * @param {string} name
 * @param {boolean|null} on
 */
function paintLock(span, text, name, on) {
  if (!span) return;
  span.textContent = on === null ? `${text} —` : text;
  span.setAttribute('data-active', on === null ? 'unknown' : String(on));
  const label = on === null ? `${name} state is not reported by this platform.` :
                              `${name} ${on ? 'on' : 'off'}`;
  span.setAttribute('title', label);
  span.setAttribute('aria-label', label);
}

/**
 * Installs the indicators of a document; answers the uninstall function.
 * @param {Document} [doc]
 */
export function installKeyboardStatus(doc = document) {
  const view = /** @type {Window} */ (doc.defaultView);
  const platform = view.navigator.platform;
  const mac = /Mac|iPhone|iPad/.test(platform);
  const numReported = !mac && /Win|Linux/.test(platform);
  /** @type {boolean|null} */
  let caps = null;
  /** @type {boolean|null} */
  let num = null;
  const stop = new AbortController();
  const signal = stop.signal;

  const paint = () => {
    paintLock(doc.querySelector('[data-key-state="NumLock"]'), 'Num', 'NumLock', num);
    paintLock(doc.querySelector('[data-key-state="CapsLock"]'), 'Caps', 'CapsLock', caps);
    const insert = doc.querySelector('[data-key-state="Insert"]');
    if (!insert) return;
    const mode = editingMode(doc.activeElement);
    insert.textContent = mode ?? 'Ins —';
    insert.setAttribute('data-active', mode ? 'true' : 'unknown');
    const tip = mode ? `Field uses ${mode === 'Ins' ? 'insert' : 'overwrite'} editing.` :
                       'Focus an editable text field to see its editing mode.';
    insert.setAttribute('title', tip);
    insert.setAttribute('aria-label', tip);
  };
  /** @param {KeyboardEvent} e */
  const onKey = (e) => {
    if (typeof e.getModifierState === 'function') {
      caps = e.getModifierState('CapsLock');
      if (!mac && (numReported || e.key === 'NumLock')) num = e.getModifierState('NumLock');
    }
    paint();
  };
  view.addEventListener('keydown', onKey, {capture: true, signal});
  view.addEventListener('keyup', onKey, {capture: true, signal});
  doc.addEventListener('focusin', paint, {signal});
  doc.addEventListener('focusout', () => setTimeout(paint), {signal});
  view.addEventListener('tessaly-picture-state', paint, {signal});
  view.addEventListener('blur', () => {
    caps = null;
    num = null;
    paint();
  }, {signal});
  paint();
  return () => stop.abort();
}
