// Reading what the user types into a cell.
import FormulaParser from 'fast-formula-parser';

const NUMBER = /^[+-]?(?!0\d)(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;
const GROUPED = /^-?\d{1,3}(?:,\d{3})+(?:\.\d+)?$/;
const PERCENT = /^-?\d+(?:\.\d+)?%$/;
const BOOLEAN = /^(?:true|false)$/i;
const DATE = /^(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})$/;

/** The date at 00:00 UTC when year, month and day name a real calendar day. */
function calendarDate(y, m, d) {
  const date = new Date(Date.UTC(2000, m - 1, d));
  date.setUTCFullYear(y);
  if (date.getUTCFullYear() !== y || date.getUTCMonth() !== m - 1 || date.getUTCDate() !== d) return null;
  return date;
}

/**
 * @param {string} text
 * @returns {{value: any, numFmt?: string}}
 */
export function parseCellInput(text) {
  const t = text.trim();
  if (t === '') return { value: null };
  if (t.length > 1 && t[0] === '=') return { value: { formula: t.slice(1) } };
  if (NUMBER.test(t)) return { value: Number(t) };
  if (GROUPED.test(t)) return { value: Number(t.replace(/,/g, '')), numFmt: t.includes('.') ? '#,##0.00' : '#,##0' };
  if (PERCENT.test(t)) return { value: Number(t.slice(0, -1)) / 100, numFmt: t.includes('.') ? '0.00%' : '0%' };
  if (BOOLEAN.test(t)) return { value: t.toLowerCase() === 'true' };
  const m = DATE.exec(t);
  if (m) {
    const date = calendarDate(Number(m[1]), Number(m[2]), Number(m[3]));
    if (date) return { value: date, numFmt: 'yyyy/m/d' };
  }
  return { value: text };
}

let syntaxChecker = null;

/**
 * Whether the engine can read a formula (text after "="): brackets, quotes
 * and operators in order. Unknown function and sheet names pass; they are
 * errors of the result, not of the text.
 */
export function formulaParses(formula) {
  if (!syntaxChecker) syntaxChecker = new FormulaParser.DepParser();
  // the engine's tokens hold ASCII names only; a name in other letters (a
  // defined name such as 稅率) reads as one for this check
  let n = 0;
  const ascii = formula.split(/("(?:[^"]|"")*")/)
    .map((part, i) => (i % 2 ? part : part.replace(/[\p{L}\p{N}_.]*[^\x00-\x7f][\p{L}\p{N}_.]*(?![\p{L}\p{N}_.]*!)/gu, () => `_n${(n += 1)}`)))
    .join('');
  try {
    syntaxChecker.parse(ascii, { sheet: '', row: 1, col: 1 }, true);
  } catch {
    return false; // characters the engine has no token for
  }
  return syntaxChecker.parser.errors.length === 0;
}

/** The message for a typed text that would store a formula the engine cannot read, or null. */
export function formulaInputProblem(text) {
  const { value } = parseCellInput(text);
  if (!value || typeof value !== 'object' || value.formula == null || formulaParses(value.formula)) return null;
  return `公式無法解讀：${text.trim()}。請檢查括號、引號與運算子是否完整；儲存格維持原內容。`;
}
