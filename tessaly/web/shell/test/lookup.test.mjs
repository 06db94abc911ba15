import assert from 'node:assert/strict';
import {test} from 'node:test';

import {openModule, testBed, withPage} from './browser.mjs';

const bed = testBed();

/**
 * Opens the browser in a page over an in-page list of names: every request
 * is kept in `window.requests`; an answer waits for `window.gate` when set,
 * then `window.delay(request)` milliseconds; the page is filtered by the text, five rows a page,
 * and `window.refuse` makes a choice fail with that text.
 * @param {import('playwright-core').Page} page
 * @param {object} [options] more options of the browser (restore, seed, autoColumn)
 */
async function openBrowser(page, options = {}) {
  await openModule(page, bed.server.url, 'lookup');
  await page.evaluate((options) => {
    const w = /** @type {any} */ (window);
    const names = [
      'Alder', 'Aspen', 'Beech', 'Birch', 'Cedar', 'Cherry', 'Elm', 'Fir', 'Hazel', 'Larch',
      'Maple', 'Oak'
    ];
    const all = names.map((name, i) => ({
                            id: [String(i)],
                            version: 1,
                            values: {name, code: `C${i}`},
                            cursor: [String(i)],
                          }));
    w.requests = [];
    w.answered = 0;
    w.delay = () => 0;
    w.chosen = [];
    w.page = (/** @type {any} */ request) => {
      const text = String(request.text).toUpperCase();
      const field = request.column === 0 ? 'code' : 'name';
      const rows = all.filter((r) => r.values[field].toUpperCase().startsWith(text));
      let start = 0;
      if (request.from === 'after') start = Number(request.at[0]) + 1;
      if (request.from === 'before') start = Math.max(0, Number(request.at[0]) - 5);
      const cut = rows.slice(start, start + 5);
      return {
        title: 'Trees',
        column: request.column === 'auto' ? 1 : request.column,
        columns: [{field: 'code', title: 'Code'}, {field: 'name', title: 'Name'}],
        rows: cut.map((r, i) => ({...r, cursor: [String(start + i)]})),
        previous: start > 0,
        next: start + 5 < rows.length,
        positioned: Boolean(w.positioned),
        returns: 'name',
      };
    };
    /** @param {any} request @param {AbortSignal} signal */
    async function load(request, signal) {
      w.requests.push({...request});
      await w.gate;
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          w.answered += 1;
          resolve(w.page(request));
        }, w.delay(request));
        // a slow server answers an aborted query all the same
        if (w.ignoreAbort) return;
        signal.addEventListener('abort', () => {
          clearTimeout(timer);
          reject(new DOMException('aborted', 'AbortError'));
        });
      });
    }
    /** @param {any} row */
    function onChoose(row) {
      if (w.refuse) throw new Error(w.refuse);
      w.chosen.push(row.values.name);
    }
    const answer = w.shellModule.browseDialog({title: 'Trees', load, onChoose, ...options});
    answer.then((/** @type {unknown} */ a) => (w.outcome = a));
  }, options);
  await idle(page);
}

/** @param {import('playwright-core').Page} page */
const idle = (page) => page.waitForFunction(() => {
  const select = document.querySelector('.lookup-dialog .primary');
  const status = document.querySelector('.lookup-status');
  return select && !(/** @type {HTMLButtonElement} */ (select)).disabled ||
      status?.textContent === '' && document.querySelector('.lookup-empty');
});

/** @param {import('playwright-core').Page} page */
function shown(page) {
  return page.evaluate(
      () => ({
        rows: [...document.querySelectorAll('.lookup-table tbody tr')].map((r) => r.textContent),
        selected:
            document.querySelector('.lookup-table tr[aria-selected="true"]')?.textContent ?? null,
        status: document.querySelector('.lookup-status')?.textContent,
        error: document.querySelector('.lookup-dialog .dialog-error')?.textContent,
        active: document.querySelector('.active-search')?.getAttribute('aria-label'),
      }));
}

/** @param {import('playwright-core').Page} page */
const requests = (page) => page.evaluate(() => /** @type {any} */ (window).requests);

