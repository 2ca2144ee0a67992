// Formula recalculation on genuine workbooks: a table of common functions
// written by openpyxl and calculated by LibreOffice, recalculated by us and
// compared with LibreOffice's own results, before and after an edit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import ExcelJS from 'exceljs';
import { loadWorkbook } from '../../web/src/viewers/sheet/load.js';
import { Recalculator, CIRCULAR_ERROR, rangeValues } from '../../web/src/viewers/sheet/recalc.js';
import { formulaResult } from '../../web/src/viewers/sheet/cells.js';
import { cellDisplayText } from '../../web/src/viewers/sheet/format.js';
import { workbookDir, sameText } from './sheet_fixtures.js';

let d;
let saved; // LibreOffice's xlsx of the functions table
let editedShown; // LibreOffice's CSV of the same table with the edited inputs

before(async () => {
  d = workbookDir();
  const plain = d.make('functions', 'functions.xlsx');
  const edited = d.make('functions', 'edited.xlsx', 'edited');
  [saved] = await d.libreOffice('xlsx', [plain], () => 'lo_functions.xlsx');
  const [loEdited] = await d.libreOffice('xlsx', [edited], () => 'lo_edited.xlsx');
  editedShown = (await d.csvSheets([loEdited])).get(loEdited);
});

after(() => d && d.close());

const open = async () => (await loadWorkbook(readFileSync(saved), 'xlsx')).wb;
const pos = (ws, address) => {
  const cell = ws.getCell(address);
  return { sheet: ws, row: Number(cell.row), col: Number(cell.col) };
};
const results = (wb) => {
  const out = new Map();
  for (const ws of wb.worksheets) ws.eachRow((row) => row.eachCell((c) => { if (c.formula) out.set(`${ws.name}!${c.address}`, formulaResult(c)); }));
  return out;
};

/** A recalculator that counts the formulas it evaluates. */
function counting(wb, options) {
  const rc = new Recalculator(wb, options);
  const parse = rc.parser.parse.bind(rc.parser);
  rc.evaluated = [];
  rc.parser.parse = (formula, at, ...rest) => {
    rc.evaluated.push(`${at.sheet}!${at.col},${at.row}`);
    return parse(formula, at, ...rest);
  };
  return rc;
}

test('recalculating a LibreOffice workbook of common functions changes no stored result', async () => {
  const wb = await open();
  const stored = results(wb);
  const told = [];
  const changed = new Recalculator(wb, { onCircular: (cells) => told.push(cells) }).recalc();
  // the circular pair is the one place LibreOffice's value stays: it saved its own error for it
  assert.deepEqual(changed.map((p) => `${p.sheet.name}!${p.sheet.getCell(p.row, p.col).address}`), []);
  assert.deepEqual(results(wb), stored);
  assert.equal(told.length, 1);
  assert.deepEqual(told[0].map((p) => p.sheet.getCell(p.row, p.col).address).sort(), ['M1', 'N1']);
  // every function of the table gave a result, none the engine's own failure
  const inputs = wb.getWorksheet('Inputs');
  for (let r = 1; r <= inputs.rowCount; r += 1) {
    const cell = inputs.findCell(r, 9);
    if (!cell || !cell.formula) continue;
    const text = cellDisplayText(cell);
    assert.ok(text !== '' && !['#NAME?', '#ERROR!', '#N/A'].includes(text), `${cell.formula}: ${text}`);
  }
});

