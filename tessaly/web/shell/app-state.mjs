// The controller's shared state: the types of the server's answers the
// controller works with, the state of the page that every part reads and
// changes, the few helpers they all use, and the lookups every part makes
// in it (a file by its name, its orders, the active entry and the text
// typed in its GET). It imports no other part, so that any part may read
// the state at any time.
import {captureActiveInput, inputEdited, inputText} from './forms.mjs';

/**
 * @typedef {import('./forms.mjs').Draft & {revision?: number, version?: number,
 *     deleted_at?: string|null}} Row
 * @typedef {import('./forms.mjs').EntryState & {serial?: number, page?: number, done?: boolean,
 *     ready?: boolean, discarded?: boolean, direction?: number, lookup_new?: boolean,
 *     can_duplicate?: boolean, abort_control?: boolean, question?: any, window?: string}} Entry
 * @typedef {{relation: string, index: number, composed?: boolean, ordered?: boolean,
 *     draft: Row, entry?: Entry|null}} Line
 * @typedef {{draft?: Row|null, entry?: Entry|null, line?: Line|null}} Wire
 * @typedef {{name: string, title?: string, fields?: string[], source?: string,
 *     relation?: string, omit_from_sort?: boolean}} Key
 * @typedef {import('./forms.mjs').SchemaEntity & {keys?: Key[]|null, entry_order?: Key|null,
 *     can_locate?: boolean, can_restore?: boolean, get_keys?: unknown[]|null,
 *     post_display?: boolean,
 *     windows?: FunctionWindow[]|null, forms?: any[]|null,
 *     layouts?: Record<string, {screens?: unknown[]}>}} Entity
 * @typedef {{id: number, key: string, label: string, shortcut?: string, standalone?: boolean}}
 * FunctionWindow
 * @typedef {{entity: string, title?: string, icon?: string, notes?: {relation: string}|null}}
 * FileEntry
 * @typedef {{title?: string, about?: object, durable_save?: boolean, guide?: object|null,
 *     files?: FileEntry[]|null, entities?: Entity[]|null, relations?: {name: string, from:
 *     string, to: string}[]|null}} Schema
 * @typedef {{scope: string, depth?: number, business_date?: string, parents?: unknown[],
 *     current?: Wire|null, view?: any, pending_save?: string}} Context
 * @typedef {{name: string, label?: string, key?: string, enabled?: boolean}} AppCommand
 * @typedef {object} Preference a menu item of the application module
 * @property {string} label
 * @property {() => unknown} [run] may answer a result: `refreshForms`, `navigation`
 * @property {boolean} [disabled]
 * @property {Preference[]} [children]
 * @property {{file: string, key: string}} [viewer] opens that file's standalone window of that key
 * @property {import('./host-file.mjs').HostFileSpec} [file] the item is a host file
 * @property {string} [fileIcon]
 * @typedef {{preferences?: (user: string) => Preference[]|Promise<Preference[]>,
 *     utilities?: Preference[], helpItems?: Preference[], preLogout?: () => unknown,
 *     signedOut?: () => unknown}}
 * Application: `signedOut` runs after the sign-out at Exit in place of the
 * reload; answering true means it has shown a page of its own.
 */

export const TYPING = 'Editing — choose Save to keep your changes.';
export const EXPIRED = 'Session expired — reopen the application.';

/** The controller state of the page. */
export const state = {
  /** @type {Schema|null} */
  schema: null,
  /** @type {Entity|null} */
  entity: null,
  /** @type {Key|null} */
  key: null,
  /** @type {Row|null} */
  row: null,
  /** @type {Entry|null} */
  entry: null,
  /** @type {Line|null} */
  line: null,
  /** @type {any} */
  nav: null,
  form: '',
  page: 0,
  busy: false,
  includeDeleted: false,
  /** @type {any[]} */
  reports: [],
  /** @type {import('./forms.mjs').RenderedInputs} */
  inputs: new Map(),
  /** @type {import('./forms.mjs').RenderedInputs} */
  lineInputs: new Map(),
  /** @type {Record<string, number>} */
  cards: {},
  /** @type {Map<string, string>} */
  layoutTabs: new Map(),
  notice: '',
  /** @type {unknown} */
  report: null,
  /** @type {AppCommand[]} */
  actions: [],
  /** @type {unknown[]} */
  parents: [],
  depth: 1,
  businessDate: '',
  booted: false,
  expired: false,
  signedIn: false,
  manageUsers: false,
  /** The application module, empty until loaded. @type {Application} */
  application: {},
  /** The application's menu items, and Passkeys. @type {Preference[]} */
  preferences: [],
  /**
     @type {import('./host-file.mjs').HostFile|null} the host file shown instead of an engine file
       */
  host: null,
};

const S = state;

export const $ = (/** @type {string} */ id) =>
    /** @type {HTMLElement} */ (document.getElementById(id));
/** @returns {any} */
export const host = () => /** @type {any} */ (window).tessalyHost ?? null;
/** @param {unknown} error */
export const errorText = (error) => (error instanceof Error ? error.message : String(error));

/** @param {string|undefined} name */
export function entityNamed(name) {
  return S.schema?.entities?.find((e) => e.name === name) ?? null;
}

/** @param {Entity} entity */
export function entryOrder(entity) {
  return entity.entry_order ?? entity.keys?.[0] ?? null;
}

/**
 * @param {Entity} entity
 * @param {string|undefined|null} name
 */
export function keyNamed(entity, name) {
  if (!name) return null;
  if (entity.entry_order?.name === name) return entity.entry_order;
  return entity.keys?.find((k) => k.name === name) ?? null;
}

/** The file of the current entity in the schema's file list. */
export function currentFile() {
  return S.schema?.files?.find((f) => f.entity === S.entity?.name) ?? null;
}

/** The active entry: the inline row's, else the record's. */
export function activeEntry() {
  return S.line?.composed && S.line.entry ? S.line.entry : S.entry;
}

/** @param {string} relation */
export function childEntity(relation) {
  const r = S.schema?.relations?.find((x) => x.name === relation && x.from === S.entity?.name);
  return r ? entityNamed(r.to) : null;
}

/**
 * The active GET's typed text: `text` and `edited`, or nothing at a line
 * collection's marker.
 * @param {boolean} row of the inline row
 * @returns {{text?: string, edited?: boolean}}
 */
export function typedInput(row) {
  const entry = row ? S.line?.entry : S.entry;
  const inputs = row ? S.lineInputs : S.inputs;
  const item = entry?.active ? inputs.get(entry.active) : undefined;
  if (!item || item.field.type === 'lines') return {};
  return {text: inputText(item), edited: inputEdited(item)};
}

/** Notes the active input before a request, so that the next render keeps it. */
export function capture() {
  const row = S.line?.composed;
  return captureActiveInput(
      row ? S.lineInputs : S.inputs, row ? S.line?.entry : S.entry,
      /** @type {import('./forms.mjs').Draft} */ (row ? S.line?.draft : S.row));
}

/** The enabled preference items that are host files. */
export function hostItems() {
  return S.preferences.filter((p) => p.file && !p.disabled);
}
