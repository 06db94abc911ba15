// Form rendering: a form of the schema and a held draft, with the entry
// state while editing, become labelled inputs, line tables and scroll bars.
// Rendering is stateless: the controller renders again after every answer;
// only the active GET of an edit is writable, a press on another GET asks
// the server to jump there, and the user's half-typed input is carried
// over renders where the GET did not change.
import {renderCards, selectedCard} from './cards.mjs';
import {choiceControl, comboPicture} from './choice.mjs';
import {formModel} from './core.mjs';
import {dateControl} from './date-picker.mjs';
import {button, el, incompleteInput, localInput, shown, textValue} from './dom.mjs';
import {renderCanvas} from './layout.mjs';
import {mobilePresentation} from './mobile.mjs';
import {bindFieldReader, compileNumericPicture, fieldPicture, numericDisplay, pictureInputValue} from './picture.mjs';
import {scrollBar} from './scrollbar.mjs';

/**
 * @typedef {object} SchemaField
 * @property {string} name
 * @property {string} [label]
 * @property {string} [type]
 * @property {number} [width]
 * @property {number} [scale]
 * @property {string} [picture]
 * @property {{value: unknown, label: string}[]} [items]
 * @property {boolean} [required]
 * @property {boolean} [virtual]
 * @property {string} [jump_from]
 * @property {string[]} [jump_choices]
 *
 * @typedef {import('./core.mjs').Entity & {fields?: SchemaField[]|null, can_add?: boolean,
 *     can_edit?: boolean, can_delete?: boolean}} SchemaEntity
 * @typedef {{entities?: SchemaEntity[]|null, relations?: {name: string, from: string, to:
 *     string}[]|null}} Schema
 *
 * @typedef {object} WireLine
 * @property {number} line
 * @property {(string|null)[]|null} [id]
 * @property {Record<string, string|null>} values
 * @property {Record<string, string|null>} [virtual]
 * @property {boolean} [remove]
 *
 * @typedef {object} Draft
 * @property {string} [draft]
 * @property {string} entity
 * @property {(string|null)[]|null} [id]
 * @property {Record<string, string|null>} [values]
 * @property {Record<string, string|null>} [virtual]
 * @property {Record<string, WireLine[]>} [lines]
 * @property {{key: string, relation: string, source: (string|null)[]}} [order]
 *
 * @typedef {object} EntryState
 * @property {{name: string, page?: number, relation?: string}[]} [fields]
 * @property {string} [form]
 * @property {string} [active]
 * @property {string} [picture]
 * @property {boolean} [edited]
 * @property {string} [buffer]
 * @property {Record<string, string>|null} [issues]
 * @property {number} [input_skip]
 * @property {Record<string, {value: unknown, label: string}[]>} [items]
 * @property {string} [lookup]
 * @property {object} [question]
 * @property {{name: string, label?: string, key?: string, scroll_window?: string}[]} [shortcuts]
 *
 * @typedef {HTMLInputElement|HTMLTextAreaElement|HTMLSelectElement|HTMLElement} Control
 * @typedef {{control: Control, field: SchemaField}} RenderedInput
 * @typedef {Map<string, RenderedInput> & {release?: () => void}} RenderedInputs
 * @typedef {import('./scrollbar.mjs').ScrollMove} ScrollMove
 *
 * @typedef {object} OpenLine
 * @property {string} relation
 * @property {number} index -1 for a new row
 * @property {Draft} draft
 * @property {EntryState|null} [entry]
 *
 * @typedef {object} Placement where line regions are shown
 * @property {boolean} canvas on a layout canvas
 * @property {Record<string, import('./layout.mjs').Canvas>} cards the card geometry of each
 * relation
 * @property {(() => void)[]} releases of the card panels' inputs
 *
 * @typedef {object} WindowSpec
 * @property {string} name
 * @property {string} relation
 * @property {string} offset
 * @property {{source: string, fields: string[]}[]} columns
 *
 * @typedef {object} RenderOptions
 * @property {Schema} schema
 * @property {Draft} draft
 * @property {string} [formName]
 * @property {number} [page]
 * @property {EntryState|null} [entry]
 * @property {boolean} [busy]
 * @property {(field: string, caret?: number) => unknown} [onJump] may answer a promise
 *     settled once the jump is rendered
 * @property {(field: string) => void} [onInput]
 * @property {(relation: string, index: number, field?: string) => void} [onLine] opens a row,
 *     -1 a new one, at a field when given
 * @property {(relation: string, index: number, remove: boolean) => void} [onRemove]
 * @property {(relation: string, index: number) => void} [onChooseRow] a table row chosen
 *     outside an edit
 * @property {(field: string) => void} [onToggle]
 * @property {OpenLine|null} [line] the open row, when one is
 * @property {Record<string, number>} [selectedLines] the remembered card of each relation
 * @property {(relation: string, index: number) => void} [onSelectLine]
 * @property {(field: string, caret?: number) => unknown} [onChildJump] a jump in the open row
 * @property {(field: string) => void} [onChildToggle]
 * @property {(action: string, target?: string) => void} [onChildAction] an action of the open row
 * @property {(window: string, move: ScrollMove, position: number) => void} [onScroll]
 * @property {string} [pointerField]
 * @property {{screens?: import('./layout.mjs').Canvas[]}|null} [geometry] replaces the
 *     entity's layout of the form
 * @property {Map<string, string>} [layoutTabs] the shown page of each layout tabs control
 * @property {(action: string, target?: string) => void} [onAction]
 * @property {(window: import('./mobile.mjs').FunctionWindow) => void} [onWindow]
 */

