import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {cardCaption, selectedCard} from '../cards.mjs';

import {fixture} from './fixtures.mjs';

const schema = fixture('schema');
const draft = fixture('draft');
const child = schema.entities.find((/** @type {{name: string}} */ e) => e.name === 'lines');
const rows = draft.lines.order_lines;
const spec = schema.entities[0].forms[1].screens[1].regions[0].lines;

describe('cards', () => {
  test(
      'the caption is the first caption group that is not blank, else the label and number', () => {
        assert.deepEqual(
            rows.map((/** @type {any} */ row) => cardCaption(spec, child, row)),
            ['Screw', 'Bolt M8', 'Nut', 'Line 4', 'Washer', 'Pin']);
        assert.equal(cardCaption(spec, child, {line: -1, values: {item: ' '}}), 'New line');
        assert.equal(cardCaption({...spec, captions: []}, child, rows[1]), 'Line 2');
        assert.equal(
            cardCaption({...spec, captions: [['sku'], ['item']]}, child, rows[0]), 'Screw');
      });

  test(
      'the shown row: the open row, the remembered one, the order source, the first kept, the first',
      () => {
        const removedFirst =
            rows.map((/** @type {any} */ r, /** @type {number} */ i) => ({...r, remove: i < 2}));
        /** @type {[string, any[], object, number|null|undefined, object|null, number|null][]} */
        const cases = [
          ['open row', rows, draft, 4, {relation: 'order_lines', index: 3}, 3],
          ['new open row', rows, draft, 4, {relation: 'order_lines', index: -1}, -1],
          ['open row of another relation', rows, draft, 4, {relation: 'notes', index: 0}, 4],
          ['remembered', rows, draft, 5, null, 5],
          ['remembered row gone', rows, draft, 9, null, 1],
          ['order source', rows, draft, undefined, null, 1],
          ['first kept', removedFirst, {}, null, null, 2],
          ['first', rows.map((/** @type {any} */ r) => ({...r, remove: true})), {}, null, null, 0],
          ['none', [], draft, 0, null, null],
        ];
        for (const [name, list, held, selected, line, expected] of cases)
          assert.equal(selectedCard(list, 'order_lines', held, selected, line), expected, name);
      });
});
