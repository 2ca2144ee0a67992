// A workbook of plain text cells (what a CSV or TSV file reads as) put into
// the model directly. Through XLSX bytes this cost a write and a read of the
// whole sheet; the sheets' own settings still come from the model's loader,
// through a package that holds the same sheets without their cells, so the
// workbook is the one the XLSX bytes would have given.
import ExcelJS from 'exceljs';
import { readPackageModel } from './exceljs_internals.js';
import { CHUNK_CHARS, readerModelParts } from './model_transfer.js';

/**
 * Sheets of texts: each sheet's rows that have a text, once, in order, each
 * as its index from 0 and its fields (holes for empty ones).
 * @typedef {{names: string[], rows: Iterable<[number, string[]]>[], props?: object}} TextSheets
 */

const plainText = (cell) => cell.t === 's' && typeof cell.v === 'string' && !cell.f && !cell.l && !cell.c && !cell.z;

/** Only texts, no formulas, links, comments or sheet settings beyond the used range. */
function plainTextSheet(sheet) {
  if (!Object.keys(sheet).every((key) => key === '!ref' || key === '!data')) return null;
  const rows = [];
  const data = sheet['!data'] || [];
  for (let r = 0; r < data.length; r += 1) {
    const row = data[r];
    if (!row) continue;
    const texts = [];
    for (let c = 0; c < row.length; c += 1) {
      const cell = row[c];
      if (!cell) continue;
      if (!plainText(cell)) return null;
      texts[c] = cell.v;
    }
    if (texts.length) rows.push([r, texts]);
  }
  return rows;
}

/**
 * The texts of a SheetJS book read with `dense`, or null for a book that holds anything else.
 * @param {object} book  a SheetJS workbook
 * @returns {TextSheets|null}
 */
export function textSheetsOfBook(book) {
  if (book.Workbook || !book.SheetNames.length) return null;
  const rows = [];
  for (const name of book.SheetNames) {
    const sheet = plainTextSheet(book.Sheets[name]);
    if (!sheet) return null;
    rows.push(sheet);
  }
  return { names: book.SheetNames, rows, props: book.Props };
}

/** The loader's model of a package holding the sheets without their cells. */
async function skeletonModel({ names, props }) {
  // SheetJS only here: a text file's cells need none of it
  const XLSX = await import('@e965/xlsx');
  const skeleton = { SheetNames: names, Sheets: {}, Props: props };
  for (const name of names) skeleton.Sheets[name] = { '!ref': 'A1' };
  return readPackageModel(new ExcelJS.Workbook(), XLSX.write(skeleton, { type: 'array', bookType: 'xlsx', cellStyles: true }));
}

// A chunk holds as many cells as one of row records would (what a record
// adds to the JSON besides its text), so rebuilding one takes as long.
const RECORD_CHARS = 40;

/**
 * The rows as model_transfer.js's chunks of texts, each row its index and
 * its fields (null for an empty one), which the receiving side turns into
 * the row records that the XLSX reader gives for the same text cells.
 */
function* textRowChunks(sheet, rows) {
  let part = [];
  let size = 0;
  for (const pair of rows) {
    const fields = pair[1];
    for (let c = 0; c < fields.length; c += 1) if (fields[c] !== undefined) size += fields[c].length + RECORD_CHARS;
    part.push(pair);
    if (size >= CHUNK_CHARS) {
      yield { sheet, json: JSON.stringify(part), styles: [], texts: true };
      part = [];
      size = 0;
    }
  }
  if (part.length) yield { sheet, json: JSON.stringify(part), styles: [], texts: true };
}

function* sheetsChunks(model, sheets) {
  for (let i = 0; i < model.worksheets.length; i += 1) yield* textRowChunks(model.worksheets[i].id, sheets.rows[i]);
}

/**
 * The parts that model_transfer.js rebuilds the workbook from, with no
 * workbook and no cell records built here: the loader's model of the
 * skeleton, then the rows.
 * @param {TextSheets} sheets
 */
export async function textSheetsParts(sheets) {
  const model = await skeletonModel(sheets);
  const { head } = readerModelParts(model);
  return { head, chunks: sheetsChunks(model, sheets) };
}

/**
 * The workbook of the sheets of texts.
 * @param {TextSheets} sheets
 * @returns {Promise<ExcelJS.Workbook>}
 */
export async function textSheetsWorkbook(sheets) {
  const wb = new ExcelJS.Workbook();
  wb.model = await skeletonModel(sheets);
  sheets.rows.forEach((rows, i) => {
    const ws = wb.worksheets[i];
    for (const [r, row] of rows) {
      row.forEach((value, c) => {
        ws.getCell(r + 1, c + 1).value = value;
      });
    }
  });
  return wb;
}

/**
 * The workbook for a SheetJS book of text cells read with `dense`, or null for any other book.
 * @param {object} book  a SheetJS workbook
 * @returns {Promise<ExcelJS.Workbook|null>}
 */
export async function textBookToWorkbook(book) {
  const sheets = textSheetsOfBook(book);
  return sheets && textSheetsWorkbook(sheets);
}
