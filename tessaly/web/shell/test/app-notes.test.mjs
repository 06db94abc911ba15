import assert from 'node:assert/strict';
import {test} from 'node:test';

import {answerBox, appSchema, bodiesOf, bootApp, D, draft, editContext, inTurn, SAVE_QUESTION, scriptWorld, settled, wire} from './app-world.mjs';
import {testBed, withPage} from './browser.mjs';

const bed = testBed();
const NOTES = `/api/notes/${D}`;

/**
 * The schema whose orders keep dated notes.
 * @param {boolean} [writable] the user may add, edit and delete notes
 */
function notesSchema(writable = true) {
  const schema = appSchema();
  schema.entities.push({
    name: 'notes',
    label: 'Note',
    fields: [
      {name: 'day', label: 'Date', type: 'date'},
      {name: 'text', label: 'Text', type: 'text', width: 60},
    ],
    can_add: writable,
    can_edit: writable,
    can_delete: writable,
  });
  schema.relations.push({name: 'order_notes', from: 'orders', to: 'notes', many: true});
  schema.files[0].notes = {relation: 'order_notes', columns: ['day', 'text']};
  schema.files[0].notes_text = 'text';
  return schema;
}

/** @param {number} line @param {string} text @param {boolean} [remove] */
const note = (line, text, remove = false) =>
    ({line, id: [String(line + 1)], values: {day: '2026-12-01', text}, remove});

/**
 * A notes state of the window: its rows, an open note row, and changes.
 * @param {object[]} rows
 * @param {object} [change]
 * @param {object} [record] changes to the record's draft
 */
function notesState(rows, change = {}, record = {}) {
  return {
    draft: draft({...record, lines: {order_notes: rows}}),
    entry: null,
    line: null,
    serial: 4,
    notes: {relation: 'order_notes', columns: ['day', 'text'], saved: false},
    ...change,
  };
}

/**
 * An open note row at its text.
 * @param {number} index
 * @param {object} [entry]
 */
const noteLine = (index, entry = {}) => ({
  relation: 'order_notes',
  index,
  composed: false,
  draft:
      {draft: 'n'.repeat(32), entity: 'notes', revision: 1, values: {day: '2026-12-21', text: ''}},
  entry: {
    fields: [{name: 'day'}, {name: 'text'}],
    active: 'text',
    picture: '',
    buffer: '',
    issues: null,
    can_duplicate: false,
    ...entry
  },
});

/** The record's wire during an edit with its second order line open in the row editor. */
const modalRow = () => wire({active: '$lines.order_lines', picture: ''}, {
  line: {
    relation: 'order_lines',
    index: 1,
    composed: false,
    draft: {draft: 'l'.repeat(32), entity: 'lines', revision: 2, values: {item: 'Bolt'}},
    entry: {fields: [{name: 'item'}], active: 'item', picture: '', buffer: 'Bolt', issues: null},
  },
});

/** @param {import('playwright-core').Page} page @param {string} selector */
const buttonsOf = (page, selector) => page.evaluate(
    (s) => [...document.querySelectorAll(`${s} .dialog-actions button`)].map(
        (b) => [b.textContent, b.getAttribute('title') ?? '']),
    selector);

/** @param {import('playwright-core').Page} page */
const noteOpen = (page) =>
    page.waitForSelector('dialog.line-dialog input[data-field="text"][data-entry-active="true"]');

/** @param {import('playwright-core').Page} page */
const closedNotes = async (page) => {
  await page.waitForSelector('dialog.notes-dialog', {state: 'detached'});
  await settled(page);
};


