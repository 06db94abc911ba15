import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {openModule, screenshotPath, takeCalls as calls, testBed, withPage} from './browser.mjs';
import {fixture, renderFixture} from './fixtures.mjs';

const bed = testBed();

const SCHEMA = fixture('schema');
const ENTRY = fixture('entry');
const CANVAS = SCHEMA.entities[0].layouts.canvas.screens[0];

/**
 * Renders the fixture's canvas form.
 * @param {import('playwright-core').Page} page
 * @param {import('./fixtures.mjs').Render} spec
 */
const render = (page, spec) => renderFixture(page, {formName: 'canvas', ...spec});

const DEVICES = {
  phone: {viewport: {width: 375, height: 812}, hasTouch: true, isMobile: true},
  tablet: {viewport: {width: 1024, height: 768}, hasTouch: true, isMobile: true},
  desktop: {viewport: {width: 1280, height: 800}},
};

/**
 * Runs `body` on a device in a page that has imported forms.mjs.
 * @param {keyof DEVICES} device
 * @param {(page: import('playwright-core').Page) => Promise<void>} body
 */
function on(device, body) {
  return withPage(bed.browser, async (page) => {
    await openModule(page, bed.server.url, 'forms');
    await body(page);
  }, DEVICES[device]);
}


/**
 * The cards as shown: title, open, hidden, summary,
 * fields. @param {import('playwright-core').Page} page
 */
const cards = (page) => page.evaluate(() => [...document.querySelectorAll('.mobile-card')].map((c) => {
  const card = /** @type {HTMLElement} */ (c);
  const summary = /** @type {HTMLElement} */ (card.querySelector('.mobile-summary'));
  return [
    card.querySelector('.mobile-title')?.textContent,
    card.classList.contains('open') && card.querySelector('.mobile-card-body')?.checkVisibility() ?
        'open' :
        'closed',
    card.hidden ? 'hidden' : 'shown',
    summary.hidden ? '' : summary.textContent,
    [
      ...card.querySelectorAll(
          '.mobile-card-body [data-field], .mobile-card-body .layout-collection, .mobile-card-body > button')
    ].map((f) => f.getAttribute('data-field') ?? f.getAttribute('data-relation') ?? f.textContent)
        .join(' '),
  ];
}));

/** @param {import('playwright-core').Page} page */
const overflow = (page) =>
    page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);

