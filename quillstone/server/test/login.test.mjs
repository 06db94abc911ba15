// The sign-in page in headless chromium over the shell's scripted test
// server: the page template, its style sheet and splash, and "login.mjs"
// with the shell's modules.
import assert from 'node:assert/strict';
import {readFile} from 'node:fs/promises';
import {test} from 'node:test';

import {testBed, withPage} from '../../../tessaly/web/shell/test/browser.mjs';

const bed = testBed();
const ASSETS = new URL('../assets/', import.meta.url);
const HINT = 'Use your QS password. If you never set one, leave it blank and select Sign in.';

/**
 * The page as the host fills the template's hint.
 * @param {string} hint
 */
async function page(hint) {
  const template = await readFile(new URL('login.html', ASSETS), 'utf8');
  return template.replace(/\{\{#hint\}\}\{\{hint\}\}\{\{\/hint\}\}\{\{\^hint\}\}(.*?)\{\{\/hint\}\}/,
                          (_, empty) => hint || empty);
}

/**
 * Scripts the page and its files and the sign-in routes, then opens "/".
 * @param {import('playwright-core').Page} tab
 * @param {Record<string, any>} routes
 * @param {{hint?: string, hash?: string}} [options]
 */
async function openSignIn(tab, routes, options = {}) {
  bed.server.reset();
  const files = /** @type {[string, string, string][]} */ ([
    ['/assets/login.mjs', 'login.mjs', 'text/javascript; charset=utf-8'],
    ['/style.css', 'style.css', 'text/css; charset=utf-8'],
    ['/login-splash.png', 'login-splash.png', 'image/png'],
  ]);
  for (const [path, name, type] of files) {
    bed.server.script('GET', path,
                      {body: await readFile(new URL(name, ASSETS)), headers: {'Content-Type': type}});
  }
  bed.server.script('GET', '/', {
    body: await page(options.hint ?? HINT),
    headers: {'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store'},
  });
  for (const [route, answer] of Object.entries(routes)) {
    const [method, path] = route.split(' ');
    bed.server.script(method, path, answer);
  }
  await tab.addInitScript(() => {
    const w = /** @type {any} */ (window);
    w.hostCalls = [];
    w.tessalyHost = {exit: () => w.hostCalls.push('exit')};
    sessionStorage.setItem('tessaly-session', 'frame-9');
  });
  await tab.goto(`${bed.server.url}/${options.hash ?? ''}`);
  await tab.locator('#username').waitFor();
  await tab.waitForFunction(() => typeof (/** @type {any} */ (window).tessalyRequestClose) === 'function');
}

/** The decoded bodies of the POSTs to a path. @param {string} path */
const posted = (path) => bed.server.requests.filter((r) => r.method === 'POST' && r.path === path)
                             .map((r) => JSON.parse(r.body));

/** How often "/" was loaded. */
const loads = () => bed.server.requests.filter((r) => r.method === 'GET' && r.path === '/').length;

/** Waits until the page has loaded "/" a second time. */
async function reloaded() {
  for (let waited = 0; loads() < 2 && waited < 5000; waited += 25)
    await new Promise((r) => setTimeout(r, 25));
  assert.equal(loads(), 2);
}

/** @param {import('playwright-core').Page} tab @param {string} user @param {string} password */
async function signIn(tab, user, password) {
  await tab.getByLabel('User name').fill(user);
  await tab.getByLabel('Password', {exact: true}).fill(password);
  await tab.getByRole('button', {name: 'Sign in'}).click();
}

test('the page shows its hint, artwork and form, and loads without the fragment', async () => {
  /** @type {[string, string][]} */
  const hints = [[HINT, HINT], ['', 'Use the account provided by your administrator.']];
  for (const [hint, shown] of hints) {
    await withPage(bed.browser, async (tab) => {
      await openSignIn(tab, {}, {hint, hash: '#desktop=abc'});
      assert.equal(await tab.title(), 'Quillstone — Sign in');
      assert.equal(await tab.locator('.login-hint').textContent(), shown);
      assert.equal(await tab.evaluate(() => location.hash), '');
      assert.equal(await tab.evaluate(() => location.pathname + location.search), '/');
      assert.equal(await tab.evaluate(() => sessionStorage.getItem('tessaly-session')), null);
      const splash = tab.locator('img[src="/login-splash.png"]');
      await splash.evaluate((i) => /** @type {HTMLImageElement} */ (i).decode());
      assert.equal(await splash.evaluate((i) => /** @type {HTMLImageElement} */ (i).naturalWidth), 325);
      assert.match(String(await splash.getAttribute('alt')), /scheduling and management program for service businesses/);
      assert.equal(await tab.evaluate(() => document.activeElement?.id), 'username');
      assert.equal(await tab.locator('#password').evaluate((i) => /** @type {HTMLInputElement} */ (i).required), false);
      await tab.keyboard.press('Escape');
      assert.deepEqual(await tab.evaluate(() => /** @type {any} */ (window).hostCalls), ['exit']);
    });
  }
});

test('a password signs in and reloads; a refusal shows its message in the alert', async () => {
  await withPage(bed.browser, async (tab) => {
    await openSignIn(tab, {
      'POST /api/signin': {status: 401, json: {error: 'Wrong user name or password.'}},
    });
    await signIn(tab, 'mary', 'secret');
    await tab.getByText('Wrong user name or password.').waitFor();
    bed.server.script('POST', '/api/signin',
                      {status: 422, json: {error: 'invalid', fields: {password: 'Too short.'}}});
    await signIn(tab, 'mary', 'x');
    await tab.getByText('Too short.').waitFor();
    assert.equal(await tab.getByRole('button', {name: 'Sign in'}).isEnabled(), true);
    bed.server.script('POST', '/api/signin', {json: {user: 'MARY'}});
    await signIn(tab, 'mary', 'secret');
    await reloaded();
    assert.deepEqual(posted('/api/signin').at(-1), {User: 'mary', Password: 'secret'});
  });
});

test('a first password is chosen in the dialog and sent with the sign-in', async () => {
  await withPage(bed.browser, async (tab) => {
    await openSignIn(tab, {
      'POST /api/signin': {json: {change_required: true, first_password: true, minimum: 10}},
    });
    await signIn(tab, 'FRONTDESK', '');
    const box = tab.getByRole('dialog', {name: 'Choose a new password'});
    await box.waitFor();
    assert.equal(await tab.locator('#change-help').textContent(),
                 'This account has no password. Choose a password of at least 10 characters to sign in.');
    assert.deepEqual(
        await tab.evaluate(() => ['new-password', 'confirm'].map(
                               (id) => /** @type {HTMLInputElement} */ (document.getElementById(id)).minLength)),
        [10, 10]);
    assert.equal(await tab.evaluate(() => document.activeElement?.id), 'new-password');
    await tab.locator('#new-password').fill('long enough 1');
    await tab.locator('#confirm').fill('long enough 2');
    await tab.getByRole('button', {name: 'Set my password'}).click();
    await box.getByText('Passwords do not match.').waitFor();
    assert.equal(posted('/api/signin').length, 1);
    await tab.locator('#confirm').fill('long enough 1');
    await tab.getByRole('button', {name: 'Set my password'}).click();
    await tab.waitForFunction(() => !document.querySelector('dialog[open]'));
    await reloaded();
    assert.deepEqual(posted('/api/signin'), [
      {User: 'FRONTDESK', Password: ''},
      {User: 'FRONTDESK', Password: '', NewPassword: 'long enough 1'},
    ]);
  });
});

test('a temporary password is replaced through the password route; Cancel resets', async () => {
  await withPage(bed.browser, async (tab) => {
    await openSignIn(tab, {
      'POST /api/signin': {json: {must_change: true, minimum: 10}},
      'POST /api/password': {json: {}},
    });
    await signIn(tab, 'mary', 'temp-1234');
    await tab.getByText('Choose a new password to replace your temporary password.').waitFor();
    await tab.locator('#new-password').fill('abandoned');
    await tab.getByRole('button', {name: 'Cancel'}).click();
    // The dialog's close event runs in a task of its own.
    await tab.waitForFunction(() => document.activeElement?.id === 'password');
    assert.equal(await tab.locator('#password').inputValue(), '');
    assert.equal(await tab.evaluate(() => document.activeElement?.id), 'password');
    await signIn(tab, 'mary', 'temp-1234');
    assert.equal(await tab.locator('#new-password').inputValue(), '');
    await tab.locator('#new-password').fill('brand new pw');
    await tab.locator('#confirm').fill('brand new pw');
    await tab.getByRole('button', {name: 'Set my password'}).click();
    await tab.waitForFunction(() => !document.querySelector('dialog[open]'));
    await reloaded();
    assert.deepEqual(posted('/api/password'), [{Current: 'temp-1234', New: 'brand new pw'}]);
  });
});

test('the guide opens at the sign-in topic from its button and from F1', async () => {
  for (const open of ['button', 'F1']) {
    await withPage(bed.browser, async (tab) => {
      await openSignIn(tab, {});
      if (open === 'button')
        await tab.getByRole('button', {name: 'User Guide'}).click();
      else
        await tab.keyboard.press('F1');
      const frame = tab.locator('iframe.user-guide-frame');
      await frame.waitFor();
      assert.equal(await frame.getAttribute('src'), '/guide/#1-5-sign-in-and-practice-safely');
      await tab.getByRole('heading', {name: 'Quillstone User Guide'}).waitFor();
    });
  }
});
