import assert from 'node:assert/strict';
import {test} from 'node:test';

import {bodiesOf, bootApp, D, draft, scriptWorld, statusOf, step, wire} from './app-world.mjs';
import {testBed, withPage} from './browser.mjs';

const bed = testBed();
const ENTRY_PATH = `/api/entry/${D}`;

/** The detail form's GETs: the code, then the order's lines shown as cards. */
const DETAIL_FIELDS = [
  {name: 'code', page: 0},
  {name: '$lines.order_lines', page: 1, relation: 'order_lines'},
];

/**
 * A context resuming an edit.
 * @param {object} entry changes to the fixture's entry state
 * @param {object} [extra] other members of the wire
 * @param {object} [view]
 */
const resume = (entry, extra = {}, view = {}) => ({
  json: {
    scope: 'frame-1',
    depth: 1,
    business_date: '2026-12-21',
    current: wire(entry, extra),
    view: {key: '', form: entry.form ?? 'main', page: 0, include_deleted: false, ...view},
  },
});

/** The request bodies of the entry steps. */
const steps = () => bodiesOf(bed.server, ENTRY_PATH);

/** @param {import('playwright-core').Page} page */
const activeField = (page) => page.evaluate(
    () => document.querySelector('[data-field][data-entry-active="true"]')
              ?.getAttribute('data-field'));

test('PgDn moves to the next screen, and past the last one saves', async () => {
  /** @type {[object, object][]} */
  const cases = [
    [
      {page: 0, active: 'code', picture: '', buffer: 'ALPHA'},
      {action: 'page', revision: 7, serial: 4, text: 'ALPHA', edited: false, page: 1}
    ],
    [
      {page: 1, active: '$lines.order_lines', picture: '', buffer: ''},
      {action: 'save', revision: 7, serial: 4}
    ],
  ];
  for (const [entry, body] of cases) {
    scriptWorld(bed.server, {
      'GET /api/session/context': resume(entry),
      [`POST ${ENTRY_PATH}`]: {json: wire(entry)},
    });
    await withPage(bed.browser, async (page) => {
      await bootApp(page, bed.server.url, {scope: 'frame-1'});
      await step(page, () => page.keyboard.press('PageDown'));
      assert.deepEqual(steps(), [body]);
      assert.equal(bed.server.requestsTo(ENTRY_PATH)[0].headers.accept, 'application/x-ndjson');
    });
  }
});

test(
    'at an inline card row a field move is the row\'s, a form step the row\'s accept and then the step',
    async () => {
      const line = {
        relation: 'order_lines',
        index: 1,
        composed: true,
        ordered: true,
        draft: {
          draft: 'l'.repeat(32),
          entity: 'lines',
          revision: 2,
          values: {item: 'Bolt', note: 'M8', qty: '4'}
        },
        entry: {
          fields: [{name: 'item'}, {name: 'note'}, {name: 'qty'}],
          active: 'note',
          picture: '',
          buffer: 'M8',
          serial: 1,
        },
      };
      const entry = {
        form: 'detail',
        page: 1,
        fields: DETAIL_FIELDS,
        active: '$lines.order_lines',
        picture: '',
        buffer: ''
      };
      const row = {revision: 7, serial: 4, line_revision: 2, text: 'M8', edited: false};
      /** @type {[string, object][]} */
      const cases = [
        ['Tab', {action: 'next', ...row}],
        ['PageDown', {action: 'accept', ...row, after: {action: 'save'}}],
        ['PageUp', {action: 'accept', ...row, after: {action: 'page', page: 0}}],
      ];
      for (const [key, body] of cases) {
        scriptWorld(bed.server, {
          'GET /api/session/context': resume(entry, {line}),
          [`POST ${ENTRY_PATH}/line`]: {json: wire(entry, {line})},
        });
        await withPage(bed.browser, async (page) => {
          await bootApp(page, bed.server.url, {scope: 'frame-1'});
          assert.equal(await activeField(page), 'note');
          await step(page, () => page.keyboard.press(key));
          assert.deepEqual(bodiesOf(bed.server, `${ENTRY_PATH}/line`), [body], key);
          assert.deepEqual(steps(), [], key);
        });
      }
    });

