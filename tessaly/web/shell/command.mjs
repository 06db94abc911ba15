// Durable commands and saves: each action gets an operation identity made
// once and reused by every retry, kept in a small tab marker until its
// outcome is known, so that a lost answer, a reload or a restart never
// runs the work twice. The server holds the invocation and its questions;
// this module drives it, reads a committed result back, and asks the user
// to review when the outcome cannot be confirmed. The volatile application
// callbacks (Advance Locator, post-display, About) use the same invocation
// machinery without a marker: a lost answer is read back, never replayed.
import {askAnswer, commandBox} from './dialogs.mjs';
import {api, ApiError, tabRecord} from './dom.mjs';
import {presentGetBox} from './getbox.mjs';

/**
 * @typedef {object} Marker identifiers only, never values or answers
 * @property {string} name
 * @property {string} label
 * @property {string} operation
 * @property {string} entity
 * @property {unknown[]|null} id
 * @property {'save'|'command'} kind
 * @property {string} [draft]
 * @property {string} [invocation]
 * @property {string} [fingerprint]
 * @typedef {{draft?: string, entity: string, id?: unknown[]|null, revision?: number}} Parent
 * @typedef {{message?: string, outcome?: string, navigation?: {entity: string, id?: unknown[]},
 *     data?: any, saved?: any, editing?: any, problems?: any}} Result
 */

const MARKER = 'tessaly.pending-command.v1';
const NO_STORAGE = 'This browser cannot retain the action\'s recovery information.';
const REVIEW_FIRST = 'Review the earlier pending action in Utilities first.';
const KEPT = 'The action is kept pending for review.';
const SAVE_DONE = 'The earlier Save completed. Reload to restore its record.';
// Some engines refuse a request while the page that sent it unloads; a
// save sent again waits this long first.
const SAVE_PAUSE_MS = 100;

/** @type {ReturnType<typeof tabRecord<Marker>>} */
const stored = tabRecord(MARKER, NO_STORAGE);
const readMarker = () => stored.read();
const writeMarker = (/** @type {Marker} */ marker) => stored.write(marker);
const clearMarker = () => stored.clear();

/** True when an action's outcome is still to be confirmed. */
export function hasPendingCommand() {
  return readMarker() !== null;
}

/**
 * Keeps the server's handles of an action in its marker.
 * @param {Marker|null} marker
 * @param {any} state
 */
function note(marker, state) {
  if (!marker || !state) return;
  const invocation = state.invocation ?? marker.invocation;
  const fingerprint = state.fingerprint ?? marker.fingerprint;
  if (invocation === marker.invocation && fingerprint === marker.fingerprint) return;
  marker.invocation = invocation;
  marker.fingerprint = fingerprint;
  writeMarker(marker);
}

/** @param {unknown} error */
const noAnswer = (error) => !(error instanceof ApiError) || error.status === undefined;

/** @param {number} ms */
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * The result committed under a marker's identity, or null.
 * @param {Marker} marker
 * @returns {Promise<Result|null>}
 */
async function committed(marker) {
  const path = marker.kind === 'save' ?
      `/api/saved/${encodeURIComponent(marker.entity)}/${marker.operation}` :
      `/api/operation/${encodeURIComponent(marker.name)}/${marker.operation}`;
  const query = marker.fingerprint ? `?fingerprint=${encodeURIComponent(marker.fingerprint)}` : '';
  try {
    const answer = await api('GET', path + query);
    return answer?.result ?? null;
  } catch (error) {
    if (error instanceof ApiError && error.status === 404) return null;
    throw error;
  }
}

/**
 * A post to an invocation; one without an answer, or a server failure, is
 * answered by reading the invocation.
 * @param {string} invocation
 * @param {unknown} body
 */
async function postInvocation(invocation, body) {
  try {
    return await api('POST', `/api/command/${invocation}`, body);
  } catch (error) {
    const status = error instanceof ApiError ? error.status : undefined;
    if (status !== undefined && status < 500) throw error;
    return api('GET', `/api/command/${invocation}`);
  }
}

/**
 * An invocation's state, or null when it is gone.
 * @param {string} invocation
 */
async function readInvocation(invocation) {
  try {
    return await api('GET', `/api/command/${invocation}`);
  } catch (error) {
    if (error instanceof ApiError && error.status === 410) return null;
    throw error;
  }
}

/** @param {any} state */
const serialOf = (state) => state?.entry?.serial ?? state?.serial;

/**
 * Drives an invocation to completion through its questions and dialogs;
 * an outcome not confirmed yet is checked again at the user's choice.
 * @param {any} schema
 * @param {Marker|null} marker
 * @param {any} state
 * @param {string} label
 */
