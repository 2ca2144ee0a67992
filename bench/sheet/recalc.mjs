// Recalculation after an edit, beside the bare engine evaluating every
// formula of the same workbook once in the same run: 10,000 formulas that
// depend on one input cell (a chain and a column reading it) and 10,000
// that do not.
//
//   node bench/sheet/recalc.mjs [--formulas 10000] [--runs 5]
import { parseArgs } from 'node:util';
import { Recalculator } from '../../web/src/viewers/sheet/recalc.js';
import { median, ms } from '../lib/measure.mjs';
import { bareEngineRuns, formulaWorkbook } from './formula_book.mjs';

const { values: opts } = parseArgs({ options: { formulas: { type: 'string', default: '10000' }, runs: { type: 'string', default: '5' } } });
const N = Number(opts.formulas);
const RUNS = Number(opts.runs);

const { wb, ws } = formulaWorkbook(N);

const time = (fn) => {
  const t0 = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - t0) / 1e6;
};

const { formulas, times: engine } = bareEngineRuns(ws, RUNS);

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
console.log(`formulas: ${formulas} (${N} read A1, ${N} do not)`);
console.log(`bare engine, every formula once  ${ms(full)}`);
console.log(`first recalc (graph built)       ${ms(first)}  ${(first / full).toFixed(2)}× the engine`);
console.log(`edit of A1 (${N} dependents)    ${ms(median(dependent))}  ${(median(dependent) / full).toFixed(2)}× the engine`);
console.log(`edit no formula reads            ${ms(median(unrelated))}  ${(median(unrelated) / full).toFixed(4)}× the engine (target < 0.1)`);
