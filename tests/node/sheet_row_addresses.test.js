// Rows inserted and deleted take their cells' addresses from the rows that
// stood at their new numbers: on a sheet of rows of unequal length with
// missing rows and cells, every cell must still carry the address of its
// place, after the edit and after its undo.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import ExcelJS from 'exceljs';
import { spliceSheet } from '../../web/src/viewers/sheet/structure.js';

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