const TEXT_AREA_WIDTH = 180;
// A text field whose layout box is taller than this many lines of the
// layout's font is a text area.
const TALL_BOX = 2.5;
// The interval between a touch press and its release that still counts
// as a tap, not a scroll, in CSS pixels of movement.
const TAP_SLOP = 10;
const LINES_PREFIX = '$lines.';

/** Controls the user has typed into since they were rendered. */
const typed = new WeakSet();

/** @param {SchemaField} field */
const numericType = (field) => field.type === 'integer' || field.type === 'decimal';

/** @param {SchemaField} field */
const fieldLabel = (field) => field.label || field.name;

/**
 * True when the entity can show a scrolling window: it has the window's
 * relation to a child entity and the offset field, the child has every
 * column's source and the entity every column's field.
 * @param {Schema} schema
 * @param {SchemaEntity} entity
 * @param {WindowSpec} spec
 */
export function windowAvailable(schema, entity, spec) {
  const relation =
      schema.relations?.find((r) => r.name === spec.relation && r.from === entity.name);
  const child = relation && schema.entities?.find((e) => e.name === relation.to);
  if (!child) return false;
  const has = (/** @type {SchemaEntity} */ e, /** @type {string} */ name) =>
      (e.fields ?? []).some((f) => f.name === name);
  return has(entity, spec.offset) &&
      spec.columns.every((c) => has(child, c.source) && c.fields.every((f) => has(entity, f)));
}

/**
 * The text of a rendered input as the READ takes it; refuses a native
 * input whose buffer the browser holds incomplete.
 * @param {RenderedInput} item
 */
export function inputText(item) {
  const {control, field} = item;
  if (field.type === 'lines') return '';
  if (incompleteInput(control))
    throw new Error(`Complete or clear ${fieldLabel(field)} before leaving this field.`);
  const choice = /** @type {import('./choice.mjs').ChoiceList} */ (control).frameChoice;
  if (choice) return choice.value();
  if (control instanceof HTMLInputElement && control.type === 'checkbox')
    return control.checked ? 'true' : 'false';
  if (control instanceof HTMLInputElement && control.type === 'datetime-local')
    return control.value ? new Date(control.value).toISOString() : '';
  return pictureInputValue(/** @type {HTMLInputElement} */ (control));
}

/**
 * True when the input was typed into or its reader assigned.
 * @param {RenderedInput} item
 */
export function inputEdited(item) {
  return typed.has(item.control) ||
      Boolean(
             /** @type {import('./picture.mjs').BoundInput} */ (item.control).framePicture?.edited);
}

/**
 * The text and typed flag of the active GET for a cancel; only the flag
 * when the browser holds an incomplete buffer.
 * @param {RenderedInputs} inputs
 * @param {EntryState|null|undefined} entry
 * @returns {{text?: string, edited: boolean}}
 */
export function cancelInput(inputs, entry) {
  const item = entry?.active ? inputs.get(entry.active) : undefined;
  if (!item) return {edited: false};
  if (incompleteInput(item.control)) return {edited: true};
  return {text: inputText(item), edited: inputEdited(item)};
}

/**
 * Releases every reader of the rendered inputs except the kept control's.
 * @param {RenderedInputs} inputs
 * @param {Control|null} [keep]
 */
export function disposeInputs(inputs, keep = null) {
  for (const {control} of inputs.values())
    if (control !== keep) /** @type {import('./picture.mjs').BoundInput} */
      (control).framePicture?.dispose();
  inputs.release?.();
}

/**
 * What must not change for the active control to be carried over.
 * @param {RenderedInputs} inputs
 * @param {EntryState|null|undefined} entry
 * @param {Draft} draft
 */
function activeCoordinates(inputs, entry, draft) {
  const item = entry?.active ? inputs.get(entry.active) : undefined;
  if (!item) return null;
  const {field} = item;
  const stored = field.virtual ? draft.virtual?.[field.name] : draft.values?.[field.name];
  return JSON.stringify([
    draft.draft,
    draft.entity,
    draft.id ?? null,
    entry?.form ?? '',
    entry?.active,
    entry?.picture ?? '',
    field.type ?? '',
    entry?.items?.[field.name] ?? field.items ?? null,
    stored ?? null,
  ]);
}

