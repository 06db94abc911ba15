// Elements, the request layer and the tab's identity: every other module
// builds its elements and talks to the server through this one.
import {fieldPicture, shownDate} from './picture.mjs';

/**
 * @typedef {Record<string, unknown>} Attributes
 * @typedef {Node|string|number|null|undefined|false|any[]} Child
 */

/** @typedef {{name?: string, type?: string, items?: {value: unknown, label: string}[]}} Field */

const SCOPE_KEY = 'tessaly-session';
// Tab storage key of the tab's window identifier (an opaque value).
const WINDOW_KEY = 'tessaly.window-id';
const NOT_PROPER = 'The server did not answer properly.';
const INTERRUPTED = 'Navigation was interrupted.';

/**
 * Calls a storage operation, tolerating a browser that refuses storage.
 * @template T
 * @param {(storage: Storage) => T} operation
 * @returns {T|undefined}
 */
function withTabStorage(operation) {
  try {
    return operation(window.sessionStorage);
  } catch {
    return undefined;
  }
}

/**
 * Creates an element. `text` sets the text content, `on` maps event names
 * to handlers, a function under a name beginning "on" listens to the rest
 * of the name in lower case; false, null and undefined are skipped, true
 * sets the attribute empty, anything else its text form. Children are
 * flattened; null children are skipped.
 * @param {string} tag
 * @param {Attributes|null} [attrs]
 * @param {...Child} children
 * @returns {HTMLElement}
 */
export function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs ?? {})) {
    if (name === 'text') {
      node.textContent = value === null || value === undefined ? '' : String(value);
    } else if (name === 'on') {
      for (const [event, handler] of Object.entries(/** @type {object} */ (value ?? {}))) {
        node.addEventListener(event, handler);
      }
    } else if (typeof value === 'function' && name.startsWith('on')) {
      node.addEventListener(name.slice(2).toLowerCase(), /** @type {EventListener} */ (value));
    } else if (value === false || value === null || value === undefined) {
      continue;
    } else if (value === true) {
      node.setAttribute(name, '');
    } else {
      node.setAttribute(name, String(value));
    }
  }
  append(node, children);
  return node;
}

/**
 * @param {Element} node
 * @param {Child[]} children
 */
function append(node, children) {
  for (const child of children) {
    if (child === null || child === undefined) continue;
    if (Array.isArray(child))
      append(node, child);
    else
      node.append(child instanceof Node ? child : String(child));
  }
}

/**
 * A button of type "button" with `action` as its click handler.
 * @param {string} title
 * @param {(event: MouseEvent) => void} action
 * @param {Attributes} [attrs]
 */
export function button(title, action, attrs) {
  return /** @type {HTMLButtonElement} */ (
      el('button', {type: 'button', ...attrs, onClick: action}, title));
}

/**
 * A JSON record kept in tab storage under a key: reading answers null when
 * there is none (or it cannot be read); writing fails with `failure` when
 * the browser does not keep it.
 * @template T
 * @param {string} key
 * @param {string} failure
 */
export function tabRecord(key, failure) {
  return {
    /** @returns {T|null} */
    read() {
      const text = withTabStorage((s) => s.getItem(key));
      try {
        return text ? JSON.parse(text) : null;
      } catch {
        return null;
      }
    },
    /** @param {T} value */
    write(value) {
      try {
        window.sessionStorage.setItem(key, JSON.stringify(value));
      } catch {
        throw new Error(failure);
      }
    },
    clear() {
      withTabStorage((s) => s.removeItem(key));
    },
  };
}

let frameScope = withTabStorage((s) => s.getItem(SCOPE_KEY)) ?? '';

/** The tab's current frame scope, empty when no logical session is open. */
export function getFrameScope() {
  return frameScope;
}

/**
 * Replaces the frame scope; an empty scope removes it from tab storage.
 * @param {string|null|undefined} scope
 */
export function setFrameScope(scope) {
  frameScope = scope ? String(scope) : '';
  withTabStorage((s) => (frameScope ? s.setItem(SCOPE_KEY, frameScope) : s.removeItem(SCOPE_KEY)));
}

