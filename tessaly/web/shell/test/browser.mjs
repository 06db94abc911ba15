// Headless chromium for the shell's browser tests: one browser per test
// file, a fresh context per test, and a test fails on any content-security
// violation or uncaught page error.
import {accessSync, constants, mkdirSync, statfsSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {delimiter, join} from 'node:path';
import {after, before} from 'node:test';
import {chromium} from 'playwright-core';

import {startServer} from './server.mjs';

const ARGS = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * Where a test keeps a screenshot of a name for a look: the build tree's
 * folder when ctest runs the test, else a temporary one.
 * @param {string} name
 */
export function screenshotPath(name) {
  const folder = process.env.TY_SHELL_SHOTS ?? join(tmpdir(), 'tessaly-shell-shots');
  mkdirSync(folder, {recursive: true});
  return join(folder, `${name}.png`);
}

/**
 * The first executable of a name on PATH.
 * @param {string} name
 */
export function onPath(name) {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    const candidate = join(dir, name);
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  throw new Error(`${name} is not on PATH; run scripts/setup`);
}

/** The bytes free on /dev/shm, 0 without one. */
function sharedMemoryRoom() {
  try {
    const fs = statfsSync('/dev/shm');
    return fs.bavail * fs.bsize;
  } catch {
    return 0;
  }
}

// Playwright moves the browser's shared memory from /dev/shm into files of
// the temporary folder, for containers whose /dev/shm holds a few megabytes.
// Those files are written back to the disk like any other, beside the
// suite's saves and their syncs. Where /dev/shm has room, the browser keeps
// its shared memory there, in memory only.
export function launchChromium() {
  const roomy = sharedMemoryRoom() >= 1024 * 1024 * 1024;
  return chromium.launch({
    executablePath: onPath('chromium'),
    headless: true,
    args: ARGS,
    ignoreDefaultArgs: roomy ? ['--disable-dev-shm-usage'] : [],
  });
}

/**
 * The test server and the browser of one test file, started before its
 * first test and closed after its last.
 */
export function testBed() {
  const bed =
      /**
         @type {{server: Awaited<ReturnType<typeof startServer>>, browser:
             import('playwright-core').Browser}}
       */
      ({});
  before(async () => {
    bed.server = await startServer();
    bed.browser = await launchChromium();
  });
  after(async () => {
    await bed.browser?.close();
    await bed.server?.close();
  });
  return bed;
}

/**
 * Runs `body` with a page of a fresh context, then fails when the page saw
 * a content-security violation or an uncaught error.
 * @param {import('playwright-core').Browser} browser
 * @param {(page: import('playwright-core').Page, context: import('playwright-core').BrowserContext)
 *     => Promise<void>} body
 * @param {import('playwright-core').BrowserContextOptions} [options] the context's device
 */
export async function withPage(browser, body, options) {
  const context = await browser.newContext(options);
  /** @type {string[]} */
  const problems = [];
  await context.exposeBinding('reportSecurityViolation', (_source, text) => problems.push(text));
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      // @ts-ignore: the binding above
      window.reportSecurityViolation(`content security: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  context.on('page', (page) => watch(page, problems));
  try {
    const page = await context.newPage();
    await body(page, context);
  } finally {
    await context.close();
  }
  if (problems.length) throw new Error(problems.join('\n'));
}

/**
 * @param {import('playwright-core').Page} page
 * @param {string[]} problems
 */
function watch(page, problems) {
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (/Content Security Policy/i.test(message.text()))
      problems.push(`console: ${message.text()}`);
  });
}

/**
 * Opens the test page of one shell module and waits until it is imported.
 * @param {import('playwright-core').Page} page
 * @param {string} base
 * @param {string} module
 */
export async function openModule(page, base, module) {
  await page.goto(`${base}/test/${module}.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
}

/**
 * The callbacks a test page kept in `window.calls` since the last look,
 * which empties the list.
 * @param {import('playwright-core').Page} page
 * @returns {Promise<unknown[][]>}
 */
export function takeCalls(page) {
  return page.evaluate(() => {
    const w = /** @type {any} */ (window);
    const made = w.calls ?? [];
    w.calls = [];
    return made;
  });
}
