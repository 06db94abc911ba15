// The small-screen presentation of a layout canvas: while the window is
// narrow or a coarse pointer's, the same field wrappers move out of the
// canvas into collapsible cards, and they go back when it widens again.
import {button, el, tabStep} from './dom.mjs';

/**
 * @typedef {object} MobileSection
 * @property {string} [title]
 * @property {string[]} [fields]
 * @property {string[]} [summary]
 * @property {string} [shortcut]
 * @property {string[]} [compact]
 * @property {boolean} [default_open]
 * @property {string} [tab_group]
 * @property {string} [window]
 * @property {string} [item]
 * @property {string[]} [columns]
 * @property {string} [insert]
 * @property {boolean} [show_empty]
 *
 * @typedef {{id: number, key: string, label: string}} FunctionWindow
 *
 * @typedef {object} MobileOptions
 * @property {HTMLElement} root the canvas
 * @property {MobileSection[]} sections
 * @property {Map<string, import('./forms.mjs').ScrollInfo>} windows
 * @property {Map<string, HTMLElement>} fields rendered field wrappers by name
 * @property {{windows?: FunctionWindow[]}} entity
 * @property {import('./forms.mjs').EntryState|null} [entry]
 * @property {(action: string, target?: string) => void} [onAction]
 * @property {(window: FunctionWindow) => void} [onWindow]
 * @property {boolean} [busy]
 * @property {string} scope
 * @property {boolean} [empty] the form shows no record
 *
 * @typedef {HTMLElement & {setOpen: (open: boolean, user?: boolean) => void}} Card
 */

/** The condition of the small-screen presentation, the style sheet's too. */
export const SMALL_SCREEN = '(max-width: 779px), (pointer: coarse) and (max-width: 1024px)';
const ADDITIONAL = 'Additional fields';

/** What the cards remember, for the scope last shown. */
const remembered = {
  scope: '',
  open: new Set(),
  tabs: new Map()
};

/** The text a wrapper's control shows. @param {HTMLElement} wrapper */
function shownValue(wrapper) {
  const control = wrapper.querySelector('[data-field]');
  if (control instanceof HTMLSelectElement)
    return control.value === '\u0000' ? '' : control.selectedOptions[0]?.textContent ?? '';
  if (control instanceof HTMLInputElement && control.type === 'checkbox')
    return control.checked ? 'Yes' : 'No';
  return /** @type {HTMLInputElement|null} */ (control)?.value ?? '';
}

/** A value counts in a summary only when it holds a letter or a digit. */
const meaningful = (/** @type {string} */ text) => /[\p{L}\p{N}]/u.test(text);

/**
 * Regroups the canvas while the small-screen condition holds; answers the
 * function that stops watching it.
 * @param {MobileOptions} o
 */
export function mobilePresentation(o) {
  if (remembered.scope !== o.scope) {
    remembered.scope = o.scope;
    remembered.open = new Set();
    remembered.tabs = new Map();
    const first = o.sections.find((s) => !s.window);
    if (o.empty && first) remembered.open.add(first.title ?? '');
    for (const s of o.sections)
      if (s.default_open && !s.window) remembered.open.add(s.title ?? '');
  }
  const query = window.matchMedia(SMALL_SCREEN);
  /** @type {(() => void)|null} */
  let restore = null;
  const apply = () => {
    const focused = document.activeElement;
    if (query.matches && !restore) {
      restore = regroup(o);
    } else if (!query.matches && restore) {
      restore();
      restore = null;
    }
    if (focused instanceof HTMLElement && focused !== document.activeElement && focused.isConnected)
      focused.focus({preventScroll: true});
  };
  query.addEventListener('change', apply);
  apply();
  return () => query.removeEventListener('change', apply);
}

/**
 * A collapsible card; when closed its title is followed by the summary.
 * @param {string} title
 * @param {string} summary
 * @param {Node[]} content
 * @param {boolean} open
 * @param {(open: boolean) => void} onToggle
 * @returns {Card}
 */
function card(title, summary, content, open, onToggle) {
  const body = el('div', {class: 'mobile-card-body'}, content);
  const summaryNode = el('span', {class: 'mobile-summary', text: summary});
  const head = button(
      '', () => paint(head.getAttribute('aria-expanded') !== 'true', true),
      {class: 'mobile-card-head'});
  head.append(el('span', {class: 'mobile-title', text: title}), summaryNode);
  const node = /** @type {Card} */ (el('section', {class: 'mobile-card'}, head, body));
  /** @param {boolean} now @param {boolean} [user] */
  const paint = (now, user = false) => {
    head.setAttribute('aria-expanded', String(now));
    body.hidden = !now;
    summaryNode.hidden = now || !summary;
    node.classList.toggle('open', now);
    if (user) onToggle(now);
  };
  paint(open);
  node.setOpen = paint;
  return node;
}

