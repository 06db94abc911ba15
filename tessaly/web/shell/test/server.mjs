// The shell's test server: serves the page and the shell's folder as the
// program does, small pages that import one module, and API answers only as
// a test scripts them. It logs every request and has no rule of its own.
import {readFile} from 'node:fs/promises';
import {createServer} from 'node:http';
import {fileURLToPath} from 'node:url';

const SHELL = fileURLToPath(new URL('..', import.meta.url));
const FIXTURES = fileURLToPath(new URL('./fixtures', import.meta.url));

export const SECURITY_HEADERS = Object.freeze({
  'X-Content-Type-Options': 'nosniff',
  'X-Frame-Options': 'DENY',
  'Content-Security-Policy':
      'default-src \'self\'; frame-src \'self\' blob:; style-src \'self\' \'unsafe-inline\'; script-src \'self\'',
});

const TYPES = {
  mjs: 'text/javascript; charset=utf-8',
  css: 'text/css; charset=utf-8',
  png: 'image/png',
};

// The files the program serves under /assets/: the top-level modules and
// style sheets and the icons.
const SERVED = /^(?:[a-z0-9-]+\.(mjs|css)|icons\/[a-z0-9-]+\.(png))$/;

/**
 * @typedef {object} Answer
 * @property {number} [status]
 * @property {unknown} [json] the body, encoded as JSON
 * @property {string|Buffer} [body] the body as it is
 * @property {Record<string, string>} [headers]
 * @property {object[]} [ndjson] lines of a progress stream
 * @property {number} [delay] milliseconds before each stream line
 * @property {boolean} [hangUp] close the socket once the headers and the first line are out
 * @property {string} [tail] what a progress stream sends after its lines, before it ends
 * @property {boolean} [endless] a progress stream does not end after its lines
 * @property {boolean} [drop] close the socket without answering
 * @property {boolean} [cut] send the headers and half the body, then close the socket: an
 *     answer lost after the server acted (a browser repeats a request whose socket closed
 *     before any answer)
 * @property {number} [wait] milliseconds before answering at all
 */

/**
 * @typedef {object} LoggedRequest
 * @property {string} method
 * @property {string} path the path with its query
 * @property {Record<string, string|string[]|undefined>} headers
 * @property {string} body
 */