async function presentAction(schema, marker, state, label) {
  note(marker, state);
  while (!state?.complete) {
    const invocation = state?.invocation ?? marker?.invocation ?? '';
    const question = state?.entry?.question;
    if (question?.dialog) {
      state = await presentGetBox({
        schema,
        initial: state,
        scope: 'root',
        baseURL: `/api/command/${invocation}`,
        exchange: (body) => postInvocation(invocation, body),
        onResult: (next) => note(marker, next),
      });
    } else if (question) {
      const answer = await askAnswer(question);
      state = await postInvocation(
          invocation,
          {action: 'answer', answer, serial: serialOf(state), revision: state.draft?.revision});
    } else {
      const {button} = await commandBox({
        id: 'tessaly.unconfirmed',
        title: label,
        question: 'The action has not been confirmed.',
        buttons: [{id: 'check', label: 'Check again'}, {id: 'close', label: 'Close'}],
        default: 'check',
        cancel: 'close',
      });
      if (button !== 'check') throw new Error(KEPT);
      state = await postInvocation(invocation, {action: 'retry', serial: serialOf(state)});
    }
    note(marker, state);
  }
  return state;
}

/**
 * Ends an action: the invocation is closed (a save's close tells whether
 * the form reopened for correction, and the saved draft), the marker goes.
 * @param {Marker} marker
 * @param {Result} result
 * @returns {Promise<Result>}
 */
async function finish(marker, result) {
  const out = {...result};
  if (marker.invocation) {
    try {
      const closed = await api('POST', `/api/command/${marker.invocation}/close`, {});
      for (const member of /** @type {const} */ (['editing', 'problems', 'saved']))
        if (closed?.[member] !== undefined) out[member] = closed[member];
    } catch (error) {
      if (marker.kind === 'save' && !(error instanceof ApiError && error.status === 410))
        throw error;
    }
  }
  clearMarker();
  return out;
}

/**
 * Starts an action under its marker's identity; a start that got no
 * answer at all is sent once more with the same identity.
 * @param {Marker} marker
 * @param {Parent} parent
 * @param {number|undefined} serial
 */
async function start(marker, parent, serial) {
  const save = marker.kind === 'save';
  const path = save ? `/api/saves/${parent.draft}` : `/api/commands/${parent.draft}`;
  const body = () => save ? {
    operation: marker.operation,
    fingerprint: marker.fingerprint ?? '',
    revision: parent.revision,
    serial,
  } :
                            {
                              name: marker.name,
                              operation: marker.operation,
                              fingerprint: marker.fingerprint ?? '',
                              revision: parent.revision,
                              args: {},
                            };
  for (let attempt = 0;; attempt++) {
    try {
      return await api('POST', path, body());
    } catch (error) {
      const data = error instanceof ApiError ? error.data : undefined;
      if (data?.invocation) {
        const held = data.invocation;
        note(marker, {invocation: held, fingerprint: data.fingerprint});
        return api('GET', `/api/command/${held}`);
      }
      if (attempt > 0 || !noAnswer(error)) throw error;
      if (save) await pause(SAVE_PAUSE_MS);
    }
  }
}

/**
 * Runs an application command, or the durable save, on a record.
 * @param {{schema: any, parent: Parent, command?: {name: string, label?: string},
 *     save?: boolean, serial?: number}} options
 * @returns {Promise<Result>}
 */
export async function invokeCommand(options) {
  const {parent, save = false} = options;
  const name = save ? `tessaly.save.${parent.entity}` : options.command?.name ?? '';
  const label = save ? 'Save' : options.command?.label || name;
  let marker = readMarker();
  if (marker) {
    const result = await committed(marker);
    if (result) return finish(marker, result);
    const same = marker.name === name && marker.entity === parent.entity &&
        JSON.stringify(marker.id ?? null) === JSON.stringify(parent.id ?? null) &&
        (!save || marker.draft === parent.draft);
    if (!same) throw new Error(REVIEW_FIRST);
  } else {
    marker = {
      name,
      label,
      operation: crypto.randomUUID(),
      entity: parent.entity,
      id: parent.id ?? null,
      kind: save ? 'save' : 'command',
      ...(save ? {draft: parent.draft} : {}),
    };
    writeMarker(marker);
  }
  let state = marker.invocation ? await readInvocation(marker.invocation) : null;
  state ??= await start(marker, parent, options.serial);
  state = await presentAction(options.schema, marker, state, label);
  return finish(marker, state.result ?? {});
}

/**
 * The durable save of the record's held draft.
 * @param {{schema: any, parent: Parent, serial?: number}} options
 */
export function invokeSave(options) {
  return invokeCommand({...options, save: true});
}

/**
 * Resumes a save the frame still holds after a reload: answers its
 * result, {unresolved} when its outcome cannot be told, or null.
 * @param {any} schema
 * @param {string} [invocation] the frame's pending save
 * @returns {Promise<Result|{unresolved: true}|null>}
 */
