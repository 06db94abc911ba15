import assert from 'node:assert/strict';
import {test} from 'node:test';

import {apiLog, bodiesOf, bootApp, D, draft, scriptWorld, settled, statusOf, wire} from './app-world.mjs';
import {testBed, withPage} from './browser.mjs';

const bed = testBed();

/** The log without the status line's and the view's side requests. */
const bootLog = () =>
    apiLog(bed.server).filter((r) => !/file-status|session\/view|navigation/.test(r));

test(
    'boot asks for the user, the frame, the schema and the reports, then the first file',
    async () => {
      /** @type {[string, string, string[]][]} */
      const cases = [
        ['', 'frame-1', ['POST /api/session/start']],
        ['frame-0', 'frame-0', ['GET /api/session/context']],
      ];
      for (const [stored, scope, frame] of cases) {
        scriptWorld(bed.server, {
          'GET /api/session/context':
              {json: {scope: 'frame-0', depth: 1, business_date: '2026-12-21', current: null}},
        });
        await withPage(bed.browser, async (page) => {
          await bootApp(page, bed.server.url, {scope: stored});
          assert.deepEqual(
              bootLog().slice(0, 6),
              [
                'GET /api/me', ...frame, 'GET /api/schema', 'GET /api/reports',
                'GET /api/search/orders?key=&from=last&limit=1', 'POST /api/open/orders'
              ],
              stored);
          const [schema] = bed.server.requestsTo('/api/schema');
          assert.equal(schema.headers['x-tessaly-session'], scope);
          assert.deepEqual(bodiesOf(bed.server, '/api/open/orders'), [{id: ['1001']}]);
          const shown =
              await page.evaluate(() => ({
                                    title: document.title,
                                    brand: document.getElementById('brand-title')?.textContent,
                                    mark: document.querySelector('.brand-mark')?.textContent,
                                    user: document.getElementById('user-info')?.textContent,
                                    code: /** @type {HTMLInputElement} */ (
                                              document.querySelector('[data-field="code"]'))
                                              ?.value,
                                  }));
          assert.deepEqual(
              shown, {title: 'Fixture', brand: 'Fixture', mark: 'F', user: 'ann', code: 'ALPHA'});
          assert.deepEqual(await statusOf(page), {
            message: 'Ready',
            context: 'Session 1 · IDLE · # 12 Of: 340 · 12/21/2026',
          });
        });
      }
    });

test('a first form slower than a second shows the running sign until it is there', async () => {
  /** @type {[number, string[]][]} */
  const cases = [[300, ['Ready']], [1600, ['Ready', 'Working…', 'Ready']]];
  for (const [wait, seen] of cases) {
    scriptWorld(bed.server, {'POST /api/open/orders': {json: draft(), wait}});
    await withPage(bed.browser, async (page) => {
      await page.addInitScript(() => {
        const w = /** @type {any} */ (window);
        w.statusSeen = [];
        new MutationObserver(() => {
          const node = document.getElementById('status-message');
          const text = `${node?.textContent}${node?.classList.contains('status-running') ? '*' : ''}`;
          if (node && w.statusSeen.at(-1) !== text) w.statusSeen.push(text);
        }).observe(document, {subtree: true, childList: true, characterData: true});
      });
      await bootApp(page, bed.server.url);
      const code = await page.inputValue('[data-field="code"]');
      const texts = await page.evaluate(() => /** @type {any} */ (window).statusSeen);
      assert.deepEqual(texts, seen.map((t) => (t === 'Working…' ? `${t}*` : t)), `${wait} ms`);
      assert.equal(code, 'ALPHA');
    });
  }
});

