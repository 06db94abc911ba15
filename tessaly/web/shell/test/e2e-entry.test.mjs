// The shell against the real server: entry, questions, Help lists and the
// durable save.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {answerBox, settled, statusOf, step} from './app-world.mjs';
import {e2eBed, menu, shown, signedIn} from './e2e.mjs';

const bed = e2eBed();

/** @param {import('playwright-core').Page} page */
const activeField = (page) =>
    page.evaluate(() => /** @type {HTMLElement|null} */ (document.activeElement)?.dataset.field);

/**
 * Presses Tab until the field is active, at most ten times.
 * @param {import('playwright-core').Page} page
 * @param {string} field
 */
async function tabTo(page, field) {
  for (let i = 0; i < 10 && await activeField(page) !== field; i++) {
    await step(page, () => page.keyboard.press('Tab'));
  }
  assert.equal(await activeField(page), field);
}

test(
    'a PICTURE number and a date are entered with Tab, asked about and saved durably',
    async () => {
      await signedIn(bed.browser, async (page) => {
        await step(page, () => page.keyboard.press('Control+e'));
        await tabTo(page, 'TOTAL');
        await page.keyboard.type('250.75');
        await step(page, () => page.keyboard.press('Tab'));
        assert.equal(await activeField(page), 'SHIPPED');
        assert.equal(await shown(page, 'TOTAL'), '   250.75');
        await page.keyboard.type('04052024');
        await step(page, () => page.keyboard.press('Tab'));
        assert.equal(await shown(page, 'SHIPPED'), '2024-04-05');
        // The second screen, then past it the READ's question and the save's.
        await step(page, () => page.keyboard.press('PageDown'));
        await page.keyboard.press('PageDown');
        assert.equal(await answerBox(page, 'Save', 'save'), 'Save this record?');
        assert.equal(await answerBox(page, 'Confirm order', 'keep'), 'Keep this order\'s total?');
        await settled(page);
        assert.equal((await statusOf(page)).message, 'Saved.');
        assert.equal(
            await page.evaluate(() => sessionStorage.getItem('tessaly.pending-command.v1')), null);
        // What the server kept shows again after moving away and back.
        await step(page, () => menu(page, 'View', 'First'));
        await step(page, () => menu(page, 'View', 'Last'));
        assert.deepEqual(
            [await shown(page, 'ORDNO'), await shown(page, 'TOTAL'), await shown(page, 'SHIPPED')],
            ['A3', '   250.75', '2024-04-05']);
      });
    });

test('a step sent with an old serial is refused, and the entry is read again', async () => {
  await signedIn(bed.browser, async (page) => {
    await step(page, () => page.keyboard.press('Control+e'));
    await tabTo(page, 'CUSTNO');
    /** @type {string[]} */
    const seen = [];
    page.on('response', (r) => {
      if (r.url().includes('/api/entry/')) seen.push(`${r.request().method()} ${r.status()}`);
    });
    let stale = true;
    await page.route(/\/api\/entry\/[0-9a-f]+$/, (route) => {
      const request = route.request();
      if (request.method() !== 'POST' || !stale) return route.continue();
      stale = false;
      const body = JSON.parse(request.postData() ?? '{}');
      return route.continue({postData: JSON.stringify({...body, serial: body.serial - 1})});
    });
    await step(page, () => page.keyboard.press('Tab'));
    assert.deepEqual(seen, ['POST 409', 'GET 200']);
    assert.equal(
        (await statusOf(page)).message,
        'The form moved or changed; use its current entry serial and revision.');
    assert.equal(await activeField(page), 'CUSTNO');
    await step(page, () => page.keyboard.press('Tab'));
    assert.deepEqual(seen, ['POST 409', 'GET 200', 'POST 200']);
    assert.notEqual(await activeField(page), 'CUSTNO');
  });
});

test('a customer chosen from the Help list fills the order and its related name', async () => {
  await signedIn(bed.browser, async (page) => {
    await step(page, () => page.keyboard.press('Control+e'));
    await tabTo(page, 'CUSTNO');
    await page.keyboard.press('F1');
    await page.waitForSelector('dialog.lookup-dialog[open]');
    // Only the active customers are listed.
    const listed = String(await page.textContent('dialog.lookup-dialog tbody'));
    assert.match(listed, /C1Acme Tools.*C2Birch Supply/);
    assert.doesNotMatch(listed, /Cobalt/);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.waitForSelector('dialog.lookup-dialog', {state: 'detached'});
    await settled(page);
    assert.deepEqual(
        [await shown(page, 'CUSTNO'), await shown(page, 'CUSTNAME'), await shown(page, 'CUSTCITY')],
        ['C2', 'Birch Supply', 'York']);
  });
});

test(
    'a customer zoomed from the Help list opens in a second session; back, the list chooses it',
    async () => {
      await signedIn(bed.browser, async (page) => {
        await step(page, () => page.keyboard.press('Control+e'));
        await tabTo(page, 'CUSTNO');
        await page.keyboard.press('F1');
        await page.waitForSelector('dialog.lookup-dialog .primary:not([disabled])');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('F10');
        await page.waitForSelector('dialog.lookup-dialog', {state: 'detached'});
        await settled(page);
        assert.match(String((await statusOf(page)).context), /^Session 2 · IDLE ·/);
        assert.equal(await shown(page, 'NAME'), 'Birch Supply');
        await page.locator('#palette button', {hasText: 'Exit Session 2'}).click();
        // The return reopens the list where it was, on the zoomed row.
        await page.waitForSelector('dialog.lookup-dialog .primary:not([disabled])');
        assert.equal(
            await page.textContent('dialog.lookup-dialog tr[aria-selected="true"] td'), 'C2');
        await page.keyboard.press('Enter');
        await page.waitForSelector('dialog.lookup-dialog', {state: 'detached'});
        await settled(page);
        assert.match(String((await statusOf(page)).context), /^Session 1 · EDIT ·/);
        const order = ['ORDNO', 'CUSTNO', 'CUSTNAME'];
        assert.deepEqual(
            await Promise.all(order.map((f) => shown(page, f))), ['A3', 'C2', 'Birch Supply']);
      });
    });

