import assert from 'node:assert/strict';
import {test} from 'node:test';

import {openModule, testBed, withPage} from './browser.mjs';
import {PAGE_ANCHORS, pageAnchors} from './page-anchors.mjs';
import {SECURITY_HEADERS} from './server.mjs';

const bed = testBed();


test('the page holds its anchors in order under the security policy', async () => {
  // The controller's boot waits for an answer that never comes, so the page
  // stays as it was served.
  bed.server.script('GET', '/api/me', () => new Promise(() => {}));
  await withPage(bed.browser, async (page) => {
    const response = await page.goto(`${bed.server.url}/`);
    assert.ok(response);
    const headers = response.headers();
    assert.equal(headers['content-type'], 'text/html; charset=utf-8');
    assert.equal(headers['cache-control'], 'no-store');
    for (const [name, value] of Object.entries(SECURITY_HEADERS))
      assert.equal(headers[name.toLowerCase()], value);

    const head = await page.evaluate(
        () => ({
          lang: document.documentElement.lang,
          charset: document.characterSet,
          viewport: document.querySelector('meta[name=viewport]')?.getAttribute('content'),
          title: document.title,
          sheets: [...document.querySelectorAll('link[rel=stylesheet]')].map(
              (l) => l.getAttribute('href')),
          scripts:
              [...document.querySelectorAll('script')].map((s) => [s.type, s.getAttribute('src')]),
          bodyChildren: [...document.body.children].map((c) => c.tagName),
          fontSize: getComputedStyle(document.body).fontSize,
          background: getComputedStyle(document.body).backgroundColor,
        }));
    assert.deepEqual(head, {
      lang: 'en',
      charset: 'UTF-8',
      viewport: 'width=device-width,initial-scale=1',
      title: 'Tessaly',
      sheets: ['/assets/components.css', '/assets/shell.css', '/assets/mobile.css'],
      scripts: [['module', '/assets/app.mjs']],
      bodyChildren: ['DIV', 'SCRIPT'],
      fontSize: '14px',
      background: 'rgb(244, 245, 241)',
    });

    assert.deepEqual(await page.evaluate(pageAnchors), PAGE_ANCHORS);
  });
});

test('the assets route serves the folder and nothing else', async () => {
  const icon = await fetch(`${bed.server.url}/assets/icons/save.png`);
  assert.equal(icon.status, 200);
  assert.equal(icon.headers.get('content-type'), 'image/png');
  const bytes = Buffer.from(await icon.arrayBuffer());
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG');

  const dom = await fetch(`${bed.server.url}/assets/dom.mjs`);
  assert.equal(dom.headers.get('content-type'), 'text/javascript; charset=utf-8');
  for (const path
           of ['/assets/missing.mjs', '/assets/page.html', '/assets/test/server.mjs',
               '/elsewhere']) {
    assert.equal((await fetch(bed.server.url + path)).status, 404, path);
  }
});

test('icons: every image loads, unknown names and keys show the document', async () => {
  await withPage(bed.browser, async (page) => {
    await openModule(page, bed.server.url, 'icons');
    const result = await page.evaluate(async () => {
      // @ts-ignore: set by the test page
      const icons = /** @type {typeof import('../icons.mjs')} */ (window.shellModule);
      const images = icons.iconNames.map((name) => icons.icon(name));
      images.push(icons.icon('no-such-icon'));
      document.body.append(...images);
      await Promise.all(images.map((img) => img.decode()));
      const unknown = images[images.length - 1];
      return {
        count: icons.iconNames.length,
        sizes: [...new Set(images.map((img) => `${img.naturalWidth}x${img.naturalHeight}`))],
        unknown: new URL(unknown.src).pathname,
        decorative: [unknown.alt, unknown.getAttribute('aria-hidden'), unknown.draggable],
        keys: ['F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F9', 'F10', 'F12', 'Alt+R'].map(
            icons.keyIconName),
        keyImage: new URL(icons.keyIcon('F4').src).pathname,
      };
    });
    assert.deepEqual(result, {
      count: 30,
      sizes: ['16x16'],
      unknown: '/assets/icons/document.png',
      decorative: ['', 'true', false],
      keys: [
        'help', 'duplicate', 'undo', 'note', 'last-field', 'document', 'calendar-function',
        'new-session', 'document', 'document'
      ],
      keyImage: '/assets/icons/note.png',
    });
  });
});
