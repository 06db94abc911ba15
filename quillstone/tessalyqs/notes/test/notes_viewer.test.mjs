// The notes reports dialog in headless chromium: the module as the server
// joins it, run against a loader the test answers by hand.
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {after, before, test} from 'node:test';

import {launchChromium} from '../../../../tessaly/web/shell/test/browser.mjs';

const asset = (name) => readFileSync(new URL(`../assets/${name}`, import.meta.url), 'utf8');
const MODULE = asset('window_controls.js') + asset('notes_report.js') + '\n' + asset('notes_viewer.js');
// The shell's module that holds the tab's date picture, served where the
// shell serves it beside the window's module.
const PICTURE = readFileSync(new URL('../../../../tessaly/web/shell/picture.mjs', import.meta.url), 'utf8');
const ORIGIN = 'http://notes.test';

const options = [
  {kind: 'calls', title: 'Calls to Make', from: '2026-12-28', to: '2026-12-28', min: '2026-12-28', max: '2099-01-01'},
  {kind: 'outstanding', title: 'Outstanding Calls', from: '2026-12-27', to: '2026-12-27', min: '1980-01-01', max: '2026-12-27'},
  {kind: 'notes', title: 'Print Notes', from: '', to: '', min: '', max: ''},
];
const parent = {id: 16, version: 3, number: '10016', name: 'ELKS', phone: '(555)111-2222',
  invoice: '00042', billing_phone: '(555)333-4444', site: '1 MAIN ST', bill: ','};
const report = (kind, rows) => ({table: 'ORDERS', kind, title: kind === 'notes' ? 'Print Notes' : 'Calls to Make',
  as_of: '2026-12-28', from: kind === 'notes' ? '' : '2026-12-28', to: kind === 'notes' ? '' : '2026-12-28',
  parent, options, rows});

/** @type {import('playwright-core').Browser} */
let browser;
before(async () => {
  browser = await launchChromium();
});
after(() => browser?.close());

// A page holding the module, whose loader calls are kept for the test to
// answer: window.calls lists the queries, window.answer(i, value) settles
// call i. The tab's date picture is `picture`, as the shell sets it for the
// signed-in user.
async function openDialog(picture = '') {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.route(`${ORIGIN}/**`, (route) => {
    const url = new URL(route.request().url());
    if (url.pathname === '/assets/window/0.mjs')
      return route.fulfill({contentType: 'text/javascript', body: MODULE});
    if (url.pathname === '/assets/picture.mjs')
      return route.fulfill({contentType: 'text/javascript', body: PICTURE});
    return route.fulfill({contentType: 'text/html', body: '<!doctype html><button id="opener">F4</button>'});
  });
  await page.goto(`${ORIGIN}/`);
  await page.evaluate(async (picture) => {
    (await import('/assets/picture.mjs')).setDatePicture(picture);
    const w = /** @type {any} */ (window);
    w.calls = [];
    w.answer = (i, value) => w.calls[i].settle(value);
    w.printed = 0;
    w.print = () => { w.printed += 1; };
    const load = (query, signal) => new Promise((resolve, reject) => {
      w.calls.push({query, settle: resolve});
      signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
    });
    document.getElementById('opener').focus();
    const module = await import('/assets/window/0.mjs');
    w.finished = module.default(load).then((v) => { w.result = v; return true; });
  }, picture);
  return {page, errors};
}

const queries = (page) => page.evaluate(() => /** @type {any} */ (window).calls.map((c) => c.query));

