import assert from 'node:assert/strict';
import {test} from 'node:test';

import {bootApp, D, draft, scriptWorld, statusOf, step, wire} from './app-world.mjs';
import {testBed, withPage} from './browser.mjs';

const bed = testBed();

/**
 * A context of a frame showing a draft.
 * @param {object} current
 * @param {object} [more]
 */
const context = (current, more = {}) => ({
  json: {
    scope: 'frame-1',
    depth: 1,
    business_date: '2026-12-21',
    current,
    view: {key: '', form: 'main', page: 0, include_deleted: false},
    ...more,
  },
});

/**
 * The enabled items of each menu-bar group, '(inert)' for an inert group.
 * @param {import('playwright-core').Page} page
 */
const menuState = (page) => page.evaluate(
    () => Object.fromEntries([...document.querySelectorAll('#menubar details')].map(
        (d) =>
            [d.getAttribute('data-menu'),
             /** @type {HTMLElement} */ (d).inert ?
                 '(inert)' :
                 [...d.querySelectorAll('.menu-item:not(:disabled) .menu-label')].map(
                     (l) => l.textContent),
])));

test('during an edit only Save and Cancel stay usable and the other groups are inert', async () => {
  scriptWorld(bed.server, {'GET /api/session/context': context(wire({active: 'code'}))});
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    assert.deepEqual(await menuState(page), {
      File: ['Save'],
      Edit: ['Cancel'],
      View: '(inert)',
      Forms: '(inert)',
      Utilities: '(inert)',
      Help: '(inert)',
    });
    assert.deepEqual(
        await page.locator('#toolbar button:not(:disabled)')
            .evaluateAll((tools) => tools.map((t) => t.getAttribute('aria-label'))),
        ['Cancel', 'Save']);
  });
});

test('at rest the menus follow the record: a deleted one can only be undeleted', async () => {
  /** @type {[string, object, string[]][]} */
  const cases = [
    ['saved', draft(), ['Add', 'Edit', 'New session', 'Delete']],
    ['deleted', draft({deleted_at: '2026-12-01T10:00:00Z'}), ['Add', 'New session', 'Undelete']],
  ];
  for (const [name, row, edit] of cases) {
    scriptWorld(bed.server, {
      'GET /api/session/context': {
        json: {
          scope: 'frame-1',
          depth: 1,
          business_date: '2026-12-21',
          current: {draft: row, entry: null},
          view: {key: '', form: 'main', page: 0, include_deleted: true},
        },
      },
    });
    await withPage(bed.browser, async (page) => {
      await bootApp(page, bed.server.url, {scope: 'frame-1'});
      const menus = await menuState(page);
      assert.deepEqual(menus.Edit, edit, name);
      assert.deepEqual(
          menus.View,
          ['First', 'Previous', 'Next', 'Last', 'Sort by [Entry order]', '✓ Include Deletions'],
          name);
      assert.deepEqual(menus.Help, ['Help', 'Contents and Index', 'About'], name);
      assert.deepEqual(menus.Utilities, ['Change Date'], name);
      assert.match(
          String((await statusOf(page)).context),
          name === 'deleted' ? /· DELETED ·/ : /· IDLE ·/);
    });
  }
});

test(
    'the palette sorts its keys by number, windows between F5 and F10, unkeyed buttons last',
    async () => {
      scriptWorld(bed.server, {
        'GET /api/session/context': context({draft: draft(), entry: null}, {depth: 2}),
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url, {scope: 'frame-1'});
        assert.deepEqual(await page.locator('#palette > button').allTextContents(), [
          'F1 Help', 'F2 Duplicate', 'F3 Undo field', 'F4 Notes', 'F5 Last field', 'F7 Stock',
          'F9 Calendar', 'F10 New session', 'Exit Session 2'
        ]);
        assert.deepEqual(
            await page.locator('.palette-pages')
                .evaluate(
                    (p) => [...p.children].map(
                        (c) => [c.textContent, /** @type {any} */ (c).disabled ?? null])),
            [['Previous page', true], ['Page 1 of 2', null], ['Next page', false]]);
        const icons =
            await page.locator('#palette > button img')
                .evaluateAll(
                    (images) => images.map(
                        (i) => new URL(/** @type {HTMLImageElement} */ (i).src).pathname));
        assert.equal(icons[3], '/assets/icons/note.png');
        assert.equal(icons[7], '/assets/icons/new-session.png');
      });
    });

test('adding a record counts it: number and total are one past the file', async () => {
  const fresh = draft({id: null, draft: 'a'.repeat(32)});
  scriptWorld(bed.server, {
    'POST /api/new/orders': {json: fresh},
    [`POST /api/entry/${'a'.repeat(32)}/begin`]: {json: {...wire({active: 'code'}), draft: fresh}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url);
    await step(page, () => page.keyboard.press('Control+n'));
    await page.waitForFunction(
        () => document.getElementById('status-context')?.textContent?.includes('341'));
    assert.equal(
        (await statusOf(page)).context, 'Session 1 · ADD · Page 1 · # 341 Of: 341 · 12/21/2026');
  });
});

