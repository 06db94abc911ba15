import assert from 'node:assert/strict';
import {after, before, test} from 'node:test';

import {D, draft, scriptWorld, wire} from './app-world.mjs';
import {screenshotPath} from './browser.mjs';
import {fixture} from './fixtures.mjs';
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
  server.script('GET', '/api/me', () => new Promise(() => {}));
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

/**
 * Opens a shell module's test page and waits until it is imported.
 * @param {string} module
 */
async function openModule(module) {
  await webkit.navigate(`${server.url}/test/${module}.html`);
  await webkit.executeAsync(`
    const done = arguments[arguments.length - 1];
    const ready = () => document.documentElement.dataset.ready === 'true' ? done() : setTimeout(ready, 20);
    ready();
  `);
}

test('a bound GET takes typing, paste and Insert mode', async () => {
  await openModule('picture');
  await webkit.execute(`
    for (const id of ['source', 'typed', 'pasted']) {
      const input = document.createElement('input');
      input.id = id;
      document.body.append(input);
      if (id !== 'source') window.shellModule.bindPictureInput(input, '@R (999) 999-9999');
    }
  `);
  await webkit.sendKeys('#typed', '5551234567');
  await webkit.sendKeys('#source', '(555) 123-4567');
  await webkit.press('\uE009a', '\uE009c');
  await webkit.execute(`document.getElementById('pasted').focus();`);
  await webkit.press('\uE009v');
  const values = `return ['typed', 'pasted'].map((id) => {
    const input = document.getElementById(id);
    return [input.value, window.shellModule.pictureInputValue(input)];
  });`;
  assert.deepEqual(await webkit.execute(values), [
    ['(555) 123-4567', '5551234567'],
    ['(555) 123-4567', '5551234567'],
  ]);

  await webkit.execute(`
    const input = document.getElementById('typed');
    input.focus();
    input.setSelectionRange(1, 1);
  `);
  await webkit.press('\uE016', '9');
  assert.deepEqual(
      await webkit.execute(`
    const input = document.getElementById('typed');
    return [input.value, input.framePicture.insertMode, input.selectionStart];
  `),
      ['(955) 123-4567', true, 2]);
});

test('a message box is answered by keys', async () => {
  await openModule('dialogs');
  await webkit.execute(`
    window.answer = null;
    window.shellModule.commandBox({
      id: 'q', question: 'Post the invoice?', default: 'later', cancel: 'later',
      buttons: [{id: 'post', label: 'Post'}, {id: 'print', label: 'Print'}, {id: 'later', label: 'Later'}],
    }).then((a) => (window.answer = a));
  `);
  await webkit.press('\uE004', '\uE004', '\uE006');
  const answer = await webkit.executeAsync(`
    const done = arguments[arguments.length - 1];
    const wait = () => (window.answer ? done(window.answer) : setTimeout(wait, 20));
    wait();
  `);
  assert.deepEqual(answer, {id: 'q', facts: '', button: 'print', cancelled: false});
});

test('a form on a layout canvas renders and fits its box', async () => {
  await webkit.navigate(`${server.url}/test/forms.html`);
  const got = await webkit.executeAsync(
      `
    const [schema, draft] = arguments;
    const done = arguments[arguments.length - 1];
    const ready = () => document.documentElement.dataset.ready === 'true' ?
        Promise.resolve() : new Promise((resolve) => setTimeout(() => resolve(ready()), 20));
    ready().then(() => {
      document.body.style.margin = '0';
      const box = document.createElement('div');
      box.style.width = '800px';
      document.body.append(box);
      const {node} = window.shellModule.renderForm({schema, draft, formName: 'canvas'});
      box.append(node);
      requestAnimationFrame(() => requestAnimationFrame(() => {
        const root = node.getBoundingClientRect();
        const code = node.querySelector('.layout-field:has([data-field="code"])').getBoundingClientRect();
        done({
          root: [root.width, root.height],
          font: getComputedStyle(node.querySelector('.layout-body')).fontSize,
          code: [code.left - root.left, code.top - root.top, code.width, code.height],
        });
      }));
    }, (error) => done({error: String(error)}));
  `,
      [fixture('schema'), fixture('draft')]);
  // 800 pixels for 800 units.
  assert.deepEqual(got.root, [800, 400]);
  assert.equal(got.font, '16px');
  [20, 50, 160, 24].forEach(
      (v, i) => assert.ok(Math.abs(got.code[i] - v) <= 1, `code [${i}] ${got.code[i]}`));
  await webkit.screenshot(screenshotPath('webkit-canvas'));
});

test('the scroll bar shows the first rows at the top and drags down to later rows', async () => {
  // A window of 3 visible rows over 7: positions 0 to 4. A press on the
  // thumb leaves it, a press beside it would jump it there.
  /** @type {[number, 'top'|'middle'|'bottom', 'top'|'middle'|'bottom', string[]][]} */
  const cases = [
    [0, 'top', 'top', []],
    [0, 'top', 'bottom', ['THUMBPOS 4']],
    [0, 'top', 'middle', ['THUMBPOS 2']],
    [4, 'bottom', 'bottom', []],
    [4, 'bottom', 'top', ['THUMBPOS 0']],
  ];
  await openModule('scrollbar');
  for (const [offset, from, to, expected] of cases) {
    const box = await webkit.execute(
        `
      document.body.replaceChildren();
      window.moves = [];
      const node = window.shellModule.scrollBar({
        name: 'Lines', offset: arguments[0], visible: 3, total: 7, maximum: 4,
        move: (move, position) => window.moves.push(move + ' ' + position),
      });
      node.style.height = '200px';
      document.body.append(node);
      return node.querySelector('input').getBoundingClientRect().toJSON();
    `,
        [offset]);
    const x = box.left + box.width / 2;
    const y = {top: box.top + 4, middle: box.top + box.height / 2, bottom: box.bottom - 4};
    await webkit.drag([x, y[from]], [x, (y[from] + y[to]) / 2], [x, y[to]]);
    assert.deepEqual(
        await webkit.execute('return window.moves;'), expected, `${from} to ${to} at ${offset}`);
  }
});