test('options, a report, the latest answer only, print and close', async () => {
  const {page, errors} = await openDialog();
  const dialog = page.getByRole('dialog', {name: 'Notes reports'});
  await dialog.getByText('Loading report options…').waitFor();
  assert.deepEqual(await queries(page), [{kind: 'options', from: '', to: ''}]);
  await page.evaluate((o) => /** @type {any} */ (window).answer(0, {options: o}), options);
  await dialog.getByText('Choose Generate to view the report.').waitFor();
  assert.equal(await dialog.getByRole('button', {name: 'Print / Save PDF'}).isDisabled(), true);
  assert.equal(await page.getByLabel('From').inputValue(), '2026-12-28');
  assert.equal(await page.getByLabel('From').getAttribute('max'), '2099-01-01');

  await page.getByLabel('Report', {exact: true}).selectOption('notes');
  assert.equal(await page.getByLabel('From').isVisible(), false);
  await dialog.getByRole('button', {name: 'Generate'}).click();
  await dialog.getByText('Preparing report…').waitFor();
  // A second request before the first is answered: the first is dropped.
  await dialog.getByRole('button', {name: 'Generate'}).click();
  assert.equal((await queries(page)).length, 3);
  await page.evaluate((r) => /** @type {any} */ (window).answer(2, r),
                      report('notes', [{id: 8, version: 1, date: '2026-12-01', time: '09:00',
                                        note: 'THE NEWER ANSWER', date_set: '', last_note: '', parent}]));
  await dialog.getByText('THE NEWER ANSWER').waitFor();
  await page.evaluate((r) => /** @type {any} */ (window).answer(1, r),
                      report('notes', [{id: 9, version: 1, date: '2026-12-01', time: '09:00',
                                        note: 'THE OLDER ANSWER', date_set: '', last_note: '', parent}]));
  await page.waitForTimeout(50);
  assert.equal(await dialog.getByText('THE OLDER ANSWER').count(), 0);
  await dialog.getByText('Job # 10016 → (555)111-2222').waitFor();
  await dialog.getByText('1 note', {exact: true}).waitFor();
  assert.deepEqual((await queries(page))[2], {kind: 'notes', from: '', to: ''});

  await dialog.getByRole('button', {name: 'Print / Save PDF'}).click();
  assert.equal(await page.evaluate(() => /** @type {any} */ (window).printed), 1);

  await page.getByLabel('Report', {exact: true}).selectOption('calls');
  await dialog.getByText('Choose Generate to view the report.').waitFor();
  await dialog.getByRole('button', {name: 'Generate'}).click();
  await page.evaluate((r) => /** @type {any} */ (window).answer(3, r), report('calls', []));
  await dialog.getByText('No callback reminders in this period.').waitFor();
  await dialog.getByText('0 callback reminders').waitFor();

  await dialog.getByRole('button', {name: 'Close'}).click();
  assert.equal(await page.evaluate(() => /** @type {any} */ (window).finished), true);
  assert.equal(await page.evaluate(() => /** @type {any} */ (window).result), null);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'opener');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a failed options request offers a retry', async () => {
  const {page} = await openDialog();
  const dialog = page.getByRole('dialog', {name: 'Notes reports'});
  await page.evaluate(() => /** @type {any} */ (window).calls[0].settle(Promise.reject(new Error('Open Notes to view reports.'))));
  await dialog.getByText('Open Notes to view reports.').waitFor();
  await dialog.getByRole('button', {name: 'Retry options'}).click();
  await page.evaluate((o) => /** @type {any} */ (window).answer(1, {options: o}), options);
  await dialog.getByText('Choose Generate to view the report.').waitFor();
  await page.close();
});

test('dates show in the user\'s date picture', async () => {
  const reminder = {id: 7, version: 1, date: '2026-12-30', time: '16:30', note: '', date_set: '2026-12-20',
    last_note: 'CALL BACK', parent};
  const cases = [
    ['@E', 'calls', 'As of 28/12/2026 · 28/12/2026 to 31/12/2026', ['30/12/2026', '20/12/2026']],
    ['@D', 'calls', 'As of 12/28/2026 · 12/28/2026 to 12/31/2026', ['12/30/2026', '12/20/2026']],
    ['@E', 'notes', 'As of 28/12/2026', ['30/12/2026']],
  ];
  for (const [picture, kind, asOf, dates] of cases) {
    const {page, errors} = await openDialog(picture);
    const dialog = page.getByRole('dialog', {name: 'Notes reports'});
    await page.evaluate((o) => /** @type {any} */ (window).answer(0, {options: o}), options);
    await page.getByLabel('Report', {exact: true}).selectOption(kind);
    await dialog.getByRole('button', {name: 'Generate'}).click();
    const shown = {...report(kind, [reminder]), to: kind === 'notes' ? '' : '2026-12-31'};
    await page.evaluate((r) => /** @type {any} */ (window).answer(1, r), shown);
    await dialog.getByText(asOf, {exact: true}).waitFor();
    for (const date of dates) await dialog.getByText(date, {exact: true}).waitFor();
    assert.equal(await dialog.getByText('2026-12-', {exact: false}).count(), 0, `${picture} ${kind}`);
    assert.deepEqual(errors, []);
    await page.close();
  }
});
