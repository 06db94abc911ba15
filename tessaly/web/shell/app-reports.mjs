// Reports: the catalogue as a menu tree, choosing a report and its
// parameters, the outcome of a run, the report a save offers, and the list
// report shown in the work area.
import {actions} from './app-actions.mjs';
import {closeMenus} from './app-menus.mjs';
import {render} from './app-render.mjs';
import {errorText, host, state} from './app-state.mjs';
import {message} from './app-status.mjs';
import {run} from './app-tasks.mjs';
import {csvFileName, reportCSV} from './csv.mjs';
import {dateInput} from './date-picker.mjs';
import {commandBox, openDialog} from './dialogs.mjs';
import {api, ApiError, button, el, incompleteInput, shown} from './dom.mjs';
import {closePopupMenu, popupMenu} from './menus.mjs';
import {pictureInputValue} from './picture.mjs';
import {invokeReport, saveBlob} from './report-run.mjs';

const S = state;

/**
 * @typedef {{name: string, title?: string, prompt?: string, default?: string}} ReportGroup
 * @typedef {{name: string, title?: string, entity?: string, kind?: string,
 *     params?: {name: string, label?: string, type?: string, op?: string}[],
 *     current?: {report_field?: string, report_selection?: string}, menu?: ReportGroup[]}} Report
 * @typedef {{report?: Report, group?: ReportGroup, children: ReportNode[]}} ReportNode
 */

/**
 * The reports of a file in a tree of their menu groups, each group once
 * at its level, in the order first seen.
 * @param {Report[]} reports
 * @returns {ReportNode[]}
 */
function reportTree(reports) {
  /** @type {ReportNode} */
  const root = {children: []};
  for (const report of reports) {
    let node = root;
    for (const group of report.menu ?? []) {
      let child = node.children.find((c) => c.group?.name === group.name);
      if (!child) {
        child = {group, children: []};
        node.children.push(child);
      }
      node = child;
    }
    node.children.push({report, children: []});
  }
  return root.children;
}

/** @param {ReportNode} node */
const nodeLabel = (node) => node.report ? node.report.title || node.report.name :
                                          node.group?.title || node.group?.name || '';

/**
 * Resolves a menu node to a report, asking at each group which child.
 * @param {ReportNode} node
 */
async function chooseReport(node) {
  while (!node.report) {
    const group = /** @type {ReportGroup} */ (node.group);
    const children = node.children;
    const named = children.findIndex((c) => (c.report?.name ?? c.group?.name) === group.default);
    const {button: picked} = await commandBox({
      id: 'tessaly.report-group',
      title: group.title || group.name,
      question: group.prompt ?? '',
      buttons: [
        ...children.map((c, i) => ({id: String(i), label: nodeLabel(c)})),
        {id: 'cancel', label: 'Cancel'},
      ],
      default: String(Math.max(0, named)),
      cancel: 'cancel',
    });
    if (picked === 'cancel') return null;
    node = children[Number(picked)];
  }
  return node.report;
}

/**
 * The popup of the current file's reports beside an anchor; the catalogue
 * is read afresh, and the popup gives up when the file or the anchor
 * changed meanwhile. A second press of the toolbar's tool closes it; the
 * menu's item keeps it open, as the pointer moves over it and clicks it.
 * @param {HTMLElement} anchor
 * @param {'right'|'below'} side
 * @param {boolean} toggle
 */
export async function openReportMenu(anchor, side, toggle) {
  if (anchor.getAttribute('aria-expanded') === 'true') {
    if (toggle) closePopupMenu();
    return;
  }
  const entity = S.entity;
  await readReports();
  if (S.entity !== entity || !anchor.isConnected) return;
  const nodes = reportTree(S.reports.filter((r) => r.entity === entity?.name));
  const items = nodes.length ? nodes.map((node) => ({label: nodeLabel(node), node})) :
                               [{label: 'No reports are available for this file.', disabled: true}];
  popupMenu(anchor, items, {
    side,
    label: 'Current file reports',
    onChoose: (item) => {
      closeMenus();
      void run(async () => {
        const report = await chooseReport(/** @type {ReportNode} */ (item.node));
        if (report) await reportDialog(report, null);
      });
    },
  });
}

