// The calendar window in headless chromium: the module as the server joins
// it, run against a loader the test answers by hand, in several browser
// time zones.
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {after, before, test} from 'node:test';

import {launchChromium} from '../../../../tessaly/web/shell/test/browser.mjs';

const piece = (name) => readFileSync(new URL(`../${name}`, import.meta.url), 'utf8');
const MODULE = `const boardCSS=${JSON.stringify(piece('board.css'))};\n${piece('board.js')}\n` +
    piece('elements.js') + piece('mobile.js') + piece('dialog.js');
const ORIGIN = 'http://calendar.test';

const hours = (start, end) => Array.from({length: 7}, () => ({start, end, closed: false,
  known: true}));
const slots = [['08-10', '08:00', '10:00'], ['10-12', '10:00', '12:00'], ['12-02', '12:00', '14:00'],
  ['02-04', '14:00', '16:00'], ['04-06', '16:00', '18:00']]
    .map(([label, start, end]) => ({label, start, end}));
const event = (over) => ({id: 11, version: 3, number: '5011', date: '2031-03-20', route: 'ZZCREW',
  kind: 'J', name: 'ACME', street: '1 MAIN ST', slot: '', start: '09:00', start_minute: 540,
  minutes: 60, posted: false, voided: false, timed: true, ...over});
const board = (over) => ({config: {slots, timezone: 'UTC', version: 4, source: 'test'},
  today: '2031-03-11', from: '2031-03-20', days: 1,
  routes: [{name: 'ZZCREW', symbol: 'A', version: 1, hours: hours('08:00', '18:00')}],
  events: [], notes: [], ...over});
const view = {days: 1, start: 7, hours: 12, version: 2, source: 'saved'};
const candidate = {config_version: 4, route: 'ZZCREW', date: '2031-03-20', mode: 'exact',
  start: '', slot: -1, minutes: 90, use_estimate: true};
const picker = (over) => ({can_move: true, number: '99001', board: board(), view,
  mode: 'timeline', route: 'ZZCREW  ', candidate, ...over});

/** @type {import('playwright-core').Browser} */
let browser;
before(async () => {
  browser = await launchChromium();
});
after(() => browser?.close());

// A page holding the module whose loader calls wait for the test:
// window.calls lists the queries, window.answer(i, value) settles call i
// and window.refuse(i, message) fails it.
async function openWindow({timezoneId = 'UTC', width = 1280} = {}) {
  const context = await browser.newContext({timezoneId, viewport: {width, height: 900}});
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.route(`${ORIGIN}/**`, (route) => {
    const url = new URL(route.request().url());
    if (url.pathname === '/window.mjs') {
      return route.fulfill({contentType: 'text/javascript', body: MODULE});
    }
    return route.fulfill({contentType: 'text/html',
      body: '<!doctype html><button id="opener">F9</button>'});
  });
  await page.goto(`${ORIGIN}/`);
  await page.evaluate(async () => {
    const w = /** @type {any} */ (window);
    w.calls = [];
    w.answer = (i, value) => w.calls[i].resolve(value);
    w.refuse = (i, message) => w.calls[i].reject(new Error(message));
    const load = (query, signal) => new Promise((resolve, reject) => {
      w.calls.push({query, resolve, reject});
      signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
    });
    document.getElementById('opener').focus();
    const module = await import('/window.mjs');
    w.finished = module.default(load).then((v) => {
      w.result = v;
      return true;
    });
  });
  return {page, context, errors};
}

const queries = (page) => page.evaluate(() => /** @type {any} */ (window).calls.map((c) => c.query));
const answer = (page, i, value) => page.evaluate(([i, v]) => /** @type {any} */ (window).answer(i, v),
    [i, value]);
const result = async (page) => {
  await page.waitForFunction(() => /** @type {any} */ (window).result !== undefined);
  return page.evaluate(() => /** @type {any} */ (window).result);
};

