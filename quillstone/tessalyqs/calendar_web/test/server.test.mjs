// The calendar window in headless chromium against the real program: the
// test program serves the legacy workspace with the calendar fixture (two
// jobs of ZZCREW on 2031-03-20, one named with markup), the user signs in,
// and the shell's own window path loads the served module with its loader
// over the window's route. The tests share one run of the program and
// follow each other. Its path comes from TY_QS_E2E_SERVER, which ctest sets.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {launchChromium} from '../../../../tessaly/web/shell/test/browser.mjs';
import {startProgram} from '../../../qshost/test/program.mjs';

const MARKUP = '<img src=x onerror=1> & "Q"';

/** @type {{browser: import('playwright-core').Browser, url: string, stop: () => Promise<void>}} */
const bed = /** @type {any} */ ({});

before(async () => {
  Object.assign(bed, await startProgram(['-calendar']));
  bed.browser = await launchChromium();
});

after(async () => {
  await bed.browser?.close();
  await bed.stop?.();
});

/**
 * Signs in as the supervisor in a fresh context of `timezoneId` and opens
 * the Orders calendar without a record through the shell's window path;
 * window.result gets what the window gives back when it closes.
 * @param {string} timezoneId
 * @param {(page: import('playwright-core').Page) => Promise<void>} body
 */
async function inCalendar(timezoneId, body) {
  const context = await bed.browser.newContext({timezoneId, viewport: {width: 1280, height: 900}});
  try {
    const page = await context.newPage();
    /** @type {Error[]} */
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    await page.goto(bed.url + '/');
    await page.getByLabel('User name').fill('SUPERVISOR');
    await page.getByLabel('Password', {exact: true}).fill('master');
    await Promise.all(
        [page.waitForEvent('load'), page.getByRole('button', {name: 'Sign in'}).click()]);
    await page.waitForFunction(() => document.querySelector('script[src="/assets/app.mjs"]') !== null);
    await page.evaluate(async () => {
      const w = /** @type {any} */ (window);
      const schema = await (await fetch('/api/schema')).json();
      const orders = schema.entities.find((/** @type {any} */ e) => e.name === 'ORDERS');
      const spec = orders.windows.find((/** @type {any} */ s) => s.key === 'F9');
      const shell = await import('/assets/app.mjs');
      shell.showWindow(spec, null).then((/** @type {unknown} */ v) => {
        w.result = v;
      });
    });
    await body(page);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
}

/**
 * Shows the board from `date` and waits for the server's answer to be drawn.
 * @param {import('playwright-core').Page} page
 * @param {string} date
 */
async function showDate(page, date) {
  await page.getByLabel('Start date').waitFor();
  const day = new Date(`${date}T00:00:00Z`).getUTCDate();
  await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname.startsWith('/api/window/')),
    page.evaluate((d) => {
      const input = /** @type {HTMLInputElement} */ (
          document.querySelector('input[aria-label="Start date"]'));
      input.value = d;
      input.dispatchEvent(new Event('change'));
    }, date),
  ]);
  // The first lane's header names the day whatever the browser's zone.
  await page.locator('.qs-lane-head').first().filter({hasText: new RegExp(`\\D${day}\\D`)})
      .waitFor({timeout: 15000});
}

/** @param {import('playwright-core').Page} page */
async function closed(page) {
  await page.getByRole('dialog', {name: 'Scheduling'}).getByRole('button', {name: 'Close'}).click();
  await page.waitForFunction(() => /** @type {any} */ (window).result !== undefined);
  return page.evaluate(() => /** @type {any} */ (window).result);
}

test('the served board shows the stored jobs on their dates, names as text, in any zone', async () => {
  // 2031-03-09 is the day New York moves its clocks; Kiritimati and Pago
  // Pago are a day apart.
  for (const [zone, from] of [['Pacific/Kiritimati', '2031-03-20'], ['Pacific/Pago_Pago', '2031-03-20'],
         ['America/New_York', '2031-03-09']]) {
    await inCalendar(zone, async (page) => {
      const dialog = page.getByRole('dialog', {name: 'Scheduling'});
      await dialog.getByRole('heading', {name: 'Calendar'}).waitFor();
      await showDate(page, from);
      assert.equal(await page.getByLabel('Start date').inputValue(), from, zone);
      if (from === '2031-03-20') {
        const marked = page.locator('.qs-card', {hasText: '88002'});
        await marked.waitFor();
        assert.equal(await marked.getAttribute('title'), `Job 88002 · ${MARKUP} · 13:00 · 60 min`);
        assert.ok((await marked.textContent() ?? '').includes(MARKUP), zone);
        assert.equal(await dialog.locator('img').count(), 0);
        await page.locator('.qs-card', {hasText: '88001'}).waitFor();
      }
      assert.equal(await closed(page), null);
    });
  }
});

test('a job rescheduled to another date is saved by the server and drawn there', async () => {
  await inCalendar('America/New_York', async (page) => {
    await showDate(page, '2031-03-20');
    const card = page.locator('.qs-card', {hasText: '88001'});
    await card.click({button: 'right'});
    const small = page.getByRole('dialog', {name: 'Reschedule'});
    await small.getByRole('heading', {name: 'Reschedule 88001'}).waitFor();
    await small.getByLabel('Booking date').fill('2031-03-21');
    await small.getByLabel('Start time').fill('10:00');
    await small.getByRole('button', {name: 'Review booking'}).click();
    await small.getByRole('button', {name: 'Save booking'}).click();
    await small.waitFor({state: 'detached'});
    // The board from the new date holds the moved job, not its neighbour
    // left on the old one.
    await showDate(page, '2031-03-21');
    const moved = page.locator('.qs-card', {hasText: '88001'});
    await moved.waitFor();
    assert.equal(await moved.getAttribute('title'), 'Job 88001 · ACME · 10:00 · 60 min');
    assert.equal(await page.locator('.qs-card', {hasText: '88002'}).count(), 0);
    assert.equal(await closed(page), null);
  });
});
