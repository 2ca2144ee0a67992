// The main text of a Word 97-2003 document: the File Information Block at
// the start of the WordDocument stream names the table stream and the
// piece table (the Clx) in it; the pieces, in order, are the text. Table
// rows are told apart by the paragraph properties of the marks that end
// them (./paragraph_marks.js).

import { openCompoundFile, readU16LE, readU32LE, siblingStreamBytes, streamBytes, streamPath } from './compound_file.js';
import { decodeUtf16le, decodeWindows1252 } from './text_decode.js';
import { tableMarks } from './paragraph_marks.js';
import { blankDeleted, deletedRanges } from './revision_marks.js';

const W_IDENT = 0xa5ec;
const F_ENCRYPTED = 0x0100;
const F_WHICH_TBL_STM = 0x0200;
const F_COMPRESSED = 0x40000000;
const FC_MASK = 0x3fffffff;

/** Where the FIB's variable parts put the fields that are read. */
function fibLayout(wd) {
  const csw = readU16LE(wd, 32);
  const cslw = readU16LE(wd, 34 + 2 * csw);
  const rgLw = 36 + 2 * csw;
  const rgFcLcb = 38 + 2 * csw + 4 * cslw;
  return {
    ccpText: readU32LE(wd, rgLw + 12),
    rgFcLcb,
    // fibRgFcLcb holds pairs of 32-bit offsets and sizes; fcPlcfBteChpx is the 25th value, fcPlcfBtePapx the 27th, fcClx the 67th.
    fcLcb: (index) => [readU32LE(wd, rgFcLcb + 4 * index), readU32LE(wd, rgFcLcb + 4 * index + 4)],
    end: rgFcLcb + 272,
  };
}

/** The piece table: n + 1 character positions, then n piece descriptors. */
function pieceTable(table, fcClx, lcbClx) {
  const end = Math.min(table.length, fcClx + lcbClx);
  let pos = fcClx;
  while (pos < end && table[pos] === 0x01) pos += 3 + readU16LE(table, pos + 1);
  if (pos >= end || table[pos] !== 0x02) throw new Error('無法解析文件內容 (Clx)');
  const lcb = readU32LE(table, pos + 1);
  const plc = pos + 5;
  const n = Math.floor((lcb - 4) / 12);
  if (n < 0 || plc + 4 * (n + 1) + 8 * n > table.length) throw new Error('無法解析文件內容 (Clx)');
  const pieces = [];
  for (let i = 0; i < n; i++) {
    const fcCompressed = readU32LE(table, plc + 4 * (n + 1) + 8 * i + 2);
    pieces.push({
      cpStart: readU32LE(table, plc + 4 * i),
      cpEnd: readU32LE(table, plc + 4 * (i + 1)),
      compressed: (fcCompressed & F_COMPRESSED) !== 0,
      fc: fcCompressed & FC_MASK,
    });
  }
  return pieces;
}


/**
 * The document's main text and where its table marks are. Text that
 * tracked changes mark as deleted is blanked out (U+0000) in place.
 * @param {ArrayBuffer|Uint8Array} data
 * @returns {{text: string, marks: import('./paragraph_marks.js').TableMarks|null}}
 */
export function readDocument(data) {
  const cfb = openCompoundFile(data);
  const wdPath = streamPath(cfb, 'WordDocument');
  const wd = streamBytes(cfb, 'WordDocument');
  if (!wd) throw new Error('找不到 WordDocument 資料流（可能不是 Word 檔）');
  if (readU16LE(wd, 0) !== W_IDENT) throw new Error('不支援的 Word 檔案版本');
  const flags = readU16LE(wd, 10);
  if (flags & F_ENCRYPTED) throw new Error('此文件受密碼保護（已加密），無法開啟');
  // The table stream is the one beside the WordDocument stream, never one of an embedded object.
  const table = siblingStreamBytes(cfb, wdPath, flags & F_WHICH_TBL_STM ? '1Table' : '0Table');
  if (!table) throw new Error('找不到 Table 資料流');

  const fib = fibLayout(wd);
  if (fib.end > wd.length) throw new Error('文件結構不完整');
  const [fcClx, lcbClx] = fib.fcLcb(66);
  if (lcbClx === 0 || fcClx + lcbClx > table.length) throw new Error('文件結構不完整');

  // Each piece's place in the text, for mapping marks back to file positions.
  const runs = [];
  let text = '';
  for (const piece of pieceTable(table, fcClx, lcbClx)) {
    if (piece.cpStart >= fib.ccpText) break;
    const length = Math.min(piece.cpEnd, fib.ccpText) - piece.cpStart;
    if (length <= 0) continue;
    const start = piece.compressed ? Math.floor(piece.fc / 2) : piece.fc;
    const bytes = wd.subarray(start, start + (piece.compressed ? length : 2 * length));
    const part = (piece.compressed ? decodeWindows1252 : decodeUtf16le)(bytes);
    runs.push({ at: text.length, length: part.length, fc: start, width: piece.compressed ? 1 : 2 });
    text += part;
  }

  try {
    text = blankDeleted(text, runs, deletedRanges(wd, table, fib.fcLcb(24)));
  } catch {
    // unreadable character properties: the text stays as it is
  }

  let marks;
  try {
    marks = tableMarks(wd, table, fib.fcLcb(26), text, runs);
  } catch {
    marks = null; // unreadable properties: the text alone tells the table apart
  }
  return { text, marks };
}

/**
 * The main text of the document, with Word's control characters in it.
 * @param {ArrayBuffer|Uint8Array} data
 */
export function docText(data) {
  return readDocument(data).text.replace(/\0/g, '');
}