export async function resumePendingSave(schema, invocation) {
  let marker = readMarker();
  if (invocation) {
    const state = await api('GET', `/api/command/${invocation}`);
    const save = state?.save;
    if (!save) throw new Error('The pending Save could not be identified.');
    if (marker && marker.kind !== 'save')
      throw new Error('Review the earlier pending action first.');
    if (marker && marker.operation !== save.operation)
      throw new Error('The saved recovery identity does not match this form.');
    marker = {
      name: `tessaly.save.${save.entity}`,
      label: 'Save',
      operation: save.operation,
      entity: save.entity,
      id: save.id ?? null,
      kind: 'save',
      draft: save.draft,
      invocation,
      fingerprint: state.fingerprint ?? marker?.fingerprint ?? '',
    };
    writeMarker(marker);
  }
  if (!marker || marker.kind !== 'save') return null;
  const result = await committed(marker);
  if (result) return finish(marker, result);
  let state = marker.invocation ? await readInvocation(marker.invocation) : null;
  if (!state) return {unresolved: true};
  state = await presentAction(schema, marker, state, marker.label);
  return finish(marker, state.result ?? {});
}

/**
 * What a committed result under the marker says, or null when none is.
 * A committed command's marker goes; a committed save's stays for the
 * reload to adopt.
 * @param {Marker} marker
 */
async function committedText(marker) {
  const result = await committed(marker);
  if (!result) return null;
  if (marker.kind === 'save') return SAVE_DONE;
  clearMarker();
  return result.message || 'The earlier action completed.';
}

/** The outcome of an earlier action at boot, or the empty text. */
export async function checkPendingResult() {
  const marker = readMarker();
  if (!marker) return '';
  return (await committedText(marker)) ??
      'An earlier action is awaiting confirmation. Use Review pending action in Utilities.';
}

/** Reviews the pending action from the Utilities menu; answers the status text. */
export async function reviewPendingCommand() {
  const marker = readMarker();
  if (!marker) return 'No action is pending.';
  const done = await committedText(marker);
  if (done) return done;
  if (marker.kind === 'save' && marker.invocation && (await readInvocation(marker.invocation)))
    return 'Reload to resume the pending Save.';
  const {button} = await commandBox({
    id: 'tessaly.review',
    title: marker.label,
    question: 'No completed result is recorded. Review the affected records before starting ' +
        'this action again. Saved records remain saved.',
    buttons: [{id: 'keep', label: 'Keep pending'}, {id: 'reviewed', label: 'I\'ve reviewed it'}],
    default: 'keep',
    cancel: 'keep',
  });
  if (button !== 'reviewed')
    return 'Action kept pending. Select the same action on its original record to resume it.';
  clearMarker();
  return 'Pending action cleared after review.';
}

/**
 * Drives a volatile run and closes it; nothing is kept in the tab.
 * @param {any} schema
 * @param {any} state
 * @param {string} label
 */
async function volatile(schema, state, label) {
  const final = await presentAction(schema, null, state, label);
  if (final?.invocation) {
    try {
      await api('POST', `/api/command/${final.invocation}/close`, {});
    } catch {
      // the server sweeps a forgotten run
    }
  }
  return final;
}

/**
 * Starts a volatile run; a start that failed is read back from the
 * invocation its refusal names, else from the event id; when that fails
 * too, the first error stands.
 * @param {() => Promise<any>} begin
 * @param {string} [event]
 */
async function begin(begin, event) {
  try {
    return await begin();
  } catch (error) {
    const named = error instanceof ApiError ? error.data?.invocation : undefined;
    const id = named ?? event;
    if (!id) throw error;
    try {
      return await api('GET', `/api/command/${id}`);
    } catch {
      throw error;
    }
  }
}

/** A fresh event id: a random UUID without its dashes. */
const eventId = () => crypto.randomUUID().replace(/-/g, '');

/**
 * Runs the application's Advance Locator on the shown record or the file.
 * @param {{schema: any, parent?: Parent|null, entity: string, key: string,
 *     includeDeleted?: boolean}} options
 */
export async function invokeLocator(options) {
  const {parent, key} = options;
  const deleted = Boolean(options.includeDeleted);
  const state = await begin(
      () => parent?.draft ?
          api('POST', `/api/locate/${parent.draft}`, {revision: parent.revision, key, deleted}) :
          api('POST', `/api/locate-file/${encodeURIComponent(options.entity)}`, {key, deleted}));
  const final = await volatile(options.schema, state, 'Advance Locator');
  return {...(final.result ?? {}), key: final.key, source: final.source};
}

/**
 * Runs the application's post-display callback for a display.
 * @param {{schema: any, parent?: Parent|null, entity: string, form: string, page: number,
 *     mode: string, serial?: number}} options
 */
export async function invokePostDisplay(options) {
  const {parent, form, page, mode} = options;
  const event = eventId();
  const state = await begin(
      () => parent?.draft ?
          api('POST', `/api/display/${parent.draft}`,
              {event, revision: parent.revision, serial: options.serial, form, page, mode}) :
          api('POST', `/api/display-file/${encodeURIComponent(options.entity)}`,
              {event, form, page, mode}),
      event);
  const final = await volatile(options.schema, state, 'Display');
  return {...(final.result ?? {}), displayChanged: Boolean(final.display_changed)};
}

/**
 * Runs the application's own About callback.
 * @param {any} schema
 */
export async function invokeApplicationInfo(schema) {
  const event = eventId();
  const state = await begin(() => api('POST', '/api/app-info', {event}), event);
  return (await volatile(schema, state, 'About')).result ?? {};
}
