// The product's record editors: the shared editor that sends only what
// changed, and the company header and footer built on it.
import {confirmDiscard, openDialog} from './dialogs.mjs';
import {api, ApiError, button, el} from './dom.mjs';

/**
 * @typedef {object} FieldDef
 * @property {string} name the record's field name, also the input's name
 * @property {string} label
 * @property {'text'|'check'|'list'} [kind] text when absent
 * @property {[string, string][]} [options] a list's values and labels
 * @property {number} [maxLength]
 *
 * @typedef {HTMLInputElement|HTMLSelectElement} FieldInput
 *
 * @typedef {object} EditOptions
 * @property {string} title
 * @property {import('./dom.mjs').Child} body the inputs, laid out by the caller
 * @property {FieldInput[]} inputs in the order Enter walks them
 * @property {() => unknown} change the edit's change, null when nothing changed
 * @property {(change: any, operation: string|undefined) => Promise<unknown>} send
 * @property {boolean} [replay] a save whose answer was lost is sent again unchanged
 * @property {string} [submitLabel] "Save" when absent
 */

/**
 * An input's text as the record holds it: "true"/"false" for a check box.
 * @param {FieldInput} input
 */
export function inputValue(input) {
  if (input instanceof HTMLInputElement && input.type === 'checkbox')
    return input.checked ? 'true' : 'false';
  return input.value;
}

/**
 * A loaded value as text; booleans as "true"/"false".
 * @param {unknown} value
 */
function loadedText(value) {
  if (value === null || value === undefined) return '';
  return String(value);
}

/**
 * One labelled input per field, filled from the loaded values, and the
 * change of the fields whose value differs from the loaded one.
 * @param {FieldDef[]} defs
 * @param {Record<string, unknown>} values
 */
export function fieldInputs(defs, values) {
  /** @type {FieldInput[]} */
  const inputs = [];
  // A check box holds "true" or "false", so a missing value reads "false".
  const loadedOf = (/** @type {FieldDef} */ def) => {
    const text = loadedText(values[def.name]);
    return def.kind === 'check' ? String(text === 'true') : text;
  };
  const rows = defs.map((def) => {
    const loaded = loadedOf(def);
    /** @type {FieldInput} */
    let input;
    if (def.kind === 'check') {
      input = /** @type {HTMLInputElement} */ (
          el('input', {type: 'checkbox', name: def.name, checked: loaded === 'true'}));
    } else if (def.kind === 'list') {
      const choices = [...(def.options ?? [])];
      if (!choices.some(([value]) => value === loaded)) choices.unshift([loaded, loaded]);
      input = /** @type {HTMLSelectElement} */ (el(
          'select', {name: def.name},
          choices.map(([value, label]) => el('option', {value, selected: value === loaded}, label))));
    } else {
      input = /** @type {HTMLInputElement} */ (el(
          'input',
          {type: 'text', name: def.name, value: loaded, maxlength: def.maxLength ?? null}));
      input.value = loaded;
    }
    inputs.push(input);
    return el('label', {class: `field field-${def.kind ?? 'text'}`}, def.label, input);
  });
  /** @returns {Record<string, string>|null} */
  const change = () => {
    /** @type {Record<string, string>} */
    const changed = {};
    inputs.forEach((input, i) => {
      const value = inputValue(input);
      if (value !== loadedOf(defs[i])) changed[input.name] = value;
    });
    return Object.keys(changed).length ? changed : null;
  };
  return {rows, inputs, change};
}

/**
 * The text of a refused save: the messages of its fields, else its error.
 * @param {unknown} error
 * @returns {{text: string, fields: string[]}}
 */
function refusalOf(error) {
  const fields = error instanceof ApiError && error.data?.fields &&
          typeof error.data.fields === 'object' ?
      /** @type {Record<string, unknown>} */ (error.data.fields) :
      {};
  const messages = Object.values(fields).map(String).filter(Boolean);
  const text = messages.length ? messages.join(' ') :
                                 (error instanceof Error ? error.message : String(error));
  return {text, fields: Object.keys(fields)};
}

/**
 * A failure without any answer from the host: the connection broke before
 * or after the host acted.
 * @param {unknown} error
 */
function answerLost(error) {
  if (error instanceof ApiError) return error.status === undefined;
  return !(error instanceof DOMException && error.name === 'AbortError');
}

/**
 * The shared editor: a dialog whose submit checks every input, sends the
 * change once and closes; answers the saved answer, or null when closed
 * without saving.
 * @param {EditOptions} options
 * @returns {Promise<unknown>}
 */