/**
 * @typedef {object} InputSnapshot
 * @property {Control} control
 * @property {HTMLElement|null} trigger its calendar button
 * @property {string} coordinates
 * @property {boolean} focused
 * @property {[number, number, 'forward'|'backward'|'none']|null} selection
 */

/**
 * Notes the active control before a request, so that the render after it
 * can keep it.
 * @param {RenderedInputs} inputs
 * @param {EntryState|null|undefined} entry
 * @param {Draft} draft
 * @returns {InputSnapshot|null}
 */
export function captureActiveInput(inputs, entry, draft) {
  const item = entry?.active ? inputs.get(entry.active) : undefined;
  const coordinates = activeCoordinates(inputs, entry, draft);
  if (!item || coordinates === null) return null;
  const {control} = item;
  if (!(control instanceof HTMLInputElement || control instanceof HTMLTextAreaElement ||
        control instanceof HTMLSelectElement)) {
    return null;
  }
  const text = /** @type {HTMLInputElement} */ (control);
  let selection = null;
  try {
    if (!(control instanceof HTMLSelectElement) && text.selectionStart !== null)
      selection = /** @type {[number, number, 'forward'|'backward'|'none']} */ ([
        text.selectionStart, text.selectionEnd ?? text.selectionStart,
        text.selectionDirection ?? 'none'
      ]);
  } catch {
    // an input type without a text selection
  }
  const trigger = control.nextElementSibling?.classList.contains('date-trigger') ?
      /** @type {HTMLElement} */ (control.nextElementSibling) :
      null;
  return {control, trigger, coordinates, focused: document.activeElement === control, selection};
}

/**
 * After a render, puts the noted control back in place of the new one when
 * the GET did not change, taking the new one's read-only, disabled, class
 * and style; answers whether it did.
 * @param {InputSnapshot|null} snapshot
 * @param {RenderedInputs} inputs
 * @param {EntryState|null|undefined} entry
 * @param {Draft} draft
 */
export function retainActiveInput(snapshot, inputs, entry, draft) {
  if (!snapshot || !entry?.active ||
      activeCoordinates(inputs, entry, draft) !== snapshot.coordinates)
    return false;
  const item = /** @type {RenderedInput} */ (inputs.get(entry.active));
  const fresh = /** @type {HTMLInputElement} */ (item.control);
  const kept = /** @type {HTMLInputElement} */ (snapshot.control);
  if (fresh === kept || fresh.tagName !== kept.tagName || !fresh.isConnected) return false;
  kept.readOnly = fresh.readOnly;
  kept.disabled = fresh.disabled;
  kept.className = fresh.className;
  kept.style.cssText = fresh.style.cssText;
  const freshTrigger = fresh.nextElementSibling?.classList.contains('date-trigger') ?
      fresh.nextElementSibling :
      null;
  /** @type {import('./picture.mjs').BoundInput} */ (fresh).framePicture?.dispose();
  fresh.replaceWith(kept);
  if (freshTrigger && snapshot.trigger) freshTrigger.replaceWith(snapshot.trigger);
  item.control = kept;
  if (snapshot.focused) kept.focus({preventScroll: true});
  if (snapshot.selection) kept.setSelectionRange(...snapshot.selection);
  return true;
}

/**
 * Of the rendered inputs only the active GET stays writable, and only when
 * nothing blocks it; checkboxes of the entry's GETs stay clickable, so that
 * a click can jump there.
 * @param {RenderedInputs} inputs
 * @param {EntryState|null} entry
 * @param {boolean} blocked busy, or a question or Help selection is pending
 */
export function markWritable(inputs, entry, blocked) {
  const gets = new Set((entry?.fields ?? []).map((f) => f.name));
  for (const [name, {control}] of inputs) {
    const writable = Boolean(entry) && entry?.active === name && !blocked;
    if (control instanceof HTMLInputElement && control.type === 'checkbox') {
      control.disabled = blocked || !gets.has(name);
    } else if (control instanceof HTMLSelectElement) {
      control.disabled = !writable;
      control.style.pointerEvents = writable ? '' : 'none';
    } else if (control instanceof HTMLInputElement || control instanceof HTMLTextAreaElement) {
      control.readOnly = !writable;
    }
  }
}

/**
 * Renders a form of a draft.
 * @param {RenderOptions} options
 */
