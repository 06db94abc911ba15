import assert from 'node:assert/strict';
import {test} from 'node:test';

import {answerBox, appSchema, bodiesOf, bootApp, D, draft, held, inTurn, scriptWorld, settled, step, until, wire} from './app-world.mjs';
import {testBed, withPage} from './browser.mjs';

const bed = testBed();
const ENTRY_PATH = `/api/entry/${D}`;

/**
 * A context resuming an edit at a GET.
 * @param {object} entry changes to the fixture's entry state
 */
const resume = (entry) => ({
  json: {
    scope: 'frame-1',
    depth: 1,
    business_date: '2026-12-21',
    current: wire(entry),
    view: {key: '', form: 'main', page: 0, include_deleted: false},
  },
});

test(
    'keys at a GET: moves, declared shortcuts, and arrows that belong to the control', async () => {
      /** @type {[string, object, string, object|null][]} */
      const cases = [
        [
          'a date GET', {active: 'due', picture: '', buffer: '2024-03-01'}, 'ArrowDown',
          {action: 'down', revision: 7, serial: 4, text: '2024-03-01', edited: false}
        ],
        [
          'a text GET', {active: 'code', picture: '', buffer: 'ALPHA'}, 'ArrowUp',
          {action: 'previous', revision: 7, serial: 4, text: 'ALPHA', edited: false}
        ],
        [
          'a shortcut', {active: 'code', picture: '', buffer: 'ALPHA'}, 'F7', {
            action: 'shortcut',
            revision: 7,
            serial: 4,
            text: 'ALPHA',
            edited: false,
            name: 'slots-down'
          }
        ],
        ['a choice list', {active: 'kind', picture: 'COMBOBOX', buffer: 'Y'}, 'ArrowDown', null],
      ];
      for (const [name, entry, key, sent] of cases) {
        scriptWorld(bed.server, {
          'GET /api/session/context': resume(entry),
          [`POST ${ENTRY_PATH}`]: {json: wire(entry)},
        });
        await withPage(bed.browser, async (page) => {
          await bootApp(page, bed.server.url, {scope: 'frame-1'});
          if (sent) {
            await step(page, () => page.keyboard.press(key));
            assert.deepEqual(bodiesOf(bed.server, ENTRY_PATH), [sent], name);
          } else {
            await page.keyboard.press(key);
            await page.waitForTimeout(100);
            assert.deepEqual(bodiesOf(bed.server, ENTRY_PATH), [], name);
            assert.equal(await page.inputValue('[data-field="kind"]'), 'N', name);
          }
        });
      }
    });

test('F3 and F2 give up what was typed and show the value the server puts back', async () => {
  /** @type {[string, string, string][]} */
  const cases = [['F3', 'undo', 'ALPHA'], ['F2', 'duplicate', 'BETA']];
  for (const [key, action, shown] of cases) {
    const entry = {active: 'code', picture: '', buffer: 'ALPHA', can_duplicate: true};
    scriptWorld(bed.server, {
      'GET /api/session/context': resume(entry),
      [`POST ${ENTRY_PATH}`]: {json: wire({...entry, buffer: shown})},
    });
    await withPage(bed.browser, async (page) => {
      await bootApp(page, bed.server.url, {scope: 'frame-1'});
      await page.fill('[data-field="code"]', 'ZZZ');
      await step(page, () => page.keyboard.press(key));
      assert.deepEqual(bodiesOf(bed.server, ENTRY_PATH), [{action, revision: 7, serial: 4}], key);
      assert.equal(await page.inputValue('[data-field="code"]'), shown, key);
    });
  }
});

test('command keys pressed while a step settles are pressed again, in order, once it has', async () => {
  const entry = {active: 'code', picture: '', buffer: 'ALPHA'};
  const landed = wire({...entry, active: 'memo', buffer: ''});
  const enter = held({json: landed});
  scriptWorld(bed.server, {
    'GET /api/session/context': resume(entry),
    [`POST ${ENTRY_PATH}`]: inTurn([enter.answer, {json: landed}]),
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    // Enter goes out; F5 and Ctrl+S wait for it, then each for the one before.
    await page.keyboard.press('Enter');
    await page.keyboard.press('F5');
    await page.keyboard.press('Control+s');
    await until(() => bodiesOf(bed.server, ENTRY_PATH).length === 1);
    enter.open();
    await until(() => bodiesOf(bed.server, ENTRY_PATH).length === 3);
    await settled(page);
    assert.deepEqual(
        bodiesOf(bed.server, ENTRY_PATH).map((b) => b.action), ['next', 'last-field', 'save']);
  });
});

