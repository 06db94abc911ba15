// Declared report runs: the accepted parameters start a recoverable run on
// the server, kept in a tab marker until its outcome is known; the run is
// driven through its questions, retries and corrected parameters, and its
// artifacts are previewed, printed and downloaded through the request
// layer. A reload or another frame rebuilds the run from its operation.
import {askAnswer, commandBox, openDialog} from './dialogs.mjs';
import {api, apiBlob, ApiError, button, el, getFrameScope, tabRecord} from './dom.mjs';
import {presentGetBox} from './getbox.mjs';
import {printReport} from './print.mjs';
import {closePrompt, presentReportParameters, promptSerial} from './report-parameters.mjs';

/**
 * @typedef {object} ReportMarker identifiers only
 * @property {string} operation
 * @property {string} reader the current run handle
 * @property {string} name
 * @property {string} title
 * @property {string} frame the frame scope the run is held in
 * @property {number} [revision]
 * @property {number} [serial]
 * @property {boolean} complete
 * @property {string} outcome
 * @typedef {{name: string, title?: string, kind?: string, entity?: string,
 *     current?: import('./report-parameters.mjs').Offer}} Report
 * @typedef {{pending?: boolean, cancelled?: boolean, done?: boolean}} ReportOutcome
 */

const MARKER = 'tessaly.pending-report.v1';
const NO_STORAGE = 'This browser cannot retain the report recovery identity.';
const ONE_AT_A_TIME = 'Review the earlier report in Utilities before starting another.';
const NOT_COMPLETED =
    'The report has not completed. Retry this report or leave it pending for review.';

/** The reference of a report whose outcome could not be confirmed. */
let unavailable = '';

/** Where a run's progress is told; nowhere until the page says. */
let tellProgress = (/** @type {string} */ _said) => {};

/**
 * Tells `tell` how far each long run has come, as the server says it, and
 * the empty text once the request of a run that told it is answered.
 * @param {(said: string) => void} tell
 */
export function watchReportProgress(tell) {
  tellProgress = tell;
}

/**
 * A request that runs a report, its progress told as it comes.
 * @param {string} path
 * @param {unknown} body
 */
async function runRequest(path, body) {
  let told = false;
  try {
    return await api('POST', path, body, null, null, (said) => {
      told = true;
      tellProgress(said);
    });
  } finally {
    if (told) tellProgress('');
  }
}

/** @type {ReturnType<typeof tabRecord<ReportMarker>>} */
const stored = tabRecord(MARKER, NO_STORAGE);
const readMarker = () => stored.read();
const writeMarker = (/** @type {ReportMarker} */ marker) => stored.write(marker);

function clearMarker() {
  unavailable = '';
  stored.clear();
}

/** True while a report's outcome is to be reviewed. */
export function hasPendingReport() {
  return readMarker() !== null;
}

/**
 * True while a report has run without its outcome being known: leaving
 * the page then would lose what the run did. A finished run shown in its
 * window loses nothing.
 */
export function hasUnsettledReport() {
  const marker = readMarker();
  return marker !== null && !marker.complete;
}

/** The recovery reference of a report whose outcome was not confirmed, else none. */
export function unavailableReport() {
  return hasPendingReport() ? unavailable : '';
}

/** @param {unknown} error */
const status = (error) => (error instanceof ApiError ? error.status : undefined);

/** A failure that leaves the outcome open: no answer, a server failure, or a named run. */
const unsettled = (/** @type {unknown} */ error) => {
  const code = status(error);
  return code === undefined || code >= 500 || Boolean(/** @type {ApiError} */ (error).data?.reader);
};

/**
 * Runs a declared report: its parameters, then the run and its output.
 * @param {{schema: any, report: Report, currentDraft?: string|null,
 *     offer?: import('./report-parameters.mjs').Offer|null}} options
 * @returns {Promise<ReportOutcome|null>}
 */
export async function invokeReport(options) {
  if (hasPendingReport()) throw new Error(ONE_AT_A_TIME);
  const {schema, report} = options;
  const accepted = await presentReportParameters(
      report, {schema, currentDraft: options.currentDraft ?? undefined, offer: options.offer});
  return runAccepted(schema, report, accepted);
}

