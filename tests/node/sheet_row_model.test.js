// The page rebuilds a handed-over workbook row by row with setRowModel in
// place of the library's row model setter: every row and cell it builds
// must be the setter's, field by field, on the rows of genuine workbooks
// and on the forms the setter treats apart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import ExcelJS from 'exceljs';
import { loadWorkbook } from '../../web/src/viewers/sheet/load.js';
import { setRowModel } from '../../web/src/viewers/sheet/exceljs_internals.js';
import { workbookDir } from './sheet_fixtures.js';

let d;
let files;
before(async () => {
  d = workbookDir();
  const cells = d.make('cells', 'cells.xlsx');
  const forms = d.make('rowforms', 'rowforms.xlsx');
  const functions = d.make('functions', 'functions.xlsx');
  const [loCells, loForms] = await d.libreOffice('xlsx', [cells, forms], (n) => `lo-${n}`);
  files = [cells, forms, functions, d.make('editing', 'editing.xlsx'), loCells, loForms, d.gnumeric(cells, 'gn.xlsx')];
});
after(() => d && d.close());

/** A row's own fields and its cells' fields, in the order they were made; objects by identity where shared. */
function rowState(row) {
  const cells = (row._cells || []).map((cell) => cell && {
    keys: Object.keys(cell),
    address: cell._address,
    column: cell._column.number,
    row: cell._row === row,
    value: cell._value.constructor.name,
    model: cell._value.model,
    mergeCount: cell._mergeCount,
    comment: cell._comment,
    style: cell.style,
  });
  return { keys: Object.keys(row), height: row.height, hidden: row.hidden, outlineLevel: row.outlineLevel, style: row.style, cells };
}

/** The row built both ways, each in a sheet of its own; answers both states. */
function bothWays(model, columns = 0) {
  const clone = () => structuredClone(model);
  const made = [];
  for (const build of [(row, m) => { row.model = m; }, setRowModel]) {
    const ws = new ExcelJS.Workbook().addWorksheet('s');
    for (let c = 1; c <= columns; c += 1) ws.getColumn(c).width = 10 + c;
    const row = ws.getRow(model.number);
    build(row, clone());
    made.push({ state: rowState(row), columns: (ws._columns || []).length });
  }
  return made;
}

test('rows of genuine workbooks come out as the library\'s row setter makes them', async () => {
  let rows = 0;
  for (const file of files) {
    const { wb } = await loadWorkbook(readFileSync(file), 'xlsx');
    for (const ws of wb.worksheets) {
      for (const model of ws.model.rows) {
        const [setter, ours] = bothWays(model);
        assert.deepStrictEqual(ours, setter, `${file} ${ws.name} row ${model.number}`);
        rows += 1;
      }
    }
  }
  assert.ok(rows > 50);
});

test('the forms the setter treats apart: merged cells, no address, a column twice, row settings, columns already made', () => {
  const style = { font: { bold: true }, numFmt: '0.00' };
  const cases = [
    ['a cell covered by a merge is left out', { number: 3, cells: [{ address: 'A3', type: 2, value: 1 }, { address: 'B3', type: 1, master: 'A3' }, { address: 'C3', type: 3, value: 'x', style }] }],
    ['cells without an address follow the one before', { number: 2, cells: [{ address: 'B2', type: 2, value: 1 }, { type: 2, value: 2 }, { type: 3, value: 'z' }] }],
    ['the same column twice: the later model wins', { number: 1, cells: [{ address: 'C1', type: 2, value: 1, style }, { address: 'C1', type: 3, value: 'again' }] }],
    ['row settings, an empty styled cell, a formula and a date', { number: 7, height: 30, hidden: true, outlineLevel: 2, style, cells: [{ address: 'A7', type: 0, style }, { address: 'AB7', type: 6, formula: 'A1+1', result: 2 }, { address: 'D7', type: 4, value: new Date(Date.UTC(2024, 0, 5)), style }] }],
    ['no cells at all', { number: 4, cells: [] }],
    ['an address with a dollar sign goes through the setter', { number: 5, cells: [{ address: '$A$5', type: 2, value: 3 }] }],
  ];
  for (const [what, model] of cases) {
    for (const columns of [0, 40]) {
      const [setter, ours] = bothWays(model, columns);
      assert.deepStrictEqual(ours, setter, `${what} (${columns} columns made before)`);
    }
  }
  const ws = new ExcelJS.Workbook().addWorksheet('s');
  assert.throws(() => setRowModel(ws.getRow(2), { number: 3, cells: [] }), /Invalid row number/);
  assert.throws(() => setRowModel(ws.getRow(2), { number: 2, cells: [{ address: 'ZZZZ2', type: 2, value: 1 }] }), /Out of bounds|Invalid/);
});