test('a signed-out page shows the sign-in form or the passkey screen, and stops', async () => {
  /** @type {[object, string, string[]][]} */
  const cases = [
    [{}, 'Sign in', ['User name', 'Password']],
    [{passkeys: true}, 'Sign in', []],
  ];
  for (const [body, heading, fields] of cases) {
    scriptWorld(bed.server, {'GET /api/me': {status: 401, json: body}});
    await withPage(bed.browser, async (page) => {
      await bootApp(page, bed.server.url, {wait: false});
      await page.waitForSelector('.signin-panel h2');
      const shown = await page.evaluate(
          () => ({
            heading: document.querySelector('.signin-panel h2')?.textContent,
            fields: [...document.querySelectorAll('.signin-panel .signin-field span')].map(
                (s) => s.textContent),
            passkey: Boolean([...document.querySelectorAll('.signin-panel button')].find(
                (b) => b.textContent === 'Sign in with passkey' &&
                    !(/** @type {HTMLElement} */ (b)).hidden)),
            focused: document.activeElement?.getAttribute('aria-label') ??
                document.activeElement?.textContent,
          }));
      assert.equal(shown.heading, heading);
      assert.deepEqual(shown.fields.slice(0, fields.length), fields);
      assert.equal(shown.passkey, Boolean(/** @type {any} */ (body).passkeys));
      if (fields.length) assert.equal(shown.focused, 'User name');
      assert.deepEqual(apiLog(bed.server), ['GET /api/me']);
    });
  }
});

test(
    'a sign-in that must change its password shows the change form, which checks the repeat',
    async () => {
      scriptWorld(bed.server, {
        'GET /api/me': {status: 401, json: {}},
        'POST /api/signin': {json: {user: 'ann', must_change: true}},
        'POST /api/password': {json: {}},
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url, {wait: false});
        await page.getByLabel('User name').fill('ann');
        await page.getByLabel('Password').fill('temporary1');
        await page.getByRole('button', {name: 'Sign in'}).click();
        await page.waitForSelector('text=Choose a new password');
        assert.deepEqual(
            bodiesOf(bed.server, '/api/signin'), [{User: 'ann', Password: 'temporary1'}]);
        await page.getByLabel('Temporary password').fill('temporary1');
        await page.getByLabel('New password', {exact: true}).fill('a-new-secret');
        await page.getByLabel('New password again').fill('another-secret');
        await page.getByRole('button', {name: 'Change password'}).click();
        await page.waitForSelector('text=The new passwords differ.');
        assert.deepEqual(bed.server.requestsTo('/api/password'), []);
        await page.getByLabel('New password again').fill('a-new-secret');
        await Promise.all([
          page.waitForRequest((r) => r.url().endsWith('/api/me') && r.method() === 'GET'),
          page.getByRole('button', {name: 'Change password'}).click(),
        ]);
        assert.deepEqual(
            bodiesOf(bed.server, '/api/password'), [{Current: 'temporary1', New: 'a-new-secret'}]);
      });
    });

test('a gone frame starts a new one; another failure of boot shows its notice', async () => {
  /** @type {[object, string[], string|null][]} */
  const cases = [
    [
      {
        status: 410,
        json: {error: 'This session expired. Reopen the application.', code: 'session_expired'}
      },
      ['GET /api/session/context', 'POST /api/session/start', 'GET /api/schema'], null
    ],
    [
      {status: 500, json: {error: 'web: error 0badf00d'}}, ['GET /api/session/context'],
      'web: error 0badf00d'
    ],
  ];
  for (const [context, frames, notice] of cases) {
    scriptWorld(bed.server, {'GET /api/session/context': context});
    await withPage(bed.browser, async (page) => {
      await bootApp(page, bed.server.url, {scope: 'old-frame', wait: false});
      if (notice) {
        await page.waitForSelector('.boot-notice');
        assert.equal(await page.textContent('.boot-notice'), notice);
        assert.equal((await statusOf(page)).message, notice);
      } else {
        // the first file is chosen too, so no request of this page is left over
        await settled(page);
        assert.equal(
            await page.evaluate(() => sessionStorage.getItem('tessaly-session')), 'frame-1');
      }
      assert.deepEqual(bootLog().slice(1, 1 + frames.length), frames);
    });
  }
});

