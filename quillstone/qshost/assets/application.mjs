// Quillstone's administration screens in the browser shell: the
// preferences and utilities menus, the exit check with its backup, the
// backup, restore and maintenance dialogs and the preference editors.
import {appearancePreference} from './appearance.mjs';
import {commandBox, confirmDiscard, openDialog} from './dialogs.mjs';
import {api, button, el, setFrameScope, windowHeaders} from './dom.mjs';
import {setDatePicture, shownDate} from './picture.mjs';
import {edit, fieldInputs, inputValue, stationery} from './stationery.mjs';

/**
 * @typedef {import('./stationery.mjs').FieldDef} FieldDef
 * @typedef {{label: string, run?: () => unknown, disabled?: boolean,
 *     file?: import('./host-file.mjs').HostFileSpec, fileIcon?: string}} Item
 * @typedef {{full_dir?: string, default_dir?: string, version?: number, ask?: boolean,
 *     last_full?: string, last_fast?: string}} Reminder
 * @typedef {'preferences'|'full'|'fast'} BackupMode
 */

const TUTORIAL_TITLE = 'Tutorial — ';
const PROGRESS = '/api/maintenance/progress';

/** The signed-in account, read once when the module loads. */
const account = await api('GET', '/api/me');
const supervisor = account.supervisor === true;
const tutorial = account.tutorial === true;
// Server mode serves no backup, restore or maintenance: those are the
// desktop's, and ends the program when its one session signs out.
const serverMode = account.server_mode === true;

if (tutorial) markTutorial();

/** Marks the page of a tutorial workspace: its title and its header. */
function markTutorial() {
  const prefix = () => {
    if (!document.title.startsWith(TUTORIAL_TITLE))
      document.title = TUTORIAL_TITLE + document.title;
  };
  prefix();
  // The shell names the page after the catalogue is read; keep the prefix.
  new MutationObserver(prefix).observe(document.head, {
    childList: true,
    subtree: true,
    characterData: true,
  });
  const user = document.getElementById('user-info');
  user?.before(el('strong', {class: 'tutorial-mark', text: 'TUTORIAL · Practice data '}));
}

/** The message box of a single "OK". @param {string} title @param {string} text */
function tell(title, text) {
  return commandBox(
      {title, question: text, buttons: [{id: 'ok', label: 'OK'}], default: 'ok', cancel: 'ok'});
}

/**
 * Asks a question of two buttons whose default is "Cancel"; true for the
 * other one.
 * @param {string} title
 * @param {string} question
 * @param {string} yes
 */
async function confirmAction(title, question, yes) {
  const {button: chosen} = await commandBox({
    title,
    question,
    buttons: [{id: 'yes', label: yes}, {id: 'cancel', label: 'Cancel'}],
    default: 'cancel',
    cancel: 'cancel',
  });
  return chosen === 'yes';
}

// ---------------------------------------------------------------------------
// Menus

/**
 * The Preferences submenu of a user.
 * @param {string} user
 * @returns {Item[]}
 */
export function preferences(user) {
  return [
    {
      label: 'Security',
      disabled: !supervisor,
      file: securityFile(),
      fileIcon: 'security',
      run: () => ({navigation: {entity: 'SECURITY'}}),
    },
    {label: 'Personal', run: () => personal(user)},
    {label: 'Global', run: () => global()},
    {label: 'Header', run: () => stationery('header')},
    {label: 'Footer', run: () => stationery('footer')},
    appearancePreference(`quillstone.appearance.${encodeURIComponent(user)}`),
    ...(serverMode ? [] : [
      {label: 'Backup', run: () => backupDialog('preferences')},
      {label: 'Restore', disabled: tutorial || !supervisor, run: () => restorePreferences()},
    ]),
  ];
}

/** The rest of the Utilities menu. @type {Item[]} */
export const utilities = [
  ...(serverMode ? [] : [
    {label: 'Backup', run: () => backupDialog('full')},
    {label: 'Restore', disabled: tutorial || !supervisor, run: () => restoreDialog()},
    {label: 'Maintenance…', disabled: tutorial || !supervisor, run: () => maintenanceDialog()},
  ]),
  {
    label: 'Export',
    run: () => tell(
        'Custom Export',
        'Custom Export is unavailable in this build. For customer data, open Customers & ' +
            'Billing Records and choose File → Print → Mail Merge.'),
  },
];

/** @type {Item[]} */
export const helpItems = [];

/**
 * Before every sign-out: in server mode the question whether to end the
 * program, since Exit stops it for everyone until it is started again;
 * else the backup reminder, when it is due. False keeps the session.
 */
export async function preLogout() {
  if (serverMode) {
    const exit = await confirmAction(
        'Exit',
        'Exit signs you out and ends the Quillstone program on the server: nobody can sign ' +
            'in again until it is started once more. Exit now?',
        'Exit');
    if (!exit) return false;
  }
  const check = await api('POST', '/api/backup/exit-check', {});
  if (check?.prompt === true && !serverMode) await backupDialog('fast', check.state ?? {});
}

/**
 * After the sign-out at Exit: in server mode the program ends with the
 * session, so the page says so and how to start it again in place of a
 * reload that would find nobody answering. True when it did.
 */
