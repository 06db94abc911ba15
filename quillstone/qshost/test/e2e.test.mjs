// The product host in the browser, against the test program: the sign-in
// page (a password, a first password, a temporary password, two new
// passwords that differ, the guide), the product's menu items by user, a
// maintenance run, a restore and a full backup through their dialogs, and
// a refused global counter. The tests share one run of the program and follow each
// other. Its path comes from TY_QS_E2E_SERVER, which ctest sets.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {launchChromium} from '../../../tessaly/web/shell/test/browser.mjs';
import {maintenance, restore} from './day.mjs';
import {startProgram} from './program.mjs';

/** @type {{browser: import('playwright-core').Browser, url: string, stop: () => Promise<void>}} */
const bed = /** @type {any} */ ({});

before(async () => {
  Object.assign(bed, await startProgram());
  bed.browser = await launchChromium();
});

after(async () => {
  await bed.browser?.close();
  await bed.stop?.();
});

/**
 * Runs `body` on the sign-in page of a fresh browser context.
 * @param {(page: import('playwright-core').Page, sent: string[]) => Promise<void>} body
 *     `sent` lists the sign-in and password requests the page made
 */
async function onSignInPage(body) {
  const context = await bed.browser.newContext();
  try {
    const page = await context.newPage();
    /** @type {string[]} */
    const sent = [];
    page.on('request', (request) => {
      const path = new URL(request.url()).pathname;
      if (path === '/api/signin' || path === '/api/password') sent.push(path);
    });
    await page.goto(bed.url + '/');
    assert.equal(await page.title(), 'Quillstone — Sign in');
    await page.waitForFunction(() => /** @type {any} */ (window).tessalyRequestClose !== undefined);
    await body(page, sent);
  } finally {
    await context.close();
  }
}

/**
 * Signs in and waits for the reload that serves the application.
 * @param {import('playwright-core').Page} page
 * @param {() => Promise<unknown>} action
 */
async function reloadsToTheApplication(page, action) {
  await Promise.all([page.waitForEvent('load'), action()]);
  await page.waitForFunction(() => document.querySelector('script[src="/assets/app.mjs"]') !== null);
  const me = await page.evaluate(async () => (await fetch('/api/me')).json());
  assert.equal(me.application_module, true);
  return me;
}

/**
 * @param {import('playwright-core').Page} page
 * @param {string} user
 * @param {string} password
 */
async function fill(page, user, password) {
  await page.getByLabel('User name').fill(user);
  await page.getByLabel('Password', {exact: true}).fill(password);
}

// The supervisor's password once the first test has changed the earlier
// release's.
const SUPERVISOR_PASSWORD = 'no longer master';

test('the hint shows, and a password signs in to the application', async () => {
  await onSignInPage(async (page) => {
    assert.equal(
        await page.locator('.login-hint').textContent(),
        'Use your QS password. If you never set one, leave it blank and select Sign in.');
    // The earlier release's password, which others may know from its
    // file, is changed at once.
    await fill(page, 'SUPERVISOR', 'master');
    await page.getByRole('button', {name: 'Sign in'}).click();
    await page.waitForSelector('#change[open]');
    await page.locator('#new-password').fill(SUPERVISOR_PASSWORD);
    await page.locator('#confirm').fill(SUPERVISOR_PASSWORD);
    const me = await reloadsToTheApplication(
        page, () => page.getByRole('button', {name: 'Set my password'}).click());
    assert.equal(me.supervisor, true);
    assert.equal(me.must_change, false);
  });
});

// Before the first password is chosen below, with the same account.
test('two different new passwords are refused and nothing is sent', async () => {
  await onSignInPage(async (page, sent) => {
    await fill(page, 'FRONTDESK', '');
    await page.getByRole('button', {name: 'Sign in'}).click();
    await page.waitForSelector('#change[open]');
    await page.locator('#new-password').fill('a long secret');
    await page.locator('#confirm').fill('another secret');
    await page.getByRole('button', {name: 'Set my password'}).click();
    await page.waitForSelector('#setup .login-alert:not([hidden])');
    assert.equal(await page.locator('#setup .login-alert').textContent(), 'Passwords do not match.');
    assert.deepEqual(sent, ['/api/signin']);
  });
});

test('an account without a password chooses one of the minimum length', async () => {
  await onSignInPage(async (page, sent) => {
    await fill(page, 'FRONTDESK', '');
    await page.getByRole('button', {name: 'Sign in'}).click();
    await page.waitForSelector('#change[open]');
    assert.equal(
        await page.locator('#change-help').textContent(),
        'This account has no password. Choose a password of at least 10 characters to sign in.');
    assert.equal(await page.locator('#new-password').getAttribute('minlength'), '10');
    assert.equal(await page.locator('#confirm').getAttribute('minlength'), '10');
    await page.locator('#new-password').fill('a long secret');
    await page.locator('#confirm').fill('a long secret');
    await reloadsToTheApplication(
        page, () => page.getByRole('button', {name: 'Set my password'}).click());
    assert.deepEqual(sent, ['/api/signin', '/api/signin']);
  });
});