export function renderForm(options) {
  const {schema, draft, entry = null, busy = false, line = null} = options;
  const entity = schema.entities?.find((e) => e.name === draft.entity);
  if (!entity) throw new Error(`Unknown entity ${draft.entity}`);
  const model = formModel(entity, options.formName ?? entry?.form, options.page);
  /** @type {RenderedInputs} */
  const inputs = new Map();
  /** @type {RenderedInputs} */
  const lineInputs = new Map();
  const fields = new Map((entity.fields ?? []).map((f) => [f.name, f]));
  const gets = new Set((entry?.fields ?? []).map((f) => f.name));
  const asking = Boolean(entry?.question) || entry?.lookup !== undefined;
  const blocked = busy || asking || Boolean(line);
  const layout = options.geometry ??
      /** @type {{layouts?: Record<string, {screens?: import('./layout.mjs').Canvas[]}>}} */
      (entity).layouts?.[model.form.name];
  const canvas = layout?.screens?.[model.page] ?? null;
  /** @type {Map<string, number>} the design height of each field placed on the canvas */
  const boxes = new Map();
  /** @type {string[]} */
  const relations = [];
  /** @param {import('./layout.mjs').Control[]} controls */
  const collect = (controls) => {
    for (const c of controls) {
      if (c.kind === 'field' && c.field) boxes.set(c.field, c.bounds[3]);
      if (c.kind === 'collection' && c.relation) relations.push(c.relation);
      collect(c.controls ?? []);
      for (const p of c.pages ?? []) collect(p.controls ?? []);
    }
  };
  collect(canvas?.controls ?? []);
  /** @type {Placement} */
  const placement = {
    canvas: canvas !== null,
    cards: /** @type {{cards?: Record<string, import('./layout.mjs').Canvas>}} */ (layout ?? {})
               .cards ??
        {},
    releases: [],
  };
  const placedFields = canvas ?
      new Set(boxes.keys()) :
      new Set((model.screen?.regions ?? []).flatMap((r) => (r.rows ?? []).flat()));
  const windows = scrollWindows(options, entity, model, placedFields);
  /** @type {Map<string, ScrollInfo>} */
  const windowOf = new Map();
  for (const w of windows)
    for (const column of w.columns)
      for (const name of column.fields) windowOf.set(name, w);

  /** The live value of a choice GET, for the fields that jump from it. @param {string} name */
  const choiceValue = (name) => {
    const item = inputs.get(name);
    if (item) return inputText(item);
    return textValue(draft.values?.[name]);
  };
  /** @param {SchemaField} field */
  const jumpable = (field) => {
    if (!entry || !gets.has(field.name) || entry.active === field.name || blocked) return false;
    if (!field.jump_from) return true;
    return entry.active === field.jump_from &&
        (field.jump_choices ?? []).includes(choiceValue(field.jump_from));
  };

  /** @param {SchemaField} field */
  const renderField = (field) => {
    const control = fieldControl(field);
    inputs.set(field.name, {control, field});
    return fieldWrapper(field, control);
  };

  /** @param {SchemaField} schemaField */
  const fieldControl = (schemaField) => {
    const name = schemaField.name;
    const items = entry?.items?.[name] ?? schemaField.items;
    const field = {...schemaField, items};
    const active = entry?.active === name;
    const editable = Boolean(entry) && gets.has(name) && !blocked;
    const writable = active && editable;
    const stored = field.virtual ? draft.virtual?.[name] : draft.values?.[name];
    const raw = active ? entry?.buffer ?? '' : stored;
    const picture = active ? entry?.picture || null : fieldPicture(field);
    const attrs = {
      class: numericType(field) && !items?.length ? 'numeric' : null,
      'data-field': name,
      'aria-label': fieldLabel(field),
      'data-entry-active': active ? 'true' : null,
    };
    if (picture && comboPicture(picture)) {
      const none = active && !entry?.edited && textValue(raw) === '' && textValue(stored) === '';
      const select = choiceControl(field, none ? null : raw, {...attrs, disabled: !writable});
      if (!writable) select.style.pointerEvents = 'none';
      listenForInput(select, name);
      return select;
    }
    if (field.type === 'bool' && (!picture || picture === 'Y')) {
      const box = /** @type {HTMLInputElement} */ (
          el('input', {...attrs, type: 'checkbox', disabled: !editable}));
      box.checked = textValue(raw) === 'true';
      box.addEventListener('click', (e) => {
        if (active) return;
        e.preventDefault();
        if (options.onToggle)
          options.onToggle(name);
        else
          options.onJump?.(name);
      });
      listenForInput(box, name);
      return box;
    }
    const text = textValue(raw);
    /** @type {HTMLInputElement|HTMLTextAreaElement} */
    let input;
    const tall = canvas !== null && (boxes.get(name) ?? 0) > TALL_BOX * canvas.font_size;
    if (field.type === 'text' && ((field.width ?? 0) > TEXT_AREA_WIDTH || tall)) {
      input = /** @type {HTMLTextAreaElement} */ (
          el('textarea', {...attrs, rows: 3, maxlength: field.width}));
      input.value = text;
    } else {
      const type = field.type === 'date' && !picture ? 'date' :
          field.type === 'timestamp'                 ? 'datetime-local' :
                                                       'text';
      input = /** @type {HTMLInputElement} */ (el('input', {
        ...attrs,
        type,
        inputmode: numericType(field)        ? 'decimal' :
            field.type === 'date' && picture ? 'numeric' :
                                               null,
        maxlength: field.type === 'text' && field.width ? field.width : null,
      }));
      input.value = type === 'datetime-local' ? localTime(text) : text;
      if (!entry && picture && numericType(field)) {
        try {
          input.value =
              numericDisplay(
                  text, compileNumericPicture(picture, field.width, field.scale ?? 0), false) ??
              text;
        } catch {
          // an unusable PICTURE shows the plain text
        }
      }
    }
    input.readOnly = !writable;
    if (picture && (entry || field.type === 'bool' || field.type === 'date') &&
        ['text', 'integer', 'decimal', 'bool', 'date'].includes(field.type ?? '')) {
      bindFieldReader(input, {...field, picture}, {
        skip: active ? entry?.input_skip ?? 0 : 0,
        // The controller may block or free the GET without rendering again.
        enabled: () => !input.readOnly && !input.disabled,
      });
    }
    if (active && entry?.edited) typed.add(input);
    listenForInput(input, name);
    return input;
  };

  /** @param {Control} control @param {string} name */
  const listenForInput = (control, name) => {
    control.addEventListener('input', () => {
      typed.add(control);
      options.onInput?.(name);
    });
  };

  /** @param {SchemaField} field @param {Control} control */
  const fieldWrapper = (field, control) => {
    const name = field.name;
    const check = control instanceof HTMLInputElement && control.type === 'checkbox';
    const issue = entry?.issues?.[name];
    const active = entry?.active === name;
    let shownControl = /** @type {import('./dom.mjs').Child} */ (control);
    if ((field.type === 'date') && entry && !line && !busy) {
      shownControl = dateControl(/** @type {HTMLInputElement} */ (control), {
        canvas: canvas !== null,
        activate: active ? undefined :
                           async () => {
                             if (!jumpable(field)) return null;
                             await options.onJump?.(name);
                             return /** @type {HTMLInputElement|null} */ (document.querySelector(
                                 `[data-field="${CSS.escape(name)}"][data-entry-active="true"]`));
                           },
      });
    }
    const caption = el('span', {class: 'field-caption'}, fieldLabel(field));
    const wrapper =
        el('label', {
          class: ['frame-field', check && 'check', active && 'active', issue && 'invalid']
                     .filter(Boolean)
                     .join(' '),
          'data-scroll-window': windowOf.get(name)?.name ?? null,
        },
           check ? [shownControl, caption] : [caption, shownControl],
           issue ? el('span', {class: 'field-issue', text: issue}) : null);
    if (!check) listenForJump(wrapper, field, control);
    const scroll = windowOf.get(name);
    if (scroll) {
      wrapper.addEventListener('wheel', (e) => {
        const move = e.deltaY < 0 ? 'UP' : e.deltaY > 0 ? 'DOWN' : null;
        if (!move || scroll.disabled || busy) return;
        if (move === 'UP' ? scroll.offset <= 0 : scroll.offset >= scroll.maximum) return;
        e.preventDefault();
        scroll.move(move, scroll.offset + (move === 'UP' ? -1 : 1));
      }, {passive: false});
    }
    return wrapper;
  };

  /** @param {HTMLElement} wrapper @param {SchemaField} field @param {Control} control */
  const listenForJump = (wrapper, field, control) => {
    if (field.name === options.pointerField) {
      wrapper.addEventListener('click', () => {
        if (!jumpable(field)) return;
        const caret = /** @type {HTMLInputElement} */ (control).selectionStart ?? undefined;
        options.onJump?.(field.name, caret);
      });
      return;
    }
    /** @type {{id: number, x: number, y: number}|null} */
    let touch = null;
    wrapper.addEventListener('pointerdown', (e) => {
      if (!jumpable(field)) return;
      if (e.pointerType === 'mouse') {
        if (e.button !== 0) return;
        e.preventDefault();
        options.onJump?.(field.name);
      } else {
        touch = {id: e.pointerId, x: e.clientX, y: e.clientY};
      }
    });
    wrapper.addEventListener('pointermove', (e) => {
      if (touch?.id === e.pointerId &&
          Math.hypot(e.clientX - touch.x, e.clientY - touch.y) > TAP_SLOP)
        touch = null;
    });
    wrapper.addEventListener('pointercancel', () => (touch = null));
    wrapper.addEventListener('pointerup', (e) => {
      const tap = touch?.id === e.pointerId;
      touch = null;
      if (tap && jumpable(field)) options.onJump?.(field.name);
    });
  };

  if (canvas) {
    const lineSpecs = model.form.screens.flatMap((screen) => screen.regions).filter((r) => r.lines);
    /** @type {Map<string, HTMLElement>} */
    const placed = new Map();
    for (const name of boxes.keys()) {
      const field = fields.get(name);
      if (field) placed.set(name, renderField(field));
    }
    /** @type {Map<string, HTMLElement>} */
    const collections = new Map();
    for (const relation of relations) {
      const region = lineSpecs.find((r) => r.lines?.relation === relation);
      const node = region &&
          lineRegion(options, entity, region, inputs, lineInputs, blocked, asking, placement);
      if (node) collections.set(relation, node);
    }
    const scope = `${entity.name}/${model.form.name}/${model.page}`;
    const scrolling = new Map(windows.map((w) => [w.name, w]));
    const rendered = renderCanvas({
      canvas,
      fields: placed,
      collections,
      entry,
      busy,
      onJump: options.onJump,
      onAction: options.onAction,
      tabs: options.layoutTabs,
      scope,
      windows: scrolling,
    });
    const stopMobile = canvas.mobile?.length ? mobilePresentation({
      root: rendered.node,
      sections: /** @type {import('./mobile.mjs').MobileSection[]} */ (canvas.mobile),
      windows: scrolling,
      fields: placed,
      entity: /** @type {{windows?: import('./mobile.mjs').FunctionWindow[]}} */ (entity),
      entry,
      onAction: options.onAction,
      onWindow: options.onWindow,
      busy,
      scope,
      empty: !draft.id,
    }) :
                                               null;
    inputs.release = () => {
      stopMobile?.();
      rendered.dispose();
      for (const release of placement.releases) release();
    };
    return {model, inputs, lineInputs, node: rendered.node};
  }
  const regions = (model.screen?.regions ?? []).map((region) => {
    if (region.lines)
      return lineRegion(options, entity, region, inputs, lineInputs, blocked, asking, placement);
    return el(
        'fieldset', {class: region.wide ? 'frame-region wide' : 'frame-region'},
        region.title ? el('legend', {text: region.title}) : null, (region.rows ?? []).map((row) => {
          const placed = row.filter((name) => fields.has(name));
          const node =
              el('div', {class: 'frame-row'},
                 placed.map((name) => renderField(/** @type {SchemaField} */ (fields.get(name)))));
          node.style.gridTemplateColumns = `repeat(${Math.max(1, placed.length)}, minmax(0, 1fr))`;
          return node;
        }));
  });
  const node = el('div', {class: 'resource-form'}, regions, windows.map((w) => scrollBar(w)));
  inputs.release = () => {
    for (const release of placement.releases) release();
  };
  return {model, inputs, lineInputs, node};
}

