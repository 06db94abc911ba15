// The layout canvas: a legacy screen's rectangles, scaled to the window.
// The already rendered field wrappers, collections and buttons are placed
// where the design put them; the READ order and the readers stay as they
// are. Each placed control also gets a flow rank, the order in which the
// small-screen style sheet stacks them.
import {button, el, tabStep} from './dom.mjs';
import {scrollBar} from './scrollbar.mjs';

/**
 * @typedef {object} Control
 * @property {string} [id]
 * @property {string} kind
 * @property {[number, number, number, number]} bounds x, y, width, height in the parent's units
 * @property {string} [field]
 * @property {boolean} [desktop_only]
 * @property {string} [relation]
 * @property {string} [action]
 * @property {string} [target]
 * @property {string} [text]
 * @property {string} [title]
 * @property {string} [window]
 * @property {'start'|'center'|'end'} [align]
 * @property {number} [header]
 * @property {Control[]} [controls]
 * @property {{id: string, title?: string, controls?: Control[]}[]} [pages]
 *
 * @typedef {object} Canvas
 * @property {number} width
 * @property {number} height
 * @property {number} font_size
 * @property {boolean} [float]
 * @property {boolean} [fill_width]
 * @property {Control[]} [controls]
 * @property {object[]} [mobile]
 *
 * @typedef {import('./forms.mjs').ScrollInfo} ScrollInfo
 *
 * @typedef {object} CanvasOptions
 * @property {Canvas} canvas
 * @property {Map<string, HTMLElement>} fields rendered field wrappers by field name
 * @property {Map<string, HTMLElement>} collections rendered collections by relation
 * @property {import('./forms.mjs').EntryState|null} [entry]
 * @property {boolean} [busy]
 * @property {(field: string) => unknown} [onJump]
 * @property {(action: string, target?: string) => void} [onAction]
 * @property {Map<string, string>} [tabs] the shown page of each tabs control, kept across renders
 * @property {string} [scope] the entity, form and page the layout shows
 * @property {Map<string, ScrollInfo>} [windows] by name
 */

// The ranks leave room for a control just before and just after another.
const RANK_STEP = 3;
const MIN_SCALE = 0.75;
const MIN_FONT_PX = 12;
const FIT_MARGIN_PX = 24;
// A long text never shrinks below this share of its normal font size.
const MIN_TEXT_SCALE = 0.75;
const LINES_PREFIX = '$lines.';

/** @param {number} part @param {number} whole */
const percent = (part, whole) => `${whole ? (part / whole) * 100 : 0}%`;

/**
 * Places a canvas's controls.
 * @param {CanvasOptions} o
 * @returns {{node: HTMLElement, dispose: () => void}}
 */
