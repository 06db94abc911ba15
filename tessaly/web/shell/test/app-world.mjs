// The scripted world of the controller's tests: the schema fixture with its
// file list and orders, one held draft and the routes a boot and a browse
// ask, each answer replaceable by a test; and the page booted against it,
// with a desktop host stub that records what the page asked of it.
import {fixture} from './fixtures.mjs';

const DRAFT = fixture('draft');

/** The sign-in answer of a user whose host serves the application module. */
export const APPLICATION_ME = {
  json: {
    user: 'ann',
    must_change: false,
    passkeys: false,
    manage_users: false,
    application_module: true,
  },
};

/** The server's save question of a READ. */
export const SAVE_QUESTION = Object.freeze({
  id: 'tessaly.save',
  title: 'Save',
  question: 'Save the changes?',
  default: 'save',
  cancel: 'return',
  buttons: [{id: 'save', label: 'Save'}, {id: 'return', label: 'Return'}],
});

/** The held draft's handle. */
export const D = DRAFT.draft;

/** The fixture's entry state. */
export const ENTRY = fixture('entry');

/** The schema answer: the fixture with an entry order, sort keys and function windows. */
export function appSchema() {
  const schema = fixture('schema');
  const orders = schema.entities.find((/** @type {{name: string}} */ e) => e.name === 'orders');
  orders.entry_order = {name: '', title: 'Entry order', fields: ['number']};
  orders.keys = [
    {name: 'number', title: 'Number', fields: ['number']},
    {name: 'by_item', title: 'By item', fields: ['item'], source: 'lines', relation: 'order_lines'},
    {name: 'hidden', title: 'Hidden', fields: ['code'], omit_from_sort: true},
  ];
  orders.windows = [
    {id: 0, key: 'F7', label: 'Stock'},
    {id: 1, key: 'Alt+R', label: 'Reports'},
    {id: 2, key: 'F9', label: 'Calendar'},
  ];
  return schema;
}

/**
 * The held draft as the open route answers it, without a virtual order.
 * @param {object} [change]
 */
export function draft(change = {}) {
  const {order: _, ...plain} = structuredClone(DRAFT);
  return {...plain, ...change};
}

/**
 * An entry wire of the held draft.
 * @param {object} [entry] changes to the fixture's entry state
 * @param {object} [extra] other members of the wire
 */
export function wire(entry = {}, extra = {}) {
  return {draft: draft(), entry: {...structuredClone(ENTRY), issues: null, ...entry}, ...extra};
}

/**
 * Scripts the answers of a boot that shows the first record of the first
 * file; a change of null leaves a route unscripted.
 * @param {Awaited<ReturnType<typeof import('./server.mjs').startServer>>} server
 * @param {Record<string, import('./server.mjs').Answer|((r: import('./server.mjs').LoggedRequest)
 *     => import('./server.mjs').Answer|Promise<import('./server.mjs').Answer>)|null>} [changes]
 */
export function scriptWorld(server, changes = {}) {
  server.reset();
  /** @type {Record<string, any>} */
  const answers = {
    'GET /api/me': {json: {user: 'ann', must_change: false, passkeys: false, manage_users: false}},
    'POST /api/session/start': {json: {scope: 'frame-1', depth: 1, business_date: '2026-12-21'}},
    'GET /api/schema': {json: appSchema()},
    'GET /api/reports': {json: []},
    'GET /api/search/orders': {json: {rows: [{id: ['1001'], cursor: ['1001'], values: {}}]}},
    'POST /api/open/orders': {json: draft()},
    [`GET /api/navigation/${D}`]: {
      json: {first: true, previous: true, next: true, last: true, cursor: ['1001'], included: true},
    },
    'POST /api/session/view': {json: {saved: true}},
    'GET /api/file-status/orders': {json: {count: 340, number: 12}},
    [`POST /api/close/${D}`]: {json: {}},
    ...changes,
  };
  for (const [route, answer] of Object.entries(answers)) {
    if (answer === null) continue;
    const [method, path] = route.split(' ');
    server.script(method, path, answer);
  }
}

/**
 * The API requests logged so far, as "METHOD path".
 * @param {Awaited<ReturnType<typeof import('./server.mjs').startServer>>} server
 */
export function apiLog(server) {
  return server.requests.filter((r) => r.path.startsWith('/api/'))
      .map((r) => `${r.method} ${r.path}`);
}

/**
 * The decoded bodies of the requests to a path (query included) that carry one.
 * @param {Awaited<ReturnType<typeof import('./server.mjs').startServer>>} server
 * @param {string} path
 */
export function bodiesOf(server, path) {
  return server.requestsTo(path).filter((r) => r.method !== 'GET').map((r) => JSON.parse(r.body));
}

/**
 * Opens the shell's page; waits until boot is done and no task runs.
 * @param {import('playwright-core').Page} page
 * @param {string} url
 * @param {{scope?: string, host?: boolean, hash?: string, wait?: boolean}} [options]
 */
export async function bootApp(page, url, options = {}) {
  const {scope = '', host = true, hash = '', wait = true} = options;
  await page.addInitScript(([scope, host]) => {
    const w = /** @type {any} */ (window);
    if (scope && !sessionStorage.getItem('tessaly-session'))
      sessionStorage.setItem('tessaly-session', String(scope));
    w.hostCalls = [];
    if (host) {
      w.tessalyHost = {
        exit: () => w.hostCalls.push('exit'),
        exitUnavailable: () => w.hostCalls.push('exitUnavailable'),
      };
    }
  }, [scope, host]);
  await page.goto(`${url}/${hash}`);
  await page.evaluate(async () => {
    /** @type {any} */ (window).app = await import('/assets/app.mjs');
  });
  if (wait) await settled(page);
}

