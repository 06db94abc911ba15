// The notes of a job in headless chromium against the real program: the
// test program serves a copy of the legacy workspace, the supervisor signs
// in, opens job 10016 (four notes) and works its Notes window with F4 and
// its reports window with Alt+R. The tests share one run of the program and
// follow each other. Its path comes from TY_QS_E2E_SERVER, which ctest sets.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {answerBox, settled, step} from '../../../../tessaly/web/shell/test/app-world.mjs';
import {programBed, signInAsSupervisor} from '../../../qshost/test/program.mjs';

const bed = programBed();

/**
 * Signs in as the supervisor in a fresh context and shows job 10016;
 * `window.printed` counts the browser's print calls.
 * @param {(page: import('playwright-core').Page) => Promise<void>} body
 */
async function onJob(body) {
  const context = await bed.browser.newContext({viewport: {width: 1280, height: 900}});
  try {
    await context.addInitScript(() => {
      const w = /** @type {any} */ (window);
      w.printed = 0;
      w.print = () => {
        w.printed++;
      };
    });
    const page = await context.newPage();
    /** @type {Error[]} */
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    await signInAsSupervisor(page, bed.url);
    await step(page, () => page.evaluate(() => {
      const {app} = /** @type {any} */ (window);
      return app.task(() => app.followNavigation({entity: 'ORDERS', id: ['16']}));
    }));
    await body(page);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
}

/**
 * The rows of the open Notes window as their cells' texts.
 * @param {import('playwright-core').Page} page
 */
function noteRows(page) {
  return page.locator('dialog.notes-dialog .notes-table tbody tr').evaluateAll(
      (rows) => rows.map((r) => [...r.querySelectorAll('td')].map((c) => c.textContent?.trim())));
}

/**
 * Moves on with Tab until `field` is the active GET of the open row.
 * @param {import('playwright-core').Page} page
 * @param {string} field
 */
async function tabTo(page, field) {
  // The row's active GET once the row editor is idle and has it focused.
  const ready = () => page.waitForFunction(() => {
    const dialog = document.querySelector('dialog.line-dialog');
    const active = dialog?.querySelector('input[data-entry-active="true"]');
    const idle = !dialog?.querySelector('.dialog-actions button.primary')?.hasAttribute('disabled');
    return active && idle && document.activeElement === active && active.getAttribute('data-field');
  }).then((handle) => handle.jsonValue());
  let at = await ready();
  for (let i = 0; i < 5 && at !== field; i++) {
    await page.keyboard.press('Tab');
    await page.waitForFunction(
        (was) => document.querySelector('dialog.line-dialog input[data-entry-active="true"]')
                     ?.getAttribute('data-field') !== was,
        at);
    at = await ready();
  }
  assert.equal(at, field);
}

/** The first rows of job 10016, as the workspace holds them. */
const STORED = [
  ['2019-02-23', '11:00', 'CLIENTE HABLA ESPAÑOL - PREGUNTAR POR JOSÉ', 'SUPERVISOR'],
  ['2019-03-02', '16:45', 'PAID BY CHECK AT JOB', 'SUPERVISOR'],
  ['2019-03-03', '16:35', 'SENT INVOICE COPY BY FAX', 'MARY'],
  ['2019-03-05', '13:00', 'RESCHEDULED DUE TO WEATHER', 'SUPERVISOR'],
];

/**
 * A stored date as the user sees it, in the date PICTURE (@D, month first).
 * @param {string} day
 */
const shown = (day) => day.replace(/^(\d{4})-(\d{2})-(\d{2})$/, '$2/$3/$1');

/**
 * A row of the Notes window: its stored date in the workspace's date
 * PICTURE (@D, month first).
 * @param {string[]} row
 */
const inWindow = ([day, ...rest]) => [shown(day), ...rest];

/** The business date and the day after it, which the first test found. */
const days = {today: '', tomorrow: ''};

test('F4 opens the job\'s notes, and the notes added there are saved with the job', async () => {
  await onJob(async (page) => {
    await page.keyboard.press('F4');
    const notes = page.locator('dialog.notes-dialog');
    await notes.waitFor();
    assert.deepEqual(await noteRows(page), STORED.map(inWindow));

    // A note of today, then moving on from it a callback reminder for
    // tomorrow: a dated note left blank, which ends the window.
    await notes.locator('.notes-tools').getByRole('button', {name: 'Add note'}).click();
    const date = page.locator('dialog.line-dialog input[data-field="NOTE_DATE"]');
    await tabTo(page, 'NOTE_DATE');
    days.today = await date.inputValue();
    const next = new Date(`${days.today}T00:00:00Z`);
    next.setUTCDate(next.getUTCDate() + 1);
    days.tomorrow = next.toISOString().slice(0, 10);
    await tabTo(page, 'NOTE');
    await page.keyboard.type('CALL BACK MONDAY');
    await page.keyboard.press('Enter');
    await answerBox(page, 'Keep row', 'save');
    await tabTo(page, 'NOTE_DATE');
    await date.fill(days.tomorrow);
    await tabTo(page, 'NOTE');
    await page.keyboard.press('Enter');
    await answerBox(page, 'Keep row', 'save');
    await answerBox(page, 'Done with Notes?', 'yes');
    await notes.waitFor({state: 'detached'});
    await settled(page);

    // Opened again, the window shows them stored under the user's name.
    await page.keyboard.press('F4');
    await notes.waitFor();
    const rows = await noteRows(page);
    assert.deepEqual(rows.slice(0, 4), STORED.map(inWindow));
    assert.deepEqual(rows.slice(4).map(([day, , note, user]) => [day, note, user]), [
      inWindow([days.today, 'CALL BACK MONDAY', 'SUPERVISOR']),
      inWindow([days.tomorrow, '', 'SUPERVISOR']),
    ]);
    await notes.getByRole('button', {name: 'Cancel'}).click();
    await notes.waitFor({state: 'detached'});
  });
});

/**
 * Opens the notes of the shown job and their reports window with Alt+R;
 * answers the reports dialog once it lists its reports.
 * @param {import('playwright-core').Page} page
 */
async function openReports(page) {
  await page.keyboard.press('F4');
  await page.locator('dialog.notes-dialog').waitFor();
  await page.keyboard.press('Alt+r');
  const reports = page.getByRole('dialog', {name: 'Notes reports'});
  await reports.getByText('Choose Generate to view the report.').waitFor();
  return reports;
}

/**
 * Generates the report titled `title`, from today to `to` when it takes
 * dates, and waits for it to be shown.
 * @param {import('playwright-core').Locator} reports
 * @param {string} title
 * @param {string} [to]
 */
async function generate(reports, title, to) {
  await reports.getByLabel('Report').selectOption({label: title});
  if (to) await reports.getByLabel('To').fill(to);
  await reports.getByRole('button', {name: 'Generate'}).click();
  await reports.locator('article.notes-report h2', {hasText: title}).waitFor();
}

/**
 * The shown report: its title, the lines above its table, its table's
 * rows as their cells' texts and its count.
 * @param {import('playwright-core').Locator} reports
 */
function shownReport(reports) {
  return reports.locator('article.notes-report').evaluate((a) => ({
    title: a.querySelector('h2')?.textContent,
    asOf: a.querySelector('.notes-as-of')?.textContent,
    account: [...a.querySelectorAll('.notes-account div')].map((d) => d.textContent),
    rows: [...a.querySelectorAll('tbody tr')].map(
        (r) => [...r.querySelectorAll('td, th')].map((c) => c.textContent)),
    count: a.querySelector('.notes-count')?.textContent,
  }));
}

test('Alt+R in the notes opens the reports, which show the stored notes and print', async () => {
  assert.ok(days.tomorrow, 'the notes test ran first');
  await onJob(async (page) => {
    const reports = await openReports(page);
    assert.deepEqual(
        await reports.getByLabel('Report').locator('option').allTextContents(),
        ['Calls to Make', 'Outstanding Calls', 'Print Notes']);
    const print = reports.getByRole('button', {name: 'Print / Save PDF'});
    assert.equal(await print.isDisabled(), true);

    await generate(reports, 'Print Notes');
    const notes = await shownReport(reports);
    assert.deepEqual(
        {...notes, rows: notes.rows.map(([day, , note]) => [day, note])}, {
          title: 'Print Notes',
          asOf: `As of ${shown(days.today)}`,
          account: [
            'Job # 10016 → (217)900-2798',
            'Site: 4225 WALNUT WAY, SPRINGFIELD IL 62703',
            'Inv # 30013 → (217)900-2798',
            'Bill: 4225 WALNUT WAY, SPRINGFIELD IL 62703',
          ],
          rows: [
            ...STORED.map(([day, , note]) => [shown(day), note]),
            [shown(days.today), 'CALL BACK MONDAY'],
            [shown(days.tomorrow), ''],
          ],
          count: '6 notes',
        });
    assert.deepEqual(notes.rows.slice(0, 4).map(([, time]) => time), STORED.map(([, time]) => time));
    // Without a desktop host the browser prints the shown report.
    await print.click();
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).printed), 1);

    await generate(reports, 'Calls to Make', days.tomorrow);
    const calls = await shownReport(reports);
    assert.deepEqual(
        {...calls, rows: calls.rows.map((r) => r.filter((_, i) => i !== 2))}, {
          title: 'Calls to Make',
          asOf: `As of ${shown(days.today)} · ${shown(days.today)} to ${shown(days.tomorrow)}`,
          account: [],
          rows: [
            [shown(days.tomorrow)],
            ['10016', 'SPRINGFIELD ELKS LODGE #158 #9(217)900-2798', shown(days.today),
             'CALL BACK MONDAY'],
          ],
          count: '1 callback reminder',
        });
    await reports.getByRole('button', {name: 'Close'}).click();
    await reports.waitFor({state: 'detached'});
  });
});

