// The pure helpers of the notes reports window, run as the module holds
// them: the script is read, its helpers exported and the text imported.
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {test} from 'node:test';

const source = readFileSync(new URL('../assets/notes_report.js', import.meta.url), 'utf8');
const exported = `${source}\nexport {notesPeriodChoice, notesAsOfLine, notesAccountLines, ` +
    `notesColumns, notesEmptyText, notesCountText, notesByDate};`;
const notes = await import(`data:text/javascript;base64,${Buffer.from(exported).toString('base64')}`);

const options = [
  {kind: 'calls', title: 'Calls to Make', from: '2026-12-28', to: '2026-12-28', min: '2026-12-28', max: '2099-01-01'},
  {kind: 'outstanding', title: 'Outstanding Calls', from: '2026-12-27', to: '2026-12-27', min: '1980-01-01', max: '2026-12-27'},
  {kind: 'notes', title: 'Print Notes', from: '', to: '', min: '', max: ''},
];
const parent = {id: 16, version: 3, number: '10016', name: 'ELKS', phone: '(555)111-2222',
  invoice: '00042', billing_phone: '(555)333-4444', site: '1 MAIN ST, TOWN NY 12345', bill: ','};

test('period choices fill and bound the dates, and only the calls take dates', () => {
  assert.deepEqual(notes.notesPeriodChoice(options, 'outstanding'),
                   {kind: 'outstanding', from: '2026-12-27', to: '2026-12-27', min: '1980-01-01',
                    max: '2026-12-27', dated: true});
  assert.equal(notes.notesPeriodChoice(options, 'notes').dated, false);
  assert.equal(notes.notesPeriodChoice(options, 'unknown').kind, 'calls');
  assert.equal(notes.notesPeriodChoice([], 'calls').dated, false);
});

test('heading lines of a job and a contract', () => {
  const job = {table: 'ORDERS', kind: 'notes', as_of: '2026-12-28', from: '', to: '', parent, rows: []};
  assert.equal(notes.notesAsOfLine(job), 'As of 2026-12-28');
  assert.deepEqual(notes.notesAccountLines(job), [
    'Job # 10016 → (555)111-2222',
    'Site: 1 MAIN ST, TOWN NY 12345',
    'Inv # 00042 → (555)333-4444',
    'Bill: ,',
  ]);
  assert.deepEqual(notes.notesColumns(job), ['Date', 'Time', 'Note']);
  const calls = {...job, table: 'CONTRACT', kind: 'calls', from: '2026-12-28', to: '2026-12-31'};
  assert.equal(notes.notesAsOfLine(calls), 'As of 2026-12-28 · 2026-12-28 to 2026-12-31');
  const dayFirst = (date) => date.split('-').reverse().join('/');
  assert.equal(notes.notesAsOfLine(calls, dayFirst), 'As of 28/12/2026 · 28/12/2026 to 31/12/2026');
  assert.equal(notes.notesAsOfLine(job, dayFirst), 'As of 28/12/2026');
  assert.equal(notes.notesAccountLines(calls)[0], 'Contract # 10016 → (555)111-2222');
  assert.deepEqual(notes.notesColumns(calls), ['Contract #', 'Contact', 'Time', 'Date Set', 'Last Note']);
});

test('counts and empty reports', () => {
  const rows = (n) => Array.from({length: n}, (_, i) => ({id: i, date: i < 2 ? '2026-12-28' : '2026-12-29'}));
  const cases = [
    ['notes', 0, '0 notes', 'No notes for this record.'],
    ['notes', 1, '1 note', ''],
    ['notes', 3, '3 notes', ''],
    ['calls', 1, '1 callback reminder', ''],
    ['outstanding', 2, '2 callback reminders', ''],
    ['calls', 0, '0 callback reminders', 'No callback reminders in this period.'],
  ];
  for (const [kind, n, count, empty] of cases) {
    const report = {kind, rows: rows(n)};
    assert.equal(notes.notesCountText(report), count, `${kind} ${n}`);
    if (empty) assert.equal(notes.notesEmptyText(report), empty);
  }
  assert.deepEqual(notes.notesByDate(rows(3)).map((g) => [g.date, g.rows.length]),
                   [['2026-12-28', 2], ['2026-12-29', 1]]);
});