export function edit(options) {
  return new Promise((resolve) => {
    const label = options.submitLabel ?? 'Save';
    const status = el('p', {class: 'edit-error', role: 'alert'});
    /** @type {{change: any, operation: string|undefined}|null} */
    let pending = null;
    let busy = false;
    let asking = false;
    const finish = (/** @type {unknown} */ answer) => {
      resolve(answer);
      dialog.close();
    };
    const submit = async () => {
      if (busy) return;
      for (const input of options.inputs) {
        if (!input.checkValidity()) {
          input.reportValidity();
          input.focus();
          return;
        }
      }
      if (!pending) {
        const change = options.change();
        if (change === null || change === undefined) {
          finish(null);
          return;
        }
        pending = {change, operation: options.replay ? crypto.randomUUID() : undefined};
      }
      busy = true;
      save.disabled = true;
      status.textContent = '';
      for (const input of options.inputs) input.removeAttribute('aria-invalid');
      try {
        const answer = await options.send(pending.change, pending.operation);
        finish(answer);
      } catch (error) {
        const refused = refusalOf(error);
        status.textContent = refused.text;
        const named = options.inputs.filter((i) => refused.fields.includes(i.name));
        for (const input of named) input.setAttribute('aria-invalid', 'true');
        named[0]?.focus();
        if (options.replay && answerLost(error)) {
          save.textContent = 'Retry pending Save';
        } else {
          pending = null;
          save.textContent = label;
        }
      } finally {
        busy = false;
        save.disabled = false;
      }
    };
    const leave = async () => {
      if (busy || asking) return;
      if (options.change() !== null) {
        asking = true;
        const discard = await confirmDiscard();
        asking = false;
        if (!discard) return;
      }
      finish(null);
    };
    const save = button(label, () => void submit(), {class: 'primary'});
    const cancel = button('Cancel', () => void leave(), {class: 'secondary'});
    const dialog = openDialog(
        options.title, el('div', {class: 'edit-fields'}, options.body, status), [cancel, save],
        {className: 'frame-dialog product-editor'});
    dialog.addEventListener('cancel', (e) => {
      e.preventDefault();
      void leave();
    });
    dialog.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || e.ctrlKey || e.altKey || e.metaKey) return;
      const at = options.inputs.indexOf(/** @type {FieldInput} */ (e.target));
      if (at < 0) return;
      e.preventDefault();
      const to = at + (e.shiftKey ? -1 : 1);
      if (to >= options.inputs.length)
        save.focus();
      else
        options.inputs[Math.max(0, to)].focus();
    });
    options.inputs[0]?.focus();
  });
}

/** @type {Record<string, FieldDef[]>} */
const STATIONERY = {
  header: [
    {name: 'COMPANY', label: 'Company', maxLength: 70},
    {name: 'STREET', label: 'Street', maxLength: 70},
    {name: 'STATEZIP', label: 'City/Zip', maxLength: 70},
    {name: 'LINE1', label: 'Line 1', maxLength: 70},
    {name: 'LINE2', label: 'Line 2', maxLength: 70},
    {name: 'SLOGAN', label: 'Slogan', maxLength: 70},
    {name: 'LUSEHEADER', label: 'Use Header', kind: 'check'},
  ],
  footer: [
    ...[1, 2, 3, 4, 5, 6, 7, 8].map(
        (n) => /** @type {FieldDef} */ ({name: `FOOTER${n}`, label: `Line ${n}`, maxLength: 80})),
    {name: 'MESSAGE', label: 'Message', maxLength: 70},
    {name: 'LUSEFOOTER', label: 'Use Footer', kind: 'check'},
  ],
};

/**
 * The company header or footer editor.
 * @param {'header'|'footer'} kind
 */
export async function stationery(kind) {
  const record = await api('GET', `/api/preferences/company?kind=${encodeURIComponent(kind)}`);
  const company = String(record.company_id ?? '');
  const {rows, inputs, change} = fieldInputs(STATIONERY[kind], record.values ?? {});
  const title = `${kind === 'header' ? 'Header' : 'Footer'} — ${
      company === '00' ? 'All companies' : `Company ${company}`}`;
  return edit({
    title,
    body: rows,
    inputs,
    change,
    replay: true,
    send: (values, operation) => api('PUT', '/api/preferences/company', {
      kind: record.kind ?? kind,
      company_id: record.company_id,
      version: record.version,
      record_id: record.record_id,
      values,
      operation,
    }),
  });
}
