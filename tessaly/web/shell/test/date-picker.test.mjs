import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {openModule, testBed, withPage} from './browser.mjs';

const bed = testBed();

/**
 * Opens a page with one date GET labelled "Due" (a native date input, or a
 * text input bound to a date PICTURE) given the calendar, focuses it and
 * records its input and change events in `window.events`.
 * @param {import('playwright-core').Page} page
 * @param {{value: string, picture?: string, activate?: 'none'|'self', readOnly?: boolean}} spec
 */
async function dateGet(page, spec) {
  await openModule(page, bed.server.url, 'date-picker');
  await page.evaluate(async (spec) => {
    // @ts-ignore: set by the test page
    const picker = /** @type {typeof import('../date-picker.mjs')} */ (window.shellModule);
    const picture = await import('/assets/picture.mjs');
    const input = document.createElement('input');
    input.id = 'due';
    input.setAttribute('aria-label', 'Due');
    input.type = spec.picture ? 'text' : 'date';
    input.value = spec.value;
    input.readOnly = Boolean(spec.readOnly);
    if (spec.picture) picture.bindPictureInput(input, spec.picture, {date: true});
    /** @type {string[]} */
    const events = [];
    input.addEventListener('input', () => events.push(`input ${input.value}`));
    input.addEventListener('change', () => events.push(`change ${input.value}`));
    // @ts-ignore: kept for the test
    window.events = events;
    const activate = spec.activate === 'none' ? () => null :
        spec.activate === 'self'              ? async () => input :
                                                undefined;
    document.body.append(/** @type {Node} */ (picker.dateControl(input, {activate})));
    input.focus();
  }, spec);
}

/**
 * What the open calendar shows: the focused day, the month and year boxes,
 * the pressed and current days, and whether the month buttons are enabled.
 * @param {import('playwright-core').Page} page
 */
function calendar(page) {
  return page.evaluate(() => {
    const dialog = document.querySelector('dialog.date-picker');
    if (!dialog) return null;
    const q = (/** @type {string} */ s) =>
        /** @type {HTMLInputElement} */ (dialog.querySelector(s));
    const title = document.getElementById(String(dialog.getAttribute('aria-labelledby')));
    return {
      title: title?.textContent,
      focused: document.activeElement?.getAttribute('aria-label'),
      tabbable: [...dialog.querySelectorAll('.date-day[tabindex="0"]')].map((b) => b.textContent),
      month: q('.date-month').selectedOptions[0]?.textContent,
      year: q('.date-year').value,
      pressed: q('.date-day[aria-pressed="true"]')?.getAttribute('data-date') ?? null,
      previous: !q('[aria-label="Previous month"]').disabled,
      next: !q('[aria-label="Next month"]').disabled,
      picking: document.getElementById('due')?.dataset.pickingDate,
    };
  });
}

