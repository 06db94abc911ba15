import assert from 'node:assert/strict';
import {beforeEach, describe, test} from 'node:test';

import {guideTopic} from '../user-guide.mjs';

import {openModule, testBed, withPage} from './browser.mjs';
import {startServer} from './server.mjs';

describe('topic of a place', () => {
  const book = {
    start: 'start',
    topics: [
      {entity: 'CUSTOMER', topic: 'customers'},
      {entity: 'CUSTOMER', field: 'PHONE', topic: 'customers.phone'},
      {entity: 'ORDERS', page: 1, topic: 'orders.lines'},
      {entity: 'ORDERS', form: 'main', topic: 'orders.main'},
      {form: 'main', topic: 'any.main'},
      {field: 'NOTES', topic: 'notes.first'},
      {field: 'NOTES', topic: 'notes.later'},
    ],
  };
  /** @type {[object, string][]} */
  const cases = [
    [{}, 'start'],
    [{entity: 'CUSTOMER'}, 'customers'],
    [{entity: 'CUSTOMER', field: 'NAME'}, 'customers'],
    [{entity: 'CUSTOMER', field: 'PHONE'}, 'customers.phone'],
    [{entity: 'ORDERS', page: 0}, 'start'],
    [{entity: 'ORDERS', page: 1}, 'orders.lines'],
    [{entity: 'ORDERS', form: 'main', page: 1}, 'orders.main'],
    [{entity: 'CUSTOMER', form: 'main'}, 'any.main'],
    [{entity: 'CUSTOMER', field: 'NOTES'}, 'notes.later'],
  ];
  for (const [place, want] of cases) {
    test(JSON.stringify(place), () => assert.equal(guideTopic(book, place), want));
  }
});

describe('Help window', () => {
  const bed = testBed();
  beforeEach(() => bed.server.reset());

  /**
   * Opens the module's page with Ctrl+F1 installed to open the written Help
   * for a customer's phone field.
   * @param {import('playwright-core').Page} page
   */
  async function withShortcut(page) {
    await openModule(page, bed.server.url, 'user-guide');
    await page.evaluate(() => {
      // @ts-ignore: set by the test page
      const guide = /** @type {typeof import('../user-guide.mjs')} */ (window.shellModule);
      // @ts-ignore: kept for the test
      window.helpShown = 0;
      document.addEventListener('keydown', (e) => {
        if (e.key === 'F1') throw new Error('the page saw Ctrl+F1');
      }, {capture: true});
      guide.installGuideShortcut(async () => {
        const shown = await guide.openWrittenHelp({context: {entity: 'CUSTOMER', field: 'PHONE'}});
        if (!shown) guide.showKeyboardHelp();
        // @ts-ignore: kept for the test
        window.helpShown++;
      });
    });
  }

  /** @param {import('playwright-core').Page} page @param {number} times */
  async function pressHelp(page, times) {
    // @ts-ignore: kept for the test
    const before = await page.evaluate(() => window.helpShown);
    await page.keyboard.press('Control+F1');
    // @ts-ignore: kept for the test
    await page.waitForFunction((n) => window.helpShown === n, before + times);
  }

  test('Ctrl+F1 opens the book once at the place, and the book closes it', async () => {
    await withPage(bed.browser, async (page) => {
      await withShortcut(page);
      await pressHelp(page, 1);
      await pressHelp(page, 1);
      const shown = await page.evaluate(() => {
        const dialogs = document.querySelectorAll('dialog.user-guide-dialog');
        const dialog = /** @type {HTMLDialogElement} */ (dialogs[0]);
        const frame = /** @type {HTMLIFrameElement} */ (dialog.querySelector('iframe'));
        return {
          count: dialogs.length,
          label:
              document.getElementById(String(dialog.getAttribute('aria-labelledby')))?.textContent,
          frame: [frame.title, new URL(frame.src).pathname + new URL(frame.src).hash],
          focused: document.activeElement?.textContent,
          // The close button's lettering and face.
          close: ['color', 'background-color'].map(
              (p) => getComputedStyle(/** @type {Element} */ (
                  dialog.querySelector('.user-guide-close'))).getPropertyValue(p)),
        };
      });
      assert.deepEqual(shown, {
        count: 1,
        label: 'Quillstone Help',
        frame: ['Quillstone Help', '/guide/#customers.phone'],
        focused: 'Close Help',
        close: ['rgb(35, 59, 59)', 'rgb(249, 250, 247)'],
      });
      const book = page.frameLocator('iframe').locator('main');
      await book.waitFor();
      await book.click();
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('dialog.user-guide-dialog'));

      const contents = await page.evaluate(async () => {
        // @ts-ignore: set by the test page
        const dialog = await window.shellModule.openWrittenHelp({contents: true});
        const src = new URL(dialog.querySelector('iframe').src);
        return src.pathname + src.search + src.hash;
      });
      assert.equal(contents, '/guide/?contents=1#start');
    });
  });

  test('the close message of another origin is ignored', async () => {
    const other = await startServer();
    try {
      // A page of a foreign site, under a policy of its own.
      other.script('GET', '/sender', {
        headers: {
          'Content-Type': 'text/html; charset=utf-8',
          'Content-Security-Policy': 'script-src \'unsafe-inline\'',
        },
        body: `<!doctype html><script>
          window.opener.postMessage({type: 'tessaly-guide-close'}, '*');
          document.title = 'sent';
        </script>`,
      });
      await withPage(bed.browser, async (page, context) => {
        await withShortcut(page);
        await pressHelp(page, 1);
        const popup = context.waitForEvent('page');
        await page.evaluate((url) => void window.open(url), `${other.url}/sender`);
        const sender = await popup;
        await sender.waitForFunction(() => document.title === 'sent');
        await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
        assert.equal(
            await page.evaluate(
                () => document.querySelectorAll('dialog.user-guide-dialog[open]').length),
            1);
      });
    } finally {
      await other.close();
    }
  });

  test('without a book the keyboard help shows, and shows again focused', async () => {
    await withPage(bed.browser, async (page) => {
      bed.server.script('GET', '/guide/config.json', {status: 404, json: {error: 'Not found'}});
      await withShortcut(page);
      await pressHelp(page, 1);
      const box = await page.evaluate(() => {
        const dialog =
            /** @type {HTMLDialogElement} */ (document.querySelector('dialog.keyboard-help'));
        return [
          dialog.querySelector('h2')?.textContent,
          dialog.querySelector('p')?.textContent?.slice(0, 30),
          [...dialog.querySelectorAll('button')].map((b) => b.textContent)
        ];
      });
      assert.deepEqual(box, ['Keyboard help', 'Ctrl+N: New · Ctrl+E: Edit · C', ['Close']]);
      await page.evaluate(
          () => /** @type {HTMLElement} */ (document.querySelector('dialog h2')).focus());
      await page.evaluate(() => {
        // @ts-ignore: set by the test page
        window.shellModule.showKeyboardHelp();
      });
      assert.deepEqual(
          await page.evaluate(
              () =>
                  [document.querySelectorAll('dialog').length,
                   document.activeElement?.textContent]),
          [1, 'Close']);
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('dialog'));
    });
  });
});
