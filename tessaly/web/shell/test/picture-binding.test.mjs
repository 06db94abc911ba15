import assert from 'node:assert/strict';
import {beforeEach, describe, test} from 'node:test';

import {openModule, testBed, withPage} from './browser.mjs';

const bed = testBed();

beforeEach(() => bed.server.reset());

const NOT_ALLOWED = 'That character is not allowed at this PICTURE position.';

/**
 * Opens the picture module's page with one input per entry, each bound as
 * its entry says (`field` through bindFieldReader, else `picture` through
 * bindPictureInput), and focuses the first.
 * @param {import('playwright-core').Page} page
 * @param {{id: string, picture?: string, field?: object, value?: string, attrs?: Record<string,
 *     string>, options?: object}[]} inputs
 */
async function bound(page, inputs) {
  await openModule(page, bed.server.url, 'picture');
  await page.evaluate((inputs) => {
    // @ts-ignore: set by the test page
    const picture = /** @type {typeof import('../picture.mjs')} */ (window.shellModule);
    for (const spec of inputs) {
      const input = document.createElement('input');
      input.id = spec.id;
      for (const [name, value] of Object.entries(spec.attrs ?? {})) input.setAttribute(name, value);
      input.value = spec.value ?? '';
      document.body.append(input);
      if (spec.field)
        picture.bindFieldReader(input, /** @type {any} */ (spec.field), spec.options);
      else
        picture.bindPictureInput(input, /** @type {string} */ (spec.picture), spec.options);
    }
  }, inputs);
}

/**
 * The text, selection and value of an input.
 * @param {import('playwright-core').Page} page
 * @param {string} id
 */
function state(page, id) {
  return page.evaluate((id) => {
    const input = /** @type {HTMLInputElement} */ (document.getElementById(id));
    // @ts-ignore: set by the test page
    const value = window.shellModule.pictureInputValue(input);
    return {text: input.value, caret: [input.selectionStart, input.selectionEnd], value};
  }, id);
}

