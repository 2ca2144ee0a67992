// The fields of a CSV or TSV text, read the way SheetJS reads them with
// `raw` (every non-empty field a text as written), without building its
// cell objects. SheetJS first looks at the text's opening bytes for other
// formats (XML, SYLK, DIF, a package, …) and honours a `sep=` line; any
// text that it would not read as plain delimited fields is left to it.

const QUOTE = 0x22;
const CR = 0x0d;
const LF = 0x0a;

// the separators SheetJS chooses among, heavier first where counts tie
const WEIGHTS = new Map([[0x2c, 3], [0x09, 2], [0x3b, 1], [0x7c, 0]]);
// first bytes after which SheetJS may read some older format as a table of records
const RECORD_FIRST_BYTES = [0x02, 0x03, 0x30, 0x31, 0x83, 0x8b, 0x8c, 0xf5];

/** Whether SheetJS's reader, by the first bytes of the text's UTF-8, goes on to its delimited-text reader. */
function readAsDelimited(text) {
  const n = [...new TextEncoder().encode(text.slice(0, 8)).subarray(0, 8)];
  switch (n[0]) {
    case 0xd0: if (n[1] === 0xcf && n[2] === 0x11 && n[3] === 0xe0) return false; break;
    case 0x09: if (n[1] <= 0x08) return false; break;
    case 0x3c: return false;
    case 0x49: if (n[1] === 0x44 || n[1] === 0x49) return false; break;
    case 0x54: if (n[1] === 0x41 && n[2] === 0x42 && n[3] === 0x4c) return false; break;
    case 0x50: return !(n[1] === 0x4b && n[2] < 0x09 && n[3] < 0x09);
    case 0xef: return n[3] !== 0x3c;
    case 0xff: return false;
    case 0x00: return false;
    case 0x03: case 0x83: case 0x8b: case 0x8c: return false;
    case 0x7b: if (n[1] === 0x5c && n[2] === 0x72 && n[3] === 0x74) return false; break;
    case 0x0a: case 0x0d: case 0x20: return false;
    case 0x89: if (n[1] === 0x50 && n[2] === 0x4e && n[3] === 0x47) return false; break;
    case 0x08: case 0x0c: return false;
    default: break;
  }
  return !(RECORD_FIRST_BYTES.includes(n[0]) && n[2] <= 12 && n[3] <= 31);
}

/** The separator SheetJS guesses from the start of a text: the most frequent outside quotes. */
export function guessSeparator(text) {
  const head = text.slice(0, 1024);
  const counts = new Map();
  let quoted = false;
  for (let i = 0; i < head.length; i += 1) {
    const cc = head.charCodeAt(i);
    if (cc === QUOTE) quoted = !quoted;
    else if (!quoted && WEIGHTS.has(cc)) counts.set(cc, (counts.get(cc) || 0) + 1);
  }
  let best = 0x2c;
  let bestCount = -1;
  for (const [cc, weight] of WEIGHTS) {
    const count = counts.size ? counts.get(cc) ?? -1 : weight;
    if (count > bestCount || (count === bestCount && weight > WEIGHTS.get(best))) {
      best = cc;
      bestCount = count;
    }
  }
  return best;
}

/** Whether SheetJS reads the text as plain delimited fields (no other format, no `sep=` line). */
export function readsAsDelimited(text) {
  return readAsDelimited(text) && !text.startsWith('sep=') && !text.startsWith('socialcalc:version:');
}

/**
 * Each row of a delimited text that has a non-empty field, as its index
 * (from 0) and its fields, with holes for empty ones; for a text that
 * `readsAsDelimited`. Rows come as they are read, so that the text can be
 * handed on a part at a time.
 * @param {string} text
 * @param {string|null} separator  a tab for TSV, null to guess as SheetJS does
 * @returns {Generator<[number, string[]]>}
 */
export function* delimitedRows(text, separator) {
  const sep = separator ? separator.charCodeAt(0) : guessSeparator(text);
  const { length } = text;
  let row = null;
  let r = 0;
  let c = 0;
  let start = 0;
  let end = 0;
  let quoted = false;
  let startcc = text.charCodeAt(0);
  // A quote only opens or closes a quoted part in a field that begins with
  // one; a field is unquoted only when it also ends with one.
  for (;;) {
    let cc = 0;
    let ended = false;
    for (; end < length; end += 1) {
      cc = text.charCodeAt(end);
      if (cc === QUOTE) {
        if (startcc === QUOTE) quoted = !quoted;
      } else if (!quoted && (cc === sep || cc === LF || cc === CR)) {
        if (cc === CR && text.charCodeAt(end + 1) === LF) end += 1;
        ended = true;
        break;
      }
    }
    if (!ended && end - start <= 0) break;
    let s = text.slice(start, end);
    if (s.charCodeAt(s.length - 1) === CR) s = s.slice(0, -1);
    if (s.charCodeAt(0) === QUOTE && s.charCodeAt(s.length - 1) === QUOTE) {
      s = s.slice(1, -1);
      if (s.includes('""')) s = s.replaceAll('""', '"');
    }
    if (s.length) {
      if (!row) row = [];
      row[c] = s;
    }
    if (!ended) break;
    start = end + 1;
    end = start;
    startcc = text.charCodeAt(start);
    if (cc === sep) c += 1;
    else {
      if (row) yield [r, row];
      c = 0;
      r += 1;
      row = null;
    }
  }
  if (row) yield [r, row];
}

/**
 * The rows of fields of a delimited text, row and column from 0, holes for
 * empty fields and empty rows; null for a text that SheetJS reads otherwise.
 * @param {string} text
 * @param {string|null} separator
 * @returns {string[][]|null}
 */
export function scanDelimited(text, separator) {
  if (!readsAsDelimited(text)) return null;
  const rows = [];
  for (const [r, fields] of delimitedRows(text, separator)) rows[r] = fields;
  return rows;
}
