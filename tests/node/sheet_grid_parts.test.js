// The grid's pure parts: row positions with sized and hidden rows, the
// selection statistics, and where each key leads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import ExcelJS from 'exceljs';
import { RowLayout } from '../../web/src/viewers/sheet/row_layout.js';
import { selectionStats } from '../../web/src/viewers/sheet/stats.js';
import { keyTarget } from '../../web/src/viewers/sheet/keys.js';

test('row positions: default rows by arithmetic, sized and hidden rows exactly', () => {
  const layout = new RowLayout(1048606, 20, new Map([[3, 40], [5, 0], [1048576, 24]]));
  const cases = [[1, 0], [2, 20], [3, 40], [4, 80], [5, 100], [6, 100], [7, 120], [1048576, 20 * 1048575 + 20 - 20], [1048577, 20 * 1048576 + 20 - 20 + 4]];
  for (const [r, top] of cases) assert.equal(layout.top(r), top, `row ${r}`);
  assert.equal(layout.total(), 1048606 * 20 + 20 - 20 + 4);
  for (const [y, r] of [[0, 1], [19, 1], [20, 2], [79, 3], [80, 4], [100, 6], [layout.top(1048576) + 23, 1048576], [1e12, 1048606]]) {
    assert.equal(layout.rowAt(y), r, `y ${y}`);
  }
  assert.equal(layout.height(5), 0);
  assert.equal(layout.height(6), 20);
});

test('selection statistics: counts, sums, averages and the limits', () => {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('S');
  ws.getCell('A1').value = 1;
  ws.getCell('A2').value = 2;
  ws.getCell('A3').value = 'x';
  ws.getCell('B1').value = 0.1;
  ws.getCell('B2').value = 0.2;
  ws.getCell('C1').value = { formula: 'A1*0', result: 0 };
  ws.getCell('C2').value = new Date(Date.UTC(2024, 0, 1));
  ws.getCell('D1').value = 'a';
  ws.getCell('D2').value = 'b';
  const rect = (r1, c1, r2, c2) => ({ r1, c1, r2, c2 });
  const cases = [
    [rect(1, 1, 3, 1), '計數 3\u3000加總 3\u3000平均 1.5'],
    [rect(1, 2, 2, 2), '計數 2\u3000加總 0.3\u3000平均 0.15'],
    [rect(1, 3, 2, 3), '計數 2\u3000加總 0\u3000平均 0', 'a formula giving 0 is a number; a date is counted only'],
    [rect(1, 4, 2, 4), '計數 2'],
    [rect(1, 1, 1, 1), ''],
    [rect(5, 1, 9, 9), ''],
    [rect(1, 1, 1048576, 1), '計數 3\u3000加總 3\u3000平均 1.5', 'rows past the used ones are not walked'],
    [rect(1, 1, 3, 70000), '', 'more than 200000 positions count nothing'],
  ];
  for (const [r, want, why] of cases) assert.equal(selectionStats(ws, r, ws.rowCount), want, why || JSON.stringify(r));
});

test('keys lead where the grid expects them', () => {
  const cols = [1, 2, 4, 5];
  const o = (sel, editing = false) => ({
    sel, page: 10, usedRows: 50, usedCols: 5, firstCol: 1, editing,
    stepCol: (c, s) => cols[Math.max(0, Math.min(cols.length - 1, (cols.indexOf(c) < 0 ? 0 : cols.indexOf(c)) + s))],
  });
  const at = { r: 5, c: 2, r1: 5, c1: 2, r2: 7, c2: 4 };
  const key = (k, mods = {}) => ({ key: k, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
  const cases = [
    [key('ArrowDown'), { action: 'move', r: 6, c: 2, extend: false }],
    [key('ArrowDown', { ctrlKey: true }), { action: 'move', r: 50, c: 2, extend: false }],
    [key('ArrowDown', { shiftKey: true }), { action: 'move', r: 8, c: 4, extend: true }],
    [key('ArrowUp', { metaKey: true }), { action: 'move', r: 1, c: 2, extend: false }],
    [key('ArrowRight'), { action: 'move', r: 5, c: 4, extend: false }],
    [key('ArrowRight', { ctrlKey: true }), { action: 'move', r: 5, c: 5, extend: false }],
    [key('ArrowLeft', { ctrlKey: true }), { action: 'move', r: 5, c: 1, extend: false }],
    [key('PageDown'), { action: 'move', r: 15, c: 2, extend: false }],
    [key('PageUp'), { action: 'move', r: -5, c: 2, extend: false }],
    [key('Home', { ctrlKey: true }), { action: 'move', r: 1, c: 1, extend: false }],
    [key('Tab', { shiftKey: true }), { action: 'move', r: 5, c: 1, extend: false }],
    [key('Enter'), { action: 'move', r: 6, c: 2, extend: false }],
    [key('Enter', { shiftKey: true }), { action: 'move', r: 4, c: 2, extend: false }],
    [key('A', { ctrlKey: true }), { action: 'select', sel: { r: 1, c: 1, r1: 1, c1: 1, r2: 50, c2: 5 } }],
    [key('x'), null],
    [key('Delete'), null],
  ];
  for (const [e, want] of cases) assert.deepEqual(keyTarget(e, o(at)), want, JSON.stringify(e));
  assert.deepEqual(keyTarget(key('Enter'), o(at, true)), { action: 'edit' });
  assert.deepEqual(keyTarget(key('x'), o(at, true)), { action: 'edit', text: 'x' });
});
