// The calendar window in headless chromium against the real program: the
// test program serves the legacy workspace with the calendar fixture (two
// jobs of ZZCREW on 2031-03-20, one named with markup), the user signs in,
// and the shell opens the window through its own window path, from the
// Orders file, from a stored order or from an order in entry. The tests
// share one run of the program and follow each other: the jobs the earlier
// ones move are where the later ones find them. Its path comes from
// TY_QS_E2E_SERVER, which ctest sets.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {settled, step} from '../../../../tessaly/web/shell/test/app-world.mjs';
import {programBed} from '../../../qshost/test/program.mjs';

const MARKUP = '<img src=x onerror=1> & "Q"';

const bed = programBed(['-calendar']);

// The passwords the users sign in with; MARY's temporary one and the
// earlier release's of the supervisor are replaced at the first sign-in. MARY keeps the classic calendar of the workspace,
// the supervisor has the time grid.
/** @type {Record<string, string>} */
const passwords = {SUPERVISOR: 'master', MARY: 'temporary pw'};
/** @type {Record<string, string>} */
const replacements = {SUPERVISOR: 'calendar master', MARY: 'calendar secret'};

/**
 * Signs `user` in in a fresh context of `timezoneId` and `viewport`, with
 * the shell's controller as window.app and the Orders file shown, then
 * runs `body`; the page must raise no error.
 * @param {{user?: string, timezoneId?: string, viewport?: {width: number, height: number}}} how
 * @param {(page: import('playwright-core').Page) => Promise<void>} body
 */
async function signedIn(how, body) {
  const {user = 'SUPERVISOR', timezoneId = 'UTC', viewport = {width: 1280, height: 900}} = how;
  const context = await bed.browser.newContext({timezoneId, viewport});
  try {
    const page = await context.newPage();
    /** @type {Error[]} */
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    await page.goto(bed.url + '/');
    await page.getByLabel('User name').fill(user);
    await page.getByLabel('Password', {exact: true}).fill(passwords[user]);
    let submit = page.getByRole('button', {name: 'Sign in'});
    if (passwords[user] !== replacements[user]) {
      await submit.click();
      await page.waitForSelector('#change[open]');
      passwords[user] = replacements[user];
      await page.locator('#new-password').fill(passwords[user]);
      await page.locator('#confirm').fill(passwords[user]);
      submit = page.getByRole('button', {name: 'Set my password'});
    }
    await Promise.all([page.waitForEvent('load'), submit.click()]);
    await page.waitForFunction(() => document.querySelector('script[src="/assets/app.mjs"]') !== null);
    await page.evaluate(async () => {
      /** @type {any} */ (window).app = await import('/assets/app.mjs');
    });
    await settled(page);
    await body(page);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
}

/**
 * Opens the Orders calendar without a record through the shell's window
 * path; window.result gets what the window gives back when it closes.
 * @param {import('playwright-core').Page} page
 */
async function openViewer(page) {
  await page.evaluate(async () => {
    const w = /** @type {any} */ (window);
    const schema = await (await fetch('/api/schema')).json();
    const orders = schema.entities.find((/** @type {any} */ e) => e.name === 'ORDERS');
    const spec = orders.windows.find((/** @type {any} */ s) => s.key === 'F9');
    w.app.showWindow(spec, null).then((/** @type {unknown} */ v) => {
      w.result = v;
    });
  });
}

/**
 * The supervisor's calendar without a record in a context of `timezoneId`.
 * @param {string} timezoneId
 * @param {(page: import('playwright-core').Page) => Promise<void>} body
 */
function inCalendar(timezoneId, body) {
  return signedIn({timezoneId}, async (page) => {
    await openViewer(page);
    await body(page);
  });
}

/**
 * The value the shell's form shows in `field`.
 * @param {import('playwright-core').Page} page
 * @param {string} field
 */
function shown(page, field) {
  return page.locator(`input[data-field="${field}"]`).first().inputValue();
}

/**
 * Shows the board from `date` and waits for the server's answer to be drawn.
 * @param {import('playwright-core').Page} page
 * @param {string} date
 */
async function showDate(page, date) {
  await drawn(page);
  await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname.startsWith('/api/window/')),
    page.evaluate((d) => {
      const input = /** @type {HTMLInputElement} */ (
          document.querySelector('input[aria-label="Start date"]'));
      input.value = d;
      input.dispatchEvent(new Event('change'));
    }, date),
  ]);
  await drawn(page);
  assert.equal(await page.getByLabel('Start date').inputValue(), date);
}

