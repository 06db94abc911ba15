// Passkey sign-in and enrolment before boot, and the Passkeys dialog of the
// signed-in user. The ceremonies are the server's; this module carries the
// browser's credential objects to and from it.
import {openDialog} from './dialogs.mjs';
import {api, button, el} from './dom.mjs';

const UNSUPPORTED = 'Open this site in a browser with passkey support over HTTPS.';
const CANCELLED = 'Passkey verification was cancelled or unavailable. Try again in your browser.';

/** @param {string} text unpadded base64url */
function fromBase64url(text) {
  const base64 = text.replace(/-/g, '+').replace(/_/g, '/');
  return Uint8Array.from(
      atob(base64 + '='.repeat((4 - (base64.length % 4)) % 4)), (c) => c.charCodeAt(0));
}

/** @param {ArrayBuffer|null|undefined} bytes */
function toBase64url(bytes) {
  if (!bytes) return undefined;
  let binary = '';
  for (const b of new Uint8Array(bytes)) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/**
 * The browser's options from the server's, with the byte members decoded.
 * @param {any} options
 */
function decodeOptions(options) {
  const decoded = {...options, challenge: fromBase64url(options.challenge)};
  if (options.user) decoded.user = {...options.user, id: fromBase64url(options.user.id)};
  for (const list of ['excludeCredentials', 'allowCredentials']) {
    if (options[list]) {
      decoded[list] =
          options[list].map((/** @type {any} */ c) => ({...c, id: fromBase64url(c.id)}));
    }
  }
  return decoded;
}

/**
 * The server's form of a credential the browser made or used.
 * @param {PublicKeyCredential} credential
 */
function encodeCredential(credential) {
  const r = /** @type {any} */ (credential.response);
  /** @type {Record<string, unknown>} */
  const response = {clientDataJSON: toBase64url(r.clientDataJSON)};
  for (const name of ['attestationObject', 'authenticatorData', 'signature', 'userHandle']) {
    if (r[name]) response[name] = toBase64url(r[name]);
  }
  if (typeof r.getTransports === 'function') response.transports = r.getTransports();
  return {
    id: credential.id,
    rawId: toBase64url(credential.rawId),
    type: credential.type,
    response,
    clientExtensionResults: credential.getClientExtensionResults(),
  };
}

/**
 * Runs one ceremony: begin on the server, the browser's credential, finish
 * on the server; answers the finish answer.
 * @param {'login'|'enroll'|'add'} mode
 * @param {Record<string, string>} [fields]
 */
async function verify(mode, fields = {}) {
  if (!window.isSecureContext || !navigator.credentials || !window.PublicKeyCredential) {
    throw new Error(UNSUPPORTED);
  }
  const begun = await api('POST', '/api/passkeys/begin', {Mode: mode, ...fields});
  const publicKey = decodeOptions(begun.publicKey);
  let credential;
  try {
    credential = mode === 'login' ? await navigator.credentials.get({publicKey}) :
                                    await navigator.credentials.create({publicKey});
  } catch (error) {
    // Only a refusal or a cancellation reads as one; any other error (an
    // authenticator already registered, a bad option) shows its own text.
    const name = error instanceof Error ? error.name : '';
    if (name === 'NotAllowedError' || name === 'AbortError') throw new Error(CANCELLED);
    throw new Error(error instanceof Error ? error.message || error.name : String(error));
  }
  if (!credential) throw new Error(CANCELLED);
  return api(
      'POST', '/api/passkeys/finish',
      {Credential: encodeCredential(/** @type {PublicKeyCredential} */ (credential))});
}

/** @param {unknown} error */
const message = (error) => (error instanceof Error ? error.message : String(error));

/**
 * @param {string} label
 * @param {HTMLElement} control
 */
const field = (label, control) =>
    el('label', {class: 'signin-field'}, el('span', {text: label}), control);

/**
 * Shows the passkey sign-in screen in the record area; with an invitation
 * of the page address, the screen that enrols the invited user's passkey.
 * @param {{invite: string, user: string}|null} [invitation]
 */
export function signInWithPasskey(invitation = null) {
  let invited = invitation;
  const record = /** @type {HTMLElement} */ (document.getElementById('record'));
  document.getElementById('palette')?.replaceChildren();
  const heading = el('h2', {text: 'Sign in'});
  const signIn = button('Sign in with passkey', () => void login(), {class: 'primary'});
  const toggle = button('Use enrollment code', () => switchForm());
  const user =
      /** @type {HTMLInputElement} */ (el('input', {name: 'user', autocomplete: 'username'}));
  const code = /** @type {HTMLInputElement} */ (
      el('input', {name: 'code', type: 'password', autocomplete: 'one-time-code'}));
  const label = /** @type {HTMLInputElement} */ (el('input', {
    name: 'label',
    required: true,
    maxlength: 60,
    placeholder: 'For example, office laptop',
  }));
  const userField = field('User name', user);
  const codeField = field('Enrollment code', code);
  const form = /** @type {HTMLFormElement} */ (
      el('form', {class: 'signin-enroll', hidden: true}, userField, codeField,
         field('Passkey name', label),
         el('button', {type: 'submit', class: 'primary', text: 'Create passkey'})));
  const status = el('p', {class: 'signin-status', role: 'status'});
  const panel = el('section', {class: 'signin-panel'}, heading, signIn, toggle, form, status);
  record.replaceChildren(panel);

  /** @param {boolean} busy */
  const disable = (busy) => {
    for (const control of panel.querySelectorAll('button, input')) {
      /** @type {HTMLButtonElement|HTMLInputElement} */ (control).disabled = busy;
    }
  };
  /** @param {boolean} shown */
  const showForm = (shown) => {
    form.hidden = !shown;
    toggle.textContent = shown ? 'Cancel enrollment' : 'Use enrollment code';
  };
  const switchForm = () => {
    if (invited) {
      window.location.reload();
      return;
    }
    showForm(form.hidden);
    code.value = '';
    status.textContent = '';
    user.focus();
  };
  /** @param {() => Promise<void>} work */
  const ceremony = async (work) => {
    // Disabled controls lose focus; it comes back afterwards, to the sign-in
    // button when the control it was on is no longer shown.
    const focused = /** @type {HTMLElement|null} */ (document.activeElement);
    disable(true);
    status.textContent = '';
    try {
      await work();
    } catch (error) {
      status.textContent = message(error);
    } finally {
      disable(false);
      (focused && panel.contains(focused) && !focused.closest('[hidden]') ? focused : signIn)
          .focus();
    }
  };
  const login = () => ceremony(async () => {
    const answer = await verify('login');
    if (answer && answer.signed_in) window.location.reload();
  });
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    void ceremony(async () => {
      await verify('enroll', {
        User: invited ? invited.user : user.value.trim(),
        Code: invited ? invited.invite : code.value.trim(),
        Label: label.value.trim(),
      });
      showForm(false);
      if (invited) {
        invited = null;
        toggle.hidden = true;
        history.replaceState(null, '', window.location.pathname + window.location.search);
      }
      signIn.hidden = false;
      heading.textContent = 'Sign in';
      code.value = '';
      label.value = '';
      status.textContent = 'Passkey created. Sign in with your new passkey.';
    });
  });

  if (invited) {
    heading.textContent = `Create a passkey for ${invited.user}`;
    userField.remove();
    codeField.remove();
    showForm(true);
    signIn.hidden = true;
    toggle.textContent = 'Back to sign in';
    label.focus();
  } else {
    signIn.focus();
  }
  return panel;
}

