import assert from 'node:assert/strict';
import {test} from 'node:test';

import {apiLog, APPLICATION_ME as ME, appSchema, bodiesOf, bootApp, D, draft, scriptWorld, statusOf} from './app-world.mjs';
import {testBed, withPage} from './browser.mjs';

const bed = testBed();

/**
 * The labels of a menu-bar group's items, "(off)" after a disabled one.
 * @param {import('playwright-core').Page} page
 * @param {string} name
 */
const menu = (page, name) => page.evaluate(
    (name) => [...document.querySelectorAll(`#menubar details[data-menu="${name}"] .menu-item`)]
                  .map(
                      (b) => `${b.querySelector('.menu-label')?.textContent}${
                          /** @type {HTMLButtonElement} */ (b).disabled ? ' (off)' : ''}`),
    name);

/**
 * Chooses an item of a menu-bar group.
 * @param {import('playwright-core').Page} page
 * @param {string} group
 * @param {string} label
 */
async function choose(page, group, label) {
  await page.locator(`#menubar details[data-menu="${group}"] > summary`).click();
  await page.locator(`#menubar details[data-menu="${group}"] .menu-item`, {hasText: label}).click();
}

/** @param {import('playwright-core').Page} page */
const calls = (page) => page.evaluate(() => /** @type {any} */ (window).calls ?? []);

test(
    'the application module adds its preferences, utilities and Help items to the menus',
    async () => {
      scriptWorld(bed.server, {'GET /api/me': ME});
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url);
        assert.deepEqual(await menu(page, 'Utilities'), [
          'Preferences',
          'Reload forms',
          'Show order 1002',
          'Tools',
          'Locked (off)',
          'Stock viewer (off)',
          'Change Date',
        ]);
        assert.deepEqual(
            await menu(page, 'Help'), ['Help', 'Contents and Index', 'Support', 'About']);
        await choose(page, 'Help', 'Support');
        await choose(page, 'Utilities', 'Preferences');
        await page.getByRole('menuitem', {name: 'Settings of ann'}).click();
        await page.waitForFunction(() => /** @type {any} */ (window).calls?.length === 2);
        assert.deepEqual(await calls(page), ['support', 'settings']);
      });
    });

test('a utility\'s result reads the forms again or shows the record it names', async () => {
  /** @type {[string, string[]][]} */
  const cases = [
    ['Reload forms', ['GET /api/schema', 'GET /api/reports']],
    ['Show order 1002', ['POST /api/open/orders']],
  ];
  for (const [label, requests] of cases) {
    scriptWorld(bed.server, {'GET /api/me': ME});
    await withPage(bed.browser, async (page) => {
      await bootApp(page, bed.server.url);
      bed.server.requests.length = 0;
      await choose(page, 'Utilities', label);
      await page.waitForFunction(() => /** @type {any} */ (window).calls?.length === 1);
      await page.waitForFunction(() => !(/** @type {any} */ (window).app.state.busy));
      const read = apiLog(bed.server).filter((r) => /schema|reports|open/.test(r));
      assert.deepEqual(read, requests, label);
    });
  }
  assert.deepEqual(bodiesOf(bed.server, '/api/open/orders'), [{id: ['1002']}]);
});

test('a viewer item opens its file\'s standalone window without a record', async () => {
  const schema = appSchema();
  const orders = schema.entities.find((/** @type {{name: string}} */ e) => e.name === 'orders');
  orders.windows[0].standalone = true;
  scriptWorld(bed.server, {
    'GET /api/me': ME,
    'GET /api/schema': {json: schema},
    'POST /api/window/0': {json: {on_hand: '3'}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url);
    await choose(page, 'Utilities', 'Stock viewer');
    await page.waitForFunction(() => /** @type {any} */ (window).calls?.length === 1);
    assert.deepEqual(await calls(page), [['stock', {on_hand: '3'}]]);
    assert.deepEqual(bodiesOf(bed.server, '/api/window/0'), [{query: {item: 'Bolt'}}]);
  });
});

test('preLogout answering false stops Exit', async () => {
  /** @type {[boolean, string[]][]} */
  const cases = [[true, []], [false, ['POST /api/session/end']]];
  for (const [refuse, ended] of cases) {
    scriptWorld(
        bed.server,
        {'GET /api/me': ME, 'POST /api/session/end': {json: {}}, 'POST /api/signout': {json: {}}});
    await withPage(bed.browser, async (page) => {
      await bootApp(page, bed.server.url);
      await page.evaluate((refuse) => (/** @type {any} */ (window).refuseLogout = refuse), refuse);
      await page.evaluate(() => /** @type {any} */ (window).app.exit());
      assert.deepEqual(await calls(page), ['preLogout']);
      assert.deepEqual(apiLog(bed.server).filter((r) => r === 'POST /api/session/end'), ended);
      assert.deepEqual(
          await page.evaluate(() => /** @type {any} */ (window).hostCalls), refuse ? [] : ['exit']);
    });
  }
});

test(
    'Change Date keeps its dialog for a bad date and reopens the shown record on success',
    async () => {
      scriptWorld(bed.server, {
        'GET /api/me': {json: {...ME.json, date_picture: '99/99/9999', application_module: false}},
        'POST /api/session/date': (r) => JSON.parse(r.body).date === '2026-02-30' ?
            {status: 400, json: {error: 'That date does not exist.'}} :
            {json: {business_date: '2027-01-04'}},
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url);
        assert.match(String((await statusOf(page)).context), /12\/21\/2026/);
        await choose(page, 'Utilities', 'Change Date');
        const input = page.locator('dialog[open] input[aria-label="New date"]');
        await input.waitFor();
        await page.keyboard.type('02302026');
        await page.keyboard.press('Enter');
        await page.waitForFunction(
            () => document.querySelector('dialog[open] .dialog-error')?.textContent);
        assert.equal(
            await page.textContent('dialog[open] .dialog-error'), 'That date does not exist.');
        assert.equal(
            await page.evaluate(() => document.activeElement?.getAttribute('aria-label')),
            'New date');
        bed.server.requests.length = 0;
        bed.server.script('POST', '/api/open/orders', {json: draft({draft: 'e'.repeat(32)})});
        await input.fill('');
        await input.focus();
        await page.keyboard.type('01042027');
        await page.keyboard.press('Enter');
        await page.waitForFunction(
            () => !document.querySelector('dialog[open]') &&
                !(/** @type {any} */ (window).app.state.busy));
        assert.deepEqual(bodiesOf(bed.server, '/api/session/date'), [{date: '2027-01-04'}]);
        assert.deepEqual(bodiesOf(bed.server, '/api/open/orders'), [{id: ['1001']}]);
        assert.deepEqual(
            bodiesOf(bed.server, `/api/close/${D}`).length, 1, 'the old draft is closed');
        assert.match(String((await statusOf(page)).context), /01\/04\/2027/);
      });
    });
