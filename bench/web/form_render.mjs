// Times rendering a form of 200 fields on one screen (text, PICTURE
// numbers, dates and choices) with an entry state, in headless chromium,
// against the same 200 labelled inputs built with `el` in the same page:
// renderForm with its first layout; the same form on a layout canvas with
// its first fit; and a re-render that keeps the active input. Each is the
// median of 20 runs and is reported as a ratio to the plain build.
// Run: node bench/web/form_render.mjs
import {launchChromium} from '../../tessaly/web/shell/test/browser.mjs';
import {startServer} from '../../tessaly/web/shell/test/server.mjs';

const FIELDS = 200;
const RUNS = 20;

const server = await startServer();
const browser = await launchChromium();
try {
  const page = await browser.newPage({viewport: {width: 1280, height: 800}});
  await page.goto(`${server.url}/test/forms.html`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === 'true');
  const medians = await page.evaluate(async ({count, runs}) => {
    // @ts-ignore: set by the test page
    const forms =
        /** @type {typeof import('../../tessaly/web/shell/forms.mjs')} */ (window.shellModule);
    const {el} = await import('/assets/dom.mjs');
    const kinds = [
      {type: 'text', width: 30},
      {type: 'decimal', width: 9, scale: 2, picture: '99,999.99'},
      {type: 'date', picture: '@D'},
      {
        type: 'text',
        width: 1,
        picture: 'COMBOBOX',
        items: [{value: 'A', label: 'Alpha'}, {value: 'B', label: 'Beta'}]
      },
    ];
    const fields = Array.from(
        {length: count}, (_, i) => ({name: `f${i}`, label: `Field ${i}`, ...kinds[i % 4]}));
    const values = Object.fromEntries(
        fields.map((f, i) => [f.name, ['Text', '1234.5', '2024-02-10', 'A'][i % 4]]));
    const rows = [];
    for (let i = 0; i < count; i += 4) rows.push(fields.slice(i, i + 4).map((f) => f.name));
    const schema = {
      entities: [{
        name: 'wide',
        label: 'Wide',
        fields,
        forms: [
          {name: 'main', title: 'Wide', screens: [{title: 'All', regions: [{title: 'All', rows}]}]}
        ],
      }],
      relations: [],
    };
    const controls =
        fields.map((f, i) => ({
                     id: f.name,
                     kind: 'field',
                     field: f.name,
                     bounds: [(i % 4) * 200 + 10, Math.floor(i / 4) * 30 + 10, 180, 24],
                   }));
    const geometry = {
      screens: [{width: 800, height: Math.ceil(count / 4) * 30 + 20, font_size: 16, controls}]
    };
    const draft = {draft: 'd', entity: 'wide', id: ['1'], values, virtual: {}, lines: {}};
    const entry = {
      fields: fields.map((f) => ({name: f.name, page: 0})),
      form: 'main',
      page: 0,
      active: 'f0',
      picture: '',
      edited: false,
      buffer: 'Text',
      issues: null,
    };
    const box = el('div', {id: 'box', style: 'width: 1000px'});
    document.body.append(box);
    const frame = () =>
        new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
    /** @param {number[]} list */
    const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

    const plain = () => {
      const start = performance.now();
      const node =
          el('div', null,
             fields.map(
                 (f) =>
                     el('label', {class: 'frame-field'},
                        el('span', {class: 'field-caption'}, f.label), el('input', {
                          type: 'text',
                          'data-field': f.name,
                          'aria-label': f.label,
                          value: values[f.name]
                        }))));
      box.replaceChildren(node);
      node.getBoundingClientRect();
      return performance.now() - start;
    };
    /** @type {ReturnType<typeof forms.renderForm>|null} */
    let last = null;
    /** @param {object} [geometryOf] */
    const form = (geometryOf) => {
      const start = performance.now();
      if (last) forms.disposeInputs(last.inputs);
      last = forms.renderForm({schema, draft, entry, formName: 'main', geometry: geometryOf});
      box.replaceChildren(last.node);
      last.node.getBoundingClientRect();
      return performance.now() - start;
    };
    const canvas = async () => {
      const before = frame();
      const built = form(geometry);
      const after = frame();
      // The fit runs in the next frame, between these two callbacks.
      const [first, last] = await Promise.all([before, after]);
      return built + (Number(last) - Number(first));
    };
    const rerender = () => {
      const start = performance.now();
      const old = /** @type {NonNullable<typeof last>} */ (last);
      const snapshot = forms.captureActiveInput(old.inputs, entry, draft);
      last = forms.renderForm({schema, draft, entry, formName: 'main'});
      box.replaceChildren(last.node);
      forms.retainActiveInput(snapshot, last.inputs, entry, draft);
      forms.disposeInputs(old.inputs, last.inputs.get('f0')?.control);
      last.node.getBoundingClientRect();
      return performance.now() - start;
    };

    /** @type {Record<string, number[]>} */
    const times = {plain: [], form: [], canvas: [], rerender: []};
    for (let r = 0; r < runs; r++) {
      times.plain.push(plain());
      await frame();
      times.form.push(form());
      await frame();
      times.rerender.push(rerender());
      await frame();
      times.canvas.push(await canvas());
      await frame();
    }
    if (last) forms.disposeInputs(last.inputs);
    return Object.fromEntries(Object.entries(times).map(([k, v]) => [k, median(v)]));
  }, {count: FIELDS, runs: RUNS});
  console.log(`${FIELDS} fields, median of ${RUNS} runs (ms, ratio to the plain build):`);
  for (const [name, ms] of Object.entries(medians))
    console.log(
        `  ${name.padEnd(9)} ${ms.toFixed(2).padStart(8)}  ${(ms / medians.plain).toFixed(2)}`);
} finally {
  await browser.close();
  await server.close();
}
