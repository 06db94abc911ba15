import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {openModule, testBed, withPage} from './browser.mjs';

const bed = testBed();

/**
 * Runs `body` in a page that has imported dialogs.mjs.
 * @param {(page: import('playwright-core').Page) => Promise<void>} body
 */
function withDialogs(body) {
  return withPage(bed.browser, async (page) => {
    await openModule(page, bed.server.url, 'dialogs');
    await body(page);
  });
}

/**
 * Asks a question in the page; the answer is kept as `window.answer`.
 * @param {import('playwright-core').Page} page
 * @param {object} question
 */
function ask(page, question) {
  return page.evaluate((question) => {
    // @ts-ignore: set by the test page
    const dialogs = /** @type {typeof import('../dialogs.mjs')} */ (window.shellModule);
    // @ts-ignore: kept for the test
    dialogs.commandBox(/** @type {any} */ (question)).then((a) => (window.answer = a));
  }, question);
}

/** @param {import('playwright-core').Page} page */
async function answered(page) {
  // @ts-ignore: kept for the test
  await page.waitForFunction(() => window.answer !== undefined);
  // @ts-ignore: kept for the test
  return page.evaluate(() => window.answer);
}

/** @param {import('playwright-core').Page} page */
const focusedButton = (page) =>
    page.evaluate(() => document.activeElement?.getAttribute('data-button'));

describe('message box', () => {
  test('Esc answers the cancel button, and nothing without one', async () => {
    await withDialogs(async (page) => {
      await ask(page, {
        id: 'q1',
        question: 'Save the order?',
        buttons: [{id: 'yes', label: 'Yes'}, {id: 'no', label: 'No'}],
        default: 'no',
        facts: '{"total":"12.50"}',
      });
      const shown = await page.evaluate(() => {
        const dialog = /** @type {HTMLDialogElement} */ (document.querySelector('dialog'));
        const title = document.getElementById(String(dialog.getAttribute('aria-labelledby')));
        return {
          title: title?.textContent,
          text: dialog.querySelector('p')?.textContent,
          buttons: [...dialog.querySelectorAll('.command-choices button')].map(
              (b) => `${b.textContent}:${b.className}`),
          focused: document.activeElement?.textContent,
        };
      });
      assert.deepEqual(shown, {
        title: 'Confirm',
        text: 'Save the order?',
        buttons: ['Yes:secondary', 'No:primary'],
        focused: 'No',
      });
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate(() => document.querySelector('dialog')?.open), true);
      await page.keyboard.press('Enter');
      assert.deepEqual(
          await answered(page),
          {id: 'q1', facts: '{"total":"12.50"}', button: 'no', cancelled: false});
      // The answered box leaves the page when its close event comes.
      await page.waitForFunction(() => document.querySelectorAll('dialog').length === 0);

      await page.evaluate(() => /** @type {any} */ (window).answer = undefined);
      await ask(page, {
        id: 'q2',
        title: 'Leave',
        question: 'Leave?',
        buttons: [{id: 'stay', label: 'Stay'}, {id: 'go', label: 'Go'}],
        cancel: 'stay'
      });
      await page.keyboard.press('Escape');
      assert.deepEqual(
          await answered(page), {id: 'q2', facts: '', button: 'stay', cancelled: true});
    });
  });

  test('Tab cycles, arrows move along and across the rows as drawn', async () => {
    await withDialogs(async (page) => {
      const buttons = Array.from({length: 8}, (_, i) => ({id: `b${i}`, label: `Choice ${i}`}));
      await ask(page, {question: 'Pick one', buttons});
      const rows = await page.evaluate(
          () => new Set([...document.querySelectorAll('.command-choices button')].map(
                            (b) => Math.round(b.getBoundingClientRect().top)))
                    .size);
      assert.equal(rows, 2);
      /** @type {[string, string][]} */
      const steps = [
        ['Shift+Tab', 'b7'],
        ['Tab', 'b0'],
        ['ArrowLeft', 'b0'],
        ['ArrowDown', 'b6'],
        ['ArrowRight', 'b7'],
        ['ArrowRight', 'b7'],
        ['ArrowUp', 'b1'],
        ['ArrowUp', 'b1'],
        ['Tab', 'b2'],
        ['ArrowRight', 'b3'],
        ['ArrowRight', 'b4'],
        ['ArrowRight', 'b5'],
        ['ArrowDown', 'b7'],
        ['Tab', 'b0'],
      ];
      for (const [key, want] of steps) {
        await page.keyboard.press(key);
        assert.equal(await focusedButton(page), want, key);
      }
    });
  });

  test('discard confirmation answers both ways', async () => {
    await withDialogs(async (page) => {
      for (const [keys, want] of /** @type {[string[], boolean][]} */ ([
             [['Enter'], false],
             [['Escape'], false],
             [['Shift+Tab', 'Enter'], true],
           ])) {
        const result = page.evaluate(() => {
          // @ts-ignore: set by the test page
          return window.shellModule.confirmDiscard();
        });
        await page.waitForSelector('dialog[open]');
        for (const key of keys) await page.keyboard.press(key);
        assert.equal(await result, want, keys.join(' '));
      }
      await page.waitForFunction(() => !document.querySelector('dialog'));
    });
  });
});