test(
    'an automatic first query adopts the server\'s column, and the status tells the page',
    async () => {
      /** @type {[boolean, string, string, string[]][]} */
      const cases = [
        // positioned, seed, status, rows
        [false, 'b', '2 records shown', ['C2Beech', 'C3Birch']],
        [true, 'b', 'Positioned near your entry', ['C2Beech', 'C3Birch']],
        [false, 'zz', '', ['No records available.']],
      ];
      for (const [positioned, seed, status, rows] of cases) {
        await withPage(bed.browser, async (page) => {
          await page.addInitScript((p) => (/** @type {any} */ (window).positioned = p), positioned);
          await openBrowser(page, {seed, autoColumn: true});
          const view = await shown(page);
          assert.deepEqual(view.rows, rows);
          assert.equal(view.status, status);
          assert.equal(view.active, 'Search Name');
          assert.deepEqual(
              await page.evaluate(
                  () => [...document.querySelectorAll('.lookup-searches input')].map(
                      (i) => /** @type {HTMLInputElement} */ (i).value)),
              ['', seed]);
          // the seed is selected in its box: typing replaces it
          await page.keyboard.type('x');
          await page.waitForFunction(() => /** @type {any} */ (window).requests.length === 2);
          assert.deepEqual(await requests(page), [
            {column: 'auto', text: seed, from: 'first', at: null},
            {column: 1, text: 'x', from: 'first', at: null}
          ]);
        });
      }
    });

test('typing fast shows only the answer of the last keystroke', async () => {
  await withPage(bed.browser, async (page) => {
    await openBrowser(page);
    // older queries answer after newer ones, and ignore their aborts
    await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.ignoreAbort = true;
      w.delay = (/** @type {any} */ r) => 400 - 100 * r.text.length;
    });
    await page.locator('[aria-label="Search Code"]').focus();
    await page.keyboard.type('C1');
    await page.waitForFunction(() => /** @type {any} */ (window).requests.length === 3);
    assert.equal(await page.locator('.lookup-dialog .primary').isDisabled(), true);
    // the older query "C" answers 100 ms after the newest
    await page.waitForFunction(() => /** @type {any} */ (window).answered === 3);
    const view = await shown(page);
    assert.deepEqual(view.rows, ['C1Aspen', 'C10Maple', 'C11Oak']);
    assert.equal(view.status, '3 records shown');
  });
});

test('moving past the page\'s edges and PgDn / PgUp page by the rows\' cursors', async () => {
  await withPage(bed.browser, async (page) => {
    await openBrowser(page);
    await page.locator('.lookup-table').focus();
    /** @type {[string, number, string, object|null][]} */
    const cases = [
      // key, presses, selected row after, last request
      ['ArrowDown', 4, 'C4Cedar', null],
      ['ArrowDown', 1, 'C5Cherry', {column: 0, text: '', from: 'after', at: ['4']}],
      ['ArrowUp', 1, 'C4Cedar', {column: 0, text: '', from: 'before', at: ['5']}],
      ['PageDown', 1, 'C5Cherry', {column: 0, text: '', from: 'after', at: ['4']}],
      ['PageUp', 1, 'C4Cedar', {column: 0, text: '', from: 'before', at: ['5']}],
    ];
    for (const [key, presses, selected, request] of cases) {
      const before = (await requests(page)).length;
      for (let i = 0; i < presses; i++) await page.keyboard.press(key);
      if (request)
        await page.waitForFunction((n) => /** @type {any} */ (window).requests.length > n, before);
      await page.waitForFunction(
          (s) =>
              document.querySelector('.lookup-table tr[aria-selected="true"]')?.textContent === s,
          selected);
      if (request) assert.deepEqual((await requests(page)).at(-1), request, key);
    }
  });
});

test('Next does nothing while a new column\'s first search is in flight', async () => {
  await withPage(bed.browser, async (page) => {
    await openBrowser(page);
    await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      w.gate = new Promise((resolve) => (w.open = resolve));
    });
    await page.locator('.lookup-table').focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(
        await page.evaluate(() => document.activeElement?.getAttribute('aria-label')),
        'Search Name');
    await page.locator('.lookup-table').focus();
    await page.keyboard.press('PageDown');
    await page.getByRole('button', {name: 'Next'}).click();
    await page.evaluate(() => /** @type {any} */ (window).open());
    await idle(page);
    assert.deepEqual(
        (await requests(page)).map((/** @type {any} */ r) => [r.column, r.from]),
        [[0, 'first'], [1, 'first']]);
  });
});

