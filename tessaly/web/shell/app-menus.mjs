// The frame of the page: the menu bar and its behaviour, the toolbar, the
// function-key palette and the status line, enabled by the availability
// table, and render, which draws the whole page from the state.
import {changeDate, runUtility} from './app-application.mjs';
import {actionEnabled, available, currentCommands, windowEnabled} from './app-availability.mjs';
import {followNavigation, openLineRecord, setForm, setSort, toggleDeleted} from './app-browse.mjs';
import {about, dispatch, runApplicationCommand} from './app-commands.mjs';
import {beginLine, changePage, clicked, formAction, removeLine, scrollWindow, selectCard, toggleField, transition, transitionLine} from './app-entry.mjs';
import {afterReport, openReportMenu, reportView} from './app-reports.mjs';
import {$, activeEntry, currentFile, entityNamed, hostItems, state, TYPING} from './app-state.mjs';
import {blockForm, focusActive, focusCard, message, run, statusText, task} from './app-tasks.mjs';
import {openFunctionWindow, showWindow} from './app-windows.mjs';
import {hasPendingCommand, reviewPendingCommand} from './command.mjs';
import {formModel} from './core.mjs';
import {api, button, el} from './dom.mjs';
import {disposeInputs, renderForm, retainActiveInput} from './forms.mjs';
import {icon, keyIcon} from './icons.mjs';
import {closePopupMenu, placeMenuPopup, popupMenu} from './menus.mjs';
import {shownDate} from './picture.mjs';
import {hasPendingReport, reviewPendingReport} from './report-run.mjs';
import {openWrittenHelp} from './user-guide.mjs';
import {manageUsers} from './users.mjs';

/**
 * @typedef {import('./app-state.mjs').Key} Key
 * @typedef {import('./app-state.mjs').Preference} Preference
 */

const S = state;

const EDIT_HINT = 'Tab / Enter: next · Shift+Tab / Shift+Enter: previous · PgUp / PgDn: pages / ' +
    'Save · Esc: cancel';

const MENU_CLOSE_MS = 180;

const FUNCTION_KEYS = /^F([1-9]|1[0-2])$/;
const GROUPED = new Intl.NumberFormat('en-US');

/**
 * @typedef {object} MenuEntry
 * @property {string} label
 * @property {string} [command]
 * @property {string} [shortcut]
 * @property {boolean} [separator]
 * @property {boolean} [current]
 * @property {boolean} [disabled]
 * @property {() => {label: string, run: () => void, disabled?: boolean}[]} [submenu]
 * @property {() => void} [run]
 * @property {string} [appCommand] the application command the item runs
 */

/** @returns {MenuEntry} */
const separator = () => ({label: '', separator: true});

/** @param {Key|null} key */
const keyLabel = (key) => key?.title || key?.name || 'Entry order';

