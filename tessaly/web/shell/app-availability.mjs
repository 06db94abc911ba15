// What the user may run now: the availability table of the commands over
// the state, and whether an application command or a function window can
// run.
import {currentFile, state} from './app-state.mjs';
import {commands} from './core.mjs';

/**
 * @typedef {import('./app-state.mjs').AppCommand} AppCommand
 * @typedef {import('./app-state.mjs').FunctionWindow} FunctionWindow
 */

const S = state;

/**
 * An application command can run at rest on a saved record with no list
 * report, when the server enables it.
 * @param {AppCommand} action
 */
export function actionEnabled(action) {
  return Boolean(action.enabled) && !S.busy && !S.entry && !S.report;
}

/** What the availability table is asked with. */
function commandState() {
  const notes = currentFile()?.notes ?? null;
  return {
    busy: S.busy,
    entity: S.entity,
    row: S.row,
    entry: S.entry,
    line: S.line,
    nav: S.nav,
    reports: S.reports,
    report: Boolean(S.report),
    notes,
  };
}

/** @param {string} command */
export const available = (command) => Boolean(currentCommands()[command]);

/** The availability table: a host file's own, else the engine file's. */
export function currentCommands() {
  return S.host ? S.host.commands(S.busy) : commands(commandState());
}

/**
 * A window can open on a shown record at rest, with no list report or row
 * open, and during an edit only when the READ offers its shortcut.
 * @param {FunctionWindow} spec
 */
export function windowEnabled(spec) {
  if (S.busy || !S.row || S.report || S.line) return false;
  if (!S.entry) return true;
  return Boolean(S.entry.shortcuts?.some((s) => s.name === spec.shortcut));
}