export function signedOut() {
  if (!serverMode) return false;
  document.title = 'Quillstone — Stopped';
  // The shell stays, hidden, for the end of the task that exits.
  for (const dialog of document.querySelectorAll('dialog[open]'))
    /** @type {HTMLDialogElement} */ (dialog).close();
  for (const child of document.body.children) /** @type {HTMLElement} */ (child).style.display = 'none';
  const page = el(
      'main', {class: 'stopped-page', role: 'main'},
      el('h1', {text: 'Quillstone has stopped'}),
      el('p', {
        text: 'You signed out, and the Quillstone program on the server has ended: in server ' +
            'mode it serves one session and stops when that session signs out.',
      }),
      el('p', {
        text: 'To start it again, run Quillstone on the server once more (scripts/run, or ' +
            'quillstone-zarerid -server with its workspace and certificate), then reload ' +
            'this page and sign in.',
      }));
  // Set through the style object: the page's policy refuses style attributes.
  page.style.margin = '2em auto';
  page.style.padding = '0 1.5em';
  page.style.maxWidth = '42em';
  document.body.append(page);
  return true;
}

// ---------------------------------------------------------------------------
// Folder chooser

/**
 * The folder a choice stands for.
 * @param {string} choice
 * @param {{workspace?: string, directory?: string}} places
 */
function resolveFolder(choice, places) {
  if (choice === 'workspace') return places.workspace ?? '';
  if (!choice || choice === 'backups') return places.directory ?? '';
  return choice;
}

/**
 * The folder list of a destination or source, with Browse.
 * @param {object} options
 * @param {string} options.label
 * @param {string} options.value
 * @param {string} options.automatic the label of the empty choice when there is a fallback
 * @param {string} [options.fallback]
 * @param {{workspace?: string, directory?: string}} options.places
 * @param {(busy: boolean) => void} options.setBusy disables the dialog's buttons
 * @param {(text: string) => void} options.report
 */
function folderChooser(options) {
  let value = options.value;
  const list = /** @type {HTMLSelectElement} */ (el('select', {name: 'folder'}));
  const path = el('p', {class: 'folder-path'});
  const fill = () => {
    /** @type {[string, string][]} */
    const choices = [
      ['', options.fallback ? options.automatic : 'Automatic (Zarerid backups)'],
      ['backups', 'Zarerid backups'],
      ['workspace', 'Data folder'],
    ];
    if (!choices.some(([v]) => v === value)) choices.push([value, value]);
    choices.push(['choose', 'Choose a folder…']);
    list.replaceChildren(
        ...choices.map(([v, text]) => el('option', {value: v, selected: v === value}, text)));
    list.value = value;
    path.textContent = value ? resolveFolder(value, options.places) :
                               resolveFolder(options.fallback ?? '', options.places);
  };
  const browse = async () => {
    options.setBusy(true);
    list.disabled = true;
    browseButton.disabled = true;
    options.report('');
    try {
      const answer = await api('POST', '/api/backup/folder', {});
      if (answer?.path) value = String(answer.path);
    } catch (error) {
      options.report(error instanceof Error ? error.message : String(error));
    } finally {
      fill();
      list.disabled = false;
      browseButton.disabled = false;
      options.setBusy(false);
    }
  };
  list.addEventListener('change', () => {
    if (list.value === 'choose') {
      void browse();
      return;
    }
    value = list.value;
    fill();
  });
  const browseButton = button('Browse…', () => void browse(), {class: 'secondary'});
  fill();
  return {
    element: el('div', {class: 'folder-chooser'}, el('label', {}, options.label, list),
                browseButton, path),
    value: () => value,
    /** @param {string} next */
    set(next) {
      value = next;
      fill();
    },
    /** @param {boolean} off */
    disable(off) {
      list.disabled = off;
      browseButton.disabled = off;
    },
  };
}

// ---------------------------------------------------------------------------
// Backup

/**
 * The backup dialog; settles when it closes.
 * @param {BackupMode} mode
 * @param {Reminder} [given] the reminder the exit check answered
 */
