import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {openModule, takeCalls as calls, testBed, withPage} from './browser.mjs';
import {fixture, renderFixture} from './fixtures.mjs';

const bed = testBed();

const SCHEMA = fixture('schema');
const CANVAS = SCHEMA.entities[0].layouts.canvas.screens[0];

/**
 * Renders the fixture's canvas form in a 1000 pixel wide box.
 * @param {import('playwright-core').Page} page
 * @param {import('./fixtures.mjs').Render} spec
 */
const render = (page, spec) => renderFixture(page, {formName: 'canvas', width: '1000px', ...spec});

/**
 * Runs `body` at 1280×800 in a page that has imported forms.mjs.
 * @param {(page: import('playwright-core').Page) => Promise<void>} body
 */
function withCanvas(body) {
  return withPage(bed.browser, async (page) => {
    await page.setViewportSize({width: 1280, height: 800});
    await openModule(page, bed.server.url, 'forms');
    await body(page);
  });
}


/** @param {import('playwright-core').Page} page */
const frame = (page) => page.evaluate(
    () =>
        new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(undefined)))));

describe('layout canvas', () => {
  test('controls sit at their bounds, scaled, in their parents\' coordinates', async () => {
    await withCanvas(async (page) => {
      assert.equal(await render(page, {entry: null}), null);
      await frame(page);
      const placed = await page.evaluate(() => {
        const root = /** @type {HTMLElement} */ (document.querySelector('.frame-layout'));
        const r = root.getBoundingClientRect();
        /** @param {string} selector */
        const box = (selector) => {
          const b =
              /** @type {HTMLElement} */ (document.querySelector(selector)).getBoundingClientRect();
          return [b.left - r.left, b.top - r.top, b.width, b.height];
        };
        return {
          root: [r.width, r.height, root.className],
          font: getComputedStyle(/** @type {HTMLElement} */ (root.querySelector('.layout-body')))
                    .fontSize,
          code: box('.layout-field:has([data-field="code"])'),
          qty: box('.layout-field:has([data-field="qty"])'),
          item: box('.layout-field:has([data-field="s_item1"])'),
          bar: box('.layout-scrollbar'),
          outline: box('.layout-outline'),
        };
      });
      // 1000 pixels for 800 units: 1.25 pixels a unit.
      const scaled = (/** @type {number[]} */ b) => b.map((v) => v * 1.25);
      assert.deepEqual(placed.root, [1000, 500, 'frame-layout']);
      assert.equal(placed.font, '20px');
      /** @type {[string, number[]][]} */
      const expected = [
        ['code', [20, 50, 160, 24]],
        ['qty', [410, 50, 80, 24]],
        ['item', [15, 192, 150, 24]],
        ['bar', [245, 192, 20, 90]],
        ['outline', [5, 40, 390, 100]],
      ];
      for (const [name, bounds] of expected) {
        const got = /** @type {number[]} */ (placed[/** @type {'code'} */ (name)]);
        scaled(bounds).forEach(
            (v, i) => assert.ok(Math.abs(got[i] - v) <= 1, `${name} [${i}] ${got[i]} ~ ${v}`));
      }
    });
  });

  test(
      'flow ranks: window fields row by row, an outline before the first control inside it, a button after its target',
      async () => {
        await withCanvas(async (page) => {
          await render(page, {entry: null});
          const ranks = await page.evaluate(
              () =>
                  Object.fromEntries([...document.querySelectorAll('.layout-control')].map((n) => {
                    const node = /** @type {HTMLElement} */ (n);
                    const name = node.querySelector('[data-field]')?.getAttribute('data-field');
                    const id = node.classList.contains('layout-field') ? name :
                        node.classList.contains('layout-outline')      ? 'outline' :
                        node.classList.contains('layout-scrollbar')    ? 'bar' :
                        node.classList.contains('layout-button')       ? node.dataset.entryAction :
                        node.classList.contains('layout-label')        ? 'label' :
                        node.classList.contains('layout-panel')        ? 'panel' :
                        node.classList.contains('layout-tabs')         ? 'tabs' :
                        node.classList.contains('layout-collection')   ? 'lines' :
                                                                         node.className;
                    return [id, Number(node.style.getPropertyValue('--flow'))];
                  })));
          assert.deepEqual(ranks, {
            label: 3,
            outline: 8,
            number: 6,
            code: 9,
            'lookup-code': 10,
            memo: 12,
            panel: 15,
            qty: 15,
            price: 18,
            ordered: 21,
            due: 24,
            tabs: 27,
            s_item1: 27,
            s_qty1: 30,
            s_item2: 33,
            s_qty2: 36,
            s_item3: 39,
            s_qty3: 42,
            bar: 45,
            lines: 48,
            kind: 51,
            reason: 54,
            paid: 57,
            rush: 60,
            recalc: 63,
          });
          assert.deepEqual(
              await page.evaluate(
                  () => [...document.querySelectorAll('[data-desktop-only="true"] [data-field]')]
                            .map((f) => f.getAttribute('data-field'))),
              ['reason', 'rush']);
          assert.equal(
              await page.evaluate(() => document.querySelector('[data-field="memo"]')?.tagName),
              'TEXTAREA');
        });
      });

  test('an unknown control kind fails the render', async () => {
    await withCanvas(async (page) => {
      const geometry = {
        screens: [{
          ...CANVAS,
          controls: [...CANVAS.controls, {id: 'x', kind: 'chart', bounds: [0, 0, 1, 1]}]
        }]
      };
      assert.equal(await render(page, {entry: null, geometry}), 'Unsupported layout control chart');
    });
  });

  test('buttons are allowed by their target or shortcut during an edit', async () => {
    await withCanvas(async (page) => {
      const buttons = () =>
          page.evaluate(() => [...document.querySelectorAll('.layout-button')].map((b) => {
            const button = /** @type {HTMLButtonElement} */ (b);
            return [
              button.textContent, button.title, button.dataset.entryTarget ?? null,
              button.dataset.allowed, button.disabled
            ];
          }));
      await render(page, {entry: {shortcuts: [{name: 'recalc', label: 'Recalculate'}]}});
      assert.deepEqual(await buttons(), [
        ['…', 'Look up the code', 'code', 'true', false],
        ['Recalculate', 'Recalculate', null, 'true', false]
      ]);
      await page.click('.layout-button[data-entry-action="lookup-code"]');
      assert.deepEqual(await calls(page), [['action', 'lookup-code', 'code']]);
      await render(page, {entry: {fields: [{name: 'kind'}], question: {id: 'q'}}});
      assert.deepEqual(await buttons(), [
        ['…', 'Look up the code', 'code', 'false', true], ['recalc', 'recalc', null, 'false', true]
      ]);
      await render(page, {entry: null});
      assert.deepEqual((await buttons()).map((b) => b[3]), ['false', 'false']);
    });
  });

  test(
      'the tab page holding the active GET is shown; choosing a page jumps during an edit and shows it otherwise',
      async () => {
        await withCanvas(async (page) => {
          const shownPage = () => page.evaluate(
              () => document.querySelector('.layout-tab-page:not([hidden])')
                        ?.getAttribute('data-page'));
          await render(page, {entry: {active: '$lines.order_lines', picture: '', buffer: ''}});
          assert.equal(await shownPage(), 'lines');
          await page.click('[role="tab"][data-page="slots"]');
          assert.deepEqual(await calls(page), [['jump', 's_item1']]);
          assert.equal(await shownPage(), 'lines', 'the page waits for the READ');
          await render(page, {
            entry: {
              fields: [{name: 'code'}, {name: 's_item2'}],
              active: 's_item2',
              picture: '',
              buffer: 'Nut'
            }
          });
          assert.equal(await shownPage(), 'slots');
          await page.click('[role="tab"][data-page="lines"]');
          assert.deepEqual(await calls(page), [], 'no GET on that page: nothing happens');
          assert.equal(await shownPage(), 'slots');

          await render(page, {entry: null});
          await page.click('[role="tab"][data-page="lines"]');
          assert.equal(await shownPage(), 'lines');
          await page.keyboard.press('ArrowRight');
          assert.equal(await shownPage(), 'slots');
          await page.keyboard.press('End');
          assert.equal(await shownPage(), 'lines');
          await render(page, {entry: null});
          assert.equal(await shownPage(), 'lines', 'the remembered page');
          assert.equal(
              await page.evaluate(
                  () => document.querySelector('.layout-tab-page[data-page="lines"]')
                            ?.classList.contains('single-collection')),
              true);
        });
      });

  test(
      'the canvas font follows the window, a long text shrinks to no less than three quarters, dispose stops fitting',
      async () => {
        await withCanvas(async (page) => {
          await page.evaluate(() => /** @type {HTMLElement} */ (document.body).style.margin = '0');
          await render(
              page, {entry: null, values: {code: 'A text far too long for its box on the screen'}});
          // Fitted first to the box as rendered: widening the box alone
          // must then be followed.
          await frame(page);
          await page.evaluate(
              () => /** @type {HTMLElement} */ (document.getElementById('box')).style.width =
                  '100%');
          const state = () => page.evaluate(() => {
            const body = /** @type {HTMLElement} */ (document.querySelector('.layout-body'));
            const code = /** @type {HTMLElement} */ (document.querySelector('[data-field="code"]'));
            const number =
                /** @type {HTMLElement} */ (document.querySelector('[data-field="number"]'));
            return [
              parseFloat(getComputedStyle(body).fontSize),
              parseFloat(getComputedStyle(code).fontSize),
              parseFloat(getComputedStyle(number).fontSize)
            ];
          });
          // The fit follows a resize once the observer has told it, which
          // under load may take more than a frame: wait for the font asked
          // for (and the long text shrunk below it, when `shrunk`), then
          // look.
          const fitted = (size, shrunk) =>
              page.waitForFunction(([size, shrunk]) => {
                    const body =
                        /** @type {HTMLElement} */ (document.querySelector('.layout-body'));
                    const code =
                        /** @type {HTMLElement} */ (document.querySelector('[data-field="code"]'));
                    return parseFloat(getComputedStyle(body).fontSize) === size &&
                        (!shrunk || parseFloat(getComputedStyle(code).fontSize) < size);
                  }, [size, shrunk], {timeout: 10000}).catch(() => undefined);
          await fitted(16 * 1280 / 800, true);
          const [wide, code, number] = await state();
          assert.equal(wide, 16 * 1280 / 800);
          assert.equal(number, wide);
          assert.ok(code < wide && code >= wide * 0.75 - 0.01, `${code} of ${wide}`);
          await page.setViewportSize({width: 1000, height: 800});
          await fitted(16 * 1000 / 800, false);
          assert.equal((await state())[0], 16 * 1000 / 800);
          await page.evaluate(() => /** @type {any} */ (window).rendered.inputs.release());
          await page.setViewportSize({width: 1200, height: 800});
          await frame(page);
          assert.equal((await state())[0], 16 * 1000 / 800);
        });
      });
});