/**
 * Reviews the pending report of the tab, from Utilities or at boot.
 * @param {{schema: any}} options
 * @returns {Promise<ReportOutcome|null>}
 */
export async function reviewPendingReport({schema}) {
  const marker = readMarker();
  if (!marker) return null;
  const outcome = await reviewReport(schema, marker, false);
  if (!('parameters' in outcome)) return outcome;
  const report = {name: marker.name, title: marker.title};
  return runAccepted(
      schema, report, await presentReportParameters(report, {schema, initial: outcome.parameters}));
}

/**
 * Runs accepted parameters under a new marker, entering them again as
 * long as the run asks for corrected ones.
 * @param {any} schema
 * @param {Report} report
 * @param {any} accepted the accepted prompt reader state, or null
 * @returns {Promise<ReportOutcome|null>}
 */
async function runAccepted(schema, report, accepted) {
  while (accepted) {
    /** @type {ReportMarker} */
    const marker = {
      operation: accepted.reader,
      reader: accepted.reader,
      name: report.name,
      title: report.title || report.name,
      frame: getFrameScope(),
      revision: accepted.draft?.revision,
      serial: promptSerial(accepted),
      complete: false,
      outcome: '',
    };
    try {
      writeMarker(marker);
    } catch (error) {
      await closePrompt(accepted.reader);
      throw error;
    }
    const outcome = await reviewReport(schema, marker, true);
    if (!('parameters' in outcome)) return outcome;
    accepted = await presentReportParameters(report, {schema, initial: outcome.parameters});
  }
  return null;
}

/**
 * Drives a run to its end; answers its outcome, or the parameters to
 * enter again.
 * @param {any} schema
 * @param {ReportMarker} marker
 * @param {boolean} starting the accepted prompt is started first
 * @returns {Promise<ReportOutcome|{parameters: any}>}
 */
