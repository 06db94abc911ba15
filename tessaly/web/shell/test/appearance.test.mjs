import assert from 'node:assert/strict';
import {test} from 'node:test';

import {openModule, testBed, withPage} from './browser.mjs';

const bed = testBed();
const KEY = 'qs.appearance.alice';

/**
 * Opens the appearance module's page with a stored value and answers what
 * the root shows once the preference item is made.
 * @param {import('playwright-core').Page} page
 * @param {unknown} stored
 */
async function withStored(page, stored) {
  await openModule(page, bed.server.url, 'appearance');
  return page.evaluate(({key, stored}) => {
    if (stored !== undefined) localStorage.setItem(key, JSON.stringify(stored));
    // @ts-ignore: set by the test page
    const item = window.shellModule.appearancePreference(key);
    // @ts-ignore: kept for the test
    window.item = item;
    const root = document.documentElement;
    return {
      label: item.label,
      color: root.style.getPropertyValue('--form-background'),
      classic: root.classList.contains('classic-messages'),
    };
  }, {key: KEY, stored});
}

/** @param {import('playwright-core').Page} page */
function run(page) {
  // @ts-ignore: kept for the test
  return page.evaluate(() => window.item.run());
}

test('a stored appearance applies only when well formed', async () => {
  /** @type {[unknown, {color: string, classic: boolean}][]} */
  const cases = [
    [undefined, {color: '#fdfefb', classic: true}],
    [{color: '#112233', classic: false}, {color: '#112233', classic: false}],
    [{color: 'red', classic: false}, {color: '#fdfefb', classic: true}],
    [{color: '#112233', classic: 'no'}, {color: '#fdfefb', classic: true}],
  ];
  for (const [stored, want] of cases) {
    await withPage(bed.browser, async (page) => {
      assert.deepEqual(
          await withStored(page, stored), {label: 'Appearance', ...want}, JSON.stringify(stored));
    });
  }
});

test('Save stores and applies a change, refused storage keeps the dialog open', async () => {
  await withPage(bed.browser, async (page) => {
    await withStored(page, undefined);
    await run(page);
    const classic = page.locator('.appearance-dialog input[type=checkbox]');
    await classic.uncheck();
    await page.evaluate(() => {
      Storage.prototype.setItem = () => {
        throw new DOMException('refused', 'QuotaExceededError');
      };
    });
    await page.getByRole('button', {name: 'Save'}).click();
    assert.deepEqual(
        await page.evaluate(
            () =>
                [document.querySelector('.appearance-dialog')?.hasAttribute('open'),
                 document.querySelector('.appearance-error')?.textContent,
                 document.documentElement.classList.contains('classic-messages'),
    ]),
        [true, 'Allow browser storage to save these settings.', true]);
  });
  await withPage(bed.browser, async (page) => {
    await withStored(page, undefined);
    await run(page);
    await page.locator('.appearance-dialog input[type=color]').fill('#336699');
    await page.getByRole('button', {name: 'Save'}).click();
    await page.waitForFunction(() => !document.querySelector('.appearance-dialog'));
    assert.deepEqual(
        await page.evaluate(
            (key) =>
                [localStorage.getItem(key),
                 document.documentElement.style.getPropertyValue('--form-background'),
    ],
            KEY),
        ['{"color":"#336699","classic":true}', '#336699']);
  });
});

test('Cancel or Esc after a change asks to discard it', async () => {
  await withPage(bed.browser, async (page) => {
    await withStored(page, undefined);
    await run(page);
    await page.getByRole('button', {name: 'Cancel'}).click();
    await page.waitForFunction(() => !document.querySelector('dialog'));

    await run(page);
    await page.locator('.appearance-dialog input[type=checkbox]').uncheck();
    await page.keyboard.press('Escape');
    await page.getByRole('button', {name: 'Return to editing'}).click();
    assert.equal(await page.locator('.appearance-dialog[open]').count(), 1);
    await page.getByRole('button', {name: 'Cancel'}).click();
    await page.getByRole('button', {name: 'Discard'}).click();
    await page.waitForFunction(() => !document.querySelector('dialog'));
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), KEY), null);
  });
});

test('About names the application, its version and the data driver', async () => {
  /** @type {[object, string[]][]} */
  const cases = [
    [
      {title: 'Quillstone', about: {version: '5.2', driver: 'zarerid'}},
      ['About Quillstone', 'Quillstone', 'Version 5.2', 'Tessaly Data Driver: Zarerid (DBFCDX)']
    ],
    [
      {title: 'T', about: {name: 'Ledger', driver: 'sqlite'}},
      ['About Ledger', 'Ledger', 'Tessaly Data Driver: SQLite']
    ],
    [
      {title: 'T', about: {driver: 'postgres'}}, ['About T', 'T', 'Tessaly Data Driver: PostgreSQL']
    ],
    [
      {title: 'T', about: {driver: 'ads'}},
      ['About T', 'T', 'Tessaly Data Driver: Advantage Database Server']
    ],
    [{title: 'T', about: {driver: 'memory'}}, ['About T', 'T', 'Tessaly Data Driver: memory']],
    [{title: 'T'}, ['About T', 'T']],
  ];
  await withPage(bed.browser, async (page) => {
    await openModule(page, bed.server.url, 'about');
    for (const [schema, want] of cases) {
      const shown = await page.evaluate((schema) => {
        // @ts-ignore: set by the test page
        const dialog = window.shellModule.showAbout(schema);
        const texts = [...dialog.querySelectorAll('h2, p')].map((e) => e.textContent);
        const buttons =
            [...dialog.querySelectorAll('button')].map((b) => `${b.textContent}:${b.className}`);
        return {texts, buttons, focused: document.activeElement?.textContent};
      }, schema);
      assert.deepEqual(
          shown, {texts: want, buttons: ['Close:primary'], focused: 'Close'},
          JSON.stringify(schema));
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => !document.querySelector('dialog'));
    }
  });
});
