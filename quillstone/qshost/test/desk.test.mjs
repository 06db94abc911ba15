// What a front desk meets every day, in headless chromium against the real
// program: the order form through a resize to a phone and back, the phone
// layout's width, its menus and the File > Open submenu, the icon every page asks
// for and the Security form's captions. Its path comes from
// TY_QS_E2E_SERVER, which ctest sets.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {step} from '../../../tessaly/web/shell/test/app-world.mjs';

import {enterAt, findOrder, idle, openFile, previewText, runReport, save} from './day.mjs';
import {programBed, signInAsSupervisor} from './program.mjs';

const bed = programBed();

const DESKTOP = {
  width: 1366,
  height: 768
};
const PHONE = {
  width: 375,
  height: 812
};

/**
 * Signs in as the supervisor in a fresh context at the desktop size and
 * runs `body` once the shell is idle; a page error or a failed load of any
 * resource fails the test.
 * @param {(page: import('playwright-core').Page) => Promise<void>} body
 */
async function signedIn(body) {
  const context = await bed.browser.newContext({viewport: DESKTOP});
  try {
    const page = await context.newPage();
    /** @type {string[]} */
    const faults = [];
    page.on('pageerror', (e) => faults.push(`${e.name}: ${e.message}`));
    page.on('console', (m) => {
      if (m.type() === 'error') faults.push(m.text());
    });
    await signInAsSupervisor(page, bed.url);
    await body(page);
    assert.deepEqual(faults, []);
  } finally {
    await context.close();
  }
}

/**
 * Chooses an item of the menu bar's group.
 * @param {import('playwright-core').Page} page
 * @param {string} group
 * @param {string} item
 */
async function menu(page, group, item) {
  await page.click(`#menubar details[data-menu="${group}"] > summary`);
  await page.locator(`#menubar details[data-menu="${group}"] .menu-item`)
      .filter({has: page.locator('.menu-label', {hasText: new RegExp(`^${item}$`)})})
      .click();
}

/**
 * The order form's inputs a user can see, by field, in document order.
 * @param {import('playwright-core').Page} page
 */
const visibleFields = (page) => page.evaluate(
    () => [...document.querySelectorAll('#record [data-field]')]
              .filter((e) => e.checkVisibility())
              .map((e) => e.getAttribute('data-field')));

test('the order form comes back whole from a phone-sized window', async () => {
  await signedIn(async (page) => {
    // A new order: its empty service rows go to the cards of the rest,
    // with the price buttons that stand after all the rows.
    await step(page, () => menu(page, 'File', 'New'));
    const desktop = await visibleFields(page);
    assert.ok(desktop.length > 60, `${desktop.length} inputs`);

    await page.setViewportSize(PHONE);
    await page.waitForFunction(() => document.querySelector('.mobile-presentation'));
    assert.equal(
        await page.evaluate(() => document.documentElement.scrollWidth), PHONE.width,
        'no sideways scroll');

    await page.setViewportSize(DESKTOP);
    await page.waitForFunction(() => !document.querySelector('.mobile-presentation'));
    assert.deepEqual(await visibleFields(page), desktop);
  });
});

test('on a phone the File > Open submenu leaves its item in sight', async () => {
  await signedIn(async (page) => {
    await page.setViewportSize(PHONE);
    await page.click('#menubar details[data-menu="File"] > summary');
    const open = page.locator('#menubar details[data-menu="File"] .menu-item', {hasText: 'Open'});
    await open.click();
    const submenu = page.locator('.frame-popup-menu[aria-label="Open"]');
    await submenu.waitFor();
    const [item, sub] = await Promise.all([open.boundingBox(), submenu.boundingBox()]);
    assert.ok(item && sub);
    const apart = sub.y >= item.y + item.height || sub.y + sub.height <= item.y;
    assert.ok(apart, `item ${JSON.stringify(item)}, submenu ${JSON.stringify(sub)}`);
    assert.ok(sub.x >= 0 && sub.x + sub.width <= PHONE.width, JSON.stringify(sub));
    // The submenu still opens a file.
    await step(page, () => submenu.getByRole('menuitem', {name: 'Customers & billing'}).click());
    assert.equal(await page.locator('#file-title').textContent(), 'Customers & billing');
  });
});