test(
    'F4 opens the notes beside a saved record; Ctrl+End keeps the note and saves them',
    async () => {
      scriptWorld(bed.server, {
        'GET /api/schema': {json: notesSchema()},
        [`GET ${NOTES}`]: {json: {parent: {draft: draft()}}},
        [`POST ${NOTES}/open`]: {json: notesState([note(0, 'Called')])},
        [`POST ${NOTES}/line/begin`]: {json: notesState([note(0, 'Called')], {line: noteLine(-1)})},
        [`POST ${NOTES}/line`]: {json: notesState([note(0, 'Called'), note(1, 'Paid')])},
        [`POST ${NOTES}/close`]: {json: {draft: draft({version: 4})}},
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url);
        await page.keyboard.press('F4');
        await page.waitForSelector('dialog.notes-dialog');
        assert.deepEqual(
            await page.evaluate(
                () => ({
                  title: document.querySelector('dialog.notes-dialog h2')?.textContent,
                  notice: document.querySelector('dialog.notes-dialog .form-notice')?.textContent,
                  position: document.querySelector('.notes-position')?.textContent,
                  rows: [...document.querySelectorAll('.notes-table tbody tr')].map(
                      (r) => r.textContent),
                })),
            {
              title: 'Notes — Orders',
              notice: 'Notes save separately. Your unfinished form will remain open.',
              position: 'Note 1 of 1',
              rows: ['12/01/2026Called'],
            });
        assert.deepEqual(
            await buttonsOf(page, 'dialog.notes-dialog'),
            [['Reports', 'Alt+R'], ['Save notes', ''], ['Cancel', '']]);
        await page.click('dialog.notes-dialog .notes-tools >> text=Add note');
        await noteOpen(page);
        assert.equal(await page.textContent('dialog.line-dialog h2'), 'Edit note');
        assert.deepEqual(
            (await buttonsOf(page, 'dialog.line-dialog')).map(([label]) => label),
            ['F1 Help', 'Keep row', 'Cancel row', 'Cancel Notes window']);
        await page.keyboard.type('Paid');
        await page.keyboard.press('Control+End');
        await closedNotes(page);
        assert.deepEqual(bodiesOf(bed.server, `${NOTES}/open`), [{revision: 7}]);
        assert.deepEqual(
            bodiesOf(bed.server, `${NOTES}/line/begin`),
            [{revision: 7, serial: 4, relation: 'order_notes', index: -1, text: ''}]);
        assert.deepEqual(bodiesOf(bed.server, `${NOTES}/line`), [
          {action: 'save', text: 'Paid', edited: true, revision: 7, serial: 4, line_revision: 1}
        ]);
        assert.deepEqual(
            bodiesOf(bed.server, `${NOTES}/close`), [{revision: 7, serial: 4, save: true}]);
        assert.equal(
            await page.evaluate(() => /** @type {any} */ (window).app.state.row.version), 4);
      });
    });

test('saving notes warns once for each blank note before the last', async () => {
  const rows = [note(0, 'A'), note(1, ''), note(2, ' '), note(3, 'B'), note(4, 'C')];
  scriptWorld(bed.server, {
    'GET /api/schema': {json: notesSchema()},
    [`GET ${NOTES}`]: {json: {parent: {draft: draft()}}},
    [`POST ${NOTES}/open`]: {json: notesState(rows)},
    [`POST ${NOTES}/line/remove`]: {json: notesState([...rows.slice(0, 4), note(4, 'C', true)])},
    [`POST ${NOTES}/close`]: {json: {draft: draft()}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url);
    await page.keyboard.press('F4');
    await page.waitForSelector('dialog.notes-dialog');
    await page.click('dialog.notes-dialog .notes-tools >> text=Remove / Undo');
    await page.waitForSelector('.notes-table tr.removed');
    await page.click('dialog.notes-dialog >> text=Save notes');
    assert.equal(await answerBox(page, 'Empty Notes line', 'continue'), 'Empty line found: 2/4');
    assert.equal(await answerBox(page, 'Empty Notes line', 'continue'), 'Empty line found: 3/4');
    await closedNotes(page);
    assert.deepEqual(
        bodiesOf(bed.server, `${NOTES}/line/remove`),
        [{revision: 7, serial: 4, relation: 'order_notes', index: 4, remove: true, text: ''}]);
    assert.deepEqual(
        bodiesOf(bed.server, `${NOTES}/close`), [{revision: 7, serial: 4, save: true}]);
    assert.equal(await page.$('dialog.command-box'), null);
  });
});