/** Reads the report catalogue again; a failure keeps the one known. */
async function readReports() {
  try {
    const reports = await api('GET', '/api/reports');
    S.reports = Array.isArray(reports) ? reports : reports?.reports ?? [];
  } catch {
    // the catalogue stays as it was
  }
}

/**
 * Runs a report: a declared one as a recoverable run, a list report in
 * the work area.
 * @param {Report} report
 * @param {{report_field?: string, report_selection?: string}|null} offer
 */
async function reportDialog(report, offer) {
  if (report.kind !== 'definition') {
    await listReportDialog(report);
    return;
  }
  let outcome = null;
  try {
    outcome = await invokeReport({
      schema: S.schema,
      report,
      currentDraft: S.row?.id?.length ? S.row.draft : null,
      offer,
    });
  } finally {
    await afterReport(outcome);
  }
}

/**
 * After a run the record shown is opened again (the last of the order when
 * it is gone), and the status tells a pending or cancelled run.
 * @param {{pending?: boolean, cancelled?: boolean}|null} outcome
 */
export async function afterReport(outcome) {
  const row = S.row;
  if (row?.id?.length && !S.entry && !S.report) {
    try {
      await actions.openRecord(row.id, row.order?.source ?? null);
      if (row.draft && row.draft !== S.row?.draft) await actions.closeDraft(row.draft);
    } catch (error) {
      if (!(error instanceof ApiError && error.status === 404)) throw error;
      await actions.navigate('last');
    }
  }
  render();
  if (outcome?.pending)
    message('The report is kept pending for review.');
  else if (outcome?.cancelled)
    message('Report cancelled.');
}

/** Runs the file's report of the current record, preselecting it. */
export async function printCurrent() {
  const report = S.reports.find((r) => r.entity === S.entity?.name && r.current);
  if (report) await reportDialog(report, report.current ?? null);
}

/**
 * Offers the report a save names in its data; a failure of the report
 * leaves the record saved.
 * @param {any} data
 */
export async function offerReport(data) {
  const report = S.reports.find((r) => r.name === data?.report && r.entity === S.entity?.name);
  if (!report) return;
  const {button: chosen} = await commandBox({
    id: 'tessaly.report-offer',
    title: data.report_question || report.title || report.name,
    question: report.title || report.name,
    buttons: [{id: 'yes', label: 'Yes'}, {id: 'no', label: 'No'}],
    default: 'no',
    cancel: 'no',
  });
  if (chosen !== 'yes') return;
  try {
    await reportDialog(report, data);
  } catch (error) {
    message(`Saved. ${errorText(error)}`);
  }
}

/**
 * The parameters of a list report; its rows replace the form.
 * @param {Report} report
 */
