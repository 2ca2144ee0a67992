// The statistics of a selection as the status bar shows them.
import { formulaResult, isFormulaValue } from './cells.js';
import { roundSignificant } from './format.js';

export const STATS_LIMIT = 200000;

/**
 * @param {object} ws  the sheet
 * @param {{r1: number, c1: number, r2: number, c2: number}} rect
 * @param {number} usedRows
 * @returns {string} empty when one or no cell holds something
 */
export function selectionStats(ws, rect, usedRows) {
  const last = Math.min(rect.r2, usedRows);
  if (last < rect.r1) return '';
  if ((last - rect.r1 + 1) * (rect.c2 - rect.c1 + 1) > STATS_LIMIT) return '';
  let count = 0;
  let numbers = 0;
  let sum = 0;
  for (let r = rect.r1; r <= last; r += 1) {
    const row = ws.findRow(r);
    if (!row) continue;
    for (let c = rect.c1; c <= rect.c2; c += 1) {
      const cell = row.findCell(c);
      if (!cell || cell.value == null) continue;
      count += 1;
      const v = isFormulaValue(cell.value) ? formulaResult(cell) : cell.value;
      if (typeof v === 'number') {
        sum += v;
        numbers += 1;
      }
    }
  }
  if (count <= 1) return '';
  let text = `計數 ${count}`;
  if (numbers) text += `\u3000加總 ${roundSignificant(sum, 12)}\u3000平均 ${roundSignificant(sum / numbers, 10)}`;
  return text;
}
