import assert from 'node:assert/strict';
import {test} from 'node:test';

import {answerBox, appSchema, bodiesOf, bootApp, D, draft, editContext, gate, scriptWorld, seedTabStorage, settled, wire} from './app-world.mjs';
import {testBed, withPage} from './browser.mjs';

const bed = testBed();
const P = 'p'.repeat(32);
const R = 'r'.repeat(32);
const MARKER = 'tessaly.pending-report.v1';
const DOCS = {
  name: 'docs',
  title: 'Documents',
  prompt: 'Which document?',
  default: 'invoice'
};
const REPORTS = [
  {name: 'estimate', title: 'Estimate', entity: 'orders', kind: 'definition', menu: [DOCS]},
  {
    name: 'invoice',
    title: 'Invoice',
    entity: 'orders',
    kind: 'definition',
    menu: [DOCS],
    current: {report_field: 'number', report_selection: '1001'},
  },
];

/**
 * The prompt reader of the invoice's parameters at a field.
 * @param {object} [change]
 */
const prompt = (change = {}) => ({
  reader: P,
  dialog: {
    name: 'invoice',
    title: 'Invoice',
    fields: [{name: 'number', label: 'Number', type: 'text'}]
  },
  draft: {draft: '', entity: 'invoice', revision: 1, values: {number: ''}},
  entry: {active: 'number', fields: [{name: 'number'}], serial: 1, buffer: '', picture: ''},
  serial: 1,
  ...change,
});
const ACCEPTED = prompt(
    {closed: true, serial: 2, entry: {active: 'number', fields: [], serial: 2, ready: true}});

/**
 * A run state of the invoice.
 * @param {object} [change]
 */
const runState = (change = {}) => ({
  reader: R,
  operation: P,
  report: 'invoice',
  title: 'Invoice',
  complete: true,
  outcome: 'completed',
  serial: 3,
  artifacts: [
    {index: 0, name: 'invoice.html', type: 'text/html', preview: true},
    {index: 1, name: 'invoice.pdf', type: 'application/pdf', preview: false},
  ],
  ...change,
});

/** The world of a record whose file has the two documents, the run answered as given. */
function reportWorld(changes = {}) {
  scriptWorld(bed.server, {
    'GET /api/reports': {json: REPORTS},
    'POST /api/report-prompts/invoice': {json: prompt()},
    [`POST /api/report-prompt/${P}`]: {json: ACCEPTED},
    [`POST /api/report-prompt/${P}/run`]: {json: runState()},
    [`POST /api/report-run/${R}/close`]: {json: {closed: true}},
    [`GET /api/report-run/${R}/artifact/0`]: {
      wait: 300,
      headers: {'Content-Type': 'text/html'},
      body: '<!doctype html><html><body class="report-landscape"><p>Invoice 1001</p></body></html>',
    },
    [`GET /api/report-run/${R}/artifact/1`]:
        {headers: {'Content-Type': 'application/pdf'}, body: '%PDF-1.4 fake'},
    ...changes,
  });
}

/**
 * Gives the desktop host stub a print that records its requests.
 * @param {import('playwright-core').Page} page
 */
const hostPrints = (page) => page.evaluate(() => {
  const w = /** @type {any} */ (window);
  w.tessalyHost.print = (/** @type {unknown} */ request) => w.hostCalls.push(request);
});

/** @param {import('playwright-core').Page} page */
const markerOf = (page) =>
    page.evaluate((key) => JSON.parse(sessionStorage.getItem(key) ?? 'null'), MARKER);

/** @param {import('playwright-core').Page} page @param {string} text */
const status = (page, text) =>
    page.waitForFunction((t) => document.getElementById('status-message')?.textContent === t, text);

/**
 * Opens the toolbar's report popup and runs the invoice through the group's box.
 * @param {import('playwright-core').Page} page
 */
async function chooseInvoice(page) {
  await page.click('#toolbar [data-command="print"]');
  await page.click('.frame-popup-menu >> text=Documents');
  await page.waitForSelector('dialog.command-box');
  assert.equal(
      await page.evaluate(() => document.activeElement?.textContent), 'Invoice',
      'the group\'s default child has focus');
  assert.equal(await answerBox(page, 'Documents', '1'), 'Which document?');
}

