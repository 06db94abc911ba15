// The notes reports dialog: choose a report and its dates, generate it,
// see it, print it. Only the latest request's answer is shown; an older
// one is cancelled when a newer one starts or the dialog closes. Dates show
// in the tab's date picture, the one the shell set for the signed-in user.

import {shownDate} from '../picture.mjs';

const NOTES_STYLES = `
.notes-reports{min-width:36rem;max-width:60rem}
.notes-reports form{display:flex;gap:.75rem;align-items:end;flex-wrap:wrap}
.notes-reports .notes-region{margin-top:1rem;max-height:60vh;overflow:auto}
.notes-reports table{border-collapse:collapse;width:100%}
.notes-reports th,.notes-reports td{border-bottom:1px solid #ccc;padding:.2rem .4rem;text-align:left;vertical-align:top}
.notes-reports .notes-day th{background:#eee}
.notes-reports .notes-account{margin:.5rem 0}
`;

/**
 * Adds the dialog's styles once.
 */
function addNotesStyles() {
  if (document.getElementById('notes-report-styles')) return;
  document.head.append(el('style', {id: 'notes-report-styles', text: NOTES_STYLES}));
}

/**
 * The shown report as page content.
 * @param {NotesReport} report
 */
function notesReportView(report) {
  const head = el('thead', null, el('tr', null, notesColumns(report).map((c) => el('th', {scope: 'col', text: c}))));
  /** @type {HTMLElement[]} */
  const body = [];
  if (report.kind === 'notes') {
    for (const row of report.rows) {
      body.push(el('tr', null, el('td', {text: shownDate(row.date)}), el('td', {text: row.time}),
                     el('td', {text: row.note})));
    }
  } else {
    for (const group of notesByDate(report.rows)) {
      body.push(el('tr', {class: 'notes-day'}, el('th', {colspan: 5, text: shownDate(group.date)})));
      for (const row of group.rows) {
        body.push(el('tr', null, el('td', {text: row.parent.number}),
                     el('td', null, el('div', {text: row.parent.name}), el('div', {text: row.parent.phone})),
                     el('td', {text: row.time}), el('td', {text: shownDate(row.date_set)}),
                     el('td', {text: row.last_note})));
      }
    }
  }
  return el('article', {class: 'notes-report'},
            el('h2', {text: report.title}),
            el('p', {class: 'notes-as-of', text: notesAsOfLine(report, shownDate)}),
            report.kind === 'notes' ?
                el('div', {class: 'notes-account'}, notesAccountLines(report).map((l) => el('div', {text: l}))) :
                null,
            report.rows.length ? el('table', null, head, el('tbody', null, body)) :
                                 el('p', {class: 'notes-empty', text: notesEmptyText(report)}),
            el('p', {class: 'notes-count', text: notesCountText(report)}));
}

/**
 * Prints the shown report through the host, else the browser.
 * @param {HTMLElement} view
 */
function printNotesReport(view) {
  const printer = /** @type {any} */ (window).tessalyHost?.print;
  if (!printer) {
    window.print();
    return;
  }
  const doc = document.implementation.createHTMLDocument('Notes report');
  doc.body.append(view.cloneNode(true));
  printer({html: `<!doctype html>${doc.documentElement.outerHTML}`, landscape: false});
}

/**
 * Opens the dialog; resolves with nothing when it closes.
 * @param {(query: unknown, signal?: AbortSignal) => Promise<any>} load
 */
export default function notesReports(load) {
  addNotesStyles();
  const opener = document.activeElement;
  return new Promise((resolve) => {
    /** @type {AbortController|null} */
    let pending = null;
    /** @type {NotesPeriod[]} */
    let options = [];
    /** @type {HTMLElement|null} */
    let shown = null;
    const region = el('div', {class: 'notes-region', role: 'status', text: 'Loading report options…'});
    const choice = el('select', {name: 'kind', 'aria-label': 'Report'});
    const from = /** @type {HTMLInputElement} */ (el('input', {type: 'date', name: 'from', 'aria-label': 'From'}));
    const to = /** @type {HTMLInputElement} */ (el('input', {type: 'date', name: 'to', 'aria-label': 'To'}));
    const dates = el('span', {class: 'notes-dates'}, el('label', null, 'From ', from), ' ', el('label', null, 'To ', to));
    const generate = el('button', {type: 'submit', text: 'Generate'});
    const print = /** @type {HTMLButtonElement} */ (el('button', {type: 'button', text: 'Print / Save PDF', disabled: true}));
    const close = el('button', {type: 'button', text: 'Close'});
    const form = el('form', null, el('label', null, 'Report ', choice), dates, generate);
    const dialog = /** @type {HTMLDialogElement} */ (
        el('dialog', {class: 'notes-reports', 'aria-label': 'Notes reports'},
           el('h1', {text: 'Notes reports'}), form, region, el('div', {class: 'notes-buttons'}, print, close)));

    /** Starts a request, cancelling the one before. */
    const request = (/** @type {unknown} */ query) => {
      pending?.abort();
      const mine = new AbortController();
      pending = mine;
      return load(query, mine.signal).then(
          (answer) => (pending === mine ? {answer} : null),
          (error) => (pending === mine && !mine.signal.aborted ? {error} : null));
    };
    const drop = (/** @type {string} */ text) => {
      shown = null;
      print.disabled = true;
      region.replaceChildren(text);
    };
    const fail = (/** @type {any} */ error, /** @type {HTMLElement|null} */ retry) => {
      shown = null;
      print.disabled = true;
      region.replaceChildren(el('p', {class: 'notes-error', role: 'alert', text: error?.message ?? String(error)}), retry ?? '');
    };
    const choose = () => {
      const period = notesPeriodChoice(options, choice.value);
      from.value = period.from;
      to.value = period.to;
      from.min = to.min = period.min;
      from.max = to.max = period.max;
      dates.hidden = !period.dated;
    };
    const loadOptions = async () => {
      region.replaceChildren('Loading report options…');
      const got = await request({kind: 'options', from: '', to: ''});
      if (!got) return;
      if (got.error) {
        fail(got.error, el('button', {type: 'button', text: 'Retry options', on: {click: loadOptions}}));
        return;
      }
      options = got.answer?.options ?? [];
      choice.replaceChildren(...options.map((o) => el('option', {value: o.kind, text: o.title})));
      choice.value = options[0]?.kind ?? '';
      choose();
      drop('Choose Generate to view the report.');
    };
    const finish = () => {
      pending?.abort();
      pending = null;
      if (dialog.open) dialog.close();
      dialog.remove();
      if (opener instanceof HTMLElement) opener.focus();
      resolve(null);
    };

    choice.addEventListener('change', () => {
      choose();
      drop('Choose Generate to view the report.');
    });
    for (const input of [from, to]) input.addEventListener('change', () => drop('Choose Generate to view the report.'));
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      region.replaceChildren('Preparing report…');
      print.disabled = true;
      const period = notesPeriodChoice(options, choice.value);
      const got = await request({kind: period.kind, from: period.dated ? from.value : '', to: period.dated ? to.value : ''});
      if (!got) return;
      if (got.error) {
        fail(got.error, null);
        return;
      }
      shown = notesReportView(got.answer);
      region.replaceChildren(shown);
      print.disabled = false;
    });
    print.addEventListener('click', () => {
      if (shown) printNotesReport(shown);
    });
    close.addEventListener('click', finish);
    dialog.addEventListener('cancel', (event) => {
      event.preventDefault();
      finish();
    });

    document.body.append(dialog);
    dialog.showModal();
    void loadOptions();
  });
}
