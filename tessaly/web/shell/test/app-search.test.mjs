import assert from 'node:assert/strict';
import {test} from 'node:test';

import {appSchema, bodiesOf, bootApp, draft, held, scriptWorld, settled, statusOf, until} from './app-world.mjs';
import {testBed, withPage} from './browser.mjs';

const bed = testBed();

/**
 * The schema whose orders are searched by number and by code, and by a
 * code GET with a server reader when `entry` is set.
 * @param {object[]} [getKeys]
 */
function searchSchema(getKeys = [{key: 'number'}, {key: 'hidden', title: 'Code'}]) {
  const schema = appSchema();
  const orders = schema.entities.find((/** @type {{name: string}} */ e) => e.name === 'orders');
  orders.get_keys = getKeys;
  return schema;
}

/** @param {string} path */
const queryOf = (path) => Object.fromEntries(new URL(path, 'http://x').searchParams);

/** The search queries asked so far, without the boot's moves. */
const searches = () => bed.server.requests.filter((r) => r.path.startsWith('/api/search/orders?'))
                           .map((r) => queryOf(r.path))
                           .filter((q) => q.limit !== '1');

/** @param {object[]} rows */
const page = (rows, more = false) => ({json: {rows, next: more, previous: false}});
const hit = (/** @type {string} */ n) =>
    ({id: [n], cursor: [n], values: {number: n, code: `C${n}`}});

/**
 * Boots, opens the dialog with Ctrl+F and waits for its first input.
 * @param {import('playwright-core').Page} page
 */
async function openSearch(page) {
  await bootApp(page, bed.server.url);
  await page.keyboard.press('Control+f');
  await page.waitForSelector('dialog.search-dialog');
}

/** @param {import('playwright-core').Page} page */
const focusedSearch = (page) =>
    page.evaluate(() => document.activeElement?.getAttribute('data-search'));

test('a unique hit opens in its key; two hits open the Help list at the value', async () => {
  scriptWorld(bed.server, {
    'GET /api/schema': {json: searchSchema()},
    'GET /api/search/orders': (r) => {
      const q = queryOf(r.path);
      if (q.limit === '1') return page([hit('1001')]);
      if (q.limit === '2')
        return q.value === '12' ? page([hit('1012')]) : page([hit('7'), hit('70')]);
      return page([hit('7'), hit('70')]);
    },
    'POST /api/open/orders': (r) =>
        ({json: draft({draft: 'e'.repeat(32), id: JSON.parse(r.body).id})}),
  });
  await withPage(bed.browser, async (page) => {
    await openSearch(page);
    assert.equal(await page.textContent('dialog.search-dialog h2'), 'Search and Display — Order');
    assert.equal(await focusedSearch(page), '0');
    await page.keyboard.type('12');
    await page.keyboard.press('Enter');
    await page.waitForSelector('dialog.search-dialog', {state: 'detached'});
    await settled(page);
    assert.deepEqual(searches(), [
      {key: 'number', from: 'first', limit: '2', field: 'number', op: 'eq', value: '12'},
    ]);
    assert.deepEqual(bodiesOf(bed.server, '/api/open/orders').at(-1), {id: ['1012']});
    assert.equal(
        await page.evaluate(() => /** @type {any} */ (window).app.state.key.name), 'number');

    // Two hits in the code order: the Help list opens at the value in that
    // order; a row chosen after switching to the number column still opens
    // in the code order.
    bed.server.requests.length = 0;
    await page.keyboard.press('Control+f');
    await page.waitForSelector('dialog.search-dialog');
    await page.focus('dialog.search-dialog [data-search="1"]');
    await page.keyboard.type('C7');
    await page.keyboard.press('Enter');
    await page.waitForSelector('dialog.lookup-dialog .primary:not([disabled])');
    assert.equal(await page.textContent('dialog.lookup-dialog h2'), 'Help — Code');
    await page.focus('dialog.lookup-dialog table');
    await page.keyboard.press('ArrowLeft');
    await until(() => searches().some((q) => q.key === 'number'));
    await page.waitForSelector('dialog.lookup-dialog .primary:not([disabled])');
    await page.keyboard.press('Enter');
    await page.waitForSelector('dialog.search-dialog', {state: 'detached'});
    await settled(page);
    const [find, help, other] = searches();
    assert.deepEqual(
        find, {key: 'hidden', from: 'first', limit: '2', field: 'code', op: 'prefix', value: 'C7'});
    assert.deepEqual(
        help,
        {key: 'hidden', from: 'first', limit: '25', field: 'code', op: 'locate', value: 'C7'});
    assert.equal(other.key, 'number');
    assert.deepEqual(bodiesOf(bed.server, '/api/open/orders').at(-1), {id: ['7']});
    assert.equal(
        await page.evaluate(() => /** @type {any} */ (window).app.state.key.name), 'hidden');
  });
});