describe('small screens', () => {
  for (const device of /** @type {const} */ (['phone', 'tablet'])) {
    test(`a ${device} shows one column of cards with the active GET's open`, async () => {
      await on(device, async (page) => {
        await render(page, {
          entry: {
            active: 'code',
            picture: '',
            buffer: 'ALPHA',
            issues: null,
            fields: ENTRY.fields.filter((/** @type {{name: string}} */ f) => f.name !== 'rush')
          }
        });
        assert.deepEqual(await cards(page), [
          ['Order', 'open', 'shown', '', 'number code … memo'],
          ['Amounts', 'closed', 'shown', '', 'qty price'],
          ['Dates', 'closed', 'hidden', '', 'ordered due'],
          ['Slot 2', 'closed', 'shown', 'Bolt · Qty 1 4', 's_item1 s_qty1'],
          ['Slot 3', 'closed', 'shown', 'Nut · Qty 2 6', 's_item2 s_qty2'],
          ['Slot 4', 'closed', 'shown', 'Washer · Qty 3 8', 's_item3 s_qty3'],
          ['Flags', 'closed', 'shown', '', 'paid Stock'],
          ['Additional fields', 'closed', 'shown', '', 'kind reason order_lines recalc'],
        ]);
        assert.ok(await overflow(page) <= 0, 'no horizontal scroll');
        const lefts = await page.evaluate(
            () => [...new Set([...document.querySelectorAll('.mobile-card')]
                                  .filter((c) => !/** @type {HTMLElement} */ (c).hidden)
                                  .map((c) => Math.round(c.getBoundingClientRect().left)))]);
        assert.equal(lefts.length, 1, 'one column');
        await page.screenshot({path: screenshotPath(`mobile-${device}`), fullPage: true});
      });
    });
  }

  test(
      'a refused GET opens its card, the tab group switches with arrows and keeps the open state',
      async () => {
        await on('phone', async (page) => {
          await render(page, {
            entry: {active: 'code', picture: '', buffer: 'ALPHA', issues: {price: 'Too high.'}}
          });
          assert.deepEqual(
              (await cards(page)).slice(1, 3).map((c) => c.slice(0, 3)),
              [['Amounts', 'open', 'shown'], ['Dates', 'closed', 'hidden']]);
          await page.focus('.mobile-tab-strip [aria-selected="true"]');
          await page.keyboard.press('ArrowRight');
          assert.deepEqual(
              (await cards(page)).slice(1, 3).map((c) => c.slice(0, 3)),
              [['Amounts', 'closed', 'hidden'], ['Dates', 'open', 'shown']]);
          await page.keyboard.press('Home');
          assert.deepEqual((await cards(page))[1].slice(0, 3), ['Amounts', 'open', 'shown']);
          await page.click('.mobile-card:has([data-field="paid"]) .mobile-card-head');
          await render(page, {entry: {active: 'code', picture: '', buffer: 'ALPHA', issues: null}});
          assert.deepEqual(
              (await cards(page)).find((c) => c[0] === 'Flags')?.slice(0, 2), ['Flags', 'open'],
              'remembered');
          assert.equal(
              (await cards(page)).find((c) => c[0] === 'Additional fields')?.[4],
              'kind reason rush order_lines recalc', 'a desktop-only entry GET is kept');
        });
      });

  test('the window pager, its insert action and the window launcher', async () => {
    await on('phone', async (page) => {
      await render(page, {entry: null, values: {slot_offset: '0'}});
      const window = () =>
          page.evaluate(() => ({
                          head: document.querySelector('.mobile-window-head')?.textContent,
                          pager: [...document.querySelectorAll('.mobile-pager > *')].map(
                              (n) => `${n.textContent}${
                                  /** @type {HTMLButtonElement} */ (n).disabled ? ' off' : ''}`),
                        }));
      assert.deepEqual(
          await window(), {head: 'slots', pager: ['Previous off', '1–3 of 5', 'Next']});
      await page.click('.mobile-pager button:text-is("Next")');
      await render(page, {entry: {}, values: {slot_offset: '2'}});
      assert.deepEqual(
          await window(),
          {head: 'slots+ Insert slot', pager: ['Previous', '3–5 of 5', 'Next off']});
      await page.click('.mobile-insert');
      await page.click('.mobile-card-head:has-text("Flags")');
      await page.click('.mobile-launch');
      assert.deepEqual(await calls(page), [
        ['scroll', 'slots', 'DOWN', 1], ['action', 'insert-slot', 's_item1'], ['window', 'Stock']
      ]);
      await render(page, {entry: null, values: {slot_offset: '0'}});
    });
  });

  test('a new record opens the first section and the default ones', async () => {
    await on('phone', async (page) => {
      const mobile = [
        {title: 'Order', fields: ['number', 'code']},
        {title: 'Amounts', fields: ['qty'], default_open: true},
        {title: 'Dates', fields: ['due']},
      ];
      await render(page, {entry: null, fresh: true, geometry: {screens: [{...CANVAS, mobile}]}});
      assert.deepEqual(
          (await cards(page)).slice(0, 3).map((c) => c.slice(0, 2)),
          [['Order', 'open'], ['Amounts', 'open'], ['Dates', 'closed']]);
    });
  });

  test('without sections the canvas flows top to bottom in rank order', async () => {
    await on('phone', async (page) => {
      await render(page, {entry: null, geometry: {screens: [{...CANVAS, mobile: []}]}});
      const order = await page.evaluate(
          () => [...document.querySelectorAll('.layout-body > .layout-control')]
                    .filter(
                        (n) => /** @type {HTMLElement} */ (n).offsetParent !== null ||
                            getComputedStyle(n).display !== 'none')
                    .filter((n) => n.getBoundingClientRect().height > 0)
                    .map(
                        (n) =>
                            [Number(
                                 /** @type {HTMLElement} */ (n).style.getPropertyValue('--flow')),
                             n.getBoundingClientRect().top])
                    .sort((a, b) => a[0] - b[0]));
      for (let i = 1; i < order.length; i++)
        assert.ok(order[i][1] >= order[i - 1][1], `rank ${order[i][0]} below ${order[i - 1][0]}`);
      assert.ok(order.length > 10);
      assert.ok(await overflow(page) <= 0, 'no horizontal scroll');
    });
  });

  test(
      'on a desktop the canvas stays; a narrow window regroups it and a wide one puts it back',
      async () => {
        await on('desktop', async (page) => {
          await render(page, {entry: {active: 'code', picture: '', buffer: 'ALPHA'}});
          await page.focus('[data-field="code"]');
          const where = () =>
              page.evaluate(() => ({
                              cards: document.querySelectorAll('.mobile-card').length,
                              parent: document.querySelector('[data-field="code"]')
                                          ?.closest('.layout-body, .mobile-card')
                                          ?.className,
                              focused: document.activeElement?.getAttribute('data-field'),
                            }));
          assert.deepEqual(await where(), {cards: 0, parent: 'layout-body', focused: 'code'});
          await page.setViewportSize({width: 700, height: 800});
          await page.waitForFunction(() => document.querySelector('.mobile-card'));
          assert.deepEqual(await where(), {cards: 8, parent: 'mobile-card open', focused: 'code'});
          await page.setViewportSize({width: 1280, height: 800});
          await page.waitForFunction(() => !document.querySelector('.mobile-card'));
          assert.deepEqual(await where(), {cards: 0, parent: 'layout-body', focused: 'code'});
        });
      });

  // The canvas's controls in document order, each by its field, relation or action.
  const placed = (/** @type {import('playwright-core').Page} */ page) => page.evaluate(
      () => [...document.querySelectorAll(
                 '.layout-body :is([data-field], .layout-collection, .layout-button)')]
                .map(
                    (n) => n.getAttribute('data-field') ?? n.getAttribute('data-relation') ??
                        n.getAttribute('data-entry-action')));

  test('a round trip to a narrow window puts every control back where it stood', async () => {
    // The second canvas has a button that goes with a field placed before
    // another field of the same card: the cards note both before either moves.
    const controls = CANVAS.controls.flatMap(
        (/** @type {{id: string}} */ c) => c.id === 'paid' ?
            [
              c, {
                id: 'kind-help',
                kind: 'button',
                bounds: [600, 320, 24, 24],
                action: 'lookup-kind',
                target: 'kind',
                text: '…'
              }
            ] :
            [c]);
    const mobile = CANVAS.mobile.filter((/** @type {{title?: string}} */ s) => s.title !== 'Flags');
    for (const [name, geometry] of [
             ['the fixture', undefined],
             ['a button after a later field', {screens: [{...CANVAS, controls, mobile}]}],
    ]) {
      await on('desktop', async (page) => {
        await render(page, {entry: null, geometry});
        const before = await placed(page);
        await page.setViewportSize({width: 375, height: 800});
        await page.waitForFunction(() => document.querySelector('.mobile-card'));
        await page.setViewportSize({width: 1280, height: 800});
        await page.waitForFunction(() => !document.querySelector('.mobile-presentation'));
        assert.deepEqual(await placed(page), before, name);
      });
    }
  });
});
