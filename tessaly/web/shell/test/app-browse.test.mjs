import assert from 'node:assert/strict';
import {test} from 'node:test';

import {apiLog, appSchema, bodiesOf, bootApp, D, draft, gate, scriptWorld, statusOf, step} from './app-world.mjs';
import {testBed, withPage} from './browser.mjs';

const bed = testBed();
const NEXT = 'e'.repeat(32);
const DELETED = '2026-12-01T10:00:00Z';

/**
 * A context showing a record at rest.
 * @param {object} row
 * @param {object} [view]
 */
const resting = (row, view = {}) => ({
  json: {
    scope: 'frame-1',
    depth: 1,
    business_date: '2026-12-21',
    current: {draft: row, entry: null},
    view: {key: '', form: 'main', page: 0, include_deleted: false, ...view},
  },
});

/** @param {import('playwright-core').Page} page */
const shownCode = (page) => page.evaluate(
    () => /** @type {HTMLInputElement|null} */ (document.querySelector('[data-field="code"]'))
              ?.value);

/**
 * Chooses an item of a menu-bar group by its label.
 * @param {import('playwright-core').Page} page
 * @param {string} group
 * @param {string} item
 */
async function menu(page, group, item) {
  await page.click(`#menubar details[data-menu="${group}"] > summary`);
  await page.click(`#menubar details[data-menu="${
      group}"] .menu-item:has(.menu-label:text-matches("^(✓ )?${item}$"))`);
}

test('moving past either end leaves the record, except First in an empty file', async () => {
  const status = (/** @type {import('./server.mjs').LoggedRequest} */ r) =>
      ({json: r.path.endsWith('draft=') ? {count: 340} : {count: 340, number: 12}});
  /** @type {[string, string, string|null, boolean][]} */
  const cases = [
    ['Next', 'from=after', 'ALPHA', false],
    ['Previous', 'from=before', 'ALPHA', false],
    ['First', 'from=first', '', true],
  ];
  for (const [item, from, code, closed] of cases) {
    scriptWorld(bed.server, {'GET /api/file-status/orders': status});
    await withPage(bed.browser, async (page) => {
      await bootApp(page, bed.server.url);
      bed.server.script('GET', '/api/search/orders', {json: {rows: []}});
      await step(page, () => menu(page, 'View', item));
      const searches = apiLog(bed.server).filter((r) => r.includes('/api/search/'));
      assert.match(searches[searches.length - 1], new RegExp(from), item);
      if (from !== 'from=first') assert.match(searches[searches.length - 1], /at=%5B%221001%22%5D/);
      assert.equal(await shownCode(page), code, item);
      assert.equal(bed.server.requestsTo(`/api/close/${D}`).length, closed ? 1 : 0, item);
      const row = await page.evaluate(() => /** @type {any} */ (window).app.state.row);
      assert.equal(row === null, closed, item);
      if (closed) {
        assert.ok(await page.locator('[data-field="number"]').count(), 'the empty form is shown');
        assert.match(String((await statusOf(page)).context), /· IDLE · # — Of: 340 ·/);
      }
    });
  }
});

test('turning Include Deletions off on a deleted record moves to the next record', async () => {
  scriptWorld(bed.server, {
    'GET /api/session/context': resting(draft({deleted_at: DELETED}), {include_deleted: true}),
    [`GET /api/navigation/${D}`]: (r) => ({
      json: r.path.includes('deleted=all') ?
          {first: true, next: true, last: true, cursor: ['1001'], included: true} :
          {first: true, next: true, last: true, cursor: ['1001'], included: false},
    }),
    'GET /api/search/orders': {json: {rows: [{id: ['1002'], cursor: ['1002'], values: {}}]}},
    'POST /api/open/orders': {json: draft({draft: NEXT, id: ['1002'], values: {code: 'BETA'}})},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    assert.match(String((await statusOf(page)).context), /· DELETED ·/);
    await step(page, () => menu(page, 'View', 'Include Deletions'));
    assert.deepEqual(bodiesOf(bed.server, '/api/session/view').at(-1)?.include_deleted, false);
    const searches = apiLog(bed.server).filter((r) => r.includes('/api/search/'));
    assert.deepEqual(
        searches, ['GET /api/search/orders?key=&from=after&limit=1&at=%5B%221001%22%5D']);
    assert.deepEqual(bodiesOf(bed.server, '/api/open/orders'), [{id: ['1002']}]);
    assert.equal(await shownCode(page), 'BETA');
    assert.equal(bed.server.requestsTo(`/api/close/${D}`).length, 1);
  });
});

test(
    'a virtual order chosen on a record without child rows shows the order\'s first record',
    async () => {
      scriptWorld(bed.server, {
        'GET /api/session/context': resting(draft({lines: {order_lines: []}})),
        'GET /api/search/orders':
            {json: {rows: [{id: ['1005'], cursor: ['A'], source: ['1005', '1'], values: {}}]}},
        'POST /api/virtual/orders': {
          json: draft({
            draft: NEXT,
            id: ['1005'],
            values: {code: 'GAMMA'},
            order: {key: 'by_item', relation: 'order_lines', source: ['1005', '1']},
          }),
        },
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url, {scope: 'frame-1'});
        await page.click('#menubar details[data-menu="View"] > summary');
        await page.locator('.menu-item', {hasText: 'Sort by'}).click();
        assert.deepEqual(
            await page.locator('.frame-popup-menu button').allTextContents(),
            ['✓ Entry order', 'Number', 'By item']);
        await step(
            page, () => page.locator('.frame-popup-menu button', {hasText: 'By item'}).click());
        assert.deepEqual(
            apiLog(bed.server).filter((r) => r.includes('/api/search/')),
            ['GET /api/search/orders?key=by_item&from=first&limit=1']);
        assert.deepEqual(
            bodiesOf(bed.server, '/api/virtual/orders'),
            [{key: 'by_item', source: ['1005', '1'], origin: D, deleted: false}]);
        assert.equal(await shownCode(page), 'GAMMA');
        assert.equal(bodiesOf(bed.server, '/api/session/view').at(-1)?.key, 'by_item');
        assert.match(
            String(await page.textContent('#menubar details[data-menu="View"] .submenu')),
            /^Sort by \[By item\]/);
      });
    });

