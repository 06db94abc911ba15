// The pure models of Search and Display's Help: the search fields a file
// offers and the column plan of a search field's Help list. Nothing here
// touches the page, so that the models can be tested without one.

/**
 * @typedef {{name: string, title?: string, fields?: string[], source?: string,
 *     relation?: string, descending?: boolean}} SearchKey
 * @typedef {{name: string, label?: string, type?: string, width?: number, scale?: number,
 *     picture?: string, items?: {value: unknown, label: string}[]}} SourceField
 * @typedef {{name: string, label?: string, fields?: SourceField[]|null, list?: string[]|null,
 *     keys?: SearchKey[]|null, entry_order?: SearchKey|null,
 *     get_keys?: {key: string, title?: string, picture?: string, help_keys?: string[],
 *         entry?: object}[]|null}} SearchEntity
 * @typedef {object} SearchField one input of the dialog
 * @property {SearchKey} key
 * @property {string[]} helpKeys
 * @property {string} title
 * @property {string} [type]
 * @property {number} [width]
 * @property {number} [scale]
 * @property {string} [picture]
 * @property {{value: unknown, label: string}[]} [items]
 * @property {boolean} entry the GET runs through a server reader
 * @property {number} [inputSkip]
 * @property {boolean} [unavailable]
 * @typedef {{field: string, title: string, search: number}} PlanColumn
 */

/** @param {SearchField} field */
const firstField = (field) => field.key.fields?.[0] ?? '';

/**
 * The search fields of an entity: one per declared search GET whose key
 * the entity has and whose key's first field exists where the key reads.
 * @param {{entities?: SearchEntity[]|null}} schema
 * @param {SearchEntity} entity
 * @returns {SearchField[]}
 */
export function searchFields(schema, entity) {
  const keys = [...(entity.keys ?? []), ...(entity.entry_order ? [entity.entry_order] : [])];
  /** @type {SearchField[]} */
  const fields = [];
  for (const get of entity.get_keys ?? []) {
    const key = keys.find((k) => k.name === get.key);
    if (!key) continue;
    const source = key.source ? schema.entities?.find((e) => e.name === key.source) : entity;
    const field = source?.fields?.find((f) => f.name === key.fields?.[0]);
    if (!field) continue;
    const labels = (key.fields ?? [])
                       .map((n) => source?.fields?.find((f) => f.name === n))
                       .map((f, i) => f?.label || f?.name || key.fields?.[i] || '');
    fields.push({
      key,
      helpKeys: get.help_keys ?? [],
      title: get.title || key.title || labels.join(', '),
      type: field.type,
      width: field.width,
      scale: field.scale,
      picture: get.picture || field.picture,
      items: field.items,
      entry: Boolean(get.entry),
    });
  }
  return fields;
}

/**
 * The columns and searches of a search field's Help list: the source's
 * list columns, browsed by the field's own key and, without declared Help
 * keys, one alternate key of the same source on another first field.
 * @param {SearchEntity} entity the file searched
 * @param {SearchEntity} source the entity the origin's key reads
 * @param {SearchField[]} fields every search field of the file
 * @param {SearchField} origin
 * @returns {{columns: PlanColumn[], searches: SearchField[], initialColumn: number}}
 */
export function searchHelpModel(entity, source, fields, origin) {
  const sourceOf = (/** @type {SearchField} */ f) => f.key.source || entity.name;
  const relationOf = (/** @type {SearchField} */ f) => f.key.relation || '';
  const shown = (/** @type {string} */ name) => (source.fields ?? []).some((f) => f.name === name);
  const peers = fields.filter(
      (f) => sourceOf(f) === sourceOf(origin) && relationOf(f) === relationOf(origin) &&
          shown(firstField(f)));
  let display =
      [...new Set((source.list?.length ? source.list : origin.key.fields ?? []).filter(shown))];
  /** @type {SearchField[]} */
  let searches;
  if (origin.helpKeys.length) {
    searches = origin.helpKeys.map((name) => peers.find((p) => p.key.name === name))
                   .filter((p) => p !== undefined);
    const firsts = [...new Set(searches.map(firstField))];
    display = [...firsts, ...display.filter((n) => !firsts.includes(n))];
  } else {
    const others =
        peers.filter((p) => p.key.name !== origin.key.name && firstField(p) !== firstField(origin));
    const alternate =
        display.map((c) => others.find((p) => firstField(p) === c)).find(Boolean) ?? others[0];
    searches = alternate ? [origin, alternate] : [origin];
    for (const s of searches)
      if (!display.includes(firstField(s))) display.push(firstField(s));
    searches.sort((a, b) => display.indexOf(firstField(a)) - display.indexOf(firstField(b)));
  }
  const columns = display.map((name) => {
    const search = searches.findIndex((s) => firstField(s) === name);
    const label = source.fields?.find((f) => f.name === name)?.label;
    return {field: name, title: label || searches[search]?.title || name, search};
  });
  return {columns, searches, initialColumn: Math.max(0, searches.indexOf(origin))};
}
