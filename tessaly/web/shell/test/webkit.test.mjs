import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {PAGE_ANCHORS, pageAnchors} from './page-anchors.mjs';
import {startServer} from './server.mjs';
import {startWebKit} from './webkit.mjs';

/** @type {Awaited<ReturnType<typeof startServer>>} */
let server;
/** @type {Awaited<ReturnType<typeof startWebKit>>} */
let webkit;

before(async () => {
  server = await startServer();
  webkit = await startWebKit();
});

after(async () => {
  await webkit?.close();
  await server?.close();
});

test('the page holds its anchors in order', async () => {
  await webkit.navigate(`${server.url}/`);
  assert.deepEqual(await webkit.execute(`return (${pageAnchors})();`), PAGE_ANCHORS);
});

test('a progress stream visits in order and answers its result', async () => {
  server.script('POST', '/api/entry/d1', {
    ndjson:
        [{visit: 'NAME'}, {visit: 'CITY'}, {visit: 'ZIP'}, {status: 200, result: {draft: 'd1'}}],
    delay: 30,
  });
  await webkit.navigate(`${server.url}/test/dom.html`);
  const got = await webkit.executeAsync(`
    const done = arguments[arguments.length - 1];
    const visits = [];
    const ready = () => document.documentElement.dataset.ready === 'true' ?
        Promise.resolve() : new Promise((resolve) => setTimeout(() => resolve(ready()), 20));
    ready()
        .then(() => window.shellModule.api('POST', '/api/entry/d1', {}, null, (f) => visits.push(f)))
        .then((result) => done({result, visits}), (error) => done({error: String(error), visits}));
  `);
  assert.deepEqual(got, {result: {draft: 'd1'}, visits: ['NAME', 'CITY', 'ZIP']});
  const [sent] = server.requestsTo('/api/entry/d1');
  assert.equal(sent.headers.accept, 'application/x-ndjson');
});

test('typed keys reach beforeinput', async () => {
  await webkit.navigate(`${server.url}/test/dom.html`);
  await webkit.execute(`
    const input = document.createElement('input');
    window.typed = [];
    input.addEventListener('beforeinput', (e) => window.typed.push(e.inputType + ':' + e.data));
    document.body.append(input);
  `);
  await webkit.sendKeys('input', 'ab');
  assert.deepEqual(await webkit.execute('return window.typed;'), ['insertText:a', 'insertText:b']);
});
