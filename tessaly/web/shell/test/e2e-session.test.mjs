// The shell against the real server: sign-in, the session's end when the
// server goes away, and Exit.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {statusOf, step} from './app-world.mjs';
import {withPage} from './browser.mjs';
import {booted, e2eBed, menu, shown, signedIn, signIn, startServer} from './e2e.mjs';

const bed = e2eBed();

test('a temporary password is changed, the shell boots to the last order and browses', async () => {
  await signedIn(bed.browser, async (page) => {
    assert.equal(await shown(page, 'ORDNO'), 'A3');
    assert.match(String((await statusOf(page)).context), /· IDLE · # 3 Of: 3 ·/);
    /** @type {[string, string][]} */
    const moves = [['First', 'A1'], ['Next', 'A2'], ['Last', 'A3'], ['Previous', 'A2']];
    for (const [item, order] of moves) {
      await step(page, () => menu(page, 'View', item));
      assert.equal(await shown(page, 'ORDNO'), order, item);
    }
  });
});

test(
    'a server killed and started again in mid-edit ends the session, and reopening signs in',
    async () => {
      let server = await startServer();
      try {
        await withPage(bed.browser, async (page) => {
          await signIn(page, server.url);
          await step(page, () => page.keyboard.press('Control+e'));
          await page.keyboard.type('A9');
          await server.kill();
          server = await startServer(server.url);
          await page.keyboard.press('Tab');
          await page.waitForSelector('text=Session expired', {timeout: 10000});
          assert.equal(
              (await statusOf(page)).message, 'Session expired — reopen the application.');
          await Promise.all([
            page.waitForEvent('load'),
            page.getByRole('button', {name: 'Reopen application'}).click(),
          ]);
          await page.waitForSelector('.signin-panel h2');
        });
      } finally {
        await server.kill();
      }
    });

test('Exit ends the session and signs out', async () => {
  await signedIn(bed.browser, async (page, context) => {
    await menu(page, 'File', 'Exit');
    await page.waitForFunction(() => /** @type {any} */ (window).hostCalls.includes('exit'));
    assert.deepEqual(await context.cookies(), []);
    await page.reload();
    await page.waitForSelector('.signin-panel h2');
  });
});

test('F10 in mid-edit opens a second session, and its Exit returns to the edit', async () => {
  await signedIn(bed.browser, async (page) => {
    await step(page, () => page.keyboard.press('Control+e'));
    await step(page, () => page.keyboard.press('F10'));
    assert.match(String((await statusOf(page)).context), /^Session 2 · IDLE ·/);
    await step(page, () => menu(page, 'View', 'First'));
    assert.equal(await shown(page, 'ORDNO'), 'A1');
    await step(page, () => page.locator('#palette button', {hasText: 'Exit Session 2'}).click());
    assert.match(String((await statusOf(page)).context), /^Session 1 · EDIT ·/);
    assert.equal(await shown(page, 'ORDNO'), 'A3');
  });
});

test('a reload in mid-edit resumes the edit at the same GET', async () => {
  await signedIn(bed.browser, async (page) => {
    await step(page, () => page.keyboard.press('Control+e'));
    await step(page, () => page.keyboard.press('Tab'));
    const active = await page.evaluate(
        () => /** @type {HTMLElement|null} */ (document.activeElement)?.dataset.field);
    assert.equal(active, 'CUSTNO');
    await page.reload();
    await booted(page);
    assert.match(String((await statusOf(page)).context), /^Session 1 · EDIT ·/);
    assert.equal(
        await page.getAttribute('[data-entry-active="true"]', 'data-field'), 'CUSTNO');
  });
});