/**
 * The box of `locator` once two reads 50 ms apart agree; null after 5 s.
 * @param {import('playwright-core').Locator} locator
 */
async function settledBox(locator) {
  /** @type {{x: number, y: number, width: number, height: number}|null} */
  let last = null;
  for (let i = 0; i < 100; i++) {
    const box = await locator.boundingBox().catch(() => null);
    if (box && last && JSON.stringify(box) === JSON.stringify(last)) return box;
    last = box;
    await new Promise((done) => setTimeout(done, 50));
  }
  return null;
}

test('on a phone every menu and submenu opens on screen, and Open clear of File', async () => {
  await signedIn(async (page) => {
    await page.setViewportSize(PHONE);
    /** @param {{x: number, y: number, width: number, height: number}|null} box */
    const onScreen = (box) => Boolean(box) && /** @type {any} */ (box).x >= 0 &&
        /** @type {any} */ (box).y >= 0 && box.x + box.width <= PHONE.width &&
        box.y + box.height <= PHONE.height;
    const groups = await page.locator('#menubar details')
                       .evaluateAll((all) => all.map((d) => d.getAttribute('data-menu')));
    assert.ok(groups.includes('Utilities') && groups.includes('Help'), groups.join());
    for (const group of groups) {
      const details = page.locator(`#menubar details[data-menu="${group}"]`);
      await details.locator('> summary').click();
      const popup = details.locator('.menu-popup');
      const box = await popup.boundingBox();
      assert.ok(onScreen(box), `${group}: ${JSON.stringify(box)}`);
      const opener = details.locator('.menu-item.submenu');
      for (let i = 0; i < await opener.count(); i++) {
        const item = opener.nth(i);
        const label = await item.locator('.menu-label').textContent();
        await item.click();
        // Print's submenu opens once the report catalogue has come, and may
        // be drawn again as it comes: measure it once it stands still.
        const sub = await settledBox(page.locator('.frame-popup-menu'));
        assert.ok(onScreen(sub), `${group} > ${label}: ${JSON.stringify(sub)}`);
        const parent = await popup.boundingBox();
        assert.ok(onScreen(parent), `${group} under ${label}: ${JSON.stringify(parent)}`);
        if (label === 'Open' && sub && parent) {
          const apart = sub.y >= parent.y + parent.height || sub.y + sub.height <= parent.y;
          assert.ok(apart, `Open ${JSON.stringify(sub)} over File ${JSON.stringify(parent)}`);
        }
        await page.keyboard.press('Escape');
      }
      await page.keyboard.press('Escape');
      await page.keyboard.press('Escape');
    }
  });
});

test('the sign-in page and the application find their icon', async () => {
  const context = await bed.browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto(bed.url + '/');
    const icon = await page.evaluate(async () => {
      const answer = await fetch('/favicon.ico');
      const bytes = new Uint8Array(await answer.arrayBuffer());
      return {
        status: answer.status,
        type: answer.headers.get('Content-Type'),
        head: [...bytes.slice(0, 4)]
      };
    });
    assert.deepEqual(icon, {status: 200, type: 'image/x-icon', head: [0, 0, 1, 0]});
  } finally {
    await context.close();
  }
  // The application's page asks for it too; signedIn fails on its console error.
  await signedIn(async () => {});
});