test('ArrowLeft and ArrowRight switch the search column cyclically outside the boxes', async () => {
  await withPage(bed.browser, async (page) => {
    await openBrowser(page);
    /** @type {[string, string][]} */
    const cases = [
      ['ArrowRight', 'Search Name'], ['ArrowRight', 'Search Code'], ['ArrowLeft', 'Search Name']
    ];
    for (const [key, box] of cases) {
      await page.locator('.lookup-table').focus();
      await page.keyboard.press(key);
      await idle(page);
      assert.equal((await shown(page)).active, box, key);
    }
    // inside a box the arrows move the caret
    const count = (await requests(page)).length;
    await page.keyboard.press('ArrowLeft');
    assert.equal((await shown(page)).active, 'Search Name');
    assert.equal((await requests(page)).length, count);
  });
});

test('a refused choice stays in the browser with the refusal; Enter then chooses', async () => {
  await withPage(bed.browser, async (page) => {
    await openBrowser(page, {seed: 'c'});
    await page.evaluate(() => (/** @type {any} */ (window).refuse = 'That tree is out of stock.'));
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.waitForFunction(
        () => document.querySelector('.lookup-dialog .dialog-error')?.textContent !== '');
    assert.equal((await shown(page)).error, 'That tree is out of stock.');
    assert.equal(await page.locator('dialog.lookup-dialog').count(), 1);
    await page.evaluate(() => (/** @type {any} */ (window).refuse = ''));
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => /** @type {any} */ (window).outcome !== undefined);
    assert.deepEqual(
        await page.evaluate(
            () =>
                [/** @type {any} */ (window).outcome,
                 /** @type {any} */ (window).chosen]),
        [true, ['Aspen']]);
  });
});

test('a restored view reopens on its column, buffers, page and row', async () => {
  await withPage(bed.browser, async (page) => {
    await openBrowser(page, {
      autoColumn: true,
      restore: {column: 1, buffers: ['', ''], from: 'after', at: ['4'], selected: ['7']},
    });
    const view = await shown(page);
    assert.equal(view.selected, 'C7Fir');
    assert.equal(view.active, 'Search Name');
    assert.deepEqual(await requests(page), [{column: 1, text: '', from: 'after', at: ['4']}]);
    assert.equal(
        await page.evaluate(() => document.activeElement?.getAttribute('aria-label')),
        'Search Name');
  });
});

test('a column given without a type shows its stored dates in the date picture', async () => {
  /** @type {[string, string[]][]} */
  const cases = [
    ['', ['03/11/2024 · 2024-03-11', ' · CEDAR']],
    ['@E', ['11/03/2024 · 2024-03-11', ' · CEDAR']],
  ];
  for (const [picture, rows] of cases) {
    await withPage(bed.browser, async (page) => {
      await openModule(page, bed.server.url, 'lookup');
      await page.evaluate(async (mask) => {
        (await import('/assets/picture.mjs')).setDatePicture(mask);
        const w = /** @type {any} */ (window);
        // A date column that is not searched comes without a type; a text
        // column holding one date-like text among others stays text.
        const values = [{last: '2024-03-11', note: '2024-03-11'}, {last: '', note: 'CEDAR'}];
        const load = async () => ({
          title: 'Customers',
          column: 0,
          columns: [{field: 'last', title: 'Last job'}, {field: 'note', title: 'Note'}],
          rows: values.map(
              (v, i) => ({id: [String(i)], version: 1, values: v, cursor: [String(i)]})),
          previous: false,
          next: false,
          returns: 'note',
        });
        w.shellModule.browseDialog({title: 'Customers', load, onChoose: () => {}});
      }, picture);
      await page.waitForSelector('.lookup-table tbody tr');
      const cells = await page.evaluate(
          () => [...document.querySelectorAll('.lookup-table tbody tr')].map(
              (r) => [...r.querySelectorAll('td')].map((d) => d.textContent).join(' · ')));
      assert.deepEqual(cells, rows, picture || 'no picture');
    });
  }
});
