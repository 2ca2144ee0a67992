// The cell model's pure functions: colours, addresses, texts, typed input
// and style declarations, as tables of cases.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import ExcelJS from 'exceljs';
import { THEME_COLORS, INDEXED_COLORS, applyTint, resolveColor } from '../../web/src/viewers/sheet/colors.js';
import { columnLetters, cellAddress, dateToSerial, isFormulaValue, cellKind, setCellStyle } from '../../web/src/viewers/sheet/cells.js';
import { formatCellValue, cellDisplayText, cellEditText } from '../../web/src/viewers/sheet/format.js';
import { parseCellInput } from '../../web/src/viewers/sheet/input.js';
import { styleToCss, cachedStyleCss, styleCssCache } from '../../web/src/viewers/sheet/style_css.js';

const utc = (...a) => new Date(Date.UTC(...a));
/** A stand-in for a model cell: value and number format are all these functions read. */
const cell = (value, numFmt, formula) => ({ value, numFmt, formula });

test('columnLetters and cellAddress count in bijective base 26', () => {
  for (const [n, letters] of [[1, 'A'], [26, 'Z'], [27, 'AA'], [52, 'AZ'], [53, 'BA'], [702, 'ZZ'], [703, 'AAA'], [16384, 'XFD']]) {
    assert.equal(columnLetters(n), letters, `column ${n}`);
  }
  assert.equal(cellAddress(3, 2), 'B3');
});

test('colour tables and resolveColor, hostile colour texts giving no colour', () => {
  assert.equal(THEME_COLORS.length, 12);
  assert.equal(INDEXED_COLORS.length, 64);
  assert.deepEqual(INDEXED_COLORS.slice(0, 8), INDEXED_COLORS.slice(8, 16));
  assert.equal(INDEXED_COLORS[16], '800000');
  assert.equal(INDEXED_COLORS[63], '333333');
  const cases = [
    [{ argb: 'FFFF0000' }, '#FF0000'],
    [{ argb: '00ff00' }, '#00ff00'],
    [{ theme: 4, tint: 0.4 }, '#8faadc'],
    [{ theme: 1, tint: -0.5 }, '#000000'],
    [{ theme: 0, tint: -0.5 }, '#808080'],
    [{ indexed: 64 }, '#000000'],
    [{ indexed: 65 }, '#FFFFFF'],
    [{ indexed: 2 }, '#FF0000'],
    [{ indexed: 70 }, null],
    [{ theme: 12 }, null],
    [{ theme: 'length' }, null],
    [{ indexed: 1.5 }, null],
    [null, null],
    [{}, null],
    [{ argb: 'red' }, null],
    [{ argb: 'FF0000;background:url(x)' }, null],
    [{ argb: '"><img src=x onerror=alert(1)>' }, null],
    [{ argb: 'FFFF0000" onmouseover="x' }, null],
    [{ argb: 'FFFF0000', tint: 'x' }, '#FF0000'],
  ];
  for (const [color, want] of cases) assert.equal(resolveColor(color), want, JSON.stringify(color));
  assert.equal(applyTint('4472C4', 0), '4472C4');
  assert.equal(applyTint('4472C4', undefined), '4472C4');
  assert.equal(applyTint('808080', 1), 'ffffff');
});

test('dateToSerial and isFormulaValue', () => {
  assert.equal(dateToSerial(utc(1970, 0, 1)), 25569);
  assert.equal(dateToSerial(utc(2024, 0, 1, 12)), 45292.5);
  const cases = [
    [{ formula: 'A1' }, true], [{ sharedFormula: 'A1', result: 2 }, true], [{ richText: [] }, false],
    [new Date(), false], [3, false], [null, false], [{ error: '#N/A' }, false],
  ];
  for (const [v, want] of cases) assert.equal(isFormulaValue(v), want, JSON.stringify(v));
});

test('formatCellValue with the number-format engine', () => {
  const cases = [
    [utc(2024, 0, 1, 12), undefined, '2024/1/1 12:00'],
    [utc(2024, 0, 1), undefined, '2024/1/1'],
    [utc(2024, 0, 1), 'General', '2024/1/1'],
    [utc(2024, 1, 29), 'yyyy-mm-dd', '2024-02-29'],
    [true, undefined, 'TRUE'],
    [false, '0.00', 'FALSE'],
    ['text', '0.00%', 'text'],
    [0.256, '0.0%', '25.6%'],
    [0.07, '0%', '7%'],
    [-0.035, '0.00%', '-3.50%'],
    [1234567.891, '#,##0.00', '1,234,567.89'],
    [1234, '#,##0', '1,234'],
    [3.14159, '0.00', '3.14'],
    [42, undefined, '42'],
    [0.5, 'hh:mm', '12:00'],
    [null, undefined, ''],
  ];
  for (const [v, fmt, want] of cases) assert.equal(formatCellValue(v, fmt), want, `${v} ${fmt}`);
});

