import assert from 'node:assert/strict';
import {test} from 'node:test';

import {appSchema, bodiesOf, bootApp, childContext, D, editContext, helpAnswer, inTurn, SAVE_QUESTION, scriptWorld, statusOf, until, wire} from './app-world.mjs';
import {openModule, testBed, withPage} from './browser.mjs';

const bed = testBed();
const LINE_PATH = `/api/entry/${D}/line`;

/** The schema with a Help list on the rows' item field. */
function lineSchema() {
  const schema = appSchema();
  const lines = schema.entities.find((/** @type {{name: string}} */ e) => e.name === 'lines');
  lines.fields.find((/** @type {{name: string}} */ f) => f.name === 'item').suggest = true;
  return schema;
}

/**
 * The record's wire with the second order line open in the row editor.
 * @param {object} [row] changes to the row's entry state
 */
function rowOpen(row = {}) {
  return wire({active: '$lines.order_lines', picture: ''}, {
    line: {
      relation: 'order_lines',
      index: 1,
      composed: false,
      draft: {
        draft: 'l'.repeat(32),
        entity: 'lines',
        revision: 2,
        values: {item: 'Bolt', qty: '4', price: '1.25'}
      },
      entry: {
        fields: [{name: 'item'}, {name: 'qty'}, {name: 'price'}],
        active: 'item',
        picture: '',
        buffer: 'Bolt',
        issues: null,
        can_duplicate: false,
        ...row
      },
    },
  });
}


/** @param {import('playwright-core').Page} page */
const editorOpen = (page) =>
    page.waitForSelector('dialog.line-dialog input[data-field="item"][data-entry-active="true"]');

/** @param {import('playwright-core').Page} page */
const editorClosed = (page) => page.waitForFunction(
    () => !document.querySelector('dialog.line-dialog') &&
        !(/** @type {any} */ (window).app.state.busy));

/** @param {import('playwright-core').Page} page */
const buttons = (page) => page.evaluate(
    () => [...document.querySelectorAll('dialog.line-dialog .dialog-actions button')].map(
        (b) => [b.textContent, /** @type {HTMLButtonElement} */ (b).disabled]));

test('the row editor steps the row and asks its save question as "Keep row"', async () => {
  scriptWorld(bed.server, {
    'GET /api/schema': {json: lineSchema()},
    'GET /api/session/context': editContext(rowOpen()),
    [`POST ${LINE_PATH}`]: inTurn([
      {json: rowOpen({active: 'qty', buffer: '4', can_duplicate: true})},
      {json: rowOpen({active: 'qty', question: SAVE_QUESTION})},
      {json: wire({active: '$lines.order_lines', picture: ''})},
    ]),
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1', wait: false});
    await editorOpen(page);
    assert.equal(await page.textContent('dialog.line-dialog h2'), 'Edit Line');
    assert.equal(
        await page.textContent('dialog.line-dialog .form-notice'),
        'Choose Save on the main form to keep these changes.');
    assert.deepEqual(await buttons(page), [
      ['F1 Help', false],
      ['F2 Duplicate', true],
      ['F10 New session', false],
      ['Keep row', false],
      ['Cancel row', false],
    ]);
    await page.keyboard.press('Tab');
    await page.waitForSelector(
        'dialog.line-dialog input[data-field="qty"][data-entry-active="true"]');
    assert.deepEqual(
        (await buttons(page))[1], ['F2 Duplicate', false], 'Duplicate follows the row');
    await page.keyboard.press('PageDown');
    await page.waitForSelector('dialog.command-box');
    assert.deepEqual(
        await page.evaluate(
            () =>
                [document.querySelector('dialog.command-box h2')?.textContent,
                 document.querySelector('dialog.command-box p')?.textContent,
                 document.querySelector('dialog.command-box [data-button="save"]')?.textContent,
    ]),
        [
          'Keep row', 'Keep this row? Choose Save on the main form to keep your changes.',
          'Keep row'
        ]);
    await page.keyboard.press('Enter');
    await editorClosed(page);
    const row = {revision: 7, serial: 4, line_revision: 2};
    assert.deepEqual(bodiesOf(bed.server, LINE_PATH), [
      {action: 'next', text: 'Bolt', edited: false, ...row},
      {action: 'save', text: '4', edited: false, ...row},
      {
        action: 'answer',
        answer: {id: 'tessaly.save', facts: '', button: 'save', cancelled: false},
        ...row
      },
    ]);
  });
});