export async function backupDialog(mode, given) {
  /** @type {{state?: Reminder, fast_directory?: string, workspace?: string, directory?: string}} */
  let places = {};
  let state = given;
  if (!state) {
    places = await api('GET', '/api/backup/preferences');
    state = places.state ?? {};
  }
  const reminder = /** @type {Reminder} */ (state);
  return new Promise((resolve) => {
    const title = mode === 'fast' ? 'Backup before Exit' :
        mode === 'preferences'    ? 'Backup preferences' :
                                    'Backup data files';
    const status = el('p', {class: 'dialog-status', role: 'status'});
    const report = (/** @type {string} */ text) => (status.textContent = text);
    let done = false;
    let busy = false;
    const box = /** @type {HTMLInputElement} */ (el('input', {
      type: 'checkbox',
      name: 'remind',
      checked: mode === 'preferences' && reminder.ask === true,
    }));
    const chooser = mode === 'preferences' && supervisor && !tutorial ?
        folderChooser({
          label: 'Full backup destination',
          value: reminder.full_dir ?? '',
          automatic: 'Automatic (restore source folder)',
          fallback: reminder.default_dir,
          places,
          setBusy: (on) => {
            primary.disabled = on;
            secondary.disabled = on;
          },
          report,
        }) :
        null;
    const lastFull = el('p');
    const lastFast = el('p');
    const showLast = (/** @type {Reminder} */ shown) => {
      lastFull.textContent = `Last Full Backup: ${shownMoment(shown.last_full) || 'Not recorded'}`;
      lastFast.textContent = `Last Fast Backup: ${shownMoment(shown.last_fast) || 'Not recorded'}`;
    };
    showLast(reminder);
    const body = el(
        'div', {class: 'backup-body'},
        mode === 'fast' ? el('p', {text: 'Quillstone recommends that you perform a Backup DAILY!'}) :
                          null,
        lastFull,
        lastFast,
        mode === 'preferences' ? el('p', {text: 'Each backup is a verified ZIP of this workspace.'}) :
                                 null,
        chooser ?
            [
              chooser.element,
              el('p', {
                text: `Fast Backup rotates Mon.ZIP through Sun.ZIP in ${
                    places.fast_directory || 'an unavailable local folder'}.`,
              }),
              el('p', {text: 'Restore and Maintenance always save safety copies in Zarerid backups.'}),
            ] :
            null,
        mode === 'preferences' && !chooser ?
            el('p', {text: `Backup folder on the Quillstone host: ${places.directory ?? ''}`}) :
            null,
        mode === 'full' ?
            el('p', {
              text: `Backup folder: ${
                  resolveFolder(reminder.full_dir || reminder.default_dir || '', places)}`,
            }) :
            null,
        mode === 'fast' ?
            el('p', {text: 'Fast Backup replaces today’s local weekday ZIP after verification.'}) :
            null,
        mode === 'full' ? null :
                          el('label', {class: 'field field-check'}, box,
                             mode === 'fast' ? 'Don\'t remind me again.' :
                                               'Remind me to back up before exiting.'),
        status);
    const changed = () => mode === 'preferences' &&
        (box.checked !== (reminder.ask === true) ||
         (chooser !== null && chooser.value() !== (reminder.full_dir ?? '')));
    const close = () => {
      resolve(undefined);
      dialog.close();
    };
    const enable = (/** @type {boolean} */ on) => {
      primary.disabled = !on;
      secondary.disabled = !on;
      box.disabled = !on;
      chooser?.disable(!on);
    };
    /** @param {() => Promise<unknown>} step */
    const attempt = async (step) => {
      busy = true;
      enable(false);
      try {
        await step();
      } catch (error) {
        report(error instanceof Error ? error.message : String(error));
      } finally {
        busy = false;
        if (dialog.open) enable(true);
      }
    };
    const onPrimary = async () => {
      if (busy) return;
      if (done) return close();
      if (mode === 'preferences') {
        if (!changed()) return close();
        return attempt(async () => {
          /** @type {Record<string, unknown>} */
          const sent = {version: reminder.version ?? 0, ask: box.checked};
          if (chooser) sent.full_dir = chooser.value();
          await api('PUT', '/api/backup/preferences', sent);
          close();
        });
      }
      return attempt(async () => {
        report('Saving and checking the backup…');
        const made = await api('POST', '/api/backup/create', {
          kind: mode === 'fast' ? 'fast' : 'full',
          version: reminder.version ?? 0,
          dont_remind: mode === 'fast' && box.checked,
        });
        done = true;
        status.replaceChildren('Backup saved and verified on the Quillstone host.', el('br'),
                               String(made?.path ?? ''));
        primary.textContent = mode === 'fast' ? 'Exit' : 'Close';
        secondary.remove();
        // The host recorded the backup's time with the archive: show it.
        try {
          const recorded = await api('GET', '/api/backup/preferences');
          showLast(recorded?.state ?? {});
        } catch {
          // The backup stands; the lines keep what the dialog opened with.
        }
      });
    };
    const onSecondary = async () => {
      if (busy) return;
      if (mode === 'fast') {
        return attempt(async () => {
          await api('POST', '/api/backup/exit-choice',
                    {version: reminder.version ?? 0, dont_remind: box.checked});
          close();
        });
      }
      if (changed() && !(await confirmDiscard())) return;
      close();
    };
    const primary = button(
        mode === 'fast' ? 'Fast Backup' : mode === 'preferences' ? 'Save' : 'Create backup',
        () => void onPrimary(), {class: 'primary'});
    const secondary = button(mode === 'fast' ? 'Don\'t' : 'Cancel', () => void onSecondary(),
                             {class: 'secondary'});
    const dialog = openDialog(title, body, [secondary, primary], {className: 'frame-dialog backup'});
    dialog.addEventListener('cancel', (e) => {
      e.preventDefault();
      if (done) close();
      else if (secondary.isConnected) void onSecondary();
    });
    primary.focus();
  });
}

// ---------------------------------------------------------------------------
// Preference editors

/** @type {[string, string][]} */
const YES_NO_ASK = [['Y', 'Yes'], ['N', 'No'], ['A', 'Ask']];