test(
    'delete asks the guard, then the user, then answers the server\'s question with its token',
    async () => {
      const question = {
        id: 'qs.delete',
        title: 'Delete order',
        question: 'Also delete its lines?',
        buttons: [{id: 'yes', label: 'Yes'}, {id: 'no', label: 'No'}],
        default: 'no',
        cancel: 'no',
      };
      scriptWorld(bed.server, {
        [`GET /api/guard/${D}`]: {json: {}},
        [`POST /api/delete/${D}`]: (r) => ({
          json: JSON.parse(r.body).token ? draft({deleted_at: DELETED}) :
                                           {question, token: 'tok-1'},
        }),
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url);
        await menu(page, 'Edit', 'Delete');
        await page.waitForSelector('dialog[open]');
        assert.deepEqual(
            apiLog(bed.server).filter((r) => /\/api\/(guard|delete)\//.test(r)),
            [`GET /api/guard/${D}?action=delete`]);
        assert.deepEqual(
            await page.evaluate(
                () =>
                    [document.querySelector('dialog[open] h2')?.textContent,
                     document.querySelector('dialog[open] p')?.textContent,
                     document.activeElement?.textContent,
        ]),
            ['Delete', 'Delete this order?', 'Cancel']);
        await page.getByRole('button', {name: 'Delete', exact: true}).click();
        await page.waitForSelector('dialog[open] >> text=Also delete its lines?');
        await page.getByRole('button', {name: 'Yes'}).click();
        await page.waitForFunction(() => !(/** @type {any} */ (window).app.state.busy));
        assert.deepEqual(
            bodiesOf(bed.server, `/api/delete/${D}`),
            [{prompt: true}, {token: 'tok-1', button: 'yes'}]);
        assert.match(String((await statusOf(page)).context), /· DELETED ·/);
      });
    });

