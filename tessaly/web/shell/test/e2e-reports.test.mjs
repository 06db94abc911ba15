// The shell's reports against the real server: the order list chosen from
// the toolbar, its parameter picked from Help, its question answered, the
// preview shown and the HTML downloaded, and a run recovered after a
// reload.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {answerBox, settled} from './app-world.mjs';
import {e2eBed, booted, signedIn} from './e2e.mjs';

const bed = e2eBed();
const MARKER = 'tessaly.pending-report.v1';

/**
 * Chooses the order list from the toolbar's reports and waits for its
 * parameters.
 * @param {import('playwright-core').Page} page
 */
async function openOrderList(page) {
  await page.click('#toolbar [data-command="print"]');
  await page.click('.frame-popup-menu >> text=Order list');
  await page.waitForSelector('dialog.getbox-dialog[data-parameter-reader="true"]');
}

test('the order list runs with a customer from Help, asks first and shows its file', async () => {
  await signedIn(bed.browser, async (page) => {
    await openOrderList(page);
    await page.keyboard.press('F1');
    await page.waitForSelector('dialog.lookup-dialog .primary:not([disabled])');
    await page.click('dialog.lookup-dialog .primary');
    await page.waitForSelector('dialog.lookup-dialog', {state: 'detached'});
    await page.keyboard.press('PageDown');
    assert.equal(await answerBox(page, 'Order list', 'ok'), 'Print the order list?');
    await page.waitForSelector('dialog.report-dialog');
    assert.equal(await page.textContent('dialog.report-dialog h2'), 'Reports — Order list');
    await page.waitForSelector('dialog.report-dialog button.primary:not([disabled])');
    const preview = page.frameLocator('dialog.report-dialog iframe');
    await preview.locator('text=A3').first().waitFor();
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.click('dialog.report-dialog >> text=Download HTML'),
    ]);
    assert.equal(download.suggestedFilename(), 'ORDLIST.html');
    await page.keyboard.press('Escape');
    await page.waitForSelector('dialog.report-dialog', {state: 'detached'});
    await settled(page);
    assert.equal(
        await page.evaluate((key) => sessionStorage.getItem(key), MARKER), null,
        'a closed run leaves nothing to recover');
  });
});

test('a run asking its question when the page reloads is recovered and shown', async () => {
  await signedIn(bed.browser, async (page) => {
    await openOrderList(page);
    await page.keyboard.press('PageDown');
    await page.waitForSelector('dialog.command-box');
    const marker = await page.evaluate((key) => sessionStorage.getItem(key), MARKER);
    assert.ok(marker, 'the run is kept for recovery');
    await Promise.all([page.waitForEvent('load'), page.reload()]);
    // The shell reads the run back and asks its question again.
    assert.equal(await answerBox(page, 'Order list', 'ok'), 'Print the order list?');
    await page.waitForSelector('dialog.report-dialog');
    await page.waitForSelector('dialog.report-dialog button.primary:not([disabled])');
    await page.keyboard.press('Escape');
    await page.waitForSelector('dialog.report-dialog', {state: 'detached'});
    await booted(page);
    assert.equal(await page.evaluate((key) => sessionStorage.getItem(key), MARKER), null);
  });
});

test('the question\'s Cancel ends the run with nothing to show', async () => {
  await signedIn(bed.browser, async (page) => {
    await openOrderList(page);
    await page.keyboard.press('PageDown');
    await answerBox(page, 'Order list', 'cancel');
    await settled(page);
    assert.equal(await page.$('dialog.report-dialog'), null);
    assert.equal(await page.evaluate((key) => sessionStorage.getItem(key), MARKER), null);
  });
});
