// Times typing into PICTURE GETs against a plain input of the same page:
// 200 characters by real key events into a bound character GET and a bound
// numeric GET (Insert mode, painted caret) and into a plain text input, in
// headless chromium. Reports per keystroke the wall time of the key events
// and the time in the page from keydown to the input's input event, each
// also as a ratio to the plain input. Run: node bench/web/picture_typing.mjs
import {launchChromium} from '../../tessaly/web/shell/test/browser.mjs';
import {startServer} from '../../tessaly/web/shell/test/server.mjs';

const KEYS = 200;
const ROUNDS = 5;
// The numeric GET holds nine digits, so its 200 characters are typed in
// runs of eight into the whole selected value.
const RUN = 8;

const server = await startServer();
const browser = await launchChromium();
try {
  const page = await browser.newPage();
  await page.goto(`${server.url}/test/picture.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  await page.evaluate(async (width) => {
    // @ts-ignore: set by the test page
    const picture =
        /** @type {typeof import('../../tessaly/web/shell/picture.mjs')} */ (window.shellModule);
    const {installPictureCaret} = await import('/assets/picture-caret.mjs');
    for (const id of ['plain', 'character', 'numeric']) {
      const input = document.createElement('input');
      input.id = id;
      input.size = 40;
      document.body.append(input);
    }
    picture.bindPictureInput(
        /** @type {HTMLInputElement} */ (document.getElementById('character')), 'X'.repeat(width));
    picture.bindPictureInput(
        /** @type {HTMLInputElement} */ (document.getElementById('numeric')), '999999999.99',
        {numeric: true, numericWidth: 11, scale: 2});
    picture.setPictureInsertMode(true);
    installPictureCaret();
    /** @type {number[]} */
    const spans = [];
    let down = 0;
    window.addEventListener('keydown', () => (down = performance.now()), {capture: true});
    window.addEventListener('input', () => down && spans.push(performance.now() - down));
    // @ts-ignore: read by the bench
    window.spans = spans;
  }, KEYS);

  /**
   * Types 200 characters into one input; answers the wall and in-page
   * milliseconds per keystroke.
   * @param {string} id
   */
  const typeInto = async (id) => {
    await page.evaluate((id) => {
      const input = /** @type {HTMLInputElement} */ (document.getElementById(id));
      input.focus();
      input.select();
      // @ts-ignore: kept by the page
      window.spans.length = 0;
    }, id);
    const runs = id === 'numeric' ? KEYS / RUN : 1;
    const text = id === 'numeric' ? '12345678' : 'abcdefghij'.repeat(KEYS / 10);
    let wall = 0;
    for (let r = 0; r < runs; r++) {
      await page.evaluate(
          (id) => /** @type {HTMLInputElement} */ (document.getElementById(id)).select(), id);
      const start = performance.now();
      await page.keyboard.type(text);
      wall += performance.now() - start;
    }
    // @ts-ignore: kept by the page
    const spans = /** @type {number[]} */ (await page.evaluate(() => window.spans));
    if (spans.length !== KEYS)
      throw new Error(`${id}: ${spans.length} input events for ${KEYS} keys`);
    return {wall: wall / KEYS, page: spans.reduce((a, b) => a + b, 0) / KEYS};
  };

  /** @type {Record<string, {wall: number, page: number}[]>} */
  const results = {plain: [], character: [], numeric: []};
  for (let round = 0; round < ROUNDS; round++) {
    for (const id of Object.keys(results)) results[id].push(await typeInto(id));
  }
  const median =
      (/** @type {number[]} */ xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const plain = {
    wall: median(results.plain.map((r) => r.wall)),
    page: median(results.plain.map((r) => r.page))
  };
  for (const [id, rounds] of Object.entries(results)) {
    const wall = median(rounds.map((r) => r.wall));
    const inPage = median(rounds.map((r) => r.page));
    console.log(
        `${id.padEnd(10)} wall ${wall.toFixed(3)} ms/key (x${(wall / plain.wall).toFixed(2)})  ` +
        `in page ${inPage.toFixed(3)} ms/key (x${(inPage / plain.page).toFixed(2)})`);
  }
} finally {
  await browser.close();
  await server.close();
}
