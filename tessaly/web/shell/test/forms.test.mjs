import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {openModule, takeCalls as calls, testBed, withPage} from './browser.mjs';
import {fixture, renderFixture as render} from './fixtures.mjs';

const bed = testBed();

const DRAFT = fixture('draft');

/**
 * Runs `body` in a page that has imported forms.mjs.
 * @param {(page: import('playwright-core').Page) => Promise<void>} body
 */
function withForms(body) {
  return withPage(bed.browser, async (page) => {
    await openModule(page, bed.server.url, 'forms');
    await body(page);
  });
}

/** @param {string} name */
const field = (name) => `[data-field="${name}"]`;

/**
 * What the rendered inputs read: their reader's or choice's text, or the refusal.
 * @param {import('playwright-core').Page} page
 * @param {string} name
 */
const readInput = (page, name) => page.evaluate((name) => {
  // @ts-ignore: set by the test page
  const forms = window.shellModule;
  const item = /** @type {any} */ (window).rendered.inputs.get(name);
  try {
    return {text: forms.inputText(item), edited: forms.inputEdited(item)};
  } catch (e) {
    return {refused: /** @type {Error} */ (e).message};
  }
}, name);

describe('fields', () => {
  test('each kind of field gets its control, and only the active GET is writable', async () => {
    await withForms(async (page) => {
      const look = () => page.evaluate(() => {
        /** @type {Record<string, unknown>} */
        const found = {};
        for (const c of document.querySelectorAll('#form [data-field]')) {
          const i = /** @type {HTMLInputElement} */ (c);
          const wrapper = /** @type {HTMLElement} */ (i.closest('label'));
          found[String(i.dataset.field)] = [
            i.tagName === 'INPUT' ? i.type : i.tagName.toLowerCase(),
            i.type === 'checkbox'    ? i.checked :
                i.value === '\u0000' ? 'none' :
                                       i.value,
            i.readOnly || i.disabled ? 'locked' : 'open',
            i.getAttribute('maxlength'),
            i.getAttribute('inputmode'),
            i.className || null,
            wrapper.className,
            wrapper.querySelector('.field-issue')?.textContent ?? null,
          ];
        }
        return found;
      });
      await render(page, {entry: null});
      const browsing = await look();
      const local = await page.evaluate(() => {
        const t = new Date('2024-02-10T09:30:00Z');
        const two = (/** @type {number} */ n) => String(n).padStart(2, '0');
        return `${t.getFullYear()}-${two(t.getMonth() + 1)}-${two(t.getDate())}T${
            two(t.getHours())}:${two(t.getMinutes())}`;
      });
      assert.deepEqual(browsing, {
        number: ['text', '  1001', 'locked', null, 'decimal', 'numeric', 'frame-field', null],
        code: ['text', 'ALPHA', 'locked', '40', null, null, 'frame-field', null],
        memo: [
          'textarea', 'Deliver to the side door', 'locked', '200', null, null, 'frame-field', null
        ],
        qty: ['text', '12', 'locked', null, 'decimal', 'numeric', 'frame-field', null],
        price: ['text', ' 1,234.50', 'locked', null, 'decimal', 'numeric', 'frame-field', null],
        total: ['text', '14814.00', 'locked', null, 'decimal', 'numeric', 'frame-field', null],
        ordered: ['text', '02/10/2024', 'locked', null, 'numeric', null, 'frame-field', null],
        due: ['date', '2024-03-01', 'locked', null, null, null, 'frame-field', null],
        stamped: ['datetime-local', local, 'locked', null, null, null, 'frame-field', null],
        paid: ['checkbox', true, 'locked', null, null, null, 'frame-field check', null],
        rush: ['checkbox', false, 'locked', null, null, null, 'frame-field check', null],
        kind: ['select', 'N', 'locked', null, null, null, 'frame-field', null],
        reason: ['text', '', 'locked', '30', null, null, 'frame-field', null],
        s_item1: ['text', 'Bolt', 'locked', '20', null, null, 'frame-field', null],
        s_qty1: ['text', '4', 'locked', null, 'decimal', 'numeric', 'frame-field', null],
        s_item2: ['text', 'Nut', 'locked', '20', null, null, 'frame-field', null],
        s_qty2: ['text', '6', 'locked', null, 'decimal', 'numeric', 'frame-field', null],
        s_item3: ['text', 'Washer', 'locked', '20', null, null, 'frame-field', null],
        s_qty3: ['text', '8', 'locked', null, 'decimal', 'numeric', 'frame-field', null],
        customer_name:
            ['text', 'Harbour Supplies', 'locked', '30', null, null, 'frame-field', null],
      });

      await render(page, {entry: {active: 'kind', buffer: ''}, values: {kind: ''}});
      const editing = await look();
      assert.deepEqual(
          editing.kind, ['select', 'none', 'open', null, null, null, 'frame-field active', null]);
      assert.deepEqual(editing.code, [
        'text', 'ALPHA', 'locked', '40', null, null, 'frame-field invalid',
        'Code must not be blank.'
      ]);
      assert.deepEqual(
          editing.paid, ['checkbox', true, 'open', null, null, null, 'frame-field check', null]);
      assert.equal(
          await page.evaluate(
              () => document.querySelectorAll('#form [data-entry-active="true"]').length),
          1);
      assert.deepEqual(await readInput(page, 'kind'), {text: '', edited: false});

      await render(page, {entry: {active: 'stamped', picture: '', buffer: '2024-02-10T09:30:00Z'}});
      assert.deepEqual(
          await readInput(page, 'stamped'), {text: '2024-02-10T09:30:00.000Z', edited: false},
          'a timestamp reads back in UTC');

      await render(page, {entry: {active: 'code', picture: '', buffer: 'ALPHA'}});
      await page.click(field('code'));
      await page.keyboard.press('End');
      await page.keyboard.type('X');
      await page.focus(field('reason'));
      await page.keyboard.type('Y');
      assert.deepEqual(
          await page.evaluate(
              () => [...document.querySelectorAll(
                         '#form [data-field="code"], #form [data-field="reason"]')]
                        .map((i) => /** @type {HTMLInputElement} */ (i).value)),
          ['ALPHAX', '']);
      assert.deepEqual(await readInput(page, 'code'), {text: 'ALPHAX', edited: true});
      assert.deepEqual((await calls(page)).filter((c) => c[0] === 'input'), [['input', 'code']]);
    });
  });

  test(
      'a press on another GET asks the jump: with a mouse on press, with touch on release, not for a scroll',
      async () => {
        await withForms(async (page) => {
          await render(page, {entry: {}});
          const box = /** @type {{x: number, y: number, width: number, height: number}} */ (
              await page.locator(field('memo')).boundingBox());
          await page.mouse.move(box.x + 5, box.y + 5);
          await page.mouse.down();
          assert.deepEqual(await calls(page), [['jump', 'memo']]);
          await page.mouse.up();
          assert.deepEqual(await calls(page), []);

          const cdp = await page.context().newCDPSession(page);
          /** @param {string} type @param {{x: number, y: number}[]} points */
          const touch = (type, points) =>
              cdp.send('Input.dispatchTouchEvent', {type, touchPoints: points});
          const at = {x: box.x + 10, y: box.y + 10};
          await touch('touchStart', [at]);
          assert.deepEqual(await calls(page), [], 'nothing on a touch press');
          await touch('touchEnd', []);
          assert.deepEqual(await calls(page), [['jump', 'memo']]);
          await touch('touchStart', [at]);
          for (let dy = 10; dy <= 60; dy += 10) await touch('touchMove', [{x: at.x, y: at.y + dy}]);
          await touch('touchEnd', []);
          assert.deepEqual(await calls(page), [], 'a touch scroll asks nothing');

          await render(page, {entry: {}, busy: true});
          await page.click(field('memo'));
          await render(page, {entry: {fields: [{name: 'code'}, {name: 'kind'}]}});
          await page.click(field('memo'));
          assert.deepEqual(await calls(page), [], 'not while busy, nor for a field that is no GET');
        });
      });

  test(
      'a field that jumps from the active choice takes a press only while the choice allows it',
      async () => {
        await withForms(async (page) => {
          await render(page, {entry: {}});
          await page.click(field('reason'));
          assert.deepEqual(await calls(page), []);
          await page.selectOption(field('kind'), 'Y');
          await calls(page);
          await page.click(field('reason'));
          assert.deepEqual(await calls(page), [['jump', 'reason']]);
        });
      });

  test(
      'the checkbox of an inactive GET does not change on click: it asks the toggle, else the jump',
      async () => {
        await withForms(async (page) => {
          for (const toggle of [true, false]) {
            await render(page, {entry: {}, toggle});
            await page.click(field('paid'));
            assert.equal(await page.isChecked(field('paid')), true);
            assert.deepEqual(await calls(page), [[toggle ? 'toggle' : 'jump', 'paid']]);
          }
          await render(page, {entry: {active: 'paid', picture: '', buffer: 'true'}});
          await page.click(field('paid'));
          assert.equal(await page.isChecked(field('paid')), false);
          assert.deepEqual(await readInput(page, 'paid'), {text: 'false', edited: true});
        });
      });
});