/**
 * Waits until a function body answers something truthy in the page, and
 * answers that.
 * @param {string} body
 */
function until(body) {
  return webkit.executeAsync(`
    const done = arguments[arguments.length - 1];
    const probe = () => { try { ${body} } catch { return null; } };
    const wait = () => { const got = probe(); got ? done(got) : setTimeout(wait, 20); };
    wait();
  `);
}

test(
    'the shell boots, opens a record, takes typing into a PICTURE GET, moves on and saves',
    async () => {
      const begun = wire({active: 'code', picture: '@!', buffer: ''});
      scriptWorld(server, {
        [`POST /api/entry/${D}/begin`]: {json: begun},
        [`POST /api/entry/${D}`]: (r) => ({
          json: JSON.parse(r.body).action === 'save' ?
              wire({ready: true, done: true}) :
              wire({active: 'memo', picture: '', buffer: ''}),
        }),
        [`POST /api/save/${D}`]: {json: draft({revision: 8})},
      });
      await webkit.navigate(`${server.url}/`);
      await until(`return document.querySelector('[data-field="code"]')?.value === 'ALPHA' &&
      document.querySelector('.frame-shell').getAttribute('aria-busy') === 'false';`);
      await webkit.press('\uE009e');
      await until(`return document.activeElement?.getAttribute('data-field') === 'code' &&
      document.querySelector('.frame-shell').getAttribute('aria-busy') === 'false';`);
      // Keys at the focused GET, whose reader put the caret at its first position.
      await webkit.press('a', 'b', 'c');
      await webkit.press('\uE004');
      await until(`return document.activeElement?.getAttribute('data-field') === 'memo';`);
      await webkit.press('\uE009s');
      assert.equal(
          await until(`const m = document.getElementById('status-message').textContent;
          return m === 'Saved.' && m;`),
          'Saved.');
      const steps = server.requestsTo(`/api/entry/${D}`).map((r) => JSON.parse(r.body));
      assert.deepEqual(steps, [
        {action: 'next', revision: 7, serial: 4, text: 'ABC', edited: true},
        {action: 'save', revision: 7, serial: 4, text: '', edited: false},
      ]);
      assert.deepEqual(
          server.requestsTo(`/api/save/${D}`).map((r) => JSON.parse(r.body)), [{revision: 7}]);
    });

test('a GET box with a nested question is answered by keys', async () => {
  await openModule('getbox');
  await webkit.execute(`
    const reader = (active, question) => ({
      serial: 1,
      dialog: {name: 'period', title: 'Period', fields: [
        {name: 'from', label: 'From', type: 'text', width: 8},
        {name: 'to', label: 'To', type: 'text', width: 8}]},
      draft: {draft: '', entity: '', revision: 2, values: {from: '', to: ''}},
      entry: {fields: [{name: 'from'}, {name: 'to'}], active, picture: '', serial: 1, issues: null,
              question},
    });
    const check = {id: 'q', question: 'Past the year end. Go on?', default: 'yes', cancel: 'no',
                   buttons: [{id: 'yes', label: 'Yes'}, {id: 'no', label: 'No'}]};
    window.bodies = [];
    window.shellModule.presentGetBox({
      schema: {dialogs: []}, standalone: true, initial: reader('from'),
      exchange: async (body) => {
        window.bodies.push(body);
        if (body.action === 'next') return reader('from', check);
        if (body.action === 'answer') return reader('to');
        return {...reader('to'), closed: true};
      },
    }).then((final) => (window.final = final));
  `);
  await until(`return document.activeElement?.getAttribute('data-field') === 'from';`);
  await webkit.press('1', '2', '\uE007');
  await until(
      `return document.querySelector('.command-box [data-button="yes"]') === document.activeElement;`);
  await webkit.press('\uE004', '\uE004', '\uE007');
  await until(`return document.activeElement?.getAttribute('data-field') === 'to';`);
  await webkit.press('\uE00F');
  await until('return window.final?.closed;');
  assert.deepEqual(await webkit.execute('return window.bodies;'), [
    {action: 'next', revision: 2, serial: 1, text: '12', edited: true},
    {
      action: 'answer',
      revision: 2,
      serial: 1,
      answer: {id: 'q', facts: '', button: 'yes', cancelled: false}
    },
    {action: 'accept', revision: 2, serial: 1, text: '', edited: false},
  ]);
});

test('a Help list is chosen with the arrows and Enter', async () => {
  await openModule('lookup');
  await webkit.execute(`
    const rows = ['Alder', 'Birch', 'Cedar'].map((name, i) => ({
      id: [String(i)], version: 1, values: {name}, cursor: [name]}));
    window.shellModule.browseDialog({
      title: 'Trees',
      load: async () => ({columns: [{field: 'name', title: 'Name'}], rows, selected: 0}),
      onChoose: (row) => (window.chosen = row.values.name),
    }).then((outcome) => (window.outcome = outcome));
  `);
  await until(`return document.activeElement?.getAttribute('aria-label') === 'Search Name' &&
      document.querySelectorAll('.lookup-table tbody tr').length === 3;`);
  await webkit.press('\uE015', '\uE015', '\uE013', '\uE007');
  assert.equal(await until('return window.outcome && window.chosen;'), 'Birch');
});