test(
    'an expired session at boot shows the expired screen, with Quit only from a host that exits',
    async () => {
      for (const host of [true, false]) {
        scriptWorld(bed.server, {
          'GET /api/schema': {status: 401, json: {error: 'Sign in first', code: 'session_expired'}},
        });
        await withPage(bed.browser, async (page) => {
          await bootApp(page, bed.server.url, {host, wait: false});
          await page.waitForSelector('.session-expired');
          const shown = await page.evaluate(
              () => ({
                heading: document.querySelector('.session-expired h2')?.textContent,
                text: document.querySelector('.session-expired p')?.textContent,
                buttons: [...document.querySelectorAll('.session-expired button')].map(
                    (b) => b.textContent),
                busy: document.querySelector('.frame-shell')?.getAttribute('aria-busy'),
                context: document.getElementById('status-context')?.textContent,
                message: document.getElementById('status-message')?.textContent,
              }));
          assert.deepEqual(shown, {
            heading: 'Session expired',
            text:
                'The server no longer has this editing session. Reopen the application to continue. ' +
                'Changes that were not saved may need to be entered again.',
            buttons: host ? ['Reopen application', 'Quit'] : ['Reopen application'],
            busy: 'true',
            context: 'Session expired',
            message: 'Session expired — reopen the application.',
          });
          if (host) {
            await page.getByRole('button', {name: 'Quit'}).click();
            assert.deepEqual(
                await page.evaluate(() => /** @type {any} */ (window).hostCalls), ['exit']);
          }
        });
      }
    });

test(
    'an invitation while signed in with passkeys says so and leaves the address without it',
    async () => {
      scriptWorld(bed.server, {
        'GET /api/me': {json: {user: 'ann', passkeys: true, must_change: false}},
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url, {hash: '#invite=abc123&user=bob', wait: false});
        await page.waitForSelector('dialog[open]');
        const shown = await page.evaluate(
            () => ({
              title: document.querySelector('dialog[open] h2')?.textContent,
              text: document.querySelector('dialog[open] p')?.textContent,
              buttons:
                  [...document.querySelectorAll('dialog[open] button')].map((b) => b.textContent),
              address: window.location.pathname + window.location.search + window.location.hash,
            }));
        assert.deepEqual(shown, {
          title: 'Already signed in',
          text:
              'Open the invitation in a private browser window, or sign out and reopen the link from ' +
              'your email.',
          buttons: ['OK'],
          address: '/',
        });
      });
    });

test(
    'a reload during an edit resumes the same form, page and GET from the stored scope alone',
    async () => {
      const resumed = wire({form: 'main', page: 1, active: '$lines.order_lines', edited: false});
      scriptWorld(bed.server, {
        'GET /api/session/context': {
          json: {
            scope: 'frame-9',
            depth: 1,
            business_date: '2026-12-21',
            current: resumed,
            view: {key: '', form: 'main', page: 1, include_deleted: false},
          },
        },
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url, {scope: 'frame-9'});
        await page.reload();
        await page.evaluate(async () => {
          /** @type {any} */ (window).app = await import('/assets/app.mjs');
        });
        await page.waitForFunction(
            () => /** @type {any} */ (window).app.state.booted &&
                !(/** @type {any} */ (window).app.state.busy));
        // the file's count arrives on its own, after the task
        await page.waitForFunction(
            () => !document.getElementById('status-context')?.textContent?.includes('Of: —'));
        const shown = await page.evaluate(
            () => ({
              form: /** @type {any} */ (window).app.state.form,
              page: document.querySelector('.form-screen')?.textContent,
              active:
                  document.querySelector('[data-entry-active="true"]')?.getAttribute('aria-label'),
              stored: Object.keys(sessionStorage).sort(),
              local: Object.keys(localStorage),
              context: document.getElementById('status-context')?.textContent,
            }));
        assert.deepEqual(shown, {
          form: 'main',
          page: 'Lines · Page 2 of 2',
          active: 'Lines',
          stored: ['tessaly-session', 'tessaly.window-id'],
          local: [],
          context: 'Session 1 · EDIT · Page 2 · # 12 Of: 340 · 12/21/2026',
        });
        assert.equal(
            bed.server.requestsTo('/api/session/context').length, 2,
            'each load reads the frame once');
        assert.deepEqual(bed.server.requestsTo('/api/session/start'), []);
        assert.deepEqual(bed.server.requestsTo(`/api/entry/${D}/begin`), []);
      });
    });