/**
 * Waits until the dialog has drawn the last reply: its controls are on.
 * @param {import('playwright-core').Page} page
 */
function drawn(page) {
  return page.waitForFunction(() => {
    const next = [...document.querySelectorAll('dialog.qs-calendar button')]
        .find((b) => b.textContent === 'Next');
    return next && !(/** @type {HTMLButtonElement} */ (next).disabled);
  });
}

/** @param {import('playwright-core').Page} page */
async function closed(page) {
  await page.getByRole('dialog', {name: 'Scheduling'}).getByRole('button', {name: 'Close'}).click();
  await page.waitForFunction(() => /** @type {any} */ (window).result !== undefined);
  return page.evaluate(() => /** @type {any} */ (window).result);
}

test('the served board shows the stored jobs on their dates, names as text, in any zone', async () => {
  // 2031-03-09 is the day New York moves its clocks; Kiritimati and Pago
  // Pago are a day apart.
  for (const [zone, from] of [['Pacific/Kiritimati', '2031-03-20'], ['Pacific/Pago_Pago', '2031-03-20'],
         ['America/New_York', '2031-03-09']]) {
    await inCalendar(zone, async (page) => {
      const dialog = page.getByRole('dialog', {name: 'Scheduling'});
      await dialog.getByRole('heading', {name: 'Calendar'}).waitFor();
      await showDate(page, from);
      // The first lane's header names the day whatever the browser's zone.
      const day = new Date(`${from}T00:00:00Z`).getUTCDate();
      assert.match(await page.locator('.qs-lane-head').first().textContent() ?? '',
          new RegExp(`\\D${day}\\D`), zone);
      if (from === '2031-03-20') {
        const marked = page.locator('.qs-card', {hasText: '88002'});
        await marked.waitFor();
        assert.equal(await marked.getAttribute('title'), `Job 88002 · ${MARKUP} · 13:00 · 60 min`);
        assert.ok((await marked.textContent() ?? '').includes(MARKUP), zone);
        assert.equal(await dialog.locator('img').count(), 0);
        await page.locator('.qs-card', {hasText: '88001'}).waitFor();
      }
      assert.equal(await closed(page), null);
    });
  }
});

test('F9 on a stored order shows its day and route; Select job opens another job', async () => {
  await signedIn({timezoneId: 'Pacific/Pago_Pago'}, async (page) => {
    // The file opens at its last order, the fixture's 88002.
    assert.equal(await shown(page, 'WORK_ORDER'), '88002');
    await page.keyboard.press('F9');
    const dialog = page.getByRole('dialog', {name: 'Scheduling'});
    await drawn(page);
    assert.equal(await dialog.locator('h2').textContent(), 'Calendar');
    assert.equal(await page.getByLabel('Start date').inputValue(), '2031-03-20');
    assert.equal(await dialog.getByLabel('Calendar', {exact: true}).inputValue(), 'ZZCREW');
    assert.equal(await dialog.getByRole('button', {name: 'Review booking'}).isVisible(), false);
    await page.locator('.qs-card', {hasText: '88001'}).click();
    const details = page.getByRole('dialog', {name: 'Booking details'});
    await details.getByText('Job 88001 · ACME · 09:00 · 60 min').waitFor();
    await details.getByRole('button', {name: 'Select job'}).click();
    await dialog.waitFor({state: 'detached'});
    await settled(page);
    assert.equal(await shown(page, 'WORK_ORDER'), '88001');
  });
});