/** @type {FieldDef[]} */
const PERSONAL = [
  {name: 'AREA_CODE', label: 'Area code'},
  {name: 'CITY', label: 'City'},
  {name: 'STATE', label: 'State'},
  {name: 'ZIP', label: 'Postal code'},
  {name: 'SALUTATION', label: 'Salutation'},
  {name: 'TAX_RATE', label: 'Primary tax'},
  {name: 'TAX_RATE2', label: 'Secondary tax'},
  {name: 'TAXOVERTAX', label: 'Tax over tax', kind: 'check'},
  {name: 'SUM_ORDER', label: 'Total order', kind: 'list', options: YES_NO_ASK},
  {name: 'PRINTPRICE', label: 'Print prices', kind: 'list', options: YES_NO_ASK},
  {name: 'PRINT_TIME', label: 'Print times', kind: 'list', options: YES_NO_ASK},
  {name: 'PRE_PRINT', label: 'Pre printed', kind: 'check'},
  {name: 'PRINT_UNDE', label: 'Print guide lines', kind: 'check'},
  {name: 'GRAPHIC_PR', label: 'Graphic header and footer', kind: 'check'},
  {name: 'USE_PO', label: 'Use purchase order numbers', kind: 'check'},
  {name: 'TEST_DATE', label: 'Check dates', kind: 'check'},
  {name: 'HIDE_VOID', label: 'Hide voided', kind: 'check'},
  {name: 'JOB_LINES', label: 'Lines per job'},
  {name: 'DEF_COMP', label: 'Default company'},
  {name: 'INT_RATE', label: 'Monthly interest rate'},
  {
    name: 'COUNTRY',
    label: 'Country',
    kind: 'list',
    options: ['U.S.', 'CANADA', 'AUSTRALIA', 'NEW ZEALAND', 'U.K.'].map((c) => [c, c]),
  },
  {name: 'CLASSIC_SC', label: 'Classic scheduling', kind: 'check'},
];

/**
 * The personal preferences editor; a changed default company reads the
 * forms again.
 * @param {string} user
 */
export async function personal(user) {
  const record = await api('GET', '/api/preferences/personal');
  const values = record.values ?? {};
  const specs = PERSONAL.filter((f) => f.name !== 'DEF_COMP' || 'DEF_COMP' in values);
  const {rows, inputs, change} = fieldInputs(specs, values);
  /** @type {Record<string, string>|null} */
  let saved = null;
  const answer = await edit({
    title: `Personal preferences — ${record.user_name ?? user}`,
    body: rows,
    inputs,
    change,
    send: async (changed) => {
      const result = await api('PUT', '/api/preferences/personal',
                               {profile_id: record.profile_id, version: record.version, values: changed});
      saved = changed;
      return result;
    },
  });
  if (!answer || !saved) return undefined;
  const done = /** @type {Record<string, string>} */ (saved);
  if ('COUNTRY' in done) {
    const me = await api('GET', '/api/me');
    setDatePicture(String(me.date_picture ?? ''));
  }
  return 'DEF_COMP' in done ? {refreshForms: true} : undefined;
}

/** @type {Record<string, string>} */
const COUNTERS = {
  'INVOICE NO': 'Invoice',
  'ORDER NO': 'Job',
  'ITEM NO': 'Item',
  'EMPLOYEE NO': 'Employee',
  'SOURCE NO': 'Source',
  'RECEIPT NO': 'Receipt',
  'ESTIMATE NO': 'Estimate',
};
const COUNTER_INVALID = 'Enter a number from 0 to 99999.';

/**
 * The labels of the time slots, however the calendar lists them.
 * @param {unknown} calendar
 * @returns {string[]}
 */
function slotLabels(calendar) {
  const found = /** @type {any} */ (calendar)?.slots ?? calendar;
  if (!Array.isArray(found)) return [];
  return found.map((s) => (s && typeof s === 'object' ? String(s.label ?? s.name ?? '') : String(s)));
}

