// Boot and sign-in: the first read of who is signed in, the password and
// temporary password forms, the application's own module and its menu
// items, the first frame and catalogue, and the terminal state once the
// server no longer has this session.
import {actions} from './app-actions.mjs';
import {closeMenus} from './app-menus.mjs';
import {render} from './app-render.mjs';
import {$, errorText, EXPIRED, host, state} from './app-state.mjs';
import {message} from './app-status.mjs';
import {setBusy, task} from './app-tasks.mjs';
import {checkPendingResult, hasPendingCommand, resumePendingSave} from './command.mjs';
import {commandBox} from './dialogs.mjs';
import {api, ApiError, button, el, getFrameScope, setFrameScope, windowHeaders} from './dom.mjs';
import {disposeInputs} from './forms.mjs';
import {installKeyboardStatus} from './keyboard.mjs';
import {managePasskeys, signInWithPasskey} from './passkeys.mjs';
import {installPictureCaret} from './picture-caret.mjs';
import {setDatePicture} from './picture.mjs';
import {hasPendingReport, reviewPendingReport} from './report-run.mjs';

/**
 * @typedef {import('./app-state.mjs').Application} Application
 * @typedef {import('./app-state.mjs').Context} Context
 * @typedef {import('./app-state.mjs').Preference} Preference
 */

const S = state;

const APPLICATION_MODULE = '/assets/application.mjs';

/** @returns {{invite: string, user: string}|null} */
function readInvitation() {
  if (!window.location.hash.startsWith('#invite=')) return null;
  const params = new URLSearchParams(window.location.hash.slice(1));
  history.replaceState(null, '', window.location.pathname + window.location.search);
  return {invite: params.get('invite') ?? '', user: params.get('user') ?? ''};
}

/** Boots the page once. */
export async function boot() {
  const invitation = readInvitation();
  try {
    const response =
        await fetch('/api/me', {headers: {...windowHeaders}, credentials: 'same-origin'});
    if (response.status === 401) {
      const body = await response.json().catch(() => ({}));
      if (body?.passkeys)
        signInWithPasskey(invitation);
      else
        passwordForm('signin');
      return;
    }
    if (response.ok) {
      const me = await response.json();
      if (me.must_change) {
        passwordForm('change', me.user);
        return;
      }
      if (me.date_picture) setDatePicture(String(me.date_picture));
      S.manageUsers = Boolean(me.manage_users);
      if (invitation && me.passkeys) {
        void commandBox({
          id: 'invitation',
          title: 'Already signed in',
          question: 'Open the invitation in a private browser window, or sign out and reopen the ' +
              'link from your email.',
          buttons: [{id: 'ok', label: 'OK'}],
          default: 'ok',
          cancel: 'ok',
        });
      }
      if (me.application_module) {
        S.application = await import(APPLICATION_MODULE);
        S.preferences.push(...((await S.application.preferences?.(me.user ?? '')) ?? []));
      }
      if (me.passkeys) S.preferences.push({label: 'Passkeys', run: () => void managePasskeys()});
      S.signedIn = true;
      $('user-info').textContent = me.user ?? '';
    }
    /** @type {Context|null} */
    let context = null;
    if (getFrameScope()) {
      try {
        context = /** @type {Context} */ (await api('GET', '/api/session/context'));
        setFrameScope(context.scope);
      } catch (error) {
        if (!(error instanceof ApiError) || error.status !== 410) throw error;
        setFrameScope('');
      }
    }
    if (!getFrameScope()) {
      const started = await api('POST', '/api/session/start', {});
      setFrameScope(started.scope);
      S.businessDate = started.business_date ?? '';
      S.depth = started.depth ?? 1;
    } else if (context) {
      S.businessDate = context.business_date ?? '';
      S.depth = context.depth ?? 1;
      S.parents = context.parents ?? [];
    }
    await readCatalogue();
    const title = S.schema?.title ?? '';
    if (title) {
      document.title = title;
      $('brand-title').textContent = title;
      const mark = document.querySelector('.brand-mark');
      if (mark) mark.textContent = title.charAt(0);
    }
    actions.installKeyMap();
    installKeyboardStatus();
    installPictureCaret();
    render();
    S.booted = true;
    const pending = context?.pending_save;
    const resumed = pending ? await task(() => resumePendingSave(S.schema, pending)) : null;
    if (resumed && !('unresolved' in resumed)) {
      context = /** @type {Context} */ (await api('GET', '/api/session/context'));
      const saved = resumed.navigation ??
          (resumed.saved?.id ? {entity: resumed.saved.entity, id: resumed.saved.id} : null);
      if (!context.current?.draft && saved?.id) await task(() => actions.followNavigation(saved));
    }
    if (context?.current?.draft) {
      const adopted = /** @type {Context} */ (context);
      await task(() => actions.adoptSession(adopted));
    } else if (!S.row) {
      await task(() => actions.chooseFirstFile());
    }
    if (hasPendingCommand()) {
      try {
        const outcome = await checkPendingResult();
        if (outcome) message(outcome);
      } catch (error) {
        message(errorText(error));
      }
    }
    if (hasPendingReport())
      await task(async () => actions.afterReport(await reviewPendingReport({schema: S.schema})));
  } catch (error) {
    if (error instanceof ApiError && error.data?.code === 'session_expired') {
      expire();
      return;
    }
    $('record').replaceChildren(
        el('p', {class: 'boot-notice', role: 'alert', text: errorText(error)}));
    message(errorText(error));
  }
}

