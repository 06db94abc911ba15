import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {searchHasValue, searchParams} from '../core.mjs';
import {searchFields, searchHelpModel} from '../search-help.mjs';

// A customer file searched by number, name and town, and through its
// orders by order number: the orders' keys read another source.
const customers = {
  name: 'customers',
  label: 'Customer',
  list: ['name', 'number', 'phone'],
  fields: [
    {name: 'number', label: 'No.', type: 'integer'},
    {name: 'name', label: 'Name', type: 'text', width: 30},
    {name: 'town', label: '', type: 'text'},
    {name: 'phone', label: 'Phone', type: 'text'},
    {name: 'vip', label: 'VIP', type: 'bool'},
  ],
  keys: [
    {name: 'by_number', fields: ['number']},
    {name: 'by_name', title: 'Name order', fields: ['name', 'number']},
    {name: 'by_town', fields: ['town', 'name']},
    {name: 'by_phone', fields: ['phone']},
    {name: 'by_order', fields: ['order_no'], source: 'orders', relation: 'customer_orders'},
    {name: 'no_field', fields: ['missing']},
  ],
  get_keys: [
    {key: 'by_number'},
    {key: 'by_name', title: 'Customer name', picture: '@!'},
    {key: 'by_town'},
    {key: 'by_phone', help_keys: ['by_phone', 'by_name']},
    {key: 'by_order', entry: {when: 'w'}},
    {key: 'no_field'},
    {key: 'unknown'},
  ],
};
const orders = {
  name: 'orders',
  fields: [{name: 'order_no', label: 'Order', type: 'integer', picture: '99999'}],
};
const schema = {
  entities: [customers, orders]
};
const fields = searchFields(schema, customers);
const named = (/** @type {string} */ key) =>
    /** @type {import('../search-help.mjs').SearchField} */ (
        fields.find((f) => f.key.name === key));

describe('search fields', () => {
  test('one per search GET whose key and first field exist, titled and typed', () => {
    assert.deepEqual(fields.map((f) => [f.key.name, f.title, f.type, f.picture ?? null, f.entry]), [
      ['by_number', 'No.', 'integer', null, false],
      ['by_name', 'Customer name', 'text', '@!', false],
      ['by_town', 'town, Name', 'text', null, false],
      ['by_phone', 'Phone', 'text', null, false],
      ['by_order', 'Order', 'integer', '99999', true],
    ]);
  });
});

describe('search values', () => {
  test('zero numbers, false logicals and bare literals are empty; item values are not', () => {
    /** @type {[object, string, boolean][]} */
    const cases = [
      [{type: 'integer'}, '0', false],
      [{type: 'decimal'}, '-0.00', false],
      [{type: 'decimal'}, '.0', false],
      [{type: 'decimal'}, ' 1,000.00 ', true],
      [{type: 'integer'}, '-3', true],
      [{type: 'bool'}, 'false', false],
      [{type: 'bool'}, 'F', false],
      [{type: 'bool'}, '0', false],
      [{type: 'bool'}, 'T', true],
      [{type: 'text'}, '  -  /  ', false],
      [{type: 'text'}, '', false],
      [{type: 'text'}, 'é', true],
      [{type: 'date'}, '  /  /    ', false],
      [{type: 'integer', items: [{value: 0}]}, '0', true],
      [{type: 'text', items: [{value: '-'}]}, ' - ', true],
    ];
    for (const [field, value, expected] of cases)
      assert.equal(searchHasValue(field, value), expected, `${JSON.stringify(field)} ${value}`);
  });

  test('a page query names the key, the edge, the cursor and the deleted scope', () => {
    const key = {name: 'by_name', fields: ['name']};
    /** @type {[Parameters<typeof searchParams>, Record<string, string>][]} */
    const cases = [
      [[key, 'first'], {key: 'by_name', from: 'first', limit: '1'}],
      [
        [key, 'after', ['Ann', 3], true, 25],
        {key: 'by_name', from: 'after', limit: '25', at: '["Ann",3]', deleted: 'all'}
      ],
      [[key, 'last', null, false, 2], {key: 'by_name', from: 'last', limit: '2'}],
    ];
    for (const [args, expected] of cases)
      assert.deepEqual(Object.fromEntries(searchParams(...args)), expected);
  });
});

describe('search Help columns', () => {
  /** @param {ReturnType<typeof searchHelpModel>} plan */
  const shape = (plan) => ({
    columns: plan.columns.map((c) => `${c.field}:${c.title}:${c.search}`),
    searches: plan.searches.map((s) => s.key.name),
    initial: plan.initialColumn,
  });

  test('the list columns, the origin and one alternate ordered as the columns stand', () => {
    /** @type {[string, object][]} */
    const cases = [
      // The alternate is the first list column of another key: the name.
      [
        'by_number', {
          columns: ['name:Name:0', 'number:No.:1', 'phone:Phone:-1'],
          searches: ['by_name', 'by_number'],
          initial: 1,
        }
      ],
      // From the name, the first list column of another key is the number.
      [
        'by_name', {
          columns: ['name:Name:0', 'number:No.:1', 'phone:Phone:-1'],
          searches: ['by_name', 'by_number'],
          initial: 0,
        }
      ],
      // The town is not listed: its column is appended, after the alternate.
      [
        'by_town', {
          columns: ['name:Name:0', 'number:No.:-1', 'phone:Phone:-1', 'town:town, Name:1'],
          searches: ['by_name', 'by_town'],
          initial: 1,
        }
      ],
      // Declared Help keys come in their order, their fields first.
      [
        'by_phone', {
          columns: ['phone:Phone:0', 'name:Name:1', 'number:No.:-1'],
          searches: ['by_phone', 'by_name'],
          initial: 0,
        }
      ],
    ];
    for (const [key, expected] of cases)
      assert.deepEqual(
          shape(searchHelpModel(customers, customers, fields, named(key))), expected, key);
  });

  test('a key of another source has only the peers of that source and relation', () => {
    assert.deepEqual(shape(searchHelpModel(customers, orders, fields, named('by_order'))), {
      columns: ['order_no:Order:0'],
      searches: ['by_order'],
      initial: 0,
    });
  });
});