test('after an edit every result is what LibreOffice calculates for the edited inputs', async () => {
  const wb = await open();
  const inputs = wb.getWorksheet('Inputs');
  const rc = counting(wb);
  inputs.getCell('B2').value = 17;
  inputs.getCell('K21').value = 5;
  rc.recalc([pos(inputs, 'B2'), pos(inputs, 'K21')]);
  const bad = [];
  for (const ws of wb.worksheets) {
    const rows = editedShown.get(ws.name);
    ws.eachRow((row, r) => row.eachCell((cell, c) => {
      if (!cell.formula || (ws.name === 'Inputs' && (cell.address === 'M1' || cell.address === 'N1'))) return;
      const want = (rows[r - 1] && rows[r - 1][c - 1]) || '';
      const got = cellDisplayText(cell);
      if (!sameText(got, want)) bad.push(`${ws.name}!${cell.address} ${cell.formula}: ${got} ≠ ${want}`);
    }));
  }
  assert.deepEqual(bad, []);
  // the 20-link chain against the order is current after one run
  assert.equal(formulaResult(inputs.getCell('K1')), 25);
  assert.equal(formulaResult(wb.getWorksheet('Report').getCell('A2')), 25 + formulaResult(wb.getWorksheet('Report').getCell('A1')));
  // each formula evaluated once, and only those that read what changed
  assert.equal(new Set(rc.evaluated).size, rc.evaluated.length);
  assert.ok(!rc.evaluated.includes('Inputs!9,23'), 'VALUE("12.5") reads nothing that changed');
});

test('an edit evaluates only the formulas that depend on it', async () => {
  const wb = await open();
  const inputs = wb.getWorksheet('Inputs');
  const rc = counting(wb);
  inputs.getCell('P40').value = 'unrelated';
  assert.deepEqual(rc.recalc([pos(inputs, 'P40')]), []);
  assert.deepEqual(rc.evaluated, []);
  inputs.getCell('D2').value = '8';
  rc.recalc([pos(inputs, 'D2')]);
  // COUNTA(D2:D7), COUNTBLANK(D2:D8), VALUE(D2)*2 and COUNT(A2:D7) read D2
  assert.deepEqual(rc.evaluated.sort(), ['Inputs!9,20', 'Inputs!9,21', 'Inputs!9,22', 'Inputs!9,24']);
  assert.equal(formulaResult(inputs.getCell('I24')), 16);
});

test('a circular reference stops changing, shows an error, is told once and heals when broken', () => {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('S');
  ws.getCell('A1').value = { formula: 'B1+1', result: 1 };
  ws.getCell('B1').value = { formula: 'A1+1', result: 2 };
  ws.getCell('C1').value = { formula: 'A1*10', result: 10 };
  ws.getCell('D1').value = 1;
  const told = [];
  const rc = new Recalculator(wb, { onCircular: (cells) => told.push(cells.map((p) => ws.getCell(p.row, p.col).address).sort()) });
  rc.recalc();
  for (let i = 0; i < 3; i += 1) {
    ws.getCell('D1').value = i;
    rc.recalc([pos(ws, 'D1')]);
    ws.getCell('A1').value = { formula: 'B1+1', result: { error: CIRCULAR_ERROR } };
    rc.recalc([pos(ws, 'A1')]);
  }
  assert.deepEqual(told, [['A1', 'B1']]);
  for (const a of ['A1', 'B1', 'C1']) assert.deepEqual(formulaResult(ws.getCell(a)), { error: CIRCULAR_ERROR }, a);
  ws.getCell('B1').value = 4;
  rc.recalc([pos(ws, 'B1')]);
  assert.equal(formulaResult(ws.getCell('A1')), 5);
  assert.equal(formulaResult(ws.getCell('C1')), 50);
  ws.getCell('B1').value = { formula: 'A1+1' };
  rc.recalc([pos(ws, 'B1')]);
  assert.equal(told.length, 2, 'a new circular reference is told again');
});

test('result rules', async (t) => {
  const date = new Date(Date.UTC(2024, 0, 5));
  const cases = [
    // formula, stored result, new result
    ['A1*2', 3, 2],
    ['NoSuchName+1', 7, 7], // a defined name: the engine is given none
    ['NOSUCHFN(1)', 8, 8], // a function no one implements keeps the file's result
    ['NOSUCHFN(1)', undefined, { error: '#NAME?' }],
    ['{1,2,3}', undefined, 1], // a list gives its first value
    ['DATE(2024,1,5)', date, date], // the same day stays a date
    ['DATE(2024,1,6)', date, 45297],
    ['Z99', 5, 0], // an empty result is 0
    ['1/0', undefined, { error: '#DIV/0!' }],
    ['Gone!A1+1', 4, 1], // a sheet that does not exist reads empty
    ['SUM(A:A)', 0, 1],
    ['TRIM("  a  b ")', '', 'a b'],
  ];
  for (const [formula, stored, want] of cases) {
    await t.test(formula, () => {
      const wb = new ExcelJS.Workbook();
      const ws = wb.addWorksheet('S');
      ws.getCell('A1').value = 1;
      ws.getCell('B1').value = stored === undefined ? { formula } : { formula, result: stored };
      new Recalculator(wb).recalc();
      assert.deepEqual(formulaResult(ws.getCell('B1')), want);
    });
  }
});