function windowId() {
  const kept = withTabStorage((s) => s.getItem(WINDOW_KEY));
  if (kept && /^[0-9a-f]{32}$/.test(kept)) return kept;
  const made = crypto.randomUUID().replace(/-/g, '');
  withTabStorage((s) => s.setItem(WINDOW_KEY, made));
  return made;
}

/** The headers every request of this tab carries. */
export const windowHeaders = Object.freeze({'X-Workspace-ID': windowId()});

/** The error of a failed request. */
export class ApiError extends Error {
  /**
   * @param {string} message
   * @param {number|undefined} status
   * @param {unknown} data
   * @param {string} [path]
   */
  constructor(message, status, data, path) {
    super(message);
    this.name = 'ApiError';
    /** @type {number|undefined} */
    this.status = status;
    /** @type {any} */
    this.data = data;
    /** @type {string|undefined} */
    this.path = path;
  }
}

/**
 * Turns a refused answer into the error, raising the expiry signal first.
 * @param {any} data
 * @param {number} status
 * @param {string} statusText
 * @param {string} [path]
 */
function refusal(data, status, statusText, path) {
  if (data && data.code === 'session_expired')
    window.dispatchEvent(new Event('tessaly:session-expired'));
  const message = data && typeof data.error === 'string' && data.error ? data.error : statusText;
  return new ApiError(message, status, data, path);
}

/**
 * The answer's JSON; a refusal in one line of plain text (a host's own
 * check, before the API) gives that line as its error.
 * @param {Response} response
 */
async function decodeJSON(response) {
  const body = await response.text();
  try {
    return {ok: true, value: JSON.parse(body)};
  } catch {
    const plain = /^text\/plain\b/i.test(response.headers.get('Content-Type') ?? '');
    const line = body.trim();
    const said = !response.ok && plain && line && !line.includes('\n') ? line : '';
    return {ok: false, value: {error: said || NOT_PROPER}};
  }
}

/**
 * Reads a progress stream: visit or progress lines, then one line with the
 * status.
 * @param {Response} response
 * @param {((field: string) => void)|null|undefined} visit
 * @param {((said: string) => void)|null|undefined} progress
 * @param {string} path
 * @param {AbortSignal|null|undefined} signal
 * @returns {Promise<{status: number, result: unknown}>}
 */
async function readProgress(response, visit, progress, path, signal) {
  const reader = /** @type {ReadableStream<Uint8Array>} */ (response.body).getReader();
  const decoder = new TextDecoder();
  let pending = '';
  try {
    for (;;) {
      let chunk;
      try {
        chunk = await reader.read();
      } catch (error) {
        // A connection lost mid-stream is an interrupted step like a body
        // that ends early; an abort stays an abort.
        if (signal?.aborted) throw error;
        throw new ApiError(INTERRUPTED, undefined, undefined, path);
      }
      const {done, value} = chunk;
      pending += decoder.decode(value, {stream: !done});
      let newline;
      while ((newline = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, newline).trim();
        pending = pending.slice(newline + 1);
        if (!line) continue;
        let message;
        try {
          message = JSON.parse(line);
        } catch {
          throw new ApiError(NOT_PROPER, response.status, {error: NOT_PROPER}, path);
        }
        if (message && message.status) {
          // The status line ends the answer; the body is read to its end, so
          // that the browser counts the request done rather than cut off.
          await drained(reader);
          return {status: Number(message.status), result: message.result};
        }
        if (message && message.visit !== undefined) visit?.(message.visit);
        if (message && message.progress !== undefined) progress?.(String(message.progress));
      }
      if (done) throw new ApiError(INTERRUPTED, undefined, undefined, path);
    }
  } finally {
    reader.releaseLock();
  }
}

/** How long what follows a status line may take to end before it is dropped. */
const DRAIN_MS = 2000;

/**
 * Reads what is left of a stream to its end, which follows its status line
 * at once; a stream that breaks off then has said all it had to, and one
 * that does not end is cancelled.
 * @param {ReadableStreamDefaultReader<Uint8Array>} reader
 */
