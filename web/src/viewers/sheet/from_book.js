// A workbook of plain text cells (what a CSV or TSV file reads as) put into
// the model directly. Through XLSX bytes this cost a write and a read of the
// whole sheet; the sheets' own settings still come from the model's loader,
// through a package that holds the same sheets without their cells, so the
// workbook is the one the XLSX bytes would have given.
import ExcelJS from 'exceljs';
import * as XLSX from '@e965/xlsx';

const plainText = (cell) => cell.t === 's' && typeof cell.v === 'string' && !cell.f && !cell.l && !cell.c && !cell.z;

/** Each cell of a sheet read with `dense`, row and column from 0; false from `visit` stops. */
function eachDenseCell(sheet, visit) {
  const data = sheet['!data'] || [];
  for (let r = 0; r < data.length; r += 1) {
    const row = data[r];
    if (!row) continue;
    for (let c = 0; c < row.length; c += 1) {
      if (row[c] && visit(row[c], r, c) === false) return false;
    }
  }
  return true;
}

/** Only texts, no formulas, links, comments or sheet settings beyond the used range. */
function plainTextBook(book) {
  return book.SheetNames.every((name) => {
    const sheet = book.Sheets[name];
    if (!Object.keys(sheet).every((key) => key === '!ref' || key === '!data')) return false;
    return eachDenseCell(sheet, plainText);
  });
}

/**
 * The workbook for a SheetJS book of text cells read with `dense`, or null for any other book.
 * @param {object} book  a SheetJS workbook
 * @returns {Promise<ExcelJS.Workbook|null>}
 */
export async function textBookToWorkbook(book) {
  if (book.Workbook || !book.SheetNames.length || !plainTextBook(book)) return null;
  const skeleton = { SheetNames: book.SheetNames, Sheets: {}, Props: book.Props };
  for (const name of book.SheetNames) skeleton.Sheets[name] = { '!ref': 'A1' };
  const wb = new ExcelJS.Workbook();
  await wb.xlsx.load(XLSX.write(skeleton, { type: 'array', bookType: 'xlsx', cellStyles: true }));
  book.SheetNames.forEach((name, i) => {
    const ws = wb.worksheets[i];
    eachDenseCell(book.Sheets[name], (cell, r, c) => {
      ws.getCell(r + 1, c + 1).value = cell.v;
    });
  });
  return wb;
}