describe('typing, paste and cut', () => {
  test('typed and pasted phone numbers give the same value, cut empties the slots', async () => {
    await withPage(bed.browser, async (page, context) => {
      await context.grantPermissions(
          ['clipboard-read', 'clipboard-write'], {origin: bed.server.url});
      await bound(page, [
        {id: 'typed', picture: '@R (999) 999-9999'},
        {id: 'pasted', picture: '@R (999) 999-9999'},
        {id: 'limited', picture: '@R (999) 999-9999', attrs: {maxlength: '14'}},
      ]);
      await page.focus('#typed');
      await page.keyboard.type('5551234567');
      await page.evaluate(() => navigator.clipboard.writeText('(555) 123-4567'));
      await page.focus('#pasted');
      await page.keyboard.press('Control+V');
      // A native maximum length equal to the mask must not cut the typing.
      await page.focus('#limited');
      await page.keyboard.type('5551234567');
      for (const id of ['typed', 'pasted', 'limited'])
        assert.deepEqual(
            await state(page, id), {text: '(555) 123-4567', caret: [14, 14], value: '5551234567'},
            id);

      await page.focus('#typed');
      await page.keyboard.press('Control+A');
      await page.keyboard.press('Control+X');
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '(555) 123-4567');
      assert.deepEqual(
          await state(page, 'typed'), {text: '(   )    -    ', caret: [1, 1], value: ''});
      // Releasing puts the maximum length back.
      assert.equal(
          await page.evaluate(() => {
            const input = /** @type {any} */ (document.getElementById('limited'));
            input.framePicture.dispose();
            return [input.maxLength, input.value].join(' ');
          }),
          '14 5551234567');
    });
  });

  test('a refused character shows its reason and leaves text and caret', async () => {
    await withPage(bed.browser, async (page) => {
      await bound(page, [{id: 'code', picture: '999-AA'}]);
      await page.focus('#code');
      await page.keyboard.type('12');
      await page.keyboard.type('x');
      const after = await page.evaluate(() => {
        const input = /** @type {HTMLInputElement} */ (document.getElementById('code'));
        return {text: input.value, caret: input.selectionStart, message: input.validationMessage};
      });
      assert.deepEqual(after, {text: '12 -  ', caret: 2, message: NOT_ALLOWED});
      await page.keyboard.type('3');
      assert.equal(
          await page.evaluate(
              () => /** @type {HTMLInputElement} */ (document.getElementById('code'))
                        .validationMessage),
          '');
    });
  });

  test('undo and redo go through the reader', async () => {
    await withPage(bed.browser, async (page) => {
      await bound(page, [{id: 'name', picture: 'XXXX'}]);
      await page.focus('#name');
      await page.keyboard.type('ab');
      await page.keyboard.press('Control+Z');
      assert.deepEqual(await state(page, 'name'), {text: 'a   ', caret: [1, 1], value: 'a'});
      await page.keyboard.press('Control+Shift+Z');
      assert.deepEqual(await state(page, 'name'), {text: 'ab  ', caret: [2, 2], value: 'ab'});
    });
  });

  test('a composition is inserted as one edit', async () => {
    await withPage(bed.browser, async (page, context) => {
      await bound(page, [{id: 'name', picture: '@! XXXXXX'}]);
      await page.focus('#name');
      await page.keyboard.type('a');
      const cdp = await context.newCDPSession(page);
      await cdp.send('Input.imeSetComposition', {text: 'ü', selectionStart: 1, selectionEnd: 1});
      await cdp.send('Input.imeSetComposition', {text: 'üb', selectionStart: 2, selectionEnd: 2});
      await cdp.send('Input.insertText', {text: 'üb'});
      assert.deepEqual(await state(page, 'name'), {text: 'AÜB   ', caret: [3, 3], value: 'AÜB'});
      await page.keyboard.press('Control+Z');
      assert.deepEqual(await state(page, 'name'), {text: 'A     ', caret: [1, 1], value: 'A'});
    });
  });

  test('autofill is taken when it fits the mask and refused when not', async () => {
    await withPage(bed.browser, async (page) => {
      await bound(page, [{id: 'phone', picture: '@R (999) 999-9999', value: '5551234567'}]);
      const fill = (/** @type {string} */ text) => page.evaluate((text) => {
        const input = /** @type {HTMLInputElement} */ (document.getElementById('phone'));
        input.value = text;
        input.dispatchEvent(new Event('input', {bubbles: true}));
        return input.value;
      }, text);
      assert.equal(await fill('6667778888'), '(666) 777-8888');
      assert.equal(await fill('not a phone'), '(666) 777-8888');
      assert.equal((await state(page, 'phone')).value, '6667778888');
    });
  });
});