/** The Passkeys dialog: the user's passkeys, adding and removing them. */
export function managePasskeys() {
  const list = el('ul', {class: 'passkey-list'});
  const name = /** @type {HTMLInputElement} */ (el('input', {name: 'label', maxlength: 60}));
  const status = el('p', {class: 'passkey-status', role: 'status'});
  let busy = false;
  /** @param {() => Promise<void>} work */
  const one = async (work) => {
    if (busy) return;
    busy = true;
    add.disabled = true;
    try {
      await work();
    } catch (error) {
      status.textContent = message(error);
    } finally {
      busy = false;
      add.disabled = false;
    }
  };
  const refresh = async () => {
    /** @type {{ID: string, Label: string}[]} */
    const keys = await api('POST', '/api/passkeys/list', {});
    list.replaceChildren(...keys.map(
        (key) =>
            el('li', {class: 'passkey-row'}, el('span', {text: key.Label}),
               button(
                   'Remove', () => void one(async () => {
                               status.textContent = '';
                               await api('POST', '/api/passkeys/remove', {ID: key.ID});
                               await refresh();
                             }),
                   {disabled: keys.length < 2}))));
  };
  const add = button(
      'Add passkey', () => void one(async () => {
                       const label = name.value.trim();
                       if (!label) {
                         status.textContent = 'Enter a passkey name.';
                         return;
                       }
                       status.textContent = '';
                       await verify('add', {Label: label});
                       name.value = '';
                       await refresh();
                     }),
      {class: 'primary'});
  /** @type {HTMLDialogElement} */
  let dialog;
  const close = button('Close', () => dialog.close());
  dialog = openDialog(
      'Passkeys',
      [
        list,
        el('p', {text: 'Keep at least one passkey. Removing a passkey signs out other sessions.'}),
        field('New passkey name', name),
        status,
      ],
      [add, close], {className: 'frame-dialog passkeys-dialog'});
  name.focus();
  void one(refresh);
  return dialog;
}
