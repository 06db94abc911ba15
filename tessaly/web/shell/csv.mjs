// The CSV file of a list report: a byte-order mark, a header of the column
// labels and one line per row, separated by CR LF. Text that a spreadsheet
// would read as a formula gets a leading apostrophe; numbers of numeric
// columns stay numbers, so that sums over the column stay right.

/**
 * @typedef {{label?: string, type?: string, field?: {type?: string}}} CsvColumn
 */

const FORMULA = /^[=+\-@\t\r]/;
const QUOTED = /[",\n\r]/;
const NUMBER = /^-?(?:\d+\.?\d*|\.\d+)$/;

/** @param {unknown} value */
const text = (value) => (value === null || value === undefined ? '' : String(value));

/** @param {CsvColumn|undefined} column */
function numeric(column) {
  const type = column?.type ?? column?.field?.type;
  return type === 'integer' || type === 'decimal';
}

/**
 * One cell: a plain number in a numeric column, else guarded text.
 * @param {unknown} value
 * @param {CsvColumn|undefined} column
 */
function cell(value, column) {
  let out = text(value);
  if (!(numeric(column) && NUMBER.test(out)) && FORMULA.test(out)) out = `'${out}`;
  return QUOTED.test(out) ? `"${out.replace(/"/g, '""')}"` : out;
}

/**
 * The CSV text of a report's columns and rows.
 * @param {CsvColumn[]} columns
 * @param {unknown[][]} rows
 */
export function reportCSV(columns, rows) {
  const lines = [
    columns.map((c) => cell(c.label ?? '', undefined)).join(','),
    ...rows.map((row) => row.map((v, i) => cell(v, columns[i])).join(',')),
  ];
  return `\uFEFF${lines.join('\r\n')}\r\n`;
}

/**
 * The file name of a report's CSV: its title without characters other
 * than letters, digits, underscore and space.
 * @param {string} title
 */
export function csvFileName(title) {
  return `${text(title).replace(/[^\p{L}\p{N}_ ]/gu, '')}.csv`;
}
