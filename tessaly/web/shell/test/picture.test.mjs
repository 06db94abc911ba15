import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {CharacterPicture, compileCharacterPicture, compileDatePicture, compileLogicalPicture, compileNumericPicture, DatePicture, fieldPicture, LogicalPicture, numericDisplay, numericFixed, NumericPicture, pictureUpper, setDatePicture, shownDate,} from '../picture.mjs';

// ␣ in the tables below is one blank of the display.
const shown = (/** @type {string} */ s) => s.replace(/␣/g, ' ');

/** @param {string} picture @param {unknown} value @param {number} [width] */
function character(picture, value, width) {
  return new CharacterPicture(/** @type {any} */ (compileCharacterPicture(picture, width)), value);
}

/**
 * Types each piece at the caret the previous edit left, as a user does.
 * @param {any} reader
 * @param {string[]} pieces
 * @param {number} [at]
 */
function typeAll(reader, pieces, at = reader.first()) {
  let pos = at;
  for (const piece of pieces) {
    const result = reader.edit('insertText', piece, pos, pos);
    assert.ok(result.accepted, `${piece}: ${result.reason}`);
    pos = result.start;
  }
  return pos;
}

describe('character PICTURE', () => {
  test('loads a value through the mask or not at all', () => {
    const removed = character('@R (999) 999-9999', '5551234567');
    assert.equal(removed.display(), '(555) 123-4567');
    assert.equal(removed.value(), '5551234567');

    const literal = character('(999) 999-9999', '5551234567');
    assert.equal(literal.buffer, null);
    assert.equal(literal.display(), '5551234567');
    assert.deepEqual(literal.edit('insertText', '1', 1, 1), {
      accepted: false,
      reason: 'Select the whole imported value to replace it.',
    });
    assert.equal(literal.display(), '5551234567');
    const whole = literal.edit('insertText', '1', 0, 10);
    assert.ok(whole.accepted);
    assert.equal(literal.display(), '(1  )    -    ');
  });

  test('pasted literals are skipped', () => {
    const reader = character('@R (999) 999-9999', '');
    assert.ok(reader.edit('insertFromPaste', '(555) 123-4567', 0, 0).accepted);
    assert.equal(reader.display(), '(555) 123-4567');
    assert.equal(reader.value(), '5551234567');
  });

  test('a pasted value the mask refuses with its surrounding blanks goes in without them', () => {
    const time = character('@! NN:NN:NN', '00:00:00');
    assert.ok(time.edit('insertFromPaste', ' 01:30:00 ', 0, 8).accepted);
    assert.equal(time.value(), '01:30:00');
    // Typed, a blank is one keystroke the mask refuses.
    assert.equal(time.edit('insertText', ' ', 0, 0).reason,
        'That character is not allowed at this PICTURE position.');
    // Where the mask takes blanks, they are kept as pasted.
    const code = character('XXXXX', '');
    assert.ok(code.edit('insertFromPaste', ' AB ', 0, 0).accepted);
    assert.equal(code.display(), ' AB  ');
    // A value the mask refuses either way stays refused.
    assert.equal(time.edit('insertFromPaste', ' 01:30:00:00 ', 0, 8).reason,
        'The pasted value exceeds this field’s PICTURE.');
    assert.equal(time.value(), '01:30:00');
  });

  test('a @K clear is armed by focus and cancelled by a caret move', () => {
    const reader = character('@K XXXX', 'abcd');
    reader.focus();
    assert.ok(reader.edit('insertText', 'z', 0, 0).accepted);
    assert.equal(reader.display(), 'z   ');

    const moved = character('@K XXXX', 'abcd');
    moved.focus();
    assert.equal(moved.navigate('End', 0), 4);
    assert.equal(moved.navigate('Home', 4), 0);
    assert.ok(moved.edit('insertText', 'z', 0, 0).accepted);
    assert.equal(moved.display(), 'zbcd');
  });

  test('Insert mode shifts only within the group', () => {
    const reader = character('XXX-XX', 'abc-de');
    reader.insert = true;
    assert.ok(reader.edit('insertText', 'z', 1, 1).accepted);
    assert.equal(reader.display(), 'azb-de');
    assert.ok(reader.edit('deleteContentForward', null, 0, 0).accepted);
    assert.equal(reader.display(), 'zb -de');
    assert.ok(reader.edit('deleteContentBackward', null, 5, 5).accepted);
    assert.equal(reader.display(), 'zb -e ');
  });

  test('undo and redo restore buffer, clear, dirty flag and selection', () => {
    const reader = character('@K XXX', 'abc');
    reader.focus();
    assert.ok(reader.edit('insertText', 'x', 0, 2).accepted);
    assert.deepEqual([reader.display(), reader.clear, reader.dirty], ['x  ', false, true]);
    assert.deepEqual(reader.edit('historyUndo', null, 1, 1), {accepted: true, start: 0, end: 2});
    assert.deepEqual(
        [reader.display(), reader.clear, reader.dirty, reader.value()],
        ['abc', true, false, 'abc']);
    assert.deepEqual(reader.edit('historyRedo', null, 0, 2), {accepted: true, start: 1, end: 1});
    assert.deepEqual([reader.display(), reader.clear, reader.dirty], ['x  ', false, true]);
    assert.equal(reader.edit('historyRedo', null, 1, 1).accepted, false);
  });

  test('upper-casing keeps the length, and pasted text is composed', () => {
    const reader = character('@!', '', 6);
    assert.ok(reader.edit('insertText', 'straße', 0, 0).accepted);
    assert.equal(reader.display(), 'STRAßE');
    assert.equal(pictureUpper('straße'), 'STRAßE');
    assert.equal(pictureUpper('ᾳ'), 'ᾼ');

    const composed = character('XX', '');
    assert.ok(composed.edit('insertFromPaste', 'e\u0301', 0, 0).accepted);
    assert.equal(composed.value(), 'é');
    assert.equal(composed.display().length, 2);
  });

  test('positions accept what their template character allows', () => {
    const cases = [
      ['9', '5', true],
      ['9', 'a', false],
      ['A', 'é', true],
      ['A', '1', false],
      ['N', 'ж', true],
      ['N', '٣', true],
      ['N', '-', false],
      ['#', ' ', true],
      ['#', '+', true],
      ['#', 'x', false],
      ['L', 't', true],
      ['L', 'x', false],
      ['Y', 'n', true],
      ['Y', 't', false],
      ['X', '\t', false],
      ['!', 'q', true],
    ];
    for (const [mask, ch, ok] of cases) {
      const result = character(/** @type {string} */ (mask), '').edit('insertText', ch, 0, 0);
      assert.equal(result.accepted, ok, `${mask} ${ch}`);
      if (!ok)
        assert.equal(result.reason, 'That character is not allowed at this PICTURE position.');
    }
    const full = character('99', '12');
    assert.equal(full.edit('insertText', '345', 0, 0).reason, 'This field holds no more characters.');
    assert.equal(
        full.edit('insertFromPaste', '345', 0, 0).reason,
        'The pasted value exceeds this field’s PICTURE.');
    assert.equal(full.display(), '12');
  });

  test('the value and the locator value', () => {
    const reader = character('XX-XX', '');
    typeAll(reader, ['a']);
    assert.deepEqual([reader.value(), reader.locatorValue()], ['a -', 'a']);
    typeAll(reader, ['b', 'c'], 1);
    assert.deepEqual([reader.value(), reader.locatorValue()], ['ab-c', 'ab-c']);
    assert.ok(reader.edit('deleteContentBackward', null, 0, 5).accepted);
    assert.deepEqual([reader.value(), reader.locatorValue()], ['', '']);
  });

  test('@9 and the compile refusals', () => {
    assert.deepEqual(compileCharacterPicture('@9', 5)?.template, ['9', '9', '9', '9', '9']);
    assert.equal(compileCharacterPicture('@K9', 3)?.clear, true);
    assert.equal(compileCharacterPicture('@!'), null);
    const refusals = [
      ['@9', undefined, '@9 requires a character width'],
      ['@9', 0, '@9 requires a character width'],
      ['@Q XX', 2, 'Unsupported character PICTURE function'],
      ['@S XX', 2, 'Unsupported character PICTURE function'],
      ['@S0 XX', 2, 'Unsupported PICTURE viewport'],
      ['@S65536 XX', 2, 'Unsupported PICTURE viewport'],
      ['X'.repeat(65536), undefined, 'PICTURE is too long'],
      ['(-)', undefined, 'PICTURE has no editable positions'],
    ];
    for (const [picture, width, message] of refusals) {
      assert.throws(
          () =>
              compileCharacterPicture(/** @type {string} */ (picture), /** @type {any} */ (width)),
          {
            message: /** @type {string} */ (message),
          });
    }
  });
});

