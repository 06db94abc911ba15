import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {readMove, shortcutForEvent} from '../shortcuts.mjs';

/** @param {string} key @param {object} [more] */
const press = (key, more = {}) => ({key, ...more});

describe('declared shortcuts', () => {
  test('each declared key matches exactly its modifiers', () => {
    /** @type {[string, object, boolean][]} */
    const cases = [
      ['CmdOrCtrl+K', press('k', {ctrlKey: true}), true],
      ['CmdOrCtrl+K', press('k', {metaKey: true}), true],
      ['CmdOrCtrl+K', press('K', {ctrlKey: true, shiftKey: true}), false],
      ['CmdOrCtrl+K', press('k'), false],
      ['Ctrl+K', press('k', {metaKey: true}), false],
      ['Ctrl+K', press('k', {ctrlKey: true, metaKey: true}), false],
      ['Cmd+K', press('k', {metaKey: true}), true],
      ['Command+K', press('k', {metaKey: true}), true],
      ['Control+Shift+K', press('K', {ctrlKey: true, shiftKey: true}), true],
      ['Alt+T', press('†', {code: 'KeyT', altKey: true}), true],
      ['Option+T', press('†', {code: 'KeyT', altKey: true}), true],
      ['Alt+T', press('†', {code: 'KeyY', altKey: true}), false],
      ['T', press('†', {code: 'KeyT'}), false],
      ['Alt+R', press('r'), false],
      ['F7', press('F7'), true],
      ['F7', press('F7', {shiftKey: true}), false],
      ['f7', press('F7'), true],
      ['Esc', press('Escape'), true],
      ['Return', press('Enter'), true],
      ['Ctrl+Bksp', press('Backspace', {ctrlKey: true}), true],
      ['Ctrl+Space', press(' ', {ctrlKey: true}), true],
      ['Hyper+K', press('k'), false],
      ['Super+Ctrl+K', press('k', {ctrlKey: true}), false],
    ];
    for (const [key, event, expected] of cases) {
      assert.equal(
          shortcutForEvent([{key, name: 'one'}], /** @type {any} */ (event)) !== null, expected,
          `${key} ${JSON.stringify(event)}`);
    }
  });

  test('the first matching shortcut of the list wins and keyless ones never match', () => {
    const list = [{name: 'none'}, {name: 'seven', key: 'F7'}, {name: 'again', key: 'F7'}];
    assert.equal(shortcutForEvent(list, press('F7'))?.name, 'seven');
    assert.equal(shortcutForEvent(list, press('F8')), null);
    assert.equal(shortcutForEvent(null, press('F7')), null);
  });
});

describe('field movement', () => {
  test('Tab and Enter move anywhere, the arrows only in typed inputs', () => {
    const input = (/** @type {string} */ type) => ({tagName: 'INPUT', type});
    /** @type {[object, string|null][]} */
    const cases = [
      [press('Tab'), 'next'],
      [press('Tab', {shiftKey: true}), 'previous'],
      [press('Enter', {target: {tagName: 'SELECT'}}), 'next'],
      [press('Enter', {shiftKey: true}), 'previous'],
      [press('ArrowDown', {target: input('date')}), 'down'],
      [press('ArrowDown', {target: input('text')}), 'down'],
      [press('ArrowUp', {target: input('datetime-local')}), 'previous'],
      [press('ArrowUp', {target: input('text'), shiftKey: true}), null],
      [press('ArrowDown', {target: {tagName: 'SELECT'}}), null],
      [press('ArrowDown', {target: input('checkbox')}), null],
      [press('ArrowDown', {target: {tagName: 'TEXTAREA'}}), null],
      [press('ArrowDown'), null],
      [press('ArrowLeft', {target: input('text')}), null],
      [press('a', {target: input('text')}), null],
    ];
    for (const [event, expected] of cases)
      assert.equal(readMove(/** @type {any} */ (event)), expected, JSON.stringify(event));
  });
});
