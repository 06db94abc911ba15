// Commands and saves: the one dispatcher of the menus, the toolbar, the
// palette and the keys over the availability table; the application's
// commands on the shown record (its actions, Advance Locator, post-display
// and About); delete and restore; and the save that ends a READ.
import {showAbout} from './about.mjs';
import {actions} from './app-actions.mjs';
import {available} from './app-availability.mjs';
import {closeMenus, renderMenus} from './app-menus.mjs';
import {render, renderPalette} from './app-render.mjs';
import {capture, keyNamed, state} from './app-state.mjs';
import {message} from './app-status.mjs';
import {run, task} from './app-tasks.mjs';
import {invokeApplicationInfo, invokeCommand, invokeLocator, invokePostDisplay, invokeSave} from './command.mjs';
import {commandBox} from './dialogs.mjs';
import {api, ApiError} from './dom.mjs';

/**
 * @typedef {import('./app-state.mjs').AppCommand} AppCommand
 * @typedef {import('./app-state.mjs').Entity} Entity
 * @typedef {import('./app-state.mjs').Row} Row
 */

const S = state;

/** Reads the application commands of the shown saved record, while it stays shown. */
export async function refreshActions() {
  const row = S.row;
  const had = S.actions.length > 0;
  S.actions = [];
  if (row?.draft && row.id?.length && !S.entry) {
    try {
      const answer = await api('GET', `/api/commands/${row.draft}`);
      if (S.row === row && !S.entry) S.actions = answer?.commands ?? [];
    } catch {
      // the record stays shown without its commands
    }
  }
  if (had || S.actions.length) {
    renderMenus();
    renderPalette();
  }
}

/** The About box, or the application's own About through its callback. */
export function about() {
  if (showAbout(/** @type {any} */ (S.schema))) return;
  void run(async () => {
    const result = await invokeApplicationInfo(S.schema);
    if (result.message) message(result.message);
  });
}

/**
 * Runs an application command on the shown record as a durable action;
 * its navigation is followed, else the record is shown again.
 * @param {AppCommand} action
 */
export async function runApplicationCommand(action) {
  const row = S.row;
  if (!row?.id?.length || S.entry || S.report || !action.enabled) return;
  const result = await invokeCommand({schema: S.schema, parent: row, command: action});
  if (result.navigation) {
    await actions.followNavigation(result.navigation, true);
  } else {
    await actions.closeCurrent();
    try {
      await actions.openRecord(row.id, row.order?.source ?? null);
    } catch (error) {
      if (!(error instanceof ApiError && error.status === 404)) throw error;
      render();
      await actions.navigate('first');
    }
  }
  message(result.message || (result.outcome === 'cancelled' ? 'Action cancelled.' : 'Done.'));
}

/**
 * The application's Advance Locator: an order and a position in it; on
 * failure the old order comes back while the old record still shows.
 */
async function advanceLocator() {
  const entity = /** @type {Entity} */ (S.entity);
  const before = S.key;
  const old = S.row;
  const result = await invokeLocator({
    schema: S.schema,
    parent: old?.draft ? old : null,
    entity: entity.name,
    key: S.key?.name ?? '',
    includeDeleted: S.includeDeleted,
  });
  const key = keyNamed(entity, result.key);
  if (!key) throw new Error('The locator returned an unavailable file order.');
  S.key = key;
  try {
    const id = result.navigation?.id ?? null;
    const otherRecord = Boolean(id) && JSON.stringify(id) !== JSON.stringify(old?.id ?? null);
    const otherSource = Boolean(key.source) && result.source !== undefined &&
        result.source !== null &&
        JSON.stringify(result.source) !== JSON.stringify(old?.order?.source ?? null);
    if (otherRecord || otherSource) {
      await actions.openRecord(id ?? old?.id ?? null, result.source ?? null);
      if (old?.draft && old.draft !== S.row?.draft) await actions.closeDraft(old.draft);
    } else {
      render();
      await actions.refreshNavigation();
      await actions.saveSessionView();
    }
  } catch (error) {
    if (S.row === old) {
      S.key = before;
      render();
    }
    throw error;
  }
  if (result.message) message(result.message);
}

/**
 * The application's post-display callback after a display; a display it
 * changed is read again.
 * @param {string} mode
 */
export async function postDisplay(mode) {
  const entity = S.entity;
  if (!entity?.post_display || S.report || S.host) return;
  const row = S.row;
  const snapshot = capture();
  const result = await invokePostDisplay({
    schema: S.schema,
    parent: row?.draft ? row : null,
    entity: entity.name,
    form: S.form,
    page: S.page,
    mode,
    serial: S.entry?.serial,
  });
  if (result.displayChanged && row?.draft && S.row === row) await actions.reread(snapshot);
  if (result.message) message(result.message);
}

/**
 * Deletes or restores the shown record after the guard and the user agree.
 * @param {'delete'|'restore'} action
 */
