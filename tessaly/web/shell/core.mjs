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