test('a job rescheduled to another date is saved by the server and drawn there', async () => {
  await inCalendar('America/New_York', async (page) => {
    await showDate(page, '2031-03-20');
    const card = page.locator('.qs-card', {hasText: '88001'});
    await card.click({button: 'right'});
    const small = page.getByRole('dialog', {name: 'Reschedule'});
    await small.getByRole('heading', {name: 'Reschedule 88001'}).waitFor();
    await small.getByLabel('Booking date').fill('2031-03-21');
    await small.getByLabel('Start time').fill('10:00');
    await small.getByRole('button', {name: 'Review booking'}).click();
    await small.getByRole('button', {name: 'Save booking'}).click();
    await small.waitFor({state: 'detached'});
    // The board from the new date holds the moved job, not its neighbour
    // left on the old one.
    await showDate(page, '2031-03-21');
    const moved = page.locator('.qs-card', {hasText: '88001'});
    await moved.waitFor();
    assert.equal(await moved.getAttribute('title'), 'Job 88001 · ACME · 10:00 · 60 min');
    assert.equal(await page.locator('.qs-card', {hasText: '88002'}).count(), 0);
    assert.equal(await closed(page), null);
  });
});

test('the classic calendar counts a week of slots, lists a slot\'s jobs and pages by day or week', async () => {
  await signedIn({user: 'MARY', timezoneId: 'Pacific/Kiritimati'}, async (page) => {
    await page.keyboard.press('F9');
    const dialog = page.getByRole('dialog', {name: 'Scheduling'});
    await dialog.getByRole('heading', {name: 'Classic calendar'}).waitFor();
    await drawn(page);
    assert.equal(await page.getByLabel('Start date').inputValue(), '2031-03-20');
    assert.equal(await page.getByLabel('Calendar days').inputValue(), '7');
    const days = () => dialog.locator('.qs-slot-table thead th').count();
    // The tips give the dates in the user's date picture, month first.
    const shownDate = (/** @type {string} */ date) =>
      date.replace(/^(\d{4})-(\d\d)-(\d\d)$/, '$2/$3/$1');
    const cell = (/** @type {string} */ date, /** @type {string} */ slot) =>
      dialog.locator(`.qs-slot-cell[title^="${shownDate(date)} · ${slot} · "]`);
    const figure = (/** @type {string} */ date, /** @type {string} */ slot) =>
      cell(date, slot).locator('.qs-figure').textContent();
    assert.equal(await days(), 8);
    // 88002 in its slot of the 20th, 88001 moved to 10:00 on the 21st; the
    // fixture's route has no symbol.
    assert.equal(await figure('2031-03-20', '12-02'), '(1) 1');
    assert.equal(await cell('2031-03-20', '12-02').locator('.qs-symbols').textContent(), '?');
    assert.equal(await figure('2031-03-20', '08-10'), '(0) 0');
    assert.equal(await figure('2031-03-21', '10-12'), '(1) 1');

    await cell('2031-03-20', '12-02').click();
    const details = page.getByRole('dialog', {name: '03/20/2031 · 12-02'});
    const rows = details.locator('tbody tr');
    await rows.first().waitFor();
    assert.deepEqual(await rows.evaluateAll((trs) => trs.map((tr) =>
      [...tr.querySelectorAll('td')].slice(0, 7).map((td) => td.textContent))),
    [['ZZCREW', 'Job', '88002', MARKUP, '', '13:00', '60 min']]);
    assert.equal(await details.locator('img').count(), 0);
    await details.getByRole('button', {name: 'Close'}).click();

    await page.getByLabel('Calendar days').selectOption('1');
    await drawn(page);
    assert.equal(await days(), 2);
    await dialog.getByRole('button', {name: 'Next'}).click();
    await drawn(page);
    assert.equal(await page.getByLabel('Start date').inputValue(), '2031-03-21');
    assert.equal(await figure('2031-03-21', '10-12'), '(1) 1');
    await page.getByLabel('Calendar days').selectOption('7');
    await drawn(page);
    await dialog.getByRole('button', {name: 'Next'}).click();
    await drawn(page);
    assert.equal(await page.getByLabel('Start date').inputValue(), '2031-03-28');
    assert.equal(await days(), 8);
    await dialog.getByRole('button', {name: 'Close'}).click();
    await dialog.waitFor({state: 'detached'});
  });
});