test('F10 in the row parks the form with the row\'s text', async () => {
  scriptWorld(bed.server, {
    'GET /api/schema': {json: lineSchema()},
    'GET /api/session/context': editContext(rowOpen()),
    [`POST /api/session/suspend/${D}`]: {json: {scope: 'frame-2', depth: 2}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1', wait: false});
    await editorOpen(page);
    bed.server.script('GET', '/api/session/context', childContext());
    await page.fill('dialog.line-dialog input[data-field="item"]', 'Nut');
    await page.keyboard.press('F10');
    await editorClosed(page);
    const [parked] = bodiesOf(bed.server, `/api/session/suspend/${D}`);
    assert.deepEqual(
        [parked.text, parked.edited, parked.serial, parked.line_revision], ['Nut', true, 4, 2]);
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).app.state.depth), 2);
  });
});

test('a gone form closes the row editor and ends the edit', async () => {
  scriptWorld(bed.server, {
    'GET /api/session/context': editContext(rowOpen()),
    [`POST ${LINE_PATH}`]: {status: 410, json: {error: 'This form is no longer open.'}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1', wait: false});
    await editorOpen(page);
    await page.keyboard.press('Tab');
    await editorClosed(page);
    assert.equal((await statusOf(page)).message, 'This form is no longer open.');
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).app.state.entry), null);
    assert.deepEqual(bodiesOf(bed.server, '/api/open/orders'), [{id: ['1001']}]);
  });
});