test('Esc or Cancel while a find is on its way ends the search at once', async () => {
  for (const leave of ['Escape', 'Cancel']) {
    // A number no order has: the find's answer, kept back while the user
    // leaves, would have opened the Help list at the value.
    const answer = held(page([]));
    scriptWorld(bed.server, {
      'GET /api/schema': {json: searchSchema()},
      'GET /api/search/orders': (r) =>
          queryOf(r.path).limit === '2' ? answer.answer() : page([hit('1001')]),
    });
    await withPage(bed.browser, async (p) => {
      await openSearch(p);
      const opened = bodiesOf(bed.server, '/api/open/orders').length;
      await p.keyboard.type('99999');
      await p.keyboard.press('Enter');
      await until(() => searches().length === 1);
      if (leave === 'Escape')
        await p.keyboard.press('Escape');
      else
        await p.click('dialog.search-dialog >> text=Cancel');
      await p.waitForSelector('dialog.search-dialog', {state: 'detached'});
      await p.waitForFunction(
          () => document.querySelector('.frame-shell')?.getAttribute('aria-busy') === 'false');
      answer.open();
      await settled(p);
      assert.equal(await p.$('dialog[open]'), null, leave);
      assert.deepEqual(searches().map((q) => q.limit), ['2'], leave);
      assert.equal(bodiesOf(bed.server, '/api/open/orders').length, opened, leave);
    });
  }
});

/**
 * A search reader's answer.
 * @param {number} serial
 * @param {object} [change]
 */
const reader = (serial, change = {}) => ({
  json: {
    reader: 'r'.repeat(32),
    available: true,
    draft: {draft: '', entity: 'orders', revision: 1, values: {}},
    entry: {active: 'hidden', serial, buffer: '', picture: '', fields: [{name: 'hidden'}]},
    ...change,
  },
});
const READER = `/api/search-reader/${'r'.repeat(32)}`;

test('Enter in an empty field moves on without a request', async () => {
  scriptWorld(bed.server, {'GET /api/schema': {json: searchSchema()}});
  await withPage(bed.browser, async (page) => {
    await openSearch(page);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.getAttribute('data-search') === '1');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.getAttribute('data-search') === '0');
    assert.deepEqual(searches(), []);
  });
});

test('a search GET its reader makes unavailable is skipped on arrival', async () => {
  scriptWorld(bed.server, {
    'GET /api/schema':
        {json: searchSchema([{key: 'hidden', title: 'Code', entry: {when: 'w'}}, {key: 'number'}])},
    'POST /api/search-entry/orders': reader(1, {available: false}),
  });
  await withPage(bed.browser, async (page) => {
    await openSearch(page);
    await page.waitForFunction(() => document.activeElement?.getAttribute('data-search') === '1');
    assert.deepEqual(bodiesOf(bed.server, '/api/search-entry/orders'), [{key: 'hidden'}]);
    assert.equal(await page.getAttribute('dialog.search-dialog [data-search="0"]', 'disabled'), '');
    await page.keyboard.press('Escape');
    await page.waitForSelector('dialog.search-dialog', {state: 'detached'});
    await until(() => bed.server.requestsTo(`${READER}/close`).length > 0);
  });
});