describe('window availability', () => {
  test(
      'a window is available only when its relation, offset, sources and fields exist',
      async () => {
        await withForms(async (page) => {
          const schema = fixture('schema');
          const spec = schema.entities[0].forms[0].scroll_windows[0];
          const cases = [
            ['as declared', {}, true],
            ['unknown relation', {relation: 'order_notes'}, false],
            ['unknown offset field', {offset: 'missing'}, false],
            [
              'a source the child lacks', {columns: [{...spec.columns[0], source: 'colour'}]}, false
            ],
            [
              'a field the entity lacks',
              {columns: [{...spec.columns[0], fields: ['s_item1', 's_item9']}]}, false
            ],
          ];
          const got = await page.evaluate(
              ([schema, spec, cases]) => cases.map(
                  ([, change]) =>
                      // @ts-ignore: set by the test page
                  window.shellModule.windowAvailable(
                      schema, schema.entities[0], {...spec, ...change})),
              [schema, spec, cases]);
          assert.deepEqual(got, cases.map((c) => c[2]));
        });
      });
});

describe('the calendar of a date GET', () => {
  test('on an inactive date it jumps first and opens only where the jump landed', async () => {
    await withForms(async (page) => {
      /** @param {boolean} lands */
      const open = (lands) => page.evaluate(async ([schema, draft, entry, lands]) => {
        // @ts-ignore: set by the test page
        const forms = /** @type {typeof import('../forms.mjs')} */ (window.shellModule);
        /** @type {string[]} */
        const jumps = [];
        /** @param {object} state */
        const show = (state) => {
          const {node} = forms.renderForm({
            schema,
            draft,
            entry: state,
            onJump: async (/** @type {string} */ field) => {
              jumps.push(field);
              if (lands) show({...state, active: field, picture: '', buffer: '2024-03-01'});
            },
          });
          document.body.replaceChildren(node);
        };
        show(entry);
        /** @type {HTMLElement} */ (
            document.querySelector('.frame-field:has([data-field="due"]) .date-trigger'))
            .click();
        await new Promise((r) => setTimeout(r, 50));
        return {jumps, open: document.querySelectorAll('dialog.date-picker').length};
      }, [fixture('schema'), fixture('draft'), fixture('entry'), lands]);
      assert.deepEqual(await open(false), {jumps: ['due'], open: 0});
      assert.deepEqual(await open(true), {jumps: ['due'], open: 1});
    });
  });
});