test('a picker picks a time and hands it back as the draft action', async () => {
  for (const timezoneId of ['Pacific/Kiritimati', 'Pacific/Pago_Pago', 'America/New_York']) {
    const {page, context, errors} = await openWindow({timezoneId});
    const dialog = page.getByRole('dialog', {name: 'Scheduling'});
    await dialog.getByText('Loading calendar…').waitFor();
    assert.deepEqual(await queries(page), [{}]);
    // 2031-03-09 is the day New York moves its clocks.
    await answer(page, 0, picker({board: board({from: '2031-03-09', days: 2})}));
    await dialog.getByRole('heading', {name: 'Calendar · 99001 · Choose a time'}).waitFor();
    assert.equal(await page.getByLabel('Start date').inputValue(), '2031-03-09');
    await page.getByRole('button', {name: 'Book 2031-03-10 ZZCREW 10:30'}).click();
    assert.equal(await dialog.getByRole('button', {name: 'Review booking'}).isVisible(), true);
    await page.getByLabel('Minutes').fill('120');
    await page.getByLabel('Minutes').dispatchEvent('change');
    await dialog.getByRole('button', {name: 'Review booking'}).click();
    const got = await result(page);
    assert.equal(got.temporary, 'false');
    const pick = JSON.parse(got.pick);
    assert.deepEqual([pick.date, pick.start, pick.best_time, pick.slot, pick.minutes,
      pick.use_estimate, pick.route], ['2031-03-10', '10:30', '10:30', -1, 120, false, 'ZZCREW']);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'opener');
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('Enter pressed as the window opens, or once it shows, sends nothing', async () => {
  const {page, context, errors} = await openWindow();
  const dialog = page.getByRole('dialog', {name: 'Scheduling'});
  await dialog.getByText('Loading calendar…').waitFor();
  assert.equal(await dialog.getByRole('button', {name: 'Apply view'}).isDisabled(), true);
  await page.keyboard.press('Enter');
  await answer(page, 0, picker());
  await dialog.getByRole('heading', {name: 'Calendar · 99001 · Choose a time'}).waitFor();
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  assert.deepEqual(await queries(page), [{}]);
  assert.equal(await dialog.getByRole('status').textContent(), '');
  assert.equal(await dialog.isVisible(), true);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the time grid places, clips, hatches and annotates', async () => {
  const {page, context, errors} = await openWindow();
  await answer(page, 0, {board: board({from: '2031-03-20', days: 2, routes: [{name: 'ZZCREW',
    hours: hours('08:00', '18:00')}], events: [event({id: 1}), event({id: 2, number: '5012',
    start: '09:30', start_minute: 570}), event({id: 3, number: '5013', start: '10:00',
    start_minute: 600}), event({id: 4, number: '5014', start: '23:30', start_minute: 1410})],
  notes: [{date: '2031-03-20', route: 'GLOBAL!', text: 'Holiday'}]}),
  view: {...view, days: 2, start: 0, hours: 24}, mode: 'timeline', route: '', can_move: true});
  const dialog = page.getByRole('dialog', {name: 'Scheduling'});
  await dialog.getByRole('heading', {name: 'Calendar'}).waitFor();
  const box = (number) => page.locator('.qs-card', {hasText: number}).evaluateAll((cards) =>
    cards.map((c) => ({top: c.offsetTop, height: c.offsetHeight, left: c.style.left,
      grip: Boolean(c.querySelector('.qs-grip'))})));
  assert.deepEqual((await box('5011'))[0], {top: 540 * 0.8, height: 48, left: 'calc(0% + 2px)',
    grip: true});
  assert.equal((await box('5012'))[0].left, 'calc(50% + 2px)');
  assert.equal((await box('5013'))[0].left, 'calc(0% + 2px)');
  const late = await box('5014');
  assert.deepEqual(late.map((c) => [c.top, c.height, c.grip]), [[1410 * 0.8, 24, false],
    [0, 24, true]]);
  assert.ok(await page.locator('.qs-unavailable').count() >= 4);
  assert.equal(await page.locator('.qs-lane .qs-notes').count(), 1);
  await context.close();

  const empty = await openWindow();
  await answer(empty.page, 0, {board: board({days: 2, routes: [], notes: [
    {date: '2031-03-20', route: 'global!', text: 'All hands'},
    {date: '2031-03-20', route: 'OTHER', text: 'Other crew'}]}),
  view: {...view, days: 2}, mode: 'timeline', route: ''});
  await empty.page.getByText('No crews / routes').first().waitFor();
  assert.equal(await empty.page.getByText('No crews / routes').count(), 2);
  assert.equal(await empty.page.getByText('Notes: All hands · Other crew').count(), 1);
  await empty.page.getByText('No bookings in this view.').waitFor();
  assert.deepEqual(errors, []);
  await empty.context.close();
});

test('rescheduling reviews, then books anyway, and reopens a rescheduled open order', async () => {
  const {page, context, errors} = await openWindow();
  await answer(page, 0, {can_move: true, current_id: 11, board: board({events: [event({}),
    event({id: 12, number: '5012', posted: true, start: '13:00', start_minute: 780})]}), view,
  mode: 'timeline', route: ''});
  const card = page.locator('.qs-card', {hasText: '5011'});
  await card.click({button: 'right'});
  const small = page.getByRole('dialog', {name: 'Reschedule'});
  await small.getByRole('heading', {name: 'Reschedule 5011'}).waitFor();
  await small.getByLabel('Start time').fill('19:00');
  await small.getByRole('button', {name: 'Review booking'}).click();
  assert.equal(await small.getByLabel('Minutes').isDisabled(), true);
  const preview = {candidate: {}, event: event({start: '19:00', name: '<img src=x onerror=alert(1)>'}),
    warnings: [{code: 'hours', message: 'Outside the configured crew / route hours on 2031-03-20.'}],
    fingerprint: 'fp1', today: '2031-03-11'};
  let sent = (await queries(page))[1];
  assert.deepEqual([sent.move.id, sent.move.version, sent.move.review, sent.move.keepDuration,
    sent.move.candidate.start, sent.move.candidate.use_estimate], [11, 3, undefined, false,
    '19:00', true]);
  await answer(page, 1, preview);
  await small.getByRole('button', {name: 'Book anyway'}).waitFor();
  assert.equal(await small.locator('img').count(), 0);
  await small.getByText('<img src=x onerror=alert(1)>', {exact: false}).waitFor();
  await small.getByRole('button', {name: 'Book anyway'}).click();
  sent = (await queries(page))[2];
  assert.deepEqual([sent.move.review, sent.move.candidate.approval], ['fp1', 'fp1']);
  await answer(page, 2, preview);
  await page.getByText('Loading calendar…').waitFor();
  assert.equal((await queries(page))[3].from, '2031-03-20');

  // The posted job neither drags nor reschedules.
  await answer(page, 3, {can_move: true, current_id: 11, board: board({events: [event({id: 12,
    number: '5012', posted: true})]}), view, mode: 'timeline', route: ''});
  await page.locator('.qs-card', {hasText: '5012'}).click({button: 'right'});
  await page.getByRole('dialog', {name: 'Booking details'}).waitFor();
  assert.equal(await page.getByRole('button', {name: 'Reschedule'}).count(), 0);
  await page.getByRole('dialog', {name: 'Booking details'}).getByRole('button', {name: 'Close'})
      .click();
  await page.getByRole('dialog', {name: 'Scheduling'}).getByRole('button', {name: 'Close'})
      .click();
  assert.deepEqual(await result(page), {navigation: {entity: 'ORDERS', id: ['11']}});
  assert.deepEqual(errors, []);
  await context.close();
});

test('a newer refresh drops the older ones; a refused refresh keeps the board', async () => {
  const {page, context, errors} = await openWindow();
  await answer(page, 0, {board: board(), view, mode: 'timeline', route: ''});
  const next = page.getByRole('button', {name: 'Next'});
  await next.click();
  assert.equal(await next.isDisabled(), true);
  for (const date of ['2031-03-25', '2031-03-26']) {
    await page.evaluate((d) => {
      const input = /** @type {HTMLInputElement} */ (document.querySelector('input[aria-label="Start date"]'));
      input.value = d;
      input.dispatchEvent(new Event('change'));
    }, date);
  }
  const sent = await queries(page);
  assert.deepEqual(sent.slice(1).map((q) => q.from), ['2031-03-21', '2031-03-25', '2031-03-26']);
  await answer(page, 3, {board: board({from: '2031-03-26', events: [event({date: '2031-03-26',
    number: '7777'})]}), view, mode: 'timeline', route: ''});
  await page.locator('.qs-card', {hasText: '7777'}).waitFor();
  await answer(page, 1, {board: board({from: '2031-03-21'}), view, mode: 'timeline', route: ''});
  assert.equal(await page.getByLabel('Start date').inputValue(), '2031-03-26');
  await next.click();
  await page.evaluate(() => /** @type {any} */ (window).refuse(4, 'That record no longer exists.'));
  await page.getByText('That record no longer exists.').waitFor();
  assert.equal(await page.getByLabel('Start date').inputValue(), '2031-03-26');
  assert.equal(await page.locator('.qs-card', {hasText: '7777'}).count(), 1);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the classic calendar sums slots and pages by its days', async () => {
  const {page, context, errors} = await openWindow();
  const routes = [{name: 'ZZCREW', symbol: 'A', hours: hours('08:00', '18:00')}];
  const classic = [event({slot: '08-10'}), event({slot: '08-10'}), event({slot: '08-10'}),
    event({slot: '08-10', kind: 'E'}), event({slot: '08-10', kind: 'E'}),
    event({slot: '08-10', kind: 'R'})];
  await answer(page, 0, {board: board({days: 7, routes, events: classic}), view: {...view, days: 7},
    mode: 'slots', route: ''});
  const cell = page.locator('.qs-slot-cell').first();
  await cell.waitFor();
  assert.equal(await cell.locator('.qs-symbols').textContent(), '3A2er');
  assert.equal(await cell.locator('.qs-figure').textContent(), '(6) 6');
  await cell.click();
  const details = page.getByRole('dialog', {name: '2031-03-20 · 08-10'});
  await details.waitFor();
  assert.equal(await details.locator('tbody tr').count(), 6);
  await details.getByRole('button', {name: 'Close'}).click();
  await page.getByRole('button', {name: 'Next'}).click();
  assert.deepEqual((await queries(page))[1], {from: '2031-03-27', days: 7});
  await answer(page, 1, {board: board({from: '2031-03-27', days: 1, routes}), view: {...view, days: 1},
    mode: 'slots', route: ''});
  await page.getByLabel('Calendar days').selectOption('1');
  assert.deepEqual((await queries(page))[2], {from: '2031-03-27', days: 1});
  assert.deepEqual(errors, []);
  await context.close();
});

test('a phone shows the agenda with large targets; Grid switches to the board', async () => {
  const {page, context, errors} = await openWindow({width: 400});
  await answer(page, 0, picker({board: board({events: [event({name: '"Q" & <b>x</b>'})]})}));
  const choose = page.getByRole('button', {name: 'Choose time'});
  await choose.waitFor();
  assert.ok((await choose.boundingBox()).height >= 44);
  await page.getByText('"Q" & <b>x</b>', {exact: false}).first().waitFor();
  assert.equal(await page.locator('.qs-agenda b').count(), 0);
  await page.getByRole('button', {name: 'Grid'}).click();
  await page.locator('.qs-lane').first().waitFor();
  await page.getByRole('button', {name: 'Agenda'}).click();
  await choose.waitFor();
  await page.getByRole('dialog', {name: 'Scheduling'}).getByRole('button', {name: 'Close'})
      .click();
  assert.equal(await result(page), null);
  assert.deepEqual(errors, []);
  await context.close();
});

test('dragging a card proposes its new time; a short or cancelled drag proposes nothing', async () => {
  const {page, context, errors} = await openWindow();
  await answer(page, 0, {can_move: true, board: board({events: [event({})]}), view,
    mode: 'timeline', route: ''});
  const card = page.locator('.qs-card', {hasText: '5011'});
  const box = await card.boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + 10;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y + 3);
  await page.mouse.up();
  await page.getByRole('dialog', {name: 'Booking details'}).waitFor();
  await page.getByRole('dialog', {name: 'Booking details'}).getByRole('button', {name: 'Close'})
      .click();

  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y + 8, {steps: 4});
  await page.mouse.move(x, y + 12.8 * 2, {steps: 4});
  await page.mouse.up();
  const small = page.getByRole('dialog', {name: 'Reschedule'});
  await small.waitFor();
  assert.equal(await small.getByLabel('Start time').inputValue(), '09:30');
  await small.getByRole('button', {name: 'Cancel'}).click();

  await card.dispatchEvent('pointerdown', {button: 0, pointerId: 7, clientX: x, clientY: y});
  await card.dispatchEvent('pointermove', {pointerId: 7, clientX: x, clientY: y + 40});
  await card.dispatchEvent('pointercancel', {pointerId: 7, clientX: x, clientY: y + 40});
  assert.equal(await page.getByRole('dialog', {name: 'Reschedule'}).count(), 0);

  const grip = card.locator('.qs-grip');
  await grip.focus();
  await page.keyboard.press('ArrowDown');
  await small.waitFor();
  assert.equal(await small.getByLabel('Minutes').inputValue(), '75');
  assert.deepEqual(errors, []);
  await context.close();
});