/**
 * Waits until the controller has booted and no task runs.
 * @param {import('playwright-core').Page} page
 */
export async function settled(page) {
  await page.waitForFunction(() => {
    const {state} = /** @type {any} */ (window).app;
    return state.booted && !state.busy;
  });
}

/**
 * Runs an action in the page, waits until a task has started and ended.
 * @param {import('playwright-core').Page} page
 * @param {() => Promise<unknown>} action
 */
export async function step(page, action) {
  await page.evaluate(() => {
    const w = /** @type {any} */ (window);
    w.sawBusy = false;
    new MutationObserver((_, observer) => {
      if (document.querySelector('.frame-shell')?.getAttribute('aria-busy') === 'true') {
        w.sawBusy = true;
        observer.disconnect();
      }
    }).observe(document.querySelector('.frame-shell') ?? document.body, {attributes: true});
  });
  await action();
  await page.waitForFunction(
      () => /** @type {any} */ (window).sawBusy &&
          document.querySelector('.frame-shell')?.getAttribute('aria-busy') === 'false');
}

/**
 * The text of the status message and the status line.
 * @param {import('playwright-core').Page} page
 */
export function statusOf(page) {
  return page.evaluate(() => ({
                         message: document.getElementById('status-message')?.textContent,
                         context: document.getElementById('status-context')?.textContent,
                       }));
}

/** The context of the child frame a park opens, on a fresh copy of the record. */
export function childContext() {
  return {
    json: {
      scope: 'frame-2',
      depth: 2,
      parents: [{scope: 'frame-1'}],
      current: {draft: draft({draft: 'c'.repeat(32)}), entry: null},
      view: {},
    },
  };
}

/**
 * A Help page answer: columns as [field, title], ordered by the first,
 * whose value a choice returns.
 * @param {[string, string][]} columns
 * @param {object[]} rows
 * @param {object} [change] other members of the page
 */
export function helpAnswer(columns, rows, change = {}) {
  return {
    json: {
      title: '',
      column: 0,
      columns: columns.map(([field, title]) => ({field, key: field, title})),
      returns: columns[0][0],
      rows,
      previous: false,
      next: false,
      positioned: false,
      selected: 0,
      can_zoom: false,
      ...change,
    },
  };
}

/**
 * A context of the first frame resuming an edit of the main form.
 * @param {object} current the entry wire
 */
export function editContext(current) {
  return {
    json: {
      scope: 'frame-1',
      depth: 1,
      business_date: '2026-12-21',
      current,
      view: {key: '', form: 'main', page: 0, include_deleted: false},
    },
  };
}

/**
 * A route's answers in turn, one a request, the last one again and again;
 * an answer that is a function is called for its request.
 * @param {(object|((r: import('./server.mjs').LoggedRequest) => unknown))[]} answers
 */
export function inTurn(answers) {
  let at = 0;
  return (/** @type {import('./server.mjs').LoggedRequest} */ r) => {
    const answer = answers[Math.min(at++, answers.length - 1)];
    return typeof answer === 'function' ? answer(r) : answer;
  };
}

/** A promise the test resolves when it has looked at what comes before an answer. */
export function gate() {
  /** @type {() => void} */
  let open = () => {};
  const shut = new Promise((resolve) => (open = () => resolve(undefined)));
  return {shut, open};
}

/**
 * An answer the server gives only once the test opens it: the step stays
 * on its way for as long as the test acts on it, where a fixed delay loses
 * that race on a loaded machine.
 * @param {import('./server.mjs').Answer} answer
 */
export function held(answer) {
  const {shut, open} = gate();
  return {
    answer: async () => {
      await shut;
      return answer;
    },
    open,
  };
}

/**
 * Waits until a condition of the test's own side (what the test server has
 * seen) holds; the test's own time limit ends a wait that never does.
 * @param {() => boolean} condition
 */
export async function until(condition) {
  while (!condition()) await new Promise((resolve) => setTimeout(resolve, 20));
}

/**
 * Answers the message box of a title by its button; answers the box's text.
 * @param {import('playwright-core').Page} page
 * @param {string} title
 * @param {string} choice
 */
export async function answerBox(page, title, choice) {
  await page.waitForFunction(
      (t) => document.querySelector('dialog.command-box h2')?.textContent === t, title);
  const box = await page.$('dialog.command-box');
  const text = await page.textContent('dialog.command-box p');
  await page.click(`dialog.command-box [data-button="${choice}"]`);
  await page.waitForFunction((b) => !b?.isConnected, box);
  return text;
}

/**
 * Keeps a value in the tab storage of the page's first load, as an
 * earlier page of the tab left it; a reload finds what the page made of it.
 * @param {import('playwright-core').Page} page
 * @param {string} key
 * @param {unknown} value
 */
export function seedTabStorage(page, key, value) {
  return page.addInitScript(([key, value]) => {
    if (sessionStorage.getItem('test.seeded')) return;
    sessionStorage.setItem(key, value);
    sessionStorage.setItem('test.seeded', '1');
  }, [key, JSON.stringify(value)]);
}
