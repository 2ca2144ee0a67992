// Workbook loading: every format ends up in the one workbook model through
// its XLSX loader; what the XLSX loader cannot read is converted by SheetJS,
// which (with its code pages) starts only on the roads that need it.
import ExcelJS from 'exceljs';
import { dateToSerial, formulaResult, isDate, isFormulaValue, setFormulaValue } from './cells.js';
import { decodeTextBytes } from './text_decode.js';
import { textSheetsOfBook, textSheetsParts, textSheetsWorkbook } from './from_book.js';
import { delimitedRows, readsAsDelimited } from './text_scan.js';
import { activeSheetName, hiddenRowsAndColumns, mendNumberStyles, unescapedFormat } from './ods_styles.js';
import { mendPackage } from './package_mend.js';
import { PackageRefusedError, looksLikeZip, openBoundedPackage, openBoundedZip } from './zip_bounds.js';
import { looksLikeCompoundFile } from '../../lib/sniff.js';
import JSZip from 'jszip';
import { decodeOwnTexts, giveWorksheetRows, keepNotesOfEmptyCells, readPackageModel } from './exceljs_internals.js';
import { resolveRows, scanSheetRows } from './sheet_xml_rows.js';
import { CHUNK_CHARS, readerModelParts, workbookParts } from './model_transfer.js';
import { DATE, FORMULA, MERGE, NULL, NUMBER, STRING } from './value_types.js';

// SheetJS once a road has asked for it
let XLSX = null;

/**
 * SheetJS; with `codePages`, also the tables of code pages: Excel 5/95
 * files keep their texts in the code page of the writer's system (cp1252,
 * cp950 Big5, ...), which the converter decodes with them.
 */
async function converter(codePages = false) {
  XLSX = await import('@e965/xlsx');
  if (codePages) XLSX.set_cptable(await import('@e965/xlsx/dist/cpexcel.full.mjs'));
  return XLSX;
}

export const NEW_SHEET_NAME = '工作表1';
export const DAMAGED_MESSAGE = '檔案已損毀或不完整，無法讀取其中的活頁簿';
export const NOT_WORKBOOK_MESSAGE = '此檔案的內容不是活頁簿（可能已損毀，或副檔名與實際格式不符），無法開啟。';
export const PROTECTED_MESSAGE = '此活頁簿以密碼加密保護，Orvantile 無法開啟加密的活頁簿。請先在原程式中移除密碼後再開啟。';

// Extensions whose files are packages or compound files, never bare bytes.
const BINARY_KINDS = new Set(['xlsx', 'xlsm', 'xltx', 'xls', 'xlsb', 'ods']);

/**
 * @typedef {object} LoadedWorkbook
 * @property {ExcelJS.Workbook} wb
 * @property {string[]} lossy  features of the file that a save will drop
 * @property {boolean} unresolved  some formula has no stored result
 */

/** The features a save drops, from the package's part names alone. */
export function lossyFeatures(names) {
  const lossy = [];
  const any = (prefix) => names.some((n) => n.startsWith(prefix));
  if (any('xl/charts/')) lossy.push('圖表');
  if (any('xl/pivotTables/')) lossy.push('樞紐分析表');
  if (any('xl/slicers/')) lossy.push('交叉分析篩選器');
  if (names.includes('xl/vbaProject.bin')) lossy.push('巨集 (VBA)');
  if (any('xl/ctrlProps/')) lossy.push('表單控制項');
  if (any('xl/drawings/drawing') && !lossy.includes('圖表')) lossy.push('圖案 / 文字方塊');
  return lossy;
}

/**
 * Turns every shared formula into a plain one: all are collected before any
 * is rewritten. `visit`, when given, sees every cell with a value on the way.
 */