/** @param {string} key @returns {(open: boolean) => void} */
const rememberOpen = (key) => (now) => {
  if (now)
    remembered.open.add(key);
  else
    remembered.open.delete(key);
};

/**
 * Moves the canvas's wrappers into cards; answers the function that puts
 * them back.
 * @param {MobileOptions} o
 */
function regroup(o) {
  const {entry = null} = o;
  const gets = new Set((entry?.fields ?? []).map((f) => f.name));
  const refused = new Set(Object.keys(entry?.issues ?? {}));
  const hot = (/** @type {string} */ name) => entry?.active === name || refused.has(name);
  /** @type {{node: Node, parent: Node, next: Node|null}[]} */
  const moved = [];
  // A node leaves its place as soon as it is noted: the cards take their
  // content in batches, and a sibling noted while the nodes noted before
  // it still stood in place would not be there when it goes back.
  /** @param {Node} node */
  const take = (node) => {
    if (node.parentNode) {
      moved.push({node, parent: node.parentNode, next: node.nextSibling});
      node.parentNode.removeChild(node);
    }
    return node;
  };
  const buttons =
      /** @type {HTMLButtonElement[]} */ ([...o.root.querySelectorAll('.layout-button')]);
  /** @type {Set<string|HTMLElement>} */
  const used = new Set();

  /** A field and the entry actions that target it. @param {string} name @param {boolean} compact */
  const fieldNodes = (name, compact) => {
    const wrapper = o.fields.get(name);
    if (!wrapper || used.has(name)) return [];
    used.add(name);
    wrapper.classList.toggle('mobile-compact', compact);
    const actions = buttons.filter((b) => b.dataset.entryTarget === name && !used.has(b));
    actions.forEach((b) => used.add(b));
    return [take(wrapper), ...actions.map(take)];
  };

  /** @param {MobileSection} s */
  const sectionCard = (s) => {
    const title = s.title ?? '';
    const names = (s.fields ?? []).filter((n) => o.fields.has(n) && !used.has(n));
    const summary = (s.summary ?? [])
                        .flatMap((n) => {
                          const wrapper = o.fields.get(n);
                          return wrapper ? [shownValue(wrapper).trim()] : [];
                        })
                        .filter(meaningful)
                        .join(' · ');
    const holds = names.some(hot);
    const launch = s.shortcut ? o.entity.windows?.find((w) => w.key === s.shortcut) : undefined;
    const content = names.flatMap((n) => fieldNodes(n, (s.compact ?? []).includes(n)));
    if (launch) {
      content.push(button(
          launch.label, () => o.onWindow?.(launch),
          {class: 'mobile-launch', disabled: Boolean(o.busy)}));
    }
    const node =
        card(title, summary, content, remembered.open.has(title) || holds, rememberOpen(title));
    return {node, title, holds};
  };

  /** @param {MobileSection} s */
  const windowSection = (s) => {
    const info = s.window ? o.windows.get(s.window) : undefined;
    if (!info) return null;
    const item = s.item ?? info.name;
    const heading = el(
        'div', {class: 'mobile-window-head'}, el('h3', {text: s.title ?? info.title ?? info.name}));
    /** @type {Node[]} */
    const cards = [];
    let insertAt = '';
    for (let slot = 0; slot < info.visible; slot++) {
      const names = info.columns.flatMap((c) => {
        const name = c.fields[slot];
        return name !== undefined && o.fields.has(name) ? [name] : [];
      });
      const holds = names.some(hot);
      if (!insertAt) insertAt = names.find((n) => gets.has(n)) ?? '';
      if (info.offset + slot >= info.total && !s.show_empty && !holds) continue;
      const bySource = new Map(info.columns.map((c) => [c.source, c.fields[slot]]));
      const values = (s.columns ?? []).flatMap((source, i) => {
        const wrapper = o.fields.get(bySource.get(source) ?? '');
        const value = wrapper ? shownValue(wrapper).trim() : '';
        if (!wrapper || !meaningful(value)) return [];
        const label = wrapper.querySelector('.field-caption')?.textContent ?? '';
        return [i === 0 ? value : `${label} ${value}`];
      });
      const key = `${info.name}/${slot}`;
      cards.push(card(
          `${item} ${info.offset + slot + 1}`, values.join(' · '),
          names.flatMap((n) => fieldNodes(n, false)), remembered.open.has(key) || holds,
          rememberOpen(key)));
    }
    if (s.insert && insertAt) {
      const insert = s.insert;
      heading.append(button(
          `+ Insert ${item.toLowerCase()}`, () => o.onAction?.(insert, insertAt),
          {class: 'mobile-insert', disabled: Boolean(o.busy)}));
    } else if (info.total === 0) {
      heading.append(el('span', {class: 'mobile-none', text: 'None'}));
    }
    const blocked = Boolean(info.busy) || Boolean(info.disabled);
    const pager = info.maximum > 0 ?
        el('div', {class: 'mobile-pager'},
           button(
               'Previous', () => info.move('UP', info.offset - 1),
               {disabled: info.offset <= 0 || blocked}),
           el('span', {text: `${info.offset + 1}–${info.offset + info.visible} of ${info.total}`}),
           button(
               'Next', () => info.move('DOWN', info.offset + 1),
               {disabled: info.offset >= info.maximum || blocked})) :
        null;
    return el('div', {class: 'mobile-window', 'data-window': info.name}, heading, cards, pager);
  };

  /**
   * Cards of one tab group, one shown at a time.
   * @param {{node: Card, title: string, holds: boolean}[]} group
   * @param {string} name
   */
  const tabGroup = (group, name) => {
    let shown = group.find((g) => g.holds) ??
        group.find((g) => g.title === remembered.tabs.get(name)) ?? group[0];
    const tabs = group.map((g) => button(g.title, () => show(g), {role: 'tab'}));
    const strip = el('div', {class: 'mobile-tab-strip', role: 'tablist', 'aria-label': name}, tabs);
    const paint = () => group.forEach((g, i) => {
      g.node.hidden = g !== shown;
      tabs[i].setAttribute('aria-selected', String(g === shown));
      tabs[i].tabIndex = g === shown ? 0 : -1;
    });
    /** @param {typeof shown} g */
    const show = (g) => {
      const open = shown.node.classList.contains('open');
      shown = g;
      remembered.tabs.set(name, g.title);
      g.node.setOpen(open, true);
      paint();
      tabs[group.indexOf(g)].focus();
    };
    strip.addEventListener('keydown', (e) => {
      const to = tabStep(e, group.indexOf(shown), group.length);
      if (to < 0) return;
      e.preventDefault();
      show(group[to]);
    });
    paint();
    return el('div', {class: 'mobile-tabs'}, strip, group.map((g) => g.node));
  };

  /** @type {Node[]} */
  const parts = [];
  for (let i = 0; i < o.sections.length; i++) {
    const s = o.sections[i];
    if (s.window) {
      const node = windowSection(s);
      if (node) parts.push(node);
      continue;
    }
    const group = [s];
    while (s.tab_group && o.sections[i + 1]?.tab_group === s.tab_group && !o.sections[i + 1].window)
      group.push(o.sections[++i]);
    const cards = group.map(sectionCard);
    parts.push(
        cards.length > 1 ? tabGroup(cards, /** @type {string} */ (s.tab_group)) : cards[0].node);
  }
  const rest = [...o.fields.keys()].filter((n) => {
    if (used.has(n)) return false;
    return o.fields.get(n)?.dataset.desktopOnly !== 'true' || gets.has(n) || refused.has(n);
  });
  // The collections have no section of their own: they stay with the rest.
  const collections = [...o.root.querySelectorAll('.layout-collection')];
  const content = [
    ...rest.flatMap((n) => fieldNodes(n, false)),
    ...collections.map(take),
    ...buttons.filter((b) => !used.has(b)).map(take),
  ];
  if (content.length) {
    parts.push(card(
        ADDITIONAL, '', content, remembered.open.has(ADDITIONAL) || rest.some(hot),
        rememberOpen(ADDITIONAL)));
  }
  const view = el('div', {class: 'mobile-presentation'}, parts);
  o.root.classList.add('mobile-active');
  o.root.append(view);
  return () => {
    for (const {node, parent, next} of moved.reverse()) parent.insertBefore(node, next);
    for (const wrapper of o.fields.values()) wrapper.classList.remove('mobile-compact');
    view.remove();
    o.root.classList.remove('mobile-active');
  };
}