export function renderCanvas(o) {
  const {canvas, entry = null, busy = false} = o;
  const windows = o.windows ?? new Map();
  const gets = (entry?.fields ?? []).map((f) => f.name);
  const asking = Boolean(entry?.question) || entry?.lookup !== undefined;
  const fieldWindow = new Map();
  for (const w of windows.values())
    for (const column of w.columns)
      for (const name of column.fields) fieldWindow.set(name, w);

  /** @type {Map<string, number>} */
  const fieldRanks = new Map();
  /** @type {Map<string, number>} */
  const windowRanks = new Map();
  let next = 0;
  const take = () => (next += RANK_STEP);
  /** @type {{node: HTMLElement, control: Control, siblings: Control[]}[]} */
  const outlines = [];
  /** @type {{node: HTMLElement, target: string}[]} */
  const targeted = [];
  /** @type {Map<Control, HTMLElement>} */
  const placedNodes = new Map();

  /** @param {HTMLElement} node @param {number} rank */
  const setRank = (node, rank) => node.style.setProperty('--flow', String(rank));

  /**
   * @param {Control} control
   * @param {number} width the parent's design width
   * @param {number} height the parent's design height
   * @param {Control[]} siblings
   * @returns {HTMLElement|null}
   */
  const place = (control, width, height, siblings) => {
    const node = build(control, siblings);
    if (!node) return null;
    const [x, y, w, h] = control.bounds;
    node.classList.add('layout-control');
    node.style.left = percent(x, width);
    node.style.top = percent(y, height);
    node.style.width = percent(w, width);
    node.style.height = percent(h, height);
    placedNodes.set(control, node);
    return node;
  };

  /** @param {Control[]} controls @param {number} width @param {number} height */
  const placeAll = (controls, width, height) =>
      controls.map((c) => place(c, width, height, controls)).filter((n) => n !== null);

  /** @param {Control} control @param {Control[]} siblings @returns {HTMLElement|null} */
  const build = (control, siblings) => {
    const [, , w, h] = control.bounds;
    switch (control.kind) {
      case 'field': {
        const node = control.field ? o.fields.get(control.field) : undefined;
        if (!node || !control.field) return null;
        node.classList.add('layout-field');
        if (control.desktop_only) node.dataset.desktopOnly = 'true';
        rankField(control.field, node);
        return node;
      }
      case 'collection': {
        const node = control.relation ? o.collections.get(control.relation) : undefined;
        if (!node) return null;
        node.classList.add('layout-collection');
        setRank(node, take());
        return node;
      }
      case 'button': {
        const node = actionButton(control);
        if (control.target)
          targeted.push({node, target: control.target});
        else
          setRank(node, take());
        return node;
      }
      case 'scrollbar': {
        const info = control.window ? windows.get(control.window) : undefined;
        if (!info) return null;
        const node = scrollBar({...info, title: control.title || info.title});
        node.classList.add('layout-scrollbar');
        const rank = windowRanks.get(info.name) ?? take();
        windowRanks.set(info.name, rank);
        setRank(node, rank);
        return node;
      }
      case 'label': {
        const node = el('div', {class: 'layout-label', text: control.text ?? ''});
        node.style.textAlign = control.align ?? 'start';
        setRank(node, take());
        return node;
      }
      case 'panel':
      case 'frame': {
        const inner = control.controls ?? [];
        const node = el('div', {class: `layout-${control.kind}`});
        if (control.kind === 'frame' && control.text)
          node.append(el('span', {class: 'layout-caption', text: control.text}));
        if (control.kind === 'frame' && !inner.length) {
          node.classList.add('layout-outline');
          outlines.push({node, control, siblings});
          return node;
        }
        const children = placeAll(inner, w, h);
        node.append(...children);
        rankContainer(node, children);
        return node;
      }
      case 'tabs':
        return tabsControl(control);
      default:
        throw new Error(`Unsupported layout control ${control.kind}`);
    }
  };

  /** @param {HTMLElement} node @param {HTMLElement[]} children */
  const rankContainer = (node, children) => {
    const ranks =
        children.map((c) => Number(c.style.getPropertyValue('--flow'))).filter((r) => r > 0);
    setRank(node, ranks.length ? Math.min(...ranks) : take());
  };

  /** @param {string} name @param {HTMLElement} node */
  const rankField = (name, node) => {
    const w = fieldWindow.get(name);
    if (w && !windowRanks.has(w.name)) {
      // The window's GETs go row by row: the first slot of every column,
      // then the second, and so on; then the window itself.
      for (let slot = 0; slot < w.visible; slot++)
        for (const column of w.columns)
          if (column.fields[slot] !== undefined) fieldRanks.set(column.fields[slot], take());
      windowRanks.set(w.name, take());
    }
    if (!fieldRanks.has(name)) fieldRanks.set(name, take());
    setRank(node, /** @type {number} */ (fieldRanks.get(name)));
  };

  /** @param {Control} control */
  const actionButton = (control) => {
    const action = control.action ?? '';
    const shortcut = entry?.shortcuts?.find((s) => s.name === action);
    const label = control.text || shortcut?.label || action;
    const allowed = Boolean(entry) &&
        ((control.target !== undefined && gets.includes(control.target)) || Boolean(shortcut));
    return button(label, () => o.onAction?.(action, control.target), {
      class: 'entry-action layout-button',
      title: control.title || label,
      'data-entry-action': action,
      'data-entry-target': control.target ?? null,
      'data-allowed': String(allowed),
      disabled: !allowed || busy || asking,
    });
  };

  /** @param {Control} control */
  const tabsControl = (control) => {
    const [, , w, h] = control.bounds;
    const header = control.header ?? canvas.font_size * 2;
    const pages = control.pages ?? [];
    const key = `${o.scope ?? ''}/${control.id ?? ''}`;
    /** @param {Control[]} list @returns {string[]} */
    const fieldsOf = (list) => list.flatMap(
        (c) =>
            [...(c.kind === 'field' && c.field ? [c.field] : []),
             ...(c.kind === 'collection' && c.relation ? [LINES_PREFIX + c.relation] : []),
             ...fieldsOf(c.controls ?? []),
             ...(c.pages ?? []).flatMap((p) => fieldsOf(p.controls ?? [])),
    ]);
    const holding =
        pages.find((p) => entry?.active && fieldsOf(p.controls ?? []).includes(entry.active));
    const remembered = pages.find((p) => p.id === o.tabs?.get(key));
    let shownPage = (holding ?? remembered ?? pages[0])?.id;
    const strip = el('div', {class: 'layout-tab-strip', role: 'tablist'});
    strip.style.height = percent(header, h);
    const bodies = pages.map((p) => {
      const children = placeAll(p.controls ?? [], w, h - header);
      const collections = (p.controls ?? []).filter((c) => c.kind === 'collection');
      const page =
          el('div', {
            class: collections.length === 1 && (p.controls ?? []).length === 1 ?
                'layout-tab-page single-collection' :
                'layout-tab-page',
            role: 'tabpanel',
            'data-page': p.id,
          },
             children);
      page.style.top = percent(header, h);
      page.style.height = percent(h - header, h);
      return page;
    });
    const tabButtons = pages.map((p, i) => button(p.title ?? p.id, () => choose(i), {
                                   role: 'tab',
                                   'data-page': p.id,
                                   disabled: busy,
                                 }));
    strip.append(...tabButtons);
    const paint = () => {
      pages.forEach((p, i) => {
        const chosen = p.id === shownPage;
        tabButtons[i].setAttribute('aria-selected', String(chosen));
        tabButtons[i].tabIndex = chosen ? 0 : -1;
        bodies[i].hidden = !chosen;
      });
    };
    /** @param {number} i */
    const choose = (i) => {
      const p = pages[i];
      if (!p || busy) return;
      if (entry) {
        const on = new Set(fieldsOf(p.controls ?? []));
        const first = gets.find((g) => on.has(g));
        if (first) o.onJump?.(first);
        return;
      }
      shownPage = p.id;
      o.tabs?.set(key, p.id);
      paint();
      tabButtons[i].focus();
    };
    strip.addEventListener('keydown', (e) => {
      const to =
          tabStep(e, tabButtons.indexOf(/** @type {HTMLButtonElement} */ (e.target)), pages.length);
      if (to < 0) return;
      e.preventDefault();
      choose(to);
    });
    paint();
    const node =
        el('div', {class: 'layout-tabs', 'data-layout-tabs': control.id ?? null}, strip, bodies);
    rankContainer(node, bodies.flatMap((b) => /** @type {HTMLElement[]} */ ([...b.children])));
    return node;
  };

  const body = el(
      'div', {class: 'layout-body'}, placeAll(canvas.controls ?? [], canvas.width, canvas.height));

  // Buttons follow their targets; outlines come just before the first
  // control whose centre they enclose.
  for (const {node, target} of targeted) {
    const rank = fieldRanks.get(target);
    setRank(node, rank === undefined ? take() : rank + 1);
  }
  for (const {node, control, siblings} of outlines) {
    const [x, y, w, h] = control.bounds;
    const inside = siblings.find((s) => {
      if (!['field', 'collection', 'tabs', 'panel', 'button'].includes(s.kind) ||
          !placedNodes.has(s))
        return false;
      const cx = s.bounds[0] + s.bounds[2] / 2;
      const cy = s.bounds[1] + s.bounds[3] / 2;
      return cx >= x && cx <= x + w && cy >= y && cy <= y + h;
    });
    const rank = inside ? Number(placedNodes.get(inside)?.style.getPropertyValue('--flow')) : NaN;
    setRank(node, Number.isFinite(rank) && rank > 0 ? rank - 1 : take());
  }

  const floating = Boolean(canvas.float) && !canvas.fill_width;
  const root =
      el('div', {
        class: floating ? 'frame-layout floating-layout' : 'frame-layout',
        'data-layout-scope': o.scope ?? '',
      },
         body);
  root.style.aspectRatio = `${canvas.width} / ${canvas.height}`;
  if (floating) root.style.setProperty('--canvas-ratio', String(canvas.width / canvas.height));

  const fit = fitter(root, body, canvas);
  return {node: root, dispose: fit};
}

