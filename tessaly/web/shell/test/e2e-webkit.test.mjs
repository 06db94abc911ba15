// The shell against the real server in WebKitGTK: sign in, edit, save and
// Exit.
import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {CHOSEN, startServer, TEMPORARY} from './e2e.mjs';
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
  await server?.kill();
});

/**
 * Waits until a function body of the page answers a truthy value; answers it.
 * @param {string} body
 */
async function until(body) {
  for (;;) {
    try {
      return await webkit.executeAsync(`
        const done = arguments[arguments.length - 1];
        const probe = () => {
          const v = (() => { ${body} })();
          v ? done(v) : setTimeout(probe, 25);
        };
        probe();
      `);
    } catch (error) {
      // A page that loads anew ends the wait; ask the new page.
      if (!/unload/.test(String(error))) throw error;
    }
  }
}

/** The value a field of the form shows. @param {string} field */
const shown = (field) =>
    webkit.execute(`return document.querySelector('[data-field="${field}"]').value;`);

/** @param {string} title */
const boxTitled = (title) =>
    until(`return document.querySelector('dialog.command-box h2')?.textContent === '${title}';`);

const idle = () => until(`
  const app = window.app; return app && app.state.booted && !app.state.busy;`);

/** Imports the controller of the page that loaded, waits until it has booted. */
async function booted() {
  await until('return document.readyState === "complete";');
  await webkit.executeAsync(`
    const done = arguments[arguments.length - 1];
    import('/assets/app.mjs').then((m) => { window.app = m; done(true); });`);
  await idle();
}

test('a user signs in, edits an order, saves it and exits', async () => {
  await webkit.navigate(`${server.url}/`);
  await until('return document.querySelector(\'[aria-label="User name"]\');');
  await webkit.sendKeys('[aria-label="User name"]', 'ann');
  await webkit.sendKeys('[aria-label="Password"]', TEMPORARY + '\uE006');
  await until('return document.querySelector(\'[aria-label="Temporary password"]\');');
  await webkit.sendKeys('[aria-label="Temporary password"]', TEMPORARY);
  await webkit.sendKeys('[aria-label="New password"]', CHOSEN);
  await webkit.sendKeys('[aria-label="New password again"]', CHOSEN + '\uE006');
  await until(`return !document.querySelector('[aria-label="New password again"]') &&
      document.querySelector('[data-field="ORDNO"]');`);
  await booted();
  assert.equal(await shown('ORDNO'), 'A3');
  await webkit.press('\uE009e');
  await until('return document.activeElement?.dataset.field === "ORDDATE";');
  await webkit.press('\uE004');
  await until('return document.activeElement?.dataset.field === "CUSTNO";');
  await webkit.press('C', '2', '\uE004');
  await until('return document.activeElement?.dataset.field === "DUE";');
  assert.equal(await shown('CUSTNAME'), 'Birch Supply');
  // Past the last screen the READ asks to save, then the save asks its own
  // question; Enter takes each default.
  await webkit.press('\uE00F');
  await idle();
  await webkit.press('\uE00F');
  await boxTitled('Save');
  await webkit.press('\uE006');
  await boxTitled('Confirm order');
  await webkit.press('\uE006');
  await until('return document.getElementById("status-message")?.textContent === "Saved.";');
  assert.equal(await shown('CUSTNO'), 'C2');
  await idle();
  // Exit ends the session and signs out; without a desktop host the page
  // loads again at the sign-in form.
  await webkit.execute(`
    document.querySelector('#menubar details[data-menu="File"] > summary').click();
    [...document.querySelectorAll('#menubar details[data-menu="File"] .menu-item')]
        .find((item) => item.querySelector('.menu-label')?.textContent === 'Exit').click();`);
  await until('return document.querySelector(\'[aria-label="User name"]\');');
});
