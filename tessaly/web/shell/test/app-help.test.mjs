import assert from 'node:assert/strict';
import {test} from 'node:test';

import {appSchema, bodiesOf, bootApp, childContext, D, helpAnswer, scriptWorld, statusOf, wire} from './app-world.mjs';
import {testBed, withPage} from './browser.mjs';

const bed = testBed();
const HELP = '/api/help/orders/code';
const SELECT = `/api/entry/${D}/select`;

/** The schema with a Help list declared on the code field. */
function helpSchema() {
  const schema = appSchema();
  const orders = schema.entities.find((/** @type {{name: string}} */ e) => e.name === 'orders');
  orders.fields.find((/** @type {{name: string}} */ f) => f.name === 'code').suggest = true;
  return schema;
}

/**
 * A context of an edit at the code field.
 * @param {object} [entry] changes to the entry state
 * @param {object} [view] changes to the view
 */
const editing = (entry = {}, view = {}) => ({
  json: {
    scope: 'frame-1',
    depth: 1,
    business_date: '2026-12-21',
    current: wire({active: 'code', picture: '', buffer: 'AL', page: 0, ...entry}),
    view: {key: '', form: 'main', page: 0, include_deleted: false, ...view},
  },
});

/** A Help page of two codes; the server chose its second column. */
const helpPage = helpAnswer(
    [['code', 'Code'], ['name', 'Name']],
    [
      {id: ['1'], version: 3, values: {code: 'ALPHA', name: 'First'}, cursor: ['First']},
      {id: ['2'], version: 5, values: {code: 'ALTO', name: 'Second'}, cursor: ['Second']},
    ],
    {column: 1, next: true, can_zoom: true});

/**
 * The Help requests' queries, without the draft's coordinates they all carry.
 * @returns {Record<string, string>[]}
 */
function helpQueries() {
  return bed.server.requests.filter((r) => r.path.startsWith(`${HELP}?`)).map((r) => {
    const query = Object.fromEntries(new URL(r.path, 'http://x').searchParams);
    assert.deepEqual([query.draft, query.revision, query.serial], [D, '7', '4']);
    const {draft: _d, revision: _r, serial: _s, ...rest} = query;
    return rest;
  });
}

/** @param {import('playwright-core').Page} page */
const browserOpen = (page) => page.waitForSelector('dialog.lookup-dialog .primary:not([disabled])');

/** @param {import('playwright-core').Page} page */
const browserClosed = (page) => page.waitForFunction(
    () => !document.querySelector('dialog.lookup-dialog') &&
        !(/** @type {any} */ (window).app.state.busy));

test('F1 on a field with a Help list loads it at the typed text and chooses the row', async () => {
  scriptWorld(bed.server, {
    'GET /api/schema': {json: helpSchema()},
    'GET /api/session/context': editing(),
    [`GET ${HELP}`]: helpPage,
    [`POST ${SELECT}`]: {json: wire({active: 'memo', picture: '', buffer: ''})},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    await page.keyboard.press('F1');
    await browserOpen(page);
    assert.equal(await page.textContent('dialog.lookup-dialog h2'), 'Code');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await browserClosed(page);
    assert.deepEqual(helpQueries(), [{column: 'auto', text: 'AL', from: 'first'}]);
    assert.deepEqual(
        bodiesOf(bed.server, SELECT),
        [{id: ['2'], version: 5, value: 'ALTO', revision: 7, serial: 4}]);
    assert.equal(await page.getAttribute('[data-entry-active="true"]', 'data-field'), 'memo');
    assert.equal(bed.server.requestsTo('/api/session/view').length, 1, 'the view is saved');
  });
});

test('a choice the field refuses shows the refusal in the browser, which stays open', async () => {
  scriptWorld(bed.server, {
    'GET /api/schema': {json: helpSchema()},
    'GET /api/session/context': editing(),
    [`GET ${HELP}`]: helpPage,
    [`POST ${SELECT}`]:
        {json: wire({active: 'code', picture: '', issues: {code: 'Code is closed.'}})},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    await page.keyboard.press('F1');
    await browserOpen(page);
    await page.keyboard.press('Enter');
    await page.waitForFunction(
        () => document.querySelector('dialog.lookup-dialog .dialog-error')?.textContent ===
            'Code is closed.');
    assert.equal(await page.locator('dialog.lookup-dialog').count(), 1);
  });
});

test('a pending selection opens the list at once; closing it cancels the selection', async () => {
  scriptWorld(bed.server, {
    'GET /api/schema': {json: helpSchema()},
    'GET /api/session/context': editing({lookup: 'AL'}),
    [`GET ${HELP}`]: helpPage,
    [`POST ${SELECT}`]: {json: wire({active: 'memo', picture: '', buffer: ''})},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1', wait: false});
    await browserOpen(page);
    assert.equal(
        await page.locator('dialog.lookup-dialog button', {hasText: 'F10'}).count(), 0,
        'no zoom from a pending selection');
    await page.keyboard.press('Escape');
    await browserClosed(page);
    assert.deepEqual(bodiesOf(bed.server, SELECT), [{cancelled: true, revision: 7, serial: 4}]);
  });
});

test('a pending selection on a field without a Help list is an error', async () => {
  scriptWorld(bed.server, {
    'GET /api/session/context': editing({lookup: 'AL'}),
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    assert.equal(
        (await statusOf(page)).message, 'This field selection needs a declared Help list.');
    assert.deepEqual(bed.server.requests.filter((r) => r.path.startsWith('/api/help/')), []);
  });
});

test(
    'F10 in the list parks the chosen row with the list\'s view, which the return reopens',
    async () => {
      scriptWorld(bed.server, {
        'GET /api/schema': {json: helpSchema()},
        'GET /api/session/context': editing(),
        [`GET ${HELP}`]: helpPage,
        [`POST /api/session/suspend/${D}`]: {json: {scope: 'frame-2', depth: 2}},
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url, {scope: 'frame-1'});
        bed.server.script('GET', '/api/session/context', childContext());
        await page.keyboard.press('F1');
        await browserOpen(page);
        await page.keyboard.press('PageDown');
        await browserOpen(page);
        await page.keyboard.press('F10');
        await browserClosed(page);
        const [parked] = bodiesOf(bed.server, `/api/session/suspend/${D}`);
        assert.deepEqual(parked.lookup, {id: ['1'], version: 3, value: 'ALPHA'});
        assert.equal(parked.text, undefined, 'the typed text is not parked');
        assert.deepEqual(parked.view.help, {
          column: 1,
          buffers: ['', 'AL'],
          from: 'after',
          at: ['Second'],
          field: 'code',
          selected: ['1']
        });
        assert.equal(await page.evaluate(() => /** @type {any} */ (window).app.state.depth), 2);
      });
      // the parent's view comes back with the list's state
      scriptWorld(bed.server, {
        'GET /api/schema': {json: helpSchema()},
        'GET /api/session/context': editing({}, {
          help: {
            column: 1,
            buffers: ['', 'AL'],
            from: 'after',
            at: ['Second'],
            field: 'code',
            selected: ['2']
          },
        }),
        [`GET ${HELP}`]: helpPage,
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url, {scope: 'frame-1', wait: false});
        await browserOpen(page);
        assert.deepEqual(helpQueries(), [{column: '1', text: '', from: 'after', at: '["Second"]'}]);
        assert.equal(
            await page.textContent('dialog.lookup-dialog tr[aria-selected="true"]'), 'ALTOSecond');
        assert.equal(await page.inputValue('[aria-label="Search Name"]'), 'AL');
      });
    });