/** @returns {[string, MenuEntry[]][]} */
function menuModel() {
  const entity = S.entity;
  const reports = entity ? S.reports.filter((r) => r.entity === entity.name) : [];
  const sortKeys = entity ?
      /** @type {Key[]} */ ([
        entity.entry_order, ...(entity.keys ?? []).filter((k) => !k.omit_from_sort)
      ].filter((k, i, all) => k && all.indexOf(k) === i)) :
      [];
  const file = [
    {label: 'New', command: 'new', shortcut: 'Ctrl+N'},
    {
      label: 'Open',
      command: 'files',
      submenu: () => [...(S.schema?.files ?? [])
                          .map((f) => ({label: f.title || f.entity, entity: f.entity})),
                      ...hostItems().map((p) => ({label: p.label, entity: p.file?.name ?? ''})),
  ].map(({label, entity}) => ({
          label,
          run: () => void run(() => followNavigation({entity})),
        })),
    },
    separator(),
    {label: 'Save', command: 'save', shortcut: 'Ctrl+S'},
    {label: 'Print', command: 'print', submenu: () => []},
    reports.some((r) => r.current) ? {label: 'Print current document…', command: 'printCurrent'} :
                                     null,
    separator(),
    {label: S.depth > 1 ? `Exit Session ${S.depth}` : 'Exit', command: 'exit'},
  ];
  const edit = [
    {label: 'Add', command: 'new', shortcut: 'Ctrl+N'},
    {label: 'Edit', command: 'edit', shortcut: 'Ctrl+E'},
    {label: 'Cancel', command: 'cancel', shortcut: 'Esc'},
    {label: 'Duplicate field', command: 'duplicate', shortcut: 'F2'},
    {label: 'Undo field', command: 'undo', shortcut: 'F3'},
    {label: 'New session', command: 'newSession', shortcut: 'F10'},
    separator(),
    {label: 'Delete', command: 'remove'},
    {label: 'Undelete', command: 'restore'},
    ...(S.actions.length ? [separator()] : []),
    ...S.actions.map((a) => ({
                       label: a.label || a.name,
                       shortcut: a.key,
                       appCommand: a.name,
                       run: () => void run(() => runApplicationCommand(a)),
                     })),
  ];
  const view = [
    {label: 'Search and Display', command: 'search', shortcut: 'Ctrl+F'},
    separator(),
    {label: 'First', command: 'first'},
    {label: 'Previous', command: 'previous'},
    {label: 'Next', command: 'next'},
    {label: 'Last', command: 'last'},
    separator(),
    {
      label: `Sort by [${keyLabel(S.key)}]`,
      command: 'sort',
      submenu: () => sortKeys.map((k) => ({
                                    label: `${k === S.key ? '✓ ' : ''}${keyLabel(k)}`,
                                    run: () => void run(() => setSort(/** @type {Key} */ (k))),
                                  })),
    },
    separator(),
    {
      label: `${S.includeDeleted ? '✓ ' : ''}Include Deletions`,
      command: 'include',
      run: () => void run(() => toggleDeleted()),
    },
    {label: 'Advance Locator', command: 'locate'},
  ];
  const forms = (entity?.forms ?? []).map((f) => ({
                                            label: f.title || f.name,
                                            command: 'forms',
                                            current: f.name === S.form,
                                            run: () => void run(() => setForm(f.name)),
                                          }));
  /** @type {(MenuEntry|null)[]} */
  const utilities = [];
  if (S.preferences.length) {
    utilities.push(
        {
          label: 'Preferences',
          command: 'utilities',
          submenu: () => S.preferences.map(
              (p) => ({label: p.label, disabled: p.disabled, run: () => void runUtility(p)})),
        },
        separator());
  }
  for (const item of S.application.utilities ?? []) utilities.push(utilityEntry(item));
  if (S.businessDate)
    utilities.push({label: 'Change Date', command: 'utilities', run: () => void changeDate()});
  if (S.manageUsers)
    utilities.push({label: 'Users', command: 'utilities', run: () => void manageUsers()});
  if (hasPendingReport()) {
    utilities.push({
      label: 'Review pending report',
      command: 'utilities',
      run: () => void run(async () => afterReport(await reviewPendingReport({schema: S.schema}))),
    });
  }
  if (hasPendingCommand()) {
    utilities.push({
      label: 'Review pending action',
      command: 'utilities',
      run: () => void run(async () => message(await reviewPendingCommand())),
    });
  }
  if (!utilities.length)
    utilities.push({label: 'No application utilities are registered.', disabled: true});
  const help = [
    {label: 'Help', command: 'help', shortcut: 'F1'},
    {
      label: 'Contents and Index',
      command: 'help',
      run: () => void openWrittenHelp(
          {book: /** @type {any} */ (S.schema?.guide ?? null), contents: true}),
    },
    ...(S.application.helpItems ?? [])
        .map((item) => ({label: item.label, command: 'help', run: () => void item.run?.()})),
    {label: 'About', command: 'help', run: () => void about()},
  ];
  const clean = (/** @type {(MenuEntry|null)[]} */ list) =>
      /** @type {MenuEntry[]} */ (list.filter(Boolean));
  return [
    ['File', clean(file)],
    ['Edit', clean(edit)],
    ['View', clean(view)],
    ['Forms', clean(forms)],
    ['Utilities', clean(utilities)],
    ['Help', clean(help)],
  ];
}

let menuSignature = '';
/** @type {[string, MenuEntry[]][]} */
let menuGroups = [];
let hoverOpened = /** @type {HTMLDetailsElement|null} */ (null);
let closeTimer = 0;

/** Where the focus was when the keyboard went to the menu bar. */
let focusBefore = /** @type {HTMLElement|null} */ (null);

