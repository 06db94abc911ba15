// The application's own menu items: the commands of a host file shown in
// place of an engine file, the utilities, and the working date.
import {actions} from './app-actions.mjs';
import {render} from './app-render.mjs';
import {entityNamed, errorText, state} from './app-state.mjs';
import {message} from './app-status.mjs';
import {focusActive, task} from './app-tasks.mjs';
import {dateInput} from './date-picker.mjs';
import {openDialog} from './dialogs.mjs';
import {api, button, el} from './dom.mjs';
import {focusPictureInput, pictureInputValue} from './picture.mjs';

/**
 * @typedef {import('./app-state.mjs').Preference} Preference
 */

const S = state;

// ---------------------------------------------------------------------------
// Host files

/**
 * Runs a command on the shown host file; a failure shows the texts of its
 * fields, else its message.
 * @param {import('./host-file.mjs').HostFile} file
 * @param {string} command
 */
export function hostCommand(file, command) {
  /** @type {Record<string, () => Promise<unknown>|unknown>} */
  const work = {
    new: () => file.begin(true),
    edit: () => file.begin(false),
    save: async () => {
      const said = await file.save();
      if (said) message(said);
    },
    cancel: () => file.cancel(),
    search: () => file.search(),
    first: () => file.move('first'),
    previous: () => file.move('previous'),
    next: () => file.move('next'),
    last: () => file.move('last'),
  };
  const chosen = work[command];
  if (!chosen) return Promise.resolve(false);
  return task(async () => {
    try {
      await chosen();
    } catch (error) {
      const fields = /** @type {any} */ (error)?.fields;
      const texts = fields && typeof fields === 'object' ? Object.values(fields).join(' ') : '';
      throw new Error(texts || errorText(error));
    } finally {
      render();
    }
  }, focusHostEditor);
}

/** During a host edit focus goes back into its editor. */
function focusHostEditor() {
  if (S.host?.mode === 'IDLE') return focusActive();
  const first = S.host?.editor?.fields.querySelector('input, select, textarea');
  if (first instanceof HTMLElement) first.focus();
}

// ---------------------------------------------------------------------------
// Utilities of the application and the working date

/**
 * Runs a utility in a task and applies its result: changed forms are read
 * again and a navigation is followed, neither during an edit.
 * @param {Preference} item
 */
export function runUtility(item) {
  return task(async () => {
    const result = /** @type {any} */ (await item.run?.());
    if (!result || S.entry) return;
    if (result.refreshForms) {
      await actions.readCatalogue();
      if (S.entity) S.entity = entityNamed(S.entity.name) ?? S.entity;
      render();
    }
    if (result.navigation) await actions.followNavigation(result.navigation);
  });
}

/**
 * Changes the session's working date in a dialog; a shown saved record is
 * opened again so that the values that hang on the date are recomputed.
 */
export function changeDate() {
  return task(async () => {
    if (await dateDialog()) await reopenShown();
  });
}

/**
 * The Change Date dialog; answers true once the server took a new date.
 * Cancelling waits while the change is being sent.
 * @returns {Promise<boolean>}
 */
function dateDialog() {
  return new Promise((resolve) => {
    const {input, release, control} = dateInput('New date');
    const error = el('p', {class: 'dialog-error', role: 'alert'});
    let sending = false;
    let changed = false;
    const ok = button('OK', () => void send(), {class: 'primary'});
    const cancel = button('Cancel', () => dialog.close());
    const field = el('label', {class: 'frame-field'}, el('span', {text: 'New date'}), control);
    const dialog = openDialog('Change Date', [field, error], [ok, cancel]);
    dialog.addEventListener('cancel', (e) => {
      if (sending) e.preventDefault();
    });
    dialog.addEventListener('close', () => {
      release?.();
      resolve(changed);
    });
    input.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' || e.isComposing) return;
      e.preventDefault();
      void send();
    });
    focusPictureInput(input);

    async function send() {
      if (sending) return;
      sending = true;
      ok.disabled = cancel.disabled = true;
      try {
        const answer = await api('POST', '/api/session/date', {date: pictureInputValue(input)});
        S.businessDate = answer.business_date ?? S.businessDate;
        changed = true;
        dialog.close();
      } catch (e) {
        error.textContent = errorText(e);
        focusPictureInput(input);
      } finally {
        sending = false;
        ok.disabled = cancel.disabled = false;
      }
    }
  });
}

/** Closes and opens the shown saved record again, in its order. */
async function reopenShown() {
  render();
  const row = S.row;
  if (!row?.id?.length || S.entry) return;
  await actions.openRecord(row.id, row.order?.source ?? null);
  if (row.draft && row.draft !== S.row?.draft) await actions.closeDraft(row.draft);
  render();
  await actions.refreshNavigation();
}