test('cellDisplayText and cellEditText of each value form', () => {
  const rich = { richText: [{ text: '甲' }, { text: '乙', font: { bold: true } }] };
  const cases = [
    // cell, display, edit
    [null, '', ''],
    [cell(null), '', ''],
    [cell({ formula: 'A1*2' }, undefined, 'A1*2'), '', '=A1*2'],
    [cell({ formula: '1/0', result: { error: '#DIV/0!' } }, undefined, '1/0'), '#DIV/0!', '=1/0'],
    [cell({ sharedFormula: 'A1', result: 4 }, undefined, 'B2*2'), '4', '=B2*2'],
    [cell({ text: '網站', hyperlink: 'https://example.org' }), '網站', '網站'],
    [cell({ text: rich, hyperlink: 'https://example.org' }), '甲乙', '甲乙'],
    [cell(rich), '甲乙', '甲乙'],
    [cell({ error: '#N/A' }), '#N/A', '#N/A'],
    [cell({ unknown: 1 }), '', ''],
    [cell(0.07, '0.00%'), '7.00%', '7%'],
    [cell(0.123, '0%'), '12%', '12.3%'],
    [cell(0.1 + 0.2, '0%'), '30%', '30%'],
    [cell(1234.5, '#,##0.00'), '1,234.50', '1234.5'],
    [cell(utc(2024, 0, 5, 8, 30, 15)), '2024/1/5 8:30', '2024/1/5 8:30:15'],
    [cell(utc(2024, 0, 5), 'yyyy-mm-dd'), '2024-01-05', '2024/1/5'],
    [cell(true), 'TRUE', 'TRUE'],
    [cell(' spaced '), ' spaced ', ' spaced '],
  ];
  for (const [c, display, edit] of cases) {
    assert.equal(cellDisplayText(c), display, `display ${JSON.stringify(c)}`);
    assert.equal(cellEditText(c), edit, `edit ${JSON.stringify(c)}`);
  }
});

test('cellKind follows a formula to its result', () => {
  const cases = [
    [null, 's'], [cell(1), 'n'], [cell(utc(2024, 0, 1)), 'n'], [cell(true), 'b'], [cell({ error: '#REF!' }), 'e'],
    [cell('x'), 's'], [cell(null), 's'], [cell({ formula: 'A1', result: 3 }), 'n'], [cell({ formula: 'A1', result: false }), 'b'],
    [cell({ formula: 'A1', result: { error: '#N/A' } }), 'e'], [cell({ formula: 'A1' }), 's'], [cell({ richText: [] }), 's'],
  ];
  for (const [c, want] of cases) assert.equal(cellKind(c), want, JSON.stringify(c));
});

test('parseCellInput applies its rules in order', () => {
  const cases = [
    ['  42 ', 42, undefined],
    ['-3.5e2', -350, undefined],
    ['+.5', 0.5, undefined],
    ['0.5', 0.5, undefined],
    ['0', 0, undefined],
    ['007', '007', undefined],
    ['0123', '0123', undefined],
    ['1,234', 1234, '#,##0'],
    ['1,234.5', 1234.5, '#,##0.00'],
    ['-12,345,678', -12345678, '#,##0'],
    ['1,23', '1,23', undefined],
    ['12%', 0.12, '0%'],
    ['-3.5%', -0.035, '0.00%'],
    ['TRUE', true, undefined],
    ['false', false, undefined],
    ['2024-1-5', utc(2024, 0, 5), 'yyyy/m/d'],
    ['2024.01.05', utc(2024, 0, 5), 'yyyy/m/d'],
    ['2024/2/29', utc(2024, 1, 29), 'yyyy/m/d'],
    ['2024-02-30', '2024-02-30', undefined],
    ['2023/2/29', '2023/2/29', undefined],
    ['2024/13/1', '2024/13/1', undefined],
    [' abc ', ' abc ', undefined],
    ['=', '=', undefined],
  ];
  for (const [text, value, numFmt] of cases) {
    const got = parseCellInput(text);
    assert.deepEqual(got.value, value, JSON.stringify(text));
    assert.equal(got.numFmt, numFmt, `format of ${JSON.stringify(text)}`);
  }
  assert.deepEqual(parseCellInput(' =A1+1'), { value: { formula: 'A1+1' } });
  assert.deepEqual(parseCellInput('   '), { value: null });
  assert.equal(parseCellInput('0099-01-01').value.getUTCFullYear(), 99, 'the year as written');
});

