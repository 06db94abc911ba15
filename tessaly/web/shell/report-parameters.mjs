// The parameters of a declared report: a prompt reader held by the server,
// entered in a standalone GET box. The current document can be preselected.
import {api, ApiError} from './dom.mjs';
import {presentGetBox} from './getbox.mjs';

/**
 * @typedef {{report_field?: string, report_selection?: string}} Offer
 * @typedef {object} ParameterOptions
 * @property {any} schema
 * @property {(state: any) => void} [onResult]
 * @property {string} [currentDraft] the held draft of the record shown
 * @property {Offer|null} [offer]
 * @property {any} [initial] a prompt reader state to enter again
 */

/** @param {any} state */
export const promptSerial = (state) => state?.serial ?? state?.entry?.serial;

/**
 * A prompt state as the GET box reads it: one whose entry is done and ready
 * (a report without parameters opens so, and an accepted prompt answers so)
 * is closed, whether or not the server says it in so many words.
 * @param {any} state
 */
const settledPrompt = (state) => state && !state.closed && state.entry?.done && state.entry?.ready ?
    {...state, closed: true} :
    state;

/**
 * Closes a prompt reader; errors are left to the server's sweep.
 * @param {string} reader
 */
export async function closePrompt(reader) {
  try {
    await api('POST', `/api/report-prompt/${reader}/close`, {});
  } catch {
    // a forgotten prompt expires
  }
}

/**
 * Enters a report's parameters; answers the accepted reader state, or
 * null when the prompt was cancelled or discarded.
 * @param {{name: string}} report
 * @param {ParameterOptions} options
 */
export async function presentReportParameters(report, options) {
  let state = settledPrompt(
      options.initial ??
      (await api(
          'POST', `/api/report-prompts/${encodeURIComponent(report.name)}`,
          options.currentDraft ? {draft: options.currentDraft} : {})));
  const reader = state.reader;
  const base = `/api/report-prompt/${reader}`;
  try {
    const offer = options.offer;
    if (offer?.report_field && state.entry?.active === offer.report_field && !state.entry?.done &&
        !state.closed) {
      state = settledPrompt(await api('POST', base, {
        action: 'accept',
        text: offer.report_selection ?? '',
        serial: promptSerial(state),
        revision: state.draft?.revision,
      }));
      options.onResult?.(state);
    }
    if (!state.closed) {
      state = await presentGetBox({
        schema: options.schema,
        initial: state,
        scope: 'root',
        standalone: true,
        baseURL: base,
        onResult: options.onResult,
        exchange: async (body) => {
          try {
            return settledPrompt(await api('POST', base, body));
          } catch (error) {
            if (body.action !== 'cancel' || !(error instanceof ApiError)) throw error;
            // A prompt gone, or closed to a user whose rights changed,
            // counts as closed.
            if (error.status === 403) await closePrompt(reader);
            if (error.status === 403 || error.status === 410) return {...state, closed: true};
            throw error;
          }
        },
      });
    }
  } catch (error) {
    if (!(error instanceof ApiError && error.status === 410)) await closePrompt(reader);
    throw error;
  }
  if (state.cancelled) return null;
  if (state.entry?.discarded) {
    await closePrompt(reader);
    return null;
  }
  return state;
}