test('routes added as temporary stay listed; a calendar is removed as it was listed', async () => {
  const {page, context, errors} = await openWindow();
  await answer(page, 0, picker({}));
  await page.getByRole('button', {name: 'Add route'}).click();
  const add = page.getByRole('dialog', {name: 'Add route'});
  assert.equal(await add.getByLabel('Always available').isDisabled(), true);
  await add.getByLabel('Route name').fill('tmp1');
  await add.getByRole('button', {name: 'Add'}).click();
  assert.deepEqual((await queries(page))[1], {action: 'temporary', name: 'tmp1', confirmed: false});
  await answer(page, 1, {name: 'TMP1'});
  await answer(page, 2, picker({}));
  await page.getByRole('button', {name: 'Book 2031-03-20 TMP1 10:00'}).click();
  await page.getByRole('dialog', {name: 'Scheduling'}).getByRole('button', {name: 'Review booking'})
      .click();
  const got = await result(page);
  assert.equal(got.temporary, 'true');
  assert.equal(JSON.parse(got.pick).route, 'TMP1');
  await context.close();

  const classic = await openWindow();
  const row = {name: 'ZZCREW', date: '2031-03-01', id: '7', version: '2'};
  const reply = {can_remove: true, definitions: [row], board: board({days: 7}),
    view: {...view, days: 7}, mode: 'slots', route: ''};
  await answer(classic.page, 0, reply);
  await classic.page.locator('.qs-slot-cell').first().waitFor();
  assert.deepEqual(classic.errors, []);
  const remove = classic.page.getByRole('button', {name: 'Remove calendar'});
  await remove.waitFor();
  assert.equal(await remove.isDisabled(), true);
  await classic.page.getByLabel('Calendar', {exact: true}).selectOption('ZZCREW');
  await remove.click();
  const confirm = classic.page.getByRole('dialog', {name: 'Remove calendar?'});
  await confirm.getByText('Mark the ZZCREW calendar opened 2031-03-01 as deleted? Orders, ' +
      'routes and other dates stay unchanged.').waitFor();
  await confirm.getByRole('button', {name: 'Remove'}).click();
  assert.deepEqual((await queries(classic.page))[1], {action: 'remove', name: '', delete: row,
    confirmed: true});
  await answer(classic.page, 1, {problem: 'This calendar changed. Reopen the calendar and ' +
      'select it again.'});
  await confirm.getByText('This calendar changed.', {exact: false}).waitFor();
  assert.deepEqual([...errors, ...classic.errors], []);
  await classic.context.close();
});
