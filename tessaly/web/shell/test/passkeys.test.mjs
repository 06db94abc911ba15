import assert from 'node:assert/strict';
import {randomBytes} from 'node:crypto';
import {beforeEach, describe, test} from 'node:test';

import {openModule, testBed, withPage} from './browser.mjs';

const bed = testBed();
beforeEach(() => bed.server.reset());

const B64URL = /^[A-Za-z0-9_-]+$/;
const random = () => randomBytes(32).toString('base64url');

/**
 * Scripts "begin" with real options for the ceremony's mode and "finish"
 * with a check of the credential's shape; answers the logged bodies.
 * @param {import('./server.mjs').LoggedRequest[]} [finished]
 */
function scriptCeremonies(finished = []) {
  let mode = '';
  bed.server.script('POST', '/api/passkeys/begin', (request) => {
    mode = JSON.parse(request.body).Mode;
    const publicKey = mode === 'login' ?
        {
          challenge: random(),
          rpId: 'localhost',
          userVerification: 'required',
          allowCredentials: [],
          timeout: 20000
        } :
        {
          challenge: random(),
          rp: {id: 'localhost', name: 'localhost'},
          user: {id: random(), name: 'alice', displayName: 'alice'},
          pubKeyCredParams: [{type: 'public-key', alg: -7}, {type: 'public-key', alg: -257}],
          authenticatorSelection: {residentKey: 'required', userVerification: 'required'},
          excludeCredentials: [{type: 'public-key', id: random()}],
          timeout: 20000,
        };
    return {json: {publicKey}};
  });
  bed.server.script('POST', '/api/passkeys/finish', (request) => {
    finished.push(request);
    const {Credential: c} = JSON.parse(request.body);
    const bytes = mode === 'login' ?
        ['clientDataJSON', 'authenticatorData', 'signature', 'userHandle'] :
        ['clientDataJSON', 'attestationObject'];
    const shaped = c && c.type === 'public-key' && B64URL.test(c.id) && c.rawId === c.id &&
        bytes.every((name) => B64URL.test(c.response[name])) &&
        typeof c.clientExtensionResults === 'object';
    if (!shaped) return {status: 400, json: {error: 'Invalid request.'}};
    return {json: {signed_in: mode === 'login'}};
  });
}

/**
 * Opens the passkeys module on http://localhost (a secure context) with a
 * virtual authenticator, and the page's record area and palette.
 * @param {import('playwright-core').Page} page
 * @param {import('playwright-core').BrowserContext} context
 */
async function withAuthenticator(page, context) {
  const cdp = await context.newCDPSession(page);
  await cdp.send('WebAuthn.enable');
  await cdp.send('WebAuthn.addVirtualAuthenticator', {
    options: {
      protocol: 'ctap2',
      transport: 'internal',
      hasResidentKey: true,
      hasUserVerification: true,
      isUserVerified: true,
      automaticPresenceSimulation: true,
    },
  });
  await openModule(page, bed.server.url.replace('127.0.0.1', 'localhost'), 'passkeys');
  await page.evaluate(() => {
    const record = document.createElement('section');
    record.id = 'record';
    const palette = document.createElement('aside');
    palette.id = 'palette';
    palette.append(document.createElement('button'));
    document.body.append(record, palette);
  });
}

/**
 * What the sign-in screen shows, visible controls only. @param {import('playwright-core').Page}
 * page
 */
function screen(page) {
  return page.evaluate(() => {
    const panel = /** @type {HTMLElement} */ (document.querySelector('#record .signin-panel'));
    const visible = (/** @type {Element} */ e) =>
        /** @type {HTMLElement} */ (e).offsetParent !== null;
    return {
      heading: panel.querySelector('h2')?.textContent,
      controls: [...panel.querySelectorAll('button, label')].filter(visible).map(
          (e) => (
              e.tagName === 'LABEL' ? `[${e.querySelector('span')?.textContent}]` : e.textContent)),
      status: panel.querySelector('[role=status]')?.textContent,
      focused: document.activeElement?.getAttribute('name') ?? document.activeElement?.textContent,
      palette: document.getElementById('palette')?.children.length,
    };
  });
}