test(
    'notes of a new record are applied, and cancelling after adding one asks to discard',
    async () => {
      const fresh = {id: null};
      const editing = {...wire(), draft: draft(fresh)};
      scriptWorld(bed.server, {
        'GET /api/schema': {json: notesSchema()},
        'GET /api/session/context': editContext(editing),
        [`GET ${NOTES}`]: {json: {parent: editing}},
        [`POST ${NOTES}/open`]: {json: notesState([], {entry: editing.entry}, fresh)},
        [`POST ${NOTES}/line/begin`]:
            {json: notesState([note(0, '')], {entry: editing.entry, line: noteLine(0)}, fresh)},
        [`POST ${NOTES}/close`]: {json: editing},
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url, {scope: 'frame-1'});
        await page.keyboard.press('F4');
        await page.waitForSelector('dialog.notes-dialog');
        assert.equal(
            await page.textContent('dialog.notes-dialog .form-notice'),
            'These notes will be saved with the new record. Canceling that record discards them.');
        assert.equal(await page.textContent('dialog.notes-dialog .primary'), 'Apply notes');
        assert.equal(await page.textContent('.notes-position'), 'No notes yet');
        await page.click('dialog.notes-dialog .notes-tools >> text=Add note');
        await noteOpen(page);
        assert.equal(
            await page.textContent('dialog.line-dialog .form-notice'),
            'Keep this note with the new record?');
        await page.click('dialog.line-dialog >> text=Cancel Notes window');
        assert.equal(await answerBox(page, 'Cancel changes', 'discard'), 'Discard this edit?');
        await closedNotes(page);
        assert.deepEqual(
            bodiesOf(bed.server, `${NOTES}/open`),
            [{revision: 7, serial: 4, text: 'N', edited: false}]);
        assert.deepEqual(
            bodiesOf(bed.server, `${NOTES}/close`), [{revision: 7, serial: 4, save: false}]);
        assert.equal(
            await page.evaluate(() => /** @type {any} */ (window).app.state.entry?.active), 'kind');
      });
    });

test('Enter on a blank last note asks whether the notes are done', async () => {
  scriptWorld(bed.server, {
    'GET /api/schema': {json: notesSchema()},
    [`GET ${NOTES}`]: {json: {parent: {draft: draft()}}},
    [`POST ${NOTES}/open`]: {json: notesState([note(0, 'Called')])},
    [`POST ${NOTES}/line/begin`]: {json: notesState([note(0, 'Called')], {line: noteLine(-1)})},
    [`POST ${NOTES}/line`]: inTurn([
      {json: notesState([note(0, 'Called')], {line: noteLine(-1, {question: SAVE_QUESTION})})},
      {json: notesState([note(0, 'Called'), note(1, '')])},
    ]),
    [`POST ${NOTES}/close`]: {json: {draft: draft()}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url);
    await page.keyboard.press('F4');
    await page.click('dialog.notes-dialog .notes-tools >> text=Add note');
    await noteOpen(page);
    await page.keyboard.press('Enter');
    await answerBox(page, 'Keep row', 'save');
    assert.equal(await answerBox(page, 'Done with Notes?', 'yes'), 'Finish editing notes?');
    await closedNotes(page);
    assert.deepEqual(
        bodiesOf(bed.server, `${NOTES}/line`).map((b) => b.action), ['next', 'answer']);
    assert.deepEqual(
        bodiesOf(bed.server, `${NOTES}/close`), [{revision: 7, serial: 4, save: true}]);
  });
});

test(
    'read-only notes have only Close; an open Notes window resumes after a reload with its row',
    async () => {
      scriptWorld(bed.server, {
        'GET /api/schema': {json: notesSchema(false)},
        [`GET ${NOTES}`]: {json: {parent: {draft: draft()}}},
        [`POST ${NOTES}/open`]: {json: notesState([note(0, 'Called')])},
        [`POST ${NOTES}/close`]: {json: {draft: draft()}},
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url);
        await page.keyboard.press('F4');
        await page.waitForSelector('dialog.notes-dialog');
        assert.equal(await page.textContent('dialog.notes-dialog .form-notice'), 'Read-only notes');
        assert.deepEqual(await buttonsOf(page, 'dialog.notes-dialog'), [['Close', '']]);
        assert.equal(await page.$('dialog.notes-dialog .notes-tools'), null);
        await page.keyboard.press('Escape');
        await closedNotes(page);
        assert.deepEqual(
            bodiesOf(bed.server, `${NOTES}/close`), [{revision: 7, serial: 4, save: false}]);
      });

      scriptWorld(bed.server, {
        'GET /api/schema': {json: notesSchema()},
        'GET /api/session/context': editContext({draft: draft(), entry: null}),
        [`GET ${NOTES}`]: {json: notesState([note(0, 'Called')], {line: noteLine(0)})},
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url, {scope: 'frame-1', wait: false});
        await noteOpen(page);
        assert.equal(await page.textContent('dialog.notes-dialog h2'), 'Notes — Orders');
        assert.deepEqual(bed.server.requestsTo(`${NOTES}/open`), []);
        assert.deepEqual(bed.server.requestsTo(`${NOTES}/line/begin`), []);
      });
    });