describe('date and logical PICTUREs', () => {
  test('day-first display, value and unfinished text', () => {
    const spec = compileDatePicture('@E');
    const loaded = new DatePicture(spec, '2024-12-31');
    assert.equal(loaded.display(), '31/12/2024');
    assert.equal(loaded.value(), '2024-12-31');

    const typed = new DatePicture(spec, '');
    typeAll(typed, ['3', '1', '1', '2', '2', '0']);
    assert.equal(typed.value(), '31/12/20  ');
    typeAll(typed, ['2', '4'], 8);
    assert.equal(typed.value(), '2024-12-31');

    const pasted = new DatePicture(compileDatePicture('99/99/9999'), '');
    assert.ok(pasted.edit('insertFromPaste', '2025-01-02', 0, 0).accepted);
    assert.deepEqual([pasted.display(), pasted.value()], ['01/02/2025', '2025-01-02']);
  });

  test('date PICTURE refusals and the tab date PICTURE', () => {
    for (const bad of ['@Q', '@D 99-99-9999', '@S10', '']) {
      assert.throws(() => compileDatePicture(bad), {message: 'Unsupported date PICTURE'});
    }
    assert.throws(() => setDatePicture('@X'), {message: 'Unsupported date PICTURE'});
    setDatePicture('@E');
    assert.equal(fieldPicture({type: 'date'}), '@E');
    assert.equal(fieldPicture({type: 'date', picture: '@D'}), '@D');
    assert.equal(fieldPicture({type: 'text'}), null);
  });

  test('a stored date is shown in the field\'s date PICTURE, else the tab\'s', () => {
    /** @type {[string, string, string|undefined, string][]} */
    const cases = [
      ['', '2026-12-01', undefined, '12/01/2026'],
      ['@E', '2026-12-01', undefined, '01/12/2026'],
      ['@E', '2026-12-01', '@D', '12/01/2026'],
      ['', '2026-12-01', '@E', '01/12/2026'],
      ['@E', '2026-12-01', 'XX', '01/12/2026'],
      ['@E', '', undefined, ''],
      ['@E', '12/01/2026', undefined, '12/01/2026'],
    ];
    try {
      for (const [tab, stored, picture, want] of cases) {
        setDatePicture(tab);
        assert.equal(shownDate(stored, picture), want, `${tab} ${stored} ${picture}`);
      }
    } finally {
      setDatePicture('');
    }
  });

  test('logical readers', () => {
    const yes = new LogicalPicture(compileLogicalPicture('Y'), 'true');
    assert.equal(yes.display(), 'Y');
    assert.equal(yes.edit('insertText', 't', 0, 1).accepted, false);
    assert.ok(yes.edit('insertText', 'n', 0, 1).accepted);
    assert.deepEqual([yes.display(), yes.value()], ['N', 'false']);

    const plain = new LogicalPicture(compileLogicalPicture(''), 'false');
    assert.equal(plain.display(), 'F');
    assert.ok(plain.edit('insertText', 'y', 0, 1).accepted);
    assert.equal(plain.value(), 'true');
    assert.equal(new LogicalPicture(compileLogicalPicture('L'), 'maybe').buffer, null);

    assert.throws(
        () => compileLogicalPicture('@Q'), {message: 'Unsupported logical PICTURE function'});
    assert.throws(() => compileLogicalPicture('X'), {
      message: 'Logical PICTURE has no editable positions or is too long',
    });
    assert.throws(
        () => compileLogicalPicture(
            '@R ' +
            'L'.repeat(65536)),
        {message: 'Logical PICTURE is too long'});
  });
});

