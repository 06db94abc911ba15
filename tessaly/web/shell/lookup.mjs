// The Help lookup browser: candidate records of a field's Help list in a
// table with one search box per searchable column, paged by keyset
// cursors (never by offsets or totals). Every query aborts the one before
// it and only the newest answer is shown, so fast typing never paints an
// older page over a newer one.
import {choiceControl, comboPicture} from './choice.mjs';
import {dateControl} from './date-picker.mjs';
import {openDialog} from './dialogs.mjs';
import {api, button, el, shown, textValue} from './dom.mjs';
import {bindFieldReader, fieldPicture, focusPictureInput, pictureInputValue} from './picture.mjs';

/**
 * @typedef {{title?: string, type?: string, width?: number, scale?: number, picture?: string,
 *     items?: {value: unknown, label: string}[], field?: string}} SearchColumn
 * @typedef {SearchColumn & {field: string, search?: number}} Column
 * @typedef {{id?: unknown[]|null, version?: number, values?: Record<string, unknown>,
 *     cursor?: unknown[]|null}} PageRow
 * @typedef {object} Page
 * @property {string} [title]
 * @property {Column[]} [columns]
 * @property {SearchColumn[]} [searchColumns]
 * @property {PageRow[]} [rows]
 * @property {boolean} [next]
 * @property {boolean} [previous]
 * @property {number} [selected]
 * @property {boolean} [positioned]
 * @property {number} [column]
 * @property {string} [returns]
 * @property {boolean} [can_zoom]
 * @property {string} [sortDirection]
 * @typedef {{column: number|'auto', text: string, from: string, at: unknown[]|null}} Request
 * @typedef {(request: Request, signal: AbortSignal) => Promise<Page>} Loader
 * @typedef {{column: number, buffers: string[], from?: string, at?: unknown[]|null,
 *     selected?: unknown[]|null}} View
 */

/**
 * The search columns of a page: its own, else its display columns.
 * @param {Page|null} page
 * @returns {SearchColumn[]}
 */
export function searchColumns(page) {
  return page?.searchColumns ?? page?.columns ?? [];
}

/** Pages a Help list by keyset cursors; `view` is told of every change. */
export class KeysetBrowser {
  /**
   * @param {Loader} load
   * @param {(browser: KeysetBrowser) => void} view
   * @param {{autoColumn?: boolean, column?: number, buffers?: string[]}} [options]
   */
  constructor(load, view, options = {}) {
    this.load = load;
    this.view = view;
    this.column = options.column ?? 0;
    /** @type {string[]} */
    this.buffers = [...(options.buffers ?? [])];
    /** @type {Page|null} */
    this.page = null;
    this.selected = -1;
    this.sequence = 0;
    /** @type {Request|null} */
    this.request = null;
    this.busy = false;
    this.closed = false;
    this.autoColumn = Boolean(options.autoColumn);
    this.error = '';
    /** @type {AbortController|null} */
    this.abort = null;
  }