// The answer of a first report held back until a second one is shown:
// aborted as the browser aborts it, or let through as a late reply would
// come, it is never drawn over the newer report.
test('a report\'s answer that comes after a newer request is dropped', async () => {
  assert.ok(days.tomorrow, 'the notes test ran first');
  for (const late of [false, true]) {
    await onJob(async (page) => {
      if (late) {
        await page.evaluate(() => {
          const fetch = window.fetch;
          window.fetch = (input, init) => fetch(input, {...init, signal: undefined});
        });
      }
      /** @type {() => void} */
      let release = () => {};
      const released = new Promise((resolve) => {
        release = () => resolve(undefined);
      });
      /** @type {(request: import('playwright-core').Request) => void} */
      let held = () => {};
      const holding = new Promise((resolve) => {
        held = resolve;
      });
      await page.route((url) => url.pathname.startsWith('/api/window/'), async (route) => {
        const query = JSON.parse(route.request().postData() ?? '{}').query;
        if (query?.kind !== 'notes') return route.continue();
        held(route.request());
        const response = await route.fetch();
        await released;
        await route.fulfill({response}).catch(() => {});
      });
      const reports = await openReports(page);
      await reports.getByLabel('Report').selectOption({label: 'Print Notes'});
      await reports.getByRole('button', {name: 'Generate'}).click();
      const first = /** @type {import('playwright-core').Request} */ (await holding);
      const ended = page.waitForEvent(late ? 'requestfinished' : 'requestfailed', (r) => r === first);
      await generate(reports, 'Calls to Make', days.tomorrow);
      release();
      await ended;
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
      const shown = await shownReport(reports);
      assert.equal(shown.title, 'Calls to Make', `late ${late}`);
      assert.equal(shown.count, '1 callback reminder');
      assert.equal(await reports.getByRole('alert').count(), 0);
      assert.equal(await reports.getByRole('button', {name: 'Print / Save PDF'}).isDisabled(), false);
    });
  }
});