describe('numeric PICTURE', () => {
  test('display', () => {
    const rows = [
      ['999,999.99', '1234.5', '␣␣1,234.50'],
      ['999,999.99', '-12', '␣␣␣␣-12.00'],
      ['999,999.99', '-1234', '␣-1,234.00'],
      ['$$$,$$9.99', '12', '$$$$$12.00'],
      ['$$$,$$9.99', '-1234', '$-1,234.00'],
      ['@X 9999.99', '-5', '␣␣␣5.00␣DB'],
      ['@X 9999.99', '5', '␣␣␣5.00␣␣␣'],
      ['@C 9999.99', '5', '␣␣␣5.00␣CR'],
      ['@CX 999.99', '0', '␣␣0.00'],
      ['@( 9999.99', '-5', '(␣␣5.00)'],
      ['@) 9999.99', '-5', '␣␣(5.00)'],
      ['@Z 999.99', '0', '␣␣␣␣␣␣'],
      ['@B 9999.99', '5', '5.00␣␣␣'],
      ['@E 9,999.99', '1234.5', '1.234,50'],
      ['9999', '123456', '****'],
      ['999', 'abc', null],
    ];
    for (const [picture, value, expected] of rows) {
      const spec = compileNumericPicture(picture);
      assert.equal(
          numericDisplay(value, spec, false), expected && shown(expected), `${picture} ${value}`);
    }
    assert.equal(numericDisplay('0', compileNumericPicture('@Z 999.99'), true), '  0.00');
  });

  test('typing digits and the decimal key', () => {
    const reader = new NumericPicture(compileNumericPicture('99999.99'), '7');
    reader.focus();
    typeAll(reader, ['1', '2', '.', '5'], 3);
    assert.equal(reader.display(), shown('␣␣␣12.50'));
    assert.equal(reader.value(), '12.50');
  });

  test('pasting over the whole', () => {
    const reader = new NumericPicture(compileNumericPicture('99999.99'), '7');
    reader.focus();
    assert.deepEqual(reader.edit('insertFromPaste', '1.234', 0, 8), {
      accepted: false,
      reason: 'Paste a number within this PICTURE’s decimal precision.',
    });
    assert.ok(reader.edit('insertFromPaste', '1,234.5', 0, 8).accepted);
    assert.equal(reader.value(), '1234.50');
    assert.equal(
        reader.edit('insertFromPaste', '123,456', 0, 8).reason,
        'The pasted number exceeds this PICTURE.');
  });

  test('typing refusals', () => {
    const spec = compileNumericPicture('999.99');
    const cases = [
      ['x', 'Use digits, a sign or the decimal separator.'],
      ['1234567', 'The number exceeds this PICTURE.'],
      ['1.5-', 'Enter the minus sign before the decimal places.'],
    ];
    for (const [typed, reason] of cases) {
      const reader = new NumericPicture(spec, '1');
      reader.focus();
      assert.equal(reader.edit('insertText', typed, 0, 0).reason, reason, typed);
      assert.equal(reader.value(), '1');
    }
    const whole = new NumericPicture(compileNumericPicture('999'), '1');
    whole.focus();
    assert.equal(whole.edit('insertText', '.', 0, 0).reason, 'This PICTURE has no decimal places.');
  });

  test('an overflowed value is replaced only as a whole', () => {
    const reader = new NumericPicture(compileNumericPicture('9999'), '123456');
    reader.focus();
    assert.equal(reader.display(), '****');
    assert.equal(
        reader.edit('insertText', '1', 1, 1).reason,
        'Select the whole imported value to replace it.');
    assert.equal(
        reader.edit('deleteContentBackward', null, 2, 2).reason,
        'Select the whole value to replace this overflow.');
    assert.ok(reader.edit('insertText', '42', 0, 4).accepted);
    assert.equal(reader.value(), '42');
  });

  test('numericFixed', () => {
    const rows = [
      ['2.345', 2, false, '2.35'],
      ['-2.345', 2, false, '-2.35'],
      ['-0.004', 2, false, '0.00'],
      ['2.344', 2, false, '2.34'],
      ['', 2, false, '0.00'],
      ['+7', 0, false, '7'],
      ['.5', 1, false, '0.5'],
      ['2.345', 2, true, null],
      ['2.340', 2, true, '2.34'],
      ['1e3', 2, false, null],
      ['-', 2, false, null],
      ['123456789012345678.12345678', 8, true, '123456789012345678.12345678'],
    ];
    for (const [value, scale, strict, expected] of rows) {
      assert.equal(
          numericFixed(value, /** @type {number} */ (scale), /** @type {boolean} */ (strict)),
          expected, `${value}`);
    }
  });

  test('compile refusals and precision limits', () => {
    assert.equal(compileNumericPicture('9999999999.99999999').slots.length, 18);
    assert.equal(compileNumericPicture('@Z', 18, 8).scale, 8);
    assert.equal(compileNumericPicture('@B', 5, 2).template.join(''), '999.99');
    const refusals = [
      ['@E 9.999,99', 'Unsupported numeric PICTURE'],
      ['@Q 999', 'Unsupported numeric PICTURE'],
      ['99A', 'Unsupported numeric PICTURE'],
      [',.99', 'Unsupported numeric PICTURE precision'],
      ['99999999999.99999999', 'Unsupported numeric PICTURE precision'],
      ['9.999999999', 'Unsupported numeric PICTURE precision'],
    ];
    for (const [picture, message] of refusals) {
      assert.throws(() => compileNumericPicture(picture), {message}, picture);
    }
    assert.throws(
        () => compileNumericPicture('@Z', 19, 0), {message: 'Unsupported numeric PICTURE'});
  });
});