test(
    'a failed file status leaves the total unknown and numbers the record by its identity',
    async () => {
      scriptWorld(bed.server, {'GET /api/file-status/orders': {status: 500, json: {error: 'no'}}});
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url);
        assert.equal(
            (await statusOf(page)).context, 'Session 1 · IDLE · # 1001 Of: — · 12/21/2026');
      });
    });

test(
    'menus open on hover, stay on the click that follows, and close on leaving, pressing out or Esc',
    async () => {
      scriptWorld(bed.server);
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url);
        const open = () => page.evaluate(
            () => [...document.querySelectorAll('#menubar details[open]')].map(
                (d) => d.getAttribute('data-menu')));
        const heading = (/** @type {string} */ name) =>
            page.locator(`#menubar details[data-menu="${name}"] > summary`);
        await heading('File').hover();
        assert.deepEqual(await open(), ['File']);
        await heading('Edit').hover();
        assert.deepEqual(await open(), ['Edit'], 'hovering another heading switches groups');
        await heading('Edit').click();
        assert.deepEqual(await open(), ['Edit'], 'the click after the hover keeps it open');

        // The menus' timer runs on a clock the test moves.
        await page.clock.install();
        await page.clock.pauseAt(Date.now() + 60_000);
        await page.mouse.move(600, 500);
        await page.clock.runFor(170);
        assert.deepEqual(await open(), ['Edit'], 'still open just after leaving');
        await heading('Edit').hover();
        await page.clock.runFor(1000);
        assert.deepEqual(await open(), ['Edit'], 'coming back keeps it open');
        await page.mouse.move(600, 500);
        await page.clock.runFor(181);
        assert.deepEqual(await open(), [], 'closed 180 ms after leaving');
        await page.clock.resume();

        await heading('View').click();
        assert.deepEqual(await open(), ['View']);
        await page.mouse.click(600, 500);
        assert.deepEqual(await open(), [], 'a press outside closes');

        await heading('View').click();
        const sort = page.locator('#menubar .menu-item.submenu', {hasText: 'Sort by'});
        await sort.focus();
        await page.keyboard.press('ArrowRight');
        assert.deepEqual(
            await page.evaluate(
                () =>
                    [document.querySelector('.frame-popup-menu') !== null,
                     document.activeElement?.closest('.frame-popup-menu') !== null,
                     document.activeElement?.textContent,
        ]),
            [true, true, '✓ Entry order'], 'ArrowRight opens the submenu and moves into it');
        await page.keyboard.press('Escape');
        await sort.focus();
        await page.keyboard.press('Escape');
        assert.deepEqual(await open(), [], 'Esc closes the menus');
        assert.equal(await page.evaluate(() => document.querySelector('.frame-popup-menu')), null);
      });
    });

test('Alt and a group\'s underlined letter opens it; arrows move through the menus, Esc closes',
     async () => {
       scriptWorld(bed.server);
       await withPage(bed.browser, async (page) => {
         await bootApp(page, bed.server.url);
         const where = () => page.evaluate(() => ({
                                             open: [...document.querySelectorAll(
                                                        '#menubar details[open]')]
                                                       .map((d) => d.getAttribute('data-menu')),
                                             focus: document.activeElement?.closest('.menu-item')
                                                        ?.querySelector('.menu-label')
                                                        ?.textContent ?? null,
                                           }));
         assert.deepEqual(
             await page.locator('#menubar summary u').allTextContents(),
             ['F', 'E', 'V', 'o', 'U', 'H']);
         /** @type {[string, {open: string[], focus: string|null}][]} */
         const steps = [
           ['Alt+f', {open: ['File'], focus: 'New'}],
           ['ArrowUp', {open: ['File'], focus: 'Exit'}],
           ['ArrowDown', {open: ['File'], focus: 'New'}],
           ['ArrowRight', {open: ['Edit'], focus: 'Add'}],
           ['ArrowLeft', {open: ['File'], focus: 'New'}],
           ['ArrowDown', {open: ['File'], focus: 'Open'}],
           ['Escape', {open: [], focus: null}],
           ['Alt+o', {open: ['Forms'], focus: 'Order'}],
           ['Escape', {open: [], focus: null}],
         ];
         for (const [key, expected] of steps) {
           await page.keyboard.press(key);
           assert.deepEqual(await where(), expected, key);
         }
       });
     });

test('during an edit Alt opens only the groups that hold Save or Cancel', async () => {
  scriptWorld(bed.server, {'GET /api/session/context': context(wire({active: 'code'}))});
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    const open = () => page.locator('#menubar details[open]').evaluateAll(
        (groups) => groups.map((g) => g.getAttribute('data-menu')));
    await page.keyboard.press('Alt+v');
    assert.deepEqual(await open(), []);
    await page.keyboard.press('Alt+f');
    assert.deepEqual(await open(), ['File']);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'SaveCtrl+S');
    await page.keyboard.press('Escape');
    assert.equal(
        await page.evaluate(() => document.activeElement?.getAttribute('data-field')), 'code');
  });
});