test('a reader that arrives without a new serial, or is gone, stops the search', async () => {
  scriptWorld(bed.server, {
    'GET /api/schema':
        {json: searchSchema([{key: 'hidden', title: 'Code', entry: {when: 'w'}}, {key: 'number'}])},
    'POST /api/search-entry/orders': reader(1),
    [`POST ${READER}/arrive`]: reader(1),
    [`POST ${READER}`]:
        {status: 410, json: {error: 'This Search session expired. Enter the value again.'}},
  });
  await withPage(bed.browser, async (page) => {
    await openSearch(page);
    await page.waitForFunction(
        () => /** @type {HTMLInputElement} */ (
                  document.querySelector('dialog.search-dialog [data-search="0"]'))
                  ?.disabled === false);
    await page.focus('dialog.search-dialog [data-search="1"]');
    await page.focus('dialog.search-dialog [data-search="0"]');
    await page.waitForFunction(
        () => document.querySelector('dialog.search-dialog .dialog-error')?.textContent ===
            'Search setup could not be confirmed. Choose the field again.');
    assert.deepEqual(bodiesOf(bed.server, `${READER}/arrive`), [{serial: 1, revision: 1}]);

    bed.server.script('POST', `${READER}/arrive`, reader(2));
    await page.focus('dialog.search-dialog [data-search="1"]');
    await page.focus('dialog.search-dialog [data-search="0"]');
    await page.waitForFunction(
        () => /** @type {HTMLInputElement} */ (
                  document.querySelector('dialog.search-dialog [data-search="0"]'))
                  ?.disabled === false);
    await page.keyboard.type('C7');
    await page.keyboard.press('Enter');
    await page.waitForSelector('dialog.search-dialog', {state: 'detached'});
    await settled(page);
    assert.deepEqual(
        bodiesOf(bed.server, READER), [{action: 'next', text: 'C7', serial: 2, revision: 1}]);
    assert.equal(
        (await statusOf(page)).message, 'This Search session expired. Enter the value again.');
    assert.deepEqual(searches(), []);
  });
});

test('a file whose search GETs name no key of its own has no search', async () => {
  scriptWorld(bed.server, {'GET /api/schema': {json: searchSchema([{key: 'missing'}])}});
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url);
    await page.keyboard.press('Control+f');
    await page.waitForFunction(
        () => document.getElementById('status-message')?.textContent ===
            'Search is not available in this file.');
    assert.equal(await page.$('dialog.search-dialog'), null);
  });
});

test(
    'a reader\'s criterion is what is looked up; a step the server failed is read back',
    async () => {
      scriptWorld(bed.server, {
        'GET /api/schema': {
          json: searchSchema([{key: 'hidden', title: 'Code', entry: {valid: 'v'}}, {key: 'number'}])
        },
        'POST /api/search-entry/orders': reader(1),
        [`POST ${READER}`]: {status: 503, json: {error: 'Busy.'}},
        [`GET ${READER}`]: reader(2, {
          criterion: 'ALPHA',
          entry: {active: 'hidden', serial: 2, buffer: 'ALPHA', picture: '', ready: true},
        }),
        [`POST ${READER}/close`]: {json: {closed: true}},
        'GET /api/search/orders': (r) =>
            page(queryOf(r.path).limit === '1' ? [hit('1001')] : [hit('1')]),
      });
      await withPage(bed.browser, async (p) => {
        await openSearch(p);
        await p.waitForFunction(
            () => /** @type {HTMLInputElement} */ (
                      document.querySelector('dialog.search-dialog [data-search="0"]'))
                      ?.disabled === false);
        await p.keyboard.type('alpha');
        await p.keyboard.press('Enter');
        await p.waitForSelector('dialog.search-dialog', {state: 'detached'});
        await settled(p);
        assert.deepEqual(
            bodiesOf(bed.server, READER),
            [{action: 'next', text: 'alpha', serial: 1, revision: 1}]);
        assert.deepEqual(searches(), [
          {key: 'hidden', from: 'first', limit: '2', field: 'code', op: 'prefix', value: 'ALPHA'},
        ]);
        assert.equal(bed.server.requestsTo(`${READER}/close`).length, 1);
      });
    });

