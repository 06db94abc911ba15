// The shell's controller: it loads its parts and starts the page, and
// exports what the page's own modules and its tests drive it by. The parts:
// app-state (the shared state), app-tasks (the serialised task runner),
// app-boot (boot and sign-in), app-frames (logical sessions nested with
// F10), app-browse (browsing one record at a time), app-entry (the entry
// loop), app-commands (the dispatcher, application commands and saves),
// app-reports, app-search (Search and Display, Help), app-windows (notes
// and function windows), app-application (host files, utilities, the
// working date), app-menus (menus, toolbar, palette, status line and
// render) and app-keys (the key map). The server owns values, order,
// questions and saves; the controller keeps only what the page shows and
// installs every answer as a whole.
import {boot, expire} from './app-boot.mjs';
import {requestClose} from './app-frames.mjs';
import {state} from './app-state.mjs';
import {hasPendingReport} from './report-run.mjs';
import {installGuideShortcut, openWrittenHelp} from './user-guide.mjs';

export {windowEnabled} from './app-availability.mjs';
export {followNavigation, navigate, openRecord, refreshNavigation} from './app-browse.mjs';
export {dispatch} from './app-commands.mjs';
export {acceptEntry, transition, transitionLine} from './app-entry.mjs';
export {adoptSession, exit, prepareSession, returnToParent} from './app-frames.mjs';
export {render} from './app-render.mjs';
export {state} from './app-state.mjs';
export {message} from './app-status.mjs';
export {task} from './app-tasks.mjs';
export {openFunctionWindow, showWindow} from './app-windows.mjs';

const S = state;

installGuideShortcut(
    () => void openWrittenHelp({book: /** @type {any} */ (S.schema?.guide ?? null)}));
window.addEventListener('tessaly:session-expired', () => {
  if (S.booted) expire();
});
window.addEventListener('beforeunload', (e) => {
  if (S.entry || S.depth > 1 || (S.host && S.host.mode !== 'IDLE') || hasPendingReport())
    e.preventDefault();
});
/** @type {any} */ (window).tessalyRequestClose = requestClose;
void boot();
