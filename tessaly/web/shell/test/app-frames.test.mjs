import assert from 'node:assert/strict';
import {test} from 'node:test';

import {apiLog, bodiesOf, bootApp, D, draft, held, scriptWorld, statusOf, step, until, wire} from './app-world.mjs';
import {testBed, withPage} from './browser.mjs';

const bed = testBed();
const CHILD = 'c'.repeat(32);

/** A context of the parent frame in an edit of the code field. */
const editing = () => ({
  scope: 'frame-1',
  depth: 1,
  business_date: '2026-12-21',
  current: wire({active: 'code', picture: '', buffer: 'ALPHA', page: 0}),
  view: {key: '', form: 'main', page: 0, include_deleted: false},
});

/** The child frame opened on a fresh copy of the record. */
const child = () => ({
  scope: 'frame-2',
  depth: 2,
  business_date: '2026-12-21',
  parents: [{scope: 'frame-1', draft: D, entity: 'orders'}],
  current: {draft: draft({draft: CHILD}), entry: null},
  view: {form: 'main'},
});

/**
 * The context route answering by the frame the request names.
 * @param {Record<string, object>} frames
 */
const contexts = (frames) => (/** @type {import('./server.mjs').LoggedRequest} */ r) =>
    ({json: frames[String(r.headers['x-tessaly-session'])]});

test('a task takes no other action while it runs: a key pressed meanwhile waits for it, and aria-busy follows it', async () => {
  const suspend = `/api/session/suspend/${D}`;
  const tab = held({json: wire({active: 'memo', picture: '', buffer: ''})});
  scriptWorld(bed.server, {
    'GET /api/session/context': {json: editing()},
    [`POST /api/entry/${D}`]: tab.answer,
    [`POST ${suspend}`]: {json: {scope: 'frame-2', depth: 2}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    const busy = () => page.getAttribute('.frame-shell', 'aria-busy');
    assert.equal(await busy(), 'false');
    await page.keyboard.press('Tab');
    await page.waitForFunction(
        () => document.querySelector('.frame-shell')?.getAttribute('aria-busy') === 'true');
    await page.keyboard.press('F10');
    assert.deepEqual(bed.server.requestsTo(suspend), []);
    tab.open();
    await until(() => bodiesOf(bed.server, suspend).length > 0);
    // F10 went out once the step had landed on the memo: with the memo's
    // empty text, not the code's, and no second step.
    const [sent] = bodiesOf(bed.server, suspend);
    assert.equal(sent?.text, '');
    assert.equal(bed.server.requestsTo(`/api/entry/${D}`).length, 1);
    await page.waitForFunction(
        () => document.querySelector('.frame-shell')?.getAttribute('aria-busy') === 'false');
  });
});

test('a gone draft during an edit reopens the record by its identity', async () => {
  scriptWorld(bed.server, {
    'GET /api/session/context': {json: editing()},
    [`POST /api/entry/${D}`]: {status: 410, json: {error: 'This form is no longer open.'}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    await step(page, () => page.keyboard.press('Tab'));
    assert.deepEqual(bodiesOf(bed.server, '/api/open/orders'), [{id: ['1001']}]);
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).app.state.entry), null);
    assert.equal((await statusOf(page)).message, 'This form is no longer open.');
  });
});

