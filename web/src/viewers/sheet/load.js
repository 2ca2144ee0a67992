// Workbook loading: every format ends up in the one workbook model through
// its XLSX loader; what the XLSX loader cannot read is converted by SheetJS.
import ExcelJS from 'exceljs';
import * as XLSX from '@e965/xlsx';
import { formulaResult, isFormulaValue, setFormulaValue } from './cells.js';
import { decodeTextBytes } from './text_decode.js';
import { PackageRefusedError, looksLikeZip, openBoundedZip } from './zip_bounds.js';

export const NEW_SHEET_NAME = '工作表1';
export const DAMAGED_MESSAGE = '檔案已損毀或不完整，無法讀取其中的活頁簿';

/**
 * @typedef {object} LoadedWorkbook
 * @property {ExcelJS.Workbook} wb
 * @property {string[]} lossy  features of the file that a save will drop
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

/** Turns every shared formula into a plain one: all are collected before any is rewritten. */
export function expandSharedFormulas(workbook) {
  const found = [];
  workbook.eachSheet((ws) => {
    ws.eachRow((row) => {
      row.eachCell((cell) => {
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

function looksLikeCompoundFile(bytes) {
  return bytes.length >= 8 && bytes[0] === 0xd0 && bytes[1] === 0xcf && bytes[2] === 0x11 && bytes[3] === 0xe0;
}

/** No package signature and no NUL byte near the start (older binary formats have them). */
function looksLikeText(bytes) {
  if (looksLikeZip(bytes) || looksLikeCompoundFile(bytes)) return false;
  return !bytes.subarray(0, 4096).includes(0);
}

function asBytes(data) {
  return data instanceof Uint8Array ? data : new Uint8Array(data);
}

async function loadXlsxBytes(wb, bytes) {
  await wb.xlsx.load(bytes);
  expandSharedFormulas(wb);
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

function convertToXlsx(bytes, ext) {
  let book;
  if (ext === 'csv' || ext === 'tsv') {
    const opts = { type: 'string', raw: true };
    if (ext === 'tsv') opts.FS = '\t';
    book = XLSX.read(decodeTextBytes(bytes), opts);
  } else if (looksLikeText(bytes)) {
    // a text file under a workbook's name: read as text, not as Latin-1 bytes
    book = XLSX.read(decodeTextBytes(bytes), { type: 'string', cellStyles: true, cellFormula: true, cellNF: true });
  } else {
    book = XLSX.read(bytes, { type: 'array', cellStyles: true, cellFormula: true, cellNF: true });
    if (ext === 'ods') restoreBooleans(book);
  }
  return XLSX.write(book, { type: 'array', bookType: 'xlsx', cellStyles: true });
}

/**
 * @param {ArrayBuffer|Uint8Array|null} data
 * @param {string} ext  lower-case, without the dot
 * @returns {Promise<LoadedWorkbook>}
 */
export async function loadWorkbook(data, ext) {
  let wb = new ExcelJS.Workbook();
  const lossy = [];
  if (!data) {
    wb.addWorksheet(NEW_SHEET_NAME);
    return { wb, lossy };
  }
  const bytes = asBytes(data);
  // set once the package's parts are known to stay within bounds
  let bounded = false;
  if (['xlsx', 'xlsm', 'xltx'].includes(ext)) {
    try {
      const zip = await openBoundedZip(bytes);
      bounded = true;
      for (const entry of lossyFeatures(Object.keys(zip.files))) lossy.push(entry);
      await loadXlsxBytes(wb, bytes);
      return { wb, lossy };
    } catch (e) {
      if (e instanceof PackageRefusedError) throw e;
      console.warn('ExcelJS failed, falling back to SheetJS', e);
      lossy.push('部分格式');
      wb = new ExcelJS.Workbook();
    }
  }
  let converted;
  try {
    if (!bounded && looksLikeZip(bytes)) await openBoundedZip(bytes);
    converted = convertToXlsx(bytes, ext);
  } catch (e) {
    // a package that no library can read is damaged or cut short; say so in
    // words, with the library's own text after them
    if (looksLikeZip(bytes) && !(e instanceof PackageRefusedError)) throw new Error(`${DAMAGED_MESSAGE}（${e && e.message ? e.message : e}）`, { cause: e });
    throw e;
  }
  await loadXlsxBytes(wb, asBytes(converted));
  if (wb.worksheets.length === 0) wb.addWorksheet(NEW_SHEET_NAME);
  return { wb, lossy };
}
