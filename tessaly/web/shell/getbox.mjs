// GET boxes: dialogs of GETs that the server runs as a nested READ (a
// question's dialog, a parameter dialog, a search GET's questions). The
// box never computes a value: it sends intents for the innermost dialog,
// wrapped in the envelopes of the dialogs around it, and shows each state
// the server answers. Keys typed while a step that moves the READ is in
// flight are queued with the GET they were meant for, so that nothing a
// fast typist meant for one GET lands in another.
import {askAnswer, openDialog} from './dialogs.mjs';
import {api, ApiError, button, el, eventText, TEXT_EVENTS} from './dom.mjs';
import {cancelInput, disposeInputs, inputEdited, inputText, renderForm} from './forms.mjs';
import {fieldHelp} from './lookup.mjs';
import {focusPictureInput} from './picture.mjs';
import {readMove, shortcutForEvent} from './shortcuts.mjs';
import {printable as printableKey, REPEATING, TypeAhead} from './typeahead.mjs';
import {openWrittenHelp} from './user-guide.mjs';

/**
 * @typedef {import('./forms.mjs').SchemaField} SchemaField
 * @typedef {{name: string, title?: string, fields?: SchemaField[],
 *     groups?: {title?: string, fields: string[]}[], group_rows?: boolean}} Definition
 * @typedef {import('./forms.mjs').EntryState & {serial?: number, question?: any,
 *     lookup_new?: boolean}} DialogEntry
 * @typedef {{name: string, draft: import('./forms.mjs').Draft & {revision?: number},
 *     entry: DialogEntry, get_list?: {name: string, label?: string}[], accept_label?: string,
 *     cancel_label?: string, question?: any}} Level
 * @typedef {object} GetBoxOptions
 * @property {{dialogs?: Definition[]|null, guide?: object|null}} schema
 * @property {any} initial the owner's state: an entry wire, or a standalone reader
 * @property {'root'|'line'} [scope]
 * @property {(body: Record<string, unknown>) => Promise<any>} exchange sends one intent to the
 *     owner
 * @property {(state: any) => void} [onResult]
 * @property {string} [baseURL] the base of the Help routes and of the re-read
 * @property {boolean} [standalone] the reader itself is the dialog
 */

const MISSING = 'The requested dialog definition is unavailable.';
// The steps that may move the READ to another GET: keys typed meanwhile wait.
const MOVES = new Set([
  'next', 'down', 'previous', 'jump', 'last-field', 'undo', 'duplicate', 'shortcut', 'cancel',
  'accept'
]);
// The keys a READ reads; typed during a slow step they are queued.
const READER_KEYS = new Set([
  'Escape', 'Tab', 'Enter', 'F1', 'F3', 'F5', 'PageDown', 'ArrowUp', 'ArrowDown', 'ArrowLeft',
  'ArrowRight', 'Home', 'End', 'Backspace', 'Delete', 'Insert', 'Help'
]);
// Keys that act wherever the READ lands, not at the GET they were typed at.
const ANYWHERE = new Set(['Escape', 'F5', 'PageDown', 'ctrl+s']);
const INPUT_WIDTH_PX = 26;
const CHOICE_WIDTH_PX = 48;

/**
 * The owner's entry and draft of a state: the open row's in row scope.
 * @param {any} state
 * @param {string} scope
 */
function ownerOf(state, scope) {
  return scope === 'line' ? {entry: state?.line?.entry, draft: state?.line?.draft} :
                            {entry: state?.entry, draft: state?.draft};
}

/**
 * The dialog at a depth of a state; depth 0 is the owner (a standalone
 * reader is its own dialog).
 * @param {any} state
 * @param {string} scope
 * @param {boolean} standalone
 * @param {number} depth
 * @returns {Level|null}
 */
function levelAt(state, scope, standalone, depth) {
  if (!state) return null;
  /** @type {any} */
  let level = standalone ?
      (state.closed ? null : {name: state.dialog?.name, draft: state.draft, entry: state.entry}) :
      ownerOf(state, scope);
  for (let d = 0; d < depth && level; d++) {
    const question = level.entry?.question;
    level = question?.dialog ? {...question.dialog, question} : null;
  }
  return level?.entry ? level : null;
}

/**
 * Presents the dialog the owner's READ opened (or the standalone reader)
 * and answers the owner's state once every box has closed.
 * @param {GetBoxOptions} options
 */