test('the classic calendar counts and lists a job booked at a time no slot names under review', async () => {
  await signedIn({user: 'MARY'}, async (page) => {
    await page.keyboard.press('F9');
    const dialog = page.getByRole('dialog', {name: 'Scheduling'});
    await dialog.getByRole('heading', {name: 'Classic calendar'}).waitFor();
    // Job 10031 of the workspace: CREW B on 2019-04-27 at 18:00, "*****".
    await showDate(page, '2019-04-27');
    await dialog.getByLabel('Calendar', {exact: true}).selectOption('CREW B');
    await dialog.locator('.qs-slot-table caption', {hasText: 'Calendar: CREW B'}).waitFor();
    const cell = (/** @type {string} */ slot) =>
      dialog.locator(`.qs-slot-cell[title^="04/27/2019 · ${slot} · "]`);
    assert.equal(await cell('Other / review').locator('.qs-figure').textContent(), '(1) 1');
    assert.equal(await cell('Other / review').locator('.qs-symbols').textContent(), 'W');
    assert.equal(await cell('04-06').locator('.qs-figure').textContent(), '(0) 0');
    const day = dialog.locator('.qs-slot-table thead th', {hasText: 'Apr 27'});
    assert.equal(await day.locator('.qs-figure').first().textContent(), '(1) 1');

    await cell('Other / review').click();
    const details = page.getByRole('dialog', {name: '04/27/2019 · Other / review'});
    const rows = details.locator('tbody tr');
    await rows.first().waitFor();
    assert.deepEqual(await rows.evaluateAll((trs) => trs.map((tr) =>
      [...tr.querySelectorAll('td')].slice(0, 7).map((td) => td.textContent))),
    [['CREW B', 'Invoiced', '10031', 'JESSICA PEÑA', '2075 S WABASH AVE', '18:00', '97 min']]);
    await details.getByRole('button', {name: 'Close'}).click();
    await dialog.getByRole('button', {name: 'Close'}).click();
    await dialog.waitFor({state: 'detached'});
  });

  // The phone's agenda of that day counts it under review as well.
  await signedIn({user: 'MARY', viewport: {width: 390, height: 844}}, async (page) => {
    await page.keyboard.press('F9');
    const dialog = page.getByRole('dialog', {name: 'Scheduling'});
    await drawn(page);
    await showDate(page, '2019-04-27');
    await dialog.getByLabel('Calendar', {exact: true}).selectOption('CREW B');
    await dialog.getByRole('button', {name: 'Other / review · 1 on crew · 1 total'}).click();
    const details = page.getByRole('dialog', {name: '04/27/2019 · Other / review'});
    await details.locator('tbody tr', {hasText: '10031'}).waitFor();
    await details.getByRole('button', {name: 'Close'}).click();
  });
});

test('a phone shows one day\'s bookings as large buttons, pages by day and switches to the grid', async () => {
  await signedIn({viewport: {width: 390, height: 844}, timezoneId: 'America/New_York'}, async (page) => {
    await openViewer(page);
    const dialog = page.getByRole('dialog', {name: 'Scheduling'});
    await showDate(page, '2031-03-20');
    assert.equal((await dialog.boundingBox())?.width, 390);
    const bookings = dialog.locator('.qs-agenda-event');
    const texts = () => bookings.evaluateAll((buttons) => buttons.map((b) =>
      [...b.children].map((line) => line.textContent)));
    assert.deepEqual(await texts(),
        [['13:00 – 14:00 · ZZCREW', `Job 88002 · ${MARKUP} · 13:00 · 60 min`]]);
    for (const target of [bookings.first(), dialog.getByRole('button', {name: 'Next'}),
      dialog.getByLabel('Start date'), dialog.getByRole('button', {name: 'Close'})]) {
      assert.ok(((await target.boundingBox())?.height ?? 0) >= 44);
    }
    await dialog.getByRole('button', {name: 'Next'}).click();
    await drawn(page);
    assert.equal(await page.getByLabel('Start date').inputValue(), '2031-03-21');
    assert.deepEqual(await texts(), [['10:00 – 11:00 · ZZCREW', 'Job 88001 · ACME · 10:00 · 60 min']]);
    await bookings.first().click();
    const details = page.getByRole('dialog', {name: 'Booking details'});
    await details.getByRole('button', {name: 'Close'}).click();

    await dialog.getByRole('button', {name: 'Grid'}).click();
    await page.locator('.qs-card', {hasText: '88001'}).waitFor();
    await dialog.getByRole('button', {name: 'Agenda'}).click();
    await bookings.first().waitFor();
    assert.equal(await page.locator('.qs-lane').count(), 0);
    assert.equal(await closed(page), null);
  });
});

