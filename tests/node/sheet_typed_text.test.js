// Texts that come into the grid: tab-separated text from the clipboard, and
// typed formulas that the engine must be able to read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseTsv } from '../../web/src/viewers/sheet/clipboard.js';
import { formulaInputProblem, formulaParses } from '../../web/src/viewers/sheet/input.js';

test('parseTsv: rows, quoted fields, line endings', () => {
  const cases = [
    ['', []],
    ['\r\n', []],
    ['a', [['a']]],
    ['a\tb\r\nc\td\r\n', [['a', 'b'], ['c', 'd']]],
    ['a\rb\nc', [['a'], ['b'], ['c']]],
    ['a\n\nb', [['a'], [''], ['b']]],
    ['a\t\t', [['a', '', '']]],
    ['"x\ty"\t"line\r\nbreak"', [['x\ty', 'line\nbreak']]],
    ['"say ""hi"""', [['say "hi"']]],
    ['"quoted"tail\tz', [['quotedtail', 'z']]],
    ['mid"quote\tz', [['mid"quote', 'z']]],
    ['"open\tto the end', [['open\tto the end']]],
    ['1\t2\n\n', [['1', '2'], ['']]],
  ];
  for (const [text, rows] of cases) assert.deepEqual(parseTsv(text), rows, JSON.stringify(text));
});

test('typed formulas: texts the engine cannot read are refused, results are not the text\'s fault', () => {
  const refused = ['=SUM(', '=A1+', '="abc', '=1+#', '=(1', '=SUM(A1:A3))', '=A1**2', '=)', '= SUM(1,'];
  for (const text of refused) assert.match(formulaInputProblem(text) ?? '', /^公式無法解讀：/, text);
  const taken = [
    '=SUM(A1:A3)', '=NOSUCHFN(1)', "='No sheet'!A1", '=工作表1!B2*2', '=IF(A1>1,"x",)', '=SUM(A:A)',
    '=A1%', '=-A1', '=TaxRate*2', '=IFERROR(1/0,"none")', '=_xlfn.XLOOKUP(1,A1:A2,B1:B2)', '={1,2}',
    // not formulas at all
    '=', 'text', '007', '1,234', '',
  ];
  for (const text of taken) assert.equal(formulaInputProblem(text), null, text);
  assert.equal(formulaParses('SUM(1,2)'), true);
  assert.equal(formulaParses('SUM(1,2'), false);
});
