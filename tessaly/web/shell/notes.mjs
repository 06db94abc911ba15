// The Notes window: the dated notes of a record, held by the server as a
// reader beside the record's draft so that an unfinished form stays as it
// is. Notes of a saved record are saved by themselves; those of a new
// record are staged and saved with it.
import {commandBox, confirmDiscard, openDialog} from './dialogs.mjs';
import {api, ApiError, button, el, shown, textValue} from './dom.mjs';
import {editLine} from './line-dialog.mjs';

/**
 * @typedef {{line: number, id?: unknown[]|null, values?: Record<string, unknown>,
 *     remove?: boolean}} NoteRow
 * @typedef {{name: string, label?: string, type?: string, can_add?: boolean,
 *     can_edit?: boolean, can_delete?: boolean, fields?: any[]|null}} NoteEntity
 * @typedef {object} NotesOptions
 * @property {any} schema
 * @property {any} initial the notes state the window opens on
 * @property {string} [baseURL]
 * @property {{label: string, run: () => unknown}|null} [reports] the notes' report action
 */

const DONE = {
  id: 'notes.done',
  title: 'Done with Notes?',
  question: 'Finish editing notes?',
  buttons: [{id: 'yes', label: 'Yes'}, {id: 'no', label: 'No'}],
  default: 'yes',
  cancel: 'no',
};

/**
 * Shows the Notes window; answers the state its close answered.
 * @param {NotesOptions} options
 * @returns {Promise<any>}
 */
