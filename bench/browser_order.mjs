// Times the order form as a user meets it, in headless chromium against the
// release program in server mode (HTTPS on loopback) on generated
// workspaces of a shop's size:
//
//   node bench/browser_order.mjs PROGRAM ROUNDS SIZE=DIR...
//
// Each DIR is a fresh workspace of SIZE orders (scripts/workspace-gen),
// which the run changes; scripts/bench browser_order makes them. For each,
// the program is started on it, the supervisor signs in, opens Jobs &
// estimates and finds, with Search and Display by job number, an open job
// with service lines (the last such job of ORDERS). Then ROUNDS times, each
// round editing the job:
// - field_click: a click from Service / description 1 into Quantity 1, from
//   the click until Quantity 1 has the focus in entry and the status line
//   is idle again (its "Checking Unit 1…" gone);
// - save: with the notes changed, from Ctrl+S until the form shows the job
//   saved, the save's questions answered on the way as a clerk answers
//   them (not invoiced, each GET box as it stands, the others' default).
// The way to each (Edit, the click into the first field, the typing) is
// not timed. Prints one line per step and size:
//
//   browser step=NAME orders=N ms=MEDIAN ratio=R
//
// R is the median over the same step's at the first size given. A step
// that fails prints its reason on standard error and "ms=failed", with a
// screenshot of the page as DIR.failed.png; the run goes on to the next
// size.
import {execFileSync, spawn} from 'node:child_process';
import {once} from 'node:events';
import {closeSync, openSync, readSync} from 'node:fs';
import {join} from 'node:path';

import {menu, openFile, save, signIn} from '../quillstone/qshost/test/day.mjs';
import {freePort, listening} from '../quillstone/qshost/test/program.mjs';
import {launchChromium} from '../tessaly/web/shell/test/browser.mjs';

/** @typedef {import('playwright-core').Page} Page */

// How long a step may wait for the page before it counts as failed
// (BROWSER_BENCH_BUDGET_MS, default ten minutes).
const STEP_BUDGET_MS = Number(process.env.BROWSER_BENCH_BUDGET_MS ?? 600_000);
// How long the program may take to open a workspace and listen.
const START_BUDGET_MS = 600_000;

/** @param {number[]} list */
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor((list.length - 1) / 2)];

/**
 * The last open job of ORDERS.DBF in `dir` with service lines and a
 * customer's last name: its job number, read straight from the table
 * before the program opens it.
 * @param {string} dir
 */
function pickJob(dir) {
  const fd = openSync(join(dir, 'ORDERS.DBF'), 'r');
  try {
    const head = Buffer.alloc(32);
    readSync(fd, head, 0, 32, 0);
    const count = head.readUInt32LE(4);
    const headerLength = head.readUInt16LE(8);
    const recordLength = head.readUInt16LE(10);
    const descriptors = Buffer.alloc(headerLength - 32);
    readSync(fd, descriptors, 0, descriptors.length, 32);
    /** @type {Record<string, {offset: number, length: number}>} */
    const fields = {};
    for (let at = 0, offset = 1; at + 32 <= descriptors.length && descriptors[at] !== 0x0d;
      at += 32) {
      const name = descriptors.toString('latin1', at, at + 11).replace(/\0.*$/, '');
      const length = descriptors[at + 16];
      fields[name] = {offset, length};
      offset += length;
    }
    const record = Buffer.alloc(recordLength);
    /** @param {string} name */
    const field = (name) => {
      const f = fields[name];
      return f ? record.toString('latin1', f.offset, f.offset + f.length).trim() : '';
    };
    for (let n = count; n >= 1; n--) {
      readSync(fd, record, 0, recordLength, headerLength + (n - 1) * recordLength);
      if (record[0] === 0x2a || field('POSTED') === 'T' || field('VOIDED') === 'T' ||
          field('ESTIMATE') === 'T' || field('TYPE') !== 'J' || field('ORDERLINES') === '0' ||
          field('ORDERLINES') === '' || field('L_NAME') === '' || field('WORK_ORDER') === '') {
        continue;
      }
      return field('WORK_ORDER');
    }
    throw new Error(`no open job with service lines in ${dir}`);
  } finally {
    closeSync(fd);
  }
}

/**
 * The program in server mode on `dir`, under a certificate made for the
 * run beside it, once it listens.
 * @param {string} program
 * @param {string} dir
 */
async function startProgram(program, dir) {
  const cert = `${dir}.crt`;
  const key = `${dir}.key`;
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=localhost',
    '-addext', 'subjectAltName=DNS:localhost', '-keyout', key, '-out', cert,
  ], {stdio: 'ignore'});
  const port = await freePort();
  const url = `https://localhost:${port}`;
  const home = `${dir}.home`;
  /** @type {string[]} */
  const stderr = [];
  const child = spawn(program, [
    '-server', '-dir', dir, '-listen', `127.0.0.1:${port}`, '-origin', url, '-cert', cert,
    '-key', key,
  ], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: {HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_CACHE_HOME: join(home, 'cache'),
      PATH: '/usr/bin:/bin'},
  });
  child.stderr?.on('data', (chunk) => stderr.push(String(chunk)));
  const exited = once(child, 'exit');
  const up = await listening(child, port, START_BUDGET_MS);
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await exited;
  };
  if (!up) {
    await stop();
    throw new Error(`the program did not listen: ${stderr.join('').slice(-600)}`);
  }
  return {url, stop};
}

/**
 * The form's field of data field `name`.
 * @param {Page} page
 * @param {string} name
 */
const input = (page, name) => page.locator(`#record [data-field="${name}"]`).first();

/**
 * Waits until the field `name` has the focus in entry, the shell is idle
 * and the status line checks nothing; fails on a question on the way.
 * @param {Page} page
 * @param {string} name
 */
