import assert from 'node:assert/strict';
import {beforeEach, describe, test} from 'node:test';

import {openModule, testBed, withPage} from './browser.mjs';

const bed = testBed();

beforeEach(() => bed.server.reset());

/**
 * Runs `body` in a page that has imported dom.mjs.
 * @param {(page: import('playwright-core').Page) => Promise<void>} body
 */
function withDom(body) {
  return withPage(bed.browser, async (page) => {
    await openModule(page, bed.server.url, 'dom');
    await body(page);
  });
}

/**
 * Calls `api` in the page and answers what it returned or threw, with the
 * visited fields and whether the expiry event came before the error.
 * @param {import('playwright-core').Page} page
 * @param {[string, string, unknown?, boolean?]} call method, path, body, with a visit callback
 */
function callApi(page, [method, path, body, withVisit]) {
  return page.evaluate(
      async ({method, path, body, withVisit}) => {
        // @ts-ignore: set by the test page
        const dom = /** @type {typeof import('../dom.mjs')} */ (window.shellModule);
        /** @type {string[]} */
        const visits = [];
        /** @type {string[]} */
        const events = [];
        const onExpired = () => events.push('expired');
        window.addEventListener('tessaly:session-expired', onExpired);
        try {
          const result = await dom.api(
              method, path, body ?? undefined, null, withVisit ? (f) => visits.push(f) : null);
          return {result, visits, events};
        } catch (e) {
          const error = /** @type {any} */ (e);
          events.push('thrown');
          return {
            error: {
              message: error.message,
              status: error.status ?? 'none',
              data: error.data ?? 'none',
              path: error.path
            },
            visits,
            events,
          };
        } finally {
          window.removeEventListener('tessaly:session-expired', onExpired);
        }
      },
      {method, path, body, withVisit},
  );
}

describe('el', () => {
  test('attribute rules and children', async () => {
    await withDom(async (page) => {
      const result = await page.evaluate(() => {
        // @ts-ignore: set by the test page
        const {el, button} = /** @type {typeof import('../dom.mjs')} */ (window.shellModule);
        /** @type {string[]} */
        const heard = [];
        const rows = [
          [{text: 'hi'}, '<p>hi</p>'],
          [{text: null}, '<p></p>'],
          [{title: 'x', hidden: true}, '<p title="x" hidden=""></p>'],
          [{a: false, b: null, c: undefined}, '<p></p>'],
          [{tabindex: 0, 'data-n': 12}, '<p tabindex="0" data-n="12"></p>'],
        ];
        const attrs = rows.map(([attrs, html]) => [el('p', attrs).outerHTML, html]);
        const clicked =
            el('p', {onClick: () => heard.push('click'), on: {keydown: () => heard.push('key')}});
        clicked.click();
        clicked.dispatchEvent(new KeyboardEvent('keydown'));
        const nested = el('div', null, 'a', null, ['b', [el('i', {text: 'c'}), [[3]]], undefined]);
        const b = button('Save', () => heard.push('button'), {class: 'primary'});
        b.click();
        return {
          attrs,
          heard,
          nested: nested.outerHTML,
          attrsAfter: clicked.attributes.length,
          button: b.outerHTML
        };
      });
      for (const [got, want] of result.attrs) assert.equal(got, want);
      assert.deepEqual(result.heard, ['click', 'key', 'button']);
      assert.equal(result.attrsAfter, 0);
      assert.equal(result.nested, '<div>ab<i>c</i>3</div>');
      assert.equal(result.button, '<button type="button" class="primary">Save</button>');
    });
  });
});