test('styleToCss writes its declarations in order and leaves out the defaults', () => {
  const red = { argb: 'FFFF0000' };
  const cases = [
    [null, ''],
    [{}, ''],
    [{ font: { size: 11, color: { argb: 'FF000000' }, name: 'Calibri' } }, ''],
    [{ font: { name: 'pmingliu' } }, ''],
    [{ border: { bottom: { style: 'thin', color: red } } }, 'border-bottom:1px solid #FF0000;'],
    [{ alignment: { indent: 2 } }, 'padding-left:21px;'],
    [
      { font: { bold: true, italic: true, underline: true, strike: true, size: 14, color: { theme: 4 }, name: 'Arial "Black"', vertAlign: 'superscript' } },
      'font-weight:bold;font-style:italic;text-decoration:underline line-through;font-size:14pt;color:#4472C4;font-family:"Arial Black",var(--grid-font);vertical-align:super;',
    ],
    [{ font: { strike: true } }, 'text-decoration:line-through;'],
    [{ fill: { type: 'pattern', pattern: 'solid', fgColor: { argb: 'bogus' }, bgColor: { indexed: 5 } } }, 'background-color:#FFFF00;color:#000000;'],
    // automatic text on a fill contrasts with the fill, not with the theme
    [{ font: { color: { argb: 'FF000000' } }, fill: { type: 'pattern', pattern: 'solid', fgColor: { argb: 'FF1F3864' } } }, 'background-color:#1F3864;color:#FFFFFF;'],
    [{ font: { color: red }, fill: { type: 'pattern', pattern: 'solid', fgColor: { argb: 'FFFFE699' } } }, 'color:#FF0000;background-color:#FFE699;'],
    [{ fill: { type: 'pattern', pattern: 'none', fgColor: red } }, ''],
    [{ fill: { type: 'pattern', pattern: 'solid', fgColor: { argb: '<script>' } } }, ''],
    [{ fill: { type: 'gradient', stops: [{ color: { theme: 9 } }, { color: red }] } }, 'background-color:#70AD47;color:#000000;'],
    [{ alignment: { horizontal: 'centerContinuous', vertical: 'distributed', wrapText: true } }, 'text-align:center;vertical-align:middle;white-space:pre-wrap;word-break:break-word;'],
    [{ alignment: { horizontal: 'general', vertical: 'justify' } }, 'vertical-align:middle;'],
    [{ alignment: { horizontal: 'fill' } }, 'text-align:left;'],
    [
      { border: { left: { style: 'mediumDashDot' }, top: { style: 'double', color: { argb: 'x' } }, right: { style: 'dashed' }, bottom: { style: 'slantDashDot' } } },
      'border-top:3px double #000;border-right:1px dashed #000;border-bottom:1px dotted #000;border-left:2px dotted #000;',
    ],
    [{ border: { top: { style: 'thick' }, left: {} } }, 'border-top:3px solid #000;'],
    [{ font: { name: 'x";}</style><script>' } }, 'font-family:"x;}/stylescript",var(--grid-font);'],
  ];
  for (const [style, want] of cases) assert.equal(styleToCss(style), want, JSON.stringify(style));
});

test('styleCssCache translates a shared record once and a copied record afresh', () => {
  const shared = { font: { bold: true } };
  assert.equal(cachedStyleCss(shared), 'font-weight:bold;');
  shared.font = { italic: true };
  assert.equal(cachedStyleCss(shared), 'font-weight:bold;', 'answered from the cache');
  styleCssCache.delete(shared);
  assert.equal(cachedStyleCss(shared), 'font-style:italic;');
  assert.equal(cachedStyleCss(null), '');
});

test('changing one cell style never changes another cell loaded with the same style', async () => {
  const source = new ExcelJS.Workbook();
  const ws0 = source.addWorksheet('S');
  for (const a of ['A1', 'A2']) {
    ws0.getCell(a).value = 1;
    ws0.getCell(a).font = { bold: true };
  }
  const wb = new ExcelJS.Workbook();
  await wb.xlsx.load(await source.xlsx.writeBuffer());
  const [a1, a2] = [wb.worksheets[0].getCell('A1'), wb.worksheets[0].getCell('A2')];
  assert.equal(a1.style, a2.style, 'the model loads one record for both');
  const before = a2.style;
  const beforeText = JSON.stringify(before);
  setCellStyle(a1, 'fill', { type: 'pattern', pattern: 'solid', fgColor: { argb: 'FFFF0000' } });
  setCellStyle(a1, 'numFmt', '0.00');
  assert.equal(a2.style, before);
  assert.equal(JSON.stringify(a2.style), beforeText);
  assert.notEqual(a2.numFmt, '0.00');
  assert.equal(a1.fill.fgColor.argb, 'FFFF0000');
  assert.equal(a1.font.bold, true);
  setCellStyle(a1, 'fill', undefined);
  assert.equal(a1.fill, undefined);
});
