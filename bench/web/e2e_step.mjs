// Times one field step of the shell against the real server: the program
// shell_e2e_server (the framework's web server with password sign-in over
// the web tests' engine), signed in and editing an order in headless
// chromium. A step is from Tab at the active GET until the next GET is
// active and its frame painted; the baseline is a bare api() request that
// reads the same entry again (GET /api/entry/{draft}), on the same server
// in the same run. Each is the median of 50 runs; the ratio is printed.
// The program's path comes from TY_SHELL_E2E_SERVER (scripts/bench sets
// it), else the bench build's.
// Run: node bench/web/e2e_step.mjs
import {fileURLToPath} from 'node:url';

import {launchChromium} from '../../tessaly/web/shell/test/browser.mjs';
import {signIn, startServer} from '../../tessaly/web/shell/test/e2e.mjs';

const RUNS = 50;

process.env.TY_SHELL_E2E_SERVER ??=
    fileURLToPath(new URL('../../build/bench/tessaly/web/shell/shell_e2e_server', import.meta.url));

/** @param {number[]} list */
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

const server = await startServer();
const browser = await launchChromium();
try {
  const context = await browser.newContext({viewport: {width: 1280, height: 800}});
  const page = await context.newPage();
  await signIn(page, server.url);
  await page.keyboard.press('Control+e');
  await page.waitForFunction(
      () => document.querySelector('.frame-shell')?.getAttribute('aria-busy') === 'false' &&
          document.activeElement?.getAttribute('data-entry-active') === 'true');
  const times = await page.evaluate(async (runs) => {
    const {api} = await import('/assets/dom.mjs');
    const {state} = await import('/assets/app.mjs');
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
    const active = () => document.activeElement?.getAttribute('data-field') ?? '';
    /**
     * Presses Tab (Shift+Tab back) and waits until another GET is active,
     * the shell idle and the frame painted.
     * @param {boolean} back
     */
    const tab = async (back) => {
      const from = active();
      document.activeElement?.dispatchEvent(new KeyboardEvent(
          'keydown', {key: 'Tab', shiftKey: back, bubbles: true, cancelable: true}));
      await new Promise((resolve) => {
        const wait = () => active() !== from && active() !== '' &&
                document.activeElement?.getAttribute('data-entry-active') === 'true' &&
                document.querySelector('.frame-shell')?.getAttribute('aria-busy') === 'false' ?
            resolve(undefined) :
            setTimeout(wait);
        wait();
      });
      await frame();
    };
    /** @type {{step: number[], request: number[], from: string, to: string}} */
    const times = {step: [], request: [], from: active(), to: ''};
    for (let r = 0; r < runs; r++) {
      const start = performance.now();
      await tab(false);
      times.step.push(performance.now() - start);
      times.to = active();
      // Back, untimed, so that every step is the same one.
      await tab(true);
      const bare = performance.now();
      await api('GET', `/api/entry/${state.row.draft}`);
      times.request.push(performance.now() - bare);
    }
    return times;
  }, RUNS);
  await context.close();

  const step = median(times.step);
  const request = median(times.request);
  console.log(`median of ${RUNS} runs against shell_e2e_server (ms), Tab from ${times.from} to ${
      times.to}:`);
  console.log(`  one field step (Tab)     ${step.toFixed(1).padStart(7)}  bare api()  ${
      request.toFixed(1).padStart(7)}  ratio ${(step / request).toFixed(2)}`);
} finally {
  await browser.close();
  await server.kill();
}
