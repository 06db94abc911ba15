// The Users dialog of a sign-in administrator: invite, resend, recover and
// remove other users' access. The rules are the server's; every change
// carries the revision of the row it was made from.
import {openDialog} from './dialogs.mjs';
import {api, button, el} from './dom.mjs';

/**
 * @typedef {object} UserEntry
 * @property {string} Name
 * @property {string} Email
 * @property {string} State
 * @property {string|null} Expires
 * @property {string} Rights
 * @property {number} Passkeys
 * @property {string} InvitedBy
 * @property {string|null} InvitedAt
 * @property {boolean} Self
 * @property {string} Revision
 */

/**
 * @typedef {object} Change
 * @property {string} title
 * @property {string} action the management action sent
 * @property {string} note
 * @property {UserEntry|null} user null for a new invitation
 */

/** @param {string|null|undefined} time */
const local = (time) => (time ? new Date(time).toLocaleString() : '');

/** @param {unknown} error */
const message = (error) => (error instanceof Error ? error.message : String(error));

/** @param {UserEntry} u */
function stateText(u) {
  if (!u.Expires) return u.State;
  return `${u.State}${u.State === 'expired' ? ' on ' : ' until '}${local(u.Expires)}`;
}

/**
 * The changes offered on another user's row.
 * @param {UserEntry} u
 * @returns {Change[]}
 */
function changesOf(u) {
  /** @type {Change[]} */
  const changes = [];
  if (u.Email && (u.State === 'pending' || u.State === 'expired')) {
    changes.push({
      title: 'Resend invitation',
      action: 'resend',
      note: 'The previous link will stop working.',
      user: u
    });
  } else if (u.State === 'removed') {
    changes.push({
      title: 'Reinvite user',
      action: 'recover',
      note: 'Choose the rights to grant again.',
      user: u
    });
  } else {
    changes.push({
      title: 'Recover account',
      action: 'recover',
      note:
          'All current passkeys, sessions and invitations will be revoked before the email is sent.',
      user: u,
    });
  }
  if (u.State !== 'removed') {
    changes.push({
      title: 'Remove access',
      action: 'remove',
      note: 'All passkeys, sessions, invitations and rights will be revoked.',
      user: u,
    });
  }
  return changes;
}

/** The label of a change's button on the row. @param {Change} c */
function actionLabel(c) {
  return {
    'Resend invitation': 'Resend',
    'Reinvite user': 'Reinvite',
    'Recover account': 'Recover'
  }[c.title] ??
      c.title;
}

/** The Users dialog. */
export function manageUsers() {
  const list = el('ul', {class: 'user-list'});
  const status = el('p', {class: 'users-status', role: 'status'});

  const refresh = async () => {
    /** @type {UserEntry[]} */
    const users = await api('POST', '/api/passkeys/users', {});
    list.replaceChildren(...users.map(
        (u) =>
            el('li', {class: 'user-row', 'data-user': u.Name}, el('div', {
                 class: 'user-name',
                 text: `${u.Name}${u.Self ? ' (you)' : ''}${u.Email ? ' · ' + u.Email : ''}`
               }),
               el('div', {
                 class: 'user-state',
                 text: `Rights ${u.Rights || 'none'} · ${u.Passkeys} passkey${
                     u.Passkeys === 1 ? '' : 's'} · ${stateText(u)}`,
               }),
               u.InvitedBy ? el('div', {
                 class: 'user-invited',
                 text: `Invited by ${u.InvitedBy} · ${local(u.InvitedAt)}`
               }) :
                             null,
               u.Self ? null :
                        el('div', {class: 'user-actions'},
                           changesOf(u).map((c) => button(actionLabel(c), () => openChange(c)))))));
  };

  // One change at a time: a change submitted while another is on its way
  // waits for it, and the outcomes of changes sent back to back stay
  // together in the status line.
  let queue = Promise.resolve();
  let waiting = 0;
  /** @type {string[]} */
  let outcomes = [];
  /** @param {Record<string, string>} management @param {string} done */
  const sendNow = async (management, done) => {
    /** @param {string} text */
    const say = (text) => {
      outcomes.push(text);
      status.textContent = outcomes.join(' ');
    };
    try {
      await api('POST', '/api/passkeys/manage', {Management: management});
      say(done);
    } catch (error) {
      say(message(error));
    }
    try {
      await refresh();
    } catch {
      say('Reopen Users to refresh the list.');
    }
  };
  /** @param {Record<string, string>} management @param {string} done */
  const send = (management, done) => {
    if (!waiting) {
      outcomes = [];
      status.textContent = '';
    }
    waiting++;
    queue = queue.then(() => sendNow(management, done)).finally(() => waiting--);
    return queue;
  };

  /** @param {Change} change */
  const openChange = (change) => {
    const u = change.user;
    const removal = change.action === 'remove';
    const name = /** @type {HTMLInputElement} */ (
        el('input', {name: 'name', required: true, maxlength: 200}));
    const email = /** @type {HTMLInputElement} */ (
        el('input', {name: 'email', type: 'email', required: true, maxlength: 254}));
    const rights = /** @type {HTMLInputElement} */ (el('input', {
      name: 'rights',
      maxlength: 2048,
      placeholder: 'Comma-separated rights or * for administrator',
    }));
    const known = u && u.Email && u.State !== 'removed' ? u.Email : '';
    const asksRights = !u || u.State === 'removed';
    const form = /** @type {HTMLFormElement} */ (
        el('form', {class: 'user-change'}, el('p', {text: change.note}),
           u ? el('p', null, el('strong', {text: u.Name})) : el('label', null, 'User name ', name),
           removal   ? null :
               known ? el('p', {text: `Send to ${known}`}) :
                       el('label', null, 'Email ', email),
           asksRights ? el('label', null, 'Rights ', rights) : null));
    /** @type {HTMLDialogElement} */
    let dialog;
    const submit = button(
        removal ? 'Remove access' : 'Send invitation', () => form.requestSubmit(),
        {class: 'primary'});
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      if (!form.reportValidity()) return;
      const target = u ? u.Name : name.value.trim();
      const address = known || email.value.trim();
      dialog.close();
      void send(
          {
            Action: change.action,
            Name: target,
            Email: removal ? (u?.Email ?? '') : address,
            Rights: asksRights ? rights.value : (u?.Rights ?? ''),
            Revision: u ? u.Revision : '',
          },
          removal ? `Access removed for ${target}.` : `Invitation sent to ${address}.`);
    });
    dialog = openDialog(
        change.title, form, [button('Cancel', () => dialog.close()), submit],
        {className: 'frame-dialog user-change-dialog'});
    /** @type {HTMLElement|null} */ (form.querySelector('input'))?.focus();
  };

  /** @type {HTMLDialogElement} */
  let dialog;
  const invite = button(
      'Invite', () => openChange({
                  title: 'Invite user',
                  action: 'invite',
                  note: 'The single-use invitation expires in seven days.',
                  user: null,
                }),
      {class: 'primary'});
  dialog = openDialog(
      'Users', [list, status], [invite, button('Close', () => dialog.close())],
      {className: 'frame-dialog users-dialog'});
  invite.focus();
  refresh().catch((error) => (status.textContent = message(error)));
  return dialog;
}
