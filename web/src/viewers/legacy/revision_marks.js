// Text that tracked changes mark as deleted. Word keeps it in the main
// text until the change is accepted, with a character property that marks
// it (sprmCFRMarkDel) in the character formatting runs (CHPX) in pages of
// the WordDocument stream, found through the PlcBteChpx of the table
// stream. Such text is not part of the document's live text.

import { readU16LE, readU32LE } from './compound_file.js';

const PAGE = 512;
const SPRM_C_F_R_MARK_DEL = 0x0800;
const OPERAND_SIZES = [1, 1, 2, 4, 2, 2, -1, 3]; // by the sprm's top three bits; -1: sized by its first byte

/** True when the character property list marks the text as deleted. */
function marksDeleted(page, start, end) {
  for (let pos = start; pos + 2 <= end; ) {
    const sprm = readU16LE(page, pos);
    const size = OPERAND_SIZES[sprm >> 13];
    if (sprm === SPRM_C_F_R_MARK_DEL) return (page[pos + 2] & 0x01) === 1; // 1 on, 0x81 the style's opposite (off in a style)
    pos += 2 + (size >= 0 ? size : 1 + page[pos + 2]);
  }
  return false;
}

/**
 * The stream ranges [from, to) of the WordDocument stream whose text is
 * marked deleted, in stream order. Throws on pages beyond the stream.
 * @param {Uint8Array} wd
 * @param {Uint8Array} table
 * @param {[number, number]} plcfBteChpx offset and size of the PlcBteChpx in the table stream
 * @returns {[number, number][]}
 */
export function deletedRanges(wd, table, [fc, lcb]) {
  if (lcb < 4 || fc + lcb > table.length) return [];
  const n = Math.floor((lcb - 4) / 8);
  const ranges = [];
  for (let i = 0; i < n; i++) {
    const pn = readU32LE(table, fc + 4 * (n + 1) + 4 * i) & 0x3fffff;
    const base = pn * PAGE;
    if (base + PAGE > wd.length) throw new RangeError('character page beyond the stream');
    const page = wd.subarray(base, base + PAGE);
    const count = page[PAGE - 1];
    for (let k = 0; k < count; k++) {
      const offset = page[4 * (count + 1) + k] * 2;
      if (!offset) continue;
      if (!marksDeleted(page, offset + 1, Math.min(PAGE - 1, offset + 1 + page[offset]))) continue;
      const from = readU32LE(page, 4 * k);
      const to = readU32LE(page, 4 * (k + 1));
      const last = ranges[ranges.length - 1];
      if (last && last[1] === from) last[1] = to;
      else ranges.push([from, to]);
    }
  }
  return ranges;
}

/**
 * The text with every character that lies in a deleted range replaced by
 * U+0000, so that positions in it stay as they are.
 * @param {string} text
 * @param {{at: number, length: number, fc: number, width: number}[]} runs each piece's place in the text and the stream
 * @param {[number, number][]} ranges
 */
export function blankDeleted(text, runs, ranges) {
  if (!ranges.length) return text;
  const chars = text.split('');
  for (const run of runs) {
    const end = run.fc + run.length * run.width;
    for (const [from, to] of ranges) {
      if (to <= run.fc || from >= end) continue;
      const first = Math.max(0, Math.ceil((from - run.fc) / run.width));
      const last = Math.min(run.length, Math.ceil((to - run.fc) / run.width));
      for (let i = first; i < last; i++) chars[run.at + i] = '\0';
    }
  }
  return chars.join('');
}
