import assert from 'node:assert/strict';
import {test} from 'node:test';

import {openModule, testBed, withPage} from './browser.mjs';

const bed = testBed();

/**
 * Where the painted caret is, after the next two animation frames, beside
 * the box of the input `id`.
 * @param {import('playwright-core').Page} page
 * @param {string} id
 */
function caretOf(page, id) {
  return page.evaluate(async (id) => {
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const caret = /** @type {HTMLElement|null} */ (document.querySelector('.frame-picture-caret'));
    const input = /** @type {HTMLElement} */ (document.getElementById(id));
    if (!caret || caret.hidden)
      return {shown: false, marked: input.getAttribute('data-picture-caret')};
    const c = caret.getBoundingClientRect();
    const i = input.getBoundingClientRect();
    return {
      shown: true,
      marked: input.getAttribute('data-picture-caret'),
      inDialog: caret.parentElement === input.closest('dialog'),
      hiddenFromReaders: caret.getAttribute('aria-hidden'),
      narrow: c.width > 0 && c.width <= 6,
      insideInput: c.left >= i.left && c.right <= i.right && c.top >= i.top && c.bottom <= i.bottom,
      left: Math.round(c.left - i.left),
    };
  }, id);
}

test('the painted caret shows Insert mode inside its dialog and nowhere else', async () => {
  await withPage(bed.browser, async (page, context) => {
    await openModule(page, bed.server.url, 'picture');
    await page.evaluate(async () => {
      // @ts-ignore: set by the test page
      const picture = /** @type {typeof import('../picture.mjs')} */ (window.shellModule);
      const {installPictureCaret} = await import('/assets/picture-caret.mjs');
      const dialog = document.createElement('dialog');
      const input = document.createElement('input');
      input.id = 'code';
      input.value = 'AB';
      dialog.append('Code ', input);
      document.body.append(dialog);
      picture.bindPictureInput(input, '@! XXXXXXXX', {});
      installPictureCaret();
      dialog.showModal();
      input.focus();
    });
    assert.deepEqual(await caretOf(page, 'code'), {shown: false, marked: null});

    await page.keyboard.press('Insert');
    await page.keyboard.press('End');
    const first = await caretOf(page, 'code');
    assert.deepEqual({...first, left: undefined}, {
      shown: true,
      marked: 'insert',
      inDialog: true,
      hiddenFromReaders: 'true',
      narrow: true,
      insideInput: true,
      left: undefined,
    });
    await page.keyboard.type('C');
    const moved = await caretOf(page, 'code');
    assert.ok(
        moved.shown && /** @type {number} */ (moved.left) > /** @type {number} */ (first.left));
    // TY_CARET_SHOT names a file for a picture of the dialog, to look at.
    const shot = process.env.TY_CARET_SHOT;
    if (shot) await page.locator('dialog').screenshot({path: shot});

    await page.keyboard.press('Shift+Home');
    assert.deepEqual(await caretOf(page, 'code'), {shown: false, marked: null});
    await page.keyboard.press('End');
    assert.equal((await caretOf(page, 'code')).shown, true);

    const cdp = await context.newCDPSession(page);
    await cdp.send('Emulation.setFocusEmulationEnabled', {enabled: false});
    const other = await context.newPage();
    await other.bringToFront();
    assert.deepEqual(await caretOf(page, 'code'), {shown: false, marked: null});
    await page.bringToFront();
    assert.equal((await caretOf(page, 'code')).shown, true);

    await page.keyboard.press('Insert');
    assert.deepEqual(await caretOf(page, 'code'), {shown: false, marked: null});
  });
});