test('array formulas keep their results; renamed and deleted sheets read empty', () => {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('S');
  const other = wb.addWorksheet('Other');
  other.getCell('A1').value = 6;
  ws.getCell('A1').value = { formula: 'Other!A1*2', result: 12 };
  ws.getCell('A2').value = { formula: 'SUM(Other!A1:A3)', result: 6 };
  ws.getCell('B1').value = 2;
  ws.getCell('C1').value = { formula: 'B1*100', result: 99, shareType: 'array', ref: 'C1' };
  const rc = new Recalculator(wb);
  ws.getCell('B1').value = 3;
  rc.recalc([pos(ws, 'B1')]);
  assert.equal(formulaResult(ws.getCell('C1')), 99);
  other.getCell('A1').value = 7;
  rc.recalc([pos(other, 'A1')]);
  assert.equal(formulaResult(ws.getCell('A1')), 14);
  other.name = 'Renamed';
  rc.recalc([pos(ws, 'B1')]);
  assert.equal(formulaResult(ws.getCell('A1')), 0);
  other.name = 'other'; // names are found ignoring letter case
  rc.recalc([pos(ws, 'B1')]);
  assert.equal(formulaResult(ws.getCell('A1')), 14);
  wb.removeWorksheet(other.id);
  rc.recalc([pos(ws, 'B1')]);
  assert.equal(formulaResult(ws.getCell('A1')), 0);
  assert.equal(formulaResult(ws.getCell('A2')), 0);
});

test('ranges read only the used area, every row as wide as the used columns', () => {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('S');
  ws.getCell('A1').value = 1;
  ws.getCell('C3').value = 'x';
  const rows = rangeValues(ws, { from: { row: 1, col: 1 }, to: { row: 1048576, col: 16384 } });
  assert.deepEqual(rows, [[1, null, null], [null, null, null], [null, null, 'x']]);
  assert.deepEqual(rangeValues(null, { from: { row: 1, col: 1 }, to: { row: 2, col: 2 } }), [[]]);
  assert.deepEqual(rangeValues(ws, { from: { row: 9, col: 1 }, to: { row: 12, col: 1 } }), [[]]);
});

test('a workbook without formulas: known so from the first walk; a formula written since counts, one deleted still does', () => {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('S');
  ws.getCell('A1').value = 2;
  ws.getCell('A2').value = 'x';
  const rc = new Recalculator(wb);
  assert.equal(rc.mayHaveFormulas(), false);
  assert.deepEqual(rc.recalc(), []);
  ws.getCell('B1').value = { formula: 'A1*3' };
  rc.recalc([pos(ws, 'B1')]);
  assert.equal(rc.mayHaveFormulas(), true);
  assert.equal(formulaResult(ws.getCell('B1')), 6);
  // after a full pass that found it gone, an undo may still bring it back
  const kept = ws.getCell('B1').value;
  ws.getCell('B1').value = null;
  rc.recalc([pos(ws, 'B1')]);
  rc.recalc();
  assert.equal(rc.mayHaveFormulas(), true);
  ws.getCell('B1').value = kept;
  ws.getCell('A1').value = 5;
  rc.recalc();
  assert.equal(formulaResult(ws.getCell('B1')), 15);

  // shared and array formulas count as formulas too
  for (const value of [{ sharedFormula: 'B1', result: 1 }, { formula: 'A1', result: 5, shareType: 'array', ref: 'C1' }]) {
    const other = new ExcelJS.Workbook();
    const s = other.addWorksheet('S');
    s.getCell('B1').value = { formula: 'A1', result: 0 };
    s.getCell('C1').value = value;
    s.getCell('B1').value = 1;
    assert.equal(new Recalculator(other).mayHaveFormulas(), true, JSON.stringify(value));
  }
});