describe('sign-in screen', () => {
  test('an invitation enrols a passkey, which then signs in', async () => {
    await withPage(bed.browser, async (page, context) => {
      /** @type {import('./server.mjs').LoggedRequest[]} */
      const finished = [];
      scriptCeremonies(finished);
      await withAuthenticator(page, context);
      await page.evaluate(() => {
        // @ts-ignore: set by the test page
        window.shellModule.signInWithPasskey({invite: 'secret-code', user: 'alice'});
      });
      assert.deepEqual(await screen(page), {
        heading: 'Create a passkey for alice',
        controls: ['Back to sign in', '[Passkey name]', 'Create passkey'],
        status: '',
        focused: 'label',
        palette: 0,
      });
      await page.keyboard.type('  office laptop ');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelector('[role=status]')?.textContent);
      assert.deepEqual(await screen(page), {
        heading: 'Sign in',
        controls: ['Sign in with passkey'],
        status: 'Passkey created. Sign in with your new passkey.',
        focused: 'Sign in with passkey',
        palette: 0,
      });
      const [begun] = bed.server.requestsTo('/api/passkeys/begin');
      assert.deepEqual(
          JSON.parse(begun.body),
          {Mode: 'enroll', User: 'alice', Code: 'secret-code', Label: 'office laptop'});

      const reloaded = page.waitForEvent('load');
      await page.getByRole('button', {name: 'Sign in with passkey'}).click();
      await reloaded;
      assert.deepEqual(
          bed.server.requestsTo('/api/passkeys/begin').map((r) => JSON.parse(r.body).Mode),
          ['enroll', 'login']);
      assert.equal(finished.length, 2);
    });
  });

  test('the enrolment form toggles, a cancelled ceremony says so', async () => {
    await withPage(bed.browser, async (page, context) => {
      scriptCeremonies();
      await withAuthenticator(page, context);
      await page.evaluate(() => {
        // @ts-ignore: set by the test page
        window.shellModule.signInWithPasskey();
      });
      assert.deepEqual(
          (await screen(page)).controls, ['Sign in with passkey', 'Use enrollment code']);
      await page.getByRole('button', {name: 'Use enrollment code'}).click();
      const shown = await screen(page);
      assert.deepEqual([shown.controls, shown.focused], [
        [
          'Sign in with passkey', 'Cancel enrollment', '[User name]', '[Enrollment code]',
          '[Passkey name]', 'Create passkey'
        ],
        'user',
      ]);
      await page.getByRole('button', {name: 'Cancel enrollment'}).click();
      // No passkey is on the authenticator, so the browser refuses the login.
      await page.getByRole('button', {name: 'Sign in with passkey'}).click();
      await page.waitForFunction(() => document.querySelector('[role=status]')?.textContent);
      assert.equal(
          (await screen(page)).status,
          'Passkey verification was cancelled or unavailable. Try again in your browser.');
      assert.equal(bed.server.requestsTo('/api/passkeys/finish').length, 0);
    });
  });

  test(
      'only a refusal or a cancellation reads as one; other errors show their own text',
      async () => {
        const CANCELLED =
            'Passkey verification was cancelled or unavailable. Try again in your browser.';
        const ALREADY = 'The authenticator was previously registered.';
        for (const [name, message, shown] of [
                 [
                   'NotAllowedError', 'The operation either timed out or was not allowed.',
                   CANCELLED
                 ],
                 ['AbortError', 'The operation was aborted.', CANCELLED],
                 ['InvalidStateError', ALREADY, ALREADY],
                 [
                   'SecurityError', 'The relying party ID is not a registrable domain suffix.',
                   'The relying party ID is not a registrable domain suffix.'
                 ],
                 ['NotSupportedError', '', 'NotSupportedError'],
        ]) {
          await withPage(bed.browser, async (page, context) => {
            scriptCeremonies();
            await context.addInitScript(([name, message]) => {
              const refuse = () => Promise.reject(new DOMException(message, name));
              Object.defineProperty(Navigator.prototype, 'credentials', {
                get: () => ({get: refuse, create: refuse}),
              });
            }, [name, message]);
            await withAuthenticator(page, context);
            await page.evaluate(() => {
              // @ts-ignore: set by the test page
              window.shellModule.signInWithPasskey();
            });
            await page.getByRole('button', {name: 'Use enrollment code'}).click();
            await page.getByLabel('User name').fill('alice');
            await page.getByLabel('Enrollment code').fill('secret-code');
            await page.getByLabel('Passkey name').fill('office laptop');
            await page.getByRole('button', {name: 'Create passkey'}).click();
            await page.waitForFunction(() => document.querySelector('[role=status]')?.textContent);
            assert.equal((await screen(page)).status, shown, name);
            assert.equal(bed.server.requestsTo('/api/passkeys/finish').length, 0);
          });
        }
      });

  test('a browser without passkeys is told where to go', async () => {
    await withPage(bed.browser, async (page, context) => {
      await context.addInitScript(
          () => Object.defineProperty(Navigator.prototype, 'credentials', {get: () => undefined}));
      await withAuthenticator(page, context);
      await page.evaluate(() => {
        // @ts-ignore: set by the test page
        window.shellModule.signInWithPasskey();
      });
      await page.getByRole('button', {name: 'Sign in with passkey'}).click();
      await page.waitForFunction(() => document.querySelector('[role=status]')?.textContent);
      assert.equal(
          (await screen(page)).status,
          'Open this site in a browser with passkey support over HTTPS.');
      assert.equal(bed.server.requests.filter((r) => r.path.startsWith('/api/')).length, 0);
    });
  });
});