/** @param {import('playwright-core').Page} page */
const todayIso = (page) => page.evaluate(() => {
  const d = new Date();
  return `${String(d.getFullYear()).padStart(4, '0')}-${
      String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
});

/** @param {import('playwright-core').Page} page */
const closed = (page) => page.waitForFunction(
    () =>
        !document.querySelector('dialog') && !document.getElementById('due')?.dataset.pickingDate);

describe('calendar', () => {
  test(
      'the button and Alt+ArrowDown open it on the held date, keys move and a chosen day is typed in',
      async () => {
        await withPage(bed.browser, async (page) => {
          await dateGet(page, {value: '2024-02-10'});
          const trigger = await page.evaluate(() => {
            const b = /** @type {HTMLButtonElement} */ (document.querySelector('.date-trigger'));
            return {
              label: b.getAttribute('aria-label'),
              title: b.title,
              tabIndex: b.tabIndex,
              hint: document.getElementById('due')?.getAttribute('aria-keyshortcuts'),
              block: b.parentElement?.className,
            };
          });
          assert.deepEqual(trigger, {
            label: 'Calendar for Due',
            title: 'Calendar for Due (Alt+Down)',
            tabIndex: -1,
            hint: 'Alt+ArrowDown',
            block: 'date-entry',
          });
          await page.keyboard.press('Alt+ArrowDown');
          await page.waitForSelector('dialog.date-picker');
          assert.deepEqual(await calendar(page), {
            title: 'Calendar for Due',
            focused: 'February 10, 2024',
            tabbable: ['10'],
            month: 'February',
            year: '2024',
            pressed: '2024-02-10',
            previous: true,
            next: true,
            picking: 'true',
          });
          const steps = [
            ['ArrowRight', 'February 11, 2024'],
            ['ArrowDown', 'February 18, 2024'],
            ['ArrowUp', 'February 11, 2024'],
            ['ArrowLeft', 'February 10, 2024'],
            ['PageDown', 'March 10, 2024'],
            ['Shift+PageUp', 'March 10, 2023'],
            ['PageUp', 'February 10, 2023'],
            ['Shift+PageDown', 'February 10, 2024'],
          ];
          for (const [key, focused] of steps) {
            await page.keyboard.press(key);
            assert.equal((await calendar(page))?.focused, focused, key);
          }
          await page.keyboard.press('ArrowRight');
          await page.keyboard.press('Enter');
          await closed(page);
          await page.waitForFunction(() => /** @type {any} */ (window).events.length === 2);
          assert.deepEqual(
              await page.evaluate(
                  () => ({
                    value: /** @type {HTMLInputElement} */ (document.getElementById('due')).value,
                    focused: document.activeElement?.id,
                    // @ts-ignore: kept for the test
                    events: window.events,
                  })),
              {
                value: '2024-02-11',
                focused: 'due',
                events: ['input 2024-02-11', 'change 2024-02-11']
              });

          await page.click('.date-trigger');
          await page.waitForSelector('dialog.date-picker');
          assert.equal((await calendar(page))?.focused, 'February 11, 2024');
        });
      });

  test('month moves clamp the day and stop at the first and last month', async () => {
    /** @type {[string, string[], Record<string, unknown>][]} */
    const cases = [
      ['2024-01-31', ['PageDown'], {focused: 'February 29, 2024'}],
      ['2023-03-31', ['Shift+PageUp', 'PageUp'], {focused: 'February 28, 2022'}],
      ['0001-01-15', [], {previous: false, next: true}],
      ['0001-01-15', ['PageUp', 'Shift+PageUp'], {focused: 'January 15, 1', previous: false}],
      ['0001-01-01', ['ArrowLeft', 'ArrowUp'], {focused: 'January 1, 1'}],
      [
        '9999-12-31', ['PageDown', 'Shift+PageDown', 'ArrowRight', 'ArrowDown'],
        {focused: 'December 31, 9999', previous: true, next: false}
      ],
      ['9999-11-30', ['PageDown'], {focused: 'December 30, 9999', next: false}],
    ];
    await withPage(bed.browser, async (page) => {
      for (const [value, keys, expected] of cases) {
        await dateGet(page, {value});
        await page.keyboard.press('Alt+ArrowDown');
        await page.waitForSelector('dialog.date-picker');
        for (const key of keys) await page.keyboard.press(key);
        const shown = /** @type {Record<string, unknown>} */ (await calendar(page));
        const picked = Object.fromEntries(Object.keys(expected).map((k) => [k, shown[k]]));
        assert.deepEqual(picked, expected, `${value} ${keys.join(' ')}`);
      }
    });
  });

  test('the year box applies on Enter and puts back an empty or out-of-range year', async () => {
    await withPage(bed.browser, async (page) => {
      await dateGet(page, {value: '2024-02-29'});
      await page.keyboard.press('Alt+ArrowDown');
      await page.waitForSelector('dialog.date-picker');
      /** @type {[string, string, string][]} */
      const cases = [
        ['2023', '2023', 'February'], ['', '2023', 'February'], ['10000', '2023', 'February'],
        ['0', '2023', 'February'], ['9999', '9999', 'February']
      ];
      for (const [typed, year, month] of cases) {
        await page.fill('.date-year', typed);
        await page.focus('.date-year');
        await page.keyboard.press('Enter');
        const shown = await calendar(page);
        assert.deepEqual([shown?.year, shown?.month], [year, month], `typed "${typed}"`);
      }
      await page.selectOption('.date-month', '0');
      assert.equal(
          await page.getAttribute('.date-day[tabindex="0"]', 'aria-label'), 'January 28, 9999');
    });
  });

  test(
      'a PICTURE GET holding February 30 opens on today, Esc restores its selection, Today goes through its reader',
      async () => {
        await withPage(bed.browser, async (page) => {
          await dateGet(page, {value: '2024-02-30', picture: '@D'});
          await page.evaluate(
              () => /** @type {HTMLInputElement} */ (document.getElementById('due'))
                        .setSelectionRange(3, 5));
          await page.click('.date-trigger');
          await page.waitForSelector('dialog.date-picker');
          const today = await todayIso(page);
          const shown = await calendar(page);
          assert.equal(shown?.pressed, null);
          assert.equal(
              await page.evaluate(() => document.activeElement?.getAttribute('data-date')), today);
          assert.equal(
              await page.getAttribute('.date-day[aria-current="date"]', 'data-date'), today);
          await page.keyboard.press('ArrowRight');
          await page.keyboard.press('Escape');
          await closed(page);
          await page.waitForFunction(() => document.activeElement?.id === 'due');
          const kept = await page.evaluate(() => {
            const input = /** @type {HTMLInputElement} */ (document.getElementById('due'));
            // @ts-ignore: the reader's handle
            return {
              text: input.value,
              selection: [input.selectionStart, input.selectionEnd],
              edited: input.framePicture.edited
            };
          });
          assert.deepEqual(kept, {text: '02/30/2024', selection: [3, 5], edited: false});

          await page.keyboard.press('Alt+ArrowDown');
          await page.waitForSelector('dialog.date-picker');
          await page.click('dialog.date-picker button:text-is("Today")');
          await closed(page);
          await page.waitForFunction(
              // @ts-ignore: the reader's handle
              () => document.getElementById('due').framePicture.edited);
          const [y, m, d] = today.split('-');
          assert.deepEqual(
              await page.evaluate(() => {
                const input = /** @type {HTMLInputElement} */ (document.getElementById('due'));
                // @ts-ignore: the reader's handle
                return {
                  text: input.value,
                  value: input.framePicture.value(),
                  focused: document.activeElement === input
                };
              }),
              {text: `${m}/${d}/${y}`, value: today, focused: true});
        });
      });

  test('it does not open when the jump answers no input, or for a read-only input', async () => {
    /** @type {[string, Parameters<typeof dateGet>[1], boolean][]} */
    const cases = [
      ['jump answers nothing', {value: '2024-02-10', activate: 'none'}, false],
      ['jump answers the input', {value: '2024-02-10', activate: 'self'}, true],
      ['read-only', {value: '2024-02-10', readOnly: true}, false],
    ];
    await withPage(bed.browser, async (page) => {
      for (const [name, spec, opens] of cases) {
        await dateGet(page, spec);
        await page.click('.date-trigger');
        await page.keyboard.press('Alt+ArrowDown');
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(undefined))));
        assert.equal(
            await page.evaluate(() => document.querySelectorAll('dialog').length), opens ? 1 : 0,
            name);
      }
    });
  });
});
