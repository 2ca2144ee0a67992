// The workbook of the recalculation benchmarks, and the bare engine
// evaluating every formula of it once: the peer they are measured against.
import ExcelJS from 'exceljs';
import FormulaParser from 'fast-formula-parser';
import { engineValue, rangeValues } from '../../web/src/viewers/sheet/recalc.js';
import { formulaFunctions } from '../../web/src/viewers/sheet/formula_functions.js';

/** Sheet "S": n formulas that read A1 (half of them a chain down column B) and n that do not. */
export function formulaWorkbook(n) {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('S');
  ws.getCell(1, 1).value = 1;
  for (let r = 1; r <= n; r += 1) {
    ws.getCell(r, 5).value = r; // inputs of the unrelated formulas
    ws.getCell(r, 2).value = { formula: r % 2 ? `$A$1+${r}` : `B${r - 1}*1`, result: 0 };
    ws.getCell(r, 3).value = { formula: `E${r}*2+SUM(E${r}:E${r + 1})`, result: 0 };
  }
  return { wb, ws };
}

/** Milliseconds of each of `runs` evaluations of every formula of the sheet by the engine alone. */
export function bareEngineRuns(ws, runs) {
  const bare = new FormulaParser({
    functions: formulaFunctions(),
    onCell: ({ row, col }) => engineValue(ws.findCell(row, col)),
    onRange: (ref) => rangeValues(ws, ref),
  });
  const cells = [];
  ws.eachRow((row, r) => row.eachCell((cell, c) => { if (cell.formula) cells.push([cell.formula, r, c]); }));
  const times = [];
  for (let i = 0; i < runs; i += 1) {
    const t0 = process.hrtime.bigint();
    for (const [f, r, c] of cells) bare.parse(f, { sheet: 'S', row: r, col: c });
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return { formulas: cells.length, times };
}