export function presentNotes(options) {
  const {schema} = options;
  let state = options.initial;
  const base = options.baseURL ?? `/api/notes/${state?.draft?.draft ?? ''}`;
  const entityName = state?.draft?.entity ?? '';
  const file = schema.files?.find((/** @type {{entity: string}} */ f) => f.entity === entityName);
  const entity = schema.entities?.find((/** @type {{name: string}} */ e) => e.name === entityName);
  const relation = state?.notes?.relation ?? file?.notes?.relation ?? '';
  const target =
      schema.relations?.find((/** @type {{name: string}} */ r) => r.name === relation)?.to;
  /** @type {NoteEntity} */
  const child = schema.entities?.find((/** @type {{name: string}} */ e) => e.name === target) ??
      {name: target ?? relation};
  /** @type {string[]} */
  const columns = state?.notes?.columns ?? file?.notes?.columns ?? [];
  const noteText = file?.notes_text ?? '';
  const fresh = !state?.draft?.id?.length;
  const readOnly = !child.can_add && !child.can_edit && !child.can_delete;
  /** @returns {NoteRow[]} */
  const rows = () => state?.draft?.lines?.[relation] ?? [];
  const opening = JSON.stringify(rows());
  let selected = rows().length - 1;
  let busy = false;
  let closing = false;

  return new Promise((resolve, reject) => {
    /** @type {{value: any}|{error: unknown}|null} */
    let outcome = null;
    const notice = el('p', {class: 'form-notice'});
    const position = el('span', {class: 'notes-position'});
    const add = button('Add note', () => void work(() => edit(-1)));
    const change = button('Edit note', () => void work(() => edit(selected)));
    const remove = button('Remove / Undo', () => void work(toggleRemove));
    const tools =
        readOnly ? null : el('div', {class: 'notes-tools'}, add, change, remove, position);
    const body = el('tbody');
    const head =
        el('tr', null, columns.map((c) => el('th', {scope: 'col', text: fieldOf(c)?.label || c})));
    const table =
        el('table', {class: 'notes-table', tabindex: '0', 'aria-label': 'Notes'},
           el('thead', null, head), body);
    const error = el('p', {class: 'dialog-error', role: 'alert'});
    const reports = options.reports ?
        button(options.reports.label, () => openReports(), {title: 'Alt+R'}) :
        null;
    const save = button(
        fresh ? 'Apply notes' : 'Save notes', () => void work(() => finish(true)),
        {class: 'primary'});
    const cancel = button(readOnly ? 'Close' : 'Cancel', () => void work(() => finish(false)));
    const dialog = openDialog(
        `Notes — ${file?.title || entity?.label || entityName}`,
        [notice, tools, el('div', {class: 'notes-scroll'}, table), error],
        readOnly ? [cancel] : [reports, save, cancel], {className: 'frame-dialog notes-dialog'});
    dialog.addEventListener('cancel', (e) => {
      e.preventDefault();
      void work(() => finish(false));
    });
    dialog.addEventListener('keydown', onKey);
    dialog.addEventListener('close', () => {
      if (outcome && 'error' in outcome)
        reject(outcome.error);
      else
        resolve(outcome ? outcome.value : state);
    });
    paint();
    body.lastElementChild?.scrollIntoView({block: 'nearest'});
    if (state?.line) void work(() => edit(state.line.index));

    /** The window's keys. @param {KeyboardEvent} e */
    function onKey(e) {
      if (e.defaultPrevented || e.isComposing || e.metaKey) return;
      /** @param {() => unknown} job */
      const act = (job) => {
        e.preventDefault();
        if (!e.repeat) job();
      };
      const onButton = e.target instanceof HTMLButtonElement;
      if (e.altKey) {
        if (e.key.toLowerCase() === 'r' && reports && !reports.disabled) act(openReports);
        return;
      }
      if (readOnly || busy) return;
      if (e.ctrlKey) {
        if (e.key === 'Enter' && !add.disabled) act(() => work(() => edit(-1)));
        if (e.key === 'Backspace' && !remove.disabled) act(() => work(toggleRemove));
        if (e.key === 'End' && !save.disabled) act(() => work(() => finish(true)));
        return;
      }
      const count = rows().length;
      if ((e.key === 'ArrowUp' || e.key === 'ArrowDown') && count && !onButton) {
        act(() => {
          selected = Math.max(0, Math.min(count - 1, selected + (e.key === 'ArrowUp' ? -1 : 1)));
          paint();
        });
      } else if (e.key === 'PageDown' && !save.disabled) {
        act(() => work(() => finish(true)));
      } else if (e.key === 'Enter' && !onButton && !change.disabled) {
        act(() => work(() => edit(selected)));
      }
    }

    /** The record's report window; its failure shows in the error line. */
    function openReports() {
      Promise.resolve(options.reports?.run()).catch((e) => {
        error.textContent = e instanceof Error ? e.message : String(e);
      });
    }

    /** @param {string} name */
    function fieldOf(name) {
      return child.fields?.find((/** @type {{name: string}} */ f) => f.name === name);
    }

    /** @param {any} value */
    function close(value) {
      outcome = {value};
      closing = true;
      dialog.close();
    }

    function saved() {
      return Boolean(state?.notes?.saved);
    }

    function paint() {
      const list = rows();
      notice.textContent = readOnly ? 'Read-only notes' :
          fresh                     ? 'These notes will be saved with the new record. Canceling ' +
              'that record discards them.' :
          saved() ? 'Notes are saved. Return to your form.' :
                    'Notes save separately. Your unfinished form will remain open.';
      position.textContent =
          list.length ? `Note ${selected + 1} of ${list.length}` : 'No notes yet';
      body.replaceChildren(...list.map((row, index) => {
        const tr =
            el('tr', {
              class:
                  [row.remove && 'removed', index === selected && 'selected'].filter(Boolean).join(
                      ' '),
              'aria-selected': String(index === selected),
            },
               columns.map((c) => {
                 const field = fieldOf(c);
                 const numeric = field?.type === 'integer' || field?.type === 'decimal';
                 return el('td', {
                   class: numeric ? 'numeric' : null,
                   text: shown(field ?? {name: c}, row.values?.[c])
                 });
               }));
        tr.addEventListener('click', () => {
          selected = index;
          paint();
        });
        tr.addEventListener('dblclick', () => {
          selected = index;
          void work(() => edit(index));
        });
        return tr;
      }));
      const off = busy || saved();
      const row = list[selected];
      add.disabled = off || !child.can_add;
      change.disabled = off || !row || Boolean(row.remove) || !child.can_edit;
      remove.disabled = off || !row || !child.can_delete;
      save.disabled = busy;
      if (saved()) save.textContent = 'Return to form';
      cancel.hidden = saved() && !readOnly;
      cancel.disabled = busy;
      if (reports) reports.disabled = busy;
    }

    /** @param {() => Promise<unknown>} job */
    async function work(job) {
      if (busy || closing) return;
      busy = true;
      error.textContent = '';
      paint();
      try {
        await job();
      } catch (e) {
        error.textContent = e instanceof Error ? e.message : String(e);
        if (e instanceof ApiError && e.status === 410) {
          outcome = {error: e};
          closing = true;
          dialog.close();
        } else {
          try {
            const status = await api('GET', base);
            if (!status?.notes)
              close(status?.parent ?? status);
            else
              state = status;
          } catch (again) {
            if (again instanceof ApiError && again.status === 410) {
              outcome = {error: again};
              closing = true;
              dialog.close();
            }
          }
        }
      } finally {
        busy = false;
        if (!closing) paint();
      }
    }

    /** The window's coordinates in the record. */
    function coordinates() {
      return {revision: state?.draft?.revision, serial: state?.serial ?? state?.entry?.serial};
    }

    /**
     * What the window shows of a note's values, as one text.
     * @param {Record<string, unknown>|undefined} values
     */
    function shownOf(values) {
      return JSON.stringify(columns.map((c) => textValue(values?.[c])));
    }

    /**
     * Edits a note in the row editor; -1 adds one. Moving on from the
     * note text edits the next note, or adds one after the last.
     * @param {number} index
     */
    async function edit(index) {
      let at = index;
      // The note the window added by itself after the one just kept, and
      // the values it began with: left as it began when the clerk is done,
      // it is no note of his. A date he changed makes it a reminder.
      let added = false;
      /** @type {string|null} */
      let began = null;
      for (let guard = 0; guard < 256 && !closing; guard++) {
        if (!state?.line) {
          state = await api(
              'POST', `${base}/line/begin`, {...coordinates(), relation, index: at, text: ''});
          began = added ? shownOf(state?.line?.draft?.values) : null;
        }
        if (!state?.line) return;
        const kept = state.line.index;
        const result = await editLine({
          state,
          schema,
          child: /** @type {any} */ (child),
          columns,
          baseURL: base,
          helpBaseURL: `${base}/help`,
          noticeText: fresh ?
              'Keep this note with the new record?' :
              'Keep this row here, then choose Save notes to write the Notes window.',
          notesText: noteText,
          notesReports: options.reports ?? undefined,
          onResult: (next) => {
            state = next;
          },
        });
        if (closing || result?.session) return;
        if (result?.abandoned) {
          await finish(false);
          return;
        }
        state = result;
        const list = rows();
        selected = kept >= 0 && kept < list.length ? kept : list.length - 1;
        paint();
        if (result?.notesDone === true) {
          await finish(true);
          return;
        }
        if (result?.notesDone !== 'next') return;
        const note = list[selected];
        if (noteText && !textValue(note?.values?.[noteText]).trim()) {
          const answer = await commandBox(DONE);
          if (answer.button === 'yes') {
            if (added && !note.remove && began === shownOf(note.values)) {
              state = await api('POST', `${base}/line/remove`, {
                ...coordinates(),
                relation,
                index: selected,
                remove: true,
                text: '',
              });
            }
            await finish(true);
            return;
          }
          at = selected;
          continue;
        }
        added = false;
        const next = list.findIndex((r, i) => i > selected && !r.remove);
        if (next >= 0) {
          at = next;
        } else if (child.can_add) {
          at = -1;
          added = true;
        } else {
          return;
        }
      }
    }

    async function toggleRemove() {
      const row = rows()[selected];
      if (!row) return;
      state = await api('POST', `${base}/line/remove`, {
        ...coordinates(),
        relation,
        index: selected,
        remove: !row.remove,
        text: '',
      });
    }

    /**
     * Closes the window, saving the notes when committing.
     * @param {boolean} commit
     */
    async function finish(commit) {
      const changed = Boolean(state?.line) || JSON.stringify(rows()) !== opening;
      if (!commit && changed && !saved() && !(await confirmDiscard())) return;
      if (commit && changed && noteText) {
        const list = rows().filter((r) => !r.remove);
        for (let i = 0; i < list.length - 1; i++) {
          if (textValue(list[i].values?.[noteText]).trim()) continue;
          await commandBox({
            id: 'notes.empty',
            title: 'Empty Notes line',
            question: `Empty line found: ${i + 1}/${list.length}`,
            buttons: [{id: 'continue', label: 'Continue'}],
            default: 'continue',
            cancel: 'continue',
          });
        }
      }
      const answer = await api(
          'POST', `${base}/close`, {...coordinates(), save: commit && !readOnly && !saved()});
      close(answer);
    }
  });
}