test('the Security form\'s captions stand clear of their fields', async () => {
  await signedIn(async (page) => {
    await page.click('#menubar details[data-menu="File"] > summary');
    await page.locator('#menubar details[data-menu="File"] .menu-item', {hasText: 'Open'}).click();
    await step(
        page,
        () => page.locator('.frame-popup-menu').getByRole('menuitem', {name: 'Security'}).click());
    const form = page.locator('.security-form');
    await form.waitFor();
    // Each caption's text and its control: the gap between the two boxes,
    // across or down, and how far they overlap.
    const pairs = await form.evaluate((node) => [...node.querySelectorAll('label')].map((label) => {
      const control = /** @type {HTMLElement} */ (label.querySelector('input'));
      const range = document.createRange();
      const text = [...label.childNodes].find(
          (n) => n.nodeType === Node.TEXT_NODE || (n !== control && n.textContent?.trim()));
      range.selectNodeContents(/** @type {Node} */ (text));
      const t = range.getBoundingClientRect();
      const c = control.getBoundingClientRect();
      const gap = Math.max(c.left - t.right, t.left - c.right, c.top - t.bottom, t.top - c.bottom);
      return [label.textContent?.trim(), Math.round(gap)];
    }));
    assert.ok(pairs.length >= 15, JSON.stringify(pairs));
    for (const [caption, gap] of pairs) assert.ok(Number(gap) >= 2, `${caption}: ${gap}`);
  });
});

test('Undo field puts back what the field held when the entry came to it', async () => {
  await signedIn(async (page) => {
    await openFile(page, 'Customers & billing');
    await step(page, () => menu(page, 'Edit', 'Edit'));
    for (const [field, typed] of [['SALUTATION', 'ZZZ'], ['L_NAME', 'BÉLANGER']]) {
      const input = page.locator(`#record input[data-field="${field}"]`);
      const before = await input.inputValue();
      await step(page, () => input.click());
      await input.and(page.locator('[data-entry-active="true"]:not([readonly])')).waitFor();
      await page.keyboard.type(typed);
      assert.notEqual(await input.inputValue(), before, field);
      await step(page, () => page.keyboard.press('F3'));
      assert.equal(await input.inputValue(), before, field);
      assert.equal(await page.locator('#status-message').textContent(),
                   'Editing — choose Save to keep your changes.', field);
    }
  });
});

test('a name typed while the Enter before it is on its way lands in the next field', async () => {
  await signedIn(async (page) => {
    await openFile(page, 'Customers & billing');
    // The record before the last: the last stays in the edit Undo field left.
    await step(page, () => page.click('#toolbar [data-command="previous"]'));
    await step(page, () => menu(page, 'Edit', 'Edit'));
    await idle(page);
    const from = page.locator('#record input[data-field="SALUTATION"]');
    await from.click();
    await from.and(page.locator('[data-entry-active="true"]:not([readonly])')).waitFor();
    await idle(page);
    // Typed at once, back to back, while the Enter is still on its way.
    await page.keyboard.press('Enter');
    await page.keyboard.type('ÉMILE');
    const first = page.locator('#record input[data-field="F_NAME"]');
    await first.and(page.locator('[data-entry-active="true"]')).waitFor();
    await idle(page);
    await page.waitForFunction(
        () => /^ÉMILE/.test(/** @type {HTMLInputElement|null} */ (
                  document.querySelector('#record input[data-field="F_NAME"]'))?.value ?? ''));
  });
});

test('a name typed back to back into Search and Display keeps its accented letters', async () => {
  await signedIn(async (page) => {
    await openFile(page, 'Jobs & estimates');
    await menu(page, 'View', 'Search and Display');
    const field = page.locator('dialog.search-dialog').getByLabel('Search Last name');
    await field.click();
    // No delay between the letters: Ñ comes as text without a key press
    // while the field's reader is still arriving.
    await page.keyboard.type('PEÑA');
    await field.and(page.locator(':enabled')).waitFor();
    assert.equal((await field.inputValue()).trim(), 'PEÑA');
    await page.keyboard.press('Enter');
    const list = page.locator('dialog.lookup-dialog[open]');
    await list.locator('tbody tr').first().waitFor();
    assert.match(await list.locator('tbody tr').first().innerText(), /PEÑA/);
  });
});

