// The test program of the product host's browser tests, started for a
// test file: qshost_e2e_server from TY_QS_E2E_SERVER, which ctest sets;
// and how a program in server mode is given a port and waited for.
import {spawn} from 'node:child_process';
import {once} from 'node:events';
import {createInterface} from 'node:readline';
import {connect} from 'node:tls';
import {after, before} from 'node:test';

import {settled} from '../../../tessaly/web/shell/test/app-world.mjs';
import {launchChromium} from '../../../tessaly/web/shell/test/browser.mjs';

import {listensOn} from '../../../tessaly/web/shell/test/port.mjs';

export {freePort} from '../../../tessaly/web/shell/test/port.mjs';

/**
 * Whether a TLS connection to the port opens.
 * @param {number} port
 */
function answers(port) {
  return new Promise((resolve) => {
    const socket = connect({host: '127.0.0.1', port, rejectUnauthorized: false}, () => {
      socket.end();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

/**
 * Waits until the program `child`, started in server mode on `port`, holds
 * the port itself and answers there, until it ends, or until `ms` pass;
 * whether it listens. An answer alone proves less: while the program still
 * opens its workspace, another test's program can take the port.
 * @param {import('node:child_process').ChildProcess} child
 * @param {number} port
 * @param {number} ms
 */
export async function listening(child, port, ms) {
  const ready = async () =>
    child.exitCode === null && listensOn(Number(child.pid), port) && answers(port);
  for (const until = Date.now() + ms; Date.now() < until && child.exitCode === null;) {
    if (await ready()) return true;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return ready();
}

/**
 * Starts the program with `args` and waits for the URL it serves.
 * @param {string[]} [args]
 * @returns {Promise<{url: string, stop: () => Promise<void>}>}
 */
export async function startProgram(args = []) {
  const program = process.env.TY_QS_E2E_SERVER;
  if (!program) throw new Error('TY_QS_E2E_SERVER names no program; run the test through ctest');
  const child = spawn(program, args, {stdio: ['ignore', 'pipe', 'inherit']});
  const lines = createInterface({input: /** @type {import('node:stream').Readable} */ (child.stdout)});
  const [first] = await Promise.race([
    once(lines, 'line'),
    once(child, 'exit').then(([code]) => {
      throw new Error(`qshost_e2e_server ended with ${code} before it listened`);
    }),
  ]);
  const exited = once(child, 'exit');
  return {
    url: String(first).trim(),
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

/**
 * The program started with `args` and a headless chromium for one test
 * file, from before its first test until after its last.
 * @param {string[]} [args]
 */
export function programBed(args = []) {
  /** @type {{browser: import('playwright-core').Browser, url: string, stop: () => Promise<void>}} */
  const bed = /** @type {any} */ ({});
  before(async () => {
    Object.assign(bed, await startProgram(args));
    bed.browser = await launchChromium();
  });
  after(async () => {
    await bed.browser?.close();
    await bed.stop?.();
  });
  return bed;
}

// The password the supervisor chose in place of the earlier release's,
// by the URL of the program it was chosen on.
const CHANGED_PASSWORD = 'no longer master';
/** @type {Map<string, string>} */
const chosenPasswords = new Map();

/**
 * Signs the supervisor in on the program's sign-in page and waits until
 * the shell, its module kept in `window.app`, is idle.
 * @param {import('playwright-core').Page} page
 * @param {string} url the program's
 */
export async function signInAsSupervisor(page, url) {
  await page.goto(url + '/');
  await page.getByLabel('User name').fill('SUPERVISOR');
  await page.getByLabel('Password', {exact: true}).fill(chosenPasswords.get(url) ?? 'master');
  const loaded = page.waitForEvent('load').then(() => false, () => false);
  await page.getByRole('button', {name: 'Sign in'}).click();
  const changing = await Promise.race(
      [loaded, page.waitForSelector('#change[open]').then(() => true, () => false)]);
  if (changing) {
    // The earlier release's password must be changed at once.
    await page.locator('#new-password').fill(CHANGED_PASSWORD);
    await page.locator('#confirm').fill(CHANGED_PASSWORD);
    await Promise.all([
      page.waitForEvent('load'),
      page.getByRole('button', {name: 'Set my password'}).click(),
    ]);
    chosenPasswords.set(url, CHANGED_PASSWORD);
  }
  await page.waitForFunction(() => document.querySelector('script[src="/assets/app.mjs"]') !== null);
  await page.evaluate(async () => {
    /** @type {any} */ (window).app = await import('/assets/app.mjs');
  });
  await settled(page);
}
