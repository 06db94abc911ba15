// The status line: the message of the last step, the running sign while a
// long request runs, and the context of the shown file (the session, the
// mode, where the record stands in the file, the working date).
import {$, EXPIRED, state} from './app-state.mjs';
import {api, watchRequests} from './dom.mjs';
import {shownDate} from './picture.mjs';

const S = state;

export let statusText = '';

// A request or a run of them that lasts longer than this shows the running
// sign, so that a long report or a slow first form never reads "Ready".
const RUNNING_AFTER = 1000;
// Requests that follow one another within this gap count as one run.
const RUN_GAP = 250;
let running = false;
/** @type {number|null} */
let runStart = null;
/** @type {ReturnType<typeof setTimeout>|undefined} */
let signTimer;
/** @type {ReturnType<typeof setTimeout>|undefined} */
let gapTimer;

watchRequests((count) => {
  clearTimeout(signTimer);
  clearTimeout(gapTimer);
  if (count > 0) {
    runStart ??= Date.now();
    const wait = runStart + RUNNING_AFTER - Date.now();
    if (wait <= 0)
      showRunning(true);
    else
      signTimer = setTimeout(() => showRunning(true), wait);
    return;
  }
  if (running) {
    // The sign goes with the run's end; the short requests that follow the
    // shown result start a run of their own.
    showRunning(false);
    runStart = null;
    return;
  }
  gapTimer = setTimeout(() => {
    runStart = null;
  }, RUN_GAP);
});

/** @param {boolean} on */
function showRunning(on) {
  if (running === on) return;
  running = on;
  paintStatus();
}

/**
 * Shows the status message, or the running sign in place of "Ready" while
 * a long request runs: a step that tells its own progress keeps telling it.
 */
function paintStatus() {
  const node = document.getElementById('status-message');
  if (!node) return;
  const sign = running && !S.expired && !statusText;
  node.textContent = sign ? 'Working…' : statusText || 'Ready';
  node.classList.toggle('status-running', sign);
}

/**
 * Sets the status message.
 * @param {string} text
 */
export function message(text) {
  statusText = S.expired ? EXPIRED : text;
  paintStatus();
}

const GROUPED = new Intl.NumberFormat('en-US');

let fileStatus = {
  key: '',
  count: /** @type {number|null} */ (null),
  number: /** @type {number|null} */ (null)
};

/** The status line's context. */
export function renderStatus() {
  const span = $('status-context');
  const date = shownDate(S.businessDate);
  const tail = date ? ` · ${date}` : '';
  if (!S.entity) {
    span.textContent = `Session ${S.depth} · Closed${tail}`;
    return;
  }
  if (S.host) {
    const {mode, index, rows} = S.host;
    span.textContent = `Session ${S.depth} · ${mode} · # ${index + 1 || '—'} Of: ${
        GROUPED.format(rows.length)}${tail}`;
    return;
  }
  const row = S.report ? null : S.row;
  const adding = Boolean(S.entry) && !row?.id?.length;
  const mode = S.entry ? (adding ? 'ADD' : 'EDIT') : row?.deleted_at ? 'DELETED' : 'IDLE';
  const key = JSON.stringify([S.depth, S.entity.name, row?.draft ?? '', mode, row?.id ?? null]);
  if (fileStatus.key !== key) {
    fileStatus = {key, count: null, number: null};
    const query = new URLSearchParams({draft: row?.draft ?? ''});
    api('GET', `/api/file-status/${S.entity.name}?${query}`)
        .then((answer) => {
          if (fileStatus.key !== key) return;
          fileStatus = {key, count: numberOf(answer?.count), number: numberOf(answer?.number)};
          renderStatus();
        })
        .catch(() => undefined);
  }
  const grouped = (/** @type {number} */ n) => GROUPED.format(n);
  let total = fileStatus.count === null ? '—' : grouped(fileStatus.count);
  let number = fileStatus.number === null ? (row?.id?.length ? row.id.join('/') : '—') :
                                            grouped(fileStatus.number);
  if (adding && fileStatus.count !== null) total = number = grouped(fileStatus.count + 1);
  const page = S.entry ? ` · Page ${S.page + 1}` : '';
  span.textContent = `Session ${S.depth} · ${mode}${page} · # ${number} Of: ${total}${tail}`;
}

/** @param {unknown} value */
function numberOf(value) {
  const n = Number(value);
  return value === null || value === undefined || value === '' || !Number.isFinite(n) ? null : n;
}