export function expandSharedFormulas(workbook, visit = null) {
  const found = [];
  workbook.eachSheet((ws) => {
    ws.eachRow((row) => {
      row.eachCell((cell) => {
        if (visit) visit(cell);
        const v = cell.value;
        if (!isFormulaValue(v) || v.shareType === 'array') return;
        if (v.sharedFormula == null && v.shareType !== 'shared') return;
        let formula;
        try {
          formula = cell.formula;
        } catch {
          return;
        }
        if (!formula) return;
        found.push([cell, formula, formulaResult(cell)]);
      });
    });
  });
  for (const [cell, formula, result] of found) setFormulaValue(cell, formula, result);
}

// The first record of an Excel 2 to 4 (or a bare Excel 5) file: a BOF.
function looksLikeBiff(bytes) {
  return bytes.length >= 4 && bytes[0] === 0x09 && [0x00, 0x02, 0x04, 0x08].includes(bytes[1]);
}

/** No package signature and no NUL byte near the start (older binary formats have them). */
function looksLikeText(bytes) {
  if (looksLikeZip(bytes) || looksLikeCompoundFile(bytes)) return false;
  return !bytes.subarray(0, 4096).includes(0);
}

function asBytes(data) {
  return data instanceof Uint8Array ? data : new Uint8Array(data);
}

const SHEET_PART = /^\/?xl\/worksheets\/sheet\d+\.xml$/;
const SHARED_TEXTS = /^\/?xl\/sharedStrings\.xml$/;
const utf8 = new TextDecoder('utf-8');

const ESCAPED_CHAR = /_x([0-9A-Fa-f]{4})_/g;

/** Text with the package's escapes of characters (_x000D_ for a carriage return) decoded. */
export function decodeEscapedChars(text) {
  return text.includes('_x') ? text.replace(ESCAPED_CHAR, (_, hex) => String.fromCharCode(parseInt(hex, 16))) : text;
}

/**
 * The escapes of characters in the texts that the rows' cells hold
 * themselves (inline and plain text cells) decoded, before the shared
 * texts, which the reader decodes itself, are looked up.
 */
export function decodeRowTexts(rows) {
  for (const row of rows) {
    for (const cell of row.cells) {
      // (a shared text is its index until the lookup)
      if (cell.type === STRING && typeof cell.value === 'string') cell.value = decodeEscapedChars(cell.value);
    }
  }
}

const isHexByte = (b) => (b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x46) || (b >= 0x61 && b <= 0x66);

/**
 * The shared texts part with the digits of its escapes of characters
 * (_x000d_) in upper case, the only ones the reader decodes; null when it
 * has none in lower case.
 */
function upperCaseEscapes(bytes) {
  let lower = false;
  for (let i = bytes.indexOf(0x5F); i >= 0 && i + 6 < bytes.length && !lower; i = bytes.indexOf(0x5F, i + 1)) {
    if (bytes[i + 1] !== 0x78 || bytes[i + 6] !== 0x5F) continue;
    let k = 2;
    while (k < 6 && isHexByte(bytes[i + k])) k += 1;
    if (k === 6) lower = bytes[i + 2] > 0x60 || bytes[i + 3] > 0x60 || bytes[i + 4] > 0x60 || bytes[i + 5] > 0x60;
  }
  if (!lower) return null;
  return new TextEncoder().encode(utf8.decode(bytes).replace(ESCAPED_CHAR, (_, hex) => `_x${hex.toUpperCase()}_`));
}

/**
 * The XLSX reader's model of the package (what it builds the workbook
 * from), the rows of its sheets read by our scan where it can: the reader
 * then gets the package with those sheets' rows left out, stored without
 * compression, so that it neither unpacks nor parses them itself.
 * @param {Uint8Array} bytes
 * @param {import('jszip')|null} zip  the package already opened, if it was
 * @param {Map<string, Uint8Array>} [unpacked]  parts already unpacked, by name (used up)
 */