export async function presentGetBox(options) {
  const scope = options.scope ?? 'root';
  const standalone = Boolean(options.standalone);
  const ctx = {
    state: options.initial,
    /** @type {unknown} */
    gone: null,
    cancelled: false,
    /** @type {{render: () => void, depth: number}[]} */
    boxes: [],
    base: options.baseURL ?? `/api/entry/${options.initial?.draft?.draft ?? ''}`,
  };
  const level = (/** @type {number} */ depth) => levelAt(ctx.state, scope, standalone, depth);
  const owner = () => ownerOf(ctx.state, scope);
  const revisionOf = (/** @type {number} */ depth) => level(depth)?.draft?.revision;
  const serial = () =>
      standalone ? ctx.state?.serial ?? ctx.state?.entry?.serial : ctx.state?.entry?.serial;

  /**
   * The body of an intent for the dialog at a depth, in its parents' envelopes.
   * @param {number} depth
   * @param {Record<string, unknown>} intent
   */
  function envelope(depth, intent) {
    /** @type {Record<string, unknown>} */
    let body = {...intent, revision: revisionOf(depth)};
    for (let d = depth - 1; d >= 1; d--)
      body = {action: 'dialog', revision: revisionOf(d), dialog: body};
    if (depth === 0) return {...body, serial: serial()};
    return outer({action: 'dialog', dialog: body});
  }

  /** @param {Record<string, unknown>} body */
  function outer(body) {
    /** @type {Record<string, unknown>} */
    const top = {...body, revision: ctx.state?.draft?.revision, serial: serial()};
    if (scope === 'line') top.line_revision = owner().draft?.revision;
    return top;
  }

  /** The scope of a Help request at a depth. @param {number} depth */
  function helpScope(depth) {
    if (depth === 0) return {revision: revisionOf(0), serial: serial()};
    return outer({depth, dialog_revision: revisionOf(depth)});
  }

  /** @param {any} state */
  function adopt(state) {
    ctx.state = state;
    options.onResult?.(state);
    for (const box of [...ctx.boxes].reverse()) box.render();
  }

  /** @param {unknown} error */
  async function recover(error) {
    if (error instanceof ApiError && error.status === 410) {
      ctx.gone = error;
    } else {
      try {
        adopt(await api('GET', ctx.base));
      } catch (again) {
        if (again instanceof ApiError && again.status === 410) ctx.gone = again;
      }
    }
    if (ctx.gone)
      for (const box of [...ctx.boxes].reverse()) box.render();
  }

  /**
   * Opens the box of a depth; settles when it has closed.
   * @param {number} depth
   * @returns {Promise<void>}
   */
  function openBox(depth) {
    const first = level(depth);
    if (!first) return Promise.resolve();
    const definition = depth === 0 && standalone ?
        ctx.state.dialog :
        options.schema.dialogs?.find((d) => d.name === first.name);
    if (!definition) return Promise.reject(new Error(MISSING));
    const identity = depth === 0 ? first.name : `${first.question?.id}\u0000${first.name}`;
    const same = (/** @type {Level|null} */ l) =>
        Boolean(l) && (depth === 0 ? l?.name : `${l?.question?.id}\u0000${l?.name}`) === identity;

    return new Promise((resolve) => {
      const box = {
        depth,
        render,
        busy: false,
        arrival: false,
        error: '',
        /** @type {string|null} */
        target: null,
        queue: new TypeAhead(),
        runs: 0
      };
      /** @type {import('./forms.mjs').RenderedInputs} */
      let inputs = new Map();
      const text = el('p', {class: 'getbox-question'});
      const body = el('div', {class: 'getbox-fields'});
      const error = el('p', {class: 'dialog-error', role: 'alert'});
      const help = button('F1 Help', () => void helpList(false));
      const accept =
          button(first.accept_label || 'OK', () => void run('accept'), {class: 'primary'});
      const cancel = button(first.cancel_label || 'Cancel', () => void run('cancel'));
      const extra = el('span', {class: 'getbox-shortcuts'});
      const dialog = openDialog(
          first.question?.title || definition.title || definition.name, [text, body, error],
          [help, extra, accept, cancel], {
            className: `frame-dialog getbox-dialog${
                definition.group_rows && !first.get_list ? ' group-rows' : ''}`
          });
      if (standalone && depth === 0) dialog.dataset.parameterReader = 'true';
      let closed = false;
      ctx.boxes.push(box);
      dialog.addEventListener('cancel', (e) => {
        e.preventDefault();
        void run('cancel');
      });
      dialog.addEventListener('keydown', onKey);
      // The modal's own Escape closes it before onKey hears it; a shortcut
      // the entry binds to Escape must run instead.
      dialog.addEventListener('keydown', (e) => {
        if (e.key === 'Escape' && shortcutForEvent(level(depth)?.entry?.shortcuts, e)) onKey(e);
      }, true);
      dialog.addEventListener('close', () => {
        closed = true;
        document.removeEventListener('keydown', capture, true);
        for (const type of TEXT_EVENTS)
          document.removeEventListener(type, captureText, true);
        disposeInputs(inputs);
        ctx.boxes.splice(ctx.boxes.indexOf(box), 1);
        resolve();
      });
      document.addEventListener('keydown', capture, true);
      for (const type of TEXT_EVENTS)
        document.addEventListener(type, captureText, true);
      render();
      if (dialog.open) void settle().then(() => finish());

      function render() {
        if (closed) return;
        const now = level(depth);
        if (ctx.gone || !same(now)) {
          dialog.close();
          return;
        }
        const current = /** @type {Level} */ (now);
        const entry = current.entry;
        const asking =
            Boolean(entry.question) || Boolean(entry.lookup) || Boolean(entry.lookup_new);
        text.textContent = current.question?.question ?? '';
        error.textContent = box.error || entry.issues?.[''] || current.question?.issues?.[''] || '';
        disposeInputs(inputs);
        const rendered = renderForm({
          schema: {entities: [temporaryEntity(definition, current)], relations: []},
          draft: {...current.draft, entity: TEMPORARY},
          formName: 'dialog',
          page: 0,
          entry: {...entry, form: 'dialog'},
          busy: box.busy,
          onJump: (field) => run('jump', {field}),
        });
        inputs = rendered.inputs;
        body.replaceChildren(rendered.node);
        for (const {control, field} of inputs.values()) sizeInput(control, field, entry);
        extra.replaceChildren(
            ...(entry.shortcuts ?? [])
                .filter((s) => s.label)
                .map((s) => button(s.label ?? s.name, () => void run('shortcut', {name: s.name}), {
                       title: s.key ?? ''
                     })));
        const field = activeField();
        accept.disabled = box.busy || asking;
        cancel.disabled = box.busy;
        help.disabled = box.busy || asking || (!field?.suggest && !options.schema.guide);
        const active = entry.active ? inputs.get(entry.active)?.control : undefined;
        if (active instanceof HTMLSelectElement) commitOnPick(active);
        if (active && onTop() && !box.busy && document.activeElement !== active)
          focusPictureInput(/** @type {HTMLInputElement} */ (active));
      }

      /**
       * A choice picked from the list leaves the GET as Enter would, so
       * that what the server shows for the choice (the figures of a chosen
       * document, say) follows at once; arrowing or typing through the
       * closed list waits for Enter.
       * @param {HTMLSelectElement} select
       */
      function commitOnPick(select) {
        let keyed = false;
        select.addEventListener('keydown', () => {
          keyed = true;
        });
        select.addEventListener('change', () => {
          if (!keyed) void run('next');
          keyed = false;
        });
      }

      /** True while no other dialog stands above this one. */
      function onTop() {
        return [...document.querySelectorAll('dialog[open]')].at(-1) === dialog;
      }

      function activeField() {
        const entry = level(depth)?.entry;
        return definition.fields?.find((/** @type {SchemaField} */ f) => f.name === entry?.active);
      }

      /**
       * One step of this dialog's READ.
       * @param {string} action
       * @param {Record<string, unknown>} [extras]
       */
      async function run(action, extras = {}) {
        if (closed) return;
        if (box.busy) {
          if (box.arrival) box.queue.push({kind: 'action', action, extras, field: box.target});
          if (box.arrival && action === 'jump') box.target = String(extras.field);
          return;
        }
        const now = /** @type {Level} */ (level(depth));
        const entry = now.entry;
        if (action === 'jump' && extras.field === entry.active) return;
        /** @type {Record<string, unknown>} */
        let typed = {};
        if (action === 'cancel') {
          typed = cancelInput(inputs, entry);
        } else if (!['undo', 'answer', 'duplicate'].includes(action)) {
          const item = entry.active ? inputs.get(entry.active) : undefined;
          if (item) {
            try {
              typed = {text: inputText(item), edited: inputEdited(item)};
            } catch (e) {
              box.error = e instanceof Error ? e.message : String(e);
              render();
              focusPictureInput(/** @type {HTMLInputElement} */ (item.control));
              return;
            }
          }
        }
        box.busy = true;
        box.arrival = MOVES.has(action);
        // What is typed meanwhile is meant for the GET a jump goes to, for
        // wherever a move lands, and otherwise for the GET the step starts at.
        if (action === 'jump')
          box.target = String(extras.field);
        else if (['next', 'down', 'previous', 'last-field'].includes(action))
          box.target = null;
        else
          box.target = entry.active ?? null;
        box.error = '';
        box.runs++;
        setControls(true);
        try {
          adopt(await options.exchange(envelope(depth, {action, ...typed, ...extras})));
          await settle();
        } catch (e) {
          box.error = e instanceof Error ? e.message : String(e);
          await recover(e);
        } finally {
          box.busy = false;
          box.arrival = false;
        }
        if (action === 'cancel' && !same(level(depth)) && depth === (standalone ? 0 : 1))
          ctx.cancelled = true;
        finish();
      }

      function finish() {
        render();
        drain();
      }

      /** @param {boolean} busy */
      function setControls(busy) {
        for (const b of [accept, cancel, help]) b.disabled = busy || b.disabled;
      }

      /** Answers what this dialog's READ asks, one question at a time. */
      async function settle() {
        for (let guard = 0; guard < 64 && !ctx.gone && !closed; guard++) {
          const now = level(depth);
          if (!same(now)) return;
          const entry = /** @type {Level} */ (now).entry;
          if (entry.lookup || entry.lookup_new) {
            if (!(await helpList(true))) return;
          } else if (entry.question?.dialog) {
            await openBox(depth + 1);
          } else if (entry.question) {
            const answer = await askAnswer(entry.question);
            adopt(await options.exchange(envelope(depth, {action: 'answer', answer})));
          } else {
            return;
          }
        }
      }

      /**
       * Help at the active GET: its list, else the written Help. Answers
       * false when nothing could be shown for a pending selection.
       * @param {boolean} pending
       */
      async function helpList(pending) {
        const now = /** @type {Level} */ (level(depth));
        const entry = now.entry;
        if (entry.lookup_new) {
          box.error = 'New-record lookup sessions are not connected inside GetBox.';
          render();
          return false;
        }
        const field = activeField();
        if (!field?.suggest) {
          if (pending) return false;
          void openWrittenHelp({
            book: /** @type {any} */ (options.schema.guide ?? null),
            context: {entity: definition.name, form: 'dialog', field: entry.active, page: 0},
          });
          return true;
        }
        if (box.busy && !pending) return true;
        const wasBusy = box.busy;
        box.busy = true;
        setControls(true);
        const top = depth === 0;
        let seed = '';
        const item = entry.active ? inputs.get(entry.active) : undefined;
        try {
          seed = item ? inputText(item) : '';
        } catch {
          // an incomplete buffer seeds nothing
        }
        try {
          const route = top ? '' : '/dialog';
          await fieldHelp({
            title: field.label || field.name,
            seed,
            pending,
            helpURL: `${ctx.base}${route}/help`,
            selectURL: `${ctx.base}${route}/select`,
            scope: () => helpScope(depth),
            adopt: (state) => {
              adopt(state);
              const after = level(depth)?.entry;
              return after?.active ? after.issues?.[after.active] : undefined;
            },
          });
          if (!pending) await settle();
        } catch (e) {
          box.error = e instanceof Error ? e.message : String(e);
          await recover(e);
        } finally {
          box.busy = wasBusy;
        }
        if (!pending) finish();
        return true;
      }

      /** Keys typed during a step that moves the READ: kept for when it lands. */
      function capture(/** @type {KeyboardEvent} */ e) {
        if (!box.busy || !box.arrival || closed || !onTop()) return;
        const entry = level(depth)?.entry;
        const shortcut = shortcutForEvent(entry?.shortcuts, e);
        const ctrlKey = (e.ctrlKey || e.metaKey) && !e.altKey;
        const name = ctrlKey && ['s', 'z'].includes(e.key.toLowerCase()) ?
            `ctrl+${e.key.toLowerCase()}` :
            null;
        const plain = !e.altKey && !e.ctrlKey && !e.metaKey;
        const printable = printableKey(e);
        if (!shortcut && !name && !printable && !(plain && READER_KEYS.has(e.key))) return;
        e.preventDefault();
        e.stopImmediatePropagation();
        if (e.repeat && !printable && !REPEATING.has(e.key)) return;
        const key = name ?? e.key;
        box.queue.keep(e, ANYWHERE.has(key) ? null : box.target, key);
      }

      /** Text input, paste and drop during such a step wait the same way. */
      function captureText(/** @type {Event} */ e) {
        if (!box.busy || !box.arrival || closed || !onTop()) return;
        const data = eventText(e);
        e.preventDefault();
        e.stopImmediatePropagation();
        if (data) box.queue.push({kind: 'text', text: data, field: box.target});
      }

      /** Replays the queue, one item at a time, while the dialog is idle. */
      function drain() {
        box.queue.drain({
          idle: () => !box.busy && !closed,
          landing: () => {
            const entry = level(depth)?.entry;
            if (!entry) return null;
            return {
              active: entry.active ?? null,
              control: /** @type {HTMLInputElement|undefined} */ (
                  entry.active ? inputs.get(entry.active)?.control : undefined),
              refused: Boolean(entry.active && entry.issues?.[entry.active]),
              asking: Boolean(entry.question || entry.lookup || entry.lookup_new),
            };
          },
          fallback: () => dialog,
          act: (item) => void run(item.action, item.extras),
          failed: (text) => {
            box.error = text;
            render();
          },
        });
      }

      /** The GET box's keys. @param {KeyboardEvent} e */
      function onKey(e) {
        if (e.defaultPrevented || e.isComposing || closed) return;
        const entry = level(depth)?.entry;
        const shortcut = shortcutForEvent(entry?.shortcuts, e);
        /** @param {() => unknown} work */
        const act = (work) => {
          e.preventDefault();
          e.stopPropagation();
          if (!e.repeat) work();
        };
        if (shortcut) return act(() => run('shortcut', {name: shortcut.name}));
        if (e.altKey) return;
        if (e.key === 'Escape') return act(() => run('cancel'));
        if (e.target instanceof HTMLButtonElement) return;
        if (e.ctrlKey || e.metaKey) {
          if (e.key.toLowerCase() === 's' && !e.shiftKey) act(() => run('accept'));
          return;
        }
        /** @type {Record<string, () => unknown>} */
        const keys = {
          F1: () => helpList(false),
          F3: () => run('undo'),
          F5: () => run('last-field'),
          PageDown: () => run('accept'),
        };
        if (keys[e.key]) return act(keys[e.key]);
        const move = readMove(e);
        if (move) act(() => run(move));
      }
    });
  }

  await openBox(standalone ? 0 : 1);
  if (ctx.gone) throw ctx.gone;
  return ctx.cancelled && ctx.state && typeof ctx.state === 'object' ?
      {...ctx.state, cancelled: true} :
      ctx.state;
}