/** The global preferences editor: the time slots and the counters. */
export async function global() {
  const record = await api('GET', '/api/preferences/global');
  /** @type {{name: string, minimum?: unknown, maximum?: unknown, next?: unknown}[]} */
  const counters = record.counters ?? [];
  /** @type {HTMLInputElement[]} */
  const inputs = [];
  const parts = /** @type {const} */ ([['MIN', 'minimum'], ['MAX', 'maximum'], ['NEXT', 'next']]);
  const rows = counters.map((counter) => el(
      'tr', {}, el('th', {scope: 'row', text: COUNTERS[counter.name] ?? counter.name}),
      parts.map(([suffix, member]) => {
        const loaded = String(counter[member] ?? '');
        const input = /** @type {HTMLInputElement} */ (el('input', {
          type: 'text',
          name: `${counter.name}/${suffix}`,
          maxlength: 5,
          inputmode: 'numeric',
          value: loaded,
          'aria-label': `${COUNTERS[counter.name] ?? counter.name} ${suffix.toLowerCase()}`,
        }));
        input.value = loaded;
        input.dataset.loaded = loaded;
        const check = () => input.setCustomValidity(
            input.value === loaded || /^\d{1,5}$/.test(input.value) ? '' : COUNTER_INVALID);
        input.addEventListener('input', check);
        inputs.push(input);
        return el('td', {}, input);
      })));
  const body = [
    el('h3', {text: 'Time slots (read-only from TIME_GRP.DBF)'}),
    el('ul', {class: 'time-slots'}, slotLabels(record.calendar).map((s) => el('li', {text: s}))),
    el('table', {class: 'counter-grid'},
       el('thead', {},
          el('tr', {}, ['Counter', 'Minimum', 'Maximum', 'Next'].map((h) => el('th', {text: h})))),
       el('tbody', {}, rows)),
  ];
  const change = () => {
    const changed = counters.filter((counter, row) => inputs.slice(row * 3, row * 3 + 3)
                                                          .some((i) => i.value !== i.dataset.loaded));
    if (!changed.length) return null;
    return changed.map((counter) => {
      const at = counters.indexOf(counter) * 3;
      // The workspace reads the counters as numbers; the inputs hold
      // digits only, or the value as it was loaded.
      const [minimum, maximum, next] = inputs.slice(at, at + 3).map((i) => Number(i.value));
      return {name: counter.name, minimum, maximum, next};
    });
  };
  return edit({
    title: 'Global preferences',
    body,
    inputs,
    change,
    send: (changed) => api('PUT', '/api/preferences/global', {context: record.context, counters: changed}),
  });
}

// ---------------------------------------------------------------------------
// Security

/** @type {[string, string][]} */
const PERMISSIONS = [
  ['ADD_INV', 'Add invoices'],
  ['MODI_INV', 'Modify invoices'],
  ['DEL_INV', 'Delete invoices'],
  ['RUN_DAILY', 'Daily reports'],
  ['RUN_PERI', 'Periodic reports'],
  ['DEL_REC', 'Delete records'],
  ['ORDERS', 'Orders'],
  ['CATALOG', 'Services & items'],
  ['PERSON', 'Personnel'],
  ['SOURCES', 'Advertising sources'],
  ['CUSTOMER', 'Customers'],
  ['SCHEDULE', 'Scheduling'],
  ['REGISTER', 'Cash Register'],
];

/** The user profiles as a host file. @returns {import('./host-file.mjs').HostFileSpec} */
function securityFile() {
  return {
    name: 'SECURITY',
    title: 'User Profile',
    columns: [{field: 'USER_NAME', title: 'User name'}, {field: 'LEVEL', title: 'Level'}],
    load: async () => /** @type {any[]} */ (await api('GET', '/api/preferences/security')),
    editor: securityEditor,
    save: async (patch) => {
      const saved = await api('PUT', '/api/preferences/security', patch);
      return {id: saved?.id};
    },
  };
}

/**
 * The record form of a user profile.
 * @param {import('./host-file.mjs').HostRow|null} row
 * @param {boolean} editing
 * @returns {import('./host-file.mjs').HostEditor}
 */
function securityEditor(row, editing) {
  const values = /** @type {Record<string, unknown>} */ (row?.values ?? {});
  const loadedName = String(values.USER_NAME ?? '');
  const existing = row !== null;
  const text = (/** @type {unknown} */ v) => (v === null || v === undefined ? '' : String(v));
  const ticked = (/** @type {unknown} */ v) => v === true || v === 'true';
  const name = /** @type {HTMLInputElement} */ (el('input', {
    type: 'text',
    name: 'USER_NAME',
    maxlength: 10,
    value: loadedName,
    readonly: !editing || existing || loadedName.trim().toUpperCase() === 'SUPERVISOR',
  }));
  const level = /** @type {HTMLInputElement} */ (el(
      'input', {type: 'text', name: 'LEVEL', maxlength: 2, value: text(values.LEVEL),
                readonly: !editing}));
  const boxes = PERMISSIONS.map(([field]) => /** @type {HTMLInputElement} */ (el('input', {
                                  type: 'checkbox',
                                  name: field,
                                  checked: ticked(values[field]),
                                  disabled: !editing,
                                })));
  level.addEventListener('input', () => {
    if (level.value === '99') for (const box of boxes) box.checked = true;
  });
  for (const box of boxes) {
    box.addEventListener('change', async () => {
      if (box.checked || level.value !== '99') return;
      const {button: chosen} = await commandBox({
        title: 'Security',
        question: 'Remove supervisor privileges?',
        buttons: [{id: 'yes', label: 'Yes'}, {id: 'no', label: 'No'}],
        default: 'yes',
        cancel: 'no',
      });
      if (chosen === 'yes')
        level.value = '';
      else
        box.checked = true;
    });
  }
  const withPassword = editing && !tutorial;
  const password = /** @type {HTMLInputElement} */ (
      el('input', {type: 'password', name: 'initialPassword', autocomplete: 'new-password'}));
  const confirm = /** @type {HTMLInputElement} */ (
      el('input', {type: 'password', name: 'confirm', autocomplete: 'new-password'}));
  // The shell's field classes: a caption above its field, a box beside its
  // text, in columns as wide as the longest caption needs.
  /** @param {string} caption @param {HTMLInputElement} input */
  const field = (caption, input) =>
      el('label', {class: 'frame-field'}, el('span', {class: 'field-caption', text: caption}), input);
  /** @param {string} legend @param {string} width @param {Node[]} items */
  const group = (legend, width, items) => {
    const row = el('div', {class: 'frame-row'}, items);
    row.style.gridTemplateColumns = `repeat(auto-fill, minmax(${width}, 1fr))`;
    return el('fieldset', {class: 'frame-region'}, el('legend', {text: legend}), row);
  };
  const fields = el(
      'div', {class: 'security-form'},
      group('Account', '12em', [field('User name', name), field('Level', level)]),
      group('Permissions', '12em', PERMISSIONS.map(
          ([, label], i) => el('label', {class: 'frame-field check'}, boxes[i], label))),
      withPassword ?
          group('Initial password (optional)', '16em', [
            field('Initial password', password),
            field('Confirm initial password', confirm),
          ]) :
          null);
  const changes = () => {
    /** @type {Record<string, string>} */
    const changed = {};
    if (level.value !== text(values.LEVEL)) changed.LEVEL = level.value.toUpperCase();
    PERMISSIONS.forEach(([field], i) => {
      const now = inputValue(boxes[i]);
      if (now !== (ticked(values[field]) ? 'true' : 'false')) changed[field] = now;
    });
    const typed = name.value !== loadedName;
    const hasPassword = withPassword && (password.value !== '' || confirm.value !== '');
    if (existing && !typed && !hasPassword && !Object.keys(changed).length) return null;
    changed.USER_NAME = typed ? name.value.trim().toUpperCase() : loadedName;
    return {
      id: row?.id ?? 0,
      version: /** @type {any} */ (row)?.version ?? 0,
      values: changed,
      initialPassword: withPassword ? password.value : '',
      confirm: withPassword ? confirm.value : '',
    };
  };
  return {fields, changes};
}