test(
    'F10 parks the edit with its typed text and adopts the child; Exit returns to the parent form',
    async () => {
      const parent = editing();
      scriptWorld(bed.server, {
        'GET /api/session/context': contexts({'frame-1': parent, 'frame-2': child()}),
        [`POST /api/session/suspend/${D}`]: {json: {scope: 'frame-2', depth: 2}},
        'POST /api/session/return': {json: {scope: 'frame-1', depth: 1}},
        [`GET /api/navigation/${CHILD}`]:
            {json: {first: true, next: true, cursor: ['1001'], included: true}},
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url, {scope: 'frame-1'});
        await page.keyboard.press('End');
        await page.keyboard.type('X');
        await step(page, () => page.keyboard.press('F10'));
        const [sent] = bodiesOf(bed.server, `/api/session/suspend/${D}`);
        assert.match(sent.nonce, /^[0-9a-f]{32}$/);
        assert.deepEqual({...sent, nonce: '…'}, {
          revision: 7,
          nonce: '…',
          view: {key: '', form: 'main', page: 0, include_deleted: false, cards: {}},
          serial: 4,
          text: 'ALPHAX',
          edited: true,
        });
        assert.equal(
            await page.evaluate(() => sessionStorage.getItem('tessaly-session')), 'frame-2');
        assert.match(String((await statusOf(page)).context), /^Session 2 · IDLE · /);
        const exitButton = page.locator('#palette button', {hasText: 'Exit Session 2'});
        assert.equal(await page.locator('#palette button').last().textContent(), 'Exit Session 2');

        await step(page, () => exitButton.click());
        assert.deepEqual(bodiesOf(bed.server, '/api/session/return'), [{}]);
        assert.equal(
            await page.evaluate(() => sessionStorage.getItem('tessaly-session')), 'frame-1');
        assert.match(String((await statusOf(page)).context), /^Session 1 · EDIT · Page 1 · /);
        assert.equal(await page.getAttribute('[data-entry-active="true"]', 'data-field'), 'code');
        assert.deepEqual(bed.server.requestsTo('/api/session/end'), []);
      });
    });

test(
    'a saved record that can no longer be selected asks whether to stay or return without it',
    async () => {
      /** @type {[string, string[]][]} */
      const cases = [
        ['Stay and review', ['POST /api/session/return']],
        [
          'Return without selecting',
          ['POST /api/session/return', 'POST /api/session/return?without_selection=1']
        ],
      ];
      for (const [choice, returns] of cases) {
        scriptWorld(bed.server, {
          'GET /api/session/context': contexts({'frame-1': editing(), 'frame-2': child()}),
          'POST /api/session/return': (r) => r.path.includes('without_selection') ?
              {json: {scope: 'frame-1', depth: 1}} :
              {status: 422, json: {error: 'That selection changed.', code: 'lookup_ineligible'}},
        });
        await withPage(bed.browser, async (page) => {
          await bootApp(page, bed.server.url, {scope: 'frame-2'});
          await page.locator('#palette button', {hasText: 'Exit Session 2'}).click();
          await page.waitForSelector('dialog[open]');
          assert.equal(await page.textContent('dialog[open] h2'), 'Cannot select saved record');
          assert.deepEqual(
              await page.locator('dialog[open] button').allTextContents(),
              ['Stay and review', 'Return without selecting']);
          await page.getByRole('button', {name: choice}).click();
          await page.waitForFunction(() => !(/** @type {any} */ (window).app.state.busy));
          assert.deepEqual(
              apiLog(bed.server).filter((r) => r.includes('/session/return')), returns, choice);
          const depth = await page.evaluate(() => /** @type {any} */ (window).app.state.depth);
          assert.equal(depth, choice === 'Stay and review' ? 2 : 1, choice);
        });
      }
    });

test('a park whose answer was lost but took place is adopted from the context', async () => {
  scriptWorld(bed.server, {
    'GET /api/session/context': contexts({'frame-1': editing()}),
    [`POST /api/session/suspend/${D}`]: {cut: true, json: {scope: 'frame-2', depth: 2}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    // The park took place: the parent's frame now leads to the child.
    bed.server.script('GET', '/api/session/context', contexts({'frame-1': child()}));
    await step(page, () => page.keyboard.press('F10'));
    assert.equal(bed.server.requestsTo(`/api/session/suspend/${D}`).length, 1, 'never asked again');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('tessaly-session')), 'frame-2');
    assert.match(String((await statusOf(page)).context), /^Session 2 · /);
  });
});