async function settledAt(page, name) {
  const said = await page.waitForFunction((field) => {
    const open = document.querySelector('dialog[open] h2');
    if (open) return `asked: ${open.textContent}`;
    const active = document.activeElement;
    const status = document.querySelector('#status-message')?.textContent ?? '';
    return active?.getAttribute('data-field') === field &&
        active.getAttribute('data-entry-active') === 'true' &&
        document.querySelector('.frame-shell')?.getAttribute('aria-busy') === 'false' &&
        !status.startsWith('Checking') && 'there';
  }, name, {timeout: STEP_BUDGET_MS, polling: 'raf'});
  const where = await said.jsonValue();
  if (where !== 'there') throw new Error(`on the way to ${name}: ${where}`);
}

/**
 * Finds job `job` with Search and Display by job number, on the order
 * form.
 * @param {Page} page
 * @param {string} job
 */
async function findJob(page, job) {
  await menu(page, 'View', 'Search and Display');
  await page.getByLabel('Search Job number').click();
  await page.keyboard.type(job);
  await page.keyboard.press('Enter');
  // A job number found goes straight to its job; a list is chosen from.
  const listed = await page.waitForFunction((number) => {
    const dialog = document.querySelector('dialog.lookup-dialog[open]');
    if (!dialog) return 'gone';
    return [...dialog.querySelectorAll('tr')].some((tr) => tr.textContent?.includes(number)) &&
        'listed';
  }, job, {timeout: STEP_BUDGET_MS});
  const gone = page.locator('dialog.lookup-dialog');
  if ((await listed.jsonValue()) === 'listed') {
    await page.locator('dialog.lookup-dialog[open] tr', {hasText: job}).first().click();
    await page.keyboard.press('Enter');
  }
  await gone.waitFor({state: 'detached'});
  await idleShell(page);
  const shown = (await input(page, 'WORK_ORDER').inputValue()).trim();
  if (shown !== job) throw new Error(`Search and Display showed job ${shown}, not ${job}`);
}

/** @param {Page} page */
function idleShell(page) {
  return page.waitForFunction(
      () => document.querySelector('.frame-shell')?.getAttribute('aria-busy') === 'false',
      undefined, {timeout: STEP_BUDGET_MS});
}

/**
 * The timed rounds on one workspace.
 * @param {import('playwright-core').Browser} browser
 * @param {string} url
 * @param {string} job
 * @param {number} rounds
 * @param {Record<string, number[]>} times
 * @param {string} shot where the page's screenshot goes when a step fails
 */
async function drive(browser, url, job, rounds, times, shot) {
  const context = await browser.newContext(
      {ignoreHTTPSErrors: true, viewport: {width: 1366, height: 900}});
  context.setDefaultTimeout(STEP_BUDGET_MS);
  try {
    const page = await context.newPage();
    await signIn(page, url);
    await openFile(page, 'Jobs & estimates');
    await findJob(page, job);
    for (let r = 0; r < rounds; r++) {
      await menu(page, 'Edit', 'Edit');
      await idleShell(page);
      await input(page, 'I_NAME1').click();
      await settledAt(page, 'I_NAME1');
      const start = performance.now();
      await input(page, 'QUANTITY1').click();
      await settledAt(page, 'QUANTITY1');
      times.field_click.push(performance.now() - start);

      const notes = input(page, 'COMMENTS');
      await notes.click();
      await settledAt(page, 'COMMENTS');
      await notes.fill(`BROWSER BENCH ${r}`);
      const saving = performance.now();
      await save(page);
      times.save.push(performance.now() - saving);
    }
  } catch (error) {
    await context.pages()[0]?.screenshot({path: shot}).catch(() => undefined);
    throw error;
  } finally {
    await context.close();
  }
}

const [program, roundsArg, ...sizeArgs] = process.argv.slice(2);
if (!program || !roundsArg || sizeArgs.length === 0) {
  console.error('usage: node bench/browser_order.mjs PROGRAM ROUNDS SIZE=DIR...');
  process.exit(2);
}
const rounds = Math.max(1, Number(roundsArg));
const STEPS = ['field_click', 'save'];
/** @type {Record<string, number>} */
const base = {};
let failed = false;
const browser = await launchChromium();
try {
  for (const arg of sizeArgs) {
    const [orders, dir] = [arg.slice(0, arg.indexOf('=')), arg.slice(arg.indexOf('=') + 1)];
    /** @type {Record<string, number[]>} */
    const times = {field_click: [], save: []};
    let why = '';
    try {
      const job = pickJob(dir);
      const served = await startProgram(program, dir);
      try {
        await drive(browser, served.url, job, rounds, times, `${dir}.failed.png`);
      } finally {
        await served.stop();
      }
    } catch (error) {
      why = String(error instanceof Error ? error.message : error).replace(/\s+/g, ' ');
      console.error(`browser: ${orders} orders: ${why}`);
      failed = true;
    }
    for (const step of STEPS) {
      console.error(`browser: ${orders} orders: ${step} ms: ${
          times[step].map((t) => t.toFixed(1)).join(' ')}`);
      if (times[step].length < rounds) {
        console.log(`browser step=${step} orders=${orders} ms=failed ratio=- reason="${
            (why || 'a step before it failed').slice(0, 300).replace(/"/g, "'")}"`);
        continue;
      }
      const ms = median(times[step]);
      base[step] ??= ms;
      console.log(`browser step=${step} orders=${orders} ms=${ms.toFixed(1)} ratio=${
          (ms / base[step]).toFixed(2)}`);
    }
  }
} finally {
  await browser.close();
}
process.exit(failed ? 1 : 0);