test('text and editing keys typed during a slow Enter are typed, in order, where it lands', async () => {
  const entry = {active: 'code', picture: '', buffer: 'ALPHA'};
  const memo = {...entry, active: 'memo', buffer: ''};
  const check = {
    id: 'check',
    title: 'Check',
    question: 'Go on?',
    buttons: [{id: 'yes', label: 'Yes'}],
    default: 'yes',
  };
  // What the slow Enter lands on, the box it asks to answer, and then the
  // steps sent and the text at the GET.
  /** @type {[string, object, string[]|null, string[], string][]} */
  const cases = [
    ['the next GET', wire(memo), null, ['next', 'next'], 'AÉC'],
    // Typed before the box came, the keys were neither its answer nor meant
    // for where it leaves the form.
    ['a question', wire({...memo, question: check}), ['Check', 'yes'], ['next', 'answer'], ''],
    ['a refusal', wire({...entry, issues: {code: 'Not a code.'}}), ['Check entry', 'ok'], ['next'],
     'ALPHA'],
  ];
  for (const [name, landing, box, actions, text] of cases) {
    const enter = held({json: landing});
    scriptWorld(bed.server, {
      'GET /api/session/context': resume(entry),
      [`POST ${ENTRY_PATH}`]: inTurn([enter.answer, {json: wire(memo)}]),
    });
    await withPage(bed.browser, async (page) => {
      await bootApp(page, bed.server.url, {scope: 'frame-1'});
      await page.keyboard.press('Enter');
      await page.keyboard.type('AB');
      await page.keyboard.press('Backspace');
      // A letter that comes without a key press, back to back.
      await page.keyboard.insertText('É');
      await page.keyboard.type('C');
      await page.keyboard.press('Tab');
      await until(() => bodiesOf(bed.server, ENTRY_PATH).length === 1);
      enter.open();
      if (box) await answerBox(page, box[0], box[1]);
      await until(() => bodiesOf(bed.server, ENTRY_PATH).length >= actions.length);
      await settled(page);
      await page.waitForTimeout(100);
      await settled(page);
      const bodies = bodiesOf(bed.server, ENTRY_PATH);
      assert.deepEqual(bodies.map((b) => b.action), actions, name);
      const typed = actions.length === 2 && actions[1] === 'next' ?
          bodies[1].text :
          await page.inputValue('[data-entry-active="true"]');
      assert.equal(typed, text, name);
    });
  }
});

test('a key typed as a slow Enter lands comes after the keys held for it', async () => {
  const entry = {active: 'code', picture: '', buffer: 'ALPHA'};
  const memo = {...entry, active: 'memo', buffer: ''};
  const enter = held({json: wire(memo)});
  scriptWorld(bed.server, {
    'GET /api/session/context': resume(entry),
    [`POST ${ENTRY_PATH}`]: enter.answer,
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    // The page's timers stand still: the held keys' poll never comes, as
    // when the typist's next key is quicker than it.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.keyboard.press('Enter');
    await page.keyboard.insertText('É');
    await page.keyboard.type('M');
    enter.open();
    await page.waitForFunction(() => !(/** @type {any} */ (window).app.state.busy));
    await page.keyboard.type('ILE');
    assert.equal(await page.inputValue('[data-entry-active="true"]'), 'ÉMILE');
  });
});

test('Ctrl+E pressed while a chosen row opens edits that row', async () => {
  const opened = draft({draft: 'e'.repeat(32), id: ['1012']});
  const opening = held({json: opened});
  const schema = appSchema();
  schema.entities.find((/** @type {{name: string}} */ e) => e.name === 'orders').get_keys =
      [{key: 'number'}];
  scriptWorld(bed.server, {
    'GET /api/schema': {json: schema},
    'GET /api/search/orders': (r) => ({
      json: {
        rows: [{id: ['1012'], cursor: ['1012'], values: {number: '1012', code: 'C1012'}}],
        next: false,
        previous: false,
      },
    }),
    // The boot's open answers at once, the chosen row's once Ctrl+E is in.
    'POST /api/open/orders': inTurn([{json: opened}, opening.answer]),
    [`POST /api/entry/${'e'.repeat(32)}/begin`]: {json: {...wire({active: 'code'}), draft: opened}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url);
    await page.keyboard.press('Control+f');
    await page.waitForSelector('dialog.search-dialog');
    await page.keyboard.type('12');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Control+e');
    await until(() => bed.server.requestsTo('/api/open/orders').length === 2);
    opening.open();
    await page.waitForSelector('dialog.search-dialog', {state: 'detached'});
    await until(() => bed.server.requestsTo(`/api/entry/${'e'.repeat(32)}/begin`).length > 0);
    await settled(page);
    assert.equal(bed.server.requestsTo(`/api/entry/${'e'.repeat(32)}/begin`).length, 1);
  });
});