async function drained(reader) {
  const rest = (async () => {
    while (!(await reader.read()).done) {
      // nothing follows the status line
    }
    return true;
  })().catch(() => true);
  const ended = await Promise.race(
      [rest, new Promise((resolve) => setTimeout(() => resolve(false), DRAIN_MS))]);
  if (!ended) await reader.cancel().catch(() => {});
}

function streamsBodies() {
  return typeof ReadableStream !== 'undefined' && typeof Response !== 'undefined' &&
      'body' in Response.prototype;
}

/**
 * One JSON request to the page's origin; answers the decoded body. With a
 * `visit` callback a long step may answer a progress stream, whose visited
 * fields are passed to it in order; with a `progress` callback a long run
 * tells how far it has come, in sentences passed to it as they come.
 * @param {string} method
 * @param {string} path
 * @param {unknown} [body]
 * @param {AbortSignal|null} [signal]
 * @param {((field: string) => void)|null} [visit]
 * @param {((said: string) => void)|null} [progress]
 * @returns {Promise<any>}
 */
export async function api(method, path, body, signal, visit, progress) {
  flight(1);
  try {
    return await exchange(method, path, body, signal, visit, progress);
  } finally {
    flight(-1);
  }
}

// The requests in flight, told to the one watcher (the status line's
// running sign) at each change.
let inFlight = 0;
/** @type {(count: number) => void} */
let flightWatcher = () => {};

/**
 * Tells `watcher` the number of requests in flight at each change.
 * @param {(count: number) => void} watcher
 */
export function watchRequests(watcher) {
  flightWatcher = watcher;
}

/** @param {number} change */
function flight(change) {
  inFlight += change;
  flightWatcher(inFlight);
}

/**
 * @param {string} method
 * @param {string} path
 * @param {unknown} [body]
 * @param {AbortSignal|null} [signal]
 * @param {((field: string) => void)|null} [visit]
 * @param {((said: string) => void)|null} [progress]
 * @returns {Promise<any>}
 */
async function exchange(method, path, body, signal, visit, progress) {
  /** @type {Record<string, string>} */
  const headers = {...windowHeaders};
  const hasBody = body !== undefined && body !== null;
  if (hasBody) headers['Content-Type'] = 'application/json';
  if (frameScope) headers['X-Tessaly-Session'] = frameScope;
  const streamed = Boolean(visit || progress) && streamsBodies();
  if (streamed) headers.Accept = 'application/x-ndjson';
  const response = await fetch(path, {
    method,
    headers,
    body: hasBody ? JSON.stringify(body) : undefined,
    signal: signal ?? undefined,
    credentials: 'same-origin',
  });
  let status = response.status;
  let result;
  if (streamed && response.headers.get('Content-Type') === 'application/x-ndjson') {
    ({status, result} = await readProgress(response, visit, progress, path, signal));
  } else {
    const decoded = await decodeJSON(response);
    if (!decoded.ok) throw new ApiError(decoded.value.error, status, decoded.value, path);
    result = decoded.value;
  }
  if (status >= 400) throw refusal(result, status, response.statusText, path);
  return result;
}

/**
 * One GET whose answer is a file, with the same identity and scope as every
 * other request; answers its bytes.
 * @param {string} path
 * @param {AbortSignal|null} [signal]
 * @returns {Promise<Blob>}
 */
export async function apiBlob(path, signal) {
  flight(1);
  try {
    return await blobExchange(path, signal);
  } finally {
    flight(-1);
  }
}

/**
 * @param {string} path
 * @param {AbortSignal|null} [signal]
 * @returns {Promise<Blob>}
 */
async function blobExchange(path, signal) {
  /** @type {Record<string, string>} */
  const headers = {...windowHeaders};
  if (frameScope) headers['X-Tessaly-Session'] = frameScope;
  const response =
      await fetch(path, {headers, signal: signal ?? undefined, credentials: 'same-origin'});
  if (!response.ok) {
    const decoded = await decodeJSON(response);
    const data = decoded.ok ? decoded.value : {error: response.statusText};
    throw refusal(data, response.status, response.statusText);
  }
  return response.blob();
}