test('on the time grid a click inspects a job, a drag moves it to another day and hour, and a key lengthens it', async () => {
  await inCalendar('Pacific/Kiritimati', async (page) => {
    const dialog = page.getByRole('dialog', {name: 'Scheduling'});
    await showDate(page, '2031-03-20');
    await dialog.getByLabel('Calendar', {exact: true}).selectOption('ZZCREW');
    const card = page.locator('.qs-card', {hasText: '88002'});
    const small = page.getByRole('dialog', {name: 'Reschedule'});
    const saved = async () => {
      await small.getByRole('button', {name: 'Review booking'}).click();
      await small.getByRole('button', {name: 'Save booking'}).click();
      await small.waitFor({state: 'detached'});
      await drawn(page);
    };
    // The card in the upper part of the scroll box, clear of the edges
    // where a drag scrolls it.
    const area = page.locator('.qs-board-scroll');
    const top = async (/** @type {import('playwright-core').Locator} */ l) =>
      (await l.boundingBox())?.y ?? 0;
    const by = await top(card) - await top(area) - 150;
    await area.evaluate((box, dy) => {
      box.scrollTop += dy;
    }, by);
    const from = /** @type {{x: number, y: number, width: number}} */ (await card.boundingBox());
    const lanes = page.locator('.qs-lane');
    const laneWidth = ((await lanes.nth(1).boundingBox())?.x ?? 0) -
        ((await lanes.nth(0).boundingBox())?.x ?? 0);
    const x = from.x + from.width / 2;
    const y = from.y + 10;

    // A press that moves less than 5 pixels is a click: the job's details.
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 2, y + 3);
    await page.mouse.up();
    const details = page.getByRole('dialog', {name: 'Booking details'});
    await details.getByText(`Job 88002 · ${MARKUP} · 13:00 · 60 min`).waitFor();
    await details.getByRole('button', {name: 'Close'}).click();
    await details.waitFor({state: 'detached'});

    // Dropped one lane, a day, to the right and 48 pixels, an hour, lower.
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + laneWidth, y + 48, {steps: 8});
    await page.mouse.up();
    await small.getByRole('heading', {name: 'Reschedule 88002'}).waitFor();
    assert.deepEqual(await Promise.all(['Booking date', 'Start time', 'Minutes'].map(
        (label) => small.getByLabel(label).inputValue())), ['2031-03-21', '14:00', '60']);
    await saved();
    assert.equal(await page.getByLabel('Start date').inputValue(), '2031-03-21');
    assert.equal(await card.getAttribute('title'), `Job 88002 · ${MARKUP} · 14:00 · 60 min`);

    // Arrow Down on its grip asks for 15 minutes more.
    await card.locator('.qs-grip').focus();
    await page.keyboard.press('ArrowDown');
    await small.waitFor();
    assert.equal(await small.getByLabel('Minutes').inputValue(), '75');
    await saved();
    assert.equal(await card.getAttribute('title'), `Job 88002 · ${MARKUP} · 14:00 · 75 min`);
    assert.equal(await closed(page), null);
  });
});

