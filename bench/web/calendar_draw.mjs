// Times drawing a week of the calendar's time grid (seven days, ten routes,
// 2,000 timed jobs, 07:00 to 19:00) in headless chromium against drawing
// the same week with no jobs, in the same page: each is the median of 10
// draws, laid out to the end, and is reported as a ratio to the empty week.
// Run: node bench/web/calendar_draw.mjs
import {readFileSync} from 'node:fs';

import {chromium} from 'playwright-core';

const piece = (name) => readFileSync(
    new URL(`../../quillstone/tessalyqs/calendar_web/${name}`, import.meta.url), 'utf8');
const MODULE = `const boardCSS=${JSON.stringify(piece('board.css'))};\n${piece('board.js')}\n` +
    piece('elements.js') + piece('mobile.js') + piece('dialog.js') +
    '\nexport {boardCSS, calendarBoardView};';
const ORIGIN = 'http://calendar.bench';
const RUNS = 10;

const browser = await chromium.launch({executablePath: '/usr/bin/chromium', headless: true,
                                       args: ['--disable-gpu', '--no-first-run']});
try {
  const page = await browser.newPage({viewport: {width: 1280, height: 800}});
  await page.route(`${ORIGIN}/**`, (route) => {
    const url = new URL(route.request().url());
    if (url.pathname === '/board.mjs') {
      return route.fulfill({contentType: 'text/javascript', body: MODULE});
    }
    return route.fulfill({contentType: 'text/html', body: '<!doctype html><main></main>'});
  });
  await page.goto(`${ORIGIN}/`);
  const medians = await page.evaluate(async (runs) => {
    const {boardCSS, calendarBoardView} = await import('/board.mjs');
    const style = document.createElement('style');
    style.textContent = boardCSS;
    document.head.append(style);
    const hours = Array.from({length: 7}, () => ({start: '08:00', end: '17:00', closed: false,
      known: true}));
    const routes = Array.from({length: 10}, (_, n) => ({name: `ROUTE ${n}`, symbol: '', hours}));
    const events = Array.from({length: 2000}, (_, n) => {
      const minute = 480 + (n * 37) % 540;
      return {id: n + 1, version: 1, number: String(100000 + n),
        date: `2030-01-${String(7 + n % 7).padStart(2, '0')}`, route: `ROUTE ${n % 10}`,
        kind: 'J', name: `CUSTOMER ${n}`, street: '', slot: '', minutes: 90, timed: true,
        start: `${String(Math.floor(minute / 60)).padStart(2, '0')}:${String(minute % 60)
            .padStart(2, '0')}`, start_minute: minute, posted: false, voided: false};
    });
    const board = (list) => ({config: {slots: []}, from: '2030-01-07', days: 7, routes,
      events: list, notes: []});
    const options = {mode: 'timeline', start: 7, end: 19, bookable: true, onPick() {},
      onOpen() {}, onPropose() {}, onModify() {}};
    const draw = (b) => {
      const started = performance.now();
      const root = calendarBoardView(b, options);
      document.querySelector('main').append(root);
      void root.offsetHeight;
      const took = performance.now() - started;
      root.remove();
      return took;
    };
    const median = (b) => {
      const times = Array.from({length: runs}, () => draw(b)).sort((x, y) => x - y);
      return times[Math.floor(runs / 2)];
    };
    median(board(events));
    return {full: median(board(events)), empty: median(board([]))};
  }, RUNS);
  console.log(`calendar week draw: ${medians.full.toFixed(1)} ms with 2,000 jobs, ` +
      `${medians.empty.toFixed(1)} ms empty, ratio ${(medians.full / medians.empty).toFixed(2)}`);
} finally {
  await browser.close();
}