/**
 * Boots the app with the host's print recorded, runs the invoice and
 * accepts its number 1001.
 * @param {import('playwright-core').Page} page
 */
async function printInvoice(page) {
  await bootApp(page, bed.server.url);
  await hostPrints(page);
  await chooseInvoice(page);
  await page.waitForSelector('dialog.getbox-dialog[data-parameter-reader="true"]');
  await page.keyboard.type('1001');
  await page.keyboard.press('PageDown');
}

test('a declared report runs from its menu group and shows its output', async () => {
  // The preview is held until the test has seen Print disabled: a fixed
  // delay loses that race on a loaded machine.
  const preview = gate();
  reportWorld({
    [`GET /api/report-run/${R}/artifact/0`]: async () => {
      await preview.shut;
      return {
        headers: {'Content-Type': 'text/html'},
        body: '<!doctype html><html><body class="report-landscape"><p>Invoice 1001</p></body></html>',
      };
    },
  });
  await withPage(bed.browser, async (page) => {
    await printInvoice(page);
    await page.waitForSelector('dialog.report-dialog');
    assert.equal(await page.textContent('dialog.report-dialog h2'), 'Reports — Invoice');
    assert.equal(
        await page.getAttribute('dialog.report-dialog iframe', 'sandbox'),
        'allow-same-origin allow-modals');
    assert.equal(await page.getAttribute('dialog.report-dialog iframe', 'title'), 'Report preview');
    const print = page.locator('dialog.report-dialog button', {hasText: 'Print / Save PDF'});
    assert.equal(await print.isDisabled(), true, 'no print before the preview loaded');
    preview.open();
    await page.waitForSelector('dialog.report-dialog button.primary:not([disabled])');
    assert.match((await page.getAttribute('dialog.report-dialog iframe', 'src')) ?? '', /^blob:/);
    assert.deepEqual(
        await page.evaluate(
            () => [...document.querySelectorAll('dialog.report-dialog button')].map(
                (b) => b.textContent)),
        ['Print / Save PDF', 'Download HTML', 'Download PDF', 'Close report']);
    const marker = await markerOf(page);
    assert.deepEqual({...marker}, {
      operation: P,
      reader: R,
      name: 'invoice',
      title: 'Invoice',
      frame: 'frame-1',
      revision: 1,
      serial: 2,
      complete: true,
      outcome: 'completed'
    });

    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.click('dialog.report-dialog >> text=Download PDF'),
    ]);
    assert.equal(download.suggestedFilename(), 'invoice.pdf');
    await print.click();
    await page.waitForFunction(() => /** @type {any} */ (window).hostCalls.length > 0);
    const [printed] = await page.evaluate(() => /** @type {any} */ (window).hostCalls);
    assert.equal(printed.landscape, true);
    assert.match(printed.html, /Invoice 1001/);

    await page.keyboard.press('Escape');
    await page.waitForSelector('dialog.report-dialog', {state: 'detached'});
    await settled(page);
    assert.deepEqual(bodiesOf(bed.server, '/api/report-prompts/invoice'), [{draft: D}]);
    assert.deepEqual(
        bodiesOf(bed.server, `/api/report-prompt/${P}`),
        [{action: 'accept', text: '1001', edited: true, revision: 1, serial: 1}]);
    assert.deepEqual(
        bodiesOf(bed.server, `/api/report-prompt/${P}/run`), [{revision: 1, serial: 2}]);
    assert.equal(bed.server.requestsTo(`/api/report-run/${R}/close`).length, 1);
    assert.ok(bed.server.requestsTo(`/api/report-run/${R}/artifact/0?preview=1`).length);
    assert.equal(await markerOf(page), null);
    assert.equal(bodiesOf(bed.server, '/api/open/orders').length, 2, 'the record shows again');
  });
});