test(
    'removing a row asks first and marks it; a marked row is unmarked without asking', async () => {
      /** @type {[string, number, boolean, boolean][]} */
      const cases = [
        ['Remove Line row 1', 0, true, true],
        ['Undo removal of Line row 3', 2, false, false],
      ];
      for (const [label, index, remove, asked] of cases) {
        const entry = {page: 1, active: '$lines.order_lines', picture: '', buffer: ''};
        scriptWorld(bed.server, {
          'GET /api/session/context': resume(entry),
          [`POST ${ENTRY_PATH}/line/remove`]: {json: wire(entry)},
        });
        await withPage(bed.browser, async (page) => {
          await bootApp(page, bed.server.url, {scope: 'frame-1'});
          await page.getByRole('button', {name: label}).click();
          if (asked) {
            await page.waitForSelector('dialog[open]');
            assert.equal(
                await page.textContent('dialog[open] p'),
                'Remove this row when you save the parent record?');
            await page.getByRole('button', {name: 'Remove row'}).click();
          }
          await page.waitForFunction(() => !(/** @type {any} */ (window).app.state.busy));
          assert.deepEqual(
              bodiesOf(bed.server, `${ENTRY_PATH}/line/remove`),
              [{
                relation: 'order_lines',
                index,
                remove,
                revision: 7,
                serial: 4,
                text: '',
                edited: false,
              }],
              label);
          assert.deepEqual(
              bed.server.requestsTo(`${ENTRY_PATH}/line/begin`), [], 'a table opens no card');
        });
      }
    });

test('a cancel whose answer was lost but ended the edit reports it as cancelled', async () => {
  scriptWorld(bed.server, {
    'GET /api/session/context': resume({active: 'code', picture: '', buffer: 'ALPHA'}),
    [`POST ${ENTRY_PATH}`]: {cut: true, json: {draft: draft(), entry: null}},
    [`GET ${ENTRY_PATH}`]: {json: {draft: draft(), entry: null}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    await page.keyboard.press('Escape');
    await page.waitForSelector('dialog[open]');
    assert.equal(await page.textContent('dialog[open] p'), 'Discard this edit?');
    await page.getByRole('button', {name: 'Discard'}).click();
    await page.waitForFunction(() => !(/** @type {any} */ (window).app.state.busy));
    assert.deepEqual(
        steps(), [{action: 'cancel', revision: 7, serial: 4, text: 'ALPHA', edited: false}]);
    assert.equal(bed.server.requestsTo(ENTRY_PATH).filter((r) => r.method === 'GET').length, 1);
    assert.equal((await statusOf(page)).message, 'Edit cancelled.');
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).app.state.entry), null);
    assert.match(String((await statusOf(page)).context), /· IDLE ·/);
  });
});

test('cancel asks to discard unless the application asks itself', async () => {
  for (const abort of [false, true]) {
    scriptWorld(bed.server, {
      'GET /api/session/context':
          resume({active: 'code', picture: '', buffer: 'ALPHA', abort_control: abort}),
      [`POST ${ENTRY_PATH}`]: {json: {draft: draft(), entry: null}},
    });
    await withPage(bed.browser, async (page) => {
      await bootApp(page, bed.server.url, {scope: 'frame-1'});
      await page.keyboard.press('Escape');
      if (!abort) {
        await page.waitForSelector('dialog[open]');
        await page.getByRole('button', {name: 'Return to editing'}).click();
      }
      await page.waitForFunction(() => !(/** @type {any} */ (window).app.state.busy));
      assert.deepEqual(steps().map((b) => b.action), abort ? ['cancel'] : [], String(abort));
      if (!abort) assert.equal(await activeField(page), 'code');
    });
  }
});

test('progress lines light one visited GET at a time, then the status comes back', async () => {
  const done = wire({active: 'reason', picture: '', buffer: ''});
  scriptWorld(bed.server, {
    'GET /api/session/context': resume({active: 'code', picture: '', buffer: 'ALPHA'}),
    [`POST ${ENTRY_PATH}`]: {
      ndjson: [{visit: 'memo'}, {visit: 'qty'}, {status: 200, result: done}],
      delay: 250,
    },
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    const seen = await page.evaluate(
        () => new Promise((resolve) => {
          /** @type {string[]} */
          const log = [];
          const note = () => {
            const lit = [...document.querySelectorAll('.flow-visit')].map(
                (e) => e.getAttribute('data-field'));
            const line =
                `${lit.join(',')}|${document.getElementById('status-message')?.textContent}`;
            if (log[log.length - 1] !== line) log.push(line);
          };
          const observer = new MutationObserver(note);
          observer.observe(
              document.body,
              {subtree: true, attributes: true, childList: true, characterData: true});
          document.dispatchEvent(
              new KeyboardEvent('keydown', {key: 'F5', bubbles: true, cancelable: true}));
          const wait = () => {
            if (/** @type {any} */ (window).app.state.entry?.active === 'reason' &&
                !(/** @type {any} */ (window).app.state.busy)) {
              observer.disconnect();
              note();
              resolve(log);
            } else {
              setTimeout(wait, 20);
            }
          };
          setTimeout(wait, 20);
        }));
    assert.deepEqual(seen, ['|Ready', 'memo|Checking Memo…', 'qty|Checking Quantity…', '|Ready']);
    assert.deepEqual(
        steps(), [{action: 'last-field', revision: 7, serial: 4, text: 'ALPHA', edited: false}]);
  });
});

