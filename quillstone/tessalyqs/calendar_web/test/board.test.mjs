// The pure functions of the calendar window, run on the module text joined
// as the server joins it, with the functions under test exported.
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {test} from 'node:test';

const piece = (name) => readFileSync(new URL(`../${name}`, import.meta.url), 'utf8');
const module = `const boardCSS=${JSON.stringify(piece('board.css'))};\n${piece('board.js')}\n` +
    piece('elements.js') + piece('mobile.js') + piece('dialog.js');
const exported = `${module}\nexport {calendarPoint, calendarPlacements, calendarClassicSummary, ` +
    `calendarUnavailableRanges, calendarEventTitle, calendarGestureProposal, calendarCounts, ` +
    `calendarRelevantEvents, calendarPickProposal, calendarReviewedProposal, calendarPagedFrom, ` +
    `calendarMovable};`;
const cal = await import(`data:text/javascript;base64,${Buffer.from(exported).toString('base64')}`);

const job = (over) => ({id: 1, number: '100', date: '2031-03-10', route: 'ALPHA', kind: 'J',
  name: 'ACME', start: '09:00', start_minute: 540, minutes: 60, timed: true, ...over});

test('points carry minutes past midnight into later dates, whatever the zone', () => {
  for (const zone of ['Pacific/Kiritimati', 'Pacific/Pago_Pago', 'America/New_York']) {
    process.env.TZ = zone;
    assert.deepEqual(cal.calendarPoint('2031-03-09', 1500), {date: '2031-03-10', start: '01:00'});
    assert.deepEqual(cal.calendarPoint('2031-03-09', -30), {date: '2031-03-08', start: '23:30'});
    assert.deepEqual(cal.calendarPoint('2031-12-31', 1440 * 2 + 5),
                     {date: '2032-01-02', start: '00:05'});
  }
  delete process.env.TZ;
});

test('placements cluster overlapping jobs into columns and clip them to the window', () => {
  const three = [job({id: 1}), job({id: 2, start_minute: 570}), job({id: 3, start_minute: 600})];
  const placed = cal.calendarPlacements(three, '2031-03-10', 0, 1440);
  assert.deepEqual(placed.map((p) => [p.event.id, p.column, p.columns]),
                   [[1, 0, 2], [2, 1, 2], [3, 0, 2]]);
  const late = job({id: 9, start_minute: 1410, minutes: 60});
  const first = cal.calendarPlacements([late], '2031-03-10', 0, 1440)[0];
  const second = cal.calendarPlacements([late], '2031-03-11', 0, 1440)[0];
  assert.deepEqual([first.start, first.end, first.realEnd <= 1440], [1410, 1440, false]);
  assert.deepEqual([second.start, second.end, second.realEnd <= 1440], [0, 30, true]);
  assert.deepEqual(cal.calendarPlacements([job({timed: false})], '2031-03-10', 0, 1440), []);
});

test('unavailable ranges follow the route hours of each weekday', () => {
  const hours = (entry) => Array.from({length: 7}, () => entry);
  const open = {hours: hours({start: '08:00', end: '18:00', known: true, closed: false})};
  // 2031-03-10 is a Monday.
  assert.deepEqual(cal.calendarUnavailableRanges(open, '2031-03-10', 420, 1140),
                   [{start: 420, end: 480}, {start: 1080, end: 1140}]);
  assert.deepEqual(cal.calendarUnavailableRanges({hours: hours({known: false})}, '2031-03-10', 0,
                                                 1440), []);
  assert.deepEqual(cal.calendarUnavailableRanges({hours: hours({known: true, closed: true})},
                                                 '2031-03-10', 1200, 1560),
                   [{start: 1200, end: 1440}, {start: 1440, end: 1560}]);
});

test('classic summaries count the jobs holding a slot and write symbols once each', () => {
  const routes = [{name: 'ALPHA', symbol: 'A'}, {name: 'BETA', symbol: ''}];
  // A job invoiced ahead of its work date still holds its slot; a voided
  // one does not.
  const events = [job({}), job({}), job({route: 'alpha '}), job({kind: 'E'}), job({kind: 'E'}),
    job({kind: 'R', route: 'BETA'}), job({route: 'BETA'}), job({posted: true}),
    job({posted: true, voided: true}), job({parent_saved: true}), job({kind: 'X'})];
  assert.deepEqual(cal.calendarClassicSummary(events, routes, 'BETA'),
                   {total: 8, current: 2, jobs: 5, estimates: 2, redos: 1, symbols: '4A2er?'});
  assert.equal(cal.calendarClassicSummary(events.slice(0, 6), routes, '').symbols, '3A2er');
  assert.equal(cal.calendarCounts(events),
               '4 Jobs · 2 Estimates · 1 Redos · 1 Invoiced · 1 Voided');
});