/**
 * Keeps a canvas sized to its container and the window, at most once per
 * animation frame; answers the function that stops it.
 * @param {HTMLElement} root
 * @param {HTMLElement} body
 * @param {Canvas} canvas
 */
function fitter(root, body, canvas) {
  let frame = 0;
  /** @type {HTMLElement | null} */
  let watched = null;
  const run = () => {
    frame = 0;
    if (!root.isConnected) return;
    // The canvas is made before it is placed, and its own box is set in
    // pixels here, so a container resized alone is seen only through the
    // container, which is known once the canvas is in the page.
    if (root.parentElement !== watched) {
      if (watched) observer.unobserve(watched);
      watched = root.parentElement;
      if (watched) observer.observe(watched);
    }
    if (getComputedStyle(body).position === 'static') {
      root.style.width = root.style.height = body.style.fontSize = '';
      return;
    }
    const container = root.parentElement;
    const containerWidth = container ? container.clientWidth : root.clientWidth;
    const status = document.querySelector('.record-status');
    const statusHeight = status ? status.getBoundingClientRect().height : 0;
    const below =
        window.innerHeight - root.getBoundingClientRect().top - statusHeight - FIT_MARGIN_PX;
    const available =
        Math.max(canvas.height * Math.max(MIN_SCALE, MIN_FONT_PX / canvas.font_size), below);
    const ratio = canvas.width / canvas.height;
    const width = canvas.fill_width ? containerWidth : Math.min(containerWidth, available * ratio);
    const height = canvas.fill_width ? Math.min(available, width / ratio) : width / ratio;
    root.style.width = `${width}px`;
    root.style.height = `${height}px`;
    root.style.marginInline = canvas.fill_width ? '' : 'auto';
    const scale = Math.min(width / canvas.width, height / canvas.height);
    body.style.fontSize = `${scale * canvas.font_size}px`;
    shrink(/** @type {HTMLInputElement[]} */ (
        [...body.querySelectorAll('input[type="text"], input:not([type])')]));
  };
  const schedule = () => {
    if (!frame) frame = requestAnimationFrame(run);
  };
  const observer = new ResizeObserver(schedule);
  observer.observe(root);
  const onInput = (/** @type {Event} */ e) => {
    if (e.target instanceof HTMLInputElement) shrink([e.target]);
  };
  window.addEventListener('resize', schedule);
  body.addEventListener('input', onInput);
  schedule();
  return () => {
    observer.disconnect();
    window.removeEventListener('resize', schedule);
    body.removeEventListener('input', onInput);
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
  };
}

/**
 * Gives each text input whose text is wider than its box a smaller font,
 * down to a floor, without changing its box. The inputs are reset, then
 * measured, then set, so that the page is laid out once for all of them.
 * @param {HTMLInputElement[]} inputs
 */
function shrink(inputs) {
  for (const input of inputs) input.style.fontSize = '';
  const sizes = inputs.map((input) => {
    const normal = parseFloat(getComputedStyle(input).fontSize);
    const room = input.clientWidth;
    const wide = input.scrollWidth;
    return normal && room > 0 && wide > room ? normal * Math.max(MIN_TEXT_SCALE, room / wide) : 0;
  });
  inputs.forEach((input, i) => {
    if (sizes[i]) input.style.fontSize = `${sizes[i]}px`;
  });
}
