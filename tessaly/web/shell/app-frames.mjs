// Logical sessions nested with F10: the view the server keeps for a
// reload, adopting a frame's context, parking the shown form to open a
// child frame, returning to the parent, and Exit, back to the parent frame
// or to the end of the session.
import {actions} from './app-actions.mjs';
import {render} from './app-render.mjs';
import {activeEntry, currentFile, entityNamed, entryOrder, host, keyNamed, state, typedInput} from './app-state.mjs';
import {message} from './app-status.mjs';
import {exitAfterCancel, task} from './app-tasks.mjs';
import {entryAsking} from './core.mjs';
import {commandBox} from './dialogs.mjs';
import {api, ApiError, getFrameScope, setFrameScope} from './dom.mjs';
import {hasPendingReport, unavailableReport} from './report-run.mjs';

/**
 * @typedef {import('./app-state.mjs').Context} Context
 * @typedef {import('./app-state.mjs').Line} Line
 * @typedef {import('./app-state.mjs').Row} Row
 */

const S = state;

/** A fresh nonce of one suspend. */
function nonce() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

/** The view of the shown form, as the server keeps it for a reload. */
function currentView() {
  return {
    key: S.key?.name ?? '',
    form: S.form,
    page: S.page,
    include_deleted: S.includeDeleted,
    cards: {...S.cards},
  };
}

/**
 * Adopts a session context: its frame becomes the tab's and its current
 * form is shown.
 * @param {Context} context
 */
export async function adoptSession(context) {
  setFrameScope(context.scope);
  if (context.business_date !== undefined) S.businessDate = context.business_date;
  S.depth = context.depth ?? 1;
  S.parents = context.parents ?? [];
  S.report = null;
  S.line = null;
  S.actions = [];
  S.nav = null;
  S.entry = null;
  S.notice = '';
  const current = context.current;
  const view = context.view ?? {};
  if (!current?.draft) {
    S.row = null;
    render();
    await actions.chooseFirstFile();
    return;
  }
  const draft = current.draft;
  const entity = entityNamed(draft.entity);
  if (!entity) throw new Error('The resulting file is not available.');
  S.row = draft;
  S.entity = entity;
  S.cards = {...(view.cards ?? {})};
  const forms = entity.forms ?? [];
  const has = (/** @type {unknown} */ name) => forms.some((f) => f.name === name);
  S.form = [current.entry?.form, view.form].find(has) ?? forms[0]?.name ?? '';
  S.page = current.entry?.page ?? view.page ?? 0;
  S.includeDeleted = Boolean(view.include_deleted);
  S.key = keyNamed(entity, view.key || draft.order?.key) ?? entryOrder(entity);
  if (!current.entry && S.key?.source && !draft.order) S.key = entryOrder(entity);
  if (currentFile()?.notes) {
    const status = await api('GET', `/api/notes/${draft.draft}`);
    if (status?.notes) {
      if (current.entry) actions.install({draft, entry: current.entry, line: current.line ?? null});
      render();
      await actions.openNotes(status);
      // A row of the form that was open in its editor opens there again.
      const line = /** @type {Line|null} */ (S.line);
      if (S.entry && line && !line.composed)
        await actions.acceptEntry({draft: S.row, entry: S.entry, line});
      return;
    }
  }
  if (current.entry) {
    const modalRow = Boolean(current.line && !current.line.composed);
    await actions.acceptEntry(
        {draft, entry: current.entry, line: current.line ?? null},
        {restoreHelp: modalRow ? view.help ?? null : null});
    if (view.help && !modalRow && S.entry && !entryAsking(activeEntry()) &&
        activeEntry()?.active === view.help.field)
      await actions.help(view.help);
  } else {
    render();
    await actions.refreshNavigation();
  }
  await actions.postDisplay(S.entry ? (S.row?.id?.length ? 'EDIT' : 'ADD') : 'RESTORE');
}

/**
 * Parks the shown form and opens a child frame; answers the child's
 * context. A lost answer is settled by the context, never by asking again.
 * A Help zoom parks the chosen row as `lookup` and the Help list's view,
 * so that the return reopens the list where it was.
 * @param {{create?: boolean, lookup?: object, help?: object,
 *     typed?: {text?: string, edited: boolean}}} [options] `typed` is the text of a GET the
 *     form does not hold (the row editor's)
 * @returns {Promise<Context>}
 */
