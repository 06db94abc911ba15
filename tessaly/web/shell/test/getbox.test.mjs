import assert from 'node:assert/strict';
import {test} from 'node:test';

import {appSchema, bodiesOf, bootApp, D, editContext, held, helpAnswer, inTurn, scriptWorld, statusOf, until, wire} from './app-world.mjs';
import {openModule, testBed, withPage} from './browser.mjs';

const bed = testBed();
const ENTRY_PATH = `/api/entry/${D}`;

/** The schema with a shipping dialog of three GETs and a PIN dialog. */
function dialogSchema() {
  const schema = appSchema();
  schema.dialogs = [
    {
      name: 'ship',
      title: 'Shipping',
      fields: [
        {name: 'carrier', label: 'Carrier', type: 'text', width: 10, suggest: true},
        {name: 'weight', label: 'Weight', type: 'text', width: 5},
        {name: 'note', label: 'Note', type: 'text', width: 20},
      ],
    },
    {name: 'pin', title: 'PIN', fields: [{name: 'pin', label: 'PIN', type: 'text', width: 4}]},
  ];
  return schema;
}

/**
 * A dialog level of a question: its own draft's revision and entry.
 * @param {string} name
 * @param {number} revision
 * @param {object} entry
 * @param {string} [id] the question's id
 */
function question(name, revision, entry, id = `q-${name}`) {
  const fields = name === 'ship' ? ['carrier', 'weight', 'note'] : ['pin'];
  return {
    id,
    title: name === 'ship' ? 'Shipping' : 'Your PIN',
    question: name === 'ship' ? 'Where does it go?' : 'Type your PIN.',
    buttons: [],
    dialog: {
      name,
      draft:
          {draft: '', entity: '', revision, values: Object.fromEntries(fields.map((f) => [f, '']))},
      entry: {
        fields: fields.map((f) => ({name: f})),
        picture: '',
        buffer: '',
        serial: 4,
        issues: null,
        ...entry
      },
    },
  };
}

/**
 * The record's entry wire asking the shipping dialog, optionally with the
 * PIN dialog inside it.
 * @param {object} [ship] the shipping dialog's entry state
 * @param {object|null} [pin] the PIN dialog's entry state
 */
function asking(
    ship = {
      active: 'carrier'
    },
    pin = null) {
  const inner = pin ? {question: question('pin', 9, pin)} : {};
  return wire({active: 'code', picture: '', question: question('ship', 3, {...ship, ...inner})});
}


/** @param {import('playwright-core').Page} page */
const titles = (page) => page.evaluate(
    () => [...document.querySelectorAll('dialog[open].getbox-dialog h2')].map(
        (h) => h.textContent));

/**
 * Waits until the step the dialog sent first is on its way, then lets its
 * held answer go.
 * @param {{open: () => void}} step
 */
async function release(step) {
  await until(() => bodiesOf(bed.server, ENTRY_PATH).length >= 1);
  step.open();
}

/** @param {import('playwright-core').Page} page @param {string} field */
const input = (page, field) => page.locator(`dialog[open] input[data-field="${field}"]`);

test(
    'a nested dialog gets its intent in both envelopes; its answer closes only that box',
    async () => {
      scriptWorld(bed.server, {
        'GET /api/schema': {json: dialogSchema()},
        'GET /api/session/context': editContext(asking({active: 'weight'}, {active: 'pin'})),
        [`POST ${ENTRY_PATH}`]: inTurn([
          {json: asking({active: 'weight'})},
          {json: wire({active: 'memo', picture: ''})},
        ]),
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url, {scope: 'frame-1', wait: false});
        await page.waitForFunction(
            () => document.querySelectorAll('dialog[open].getbox-dialog').length === 2);
        assert.deepEqual(await titles(page), ['Shipping', 'Your PIN']);
        await input(page, 'pin').fill('1234');
        await page.keyboard.press('Tab');
        await page.waitForFunction(
            () => document.querySelectorAll('dialog[open].getbox-dialog').length === 1);
        assert.deepEqual(await titles(page), ['Shipping']);
        await page.keyboard.press('PageDown');
        await page.waitForFunction(() => !document.querySelector('dialog[open]'));
        assert.deepEqual(bodiesOf(bed.server, ENTRY_PATH), [
          {
            action: 'dialog',
            revision: 7,
            serial: 4,
            dialog: {
              action: 'dialog',
              revision: 3,
              dialog: {action: 'next', revision: 9, text: '1234', edited: true}
            },
          },
          {
            action: 'dialog',
            revision: 7,
            serial: 4,
            dialog: {action: 'accept', revision: 3, text: '', edited: false}
          },
        ]);
        assert.equal(await page.getAttribute('[data-entry-active="true"]', 'data-field'), 'memo');
      });
    });

