// The form fixtures (a schema answer, a held draft and an entry state in
// the server's shapes) and their rendering in a test page that has
// imported forms.mjs.
import {readFileSync} from 'node:fs';

/** @param {string} name */
export const fixture = (name) =>
    JSON.parse(readFileSync(new URL(`fixtures/${name}.json`, import.meta.url), 'utf8'));

const SCHEMA = fixture('schema');
const DRAFT = fixture('draft');
const ENTRY = fixture('entry');

/**
 * @typedef {object} Render
 * @property {object|null} [entry] the entry state, or its changes to the fixture's
 * @property {Record<string, string>} [values] changes to the draft's values
 * @property {object} [lines] the draft's lines instead of the fixture's
 * @property {boolean} [fresh] a new record: the draft without identity
 * @property {number} [page]
 * @property {string} [formName]
 * @property {object} [geometry]
 * @property {boolean} [busy]
 * @property {boolean} [toggle] pass an onToggle callback
 * @property {boolean} [keep] carry the active input over from the last render
 * @property {object} [line] the open row
 * @property {Record<string, number>} [selectedLines]
 * @property {string} [width] of the box the form is rendered in
 */

/**
 * Renders the fixture draft in the page's box, replacing and releasing the
 * last render; every callback is kept in `window.calls` (an object argument
 * by its label). Answers the render's error message, or null.
 * @param {import('playwright-core').Page} page
 * @param {Render} spec
 * @returns {Promise<string|null>}
 */
export function renderFixture(page, spec) {
  return page.evaluate(([schema, draft, entry, spec]) => {
    // @ts-ignore: set by the test page
    const forms = /** @type {typeof import('../forms.mjs')} */ (window.shellModule);
    const w = /** @type {any} */ (window);
    w.calls ??= [];
    w.tabs ??= new Map();
    const record = (/** @type {string} */ name) => (/** @type {unknown[]} */...args) => {
      w.calls.push([
        name, ...args.map((a) => (a && typeof a === 'object' ? /** @type {any} */ (a).label : a))
      ]);
    };
    let box = document.getElementById('box');
    if (!box) {
      box = document.createElement('div');
      box.id = 'box';
      document.body.append(box);
    }
    box.style.width = spec.width ?? '';
    const state = spec.entry === null ? null : {...entry, ...spec.entry};
    const held = {
      ...draft,
      id: spec.fresh ? null : draft.id,
      values: {...draft.values, ...spec.values},
      lines: spec.lines ?? draft.lines,
    };
    const snapshot = spec.keep && w.rendered ?
        forms.captureActiveInput(w.rendered.inputs, w.state, w.draft) :
        null;
    let rendered;
    try {
      rendered = forms.renderForm({
        schema,
        draft: held,
        entry: state,
        formName: spec.formName ?? 'main',
        page: spec.page ?? 0,
        geometry: spec.geometry,
        layoutTabs: w.tabs,
        busy: spec.busy,
        onJump: record('jump'),
        onInput: record('input'),
        onLine: record('line'),
        onRemove: record('remove'),
        onToggle: spec.toggle ? record('toggle') : undefined,
        onScroll: record('scroll'),
        onSelectLine: record('select'),
        onChildJump: record('child-jump'),
        onAction: record('action'),
        onWindow: record('window'),
        line: spec.line,
        selectedLines: spec.selectedLines,
      });
    } catch (e) {
      return /** @type {Error} */ (e).message;
    }
    rendered.node.id = 'form';
    box.replaceChildren(rendered.node);
    w.kept = forms.retainActiveInput(snapshot, rendered.inputs, state, held);
    if (w.rendered)
      forms.disposeInputs(w.rendered.inputs, rendered.inputs.get(state?.active ?? '')?.control);
    Object.assign(w, {rendered, state, draft: held});
    return null;
  }, [SCHEMA, DRAFT, ENTRY, spec]);
}
