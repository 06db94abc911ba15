// The shell's controller: it wires its parts, providing each the actions
// of the others, starts the page, and exports what the page's own modules
// and its tests drive it by. README.md draws the parts in their layers. The
// server owns values, order, questions and saves; the controller keeps only
// what the page shows and installs every answer as a whole.
import {provide} from './app-actions.mjs';
import {changeDate, hostCommand, runUtility} from './app-application.mjs';
import {boot, expire, readCatalogue} from './app-boot.mjs';
import {chooseFirstFile, closeCurrent, closeDraft, followNavigation, navigate, openLineRecord, openRecord, projectFormWindows, refreshNavigation, reopenDropped, setForm, setSort, toggleDeleted} from './app-browse.mjs';
import {about, dispatch, postDisplay, refreshActions, runApplicationCommand, saveReady} from './app-commands.mjs';
import {acceptEntry, beginEdit, beginLine, cancelEdit, changePage, fieldTransition, formAction, install, removeLine, reread, scrollWindow, selectCard, toggleField, transition, transitionLine} from './app-entry.mjs';
import {adoptSession, exit, prepareSession, requestClose, saveSessionView} from './app-frames.mjs';
import {installKeyMap} from './app-keys.mjs';
import {paintCommands, renderPalette} from './app-render.mjs';
import {afterReport, offerReport, openReportMenu, printCurrent, reportView} from './app-reports.mjs';
import {help, openHelp, searchAndDisplay} from './app-search.mjs';
import {state} from './app-state.mjs';
import {openFunctionWindow, openNotes, showWindow, windowOfRead} from './app-windows.mjs';
import {hasUnsettledReport} from './report-run.mjs';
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

provide({
  // browsing records
  followNavigation,
  openRecord,
  navigate,
  refreshNavigation,
  chooseFirstFile,
  closeCurrent,
  closeDraft,
  projectFormWindows,
  openLineRecord,
  setSort,
  setForm,
  toggleDeleted,
  reopenDropped,
  // the entry loop
  acceptEntry,
  install,
  reread,
  transition,
  transitionLine,
  fieldTransition,
  beginEdit,
  cancelEdit,
  changePage,
  beginLine,
  removeLine,
  selectCard,
  scrollWindow,
  formAction,
  toggleField,
  // commands and saves
  dispatch,
  runApplicationCommand,
  postDisplay,
  refreshActions,
  saveReady,
  about,
  // logical sessions
  adoptSession,
  prepareSession,
  saveSessionView,
  exit,
  // Search and Help
  searchAndDisplay,
  help,
  openHelp,
  // windows over the record
  openNotes,
  showWindow,
  openFunctionWindow,
  windowOfRead,
  // reports
  afterReport,
  offerReport,
  openReportMenu,
  printCurrent,
  reportView,
  // the application's items, boot and keys
  hostCommand,
  runUtility,
  changeDate,
  readCatalogue,
  installKeyMap,
  // the drawing the task runner asks for
  paintCommands,
  renderPalette,
});

const S = state;

installGuideShortcut(
    () => void openWrittenHelp({book: /** @type {any} */ (S.schema?.guide ?? null)}));
window.addEventListener('tessaly:session-expired', () => {
  if (S.booted) expire();
});
// The browser asks before leaving only when something unsaved would be
// lost: an edit, a host file being written, a report run whose outcome is
// not known. A nested session or a finished report holds nothing unsaved.
window.addEventListener('beforeunload', (e) => {
  if (S.entry || (S.host && S.host.mode !== 'IDLE') || hasUnsettledReport()) e.preventDefault();
});
/** @type {any} */ (window).tessalyRequestClose = requestClose;
void boot();
