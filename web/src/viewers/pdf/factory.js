// createPdfViewer: the PDF kind's entry for the shell.
import { A4_POINTS, copyBytes } from './constants.js';
import { PdfView } from './view.js';

/** @returns {Promise<Uint8Array>} a new document of one empty A4 portrait page */
export async function createBlankPdfBytes() {
  // pdf-lib is needed only for writing; opening a document does not wait for it.
  const { PDFDocument } = await import('@cantoo/pdf-lib');
  const doc = await PDFDocument.create();
  doc.addPage(A4_POINTS);
  return doc.save();
}

/**
 * @param {object} options  the shell's ViewerOptions: host, subbar, data, name, ctx, startEditing
 * @returns {Promise<object>} the DocumentViewer, once the first pages are on screen
 */
export async function createPdfViewer({ host, subbar, data, name, ctx, startEditing }) {
  const baseBytes = data ? copyBytes(data) : await createBlankPdfBytes();
  const view = new PdfView({ host, subbar, baseBytes, name, ctx });
  try {
    await view.init();
  } catch (err) {
    view.destroy();
    throw err;
  }
  if (startEditing || !data) await view.setEditing(true);
  return view.api();
}