test('the keyboard reaches the menu bar: Alt and a menu\'s letter, the arrows and Enter', async () => {
  await signedIn(async (page) => {
    await page.keyboard.press('Alt+v');
    const view = page.locator('#menubar details[data-menu="View"]');
    assert.equal(await view.getAttribute('open'), '');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowLeft');
    assert.equal(
        await page.evaluate(() => document.activeElement?.querySelector('.menu-label')?.textContent),
        'Search and Display');
    await page.keyboard.press('Enter');
    await page.locator('dialog.search-dialog[open]').waitFor();
  });
});

test('a customer keeps the next action an earlier release stored through a change and a save', async () => {
  await signedIn(async (page) => {
    await openFile(page, 'Customers & billing');
    const next = page.locator('#record select[data-field="NEXT_TYPE"]');
    const shown = () => next.evaluate(
        (s) => [/** @type {HTMLSelectElement} */ (s).value,
                /** @type {HTMLSelectElement} */ (s).selectedOptions[0]?.textContent]);
    // A customer before the last two, which the tests above leave in
    // their edits, whose "J" or "E" is none of the form's choices.
    let stored = '';
    for (let i = 0; i < 20 && (i < 2 || !['J', 'E'].includes(stored)); i++) {
      await step(page, () => page.click('#toolbar [data-command="previous"]'));
      [stored] = await shown();
    }
    assert.deepEqual(await shown(), [stored, `Unlisted value: ${stored}`]);
    await step(page, () => menu(page, 'Edit', 'Edit'));
    const comments = page.locator('#record input[data-field="COMMENTS"]');
    await comments.click();
    await comments.and(page.locator('[data-entry-active="true"]:not([readonly])')).waitFor();
    await page.keyboard.type('GATE CODE 4411');
    await save(page);
    assert.equal((await comments.inputValue()).trim(), 'GATE CODE 4411');
    assert.deepEqual(await shown(), [stored, `Unlisted value: ${stored}`]);
  });
});

test('the Customer Listing\'s headings stand clear of each other, and its dates read as the user\'s', async () => {
  await signedIn(async (page) => {
    await openFile(page, 'Customers & billing');
    const output = await runReport(page, 'Customer Listing');
    const frame = output.locator('iframe[title="Report preview"]');
    assert.match(await previewText(output), /\nAs of \d\d\/\d\d\/\d{4}/);
    // A heading wider than its column runs into the next one.
    const overflowing = await frame.evaluate(
        (f) => [...(/** @type {HTMLIFrameElement} */ (f).contentDocument?.querySelectorAll(
                       '.form-label') ?? [])]
                   .filter((l) => l.scrollWidth > l.clientWidth)
                   .map((l) => l.textContent));
    assert.deepEqual([...new Set(overflowing)], []);
    // The landscape page shows whole across the frame, which is narrower:
    // nothing of it lies beyond the frame's right edge.
    const fit = await frame.evaluate((f) => {
      const doc = /** @type {Document} */ (/** @type {HTMLIFrameElement} */ (f).contentDocument);
      const sheet = /** @type {Element} */ (doc.querySelector('.report-landscape .report-sheet'));
      return {
        room: doc.documentElement.clientWidth,
        scrolled: doc.documentElement.scrollWidth,
        right: sheet.getBoundingClientRect().right,
      };
    });
    assert.ok(fit.scrolled <= fit.room, `the page is ${fit.scrolled} px in a ${fit.room} px frame`);
    assert.ok(fit.right <= fit.room, `the page ends at ${fit.right} px in a ${fit.room} px frame`);
    // Headings and values in the type of the other listings, 9 pt on paper.
    const sizes = await frame.evaluate(
        (f) => [...(/** @type {HTMLIFrameElement} */ (f).contentDocument?.querySelectorAll(
                       '.form-label, .form-value') ?? [])]
                   .map((e) => parseFloat(getComputedStyle(e).fontSize)));
    assert.ok(sizes.length > 0);
    assert.ok(Math.min(...sizes) >= 12, `the smallest type is ${Math.min(...sizes)} px`);
    // The last call and mailing as the last job beside them: MM/DD/YYYY.
    const dates = await frame.evaluate(
        (f) => [...(/** @type {HTMLIFrameElement} */ (f).contentDocument?.querySelectorAll(
                       '.form-band > div') ?? [])]
                   .filter((c) => ['LastCall', 'LastMail', 'LastJob'].includes(
                               c.querySelector('.form-label')?.textContent ?? ''))
                   .map((c) => c.querySelector('.form-value')?.textContent?.trim() ?? ''));
    assert.ok(dates.some(Boolean), 'some customer has a date');
    for (const date of dates) assert.match(date, /^(\d\d\/\d\d\/\d{4})?$/);
  });
});