test('a long run tells how far it has come on the status line until it is answered', async () => {
  reportWorld({
    [`POST /api/report-prompt/${P}/run`]: {
      ndjson: [
        {progress: 'Reading the orders: 5,000 records'},
        {progress: 'Reading the orders: 10,000 records'},
        {status: 200, result: runState()},
      ],
      delay: 50,
    },
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url);
    // Every text the status line shows, as it changes: the line is painted
    // again with the same text when the running sign comes or goes, which
    // under load may fall between two progress lines.
    await page.evaluate(() => {
      const w = /** @type {any} */ (window);
      const node = /** @type {HTMLElement} */ (document.getElementById('status-message'));
      w.statusTexts = [];
      new MutationObserver(() => {
        if (w.statusTexts.at(-1) !== node.textContent) w.statusTexts.push(node.textContent);
      }).observe(node, {childList: true, characterData: true, subtree: true});
    });
    await chooseInvoice(page);
    await page.waitForSelector('dialog.getbox-dialog[data-parameter-reader="true"]');
    await page.keyboard.type('1001');
    await page.keyboard.press('PageDown');
    await page.waitForSelector('dialog.report-dialog');
    const texts = await page.evaluate(() => /** @type {any} */ (window).statusTexts);
    const told = texts.filter((/** @type {string} */ t) => t.startsWith('Reading'));
    assert.deepEqual(told, ['Reading the orders: 5,000 records', 'Reading the orders: 10,000 records']);
    assert.doesNotMatch(await page.textContent('#status-message') ?? '', /^Reading/);
    const [run] = bed.server.requestsTo(`/api/report-prompt/${P}/run`);
    assert.equal(run.headers.accept, 'application/x-ndjson', 'the run asks for its progress');
  });
});

/**
 * The sheets of a listing and of mailing labels, and statements, as the
 * report page writes them.
 */
const SHEETS = {
  listing: (/** @type {number} */ n) => `<main class="report-sheet"><p>Sheet ${n}</p></main>`,
  labels: (/** @type {number} */ n) => '<main class="report-sheet report-size-12"><section>' +
      `<div class="label-grid labels-1"><article class="mail-label" data-record="${n}">` +
      `<div class="mail-line">Sheet ${n}</div></article></div></section></main>`,
  statements: (/** @type {number} */ n) => '<section class="page-before">' +
      `<div class="group-header group-title">Sheet ${n}</div><table class="report-table">` +
      `<tbody><tr data-record="${n}"></tr></tbody></table></section>`,
};

for (const [kind, sheet] of Object.entries(SHEETS))
  test(`a preview of many pages (${kind}) shows one at a time and prints them all`, async () => {
    /** @param {string} body */
    const page = (body) =>
        `<!doctype html><html><body class="report-portrait">${body}</body></html>`;
    reportWorld({
      [`POST /api/report-prompt/${P}/run`]: {
        json: runState({
          artifacts: [{index: 0, name: 'list.html', type: 'text/html', preview: true, pages: 3}],
        }),
      },
      [`GET /api/report-run/${R}/artifact/0`]: (/** @type {{path: string}} */ request) => {
        const asked = /[?&]page=(\d+)/.exec(request.path);
        return {
          headers: {'Content-Type': 'text/html'},
          body: page(asked ? sheet(Number(asked[1])) : sheet(1) + sheet(2) + sheet(3)),
        };
      },
    });
    await withPage(bed.browser, async (page) => {
      await printInvoice(page);
      const shown = (/** @type {string} */ text) => page.waitForFunction(
          (t) => document.querySelector('dialog.report-dialog .report-page')?.textContent === t &&
              document.querySelector('dialog.report-dialog iframe')
                      ?.contentDocument?.body?.textContent ===
                  t.replace(/^Page (\d+) of 3$/, 'Sheet $1'),
          text);
      await shown('Page 1 of 3');
      const previous = page.locator('dialog.report-dialog button', {hasText: 'Previous page'});
      const next = page.locator('dialog.report-dialog button', {hasText: 'Next page'});
      assert.equal(await previous.isDisabled(), true);
      await next.click();
      await shown('Page 2 of 3');
      await next.click();
      await shown('Page 3 of 3');
      assert.equal(await next.isDisabled(), true);
      await previous.click();
      await shown('Page 2 of 3');
      const paged =
          bed.server.requests.filter((r) => r.path.includes('/artifact/0?')).map((r) => r.path);
      assert.deepEqual(
          paged, [1, 2, 3, 2].map((n) => `/api/report-run/${R}/artifact/0?preview=1&page=${n}`),
          'the browser got one page at a time');

      await page.click('dialog.report-dialog >> text=Print / Save PDF');
      await page.waitForFunction(() => /** @type {any} */ (window).hostCalls.length > 0);
      const [printed] = await page.evaluate(() => /** @type {any} */ (window).hostCalls);
      assert.match(printed.html, /Sheet 1.*Sheet 2.*Sheet 3/s, 'the whole document is printed');
      assert.equal(
          bed.server.requestsTo(`/api/report-run/${R}/artifact/0?preview=1`).length, 1,
          'the whole document is fetched to print it alone');
    });
  });