// ---------------------------------------------------------------------------
// Restore

/** @type {[string, string][]} */
const RESTORE_FILES = [['*.DBF', 'Data files (*.DBF)'], ['all', 'Data files, schedule settings and artwork']];

/** The defaults of Utilities → Restore. */
export async function restorePreferences() {
  const loaded = await api('GET', '/api/restore/preferences');
  const settings = loaded.settings ?? loaded;
  const folders = loaded.folders ?? {};
  return new Promise((resolve) => {
    const status = el('p', {class: 'dialog-status', role: 'status'});
    const buttons = () => [standard, cancel, save];
    const chooser = folderChooser({
      label: 'Restore source folder',
      value: String(settings.source ?? ''),
      automatic: 'Use Full Backup destination',
      fallback: settings.default_dir,
      places: {workspace: folders.workspace, directory: folders.backups},
      setBusy: (on) => buttons().forEach((b) => (b.disabled = on)),
      report: (text) => (status.textContent = text),
    });
    const files = /** @type {HTMLSelectElement} */ (el(
        'select', {name: 'files'},
        RESTORE_FILES.map(([v, label]) => el('option', {value: v, selected: v === settings.files}, label))));
    if (settings.files) files.value = settings.files;
    const close = () => {
      resolve(undefined);
      dialog.close();
    };
    const standard = button('Standard settings', () => {
      chooser.set('');
      files.value = '*.DBF';
    }, {class: 'secondary'});
    const cancel = button('Cancel', close, {class: 'secondary'});
    const save = button('Save', async () => {
      save.disabled = true;
      status.textContent = '';
      try {
        await api('PUT', '/api/restore/preferences', {source: chooser.value(), files: files.value});
        close();
      } catch (error) {
        status.textContent = error instanceof Error ? error.message : String(error);
      } finally {
        save.disabled = false;
      }
    }, {class: 'primary'});
    const dialog = openDialog(
        'Restore preferences',
        el('div', {},
           el('p', {text: 'Set the defaults for Utilities → Restore. QS reads ZIP files directly and rebuilds indexes.'}),
           chooser.element, el('label', {}, 'Files', files), status),
        buttons());
    dialog.addEventListener('close', () => resolve(undefined));
  });
}

/**
 * Polls the run's progress into the status line and the bar until stopped;
 * polling errors are ignored.
 * @param {HTMLElement} status
 * @param {HTMLProgressElement} bar
 * @param {number} first milliseconds before the first poll
 * @param {number} every milliseconds between polls
 */
function pollProgress(status, bar, first, every) {
  let stopped = false;
  /** @type {ReturnType<typeof setTimeout>|undefined} */
  let timer;
  const poll = async () => {
    try {
      const p = await api('GET', PROGRESS);
      if (stopped) return;
      const total = Number(p?.total ?? 0);
      const done = Number(p?.done ?? 0);
      status.textContent = `${p?.phase ?? ''}${total > 0 ? ` · ${done} / ${total}` : ''}`;
      if (total > 0) {
        bar.max = total;
        bar.value = done;
      }
    } catch {
      // a missed poll shows nothing new
    }
    if (!stopped) timer = setTimeout(() => void poll(), every);
  };
  timer = setTimeout(() => void poll(), first);
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}

/**
 * A local date and time "YYYY-MM-DD HH:MM" with the date in the user's
 * date picture; other text as it is.
 * @param {string|undefined} moment
 */