describe('caret keys and focus', () => {
  test('Home, End and arrows pass over literals, Shift extends', async () => {
    await withPage(bed.browser, async (page) => {
      await bound(page, [{id: 'phone', picture: '@R (999) 999-9999'}]);
      await page.focus('#phone');
      await page.keyboard.type('55512');
      const caret = async () => (await state(page, 'phone')).caret;
      /** @type {[string, number[]][]} */
      const steps = [
        ['Home', [1, 1]],
        ['End', [8, 8]],
        ['ArrowLeft', [7, 7]],
        ['ArrowLeft', [6, 6]],
        ['ArrowLeft', [3, 3]],
        ['ArrowRight', [6, 6]],
        ['Shift+ArrowLeft', [3, 6]],
        ['Shift+ArrowLeft', [2, 6]],
        ['ArrowRight', [6, 6]],
        ['Shift+End', [6, 8]],
        ['ArrowLeft', [6, 6]],
        ['End', [8, 8]],
        ['End', [8, 8]],
      ];
      for (const [key, want] of steps) {
        await page.keyboard.press(key);
        assert.deepEqual(await caret(), want, key);
      }
    });
  });

  test('End stays where typing goes on, and a key past the last slot says why it is refused',
       async () => {
         await withPage(bed.browser, async (page) => {
           await bound(page, [{id: 'note', picture: 'XXXXXX'}, {id: 'code', picture: 'XX'}]);
           await page.click('#note');
           await page.keyboard.press('End');
           await page.keyboard.press('End');
           await page.keyboard.type(' GATE');
           assert.deepEqual(
               await state(page, 'note'), {text: ' GATE ', caret: [5, 5], value: ' GATE'});
           await page.keyboard.press('End');
           await page.keyboard.type('4');
           await page.keyboard.type('4');
           const full = await page.evaluate(() => {
             const input = /** @type {HTMLInputElement} */ (document.getElementById('note'));
             return {text: input.value, message: input.validationMessage};
           });
           assert.deepEqual(
               full, {text: ' GATE4', message: 'This field holds no more characters.'});
           // The same in Insert mode.
           await page.focus('#code');
           await page.keyboard.type('AB');
           await page.keyboard.press('Insert');
           await page.keyboard.press('End');
           await page.keyboard.type('C');
           assert.equal(
               await page.evaluate(
                   () => /** @type {HTMLInputElement} */ (document.getElementById('code'))
                             .validationMessage),
               'This field holds no more characters.');
           assert.equal((await state(page, 'code')).text, 'AB');
           await page.keyboard.press('Insert');
         });
       });

  test('a skip of two puts the caret on the third slot and cancels the clear', async () => {
    await withPage(bed.browser, async (page) => {
      await bound(page, [
        {id: 'first', picture: 'X'},
        {id: 'code', picture: '@K 99-99', value: '12-34', options: {skip: 2}},
      ]);
      await page.focus('#code');
      assert.deepEqual((await state(page, 'code')).caret, [3, 3]);
      await page.keyboard.type('9');
      assert.deepEqual(await state(page, 'code'), {text: '12-94', caret: [4, 4], value: '12-94'});
    });
  });

  test('a numeric GET shows its display form again on blur', async () => {
    await withPage(bed.browser, async (page) => {
      await bound(page, [
        {
          id: 'amount',
          field: {type: 'decimal', picture: '@BE 9,999.99', width: 6, scale: 2},
          value: '42'
        },
        {id: 'other', picture: 'X'},
      ]);
      assert.equal((await state(page, 'amount')).text, '42,00   ');
      await page.focus('#amount');
      assert.equal((await state(page, 'amount')).text, '   42,00');
      await page.keyboard.type('7');
      await page.focus('#other');
      assert.deepEqual(
          await state(page, 'amount'), {text: '7,00    ', caret: [8, 8], value: '7.00'});
    });
  });

  test('binding by field type, and what stays unbound', async () => {
    await withPage(bed.browser, async (page) => {
      await bound(page, [
        {id: 'bare', field: {type: 'text', picture: '@!'}, value: 'plain text'},
        {id: 'when', field: {type: 'date', picture: '@E'}, value: '2024-12-31'},
        {id: 'ok', field: {type: 'bool', picture: 'Y'}, value: 'true'},
      ]);
      const got = await page.evaluate(() => {
        const [bare, when, ok] =
            ['bare', 'when', 'ok'].map((id) => /** @type {any} */ (document.getElementById(id)));
        let thrown = '';
        try {
          // @ts-ignore: set by the test page
          window.shellModule.bindPictureInput(bare, '@!');
        } catch (e) {
          thrown = /** @type {Error} */ (e).message;
        }
        const shown = [bare.value, Boolean(bare.framePicture), when.value, ok.value];
        when.framePicture.dispose();
        return {shown, thrown, released: [when.value, Boolean(when.framePicture)]};
      });
      assert.deepEqual(got, {
        shown: ['plain text', false, '31/12/2024', 'Y'],
        thrown: 'A function-only character PICTURE requires a declared input width.',
        released: ['2024-12-31', false],
      });
    });
  });
});