/**
 * The password sign-in form, or the form that changes a temporary password.
 * @param {'signin'|'change'} kind
 * @param {string} [user]
 */
function passwordForm(kind, user = '') {
  $('palette').replaceChildren();
  const error = el('p', {class: 'signin-error', role: 'alert'});
  /** @param {string} label @param {string} type @param {string} complete */
  const field = (label, type, complete) => {
    const input = /** @type {HTMLInputElement} */ (
        el('input', {type, autocomplete: complete, required: true, 'aria-label': label}));
    return {input, node: el('label', {class: 'signin-field'}, el('span', {text: label}), input)};
  };
  const change = kind === 'change';
  const fields = change ?
      [
        field('Temporary password', 'password', 'current-password'),
        field('New password', 'password', 'new-password'),
        field('New password again', 'password', 'new-password'),
      ] :
      [field('User name', 'text', 'username'), field('Password', 'password', 'current-password')];
  const form = /** @type {HTMLFormElement} */ (
      el('form', {class: 'signin-panel'},
         el('h2', {text: change ? 'Choose a new password' : 'Sign in'}),
         change && user ? el('p', {text: user}) : null, fields.map((f) => f.node), error,
         el('button',
            {type: 'submit', class: 'primary', text: change ? 'Change password' : 'Sign in'})));
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    error.textContent = '';
    const [a, b, c] = fields.map((f) => f.input.value);
    if (change && b !== c) {
      error.textContent = 'The new passwords differ.';
      return;
    }
    try {
      if (change) {
        await api('POST', '/api/password', {Current: a, New: b});
      } else {
        const answer = await api('POST', '/api/signin', {User: a, Password: b});
        if (answer?.must_change) {
          passwordForm('change', answer.user ?? a);
          return;
        }
      }
      window.location.reload();
    } catch (failure) {
      error.textContent = errorText(failure);
    }
  });
  $('record').replaceChildren(form);
  fields[0].input.focus();
}

/** The terminal state once the server no longer has this session. */
export function expire() {
  if (S.expired) return;
  S.expired = true;
  closeMenus();
  S.entry = null;
  S.line = null;
  S.parents = [];
  S.row = null;
  S.nav = null;
  disposeInputs(S.inputs);
  disposeInputs(S.lineInputs);
  S.inputs = new Map();
  S.lineInputs = new Map();
  setBusy(true);
  for (const dialog of document.querySelectorAll('dialog')) {
    if (/** @type {HTMLDialogElement} */ (dialog).open) /** @type {HTMLDialogElement} */
      (dialog).close();
    dialog.remove();
  }
  const quit = host()?.exit ? button('Quit', () => host().exit()) : null;
  $('record').replaceChildren(el(
      'section', {class: 'session-expired', role: 'alert'}, el('h2', {text: 'Session expired'}),
      el('p', {
        text: 'The server no longer has this editing session. Reopen the application to ' +
            'continue. Changes that were not saved may need to be entered again.',
      }),
      el('div', {class: 'dialog-actions'},
         button('Reopen application', () => window.location.reload(), {class: 'primary'}), quit)));
  $('palette').replaceChildren();
  $('status-context').textContent = 'Session expired';
  message(EXPIRED);
}

/** Reads the schema and the report catalogue; without a catalogue there are no reports. */
export async function readCatalogue() {
  S.schema = await api('GET', '/api/schema');
  try {
    const reports = await api('GET', '/api/reports');
    S.reports = Array.isArray(reports) ? reports : reports?.reports ?? [];
  } catch {
    S.reports = [];
  }
}