describe('keeping the active input', () => {
  test(
      'a half-typed native date refuses to be read, and survives a render with the same coordinates only',
      async () => {
        await withForms(async (page) => {
          const active = {active: 'due', picture: '', buffer: '2024-03-01'};
          await render(page, {entry: active});
          await page.focus(field('due'));
          await page.keyboard.press('Backspace');
          assert.deepEqual(
              await readInput(page, 'due'),
              {refused: 'Complete or clear Due before leaving this field.'});
          assert.deepEqual(
              await page.evaluate(
                  () => /** @type {any} */ (window).shellModule.cancelInput(
                      /** @type {any} */ (window).rendered.inputs,
                      /** @type {any} */ (window).state)),
              {edited: true});
          const mark = () => page.evaluate(() => {
            const input = /** @type {any} */ (document.querySelector('#form [data-field="due"]'));
            const marked = input.kept === true;
            input.kept = true;
            return {
              marked,
              bad: input.validity.badInput,
              focused: document.activeElement === input,
              kept: /** @type {any} */ (window).kept
            };
          });
          assert.deepEqual(await mark(), {marked: false, bad: true, focused: true, kept: false});
          await render(page, {entry: active, keep: true});
          assert.deepEqual(await mark(), {marked: true, bad: true, focused: true, kept: true});
          assert.equal(
              await page.evaluate(
                  () => document
                            .querySelectorAll(
                                '#form .frame-field:has([data-field="due"]) .date-trigger')
                            .length),
              1);
          await render(page, {entry: {...active, picture: '@D'}, keep: true});
          assert.deepEqual(await mark(), {marked: false, bad: false, focused: false, kept: false});
        });
      });

  test('an unsent text keeps its selection; a changed stored value drops it', async () => {
    await withForms(async (page) => {
      const active = {active: 'code', picture: '', buffer: 'ALPHA'};
      await render(page, {entry: active});
      await page.focus(field('code'));
      await page.keyboard.press('End');
      await page.keyboard.type('BET');
      await page.evaluate(
          () =>
              /** @type {HTMLInputElement} */ (document.querySelector('#form [data-field="code"]'))
                  .setSelectionRange(1, 3));
      const state = () => page.evaluate(() => {
        const input =
            /** @type {HTMLInputElement} */ (document.querySelector('#form [data-field="code"]'));
        return [
          input.value, input.selectionStart, input.selectionEnd, /** @type {any} */ (window).kept
        ];
      });
      await render(page, {entry: {...active, issues: null}, keep: true});
      assert.deepEqual(await state(), ['ALPHABET', 1, 3, true]);
      assert.deepEqual(await readInput(page, 'code'), {text: 'ALPHABET', edited: true});
      await render(page, {entry: active, values: {code: 'GAMMA'}, keep: true});
      const dropped = await state();
      assert.deepEqual([dropped[0], dropped[3]], ['ALPHA', false]);
    });
  });
});

