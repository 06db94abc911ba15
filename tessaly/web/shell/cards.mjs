// A line collection shown as cards: a tab per row, captioned by the first
// caption group that says something, with the selected row's fields below.
import {button, el, shown, tabStep} from './dom.mjs';

/**
 * @typedef {import('./forms.mjs').WireLine} WireLine
 * @typedef {import('./forms.mjs').SchemaEntity} SchemaEntity
 * @typedef {{relation: string, columns: string[], presentation?: string, captions?: string[][]}}
 * LinesSpec
 * @typedef {{relation: string, index: number}} OpenRow
 */

const SOURCE_DESCRIPTION = 'Current record in the sort order';

/**
 * The row a card collection shows: the open inline row of the relation
 * (-1 for a new one), else the remembered one when it still exists, else
 * the draft's order source, else the first row not removed, else the first
 * row; null when there is none.
 * @param {WireLine[]} rows
 * @param {string} relation
 * @param {{order?: {relation: string, source: (string|null)[]}}} draft
 * @param {number|null|undefined} selected
 * @param {OpenRow|null|undefined} line
 * @returns {number|null}
 */
export function selectedCard(rows, relation, draft, selected, line) {
  if (line && line.relation === relation) return line.index;
  if (selected !== null && selected !== undefined && rows.some((r) => r.line === selected))
    return selected;
  const source = draft.order?.relation === relation ? JSON.stringify(draft.order.source) : null;
  const chosen = rows.find((r) => source !== null && JSON.stringify(r.id) === source) ??
      rows.find((r) => !r.remove) ?? rows[0];
  return chosen ? chosen.line : null;
}

/**
 * The caption of a row's card: the first caption group whose shown values
 * are not all blank, else "New" and the child's label for a new row, else
 * the label and the row number.
 * @param {LinesSpec} spec
 * @param {SchemaEntity} child
 * @param {WireLine} row
 */
export function cardCaption(spec, child, row) {
  const fields = new Map((child.fields ?? []).map((f) => [f.name, f]));
  for (const group of spec.captions ?? []) {
    const values = group.map(
        (name) => shown(fields.get(name), row.values?.[name] ?? row.virtual?.[name]).trim());
    if (values.some((v) => v !== '')) return values.filter((v) => v !== '').join(' ');
  }
  const label = child.label || child.name;
  return row.line < 0 ? `New ${label.toLowerCase()}` : `${label} ${row.line + 1}`;
}

/**
 * @typedef {object} CardsOptions
 * @property {LinesSpec} spec
 * @property {string} [title]
 * @property {boolean} [wide]
 * @property {SchemaEntity} child
 * @property {WireLine[]} rows the rows, a new inline row last with line -1
 * @property {{order?: {relation: string, source: (string|null)[]}}} draft
 * @property {number|null} selected the row shown
 * @property {boolean} editing
 * @property {boolean} blocked busy or asking
 * @property {boolean} active the READ stands on the collection
 * @property {boolean} [canvas] the collection is placed on a layout canvas
 * @property {(row: WireLine|null) => Node} panel the fields of the shown row
 * @property {(index: number) => void} onSelect
 * @property {(index: number) => void} onOpen opens a row inline, -1 a new one
 * @property {(index: number, remove: boolean) => void} onRemove
 */

/**
 * The card collection of a line region.
 * @param {CardsOptions} o
 */
export function renderCards(o) {
  const label = o.child.label || o.child.name;
  const source =
      o.draft.order?.relation === o.spec.relation ? JSON.stringify(o.draft.order.source) : null;
  const current = o.rows.find((r) => r.line === o.selected) ?? null;
  const tabs = o.rows.map((row) => {
    const chosen = row === current;
    const match = source !== null && row.line >= 0 && JSON.stringify(row.id) === source;
    return button(cardCaption(o.spec, o.child, row), () => o.onSelect(row.line), {
      role: 'tab',
      class: [row.remove && 'removed-card', match && 'source-position-card'].filter(Boolean).join(
                 ' ') ||
          null,
      'aria-selected': String(chosen),
      'aria-description': match ? SOURCE_DESCRIPTION : null,
      tabindex: chosen ? 0 : -1,
      'data-line': row.line,
    });
  });
  const strip =
      el('div', {class: 'composition-tabs', role: 'tablist', 'aria-label': o.title || label}, tabs);
  strip.addEventListener('keydown', (e) => {
    const to = tabStep(e, tabs.indexOf(/** @type {HTMLButtonElement} */ (e.target)), tabs.length);
    if (to < 0) return;
    e.preventDefault();
    o.onSelect(o.rows[to].line);
  });
  const rights = (/** @type {WireLine} */ row, /** @type {boolean|undefined} */ right) =>
      Boolean(row.id ? right : o.child.can_add);
  const actions = o.editing ?
      el('div', {class: 'card-actions'},
         cardButton(`Add ${label}`, '+', o, Boolean(o.child.can_add), () => o.onOpen(-1)),
         current && current.line >= 0 ?
             cardButton(
                 current.remove ? 'Undo removal' : `Remove ${label}`, current.remove ? '↶' : '−', o,
                 rights(current, o.child.can_delete),
                 () => o.onRemove(current.line, !current.remove)) :
                                  null) :
                                  null;
  const body =
      !current ? el('p', {class: 'card-empty', text: `No ${label.toLowerCase()} records.`}) : [
        current.remove ?
            el('p', {class: 'card-removed', text: 'Marked for removal when you save.'}) :
            null,
        o.panel(current)
      ];
  const node =
      el('fieldset', {
        class: [
          'frame-region composition-control', o.canvas && 'resource-cards', o.wide && 'wide',
          o.active && 'active-lines'
        ].filter(Boolean)
                   .join(' '),
        'data-relation': o.spec.relation,
        'data-entry-active': o.active ? 'true' : null,
        tabindex: 0,
      },
         o.title ? el('legend', {text: o.title}) : null,
         el('div', {class: 'card-header'}, strip, actions),
         el('div', {class: 'card-panel', role: 'tabpanel'}, body));
  node.addEventListener('keydown', (e) => {
    if (e.target !== node || e.key !== 'Enter' || !o.editing || o.blocked) return;
    e.preventDefault();
    o.onOpen(current && !current.remove ? current.line : -1);
  });
  return node;
}

/**
 * A row action of the cards: its label, or on a canvas its symbol with the
 * label as tooltip.
 * @param {string} label
 * @param {string} symbol
 * @param {CardsOptions} o
 * @param {boolean} allowed
 * @param {() => void} action
 */
function cardButton(label, symbol, o, allowed, action) {
  return button(o.canvas ? symbol : label, action, {
    class: 'line-action',
    'aria-label': label,
    title: o.canvas ? label : null,
    'data-allowed': String(allowed),
    disabled: !allowed || o.blocked,
  });
}
