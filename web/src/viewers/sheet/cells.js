// Addresses, date serials and the shape of a cell's value in the workbook
// model. Pure functions; nothing here touches the page.
import { storeFormulaResult } from './exceljs_internals.js';

/** Column number (1 or more) to letters: 1 A, 26 Z, 27 AA. */
export function columnLetters(n) {
  let s = '';
  while (n > 0) {
    const m = (n - 1) % 26;
    s = String.fromCharCode(65 + m) + s;
    n = Math.floor((n - 1) / 26);
  }
  return s;
}

/** Row 3, column 2 is "B3". */
export function cellAddress(r, c) {
  return columnLetters(c) + r;
}

/** Serial number of the 1900 date system; the fraction is the time of day. */
export function dateToSerial(date) {
  return date.getTime() / 86400000 + 25569;
}

export function isDate(value) {
  return value instanceof Date;
}

/** A record (not a date) with a `formula` or a `sharedFormula` member. */
export function isFormulaValue(value) {
  return !!value && typeof value === 'object' && !isDate(value) && (value.formula != null || value.sharedFormula != null);
}

/** @param {{richText: {text: string}[]}} value */
export function richTextToString(value) {
  return (value.richText || []).map((run) => (run.text == null ? '' : String(run.text))).join('');
}

/**
 * The stored result of a formula cell. The model's value record leaves out
 * results that are false, 0 or empty text, so the cell's own `result` is
 * read first.
 */
export function formulaResult(cell) {
  const own = cell.result;
  return own !== undefined ? own : cell.value && cell.value.result;
}

/** Gives a cell a formula with a stored result, false, 0 and empty text included. */
export function setFormulaValue(cell, formula, result) {
  cell.value = result === undefined ? { formula } : { formula, result };
  if (result !== undefined && cell.result !== result) storeFormulaResult(cell, result);
}

/** What a cell stands for: a formula gives its result. */
export function effectiveValue(cell) {
  return isFormulaValue(cell.value) ? formulaResult(cell) : cell.value;
}

/**
 * "n" number or date, "b" boolean, "e" error, "s" anything else.
 * @returns {'n'|'b'|'e'|'s'}
 */
export function cellKind(cell) {
  if (!cell) return 's';
  const v = effectiveValue(cell);
  if (typeof v === 'number' || isDate(v)) return 'n';
  if (typeof v === 'boolean') return 'b';
  if (v && typeof v === 'object' && v.error != null) return 'e';
  return 's';
}

/**
 * Changes one member of a cell's style (font, fill, alignment, border,
 * numFmt, protection) on a copy of the style. The model gives every cell
 * loaded with the same style of the file one shared record, and its setters
 * change that record in place; copying first keeps the change to this cell.
 */
export function setCellStyle(cell, key, value) {
  const style = { ...cell.style };
  if (value === undefined) delete style[key];
  else style[key] = value;
  cell.style = style;
}
