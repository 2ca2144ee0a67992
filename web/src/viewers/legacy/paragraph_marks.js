// Which marks of a Word 97-2003 text end table rows and which paragraphs
// lie in table cells. The text alone cannot tell: a cell mark and a row
// mark are the same character, and a paragraph mark in a cell looks like
// any other. Word says it in the paragraph properties: the formatting runs
// (PAPX) in pages of the WordDocument stream, found through the PlcBtePapx
// of the table stream, carry a row-end flag for the mark that ends a row
// and an in-table flag for each paragraph in a table.

import { readU16LE, readU32LE } from './compound_file.js';

/**
 * @typedef {object} TableMarks
 * @property {Set<number>} rowEnds  text indexes of the marks that end a table row
 * @property {Set<number>} inTable  text indexes of the paragraph marks inside table cells
 * @property {Map<number, number[]>} rowCells  for a row end whose row names its cells: each cell's width in columns of
 *   the row's own boundaries, in order (a cell merged into the one before it counts 0)
 */

const PAGE = 512;
const SPRM_P_F_IN_TABLE = 0x2416;
const SPRM_P_F_TTP = 0x2417;
const SPRM_P_ITAP = 0x6649;
const SPRM_P_CHG_TABS = 0xc615;
const SPRM_T_DEF_TABLE = 0xd608;
const OPERAND_SIZES = [1, 1, 2, 4, 2, 2, -1, 3]; // by the sprm's top three bits; -1: sized by its first byte

/** The operand's length in bytes of the property at `pos` (the operand's start). */
function operandLength(grpprl, sprm, pos) {
  const size = OPERAND_SIZES[sprm >> 13];
  if (size >= 0) return size;
  if (sprm === SPRM_T_DEF_TABLE) return 1 + readU16LE(grpprl, pos); // two size bytes that count one too many
  if (sprm === SPRM_P_CHG_TABS && grpprl[pos] === 255) {
    const deleted = grpprl[pos + 1];
    const added = grpprl[pos + 2 + 4 * deleted];
    return 3 + 4 * deleted + 3 * added;
  }
  return 1 + grpprl[pos];
}

const F_MERGED = 0x0002; // TC80: the cell is merged into the one before it

/**
 * The row's cells from its table definition (sprmTDefTable): their edges
 * (rgdxaCenter, in twips) and which are merged into the cell before.
 */
function rowDefinition(page, pos, end) {
  const count = page[pos + 2];
  const edgesAt = pos + 3;
  const tcAt = edgesAt + 2 * (count + 1);
  if (!count || tcAt > end) return null;
  const edges = [];
  for (let i = 0; i <= count; i++) edges.push((readU16LE(page, edgesAt + 2 * i) << 16) >> 16);
  const merged = [];
  for (let i = 0; i < count; i++) merged.push(tcAt + 20 * i + 2 <= end && (readU16LE(page, tcAt + 20 * i) & F_MERGED) !== 0);
  return { edges, merged };
}

/** The table flags of one paragraph's property list (istd first, then the properties). */
function paragraphFlags(page, start, end) {
  let inTable = false;
  let rowEnd = false;
  let row = null;
  for (let pos = start + 2; pos + 2 <= end; ) {
    const sprm = readU16LE(page, pos);
    const length = operandLength(page, sprm, pos + 2);
    if (sprm === SPRM_P_F_IN_TABLE) inTable = page[pos + 2] !== 0;
    else if (sprm === SPRM_P_ITAP) inTable = readU32LE(page, pos + 2) > 0;
    else if (sprm === SPRM_P_F_TTP) rowEnd = page[pos + 2] !== 0;
    else if (sprm === SPRM_T_DEF_TABLE) row = rowDefinition(page, pos + 2, Math.min(end, pos + 2 + length));
    pos += 2 + length;
  }
  return { inTable, rowEnd, row };
}

/** One formatting page: the file positions that end its runs and each run's flags. */
function readPage(wd, pn) {
  const base = pn * PAGE;
  if (base + PAGE > wd.length) throw new RangeError('paragraph page beyond the stream');
  const page = wd.subarray(base, base + PAGE);
  const count = page[PAGE - 1];
  const limits = [];
  for (let i = 0; i <= count; i++) limits.push(readU32LE(page, 4 * i));
  const flags = [];
  for (let i = 0; i < count; i++) {
    const offset = page[4 * (count + 1) + 13 * i] * 2;
    if (offset === 0) {
      flags.push({ inTable: false, rowEnd: false, row: null });
      continue;
    }
    let size = page[offset] * 2 - 1;
    let start = offset + 1;
    if (page[offset] === 0) {
      size = page[offset + 1] * 2;
      start = offset + 2;
    }
    flags.push(paragraphFlags(page, start, Math.min(PAGE - 1, start + size)));
  }
  return { limits, flags };
}