async function reviewReport(schema, marker, starting) {
  const base = () => `/api/report-run/${marker.reader}`;
  /** @param {any} state */
  const adopt = (state) => {
    if (state?.reader && state.reader !== marker.reader) marker.reader = state.reader;
    marker.complete = Boolean(state?.complete);
    marker.outcome = state?.outcome ?? '';
    writeMarker(marker);
    return state;
  };
  /**
   * A post to the run; one that leaves the outcome open is answered by
   * reading the run.
   * @param {string} path
   * @param {unknown} body
   */
  const post = async (path, body) => {
    try {
      return adopt(await runRequest(path, body));
    } catch (error) {
      if (!unsettled(error)) throw error;
      const named = /** @type {ApiError} */ (error).data?.reader;
      if (named) marker.reader = named;
      return read();
    }
  };
  /** @returns {Promise<any>} */
  const read = async () => {
    try {
      return adopt(await api('GET', base()));
    } catch (error) {
      if (status(error) === 409) return start();
      if (status(error) === 410) {
        await recover();
        return adopt(await api('GET', base()));
      }
      throw error;
    }
  };
  /** @returns {Promise<any>} */
  const start = async () => {
    try {
      return adopt(await runRequest(
          `/api/report-prompt/${marker.reader}/run`, {revision: marker.revision, serial: marker.serial}));
    } catch (error) {
      const named = error instanceof ApiError ? error.data?.reader : undefined;
      if (named) {
        marker.reader = named;
        return read();
      }
      const code = status(error);
      if (code !== undefined && code < 500) {
        if (code !== 410) await closePrompt(marker.reader);
        clearMarker();
        throw error;
      }
      return read();
    }
  };
  const recover = async () => {
    try {
      const rebuilt = await runRequest(
          `/api/report-runs/${encodeURIComponent(marker.name)}/${marker.operation}/recover`, {});
      marker.operation = rebuilt.operation ?? marker.operation;
      marker.reader = rebuilt.reader ?? marker.reader;
      marker.name = rebuilt.report ?? marker.name;
      marker.frame = getFrameScope();
      writeMarker(marker);
    } catch (error) {
      const named = error instanceof ApiError ? error.data?.reader : undefined;
      if (!named) throw error;
      marker.reader = named;
      marker.frame = getFrameScope();
      writeMarker(marker);
    }
  };

  try {
    let state;
    if (marker.frame !== getFrameScope()) {
      await recover();
      state = await read();
    } else {
      state = starting ? await start() : await read();
    }
    for (let guard = 0; guard < 256 && !state?.complete; guard++) {
      const question = state?.entry?.question;
      if (question?.dialog) {
        state = adopt(await presentGetBox({
          schema,
          initial: state,
          scope: 'root',
          baseURL: base(),
          exchange: (body) => post(base(), body),
        }));
        continue;
      }
      if (question) {
        const answer = await askAnswer(question);
        state = await post(base(), {
          action: 'answer',
          answer,
          revision: state.draft?.revision,
          serial: promptSerial(state),
        });
        continue;
      }
      const correct = Boolean(state?.correct_parameters);
      // A refusal that a retry would meet again is offered no retry.
      const retry = Boolean(state?.retry);
      const {button: chosen} = await commandBox({
        id: 'tessaly.report',
        title: state?.title || marker.title,
        question: state?.error || NOT_COMPLETED,
        buttons: [
          ...(correct ? [{id: 'correct', label: 'Correct parameters'}] : []),
          ...(retry ? [{id: 'retry', label: 'Retry report'}] : []),
          {id: 'cancel', label: 'Cancel report'},
          {id: 'leave', label: 'Leave pending'},
        ],
        default: correct ? 'correct' : retry ? 'retry' : 'cancel',
        cancel: 'leave',
      });
      if (chosen === 'leave') return {pending: true};
      if (chosen === 'cancel') {
        try {
          state = adopt(await api('POST', `${base()}/cancel`, {serial: promptSerial(state)}));
        } catch (error) {
          if (status(error) === 409) return {pending: true};
          if (!unsettled(error)) throw error;
          state = await read();
        }
      } else if (chosen === 'correct') {
        let answer;
        try {
          answer = await api('POST', `${base()}/parameters`, {serial: promptSerial(state)});
        } catch (error) {
          if (status(error) !== undefined && /** @type {number} */ (status(error)) < 500)
            throw error;
          answer = await api('POST', `${base()}/parameters`, {serial: promptSerial(state)});
        }
        state = adopt(answer.run ?? state);
        if (answer.parameters) {
          await closeRun(marker);
          return {parameters: answer.parameters};
        }
      } else {
        state = await post(base(), {action: 'retry', serial: promptSerial(state)});
      }
    }
    if (state?.parameters_reader) {
      const parameters = await api('GET', `/api/report-prompt/${state.parameters_reader}`);
      await closeRun(marker);
      return {parameters};
    }
    if (state?.outcome === 'cancelled') {
      await closeRun(marker);
      return {cancelled: true};
    }
    await showOutput(state, marker);
    return {done: true};
  } catch (error) {
    if (status(error) === 410 && hasPendingReport()) {
      unavailable = marker.operation || marker.reader;
      if (!marker.complete) {
        throw new Error(
            `This report's outcome could not be confirmed. Its recovery reference is ` +
            `retained (${unavailable}).`);
      }
    }
    throw error;
  }
}

/**
 * Closes a run and forgets its marker; a run already gone is accepted
 * once it was complete.
 * @param {ReportMarker} marker
 */
async function closeRun(marker) {
  try {
    await api('POST', `/api/report-run/${marker.reader}/close`, {});
  } catch (error) {
    if (!(status(error) === 410 && marker.complete)) throw error;
  }
  clearMarker();
}

/** @param {{type?: string, name?: string}} artifact */
function downloadLabel(artifact) {
  const type = artifact.type ?? '';
  if (/csv/i.test(type)) return 'Download CSV';
  if (/html/i.test(type)) return 'Download HTML';
  if (/pdf/i.test(type)) return 'Download PDF';
  return `Download ${artifact.name ?? ''}`;
}

