// The end-to-end bed: the shell_e2e_server program started as a second
// process for each test, with the browser of the test file. The program's
// path comes from TY_SHELL_E2E_SERVER, which ctest sets.
import {spawn} from 'node:child_process';
import {once} from 'node:events';
import {createInterface} from 'node:readline';
import {after, before} from 'node:test';

import {bootApp, settled} from './app-world.mjs';
import {launchChromium, withPage} from './browser.mjs';

/** The temporary password the program gives its one account, "ann". */
export const TEMPORARY = 'temporary secret';
/** The password the tests choose in its place. */
export const CHOSEN = 'a chosen secret';

/**
 * @typedef {object} Running
 * @property {string} url
 * @property {() => Promise<void>} kill
 */

/**
 * Starts the program and waits for the address it prints.
 * @param {string} [url] where an earlier run served, to serve there again
 * @returns {Promise<Running>}
 */
export async function startServer(url) {
  const program = process.env.TY_SHELL_E2E_SERVER;
  if (!program) throw new Error('TY_SHELL_E2E_SERVER names no program; run the test through ctest');
  const args = url ? [TEMPORARY, new URL(url).host] : [TEMPORARY];
  const child = spawn(program, args, {stdio: ['ignore', 'pipe', 'inherit']});
  const output = /** @type {import('node:stream').Readable} */ (child.stdout);
  const lines = createInterface({input: output});
  const [first] = await Promise.race([
    once(lines, 'line'),
    once(child, 'exit').then(([code]) => {
      throw new Error(`shell_e2e_server ended with ${code} before it listened`);
    }),
  ]);
  const exited = once(child, 'exit');
  return {
    url: String(first).trim(),
    // Kills the program at once, as a crash would, and waits until it is gone.
    async kill() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
    },
  };
}

/** The browser of one test file, started before its first test and closed after its last. */
export function e2eBed() {
  const bed = /** @type {{browser: import('playwright-core').Browser}} */ ({});
  before(async () => {
    bed.browser = await launchChromium();
  });
  after(async () => {
    await bed.browser?.close();
  });
  return bed;
}

/**
 * Runs `body` with a fresh run of the program, killed afterwards.
 * @param {(server: Running) => Promise<void>} body
 */
export async function withServer(body) {
  const server = await startServer();
  try {
    await body(server);
  } finally {
    await server.kill();
  }
}

/**
 * Runs `body` with a page signed in to a fresh run of the program.
 * @param {import('playwright-core').Browser} browser
 * @param {(page: import('playwright-core').Page, context: import('playwright-core').BrowserContext)
 *     => Promise<void>} body
 */
export function signedIn(browser, body) {
  return withServer((server) => withPage(browser, async (page, context) => {
    await signIn(page, server.url);
    await body(page, context);
  }));
}

/**
 * Signs in with the temporary password, chooses a new one and waits until
 * the shell has booted; the page has the desktop host stub of bootApp.
 * @param {import('playwright-core').Page} page
 * @param {string} url
 */
export async function signIn(page, url) {
  await bootApp(page, url, {wait: false});
  await page.getByLabel('User name').fill('ann');
  await page.getByLabel('Password').fill(TEMPORARY);
  await page.getByRole('button', {name: 'Sign in'}).click();
  await page.waitForSelector('text=Choose a new password');
  await page.getByLabel('Temporary password').fill(TEMPORARY);
  await page.getByLabel('New password', {exact: true}).fill(CHOSEN);
  await page.getByLabel('New password again').fill(CHOSEN);
  // The shell reloads once the password is changed.
  await Promise.all([
    page.waitForEvent('load'),
    page.getByRole('button', {name: 'Change password'}).click(),
  ]);
  await booted(page);
}

/**
 * Takes the controller of a page that loaded anew and waits until it has
 * booted and no task runs.
 * @param {import('playwright-core').Page} page
 */
export async function booted(page) {
  await page.evaluate(async () => {
    /** @type {any} */ (window).app = await import('/assets/app.mjs');
  });
  await settled(page);
}

/**
 * The value a field of the form shows.
 * @param {import('playwright-core').Page} page
 * @param {string} field
 */
export function shown(page, field) {
  return page.evaluate(
      (f) => /** @type {HTMLInputElement|null} */ (document.querySelector(`[data-field="${f}"]`))
                 ?.value,
      field);
}

/**
 * Chooses an item of a menu-bar group by its label.
 * @param {import('playwright-core').Page} page
 * @param {string} group
 * @param {string} item
 */
export async function menu(page, group, item) {
  await page.click(`#menubar details[data-menu="${group}"] > summary`);
  await page.click(`#menubar details[data-menu="${
      group}"] .menu-item:has(.menu-label:text-matches("^(✓ )?${item}$"))`);
}