test('the keys of a GET box send their steps', async () => {
  /** @type {[string, object][]} */
  const cases = [
    ['PageDown', {action: 'accept', text: '', edited: false}],
    ['Control+s', {action: 'accept', text: '', edited: false}],
    ['F5', {action: 'last-field', text: '', edited: false}],
    ['F3', {action: 'undo'}],
    ['Shift+Tab', {action: 'previous', text: '', edited: false}],
    ['Escape', {action: 'cancel', text: '', edited: false}],
  ];
  for (const [key, step] of cases) {
    scriptWorld(bed.server, {
      'GET /api/schema': {json: dialogSchema()},
      'GET /api/session/context': editContext(asking({active: 'weight'})),
      [`POST ${ENTRY_PATH}`]: {json: wire({active: 'memo', picture: ''})},
    });
    await withPage(bed.browser, async (page) => {
      await bootApp(page, bed.server.url, {scope: 'frame-1', wait: false});
      await input(page, 'weight').waitFor();
      await page.keyboard.press(key);
      await page.waitForFunction(() => !document.querySelector('dialog[open]'));
      assert.deepEqual(
          bodiesOf(bed.server, ENTRY_PATH),
          [{action: 'dialog', revision: 7, serial: 4, dialog: {...step, revision: 3}}], key);
    });
  }
});

test('a choice picked from a list leaves the GET at once; arrowing through it waits for Enter',
     async () => {
       const schema = dialogSchema();
       const carrier = schema.dialogs[0].fields[0];
       carrier.picture = '@K COMBOBOX';
       carrier.items = [{value: 'UPS', label: 'UPS'}, {value: 'DHL', label: 'DHL'}];
       /** @type {[string, (list: import('playwright-core').Locator) => Promise<void>][]} */
       const cases = [
         ['picked', (list) => list.selectOption('DHL').then(() => {})],
         ['arrowed', async (list) => {
           await list.focus();
           await list.press('ArrowDown');
           await list.press('Enter');
         }],
       ];
       for (const [how, choose] of cases) {
         scriptWorld(bed.server, {
           'GET /api/schema': {json: schema},
           'GET /api/session/context':
               editContext(asking({active: 'carrier', picture: '@K COMBOBOX', buffer: 'UPS'})),
           [`POST ${ENTRY_PATH}`]: {json: asking({active: 'weight'})},
         });
         await withPage(bed.browser, async (page) => {
           await bootApp(page, bed.server.url, {scope: 'frame-1', wait: false});
           const list = page.locator('dialog[open] select[data-field="carrier"]');
           await list.waitFor();
           await choose(list);
           await input(page, 'weight').waitFor();
           assert.deepEqual(bodiesOf(bed.server, ENTRY_PATH).map((b) => b.dialog), [
             {action: 'next', revision: 3, text: 'DHL', edited: true},
           ], how);
         });
       }
     });

test(
    'keys typed during a slow jump wait for it and land only at the GET they were meant for',
    async () => {
      /** @type {[string, object[]][]} */
      const cases = [
        // where the jump lands, and what the dialog sends after it
        ['note', []],
        ['weight', [{action: 'next', revision: 3, text: '12', edited: true}]],
      ];
      for (const [landing, after] of cases) {
        const jump = held({json: asking({active: landing})});
        scriptWorld(bed.server, {
          'GET /api/schema': {json: dialogSchema()},
          'GET /api/session/context': editContext(asking({active: 'carrier'})),
          [`POST ${ENTRY_PATH}`]: inTurn([jump.answer, {json: asking({active: 'note'})}]),
        });
        await withPage(bed.browser, async (page) => {
          await bootApp(page, bed.server.url, {scope: 'frame-1', wait: false});
          await input(page, 'carrier').waitFor();
          await input(page, 'weight').click();
          await page.waitForFunction(
              () => document.querySelector('dialog[open] .primary')?.hasAttribute('disabled'));
          await page.keyboard.type('12');
          await page.keyboard.press('Tab');
          await release(jump);
          await until(() => bodiesOf(bed.server, ENTRY_PATH).length === 1 + after.length);
          await page.waitForSelector('dialog[open] .primary:not([disabled])');
          await page.waitForTimeout(200);
          const sent = bodiesOf(bed.server, ENTRY_PATH).map((b) => b.dialog);
          assert.deepEqual(
              sent[0], {action: 'jump', revision: 3, field: 'weight', text: '', edited: false});
          assert.deepEqual(sent.slice(1), after, landing);
          assert.equal(
              await input(page, 'note').inputValue(), '', 'nothing typed at the GET it landed on');
        });
      }
    });