  /**
   * Loads a page: "first" at the active column's text, or "after" and
   * "before" the page shown (or an anchor cursor). Paging waits for no
   * query: while one is in flight it is ignored, so a new column's first
   * page is never paged with the old column's cursor.
   * @param {string} [from]
   * @param {'first'|'last'} [edge] the row selected on arrival
   * @param {unknown[]|null} [anchor]
   */
  async search(from = 'first', edge, anchor) {
    if (this.closed || ((from === 'after' || from === 'before') && this.busy)) return;
    const rows = this.page?.rows ?? [];
    const at = anchor ??
        (from === 'after'      ? rows[rows.length - 1]?.cursor :
             from === 'before' ? rows[0]?.cursor :
                                 null) ??
        null;
    const auto = this.autoColumn && from === 'first';
    /** @type {Request} */
    const request = {
      column: auto ? 'auto' : this.column,
      text: from === 'first' ? this.buffers[this.column] ?? '' : '',
      from,
      at,
    };
    const sequence = ++this.sequence;
    this.abort?.abort();
    const abort = new AbortController();
    this.abort = abort;
    this.request = request;
    this.busy = true;
    this.view(this);
    try {
      const page = await this.load(request, abort.signal);
      if (sequence !== this.sequence || this.closed) return;
      if (auto && Number.isInteger(page.column) && /** @type {number} */ (page.column) >= 0 &&
          /** @type {number} */ (page.column) < searchColumns(page).length) {
        const column = /** @type {number} */ (page.column);
        const text = this.buffers[this.column] ?? '';
        this.buffers = [];
        this.buffers[column] = text;
        this.column = column;
      }
      if (auto) this.autoColumn = false;
      this.page = page;
      this.error = '';
      const count = page.rows?.length ?? 0;
      const backwards = edge === 'last' || (edge === undefined && from === 'before');
      this.selected = !count ? -1 :
          backwards          ? count - 1 :
          edge === 'first'   ? 0 :
                               Math.max(0, Math.min(count - 1, page.selected ?? 0));
    } catch (error) {
      if (sequence !== this.sequence || this.closed || abort.signal.aborted) return;
      this.page = {...(this.page ?? {}), rows: [], next: false, previous: false, positioned: false};
      this.selected = -1;
      this.error = error instanceof Error ? error.message : String(error);
    } finally {
      if (sequence === this.sequence) {
        this.busy = false;
        this.abort = null;
      }
    }
    if (!this.closed) this.view(this);
  }

  /**
   * Makes a column active with a text and searches it.
   * @param {number} column
   * @param {string} text
   */
  set(column, text) {
    this.column = column;
    this.buffers[column] = text;
    return this.search('first');
  }

  /** The selected row, or null. */
  row() {
    return this.page?.rows?.[this.selected] ?? null;
  }

  /** @param {number} index */
  select(index) {
    const count = this.page?.rows?.length ?? 0;
    if (index < 0 || index >= count) return;
    this.selected = index;
    this.view(this);
  }

  /**
   * Moves the selection, loading the neighbouring page past either edge.
   * @param {number} delta
   */
  move(delta) {
    const count = this.page?.rows?.length ?? 0;
    const to = this.selected + delta;
    if (to >= 0 && to < count) return this.select(to);
    if (to >= count && this.page?.next) return this.search('after', 'first');
    if (to < 0 && this.page?.previous) return this.search('before', 'last');
  }

  dispose() {
    this.closed = true;
    this.abort?.abort();
    this.abort = null;
  }
}

/**
 * @typedef {object} BrowseOptions
 * @property {string} [title]
 * @property {Loader} load
 * @property {(row: PageRow, page: Page) => Promise<unknown>|unknown} onChoose
 * @property {string} [seed] the text the first column starts with
 * @property {boolean} [autoColumn] let the server pick the first column
 * @property {import('./dom.mjs').Child} [extraControls]
 * @property {(browser: KeysetBrowser) => void} [bindControls]
 * @property {(row: PageRow, page: Page, view: View) => Promise<{session: unknown}>} [onZoom]
 * @property {View|null} [restore]
 */

/**
 * Shows the lookup browser; answers true when a row was chosen, false when
 * it closed without one, or the zoom's {session}.
 * @param {BrowseOptions} options
 * @returns {Promise<boolean|{session: unknown}>}
 */
