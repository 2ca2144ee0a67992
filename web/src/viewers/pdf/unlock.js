// The copy without the password. The writer decrypts the document and writes
// it whole, text, links and outline included. Only a document whose
// encryption the writer cannot undo is copied as pictures of its pages, and
// the user hears that before anything is written.
import { setLoading } from '../../shell/kit.js';
import { fileStem } from '../../lib/file_name.js';
import { pdfLib, writeMarks, saveWritten, DecryptError } from './writer.js';
import { drawMarksOnCanvas, canvasBytes } from './raster.js';
import { canvasRatio } from './page_views.js';

/** Pixels per point of the page pictures: about 151 per inch. */
const IMAGE_SCALE = 2.1;
const IMAGE_QUALITY = 0.93;

/** The user declined the picture-only copy; nothing was written and nothing needs saying. */
export class CancelledError extends Error {
  constructor() {
    super('已取消：未寫入任何檔案');
    this.name = 'CancelledError';
  }
}

/** `name` without its last extension, "document" when nothing is left. */
export function nameStem(name) {
  return fileStem(name) || 'document';
}

/**
 * Asks whether a copy of page pictures will do.
 * @param {{modal: (options: object) => Promise<any>}} ctx
 * @returns {Promise<boolean>}
 */
export function confirmImageOnly(ctx) {
  setLoading(false);
  return ctx.modal({
    title: '只能產生圖片版 PDF',
    body: '<p>此 PDF 的加密方式無法直接解除。若繼續，新檔案的每一頁都會是一張圖片：'
      + '文字、連結與書籤都不會保留，無法搜尋或複製文字，檔案也會變大。</p>'
      + '<p>要繼續嗎？</p>',
    buttons: [
      { label: '取消', value: false },
      { label: '繼續（只含圖片）', primary: true, value: true },
    ],
    dismissValue: false,
  }).then((answer) => answer === true);
}

/**
 * A new PDF of one JPEG per page: each page the size of the displayed page,
 * covered by the page as the renderer draws it with its marks.
 * @param {object} pdfDoc  the renderer's document, open with its password
 * @param {object[]} items  PdfItem list
 * @returns {Promise<Uint8Array>}
 */
export async function imageOnlyPdfBytes(pdfDoc, items) {
  const { PDFDocument } = await pdfLib();
  const out = await PDFDocument.create();
  for (let n = 1; n <= pdfDoc.numPages; n++) {
    const page = await pdfDoc.getPage(n);
    const size = page.getViewport({ scale: 1 });
    const viewport = page.getViewport({ scale: canvasRatio(size, IMAGE_SCALE) });
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.floor(viewport.width));
    canvas.height = Math.max(1, Math.floor(viewport.height));
    const context = canvas.getContext('2d');
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    await page.render({ canvasContext: context, viewport }).promise;
    await drawMarksOnCanvas(canvas, items, n - 1);
    const jpeg = await out.embedJpg(await canvasBytes(canvas, 'image/jpeg', IMAGE_QUALITY));
    canvas.width = 0;
    canvas.height = 0;
    out.addPage([size.width, size.height]).drawImage(jpeg, { x: 0, y: 0, width: size.width, height: size.height });
  }
  return saveWritten(out);
}

/**
 * The document with its marks and without its encryption; pictures of its
 * pages when the writer cannot decrypt it and the user agrees.
 * @param {import('./document_model.js').PdfDocumentModel} model
 * @param {object} pdfDoc  the renderer's document, open with the password
 * @param {object} ctx  the tab's TabContext
 * @returns {Promise<Uint8Array>}
 */
export async function buildUnlockedPdfBytes(model, pdfDoc, ctx) {
  try {
    return await writeMarks(model.bytes, model.password, model.items);
  } catch (err) {
    if (!(err instanceof DecryptError)) throw err;
    console.warn('the writer cannot decrypt this document', err.cause || err);
  }
  if (!(await confirmImageOnly(ctx))) throw new CancelledError();
  setLoading(true, '正在將頁面轉為圖片…');
  return imageOnlyPdfBytes(pdfDoc, model.items);
}

/** The document with its marks; without marks, the document's own bytes unless they must lose a password. */
export async function buildPdfBytes(model, pdfDoc, ctx) {
  if (!model.items.length && !model.wasEncrypted) return new Uint8Array(model.bytes);
  return buildUnlockedPdfBytes(model, pdfDoc, ctx);
}