test(
    'the File menu\'s Print opens the file\'s reports on hover, stays open on its click, and runs one',
    async () => {
      reportWorld();
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url);
        const popup = () => page.evaluate(
            () => [...document.querySelectorAll('.frame-popup-menu .frame-menu-item')].map(
                (b) => b.textContent));
        const print = page.locator('#menubar .menu-item.submenu', {hasText: /^Print›$/});
        await page.locator('#menubar details[data-menu="File"] > summary').hover();
        await print.hover();
        await page.waitForSelector('.frame-popup-menu[aria-label="Current file reports"]');
        assert.deepEqual(await popup(), ['Documents']);
        // Moving within the item and then clicking it keeps the reports shown.
        await print.locator('.menu-arrow').hover();
        await page.waitForTimeout(100);
        assert.deepEqual(await popup(), ['Documents'], 'still open after moving within the item');
        await print.click();
        await page.waitForTimeout(100);
        assert.deepEqual(await popup(), ['Documents'], 'still open after the click');
        assert.equal(await print.getAttribute('aria-expanded'), 'true');
        await page.click('.frame-popup-menu >> text=Documents');
        assert.equal(await answerBox(page, 'Documents', 'cancel'), 'Which document?');
        await settled(page);
        assert.deepEqual(bodiesOf(bed.server, '/api/report-prompts/invoice'), []);

        // From the keyboard: ArrowRight on Print opens the reports and moves into them.
        await page.click('#menubar details[data-menu="File"] > summary');
        await print.focus();
        await page.keyboard.press('ArrowRight');
        await page.waitForSelector('.frame-popup-menu');
        await page.waitForFunction(() => document.activeElement?.textContent === 'Documents');
      });
    });

test(
    'a prompt the server answers done and ready counts as accepted, without saying closed',
    async () => {
      const done = {active: '', fields: [], serial: 2, done: true, ready: true};
      /** @type {[string, object, object][]} */
      const cases = [
        // what the prompt opens as, and what its accept answers
        ['a report without parameters', prompt({serial: 2, entry: done}), {}],
        ['an accepted prompt', prompt(), prompt({serial: 2, entry: done})],
      ];
      for (const [name, opened, accepted] of cases) {
        reportWorld({
          'POST /api/report-prompts/invoice': {json: opened},
          [`POST /api/report-prompt/${P}`]: {json: accepted},
        });
        await withPage(bed.browser, async (page) => {
          await bootApp(page, bed.server.url);
          await chooseInvoice(page);
          if (name === 'an accepted prompt') {
            await page.waitForSelector('dialog.getbox-dialog[data-parameter-reader="true"]');
            await page.keyboard.press('PageDown');
          }
          await page.waitForSelector('dialog.report-dialog');
          assert.equal(await page.$('dialog.getbox-dialog'), null, name);
          assert.deepEqual(
              bodiesOf(bed.server, `/api/report-prompt/${P}/run`), [{revision: 1, serial: 2}],
              name);
        });
      }
    });