export function browseDialog(options) {
  const restore = options.restore ?? null;
  return new Promise((resolve) => {
    /** @type {boolean|{session: unknown}} */
    let outcome = false;
    let inert = false;
    const boxes = el('div', {class: 'lookup-searches'});
    const head = el('tr');
    const body = el('tbody');
    const table =
        el('table', {class: 'lookup-table', tabindex: '0', 'aria-label': options.title || 'Help'},
           el('thead', null, head), body);
    const status = el('p', {class: 'lookup-status', role: 'status'});
    const error = el('p', {class: 'dialog-error', role: 'alert'});
    const previous = button('Previous', () => void browser.search('before'));
    const next = button('Next', () => void browser.search('after'));
    const select = button('Select', () => void choose(), {class: 'primary'});
    const zoom = options.onZoom ? button('F10 Open record', () => void openRecord()) : null;
    const cancel = button('Cancel', () => dialog.close());
    /** @type {(HTMLInputElement|HTMLSelectElement)[]} */
    let inputs = [];
    let boxKey = '';
    let headKey = '';
    /** @type {AbortController} */
    let readers = new AbortController();

    /** @param {KeysetBrowser} b */
    const view = (b) => paint(b);
    const browser = new KeysetBrowser(options.load, view, {
      autoColumn: Boolean(options.autoColumn) && !restore,
      column: restore?.column ?? 0,
      buffers: restore?.buffers ?? [options.seed ?? ''],
    });
    options.bindControls?.(browser);

    const dialog = openDialog(
        options.title || 'Help',
        el('div', {class: 'lookup-body'}, options.extraControls ?? null, boxes,
           el('div', {class: 'lookup-scroll'}, table), status, error,
           el('div', {class: 'lookup-pages'}, previous, next)),
        [select, zoom, cancel], {className: 'frame-dialog lookup-dialog'});
    dialog.addEventListener('close', () => {
      browser.dispose();
      readers.abort();
      resolve(outcome);
    });
    dialog.addEventListener('cancel', (e) => {
      if (inert) e.preventDefault();
    });
    dialog.addEventListener('keydown', onKey);

    /** @param {number} column */
    function activate(column) {
      const input = inputs[column];
      if (!input) return;
      if (column !== browser.column) void browser.set(column, valueOf(input));
      focusInput(input);
    }

    /** @param {HTMLInputElement|HTMLSelectElement} input */
    const valueOf = (input) => input instanceof HTMLSelectElement ?
        /** @type {any} */ (input).frameChoice?.value() ?? input.value :
        pictureInputValue(input);

    /** @param {HTMLInputElement|HTMLSelectElement} input */
    function focusInput(input) {
      if (input instanceof HTMLInputElement)
        focusPictureInput(input);
      else
        input.focus();
    }

    /** @param {Page|null} page */
    function buildBoxes(page) {
      const columns = searchColumns(page);
      const key = JSON.stringify(columns);
      if (key === boxKey) return;
      boxKey = key;
      readers.abort();
      readers = new AbortController();
      boxes.replaceChildren();
      inputs = columns.map((column, index) => {
        const title = column.title || `Column ${index + 1}`;
        const text = browser.buffers[index] ?? '';
        /** @type {HTMLInputElement|HTMLSelectElement} */
        let input;
        if (comboPicture(column.picture)) {
          input =
              choiceControl({items: column.items ?? []}, text, {'aria-label': `Search ${title}`});
          input.addEventListener('change', () => void browser.set(index, valueOf(input)));
        } else {
          const box = /** @type {HTMLInputElement} */ (el('input', {
            type: 'text',
            'aria-label': `Search ${title}`,
            maxlength: column.type === 'text' && column.width ? column.width : null,
          }));
          box.value = text;
          input = box;
          if (fieldPicture(column))
            bindFieldReader(box, column, {search: true, signal: readers.signal});
          box.addEventListener('input', () => void browser.set(index, valueOf(box)));
        }
        input.addEventListener('focus', () => {
          if (index !== browser.column) void browser.set(index, valueOf(input));
        });
        const control = column.type === 'date' && input instanceof HTMLInputElement ?
            dateControl(input) :
            input;
        boxes.append(el('label', {class: 'lookup-search'}, el('span', {text: title}), control));
        return input;
      });
    }

    /** @param {Page|null} page */
    function buildHead(page) {
      const columns = page?.columns ?? [];
      const key = JSON.stringify(columns);
      if (key === headKey) return;
      headKey = key;
      head.replaceChildren(...columns.map((column, index) => {
        const target = column.search ?? (page?.searchColumns ? undefined : index);
        const cell = el('th', {scope: 'col', text: column.title ?? column.field});
        if (target === undefined) return cell;
        cell.tabIndex = 0;
        cell.dataset.search = String(target);
        cell.addEventListener('click', () => activate(target));
        cell.addEventListener('keydown', (e) => {
          if (e.key !== 'Enter' && e.key !== ' ') return;
          e.preventDefault();
          e.stopPropagation();
          activate(target);
        });
        return cell;
      }));
    }

    /** @param {KeysetBrowser} b */
    function paint(b) {
      const page = b.page;
      buildBoxes(page);
      buildHead(page);
      inputs.forEach((input, index) => {
        input.classList.toggle('active-search', index === b.column);
        if (input instanceof HTMLInputElement && document.activeElement !== input &&
            !(/** @type {import('./picture.mjs').BoundInput} */ (input)).framePicture)
          input.value = b.buffers[index] ?? '';
      });
      for (const cell of head.children) {
        const th = /** @type {HTMLElement} */ (cell);
        if (!page?.sortDirection || th.dataset.search === undefined)
          th.removeAttribute('aria-sort');
        else
          th.setAttribute(
              'aria-sort', Number(th.dataset.search) === b.column ? page.sortDirection : 'none');
      }
      const columns = page?.columns ?? [];
      const rows = page?.rows ?? [];
      const cells = columns.map((c) => (c.type ? c : typedColumn(c, rows)));
      body.replaceChildren(
          ...(page && !rows.length && !b.busy ?
                  [el('tr', {class: 'lookup-empty'},
                      el('td',
                         {colspan: Math.max(1, columns.length), text: 'No records available.'}))] :
                  rows.map((row, index) => {
                    const tr =
                        el('tr', {'aria-selected': String(index === b.selected)},
                           cells.map((c) => el('td', {text: shown(c, row.values?.[c.field])})));
                    tr.addEventListener('click', () => {
                      b.select(index);
                      table.focus();
                    });
                    tr.addEventListener('dblclick', () => {
                      b.select(index);
                      void choose();
                    });
                    return tr;
                  })));
      status.textContent = page?.positioned ? 'Positioned near your entry' :
          rows.length                       ? `${rows.length} records shown` :
                                              '';
      if (b.error) error.textContent = b.error;
      enable();
    }

    function enable() {
      const row = browser.row();
      select.disabled = inert || !row || browser.busy;
      if (zoom) zoom.disabled = select.disabled || !browser.page?.can_zoom || !row?.id?.length;
      previous.disabled = inert || !browser.page?.previous;
      next.disabled = inert || !browser.page?.next;
      cancel.disabled = inert;
    }

    async function choose() {
      const row = browser.row();
      if (!row || browser.busy || inert) return;
      inert = true;
      // Keys pressed while the choice is on its way wait for where it lands.
      dialog.setAttribute('aria-busy', 'true');
      enable();
      try {
        await options.onChoose(row, /** @type {Page} */ (browser.page));
        outcome = true;
        dialog.close();
      } catch (e) {
        error.textContent = e instanceof Error ? e.message : String(e);
      } finally {
        inert = false;
        dialog.removeAttribute('aria-busy');
        if (dialog.open) enable();
      }
    }

    async function openRecord() {
      const row = browser.row();
      if (!options.onZoom || !row || zoom?.disabled) return;
      inert = true;
      dialog.inert = true;
      enable();
      try {
        outcome = await options.onZoom(row, /** @type {Page} */ (browser.page), {
          column: browser.column,
          buffers: inputs.map((input, i) => input ? valueOf(input) : browser.buffers[i] ?? ''),
          from: browser.request?.from ?? 'first',
          at: browser.request?.at ?? null,
        });
        dialog.close();
      } catch (e) {
        error.textContent = e instanceof Error ? e.message : String(e);
      } finally {
        inert = false;
        dialog.inert = false;
        if (dialog.open) enable();
      }
    }

    /** @param {KeyboardEvent} e */
    function onKey(e) {
      if (e.ctrlKey || e.metaKey || e.altKey || e.isComposing || inert) return;
      const inSearch = inputs.includes(/** @type {any} */ (e.target));
      /** @type {Record<string, () => void>} */
      const keys = {
        F10: () => void openRecord(),
        Enter: () => void choose(),
        ArrowDown: () => void browser.move(1),
        ArrowUp: () => void browser.move(-1),
        PageDown: () => void browser.search('after'),
        PageUp: () => void browser.search('before'),
      };
      if (!inSearch && inputs.length > 1 && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) {
        const step = e.key === 'ArrowRight' ? 1 : -1;
        keys[e.key] = () => activate((browser.column + step + inputs.length) % inputs.length);
      }
      const run = keys[e.key];
      if (!run || (e.key === 'Enter' && e.target instanceof HTMLButtonElement)) return;
      e.preventDefault();
      e.stopPropagation();
      run();
    }

    void (async () => {
      await browser.search(restore?.from ?? 'first', undefined, restore?.at ?? null);
      const wanted = restore?.selected ? JSON.stringify(restore.selected) : '';
      const at = wanted ?
          (browser.page?.rows ?? []).findIndex((r) => JSON.stringify(r.id) === wanted) :
          -1;
      if (at >= 0) browser.select(at);
      const input = inputs[browser.column];
      if (input && dialog.open) focusInput(input);
    })();
  });
}