/** @param {string} text an ISO time */
function localTime(text) {
  if (!text) return '';
  const time = new Date(text);
  return Number.isNaN(time.getTime()) ? '' : localInput(time);
}

/**
 * @typedef {import('./scrollbar.mjs').ScrollInfo & {columns: WindowSpec['columns']}} ScrollInfo
 */

/**
 * The scrolling windows of the form that have a field on this screen.
 * @param {RenderOptions} options
 * @param {SchemaEntity} entity
 * @param {ReturnType<typeof formModel>} model
 * @param {Set<string>} placed the fields on this screen
 * @returns {ScrollInfo[]}
 */
function scrollWindows(options, entity, model, placed) {
  const {schema, draft, entry, busy = false, line} = options;
  const blocked = Boolean(entry?.question) || entry?.lookup !== undefined || Boolean(line);
  return (model.form.scroll_windows ?? [])
      .filter(
          (w) => w.columns.some((c) => c.fields.some((f) => placed.has(f))) &&
              windowAvailable(schema, entity, w))
      .map((w) => {
        const offset = Number(textValue(draft.values?.[w.offset]).trim()) || 0;
        const visible = w.columns[0]?.fields.length ?? 0;
        const total = (draft.lines?.[w.relation] ?? []).filter((l) => !l.remove).length;
        return {
          columns: w.columns,
          name: w.name,
          offset,
          visible,
          total,
          maximum: Math.max(0, total - visible),
          busy,
          disabled: blocked,
          move: (/** @type {ScrollMove} */ move, /** @type {number} */ position) =>
              options.onScroll?.(w.name, move, position),
        };
      });
}

