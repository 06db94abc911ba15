// A whole day in headless chromium against the program itself in server
// mode: quillstone-zarerid serves one HTTPS session on a copy of the demo
// workspace under a certificate made for the test. A blank password is
// refused with the server's reason; the supervisor signs in, finds the menus without the desktop's administration, sees a failed
// step's message give way to the next one, works the counter's orders (a
// new one by phone booked on the calendar for the next day, posted ahead
// and paid, still on the calendar and the next day's list), runs the
// day's reports and downloads them, and exits: the page says that the program has stopped
// and how to start it again, and the program ends with status 0. The
// program comes from TY_QS_PROGRAM and the workspace from TY_QS_DEMO,
// which ctest sets.
import assert from 'node:assert/strict';
import {execFileSync, spawn} from 'node:child_process';
import {once} from 'node:events';
import {join} from 'node:path';
import {after, before, test} from 'node:test';

import {launchChromium} from '../../../tessaly/web/shell/test/browser.mjs';
import {DAY_REPORTS, dayReports, workOrders, demoCopy, idle, menuLabels, menu, signIn} from './day.mjs';
import {freePort, listening} from './program.mjs';

/**
 * @type {{browser: import('playwright-core').Browser, url: string,
 *     child: import('node:child_process').ChildProcess, exited: Promise<any[]>,
 *     stderr: string[]}}
 */
const bed = /** @type {any} */ ({stderr: []});

before(async () => {
  const program = process.env.TY_QS_PROGRAM;
  if (!program) throw new Error('TY_QS_PROGRAM names no program; run the test through ctest');
  const dir = demoCopy();
  const cert = join(dir, '..', 'localhost.crt');
  const key = join(dir, '..', 'localhost.key');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=localhost',
    '-addext', 'subjectAltName=DNS:localhost', '-keyout', key, '-out', cert,
  ], {stdio: 'ignore'});
  const port = await freePort();
  bed.url = `https://localhost:${port}`;
  bed.child = spawn(program, [
    '-server', '-dir', dir, '-listen', `127.0.0.1:${port}`, '-origin', bed.url, '-cert', cert,
    '-key', key,
  ], {stdio: ['ignore', 'ignore', 'pipe']});
  bed.child.stderr?.on('data', (chunk) => bed.stderr.push(String(chunk)));
  bed.exited = once(bed.child, 'exit');
  // The program opens the workspace before it listens.
  const up = await listening(bed.child, port, 60000);
  assert.equal(bed.child.exitCode, null, bed.stderr.join(''));
  assert.ok(up, bed.stderr.join(''));
  bed.browser = await launchChromium();
});

after(async () => {
  await bed.browser?.close();
  if (bed.child?.exitCode === null && bed.child.signalCode === null) bed.child.kill('SIGTERM');
  await bed.exited;
});

test('a day in server mode ends on the page that says the program stopped', async () => {
  const context =
      await bed.browser.newContext({ignoreHTTPSErrors: true, acceptDownloads: true,
                                    viewport: {width: 1366, height: 900}});
  const page = await context.newPage();
  /** @type {Error[]} */
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));

  // The sign-in page offers only what the HTTPS session takes, and a blank
  // password is refused with the server's own reason.
  await page.goto(bed.url + '/');
  assert.equal(await page.locator('.login-hint').textContent(),
               'Use your QS password, or the temporary password set for you.');
  await page.getByLabel('User name').fill('SUPERVISOR');
  await page.getByRole('button', {name: 'Sign in'}).click();
  await page.waitForSelector('#login [role="alert"]:not([hidden])');
  assert.equal(await page.locator('#login [role="alert"]').textContent(),
               'Use an existing password');
  await signIn(page, bed.url);

  // Server mode offers no backup, restore or maintenance.
  assert.deepEqual(await menuLabels(page, 'Utilities'), ['Preferences', 'Export', 'Change Date']);
  assert.deepEqual(
      await menuLabels(page, 'Utilities', 'Preferences'),
      ['Security', 'Personal', 'Global', 'Header', 'Footer', 'Appearance']);

  // A step the server fails says so in the status line until the next one
  // goes through.
  const status = page.locator('#status-message');
  await page.route('**/api/search/ORDERS?*', (route) => route.fulfill({
    status: 503,
    contentType: 'application/json',
    body: JSON.stringify({error: 'The workspace is busy.'}),
  }), {times: 1});
  await menu(page, 'View', 'Previous');
  await status.filter({hasText: 'The workspace is busy.'}).waitFor();
  await idle(page);
  await menu(page, 'View', 'Previous');
  await status.filter({hasText: /^Ready$/}).waitFor();

  const booked = await workOrders(page);
  const files = await dayReports(page, booked.job);
  for (const [title, heading] of DAY_REPORTS) {
    const html = files[title].bytes.toString('utf8');
    assert.match(files[title].name, /^ORDERS_[A-Z_]+\.html$/, title);
    assert.ok(html.startsWith('<!DOCTYPE html>'), title);
    assert.ok(html.includes(`<title>${heading}`), title);
  }
  const csv = files['Mail Merge'].bytes;
  assert.equal(files['Mail Merge'].name, 'CUSTOMER_MERGE.csv');
  // The declared CSV: a byte-order mark, so that a spreadsheet on Windows
  // reads UTF-8, then each line ended by CR LF.
  assert.equal(csv.subarray(0, 3).toString('hex'), 'efbbbf');
  const text = csv.subarray(3).toString('utf8');
  assert.ok(text.endsWith('\r\n'));
  assert.equal(text.replace(/\r\n/g, '').includes('\n'), false);
  const lines = text.split('\r\n').filter(Boolean);
  assert.ok(lines.length > 1, 'a header and customers');

  // Exit asks first, since it ends the program; Cancel keeps the session.
  await menu(page, 'File', 'Exit');
  const ask = page.getByRole('dialog', {name: 'Exit'});
  await ask.getByRole('button', {name: 'Cancel'}).click();
  await ask.waitFor({state: 'hidden'});
  assert.equal(await page.title() === 'Quillstone — Stopped', false);
  await menu(page, 'File', 'Exit');
  await ask.getByRole('button', {name: 'Exit'}).click();
  await page.getByRole('heading', {name: 'Quillstone has stopped'}).waitFor();
  const margin = await page.locator('main.stopped-page').evaluate((m) => m.getBoundingClientRect().left);
  assert.ok(margin >= 16, `the stopped page's text starts ${margin} px from the edge`);
  assert.equal(await page.title(), 'Quillstone — Stopped');
  assert.match(await page.locator('main.stopped-page').innerText(), /To start it again, run Quillstone/);
  const [code, signal] = await bed.exited;
  assert.deepEqual([code, signal], [0, null], bed.stderr.join(''));
  // The page stays readable with nobody answering.
  assert.equal(await page.getByRole('heading', {name: 'Quillstone has stopped'}).count(), 1);
  assert.deepEqual(errors, []);
  await context.close();
});
