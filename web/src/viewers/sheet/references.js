// The cell references inside formula texts: found without a full parse, so
// that rows and columns can be inserted or deleted, and sheets renamed or
// deleted, while every formula keeps pointing at the same cells. Pure.
import { columnLetters } from './cells.js';

export const MAX_ROW = 1048576;
export const MAX_COL = 16384;
export const REF_ERROR = '#REF!';

const WIDE_WORD = /[\p{L}\p{N}]/u;

/** Letters, digits, _ . $: the characters of names, numbers and references. */
function isWord(text, i) {
  const code = text.charCodeAt(i);
  if (code < 128) return (code >= 48 && code <= 57) || (code >= 65 && code <= 90) || (code >= 97 && code <= 122) || code === 95 || code === 46 || code === 36;
  return WIDE_WORD.test(text[i]);
}
const CELL = /^\$?([A-Za-z]{1,3})\$?(\d+)$/;
const COLUMN = /^\$?([A-Za-z]{1,3})$/;
const ROW = /^\$?(\d+)$/;

function colNumber(text) {
  let n = 0;
  for (const ch of text.toUpperCase()) n = n * 26 + ch.charCodeAt(0) - 64;
  return n;
}

/**
 * One end of a reference: `col` and/or `row` (a whole column has no row, a
 * whole row no column), with the `$` markers as written.
 * @typedef {{col?: number, row?: number, absCol: boolean, absRow: boolean}} RefEnd
 */

function parseEnd(text) {
  let m = CELL.exec(text);
  if (m) {
    const col = colNumber(m[1]);
    const row = Number(m[2]);
    if (col > MAX_COL || row < 1 || row > MAX_ROW) return null;
    return { col, row, absCol: text[0] === '$', absRow: text.lastIndexOf('$') > 0 };
  }
  m = COLUMN.exec(text);
  if (m) {
    const col = colNumber(m[1]);
    return col <= MAX_COL ? { col, row: null, absCol: text[0] === '$', absRow: false } : null;
  }
  m = ROW.exec(text);
  if (m) {
    const row = Number(m[1]);
    return row >= 1 && row <= MAX_ROW ? { col: null, row, absCol: false, absRow: text[0] === '$' } : null;
  }
  return null;
}

/** The text of a reference end, with its markers. */
export function endText(end) {
  const col = end.col != null ? `${end.absCol ? '$' : ''}${columnLetters(end.col)}` : '';
  const row = end.row != null ? `${end.absRow ? '$' : ''}${end.row}` : '';
  return col + row;
}

/** A sheet name as a formula writes it: quoted unless it is a plain word that reads as no reference. */
export function quoteSheetName(name) {
  const plain = /^[\p{L}_][\p{L}\p{N}_.]*$/u.test(name) && !CELL.test(name) && !/^(TRUE|FALSE)$/i.test(name) && !/^R\d*C\d*$/i.test(name);
  return plain ? name : `'${name.replace(/'/g, "''")}'`;
}

function readWord(text, i) {
  let j = i;
  while (j < text.length && isWord(text, j)) j += 1;
  return j;
}

function readQuoted(text, i) {
  let j = i + 1;
  let name = '';
  while (j < text.length) {
    if (text[j] === "'") {
      if (text[j + 1] === "'") {
        name += "'";
        j += 2;
        continue;
      }
      return { name, end: j + 1 };
    }
    name += text[j];
    j += 1;
  }
  return null;
}

/**
 * The reference at `i` (after any sheet prefix): a cell, a range of cells,
 * whole columns (A:C) or whole rows (2:5).
 */
function readReference(text, i) {
  const e1 = readWord(text, i);
  if (e1 === i || text[e1] === '(' || text[e1] === '!') return null;
  const first = parseEnd(text.slice(i, e1));
  if (!first) return null;
  if (text[e1] === ':') {
    const e2 = readWord(text, e1 + 1);
    const second = e2 > e1 + 1 && text[e2] !== '(' && text[e2] !== '!' ? parseEnd(text.slice(e1 + 1, e2)) : null;
    const sameKind = second && (first.row == null) === (second.row == null) && (first.col == null) === (second.col == null);
    if (sameKind) return { start: i, end: e2, from: first, to: second };
  }
  // a lone column or row number is a name or a number, not a reference
  if (first.row == null || first.col == null) return null;
  return { start: i, end: e1, from: first, to: null };
}

