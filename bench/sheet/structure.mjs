// Rows and columns inserted and deleted on a large sheet, and their undo,
// beside the workbook model's own spliceRows / spliceColumns (which move
// values and styles but rewrite no formula, merge or name) on the same
// sheet in the same run.
//
//   node bench/sheet/structure.mjs [--rows 100000] [--cols 10] [--runs 3]
import { parseArgs } from 'node:util';
import ExcelJS from 'exceljs';
import { spliceSheet } from '../../web/src/viewers/sheet/structure.js';
import { median, ms } from '../lib/measure.mjs';

const { values: opts } = parseArgs({
  options: { rows: { type: 'string', default: '100000' }, cols: { type: 'string', default: '10' }, runs: { type: 'string', default: '3' } },
});
const ROWS = Number(opts.rows);
const COLS = Number(opts.cols);
const RUNS = Number(opts.runs);

/** A sheet of numbers and texts, a column of formulas reading them, one merge. */
function book() {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('S');
  for (let r = 1; r <= ROWS; r += 1) {
    const row = ws.getRow(r);
    for (let c = 1; c < COLS; c += 1) row.getCell(c).value = c % 3 ? r * c : `t${r}`;
    row.getCell(COLS).value = { formula: `A${r}+B${r}`, result: r * 3 };
  }
  ws.mergeCells(3, 2, 4, 3);
  return { wb, ws };
}

const time = (fn) => {
  const t0 = process.hrtime.bigint();
  const out = fn();
  return [Number(process.hrtime.bigint() - t0) / 1e6, out];
};

const EDITS = [
  ['insert a row at 5', 'row', 5, 1],
  ['delete rows 5 to 104', 'row', 5, -100],
  ['insert a column at B', 'col', 2, 1],
  ['delete columns B to C', 'col', 2, -2],
];

console.log(`${ROWS} rows × ${COLS} columns (${ROWS * COLS} cells, ${ROWS} formulas), median of ${RUNS}`);
const { wb, ws } = book();
const peer = book();
for (const [name, axis, at, count] of EDITS) {
  const ours = [];
  const undo = [];
  const theirs = [];
  for (let i = 0; i < RUNS; i += 1) {
    const [t, restore] = time(() => spliceSheet(wb, ws, axis, at, count));
    ours.push(t);
    undo.push(time(restore)[0]);
    const inserts = count > 0 ? [[]] : [];
    const remove = Math.max(0, -count);
    const [p] = time(() => (axis === 'row' ? peer.ws.spliceRows(at, remove, ...inserts) : peer.ws.spliceColumns(at, remove, ...inserts)));
    theirs.push(p);
  }
  const m = median(ours);
  const pm = median(theirs);
  console.log(`${name.padEnd(24)} ${ms(m)}  undo ${ms(median(undo))}  model's own splice ${ms(pm)}  ratio ${(m / pm).toFixed(2)}`);
}