test('a stream cut or a stale step reads the entry again and keeps what was typed', async () => {
  /** @type {[string, object, string][]} */
  const cases = [
    [
      'cut', {ndjson: [{visit: 'memo'}, {status: 200, result: {}}], hangUp: true},
      'Navigation was interrupted.'
    ],
    [
      'stale', {
        status: 409,
        json: {error: 'The form moved or changed; use its current entry serial and revision.'}
      },
      'The form moved or changed; use its current entry serial and revision.'
    ],
  ];
  for (const [name, answer, text] of cases) {
    scriptWorld(bed.server, {
      'GET /api/session/context': resume({active: 'code', picture: '', buffer: 'ALPHA'}),
      [`POST ${ENTRY_PATH}`]: answer,
      [`GET ${ENTRY_PATH}`]:
          {json: wire({active: 'code', picture: '', buffer: 'ALPHA', serial: 5})},
    });
    await withPage(bed.browser, async (page) => {
      await bootApp(page, bed.server.url, {scope: 'frame-1'});
      await page.keyboard.press('End');
      await page.keyboard.type('Z');
      await step(page, () => page.keyboard.press('F5'));
      assert.equal(
          bed.server.requestsTo(ENTRY_PATH).filter((r) => r.method === 'GET').length, 1, name);
      assert.equal(await page.inputValue('[data-field="code"]'), 'ALPHAZ', name);
      assert.equal(
          await page.evaluate(() => /** @type {any} */ (window).app.state.entry.serial), 5, name);
      assert.equal((await statusOf(page)).message, text, name);
    });
  }
});

test('a READ that ends with Save confirmed is saved plainly and shows "Saved."', async () => {
  const saved = draft({revision: 9});
  scriptWorld(bed.server, {
    'GET /api/session/context': resume({active: 'code', picture: '', buffer: 'ALPHA'}),
    [`POST ${ENTRY_PATH}`]: {json: wire({ready: true, done: true})},
    [`POST /api/save/${D}`]: {json: saved},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    await step(page, () => page.keyboard.press('Control+s'));
    assert.deepEqual(
        steps(), [{action: 'save', revision: 7, serial: 4, text: 'ALPHA', edited: false}]);
    assert.deepEqual(bodiesOf(bed.server, `/api/save/${D}`), [{revision: 7}]);
    assert.equal((await statusOf(page)).message, 'Saved.');
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).app.state.row.revision), 9);
    assert.match(String((await statusOf(page)).context), /· IDLE ·/);
  });
});

test('a refusal shows "Check entry" and focus goes back to the refused GET', async () => {
  const refused =
      wire({active: 'code', picture: '', buffer: '', issues: {code: 'Code must not be blank.'}});
  scriptWorld(bed.server, {
    'GET /api/session/context': resume({active: 'code', picture: '', buffer: ''}),
    [`POST ${ENTRY_PATH}`]: {json: refused},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    await page.keyboard.press('Tab');
    await page.waitForSelector('dialog[open]');
    assert.deepEqual(
        await page.evaluate(
            () =>
                [document.querySelector('dialog[open] h2')?.textContent,
                 document.querySelector('dialog[open] p')?.textContent,
                 document.getElementById('status-message')?.textContent,
    ]),
        ['Check entry', 'Code must not be blank.', 'Code must not be blank.']);
    await page.getByRole('button', {name: 'OK'}).click();
    await page.waitForFunction(
        () => document.activeElement?.getAttribute('data-field') === 'code' &&
            !(/** @type {any} */ (window).app.state.busy));
  });
});

test('arriving at a collection shown as cards opens the selected card', async () => {
  const entry = {
    form: 'detail',
    page: 0,
    fields: DETAIL_FIELDS,
    active: 'code',
    picture: '',
    buffer: 'ALPHA'
  };
  const arrived = {...entry, page: 1, active: '$lines.order_lines', buffer: ''};
  scriptWorld(bed.server, {
    'GET /api/session/context': resume(entry, {}, {cards: {order_lines: 3}}),
    [`POST ${ENTRY_PATH}`]: {json: wire(arrived)},
    [`POST ${ENTRY_PATH}/line/begin`]: {json: wire(arrived)},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    await step(page, () => page.keyboard.press('Tab'));
    assert.deepEqual(bodiesOf(bed.server, `${ENTRY_PATH}/line/begin`), [{
                       relation: 'order_lines',
                       index: 3,
                       revision: 7,
                       serial: 4,
                       text: '',
                       edited: false,
                       direction: 1,
                     }]);
  });
});

