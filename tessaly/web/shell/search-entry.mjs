// The server reader of one search GET: a read-only READ of that GET, so
// that the application's Prepare, When, PICTURE and Valid shape the search
// criterion before it is looked up. The browser only steps it and reads
// back the qualified criterion.
import {askAnswer} from './dialogs.mjs';
import {api, ApiError} from './dom.mjs';
import {presentGetBox} from './getbox.mjs';

/**
 * @typedef {object} Arrival
 * @property {boolean} available
 * @property {number} inputSkip
 * @property {string} picture
 * @property {{value: unknown, label: string}[]|undefined} items
 * @property {string} [buffer] the reader's text, when it changed
 */

const UNCONFIRMED = 'Search setup could not be confirmed. Choose the field again.';
const UNAVAILABLE = 'This Search field is not available. Choose another field.';
const REVIEW = 'Review the Search value before continuing.';

/** A search the user or the application cancelled. */
function cancelled() {
  return new DOMException('The Search field was cancelled.', 'AbortError');
}

/**
 * The reader of one search field; created on its first arrival.
 * @param {{schema: any, entity: {name: string},
 *     field: import('./search-help.mjs').SearchField}} options
 */
export function searchGETReader({schema, entity, field}) {
  /** @type {any} */
  let state = null;
  let disposed = false;
  let buffer = /** @type {string|undefined} */ (undefined);
  const base = () => `/api/search-reader/${state.reader}`;
  const coordinates = () => ({serial: state.entry?.serial, revision: state.draft?.revision});

  /**
   * A post; one that got no answer, or a server failure other than an
   * unavailable option, is answered by the reader's state.
   * @param {string} path
   * @param {unknown} body
   * @param {AbortSignal} [signal]
   */
  async function post(path, body, signal) {
    try {
      return await api('POST', path, body, signal);
    } catch (error) {
      if (signal?.aborted) throw error;
      const status = error instanceof ApiError ? error.status : undefined;
      if (status !== undefined && (status < 500 || status === 501)) throw error;
      return api('GET', base(), undefined, signal);
    }
  }

  /** Answers the reader's questions, one at a time. */
  async function settle() {
    for (let guard = 0; guard < 64; guard++) {
      const question = state.entry?.question;
      if (!question) break;
      if (question.dialog) {
        state = await presentGetBox({
          schema,
          initial: state,
          scope: 'root',
          baseURL: base(),
          exchange: (body) => post(base(), body),
          onResult: (next) => void (state = next),
        });
      } else {
        const answer = await askAnswer(question, {entryRefusal: true});
        state = await post(base(), {action: 'answer', answer, ...coordinates()});
      }
    }
    if (state.entry?.discarded) throw cancelled();
    const active = state.entry?.active;
    const refusal = active ? state.entry?.issues?.[active] : undefined;
    if (refusal) throw new Error(refusal);
  }

  /**
   * Comes to the field: the reader is made the first time, later asked to
   * begin again, which must move it on.
   * @param {AbortSignal} [signal]
   * @returns {Promise<Arrival>}
   */
  async function arrive(signal) {
    if (!state) {
      const made =
          await api('POST', `/api/search-entry/${entity.name}`, {key: field.key.name}, signal);
      if (disposed) {
        state = made;
        void close();
        throw cancelled();
      }
      state = made;
    } else {
      const serial = state.entry?.serial;
      state = await post(`${base()}/arrive`, coordinates(), signal);
      if (state.entry?.serial === serial) throw new Error(UNCONFIRMED);
    }
    await settle();
    const entry = state.entry ?? {};
    /** @type {Arrival} */
    const arrival = {
      available: Boolean(state.available),
      inputSkip: entry.input_skip ?? 0,
      picture: entry.picture ?? '',
      items: entry.items?.[entry.active ?? ''] ?? field.items,
    };
    const text = entry.buffer ?? '';
    if (text !== buffer) arrival.buffer = text;
    buffer = text;
    return arrival;
  }

  /**
   * The criterion the reader makes of a typed text.
   * @param {string} text
   * @param {AbortSignal} [signal]
   */
  async function qualify(text, signal) {
    if (!state || state.entry?.done || state.entry?.ready) {
      const arrival = await arrive(signal);
      if (!arrival.available) throw new Error(UNAVAILABLE);
    } else if (!state.available) {
      throw new Error(UNAVAILABLE);
    }
    state = await post(base(), {action: 'next', text, ...coordinates()}, signal);
    await settle();
    const entry = state.entry ?? {};
    if (!entry.ready) {
      const active = entry.active ?? '';
      throw new Error(entry.issues?.[active] || entry.issues?.[''] || REVIEW);
    }
    return state.criterion ?? '';
  }

  async function close() {
    if (!state?.reader || state.closed) return;
    state.closed = true;
    try {
      await api('POST', `${base()}/close`, {});
    } catch {
      // the server sweeps a forgotten reader
    }
  }

  return {
    arrive,
    qualify,
    dispose() {
      disposed = true;
      void close();
    },
  };
}