test(
    'F4 in the row editor opens the notes with the row\'s text and keeps the row open',
    async () => {
      const row = modalRow();
      scriptWorld(bed.server, {
        'GET /api/schema': {json: notesSchema()},
        'GET /api/session/context': editContext(row),
        [`GET ${NOTES}`]: {json: {parent: row}},
        [`POST ${NOTES}/open`]: {json: notesState([note(0, 'Called')], {entry: row.entry})},
        [`POST ${NOTES}/close`]: {json: row},
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url, {scope: 'frame-1', wait: false});
        await page.waitForSelector(
            'dialog.line-dialog input[data-field="item"][data-entry-active="true"]');
        await page.fill('dialog.line-dialog input[data-field="item"]', 'Nut');
        await page.keyboard.press('F4');
        await page.waitForSelector('dialog.notes-dialog');
        await page.keyboard.press('Escape');
        await page.waitForSelector('dialog.notes-dialog', {state: 'detached'});
        await page.waitForSelector(
            'dialog.line-dialog input[data-field="item"][data-entry-active="true"]:not([readonly])');
        assert.equal(await page.inputValue('dialog.line-dialog input[data-field="item"]'), 'Nut');
        assert.deepEqual(
            bodiesOf(bed.server, `${NOTES}/open`),
            [{revision: 7, serial: 4, text: 'Nut', edited: true}]);
        assert.deepEqual(
            bodiesOf(bed.server, `${NOTES}/close`), [{revision: 7, serial: 4, save: false}]);
      });
    });

test('the Notes window\'s keys move, remove, add and save', async () => {
  const rows = [note(0, 'A'), note(1, 'B')];
  scriptWorld(bed.server, {
    'GET /api/schema': {json: notesSchema()},
    [`GET ${NOTES}`]: {json: {parent: {draft: draft()}}},
    [`POST ${NOTES}/open`]: {json: notesState(rows)},
    [`POST ${NOTES}/line/remove`]: {json: notesState([note(0, 'A', true), note(1, 'B')])},
    [`POST ${NOTES}/close`]: {json: {draft: draft()}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url);
    await page.keyboard.press('F4');
    await page.waitForSelector('dialog.notes-dialog');
    await page.focus('dialog.notes-dialog .notes-table');
    await page.keyboard.press('ArrowUp');
    await page.waitForFunction(
        () => document.querySelector('.notes-position')?.textContent === 'Note 1 of 2');
    await page.keyboard.press('Control+Backspace');
    await page.waitForSelector('.notes-table tr.removed.selected');
    await page.keyboard.press('PageDown');
    await page.waitForSelector('dialog.notes-dialog', {state: 'detached'});
    await settled(page);
    assert.deepEqual(
        bodiesOf(bed.server, `${NOTES}/line/remove`),
        [{revision: 7, serial: 4, relation: 'order_notes', index: 0, remove: true, text: ''}]);
    assert.deepEqual(
        bodiesOf(bed.server, `${NOTES}/close`), [{revision: 7, serial: 4, save: true}]);
  });
});

test(
    'notes resumed over a form with a row in its editor give the row back when they close',
    async () => {
      const row = modalRow();
      scriptWorld(bed.server, {
        'GET /api/schema': {json: notesSchema()},
        'GET /api/session/context': editContext(row),
        [`GET ${NOTES}`]: {json: notesState([note(0, 'Called')], {entry: row.entry})},
        [`POST ${NOTES}/close`]: {json: row},
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url, {scope: 'frame-1', wait: false});
        await page.waitForSelector('dialog.notes-dialog');
        assert.equal(await page.$('dialog.line-dialog'), null, 'the notes come first');
        await page.keyboard.press('Escape');
        await page.waitForSelector(
            'dialog.line-dialog input[data-field="item"][data-entry-active="true"]');
        assert.deepEqual(
            bodiesOf(bed.server, `${NOTES}/close`), [{revision: 7, serial: 4, save: false}]);
      });
    });

