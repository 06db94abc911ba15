// Render, which draws the whole page from the state: the menu bar, the
// toolbar, the function-key palette and the status line, the command
// controls enabled by the availability table, and the form, or the host
// file or list report shown in its place.
import {actions} from './app-actions.mjs';
import {actionEnabled, available, currentCommands, windowEnabled} from './app-availability.mjs';
import {menuEntryOf, renderMenus} from './app-menus.mjs';
import {$, activeEntry, currentFile, hostItems, state, TYPING} from './app-state.mjs';
import {message, renderStatus, statusText} from './app-status.mjs';
import {blockForm, focusActive, focusCard, run, task} from './app-tasks.mjs';
import {formModel} from './core.mjs';
import {button, el} from './dom.mjs';
import {disposeInputs, renderForm, retainActiveInput} from './forms.mjs';
import {icon, keyIcon} from './icons.mjs';

const S = state;

const EDIT_HINT = 'Tab / Enter: next · Shift+Tab / Shift+Enter: previous · PgUp / PgDn: pages / ' +
    'Save · Esc: cancel';
const FUNCTION_KEYS = /^F([1-9]|1[0-2])$/;

/** The toolbar. */
function renderToolbar() {
  const bar = $('toolbar');
  const editing = Boolean(S.entry);
  /** @param {string} command @param {string} label @param {string} image */
  const tool = (command, label, image) =>
      el('button', {
        type: 'button',
        class: 'tool',
        'data-command': command,
        title: label,
        'aria-label': label,
        onClick: () => void actions.dispatch(command)
      },
         icon(image));
  const file = currentFile();
  bar.replaceChildren(
      editing ? tool('cancel', 'Cancel', 'cancel') : tool('new', 'New', 'new'),
      tool('edit', 'Edit', 'edit'), tool('save', 'Save', 'save'),
      tool('search', 'Search and Display', 'search'), tool('first', 'First record', 'first'),
      tool('previous', 'Previous record', 'previous'), tool('next', 'Next record', 'next'),
      tool('last', 'Last record', 'last'), (() => {
        const print = tool('print', 'Current file reports', 'print');
        print.setAttribute('aria-haspopup', 'menu');
        print.addEventListener('keydown', (e) => {
          if (e.key === 'ArrowDown') {
            e.preventDefault();
            void actions.dispatch('print');
          }
        });
        return print;
      })(),
      ...[...(S.schema?.files ?? []),
          ...hostItems().map(
              (p) => ({entity: p.file?.name ?? '', title: p.label, icon: p.fileIcon})),
  ].map((f) =>
            el('button', {
              type: 'button',
              class: 'tool file-tool',
              'data-command': 'files',
              title: f.title || f.entity,
              'aria-label': f.title || f.entity,
              'aria-pressed': String(f.entity === S.entity?.name),
              onClick: () => {
                if (available('files'))
                  void run(() => actions.followNavigation({entity: f.entity}));
              },
            },
               icon(f.icon))),
      el('span', {class: 'toolbar-title', text: file?.title || S.entity?.label || ''}));
}

/** The function-key palette. */
export function renderPalette() {
  const palette = $('palette');
  if (!S.schema || S.expired) return;
  const entity = S.entity;
  const screens = entity ? formModel(entity, S.form, S.page).form.screens.length : 0;
  const blocked = S.busy || !entity;
  const pages =
      el('div', {class: 'palette-pages'},
         button(
             'Previous page', () => void run(() => actions.changePage(-1)),
             {disabled: blocked || S.page <= 0}),
         el('span', {class: 'palette-page', text: `Page ${S.page + 1} of ${Math.max(1, screens)}`}),
         button(
             'Next page', () => void run(() => actions.changePage(1)),
             {disabled: blocked || S.page >= screens - 1}));
  /** @type {{key: string, node: HTMLElement}[]} */
  const keyed = [];
  /** @param {string} key @param {string} label @param {Record<string, unknown>} attrs */
  const fkey = (key, label, attrs) => keyed.push({
    key,
    node:
        el('button', {type: 'button', class: 'palette-key', ...attrs}, keyIcon(key),
           el('span', {text: key ? `${key} ${label}` : label})),
  });
  /** @param {string} command */
  const onCommand = (command) =>
      ({'data-command': command, onClick: () => void actions.dispatch(command)});
  fkey('F1', 'Help', onCommand('help'));
  fkey('F2', 'Duplicate', onCommand('duplicate'));
  fkey('F3', 'Undo field', onCommand('undo'));
  fkey('F4', 'Notes', onCommand('notes'));
  fkey('F5', 'Last field', onCommand('lastField'));
  for (const w of entity?.windows ?? []) {
    if (w.key === 'Alt+R') continue;
    fkey(w.key, w.label, {
      'data-window-key': w.key,
      disabled: !windowEnabled(w),
      onClick: () => void actions.openFunctionWindow(w),
    });
  }
  fkey('F10', 'New session', onCommand('newSession'));
  if (S.depth > 1) fkey('', `Exit Session ${S.depth}`, onCommand('exit'));
  for (const a of S.actions) {
    if (!a.key) continue;
    fkey(a.key, a.label || a.name, {
      'data-app-command': a.name,
      disabled: !actionEnabled(a),
      onClick: () => void run(() => actions.runApplicationCommand(a)),
    });
  }
  const number = (/** @type {string} */ key) => {
    const m = FUNCTION_KEYS.exec(key);
    return m ? Number(m[1]) : Infinity;
  };
  const sorted = keyed.map((k, i) => ({...k, i}))
                     .sort((a, b) => number(a.key) - number(b.key) || a.i - b.i)
                     .map((k) => k.node);
  palette.replaceChildren(pages, ...sorted);
  paintCommands();
}