test('text typed during a slow Tab is typed at the GET the step lands on', async () => {
  const tab = held({json: asking({active: 'weight'})});
  scriptWorld(bed.server, {
    'GET /api/schema': {json: dialogSchema()},
    'GET /api/session/context': editContext(asking({active: 'carrier'})),
    [`POST ${ENTRY_PATH}`]: inTurn([tab.answer, {json: asking({active: 'note'})}]),
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1', wait: false});
    await input(page, 'carrier').waitFor();
    await page.keyboard.press('Tab');
    await page.keyboard.type('12');
    await page.keyboard.press('Tab');
    await release(tab);
    await until(() => bodiesOf(bed.server, ENTRY_PATH).length === 2);
    assert.deepEqual(
        bodiesOf(bed.server, ENTRY_PATH).map((b) => b.dialog).slice(1),
        [{action: 'next', revision: 3, text: '12', edited: true}]);
  });
});

test('text typed during a slow Tab that opens a nested box is not typed after it', async () => {
  const tab = held({json: asking({active: 'weight'}, {active: 'pin'})});
  scriptWorld(bed.server, {
    'GET /api/schema': {json: dialogSchema()},
    'GET /api/session/context': editContext(asking({active: 'carrier'})),
    [`POST ${ENTRY_PATH}`]: inTurn([tab.answer, {json: asking({active: 'weight'})}]),
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1', wait: false});
    await input(page, 'carrier').waitFor();
    await page.keyboard.press('Tab');
    // Typed before the PIN was asked for: neither the PIN nor the weight.
    await page.keyboard.type('12');
    await release(tab);
    await input(page, 'pin').waitFor();
    assert.equal(await input(page, 'pin').inputValue(), '');
    await input(page, 'pin').fill('1234');
    await page.keyboard.press('Tab');
    await page.waitForFunction(
        () => document.querySelectorAll('dialog[open].getbox-dialog').length === 1);
    await page.waitForTimeout(100);
    assert.equal(await input(page, 'weight').inputValue(), '');
  });
});

test('a date typed during a slow Tab reaches a date GET that has no caret, or is refused', async () => {
  const schema = dialogSchema();
  schema.dialogs.push({
    name: 'span',
    title: 'Dates',
    fields: [
      {name: 'from', label: 'From', type: 'date'},
      {name: 'to', label: 'To', type: 'date'},
    ],
  });
  /** @param {string} active */
  const dates = (active) => wire({
    active: 'code',
    picture: '',
    question: {
      id: 'q-span',
      title: 'Dates',
      question: 'Which days?',
      buttons: [],
      dialog: {
        name: 'span',
        draft: {draft: '', entity: '', revision: 3, values: {from: '2027-01-01', to: ''}},
        entry: {fields: [{name: 'from'}, {name: 'to'}], active, picture: '', buffer: '', serial: 4,
                issues: null},
      },
    },
  });
  /** @type {[string, string|null, string][]} */
  const cases = [
    ['01/05/2027', '2027-01-05', ''],
    ['0105', null, 'Complete or clear To before leaving this field.'],
  ];
  for (const [typed, sent, refusal] of cases) {
    const tab = held({json: dates('to')});
    scriptWorld(bed.server, {
      'GET /api/schema': {json: schema},
      'GET /api/session/context': editContext(dates('from')),
      [`POST ${ENTRY_PATH}`]: inTurn([tab.answer, {json: dates('to')}]),
    });
    await withPage(bed.browser, async (page) => {
      /** @type {string[]} */
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      await bootApp(page, bed.server.url, {scope: 'frame-1', wait: false});
      await input(page, 'from').waitFor();
      await page.keyboard.press('Tab');
      await page.keyboard.type(typed);
      await page.keyboard.press('Tab');
      await release(tab);
      if (sent) {
        await until(() => bodiesOf(bed.server, ENTRY_PATH).length === 2);
        assert.deepEqual(
            bodiesOf(bed.server, ENTRY_PATH)[1].dialog,
            {action: 'next', revision: 3, text: sent, edited: true}, typed);
      } else {
        await page.locator('dialog[open] .dialog-error', {hasText: refusal}).waitFor();
        assert.equal(bodiesOf(bed.server, ENTRY_PATH).length, 1, typed);
      }
      assert.deepEqual(errors, [], typed);
    });
  }
});

