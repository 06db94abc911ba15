import assert from 'node:assert/strict';
import {test} from 'node:test';

import {APPLICATION_ME as ME, bootApp, scriptWorld, statusOf} from './app-world.mjs';
import {testBed, withPage} from './browser.mjs';

const bed = testBed();

/**
 * Boots with the application module and opens the printers host file from
 * the toolbar.
 * @param {import('playwright-core').Page} page
 */
async function openPrinters(page) {
  scriptWorld(bed.server, {'GET /api/me': ME});
  await bootApp(page, bed.server.url);
  await page.getByRole('button', {name: 'Printers'}).click();
  await page.waitForSelector('#record input[aria-label="Printer name"]');
  await idle(page);
}

/** @param {import('playwright-core').Page} page */
const idle = (page) => page.waitForFunction(() => !(/** @type {any} */ (window).app.state.busy));

/**
 * The status line's mode and position, and the shown name. @param {import('playwright-core').Page}
 * page
 */
async function shown(page) {
  const context = String((await statusOf(page)).context);
  const at = /· (\w+) · # (\S+) Of: (\d+)/.exec(context);
  return [
    at?.[1], at?.[2], at?.[3], await page.inputValue('#record input[aria-label="Printer name"]')
  ];
}

/** @param {import('playwright-core').Page} page @param {string} label */
async function tool(page, label) {
  await page.getByRole('button', {name: label, exact: true}).click();
  await idle(page);
}

test('a host file is listed among the files and moves by its rows', async () => {
  await withPage(bed.browser, async (page) => {
    scriptWorld(bed.server, {'GET /api/me': ME});
    await bootApp(page, bed.server.url);
    await page.locator('#menubar details[data-menu="File"] > summary').click();
    await page.locator('#menubar details[data-menu="File"] .menu-item', {hasText: 'Open'}).click();
    assert.ok(await page.getByRole('menuitem', {name: 'Printers'}).isVisible());
    await page.keyboard.press('Escape');
    await page.getByRole('button', {name: 'Printers'}).click();
    await page.waitForSelector('#record input[aria-label="Printer name"]');
    await idle(page);
    assert.deepEqual(await shown(page), ['IDLE', '3', '3', 'Label']);
    /** @type {[string, string[]][]} */
    const cases = [
      ['First record', ['IDLE', '1', '3', 'Laser']],
      ['Next record', ['IDLE', '2', '3', 'Inkjet']],
      ['Last record', ['IDLE', '3', '3', 'Label']],
      ['Previous record', ['IDLE', '2', '3', 'Inkjet']],
    ];
    for (const [label, after] of cases) {
      await tool(page, label);
      assert.deepEqual(await shown(page), after, label);
    }
  });
});

test(
    'a host file adds a row, saves it as current, and leaves an unchanged edit without saving',
    async () => {
      await withPage(bed.browser, async (page) => {
        await openPrinters(page);
        await tool(page, 'New');
        assert.deepEqual(await shown(page), ['ADD', '3', '3', '']);
        await page.fill('#record input[aria-label="Printer name"]', 'Plotter');
        await tool(page, 'Save');
        assert.deepEqual(await shown(page), ['IDLE', '4', '4', 'Plotter']);
        assert.equal((await statusOf(page)).message, 'Saved.');
        await tool(page, 'Edit');
        assert.equal((await shown(page))[0], 'EDIT');
        await tool(page, 'Save');
        assert.deepEqual(await shown(page), ['IDLE', '4', '4', 'Plotter']);
        assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).calls), ['save']);
      });
    });

test('Search and Display finds rows by the trimmed text in upper case', async () => {
  await withPage(bed.browser, async (page) => {
    await openPrinters(page);
    await page.getByRole('button', {name: 'Search and Display'}).click();
    await page.waitForSelector('dialog.lookup-dialog .primary:not([disabled])');
    assert.equal(
        await page.textContent('dialog.lookup-dialog h2'), 'Search and Display — Printers');
    await page.keyboard.type(' ink ');
    await page.waitForFunction(
        () => document.querySelectorAll('dialog.lookup-dialog tbody tr').length === 1);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.querySelector('dialog.lookup-dialog'));
    await idle(page);
    assert.deepEqual(await shown(page), ['IDLE', '2', '3', 'Inkjet']);
  });
});
