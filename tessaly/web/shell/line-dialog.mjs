// The row editor: a row of a line collection that the form does not show
// as cards is edited in a modal dialog. The browser never submits the
// row: it sends ordered intents against the record's serial and both
// revisions, and the server decides what is selected and accepted.
import {entryAsking} from './core.mjs';
import {askAnswer, checkEntry, confirmDiscard, openDialog} from './dialogs.mjs';
import {api, ApiError, button, el} from './dom.mjs';
import {cancelInput, disposeInputs, inputEdited, inputText, markWritable, renderForm} from './forms.mjs';
import {presentGetBox} from './getbox.mjs';
import {icon} from './icons.mjs';
import {fieldHelp} from './lookup.mjs';
import {focusPictureInput} from './picture.mjs';
import {readMove, shortcutForEvent} from './shortcuts.mjs';
import {openWrittenHelp} from './user-guide.mjs';

/**
 * @typedef {import('./forms.mjs').SchemaField & {suggest?: boolean}} Field
 * @typedef {{name: string, label?: string, fields?: Field[]|null}} ChildEntity
 * @typedef {{typed?: {text?: string, edited: boolean}, create?: boolean, lookup?: object,
 *     help?: object}} Suspension
 * @typedef {object} LineOptions
 * @property {any} state the record's entry wire with its open `line`
 * @property {{guide?: object|null, dialogs?: any[]|null}} schema
 * @property {ChildEntity} child the row's entity
 * @property {string[]} columns the row's fields, one a row
 * @property {import('./layout.mjs').Canvas|null} [geometry] the card geometry of the relation
 * @property {(state: any) => void} [onResult]
 * @property {(how: Suspension) => Promise<unknown>} [onSuspend] parks the form and opens a child
 *     session; answers its context
 * @property {any} [restoreHelp] a Help list's view to reopen
 * @property {string} [baseURL]
 * @property {string} [helpBaseURL]
 * @property {string} [noticeText]
 * @property {(typed: {text?: string, edited: boolean}) => Promise<any>} [onNotes] opens the
 *     record's notes; answers the record's state when they closed
 * @property {string} [notesText] a note row: the note's text field
 * @property {{run: () => unknown}} [notesReports] a note row: the record's report window
 */

const NOTICE = 'Choose Save on the main form to keep these changes.';
const SAVE_QUESTION = 'tessaly.save';
const NO_SESSIONS = 'New-record lookup sessions are unavailable in this host.';
const FORM = 'row';
// The title of a note row's box and region, whatever the notes table is called.
const NOTES = 'Notes';

/**
 * Edits the open row; answers the last state once the row has closed, or
 * {session} when a child session was opened instead. A gone form rejects.
 * @param {LineOptions} options
 * @returns {Promise<any>}
 */
