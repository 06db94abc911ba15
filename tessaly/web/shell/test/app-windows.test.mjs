import assert from 'node:assert/strict';
import {test} from 'node:test';

import {appSchema, bodiesOf, bootApp, D, editContext, scriptWorld, statusOf, until, wire} from './app-world.mjs';
import {testBed, withPage} from './browser.mjs';

const bed = testBed();

/** The schema whose orders declare a stock window (F7) and a go-to window (F9). */
function windowSchema() {
  const schema = appSchema();
  const orders = schema.entities.find((/** @type {{name: string}} */ e) => e.name === 'orders');
  orders.windows = [
    {id: 0, key: 'F7', label: 'Stock', shortcut: 'stock'},
    {id: 1, key: 'F9', label: 'Go to', shortcut: 'go'},
  ];
  return schema;
}

/**
 * The palette's window keys and whether each is enabled. @param {import('playwright-core').Page}
 * page
 */
const paletteWindows = (page) => page.evaluate(
    () => [...document.querySelectorAll('[data-window-key]')].map(
        (b) =>
            [b.getAttribute('data-window-key'), !(/** @type {HTMLButtonElement} */ (b)).disabled]));

test('at rest a window\'s navigation is followed', async () => {
  scriptWorld(bed.server, {
    'GET /api/schema': {json: windowSchema()},
    [`POST /api/window/1/${D}`]: {json: {}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url);
    assert.deepEqual(await paletteWindows(page), [['F7', true], ['F9', true]]);
    bed.server.requests.length = 0;
    await page.keyboard.press('F9');
    await until(() => bed.server.requestsTo('/api/open/orders').length > 0);
    assert.deepEqual(bodiesOf(bed.server, `/api/window/1/${D}`), [{revision: 7, query: {}}]);
    assert.deepEqual(bodiesOf(bed.server, '/api/open/orders'), [{id: ['1002']}]);
  });
});

test(
    'during an edit a window answers the READ as its shortcut, and only when offered', async () => {
      /** @type {[object[], boolean][]} */
      const cases = [[[{name: 'stock'}], true], [[{name: 'other'}], false]];
      for (const [shortcuts, offered] of cases) {
        scriptWorld(bed.server, {
          'GET /api/schema': {json: windowSchema()},
          'GET /api/session/context':
              editContext(wire({active: 'code', picture: '', buffer: 'AB', shortcuts})),
          [`POST /api/window/0/${D}`]: {json: {on_hand: '12'}},
          [`POST /api/entry/${D}`]: {json: wire({active: 'memo', picture: '', shortcuts})},
        });
        await withPage(bed.browser, async (page) => {
          await bootApp(page, bed.server.url, {scope: 'frame-1'});
          await page.evaluate(() => (/** @type {any} */ (window).windowAnswer = {qty: '5'}));
          assert.deepEqual((await paletteWindows(page))[0], ['F7', offered]);
          await page.keyboard.press('F7');
          if (offered)
            await page.waitForSelector('[data-field="memo"][data-entry-active="true"]');
          else
            await page.waitForTimeout(200);
          assert.deepEqual(
              await page.evaluate(() => /** @type {any} */ (window).calls ?? []),
              offered ? [['stock', {on_hand: '12'}]] : []);
          assert.deepEqual(
              bodiesOf(bed.server, `/api/entry/${D}`),
              offered ? [{
                action: 'shortcut',
                revision: 7,
                serial: 4,
                text: 'AB',
                edited: false,
                name: 'stock',
                args: {qty: '5'}
              }] :
                        []);
        });
      }
    });

test('a READ asking for a window its shortcuts do not list fails', async () => {
  scriptWorld(bed.server, {
    'GET /api/schema': {json: windowSchema()},
    'GET /api/session/context':
        editContext(wire({active: 'code', picture: '', window: 'stock', shortcuts: []})),
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    assert.equal((await statusOf(page)).message, 'Function window unavailable');
    assert.deepEqual(bed.server.requests.filter((r) => r.path.startsWith('/api/window/')), []);
  });
});
