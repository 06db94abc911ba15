import assert from 'node:assert/strict';
import {test} from 'node:test';

import {openModule, testBed, withPage} from './browser.mjs';

const bed = testBed();

const ITEMS = [
  {label: 'Customers'},
  {label: 'Orders', disabled: true},
  {label: 'Catalog'},
  {label: 'Routes'},
  {label: 'Postal codes', disabled: true},
];

/**
 * Opens the menus page with two anchor buttons placed as `style` says and
 * a popup of ITEMS at the first; chosen labels go to `window.chosen`.
 * @param {import('playwright-core').Page} page
 * @param {{style?: string, side?: string, items?: object[]}} [setup]
 */
async function opened(page, setup = {}) {
  await openModule(page, bed.server.url, 'menus');
  await page.evaluate(({style, side, items}) => {
    for (const id of ['one', 'two']) {
      const anchor = document.createElement('button');
      anchor.id = id;
      anchor.textContent = `Menu ${id}`;
      anchor.setAttribute(
          'style', `position: fixed; ${id === 'one' ? style : 'left: 10px; top: 300px'}`);
      document.body.append(anchor);
    }
    // @ts-ignore: kept for the test
    window.chosen = [];
    // @ts-ignore: set by the test page
    window.shellModule.popupMenu(document.getElementById('one'), items, {
      label: 'Files',
      side,
      // @ts-ignore: kept for the test
      onChoose: (item) => window.chosen.push(item.label),
    });
  }, {
    style: setup.style ?? 'left: 10px; top: 10px',
    side: setup.side,
    items: setup.items ?? ITEMS
  });
}

/** @param {import('playwright-core').Page} page */
function geometry(page) {
  return page.evaluate(() => {
    const menu = document.querySelector('.frame-popup-menu');
    const anchor = /** @type {HTMLElement} */ (document.getElementById('one'));
    const round = (/** @type {DOMRect} */ r) => [r.left, r.top, r.right, r.bottom].map(Math.round);
    return {
      menu: menu ? round(menu.getBoundingClientRect()) : null,
      anchor: round(anchor.getBoundingClientRect()),
      view: [innerWidth, innerHeight],
    };
  });
}

/** @param {import('playwright-core').Page} page */
const focused = (page) => page.evaluate(() => document.activeElement?.textContent);

test('the menu is a labelled body-level element that walks its enabled items', async () => {
  await withPage(bed.browser, async (page) => {
    await opened(page);
    const shown = await page.evaluate(() => {
      const menu = /** @type {HTMLElement} */ (document.querySelector('.frame-popup-menu'));
      const anchor = /** @type {HTMLElement} */ (document.getElementById('one'));
      return {
        parent: menu.parentElement?.tagName,
        role: menu.getAttribute('role'),
        label: menu.getAttribute('aria-label'),
        controls:
            anchor.getAttribute('aria-controls') === menu.id && /^frame-menu-\d+$/.test(menu.id),
        expanded: anchor.getAttribute('aria-expanded'),
        items: [...menu.children].map(
            (b) => `${b.getAttribute('role')}:${b.textContent}:${
                /** @type {HTMLButtonElement} */ (b).disabled}`),
      };
    });
    assert.deepEqual(shown, {
      parent: 'BODY',
      role: 'menu',
      label: 'Files',
      controls: true,
      expanded: 'true',
      items: [
        'menuitem:Customers:false', 'menuitem:Orders:true', 'menuitem:Catalog:false',
        'menuitem:Routes:false', 'menuitem:Postal codes:true'
      ],
    });
    /** @type {[string, string][]} */
    const steps = [
      ['ArrowUp', 'Routes'],
      ['ArrowDown', 'Customers'],
      ['ArrowDown', 'Catalog'],
      ['End', 'Routes'],
      ['ArrowDown', 'Customers'],
      ['Home', 'Customers'],
      ['ArrowDown', 'Catalog'],
    ];
    for (const [key, want] of steps) {
      await page.keyboard.press(key);
      assert.equal(await focused(page), want, key);
    }
    await page.keyboard.press('Enter');
    assert.deepEqual(
        await page.evaluate(
            () => ({
              // @ts-ignore: kept for the test
              chosen: window.chosen,
              menu: document.querySelectorAll('.frame-popup-menu').length,
              expanded: document.getElementById('one')?.getAttribute('aria-expanded'),
              controls: document.getElementById('one')?.hasAttribute('aria-controls'),
            })),
        {chosen: ['Catalog'], menu: 0, expanded: 'false', controls: false});
  });
});