test('event titles name the kind, the time and the status', () => {
  const cases = [
    [job({}), 'Job 100 · ACME · 09:00 · 60 min'],
    [job({kind: 'E', name: '', start: '', slot: '08-10'}), 'Estimate 100 · No name · 08-10 · 60 min'],
    [job({kind: 'R', start: '', posted: true, voided: true}),
     'Redo 100 · ACME · Time needs review · 60 min · Voided'],
    [job({parent_draft: true, parent_saved: true}),
     'Current Order (saved and draft) 100 · ACME · 09:00 · 60 min'],
    [job({parent_saved: true, posted: true}),
     'Current Order saved booking 100 · ACME · 09:00 · 60 min · Invoiced'],
    [job({name: '<img src=x onerror=alert(1)> & "q"'}),
     'Job 100 · <img src=x onerror=alert(1)> & "q" · 09:00 · 60 min'],
  ];
  for (const [event, title] of cases) assert.equal(cal.calendarEventTitle(event), title);
});

test('gestures snap to 15 minutes and keep lengths within 30 to 59999', () => {
  const event = job({start_minute: 1380, start: '23:00'});
  const move = (targetMinute, targetDay = '2031-03-10') => cal.calendarGestureProposal(event,
      {kind: 'move', originDay: '2031-03-10', originMinute: 1390, targetDay, targetMinute,
       targetRoute: 'BETA'});
  assert.deepEqual(move(1397), {date: '2031-03-10', start: '23:00', route: 'BETA', mode: 'exact',
                                minutes: 60});
  assert.equal(move(1398).start, '23:15');
  assert.deepEqual([move(1450).date, move(1450).start], ['2031-03-11', '00:00']);
  assert.deepEqual([move(70, '2031-03-11').date, move(70, '2031-03-11').start],
                   ['2031-03-11', '01:00']);
  const resize = (targetMinute) => cal.calendarGestureProposal(event,
      {kind: 'resize', targetDay: '2031-03-10', targetMinute}).minutes;
  assert.deepEqual([resize(1300), resize(1470), resize(1477)], [30, 90, 90]);
  const key = (minutes, step) => cal.calendarGestureProposal(job({minutes}),
      {kind: 'key', step}).minutes;
  assert.deepEqual([key(30, -15), key(45, 15), key(59999, 15)], [30, 60, 59999]);
  assert.deepEqual(cal.calendarGestureProposal(event, {kind: 'key', step: 15}),
                   {date: '2031-03-10', route: 'ALPHA', start: '23:00', mode: 'exact',
                    minutes: 75, use_estimate: false, update_estimate: true});
});

test('relevant events: the board days or a visible time; classic drops voided jobs', () => {
  const board = {from: '2031-03-10', days: 1, events: [job({id: 1}), job({id: 2, voided: true}),
    job({id: 3, date: '2031-03-09', start_minute: 1410}), job({id: 4, date: '2031-03-12'})]};
  assert.deepEqual(cal.calendarRelevantEvents(board, 0, 24, 'timeline').map((e) => e.id),
                   [1, 2, 3]);
  assert.deepEqual(cal.calendarRelevantEvents(board, 7, 19, 'slots').map((e) => e.id), [1]);
});

test('picks and reviewed proposals keep or drop what the candidate carried', () => {
  const candidate = {route: 'ALPHA', route_token: 't', date: '2031-03-10', mode: 'exact',
    start: '09:00', slot: -1, minutes: 90, use_estimate: true, approval: 'f', config_version: 2};
  const same = cal.calendarPickProposal(candidate, {date: '2031-03-11', start: '10:00',
    route: 'alpha', mode: 'exact'}, []);
  assert.equal(same.route_token, 't');
  assert.equal(same.approval, undefined);
  assert.deepEqual([same.best_time, same.slot, same.clear, same.temporary], ['10:00', -1, false,
    false]);
  const other = cal.calendarPickProposal(candidate, {date: '2031-03-11', start: '10:00',
    route: 'NEW1', mode: 'exact'}, ['new1']);
  assert.equal(other.route_token, undefined);
  assert.equal(other.temporary, true);
  assert.equal(cal.calendarReviewedProposal(same, candidate, 90, '10:15').use_estimate, true);
  const changed = cal.calendarReviewedProposal(same, candidate, 91, '10:15');
  assert.deepEqual([changed.use_estimate, changed.start, changed.best_time], [false, '10:15',
    '10:15']);
});

test('paging moves a classic week by its days and everything else by one day', () => {
  const board = {from: '2031-03-10', days: 7};
  assert.equal(cal.calendarPagedFrom(board, true, false, 1), '2031-03-17');
  assert.equal(cal.calendarPagedFrom({...board, days: 1}, true, false, 1), '2031-03-11');
  assert.equal(cal.calendarPagedFrom(board, false, false, -1), '2031-03-09');
  assert.equal(cal.calendarPagedFrom(board, true, true, 1), '2031-03-11');
});

test('only movable jobs: rights, not read-only, a stored identity, not the open order', () => {
  const current = {can_move: true, current_id: 7, candidate: {}};
  assert.equal(cal.calendarMovable(job({id: 5}), current), true);
  assert.equal(cal.calendarMovable(job({id: 7}), current), false);
  assert.equal(cal.calendarMovable(job({id: 7}), {...current, candidate: undefined}), true);
  assert.equal(cal.calendarMovable(job({id: 5, posted: true}), current), false);
  assert.equal(cal.calendarMovable(job({id: -1}), current), false);
  assert.equal(cal.calendarMovable(job({id: 5}), {...current, can_move: false}), false);
});