describe('api', () => {
  test('refusals, streams and broken answers', async () => {
    const moved = {error: 'The form moved or changed; use its current entry serial and revision.'};
    const expired = {error: 'Sign in again.', code: 'session_expired'};
    const review = {error: 'Review the highlighted fields', problems: ['x']};
    const notProper = {error: 'The server did not answer properly.'};
    const interrupted = 'Navigation was interrupted.';
    const progress =
        [{visit: 'NAME'}, {visit: 'CITY'}, {visit: 'ZIP'}, {status: 200, result: {draft: 'd1'}}];
    const streamOrPlain = (/** @type {any} */ r) =>
        r.headers.accept === 'application/x-ndjson' ? {ndjson: progress} : {json: {plain: true}};
    // name, scripted answer, [method, body, with a visit callback], what the call gives:
    // [result] or [message, status, data], the visited fields and the expiry event.
    // clang-format off
    /** @type {[string, any, [string, unknown?, boolean?], unknown[], string[], boolean?][]} */
    const cases = [
      ['a refusal', {status: 409, json: moved}, ['POST', {serial: 1}], [moved.error, 409, moved], []],
      ['an expired session', {status: 401, json: expired}, ['GET'], [expired.error, 401, expired], [], true],
      ['a refusal without a sentence', {status: 503, json: {}}, ['GET'], ['Service Unavailable', 503, {}], []],
      ['a progress stream', {ndjson: progress, delay: 30}, ['POST', {}, true], [{draft: 'd1'}], ['NAME', 'CITY', 'ZIP']],
      ['a stream cut before its status', {ndjson: progress.slice(0, 2)}, ['POST', {}, true], [interrupted, 'none', 'none'], ['NAME', 'CITY']],
      ['a stream whose connection is lost', {ndjson: progress, hangUp: true}, ['POST', {}, true], [interrupted, 'none', 'none'], ['NAME']],
      ['a stream whose status refuses', {ndjson: [{visit: 'NAME'}, {status: 422, result: review}]}, ['POST', {}, true], [review.error, 422, review], ['NAME']],
      ['a stream not asked for', streamOrPlain, ['POST', {}], [{plain: true}], []],
      ['a refusal that is not JSON', {status: 502, body: '<html>gateway</html>'}, ['GET'], [notProper.error, 502, notProper], []],
      ['a refusal in plain text', {status: 403, body: 'Use an existing password\n', headers: {'Content-Type': 'text/plain; charset=utf-8'}}, ['POST', {}], ['Use an existing password', 403, {error: 'Use an existing password'}], []],
      ['a success that is not JSON', {status: 200, body: 'ok'}, ['GET'], [notProper.error, 200, notProper], []],
    ];
    // clang-format on
    await withDom(async (page) => {
      for (const [i, [name, answer, [method, body, visit], gives, visits, expires]] of cases
               .entries()) {
        const path = `/api/case/${i}`;
        bed.server.script(method, path, answer);
        const [message, status, data] = gives;
        const want = gives.length === 1 ? {result: gives[0], visits, events: []} : {
          error: {message, status, data, path},
          visits,
          events: expires ? ['expired', 'thrown'] : ['thrown']
        };
        assert.deepEqual(await callApi(page, [method, path, body, visit]), want, name);
      }
    });
  });

  test('a progress stream is read to its end after its status, or dropped if it lingers', async () => {
    const lines = [{visit: 'NAME'}, {status: 200, result: {draft: 'd1'}}];
    // The browser counts a request whose body was left unread as cut off:
    // each ends, as done or as dropped, and is answered at its status.
    bed.server.script('POST', '/api/tail', {ndjson: lines, tail: '\n\n'});
    bed.server.script('POST', '/api/endless', {ndjson: lines, endless: true});
    await withDom(async (page) => {
      for (const [path, ends] of [['/api/tail', 'requestfinished'], ['/api/endless', 'requestfailed']]) {
        const ended = page.waitForEvent(ends, (r) => r.url().endsWith(path));
        assert.deepEqual(
            await callApi(page, ['POST', path, {}, true]),
            {result: {draft: 'd1'}, visits: ['NAME'], events: []}, path);
        await ended;
      }
    });
  });

  test('a transport failure has no status', async () => {
    bed.server.script('GET', '/api/me', {drop: true});
    await withDom(async (page) => {
      const got = await callApi(page, ['GET', '/api/me']);
      assert.equal(got.error?.status, 'none');
      assert.notEqual(got.error?.message, '');
    });
  });
});