test('a run slower than a second shows the running sign, not Ready, until its output', async () => {
  // The run answers only once the test has seen the sign and no output yet.
  // Its output has nothing to preview: a preview's own request, slow on a
  // loaded machine, would rightly bring the sign back.
  // The sign is awaited only once the run has reached the server: under load
  // the requests before it may run past a second too, and their sign goes
  // when they end, before the run starts one of its own.
  const run = gate();
  const arrived = gate();
  reportWorld({
    [`POST /api/report-prompt/${P}/run`]: async () => {
      arrived.open();
      await run.shut;
      return {json: runState({artifacts: []})};
    },
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url);
    await chooseInvoice(page);
    await page.waitForSelector('dialog.getbox-dialog[data-parameter-reader="true"]');
    await page.keyboard.type('1001');
    await page.keyboard.press('PageDown');
    await arrived.shut;
    await page.waitForSelector('#status-message.status-running');
    assert.equal(await page.textContent('#status-message'), 'Working…');
    assert.equal(await page.locator('dialog.report-dialog').count(), 0, 'the run is still out');
    run.open();
    await page.waitForSelector('dialog.report-dialog');
    assert.equal(await page.locator('#status-message.status-running').count(), 0);
    await page.keyboard.press('Escape');
    await settled(page);
    await status(page, 'Ready');
  });
});

test('with a host print only an HTML document prints', async () => {
  reportWorld({
    [`POST /api/report-prompt/${P}/run`]: {
      json: runState({artifacts: [{index: 0, name: 'list.txt', type: 'text/plain', preview: true}]})
    },
    [`GET /api/report-run/${R}/artifact/0`]: {headers: {'Content-Type': 'text/plain'}, body: 'a b'},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url);
    await hostPrints(page);
    await chooseInvoice(page);
    await page.waitForSelector('dialog.getbox-dialog[data-parameter-reader="true"]');
    await page.keyboard.press('PageDown');
    await page.waitForSelector('dialog.report-dialog button.primary:not([disabled])');
    await page.click('dialog.report-dialog button.primary');
    await page.waitForFunction(
        () => document.querySelector('dialog.report-dialog .dialog-error')?.textContent ===
            'Download the PDF and print it with your PDF viewer.');
    assert.deepEqual(await page.evaluate(() => /** @type {any} */ (window).hostCalls), []);
  });
});

test(
    'a run left pending blocks Exit and another report; a gone one keeps its reference',
    async () => {
      reportWorld({
        [`POST /api/report-prompt/${P}/run`]:
            {json: runState({complete: false, outcome: '', retry: true})},
        [`POST /api/report-run/${R}`]: {status: 410, json: {error: 'This report run is gone.'}},
      });
      await withPage(bed.browser, async (page) => {
        await bootApp(page, bed.server.url);
        await chooseInvoice(page);
        await page.waitForSelector('dialog.getbox-dialog[data-parameter-reader="true"]');
        await page.keyboard.press('PageDown');
        assert.equal(
            await answerBox(page, 'Invoice', 'leave'),
            'The report has not completed. Retry this report or leave it pending for review.');
        await status(page, 'The report is kept pending for review.');
        await settled(page);

        await page.click('#menubar details[data-menu="File"] > summary');
        await page.locator('#menubar .menu-item', {hasText: 'Exit'}).click();
        await status(page, 'Review the pending report in Utilities before exiting.');
        assert.deepEqual(
            await page.evaluate(() => /** @type {any} */ (window).hostCalls), ['exitUnavailable']);
        await settled(page);
        await page.click('#menubar details[data-menu="File"] > summary');
        await page.locator('#menubar .menu-item', {hasText: 'Print current document…'}).click();
        await status(page, 'Review the earlier report in Utilities before starting another.');
        assert.equal(bodiesOf(bed.server, '/api/report-prompts/invoice').length, 1);

        // Reviewing it: a retry finds the run gone before it completed.
        await settled(page);
        bed.server.script(
            'GET', `/api/report-run/${R}`,
            {json: runState({complete: false, outcome: '', retry: true})});
        await page.click('#menubar details[data-menu="Utilities"] > summary');
        await page.locator('#menubar .menu-item', {hasText: 'Review pending report'}).click();
        await answerBox(page, 'Invoice', 'retry');
        await status(
            page,
            `This report's outcome could not be confirmed. Its recovery reference is retained (${
                P}).`);
        await settled(page);
        await page.click('#menubar details[data-menu="File"] > summary');
        await page.locator('#menubar .menu-item', {hasText: 'Exit'}).click();
        assert.match(
            await answerBox(page, 'Report unavailable', 'stay'), new RegExp(`Reference ${P}$`));
        assert.deepEqual(bed.server.requestsTo('/api/session/end'), []);
      });
    });