/**
 * Empty text for null or undefined, else the value's text form.
 * @param {unknown} value
 */
export function textValue(value) {
  return value === null || value === undefined ? '' : String(value);
}

/** @param {number} n */
const two = (n) => String(n).padStart(2, '0');

/**
 * The local date and time in the value form of a date-time input.
 * @param {Date} date
 */
export function localInput(date) {
  const year = String(date.getFullYear()).padStart(4, '0');
  return `${year}-${two(date.getMonth() + 1)}-${two(date.getDate())}T${two(date.getHours())}:${
      two(date.getMinutes())}`;
}

/**
 * The display text of a stored value of a field.
 * @param {Field|null|undefined} field
 * @param {unknown} value
 */
export function shown(field, value) {
  if (value === null || value === undefined) return '';
  const item = field?.items?.find((i) => textValue(i.value) === textValue(value));
  if (item) return item.label;
  if (field?.type === 'bool') return textValue(value) === 'true' ? 'Yes' : 'No';
  if (field?.type === 'timestamp') {
    const time = new Date(textValue(value));
    if (!Number.isNaN(time.getTime())) return time.toLocaleString();
  }
  if (field?.type === 'date') return shownDate(textValue(value), fieldPicture(field) ?? undefined);
  return textValue(value);
}

/**
 * Where a tab strip's key leads from tab `at` of `count`: ArrowRight and
 * ArrowLeft go round, Home and End to the ends; -1 for any other key or
 * with Ctrl, Alt or Meta held.
 * @param {KeyboardEvent} event
 * @param {number} at
 * @param {number} count
 */