test('Insert toggled in a dialog reaches the page and a same-origin frame', async () => {
  await withPage(bed.browser, async (page) => {
    await bound(page, [{id: 'main', picture: 'XXXX', value: 'bc'}]);
    await page.evaluate(async () => {
      // @ts-ignore: set by the test page
      const picture = /** @type {typeof import('../picture.mjs')} */ (window.shellModule);
      const frame = document.createElement('iframe');
      // A srcdoc frame has the page's origin; the test pages themselves
      // refuse to be framed, as every answer of the server does.
      // It takes the page's policy too: its script is a served module.
      frame.srcdoc = `<!doctype html><script type="module" src="/test/picture.boot.mjs"></script>`;
      document.body.append(frame);
      await new Promise((resolve) => frame.addEventListener('load', resolve));
      const inner = /** @type {any} */ (frame.contentWindow);
      await new Promise((resolve) => {
        const wait = () =>
            (inner.document.documentElement.dataset.ready ? resolve(undefined) :
                                                            setTimeout(wait, 10));
        wait();
      });
      const framed = inner.document.createElement('input');
      framed.id = 'framed';
      framed.value = 'bc';
      inner.document.body.append(framed);
      inner.shellModule.bindPictureInput(framed, 'XXXX');

      const dialog = document.createElement('dialog');
      const held = document.createElement('input');
      held.id = 'held';
      dialog.append(held);
      document.body.append(dialog);
      picture.bindPictureInput(held, 'XXXX');
      /** @type {Record<string, boolean[]>} */
      const seen = {main: [], held: [], framed: []};
      for (const input of [document.getElementById('main'), held, framed]) {
        input?.addEventListener(
            'tessaly-picture-state',
            (e) => seen[/** @type {HTMLElement} */ (input).id].push(
                /** @type {CustomEvent} */ (e).detail.insert));
      }
      // @ts-ignore: kept for the test
      window.seen = seen;
      dialog.showModal();
      held.focus();
      for (const events of Object.values(seen)) events.length = 0;
    });
    await page.keyboard.press('Insert');
    const modes = await page.evaluate(() => {
      const framed = /** @type {any} */ (document.querySelector('iframe'))
                         .contentDocument.getElementById('framed');
      const inputs = [document.getElementById('main'), document.getElementById('held'), framed];
      // @ts-ignore: kept for the test
      return {modes: inputs.map((i) => i.framePicture.insertMode), seen: window.seen};
    });
    assert.deepEqual(
        modes, {modes: [true, true, true], seen: {main: [true], held: [true], framed: [true]}});

    await page.evaluate(() => document.querySelector('dialog')?.close());
    const framed = page.frameLocator('iframe').locator('#framed');
    await framed.focus();
    await page.keyboard.press('Home');
    await page.keyboard.type('a');
    assert.equal(await framed.inputValue(), 'abc ');
  });
});

test(
    'a click past the typed text or into a blank GET puts the caret where typing goes',
    async () => {
      await withPage(bed.browser, async (page) => {
        await bound(page, [
          {id: 'blankDate', field: {type: 'date', picture: '@E'}},
          {id: 'date', field: {type: 'date', picture: '@E'}, value: '2024-12-31'},
          {id: 'search', picture: 'XXXXXXXXXXXX', value: 'ab', options: {search: true}},
          {id: 'scrolled', picture: '@S12', value: 'abc', attrs: {maxlength: '30'}},
          {id: 'masked', picture: 'XXXXXXXXXXXX', value: 'ab'},
        ]);
        const clicked = [];
        for (const id of ['blankDate', 'date', 'search', 'scrolled', 'masked']) {
          const box = await page.locator(`#${id}`).boundingBox();
          assert.ok(box);
          await page.mouse.click(box.x + box.width - 4, box.y + box.height / 2);
          clicked.push((await state(page, id)).caret[0]);
        }
        // The plain mask keeps the browser's caret at the click, past the text.
        assert.deepEqual(clicked.slice(0, 4), [0, 0, 2, 3]);
        assert.ok(/** @type {number} */ (clicked[4]) > 2);

        const picked = await page.evaluate(() => {
          const input = /** @type {any} */ (document.getElementById('date'));
          input.framePicture.pickDate('2025-01-30');
          // @ts-ignore: set by the test page
          return [input.value, window.shellModule.pictureInputValue(input)];
        });
        assert.deepEqual(picked, ['30/01/2025', '2025-01-30']);
      });
    });
