// What the notes reports window shows, apart from the page: the dates of a
// period choice, the heading and account lines of a report, its table
// columns and its count. Pure functions of the report the server gives.

/**
 * @typedef {{kind: string, title: string, from: string, to: string, min: string, max: string}} NotesPeriod
 * @typedef {{id: number, version: number, number: string, name: string, phone: string,
 *     invoice: string, billing_phone: string, site: string, bill: string}} NotesParent
 * @typedef {{id: number, version: number, date: string, time: string, note: string,
 *     date_set: string, last_note: string, parent: NotesParent}} NotesRow
 * @typedef {{table: string, kind: string, title: string, as_of: string, from: string,
 *     to: string, parent: NotesParent, options: NotesPeriod[], rows: NotesRow[]}} NotesReport
 */

/**
 * The date inputs of a period choice: its dates and bounds, and whether the
 * report takes dates at all.
 * @param {NotesPeriod[]} options
 * @param {string} kind
 */
function notesPeriodChoice(options, kind) {
  const period = (options ?? []).find((o) => o.kind === kind) ?? options?.[0];
  if (!period) return {kind: '', from: '', to: '', min: '', max: '', dated: false};
  return {
    kind: period.kind,
    from: period.from,
    to: period.to,
    min: period.min,
    max: period.max,
    dated: period.kind !== 'notes',
  };
}

/**
 * The line under the title: the as-of date, and the period of a calls
 * report, each date as `shown` writes it (the user's date picture in the
 * window).
 * @param {NotesReport} report
 * @param {(date: string) => string} [shown]
 */
function notesAsOfLine(report, shown = (date) => date) {
  const line = `As of ${shown(report.as_of)}`;
  return report.kind === 'notes' ? line : `${line} · ${shown(report.from)} to ${shown(report.to)}`;
}

/**
 * The word a record of the parent's file goes by.
 * @param {string} table
 */
function notesRecordWord(table) {
  return table === 'CONTRACT' ? 'Contract' : 'Job';
}

/**
 * The account block of a "Print Notes" report, four lines.
 * @param {NotesReport} report
 */
function notesAccountLines(report) {
  const p = report.parent;
  return [
    `${notesRecordWord(report.table)} # ${p.number} → ${p.phone}`,
    `Site: ${p.site}`,
    `Inv # ${p.invoice} → ${p.billing_phone}`,
    `Bill: ${p.bill}`,
  ];
}

/**
 * The column headings of the report's table.
 * @param {NotesReport} report
 */
function notesColumns(report) {
  if (report.kind === 'notes') return ['Date', 'Time', 'Note'];
  return [`${notesRecordWord(report.table)} #`, 'Contact', 'Time', 'Date Set', 'Last Note'];
}

/**
 * What a report without rows says.
 * @param {NotesReport} report
 */
function notesEmptyText(report) {
  return report.kind === 'notes' ? 'No notes for this record.' :
                                   'No callback reminders in this period.';
}

/**
 * The count under the table.
 * @param {NotesReport} report
 */
function notesCountText(report) {
  const n = (report.rows ?? []).length;
  const word = report.kind === 'notes' ? 'note' : 'callback reminder';
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

/**
 * The rows of a calls report grouped under a heading row per new date.
 * @param {NotesRow[]} rows
 * @returns {Array<{date: string, rows: NotesRow[]}>}
 */
function notesByDate(rows) {
  /** @type {Array<{date: string, rows: NotesRow[]}>} */
  const groups = [];
  for (const row of rows ?? []) {
    const last = groups[groups.length - 1];
    if (last && last.date === row.date) last.rows.push(row);
    else groups.push({date: row.date, rows: [row]});
  }
  return groups;
}
