// The choice list of a "COMBOBOX" PICTURE: a select whose first option
// stands for no choice, then the field's items, then the stored text when
// the items do not hold it.
import {el, textValue} from './dom.mjs';

// The no-choice option's value; U+0000 is never part of a stored text.
const NO_CHOICE = '\u0000';

/**
 * @typedef {object} ChoiceField
 * @property {{value: unknown, label: string}[]} [items]
 * @property {boolean} [required]
 */

/** @typedef {HTMLSelectElement & {frameChoice?: {value: () => string}}} ChoiceList */

/**
 * True when a PICTURE, without its function part, is COMBOBOX in any case.
 * @param {string|null|undefined} picture
 */
export function comboPicture(picture) {
  // The function part runs from "@" to the first blank and may hold "!"
  // and digits (as in "@K! " or "@S10 "), not only letters.
  const mask = textValue(picture).replace(/^@[^ ]*(?: |$)/, '').trim();
  return mask.toUpperCase() === 'COMBOBOX';
}

/**
 * The choice list of a field holding `raw`; `attrs` go to the select.
 * @param {ChoiceField} field
 * @param {unknown} raw
 * @param {import('./dom.mjs').Attributes} [attrs]
 * @returns {ChoiceList}
 */
export function choiceControl(field, raw, attrs) {
  const items = field.items ?? [];
  const current = raw === null || raw === undefined ? null : textValue(raw);
  const listed = current !== null && items.some((i) => textValue(i.value) === current);
  const none = current === null || (current === '' && !listed);
  /** @param {string} value @param {string} label @param {boolean} [disabled] */
  const option = (value, label, disabled = false) => {
    const node = /** @type {HTMLOptionElement} */ (el('option', {value, disabled}, label));
    node.selected = none ? value === NO_CHOICE : value === current;
    return node;
  };
  const select = /** @type {ChoiceList} */ (
      el('select', attrs ?? null, option(NO_CHOICE, 'Choose…', Boolean(field.required)),
         items.map((i) => option(textValue(i.value), i.label)),
         none || listed ?
             null :
             option(/** @type {string} */ (current), `Unlisted value: ${current}`, true)));
  select.frameChoice = {value: () => (select.value === NO_CHOICE ? '' : select.value)};
  return select;
}