describe('line tables', () => {
  test('rows, their actions and counts, the marked order source, and the keys', async () => {
    await withForms(async (page) => {
      await render(page, {page: 1, entry: {active: '$lines.order_lines', picture: '', buffer: ''}});
      const table = await page.evaluate(() => {
        const region =
            /** @type {HTMLElement} */ (document.querySelector('#form fieldset[data-relation]'));
        return {
          region: region.className,
          head: [...region.querySelectorAll('th')].map(
              (th) => `${th.textContent}${th.className ? '.' + th.className : ''}`),
          rows: [...region.querySelectorAll('tbody tr')].map(
              (tr) =>
                  [tr.className,
                   tr.getAttribute('tabindex'),
                   [...tr.querySelectorAll('td:not(.row-actions)')]
                       .map((td) => td.textContent)
                       .join('|'),
                   [...tr.querySelectorAll('button')].map(
                       (b) => `${b.textContent}:${b.getAttribute('aria-label')}:${
                           /** @type {HTMLButtonElement} */ (b).disabled ? 'off' : 'on'}`),
        ]),
          footer: region.querySelector('.lines-footer')?.textContent,
          active: region.querySelector('table')?.dataset.entryActive,
        };
      });
      assert.deepEqual(table, {
        region: 'frame-region wide active-lines',
        head: ['Item', 'Qty.numeric', 'Price.numeric', 'Row actions.row-actions'],
        rows: [
          ['', '-1', 'Screw|2|0.50', ['Edit:Edit Line row 1:on', 'Remove:Remove Line row 1:on']],
          [
            'source-position-line', '-1', 'Bolt|4|1.25',
            ['Edit:Edit Line row 2:on', 'Remove:Remove Line row 2:on']
          ],
          ['removed-line', null, 'Nut|6|0.20', ['Undo removal:Undo removal of Line row 3:on']],
          ['', '-1', '|8|0.10', ['Edit:Edit Line row 4:on', 'Remove:Remove Line row 4:on']],
          ['', '-1', 'Washer|8|0.05', ['Edit:Edit Line row 5:on', 'Remove:Remove Line row 5:on']],
          ['', '-1', 'Pin|1|0.30', ['Edit:Edit Line row 6:on', 'Remove:Remove Line row 6:on']],
        ],
        footer: '5 recordsAdd Line',
        active: 'true',
      });
      await page.focus('#form table');
      await page.keyboard.press('Enter');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('Enter');
      await page.click('#form button[aria-label="Undo removal of Line row 3"]');
      await page.click('#form button:text-is("Add Line")');
      await page.dblclick('#form tr[data-line="2"] td');
      assert.deepEqual(await calls(page), [
        ['line', 'order_lines', 0],
        ['line', 'order_lines', 3],
        ['line', 'order_lines', 1],
        ['remove', 'order_lines', 2, false],
        ['line', 'order_lines', -1],
      ]);

      await render(page, {page: 1, entry: {question: {id: 'q'}}});
      assert.equal(
          await page.evaluate(
              () => [...document.querySelectorAll('#form fieldset button')].every(
                  (b) => /** @type {HTMLButtonElement} */ (b).disabled)),
          true, 'row actions wait on a question');
      await render(page, {page: 1, entry: null});
      assert.deepEqual(
          await page.evaluate(
              () =>
                  [document.querySelectorAll('#form fieldset button').length,
                   document.querySelector('#form .lines-footer')?.textContent]),
          [0, '5 records']);
      await render(
          page, {page: 1, entry: {}, lines: {order_lines: [{...DRAFT.lines.order_lines[2]}]}});
      await page.focus('#form table');
      await page.keyboard.press('Enter');
      assert.deepEqual(
          await calls(page), [['line', 'order_lines', -1]], 'Enter adds when every row is removed');
    });
  });
});