/**
 * @typedef {object} FieldHelpOptions
 * @property {string} title
 * @property {string} seed
 * @property {string} helpURL the Help list's route
 * @property {string} selectURL the route a choice is posted to
 * @property {() => Record<string, unknown>} scope the coordinates of the state the list is for,
 *     sent with every load and choice
 * @property {Record<string, string>} [query] further parameters of the loads
 * @property {(answer: any) => string|undefined} adopt installs a choice's answer; answers the
 *     field's refusal, if any
 * @property {boolean} [pending] the READ waits for this selection: closing cancels it
 * @property {BrowseOptions['onZoom']} [onZoom]
 * @property {View|null} [restore]
 */

const STORED_DATE = /^\d{4}-\d{2}-\d{2}$/;

/**
 * A column the page gives without a type (only searchable columns carry
 * one) reads as a date when every value it holds on the page is a stored
 * date, so that it shows in the user's date picture like every other date.
 * @param {Column} column
 * @param {{values?: Record<string, unknown>}[]} rows
 * @returns {Column}
 */
function typedColumn(column, rows) {
  const values = rows.map((r) => textValue(r.values?.[column.field])).filter(Boolean);
  return values.length && values.every((v) => STORED_DATE.test(v)) ? {...column, type: 'date'} :
                                                                      column;
}