describe('presenter', () => {
  test('closing a nested dialog returns focus to its opener with its selection', async () => {
    await withDialogs(async (page) => {
      await page.evaluate(() => {
        // @ts-ignore: set by the test page
        const dialogs = /** @type {typeof import('../dialogs.mjs')} */ (window.shellModule);
        const input = document.createElement('input');
        input.id = 'name';
        input.value = 'Harbour Street';
        dialogs.openDialog('Outer', input, []);
        input.focus();
        input.setSelectionRange(2, 7);
        dialogs.openDialog('Inner', 'Nested', [document.createElement('button')]);
      });
      await page.keyboard.press('Escape');
      // Focus goes back as the dialog closes; the closed dialog leaves the
      // page when its close event comes, a task later.
      await page.waitForFunction(() => document.activeElement?.id === 'name' &&
                                     document.querySelectorAll('dialog').length === 1);
      const back = await page.evaluate(() => {
        const input = /** @type {HTMLInputElement} */ (document.getElementById('name'));
        return {
          dialogs: document.querySelectorAll('dialog').length,
          selection: [input.selectionStart, input.selectionEnd]
        };
      });
      assert.deepEqual(back, {dialogs: 1, selection: [2, 7]});
    });
  });

  test('a cancel listener that refuses keeps the dialog open', async () => {
    await withDialogs(async (page) => {
      await page.evaluate(() => {
        // @ts-ignore: set by the test page
        const dialog = window.shellModule.openDialog('Busy', 'Working', []);
        dialog.addEventListener('cancel', (/** @type {Event} */ e) => e.preventDefault());
      });
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate(() => document.querySelector('dialog')?.open), true);
    });
  });

  test('a refused entry returns focus to the active GET through its reader', async () => {
    await withDialogs(async (page) => {
      await page.evaluate(async () => {
        // @ts-ignore: set by the test page
        const dialogs = /** @type {typeof import('../dialogs.mjs')} */ (window.shellModule);
        const picture = await import('/assets/picture.mjs');
        const get = document.createElement('input');
        get.id = 'get';
        get.value = '12-34';
        get.dataset.entryActive = 'true';
        const other = document.createElement('button');
        other.id = 'other';
        document.body.append(get, other);
        picture.bindPictureInput(get, '99-99', {skip: 2});
        other.focus();
        dialogs.commandBox(
            {
              title: 'Check entry',
              question: 'Not a valid code.',
              buttons: [{id: 'ok', label: 'OK'}]
            },
            {entryRefusal: true});
      });
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.activeElement?.id === 'get');
      assert.deepEqual(
          await page.evaluate(() => {
            const get = /** @type {HTMLInputElement} */ (document.getElementById('get'));
            return [get.selectionStart, get.selectionEnd];
          }),
          [3, 3]);
    });
  });
});
