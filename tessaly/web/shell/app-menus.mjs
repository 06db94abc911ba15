// The menus: the model of the menu bar's groups and items over the state,
// a utility's entry among them, and the bar itself, built from the model,
// with its pointer and key behaviour.
import {actions} from './app-actions.mjs';
import {available} from './app-availability.mjs';
import {$, entityNamed, hostItems, state} from './app-state.mjs';
import {message} from './app-status.mjs';
import {run, task} from './app-tasks.mjs';
import {hasPendingCommand, reviewPendingCommand} from './command.mjs';
import {el} from './dom.mjs';
import {closePopupMenu, placeMenuPopup, popupMenu} from './menus.mjs';
import {hasPendingReport, reviewPendingReport} from './report-run.mjs';
import {openWrittenHelp} from './user-guide.mjs';
import {manageUsers} from './users.mjs';

/**
 * @typedef {import('./app-state.mjs').Key} Key
 * @typedef {import('./app-state.mjs').Preference} Preference
 */

const S = state;

const MENU_CLOSE_MS = 180;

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
          run: () => void run(() => actions.followNavigation({entity})),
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
                       run: () => void run(() => actions.runApplicationCommand(a)),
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
      submenu: () =>
          sortKeys.map((k) => ({
                         label: `${k === S.key ? '✓ ' : ''}${keyLabel(k)}`,
                         run: () => void run(() => actions.setSort(/** @type {Key} */ (k))),
                       })),
    },
    separator(),
    {
      label: `${S.includeDeleted ? '✓ ' : ''}Include Deletions`,
      command: 'include',
      run: () => void run(() => actions.toggleDeleted()),
    },
    {label: 'Advance Locator', command: 'locate'},
  ];
  const forms = (entity?.forms ?? []).map((f) => ({
                                            label: f.title || f.name,
                                            command: 'forms',
                                            current: f.name === S.form,
                                            run: () => void run(() => actions.setForm(f.name)),
                                          }));
  /** @type {(MenuEntry|null)[]} */
  const utilities = [];
  if (S.preferences.length) {
    utilities.push(
        {
          label: 'Preferences',
          command: 'utilities',
          submenu: () => S.preferences.map(
              (p) =>
                  ({label: p.label, disabled: p.disabled, run: () => void actions.runUtility(p)})),
        },
        separator());
  }
  for (const item of S.application.utilities ?? []) utilities.push(utilityEntry(item));
  if (S.businessDate)
    utilities.push(
        {label: 'Change Date', command: 'utilities', run: () => void actions.changeDate()});
  if (S.manageUsers)
    utilities.push({label: 'Users', command: 'utilities', run: () => void manageUsers()});
  if (hasPendingReport()) {
    utilities.push({
      label: 'Review pending report',
      command: 'utilities',
      run: () =>
          void run(async () => actions.afterReport(await reviewPendingReport({schema: S.schema}))),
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
    {label: 'About', command: 'help', run: () => void actions.about()},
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
    void actions.openReportMenu(item, 'right', false);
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
      void actions.dispatch(entry.command);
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

/** @param {Element} control */
export function menuEntryOf(control) {
  const [g, i] = (control.getAttribute('data-item') ?? '').split('/').map(Number);
  return menuGroups[g]?.[1][i] ?? null;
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
        const result = spec ? await actions.showWindow(spec, null) : null;
        if (result?.navigation) await actions.followNavigation(result.navigation);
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
                                                 run: () => void actions.runUtility(c),
                                               })),
    };
  }
  return {
    label: item.label,
    command: 'utilities',
    disabled: item.disabled,
    run: () => void actions.runUtility(item),
  };
}
