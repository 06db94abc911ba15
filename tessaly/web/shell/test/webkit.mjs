// WebKitGTK, the desktop window's engine, for smoke checks: a private Xvfb,
// WebKitWebDriver starting the MiniBrowser of the WebKitGTK package, and a
// small WebDriver client over fetch.
import {spawn} from 'node:child_process';
import {existsSync, readdirSync} from 'node:fs';
import {writeFile} from 'node:fs/promises';

import {onPath} from './browser.mjs';
import {freePort} from './port.mjs';

// The member under which WebDriver answers an element reference.
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

/** The MiniBrowser of the installed WebKitGTK. */
function miniBrowser() {
  for (const dir of readdirSync('/usr/lib')) {
    const candidate = `/usr/lib/${dir}/webkit2gtk-4.1/MiniBrowser`;
    if (existsSync(candidate)) return candidate;
  }
  throw new Error('the WebKitGTK MiniBrowser is not installed; run scripts/setup');
}

/** Starts Xvfb on a display it picks itself; answers the display and the process. */
function startXvfb() {
  const xvfb = spawn(
      onPath('Xvfb'), ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1280x800x24'], {
        stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
      });
  return new Promise((resolve, reject) => {
    let out = '';
    const pipe = /** @type {import('node:stream').Readable} */ (xvfb.stdio[3]);
    pipe.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve({display: `:${out.trim()}`, process: xvfb});
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
}

/**
 * A WebDriver session in the MiniBrowser; `close` ends the session, the
 * driver and the display.
 */
export async function startWebKit() {
  const {display, process: xvfb} = /** @type {any} */ (await startXvfb());
  const port = await freePort();
  const driver = spawn(onPath('WebKitWebDriver'), [`--port=${port}`], {
    env: {...process.env, DISPLAY: display},
    stdio: 'ignore',
  });
  const base = `http://127.0.0.1:${port}`;
  const stop = () => {
    driver.kill();
    xvfb.kill();
  };

  /**
   * @param {string} method
   * @param {string} path
   * @param {unknown} [body]
   */
  async function call(method, path, body) {
    const response = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : {'Content-Type': 'application/json'},
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const {value} = /** @type {any} */ (await response.json());
    if (!response.ok) throw new Error(`WebDriver ${path}: ${value?.error}: ${value?.message}`);
    return value;
  }

  let session;
  try {
    for (let attempt = 0;; attempt++) {
      try {
        await fetch(`${base}/status`);
        break;
      } catch (error) {
        if (attempt > 100) throw error;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }
    session = await call('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': {binary: miniBrowser(), args: ['--automation']},
        },
      },
    });
  } catch (error) {
    stop();
    throw error;
  }
  const at = `/session/${session.sessionId}`;
  return {
    /** @param {string} url */
    navigate: (url) => call('POST', `${at}/url`, {url}),
    /**
     * Runs a function body in the page and answers its result.
     * @param {string} script
     * @param {unknown[]} [args]
     */
    execute: (script, args = []) => call('POST', `${at}/execute/sync`, {script, args}),
    /**
     * Runs a function body whose last argument is the callback of its result.
     * @param {string} script
     * @param {unknown[]} [args]
     */
    executeAsync: (script, args = []) => call('POST', `${at}/execute/async`, {script, args}),
    /**
     * Types text into the first element a selector finds, as key events.
     * @param {string} selector
     * @param {string} text
     */
    async sendKeys(selector, text) {
      const element = await call('POST', `${at}/element`, {using: 'css selector', value: selector});
      const id = element[ELEMENT];
      await call('POST', `${at}/element/${id}/value`, {text});
    },
    /**
     * Presses chords of keys at the focused element, in order; the keys of
     * one chord go down in order and up in reverse (WebDriver key values:
     * "\uE009" Control, "\uE004" Tab, "\uE016" Insert, "\uE006" Enter).
     * @param {...string} chords
     */
    async press(...chords) {
      const actions = chords.flatMap((chord) => {
        const keys = [...chord];
        return [
          ...keys.map((value) => ({type: 'keyDown', value})),
          ...keys.reverse().map((value) => ({type: 'keyUp', value})),
        ];
      });
      await call('POST', `${at}/actions`, {actions: [{type: 'key', id: 'keyboard', actions}]});
      await call('DELETE', `${at}/actions`);
    },
    /**
     * Presses the left mouse button at the first point of the viewport,
     * moves it through the others and lets it go at the last.
     * @param {...[number, number]} points
     */
    async drag(...points) {
      const to = (/** @type {[number, number]} */[x, y]) => ({
        type: 'pointerMove',
        origin: 'viewport',
        x: Math.round(x),
        y: Math.round(y),
        duration: 0
      });
      const [first, ...rest] = points;
      const actions = [
        to(first),
        {type: 'pointerDown', button: 0},
        ...rest.map(to),
        {type: 'pointerUp', button: 0},
      ];
      await call('POST', `${at}/actions`, {
        actions: [{type: 'pointer', id: 'mouse', parameters: {pointerType: 'mouse'}, actions}],
      });
      await call('DELETE', `${at}/actions`);
    },
    /**
     * Saves a screenshot of the page's viewport as a PNG file.
     * @param {string} path
     */
    async screenshot(path) {
      const data = await call('GET', `${at}/screenshot`);
      await writeFile(path, Buffer.from(String(data), 'base64'));
    },
    async close() {
      try {
        await call('DELETE', at);
      } finally {
        stop();
      }
    },
  };
}
