// Page numbers in the number formats a section can ask for.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { formatPageNumber } from '../../web/src/viewers/docx/page_chrome.js';

test('page numbers in each section format', () => {
  const cases = [
    [1, 'decimal', '1'], [12, undefined, '12'], [7, 'unknownFormat', '7'],
    [4, 'lowerRoman', 'iv'], [9, 'lowerRoman', 'ix'], [14, 'upperRoman', 'XIV'], [1994, 'upperRoman', 'MCMXCIV'],
    [1, 'lowerLetter', 'a'], [26, 'upperLetter', 'Z'], [27, 'lowerLetter', 'aa'], [53, 'upperLetter', 'AAA'],
    [5, 'decimalZero', '05'], [12, 'decimalZero', '12'], [3, 'numberInDash', '- 3 -'], [42, 'decimalFullWidth', '４２'],
    [1, 'chineseCounting', '一'], [10, 'taiwaneseCounting', '十'], [15, 'chineseCounting', '十五'],
    [20, 'chineseCounting', '二十'], [101, 'chineseCounting', '一百〇一'], [305, 'ideographDigital', '三〇五'],
    // No letter or numeral for zero: digits.
    [0, 'upperRoman', '0'], [0, 'lowerLetter', '0'],
  ];
  for (const [n, format, want] of cases) assert.equal(formatPageNumber(n, format), want, `${n} as ${format}`);
});