test('a reload in another frame rebuilds the pending run there and shows it', async () => {
  const Q = 'q'.repeat(32);
  scriptWorld(bed.server, {
    'GET /api/reports': {json: REPORTS},
    [`POST /api/report-runs/invoice/${P}/recover`]:
        {json: {reader: Q, operation: P, report: 'invoice'}},
    [`GET /api/report-run/${Q}`]: {json: runState({reader: Q, artifacts: []})},
    [`POST /api/report-run/${Q}/close`]: {json: {closed: true}},
  });
  await withPage(bed.browser, async (page) => {
    await seedTabStorage(page, MARKER, {
      operation: P,
      reader: R,
      name: 'invoice',
      title: 'Invoice',
      frame: 'frame-0',
      revision: 1,
      serial: 2,
      complete: false,
      outcome: '',
    });
    await bootApp(page, bed.server.url, {wait: false});
    await page.waitForSelector('dialog.report-dialog');
    assert.equal(
        await page.textContent('dialog.report-dialog .report-status'),
        'Choose a download to save this report.');
    assert.equal((await markerOf(page)).frame, 'frame-1');
    await page.keyboard.press('Escape');
    await page.waitForSelector('dialog.report-dialog', {state: 'detached'});
    await settled(page);
    assert.deepEqual(bodiesOf(bed.server, `/api/report-runs/invoice/${P}/recover`), [{}]);
    assert.equal(bed.server.requestsTo(`/api/report-run/${Q}/close`).length, 1);
    assert.equal(await markerOf(page), null);
  });
});

test('a save that offers its document asks first and preselects the saved record', async () => {
  const schema = appSchema();
  schema.durable_save = true;
  const I = 'i'.repeat(32);
  const data = {
    report: 'invoice',
    report_question: 'Print the invoice?',
    report_field: 'number',
    report_selection: '1001'
  };
  scriptWorld(bed.server, {
    'GET /api/schema': {json: schema},
    'GET /api/reports': {json: REPORTS},
    'GET /api/session/context': editContext(wire({active: 'code', picture: '', buffer: 'ALPHA'})),
    [`POST /api/entry/${D}`]: {json: wire({active: 'code', picture: '', ready: true})},
    [`POST /api/saves/${D}`]: {json: {invocation: I, complete: true, result: {data}}},
    [`POST /api/command/${I}/close`]: {json: {saved: draft()}},
    'POST /api/report-prompts/invoice': {json: prompt()},
    [`POST /api/report-prompt/${P}`]: {json: ACCEPTED},
    [`POST /api/report-prompt/${P}/run`]: {status: 400, json: {error: 'The printer is offline.'}},
    [`POST /api/report-prompt/${P}/close`]: {json: {closed: true}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url, {scope: 'frame-1'});
    await page.keyboard.press('Control+s');
    assert.equal(await answerBox(page, 'Print the invoice?', 'yes'), 'Invoice');
    await status(page, 'Saved. The printer is offline.');
    assert.deepEqual(
        bodiesOf(bed.server, `/api/report-prompt/${P}`),
        [{action: 'accept', text: '1001', serial: 1, revision: 1}]);
    assert.equal(bed.server.requestsTo(`/api/report-prompt/${P}/close`).length, 1);
    assert.equal(await markerOf(page), null);
    assert.equal(await page.evaluate(() => /** @type {any} */ (window).app.state.entry), null);
  });
});