test('F9 at an order\'s date in entry picks a time, which the booking review questions or the order\'s fields show', async () => {
  await signedIn({timezoneId: 'Pacific/Kiritimati'}, async (page) => {
    // Job 10901 of the workspace: two lines on VAN A, 2024-07-30 at 12-02.
    await step(page, () => page.evaluate(() => {
      const {app} = /** @type {any} */ (window);
      return app.task(() => app.followNavigation({entity: 'ORDERS', id: ['976']}));
    }));
    assert.equal(await shown(page, 'WORK_ORDER'), '10901');
    const idleAt = (/** @type {string} */ field) => page.waitForFunction((f) => {
      const {state} = /** @type {any} */ (window).app;
      return !state.busy && state.entry?.active === f;
    }, field);
    const booking = () => Promise.all(['SCHEDULER', 'WORK_DAY', 'WORK_DATE', 'WORK_TIME',
      'BEST_TIME'].map((field) => shown(page, field)));
    await step(page, () => page.keyboard.press('Control+e'));
    await page.locator('input[data-field="WORK_DATE"]').click();
    await idleAt('WORK_DATE');
    const before = await booking();
    /** @type {any[]} */
    const steps = [];
    page.on('request', (r) => {
      if (/^\/api\/entry\/[0-9a-f]+$/.test(new URL(r.url()).pathname)) steps.push(r.postDataJSON());
    });
    const dialog = page.getByRole('dialog', {name: 'Scheduling'});
    const working = dialog.locator('.qs-card.draft');
    /**
     * Opens the calendar with F9 and picks `time` on VAN A on 2031-03-19.
     * @param {string} time @param {string} [minutes]
     */
    const pickAt = async (time, minutes) => {
      await page.keyboard.press('F9');
      await dialog.getByRole('heading', {name: 'Calendar · 10901 · Choose a time'}).waitFor();
      await drawn(page);
      // The order's stored booking is drawn once, as the working one.
      assert.equal(await dialog.locator('.qs-card', {hasText: '10901'}).count(), 1);
      assert.match(await working.textContent() ?? '', /^10901 · 12:00/);
      await showDate(page, '2031-03-19');
      await dialog.getByRole('button', {name: `Book 03/19/2031 VAN A ${time}`}).click();
      assert.match(await working.textContent() ?? '', new RegExp(`^10901 · ${time}`));
      assert.equal(await working.evaluate((c) => c.closest('.qs-lane')?.getAttribute('data-date')),
          '2031-03-19');
      if (minutes) {
        await dialog.getByLabel('Minutes').fill(minutes);
        await dialog.getByLabel('Minutes').dispatchEvent('change');
      }
      await dialog.getByRole('button', {name: 'Review booking'}).click();
      await dialog.waitFor({state: 'detached'});
    };

    // Before the crew's hours: the review asks, and going back to review
    // it leaves the booking as it was.
    await pickAt('07:00');
    const question = page.locator('dialog.command-box');
    await question.getByRole('heading', {name: 'Review booking warnings'}).waitFor();
    assert.equal(await question.locator('p').first().textContent(),
        'Outside the configured crew / route hours on 2031-03-19.');
    await question.getByRole('button', {name: 'Review booking'}).click();
    await question.waitFor({state: 'detached'});
    await idleAt('WORK_DATE');
    assert.deepEqual(await booking(), before);

    // Within them, for 90 minutes: booked, and entry goes on at the best time.
    await pickAt('14:00', '90');
    await idleAt('BEST_TIME');
    const picks = steps.filter((body) => body.action === 'shortcut');
    assert.deepEqual(picks.map((body) => [body.name, body.args.temporary]),
        [['qs.calendar.pick', 'false'], ['qs.calendar.pick', 'false']]);
    const pick = JSON.parse(picks[1].args.pick);
    assert.deepEqual(
        [pick.date, pick.route, pick.mode, pick.start, pick.best_time, pick.minutes, pick.use_estimate],
        ['2031-03-19', 'VAN A', 'exact', '14:00', '14:00', 90, false]);
    assert.deepEqual(await booking(), ['VAN A', 'WED', '03/19/2031', '02-04', '14:00']);
  });
});

test('an invoiced job opened for its replacement is not offered the calendar', async () => {
  await signedIn({}, async (page) => {
    // Job 10016 of the workspace, invoiced as 30013 and paid.
    await step(page, () => page.evaluate(() => {
      const {app} = /** @type {any} */ (window);
      return app.task(() => app.followNavigation({entity: 'ORDERS', id: ['16']}));
    }));
    assert.equal(await shown(page, 'WORK_ORDER'), '10016');
    const calendar = page.getByRole('button', {name: 'F9 Calendar'});
    assert.equal(await calendar.isDisabled(), false);
    await page.keyboard.press('Control+e');
    for (const choice of ['Yes — modify invoice', 'Continue modifying']) {
      await page.locator('dialog.command-box').getByRole('button', {name: choice}).click();
    }
    await page.waitForFunction(() => {
      const {state} = /** @type {any} */ (window).app;
      return !state.busy && state.entry?.active === 'PO_NO';
    });
    assert.equal(await calendar.isDisabled(), true);
    /** @type {string[]} */
    const asked = [];
    page.on('request', (r) => {
      if (new URL(r.url()).pathname.startsWith('/api/window/')) asked.push(r.url());
    });
    await page.keyboard.press('F9');
    await settled(page);
    assert.equal(await page.getByRole('dialog', {name: 'Scheduling'}).count(), 0);
    assert.deepEqual(asked, []);
  });
});
