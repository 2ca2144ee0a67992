// The texts of a cell: what the grid shows and what the editor shows.
import { SSF } from '@e965/xlsx';
import { dateToSerial, formulaResult, isDate, isFormulaValue, richTextToString } from './cells.js';

function hasTimeOfDay(serial) {
  return serial !== Math.floor(serial);
}

// The model's texts of the built-in formats 14 and 22 (the second with a
// quoted "h"), shown as LibreOffice shows those built-in formats.
const BUILT_IN = { 'mm-dd-yy': 'm/d/yyyy', 'm/d/yy "h":mm': 'm/d/yyyy h:mm' };

/** The format with its quoted and escaped parts left out, for looking at its codes. */
const codesOf = (fmt) => fmt.replace(/"[^"]*"|\\./g, '');

const ROC_TAG = /\[\$-(?:[0-9A-Fa-f]{0,4})?0?404\]/;
const localized = new Map();

/**
 * What the engine does not read the way LibreOffice does: the weekday
 * codes aaa and aaaa, the year e of the Republic of China calendar in a
 * [$-404] format (2024 is 113), and locale tags. Looked up once a format,
 * but for the year, which depends on the date.
 */
function localFormat(fmt, serial) {
  let entry = localized.get(fmt);
  if (!entry) {
    let out = BUILT_IN[fmt] || fmt;
    if (/a{3,4}/i.test(codesOf(out))) out = out.replace(/("[^"]*"|\\.)|aaaa|aaa/gi, (m, lit) => lit || (m.length === 4 ? 'dddd' : 'ddd'));
    const roc = ROC_TAG.test(out) && /e/i.test(codesOf(out).replace(/\[[^\]]*\]/g, ''));
    // a locale tag without a currency symbol ([$-1000409]) shows nothing; the engine reads a "$" in it
    out = out.replace(/("[^"]*"|\\.)|\[\$-[0-9A-Fa-f]+\]/g, (m, lit) => lit || '');
    entry = { out, roc };
    if (localized.size > 1000) localized.clear();
    localized.set(fmt, entry);
  }
  if (!entry.roc) return entry.out;
  const date = SSF.parse_date_code(serial);
  if (!date) return entry.out;
  return entry.out.replace(/("[^"]*"|\\.|\[[^\]]*\])|e+/gi, (m, lit) => lit || `"${date.y - 1911}"`);
}

// A format of one section puts a minus before a negative number, whatever
// literal text (such as the dash of 00-000) it holds.
function oneSectionNegative(fmt, value) {
  if (typeof value !== 'number' || value >= 0 || fmt.includes(';') || SSF.is_date(fmt) || /General/i.test(fmt) || /\[[<>=]/.test(fmt)) return null;
  const text = SSF.format(fmt, -value);
  return text.startsWith('-') ? null : '-' + text;
}

function engineFormat(fmt, serialOrValue) {
  const local = typeof serialOrValue === 'number' ? localFormat(fmt, serialOrValue) : fmt;
  return oneSectionNegative(local, serialOrValue) ?? SSF.format(local, serialOrValue);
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