test('a list report runs with its parameters in the work area and downloads as CSV', async () => {
  const late = {
    name: 'late',
    title: 'Late jobs: 2026',
    entity: 'orders',
    kind: 'list',
    params: [
      {name: 'since', label: 'Since', type: 'date'},
      {name: 'paid', label: 'Paid', type: 'bool'},
      {name: 'who', label: 'Who', type: 'text'},
    ],
  };
  scriptWorld(bed.server, {
    'GET /api/reports': {json: [late]},
    'GET /api/report/late': {
      json: {
        title: 'Late jobs: 2026',
        columns: [
          {label: 'Job', type: 'integer'}, {label: 'Note', type: 'text'},
          {label: 'Amount', type: 'decimal'}
        ],
        rows: [[1001, '=call', '-5.00'], [1002, 'ok, done', '7.50']],
      },
    },
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url);
    await page.click('#toolbar [data-command="print"]');
    await page.click('.frame-popup-menu >> text=Late jobs: 2026');
    await page.waitForSelector('dialog.list-report-dialog');
    await page.selectOption('dialog.list-report-dialog select[aria-label="Paid"]', 'true');
    await page.fill('dialog.list-report-dialog input[aria-label="Who"]', 'Ann');
    await page.click('dialog.list-report-dialog >> text=Run');
    await page.waitForSelector('#record .list-report');
    const [asked] = bed.server.requestsTo('/api/report/late?paid=true&who=Ann');
    assert.ok(asked);
    assert.deepEqual(
        await page.evaluate(() => ({
                              title: document.querySelector('#record .report-title')?.textContent,
                              rows: [...document.querySelectorAll('#record .report-table tr')].map(
                                  (r) => [...r.children].map((c) => c.textContent)),
                            })),
        {
          title: 'Late jobs: 2026',
          rows:
              [['Job', 'Note', 'Amount'], ['1001', '=call', '-5.00'], ['1002', 'ok, done', '7.50']],
        });
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.click('#record .list-report >> text=Download CSV'),
    ]);
    assert.equal(download.suggestedFilename(), 'Late jobs 2026.csv');
    const {readFile} = await import('node:fs/promises');
    assert.equal(
        await readFile(/** @type {string} */ (await download.path()), 'utf8'),
        '\uFEFFJob,Note,Amount\r\n1001,\'=call,-5.00\r\n1002,"ok, done",7.50\r\n');
    await page.click('#record .list-report >> text=Close report');
    await page.waitForSelector('#record .list-report', {state: 'detached'});
    assert.ok(await page.$('#record [data-field="number"]'));
  });
});

test('a list report with a half-typed date says so instead of running for every date', async () => {
  const late = {
    name: 'late',
    title: 'Late jobs',
    entity: 'orders',
    kind: 'list',
    params: [{name: 'since', label: 'Since', type: 'date'}],
  };
  scriptWorld(bed.server, {
    'GET /api/reports': {json: [late]},
    'GET /api/report/late': {json: {title: 'Late jobs', columns: [], rows: []}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url);
    await page.click('#toolbar [data-command="print"]');
    await page.click('.frame-popup-menu >> text=Late jobs');
    const since = page.locator('dialog.list-report-dialog input[aria-label="Since"]');
    await since.click();
    await page.keyboard.type('01');
    await page.click('dialog.list-report-dialog >> text=Run');
    await page.locator('dialog.list-report-dialog .dialog-error',
                       {hasText: 'Complete or clear Since before running the report.'})
        .waitFor();
    assert.deepEqual(bed.server.requests.filter((r) => r.path.startsWith('/api/report/late')), []);
  });
});

