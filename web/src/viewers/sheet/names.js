// The workbook's defined names as the formula engine takes them: each name
// that stands for a cell or a range is written out as that reference before
// the engine reads the formula (its grammar reads only ASCII names, and a
// name handed to it as a variable reads a range of several columns as one
// cell). Pure.

const RANGE = /^(?:'((?:[^']|'')+)'|([^!]+))!\$?([A-Za-z]{1,3})(?:\$?(\d+))?(?::\$?([A-Za-z]{1,3})(?:\$?(\d+))?)?$/;
const MAX_ROW = 1048576;

function colNumber(text) {
  let n = 0;
  for (const ch of text.toUpperCase()) n = n * 26 + ch.charCodeAt(0) - 64;
  return n;
}

/** A range text of the model ('Sheet'!$A$1:$B$2, Sheet!$C$3, Sheet!$A:$A) as an engine reference, or null. */
export function nameReference(text) {
  const m = String(text).trim().match(RANGE);
  if (!m) return null;
  const sheet = m[1] != null ? m[1].replace(/''/g, "'") : m[2];
  const whole = m[4] == null;
  const from = { row: whole ? 1 : Number(m[4]), col: colNumber(m[3]) };
  if (m[5] == null) return whole ? { sheet, from, to: { row: MAX_ROW, col: from.col } } : { sheet, row: from.row, col: from.col };
  const to = { row: m[6] == null ? MAX_ROW : Number(m[6]), col: colNumber(m[5]) };
  return { sheet, from, to };
}

const escapeRegExp = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/**
 * @param {object} wb  the workbook model
 * @returns {{translate: (formula: string) => string}}  a formula with its defined names written out
 */
export function definedNames(wb) {
  const found = [];
  const seen = new Set();
  let model;
  try {
    model = (wb.definedNames && wb.definedNames.model) || [];
  } catch {
    model = [];
  }
  for (const { name, ranges } of model) {
    if (!name || !ranges || ranges.length !== 1 || name.startsWith('_xlnm.')) continue;
    const key = name.toLowerCase();
    if (seen.has(key) || !nameReference(ranges[0])) continue;
    seen.add(key);
    found.push({ text: ranges[0].trim(), pattern: new RegExp(`(?<![\\p{L}\\p{N}_.$'!])${escapeRegExp(name)}(?![\\p{L}\\p{N}_.!(])`, 'giu') });
  }
  // longer names first, so that a name is never replaced inside a longer one
  found.sort((a, b) => b.pattern.source.length - a.pattern.source.length);
  return {
    translate(formula) {
      if (!found.length) return formula;
      return formula.split(/("(?:[^"]|"")*")/).map((part, i) => {
        if (i % 2) return part;
        let out = part;
        for (const { text, pattern } of found) out = out.replace(pattern, () => text);
        return out;
      }).join('');
    },
  };
}
