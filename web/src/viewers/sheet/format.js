// The texts of a cell: what the grid shows and what the editor shows.
import { SSF } from '@e965/xlsx';
import { dateToSerial, formulaResult, isDate, isFormulaValue, richTextToString } from './cells.js';

function hasTimeOfDay(serial) {
  return serial !== Math.floor(serial);
}

function engineFormat(fmt, serialOrValue) {
  return SSF.format(fmt, serialOrValue);
}

/**
 * @param {number|string|boolean|Date|null|undefined} value
 * @param {string} [numFmt]
 * @returns {string}
 */
export function formatCellValue(value, numFmt) {
  if (value == null) return '';
  if (typeof value === 'boolean') return value ? 'TRUE' : 'FALSE';
  if (isDate(value)) {
    const serial = dateToSerial(value);
    const fmt = numFmt && numFmt !== 'General' ? numFmt : hasTimeOfDay(serial) ? 'yyyy/m/d h:mm' : 'yyyy/m/d';
    try {
      return engineFormat(fmt, serial);
    } catch {
      return Number.isNaN(value.getTime()) ? '' : value.toISOString().slice(0, 10);
    }
  }
  if (typeof value === 'number') {
    try {
      return engineFormat(numFmt || 'General', value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

/** The text of a hyperlink, a rich-text record or an error; null for other records. */
function recordText(value) {
  if (value.richText) return richTextToString(value);
  if (value.error != null) return String(value.error);
  if (value.hyperlink != null || value.text != null) {
    const t = value.text;
    if (t && typeof t === 'object') return t.richText ? richTextToString(t) : '';
    return t == null ? '' : String(t);
  }
  return null;
}

/** The text the grid shows. */
export function cellDisplayText(cell) {
  if (!cell) return '';
  let v = cell.value;
  if (v == null) return '';
  if (isFormulaValue(v)) {
    v = formulaResult(cell);
    if (v == null) return '';
  }
  if (typeof v === 'object' && !isDate(v)) return recordText(v) ?? '';
  return formatCellValue(v, cell.numFmt);
}

/** Rounded to `digits` significant digits, in its shortest form. */
export function roundSignificant(n, digits) {
  return String(Number(n.toPrecision(digits)));
}

/** The text the formula bar and the cell editor show. */
export function cellEditText(cell) {
  if (!cell) return '';
  const v = cell.value;
  if (v == null) return '';
  if (isFormulaValue(v)) return '=' + (cell.formula || v.formula || '');
  if (isDate(v)) return formatCellValue(v, hasTimeOfDay(dateToSerial(v)) ? 'yyyy/m/d h:mm:ss' : 'yyyy/m/d');
  if (typeof v === 'object') return recordText(v) ?? '';
  if (typeof v === 'number') {
    const fmt = cell.numFmt;
    if (typeof fmt === 'string' && fmt.includes('%')) return roundSignificant(v * 100, 12) + '%';
    return String(v);
  }
  if (typeof v === 'boolean') return v ? 'TRUE' : 'FALSE';
  return String(v);
}