/**
 * Saves a blob under a file name; its address is released after a second.
 * @param {Blob} blob
 * @param {string} name
 */
export function saveBlob(blob, name) {
  const address = URL.createObjectURL(blob);
  const link = /** @type {HTMLAnchorElement} */ (el('a', {href: address, download: name}));
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(address), 1000);
}

/**
 * Shows the previewed page whole across its frame: a page wider than the
 * frame (a landscape page in a window too narrow for it) is drawn smaller
 * on the screen, never on paper.
 * @param {HTMLIFrameElement} frame
 */
function fitPage(frame) {
  const doc = frame.contentDocument;
  if (!doc?.head) return;
  let fit = doc.getElementById('preview-fit');
  if (!fit) {
    fit = doc.createElement('style');
    fit.id = 'preview-fit';
    doc.head.append(fit);
  }
  fit.textContent = '';
  const page = doc.documentElement.scrollWidth;
  const room = doc.documentElement.clientWidth;
  if (page > room) fit.textContent = `@media screen { html { zoom: ${room / page}; } }`;
}

/**
 * The output of a completed run: a preview a page at a time, printing and
 * downloads; closing closes the run first.
 * @param {any} state
 * @param {ReportMarker} marker
 */
function showOutput(state, marker) {
  /** @type {{index: number, name?: string, type?: string, preview?: boolean, pages?: number}[]} */
  const artifacts = state?.artifacts ?? [];
  const previews = artifacts.filter((a) => a.preview);
  const route = (/** @type {{index: number}} */ a) =>
      `/api/report-run/${marker.reader}/artifact/${a.index}`;
  const pagesOf = (/** @type {{pages?: number}} */ a) => Math.max(1, a?.pages ?? 1);
  return new Promise((resolve) => {
    const loads = new AbortController();
    let busy = false;
    /** @type {{artifact: any, blob: Blob, address: string, page: number}|null} */
    let shown = null;
    const error = el('p', {class: 'dialog-error', role: 'alert'});
    const line = el('p', {class: 'report-status', role: 'status', text: 'Loading report…'});
    const frame = /** @type {HTMLIFrameElement} */ (el('iframe', {
      class: 'report-preview',
      title: 'Report preview',
      sandbox: 'allow-same-origin allow-modals',
    }));
    const formats = previews.length > 1 ?
        /** @type {HTMLSelectElement} */ (
            el('select', {'aria-label': 'Format'},
               previews.map((a, i) => el('option', {value: String(i)}, a.name ?? a.type ?? '')))) :
        null;
    formats?.addEventListener('change', () => void preview(previews[Number(formats.value)]));
    const print = button(
        'Print / Save PDF', () => void act(async () => {
                              const artifact = shown?.artifact ?? null;
                              const host = /** @type {any} */ (window).tessalyHost ?? null;
                              if (!artifact || pagesOf(artifact) === 1) {
                                await printReport(frame, artifact, shown?.blob ?? null, host);
                                return;
                              }
                              // Every page is printed: the whole document is
                              // fetched for it alone.
                              line.textContent = 'Preparing every page…';
                              const whole =
                                  await apiBlob(`${route(artifact)}?preview=1`, loads.signal);
                              await printWhole(artifact, whole, host);
                              line.textContent = '';
                            }),
        {class: 'primary', disabled: true});
    // A preview of many pages shows one at a time.
    const pageLabel = el('span', {class: 'report-page', role: 'status'});
    const previous = button('Previous page', () => void turn(-1), {disabled: true});
    const next = button('Next page', () => void turn(1), {disabled: true});
    const pager = /** @type {HTMLElement} */ (
        el('div', {class: 'report-pager', hidden: true}, previous, pageLabel, next));
    const downloads =
        artifacts.map((a) => button(downloadLabel(a), () => void act(async () => {
                                                        saveBlob(
                                                            await apiBlob(route(a), loads.signal),
                                                            a.name ?? 'report');
                                                      })));
    const close = button('Close report', () => void finish());
    const dialog = openDialog(
        `Reports — ${state?.title || marker.title}`,
        [el('div', {class: 'report-controls'}, formats, print, downloads), error, line, frame],
        [close], {className: 'frame-dialog report-dialog'});
    dialog.addEventListener('cancel', (e) => {
      e.preventDefault();
      void finish();
    });
    // The page fits the frame again whenever the window resizes it.
    const resized = new ResizeObserver(() => fitPage(frame));
    resized.observe(frame);
    dialog.addEventListener('close', () => {
      resized.disconnect();
      if (shown) URL.revokeObjectURL(shown.address);
      resolve(undefined);
    });
    // The preview frame would take the first focus, and with it the keys.
    close.focus();
    if (previews.length)
      void preview(previews[0]);
    else
      line.textContent = 'Choose a download to save this report.';

    /**
     * Shows page `page` of an artifact's preview.
     * @param {{index: number, pages?: number}} artifact
     * @param {number} [page]
     */
    async function preview(artifact, page = 1) {
      print.disabled = true;
      previous.disabled = next.disabled = true;
      line.textContent = 'Loading report…';
      const pages = pagesOf(artifact);
      try {
        const paged = pages > 1 ? `&page=${page}` : '';
        const blob = await apiBlob(`${route(artifact)}?preview=1${paged}`, loads.signal);
        if (shown) URL.revokeObjectURL(shown.address);
        shown = {artifact, blob, address: URL.createObjectURL(blob), page};
        await new Promise((loaded) => {
          frame.addEventListener('load', loaded, {once: true});
          frame.src = /** @type {{address: string}} */ (shown).address;
        });
        fitPage(frame);
        line.textContent = '';
        print.disabled = busy;
      } catch {
        if (!loads.signal.aborted) line.textContent = 'The report preview could not be loaded.';
      }
      // The pager joins the dialog with the first preview of many pages.
      if (pages > 1 && !pager.isConnected) error.before(pager);
      pager.hidden = pages === 1;
      pageLabel.textContent = `Page ${shown?.page ?? page} of ${pages}`;
      previous.disabled = busy || (shown?.page ?? page) <= 1;
      next.disabled = busy || (shown?.page ?? page) >= pages;
    }

    /** @param {number} step */
    async function turn(step) {
      if (!shown || busy) return;
      const page = Math.min(Math.max(shown.page + step, 1), pagesOf(shown.artifact));
      if (page !== shown.page) await preview(shown.artifact, page);
    }

    /**
     * Prints a whole document the preview shows a page of, through a frame
     * of its own when there is no host to take it.
     * @param {any} artifact
     * @param {Blob} whole
     * @param {any} host
     */
    async function printWhole(artifact, whole, host) {
      if (host?.print) return printReport(null, artifact, whole, host);
      const address = URL.createObjectURL(whole);
      const printing = /** @type {HTMLIFrameElement} */ (el('iframe', {
        class: 'report-print-frame',
        title: 'Report to print',
        sandbox: 'allow-same-origin allow-modals',
      }));
      try {
        await new Promise((loaded) => {
          printing.addEventListener('load', loaded, {once: true});
          printing.src = address;
          dialog.append(printing);
        });
        return await printReport(printing, artifact, whole, host);
      } finally {
        printing.remove();
        URL.revokeObjectURL(address);
      }
    }

    /** @param {() => Promise<void>} job */
    async function act(job) {
      if (busy) return;
      busy = true;
      error.textContent = '';
      for (const b of [print, previous, next, ...downloads, close]) b.disabled = true;
      try {
        await job();
      } catch (e) {
        error.textContent = e instanceof Error ? e.message : String(e);
      } finally {
        busy = false;
        for (const b of [...downloads, close]) b.disabled = false;
        print.disabled = !shown;
        if (shown) {
          previous.disabled = shown.page <= 1;
          next.disabled = shown.page >= pagesOf(shown.artifact);
        }
      }
    }

    function finish() {
      return act(async () => {
        loads.abort();
        await closeRun(marker);
        dialog.close();
      });
    }
  });
}