test(
    'the close request exits at once before boot, runs Exit when idle and is refused while busy',
    async () => {
      /** @type {[string, string[], string[]][]} */
      const cases = [
        ['before boot', [], ['exit']],
        ['idle', ['POST /api/session/end', 'POST /api/signout'], ['exit']],
        ['busy', [], ['exitUnavailable']],
      ];
      for (const [when, sent, calls] of cases) {
        // The step stays on its way until the close request has been judged.
        const tab = held({json: wire({active: 'memo'})});
        scriptWorld(bed.server, {
          ...(when === 'before boot' ? {'GET /api/me': () => new Promise(() => {})} : {}),
          'POST /api/session/end': {json: {closed: true}},
          'POST /api/signout': {json: {}},
          'GET /api/session/context': {json: editing()},
          [`POST /api/entry/${D}`]: tab.answer,
        });
        await withPage(bed.browser, async (page) => {
          await bootApp(
              page, bed.server.url,
              {scope: when === 'busy' ? 'frame-1' : '', wait: when !== 'before boot'});
          if (when === 'busy') {
            await page.keyboard.press('Tab');
            await page.waitForFunction(() => /** @type {any} */ (window).app.state.busy);
          }
          await page.evaluate(() => /** @type {any} */ (window).tessalyRequestClose());
          await page.waitForFunction(() => /** @type {any} */ (window).hostCalls.length > 0);
          assert.deepEqual(
              await page.evaluate(() => /** @type {any} */ (window).hostCalls), calls, when);
          assert.deepEqual(
              apiLog(bed.server).filter((r) => /session\/end|signout/.test(r)), sent, when);
          if (when === 'busy') {
            assert.equal(
                (await statusOf(page)).message,
                'Finish the current dialog or action before exiting.');
          }
          tab.open();
        });
      }
    });

test('an expired session during an edit ends in the expired state for good', async () => {
  scriptWorld(bed.server, {
    'GET /api/session/context': {json: editing()},
    [`POST /api/entry/${D}`]: {
      status: 410,
      json: {error: 'This session expired. Reopen the application.', code: 'session_expired'},
    },
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    await page.keyboard.press('Tab');
    await page.waitForSelector('.session-expired');
    await page.waitForTimeout(100);
    assert.deepEqual(
        await page.evaluate(() => {
          const s = /** @type {any} */ (window).app.state;
          return [
            s.expired, s.busy, s.entry, s.row,
            document.querySelector('.frame-shell')?.getAttribute('aria-busy')
          ];
        }),
        [true, true, null, null, 'true']);
    assert.deepEqual(await statusOf(page), {
      message: 'Session expired — reopen the application.',
      context: 'Session expired',
    });
    assert.deepEqual(bed.server.requestsTo('/api/open/orders'), [], 'nothing is retried');
    await page.keyboard.press('Control+n');
    await page.waitForTimeout(100);
    assert.deepEqual(bed.server.requestsTo('/api/new/orders'), []);
  });
});

test('a lookup that asks for a new record opens a child session to create it', async () => {
  const asking =
      wire({active: 'code', picture: '', buffer: 'NEW', lookup: 'code', lookup_new: true});
  scriptWorld(bed.server, {
    'GET /api/session/context': contexts({'frame-1': editing(), 'frame-2': child()}),
    [`POST /api/entry/${D}`]: {json: asking},
    [`POST /api/session/suspend/${D}`]: {json: {scope: 'frame-2', depth: 2}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    await step(page, () => page.keyboard.press('Tab'));
    const [sent] = bodiesOf(bed.server, `/api/session/suspend/${D}`);
    assert.deepEqual(
        Object.keys(sent).sort(), ['lookup_new', 'nonce', 'revision', 'serial', 'view']);
    assert.equal(sent.lookup_new, true);
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).app.state.depth), 2);
  });
});

test('leaving the page asks first only when an edit would be lost, not in an idle nested session', async () => {
  /** Whether the page asks before it is left. */
  const asks = (/** @type {import('playwright-core').Page} */ page) => page.evaluate(() => {
    const leaving = new Event('beforeunload', {cancelable: true});
    window.dispatchEvent(leaving);
    return leaving.defaultPrevented;
  });
  for (const [name, frame, want] of /** @type {[string, string, boolean][]} */ ([
         ['an idle nested session', 'frame-2', false],
         ['an edit', 'frame-1', true],
       ])) {
    scriptWorld(bed.server, {
      'GET /api/session/context': contexts({'frame-1': editing(), 'frame-2': child()}),
    });
    await withPage(bed.browser, async (page) => {
      await bootApp(page, bed.server.url, {scope: frame});
      assert.equal(await asks(page), want, name);
    });
  }
});