/** Closes the menus from the keyboard: the focus goes back where it was. */
export function leaveMenus() {
  closeMenus();
  const back = focusBefore;
  focusBefore = null;
  if (back?.isConnected) back.focus({preventScroll: true});
  const still = document.activeElement;
  if (still instanceof HTMLElement && still.closest('#menubar')) still.blur();
}

/** Each menu-bar group's access letter (with Alt), by its name. */
let hotLetters = /** @type {Map<string, string>} */ (new Map());

/**
 * The access letters of the groups: each group's first letter that no
 * group before it took.
 * @param {string[]} names
 */
function accessLetters(names) {
  const taken = new Set();
  /** @type {Map<string, string>} */
  const letters = new Map();
  for (const name of names) {
    const letter = [...name.toLowerCase()].find((c) => /[a-z]/.test(c) && !taken.has(c));
    if (!letter) continue;
    taken.add(letter);
    letters.set(name, letter);
  }
  return letters;
}

/**
 * Opens a menu-bar group and puts the focus on its first usable item.
 * @param {HTMLDetailsElement} group
 */
function openGroup(group) {
  const from = document.activeElement;
  if (from instanceof HTMLElement && !from.closest('#menubar')) focusBefore = from;
  closeMenus();
  group.open = true;
  const first = /** @type {HTMLElement|null} */ (group.querySelector('.menu-item:not(:disabled)'));
  (first ?? /** @type {HTMLElement} */ (group.querySelector('summary'))).focus();
}

/**
 * Alt and a group's access letter opens that group; answers whether the
 * key did. An inert group (during an edit) stays shut.
 * @param {KeyboardEvent} e
 */
export function menuAccessKey(e) {
  if (!e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || e.repeat) return false;
  // The physical key, since Option+letter on a Mac types a symbol.
  const letter = /^Key[A-Z]$/.test(e.code) ? e.code.slice(3).toLowerCase() : e.key.toLowerCase();
  const name = [...hotLetters].find(([, l]) => l === letter)?.[0];
  const group = name ?
      /** @type {HTMLDetailsElement|null} */ (
          document.querySelector(`#menubar details[data-menu="${CSS.escape(name)}"]`)) :
      null;
  if (!group) return false;
  e.preventDefault();
  if (!group.inert) openGroup(group);
  return true;
}

/**
 * The arrows in an open group: up and down (Home, End) through its usable
 * items, round; left and right to the groups beside it.
 * @param {KeyboardEvent} e
 * @param {HTMLElement} bar
 */
function menuArrow(e, bar) {
  if (e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return;
  const target = /** @type {Element} */ (e.target);
  const group = /** @type {HTMLDetailsElement|null} */ (target.closest('details[open]'));
  if (!group) return;
  const items = /** @type {HTMLElement[]} */ ([...group.querySelectorAll('.menu-item:not(:disabled)')]);
  const at = items.indexOf(/** @type {HTMLElement} */ (target));
  const step = {ArrowDown: 1, ArrowUp: -1}[e.key];
  if (step && items.length) {
    e.preventDefault();
    items[at < 0 ? (step > 0 ? 0 : items.length - 1) : (at + step + items.length) % items.length]
        .focus();
  } else if ((e.key === 'Home' || e.key === 'End') && items.length) {
    e.preventDefault();
    items[e.key === 'Home' ? 0 : items.length - 1].focus();
  } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
    const groups = /** @type {HTMLDetailsElement[]} */ ([...bar.querySelectorAll('details')])
                       .filter((g) => !g.inert);
    const here = groups.indexOf(group);
    if (here < 0 || groups.length < 2) return;
    e.preventDefault();
    const delta = e.key === 'ArrowRight' ? 1 : -1;
    openGroup(groups[(here + delta + groups.length) % groups.length]);
  }
}

/** Closes the menu-bar groups and any popup menu. */
export function closeMenus() {
  window.clearTimeout(closeTimer);
  closePopupMenu();
  for (const group of document.querySelectorAll('#menubar details[open]'))
    /** @type {HTMLDetailsElement} */ (group).open = false;
}

const menuOpen = () => Boolean(document.querySelector('#menubar details[open], .frame-popup-menu'));

/**
 * Opens the popup of a submenu item, or focuses into it when it is open.
 * @param {HTMLElement} item
 * @param {boolean} focusInto
 */