/** The end of a sheet name at `i`, quoted or not, and the name; null when there is none. */
function readSheetName(text, i) {
  if (text[i] === "'") return readQuoted(text, i);
  const end = readWord(text, i);
  return end > i ? { name: text.slice(i, end), end } : null;
}

/**
 * Every reference of a formula, in order.
 * @returns {{start: number, end: number, sheet: string|null, sheet3d: boolean, from: RefEnd, to: RefEnd|null}[]}
 *   `start` includes the sheet prefix; `sheet` is the prefix's name, null without one
 */
export function findReferences(text) {
  const out = [];
  let i = 0;
  while (i < text.length) {
    const ch = text[i];
    if (ch === '"') {
      i += 1;
      while (i < text.length && !(text[i] === '"' && text[i + 1] !== '"')) i += text[i] === '"' ? 2 : 1;
      i += 1;
      continue;
    }
    if (ch === '[') {
      // structured references and external workbooks ([1]Sheet!A1) are left as they are
      let depth = 0;
      do {
        if (text[i] === '[') depth += 1;
        else if (text[i] === ']') depth -= 1;
        i += 1;
      } while (i < text.length && depth > 0);
      const name = readSheetName(text, i);
      if (name && text[name.end] === '!') i = Math.max(readWord(text, name.end + 1), name.end + 1);
      continue;
    }
    if (ch === '#') {
      let j = i + 1;
      while (j < text.length && /[A-Za-z0-9/?]/.test(text[j])) j += 1;
      i = text[j] === '!' ? j + 1 : j;
      continue;
    }
    if (ch !== "'" && !isWord(text, i)) {
      i += 1;
      continue;
    }
    const start = i;
    const name = readSheetName(text, i);
    if (!name) break;
    if (ch !== "'" && text[name.end] === '(') {
      i = name.end;
      continue;
    }
    let sheet = null;
    let sheet3d = false;
    let j = name.end;
    if (text[j] === '!') sheet = name.name;
    else if (text[j] === ':') {
      // Sheet1:Sheet3!A1 names several sheets: found, never rewritten
      const second = readSheetName(text, j + 1);
      if (second && text[second.end] === '!') {
        sheet = `${name.name}:${second.name}`;
        sheet3d = true;
        j = second.end;
      }
    }
    if (sheet != null) {
      const ref = readReference(text, j + 1);
      if (ref) out.push({ start, end: ref.end, from: ref.from, to: ref.to, sheet, sheet3d });
      i = ref ? ref.end : j + 1;
      continue;
    }
    if (ch === "'") {
      i = name.end;
      continue;
    }
    const ref = readReference(text, i);
    if (ref) {
      out.push({ start, end: ref.end, from: ref.from, to: ref.to, sheet: null, sheet3d: false });
      i = ref.end;
    } else i = name.end;
  }
  return out;
}

/**
 * Rewrites the references of a formula. `fn` (ref) answers null to keep a
 * reference, REF_ERROR to make it #REF!, or {sheet, from, to} to write it anew
 * (`sheet` is the prefix text to write, or null for none).
 * @returns {{text: string, changed: boolean, broken: boolean}}
 */
export function mapReferences(text, fn) {
  let out = '';
  let last = 0;
  let changed = false;
  let broken = false;
  for (const ref of findReferences(text)) {
    const next = fn(ref);
    if (next == null) continue;
    out += text.slice(last, ref.start);
    if (next === REF_ERROR) {
      out += REF_ERROR;
      broken = true;
    } else {
      const prefix = next.sheet != null ? `${quoteSheetName(next.sheet)}!` : '';
      out += prefix + endText(next.from) + (next.to ? `:${endText(next.to)}` : '');
    }
    last = ref.end;
    changed = true;
  }
  return { text: changed ? out + text.slice(last) : text, changed, broken };
}

