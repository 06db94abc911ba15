// Host files: small files the host keeps rather than the engine (an
// application module describes each), shown and edited with the shell's
// ordinary record commands. The rows are read again before every move, so
// that the shown row is always the host's own.
import {confirmDiscard} from './dialogs.mjs';
import {browseDialog} from './lookup.mjs';

/**
 * @typedef {{id: unknown, values?: Record<string, unknown>}} HostRow
 * @typedef {{fields: HTMLElement, changes: () => unknown}} HostEditor
 * @typedef {object} HostFileSpec
 * @property {string} name
 * @property {string} [title]
 * @property {{field: string, title?: string}[]} [columns]
 * @property {() => Promise<HostRow[]>|HostRow[]} load
 * @property {(row: HostRow|null, editing: boolean) => HostEditor} editor
 * @property {(patch: unknown) => Promise<{id: unknown}>|{id: unknown}} save
 */

const same = (/** @type {unknown} */ a, /** @type {unknown} */ b) =>
    JSON.stringify(a) === JSON.stringify(b);

/** A host file opened as the current file of the page. */
export class HostFile {
  /**
   * @param {HostFileSpec} spec
   * @param {string} label
   */
  constructor(spec, label) {
    this.spec = spec;
    this.entity = {
      name: spec.name,
      label,
      forms: [{name: '', title: spec.title ?? label, screens: []}]
    };
    /** @type {HostRow[]} */
    this.rows = [];
    this.index = -1;
    /** @type {'IDLE'|'ADD'|'EDIT'} */
    this.mode = 'IDLE';
    /** @type {HostEditor|null} */
    this.editor = null;
  }

  /** Reads the rows; the current one is the last. */
  async open() {
    await this.reload();
    this.index = this.rows.length - 1;
  }

  async reload() {
    this.rows = [...(await this.spec.load())];
  }

  current() {
    return this.rows[this.index] ?? null;
  }

  /** The work area: the editor's fields, read only at rest. */
  display() {
    this.editor ??= this.spec.editor(this.current(), false);
    return this.editor.fields;
  }

  /**
   * Which commands a host file offers now.
   * @param {boolean} busy
   * @returns {Record<string, boolean>}
   */
  commands(busy) {
    if (busy) return {};
    if (this.mode !== 'IDLE') return {save: true, cancel: true, help: true};
    const last = this.rows.length - 1;
    return {
      files: true,
      utilities: true,
      exit: true,
      help: true,
      new: true,
      edit: Boolean(this.current()),
      search: true,
      first: this.index > 0,
      previous: this.index > 0,
      next: this.index >= 0 && this.index < last,
      last: this.index >= 0 && this.index < last,
    };
  }

  /** @param {boolean} fresh */
  begin(fresh) {
    this.mode = fresh ? 'ADD' : 'EDIT';
    this.editor = this.spec.editor(fresh ? null : this.current(), true);
  }

  /**
   * Saves the editor's changes, reads the rows again and makes the saved
   * row current; answers the status message. An editor that reports no
   * changes only leaves edit mode.
   */
  async save() {
    const editor = /** @type {HostEditor} */ (this.editor);
    const form = editor.fields instanceof HTMLFormElement ? editor.fields :
                                                            editor.fields.querySelector('form');
    if (form && !form.reportValidity()) return '';
    const patch = editor.changes();
    if (!patch) {
      this.leave();
      return '';
    }
    const saved = await this.spec.save(patch);
    // The editor goes at once: no retryable Add or typed secret stays in it.
    this.leave();
    await this.reload();
    const at = this.rows.findIndex((r) => same(r.id, saved?.id));
    this.index = at >= 0 ? at : this.rows.length - 1;
    return 'Saved.';
  }

  /** Leaves an edit, after the discard question when there are changes; false to stay. */
  async cancel() {
    if (this.editor?.changes() && !(await confirmDiscard())) return false;
    this.leave();
    return true;
  }

  leave() {
    this.mode = 'IDLE';
    this.editor = null;
  }

  /**
   * Moves relative to the current row's identity in the rows read again.
   * @param {'first'|'previous'|'next'|'last'} way
   */
  async move(way) {
    const id = this.current()?.id;
    await this.reload();
    const at = Math.max(0, this.rows.findIndex((r) => same(r.id, id)));
    const to = {first: 0, previous: at - 1, next: at + 1, last: this.rows.length - 1}[way];
    this.index = Math.max(0, Math.min(this.rows.length - 1, to));
    this.editor = null;
  }

  /** Search and Display over the host file's declared columns; the chosen row becomes current. */
  async search() {
    await this.reload();
    const columns = (this.spec.columns ?? []).map((c) => ({field: c.field, title: c.title}));
    const rows = this.rows.map((r, i) => ({id: [String(i)], values: r.values ?? {}}));
    const chosen = await browseDialog({
      title: `Search and Display — ${this.spec.title ?? this.entity.label}`,
      load: async (request) => {
        const column = typeof request.column === 'number' ? request.column : 0;
        const field = columns[column]?.field ?? '';
        const wanted = request.text.trim().toUpperCase();
        const found =
            rows.filter((r) => String(r.values[field] ?? '').trim().toUpperCase().includes(wanted));
        return {columns, rows: found};
      },
      onChoose: (row) => {
        this.index = Number(row.id?.[0]);
        this.editor = null;
      },
    });
    return chosen === true;
  }
}

/**
 * Opens a host file as the page's current entity.
 * @param {HostFileSpec} spec
 * @param {string} label
 */
export async function openHostFile(spec, label) {
  const file = new HostFile(spec, label);
  await file.open();
  return file;
}