test('a guard\'s refusal stops a delete with its sentence', async () => {
  scriptWorld(bed.server, {
    [`GET /api/guard/${D}`]: {status: 422, json: {error: 'The order has invoices.'}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url);
    await step(page, () => menu(page, 'Edit', 'Delete'));
    assert.equal((await statusOf(page)).message, 'The order has invoices.');
    assert.equal(await page.locator('dialog[open]').count(), 0);
    assert.deepEqual(bed.server.requestsTo(`/api/delete/${D}`), []);
  });
});

test('a failed navigation to a record brings back the file, order, form and page', async () => {
  scriptWorld(
      bed.server, {'POST /api/open/lines': {status: 404, json: {error: 'record not found'}}});
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url);
    await step(page, () => menu(page, 'Forms', 'Order detail'));
    await step(page, () => page.getByRole('button', {name: 'Next page'}).click());
    const view = () => page.evaluate(() => {
      const s = /** @type {any} */ (window).app.state;
      return [s.entity.name, s.key?.name, s.form, s.page, s.includeDeleted, s.row?.draft];
    });
    const before = await view();
    assert.deepEqual(before, ['orders', '', 'detail', 1, false, D]);
    const failed = await page.evaluate(
        () => /** @type {any} */ (window)
                  .app.followNavigation({entity: 'lines', id: ['1001', '1']})
                  .then(() => '', (/** @type {Error} */ e) => e.message));
    assert.equal(failed, 'record not found');
    assert.deepEqual(await view(), before);
    assert.equal(await page.textContent('.form-screen'), 'Lines · Page 2 of 2');
  });
});

test('only the newest navigation read is kept', async () => {
  let reads = 0;
  scriptWorld(bed.server);
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url);
    // The older read is answered only once the newer one has been shown.
    const older = gate();
    bed.server.script('GET', `/api/navigation/${D}`, async () => {
      reads++;
      if (reads > 1) return {json: {first: true, next: true, cursor: ['new'], included: true}};
      await older.shut;
      return {json: {first: true, next: false, cursor: ['old'], included: true}};
    });
    const both = page.evaluate(async () => {
      const app = /** @type {any} */ (window).app;
      await Promise.all([app.refreshNavigation(), app.refreshNavigation()]);
      return app.state.nav;
    });
    await page.waitForFunction(
        () => /** @type {any} */ (window).app.state.nav?.cursor?.[0] === 'new');
    older.open();
    const nav = await both;
    assert.deepEqual(nav, {first: true, next: true, cursor: ['new'], included: true});
    assert.equal(await page.locator('#toolbar [data-command="next"]').isEnabled(), true);
  });
});

test('a stored row of a line table opens in its own file when that file has forms', async () => {
  /** @type {[string, boolean, unknown[]][]} */
  const cases = [
    ['with forms', true, [{id: ['1001', '2']}]],
    ['without forms', false, []],
  ];
  for (const [name, forms, opened] of cases) {
    const schema = appSchema();
    const lines = schema.entities.find((/** @type {{name: string}} */ e) => e.name === 'lines');
    lines.forms = forms ? [{
      name: 'line',
      title: 'Line',
      screens: [{title: 'Line', regions: [{rows: [['item', 'qty']]}]}]
    }] :
                          null;
    scriptWorld(bed.server, {
      'GET /api/schema': {json: schema},
      'GET /api/session/context': resting(draft(), {page: 1}),
      'POST /api/open/lines': {
        json: {
          draft: NEXT,
          entity: 'lines',
          id: ['1001', '2'],
          revision: 1,
          values: {item: 'Bolt', qty: '4'}
        }
      },
      'GET /api/file-status/lines': {json: {count: 6, number: 2}},
    });
    await withPage(bed.browser, async (page) => {
      await bootApp(page, bed.server.url, {scope: 'frame-1'});
      await page.dblclick('#record tr[data-line="1"] td');
      await page.waitForTimeout(100);
      await page.waitForFunction(() => !(/** @type {any} */ (window).app.state.busy));
      assert.deepEqual(bodiesOf(bed.server, '/api/open/lines'), opened, name);
      const shown = await page.evaluate(() => /** @type {any} */ (window).app.state.entity.name);
      assert.equal(shown, forms ? 'lines' : 'orders', name);
      assert.equal(bed.server.requestsTo(`/api/close/${D}`).length, forms ? 1 : 0, name);
    });
  }
});