/** Enables every command control by the availability table. */
export function paintCommands() {
  const avail = currentCommands();
  const editing = Boolean(S.entry);
  for (const node of document.querySelectorAll('[data-command]')) {
    const control = /** @type {HTMLButtonElement} */ (node);
    const command = control.getAttribute('data-command') ?? '';
    const inBar = Boolean(control.closest('#menubar'));
    const entry = inBar ? menuEntryOf(control) : null;
    control.disabled = !avail[command] ||
        (inBar && editing && command !== 'save' && command !== 'cancel') ||
        Boolean(entry?.disabled);
  }
  for (const node of document.querySelectorAll('[data-app-command]')) {
    const action = S.actions.find((a) => a.name === node.getAttribute('data-app-command'));
    /** @type {HTMLButtonElement} */ (node).disabled = !action || !actionEnabled(action);
  }
  for (const group of document.querySelectorAll('#menubar details')) {
    const details = /** @type {HTMLDetailsElement} */ (group);
    const inert = editing &&
        !details.querySelector(
            '[data-command="save"]:not(:disabled), [data-command="cancel"]:not(:disabled)');
    details.inert = inert;
    if (inert) details.open = false;
  }
}

/**
 * The value a click gives a checkbox, read while its click is dispatched
 * (the page puts the box back afterwards).
 * @param {import('./forms.mjs').RenderedInputs} inputs
 * @param {string} field
 */
function clicked(inputs, field) {
  const box = inputs.get(field)?.control;
  return box instanceof HTMLInputElement && box.checked;
}

/**
 * Renders the frame and the form after a change of state.
 * @param {import('./forms.mjs').InputSnapshot|null} [preserved]
 */
export function render(preserved = null) {
  if (!S.schema || S.expired) return;
  renderMenus();
  renderToolbar();
  renderPalette();
  renderStatus();
  $('file-title').textContent = currentFile()?.title || S.entity?.label || '';
  const record = $('record');
  const old = S.inputs;
  const oldLine = S.lineInputs;
  if (S.host) {
    disposeInputs(old);
    disposeInputs(oldLine);
    S.inputs = new Map();
    S.lineInputs = new Map();
    record.replaceChildren(S.host.display());
    return;
  }
  if (S.report) {
    disposeInputs(old);
    disposeInputs(oldLine);
    S.inputs = new Map();
    S.lineInputs = new Map();
    record.replaceChildren(actions.reportView());
    return;
  }
  const entity = S.entity;
  if (!entity) {
    record.replaceChildren(el('p', {class: 'empty-record', text: 'Choose a file.'}));
    disposeInputs(old);
    disposeInputs(oldLine);
    S.inputs = new Map();
    S.lineInputs = new Map();
    return;
  }
  const draft = S.row ?? {entity: entity.name, values: {}, virtual: {}, lines: {}};
  const rendered = renderForm({
    schema: /** @type {any} */ (S.schema),
    draft,
    formName: S.form,
    page: S.page,
    entry: S.entry,
    line: S.line ? {...S.line, entry: S.line.entry ?? null} : null,
    selectedLines: S.cards,
    layoutTabs: S.layoutTabs,
    onJump: (field) => run(() => actions.transition('jump', {field})),
    onInput: () => {
      if (statusText !== TYPING) message(TYPING);
    },
    onLine: (relation, index, field) =>
        void run(() => actions.beginLine(relation, index, 1, field)),
    onRemove: (relation, index) => void run(() => actions.removeLine(relation, index)),
    onChooseRow: (relation, index) => void run(() => actions.openLineRecord(relation, index)),
    onToggle: (field) =>
        void run(() => actions.toggleField(field, false, clicked(S.inputs, field))),
    onScroll: (name, move, position) => void run(() => actions.scrollWindow(name, move, position)),
    onSelectLine: (relation, index) =>
        void task(() => actions.selectCard(relation, index), () => focusCard(relation)),
    onChildJump: (field) => run(() => actions.transitionLine('jump', {field})),
    onChildToggle: (field) =>
        void run(() => actions.toggleField(field, true, clicked(S.lineInputs, field))),
    onChildAction: (action, target) => void run(() => actions.formAction(action, target)),
    onAction: (action, target) => void run(() => actions.formAction(action, target)),
    onWindow: (w) => void actions.openFunctionWindow(w),
  });
  const {form, page, screen} = rendered.model;
  const canvas = Boolean(entity.layouts?.[form.name]?.screens?.[page]);
  const caption = canvas ?
      null :
      el('div', {class: 'form-caption'},
         el('strong', {class: 'form-title', text: form.title || form.name}), el('span', {
           class: 'form-screen',
           text: `${screen?.title ? `${screen.title} · ` : ''}Page ${page + 1} of ${
               form.screens.length}`,
         }),
         S.entry ? el('span', {class: 'form-hint', text: EDIT_HINT}) : null);
  const notice = S.notice ? el('p', {class: 'form-notice', role: 'status', text: S.notice}) : null;
  record.replaceChildren(...[notice, caption, rendered.node].filter((n) => n !== null));
  S.inputs = rendered.inputs;
  S.lineInputs = rendered.lineInputs;
  const kept = retainActiveInput(
      preserved, S.line?.composed ? S.lineInputs : S.inputs, activeEntry(),
      /** @type {any} */ (S.line?.composed ? S.line.draft : draft));
  const keptControl = kept && preserved ? preserved.control : null;
  disposeInputs(old, keptControl);
  disposeInputs(oldLine, keptControl);
  blockForm();
  if (S.entry && !document.querySelector('dialog[open]') && !kept) focusActive();
}
