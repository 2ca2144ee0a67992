// Rows inserted and deleted take their cells' addresses from the rows that
// stood at their new numbers: on a sheet of rows of unequal length with
// missing rows and cells, every cell must still carry the address of its
// place, after the edit and after its undo. The grid's row layout moves its
// rows of other heights with them instead of measuring every row again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import ExcelJS from 'exceljs';
import { spliceSheet } from '../../web/src/viewers/sheet/structure.js';
import { RowLayout } from '../../web/src/viewers/sheet/row_layout.js';

/** Rows 1..40 but every 6th, with (r % 5) + 1 cells and column 2 left out on every 4th row. */
function ragged() {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('S');
  for (let r = 1; r <= 40; r += 1) {
    if (r % 6 === 0) continue;
    for (let c = 1; c <= (r % 5) + 1; c += 1) if (!(c === 2 && r % 4 === 0)) ws.getCell(r, c).value = `${r}:${c}`;
  }
  return { wb, ws };
}

/** Cells whose address is not their place, and each place's value. */
function survey(ws) {
  const wrong = [];
  const values = {};
  ws.eachRow({ includeEmpty: true }, (row, r) => {
    row.eachCell((cell, c) => {
      const want = `${String.fromCharCode(64 + c)}${r}`;
      if (cell.address !== want || cell.row !== r || row.number !== r) wrong.push(`${want} has ${cell.address}`);
      values[want] = cell.value;
    });
  });
  return { wrong, values };
}

const EDITS = [
  ['one row inserted at 3', 3, 1],
  ['three rows inserted at 1', 1, 3],
  ['a row inserted below the last', 45, 1],
  ['one row deleted at 2', 2, -1],
  ['rows 5 to 11 deleted', 5, -7],
  ['the missing row 6 deleted', 6, -1],
];

for (const [name, at, count] of EDITS) {
  test(`addresses after ${name} and its undo`, () => {
    const { wb, ws } = ragged();
    const before = survey(ws);
    assert.deepEqual(before.wrong, []);
    const undo = spliceSheet(wb, ws, 'row', at, count, { formulas: false });
    const after = survey(ws);
    assert.deepEqual(after.wrong, [], name);
    // each value moved by the edit's count, or went with a deleted row
    for (const [address, value] of Object.entries(before.values)) {
      const r = Number(address.slice(1));
      const moved = r < at ? r : count < 0 && r < at - count ? null : r + count;
      if (moved !== null) assert.equal(after.values[`${address[0]}${moved}`], value, `${name}: ${address}`);
    }
    undo();
    const back = survey(ws);
    assert.deepEqual(back.wrong, [], `${name} undone`);
    assert.deepEqual(back.values, before.values, `${name} undone`);
  });
}

// rows 2 (40 px), 5 (hidden), 9 (30 px) and 12 (26 px) of 20; each edit with
// the heights of the rows it inserts, as measured in the sheet
const LAYOUT_EDITS = [
  ['a row inserted at 3', 3, 1, {}, { 2: 40, 6: 0, 10: 30, 13: 26 }],
  ['two rows inserted at 5, one of them tall', 5, 2, { 6: 50 }, { 2: 40, 6: 50, 7: 0, 11: 30, 14: 26 }],
  ['rows 4 to 9 deleted', 4, -6, {}, { 2: 40, 6: 26 }],
  ['row 1 deleted', 1, -1, {}, { 1: 40, 4: 0, 8: 30, 11: 26 }],
  ['a row inserted below the last', 21, 1, { 21: 60 }, { 2: 40, 5: 0, 9: 30, 12: 26, 21: 60 }],
];

for (const [name, at, count, inserted, want] of LAYOUT_EDITS) {
  test(`row layout after ${name}`, () => {
    const layout = new RowLayout(20, 20, new Map([[2, 40], [5, 0], [9, 30], [12, 26]]));
    const total = 20 + count;
    const moved = layout.moved(at, count, total, (r) => inserted[r]);
    const fresh = new RowLayout(total, 20, new Map(Object.entries(want).map(([r, h]) => [Number(r), h])));
    for (let r = 1; r <= total + 1; r += 1) {
      assert.equal(moved.top(r), fresh.top(r), `${name}: top of row ${r}`);
      if (r <= total) assert.equal(moved.height(r), fresh.height(r), `${name}: height of row ${r}`);
    }
    assert.equal(moved.total(), fresh.total(), name);
    // the layout it came from is left as it was
    assert.equal(layout.top(13), 12 * 20 + 20 - 20 + 10 + 6);
  });
}