test('Enter over a split job\'s technician rows keeps their time, rate and commission', async () => {
  await signedIn(async (page) => {
    await openFile(page, 'Jobs & estimates');
    // Job 10012: ERIC MÜLLER and TOM BAKER at half an hour each, 9 % and 10 %.
    await findOrder(page, 'GARCIA', '10012', 'Control+e');
    const rows = ['TECH', 'TIME', 'LABOR', 'TECH_PRC', 'TECH_COM'].flatMap(
        (f) => [`${f}1`, `${f}2`]);
    // A time read from the file shows "0:30", as saved "000:30": the same.
    const shown = () => Promise.all(rows.map(
        async (f) => (await page.locator(`#record input[data-field="${f}"]`).inputValue())
                         .trim().replace(/^0+(?=\d:)/, '')));
    // The next page passes the work date, which asks whether to invoice.
    await page.getByRole('button', {name: 'Next page'}).click();
    await page.waitForFunction(() => document.querySelector('dialog.frame-dialog[open]') ||
        document.querySelector('.frame-shell')?.getAttribute('aria-busy') === 'false');
    await enterAt(page, 'Technician 1', undefined,
                  {'Mark this job as invoiced?': 'No', 'Skip missing information?': 'Yes'});
    const held = await shown();
    assert.deepEqual(held.slice(0, 4), ['ERIC MÜLLER', 'TOM BAKER', '0:30', '0:30']);
    // Both rows passed field by field, typing nothing: nothing is asked.
    for (let i = 0; i < 10; i++) {
      await step(page, () => page.keyboard.press('Enter'));
      assert.equal(await page.locator('dialog[open]').count(), 0, `asked after Enter ${i + 1}`);
    }
    await save(page);
    // The saved job shows its first page again.
    if (!(await page.locator('#record input[data-field="TECH1"]').count())) {
      await step(page, () => page.getByRole('button', {name: 'Next page'}).click());
    }
    assert.deepEqual(await shown(), held);
  });
});

test('a note typed after a click into its text is the one note saved', async () => {
  await signedIn(async (page) => {
    await openFile(page, 'Jobs & estimates');
    const notes = page.locator('dialog.notes-dialog');
    const texts = async () => {
      await page.keyboard.press('F4');
      await notes.waitFor();
      await notes.locator('.notes-position').waitFor();
      return notes.locator('.notes-table tbody tr td:nth-child(3)').allTextContents();
    };
    const before = await texts();
    await notes.locator('.notes-tools').getByText('Add note').click();
    const row = page.locator('dialog.line-dialog');
    await row.locator('[data-entry-active="true"][data-field="NOTE_DATE"]').waitFor();
    // A click near the right edge of the blank note, rather than Enter
    // through Date and Time.
    const text = row.locator('input[data-field="NOTE"]');
    const box = /** @type {{width: number, height: number}} */ (await text.boundingBox());
    await text.click({position: {x: box.width - 20, y: box.height / 2}});
    await text.and(page.locator('[data-entry-active="true"]:not([readonly])')).waitFor();
    await row.getByRole('button', {name: 'Keep row'}).and(page.locator(':enabled')).waitFor();
    await page.keyboard.type('GATE CODE 4411 R6');
    await page.keyboard.press('Enter');
    await keepRow(page);
    // The window adds the next note; left blank, the clerk is done.
    await row.locator('[data-entry-active="true"][data-field="NOTE_DATE"]').waitFor();
    for (const field of ['NOTE_TIME', 'NOTE']) {
      await page.keyboard.press('Enter');
      await row.locator(`[data-entry-active="true"][data-field="${field}"]`).waitFor();
    }
    await page.keyboard.press('Enter');
    await keepRow(page);
    const done = page.locator('dialog.command-box[open]', {hasText: 'Done with Notes?'});
    await done.getByRole('button', {name: 'Yes', exact: true}).click();
    await notes.waitFor({state: 'detached'});
    await idle(page);
    assert.deepEqual((await texts()).map((t) => t.trim()),
                     [...before, 'GATE CODE 4411 R6'].map((t) => t.trim()));
  });
});