test('a temporary password is replaced through the password route', async () => {
  await onSignInPage(async (page, sent) => {
    await fill(page, 'MARY', 'temporary pw');
    await page.getByRole('button', {name: 'Sign in'}).click();
    await page.waitForSelector('#change[open]');
    assert.equal(
        await page.locator('#change-help').textContent(),
        'Choose a new password to replace your temporary password.');
    await page.locator('#new-password').fill('my own secret');
    await page.locator('#confirm').fill('my own secret');
    const me = await reloadsToTheApplication(
        page, () => page.getByRole('button', {name: 'Set my password'}).click());
    assert.equal(me.must_change, false);
    assert.deepEqual(sent, ['/api/signin', '/api/password']);
  });
});

test('the guide button and F1 open the guide at the sign-in topic', async () => {
  await onSignInPage(async (page) => {
    for (const open of [
      () => page.getByRole('button', {name: 'User Guide'}).click(),
      () => page.keyboard.press('F1'),
    ]) {
      await open();
      const guide = page.locator('dialog.user-guide-dialog[open]');
      await guide.waitFor();
      assert.equal(await guide.locator('h2').textContent(), 'Quillstone User Guide');
      assert.equal(
          await guide.locator('iframe').getAttribute('src'), '/guide/#1-5-sign-in-and-practice-safely');
      await guide.getByRole('button', {name: 'Close Help'}).click();
      await page.locator('dialog.user-guide-dialog[open]').waitFor({state: 'detached'});
    }
  });
});

/**
 * Whether each of the Utilities menu's items `labels` is disabled, once the
 * shell has put the product's items there.
 * @param {import('playwright-core').Page} page
 * @param {string[]} labels
 */
async function utilitiesDisabled(page, labels) {
  const item = (/** @type {string} */ label) =>
      page.locator('#menubar details[data-menu="Utilities"] .menu-item')
          .filter({has: page.locator('.menu-label', {hasText: new RegExp(`^${label}$`)})});
  await item(labels[0]).waitFor({state: 'attached'});
  // The shell opens the first file after sign-in; until it is idle again
  // every utility waits, Backup too.
  await item('Backup').and(page.locator(':enabled')).first().waitFor({state: 'attached'});
  return Promise.all(labels.map((label) => item(label).evaluate(
      (b) => /** @type {HTMLButtonElement} */ (b).disabled)));
}

// MARY and SUPERVISOR sign in with the passwords the tests above chose.
test('restore and maintenance are the supervisor\'s items', async () => {
  for (const [user, password, disabled] of /** @type {[string, string, boolean][]} */ ([
         ['SUPERVISOR', SUPERVISOR_PASSWORD, false],
         ['MARY', 'my own secret', true],
       ])) {
    await onSignInPage(async (page) => {
      await fill(page, user, password);
      await reloadsToTheApplication(page, () => page.getByRole('button', {name: 'Sign in'}).click());
      assert.deepEqual(
          await utilitiesDisabled(page, ['Backup', 'Restore', 'Maintenance…']),
          [false, disabled, disabled], user);
    });
  }
});

/**
 * Chooses an item of the menu bar's group.
 * @param {import('playwright-core').Page} page
 * @param {string} group
 * @param {string} item
 */
async function menu(page, group, item) {
  await page.click(`#menubar details[data-menu="${group}"] > summary`);
  await page.locator(`#menubar details[data-menu="${group}"] .menu-item`)
      .filter({has: page.locator('.menu-label', {hasText: new RegExp(`^${item}$`)})})
      .click();
}

test('a maintenance run backs up, rebuilds the indexes and reloads', async () => {
  await onSignInPage(async (page) => {
    await fill(page, 'SUPERVISOR', SUPERVISOR_PASSWORD);
    await reloadsToTheApplication(page, () => page.getByRole('button', {name: 'Sign in'}).click());
    await utilitiesDisabled(page, ['Maintenance…']);
    assert.match(
        await maintenance(page),
        /^Maintenance completed\. Verified backup saved to \/.*\/QS\/\.tessaly\/backups\/.*\.zip$/);
  });
});

