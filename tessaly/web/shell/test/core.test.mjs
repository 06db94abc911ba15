import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {formModel} from '../core.mjs';

import {fixture} from './fixtures.mjs';

const schema = fixture('schema');
const orders = schema.entities.find((/** @type {{name: string}} */ e) => e.name === 'orders');

describe('form model', () => {
  test('the named form, else the first, with the page clamped to its screens', () => {
    /** @type {[string|null, unknown, string, number][]} */
    const cases = [
      ['detail', 1, 'detail', 1],
      ['detail', 7, 'detail', 1],
      ['detail', -2, 'detail', 0],
      ['detail', '1', 'detail', 0],
      ['detail', NaN, 'detail', 0],
      ['detail', 1.9, 'detail', 1],
      ['missing', 1, 'main', 1],
      [null, undefined, 'main', 0],
    ];
    for (const [name, page, form, at] of cases) {
      const model = formModel(orders, name, page);
      assert.deepEqual(
          [model.form.name, model.page, model.screen], [form, at, model.form.screens[at]],
          `${name} ${String(page)}`);
    }
  });

  test('an entity without forms gets one row of all its fields under its label', () => {
    const model = formModel(
        {name: 'notes', label: 'Note', fields: [{name: 'code'}, {name: 'text'}]}, 'main', 3);
    assert.deepEqual(model, {
      form: {
        name: '',
        title: 'Note',
        screens: [{title: '', regions: [{title: '', rows: [['code', 'text']]}]}]
      },
      page: 0,
      screen: {title: '', regions: [{title: '', rows: [['code', 'text']]}]},
    });
  });
});
