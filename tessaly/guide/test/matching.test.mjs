import assert from 'node:assert/strict';
import {test} from 'node:test';

import {guideMatchRanges} from '../reader/reader.js';

test('matching', () => {
  /** @type {[string, string, Array<[number, number]>][]} */
  const cases = [
    ['Orders and orders', 'o', []],
    ['Orders and orders', '  o  ', []],
    ['Orders and orders', '', []],
    ['Orders and orders', 'ORD', [[0, 3], [11, 14]]],
    ['Orders and orders', ' or ', [[0, 2], [11, 13]]],
    ['aaaa', 'aa', [[0, 2], [2, 4]]],
    ['aaa', 'aa', [[0, 2]]],
    ['<b>bold</b>', '<b>', [[0, 3]]],
    ['no match here', 'zz', []],
    // Lower casing makes İ two code units; the offsets still point into the text.
    ['İstanbul istanbul', 'stan', [[1, 5], [10, 14]]],
  ];
  for (const [text, query, want] of cases) {
    assert.deepEqual(
        guideMatchRanges(text, query), want, `${JSON.stringify(text)} ${JSON.stringify(query)}`);
  }
});