describe('headers and tab storage', () => {
  /** @param {import('playwright-core').LoggedRequest|any} r */
  const pick = (r) => ({
    window: r.headers['x-workspace-id'],
    scope: r.headers['x-tessaly-session'],
    type: r.headers['content-type'],
    accept: r.headers.accept === 'application/x-ndjson' ? 'ndjson' : undefined,
  });

  test('the window identifier, the scope, the body type and the stream request', async () => {
    bed.server.script('POST', '/api/step', {json: {}});
    await withPage(bed.browser, async (page, context) => {
      await openModule(page, bed.server.url, 'dom');
      const send =
          (/** @type {string} */ scope, /** @type {unknown} */ body,
           /** @type {boolean} */ visit) =>
              page.evaluate(
                  ({scope, body, visit}) => {
                    // @ts-ignore: set by the test page
                    const dom = /** @type {typeof import('../dom.mjs')} */ (window.shellModule);
                    dom.setFrameScope(scope);
                    return dom.api(
                        'POST', '/api/step', body ?? undefined, null, visit ? () => {} : null);
                  },
                  {scope, body, visit},
              );
      await send('', null, false);
      await send('frame-7', {a: 1}, false);
      await send('frame-7', null, true);
      const sent = bed.server.requestsTo('/api/step').map(pick);
      const id = sent[0].window;
      assert.match(id, /^[0-9a-f]{32}$/);
      assert.deepEqual(sent, [
        {window: id, scope: undefined, type: undefined, accept: undefined},
        {window: id, scope: 'frame-7', type: 'application/json', accept: undefined},
        {window: id, scope: 'frame-7', type: undefined, accept: 'ndjson'},
      ]);
      assert.equal(bed.server.requestsTo('/api/step')[1].body, '{"a":1}');

      // The identifier and the scope survive a reload; a second tab has its own.
      await page.reload();
      await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
      await page.evaluate(() => {
        // @ts-ignore: set by the test page
        return window.shellModule.api('POST', '/api/step');
      });
      const second = await context.newPage();
      await openModule(second, bed.server.url, 'dom');
      await second.evaluate(() => {
        // @ts-ignore: set by the test page
        return window.shellModule.api('POST', '/api/step');
      });
      const [reloaded, other] = bed.server.requestsTo('/api/step').slice(3).map(pick);
      assert.deepEqual(
          reloaded, {window: id, scope: 'frame-7', type: undefined, accept: undefined});
      assert.match(other.window, /^[0-9a-f]{32}$/);
      assert.notEqual(other.window, id);
      assert.equal(other.scope, undefined);

      // An empty scope removes the stored key.
      const stored = await page.evaluate(() => {
        // @ts-ignore: set by the test page
        const dom = window.shellModule;
        const keys = () => Object.keys(sessionStorage).sort();
        const before = keys();
        dom.setFrameScope('');
        return {
          before,
          after: keys(),
          scope: dom.getFrameScope(),
          value: sessionStorage.getItem('tessaly-session')
        };
      });
      assert.equal(stored.before.includes('tessaly-session'), true);
      assert.deepEqual(stored.after, stored.before.filter((k) => k !== 'tessaly-session'));
      assert.equal(stored.scope, '');
      assert.equal(stored.value, null);
    });
  });

  test('requests are sent when storage throws', async () => {
    bed.server.script('GET', '/api/me', {json: {user: 'ann'}});
    await withPage(bed.browser, async (page) => {
      await page.addInitScript(() => {
        Object.defineProperty(window, 'sessionStorage', {
          get() {
            throw new DOMException('storage is off', 'SecurityError');
          },
        });
      });
      await openModule(page, bed.server.url, 'dom');
      const answer = await page.evaluate(() => {
        // @ts-ignore: set by the test page
        const dom = window.shellModule;
        dom.setFrameScope('frame-1');
        return dom.api('GET', '/api/me');
      });
      assert.deepEqual(answer, {user: 'ann'});
      const [sent] = bed.server.requestsTo('/api/me').map(pick);
      assert.match(sent.window, /^[0-9a-f]{32}$/);
      assert.equal(sent.scope, 'frame-1');
    });
  });
});