test('Help… lists the active field at its text; closing the list keeps the dialog', async () => {
  scriptWorld(bed.server, {
    'GET /api/schema': {json: searchSchema()},
    'GET /api/search/orders': (r) =>
        page(queryOf(r.path).limit === '1' ? [hit('1001')] : [hit('7')]),
  });
  await withPage(bed.browser, async (p) => {
    await openSearch(p);
    await p.focus('dialog.search-dialog [data-search="1"]');
    await p.keyboard.type('C7');
    await p.click('dialog.search-dialog >> text=Help…');
    await p.waitForSelector('dialog.lookup-dialog .primary:not([disabled])');
    assert.equal(await p.textContent('dialog.lookup-dialog h2'), 'Help — Code');
    assert.deepEqual(searches(), [
      {key: 'hidden', from: 'first', limit: '25', field: 'code', op: 'locate', value: 'C7'},
    ]);
    await p.keyboard.press('Escape');
    await p.waitForSelector('dialog.lookup-dialog', {state: 'detached'});
    await p.waitForFunction(() => document.activeElement?.getAttribute('data-search') === '1');
    assert.equal(await p.inputValue('dialog.search-dialog [data-search="1"]'), 'C7');
    // An empty field still opens its list: Help is not a find.
    await p.focus('dialog.search-dialog [data-search="0"]');
    await p.click('dialog.search-dialog >> text=Help…');
    await p.waitForSelector('dialog.lookup-dialog .primary:not([disabled])');
    assert.equal(await p.textContent('dialog.lookup-dialog h2'), 'Help — Number');
    assert.deepEqual(searches()[1], {key: 'number', from: 'first', limit: '25'});
  });
});

test('a COMBOBOX search GET is a choice list whose chosen value is found', async () => {
  const schema = searchSchema([{key: 'number'}, {key: 'by_kind'}]);
  const orders = schema.entities.find((/** @type {{name: string}} */ e) => e.name === 'orders');
  orders.keys.push({name: 'by_kind', title: 'Kind', fields: ['kind']});
  scriptWorld(bed.server, {
    'GET /api/schema': {json: schema},
    'GET /api/search/orders': (r) =>
        page(queryOf(r.path).limit === '1' ? [hit('1001')] : [hit('5')]),
    'POST /api/open/orders': (r) =>
        ({json: draft({draft: 'e'.repeat(32), id: JSON.parse(r.body).id})}),
  });
  await withPage(bed.browser, async (p) => {
    await openSearch(p);
    const kind = 'dialog.search-dialog [data-search="1"]';
    assert.equal(await p.getAttribute(kind, 'aria-label'), 'Search Kind');
    assert.deepEqual(
        await p.$$eval(`${kind} option`, (options) => options.map((o) => o.textContent)),
        ['Choose…', 'Yes', 'No']);
    // Nothing chosen is empty: Enter moves on without a request.
    await p.focus(kind);
    await p.keyboard.press('Enter');
    await p.waitForFunction(() => document.activeElement?.getAttribute('data-search') === '0');
    assert.deepEqual(searches(), []);
    await p.selectOption(kind, 'N');
    await p.focus(kind);
    await p.keyboard.press('Enter');
    await p.waitForSelector('dialog.search-dialog', {state: 'detached'});
    await settled(p);
    assert.deepEqual(searches(), [
      {key: 'by_kind', from: 'first', limit: '2', field: 'kind', op: 'prefix', value: 'N'},
    ]);
    assert.deepEqual(bodiesOf(bed.server, '/api/open/orders').at(-1), {id: ['5']});
  });
});