function listReportDialog(report) {
  return new Promise((resolve) => {
    /** @type {{name: string, label: string, type?: string, read: () => string,
     *     incomplete?: () => boolean}[]} */
    const inputs = [];
    /** @type {(() => void)[]} */
    const releases = [];
    const fields = (report.params ?? []).map((p) => {
      const label = p.label || p.name;
      /** @type {import('./dom.mjs').Child} */
      let control;
      /** @type {() => string} */
      let read;
      /** @type {(() => boolean)|undefined} */
      let incomplete;
      if (p.type === 'bool') {
        const select = /** @type {HTMLSelectElement} */ (
            el('select', {'aria-label': label}, el('option', {value: ''}, 'Any'),
               el('option', {value: 'true'}, 'Yes'), el('option', {value: 'false'}, 'No')));
        control = select;
        read = () => select.value;
      } else if (p.type === 'date') {
        const date = dateInput(label);
        if (date.release) releases.push(date.release);
        control = date.control;
        read = () => pictureInputValue(date.input);
        incomplete = () => incompleteInput(date.input);
      } else {
        const input = /** @type {HTMLInputElement} */ (el('input', {
          type: p.type === 'timestamp' ? 'datetime-local' : 'text',
          'aria-label': label,
        }));
        control = input;
        read = () => input.value;
      }
      inputs.push({name: p.name, label, type: p.type, read, incomplete});
      return el('label', {class: 'frame-field'}, el('span', {text: label}), control);
    });
    const error = el('p', {class: 'dialog-error', role: 'alert'});
    let sending = false;
    const go = button('Run', () => void send(), {class: 'primary'});
    const cancel = button('Cancel', () => dialog.close());
    const dialog = openDialog(
        report.title || report.name, [...fields, error], [go, cancel],
        {className: 'frame-dialog list-report-dialog'});
    dialog.addEventListener('cancel', (e) => {
      if (sending) e.preventDefault();
    });
    dialog.addEventListener('close', () => {
      for (const release of releases) release();
      resolve(undefined);
    });

    async function send() {
      if (sending) return;
      sending = true;
      go.disabled = cancel.disabled = true;
      error.textContent = '';
      try {
        const query = new URLSearchParams();
        for (const input of inputs) {
          // A date half typed is no reason to run for every date.
          if (input.incomplete?.())
            throw new Error(`Complete or clear ${input.label} before running the report.`);
          const value = input.read();
          if (!value) continue;
          query.set(input.name, input.type === 'timestamp' ? new Date(value).toISOString() : value);
        }
        const answer = await api('GET', `/api/report/${encodeURIComponent(report.name)}?${query}`);
        S.report = {
          ...answer,
          name: report.name,
          title: answer?.title || report.title || report.name
        };
        render();
        dialog.close();
      } catch (e) {
        error.textContent = errorText(e);
      } finally {
        sending = false;
        go.disabled = cancel.disabled = false;
      }
    }
  });
}

/**
 * @typedef {{name: string, title: string, columns?: {label?: string, type?: string,
 *     field?: any}[], rows?: unknown[][]}} ListReport
 */

/** The list report shown in the work area. */
export function reportView() {
  const report = /** @type {ListReport} */ (S.report);
  const columns = report.columns ?? [];
  const fieldOf = (/** @type {{type?: string, field?: any}} */ c) => c.field ?? c;
  const table =
      el('table', {class: 'line-table report-table'},
         el('thead', null,
            el('tr', null, columns.map((c) => el('th', {scope: 'col', text: c.label ?? ''})))),
         el('tbody', null,
            (report.rows ??
             []).map((row) => el('tr', null, row.map((v, i) => {
                       const field = columns[i] ? fieldOf(columns[i]) : null;
                       const numeric = field?.type === 'integer' || field?.type === 'decimal';
                       return el('td', {class: numeric ? 'numeric' : null, text: shown(field, v)});
                     })))));
  const print = () => {
    const printer = host()?.print;
    if (!printer) {
      window.print();
      return;
    }
    // The desktop host prints whole documents: the title and the table.
    const doc = document.implementation.createHTMLDocument(report.title);
    doc.body.append(el('h1', {text: report.title}), table.cloneNode(true));
    printer({html: `<!doctype html>${doc.documentElement.outerHTML}`, landscape: false});
  };
  return el(
      'section', {class: 'list-report'},
      el('div', {class: 'report-controls'}, button('Print / Save PDF', print, {class: 'primary'}),
         button(
             'Download CSV',
             () => saveBlob(
                 new Blob([reportCSV(columns, report.rows ?? [])], {type: 'text/csv'}),
                 csvFileName(report.title))),
         button(
             'Close report',
             () => {
               S.report = null;
               render();
               void actions.refreshNavigation();
             })),
      el('h2', {class: 'report-title', text: report.title}), table);
}