/**
 * A line region, shown as a table or as cards.
 * @param {RenderOptions} options
 * @param {SchemaEntity} entity
 * @param {import('./core.mjs').Region} region
 * @param {RenderedInputs} inputs
 * @param {RenderedInputs} lineInputs
 * @param {boolean} blocked
 * @param {boolean} asking
 * @param {Placement} placement
 */
function lineRegion(options, entity, region, inputs, lineInputs, blocked, asking, placement) {
  const {schema, draft, entry = null, busy = false} = options;
  const spec = /** @type {NonNullable<import('./core.mjs').Region['lines']>} */ (region.lines);
  const relation =
      schema.relations?.find((r) => r.name === spec.relation && r.from === entity.name);
  const child = relation && schema.entities?.find((e) => e.name === relation.to);
  if (!child) return null;
  const childFields = new Map((child.fields ?? []).map((f) => [f.name, f]));
  const columns = spec.columns.filter((c) => childFields.has(c))
                      .map((c) => /** @type {SchemaField} */ (childFields.get(c)));
  const rows = draft.lines?.[spec.relation] ?? [];
  const marker = LINES_PREFIX + spec.relation;
  const activeLines = entry?.active === marker;
  const editing = Boolean(entry);
  const childLabel = child.label || child.name;
  const source =
      draft.order?.relation === spec.relation ? JSON.stringify(draft.order.source) : null;
  const live = rows.filter((r) => !r.remove);
  if (spec.presentation === 'tabs') {
    const cards = cardRegion(options, region, child, lineInputs, blocked || asking, placement);
    inputs.set(
        marker,
        {control: cards, field: {name: marker, label: region.title || childLabel, type: 'lines'}});
    return cards;
  }

  /** @param {number} index */
  const edit = (index) => {
    if (blocked) return;
    if (editing)
      options.onLine?.(spec.relation, index);
    else
      options.onChooseRow?.(spec.relation, index);
  };
  const body = rows.map((row, at) => {
    const number = at + 1;
    const newRow = !row.id;
    const match = source !== null && JSON.stringify(row.id) === source;
    const actions = editing ?
        el('td', {class: 'row-actions'},
           row.remove ? null :
                        lineButton(
                            'Edit', `Edit ${childLabel} row ${number}`,
                            Boolean(newRow ? child.can_add : child.can_edit), busy || asking,
                            () => edit(row.line)),
           lineButton(
               row.remove ? 'Undo removal' : 'Remove',
               `${row.remove ? 'Undo removal of' : 'Remove'} ${childLabel} row ${number}`,
               Boolean(newRow ? child.can_add : child.can_delete), busy || asking,
               () => options.onRemove?.(spec.relation, row.line, !row.remove))) :
        null;
    const tr =
        el('tr', {
          class:
              [row.remove && 'removed-line', match && 'source-position-line'].filter(Boolean).join(
                  ' ') ||
              null,
          tabindex: row.remove ? null : -1,
          'data-line': row.line,
          'data-source-match': match ? 'true' : null,
        },
           columns.map(
               (c) =>
                   el('td', {class: numericType(c) && !c.items?.length ? 'numeric' : null},
                      shown(c, row.values?.[c.name] ?? row.virtual?.[c.name]))),
           actions);
    if (!row.remove) {
      tr.addEventListener('dblclick', () => edit(row.line));
    }
    return tr;
  });
  const table = /** @type {HTMLTableElement} */ (el(
      'table', {
        class: 'line-table',
        tabindex: 0,
        'aria-label': region.title || childLabel,
        'data-entry-active': activeLines ? 'true' : null,
      },
      el('thead', null,
         el('tr', null,
            columns.map((c) => el('th', {class: numericType(c) ? 'numeric' : null}, fieldLabel(c))),
            editing ? el('th', {class: 'row-actions'}, 'Row actions') : null)),
      el('tbody', null, body)));
  table.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return;
    const rowNode = /** @type {HTMLElement} */ (e.target).closest?.('tr[data-line]');
    const focusable = body.filter((tr) => tr.hasAttribute('tabindex'));
    if (e.key === 'Enter') {
      if (e.target === table) {
        const first = live[0];
        edit(first ? first.line : -1);
      } else if (
          rowNode && focusable.includes(/** @type {HTMLElement} */ (rowNode)) &&
          e.target === rowNode) {
        edit(Number(rowNode.getAttribute('data-line')));
      } else {
        return;
      }
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      if (!focusable.length) return;
      const at = rowNode ? focusable.indexOf(/** @type {HTMLElement} */ (rowNode)) : -1;
      const to =
          e.key === 'ArrowDown' ? Math.min(focusable.length - 1, at + 1) : Math.max(0, at - 1);
      focusable[to].focus();
    } else {
      return;
    }
    e.preventDefault();
  });
  inputs.set(
      marker,
      {control: table, field: {name: marker, label: region.title || childLabel, type: 'lines'}});
  return el(
      'fieldset', {
        class: ['frame-region', region.wide && 'wide', activeLines && 'active-lines']
                   .filter(Boolean)
                   .join(' '),
        'data-relation': spec.relation,
      },
      region.title ? el('legend', {text: region.title}) : null, table,
      el('div', {class: 'lines-footer'},
         el('span', {class: 'line-count', text: `${live.length} records`}),
         editing ? lineButton(
                       `Add ${childLabel}`, `Add ${childLabel}`, Boolean(child.can_add),
                       busy || asking, () => edit(-1)) :
                   null));
}