test('a Help zoom from a row parks the chosen row with the list\'s view', async () => {
  scriptWorld(bed.server, {
    'GET /api/schema': {json: lineSchema()},
    'GET /api/session/context': editContext(rowOpen()),
    'GET /api/help/lines/item': helpAnswer(
        [['name', 'Name']], [{id: ['9'], version: 4, values: {name: 'Bolt M8'}, cursor: ['B']}],
        {positioned: true, can_zoom: true}),
    [`POST /api/session/suspend/${D}`]: {json: {scope: 'frame-2', depth: 2}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1', wait: false});
    await editorOpen(page);
    bed.server.script('GET', '/api/session/context', childContext());
    await page.keyboard.press('F1');
    await page.waitForSelector('dialog.lookup-dialog .primary:not([disabled])');
    const [help] = bed.server.requests.filter((r) => r.path.startsWith('/api/help/lines/item?'));
    assert.deepEqual(Object.fromEntries(new URL(help.path, 'http://x').searchParams), {
      column: 'auto',
      text: 'Bolt',
      from: 'first',
      draft: D,
      revision: '7',
      serial: '4',
      line_revision: '2',
    });
    await page.keyboard.press('F10');
    await editorClosed(page);
    const [parked] = bodiesOf(bed.server, `/api/session/suspend/${D}`);
    assert.deepEqual(parked.lookup, {id: ['9'], version: 4, value: 'Bolt M8'});
    assert.deepEqual(
        parked.view.help,
        {column: 0, buffers: ['Bolt'], from: 'first', at: null, field: 'item', selected: ['9']});
    assert.equal(parked.line_revision, 2);
  });
});

test(
    'without a host for child sessions a new-record lookup fails with its own message',
    async () => {
      scriptWorld(bed.server, {[`GET /api/entry/${D}`]: {json: rowOpen({lookup_new: true})}});
      await withPage(bed.browser, async (page) => {
        await openModule(page, bed.server.url, 'line-dialog');
        await page.evaluate((state) => {
          const w = /** @type {any} */ (window);
          w.shellModule.editLine({
            state,
            schema: {},
            child: {
              name: 'lines',
              label: 'Line',
              fields: [{name: 'item', label: 'Item', type: 'text'}]
            },
            columns: ['item'],
          });
        }, rowOpen({lookup_new: true}));
        await page.waitForFunction(
            () => document.querySelector('dialog.line-dialog .dialog-error')?.textContent ===
                'New-record lookup sessions are unavailable in this host.');
        assert.deepEqual(
            await page.evaluate(
                () => [...document.querySelectorAll('dialog.line-dialog .dialog-actions button')]
                          .map((b) => b.textContent)),
            ['F1 Help', 'F2 Duplicate', 'Keep row', 'Cancel row'], 'no New session without a host');
      });
    });

/**
 * The schema with a card geometry for the order lines: the item and a
 * flag side by side, and a button that looks the price up from the
 * quantity.
 */
function cardSchema() {
  const schema = appSchema();
  const lines = schema.entities.find((/** @type {{name: string}} */ e) => e.name === 'lines');
  lines.fields.push({name: 'taxed', label: 'Taxed', type: 'bool'});
  const orders = schema.entities.find((/** @type {{name: string}} */ e) => e.name === 'orders');
  const field = (/** @type {string} */ name, /** @type {number} */ x, /** @type {number} */ y) =>
      ({id: name, kind: 'field', field: name, bounds: [x, y, 180, 24]});
  orders.layouts.main = {
    screens: [],
    cards: {
      order_lines: {
        width: 400,
        height: 100,
        font_size: 16,
        controls: [
          field('item', 0, 0),
          field('taxed', 200, 0),
          field('qty', 0, 50),
          {id: 'look', kind: 'button', bounds: [200, 50, 100, 30], action: 'price', target: 'qty'},
        ],
      },
    },
  };
  return schema;
}

test(
    'the row editor lays the row out by its card geometry, with its buttons and toggles',
    async () => {
      const gets = [{name: 'item'}, {name: 'taxed'}, {name: 'qty'}];
      const shortcuts = [{name: 'price', label: 'Price'}];
      const at = (/** @type {string} */ active, /** @type {string} */ buffer) =>
          rowOpen({fields: gets, shortcuts, active, buffer});
      scriptWorld(bed.server, {
        'GET /api/schema': {json: cardSchema()},
        'GET /api/session/context': editContext(at('item', 'Bolt')),
        [`POST ${LINE_PATH}`]: inTurn([
          {json: at('taxed', 'false')},
          {json: at('qty', '4')},
          {json: at('qty', '4')},
        ]),
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url, {scope: 'frame-1', wait: false});
        await editorOpen(page);
        assert.deepEqual(
            await page.evaluate(() => {
              const canvas = document.querySelector('dialog.line-dialog .frame-layout');
              return [...(canvas?.querySelectorAll('.layout-control') ?? [])].map(
                  (n) =>
                      [n.querySelector('[data-field]')?.getAttribute('data-field') ?? n.textContent,
                       /** @type {HTMLElement} */ (n).style.left,
                       /** @type {HTMLElement} */ (n).style.top]);
            }),
            [
              ['item', '0%', '0%'], ['taxed', '50%', '0%'], ['qty', '0%', '50%'],
              ['Price', '50%', '50%']
            ]);
        await page.click('dialog.line-dialog input[data-field="taxed"]');
        await page.waitForSelector(
            'dialog.line-dialog input[data-field="taxed"][data-entry-active="true"]:checked');
        await page.click('dialog.line-dialog [data-entry-action="price"]');
        await page.waitForFunction(
            () => document.querySelector(
                      'dialog.line-dialog [data-entry-action="price"]:not([disabled])') &&
                !document.querySelector('dialog.line-dialog button.primary[disabled]'));
        await until(() => bodiesOf(bed.server, LINE_PATH).length >= 3);
        const row = {revision: 7, serial: 4, line_revision: 2};
        assert.deepEqual(bodiesOf(bed.server, LINE_PATH), [
          {action: 'jump', field: 'taxed', text: 'Bolt', edited: false, ...row},
          {action: 'jump', field: 'qty', text: 'true', edited: true, ...row},
          {action: 'shortcut', name: 'price', text: '4', edited: false, ...row},
        ]);
      });
    });