test('the desktop close button during a report\'s parameters cancels them and exits', async () => {
  reportWorld({
    [`POST /api/report-prompt/${P}`]: {json: prompt({closed: true})},
    'POST /api/session/end': {json: {}},
    'POST /api/signout': {json: {}},
  });
  await withPage(bed.browser, async (page) => {
    await bootApp(page, bed.server.url);
    await chooseInvoice(page);
    await page.waitForSelector('dialog.getbox-dialog[data-parameter-reader="true"]');
    await page.evaluate(() => /** @type {any} */ (window).tessalyRequestClose());
    await page.waitForFunction(() => /** @type {any} */ (window).hostCalls.includes('exit'));
    assert.deepEqual(
        bodiesOf(bed.server, `/api/report-prompt/${P}`).map((b) => b.action), ['cancel']);
    assert.equal(bed.server.requestsTo('/api/session/end').length, 1);
    assert.deepEqual(bed.server.requestsTo(`/api/report-prompt/${P}/run`), []);
  });
});

/**
 * Boots the app and runs the invoice with its parameters as they come, up
 * to the box of a run that did not complete; answers the box's buttons and
 * the one with focus.
 * @param {import('playwright-core').Page} page
 */
async function runToItsBox(page) {
  await bootApp(page, bed.server.url);
  await chooseInvoice(page);
  await page.waitForSelector('dialog.getbox-dialog[data-parameter-reader="true"]');
  await page.keyboard.press('PageDown');
  await page.waitForSelector('dialog.command-box');
  return page.evaluate(() => ({
    buttons: [...document.querySelectorAll('dialog.command-box button')].map((b) => b.textContent),
    focused: document.activeElement?.textContent,
  }));
}

test('a run that asks for corrected parameters enters them again and runs anew', async () => {
  reportWorld({
    [`POST /api/report-prompt/${P}/run`]: (() => {
      let runs = 0;
      return () => ({
               json: runs++ ? runState({artifacts: []}) : runState({
                 complete: false,
                 outcome: '',
                 correct_parameters: true,
                 error: 'The period is closed.'
               }),
             });
    })(),
    [`POST /api/report-run/${R}/parameters`]:
        {json: {run: runState({complete: false}), parameters: prompt({serial: 5})}},
  });
  await withPage(bed.browser, async (page) => {
    assert.equal((await runToItsBox(page)).focused, 'Correct parameters');
    assert.equal(await answerBox(page, 'Invoice', 'correct'), 'The period is closed.');
    await page.waitForSelector('dialog.getbox-dialog[data-parameter-reader="true"]');
    await page.keyboard.press('PageDown');
    await page.waitForSelector('dialog.report-dialog');
    await page.keyboard.press('Escape');
    await page.waitForSelector('dialog.report-dialog', {state: 'detached'});
    await settled(page);
    assert.deepEqual(bodiesOf(bed.server, `/api/report-run/${R}/parameters`), [{serial: 3}]);
    assert.equal(bed.server.requestsTo(`/api/report-run/${R}/close`).length, 2);
    assert.deepEqual(
        bodiesOf(bed.server, `/api/report-prompt/${P}`).map((b) => [b.action, b.serial]),
        [['accept', 1], ['accept', 5]]);
    assert.equal(bodiesOf(bed.server, `/api/report-prompt/${P}/run`).length, 2);
    assert.equal(await markerOf(page), null);
  });
});

test('a refusal that a retry would meet again offers no retry', async () => {
  const refusal = 'This report selects more than 200,000 rows. Run it again from 2021-09-24 ' +
      'or later, or for a narrower selection.';
  reportWorld({
    [`POST /api/report-prompt/${P}/run`]: {
      json: runState({complete: false, outcome: '', retry: false, error: refusal}),
    },
    [`POST /api/report-run/${R}/cancel`]: {json: runState({outcome: 'cancelled', artifacts: []})},
  });
  await withPage(bed.browser, async (page) => {
    assert.deepEqual(
        await runToItsBox(page),
        {buttons: ['Cancel report', 'Leave pending'], focused: 'Cancel report'});
    assert.equal(await answerBox(page, 'Invoice', 'cancel'), refusal);
    await settled(page);
    assert.deepEqual(bodiesOf(bed.server, `/api/report-run/${R}`), [], 'no retry was sent');
    assert.equal(bed.server.requestsTo(`/api/report-run/${R}/close`).length, 1);
    assert.equal(await markerOf(page), null);
  });
});