/** The last index in the ascending list whose value is at or below `value`, or -1. */
function lastAtOrBelow(list, value) {
  let lo = 0;
  let hi = list.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid] <= value) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

/**
 * The table marks of the text, or null when the document's paragraph
 * properties name no row end (none can be read, or the text has no table
 * that Word marked). Throws on properties that lie outside their streams.
 * @param {Uint8Array} wd  the WordDocument stream
 * @param {Uint8Array} table  the table stream
 * @param {[number, number]} plcfBtePapx  offset and size of the PlcBtePapx in the table stream
 * @param {string} text
 * @param {{at: number, length: number, fc: number, width: number}[]} runs  each piece's place in the text and the stream
 * @returns {TableMarks|null}
 */
export function tableMarks(wd, table, [fc, lcb], text, runs) {
  if (!text.includes('\x07') || lcb < 4 || fc + lcb > table.length) return null;
  const n = Math.floor((lcb - 4) / 8);
  const pageLimits = [];
  for (let i = 0; i <= n; i++) pageLimits.push(readU32LE(table, fc + 4 * i));
  const pageNumbers = [];
  for (let i = 0; i < n; i++) pageNumbers.push(readU32LE(table, fc + 4 * (n + 1) + 4 * i) & 0x3fffff);

  const pages = new Map();
  const flagsAt = (pos) => {
    const p = lastAtOrBelow(pageLimits, pos);
    if (p < 0 || p >= n) return null;
    const pn = pageNumbers[p];
    if (!pages.has(pn)) pages.set(pn, readPage(wd, pn));
    const { limits, flags } = pages.get(pn);
    const run = lastAtOrBelow(limits, pos);
    return run >= 0 && run < flags.length ? flags[run] : null;
  };

  const rowEnds = new Set();
  const inTable = new Set();
  const rowDefs = new Map();
  for (const run of runs) {
    for (let i = 0; i < run.length; i++) {
      const c = text.charCodeAt(run.at + i);
      if (c !== 0x07 && c !== 0x0d) continue;
      const flags = flagsAt(run.fc + i * run.width);
      if (!flags) continue;
      if (c === 0x07 && flags.rowEnd) {
        rowEnds.add(run.at + i);
        if (flags.row) rowDefs.set(run.at + i, flags.row);
      }
      else if (c === 0x0d && flags.inTable) inTable.add(run.at + i);
    }
  }
  return rowEnds.size ? { rowEnds, inTable, rowCells: columnSpans(text, rowEnds, inTable, rowDefs) } : null;
}

/**
 * Each defined row's cells as widths in columns of its table: the columns
 * are the spaces between the cell edges of all the table's rows, so a
 * cell as wide as two cells of another row spans two columns.
 */
function columnSpans(text, rowEnds, inTable, rowDefs) {
  const spans = new Map();
  let table = [];
  const finish = () => {
    const edges = [...new Set(table.flatMap(([, d]) => d.edges))].sort((a, b) => a - b);
    for (const [at, d] of table) {
      const cells = [];
      let owner = -1;
      for (let i = 0; i + 1 < d.edges.length; i++) {
        const width = Math.max(1, edges.indexOf(d.edges[i + 1]) - edges.indexOf(d.edges[i]));
        if (d.merged[i] && owner >= 0) {
          cells[owner] += width; // its columns belong to the cell it is merged into
          cells.push(0);
        } else {
          owner = cells.length;
          cells.push(width);
        }
      }
      spans.set(at, cells);
    }
    table = [];
  };
  // Rows of one table follow each other with nothing but their cells between them.
  const apart = (from, to) => {
    for (let i = from + 1; i < to; i++) {
      const c = text.charCodeAt(i);
      if ((c === 0x0d || c === 0x0c) && !inTable.has(i)) return true;
    }
    return false;
  };
  const ends = [...rowEnds].sort((a, b) => a - b);
  ends.forEach((at, k) => {
    if (rowDefs.has(at)) table.push([at, rowDefs.get(at)]);
    const next = ends[k + 1];
    if (next === undefined || apart(at, next)) finish();
  });
  return spans;
}