test('the checkbox of an inactive GET changes only once the jump lands on it', async () => {
  /** @type {[string, object, boolean][]} */
  const cases = [
    ['lands', {active: 'paid', picture: '', buffer: 'true'}, false],
    [
      'refused',
      {active: 'code', picture: '', buffer: '', issues: {code: 'Code must not be blank.'}}, true
    ],
  ];
  for (const [name, answer, checked] of cases) {
    scriptWorld(bed.server, {
      'GET /api/session/context': resume({active: 'code', picture: '', buffer: 'ALPHA'}),
      [`POST ${ENTRY_PATH}`]: {json: wire(answer)},
    });
    await withPage(bed.browser, async (page) => {
      await bootApp(page, bed.server.url, {scope: 'frame-1'});
      await page.click('[data-field="paid"]');
      if (name === 'refused') {
        await page.waitForSelector('dialog[open]');
        await page.getByRole('button', {name: 'OK'}).click();
      }
      await page.waitForFunction(
          () => !(/** @type {any} */ (window).app.state.busy) &&
              !document.querySelector('dialog[open]'));
      assert.deepEqual(
          steps()[0],
          {action: 'jump', revision: 7, serial: 4, text: 'ALPHA', edited: false, field: 'paid'},
          name);
      assert.equal(await page.isChecked('[data-field="paid"]'), checked, name);
      if (name === 'lands') {
        await step(page, () => page.keyboard.press('Tab'));
        assert.deepEqual(
            steps()[1], {action: 'next', revision: 7, serial: 4, text: 'false', edited: true});
      }
    });
  }
});

test(
    'a layout button sends its shortcut only where the READ still stands on its target',
    async () => {
      /** @type {[string, object, string[]][]} */
      const cases = [
        ['lands', {active: 'code', buffer: 'ALPHA'}, ['jump', 'shortcut']],
        ['moved', {active: 'memo', buffer: ''}, ['jump']],
      ];
      const shortcuts = [{name: 'lookup-code', label: 'Look up', key: 'F6'}];
      for (const [name, landed, actions] of cases) {
        const entry =
            {form: 'canvas', page: 0, active: 'qty', picture: '', buffer: '12', shortcuts};
        scriptWorld(bed.server, {
          'GET /api/session/context': resume(entry),
          [`POST ${ENTRY_PATH}`]: {json: wire({...entry, ...landed})},
        });
        await withPage(bed.browser, async (page) => {
          await bootApp(page, bed.server.url, {scope: 'frame-1'});
          await step(page, () => page.click('[data-entry-action="lookup-code"]'));
          assert.deepEqual(steps().map((b) => b.action), actions, name);
          if (actions.length > 1) assert.equal(steps()[1].name, 'lookup-code');
          assert.equal(steps()[0].field, 'code');
        });
      }
    });

test(
    'choosing another card during an edit opens its row inline, and its tab keeps the focus',
    async () => {
      const entry = {
        form: 'detail',
        page: 1,
        fields: DETAIL_FIELDS,
        active: '$lines.order_lines',
        picture: '',
        buffer: ''
      };
      const opened = {
        relation: 'order_lines',
        index: 5,
        composed: true,
        ordered: false,
        draft:
            {draft: 'l'.repeat(32), entity: 'lines', revision: 1, values: {item: 'Pin', qty: '1'}},
        entry:
            {fields: [{name: 'item'}, {name: 'qty'}], active: 'item', picture: '', buffer: 'Pin'},
      };
      scriptWorld(bed.server, {
        'GET /api/session/context': resume(entry),
        [`POST ${ENTRY_PATH}/line/begin`]: (r) =>
            ({json: wire(entry, {line: {...opened, index: JSON.parse(r.body).index}})}),
        [`POST ${ENTRY_PATH}/line`]: {json: wire(entry)},
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url, {scope: 'frame-1'});
        await step(page, () => page.click('[role="tab"][data-line="5"]'));
        // Arriving at the collection opened its first card by itself; that row
        // is accepted before the chosen one opens.
        assert.deepEqual(
            bodiesOf(bed.server, `${ENTRY_PATH}/line`).map((b) => [b.action, b.after]),
            [['accept', {action: 'jump', field: '$lines.order_lines'}]]);
        assert.deepEqual(
            bodiesOf(bed.server, `${ENTRY_PATH}/line/begin`).map((b) => [b.relation, b.index]),
            [['order_lines', 0], ['order_lines', 5]]);
        assert.deepEqual(
            await page.evaluate(
                () =>
                    [document.activeElement?.getAttribute('role'),
                     document.activeElement?.getAttribute('data-line'),
                     /** @type {any} */ (window).app.state.cards.order_lines,
        ]),
            ['tab', '5', 5]);
      });
    });