const TEMPORARY = '$dialog';

/**
 * The dialog as an entity of one form: the GET list's fields one a row, or
 * the definition's groups (each one row with `group_rows`).
 * @param {Definition} definition
 * @param {Level} level
 */
function temporaryEntity(definition, level) {
  const fields = definition.fields ?? [];
  const titles = new Set([definition.title, level.question?.title].filter(Boolean));
  /** @type {import('./core.mjs').Region[]} */
  let regions;
  let shown = fields;
  if (level.get_list) {
    const byName = new Map(fields.map((f) => [f.name, f]));
    shown = level.get_list.filter((g) => byName.has(g.name))
                .map((g) => ({
                       .../** @type {SchemaField} */ (byName.get(g.name)),
                       label: g.label || byName.get(g.name)?.label,
                     }));
    regions = [{title: '', rows: shown.map((f) => [f.name])}];
  } else {
    const groups = definition.groups?.length ? definition.groups :
                                               [{title: '', fields: fields.map((f) => f.name)}];
    regions = groups.map((g) => ({
                           title: titles.has(g.title) ? '' : g.title ?? '',
                           rows: definition.group_rows ? [g.fields] : g.fields.map((f) => [f]),
                         }));
  }
  return {
    name: TEMPORARY,
    label: definition.title ?? definition.name,
    fields: shown,
    forms: [{name: 'dialog', title: definition.title ?? '', screens: [{title: '', regions}]}],
  };
}

/**
 * Sizes an input to its PICTURE's display width (or the field's width), or
 * to its longest choice, capped at the dialog's width.
 * @param {import('./forms.mjs').Control} control
 * @param {SchemaField} field
 * @param {DialogEntry} entry
 */
function sizeInput(control, field, entry) {
  const items = entry.items?.[field.name] ?? field.items;
  const choice = control instanceof HTMLSelectElement;
  const bound = /** @type {import('./picture.mjs').BoundInput} */ (control).framePicture;
  const width = choice ? Math.max(0, ...(items ?? []).map((i) => i.label.length)) :
                         bound?.displayWidth || field.width || 0;
  if (!width) return;
  control.style.width = `calc(${width}em + ${choice ? CHOICE_WIDTH_PX : INPUT_WIDTH_PX}px)`;
  control.style.maxWidth = '100%';
}