function shownMoment(moment) {
  const [date, ...time] = String(moment ?? '').split(' ');
  return [shownDate(date), ...time].join(' ');
}

const BACKUP_KINDS = /** @type {Record<string, string>} */ ({
  full: 'Full backup',
  maintenance: 'Safety backup before maintenance',
  restore: 'Safety backup before restore',
});

/**
 * How the restore list shows an archive: an archive named by its UTC
 * stamp (YYYYMMDD-HHMMSS and a fraction) reads as its kind, when known,
 * and its local date in the user's picture and time, then the name; any
 * other name as it is.
 * @param {string} name
 * @param {string} [kind]
 */
export function backupLabel(name, kind) {
  const m = /^(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})(?:\.\d+)?\.zip$/i.exec(name);
  if (!m) return name;
  const [, y, mo, d, h, mi, se] = m.map(Number);
  const at = new Date(Date.UTC(y, mo - 1, d, h, mi, se));
  if (Number.isNaN(at.getTime())) return name;
  const two = (/** @type {number} */ n) => String(n).padStart(2, '0');
  const date = `${String(at.getFullYear()).padStart(4, '0')}-${two(at.getMonth() + 1)}-${
      two(at.getDate())}`;
  const moment = `${shownDate(date)} ${two(at.getHours())}:${two(at.getMinutes())}:${
      two(at.getSeconds())}`;
  const kindText = kind ? BACKUP_KINDS[kind] : undefined;
  return `${kindText ? `${kindText} · ` : ''}${moment} (${name})`;
}

const SOURCE_LABELS = /** @type {Record<string, string>} */ ({
  workspace: 'Data folder',
  backups: 'Zarerid backups',
  choose: 'Choose a ZIP file…',
});

/** Utilities → Restore: replaces the workspace from a ZIP backup. */
export async function restoreDialog() {
  const sources = await api('GET', '/api/restore/preferences');
  /** @type {Record<string, string[]>} */
  const archives = sources.archives ?? {};
  /** @type {Record<string, Record<string, string>>} */
  const kinds = sources.kinds ?? {};
  /** @type {Record<string, string>} */
  const folders = sources.folders ?? {};
  /** @type {Record<string, boolean>} */
  const unavailable = sources.unavailable ?? {};
  const files = sources.settings?.files ?? sources.files ?? '*.DBF';
  const selected = String(sources.selected ?? 'backups');
  return new Promise((resolve) => {
    const status = el('p', {class: 'dialog-status', role: 'status'});
    const bar = /** @type {HTMLProgressElement} */ (el('progress', {hidden: true}));
    /** @type {[string, string][]} */
    const choices = [['workspace', SOURCE_LABELS.workspace], ['backups', SOURCE_LABELS.backups],
                     ['choose', SOURCE_LABELS.choose]];
    if (selected.startsWith('folder-')) choices.unshift([selected, 'Restore source folder']);
    const source = /** @type {HTMLSelectElement} */ (el(
        'select', {name: 'source'}, choices.map(([v, label]) => el('option', {value: v}, label))));
    source.value = choices.some(([v]) => v === selected) ? selected : 'backups';
    const folder = el('p', {class: 'folder-path'});
    const archive = /** @type {HTMLSelectElement} */ (el('select', {name: 'archive'}));
    const file = /** @type {HTMLInputElement} */ (
        el('input', {type: 'file', name: 'file', accept: '.zip', hidden: true}));
    const note = el('p', {class: 'restore-note'});
    const show = () => {
      const key = source.value;
      const choose = key === 'choose';
      folder.textContent = choose ? '' : (folders[key] ?? '');
      const names = [...(archives[key] ?? [])].reverse();
      archive.replaceChildren(el('option', {value: ''}, 'Select a backup…'),
                              ...names.map((n) => el('option', {value: n},
                                                     backupLabel(n, kinds[key]?.[n]))));
      archive.hidden = choose;
      file.hidden = !choose;
      note.textContent = choose ? '' :
          unavailable[key]      ? 'Folder unavailable. Connect the drive or select another source.' :
          !names.length         ? 'No ZIP backups here. Select another source or choose a ZIP file.' :
                                  '';
    };
    source.addEventListener('change', show);
    show();
    let running = false;
    let finished = false;
    const controls = () => [source, archive, file, cont, cancel];
    const enable = (/** @type {boolean} */ on) => controls().forEach((c) => (c.disabled = !on));
    const close = () => {
      if (running) return;
      resolve(undefined);
      dialog.close();
      if (finished) {
        setFrameScope('');
        window.location.reload();
      }
    };
    const run = async () => {
      if (running) return;
      const chosen = source.value === 'choose' ? file.files?.[0] ?? null : null;
      const name = source.value === 'choose' ? chosen?.name ?? '' : archive.value;
      if (!name) {
        status.textContent = 'Select a ZIP backup first.';
        return;
      }
      const agreed = await confirmAction(
          'Confirm restore',
          `Replace current data and accounts with ${name}? QS will verify a safety backup first. ` +
              'You will need to sign in again.',
          'Back up and restore');
      if (!agreed) return;
      running = true;
      enable(false);
      bar.hidden = false;
      status.textContent = 'Reading backup…';
      const stop = pollProgress(status, bar, 100, 180);
      const query = chosen ? '' :
                             `?${new URLSearchParams({name, source: source.value}).toString()}`;
      /** @type {Response} */
      let response;
      try {
        response = await fetch(`/api/restore/apply${query}`, {
          method: 'POST',
          headers: {...windowHeaders, 'Content-Type': 'application/zip', 'X-QS-Confirm': 'restore'},
          body: chosen ?? undefined,
          credentials: 'same-origin',
        });
      } catch {
        stop();
        running = false;
        bar.hidden = true;
        status.textContent =
            'Connection lost. Reopen QS and check the workspace before attempting another restore.';
        cancel.disabled = false;
        return;
      }
      stop();
      running = false;
      bar.hidden = true;
      /** @type {any} */
      let answer = null;
      try {
        answer = JSON.parse(await response.text());
      } catch {
        answer = null;
      }
      if (!response.ok) {
        status.textContent = answer?.error || 'Restore failed.';
        enable(true);
        return;
      }
      finished = true;
      status.textContent =
          `Restore completed. Verified safety backup saved to ${answer?.archive ?? ''}`;
      cont.hidden = true;
      cancel.textContent = 'Sign in';
      cancel.disabled = false;
    };
    const cont = button('Continue…', () => void run(), {class: 'primary'});
    const cancel = button('Cancel', close, {class: 'secondary'});
    const dialog = openDialog(
        'Restore data files',
        el('div', {},
           el('p', {text: 'Only use a trusted Quillstone ZIP. Close other sessions and save your edits before restoring.'}),
           el('label', {}, 'Source', source), folder, el('label', {}, 'Archive', archive, file), note,
           el('p', {
             text: files === '*.DBF' ? 'Restoring all DBFs and matching Zarerid data.' :
                                       'Restoring DBFs, matching Zarerid data, settings and artwork.',
           }),
           bar, status),
        [cancel, cont]);
    dialog.addEventListener('cancel', (e) => {
      e.preventDefault();
      close();
    });
  });
}

