// Times the Help lookup browser in headless chromium: a Help page of 500
// rows painted by browseDialog, against a plain table of the same 500
// rows built with `el` in the same page; and the time from the last of ten
// fast keystrokes in a search box (each answer held 20 ms by the server)
// until its rows are painted, against one bare request of the same page.
// Each is the median of 10 runs and is reported as a ratio to its plain
// counterpart.
// Run: node bench/web/help_page.mjs
import {launchChromium} from '../../tessaly/web/shell/test/browser.mjs';
import {startServer} from '../../tessaly/web/shell/test/server.mjs';

const ROWS = 500;
const RUNS = 10;
const KEYS = 10;
const HOLD_MS = 20;

const server = await startServer();
server.script('GET', '/bench/help', (request) => {
  const text = new URL(request.path, 'http://x').searchParams.get('text') ?? '';
  const rows = Array.from({length: 25}, (_, i) => ({
                                          id: [String(i)],
                                          version: 1,
                                          values: {code: `${text}${i}`, name: `Name ${i}`},
                                          cursor: [String(i)],
                                        }));
  return {wait: HOLD_MS, json: {columns: [{field: 'code', title: 'Code'}], rows}};
});
const browser = await launchChromium();
try {
  const page = await browser.newPage({viewport: {width: 1280, height: 800}});
  await page.goto(`${server.url}/test/lookup.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  const medians = await page.evaluate(async ({count, runs, keys}) => {
    // @ts-ignore: set by the test page
    const lookup =
        /** @type {typeof import('../../tessaly/web/shell/lookup.mjs')} */ (window.shellModule);
    const {el} = await import('/assets/dom.mjs');
    const columns = [
      {field: 'code', title: 'Code'}, {field: 'name', title: 'Name'}, {field: 'city', title: 'City'}
    ];
    const rows = Array.from(
        {length: count}, (_, i) => ({
                           id: [String(i)],
                           version: 1,
                           values: {code: `C${i}`, name: `Name ${i}`, city: `City ${i % 40}`},
                           cursor: [String(i)],
                         }));
    const page = {title: 'Bench', columns, rows, next: true, previous: false};
    /** @param {number[]} list */
    const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const shownRows = () => document.querySelectorAll('.lookup-table tbody tr').length;
    /** @param {() => boolean} done */
    const until = (done) => new Promise((resolve) => {
      const look = () => (done() ? resolve(performance.now()) : setTimeout(look, 0));
      look();
    });
    const close = () => document.querySelector('dialog.lookup-dialog')?.close();

    const plain = () => {
      const start = performance.now();
      const table =
          el('table', null,
             el('thead', null, el('tr', null, columns.map((c) => el('th', null, c.title)))),
             el('tbody', null,
                rows.map(
                    (r) => el('tr', null, columns.map((c) => el('td', null, r.values[c.field]))))));
      document.body.append(table);
      table.getBoundingClientRect();
      const took = performance.now() - start;
      table.remove();
      return took;
    };
    const browse = async () => {
      const start = performance.now();
      void lookup.browseDialog({load: async () => page, onChoose: () => undefined});
      const end = await until(() => shownRows() === count);
      document.querySelector('.lookup-table')?.getBoundingClientRect();
      close();
      return Number(end) - start;
    };
    const bare = async () => {
      const start = performance.now();
      const answer = await fetch('/bench/help?text=x');
      await answer.json();
      return performance.now() - start;
    };
    const typing = async () => {
      void lookup.browseDialog({
        load: async (request, signal) => {
          const answer =
              await fetch(`/bench/help?text=${encodeURIComponent(request.text)}`, {signal});
          return answer.json();
        },
        onChoose: () => undefined,
      });
      await until(() => shownRows() === 25);
      const box =
          /** @type {HTMLInputElement} */ (document.querySelector('.lookup-searches input'));
      let start = 0;
      for (let k = 1; k <= keys; k++) {
        box.value = 'k'.repeat(k);
        start = performance.now();
        box.dispatchEvent(
            new InputEvent('input', {bubbles: true, inputType: 'insertText', data: 'k'}));
      }
      const wanted = `${'k'.repeat(keys)}0`;
      const end = await until(
          () => document.querySelector('.lookup-table tbody td')?.textContent === wanted);
      close();
      return Number(end) - start;
    };

    /** @type {Record<string, number[]>} */
    const times = {plain: [], browse: [], bare: [], typing: []};
    for (let r = 0; r < runs; r++) {
      times.plain.push(plain());
      await frame();
      times.browse.push(await browse());
      await frame();
      times.bare.push(await bare());
      times.typing.push(await typing());
      await frame();
    }
    return Object.fromEntries(Object.entries(times).map(([k, v]) => [k, median(v)]));
  }, {count: ROWS, runs: RUNS, keys: KEYS});
  console.log(`Help page of ${ROWS} rows and ${KEYS} keystrokes, median of ${RUNS} runs (ms):`);
  console.log(`  plain table ${medians.plain.toFixed(2).padStart(8)}`);
  console.log(`  browse      ${medians.browse.toFixed(2).padStart(8)}  ${
      (medians.browse / medians.plain).toFixed(2)} of the plain table`);
  console.log(`  bare fetch  ${medians.bare.toFixed(2).padStart(8)}`);
  console.log(`  last key    ${medians.typing.toFixed(2).padStart(8)}  ${
      (medians.typing / medians.bare).toFixed(2)} of the bare request`);
} finally {
  await browser.close();
  await server.close();
}