export function editLine(options) {
  const base = options.baseURL ?? `/api/entry/${options.state?.draft?.draft ?? ''}`;
  const helpBase = options.helpBaseURL ?? '/api/help';
  const child = options.child;
  let state = options.state;
  let restore = options.restoreHelp ?? null;
  return new Promise((resolve, reject) => {
    let busy = false;
    let closed = false;
    let errorText = '';
    /** @type {{value: any}|null} */
    let outcome = null;
    /** @type {import('./forms.mjs').RenderedInputs} */
    let inputs = new Map();
    /** @type {Map<string, string>} the shown page of each layout tabs control of the row */
    const tabs = new Map();
    const line = () => state?.line ?? null;
    const entry = () => line()?.entry ?? null;
    const body = el('div', {class: 'line-dialog-form'});
    const notice = el('p', {class: 'form-notice', text: options.noticeText ?? NOTICE});
    const error = el('p', {class: 'dialog-error', role: 'alert'});
    const noteRow = options.notesText !== undefined;
    /** @type {true|'next'|undefined} how a note row is ending */
    let notesDone;
    const help = button('F1 Help', () => void work(() => helpList(false)));
    const duplicate = button('F2 Duplicate', () => void step('duplicate'));
    const notes = options.onNotes ?
        button('F4 Notes', () => void work(openNotes), {class: 'notes-button'}) :
        null;
    notes?.prepend(icon('notes'));
    const session = options.onSuspend ? button('F10 New session', () => void work(suspend)) : null;
    const keep = button('Keep row', () => void step('save'), {class: 'primary'});
    const cancel = button('Cancel row', () => void work(cancelRow));
    const abandon = noteRow ? button('Cancel Notes window', () => finish({abandoned: true})) : null;
    const dialog = openDialog(
        noteRow ? 'Edit note' : `Edit ${child.label || child.name}`, [notice, body, error],
        [
          help, noteRow && !entry()?.can_duplicate ? null : duplicate, notes, session, keep, cancel,
          abandon
        ],
        {className: 'frame-dialog line-dialog'});
    dialog.addEventListener('cancel', (e) => {
      e.preventDefault();
      void work(cancelRow);
    });
    dialog.addEventListener('keydown', onKey);
    dialog.addEventListener('close', () => {
      closed = true;
      disposeInputs(inputs);
      if (outcome?.value instanceof Error)
        reject(outcome.value);
      else
        resolve(outcome ? outcome.value : state);
    });
    render();
    void work(async () => {
      if (!(await settle()) && restore) await helpList(false);
    });

    /** @param {any} value */
    function finish(value) {
      outcome = {value};
      if (!closed) dialog.close();
    }

    function render() {
      if (closed) return;
      const open = line();
      if (!open) {
        finish(notesDone ? {...state, notesDone} : state);
        return;
      }
      const now = /** @type {any} */ (entry());
      disposeInputs(inputs);
      const rendered = renderForm({
        schema: {
          entities: [{
            ...child,
            forms: [{
              name: FORM,
              title: noteRow ? NOTES : child.label ?? '',
              screens: [{
                title: '',
                regions: [{
                  // A notes table's own name (NOTES001) means nothing to
                  // the clerk.
                  title: noteRow ? NOTES : child.label || child.name,
                  wide: true,
                  rows: options.columns.map((c) => [c]),
                }],
              }],
            }],
          }],
          relations: [],
        },
        draft: open.draft,
        formName: FORM,
        page: 0,
        entry: now ? {...now, form: FORM} : null,
        geometry: options.geometry ? {screens: [options.geometry]} : null,
        layoutTabs: tabs,
        pointerField: noteRow ? options.notesText : undefined,
        onJump: (field, caret) => jumpTo(field, caret),
        onToggle: (field) => toggle(field),
        onAction: (action, target) => void work(() => layoutAction(action, target)),
      });
      inputs = rendered.inputs;
      if (noteRow) {
        inputs.get(options.notesText ?? '')?.control.setAttribute('data-note-text', '');
        const gets = new Set((now?.fields ?? []).map((/** @type {{name: string}} */ f) => f.name));
        for (const [name, {control}] of inputs)
          if (!gets.has(name)) control.closest('label')?.setAttribute('inert', '');
      }
      body.replaceChildren(rendered.node);
      paint();
    }

    /** The buttons, the error line and the focus, without touching the inputs. */
    function paint() {
      if (closed) return;
      const now = /** @type {any} */ (entry());
      const asking = Boolean(now?.question) || Boolean(now?.lookup) || Boolean(now?.lookup_new);
      error.textContent = errorText;
      const field = activeField();
      duplicate.disabled = busy || !now?.can_duplicate;
      keep.disabled = busy || asking;
      help.disabled = busy || (!field?.suggest && !options.schema.guide);
      if (session) session.disabled = busy || asking;
      if (notes) notes.disabled = busy || asking;
      cancel.disabled = busy;
      // The row is drawn free; the work and the questions block it here.
      for (const node of body.querySelectorAll('.layout-button, [role="tab"]')) {
        const b = /** @type {HTMLButtonElement} */ (node);
        b.disabled = busy || asking || b.getAttribute('data-allowed') === 'false';
      }
      markWritable(inputs, now, busy || asking);
      const active = now?.active ? inputs.get(now.active)?.control : undefined;
      if (active && !busy && [...document.querySelectorAll('dialog[open]')].at(-1) === dialog)
        focusPictureInput(/** @type {HTMLInputElement} */ (active));
    }

    function activeField() {
      const active = entry()?.active;
      return child.fields?.find((f) => f.name === active);
    }

    /** @param {any} next */
    function adopt(next) {
      state = next;
      options.onResult?.(next);
      render();
    }

    /** The row's coordinates in the record. */
    function coordinates() {
      return {
        revision: state?.draft?.revision,
        // The notes reader keeps its own serial beside the record's entry.
        serial: state?.serial ?? state?.entry?.serial,
        line_revision: line()?.draft?.revision,
      };
    }

    /** The active GET's text and typed flag, or nothing for an incomplete buffer. */
    function typed() {
      const now = entry();
      const item = now?.active ? inputs.get(now.active) : undefined;
      return item ? {text: inputText(item), edited: inputEdited(item)} : {edited: false};
    }

    /**
     * Runs one piece of the editor's work at a time; a failure shows and
     * re-reads the record, a gone form closes the editor.
     * @param {() => Promise<unknown>} job
     */
    async function work(job) {
      if (busy || closed) return;
      busy = true;
      errorText = '';
      paint();
      try {
        await job();
      } catch (e) {
        errorText = e instanceof Error ? e.message : String(e);
        if (e instanceof ApiError && e.status === 410) {
          finish(e);
        } else {
          try {
            adopt(await api('GET', base));
          } catch (again) {
            if (again instanceof ApiError && again.status === 410) finish(again);
          }
        }
      } finally {
        busy = false;
        paint();
      }
    }

    /**
     * Sends one intent of the row, then settles what it asks.
     * @param {string} action
     * @param {Record<string, unknown>} [extra]
     */
    function step(action, extra = {}) {
      if (action === 'jump' && extra.field === entry()?.active) return;
      return work(async () => {
        // A note row moving on from its text, once kept, lets the window
        // go on with the next note.
        const movingOn = noteRow && action === 'next' && entry()?.active === options.notesText;
        await intent(action, extra);
        if (line()) notesDone = undefined;
        if (!movingOn && notesDone === 'next') notesDone = undefined;
      });
    }

    /**
     * A jump; a click in a note's text lands at the clicked character, or
     * at the end of what the note holds when clicked past it: in the
     * blanks beyond, what is typed would stand after a run of blanks and
     * lose its end past the last slot, all of it in a blank note clicked
     * near its right edge.
     * @param {string} field
     * @param {number} [caret]
     */
    async function jumpTo(field, caret) {
      await step('jump', {field});
      const control = inputs.get(field)?.control;
      if (caret !== undefined && entry()?.active === field &&
          (control instanceof HTMLInputElement || control instanceof HTMLTextAreaElement)) {
        const at = Math.min(caret, control.value.replace(/ +$/, '').length);
        control.setSelectionRange(at, at);
      }
    }

    /**
     * @param {string} action
     * @param {Record<string, unknown>} [extra]
     */
    async function intent(action, extra = {}) {
      const text = ['answer', 'cancel', 'undo', 'duplicate'].includes(action) ? {} : typed();
      await send({action, ...text, ...extra});
      await settle();
    }

    /** True when the row's READ stands at a GET that takes a step. */
    function steady() {
      const now = entry();
      return Boolean(now) && !closed && !now.done && !now.ready && !entryAsking(now) &&
          !now.issues?.[now.active ?? ''];
    }

    /**
     * A click on the checkbox of an inactive GET of the row: the jump
     * first, the change only where it lands.
     * @param {string} field
     */
    function toggle(field) {
      // The click has changed the box by now; the page puts it back afterwards.
      const box = inputs.get(field)?.control;
      const wanted = box instanceof HTMLInputElement && box.checked;
      void work(async () => {
        await intent('jump', {field});
        if (!steady() || entry()?.active !== field) return;
        const landed = inputs.get(field)?.control;
        if (!(landed instanceof HTMLInputElement) || landed.type !== 'checkbox') return;
        landed.checked = wanted;
        landed.dispatchEvent(new Event('input', {bubbles: true}));
      });
    }

    /**
     * A layout button of the row: to its target GET first, then the
     * READ's shortcut of the button's action where the row stands.
     * @param {string} name
     * @param {string} [target]
     */
    async function layoutAction(name, target) {
      if (target && entry()?.active !== target) await intent('jump', {field: target});
      const now = entry();
      if (!steady() || (target && now?.active !== target)) return;
      if (!now?.shortcuts?.some((/** @type {{name: string}} */ s) => s.name === name)) return;
      await intent('shortcut', {name});
    }

    /** @param {Record<string, unknown>} intent */
    async function send(intent) {
      adopt(await api('POST', `${base}/line`, {...intent, ...coordinates()}));
    }

    /**
     * Answers what the row's READ asks, one question at a time; true when
     * the editor closed meanwhile.
     */
    async function settle() {
      for (let guard = 0; guard < 64 && !closed; guard++) {
        const now = entry();
        if (!now) return closed;
        if (now.lookup_new) {
          if (!options.onSuspend) throw new Error(NO_SESSIONS);
          finish({session: await options.onSuspend({create: true})});
          return true;
        }
        if (now.lookup) {
          if (!(await helpList(true))) return closed;
        } else if (now.question?.dialog) {
          const final = await presentGetBox({
            schema: /** @type {any} */ (options.schema),
            initial: state,
            scope: 'line',
            baseURL: base,
            exchange: (body) => api('POST', `${base}/line`, body),
            onResult: adopt,
          });
          adopt(final);
        } else if (now.question) {
          const answer = await askAnswer(rowQuestion(now.question), {entryRefusal: true});
          if (noteRow && now.question.id === SAVE_QUESTION && answer.button === 'save' &&
              !notesDone)
            notesDone = 'next';
          await send({action: 'answer', answer});
        } else {
          break;
        }
      }
      if (closed) return true;
      const now = entry();
      const refusal = now?.active ? now.issues?.[now.active] : undefined;
      if (refusal) await checkEntry(refusal);
      return false;
    }

    /**
     * The row's own save question reads "Keep row": the row is only kept
     * in the form, which the main form's Save stores.
     * @param {any} question
     */
    function rowQuestion(question) {
      if (question.id !== SAVE_QUESTION) return question;
      return {
        ...question,
        title: 'Keep row',
        question: options.noticeText ??
            'Keep this row? Choose Save on the main form to keep your changes.',
        buttons: (question.buttons ?? [])
                     .map(
                         (/** @type {{id: string, label: string}} */ b) =>
                             b.id === 'save' ? {...b, label: 'Keep row'} : b),
      };
    }

    async function cancelRow() {
      if (!entry()?.abort_control && !(await confirmDiscard())) return;
      await send({action: 'cancel', ...cancelInput(inputs, entry())});
      await settle();
    }

    async function openNotes() {
      if (!options.onNotes) return;
      const next = await options.onNotes(typed());
      if (!next?.draft) return;
      if (!next.line) {
        adopt(next);
        return;
      }
      // The row stays open: its physical input keeps the text and selection.
      state = next;
      options.onResult?.(next);
    }

    async function suspend() {
      if (!options.onSuspend) return;
      finish({session: await options.onSuspend({typed: typed()})});
    }

    /**
     * Help at the row's active GET: its list, else the written Help.
     * Answers false when a pending selection has no list to show.
     * @param {boolean} pending
     */
    async function helpList(pending) {
      const now = entry();
      const field = activeField();
      if (!now || !field?.suggest) {
        if (pending) return false;
        void openWrittenHelp({
          book: /** @type {any} */ (options.schema.guide ?? null),
          context: {entity: child.name, form: FORM, page: 0, field: now?.active},
        });
        return true;
      }
      let seed = '';
      try {
        seed = typed().text ?? '';
      } catch {
        // an incomplete buffer seeds nothing
      }
      const view = restore;
      restore = null;
      const chosen = await fieldHelp({
        title: field.label || field.name,
        seed,
        pending,
        restore: view,
        helpURL: `${helpBase}/${encodeURIComponent(child.name)}/${encodeURIComponent(field.name)}`,
        selectURL: `${base}/select`,
        query: {draft: String(state?.draft?.draft ?? '')},
        scope: coordinates,
        adopt: (next) => {
          adopt(next);
          const after = entry();
          return after?.active ? after.issues?.[after.active] : undefined;
        },
        onZoom: options.onSuspend && !pending ?
            async (row, page, helpView) => ({
              session:
                  await /** @type {NonNullable<LineOptions['onSuspend']>} */ (options.onSuspend)({
                    lookup: {
                      id: row.id ?? [],
                      version: row.version,
                      value: row.values?.[page.returns ?? '']
                    },
                    help: {...helpView, field: field.name, selected: row.id ?? null},
                  }),
            }) :
            undefined,
      });
      if (chosen && typeof chosen === 'object') {
        finish(chosen);
        return true;
      }
      if (!pending && !closed) await settle();
      return true;
    }

    /** The row editor's keys. @param {KeyboardEvent} e */
    function onKey(e) {
      if (e.defaultPrevented || e.isComposing || closed) return;
      /** @param {() => unknown} job */
      const act = (job) => {
        e.preventDefault();
        e.stopPropagation();
        if (!e.repeat) job();
      };
      if (noteRow && e.altKey && !e.ctrlKey && e.key.toLowerCase() === 'r' && options.notesReports)
        return act(() => Promise.resolve(options.notesReports?.run()).catch((failure) => {
          errorText = failure instanceof Error ? failure.message : String(failure);
          paint();
        }));
      const shortcut = shortcutForEvent(
          /** @type {{name: string, key?: string}[]|undefined} */ (entry()?.shortcuts), e);
      if (shortcut) return act(() => step('shortcut', {name: shortcut.name}));
      if (e.altKey || e.metaKey) return;
      if (e.key === 'Escape') return act(() => work(cancelRow));
      if (e.key === 'F10') return act(() => work(suspend));
      if (e.target instanceof HTMLButtonElement) return;
      if (e.ctrlKey) {
        if (e.key.toLowerCase() === 's' && !e.shiftKey) act(() => step('save'));
        if (e.key === 'End' && noteRow && !e.shiftKey) {
          act(() => {
            notesDone = true;
            return step('save');
          });
        }
        return;
      }
      /** @type {Record<string, () => unknown>} */
      const keys = {
        F1: () => work(() => helpList(false)),
        F2: () => !duplicate.disabled && step('duplicate'),
        F3: () => step('undo'),
        F4: () => notes && !notes.disabled && work(openNotes),
        F5: () => step('last-field'),
        PageDown: () => step('save'),
      };
      if (keys[e.key]) return act(keys[e.key]);
      const move = readMove(e);
      if (move) act(() => step(move));
    }
  });
}