// ---------------------------------------------------------------------------
// Maintenance

/** @type {[string, string][]} */
const PROCEDURES = [
  ['schedule', 'Re-Compose the Scheduling System'],
  ['service', 'Re-Compose the Service Box Details'],
  ['tech', 'Re-Compose the Technician’s Details'],
  ['indexes', 'Rebuild All Index Files'],
];

/** Utilities → Maintenance…: the repairs, after a verified backup. */
export function maintenanceDialog() {
  return new Promise((resolve) => {
    const status = el('p', {class: 'dialog-status', role: 'status'});
    const bar = /** @type {HTMLProgressElement} */ (el('progress', {hidden: true}));
    const boxes = PROCEDURES.map(
        ([name]) => /** @type {HTMLInputElement} */ (el('input', {type: 'checkbox', name})));
    let running = false;
    let finished = false;
    const enable = (/** @type {boolean} */ on) =>
        [...boxes, cont, cancel].forEach((c) => (c.disabled = !on));
    const close = () => {
      if (running) return;
      resolve(undefined);
      dialog.close();
      if (finished) window.location.reload();
    };
    const run = async () => {
      if (running) return;
      if (!boxes.some((b) => b.checked)) {
        status.textContent = 'Select at least one procedure.';
        return;
      }
      const agreed = await confirmAction(
          'Confirm maintenance',
          'Run the selected procedures on the open workspace? Save any edits first. QS will ' +
              'reload after maintenance.',
          'Back up and run');
      if (!agreed) return;
      running = true;
      enable(false);
      bar.hidden = false;
      status.textContent = 'Preparing ZIP backup…';
      const stop = pollProgress(status, bar, 150, 200);
      /** @type {Record<string, boolean>} */
      const plan = {};
      PROCEDURES.forEach(([name], i) => (plan[name] = boxes[i].checked));
      try {
        const answer = await api('POST', '/api/maintenance', {...plan, confirmed: true});
        stop();
        finished = true;
        status.textContent = `Maintenance completed. Verified backup saved to ${answer?.archive ?? ''}`;
        cont.hidden = true;
        cancel.textContent = 'Reload';
        cancel.disabled = false;
      } catch (error) {
        stop();
        status.textContent = error instanceof Error ? error.message : String(error);
        enable(true);
      } finally {
        running = false;
        bar.hidden = true;
      }
    };
    const cont = button('Continue…', () => void run(), {class: 'primary'});
    const cancel = button('Cancel', close, {class: 'secondary'});
    const dialog = openDialog(
        'Maintenance',
        el('div', {}, el('p', {text: 'Please select the required procedures.'}),
           PROCEDURES.map(([, label], i) => el('label', {class: 'field field-check'}, boxes[i], label)),
           el('p', {
             text: 'Use Re-Compose only for repairs. It can change historical details and add ' +
                 'balancing lines. QS will create and check a ZIP backup before changing this workspace.',
           }),
           bar, status),
        [cont, cancel]);
    dialog.addEventListener('cancel', (e) => {
      e.preventDefault();
      close();
    });
  });
}