describe('scrolling windows', () => {
  test(
      'the wheel over a window field moves it except at its ends, beside its scroll bar',
      async () => {
        // 5 rows not removed in 3 slots: offsets 0 to 2.
        /** @type {[string, number, string[][]][]} */
        const cases = [
          ['1', -1, [['scroll', 'slots', 'UP', 0]]], ['1', 1, [['scroll', 'slots', 'DOWN', 2]]],
          ['0', -1, []], ['2', 1, []], ['', -1, []]
        ];
        await withForms(async (page) => {
          for (const [offset, way, expected] of cases) {
            await render(page, {entry: null, values: {slot_offset: offset}});
            await page.hover(field('s_item2'));
            await page.mouse.wheel(0, way * 100);
            assert.deepEqual(await calls(page), expected, `offset "${offset}" wheel ${way}`);
          }
          await page.hover(field('code'));
          await page.mouse.wheel(0, 100);
          assert.deepEqual(await calls(page), []);
          assert.deepEqual(
              await page.evaluate(
                  () =>
                      [document.querySelector('#form [data-window-scrollbar="slots"] input')
                           ?.getAttribute('title'),
                       [...document.querySelectorAll('#form [data-scroll-window="slots"]')].length,
          ]),
              ['1–3 of 5', 6]);
        });
      });
});

