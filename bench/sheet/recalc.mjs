// Recalculation after an edit, beside the bare engine evaluating every
// formula of the same workbook once in the same run: 10,000 formulas that
// depend on one input cell (a chain and a column reading it) and 10,000
// that do not.
//
//   node bench/sheet/recalc.mjs [--formulas 10000] [--runs 5]
import { parseArgs } from 'node:util';
import ExcelJS from 'exceljs';
import FormulaParser from 'fast-formula-parser';
import { Recalculator, engineValue, rangeValues } from '../../web/src/viewers/sheet/recalc.js';
import { formulaFunctions } from '../../web/src/viewers/sheet/formula_functions.js';
import { median, ms } from '../lib/measure.mjs';

const { values: opts } = parseArgs({ options: { formulas: { type: 'string', default: '10000' }, runs: { type: 'string', default: '5' } } });
const N = Number(opts.formulas);
const RUNS = Number(opts.runs);

const wb = new ExcelJS.Workbook();
const ws = wb.addWorksheet('S');
ws.getCell(1, 1).value = 1;
for (let r = 1; r <= N; r += 1) {
  ws.getCell(r, 5).value = r; // inputs of the unrelated formulas
  // half a chain down column B, half reading A1 directly
  ws.getCell(r, 2).value = { formula: r % 2 ? `$A$1+${r}` : `B${r - 1}*1`, result: 0 };
  ws.getCell(r, 3).value = { formula: `E${r}*2+SUM(E${r}:E${r + 1})`, result: 0 };
}

const time = (fn) => {
  const t0 = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - t0) / 1e6;
};

const bare = new FormulaParser({
  functions: formulaFunctions(),
  onCell: ({ row, col }) => engineValue(ws.findCell(row, col)),
  onRange: (ref) => rangeValues(ws, ref),
});
const cells = [];
ws.eachRow((row, r) => row.eachCell((cell, c) => { if (cell.formula) cells.push([cell.formula, r, c]); }));
const engine = [];
for (let i = 0; i < RUNS; i += 1) engine.push(time(() => { for (const [f, r, c] of cells) bare.parse(f, { sheet: 'S', row: r, col: c }); }));

const rc = new Recalculator(wb);
const first = time(() => rc.recalc());
const dependent = [];
const unrelated = [];
for (let i = 0; i < RUNS; i += 1) {
  ws.getCell(1, 1).value = i + 2;
  dependent.push(time(() => rc.recalc([{ sheet: ws, row: 1, col: 1 }])));
  ws.getCell(N + 5, 9).value = i;
  unrelated.push(time(() => rc.recalc([{ sheet: ws, row: N + 5, col: 9 }])));
}
const full = median(engine);
console.log(`formulas: ${cells.length} (${N} read A1, ${N} do not)`);
console.log(`bare engine, every formula once  ${ms(full)}`);
console.log(`first recalc (graph built)       ${ms(first)}  ${(first / full).toFixed(2)}× the engine`);
console.log(`edit of A1 (${N} dependents)    ${ms(median(dependent))}  ${(median(dependent) / full).toFixed(2)}× the engine`);
console.log(`edit no formula reads            ${ms(median(unrelated))}  ${(median(unrelated) / full).toFixed(4)}× the engine (target < 0.1)`);
