// Times the shell's boot and one field step in headless chromium, with the
// test server answering every request at once. Boot: from the start of the
// navigation to the first frame painted with the first record's form,
// against a static page holding the same style sheets and the same form
// as plain HTML. Field step: from Tab at the active GET to the frame
// painted with the next GET active, against a bare api() request to the
// same route. Each is the median of 15 runs; the ratios are printed.
// Run: node bench/web/boot.mjs
import {appSchema, D, draft, scriptWorld, wire} from '../../tessaly/web/shell/test/app-world.mjs';
import {launchChromium} from '../../tessaly/web/shell/test/browser.mjs';
import {startServer} from '../../tessaly/web/shell/test/server.mjs';

const RUNS = 15;

/** @param {number[]} list */
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

// Notes, in the page, the time of the first frame painted once a selector
// matches, counted from the start of the navigation.
const PAINT_WATCH = `
  new MutationObserver((_, observer) => {
    if (!document.querySelector('#record [data-field="code"]')) return;
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => (window.painted = performance.now())));
  }).observe(document, {childList: true, subtree: true});`;

const server = await startServer();
const browser = await launchChromium();
try {
  scriptWorld(server);
  const context = await browser.newContext({viewport: {width: 1280, height: 800}});
  await context.addInitScript(PAINT_WATCH);

  // The static twin: the page as served, with the booted form in its place
  // and no module.
  const probe = await context.newPage();
  await probe.goto(`${server.url}/`);
  await probe.waitForFunction(() => /** @type {any} */ (window).painted);
  const frame = await probe.evaluate(() => {
    const copy =
        /** @type {HTMLElement} */ (document.querySelector('.frame-shell')?.cloneNode(true));
    return copy.outerHTML;
  });
  await probe.close();
  const html = `<!doctype html><html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1"><title>Static</title>
<link rel="stylesheet" href="/assets/components.css">
<link rel="stylesheet" href="/assets/shell.css">
<link rel="stylesheet" href="/assets/mobile.css">
</head><body>${frame}</body></html>`;
  server.script(
      'GET', '/static.html', {body: html, headers: {'Content-Type': 'text/html; charset=utf-8'}});

  /** @param {string} path */
  const paintTime = async (path) => {
    const page = await context.newPage();
    await page.goto(server.url + path);
    const at = await page.waitForFunction(() => /** @type {any} */ (window).painted);
    const time = Number(await at.jsonValue());
    await page.close();
    return time;
  };
  /** @type {Record<string, number[]>} */
  const boot = {shell: [], static: []};
  for (let r = 0; r < RUNS; r++) {
    boot.shell.push(await paintTime('/'));
    boot.static.push(await paintTime('/static.html'));
  }

  // One field step: the READ answers the other GET each time.
  let at = 'code';
  scriptWorld(server, {
    'GET /api/schema': {json: appSchema()},
    'GET /api/session/context': {
      json: {
        scope: 'frame-1',
        depth: 1,
        business_date: '2026-12-21',
        current: wire({active: 'code', picture: '', buffer: 'ALPHA'}),
        view: {key: '', form: 'main', page: 0, include_deleted: false},
      },
    },
    [`POST /api/entry/${D}`]: (r) => {
      if (JSON.parse(r.body).action === 'next') at = at === 'code' ? 'memo' : 'code';
      return {json: {...wire({active: at, picture: '', buffer: ''}), draft: draft()}};
    },
  });
  const page = await context.newPage();
  await page.addInitScript(() => sessionStorage.setItem('tessaly-session', 'frame-1'));
  await page.goto(`${server.url}/`);
  await page.waitForFunction(
      () => document.querySelector('.frame-shell')?.getAttribute('aria-busy') === 'false' &&
          document.activeElement?.getAttribute('data-field') === 'code');
  const steps = await page.evaluate(async ([runs, draft]) => {
    const {api} = await import('/assets/dom.mjs');
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
    /** @type {{step: number[], request: number[]}} */
    const times = {step: [], request: []};
    for (let r = 0; r < runs; r++) {
      const from = document.activeElement?.getAttribute('data-field');
      const to = from === 'code' ? 'memo' : 'code';
      const start = performance.now();
      document.activeElement?.dispatchEvent(
          new KeyboardEvent('keydown', {key: 'Tab', bubbles: true, cancelable: true}));
      await new Promise((resolve) => {
        const wait = () => document.activeElement?.getAttribute('data-field') === to &&
                document.querySelector('.frame-shell')?.getAttribute('aria-busy') === 'false' ?
            resolve(undefined) :
            setTimeout(wait);
        wait();
      });
      await frame();
      times.step.push(performance.now() - start);
      const bare = performance.now();
      await api('POST', `/api/entry/${draft}`, {action: 'probe'});
      times.request.push(performance.now() - bare);
    }
    return times;
  }, /** @type {[number, string]} */ ([RUNS, D]));
  await page.close();
  await context.close();

  const shell = median(boot.shell);
  const plain = median(boot.static);
  const step = median(steps.step);
  const request = median(steps.request);
  console.log(`median of ${RUNS} runs (ms):`);
  console.log(`  boot to the first form   ${shell.toFixed(1).padStart(7)}  static page ${
      plain.toFixed(1).padStart(7)}  ratio ${(shell / plain).toFixed(2)}`);
  console.log(`  one field step (Tab)     ${step.toFixed(1).padStart(7)}  bare api()  ${
      request.toFixed(1).padStart(7)}  ratio ${(step / request).toFixed(2)}`);
} finally {
  await browser.close();
  await server.close();
}
