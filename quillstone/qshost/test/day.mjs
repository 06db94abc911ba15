// What a front desk does in a day, in headless chromium against the real
// program on a copy of the demo workspace: the steps both whole-day runs
// share, through the shell's menus, dialogs and downloads as a user
// clicks them.
import assert from 'node:assert/strict';
import {cpSync, mkdtempSync, readFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

import {signInAsSupervisor} from './program.mjs';

/** @typedef {import('playwright-core').Page} Page */

/** A scratch copy of the demo workspace; answers its folder. */
export function demoCopy() {
  const demo = process.env.TY_QS_DEMO;
  if (!demo) throw new Error('TY_QS_DEMO names no workspace; run the test through ctest');
  const dir = join(mkdtempSync(join(tmpdir(), 'qs-day-')), 'Demo');
  cpSync(demo, dir, {recursive: true, mode: 0});
  return dir;
}

/**
 * Signs the supervisor in on the page at `url` and waits for the shell to
 * be idle on its first file.
 * @param {Page} page
 * @param {string} url
 */
export async function signIn(page, url) {
  await signInAsSupervisor(page, url);
  await idle(page);
}

/**
 * Waits for the loaded page's shell to be idle on its first file.
 * @param {Page} page
 */
export async function shellReady(page) {
  await page.waitForFunction(() => document.querySelector('script[src="/assets/app.mjs"]') !== null);
  await idle(page);
}

/**
 * Waits until the shell has no task in flight.
 * @param {Page} page
 */
export function idle(page) {
  return page.waitForFunction(
      () => document.querySelector('.frame-shell')?.getAttribute('aria-busy') === 'false' &&
          document.querySelector('#file-title')?.textContent);
}

/**
 * The labels of a menu bar group's items, and of the submenu `open` opens
 * in it when given.
 * @param {Page} page
 * @param {string} group
 * @param {string} [open]
 */
export async function menuLabels(page, group, open) {
  await page.click(`#menubar details[data-menu="${group}"] > summary`);
  let labels = page.locator(`#menubar details[data-menu="${group}"] .menu-label`);
  if (open) {
    await item(page, group, open).click();
    labels = page.locator(`[role="menu"][aria-label="${open}"] .frame-menu-item`);
  }
  await labels.first().waitFor();
  const texts = await labels.allTextContents();
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  return texts;
}

/**
 * A menu bar group's item by its label.
 * @param {Page} page
 * @param {string} group
 * @param {string} label
 */
function item(page, group, label) {
  return page.locator(`#menubar details[data-menu="${group}"] .menu-item`)
      .filter({has: page.locator('.menu-label', {hasText: new RegExp(`^${label}$`)})});
}

/**
 * Chooses an item of the menu bar, then one of the submenu it opens when
 * `child` is given.
 * @param {Page} page
 * @param {string} group
 * @param {string} label
 * @param {string} [child]
 */
export async function menu(page, group, label, child) {
  await page.click(`#menubar details[data-menu="${group}"] > summary`);
  await item(page, group, label).click();
  if (child) await page.getByRole('menuitem', {name: child, exact: true}).click();
}

/**
 * Opens a file from File → Open.
 * @param {Page} page
 * @param {string} title
 */
export async function openFile(page, title) {
  await menu(page, 'File', 'Open', title);
  await page.waitForFunction(
      (t) => document.querySelector('#file-title')?.textContent?.toLowerCase() === t.toLowerCase(),
      title);
  await idle(page);
}

/**
 * Runs a report of the current file from File → Print with its
 * parameters' defaults; answers the open output dialog.
 * @param {Page} page
 * @param {string} title
 */
export async function runReport(page, title) {
  await menu(page, 'File', 'Print', title);
  const box = page.locator('dialog.getbox-dialog[open]');
  await box.getByRole('button', {name: 'OK'}).click();
  const output = page.locator('dialog.report-dialog[open]');
  await output.waitFor({timeout: 60000});
  assert.equal(await output.locator('h2, .dialog-title').first().textContent(), `Reports — ${title}`);
  return output;
}

/**
 * The preview of an output dialog, once loaded: its document's text.
 * @param {import('playwright-core').Locator} output
 */
export async function previewText(output) {
  const frame = output.locator('iframe[title="Report preview"]');
  await output.getByRole('button', {name: 'Print / Save PDF'}).and(output.locator(':enabled'))
      .waitFor();
  return frame.evaluate(
      (f) => /** @type {HTMLIFrameElement} */ (f).contentDocument?.body?.innerText ?? '');
}

/**
 * Prints the loaded preview and answers how often the preview frame's own
 * print was called (the browser's print view of the report).
 * @param {import('playwright-core').Locator} output
 */
export async function printPreview(output) {
  await output.locator('iframe[title="Report preview"]').evaluate((f) => {
    const view = /** @type {any} */ (/** @type {HTMLIFrameElement} */ (f).contentWindow);
    view.printed = 0;
    view.print = () => view.printed++;
  });
  await output.getByRole('button', {name: 'Print / Save PDF'}).click();
  return output.locator('iframe[title="Report preview"]').evaluate(
      (f) => /** @type {any} */ (/** @type {HTMLIFrameElement} */ (f).contentWindow).printed);
}

/**
 * Downloads a file of an output dialog; answers its name and bytes.
 * @param {Page} page
 * @param {import('playwright-core').Locator} output
 * @param {string} label the download button
 */
export async function download(page, output, label) {
  const [file] = await Promise.all(
      [page.waitForEvent('download'), output.getByRole('button', {name: label}).click()]);
  const path = await file.path();
  return {name: file.suggestedFilename(), bytes: readFileSync(path)};
}

/**
 * Closes an output dialog.
 * @param {Page} page
 * @param {import('playwright-core').Locator} output
 */
export async function closeReport(page, output) {
  await output.getByRole('button', {name: 'Close report'}).click();
  await output.waitFor({state: 'detached'});
  await idle(page);
}

/**
 * Finds an order with Search and Display by its customer's last name and
 * chooses the row of job `job` in the list the search shows. `ahead` is
 * pressed at once after the list's Enter and acts once the order is
 * shown: Control+e puts the found order in entry, Control+f opens the
 * search again, which is then cancelled.
 * @param {Page} page
 * @param {string} lastName
 * @param {string} job
 * @param {'Control+e'|'Control+f'} [ahead]
 */
export async function findOrder(page, lastName, job, ahead) {
  await menu(page, 'View', 'Search and Display');
  await page.getByLabel('Search Last name').click();
  await page.keyboard.type(lastName);
  await page.keyboard.press('Enter');
  await page.locator('dialog.lookup-dialog[open] tr', {hasText: job}).click();
  await page.keyboard.press('Enter');
  if (ahead) await page.keyboard.press(ahead);
  await page.locator('dialog.lookup-dialog').waitFor({state: 'detached'});
  if (ahead === 'Control+e') await page.locator('#record [data-entry-active="true"]').waitFor();
  if (ahead === 'Control+f') {
    const search = page.locator('dialog.search-dialog[open]');
    await search.getByRole('button', {name: 'Cancel'}).click();
    await search.waitFor({state: 'detached'});
  }
  await idle(page);
  assert.equal(await page.getByLabel('Job #', {exact: true}).inputValue(), job);
}

/** A date as the user's picture shows it, MM/DD/YYYY. */
const SHOWN_DATE = String.raw`\d\d/\d\d/\d{4}`;

/** How often a save asked whether to invoice the job. */
const asked = {invoice: 0};

/**
 * The buttons that answer the questions of an order's save, by the
 * question's title, or a function that answers the box; a GET box is
 * accepted as it stands and any other question takes its default.
 * @type {Record<string, string|((box: import('playwright-core').Locator) => Promise<void>)>}
 */
const SAVE_ANSWERS = {
  // The job's work date reads in the user's picture.
  'Mark this job as invoiced?': async (box) => {
    asked.invoice++;
    assert.match(String(await box.locator('p').first().textContent()),
                 new RegExp(`^Work date: ${SHOWN_DATE} · Total: `));
    await box.getByRole('button', {name: 'No', exact: true}).click();
  },
  'Skip missing information?': 'Yes',
  'Print Document?': 'No',
};

/**
 * Saves the record in entry with Ctrl+S, answering the save's questions
 * until the status line says it was saved; `answers` overrides the
 * answers by title, with a button's name or a function that answers the
 * dialog itself. With `pressed` Ctrl+S has been pressed already.
 * @param {Page} page
 * @param {Record<string, string|((box: import('playwright-core').Locator) => Promise<void>)>}
 *     [answers]
 * @param {boolean} [pressed]
 */
export async function save(page, answers = {}, pressed = false) {
  if (!pressed) await page.keyboard.press('Control+s');
  const status = page.locator('#status-message');
  for (let asked = 0; asked < 20; asked++) {
    // A question, or the saved record idle with nothing more to ask.
    const next = await page.waitForFunction(() => {
      if (document.querySelector('dialog[open]')) return 'asked';
      const idle = document.querySelector('.frame-shell')?.getAttribute('aria-busy') === 'false';
      return idle && document.querySelector('#status-message')?.textContent === 'Saved.' && 'saved';
    });
    if ((await next.jsonValue()) === 'saved') break;
    const id = await page.locator('dialog[open]').last().getAttribute('aria-labelledby');
    const box = page.locator(`dialog[aria-labelledby="${id}"]`);
    const title = String(await box.locator('h2').textContent());
    const answer = answers[title] ?? SAVE_ANSWERS[title];
    const getbox = await box.evaluate((d) => d.classList.contains('getbox-dialog'));
    if (typeof answer === 'function') {
      await answer(box);
    } else if (answer || getbox) {
      await box.getByRole('button', {name: answer ?? 'OK', exact: true}).click();
    } else {
      await page.keyboard.press('Enter');
    }
    await box.waitFor({state: 'detached'});
  }
  assert.equal(await status.textContent(), 'Saved.');
}

/**
 * Changes the notes of the order shown and saves it; answers the notes
 * the saved order shows. With `begun` the order is in entry already.
 * @param {Page} page
 * @param {string} text
 * @param {boolean} [begun]
 */
export async function changeNotes(page, text, begun = false) {
  if (!begun) await menu(page, 'Edit', 'Edit');
  await idle(page);
  const notes = page.getByLabel('Notes', {exact: true});
  // A click moves the entry to the field, which then takes typing.
  await notes.click();
  await notes.and(page.locator(':not([readonly])')).waitFor();
  await notes.fill(text);
  await save(page);
  return notes.inputValue();
}

/**
 * Takes a cash payment of `amount` on the invoice shown: Edit offers the
 * payment, the receipt's amount and cash are typed into the order's
 * receipt page, and the order is saved; answers its status afterwards.
 * @param {Page} page
 * @param {string} [amount] the invoice's balance the receipt page shows when not given
 */
export async function takePayment(page, amount) {
  await menu(page, 'Edit', 'Edit');
  await page.locator('dialog.command-box[open]', {hasText: 'Apply payment to this invoice?'})
      .getByRole('button', {name: 'Apply payment'}).click();
  const active = () => page.evaluate(
      () => document.querySelector('#record [data-entry-active="true"]')?.getAttribute('aria-label'));
  /** @param {string} field @param {string} [text] @param {string} [ahead] */
  const enter = async (field, text, ahead) => {
    for (let i = 0; i < 10 && (await active()) !== field; i++) {
      await page.keyboard.press('Enter');
      await idle(page);
    }
    assert.equal(await active(), field);
    if (text) await page.keyboard.type(text);
    await page.keyboard.press('Enter');
    // A key typed ahead goes on from where the Enter lands, and may ask a
    // question while the shell is still busy: its caller waits for it.
    if (ahead) return page.keyboard.press(ahead);
    await idle(page);
  };
  await idle(page);
  const paid = amount ?? (await shown(page, 'BALANCE')).replace(/,/g, '');
  await enter('Receipt amount', paid);
  // Ctrl+S typed ahead of the cash's Enter saves once the Enter has landed.
  await enter('Cash amount', paid, 'Control+s');
  await save(page, {}, true);
  return page.getByLabel('Status', {exact: true}).inputValue();
}

/**
 * The field in entry: its label.
 * @param {Page} page
 */
function activeField(page) {
  return page.evaluate(
      () => document.querySelector('#record [data-entry-active="true"]')?.getAttribute('aria-label'));
}

/**
 * The answers of the questions a new order by phone asks on its way to
 * the calendar, by title.
 */
const PHONE_ANSWERS = {
  'Customer found — what should be copied?': 'Copy header',
  'Customer open balance': 'OK',
  'Skip missing information?': 'Yes',
  'Done with details?': 'Yes — remove line',
  'Mark this job as invoiced?': 'Yes',
  'Compensation is below the minimum': 'Increase to minimum',
};

/**
 * Moves the entry on with Enter until it stands at `field`, answering the
 * questions on the way; typing `text` there when given, and Enter.
 * @param {Page} page
 * @param {string} field
 * @param {string} [text]
 * @param {Record<string, string>} [answers] the answers by title
 */
export async function enterAt(page, field, text, answers = PHONE_ANSWERS) {
  for (let i = 0; i < 40 && (await activeField(page)) !== field; i++) {
    const asked = page.locator('dialog.frame-dialog[open]').last();
    if (await asked.count()) {
      // A GET box is accepted as it stands.
      const getbox = await asked.evaluate((d) => d.classList.contains('getbox-dialog'));
      const title = String(await asked.locator('h2').textContent());
      const answer = getbox ? 'OK' : answers[title];
      assert.ok(answer, `unexpected question ${title}`);
      const box = await asked.elementHandle();
      await asked.getByRole('button', {name: answer, exact: true}).click();
      await page.waitForFunction((d) => !d?.isConnected || !d.open, box);
    } else {
      await page.keyboard.press('Enter');
    }
    // The next question, or the entry idle at its next field.
    await page.waitForFunction(() => document.querySelector('dialog.frame-dialog[open]') ||
        document.querySelector('.frame-shell')?.getAttribute('aria-busy') === 'false');
  }
  assert.equal(await activeField(page), field);
  if (text !== undefined) await page.keyboard.type(text);
}

/**
 * Takes a new order by phone in Jobs & estimates: the phone finds the
 * customer, two service lines come priced from the catalog, the crew's
 * calendar books a free slot of the day after the working day and Ctrl+S
 * saves the booking, a technician is named in the next edit, and the
 * closing form posts it as an invoice ahead of its work, whose payment is
 * then taken in cash. The booking still
 * holds its slot on the calendar once posted; answers the job's number
 * and date.
 * @param {Page} page
 */
async function phoneOrder(page) {
  await openFile(page, 'Jobs & estimates');
  await menu(page, 'Edit', 'Add');
  await idle(page);
  // The phone's picture carries the area code of the workspace; the
  // number is Gary Walker's, whose header is copied.
  await enterAt(page, 'Phone', '7081863');
  await enterAt(page, 'Service / description 1', '00001');
  await enterAt(page, 'Service / description 2', '00005');
  await enterAt(page, 'Amount 2');
  // Both lines come priced from the catalog.
  assert.deepEqual(await Promise.all(['PRICE1', 'PRICE2'].map((field) => shown(page, field))),
      ['39.95', '25.00']);
  await enterAt(page, 'Crew / route', 'TRUCK 2');

  // The crew opens its calendar at the order's date; the working day is
  // the one the status line shows, and the job is booked for the next.
  await page.keyboard.press('Enter');
  const calendar = page.getByRole('dialog', {name: 'Scheduling'});
  const next = calendar.getByRole('button', {name: 'Next'});
  await next.and(page.locator(':enabled')).waitFor();
  const [month, day, year] = String(await page.locator('#status-context').textContent())
      .match(/(\d\d)\/(\d\d)\/(\d{4})$/)?.slice(1) ?? [];
  const today = `${year}-${month}-${day}`;
  const ahead = new Date(Date.UTC(Number(year), Number(month) - 1, Number(day) + 1))
      .toISOString().slice(0, 10);
  // The board's tips give the dates in the user's date picture too.
  const [aheadYear, aheadMonth, aheadDay] = ahead.split('-');
  const aheadShown = `${aheadMonth}/${aheadDay}/${aheadYear}`;
  if ((await calendar.getByLabel('Start date').inputValue()) !== today) {
    await calendar.getByLabel('Start date').fill(today);
    await calendar.getByLabel('Start date').dispatchEvent('change');
    await calendar.locator(`.qs-slot-cell[aria-label^="${month}/${day}/${year} · "]`).first()
        .waitFor();
    await next.and(page.locator(':enabled')).waitFor();
  }
  // The calendar's name stands on a line of its own above the legend.
  assert.match(
      await calendar.locator('.qs-slot-table caption').innerText(), /^Calendar: TRUCK 2\nCounts: /);
  const free = calendar.locator(
      `.qs-slot-cell[aria-label^="${aheadShown} · "][aria-label*=" · 0 in TRUCK 2 · "]` +
      '[aria-label$="Select arrival window"]');
  const [, slot, across] = String(await free.first().getAttribute('aria-label')).split(' · ');
  await free.first().click();
  await calendar.getByRole('button', {name: 'Review booking'}).click();
  // Ctrl+S pressed as the review closes saves the booking once the review
  // has landed; the crew's technician is named afterwards.
  await calendar.waitFor({state: 'detached'});
  await page.keyboard.press('Control+s');
  await save(page, PHONE_ANSWERS, true);
  assert.deepEqual(
      await Promise.all(['L_NAME', 'SCHEDULER', 'WORK_DATE', 'WORK_TIME'].map((f) => shown(page, f))),
      ['WALKER', 'TRUCK 2', aheadShown, slot]);
  await menu(page, 'Edit', 'Edit');
  await idle(page);
  await page.getByRole('button', {name: 'Next page'}).click();
  await idle(page);
  await enterAt(page, 'Technician 1', 'TOM BAKER');
  // The job's time is proposed; raised to his minimum wages of 40.00, Tom
  // Baker keeps that time as the Enter passes over his wages.
  await enterAt(page, 'Time 1');
  const time = await shown(page, 'TIME1');
  await enterAt(page, 'Technician 2');
  assert.deepEqual(
      await Promise.all(['TIME1', 'LABOR1'].map((f) => shown(page, f))), [time, '40.00']);
  await save(page, PHONE_ANSWERS);
  // A job ahead of its day is invoiced on the closing form.
  await menu(page, 'Forms', 'Close Jobs / Invoices');
  await idle(page);
  await menu(page, 'Edit', 'Edit');
  await idle(page);
  await save(page, PHONE_ANSWERS);
  assert.match(await shown(page, 'INVOICE_NO'), /^\d+$/);
  const job = await shown(page, 'WORK_ORDER');
  // The posted order's Total is the invoice's, taxes included.
  const [tax, otherTax] = await Promise.all(['TAX_TOTAL', 'OTHER_TAX'].map((f) => shown(page, f)));
  assert.notEqual(tax, '0.00');
  const cents = (/** @type {string} */ text) => Math.round(Number(text.replace(/,/g, '')) * 100);
  assert.equal(cents(await shown(page, 'BASE_PRICE')),
               cents('39.95') + cents('25.00') + cents(tax) + cents(otherTax));

  assert.match(await takePayment(page), new RegExp(`^Future Inv\\. \\[${SHOWN_DATE}\\]`));
  await page.getByRole('button', {name: 'Next page'}).click();
  assert.equal(await shown(page, 'BALANCE'), '0.00');
  // Raised to his minimum of 15.00, Tom Baker keeps his rate of 20 % over
  // both saves.
  assert.deepEqual(
      await Promise.all(['TECH_PRC1', 'TECH_COM1'].map((f) => shown(page, f))), ['20.00', '15.00']);
  assert.deepEqual(
      await Promise.all(['TIME1', 'LABOR1'].map((f) => shown(page, f))), [time, '40.00']);

  // Posted ahead of its work, the job still holds its slot.
  await page.keyboard.press('F9');
  const board = page.getByRole('dialog', {name: 'Scheduling'});
  const cell = board.locator(`.qs-slot-cell[aria-label^="${aheadShown} · ${slot} · "]`).first();
  await cell.waitFor();
  assert.equal(String(await cell.getAttribute('aria-label')).split(' · ')[2],
               `${parseInt(across, 10) + 1} across all calendars`);
  await board.getByRole('button', {name: 'Close', exact: true}).click();
  await board.waitFor({state: 'detached'});
  await idle(page);
  return {job, date: ahead};
}

/**
 * The text the form shows in `field`, without its padding.
 * @param {Page} page
 * @param {string} field
 */
async function shown(page, field) {
  return (await page.locator(`input[data-field="${field}"]`).first().inputValue()).trim();
}

/**
 * Takes 1,000.00 in cash at the Cash Register for job 10457 of a customer
 * with an older open invoice, the amount typed ahead of the job's lookup: the payment is offered to the typed job
 * first, and choosing the older invoice shows that invoice's figures
 * before any is applied; the rest goes to the typed job.
 * @param {Page} page
 */
async function cashReceipt(page) {
  await openFile(page, 'Cash Register');
  await menu(page, 'Edit', 'Add');
  await idle(page);
  await enterAt(page, 'Job number', '10457', {});
  // Typed at once after the job's Enter, while the job is still being
  // looked up: Enter keeps the transaction date and the amount lands in
  // the receipt's amount.
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await page.keyboard.type('1000.00');
  const amount = page.locator('#record [data-entry-active="true"][aria-label="Receipt amount"]');
  await amount.waitFor();
  await idle(page);
  // The form is drawn anew as the typed keys land: ask for the field each time.
  await page.waitForFunction(
      () => /** @type {HTMLInputElement|null} */ (document.querySelector(
                '#record [data-entry-active="true"][aria-label="Receipt amount"]'))
                ?.value.trim() === '1,000.00');
  await enterAt(page, 'Cash', '1000.00', {});
  await page.keyboard.press('Enter');
  await idle(page);
  /** @type {string[][]} */
  const offers = [];
  /** @param {import('playwright-core').Locator} box */
  const figures = (box) => Promise.all([
    box.getByLabel('Invoice / job').evaluate(
        (s) => /** @type {HTMLSelectElement} */ (s).selectedOptions[0]?.textContent ?? ''),
    ...['Due date', 'Invoice balance', 'Apply amount'].map(
        (label) => box.getByLabel(label, {exact: true}).inputValue()),
  ]).then((texts) => texts.map((t) => t.trim()));
  /**
   * Chooses job `job` in the dialog and waits for its due date to show.
   * @param {import('playwright-core').Locator} box
   * @param {string} job
   */
  const choose = async (box, job) => {
    const list = box.getByLabel('Invoice / job');
    const label = await list.locator('option', {hasText: new RegExp(`^Job ${job} `)}).textContent();
    if ((await figures(box))[0] !== label?.trim()) {
      await list.selectOption({label: String(label)});
      await box.getByLabel('Apply amount', {exact: true})
          .and(page.locator('[data-entry-active="true"]')).waitFor();
    }
    offers.push(await figures(box));
  };
  // The dialog asks again for what remains once an amount is applied.
  /** @param {import('playwright-core').Locator} box */
  const apply = async (box) => {
    offers.push(await figures(box));
    await choose(box, '10048');
    await box.getByRole('button', {name: 'OK', exact: true}).click();
    await box.filter({hasText: 'Available 817.78'}).waitFor();
    await choose(box, '10457');
    await box.getByRole('button', {name: 'OK', exact: true}).click();
  };
  await save(page, {'Apply payment': apply});
  const [typed, older, rest] = offers;
  // The open balance of 10457 carries its interest; the job's and the due
  // dates read in the user's picture.
  assert.match(typed[0], new RegExp(`^Job 10457 · Invoice 30419 · ${SHOWN_DATE} · `));
  assert.match(typed[1], new RegExp(`^${SHOWN_DATE}`));
  assert.deepEqual(typed.slice(2), ['1075.78', '1,000.00']);
  assert.match(older[0], /^Job 10048 · Invoice 30044 · /);
  assert.notEqual(older[1], typed[1]);
  assert.deepEqual(older.slice(2), ['182.22', '182.22']);
  assert.deepEqual(rest, [...typed.slice(0, 3), '817.78']);
}

/**
 * The counter's work on orders: an order found by its customer's name has
 * its notes changed, an invoice found the same way (with Ctrl+F typed
 * ahead of the list's choice) is paid in cash, a
 * receipt is taken at the Cash Register, and a new order by phone is
 * booked, posted and paid; answers the new job's number and work date.
 * @param {Page} page
 */
export async function workOrders(page) {
  await findOrder(page, 'SCOTT', '10910', 'Control+e');
  assert.equal(await changeNotes(page, 'GATE CODE 4411', true), 'GATE CODE 4411');
  assert.equal(asked.invoice, 1, 'the save of the job done yesterday asks to invoice it');
  await findOrder(page, 'SCOTT', '10855', 'Control+f');
  assert.match(await takePayment(page, '42.79'), new RegExp(`^Paid in Full \\[${SHOWN_DATE}\\]`));
  await cashReceipt(page);
  return phoneOrder(page);
}

/** The day's order reports as the Print menu names them, and their headings. */
export const DAY_REPORTS = [
  ['Dispatch and Calls list', 'Dispatch and Calls list'],
  ['End of Day/Inv. Register', 'END OF DAY / INVOICE REGISTER'],
];

/**
 * The reports of the day, downloaded: the day list (Dispatch and Calls)
 * and the end-of-day register as HTML, the preview printed once, and the
 * Mail Merge of the customers as CSV. Answers the files by report. The
 * day list, which covers the next day, names `booked` when given.
 * @param {Page} page
 * @param {string} [booked] a job booked for the next day
 */
export async function dayReports(page, booked) {
  /** @type {Record<string, {name: string, bytes: Buffer}>} */
  const files = {};
  await openFile(page, 'Jobs & estimates');
  for (const [title, heading] of DAY_REPORTS) {
    const output = await runReport(page, title);
    const text = await previewText(output);
    assert.ok(text.startsWith(heading), title);
    assert.match(text, new RegExp(`\\nAs of ${SHOWN_DATE}`), title);
    if (booked && title === 'Dispatch and Calls list') assert.match(text, new RegExp(`\\b${booked}\\b`));
    if (title === 'Dispatch and Calls list') assert.equal(await printPreview(output), 1);
    files[title] = await download(page, output, 'Download HTML');
    await closeReport(page, output);
  }
  await openFile(page, 'Customers & billing');
  const merge = await runReport(page, 'Mail Merge');
  files['Mail Merge'] = await download(page, merge, 'Download CSV');
  await closeReport(page, merge);
  return files;
}

/**
 * Utilities → Backup: a full backup to the backups folder; answers the
 * ZIP's path that the dialog shows.
 * @param {Page} page
 */
export async function fullBackup(page) {
  await menu(page, 'Utilities', 'Backup');
  const dialog = page.locator('dialog[open]', {hasText: 'Backup data files'});
  await dialog.getByRole('button', {name: 'Create backup'}).click();
  const status = dialog.locator('.dialog-status', {hasText: 'Backup saved and verified'});
  await status.waitFor({timeout: 90000});
  const [, path] = String(await status.innerText()).split('\n');
  await dialog.getByRole('button', {name: 'Close'}).click();
  await idle(page);
  return path.trim();
}

/**
 * Runs a Utilities item that saves a verified backup before it changes
 * the workspace: `prepare` fills its first step and Continue… leads to the
 * confirmation `confirm`; answers the status that reads `done`, once the
 * page has reloaded through the button `leave`.
 * @param {Page} page
 * @param {string} label
 * @param {() => Promise<unknown>} prepare
 * @param {string} confirm
 * @param {string} done
 * @param {string} leave
 */
async function backedUp(page, label, prepare, confirm, done, leave) {
  await menu(page, 'Utilities', label);
  await prepare();
  await page.getByRole('button', {name: 'Continue…'}).click();
  await page.getByRole('button', {name: confirm}).click();
  const status = page.locator('.dialog-status', {hasText: done});
  await status.waitFor({timeout: 90000});
  const text = String(await status.textContent());
  await Promise.all([page.waitForEvent('load'), page.getByRole('button', {name: leave}).click()]);
  return text;
}

/**
 * Utilities → Maintenance…: rebuilds every index after its verified
 * backup, and reloads the page it asks to reload.
 * @param {Page} page
 */
export async function maintenance(page) {
  const text = await backedUp(
      page, 'Maintenance…', () => page.getByLabel('Rebuild All Index Files').check(),
      'Back up and run', 'Maintenance completed.', 'Reload');
  await shellReady(page);
  return text;
}

/**
 * Utilities → Restore from the ZIP of the backups folder named `name`
 * (else the first it lists); answers the completion the dialog shows,
 * once the page is back on the sign-in page.
 * @param {Page} page
 * @param {string} [name]
 */
export async function restore(page, name) {
  const archive = page.locator('select[name="archive"]');
  const text = await backedUp(page, 'Restore', async () => {
    await archive.waitFor();
    const names = await archive.locator('option').evaluateAll(
        (options) => options.map((o) => /** @type {HTMLOptionElement} */ (o).value).filter(Boolean));
    assert.ok(names.length > 0, 'the backups folder lists a ZIP');
    await archive.selectOption(name ?? names[0]);
  }, 'Back up and restore', 'Restore completed.', 'Sign in');
  assert.equal(await page.title(), 'Quillstone — Sign in');
  return text;
}