/**
 * Answers Keep row in the row editor's question.
 * @param {import('playwright-core').Page} page
 */
async function keepRow(page) {
  const keep = page.locator('dialog.command-box[open]', {hasText: 'Keep row'});
  await keep.getByRole('button', {name: 'Keep row', exact: true}).click();
  await keep.waitFor({state: 'detached'});
}

test('End in an empty field goes where typing goes on, and what is typed there is saved', async () => {
  await signedIn(async (page) => {
    await openFile(page, 'Customers & billing');
    const comments = page.locator('#record input[data-field="COMMENTS"]');
    // A customer without comments, before those the tests above change.
    for (let i = 0; i < 30 && (i < 3 || (await comments.inputValue()).trim()); i++)
      await step(page, () => page.click('#toolbar [data-command="previous"]'));
    assert.equal((await comments.inputValue()).trim(), '');
    await step(page, () => menu(page, 'Edit', 'Edit'));
    await comments.click();
    await comments.and(page.locator('[data-entry-active="true"]:not([readonly])')).waitFor();
    await page.keyboard.press('End');
    await page.keyboard.type(' GATE 4411');
    await save(page);
    assert.equal((await comments.inputValue()).trim(), 'GATE 4411');
  });
});

test('a catalog item\'s time per unit takes hours typed over its placeholder, its letters and a pasted time', async () => {
  await signedIn(async (page) => {
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await openFile(page, 'Services & items');
    const time = page.locator('#record input[data-field="ITEM_TIME"]');
    const active = () => page.evaluate(() => /** @type {any} */ (window).app.state.entry?.active);
    /**
     * Enters ITEM_TIME, does `what` there and leaves it with Enter;
     * answers what the field shows then.
     * @param {() => Promise<void>} what
     */
    const enter = async (what) => {
      if ((await active()) === 'ITEM_TIME') await time.click();
      else await step(page, () => time.click());
      await time.and(page.locator('[data-entry-active="true"]:not([readonly])')).waitFor();
      await what();
      await step(page, () => page.keyboard.press('Enter'));
      await idle(page);
      assert.notEqual(await active(), 'ITEM_TIME', await page.locator('#status-message').textContent() ?? '');
      return time.inputValue();
    };
    const typed = (/** @type {string} */ keys) => enter(() => page.keyboard.type(keys));
    const whole = (/** @type {() => Promise<void>} */ then) => enter(async () => {
      await time.selectText();
      await then();
    });

    // A new item holds the placeholder: hours typed over it keep its
    // minutes and seconds, which are none.
    await step(page, () => menu(page, 'Edit', 'Add'));
    await page.keyboard.type('ZZ TIMED ITEM');
    await step(page, () => page.keyboard.press('Enter'));
    assert.equal(await time.inputValue(), 'HH:MM:SS');
    assert.equal(await typed('01'), '01:00:00');
    // The letters of the placeholder are accepted over a time, in any case.
    assert.equal(await typed('HH:3'), '00:30:00');
    assert.equal(await whole(() => page.keyboard.type('hh:mm:ss')), '  :  :  ');
    // Six digits fill the mask, and a time pasted with blanks around it
    // goes in without them.
    assert.equal(await whole(() => page.keyboard.type('013000')), '01:30:00');
    assert.equal(await whole(async () => {
      await page.evaluate(() => navigator.clipboard.writeText(' 02:15:00 '));
      await page.keyboard.press('Control+v');
    }), '02:15:00');
  });
});