/**
 * A row action of a line table.
 * @param {string} text
 * @param {string} label
 * @param {boolean} allowed
 * @param {boolean} blocked
 * @param {() => void} action
 */
function lineButton(text, label, allowed, blocked, action) {
  return button(text, action, {
    class: 'line-action',
    'aria-label': label,
    'data-allowed': String(allowed),
    disabled: !allowed || blocked,
  });
}

/**
 * A line region shown as cards; the selected row's fields are a made-up
 * form of the collection's columns, two to a row, rendered with the open
 * row's own entry when it is the open one.
 * @param {RenderOptions} options
 * @param {import('./core.mjs').Region} region
 * @param {SchemaEntity} child
 * @param {RenderedInputs} lineInputs
 * @param {boolean} blocked
 * @param {Placement} placement
 */
function cardRegion(options, region, child, lineInputs, blocked, placement) {
  const {schema, draft, entry = null, busy = false} = options;
  const spec = /** @type {NonNullable<import('./core.mjs').Region['lines']>} */ (region.lines);
  const inline = options.line?.relation === spec.relation ? options.line : null;
  /** @type {WireLine[]} */
  const rows =
      (draft.lines?.[spec.relation] ?? [])
          .map(
              (row) => row.line === inline?.index ?
                  {...row, values: inline.draft.values ?? {}, virtual: inline.draft.virtual} :
                  row);
  if (inline && inline.index < 0)
    rows.push(
        {line: -1, id: null, values: inline.draft.values ?? {}, virtual: inline.draft.virtual});
  const childFields =
      new Map(/** @type {SchemaField[]} */ (child.fields ?? []).map((f) => [f.name, f]));
  const columns = spec.columns.filter((c) => childFields.has(c));
  /** @type {string[][]} */
  const pairs = [];
  for (let i = 0; i < columns.length; i += 2) pairs.push(columns.slice(i, i + 2));
  const cardSchema = {
    ...schema,
    entities: (schema.entities ?? [])
                  .map(
                      (e) => e.name === child.name ? {
                        ...child,
                        forms: [{
                          name: '',
                          title: '',
                          screens: [{title: '', regions: [{title: '', wide: true, rows: pairs}]}]
                        }]
                      } :
                                                     e),
  };
  /** @param {WireLine|null} row */
  const panel = (row) => {
    const open = Boolean(inline && row && row.line === inline.index);
    const shownDraft = open ?
        {...(/** @type {OpenLine} */ (inline)).draft, entity: child.name} :
        {entity: child.name, values: row?.values ?? {}, virtual: row?.virtual ?? {}, lines: {}};
    const rendered = renderForm({
      schema: cardSchema,
      draft: shownDraft,
      entry: open ? inline?.entry ?? null : null,
      busy,
      geometry: placement.cards[spec.relation] ? {screens: [placement.cards[spec.relation]]} : null,
      onJump: options.onChildJump,
      onInput: options.onInput,
      onToggle: options.onChildToggle,
      onAction: options.onChildAction,
    });
    placement.releases.push(() => disposeInputs(rendered.inputs));
    if (open)
      for (const [name, item] of rendered.inputs) lineInputs.set(name, item);
    else {
      const editable = row && !row.remove && (row.id ? child.can_edit : child.can_add);
      rendered.node.addEventListener('pointerdown', (e) => {
        const name = /** @type {HTMLElement} */ (e.target)
                         .closest?.('[data-field]')
                         ?.getAttribute('data-field');
        const field = name ? childFields.get(name) : undefined;
        if (!row || !field || field.virtual || !entry || blocked || !editable) return;
        e.preventDefault();
        options.onLine?.(spec.relation, row.line, field.name);
      });
    }
    return rendered.node;
  };
  return renderCards({
    spec,
    title: region.title,
    wide: region.wide,
    child,
    rows,
    draft,
    selected:
        selectedCard(rows, spec.relation, draft, options.selectedLines?.[spec.relation], inline),
    editing: Boolean(entry),
    blocked,
    active: entry?.active === LINES_PREFIX + spec.relation,
    canvas: placement.canvas,
    panel,
    onSelect: (index) => options.onSelectLine?.(spec.relation, index),
    onOpen: (index) => options.onLine?.(spec.relation, index),
    onRemove: (index, remove) => options.onRemove?.(spec.relation, index, remove),
  });
}