test('Esc, ArrowLeft and Tab close the menu and focus the anchor', async () => {
  for (const key of ['Escape', 'ArrowLeft', 'Tab']) {
    await withPage(bed.browser, async (page) => {
      await opened(page);
      await page.keyboard.press(key);
      assert.deepEqual(
          await page.evaluate(
              () =>
                  [document.querySelectorAll('.frame-popup-menu').length,
                   document.activeElement?.id]),
          [0, 'one'], key);
    });
  }
});

test('an outside press closes the menu, opening another replaces it', async () => {
  await withPage(bed.browser, async (page) => {
    await opened(page);
    await page.mouse.click(300, 200);
    assert.equal((await geometry(page)).menu, null);

    await page.evaluate(() => {
      // @ts-ignore: set by the test page
      const menus = /** @type {typeof import('../menus.mjs')} */ (window.shellModule);
      menus.popupMenu(/** @type {HTMLElement} */ (document.getElementById('one')), [{label: 'A'}]);
      menus.popupMenu(/** @type {HTMLElement} */ (document.getElementById('two')), [{label: 'B'}]);
    });
    assert.deepEqual(
        await page.evaluate(
            () => ({
              menus: [...document.querySelectorAll('.frame-popup-menu')].map((m) => m.textContent),
              expanded: ['one', 'two'].map(
                  (id) => document.getElementById(id)?.getAttribute('aria-expanded')),
            })),
        {menus: ['B'], expanded: ['false', 'true']});
  });
});

test('placement: beside, flipped at the right edge, and kept inside a phone screen', async () => {
  await withPage(bed.browser, async (page) => {
    await page.setViewportSize({width: 1000, height: 700});
    await opened(page, {style: 'left: 100px; top: 100px', side: 'right'});
    const beside = await geometry(page);
    assert.equal(beside.menu?.[0], beside.anchor[2] - 3);
    assert.equal(beside.menu?.[1], beside.anchor[1] - 5);

    await opened(page, {style: 'right: 20px; top: 100px; width: 150px', side: 'right'});
    const flipped = await geometry(page);
    assert.ok(flipped.menu);
    assert.equal(flipped.menu[2], flipped.anchor[0] + 3);

    await opened(page, {style: 'left: 20px; bottom: 40px'});
    const below = await geometry(page);
    assert.ok(below.menu);
    assert.ok(below.menu[3] <= 700 - 8, 'clamped above the bottom edge');

    await page.setViewportSize({width: 375, height: 812});
    const items = Array.from(
        {length: 60},
        (_, i) => ({label: `A rather long report title number ${i} of the catalogue`}));
    await opened(page, {style: 'left: 300px; top: 20px', items});
    const phone = await geometry(page);
    assert.ok(phone.menu);
    const [left, top, right, bottom] = phone.menu;
    assert.ok(
        left >= 8 && top >= 8 && right <= 375 - 8 && bottom <= 812 - 8, JSON.stringify(phone.menu));

    // A submenu of a menu item as wide as the phone leaves room beside it
    // on neither side: it goes below the item, or above a low one, and leaves the item in
    // sight.
    for (const [name, style] of [
             ['high', 'left: 8px; top: 60px; width: 230px'],
             ['low', 'left: 8px; top: 700px; width: 230px'],
    ]) {
      await opened(page, {
        style,
        side: 'right',
        items: ITEMS.map((i) => ({...i, label: `${i.label} and estimates`}))
      });
      const sub = await geometry(page);
      assert.ok(sub.menu, name);
      const clear = sub.menu[1] >= sub.anchor[3] || sub.menu[3] <= sub.anchor[1];
      assert.ok(clear && sub.menu[0] > sub.anchor[0], `${name}: ${JSON.stringify(sub)}`);
      assert.ok(
          sub.menu[2] <= 375 - 8 && sub.menu[3] <= 812 - 8, `${name}: ${JSON.stringify(sub)}`);
    }
  });
});