const sleep = (/** @type {number} */ ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The page's script is a module of its own: the policy allows no inline
// script.
/** @param {string} module */
function bootModule(module) {
  return `import * as shellModule from '/assets/${module}.mjs';
window.shellModule = shellModule;
document.documentElement.dataset.ready = 'true';
`;
}

/** @param {string} module */
function modulePage(module) {
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1"><title>${
      module}</title>
<link rel="stylesheet" href="/assets/components.css">
<link rel="stylesheet" href="/assets/shell.css">
<link rel="stylesheet" href="/assets/mobile.css">
</head><body>
<script type="module" src="/test/${module}.boot.mjs"></script></body></html>`;
}

// A tiny Help book as the guide serves one: framed by its own origin only,
// its description at config.json, and a reader that asks the window around
// it to close on Esc.
const GUIDE_HEADERS = {
  'X-Frame-Options': 'SAMEORIGIN',
  'Content-Security-Policy':
      'default-src \'self\'; img-src \'self\' data:; style-src \'self\'; script-src \'self\'; frame-ancestors \'self\'; form-action \'none\'; base-uri \'none\'',
};
const GUIDE = {
  'index.html': {
    type: 'text/html; charset=utf-8',
    body: `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Guide</title>
<script src="/guide/reader.js"></script></head><body><main>
<h1 id="start">Getting started</h1><p>Welcome.</p>
<h1 id="customers">Customers</h1><p>The customer file.</p>
<h2 id="customers.phone">Phone numbers</h2><p>Digits only.</p>
</main></body></html>`,
  },
  'reader.js': {
    type: 'text/javascript; charset=utf-8',
    body: `document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape' || e.repeat || window.parent === window) return;
  e.preventDefault();
  e.stopPropagation();
  window.parent.postMessage({type: 'tessaly-guide-close'}, location.origin);
});`,
  },
  'config.json': {
    type: 'application/json',
    body: JSON.stringify({
      title: 'Quillstone Help',
      start: 'start',
      topics: [
        {entity: 'CUSTOMER', topic: 'customers'},
        {entity: 'CUSTOMER', field: 'PHONE', topic: 'customers.phone'}
      ],
    }) + '\n',
  },
};

/** Starts the server on 127.0.0.1 at a free port. */
export async function startServer() {
  /** @type {LoggedRequest[]} */
  const requests = [];
  /** @type {Map<string, Answer|((request: LoggedRequest) => Answer|Promise<Answer>)>} */
  const scripted = new Map();

  // A request that began before the last reset belongs to the case before it
  // (a page closed while its request was still being read): it is answered
  // but not logged.
  let generation = 0;

  const server = createServer(async (req, res) => {
    const begun = generation;
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    /** @type {LoggedRequest} */
    const logged = {
      method: req.method ?? '',
      path: url.pathname + url.search,
      headers: req.headers,
      body: Buffer.concat(chunks).toString('utf8'),
    };
    if (begun === generation) requests.push(logged);
    for (const [name, value] of Object.entries(SECURITY_HEADERS)) res.setHeader(name, value);

    const key = `${req.method} ${url.pathname}`;
    const entry = scripted.get(key);
    if (entry) return answer(res, await (typeof entry === 'function' ? entry(logged) : entry));
    if (req.method === 'GET' && url.pathname === '/') {
      res.setHeader('Content-Type', 'text/html; charset=utf-8');
      res.setHeader('Cache-Control', 'no-store');
      return res.end(await readFile(`${SHELL}/page.html`));
    }
    // The application's own modules come from the tests' fixtures.
    const stub = /^\/assets\/(application|window\/\d+)\.mjs$/.exec(url.pathname);
    if (req.method === 'GET' && stub) {
      try {
        const bytes = await readFile(`${FIXTURES}/${stub[1]}.mjs`);
        res.setHeader('Content-Type', TYPES.mjs);
        return res.end(bytes);
      } catch {
        // no such stub
      }
    }
    const asset =
        url.pathname.startsWith('/assets/') && SERVED.exec(url.pathname.slice('/assets/'.length));
    if (req.method === 'GET' && asset) {
      try {
        const bytes = await readFile(`${SHELL}/${url.pathname.slice('/assets/'.length)}`);
        res.setHeader('Content-Type', TYPES[/** @type {keyof TYPES} */ (asset[1] ?? asset[2])]);
        return res.end(bytes);
      } catch {
        // not in the folder
      }
    }
    const book = url.pathname.startsWith('/guide/') &&
        GUIDE[/** @type {keyof GUIDE} */ (url.pathname.slice('/guide/'.length) || 'index.html')];
    if (req.method === 'GET' && book) {
      for (const [name, value] of Object.entries(GUIDE_HEADERS)) res.setHeader(name, value);
      res.setHeader('Content-Type', book.type);
      return res.end(book.body);
    }
    const page = /^\/test\/([a-z0-9-]+)\.html$/.exec(url.pathname);
    if (req.method === 'GET' && page) {
      res.setHeader('Content-Type', 'text/html; charset=utf-8');
      return res.end(modulePage(page[1]));
    }
    const boot = /^\/test\/([a-z0-9-]+)\.boot\.mjs$/.exec(url.pathname);
    if (req.method === 'GET' && boot) {
      res.setHeader('Content-Type', TYPES.mjs);
      return res.end(bootModule(boot[1]));
    }
    res.statusCode = 404;
    res.setHeader('Content-Type', 'text/plain; charset=utf-8');
    res.end('404 page not found\n');
  });

  await new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(undefined)));
  const {port} = /** @type {import('node:net').AddressInfo} */ (server.address());
  const url = `http://127.0.0.1:${port}`;

  return {
    url,
    requests,
    /**
     * Scripts the answer of one method and path (without query) until it is
     * scripted again.
     * @param {string} method
     * @param {string} path
     * @param {Answer|((request: LoggedRequest) => Answer|Promise<Answer>)} answerOf an
     *     answer, or a function of the request answering one
     */
    script(method, path, answerOf) {
      scripted.set(`${method} ${path}`, answerOf);
    },
    /** The logged requests of one path (query included). @param {string} path */
    requestsTo(path) {
      return requests.filter((r) => r.path === path);
    },
    reset() {
      generation += 1;
      requests.length = 0;
      scripted.clear();
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve(undefined)));
    },
  };
}

/**
 * @param {import('node:http').ServerResponse} res
 * @param {Answer} a
 */
async function answer(res, a) {
  if (a.wait) await sleep(a.wait);
  if (a.drop) {
    res.socket?.destroy();
    return;
  }
  res.statusCode = a.status ?? 200;
  for (const [name, value] of Object.entries(a.headers ?? {})) res.setHeader(name, value);
  if (a.ndjson) {
    if (!res.hasHeader('Content-Type')) res.setHeader('Content-Type', 'application/x-ndjson');
    res.flushHeaders();
    for (const [i, line] of a.ndjson.entries()) {
      if (a.delay) await sleep(a.delay);
      res.write(JSON.stringify(line) + '\n');
      if (a.hangUp && i === 0) {
        await sleep(20);
        res.socket?.destroy();
        return;
      }
    }
    if (a.tail) res.write(a.tail);
    if (!a.endless) res.end();
    return;
  }
  if (a.json !== undefined) {
    if (!res.hasHeader('Content-Type')) res.setHeader('Content-Type', 'application/json');
    const text = JSON.stringify(a.json);
    if (a.cut) {
      res.setHeader('Content-Length', Buffer.byteLength(text));
      res.write(text.slice(0, Math.floor(text.length / 2)));
      await sleep(20);
      res.socket?.destroy();
      return;
    }
    res.end(text);
    return;
  }
  res.end(a.body ?? '');
}