test('a held Tab moves one GET only', async () => {
  const entry = {active: 'code', picture: '', buffer: 'ALPHA'};
  scriptWorld(bed.server, {
    'GET /api/session/context': resume(entry),
    [`POST ${ENTRY_PATH}`]: {json: wire({...entry, active: 'memo', buffer: ''})},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    await step(page, async () => {
      for (let i = 0; i < 4; i++) await page.keyboard.down('Tab');
      await page.keyboard.up('Tab');
    });
    await page.waitForTimeout(100);
    assert.equal(bodiesOf(bed.server, ENTRY_PATH).length, 1);
  });
});

test(
    'F-keys and command keys do nothing while a dialog is open, but Ctrl+F1 opens the Help',
    async () => {
      scriptWorld(bed.server);
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url);
        await page.click('#menubar details[data-menu="Help"] > summary');
        await page.click('#menubar .menu-item:has(.menu-label:text-is("About"))');
        await page.waitForSelector('dialog[open]');
        const before = bed.server.requests.length;
        for (const key of ['F10', 'Control+n', 'Control+e', 'F2', 'F1', 'PageDown'])
          await page.keyboard.press(key);
        await page.waitForTimeout(100);
        assert.deepEqual(bed.server.requests.slice(before).map((r) => r.path), []);
        assert.deepEqual(
            await page.locator('dialog[open] h2').allTextContents(), ['About Fixture']);
        await page.keyboard.press('Control+F1');
        await page.waitForSelector('dialog.user-guide-dialog[open]');
      });
    });

test('F1 opens the written Help at the current place when the field has no Help list', async () => {
  scriptWorld(
      bed.server,
      {'GET /api/session/context': resume({active: 'code', picture: '', buffer: 'ALPHA'})});
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    await page.keyboard.press('F1');
    await page.waitForSelector('dialog.user-guide-dialog[open]');
    assert.equal(
        await page.getAttribute('dialog.user-guide-dialog iframe', 'src'), '/guide/#start');
    assert.deepEqual(bodiesOf(bed.server, ENTRY_PATH), []);
  });
});

test(
    'the indicators show what keys reported, follow Insert and forget the locks on blur',
    async () => {
      const entry = {active: 'price', picture: '99,999.99', buffer: '1234.50'};
      scriptWorld(bed.server, {'GET /api/session/context': resume(entry)});
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url, {scope: 'frame-1'});
        const shown = () => page.evaluate(
            () => [...document.querySelectorAll('[data-key-state]')].map(
                (s) => [s.textContent, s.getAttribute('data-active'), s.getAttribute('title')]));
        await page.evaluate(() => window.dispatchEvent(new Event('blur')));
        const unknownLocks = [
          ['Num —', 'unknown', 'NumLock state is not reported by this platform.'],
          ['Caps —', 'unknown', 'CapsLock state is not reported by this platform.'],
        ];
        const insert = ['Ins', 'true', 'Field uses insert editing.'];
        const overwrite = ['Ovr', 'true', 'Field uses overwrite editing.'];
        assert.deepEqual(await shown(), [...unknownLocks, overwrite]);
        // The indicators stand apart, not run together as "Num —Caps —".
        const gaps = await page.evaluate(() => {
          const spans = [...document.querySelectorAll('[data-key-state]')].map((s) => {
            const range = document.createRange();
            range.selectNodeContents(s);
            return range.getBoundingClientRect();
          });
          return spans.slice(1).map((r, i) => r.left - spans[i].right);
        });
        for (const gap of gaps) assert.ok(gap >= 6, `indicators ${gaps.join(', ')} px apart`);
        await page.keyboard.press('Shift');
        assert.deepEqual(
            await shown(),
            [['Num', 'false', 'NumLock off'], ['Caps', 'false', 'CapsLock off'], overwrite]);
        await page.keyboard.press('Insert');
        assert.deepEqual((await shown())[2], insert);
        await page.evaluate(() => window.dispatchEvent(new Event('blur')));
        assert.deepEqual(await shown(), [...unknownLocks, insert]);
        await page.focus('#toolbar button');
        assert.deepEqual(
            (await shown())[2],
            ['Ins —', 'unknown', 'Focus an editable text field to see its editing mode.']);
      });
    });
