import assert from 'node:assert/strict';
import {test} from 'node:test';

import {answerBox, appSchema, bodiesOf, bootApp, D, draft, editContext, inTurn, scriptWorld, seedTabStorage, settled, wire} from './app-world.mjs';
import {testBed, withPage} from './browser.mjs';

const bed = testBed();
const I = 'i'.repeat(32);
const MARKER = 'tessaly.pending-command.v1';
const RECALC = {
  name: 'recalc',
  label: 'Recalculate',
  key: 'F8',
  enabled: true
};

/** @param {import('playwright-core').Page} page */
const markerOf = (page) =>
    page.evaluate((key) => JSON.parse(sessionStorage.getItem(key) ?? 'null'), MARKER);


/** @param {import('playwright-core').Page} page @param {string} text */
const status = (page, text) =>
    page.waitForFunction((t) => document.getElementById('status-message')?.textContent === t, text);

test('an unconfirmed command is checked again, or kept pending by identifiers alone', async () => {
  scriptWorld(bed.server, {
    [`GET /api/commands/${D}`]:
        {json: {commands: [RECALC, {name: 'close', label: 'Close job', enabled: true}]}},
    [`POST /api/commands/${D}`]:
        {json: {invocation: I, complete: false, fingerprint: 'fp', serial: 1}},
    [`POST /api/command/${I}`]:
        {json: {invocation: I, complete: true, serial: 2, result: {message: 'Recalculated.'}}},
    [`POST /api/command/${I}/close`]: {json: {closed: true}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url);
    await page.click('#palette [data-app-command="recalc"]');
    assert.equal(
        await answerBox(page, 'Recalculate', 'check'), 'The action has not been confirmed.');
    await status(page, 'Recalculated.');
    const [start] = bodiesOf(bed.server, `/api/commands/${D}`);
    assert.match(start.operation, /^[0-9a-f-]{36}$/);
    assert.deepEqual(
        start,
        {name: 'recalc', operation: start.operation, fingerprint: '', revision: 7, args: {}});
    assert.deepEqual(bodiesOf(bed.server, `/api/command/${I}`), [{action: 'retry', serial: 1}]);
    assert.equal(bed.server.requestsTo(`/api/command/${I}/close`).length, 1);
    assert.equal(await markerOf(page), null);

    // Closing the box keeps the action pending; another command waits for its review.
    await settled(page);
    await page.keyboard.press('F8');
    await answerBox(page, 'Recalculate', 'close');
    await status(page, 'The action is kept pending for review.');
    const marker = await markerOf(page);
    assert.deepEqual(
        Object.keys(marker).sort(),
        ['entity', 'fingerprint', 'id', 'invocation', 'kind', 'label', 'name', 'operation']);
    assert.deepEqual({...marker, operation: ''}, {
      name: 'recalc',
      label: 'Recalculate',
      operation: '',
      entity: 'orders',
      id: ['1001'],
      kind: 'command',
      invocation: I,
      fingerprint: 'fp'
    });
    await settled(page);
    await page.click('#menubar details[data-menu="Edit"] > summary');
    await page.locator('#menubar .menu-item', {hasText: 'Close job'}).click();
    await status(page, 'Review the earlier pending action in Utilities first.');
    const [read] =
        bed.server.requestsTo(`/api/operation/recalc/${marker.operation}?fingerprint=fp`);
    assert.ok(read, 'the committed result was asked and its 404 counted as none');
    assert.equal(bodiesOf(bed.server, `/api/commands/${D}`).length, 2);
  });
});

test('a committed command found at boot shows its message and clears its marker', async () => {
  const operation = '0f8e0bd4-6f55-4b84-a0c5-1c3c2ad1f001';
  scriptWorld(bed.server, {
    [`GET /api/operation/recalc/${operation}`]:
        {json: {result: {message: 'Recalculated earlier.'}}},
  });
  await withPage(bed.browser, async (page) => {
    await seedTabStorage(page, MARKER, {
      name: 'recalc',
      label: 'Recalculate',
      operation,
      entity: 'orders',
      id: ['1001'],
      kind: 'command',
    });
    await bootApp(page, bed.server.url);
    await status(page, 'Recalculated earlier.');
    assert.equal(await markerOf(page), null);
  });
});

