// The key map of the main form: function keys, moves and shortcuts,
// each sent to the one dispatcher.
import {actionEnabled, dispatch, runApplicationCommand} from './app-commands.mjs';
import {activeEntry, changePage, fieldTransition, transition} from './app-entry.mjs';
import {installMenuBehaviour, leaveMenus, menuAccessKey} from './app-menus.mjs';
import {state} from './app-state.mjs';
import {focusActive, run} from './app-tasks.mjs';
import {openFunctionWindow} from './app-windows.mjs';
import {readMove, shortcutForEvent} from './shortcuts.mjs';

const S = state;

/** @param {KeyboardEvent} e */
function onKey(e) {
  if (e.defaultPrevented || e.isComposing || document.querySelector('dialog[open]')) return;
  if (!S.booted || S.expired) return;
  const target = /** @type {Element} */ (e.target);
  if (e.key === 'Escape' && document.querySelector('#menubar details[open]')) {
    e.preventDefault();
    leaveMenus();
    focusActive();
    return;
  }
  const entry = activeEntry();
  const shortcut = shortcutForEvent(entry?.shortcuts, e);
  if (shortcut) {
    e.preventDefault();
    if (!e.repeat && !S.busy) {
      void run(() => fieldTransition('shortcut', {name: shortcut.name}));
    }
    return;
  }
  const command = (/** @type {string} */ name) => {
    e.preventDefault();
    if (!e.repeat) void dispatch(name);
  };
  if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey) {
    const chosen = {n: 'new', e: 'edit', f: 'search', s: 'save'}[e.key.toLowerCase()];
    if (chosen) {
      command(chosen);
      return;
    }
  }
  const declared = S.entity?.windows?.find(
      (w) => w.key !== 'Alt+R' && shortcutForEvent([{name: String(w.id), key: w.key}], e));
  if (declared) {
    e.preventDefault();
    if (!e.repeat) void openFunctionWindow(declared);
    return;
  }
  const action = S.actions.find((a) => a.key && shortcutForEvent([{name: a.name, key: a.key}], e));
  if (action) {
    e.preventDefault();
    if (!e.repeat && actionEnabled(action)) void run(() => runApplicationCommand(action));
    return;
  }
  if (menuAccessKey(e)) return;
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  const fkeys = /** @type {Record<string, string>} */ (
      {F1: 'help', F2: 'duplicate', F3: 'undo', F4: 'notes', F5: 'lastField', F10: 'newSession'});
  if (fkeys[e.key]) {
    command(fkeys[e.key]);
    return;
  }
  if (S.host && S.host.mode !== 'IDLE' && e.key === 'Escape') {
    command('cancel');
    return;
  }
  if (!S.entry) return;
  if (target.closest?.('[role="tablist"]')) {
    if (e.key === 'Tab') {
      e.preventDefault();
      if (e.shiftKey)
        void run(() => transition('previous'));
      else
        focusActive();
    }
    if (e.key === 'Tab' || e.key === 'Enter') return;
  }
  if ((e.key === 'Enter' || e.key === 'Tab') &&
      target.closest?.(
          '#menubar, #toolbar, #palette, .row-actions, .line-action, .card-actions, ' +
          '.layout-button')) {
    return;
  }
  if (e.key === 'Escape') {
    command('cancel');
    return;
  }
  if (e.key === 'PageUp' || e.key === 'PageDown') {
    e.preventDefault();
    if (!e.repeat && !S.busy) void run(() => changePage(e.key === 'PageDown' ? 1 : -1));
    return;
  }
  const move = readMove(e);
  if (move) {
    e.preventDefault();
    if (!e.repeat && !S.busy) void run(() => fieldTransition(move));
  }
}

// Command keys pressed while the previous step settles (a request in
// flight, a dialog's choice on its way) wait and are then pressed again in
// order, as an xBase keyboard buffer keeps what is typed ahead. Keys that
// edit or move through the form are not kept: what they act on is not
// known until the step has landed.
const HELD_LIMIT = 16;
const HELD_POLL_MS = 25;
/** @type {KeyboardEventInit[]} */
const held = [];
let holding = 0;

/** True while a step is in flight and no idle dialog stands to take keys. */
function settling() {
  if (!S.busy) return false;
  const top = [...document.querySelectorAll('dialog[open]')].at(-1);
  return !top || top.getAttribute('aria-busy') === 'true';
}

/**
 * Whether a key is one of the commands the main form runs: Ctrl+N, E, F
 * or S, a function key, a page key, a shortcut of the entry, or the key of
 * a function window or application command.
 * @param {KeyboardEvent} e
 */
function commandKey(e) {
  const ctrl = (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey;
  if (ctrl && ['n', 'e', 'f', 's'].includes(e.key.toLowerCase())) return true;
  const plain = !e.ctrlKey && !e.metaKey && !e.altKey;
  if (plain && /^(F([1-9]|10)|PageUp|PageDown)$/.test(e.key)) return true;
  const declared = [
    ...(activeEntry()?.shortcuts ?? []),
    ...(S.entity?.windows ?? []).map((w) => ({name: String(w.id), key: w.key})),
    ...S.actions.filter((a) => a.key).map((a) => ({name: a.name, key: a.key})),
  ];
  return Boolean(shortcutForEvent(declared, e));
}

/** @param {KeyboardEvent} e */
function holdKey(e) {
  if (e.defaultPrevented || e.isComposing || e.repeat || !S.booted || S.expired) return;
  if (!settling() || !commandKey(e)) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  if (held.length >= HELD_LIMIT) return;
  const {key, code, shiftKey, ctrlKey, altKey, metaKey} = e;
  held.push({key, code, shiftKey, ctrlKey, altKey, metaKey});
  if (!holding) holding = window.setTimeout(pressHeld, HELD_POLL_MS);
}

/** Presses the first held key once the step has settled, then the next. */
function pressHeld() {
  holding = 0;
  if (S.expired) {
    held.length = 0;
    return;
  }
  if (settling()) {
    holding = window.setTimeout(pressHeld, HELD_POLL_MS);
    return;
  }
  const press = held.shift();
  if (!press) return;
  const target = document.activeElement ?? document.body;
  target.dispatchEvent(new KeyboardEvent('keydown', {...press, bubbles: true, cancelable: true}));
  if (held.length) holding = window.setTimeout(pressHeld, HELD_POLL_MS);
}

export function installKeyMap() {
  document.addEventListener('keydown', holdKey, {capture: true});
  document.addEventListener('keydown', onKey);
  installMenuBehaviour();
}