const sameSheet = (a, b) => a != null && b != null && a.toLowerCase() === b.toLowerCase();

/**
 * Moves an interval lo..hi (one axis of a reference) for `count` lines
 * inserted (count > 0) or deleted (count < 0) at `at`. Answers [lo, hi] or
 * null when every line of it was deleted or it was pushed off the sheet.
 */
export function shiftSpan(lo, hi, at, count, max) {
  if (count > 0) {
    const nlo = lo >= at ? lo + count : lo;
    const nhi = hi >= at ? hi + count : hi;
    if (nlo > max) return null;
    return [nlo, Math.min(nhi, max)];
  }
  const k = -count;
  const end = at + k - 1;
  if (lo >= at && hi <= end) return null;
  const nlo = lo < at ? lo : lo > end ? lo - k : at;
  const nhi = hi < at ? hi : hi > end ? hi - k : at - 1;
  return [nlo, nhi];
}

/**
 * A reference moved for lines inserted or deleted on one axis; null when it
 * does not move, REF_ERROR when it points into deleted lines.
 * @param {{from: RefEnd, to: RefEnd|null}} ref
 * @param {'row'|'col'} axis
 */
export function shiftReference(ref, axis, at, count) {
  const max = axis === 'row' ? MAX_ROW : MAX_COL;
  const a = ref.from[axis];
  if (a == null) return null; // whole columns under a row change, or whole rows under a column change
  const b = ref.to ? ref.to[axis] : a;
  const lo = Math.min(a, b);
  const hi = Math.max(a, b);
  const span = shiftSpan(lo, hi, at, count, max);
  if (!span) return REF_ERROR;
  if (span[0] === lo && span[1] === hi) return null;
  const copy = (e) => ({ col: e.col, row: e.row, absCol: e.absCol, absRow: e.absRow });
  const from = copy(ref.from);
  const to = ref.to ? copy(ref.to) : null;
  if (to && a > b) {
    from[axis] = span[1];
    to[axis] = span[0];
  } else {
    from[axis] = span[0];
    if (to) to[axis] = span[1];
  }
  return { from, to };
}

/**
 * A formula after lines were inserted or deleted on the sheet `target`.
 * @param {string} formula  without the leading "="
 * @param {{host: string, target: string, axis: 'row'|'col', at: number, count: number}} op
 *   `host` the name of the formula's own sheet; count > 0 inserts, < 0 deletes
 */
export function shiftFormula(formula, { host, target, axis, at, count }) {
  return mapReferences(formula, (ref) => {
    if (ref.sheet3d) return null;
    const onTarget = ref.sheet == null ? sameSheet(host, target) : sameSheet(ref.sheet, target);
    if (!onTarget) return null;
    const moved = shiftReference(ref, axis, at, count);
    if (moved == null || moved === REF_ERROR) return moved;
    return { sheet: ref.sheet, from: moved.from, to: moved.to };
  });
}

/** A formula after the sheet `from` was renamed `to`. */
export function renameInFormula(formula, from, to) {
  return mapReferences(formula, (ref) => (!ref.sheet3d && sameSheet(ref.sheet, from) ? { sheet: to, from: ref.from, to: ref.to } : null));
}

/** A formula after the sheet `name` was deleted: its references become #REF!. */
export function dropSheetInFormula(formula, name) {
  return mapReferences(formula, (ref) => (!ref.sheet3d && sameSheet(ref.sheet, name) ? REF_ERROR : null));
}

/**
 * A range text without a sheet ("A1", "B2:C5", "A:A"), moved; null when
 * deleted; unchanged text when it does not move.
 */
export function shiftRangeText(text, axis, at, count) {
  const refs = findReferences(text);
  if (refs.length !== 1 || refs[0].start !== 0 || refs[0].end !== text.length) return text;
  const moved = shiftReference(refs[0], axis, at, count);
  if (moved === REF_ERROR) return null;
  if (moved == null) return text;
  return endText(moved.from) + (moved.to ? `:${endText(moved.to)}` : '');
}
