// The key map of the main form: function keys, moves and shortcuts,
// each sent to the one dispatcher.
import {actions} from './app-actions.mjs';
import {actionEnabled} from './app-availability.mjs';
import {installMenuBehaviour, leaveMenus, menuAccessKey} from './app-menus.mjs';
import {activeEntry, state} from './app-state.mjs';
import {message} from './app-status.mjs';
import {focusActive, run} from './app-tasks.mjs';
import {entryAsking} from './core.mjs';
import {eventText, TEXT_EVENTS} from './dom.mjs';
import {readMove, shortcutForEvent} from './shortcuts.mjs';
import {pressOf, printable, REPEATING, TypeAhead} from './typeahead.mjs';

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
    if (!e.repeat && !S.busy)
      step(() => actions.fieldTransition('shortcut', {name: shortcut.name}));
    return;
  }
  const command = (/** @type {string} */ name) => {
    e.preventDefault();
    if (e.repeat) return;
    const going = actions.dispatch(name);
    if (FIELD_STEPS.has(name)) stepping(going);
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
    if (!e.repeat) void actions.openFunctionWindow(declared);
    return;
  }
  const action = S.actions.find((a) => a.key && shortcutForEvent([{name: a.name, key: a.key}], e));
  if (action) {
    e.preventDefault();
    if (!e.repeat && actionEnabled(action)) void run(() => actions.runApplicationCommand(action));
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
        step(() => actions.transition('previous'));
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
    if (!e.repeat && !S.busy) step(() => actions.changePage(e.key === 'PageDown' ? 1 : -1));
    return;
  }
  const move = readMove(e);
  if (move) {
    e.preventDefault();
    if (!e.repeat && !S.busy) step(() => actions.fieldTransition(move));
  }
}

// A step of the READ that a key started is in flight: what is typed
// meanwhile is meant for the GET it lands on.
let moving = false;
const FIELD_STEPS = new Set(['duplicate', 'undo', 'lastField']);

/** @param {() => Promise<unknown>} work */
function step(work) {
  stepping(run(work));
}

/** @param {Promise<unknown>} going */
function stepping(going) {
  moving = true;
  void going.finally(() => {
    moving = false;
  });
}

// Keys pressed while the previous step settles (a request in flight, a
// dialog's choice on its way) wait and are then pressed again in order,
// as an xBase keyboard buffer keeps what is typed ahead: command keys
// always, text and the keys that edit or move through a GET while a step
// of the READ is on its way to the GET they are meant for.
const HELD_POLL_MS = 25;
const held = new TypeAhead(16);
let holding = 0;
// The held keys are being typed: the keys they press do not type them again.
let pressing = false;
// The keys a GET reads besides its text; F-keys and Esc are commands.
const EDITING = new Set([...REPEATING, 'Tab', 'Enter', 'ArrowUp', 'ArrowDown', 'Insert']);

/** True while a step is in flight and no idle dialog stands to take keys. */
function settling() {
  if (!S.busy) return false;
  const top = [...document.querySelectorAll('dialog[open]')].at(-1);
  return !top || top.getAttribute('aria-busy') === 'true';
}

/** True while text typed now is meant for the GET a step lands on. */
function typingAhead() {
  return moving && S.busy && Boolean(activeEntry()) && !document.querySelector('dialog[open]');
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

/**
 * Keys still held when the step has settled are typed before the key or
 * text that comes now, not after it: the poll that would type them may
 * come later than the typist's next key.
 */
function pressHeldFirst() {
  if (held.length && !pressing && !settling()) pressHeld();
}

/** @param {KeyboardEvent} e */
function holdKey(e) {
  pressHeldFirst();
  if (e.defaultPrevented || e.isComposing || !S.booted || S.expired || !settling()) return;
  const command = commandKey(e);
  const editing = !e.ctrlKey && !e.metaKey && !e.altKey && EDITING.has(e.key);
  if (!command && !(typingAhead() && (printable(e) || editing))) return;
  if (command && e.repeat) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  if (e.repeat && !printable(e) && !REPEATING.has(e.key)) return;
  if (command)
    held.push({kind: 'key', key: e.key, press: pressOf(e), field: null});
  else
    held.keep(e, null);
  holdOn();
}

/** Text that comes without a key press waits the same way. @param {Event} e */
function holdText(e) {
  pressHeldFirst();
  if (!S.booted || S.expired || !settling() || !typingAhead()) return;
  const text = eventText(e);
  e.preventDefault();
  e.stopImmediatePropagation();
  if (text) held.push({kind: 'text', text, field: null});
  holdOn();
}

function holdOn() {
  if (!holding) holding = window.setTimeout(pressHeld, HELD_POLL_MS);
}

/** Types the held keys once the step has settled, each step's in turn. */
function pressHeld() {
  window.clearTimeout(holding);
  holding = 0;
  if (S.expired) {
    held.clear();
    return;
  }
  pressing = true;
  try {
    drainHeld();
  } finally {
    pressing = false;
  }
  if (held.length) holdOn();
}

function drainHeld() {
  held.drain({
    idle: () => !settling(),
    landing: () => {
      const entry = activeEntry();
      const active = entry?.active ?? null;
      if (!entry || !active || document.querySelector('dialog[open]'))
        return {active: null, refused: false, asking: false};
      const inputs = S.line?.composed ? S.lineInputs : S.inputs;
      return {
        active,
        control: /** @type {HTMLInputElement|undefined} */ (inputs.get(active)?.control),
        refused: Boolean(entry.issues?.[active]),
        asking: entryAsking(entry),
      };
    },
    fallback: () => document.activeElement ?? document.body,
    failed: message,
  });
}

export function installKeyMap() {
  document.addEventListener('keydown', holdKey, {capture: true});
  for (const type of TEXT_EVENTS) document.addEventListener(type, holdText, {capture: true});
  document.addEventListener('keydown', onKey);
  installMenuBehaviour();
}