describe('card collections', () => {
  /** @param {import('playwright-core').Page} page */
  const cards = (page) => page.evaluate(() => {
    const region =
        /** @type {HTMLElement} */ (document.querySelector('#form fieldset.composition-control'));
    return {
      region: region.className,
      tabs: [...region.querySelectorAll('[role="tab"]')].map(
          (t) =>
              [t.textContent,
               t.getAttribute('aria-selected'),
               t.getAttribute('tabindex'),
               t.className || null,
               t.getAttribute('aria-description'),
    ]),
      actions: [...region.querySelectorAll('.card-actions button')].map(
          (b) => `${b.textContent}${/** @type {HTMLButtonElement} */ (b).disabled ? ' off' : ''}`),
      notes: [...region.querySelectorAll('.card-panel > p')].map((p) => p.textContent),
      fields: [...region.querySelectorAll('.card-panel [data-field]')].map((f) => {
        const i = /** @type {HTMLInputElement} */ (f);
        return `${i.dataset.field}=${i.value}${i.readOnly ? '' : ' open'}`;
      }),
      rows: [...region.querySelectorAll('.card-panel .frame-row')].map((r) => r.children.length),
    };
  });

  test(
      'a tab per row captioned by its groups, the order source shown first, the keys and a press on a field',
      async () => {
        await withForms(async (page) => {
          await render(
              page,
              {formName: 'detail', page: 1, entry: {active: 'code', picture: '', buffer: 'ALPHA'}});
          assert.deepEqual(await cards(page), {
            region: 'frame-region composition-control',
            tabs: [
              ['Screw', 'false', '-1', null, null],
              ['Bolt M8', 'true', '0', 'source-position-card', 'Current record in the sort order'],
              ['Nut', 'false', '-1', 'removed-card', null],
              ['Line 4', 'false', '-1', null, null],
              ['Washer', 'false', '-1', null, null],
              ['Pin', 'false', '-1', null, null],
            ],
            actions: ['Add Line', 'Remove Line'],
            notes: [],
            fields: ['item=Bolt', 'note=M8', 'qty=4'],
            rows: [2, 1],
          });
          await page.focus('#form [role="tab"][aria-selected="true"]');
          for (const key of ['ArrowRight', 'ArrowLeft', 'Home', 'End'])
            await page.keyboard.press(key);
          await page.click('#form .card-panel [data-field="note"]');
          assert.deepEqual(await calls(page), [
            ['select', 'order_lines', 2],
            ['select', 'order_lines', 0],
            ['select', 'order_lines', 0],
            ['select', 'order_lines', 5],
            ['line', 'order_lines', 1, 'note'],
          ]);
          await render(page, {
            formName: 'detail',
            page: 1,
            entry: {active: 'code', picture: '', buffer: 'ALPHA'},
            selectedLines: {order_lines: 0}
          });
          await page.focus('#form [role="tab"][aria-selected="true"]');
          await page.keyboard.press('ArrowLeft');
          assert.deepEqual(await calls(page), [['select', 'order_lines', 5]], 'the keys go round');
        });
      });

  test('a removed row, no rows, and a new inline row with its own entry', async () => {
    await withForms(async (page) => {
      const entry = {active: '$lines.order_lines', picture: '', buffer: ''};
      await render(page, {formName: 'detail', page: 1, entry, selectedLines: {order_lines: 2}});
      const removed = await cards(page);
      assert.deepEqual([removed.region, removed.actions, removed.notes], [
        'frame-region composition-control active-lines', ['Add Line', 'Undo removal'],
        ['Marked for removal when you save.']
      ]);
      await page.focus('#form fieldset.composition-control');
      await page.keyboard.press('Enter');
      assert.deepEqual(await calls(page), [['line', 'order_lines', -1]]);

      await render(page, {formName: 'detail', page: 1, entry: null, lines: {order_lines: []}});
      const empty = await cards(page);
      assert.deepEqual([empty.tabs, empty.actions, empty.notes], [[], [], ['No line records.']]);
      await page.focus('#form fieldset.composition-control');
      await page.keyboard.press('Enter');
      assert.deepEqual(await calls(page), [], 'Enter opens nothing outside an edit');

      await render(page, {
        formName: 'detail',
        page: 1,
        entry: {active: '', picture: '', buffer: ''},
        line: {
          relation: 'order_lines',
          index: -1,
          draft: {entity: 'lines', values: {item: '', note: '', qty: ''}, virtual: {}, lines: {}},
          entry: {
            fields: [{name: 'item'}, {name: 'qty'}],
            form: '',
            page: 0,
            active: 'item',
            picture: '',
            buffer: '',
            edited: false,
            issues: null
          },
        },
      });
      const inline = await cards(page);
      assert.deepEqual(inline.tabs.at(-1), ['New line', 'true', '0', null, null]);
      assert.deepEqual(inline.fields, ['item= open', 'note=', 'qty=']);
      await page.click('#form .card-panel [data-field="item"]');
      await page.keyboard.type('Rivet');
      await page.click('#form .card-panel [data-field="qty"]');
      assert.deepEqual(
          await calls(page), [...Array(5).fill(['input', 'item']), ['child-jump', 'qty']]);
      assert.equal(
          await page.evaluate(
              () => /** @type {any} */ (window).shellModule.inputText(
                  /** @type {any} */ (window).rendered.lineInputs.get('item'))),
          'Rivet');
      assert.equal(
          await page.evaluate(
              () => document.querySelectorAll('#form [data-entry-active="true"]').length),
          1);
    });
  });

  test(
      'on a layout canvas the row actions are symbols and the shown row takes the card geometry',
      async () => {
        await withForms(async (page) => {
          const field = (/** @type {string} */ name, /** @type {number} */ x) =>
              ({id: name, kind: 'field', field: name, bounds: [x, 0, 140, 24]});
          const collection =
              {id: 'c', kind: 'collection', bounds: [0, 0, 400, 300], relation: 'order_lines'};
          const geometry = {
            screens: [
              {width: 400, height: 300, font_size: 16, controls: []},
              {width: 400, height: 300, font_size: 16, controls: [collection]}
            ],
            cards: {
              order_lines: {
                width: 300,
                height: 60,
                font_size: 16,
                controls: [field('item', 0), field('qty', 150)]
              }
            },
          };
          assert.equal(
              await render(page, {
                formName: 'detail',
                page: 1,
                geometry,
                entry: {active: '$lines.order_lines', picture: '', buffer: ''}
              }),
              null);
          assert.deepEqual(
              await page.evaluate(
                  () => ({
                    region: document.querySelector('#form fieldset.composition-control')?.className,
                    actions: [...document.querySelectorAll('#form .card-actions button')].map(
                        (b) =>
                            [b.textContent, b.getAttribute('title'), b.getAttribute('aria-label')]),
                    panel: [
                      ...document.querySelectorAll('#form .card-panel .frame-layout [data-field]')
                    ].map((f) => f.getAttribute('data-field')),
                  })),
              {
                region:
                    'frame-region composition-control resource-cards active-lines layout-collection layout-control',
                actions: [['+', 'Add Line', 'Add Line'], ['−', 'Remove Line', 'Remove Line']],
                panel: ['item', 'qty'],
              });
        });
      });
});
