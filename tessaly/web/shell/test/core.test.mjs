import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {commands, formModel} from '../core.mjs';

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

describe('command availability', () => {
  const entity = {
    name: 'orders',
    can_add: true,
    can_edit: true,
    can_locate: true,
    can_delete: true,
    can_restore: true,
    get_keys: [{key: 'number'}],
  };
  const saved = {id: ['1']};
  const deleted = {id: ['1'], deleted_at: '2026-12-01T00:00:00Z'};
  const entry = {active: 'code', can_duplicate: true};
  const base = {
    busy: false,
    entity,
    row: saved,
    entry: null,
    line: null,
    nav: {first: true, previous: false, next: true, last: true},
    reports: [{entity: 'orders', current: {report_field: 'number'}}, {entity: 'other'}],
    report: false,
    notes: {relation: 'notes'},
  };
  /** @param {object} change */
  const on = (change) => Object.entries(commands(/** @type {any} */ ({...base, ...change})))
                             .filter(([, yes]) => yes)
                             .map(([name]) => name)
                             .sort();
  const idleSaved = [
    'edit', 'exit', 'files', 'first', 'forms', 'help', 'include', 'last', 'locate', 'new',
    'newSession', 'next', 'notes', 'print', 'printCurrent', 'remove', 'search', 'sort', 'utilities'
  ];
  const editing =
      ['cancel', 'duplicate', 'exit', 'help', 'lastField', 'newSession', 'notes', 'save', 'undo'];

  test('each state enables its commands', () => {
    /** @type {[string, object, string[]][]} */
    const cases = [
      ['a saved record at rest', {}, idleSaved],
      ['busy', {busy: true}, []],
      [
        'a deleted record', {row: deleted},
        [
          'exit', 'files', 'first', 'forms', 'help', 'include', 'last', 'locate', 'new',
          'newSession', 'next', 'print', 'printCurrent', 'restore', 'search', 'sort', 'utilities'
        ]
      ],
      [
        'an empty file', {row: null, nav: null},
        [
          'exit', 'files', 'forms', 'help', 'include', 'locate', 'new', 'print', 'search', 'sort',
          'utilities'
        ]
      ],
      [
        'a list report shown', {report: true},
        [
          'exit', 'files', 'forms', 'help', 'include', 'locate', 'new', 'print', 'search', 'sort',
          'utilities'
        ]
      ],
      ['an edit', {entry}, editing],
      ['an edit of a new record', {row: {id: null}, entry}, editing],
      ['an edit asking a question', {entry: {...entry, question: {id: 'q'}}}, ['exit', 'help']],
      [
        'an edit waiting for a Help selection', {entry: {...entry, lookup: 'code'}},
        ['exit', 'help']
      ],
      [
        'an edit at a line marker', {entry: {...entry, active: '$lines.order_lines'}},
        editing.filter((c) => c !== 'undo')
      ],
      [
        'an edit that cannot duplicate', {entry: {active: 'code'}},
        editing.filter((c) => c !== 'duplicate')
      ],
      [
        'an inline row',
        {entry, line: {relation: 'order_lines', composed: true, entry: {active: 'qty'}}},
        editing.filter((c) => c !== 'duplicate')
      ],
      [
        'a modal row',
        {entry, line: {relation: 'order_lines', entry: {active: 'qty', can_duplicate: true}}},
        editing.filter((c) => c !== 'newSession')
      ],
      [
        'a row asking',
        {entry, line: {relation: 'order_lines', composed: true, entry: {question: {}}}},
        ['exit', 'help']
      ],
      [
        'a notes row open', {entry, line: {relation: 'notes', entry: {active: 'text'}}},
        editing.filter((c) => c !== 'newSession' && c !== 'notes')
      ],
      ['a file without notes', {notes: null}, idleSaved.filter((c) => c !== 'notes')],
      [
        'an entity that allows nothing', {entity: {name: 'orders'}, reports: []},
        [
          'exit', 'files', 'first', 'forms', 'help', 'include', 'last', 'newSession', 'next',
          'notes', 'sort', 'utilities'
        ]
      ],
    ];
    for (const [name, change, expected] of cases) assert.deepEqual(on(change), expected, name);
  });

  test('navigation follows the flags of a saved record', () => {
    const flags = (/** @type {object} */ change) => ['first', 'previous', 'next', 'last'].filter(
        (c) => on(change).includes(c));
    assert.deepEqual(flags({}), ['first', 'next', 'last']);
    assert.deepEqual(flags({nav: null}), []);
    assert.deepEqual(flags({row: {id: []}}), []);
  });
});