test('Esc, Ctrl+S and F5 typed during a slow step act once the step answers', async () => {
  /** @type {[string, string][]} */
  const cases = [['Escape', 'cancel'], ['Control+s', 'accept'], ['F5', 'last-field']];
  for (const [key, action] of cases) {
    const tab = held({json: asking({active: 'weight'})});
    scriptWorld(bed.server, {
      'GET /api/schema': {json: dialogSchema()},
      'GET /api/session/context': editContext(asking({active: 'carrier'})),
      [`POST ${ENTRY_PATH}`]: inTurn([tab.answer, {json: wire({active: 'memo', picture: ''})}]),
    });
    await withPage(bed.browser, async (page) => {
      await bootApp(page, bed.server.url, {scope: 'frame-1', wait: false});
      await input(page, 'carrier').waitFor();
      await page.keyboard.press('Tab');
      await page.keyboard.press(key);
      await release(tab);
      await page.waitForFunction(() => !document.querySelector('dialog[open]'));
      assert.deepEqual(
          bodiesOf(bed.server, ENTRY_PATH).map((b) => b.dialog.action), ['next', action], key);
    });
  }
});

test('a gone form closes every nested box before the error is shown', async () => {
  scriptWorld(bed.server, {
    'GET /api/schema': {json: dialogSchema()},
    'GET /api/session/context': editContext(asking({active: 'weight'}, {active: 'pin'})),
    [`POST ${ENTRY_PATH}`]: {status: 410, json: {error: 'This form is no longer open.'}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1', wait: false});
    await input(page, 'pin').waitFor();
    await page.keyboard.press('Tab');
    await page.waitForFunction(
        () => document.getElementById('status-message')?.textContent !== 'Ready' &&
            !(/** @type {any} */ (window).app.state.busy));
    assert.equal(await page.locator('dialog[open]').count(), 0);
    assert.equal((await statusOf(page)).message, 'This form is no longer open.');
    assert.deepEqual(bodiesOf(bed.server, '/api/open/orders'), [{id: ['1001']}]);
  });
});

test('a dialog the schema does not declare fails with its own message', async () => {
  const schema = dialogSchema();
  schema.dialogs = [];
  scriptWorld(bed.server, {
    'GET /api/schema': {json: schema},
    'GET /api/session/context': editContext(asking()),
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    assert.equal((await statusOf(page)).message, 'The requested dialog definition is unavailable.');
    assert.equal(await page.locator('dialog[open]').count(), 0);
  });
});

test(
    'Help in a dialog loads its list in the dialog\'s scope; a pending one closed cancels',
    async () => {
      const page1 = helpAnswer(
          [['name', 'Name']], [{id: ['1'], version: 2, values: {name: 'DHL'}, cursor: ['DHL']}]);
      /** @type {[object, object[]][]} */
      const cases = [
        [
          {active: 'carrier'}, [{
            depth: 1,
            dialog_revision: 3,
            revision: 7,
            serial: 4,
            id: ['1'],
            version: 2,
            value: 'DHL'
          }]
        ],
        [
          {active: 'carrier', lookup: 'D'},
          [{depth: 1, dialog_revision: 3, revision: 7, serial: 4, cancelled: true}]
        ],
      ];
      for (const [ship, selects] of cases) {
        scriptWorld(bed.server, {
          'GET /api/schema': {json: dialogSchema()},
          'GET /api/session/context': editContext(asking(ship)),
          [`GET ${ENTRY_PATH}/dialog/help`]: page1,
          [`POST ${ENTRY_PATH}/dialog/select`]: {json: asking({active: 'weight'})},
        });
        await withPage(bed.browser, async (page) => {
          await bootApp(page, bed.server.url, {scope: 'frame-1', wait: false});
          await input(page, 'carrier').waitFor();
          if (!('lookup' in ship)) await page.keyboard.press('F1');
          await page.waitForSelector('dialog.lookup-dialog .primary:not([disabled])');
          await page.keyboard.press(selects[0].cancelled ? 'Escape' : 'Enter');
          await page.waitForFunction(() => !document.querySelector('dialog.lookup-dialog'));
          await page.waitForFunction(
              () => document.querySelector(
                  'dialog[open] [data-field="weight"][data-entry-active="true"]'));
          const [help] =
              bed.server.requests.filter((r) => r.path.startsWith(`${ENTRY_PATH}/dialog/help?`));
          const query = Object.fromEntries(new URL(help.path, 'http://x').searchParams);
          assert.deepEqual(query, {
            column: 'auto',
            text: '',
            from: 'first',
            depth: '1',
            dialog_revision: '3',
            revision: '7',
            serial: '4'
          });
          assert.deepEqual(bodiesOf(bed.server, `${ENTRY_PATH}/dialog/select`), selects);
        });
      }
    });

test(
    'a standalone box sends its steps bare, and its grouped rows stand in two columns when wide',
    async () => {
      /** @type {[number, number][]} */
      const cases = [[1000, 2], [700, 1]];
      for (const [width, columns] of cases) {
        await withPage(bed.browser, async (page) => {
          await openModule(page, bed.server.url, 'getbox');
          await page.evaluate(() => {
            const w = /** @type {any} */ (window);
            const reader = (/** @type {string} */ active) => ({
              reader: 'r1',
              serial: 5,
              dialog: {
                name: 'period',
                title: 'Period',
                group_rows: true,
                fields: [
                  {name: 'from', label: 'From', type: 'text', width: 8},
                  {name: 'to', label: 'To', type: 'text', width: 8},
                  {name: 'branch', label: 'Branch', type: 'text', width: 4}
                ],
                groups: [
                  {title: 'Dates', fields: ['from', 'to']}, {title: 'Where', fields: ['branch']}
                ],
              },
              draft: {draft: '', entity: '', revision: 2, values: {from: '', to: '', branch: ''}},
              entry: {
                fields: [{name: 'from'}, {name: 'to'}, {name: 'branch'}],
                active,
                picture: '',
                buffer: '',
                serial: 5,
                issues: null
              },
            });
            w.bodies = [];
            w.final = w.shellModule.presentGetBox({
              schema: {dialogs: []},
              standalone: true,
              initial: reader('from'),
              baseURL: '/api/report-prompt/r1',
              exchange: async (/** @type {any} */ body) => {
                w.bodies.push(body);
                return body.action === 'accept' ? {...reader('to'), closed: true} : reader('to');
              },
            });
          });
          await page.setViewportSize({width, height: 700});
          await page.locator('dialog[open] input[data-field="from"]').waitFor();
          const shown = await page.evaluate(
              () => ({
                reader:
                    document.querySelector('dialog[open]')?.getAttribute('data-parameter-reader'),
                columns: getComputedStyle(/** @type {Element} */ (document.querySelector(
                                              'dialog[open] .resource-form')))
                             .gridTemplateColumns.split(' ')
                             .length,
              }));
          assert.deepEqual(shown, {reader: 'true', columns});
          await page.keyboard.type('0101');
          await page.keyboard.press('Enter');
          await page.locator('dialog[open] [data-field="to"][data-entry-active="true"]').waitFor();
          await page.keyboard.press('PageDown');
          const final = await page.evaluate(() => /** @type {any} */ (window).final);
          assert.equal(final.closed, true);
          assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).bodies), [
            {action: 'next', revision: 2, serial: 5, text: '0101', edited: true},
            {action: 'accept', revision: 2, serial: 5, text: '', edited: false},
          ]);
        });
      }
    });

