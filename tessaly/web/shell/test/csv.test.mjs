import assert from 'node:assert/strict';
import {test} from 'node:test';

import {csvFileName, reportCSV} from '../csv.mjs';

test('list report CSV: byte-order mark, CR LF, quoting and the formula guard on text only', () => {
  const columns = [
    {label: 'Name', type: 'text'},
    {label: 'Amount', type: 'decimal'},
    {label: 'Qty', field: {type: 'integer'}},
  ];
  /** @type {[unknown[], string][]} */
  const cases = [
    [['Ann', '12.50', 3], 'Ann,12.50,3'],
    [['Refund', '-12.50', -3], 'Refund,-12.50,-3'],
    [['=SUM(A1)', '0', 0], '\'=SUM(A1),0,0'],
    [['-dash', '+1', '@x'], '\'-dash,\'+1,\'@x'],
    [['@home', null, undefined], '\'@home,,'],
    [['\tTab', '.5', '7.'], '\'\tTab,.5,7.'],
    [['a "quote"', '1', '2'], '"a ""quote""",1,2'],
    [['one, two', '1', '2'], '"one, two",1,2'],
    [['line\nbreak', '1', '2'], '"line\nbreak",1,2'],
    [['\rreturn', '1', '2'], '"\'\rreturn",1,2'],
  ];
  for (const [row, line] of cases) {
    assert.equal(
        reportCSV(columns, [row]), `\uFEFFName,Amount,Qty\r\n${line}\r\n`, JSON.stringify(row));
  }
  assert.equal(reportCSV([{label: '-Net, total'}], []), '\uFEFF"\'-Net, total"\r\n');
});

test('the CSV file name keeps letters, digits, underscores and spaces of the title', () => {
  assert.equal(csvFileName('Sales: 2026/12 — Über_all'), 'Sales 202612  Über_all.csv');
});