export function tabStep(event, at, count) {
  if (event.ctrlKey || event.altKey || event.metaKey || count <= 0) return -1;
  switch (event.key) {
    case 'ArrowRight':
      return (at + 1) % count;
    case 'ArrowLeft':
      return (at - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return -1;
  }
}

// The events that bring text to the focused element without a key press of
// its own: an input method, a text expander or scanner, a paste, a drop.
// With no editable element focused (an input disabled during a step) the
// browser's insertion still reaches the document as a textInput event.
export const TEXT_EVENTS = Object.freeze(['beforeinput', 'textInput', 'paste', 'drop']);

/**
 * The text one of those events brings, when it brings any.
 * @param {Event} e
 * @returns {string|null|undefined}
 */
export function eventText(e) {
  if (e instanceof ClipboardEvent) return e.clipboardData?.getData('text/plain');
  if (e instanceof DragEvent) return e.dataTransfer?.getData('text/plain');
  const {data, dataTransfer} = /** @type {InputEvent} */ (e);
  return typeof data === 'string' ? data : dataTransfer?.getData('text/plain');
}

// What was typed into a native date input that has no caret to type at,
// until it reads as a whole date.
const typedDates = new WeakMap();

/**
 * Whether an input has a text caret; a native date, number or email
 * input has none, and refuses to have its text replaced in place.
 * @param {HTMLInputElement} input
 */
function hasCaret(input) {
  try {
    return input.selectionStart !== null;
  } catch {
    return false;
  }
}

/**
 * True when an input holds typing it cannot yet give as a value: a half
 * typed native date, whether the browser's own or typed here.
 * @param {Element} input
 */
export function incompleteInput(input) {
  return input instanceof HTMLInputElement &&
      (input.validity.badInput || Boolean(typedDates.get(input)));
}

/**
 * The ISO date that text typed into a native date input means, read in
 * the order in which the browser shows the date's parts; or null.
 * @param {string} text
 */
function typedDate(text) {
  const iso = /^\s*(\d{4})-(\d{1,2})-(\d{1,2})\s*$/.exec(text);
  let parts = iso ? {year: iso[1], month: iso[2], day: iso[3]} : null;
  if (!parts) {
    const order = new Intl.DateTimeFormat(undefined, {year: 'numeric', month: '2-digit', day: '2-digit'})
                      .formatToParts(new Date(2000, 10, 22))
                      .map((p) => p.type)
                      .filter((t) => t === 'year' || t === 'month' || t === 'day');
    const groups = text.split(/\D+/).filter(Boolean);
    const digits = groups.join('');
    /** @type {Record<string, string>} */
    const read = {};
    if (groups.length === 3) {
      order.forEach((t, i) => (read[t] = groups[i]));
    } else if (groups.length === 1 && digits.length === 8) {
      let at = 0;
      for (const t of order) {
        const width = t === 'year' ? 4 : 2;
        read[t] = digits.slice(at, at + width);
        at += width;
      }
    }
    if (read.year?.length === 4) parts = {year: read.year, month: read.month, day: read.day};
  }
  if (!parts) return null;
  const [y, m, d] = [Number(parts.year), Number(parts.month), Number(parts.day)];
  const date = new Date(Date.UTC(y, m - 1, d));
  if (date.getUTCFullYear() !== y || date.getUTCMonth() !== m - 1 || date.getUTCDate() !== d)
    return null;
  return date.toISOString().slice(0, 10);
}

/**
 * Types text into an input without a caret: a native date takes what was
 * typed once it reads as a whole date; others take the text at their end
 * when the browser accepts it.
 * @param {HTMLInputElement} input
 * @param {string} text
 */
function typeWithoutCaret(input, text) {
  if (input.type === 'date') {
    const typed = (typedDates.get(input) ?? '') + text;
    const iso = typedDate(typed);
    if (!iso) {
      typedDates.set(input, typed);
      return;
    }
    typedDates.delete(input);
    input.value = iso;
  } else {
    const before = input.value;
    input.value = before + text;
    if (input.value === before) return;
  }
  input.dispatchEvent(new InputEvent('input', {inputType: 'insertText', data: text, bubbles: true}));
  input.dispatchEvent(new Event('change', {bubbles: true}));
}

/**
 * Types text at the caret: through the input's PICTURE reader when it has
 * one, else natively within its maximum length.
 * @param {HTMLInputElement} input
 * @param {string} text
 */
export function insertText(input, text) {
  const before = new InputEvent(
      'beforeinput', {inputType: 'insertText', data: text, bubbles: true, cancelable: true});
  if (!input.dispatchEvent(before) || input.readOnly) return;
  if (!hasCaret(input)) {
    typeWithoutCaret(input, text);
    return;
  }
  const start = input.selectionStart ?? input.value.length;
  const end = input.selectionEnd ?? start;
  const room =
      input.maxLength >= 0 ? input.maxLength - (input.value.length - (end - start)) : text.length;
  const part = text.slice(0, Math.max(0, room));
  if (!part) return;
  input.setRangeText(part, start, end, 'end');
  input.dispatchEvent(
      new InputEvent('input', {inputType: 'insertText', data: part, bubbles: true}));
}

/**
 * Deletes at the caret as Backspace or Delete would.
 * @param {HTMLInputElement} input
 * @param {boolean} backward
 */
export function deleteText(input, backward) {
  const inputType = backward ? 'deleteContentBackward' : 'deleteContentForward';
  const before = new InputEvent('beforeinput', {inputType, bubbles: true, cancelable: true});
  if (!input.dispatchEvent(before) || input.readOnly) return;
  if (!hasCaret(input)) {
    // Without a caret a date loses all of what was typed, other text its
    // last character.
    const before = input.value;
    const pending = typedDates.delete(input);
    if (input.type === 'date')
      input.value = '';
    else if (backward)
      input.value = before.slice(0, -1);
    if (pending || input.value !== before)
      input.dispatchEvent(new InputEvent('input', {inputType, bubbles: true}));
    return;
  }
  let start = input.selectionStart ?? 0;
  let end = input.selectionEnd ?? start;
  if (start === end) {
    if (backward)
      start = Math.max(0, start - 1);
    else
      end = Math.min(input.value.length, end + 1);
  }
  if (start === end) return;
  input.setRangeText('', start, end, 'end');
  input.dispatchEvent(new InputEvent('input', {inputType, bubbles: true}));
}
