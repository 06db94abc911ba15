// The reader in a real browser: a book framed by a page of the same origin,
// served with the guide's own headers.
import assert from 'node:assert/strict';
import {readFile} from 'node:fs/promises';
import {createServer} from 'node:http';
import {after, before, test} from 'node:test';
import {fileURLToPath} from 'node:url';

import {launchChromium, withPage} from '../../web/shell/test/browser.mjs';

const READER = fileURLToPath(new URL('../reader/', import.meta.url));

const FILE_HEADERS = {
  'X-Frame-Options': 'SAMEORIGIN',
  'X-Content-Type-Options': 'nosniff',
  'Content-Security-Policy':
      'default-src \'self\'; img-src \'self\' data:; style-src \'self\'; script-src \'self\'; frame-ancestors \'self\'; form-action \'none\'; base-uri \'none\'',
};

// Seven matches of "route" inside main's headings, paragraphs, items, cells
// and captions; the ones in a bare div and in nav do not count.
const BOOK = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Help</title>
<link rel="stylesheet" href="reader.css"><script type="module" src="reader.js"></script></head>
<body><header><span class="title">Help</span><button id="contents-toggle" type="button">Contents</button>
<form id="find-form"><input id="search" type="search"><button id="previous" type="button">Previous</button>
<button id="next" type="submit">Next</button><span id="status"></span></form></header>
<nav><div class="tabs"><button id="contents-tab" type="button">Contents</button><button id="index-tab" type="button">Index</button></div>
<ul id="contents-list"><li><a href="#routes">Routes and routing</a></li></ul><ul id="index-list"><li><a href="#slots">Slots</a></li></ul></nav>
<main><h1 id="routes">Routes</h1><p>A ROUTE is a day's round; each route has slots.</p>
<ul><li>Reroute a job</li><li>Print the routes</li></ul>
<table><tr><th>Route</th><td>on the road</td></tr></table>
<div>route outside any block</div>
<figure><figcaption>Route board</figcaption></figure>
<h2 id="slots">Slots</h2><p>Nothing here.</p></main></body></html>`;

const PARENT =
    `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Application</title></head>
<body><iframe src="/guide/index.html" title="Help" style="width:900px;height:600px"></iframe><script>
window.parentKeys = [];
window.messages = [];
document.addEventListener('keydown', (e) => window.parentKeys.push(e.key));
window.addEventListener('message', (e) => window.messages.push({origin: e.origin, data: e.data}));
</script></body></html>`;

/** @type {import('node:http').Server} */
let server;
let base = '';
/** @type {import('playwright-core').Browser} */
let browser;

before(async () => {
  server = createServer(async (req, res) => {
    const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname;
    if (path === '/') {
      res.setHeader('Content-Type', 'text/html; charset=utf-8');
      return res.end(PARENT);
    }
    for (const [name, value] of Object.entries(FILE_HEADERS)) res.setHeader(name, value);
    if (path === '/guide/index.html') {
      res.setHeader('Content-Type', 'text/html; charset=utf-8');
      return res.end(BOOK);
    }
    const own = /^\/guide\/(reader\.(js|css))$/.exec(path);
    if (own) {
      res.setHeader(
          'Content-Type',
          own[2] === 'js' ? 'text/javascript; charset=utf-8' : 'text/css; charset=utf-8');
      return res.end(await readFile(READER + own[1]));
    }
    res.statusCode = 404;
    res.end('404 page not found\n');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(undefined)));
  base =
      `http://127.0.0.1:${/** @type {import('node:net').AddressInfo} */ (server.address()).port}`;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  server?.closeAllConnections();
  await new Promise((resolve) => server?.close(() => resolve(undefined)));
});

test('searches, steps through the matches and closes on Escape', async () => {
  await withPage(browser, async (page) => {
    await page.goto(`${base}/`);
    const book = page.frameLocator('iframe');
    const status = book.locator('#status');
    // The reader disables both buttons as it starts.
    await assert.doesNotReject(book.locator('#next[disabled]').waitFor());

    await book.locator('#search').fill('x');
    await book.locator('#search').press('Enter');
    await status.filter({hasText: 'Type at least two characters'}).waitFor();

    await book.locator('#search').fill('Route');
    await status.filter({hasText: '1 of 7 matches'}).waitFor();
    await book.locator('#search').press('Enter');
    await book.locator('#next').click();
    await status.filter({hasText: '3 of 7 matches'}).waitFor();
    const marks = book.locator('main mark');
    assert.equal(await marks.count(), 7);
    assert.deepEqual(
        await marks.evaluateAll((all) => all.map((m) => m.dataset.current ?? '')),
        ['', '', 'true', '', '', '', '']);
    assert.equal(await marks.nth(2).textContent(), 'route');
    await book.locator('#search').press('Shift+Enter');
    await status.filter({hasText: '2 of 7 matches'}).waitFor();

    // Escape in the field with text clears it and the highlights only.
    await book.locator('#search').press('Escape');
    assert.equal(await book.locator('#search').inputValue(), '');
    assert.equal(await marks.count(), 0);
    assert.equal(
        await book.locator('main p').first().textContent(),
        'A ROUTE is a day\'s round; each route has slots.');

    // Elsewhere it asks the page around the book to close it, and the key
    // never reaches the page's own handler.
    await book.locator('main h2').click();
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => /** @type {any} */ (window).messages.length > 0);
    const seen = await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      return {keys: w.parentKeys, messages: w.messages};
    });
    assert.deepEqual(
        seen, {keys: [], messages: [{origin: base, data: {type: 'tessaly-guide-close'}}]});
  });
});