export async function xlsxReaderModel(bytes, zip = null, unpacked = new Map()) {
  const pkg = zip || (await JSZip.loadAsync(bytes));
  const rows = new Map();
  const lighter = new JSZip();
  let mended = false;
  for (const entry of Object.values(pkg.files)) {
    if (entry.dir) continue;
    let body = unpacked.get(entry.name);
    unpacked.delete(entry.name);
    if (!body) body = await entry.async('uint8array');
    if (SHEET_PART.test(entry.name)) {
      // decoded as the reader decodes its parts in the page
      const found = scanSheetRows(utf8.decode(body));
      if (found) {
        rows.set(entry.name.replace(/^\//, ''), found.rows);
        body = found.rest;
      }
    } else if (SHARED_TEXTS.test(entry.name)) {
      const upper = upperCaseEscapes(body);
      if (upper) {
        body = upper;
        mended = true;
      }
    }
    lighter.file(entry.name, body, { createFolders: false });
  }
  const reader = new ExcelJS.Workbook();
  giveWorksheetRows(reader, rows, resolveRows);
  // the texts of the cells decoded once, as the reader decodes the shared ones
  decodeOwnTexts(reader, decodeRowTexts);
  keepNotesOfEmptyCells(reader);
  return readPackageModel(reader, rows.size || mended ? await lighter.generateAsync({ type: 'uint8array', compression: 'STORE' }) : bytes);
}

/** Loads the package into the model; answers whether a formula has no stored result. */
async function loadXlsxBytes(wb, bytes, zip = null, unpacked = undefined) {
  wb.model = await xlsxReaderModel(bytes, zip, unpacked);
  return mendWorkbook(wb, zip ? await escapedFormats(zip) : new Map());
}

function mendWorkbook(wb, formats) {
  for (const ws of wb.worksheets) for (const col of ws.columns || []) mendFormat(col.style, formats);
  let unresolved = false;
  expandSharedFormulas(wb, (cell) => {
    mendCell(cell, formats);
    if (!unresolved && isFormulaValue(cell.value) && cell.value.shareType !== 'array' && formulaResult(cell) === undefined) unresolved = true;
  });
  return unresolved;
}

/**
 * The mends of `mendWorkbook` done on the reader's rows before any cell is
 * built: the same values and styles. Answers whether a formula has no
 * stored result, or null when a sheet has shared formulas (those are
 * worked out by the workbook's cells).
 */
function mendReaderRows(model, formats) {
  let unresolved = false;
  for (const ws of model.worksheets) {
    for (const row of ws.rows) {
      for (const cell of row.cells) {
        if (cell.shareType === 'shared' || cell.sharedFormula) return null;
      }
    }
  }
  for (const ws of model.worksheets) {
    for (const col of ws.cols || []) mendFormat(col.style, formats);
    if (mendRowCells(ws.rows, formats)) unresolved = true;
  }
  return unresolved;
}

/** The cells' part of `mendReaderRows`, on some rows; answers whether a formula among them has no stored result. */
function mendRowCells(rows, formats) {
  let unresolved = false;
  for (const row of rows) {
    for (const cell of row.cells) {
      const { type } = cell;
      if (type === NULL || type === MERGE) continue;
      if (type === FORMULA && !unresolved && cell.shareType !== 'array' && cell.result === undefined) unresolved = true;
      if (!formats.size) continue;
      mendFormat(cell.style, formats);
      // a number that the reader took for a date because of its stripped format
      const numFmt = cell.style && cell.style.numFmt;
      if (type === DATE && numFmt && !XLSX.SSF.is_date(numFmt)) {
        cell.type = NUMBER;
        cell.value = dateToSerial(cell.value);
      }
    }
  }
  return unresolved;
}

// A sheet's rows are scanned a piece of about one chunk's characters
// (CHUNK_CHARS) at a time, as the chunks are asked for.
const DATA_OPEN = '<sheetData>';
const DATA_CLOSE = '</sheetData>';
const ROW_CLOSE = '</row>';

/** A piece of rows that the scan does not read, found once some were handed on. */
class RoadChange extends Error {}

/**
 * Where the rows of a worksheet part start and end, and the part without
 * them, when the rows can be scanned a piece at a time (each piece cut
 * after a row's end tag); null otherwise. Shared formulas are left out:
 * they tie cells to a first cell anywhere in the sheet.
 */
function sheetDataSpan(text) {
  const start = text.indexOf('<sheetData');
  if (start < 0 || text.indexOf('<sheetData', start + 1) >= 0) return null;
  // comments and CDATA could hide or fake the tags looked for
  if (text.includes('<!--') || text.includes('<![CDATA[')) return null;
  if (text.startsWith('<sheetData/>', start)) return { text, from: 0, to: 0, rest: text };
  const close = text.indexOf(DATA_CLOSE, start);
  if (!text.startsWith(DATA_OPEN, start) || close < 0 || text.indexOf(DATA_CLOSE, close + 1) >= 0) return null;
  const shared = text.indexOf('shared', start);
  if (shared >= 0 && shared < close) return null;
  return { text, from: start + DATA_OPEN.length, to: close, rest: `${text.slice(0, start)}<sheetData/>${text.slice(close + DATA_CLOSE.length)}` };
}

/** The rows of a span, scanned, looked up in `book` and mended a piece at a time. */
function* scannedRows({ text, from, to }, book, mend) {
  while (from < to) {
    const cut = text.indexOf(ROW_CLOSE, Math.min(from + CHUNK_CHARS, to));
    const end = cut < 0 || cut >= to ? to : cut + ROW_CLOSE.length;
    const found = scanSheetRows(`${DATA_OPEN}${text.slice(from, end)}${DATA_CLOSE}`);
    if (!found) throw new RoadChange();
    decodeRowTexts(found.rows);
    resolveRows(found.rows, book);
    mend(found.rows);
    yield* found.rows;
    from = end;
  }
}

/**
 * The parts of a package whose sheets' rows the scan reads a piece at a
 * time: the head from the package without any rows, then each piece of
 * rows scanned as its chunk is asked for, so that the other side builds
 * the workbook while the rest is still scanned. Null where a sheet is not
 * of that form. A piece that the scan does not read, met on the way,
 * starts the whole-sheet road over: a chunk with a head of its own, then
 * that road's chunks. Whether a formula has no stored result is known
 * once the chunks are through.
 */
async function streamedXlsxParts(bytes, zip, unpacked, lossy) {
  const spans = new Map();
  const lighter = new JSZip();
  for (const entry of Object.values(zip.files)) {
    if (entry.dir) continue;
    let body = unpacked.get(entry.name) || (await entry.async('uint8array'));
    if (SHEET_PART.test(entry.name)) {
      const span = sheetDataSpan(utf8.decode(body));
      if (!span) return null;
      spans.set(entry.name.replace(/^\//, ''), span);
      body = span.rest;
    } else if (SHARED_TEXTS.test(entry.name)) {
      body = upperCaseEscapes(body) || body;
    }
    lighter.file(entry.name, body, { createFolders: false });
  }
  if (!spans.size) return null;
  const own = new Map([...spans.keys()].map((path) => [path, []]));
  let book = null;
  let taken = 0;
  const reader = new ExcelJS.Workbook();
  giveWorksheetRows(reader, own, (rows, given) => {
    book = given;
    taken += 1;
  });
  const model = await readPackageModel(reader, await lighter.generateAsync({ type: 'uint8array', compression: 'STORE' }));
  // the reader resolves the rows of sheets with links or comments itself
  if (taken < own.size) return null;
  unpacked.clear();
  const formats = await escapedFormats(zip);
  for (const ws of model.worksheets) for (const col of ws.cols || []) mendFormat(col.style, formats);
  const spanOf = new Map([...own].map(([path, rows]) => [rows, spans.get(path)]));
  const loaded = { parts: null, lossy, unresolved: false };
  const mend = (rows) => {
    if (mendRowCells(rows, formats)) loaded.unresolved = true;
  };
  const sheets = model.worksheets.map((ws) => ({ id: ws.id, span: spanOf.get(ws.rows) }));
  function* rows() {
    for (const { id, span } of sheets) if (span) yield { id, rows: scannedRows(span, book, mend) };
  }
  const { head, chunks } = readerModelParts(model, rows());
  async function* orWholeSheets() {
    try {
      yield* chunks;
    } catch (e) {
      if (!(e instanceof RoadChange)) throw e;
      const whole = await xlsxParts(bytes, zip, new Map());
      loaded.unresolved = whole.unresolved;
      yield { head: whole.parts.head };
      yield* whole.parts.chunks;
    }
  }
  loaded.parts = { head, chunks: orWholeSheets() };
  return loaded;
}

/** The workbook's parts for another thread (see model_transfer.js), built by as few passes as the package allows. */
async function xlsxParts(bytes, zip, unpacked) {
  const model = await xlsxReaderModel(bytes, zip, unpacked);
  const formats = zip ? await escapedFormats(zip) : new Map();
  const unresolved = mendReaderRows(model, formats);
  if (unresolved !== null) return { parts: readerModelParts(model), unresolved };
  const wb = new ExcelJS.Workbook();
  wb.model = model;
  const expanded = mendWorkbook(wb, formats);
  return { parts: workbookParts(wb), unresolved: expanded };
}

/**
 * The model's reader drops the backslashes of number formats (0.0,,\M
 * becomes a date format); the formats as written, by their stripped form.
 */
async function escapedFormats(zip) {
  const formats = new Map();
  const styles = zip.files['xl/styles.xml'] ? await zip.files['xl/styles.xml'].async('string') : '';
  for (const m of styles.matchAll(/<(?:\w+:)?numFmt\b[^>]*\sformatCode="([^"]*)"/g)) {
    const code = m[1].replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
    if (code.includes('\\')) formats.set(code.replace(/[\\](.)/g, '$1'), code);
  }
  // its test of a date format, for the mends of such formats
  if (formats.size) await converter();
  return formats;
}

// Style records are shared by the cells of one style of the file.
function mendFormat(style, formats) {
  if (style && formats.size && formats.has(style.numFmt)) style.numFmt = formats.get(style.numFmt);
}

function mendCell(cell, formats) {
  const v = cell.value;
  if (!formats.size) return;
  mendFormat(cell.style, formats);
  // a number that the reader took for a date because of its stripped format
  if (isDate(v) && cell.numFmt && !XLSX.SSF.is_date(cell.numFmt)) cell.value = dateToSerial(v);
}

// SheetJS reads the booleans of an OpenDocument file as the numbers 1 and 0
// with the display text TRUE and FALSE; they become booleans again.
function restoreBooleans(book) {
  for (const name of book.SheetNames) {
    const sheet = book.Sheets[name];
    for (const key of Object.keys(sheet)) {
      const cell = sheet[key];
      if (key[0] === '!' || !cell || cell.t !== 'n') continue;
      if ((cell.v === 1 && cell.w === 'TRUE') || (cell.v === 0 && cell.w === 'FALSE')) {
        cell.t = 'b';
        cell.v = cell.v === 1;
      }
    }
  }
}

/**
 * An OpenDocument package as the converter reads it as LibreOffice does:
 * its number styles mended, and the hidden sheets, rows and columns of its
 * sheets (by sheet, see hiddenRowsAndColumns) and the name of its active
 * sheet; the package itself where it cannot be opened here, for the
 * converter to say why.
 */
async function openDocumentForConverter(bytes) {
  let zip;
  try {
    zip = await JSZip.loadAsync(bytes);
  } catch {
    return { bytes, hidden: [], active: null };
  }
  const content = zip.file('content.xml');
  if (!content) return { bytes, hidden: [], active: null };
  const contentXml = await content.async('string');
  const styles = zip.file('styles.xml');
  const stylesXml = styles ? await styles.async('string') : '';
  const hidden = hiddenRowsAndColumns(contentXml, stylesXml);
  const settings = zip.file('settings.xml');
  const active = settings ? activeSheetName(await settings.async('string')) : null;
  let changed = false;
  for (const [name, xml] of [['content.xml', contentXml], ['styles.xml', stylesXml]]) {
    if (!xml) continue;
    const mended = mendNumberStyles(xml);
    if (mended === xml) continue;
    // (the parts left as they were keep their packed bytes)
    zip.file(name, mended, { compression: 'STORE' });
    changed = true;
  }
  return { bytes: changed ? await zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' }) : bytes, hidden, active };
}

/**
 * The converter's sheets with the hidden sheets, rows and columns of the
 * file, and its formats unescaped. `extents` are those of the file a
 * skeleton was made from (see ods_read.js), whose plain cells the skeleton
 * leaves out. Answers the place of the sheet the file opens on: the one
 * its settings name, else the first; LibreOffice shows that sheet even
 * where the file hides it.
 */
function mendOpenDocumentBook(book, hidden, extents, active) {
  const named = hidden.findIndex((sheet) => sheet.name === active);
  const shown = named >= 0 && named < book.SheetNames.length ? named : 0;
  const hides = (index) => index !== shown && !!hidden[index] && hidden[index].hidden;
  if (book.SheetNames.some((_, index) => hides(index))) {
    if (!book.Workbook) book.Workbook = {};
    const states = book.Workbook.Sheets || [];
    book.Workbook.Sheets = book.SheetNames.map((_, index) => ({ ...(states[index] || {}), Hidden: hides(index) ? 1 : 0 }));
  }
  book.SheetNames.forEach((name, index) => {
    const sheet = book.Sheets[name];
    for (const key of Object.keys(sheet)) {
      const cell = sheet[key];
      if (key[0] !== '!' && cell && typeof cell.z === 'string') cell.z = unescapedFormat(cell.z);
    }
    const parts = hidden[index];
    if (!parts) return;
    // the last row or column element only within the sheet's extent
    const range = XLSX.utils.decode_range(sheet['!ref'] || 'A1');
    const extent = extents && extents[index];
    if (extent) {
      range.e.r = Math.max(range.e.r, extent.r);
      range.e.c = Math.max(range.e.c, extent.c);
    }
    const hide = (key, runs, last) => {
      for (const [first, count, tail] of runs) {
        const end = tail ? Math.min(first + count, last + 1) : first + count;
        if (first >= end) continue;
        if (!sheet[key]) sheet[key] = [];
        for (let i = first; i < end; i += 1) sheet[key][i] = { ...(sheet[key][i] || {}), hidden: true };
      }
    };
    hide('!rows', parts.rows, range.e.r);
    hide('!cols', parts.cols, range.e.c);
  });
  return shown;
}

const NOTES_PART = /xl\/comments\d+\.xml/;

/**
 * Whether the names of a package's parts, read from its central directory
 * alone, name a part of notes; true where the directory is not found there
 * (the converter writes no archive comment after it).
 */
function namesNotes(bytes) {
  const end = bytes.length - 22;
  if (end < 0 || bytes[end] !== 0x50 || bytes[end + 1] !== 0x4B || bytes[end + 2] !== 0x05 || bytes[end + 3] !== 0x06) return true;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const size = view.getUint32(end + 12, true);
  const offset = view.getUint32(end + 16, true);
  if (offset + size > end) return true;
  return NOTES_PART.test(new TextDecoder('latin1').decode(bytes.subarray(offset, offset + size)));
}

/** The converter's package with the texts of its notes as runs, the only texts of notes that the model reads. */
async function withNoteRuns(bytes) {
  if (!namesNotes(bytes)) return bytes;
  return (await mendPackage(await JSZip.loadAsync(bytes))) || bytes;
}

/** The workbook's views, opening on sheet `index` (the converter's XLSX names no sheet but a first hidden one's next). */
function openingOn(views, index) {
  if (!index) return views;
  const list = views && views.length ? views.slice() : [{}];
  list[0] = { ...list[0], activeTab: index };
  return list;
}

async function readBook(bytes, ext, text) {
  // a package's texts are Unicode; other files' may be in a code page
  const XLSX = await converter(!['csv', 'tsv'].includes(ext) && !looksLikeZip(bytes));
  let book;
  if (ext === 'csv' || ext === 'tsv') {
    // dense: rows of cells rather than an object of a million keys
    const opts = { type: 'string', raw: true, dense: true };
    if (ext === 'tsv') opts.FS = '\t';
    book = XLSX.read(text, opts);
  } else if (looksLikeText(bytes)) {
    // a text file under a workbook's name: read as text, not as Latin-1 bytes
    book = XLSX.read(decodeTextBytes(bytes), { type: 'string', cellStyles: true, cellFormula: true, cellNF: true });
  } else {
    book = XLSX.read(bytes, { type: 'array', cellStyles: true, cellFormula: true, cellNF: true });
    if (ext === 'ods') restoreBooleans(book);
  }
  return book;
}

/**
 * @param {ArrayBuffer|Uint8Array|null} data
 * @param {string} ext  lower-case, without the dot
 * @returns {Promise<LoadedWorkbook>}
 */
export function loadWorkbook(data, ext) {
  return load(data, ext, false);
}

/**
 * The workbook of `loadWorkbook` as the parts that model_transfer.js
 * rebuilds it from, for a loader on another thread.
 * @param {ArrayBuffer|Uint8Array|null} data
 * @param {string} ext
 * @returns {Promise<{parts: ReturnType<typeof workbookParts>, lossy: string[], unresolved: boolean}>}
 */
export async function loadWorkbookParts(data, ext) {
  const loaded = await load(data, ext, true);
  if (loaded.parts) return loaded;
  return { parts: workbookParts(loaded.wb), lossy: loaded.lossy, unresolved: loaded.unresolved };
}

// the mode of `load` for the skeleton of the OpenDocument road
const SKELETON = 'skeleton';

/** The reader's model of an OpenDocument file's skeleton, or its workbook where the model needs the workbook's cells. */
export const odsSkeletonModel = (skeleton) => load(skeleton, 'ods', SKELETON);

async function load(data, ext, asParts) {
  let wb = new ExcelJS.Workbook();
  const lossy = [];
  if (!data) {
    wb.addWorksheet(NEW_SHEET_NAME);
    return { wb, lossy, unresolved: false };
  }
  const bytes = asBytes(data);
  // set once the package's parts are known to stay within bounds
  let bounded = false;
  if (['xlsx', 'xlsm', 'xltx'].includes(ext)) {
    try {
      // the sheets' bytes from the check go on to the scan, unpacked once
      const keep = (name) => SHEET_PART.test(name);
      let { zip, unpacked } = await openBoundedPackage(bytes, { keep });
      bounded = true;
      const mended = await mendPackage(zip);
      if (mended) ({ zip, unpacked } = await openBoundedPackage(mended, { keep }));
      for (const entry of lossyFeatures(Object.keys(zip.files))) lossy.push(entry);
      if (asParts) return (await streamedXlsxParts(mended || bytes, zip, unpacked, lossy)) || { ...(await xlsxParts(mended || bytes, zip, unpacked)), lossy };
      const unresolved = await loadXlsxBytes(wb, mended || bytes, zip, unpacked);
      return { wb, lossy, unresolved };
    } catch (e) {
      if (e instanceof PackageRefusedError) throw e;
      console.warn('ExcelJS failed, falling back to SheetJS', e);
      lossy.push('部分格式');
      wb = new ExcelJS.Workbook();
    }
  }
  // bytes that are no package, compound file, old binary sheet or text: the
  // converter would read them as a sheet of garbage
  const container = looksLikeZip(bytes) || looksLikeCompoundFile(bytes);
  if (BINARY_KINDS.has(ext) && !container && !looksLikeBiff(bytes) && !looksLikeText(bytes)) throw new Error(NOT_WORKBOOK_MESSAGE);
  let converted;
  // the place of the sheet an OpenDocument file opens on
  let shownSheet = 0;
  try {
    // the OpenDocument road checks the package's bounds itself
    if (ext === 'ods' && looksLikeZip(bytes)) {
      const { openDocumentWorkbook } = await import('./ods_read.js');
      const direct = await openDocumentWorkbook(bytes, asParts ? odsSkeletonModel : (skeleton) => loadWorkbook(skeleton, ext));
      if (direct) return direct;
    }
    if (!bounded && looksLikeZip(bytes)) await openBoundedZip(bytes);
    // a text file's fields by our own scan where it reads them as SheetJS does
    const text = ext === 'csv' || ext === 'tsv' ? decodeTextBytes(bytes) : null;
    const scanned = text !== null && readsAsDelimited(text);
    let book = null;
    if (ext === 'ods' && looksLikeZip(bytes)) {
      const opened = await openDocumentForConverter(bytes);
      book = await readBook(opened.bytes, ext, text);
      const { extentsOfSkeleton } = await import('./ods_read.js');
      shownSheet = mendOpenDocumentBook(book, opened.hidden, extentsOfSkeleton(bytes), opened.active);
    } else if (!scanned) book = await readBook(bytes, ext, text);
    const sheets = scanned ? { names: ['Sheet1'], rows: [delimitedRows(text, ext === 'tsv' ? '\t' : null)] } : textSheetsOfBook(book);
    if (sheets && asParts) return { parts: await textSheetsParts(sheets), lossy, unresolved: false };
    if (sheets) return { wb: await textSheetsWorkbook(sheets), lossy, unresolved: false };
    converted = await withNoteRuns(asBytes(XLSX.write(book, { type: 'array', bookType: 'xlsx', cellStyles: true })));
  } catch (e) {
    if (e instanceof PackageRefusedError) throw e;
    const detail = e && e.message ? e.message : String(e);
    if (/password/i.test(detail)) throw new Error(PROTECTED_MESSAGE, { cause: e });
    // a file that no library can read is damaged or cut short; say so in
    // words, with the library's own text after them
    if (container) throw new Error(`${DAMAGED_MESSAGE}（${detail}）`, { cause: e });
    throw e;
  }
  if (asParts === SKELETON) {
    // an OpenDocument file's skeleton: the reader's model, its lifted cells still to come
    const model = await xlsxReaderModel(asBytes(converted));
    model.views = openingOn(model.views, shownSheet);
    const mended = mendReaderRows(model, new Map());
    if (mended !== null) return { model, lossy: [...lossy, '部分格式'], unresolved: mended };
    wb.model = model;
  }
  const unresolved = asParts === SKELETON ? mendWorkbook(wb, new Map()) : await loadXlsxBytes(wb, asBytes(converted));
  wb.views = openingOn(wb.views, shownSheet);
  // the converter reads values, formulas and number formats, not the fonts,
  // fills, borders and widths of a binary or OpenDocument file
  if (!['csv', 'tsv'].includes(ext) && !looksLikeText(bytes) && !lossy.includes('部分格式')) lossy.push('部分格式');
  if (wb.worksheets.length === 0) wb.addWorksheet(NEW_SHEET_NAME);
  return { wb, lossy, unresolved };
}