test(
    'removing the open card\'s stored row cancels it and opens no card before the removal',
    async () => {
      const entry = {
        form: 'detail',
        page: 1,
        fields: DETAIL_FIELDS,
        active: '$lines.order_lines',
        picture: '',
        buffer: ''
      };
      const opened = {
        relation: 'order_lines',
        index: 0,
        composed: true,
        ordered: false,
        draft:
            {draft: 'l'.repeat(32), entity: 'lines', revision: 1, values: {item: 'Pin', qty: '1'}},
        entry:
            {fields: [{name: 'item'}, {name: 'qty'}], active: 'item', picture: '', buffer: 'Pin'},
      };
      scriptWorld(bed.server, {
        'GET /api/session/context': resume(entry),
        [`POST ${ENTRY_PATH}/line/begin`]: {json: wire(entry, {line: opened})},
        [`POST ${ENTRY_PATH}/line`]: {json: wire(entry)},
        [`POST ${ENTRY_PATH}/line/remove`]: {json: wire(entry)},
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url, {scope: 'frame-1'});
        await page.waitForSelector('.card-actions');
        const before = bed.server.requests.length;
        await page.locator('.card-actions button', {hasText: /Remove/}).click();
        await page.getByRole('button', {name: 'Remove row'}).click();
        await page.waitForFunction(() => !(/** @type {any} */ (window).app.state.busy));
        const routes =
            bed.server.requests.slice(before).map((r) => r.path.slice(ENTRY_PATH.length));
        assert.deepEqual(routes, ['/line', '/line/remove', '/line/begin']);
        assert.deepEqual(
            bodiesOf(bed.server, `${ENTRY_PATH}/line`),
            [{action: 'cancel', revision: 7, serial: 4, line_revision: 1}]);
        assert.deepEqual(bodiesOf(bed.server, `${ENTRY_PATH}/line/remove`), [{
                           relation: 'order_lines',
                           index: 0,
                           remove: true,
                           revision: 7,
                           serial: 4,
                           text: '',
                           edited: false,
                         }]);
      });
    });

test(
    'a scrolling window moves by the scroll route at rest, and by the READ\'s shortcut in an edit',
    async () => {
      /** @type {[string, object|null, string[], object][]} */
      const cases = [
        [
          'at rest', null, [`/api/scroll/${D}`],
          {revision: 7, form: 'main', window: 'slots', motion: 'DOWN', position: 2}
        ],
        [
          'in an edit', {active: 'code', picture: '', buffer: 'ALPHA'}, [ENTRY_PATH, ENTRY_PATH], {
            action: 'shortcut',
            revision: 7,
            serial: 4,
            text: 'Bolt',
            edited: false,
            name: 'slots-down',
            args: {motion: 'DOWN', position: '2'}
          }
        ],
      ];
      for (const [name, entry, paths, last] of cases) {
        scriptWorld(bed.server, {
          'GET /api/session/context': entry ? resume(entry) : {
            json: {
              scope: 'frame-1',
              depth: 1,
              business_date: '2026-12-21',
              current: {draft: draft(), entry: null},
              view: {key: '', form: 'main', page: 0, include_deleted: false}
            },
          },
          [`POST /api/scroll/${D}`]: {json: {draft: draft()}},
          [`POST ${ENTRY_PATH}`]: {json: wire({active: 's_item1', picture: '', buffer: 'Bolt'})},
        });
        await withPage(bed.browser, async (page) => {
          await bootApp(page, bed.server.url, {scope: 'frame-1'});
          await step(page, () => page.getByRole('button', {name: 'Scroll slots down'}).click());
          const sent = bed.server.requests.filter((r) => /\/api\/(scroll|entry)\//.test(r.path));
          assert.deepEqual(sent.map((r) => r.path), paths, name);
          assert.deepEqual(JSON.parse(sent[sent.length - 1].body), last, name);
          if (entry)
            assert.deepEqual(JSON.parse(sent[0].body).field, 's_item1', 'the jump comes first');
        });
      }
    });
