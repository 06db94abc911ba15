// The shell's pure models: what a form shows of an entity. Nothing here
// touches the page, so that the models can be tested without one.

/**
 * @typedef {object} Region
 * @property {string} [title]
 * @property {boolean} [wide]
 * @property {string[][]} [rows]
 * @property {{relation: string, columns: string[], presentation?: string, captions?: string[][]}}
 *     [lines]
 * @typedef {{title?: string, regions: Region[]}} Screen
 * @typedef {object} ScrollWindow
 * @property {string} name
 * @property {string} relation
 * @property {string} offset
 * @property {{source: string, fields: string[]}[]} columns
 * @typedef {{name: string, title?: string, screens: Screen[], scroll_windows?: ScrollWindow[]}}
 * Form
 * @typedef {{name: string, label?: string, type?: string}} SchemaField
 * @typedef {{name: string, label?: string, fields?: SchemaField[]|null, forms?: Form[]|null}}
 * Entity
 */

/**
 * The form of an entity shown under a name, and its screen at a page: the
 * form of that name, else the first form, else a form made up of one row of
 * all the entity's fields. The page is clamped to the screens.
 * @param {Entity} entity
 * @param {string|null|undefined} name
 * @param {unknown} page
 * @returns {{form: Form, page: number, screen: Screen|null}}
 */
export function formModel(entity, name, page) {
  const forms = entity.forms ?? [];
  const form = forms.find((f) => f.name === name) ?? forms[0] ?? {
    name: '',
    title: entity.label || entity.name,
    screens:
        [{title: '', regions: [{title: '', rows: [(entity.fields ?? []).map((f) => f.name)]}]}],
  };
  const screens = form.screens ?? [];
  const asked = typeof page === 'number' && Number.isFinite(page) ? Math.trunc(page) : 0;
  const at = Math.max(0, Math.min(asked, screens.length - 1));
  return {form, page: at, screen: screens[at] ?? null};
}

/**
 * @typedef {object} EntryLike
 * @property {string} [active]
 * @property {unknown} [question]
 * @property {unknown} [lookup]
 * @property {boolean} [lookup_new]
 * @property {boolean} [can_duplicate]
 *
 * @typedef {object} CommandState what the availability of the commands depends on
 * @property {boolean} busy
 * @property {{name: string, can_add?: boolean, can_edit?: boolean, can_locate?: boolean,
 *     can_delete?: boolean, can_restore?: boolean, get_keys?: unknown[]|null}|null} entity
 * @property {{id?: unknown[]|null, deleted_at?: string|null}|null} row the shown draft
 * @property {EntryLike|null} entry
 * @property {{relation: string, composed?: boolean, entry?: EntryLike|null}|null} line
 * @property {{first?: boolean, previous?: boolean, next?: boolean, last?: boolean}|null} nav
 * @property {{entity?: string, current?: unknown}[]} reports
 * @property {boolean} report a list report is shown instead of the form
 * @property {{relation: string}|null} notes the file's notes, when it has them
 */

const LINE_MARKER = '$lines.';

/**
 * True when an entry state asks a question or waits for a Help selection.
 * @param {EntryLike|null|undefined} entry
 */
export function entryAsking(entry) {
  if (!entry) return false;
  const lookup = entry.lookup;
  return Boolean(entry.question) || (lookup !== undefined && lookup !== null && lookup !== '') ||
      Boolean(entry.lookup_new);
}

/**
 * Which commands can run now; the menus, the toolbar, the palette and the
 * keys all ask this one table.
 * @param {CommandState} s
 * @returns {Record<string, boolean>}
 */
export function commands(s) {
  const entity = s.entity;
  const idle = !s.busy && !s.entry;
  const editing =
      Boolean(s.entry) && !s.busy && !entryAsking(s.entry) && !entryAsking(s.line?.entry);
  const active = s.line?.composed && s.line.entry ? s.line.entry : s.entry;
  const row = s.report ? null : s.row;
  const saved = Boolean(row?.id?.length);
  const deleted = Boolean(row?.deleted_at);
  const reports = entity ? s.reports.filter((r) => r.entity === entity.name) : [];
  const nav = (/** @type {'first'|'previous'|'next'|'last'} */ way) =>
      idle && saved && Boolean(s.nav?.[way]);
  return {
    new: idle && Boolean(entity?.can_add),
    edit: idle && saved && !deleted && Boolean(entity?.can_edit),
    save: editing,
    cancel: editing,
    lastField: editing,
    locate: idle && Boolean(entity?.can_locate),
    search: idle && Boolean(entity?.get_keys?.length),
    remove: idle && saved && !deleted && Boolean(entity?.can_delete),
    restore: idle && saved && deleted && Boolean(entity?.can_restore),
    first: nav('first'),
    previous: nav('previous'),
    next: nav('next'),
    last: nav('last'),
    printCurrent: idle && saved && reports.some((r) => Boolean(r.current)),
    print: idle && reports.length > 0,
    files: idle,
    utilities: idle,
    forms: idle,
    sort: idle,
    include: idle,
    newSession: (idle && saved) || (editing && (!s.line || Boolean(s.line.composed))),
    duplicate: editing && Boolean(active?.can_duplicate),
    undo: editing && !(active?.active ?? '').startsWith(LINE_MARKER),
    notes: !s.busy && Boolean(s.notes) && Boolean(row) && (saved || Boolean(s.entry)) && !deleted &&
        !entryAsking(s.entry) && !entryAsking(s.line?.entry) &&
        (!s.line || (Boolean(s.line.entry) && s.line.relation !== s.notes?.relation)),
    help: !s.busy,
    exit: !s.busy,
  };
}

/**
 * True when a search text holds a value worth looking up: one of the
 * field's item values, a number other than zero, a logical other than
 * false, or any letter or digit (PICTURE literals alone are empty).
 * @param {{type?: string, items?: {value: unknown}[]}} field
 * @param {string} value
 */
export function searchHasValue(field, value) {
  const text = (/** @type {unknown} */ v) => (v === null || v === undefined ? '' : String(v));
  const trimmed = text(value).trim();
  if ((field.items ?? []).some((i) => text(i.value) === trimmed)) return true;
  if ((field.type === 'integer' || field.type === 'decimal') &&
      /^[-+]?0*\.?0*$/.test(trimmed.replace(/[\s,]/g, '')))
    return false;
  if (field.type === 'bool' && ['false', 'f', '0'].includes(trimmed.toLowerCase())) return false;
  return /[\p{L}\p{N}]/u.test(trimmed);
}

/**
 * The query of one page in a key's order.
 * @param {{name: string}} key
 * @param {'first'|'last'|'after'|'before'} from
 * @param {unknown} [at] the cursor the page starts from
 * @param {boolean} [includeDeleted]
 * @param {number} [limit]
 */
export function searchParams(key, from, at, includeDeleted = false, limit = 1) {
  const query = new URLSearchParams({key: key.name, from, limit: String(limit)});
  if (at !== undefined && at !== null) query.set('at', JSON.stringify(at));
  if (includeDeleted) query.set('deleted', 'all');
  return query;
}
