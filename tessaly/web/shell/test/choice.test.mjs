import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {openModule, testBed, withPage} from './browser.mjs';

const bed = testBed();

const ITEMS = [{value: 'A', label: 'Alpha'}, {value: 'B', label: 'Beta'}];

/**
 * Opens a page with one choice list `#list` for a field holding `raw`, and
 * focuses it.
 * @param {import('playwright-core').Page} page
 * @param {object} field
 * @param {unknown} raw
 */
async function list(page, field, raw) {
  await openModule(page, bed.server.url, 'choice');
  await page.evaluate(([field, raw]) => {
    // @ts-ignore: set by the test page
    const choice = /** @type {typeof import('../choice.mjs')} */ (window.shellModule);
    const select =
        choice.choiceControl(/** @type {any} */ (field), raw, {id: 'list', 'aria-label': 'Kind'});
    document.body.append(select);
    select.focus();
  }, [field, raw]);
}

/** @param {import('playwright-core').Page} page */
function shown(page) {
  return page.evaluate(() => {
    const select = /** @type {any} */ (document.getElementById('list'));
    return {
      options: [...select.options].map(
          (/** @type {HTMLOptionElement} */ o) => `${o.disabled ? '-' : ''}${o.textContent}`),
      text: select.selectedOptions[0]?.textContent,
      value: select.frameChoice.value(),
    };
  });
}

describe('choice list', () => {
  test('a COMBOBOX PICTURE is told by its mask, with or without a function part', async () => {
    await withPage(bed.browser, async (page) => {
      await openModule(page, bed.server.url, 'choice');
      const pictures = [
        'COMBOBOX', 'combobox', '@K COMBOBOX', '@ ComboBox ', '@K! COMBOBOX', '@S10 COMBOBOX',
        '@COMBOBOX', 'COMBO', '@K', 'XCOMBOBOX', ''
      ];
      const told = await page.evaluate(
          (pictures) => pictures.map(
              // @ts-ignore: set by the test page
              (p) => window.shellModule.comboPicture(p)),
          pictures);
      assert.deepEqual(told, [true, true, true, true, true, true, false, false, false, false, false]);
    });
  });

  test('what the list selects for a held value', async () => {
    /** @type {[string, object, unknown, {options: string[], text: string, value: string}][]} */
    const cases = [
      [
        'null', {items: ITEMS}, null,
        {options: ['Choose…', 'Alpha', 'Beta'], text: 'Choose…', value: ''}
      ],
      [
        'empty text', {items: ITEMS}, '',
        {options: ['Choose…', 'Alpha', 'Beta'], text: 'Choose…', value: ''}
      ],
      [
        'an item of empty value', {items: [{value: '', label: 'None'}, ...ITEMS]}, '',
        {options: ['Choose…', 'None', 'Alpha', 'Beta'], text: 'None', value: ''}
      ],
      [
        'an item', {items: ITEMS, required: true}, 'B',
        {options: ['-Choose…', 'Alpha', 'Beta'], text: 'Beta', value: 'B'}
      ],
      [
        'unlisted', {items: ITEMS}, 'Z', {
          options: ['Choose…', 'Alpha', 'Beta', '-Unlisted value: Z'],
          text: 'Unlisted value: Z',
          value: 'Z'
        }
      ],
    ];
    await withPage(bed.browser, async (page) => {
      for (const [name, field, raw, expected] of cases) {
        await list(page, field, raw);
        assert.deepEqual(await shown(page), expected, name);
      }
    });
  });

  test('a required list cannot go back to Choose…, an optional one can', async () => {
    await withPage(bed.browser, async (page) => {
      for (const required of [true, false]) {
        await list(page, {items: ITEMS, required}, 'B');
        await page.keyboard.press('ArrowUp');
        await page.keyboard.press('ArrowUp');
        await page.keyboard.press('ArrowUp');
        assert.equal(
            (await shown(page)).text, required ? 'Alpha' : 'Choose…', `required ${required}`);
      }
    });
  });
});