export async function prepareSession(options = {}) {
  const row = /** @type {Row} */ (S.row);
  const view = options.help ? {...currentView(), help: options.help} : currentView();
  /** @type {Record<string, unknown>} */
  const body = {revision: row.revision, nonce: nonce(), view};
  if (S.entry) body.serial = S.entry.serial;
  if (S.entry && !options.create && !options.lookup)
    Object.assign(body, options.typed ?? typedInput(Boolean(S.line?.composed)));
  if (options.create) body.lookup_new = true;
  if (options.lookup) body.lookup = options.lookup;
  if (S.line) body.line_revision = S.line.draft.revision;
  const parent = getFrameScope();
  try {
    const answer = await api('POST', `/api/session/suspend/${row.draft}`, body);
    setFrameScope(answer.scope);
    return await api('GET', '/api/session/context');
  } catch (error) {
    setFrameScope(parent);
    const fresh = await freshContext();
    if (fresh && fresh.scope && fresh.scope !== parent) return fresh;
    throw error;
  }
}

/** The context of the tab's frame, or null when it cannot be read. */
async function freshContext() {
  try {
    return /** @type {Context} */ (await api('GET', '/api/session/context'));
  } catch {
    return null;
  }
}

/**
 * Closes the child frame; answers the parent's answer, or null when the
 * user stays to review the saved record.
 */
export async function returnToParent() {
  try {
    return await api('POST', '/api/session/return', {});
  } catch (error) {
    if (!(error instanceof ApiError) || error.data?.code !== 'lookup_ineligible') throw error;
    const {button: chosen} = await commandBox({
      title: 'Cannot select saved record',
      question: 'The record was saved, but it changed or does not match the original field. You ' +
          'can stay to review it or return without selecting it.',
      buttons: [
        {id: 'stay', label: 'Stay and review'}, {id: 'return', label: 'Return without selecting'}
      ],
      default: 'stay',
      cancel: 'stay',
    });
    if (chosen !== 'return') return null;
    return api('POST', '/api/session/return?without_selection=1', {});
  }
}

/** Exit: back to the parent frame, or the end of the session. */
export function exit() {
  if (S.busy) return Promise.resolve(false);
  return task(async () => {
    try {
      const reference = unavailableReport();
      if (reference) {
        const {button: chosen} = await commandBox({
          id: 'tessaly.report-unavailable',
          title: 'Report unavailable',
          question: 'The report may already have run. Record this reference before leaving, as ' +
              'closing the window may lose it. Check the result before running it again. ' +
              `Reference ${reference}`,
          buttons: [{id: 'stay', label: 'Stay'}, {id: 'leave', label: 'Leave anyway'}],
          default: 'stay',
          cancel: 'stay',
        });
        if (chosen !== 'leave') return;
      } else if (hasPendingReport()) {
        message('Review the pending report in Utilities before exiting.');
        host()?.exitUnavailable?.();
        return;
      }
      if (S.host && S.host.mode !== 'IDLE' && !(await S.host.cancel())) return;
      if (S.entry) {
        await actions.cancelEdit();
        if (S.entry) return;
      }
      if (S.depth > 1) {
        const child = getFrameScope();
        try {
          const answer = await returnToParent();
          if (!answer) return;
          setFrameScope(answer.scope);
          await adoptSession(await api('GET', '/api/session/context'));
        } catch (error) {
          setFrameScope(child);
          const fresh = await freshContext();
          if (!fresh || fresh.scope === child) throw error;
          await adoptSession(fresh);
        }
        return;
      }
      if (S.application.preLogout && (await S.application.preLogout()) === false) return;
      await api('POST', '/api/session/end', {});
      setFrameScope('');
      S.row = null;
      if (S.signedIn) await api('POST', '/api/signout', {});
      if (host()?.exit)
        host().exit();
      else if ((await S.application.signedOut?.()) !== true)
        window.location.reload();
    } catch (error) {
      if (S.expired && host()?.exit)
        host().exit();
      else
        host()?.exitUnavailable?.();
      throw error;
    }
  });
}

/** The desktop window's close request. */
export async function requestClose() {
  if (!S.booted || S.expired) {
    host()?.exit?.();
    return;
  }
  if (!S.busy) {
    await exit();
    return;
  }
  // A report's parameter dialog that is not itself busy is cancelled, and
  // Exit follows once the task it belongs to has ended.
  const top = /** @type {HTMLDialogElement|undefined} */ (
      [...document.querySelectorAll('dialog[open]')].at(-1));
  const cancel = top?.querySelector('.dialog-actions button:last-child');
  if (top?.dataset.parameterReader === 'true' && cancel instanceof HTMLButtonElement &&
      !cancel.disabled) {
    exitAfterCancel(top);
    top.dispatchEvent(new Event('cancel', {cancelable: true}));
    return;
  }
  message('Finish the current dialog or action before exiting.');
  host()?.exitUnavailable?.();
}

/** Records the view for a reload. */
export async function saveSessionView() {
  if (!S.row) return;
  try {
    await api('POST', '/api/session/view', currentView());
  } catch {
    // a reload then shows the file's defaults
  }
}