test('a stored card row is removed and the save keeps that; a new card row is saved', async () => {
  await signedIn(bed.browser, async (page) => {
    const cards = () => page.evaluate(
        () => [...document.querySelectorAll('#record [role=tab]')].map((t) => t.textContent));
    // Saves with PgDn, answering both questions, and reads the order again.
    const savedCards = async () => {
      await page.keyboard.press('PageDown');
      assert.equal(await answerBox(page, 'Save', 'save'), 'Save this record?');
      await answerBox(page, 'Confirm order', 'keep');
      await settled(page);
      assert.equal((await statusOf(page)).message, 'Saved.');
      await step(page, () => menu(page, 'View', 'Next'));
      await step(page, () => menu(page, 'View', 'First'));
      return cards();
    };
    await step(page, () => menu(page, 'View', 'First'));
    await step(page, () => menu(page, 'Forms', 'Order lines'));
    assert.deepEqual(await cards(), ['BOLT', 'NUT']);
    await step(page, () => page.keyboard.press('Control+e'));
    await page.getByRole('button', {name: 'Remove Order line'}).click();
    assert.equal(
        await answerBox(page, 'Remove row', 'remove'),
        'Remove this row when you save the parent record?');
    await settled(page);
    assert.deepEqual(await savedCards(), ['NUT']);
    await step(page, () => page.keyboard.press('Control+e'));
    await step(page, () => page.getByRole('button', {name: 'Add Order line'}).click());
    assert.equal(await activeField(page), 'ITEM');
    await page.keyboard.type('WASHER');
    await step(page, () => page.keyboard.press('Tab'));
    assert.equal(await activeField(page), 'QTY');
    assert.deepEqual(await cards(), ['NUT', 'WASHER']);
    await page.keyboard.type('5');
    assert.deepEqual(await savedCards(), ['NUT', 'WASHER']);
  });
});

test('F4 opens the notes beside the order; a note is added and the notes saved', async () => {
  await signedIn(bed.browser, async (page) => {
    /** @type {string[]} */
    const closes = [];
    page.on('request', (r) => {
      if (/\/api\/notes\/[0-9a-f]+\/close$/.test(r.url())) closes.push(r.postData() ?? '');
    });
    await page.keyboard.press('F4');
    await page.waitForSelector('dialog.notes-dialog');
    assert.equal(await page.textContent('dialog.notes-dialog h2'), 'Notes — Orders');
    await page.click('dialog.notes-dialog .notes-tools >> text=Add note');
    await page.waitForSelector('dialog.line-dialog');
    await page.keyboard.type('Call back');
    // Ctrl+End keeps the note, which the server asks about, and saves the window.
    await page.keyboard.press('Control+End');
    assert.equal(
        await answerBox(page, 'Keep row', 'save'),
        'Keep this row here, then choose Save notes to write the Notes window.');
    await page.waitForSelector('dialog.notes-dialog', {state: 'detached'});
    await settled(page);
    assert.deepEqual(closes.map((body) => JSON.parse(body).save), [true]);
    assert.match(String((await statusOf(page)).context), /^Session 1 · IDLE ·/);
  });
});

test(
    'Search and Display opens a unique hit and lists a value that several orders share',
    async () => {
      await signedIn(bed.browser, async (page) => {
        await page.keyboard.press('Control+f');
        await page.waitForSelector('dialog.search-dialog');
        assert.equal(
            await page.textContent('dialog.search-dialog h2'), 'Search and Display — Order');
        await page.keyboard.type('A2');
        await page.keyboard.press('Enter');
        await page.waitForSelector('dialog.search-dialog', {state: 'detached'});
        await settled(page);
        assert.equal(await shown(page, 'ORDNO'), 'A2');
        await page.keyboard.press('Control+f');
        await page.waitForSelector('dialog.search-dialog');
        await page.focus('dialog.search-dialog [data-search="1"]');
        await page.keyboard.type('C1');
        await page.keyboard.press('Enter');
        await page.waitForSelector('dialog.lookup-dialog[open]');
        // The dialog opens before its rows come.
        await page.waitForSelector('dialog.lookup-dialog tbody tr');
        // The customer's orders by date, newest first, then the next customer's.
        assert.deepEqual(
            await page.evaluate(
                () => [...document.querySelectorAll('dialog.lookup-dialog tbody tr')].map(
                    (r) => r.querySelector('td')?.textContent)),
            ['A3', 'A1', 'A2']);
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Enter');
        await page.waitForSelector('dialog.lookup-dialog', {state: 'detached'});
        await settled(page);
        assert.equal(await shown(page, 'ORDNO'), 'A1');
      });
    });

test('the order\'s command runs from its key and says what it did', async () => {
  await signedIn(bed.browser, async (page) => {
    await step(page, () => page.keyboard.press('F7'));
    assert.equal((await statusOf(page)).message, 'Order confirmed.');
    assert.equal(await shown(page, 'ORDNO'), 'A3');
    assert.equal(
        await page.evaluate(() => sessionStorage.getItem('tessaly.pending-command.v1')), null);
  });
});
