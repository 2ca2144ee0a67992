// The shown sheet as a PDF. The rows come from the model, not from the grid
// (which holds only the rows near the view), and go to the table writer in
// pieces of bounded size whose pages are joined into one document.
import { PDFDocument } from '@cantoo/pdf-lib';
import { tableToPdf } from '../../convert/to_pdf.js';

export const PDF_PIECE_ROWS = 1000;

/**
 * @param {{host: HTMLElement, usedRows: number, usedCols: number, title: string,
 *   colsHtml: () => Node, rows: (a: number, b: number) => Node, tableWidth: number}} o
 * @returns {Promise<Uint8Array>}
 */
export async function sheetToPdf(o) {
  const rows = Math.max(1, o.usedRows);
  const out = await PDFDocument.create();
  // off screen but laid out, since the writer reads computed styles
  const stage = document.createElement('div');
  stage.style.cssText = 'position:fixed;left:-100000px;top:0;visibility:hidden;pointer-events:none';
  o.host.append(stage);
  try {
    for (let a = 1; a <= rows; a += PDF_PIECE_ROWS) {
      const b = Math.min(rows, a + PDF_PIECE_ROWS - 1);
      const table = document.createElement('table');
      table.className = 'grid';
      table.style.width = `${o.tableWidth}px`;
      const body = document.createElement('tbody');
      body.append(o.rows(a, b));
      table.append(o.colsHtml(), body);
      stage.replaceChildren(table);
      const bytes = await tableToPdf(table, { usedRows: b - a + 1, usedCols: o.usedCols, title: a === 1 ? o.title : '' });
      const piece = await PDFDocument.load(bytes);
      for (const page of await out.copyPages(piece, piece.getPageIndices())) out.addPage(page);
      stage.replaceChildren();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  } finally {
    stage.remove();
  }
  return out.save();
}
