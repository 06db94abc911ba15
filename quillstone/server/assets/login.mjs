// The sign-in page's script: signs in through the framework's routes, asks
// for a first or new password when one is required, and reloads the page,
// which then serves the application.
import {api, setFrameScope} from './dom.mjs';
import {openUserGuide} from './user-guide.mjs';

const GUIDE = {title: 'Quillstone User Guide'};
const GUIDE_TOPIC = '1-5-sign-in-and-practice-safely';

/** @param {string} id */
const byId = (id) => /** @type {HTMLElement} */ (document.getElementById(id));

const login = /** @type {HTMLFormElement} */ (byId('login'));
const setup = /** @type {HTMLFormElement} */ (byId('setup'));
const dialog = /** @type {HTMLDialogElement} */ (byId('change'));
const user = /** @type {HTMLInputElement} */ (byId('username'));
const password = /** @type {HTMLInputElement} */ (byId('password'));
const fresh = /** @type {HTMLInputElement} */ (byId('new-password'));
const confirm = /** @type {HTMLInputElement} */ (byId('confirm'));
const help = byId('change-help');

/** The signed-in password is temporary and must be replaced. */
let temporary = false;

setFrameScope('');
if (window.location.hash.startsWith('#desktop=')) {
  history.replaceState(null, '', window.location.pathname + window.location.search);
}
/** @type {any} */ (window).tessalyRequestClose = () => {
  /** @type {any} */ (window).tessalyHost?.exit?.();
};

/**
 * Submits a form through its request: one at a time, its alert showing the
 * password field's message or the error.
 * @param {HTMLFormElement} form
 * @param {() => Promise<void>} request
 */
function submitting(form, request) {
  const submit = /** @type {HTMLButtonElement} */ (form.querySelector('button[type="submit"]'));
  const alert = /** @type {HTMLElement} */ (form.querySelector('[role="alert"]'));
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (submit.disabled) return;
    submit.disabled = true;
    alert.hidden = true;
    try {
      await request();
    } catch (error) {
      const fields = /** @type {any} */ (error)?.data?.fields;
      alert.textContent = fields?.password ? String(fields.password) :
          error instanceof Error                 ? error.message :
                                                   String(error);
      alert.hidden = false;
    } finally {
      submit.disabled = false;
    }
  });
}

submitting(login, async () => {
  const answer = await api('POST', '/api/signin', {User: user.value, Password: password.value});
  temporary = answer?.must_change === true;
  if (!temporary && answer?.change_required !== true) {
    window.location.reload();
    return;
  }
  if (answer?.first_password) {
    help.textContent = `This account has no password. Choose a password of at least ${
        answer.minimum} characters to sign in.`;
  } else if (temporary) {
    help.textContent = 'Choose a new password to replace your temporary password.';
  }
  const minimum = String(answer?.minimum ?? 1);
  fresh.minLength = Number(minimum);
  confirm.minLength = Number(minimum);
  dialog.showModal();
  fresh.focus();
});

submitting(setup, async () => {
  if (fresh.value !== confirm.value) throw new Error('Passwords do not match.');
  if (temporary) {
    await api('POST', '/api/password', {Current: password.value, New: fresh.value});
  } else {
    await api('POST', '/api/signin',
              {User: user.value, Password: password.value, NewPassword: fresh.value});
  }
  window.location.reload();
});

byId('cancel').addEventListener('click', () => dialog.close());
dialog.addEventListener('close', () => {
  setup.reset();
  password.value = '';
  /** @type {HTMLElement} */ (setup.querySelector('[role="alert"]')).hidden = true;
  password.focus();
});

const guide = () => openUserGuide(GUIDE, {topic: GUIDE_TOPIC});
byId('guide').addEventListener('click', guide);

document.addEventListener('keydown', (event) => {
  if (document.querySelector('dialog[open]')) return;
  if (event.key === 'Escape') {
    /** @type {any} */ (window).tessalyRequestClose();
  } else if (event.key === 'F1') {
    event.preventDefault();
    guide();
  }
});