test('a shortcut bound to Escape runs instead of cancelling, idle or typed during a step', async () => {
  const find = {key: 'Escape', name: 'find', label: 'Search…'};
  for (const slow of [false, true]) {
    const tab = held({json: asking({active: 'weight', shortcuts: [find]})});
    scriptWorld(bed.server, {
      'GET /api/schema': {json: dialogSchema()},
      'GET /api/session/context': editContext(asking({active: 'carrier', shortcuts: [find]})),
      [`POST ${ENTRY_PATH}`]:
          inTurn([tab.answer, {json: asking({active: 'weight', shortcuts: [find]})}]),
    });
    await withPage(bed.browser, async (page) => {
      await bootApp(page, bed.server.url, {scope: 'frame-1', wait: false});
      await input(page, 'carrier').waitFor();
      if (slow) await page.keyboard.press('Tab');
      await page.keyboard.press('Escape');
      await release(tab);
      await until(() => bodiesOf(bed.server, ENTRY_PATH).length === (slow ? 2 : 1));
      await page.waitForSelector('dialog[open] .primary:not([disabled])');
      const sent = bodiesOf(bed.server, ENTRY_PATH).map((b) => b.dialog);
      assert.deepEqual(
          sent.at(-1), {action: 'shortcut', revision: 3, name: 'find', text: '', edited: false},
          `slow ${slow}`);
      assert.deepEqual(await titles(page), ['Shipping'], 'the box stays open');
    });
  }
});