test('keys typed while a field\'s reader arrives are typed into it once it is ready', async () => {
  // The reader arrives once the keys are typed, however long typing takes.
  const arrival = held(reader(1));
  scriptWorld(bed.server, {
    'GET /api/schema':
        {json: searchSchema([{key: 'hidden', title: 'Code', entry: {when: 'w'}}, {key: 'number'}])},
    'POST /api/search-entry/orders': arrival.answer,
    [`POST ${READER}`]: reader(2, {
      criterion: 'C7',
      entry: {active: 'hidden', serial: 2, buffer: 'C7', picture: '', ready: true},
    }),
    [`POST ${READER}/close`]: {json: {closed: true}},
    'GET /api/search/orders': (r) =>
        page(queryOf(r.path).limit === '1' ? [hit('1001')] : [hit('7')]),
    'POST /api/open/orders': (r) =>
        ({json: draft({draft: 'e'.repeat(32), id: JSON.parse(r.body).id})}),
  });
  await withPage(bed.browser, async (p) => {
    await openSearch(p);
    // All of it before the reader has answered.
    await p.keyboard.type('CX');
    await p.keyboard.press('Backspace');
    await p.keyboard.type('7');
    await p.keyboard.press('Enter');
    await until(() => bed.server.requestsTo('/api/search-entry/orders').length === 1);
    assert.equal(bed.server.requestsTo(READER).length, 0);
    arrival.open();
    await p.waitForSelector('dialog.search-dialog', {state: 'detached'});
    await settled(p);
    assert.deepEqual(
        bodiesOf(bed.server, READER), [{action: 'next', text: 'C7', serial: 1, revision: 1}]);
    assert.deepEqual(searches(), [
      {key: 'hidden', from: 'first', limit: '2', field: 'code', op: 'prefix', value: 'C7'},
    ]);

    // Tab from the empty field: what follows goes to the next field.
    bed.server.requests.length = 0;
    await p.keyboard.press('Control+f');
    await p.waitForSelector('dialog.search-dialog');
    await p.keyboard.press('Tab');
    await p.keyboard.type('12');
    await p.keyboard.press('Enter');
    await p.waitForSelector('dialog.search-dialog', {state: 'detached'});
    await settled(p);
    assert.deepEqual(bodiesOf(bed.server, READER), []);
    assert.deepEqual(searches(), [
      {key: 'number', from: 'first', limit: '2', field: 'number', op: 'eq', value: '12'},
    ]);
  });
});

test('letters that come without a key press while a reader arrives are kept', async () => {
  const arrival = held(reader(1, {entry: {
    active: 'hidden', serial: 1, buffer: '', picture: '@!', fields: [{name: 'hidden'}]
  }}));
  scriptWorld(bed.server, {
    'GET /api/schema': {json: searchSchema([{key: 'hidden', title: 'Code', entry: {when: 'w'}}])},
    'POST /api/search-entry/orders': arrival.answer,
    [`POST ${READER}`]: {status: 503, json: {error: 'stop here'}},
    [`POST ${READER}/close`]: {json: {closed: true}},
  });
  await withPage(bed.browser, async (p) => {
    await openSearch(p);
    // É and Ñ are not on the test's keyboard: they come as text insertions
    // without a key press, back to back with the letters around them.
    await p.keyboard.type('BÉLANGER PEÑA');
    arrival.open();
    await p.waitForFunction(() => !document.querySelector('dialog.search-dialog input')?.disabled);
    assert.equal(
        (await p.inputValue('dialog.search-dialog input[data-search="0"]')).trim(),
        'BÉLANGER PEÑA');
  });
});