describe('Passkeys dialog', () => {
  test('the only passkey cannot be removed; adding needs a name and runs a ceremony', async () => {
    await withPage(bed.browser, async (page, context) => {
      scriptCeremonies();
      const keys = [{ID: 'k1', Label: 'office laptop'}];
      bed.server.script('POST', '/api/passkeys/list', () => ({json: keys}));
      bed.server.script('POST', '/api/passkeys/remove', (r) => {
        keys.splice(keys.findIndex((k) => k.ID === JSON.parse(r.body).ID), 1);
        return {json: {removed: true}};
      });
      await withAuthenticator(page, context);
      await page.evaluate(() => {
        // @ts-ignore: set by the test page
        window.shellModule.managePasskeys();
      });
      const rows = () => page.evaluate(
          () => [...document.querySelectorAll('.passkey-row')].map(
              (r) => `${r.querySelector('span')?.textContent}:${
                  /** @type {HTMLButtonElement} */ (r.querySelector('button')).disabled ?
                      'fixed' :
                      'removable'}`));
      await page.waitForSelector('.passkey-row');
      assert.deepEqual(await rows(), ['office laptop:fixed']);

      await page.getByRole('button', {name: 'Add passkey'}).click();
      assert.equal(await page.locator('.passkey-status').textContent(), 'Enter a passkey name.');
      keys.push({ID: 'k2', Label: 'phone'});
      await page.locator('input[name=label]').fill('phone');
      await page.getByRole('button', {name: 'Add passkey'}).click();
      await page.waitForFunction(() => document.querySelectorAll('.passkey-row').length === 2);
      assert.deepEqual(await rows(), ['office laptop:removable', 'phone:removable']);
      assert.deepEqual(
          JSON.parse(bed.server.requestsTo('/api/passkeys/begin')[0].body),
          {Mode: 'add', Label: 'phone'});
      assert.equal(await page.locator('input[name=label]').inputValue(), '');

      await page.locator('.passkey-row', {hasText: 'office laptop'}).getByRole('button').click();
      await page.waitForFunction(() => document.querySelectorAll('.passkey-row').length === 1);
      assert.deepEqual(await rows(), ['phone:fixed']);
      assert.deepEqual(
          JSON.parse(bed.server.requestsTo('/api/passkeys/remove')[0].body), {ID: 'k1'});
    });
  });
});