async function lifecycle(action) {
  const row = /** @type {Row} */ (S.row);
  await api('GET', `/api/guard/${row.draft}?action=${action}`);
  if (action === 'delete') {
    const label = (S.entity?.label || S.entity?.name || 'record').toLowerCase();
    const {button: chosen} = await commandBox({
      title: 'Delete',
      question: `Delete this ${label}?`,
      buttons: [{id: 'delete', label: 'Delete'}, {id: 'cancel', label: 'Cancel'}],
      default: 'cancel',
      cancel: 'cancel',
    });
    if (chosen !== 'delete') return;
  }
  const path = `/api/${action}/${row.draft}`;
  let answer = await api('POST', path, {prompt: true});
  if (answer?.question) {
    const chosen = await commandBox(answer.question);
    answer = await api('POST', path, {token: answer.token, button: chosen.button});
  }
  if (!answer || answer.cancelled) return;
  S.row = answer;
  render();
  await actions.refreshNavigation();
}

/** The plain save once the READ ended with Save confirmed. */
export async function saveReady() {
  const row = /** @type {Row} */ (S.row);
  offer = null;
  let saved;
  if (S.schema?.durable_save) {
    saved = await durableSave(row);
    if (!saved) return;
  } else {
    try {
      saved = await api('POST', `/api/save/${row.draft}`, {revision: row.revision});
    } catch (error) {
      try {
        await actions.reread(null);
      } catch {
        S.entry = null;
        S.line = null;
        render();
      }
      throw error;
    }
  }
  S.row = saved;
  S.entry = null;
  S.line = null;
  S.page = 0;
  await actions.projectFormWindows(false);
  render();
  message('Saved.');
  await actions.refreshNavigation();
  await actions.saveSessionView();
  await postDisplay('IDLE');
  if (offer?.report) await actions.offerReport(offer);
}

/** The report a durable save offers in its result's data. @type {any} */
export let offer = null;

/**
 * The durable save of the READ that ended with Save confirmed; answers
 * the saved draft, or nothing when the form reopened for correction or
 * the saved record was opened by its identity.
 * @param {Row} row
 */
async function durableSave(row) {
  let result;
  try {
    result = await invokeSave({schema: S.schema, parent: row, serial: S.entry?.serial});
  } catch (error) {
    // The READ is installed again without being carried on: its Save would
    // only run into the same refusal.
    try {
      actions.install(await api('GET', `/api/entry/${row.draft}`));
    } catch {
      S.entry = null;
      S.line = null;
    }
    render();
    throw error;
  }
  if (result.editing) {
    if (typeof result.editing === 'object' && result.editing.entry) actions.install(result.editing);
    render();
    message(
        result.message ||
        (result.outcome === 'cancelled' ? 'Save cancelled.' :
                                          'Correct the fields and save again.'));
    return null;
  }
  if (result.saved) {
    offer = result.data ?? null;
    return result.saved;
  }
  if (result.navigation?.id) {
    S.entry = null;
    S.line = null;
    await actions.followNavigation(result.navigation);
    message('Saved.');
    return null;
  }
  throw new Error('The saved record could not be located. Review the pending action.');
}

/**
 * Runs a command when it is available: the one dispatcher of the menus,
 * the toolbar, the palette and the keys.
 * @param {string} command
 */
export async function dispatch(command) {
  if (!available(command)) return false;
  if (command !== 'print') closeMenus();
  if (command === 'help') {
    if (!S.entry) {
      actions.openHelp();
      return true;
    }
    return task(() => actions.help());
  }
  if (command === 'exit') return actions.exit();
  if (S.host) return actions.hostCommand(S.host, command);
  if (command === 'print') {
    const tool = document.querySelector('#toolbar [data-command="print"]');
    if (tool instanceof HTMLElement) void actions.openReportMenu(tool, 'below', true);
    return true;
  }
  /** @type {Record<string, () => Promise<unknown>>} */
  const work = {
    first: () => actions.navigate('first'),
    previous: () => actions.navigate('previous'),
    next: () => actions.navigate('next'),
    last: () => actions.navigate('last'),
    newSession: async () => actions.adoptSession(await actions.prepareSession()),
    new: () => actions.beginEdit(true),
    edit: () => actions.beginEdit(false),
    save: () => actions.transition('save'),
    cancel: () => actions.cancelEdit(),
    duplicate: () => actions.fieldTransition('duplicate'),
    undo: () => actions.fieldTransition('undo'),
    lastField: () => actions.fieldTransition('last-field'),
    remove: () => lifecycle('delete'),
    restore: () => lifecycle('restore'),
    search: () => actions.searchAndDisplay(),
    notes: () => actions.openNotes(),
    locate: () => advanceLocator(),
    printCurrent: () => actions.printCurrent(),
  };
  const chosen = work[command];
  if (!chosen) return false;
  return task(chosen);
}
