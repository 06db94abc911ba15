import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {openModule, testBed, withPage} from './browser.mjs';

const bed = testBed();

/**
 * Opens a page with the scroll bar of window "Lines"; its moves are kept
 * in `window.moves`.
 * @param {import('playwright-core').Page} page
 * @param {{offset: number, visible: number, total: number, disabled?: boolean}} info
 */
async function bar(page, info) {
  await openModule(page, bed.server.url, 'scrollbar');
  await page.evaluate((info) => {
    // @ts-ignore: set by the test page
    const scroll = /** @type {typeof import('../scrollbar.mjs')} */ (window.shellModule);
    /** @type {string[]} */
    const moves = [];
    // @ts-ignore: kept for the test
    window.moves = moves;
    const node = scroll.scrollBar({
      name: 'Lines',
      ...info,
      maximum: Math.max(0, info.total - info.visible),
      move: (move, position) => moves.push(`${move} ${position}`),
    });
    node.style.height = '200px';
    document.body.append(node);
  }, info);
}

/** @param {import('playwright-core').Page} page */
const moves = (page) => page.evaluate(() => /** @type {any} */ (window).moves);

/** @param {import('playwright-core').Page} page */
function shown(page) {
  return page.evaluate(() => {
    const range =
        /** @type {HTMLInputElement} */ (document.querySelector('.window-scrollbar input'));
    return {
      value: range.value,
      now: range.getAttribute('aria-valuenow'),
      title: range.title,
      allowed: range.dataset.allowed,
      disabled:
          [...document.querySelectorAll('.window-scrollbar button, .window-scrollbar input')].map(
              (c) => /** @type {HTMLInputElement} */ (c).disabled),
      labels: [...document.querySelectorAll('.window-scrollbar button')].map(
          (b) => b.getAttribute('aria-label')),
    };
  });
}

describe('window scroll bar', () => {
  test('its tooltip and whether it can be used', async () => {
    /**
     * @type {[{offset: number, visible: number, total: number, disabled?: boolean}, string,
     *     boolean][]}
     */
    const cases = [
      [{offset: 0, visible: 3, total: 2}, '1–2 of 2', false],
      [{offset: 0, visible: 3, total: 0}, '0–0 of 0', false],
      [{offset: 0, visible: 3, total: 5}, '1–3 of 5', true],
      [{offset: 2, visible: 3, total: 5}, '3–5 of 5', true],
      [{offset: 9, visible: 3, total: 5}, '3–5 of 5', true],
      [{offset: 1, visible: 3, total: 5, disabled: true}, '2–4 of 5', false],
    ];
    await withPage(bed.browser, async (page) => {
      for (const [info, title, usable] of cases) {
        await bar(page, info);
        const got = await shown(page);
        assert.deepEqual(
            [got.title, got.allowed, got.disabled, got.now],
            [title, String(usable), [!usable, !usable, !usable],
             String(Math.min(info.offset, Math.max(0, info.total - info.visible)))],
            JSON.stringify(info));
      }
      assert.deepEqual((await shown(page)).labels, ['Scroll Lines up', 'Scroll Lines down']);
    });
  });

  test('keys and buttons ask for the moves they mean, and nothing at the ends', async () => {
    // A window of 3 visible rows over 7: positions 0 to 4.
    /** @type {[number, string, string[]][]} */
    const cases = [
      [0, 'ArrowUp', []],
      [0, 'ArrowDown', ['DOWN 1']],
      [0, 'PageUp', []],
      [1, 'PageUp', ['THUMBPOS 0']],
      [0, 'PageDown', ['THUMBPOS 3']],
      [3, 'PageDown', ['THUMBPOS 4']],
      [4, 'PageDown', []],
      [4, 'ArrowDown', []],
      [4, 'ArrowUp', ['UP 3']],
      [2, 'Home', ['THUMBPOS 0']],
      [0, 'Home', []],
      [2, 'End', ['THUMBPOS 4']],
      [0, 'up button', []],
      [2, 'up button', ['UP 1']],
      [4, 'down button', []],
    ];
    await withPage(bed.browser, async (page) => {
      for (const [offset, key, expected] of cases) {
        await bar(page, {offset, visible: 3, total: 7});
        if (key.endsWith('button')) {
          await page.click(`[aria-label="Scroll Lines ${key.split(' ')[0]}"]`);
        } else {
          await page.focus('.window-scrollbar input');
          await page.keyboard.press(key);
        }
        assert.deepEqual(await moves(page), expected, `${key} at ${offset}`);
        assert.equal(
            (await shown(page)).value, String(offset), `${key} at ${offset} moves the thumb`);
      }
    });
  });

  test('dragging the thumb asks one THUMBPOS on release and snaps back', async () => {
    await withPage(bed.browser, async (page) => {
      await bar(page, {offset: 0, visible: 3, total: 5});
      const box = /** @type {{x: number, y: number, width: number, height: number}} */ (
          await page.locator('.window-scrollbar input').boundingBox());
      await page.mouse.move(box.x + box.width / 2, box.y + 4);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, {steps: 4});
      await page.mouse.move(box.x + box.width / 2, box.y + box.height - 2, {steps: 4});
      assert.deepEqual(await moves(page), []);
      assert.equal((await shown(page)).value, '2');
      await page.mouse.up();
      assert.deepEqual(await moves(page), ['THUMBPOS 2']);
      assert.equal((await shown(page)).value, '0');
    });
  });
});