// Restores the safety backup the maintenance run above left.
test('a restore from the backups folder ends the session and reloads to the sign-in page', async () => {
  await onSignInPage(async (page) => {
    await fill(page, 'SUPERVISOR', SUPERVISOR_PASSWORD);
    await reloadsToTheApplication(page, () => page.getByRole('button', {name: 'Sign in'}).click());
    await utilitiesDisabled(page, ['Restore']);
    assert.match(await restore(page), /^Restore completed\. Verified safety backup saved to \/.*\.zip$/);
    const me = await page.evaluate(async () => (await fetch('/api/me')).status);
    assert.equal(me, 401);
  });
});

test('a counter the workspace refuses is highlighted in the global preferences', async () => {
  await onSignInPage(async (page) => {
    await fill(page, 'SUPERVISOR', SUPERVISOR_PASSWORD);
    await reloadsToTheApplication(page, () => page.getByRole('button', {name: 'Sign in'}).click());
    await utilitiesDisabled(page, ['Backup']);
    await menu(page, 'Utilities', 'Preferences');
    await page.getByRole('menuitem', {name: 'Global', exact: true}).click();
    const next = page.getByLabel('Item next');
    await next.fill('0');
    const [answer] = await Promise.all([
      page.waitForResponse((r) => r.request().method() === 'PUT'),
      page.getByRole('dialog').getByRole('button', {name: 'Save'}).click(),
    ]);
    assert.equal(answer.status(), 422, await answer.text());
    await page.locator('input[name="ITEM NO/NEXT"][aria-invalid="true"]').waitFor();
    assert.equal(await page.getByLabel('Item min').getAttribute('aria-invalid'), null);
  });
});

test('"Don\'t" with the box ticked at the exit check signs out, and the next exit asks nothing', async () => {
  await onSignInPage(async (page) => {
    await fill(page, 'SUPERVISOR', SUPERVISOR_PASSWORD);
    await reloadsToTheApplication(page, () => page.getByRole('button', {name: 'Sign in'}).click());
    // The reminder on, as the backup preferences' box sets it.
    const asked = await page.evaluate(async () => {
      const json = {'Content-Type': 'application/json'};
      const prefs = await (await fetch('/api/backup/preferences')).json();
      const put = await fetch('/api/backup/preferences', {
        method: 'PUT',
        headers: json,
        body: JSON.stringify({version: prefs.state.version, ask: true}),
      });
      return put.status;
    });
    assert.equal(asked, 200);

    await menu(page, 'File', 'Exit');
    const dialog = page.getByRole('dialog');
    await dialog.getByLabel('Don\'t remind me again.').check();
    await Promise.all([
      page.waitForEvent('load'),
      dialog.getByRole('button', {name: 'Don\'t'}).click(),
    ]);
    assert.equal(await page.title(), 'Quillstone — Sign in');

    await fill(page, 'SUPERVISOR', SUPERVISOR_PASSWORD);
    await reloadsToTheApplication(page, () => page.getByRole('button', {name: 'Sign in'}).click());
    // Read on its way to the page: the reload that follows the answer
    // drops its body from the page, however soon it is asked for.
    /** @type {any[]} */
    const checks = [];
    await page.route('**/api/backup/exit-check', async (route) => {
      const response = await route.fetch();
      checks.push(await response.json());
      await route.fulfill({response});
    });
    // No dialog stops the exit on its way to the sign-in page.
    await Promise.all([page.waitForEvent('load'), menu(page, 'File', 'Exit')]);
    assert.equal(await page.title(), 'Quillstone — Sign in');
    assert.equal(checks.length, 1);
    assert.equal(checks[0].prompt, false);
  });
});

test('a full backup shows its own time as the last full backup, then and on the next opening',
     async () => {
       await onSignInPage(async (page) => {
         await fill(page, 'SUPERVISOR', SUPERVISOR_PASSWORD);
         await reloadsToTheApplication(page,
                                       () => page.getByRole('button', {name: 'Sign in'}).click());
         await utilitiesDisabled(page, ['Backup']);
         await menu(page, 'Utilities', 'Backup');
         const dialog = page.getByRole('dialog');
         await dialog.getByRole('button', {name: 'Create backup'}).click();
         await dialog.getByText('Backup saved and verified on the Quillstone host.')
             .waitFor({timeout: 90000});
         const stamp = /Last Full Backup: (\d{2}\/\d{2}\/\d{4} \d{2}:\d{2})/;
         await dialog.getByText(stamp).waitFor();
         const made = stamp.exec(String(await dialog.textContent()))?.[1];
         assert.match(String(await dialog.textContent()), /Last Fast Backup: Not recorded/);
         await dialog.getByRole('button', {name: 'Close'}).click();

         await menu(page, 'Utilities', 'Backup');
         await dialog.getByText(`Last Full Backup: ${made}`).waitFor();
       });
     });