/**
 * A field's Help list over its server routes: pages load with the list's
 * scope, a choice posts the row's identity and its value of the page's
 * `returns` column, a refused choice keeps the list open with the refusal,
 * and a pending selection closed without a choice is cancelled.
 * @param {FieldHelpOptions} options
 */
export async function fieldHelp(options) {
  const outcome = await browseDialog({
    title: options.title,
    seed: options.seed,
    autoColumn: true,
    restore: options.restore ?? null,
    onZoom: options.onZoom,
    load: (request, signal) => {
      const query = new URLSearchParams({
        column: String(request.column),
        text: request.text,
        from: request.from,
        ...options.query,
      });
      for (const [name, value] of Object.entries(options.scope())) query.set(name, String(value));
      if (request.at) query.set('at', JSON.stringify(request.at));
      return api('GET', `${options.helpURL}?${query}`, undefined, signal);
    },
    onChoose: async (row, page) => {
      const refusal = options.adopt(await api('POST', options.selectURL, {
        id: row.id ?? [],
        version: row.version,
        value: row.values?.[page.returns ?? ''] ?? null,
        ...options.scope(),
      }));
      if (refusal) throw new Error(refusal);
    },
  });
  if (outcome === false && options.pending)
    options.adopt(await api('POST', options.selectURL, {cancelled: true, ...options.scope()}));
  return outcome;
}