function openSubmenu(item, focusInto) {
  const [group, index] = (item.getAttribute('data-item') ?? '').split('/').map(Number);
  const entry = menuGroups[group]?.[1][index];
  if (!entry?.submenu || (entry.command && !available(entry.command))) return;
  if (item.getAttribute('aria-expanded') === 'true') {
    if (focusInto) /** @type {HTMLElement|null} */
      (document.querySelector('.frame-popup-menu button:not(:disabled)'))?.focus();
    return;
  }
  if (entry.command === 'print') {
    void openReportMenu(item, 'right', false);
    return;
  }
  const items = entry.submenu();
  if (!items.length) return;
  popupMenu(item, items, {
    side: 'right',
    label: entry.label,
    onChoose: (chosen) => {
      closeMenus();
      /** @type {{run: () => void}} */ (/** @type {unknown} */ (chosen)).run();
    },
  });
  if (!focusInto) item.focus();
}

/**
 * Keeps an open menu bar group's popup under its heading and on screen.
 * @param {Element} group
 */
function placeOpenMenu(group) {
  const popup = group.querySelector(':scope > .menu-popup');
  const heading = group.querySelector(':scope > summary');
  if (/** @type {HTMLDetailsElement} */ (group).open && popup instanceof HTMLElement &&
      heading instanceof HTMLElement) {
    placeMenuPopup(popup, heading);
  }
}

/** Builds the menu bar when its content changed, and installs its behaviour once. */
export function renderMenus() {
  const bar = $('menubar');
  menuGroups = menuModel();
  const signature = JSON.stringify(menuGroups);
  if (signature === menuSignature) return;
  menuSignature = signature;
  const open = bar.querySelector('details[open]')?.getAttribute('data-menu');
  hotLetters = accessLetters(menuGroups.map(([name]) => name));
  bar.replaceChildren(...menuGroups.map(([name, entries], g) => {
    const items = entries.map((entry, i) => {
      if (entry.separator) return el('div', {class: 'menu-separator', role: 'separator'});
      return el(
          'button', {
            type: 'button',
            role: 'menuitem',
            class: entry.submenu ? 'menu-item submenu' : 'menu-item',
            'data-command': entry.command ?? null,
            'data-app-command': entry.appCommand ?? null,
            'data-item': `${g}/${i}`,
            'aria-haspopup': entry.submenu ? 'menu' : null,
            'aria-current': entry.current ? 'true' : null,
            disabled: entry.disabled ?? false,
          },
          el('span', {class: 'menu-label', text: entry.label}),
          entry.shortcut ? el('span', {class: 'menu-shortcut', text: entry.shortcut}) : null,
          entry.submenu ? el('span', {class: 'menu-arrow', 'aria-hidden': 'true', text: '›'}) :
                          null);
    });
    const letter = hotLetters.get(name) ?? '';
    const at = letter ? name.toLowerCase().indexOf(letter) : -1;
    const heading = el('summary', {
      class: 'menu-heading',
      'aria-keyshortcuts': letter ? `Alt+${letter.toUpperCase()}` : null,
    });
    if (at >= 0)
      heading.append(name.slice(0, at), el('u', {text: name[at]}), name.slice(at + 1));
    else
      heading.textContent = name;
    const group = /** @type {HTMLDetailsElement} */ (
        el('details', {class: 'app-menu', 'data-menu': name}, heading,
           el('div', {class: 'menu-popup', role: 'menu', 'aria-label': name}, items)));
    if (name === open) group.open = true;
    return group;
  }));
}