test('a save whose answer was lost is sent again under the same identity', async () => {
  const schema = appSchema();
  schema.durable_save = true;
  scriptWorld(bed.server, {
    'GET /api/schema': {json: schema},
    'GET /api/session/context': editContext(wire({active: 'code', picture: '', buffer: 'ALPHA'})),
    [`POST /api/entry/${D}`]: {json: wire({active: 'code', picture: '', ready: true})},
    [`POST /api/saves/${D}`]: inTurn([
      {cut: true, json: {invocation: I, complete: true, fingerprint: 'fp', result: {}}},
      {json: {invocation: I, complete: true, fingerprint: 'fp', result: {}}},
    ]),
    [`POST /api/command/${I}/close`]: {json: {saved: draft({version: 4})}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    await page.keyboard.press('Control+s');
    await status(page, 'Saved.');
    const starts = bodiesOf(bed.server, `/api/saves/${D}`);
    assert.equal(starts.length, 2);
    assert.deepEqual(starts[1], starts[0]);
    assert.deepEqual(
        starts[0], {operation: starts[0].operation, fingerprint: '', revision: 7, serial: 4});
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).app.state.row.version), 4);
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).app.state.entry), null);
    assert.equal(await markerOf(page), null);
  });
});

test('a reload during a save\'s question resumes the same invocation', async () => {
  const operation = '0f8e0bd4-6f55-4b84-a0c5-1c3c2ad1f002';
  const asking = {
    invocation: I,
    complete: false,
    fingerprint: 'fp',
    serial: 2,
    draft: {revision: 3},
    save: {operation, entity: 'orders', draft: D, id: ['1001']},
    entry: {
      question: {
        id: 'post',
        title: 'Post invoice',
        question: 'Post it now?',
        buttons: [{id: 'yes', label: 'Yes'}, {id: 'no', label: 'No'}],
        default: 'yes',
        cancel: 'no',
      }
    },
  };
  const context = editContext({draft: draft(), entry: null});
  context.json.pending_save = I;
  scriptWorld(bed.server, {
    'GET /api/session/context': context,
    [`GET /api/command/${I}`]: {json: asking},
    [`POST /api/command/${I}`]: {json: {...asking, entry: null, complete: true, result: {}}},
    [`POST /api/command/${I}/close`]: {json: {saved: draft({version: 5})}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1', wait: false});
    assert.equal(await answerBox(page, 'Post invoice', 'yes'), 'Post it now?');
    await settled(page);
    assert.deepEqual(bodiesOf(bed.server, `/api/command/${I}`), [{
                       action: 'answer',
                       answer: {id: 'post', facts: '', button: 'yes', cancelled: false},
                       serial: 2,
                       revision: 3,
                     }]);
    assert.ok(bed.server.requestsTo(`/api/saved/orders/${operation}?fingerprint=fp`).length);
    assert.equal(await markerOf(page), null);
    assert.equal(bodiesOf(bed.server, `/api/saves/${D}`).length, 0, 'nothing started again');
  });
});

test(
    'a boot with a committed save asks for a reload; the post-display run is read back',
    async () => {
      const operation = '0f8e0bd4-6f55-4b84-a0c5-1c3c2ad1f003';
      const schema = appSchema();
      schema.entities[0].post_display = true;
      scriptWorld(bed.server, {
        'GET /api/schema': {json: schema},
        [`GET /api/saved/orders/${operation}`]: {json: {result: {message: ''}}},
        [`POST /api/display/${D}`]:
            {cut: true, json: {invocation: 'x', complete: true, result: {}}},
      });
      await withPage(bed.browser, async (page) => {
        // The run is read back under the event id the page made.
        /** @type {string[]} */
        const readBack = [];
        await page.route(/\/api\/command\/[0-9a-f]{32}$/, (route) => {
          readBack.push(new URL(route.request().url()).pathname);
          return route.fulfill({
            contentType: 'application/json',
            body: JSON.stringify({complete: true, result: {}, display_changed: false}),
          });
        });
        await seedTabStorage(page, MARKER, {
          name: 'tessaly.save.orders',
          label: 'Save',
          operation,
          entity: 'orders',
          id: ['1001'],
          kind: 'save',
          draft: D,
        });
        await bootApp(page, bed.server.url);
        await status(page, 'The earlier Save completed. Reload to restore its record.');
        assert.notEqual(await markerOf(page), null, 'the marker stays for the reload');
        const displays = bodiesOf(bed.server, `/api/display/${D}`);
        assert.equal(displays.length, 1, 'a lost post-display answer is never sent again');
        const [shown] = displays;
        assert.match(shown.event, /^[0-9a-f]{32}$/);
        assert.deepEqual(
            shown, {event: shown.event, revision: 7, form: 'main', page: 0, mode: 'LAST'});
        assert.deepEqual(readBack, [`/api/command/${shown.event}`]);
      });
    });

test(
    'the Advance Locator opens the record it names in its order; About runs the application\'s own',
    async () => {
      const schema = appSchema();
      schema.entities[0].can_locate = true;
      schema.about = {custom: true, name: 'Fixture'};
      scriptWorld(bed.server, {
        'GET /api/schema': {json: schema},
        [`POST /api/locate/${D}`]: {
          json: {
            invocation: I,
            complete: true,
            key: 'number',
            result: {message: 'Found.', navigation: {entity: 'orders', id: ['1005']}},
          },
        },
        [`POST /api/command/${I}/close`]: {json: {closed: true}},
        'POST /api/open/orders': (r) => {
          const {id} = JSON.parse(r.body);
          return {json: id[0] === '1005' ? draft({draft: 'e'.repeat(32), id}) : draft()};
        },
        'POST /api/app-info':
            {json: {invocation: 'a', complete: true, result: {message: 'Fixture 1.0'}}},
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url);
        await page.click('#menubar details[data-menu="View"] > summary');
        await page.locator('#menubar .menu-item', {hasText: 'Advance Locator'}).click();
        await status(page, 'Found.');
        await settled(page);
        assert.deepEqual(
            bodiesOf(bed.server, `/api/locate/${D}`), [{revision: 7, key: '', deleted: false}]);
        assert.deepEqual(bodiesOf(bed.server, '/api/open/orders').at(-1), {id: ['1005']});
        assert.equal(
            await page.evaluate(() => /** @type {any} */ (window).app.state.key.name), 'number');
        assert.deepEqual(bodiesOf(bed.server, `/api/close/${D}`), [{}], 'the old record is let go');

        await page.click('#menubar details[data-menu="Help"] > summary');
        await page.locator('#menubar .menu-item', {hasText: 'About'}).click();
        await status(page, 'Fixture 1.0');
        const [info] = bodiesOf(bed.server, '/api/app-info');
        assert.match(info.event, /^[0-9a-f]{32}$/);
        assert.equal(await page.$('dialog'), null);
      });
    });

test('an action left unconfirmed is announced at boot and cleared after review', async () => {
  const operation = '0f8e0bd4-6f55-4b84-a0c5-1c3c2ad1f004';
  scriptWorld(bed.server, {});
  await withPage(bed.browser, async (page) => {
    await seedTabStorage(page, MARKER, {
      name: 'recalc',
      label: 'Recalculate',
      operation,
      entity: 'orders',
      id: ['1001'],
      kind: 'command',
    });
    await bootApp(page, bed.server.url);
    await status(
        page,
        'An earlier action is awaiting confirmation. Use Review pending action in Utilities.');
    await page.click('#menubar details[data-menu="Utilities"] > summary');
    await page.locator('#menubar .menu-item', {hasText: 'Review pending action'}).click();
    assert.equal(
        await answerBox(page, 'Recalculate', 'reviewed'),
        'No completed result is recorded. Review the affected records before starting this ' +
            'action again. Saved records remain saved.');
    await status(page, 'Pending action cleared after review.');
    assert.equal(await markerOf(page), null);
    assert.equal(bed.server.requestsTo(`/api/operation/recalc/${operation}`).length, 2);
  });
});