describe('files and display', () => {
  test('apiBlob answers the bytes or throws the refusal', async () => {
    const bytes = Buffer.from([0, 1, 2, 250, 255]);
    bed.server.script(
        'GET', '/api/artifact/1', {body: bytes, headers: {'Content-Type': 'application/pdf'}});
    bed.server.script(
        'GET', '/api/artifact/2', {status: 410, json: {error: 'The report is gone.'}});
    bed.server.script(
        'GET', '/api/artifact/3',
        {status: 401, json: {error: 'Sign in again.', code: 'session_expired'}});
    bed.server.script('GET', '/api/artifact/4', {status: 500, body: 'oops'});
    await withDom(async (page) => {
      const got = await page.evaluate(async () => {
        // @ts-ignore: set by the test page
        const dom = /** @type {typeof import('../dom.mjs')} */ (window.shellModule);
        dom.setFrameScope('frame-2');
        let expired = 0;
        window.addEventListener('tessaly:session-expired', () => expired++);
        const blob = await dom.apiBlob('/api/artifact/1');
        const failures = [];
        for (const n of [2, 3, 4]) {
          try {
            await dom.apiBlob(`/api/artifact/${n}`);
            failures.push('answered');
          } catch (e) {
            const error = /** @type {any} */ (e);
            failures.push({
              message: error.message,
              status: error.status,
              data: error.data,
              path: error.path ?? 'none'
            });
          }
        }
        return {
          bytes: [...new Uint8Array(await blob.arrayBuffer())],
          type: blob.type,
          failures,
          expired
        };
      });
      assert.deepEqual(got, {
        bytes: [...bytes],
        type: 'application/pdf',
        failures: [
          {
            message: 'The report is gone.',
            status: 410,
            data: {error: 'The report is gone.'},
            path: 'none'
          },
          {
            message: 'Sign in again.',
            status: 401,
            data: {error: 'Sign in again.', code: 'session_expired'},
            path: 'none'
          },
          {
            message: 'Internal Server Error',
            status: 500,
            data: {error: 'Internal Server Error'},
            path: 'none'
          },
        ],
        expired: 1,
      });
      const sent = bed.server.requestsTo('/api/artifact/1')[0];
      assert.equal(sent.headers['x-tessaly-session'], 'frame-2');
      assert.match(String(sent.headers['x-workspace-id']), /^[0-9a-f]{32}$/);
    });
  });

  test('shown, textValue and localInput', async () => {
    await withDom(async (page) => {
      const got = await page.evaluate(() => {
        // @ts-ignore: set by the test page
        const dom = /** @type {typeof import('../dom.mjs')} */ (window.shellModule);
        const bool = {type: 'bool'};
        const status = {
          type: 'integer',
          items: [{value: 1, label: 'Open'}, {value: 2, label: 'Closed'}]
        };
        const stamp = '2026-03-04T05:06:07Z';
        return {
          shown: [
            dom.shown(bool, 'false'),
            dom.shown(bool, 'true'),
            dom.shown(status, '2'),
            dom.shown(status, '3'),
            dom.shown({type: 'timestamp'}, stamp) === new Date(stamp).toLocaleString(),
            dom.shown({type: 'text'}, null),
            dom.shown(null, 12),
          ],
          text: [
            dom.textValue(null), dom.textValue(undefined), dom.textValue(0), dom.textValue(false)
          ],
          local: dom.localInput(new Date(2026, 0, 2, 3, 4)),
        };
      });
      assert.deepEqual(got, {
        shown: ['No', 'Yes', 'Closed', '3', true, '', '12'],
        text: ['', '', '0', 'false'],
        local: '2026-01-02T03:04',
      });
    });
  });
});