test(
    'a click into a note\'s text jumps there and leaves the caret at the clicked character',
    async () => {
      const text = 'Called about the invoice';
      const at = (/** @type {string} */ active) =>
          noteLine(0, {active, buffer: active === 'text' ? text : ''});
      const open = at('day');
      open.draft.values.text = text;
      const jumped = at('text');
      jumped.draft.values.text = text;
      scriptWorld(bed.server, {
        'GET /api/schema': {json: notesSchema()},
        [`GET ${NOTES}`]: {json: {parent: {draft: draft()}}},
        [`POST ${NOTES}/open`]: {json: notesState([note(0, text)])},
        [`POST ${NOTES}/line/begin`]: {json: notesState([note(0, text)], {line: open})},
        [`POST ${NOTES}/line`]: {json: notesState([note(0, text)], {line: jumped})},
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url);
        await page.keyboard.press('F4');
        await page.click('dialog.notes-dialog .notes-tools >> text=Edit note');
        await page.waitForSelector(
            'dialog.line-dialog input[data-field="day"][data-entry-active="true"]');
        const input = page.locator('dialog.line-dialog input[data-field="text"]');
        // Just right of the seventh character, by the input's own font.
        const x = await input.evaluate((node, prefix) => {
          const style = getComputedStyle(node);
          const context = /** @type {CanvasRenderingContext2D} */ (
              document.createElement('canvas').getContext('2d'));
          context.font = style.font;
          return parseFloat(style.paddingLeft) + parseFloat(style.borderLeftWidth) +
              context.measureText(prefix).width + 1;
        }, text.slice(0, 7));
        const box = /** @type {{height: number}} */ (await input.boundingBox());
        await input.click({position: {x, y: box.height / 2}});
        await noteOpen(page);
        await page.waitForTimeout(100);
        assert.deepEqual(
            bodiesOf(bed.server, `${NOTES}/line`).map(({action, field}) => ({action, field})),
            [{action: 'jump', field: 'text'}]);
        assert.deepEqual(
            await input.evaluate((node) => {
              const {selectionStart, selectionEnd} = /** @type {HTMLInputElement} */ (node);
              return [selectionStart, selectionEnd];
            }),
            [7, 7]);
      });
    });

test('a click past the end of a note\'s text leaves the caret at its end, where typing goes on', async () => {
  // A note as the notes file gives it: a character field padded with
  // blanks, typed through a scrolling picture.
  const schema = notesSchema();
  const fields = schema.entities.at(-1)?.fields ?? [];
  fields[1] = {...fields[1], width: 67, picture: '@!S60'};
  for (const text of ['', 'CALLED']) {
    const padded = text.padEnd(67);
    const at = (/** @type {string} */ active) =>
        noteLine(-1, {active, buffer: active === 'text' ? padded : '', picture: '@!S60'});
    const open = at('day');
    open.draft.values.text = padded;
    const jumped = at('text');
    jumped.draft.values.text = padded;
    scriptWorld(bed.server, {
      'GET /api/schema': {json: schema},
      [`GET ${NOTES}`]: {json: {parent: {draft: draft()}}},
      [`POST ${NOTES}/open`]: {json: notesState([])},
      [`POST ${NOTES}/line/begin`]: {json: notesState([], {line: open})},
      [`POST ${NOTES}/line`]: inTurn([
        {json: notesState([], {line: jumped})},
        {json: notesState([], {line: noteLine(-1, {question: SAVE_QUESTION})})},
      ]),
    });
    await withPage(bed.browser, async (page) => {
      await bootApp(page, bed.server.url);
      await page.keyboard.press('F4');
      await page.click('dialog.notes-dialog .notes-tools >> text=Add note');
      await page.waitForSelector(
          'dialog.line-dialog input[data-field="day"][data-entry-active="true"]');
      const input = page.locator('dialog.line-dialog input[data-field="text"]');
      // Near the right edge of the wide field, well past what it holds.
      const box = /** @type {{width: number, height: number}} */ (await input.boundingBox());
      await input.click({position: {x: box.width - 20, y: box.height / 2}});
      await noteOpen(page);
      // The jump has landed once the row's buttons are free again.
      await page.waitForSelector('dialog.line-dialog button:has-text("Keep row"):enabled');
      await page.keyboard.type(' GATE CODE 4411 R6');
      await page.keyboard.press('Enter');
      await page.waitForFunction(
          () => document.querySelector('dialog.command-box h2')?.textContent === 'Keep row');
      assert.deepEqual(
          bodiesOf(bed.server, `${NOTES}/line`).map(({action, text}) => ({action, text})).slice(1, 2),
          [{action: 'next', text: `${text} GATE CODE 4411 R6`}], JSON.stringify(text));
    });
  }
});