/** The menu bar's pointer and key behaviour, on the bar itself. */
export function installMenuBehaviour() {
  const bar = $('menubar');
  const replace = () => bar.querySelectorAll('details[open]').forEach(placeOpenMenu);
  window.addEventListener('resize', replace);
  bar.addEventListener('scroll', replace);
  // Placed as the group opens, before the page is drawn again.
  new MutationObserver(replace).observe(bar, {subtree: true, attributeFilter: ['open']});
  const inMenus = (/** @type {EventTarget|null} */ t) => t instanceof Node &&
      (bar.contains(t) ||
       Boolean((t instanceof Element ? t : t.parentElement)?.closest('.frame-popup-menu')));
  bar.addEventListener('pointerover', (e) => {
    if (e.pointerType !== 'mouse') return;
    const target = /** @type {Element} */ (e.target);
    const heading = target.closest('summary');
    if (heading) {
      const group = /** @type {HTMLDetailsElement} */ (heading.parentElement);
      if (group.open || group.inert || S.busy) return;
      closeMenus();
      group.open = true;
      hoverOpened = group;
      return;
    }
    const item = /** @type {HTMLElement|null} */ (target.closest('.menu-item'));
    if (!item) return;
    const anchor = document.querySelector('[aria-expanded="true"].menu-item');
    if (anchor && anchor !== item) closePopupMenu();
    if (item.classList.contains('submenu')) openSubmenu(item, false);
  });
  bar.addEventListener('click', (e) => {
    const target = /** @type {Element} */ (e.target);
    const heading = target.closest('summary');
    if (heading) {
      const group = /** @type {HTMLDetailsElement} */ (heading.parentElement);
      if (hoverOpened === group && group.open) e.preventDefault();
      hoverOpened = null;
      if (!group.open) {
        for (const other of bar.querySelectorAll('details[open]'))
          if (other !== group) /** @type {HTMLDetailsElement} */
            (other).open = false;
      }
      return;
    }
    const item = /** @type {HTMLElement|null} */ (target.closest('.menu-item'));
    if (!item || /** @type {HTMLButtonElement} */ (item).disabled) return;
    const [g, i] = (item.getAttribute('data-item') ?? '').split('/').map(Number);
    const entry = menuGroups[g]?.[1][i];
    if (!entry) return;
    if (entry.submenu) {
      openSubmenu(item, true);
    } else if (entry.run) {
      if (entry.command && !available(entry.command)) return;
      closeMenus();
      entry.run();
    } else if (entry.command) {
      void dispatch(entry.command);
    }
  });
  bar.addEventListener('keydown', (e) => {
    const item = /** @type {HTMLElement|null} */ (
        /** @type {Element} */ (e.target).closest('.menu-item.submenu'));
    if (item && e.key === 'ArrowRight' && !e.ctrlKey && !e.altKey && !e.metaKey) {
      e.preventDefault();
      openSubmenu(item, true);
      return;
    }
    menuArrow(e, bar);
  });
  const leave = (/** @type {PointerEvent} */ e) => {
    if (e.pointerType !== 'mouse' || inMenus(e.relatedTarget)) return;
    window.clearTimeout(closeTimer);
    closeTimer = window.setTimeout(closeMenus, MENU_CLOSE_MS);
  };
  const back = (/** @type {PointerEvent} */ e) => {
    if (inMenus(e.target)) window.clearTimeout(closeTimer);
  };
  document.addEventListener('pointerout', (e) => {
    if (inMenus(e.target)) leave(e);
  });
  document.addEventListener('pointerover', back);
  document.addEventListener('pointerdown', (e) => {
    const t = /** @type {Element} */ (e.target);
    if (inMenus(t) || t.closest?.('[aria-expanded="true"]')) return;
    if (menuOpen()) closeMenus();
  }, {capture: true});
}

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
        onClick: () => void dispatch(command)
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
            void dispatch('print');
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
                if (available('files')) void run(() => followNavigation({entity: f.entity}));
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
             'Previous page', () => void run(() => changePage(-1)),
             {disabled: blocked || S.page <= 0}),
         el('span', {class: 'palette-page', text: `Page ${S.page + 1} of ${Math.max(1, screens)}`}),
         button(
             'Next page', () => void run(() => changePage(1)),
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
  const onCommand = (command) => ({'data-command': command, onClick: () => void dispatch(command)});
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
      onClick: () => void openFunctionWindow(w),
    });
  }
  fkey('F10', 'New session', onCommand('newSession'));
  if (S.depth > 1) fkey('', `Exit Session ${S.depth}`, onCommand('exit'));
  for (const a of S.actions) {
    if (!a.key) continue;
    fkey(a.key, a.label || a.name, {
      'data-app-command': a.name,
      disabled: !actionEnabled(a),
      onClick: () => void run(() => runApplicationCommand(a)),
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

/** @param {Element} control */
function menuEntryOf(control) {
  const [g, i] = (control.getAttribute('data-item') ?? '').split('/').map(Number);
  return menuGroups[g]?.[1][i] ?? null;
}

let fileStatus = {
  key: '',
  count: /** @type {number|null} */ (null),
  number: /** @type {number|null} */ (null)
};

/** The status line's context. */
function renderStatus() {
  const span = $('status-context');
  const date = shownDate(S.businessDate);
  const tail = date ? ` · ${date}` : '';
  if (!S.entity) {
    span.textContent = `Session ${S.depth} · Closed${tail}`;
    return;
  }
  if (S.host) {
    const {mode, index, rows} = S.host;
    span.textContent = `Session ${S.depth} · ${mode} · # ${index + 1 || '—'} Of: ${
        GROUPED.format(rows.length)}${tail}`;
    return;
  }
  const row = S.report ? null : S.row;
  const adding = Boolean(S.entry) && !row?.id?.length;
  const mode = S.entry ? (adding ? 'ADD' : 'EDIT') : row?.deleted_at ? 'DELETED' : 'IDLE';
  const key = JSON.stringify([S.depth, S.entity.name, row?.draft ?? '', mode, row?.id ?? null]);
  if (fileStatus.key !== key) {
    fileStatus = {key, count: null, number: null};
    const query = new URLSearchParams({draft: row?.draft ?? ''});
    api('GET', `/api/file-status/${S.entity.name}?${query}`)
        .then((answer) => {
          if (fileStatus.key !== key) return;
          fileStatus = {key, count: numberOf(answer?.count), number: numberOf(answer?.number)};
          renderStatus();
        })
        .catch(() => undefined);
  }
  const grouped = (/** @type {number} */ n) => GROUPED.format(n);
  let total = fileStatus.count === null ? '—' : grouped(fileStatus.count);
  let number = fileStatus.number === null ? (row?.id?.length ? row.id.join('/') : '—') :
                                            grouped(fileStatus.number);
  if (adding && fileStatus.count !== null) total = number = grouped(fileStatus.count + 1);
  const page = S.entry ? ` · Page ${S.page + 1}` : '';
  span.textContent = `Session ${S.depth} · ${mode}${page} · # ${number} Of: ${total}${tail}`;
}

/** @param {unknown} value */
function numberOf(value) {
  const n = Number(value);
  return value === null || value === undefined || value === '' || !Number.isFinite(n) ? null : n;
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
    record.replaceChildren(reportView());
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
    onJump: (field) => run(() => transition('jump', {field})),
    onInput: () => {
      if (statusText !== TYPING) message(TYPING);
    },
    onLine: (relation, index, field) => void run(() => beginLine(relation, index, 1, field)),
    onRemove: (relation, index) => void run(() => removeLine(relation, index)),
    onChooseRow: (relation, index) => void run(() => openLineRecord(relation, index)),
    onToggle: (field) => void run(() => toggleField(field, false, clicked(S.inputs, field))),
    onScroll: (name, move, position) => void run(() => scrollWindow(name, move, position)),
    onSelectLine: (relation, index) =>
        void task(() => selectCard(relation, index), () => focusCard(relation)),
    onChildJump: (field) => run(() => transitionLine('jump', {field})),
    onChildToggle: (field) =>
        void run(() => toggleField(field, true, clicked(S.lineInputs, field))),
    onChildAction: (action, target) => void run(() => formAction(action, target)),
    onAction: (action, target) => void run(() => formAction(action, target)),
    onWindow: (w) => void openFunctionWindow(w),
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

/**
 * A utility item as a menu entry: a submenu when it has children.
 * @param {Preference} item
 * @returns {MenuEntry}
 */
export function utilityEntry(item) {
  if (item.viewer) {
    const {file, key} = item.viewer;
    const spec = entityNamed(file)?.windows?.find((w) => w.key === key && w.standalone);
    return {
      label: item.label,
      command: 'utilities',
      disabled: item.disabled || !spec,
      run: () => void task(async () => {
        const result = spec ? await showWindow(spec, null) : null;
        if (result?.navigation) await followNavigation(result.navigation);
      }),
    };
  }
  if (item.children) {
    return {
      label: item.label,
      command: 'utilities',
      disabled: item.disabled,
      submenu: () => (item.children ?? []).map((c) => ({
                                                 label: c.label,
                                                 disabled: c.disabled,
                                                 run: () => void runUtility(c),
                                               })),
    };
  }
  return {
    label: item.label,
    command: 'utilities',
    disabled: item.disabled,
    run: () => void runUtility(item),
  };
}
