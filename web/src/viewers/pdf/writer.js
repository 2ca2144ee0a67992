// Writing the document with its marks. The writer is the maintained fork of
// pdf-lib, which decrypts with the password when it loads a document, so a
// document that was opened with a password (or that has only an owner
// password) is written whole, text and links included, without its
// encryption.

/** Loaded on the first write; opening a document does not wait for it. */
export function pdfLib() {
  return import('@cantoo/pdf-lib');
}

// The library pauses for a timer every 100 objects it parses and every 50 it
// writes. A browser holds each such timer for milliseconds, and a long
// document has thousands of objects: the pauses took longer than the work.
// The writes run under the loading layer, so the page has nothing to do
// meanwhile.
const NO_PAUSES = Infinity;

const OBJECT_STREAM = [...'/ObjStm'].map((c) => c.charCodeAt(0));

/** Whether the file packs objects into object streams (a name only they carry). */
export function hasObjectStreams(bytes) {
  const [first, ...rest] = OBJECT_STREAM;
  const last = bytes.length - OBJECT_STREAM.length;
  for (let i = bytes.indexOf(first); i >= 0 && i <= last; i = bytes.indexOf(first, i + 1)) {
    if (rest.every((c, k) => bytes[i + 1 + k] === c)) return true;
  }
  return false;
}

/**
 * Serializes a document the writer made or changed. Objects go into object
 * streams only when the file they came from had them: packing every object
 * of a long document anew cost more than the whole rest of the save, and a
 * file without them stays its own size.
 * @param {object} doc  the writer's document
 * @param {Uint8Array|null} [source]  the bytes it was loaded from; none for a new document
 */
export function saveWritten(doc, source = null) {
  return doc.save({ objectsPerTick: NO_PAUSES, useObjectStreams: !!source && hasObjectStreams(source) });
}

import { dataUrlToUint8 } from '../../convert/images.js';

export { dataUrlToUint8 };

/**
 * An encrypted document that the writer could not decrypt. `reason` is
 * `password-needed` or `password-incorrect` when the password was the
 * trouble, `cannot-decrypt` when the library does not manage its encryption.
 */
export class DecryptError extends Error {
  constructor(reason, cause) {
    super(cause?.message || reason);
    this.name = 'DecryptError';
    this.reason = reason;
    this.cause = cause;
  }
}

/**
 * Loads `bytes` for writing, decrypted with `password` when it is encrypted.
 * Writing an encrypted document without decrypting it would mix encrypted
 * and plain streams, so an encrypted one that fails to decrypt throws a
 * DecryptError rather than loading as it is.
 * @param {Uint8Array} bytes
 * @param {string} password  empty for none (an owner-only document opens with it)
 */
export async function loadForWriting(bytes, password) {
  const { PDFDocument } = await pdfLib();
  try {
    return await PDFDocument.load(bytes, { ignoreEncryption: true, password: password || '', parseSpeed: NO_PAUSES });
  } catch (err) {
    let encrypted = false;
    try {
      encrypted = (await PDFDocument.load(bytes, { ignoreEncryption: true, parseSpeed: NO_PAUSES })).isEncrypted;
    } catch {
      // not readable at all: the first error says why
    }
    if (!encrypted) throw err;
    const message = String(err?.message || '');
    const reason = /NEEDS PASSWORD/.test(message) ? 'password-needed'
      : /Password incorrect/.test(message) ? 'password-incorrect' : 'cannot-decrypt';
    throw new DecryptError(reason, err);
  }
}

/**
 * Where a mark lies on a PDF page, in the page's own coordinates: the
 * displayed page (rotation applied) is the visible box turned by the page's
 * rotation, and the drawn object is turned with it about its corner.
 * @param {{xPct: number, yPct: number, wPct: number, hPct: number}} item
 * @param {{x: number, y: number, width: number, height: number}} box  the page's visible (crop) box
 * @param {number} angle  the page's rotation
 * @returns {{x: number, y: number, width: number, height: number, rotate: number}}
 */
export function markPlacement(item, box, angle) {
  const W = box.width;
  const H = box.height;
  const r = ((angle % 360) + 360) % 360;
  const turned = r === 90 || r === 270;
  const Dw = turned ? H : W;
  const Dh = turned ? W : H;
  const l = item.xPct * Dw;
  const u = Dh - (item.yPct + item.hPct) * Dh;
  const width = item.wPct * Dw;
  const height = item.hPct * Dh;
  let at;
  if (r === 90) at = { x: W - u, y: l, rotate: 90 };
  else if (r === 180) at = { x: W - l, y: H - u, rotate: 180 };
  else if (r === 270) at = { x: u, y: H - l, rotate: 270 };
  else at = { x: l, y: u, rotate: 0 };
  return { x: at.x + box.x, y: at.y + box.y, width, height, rotate: at.rotate };
}

/**
 * The document with the marks drawn on its pages, in list order.
 * @param {Uint8Array} bytes @param {string} password @param {object[]} items  PdfItem list
 * @returns {Promise<Uint8Array>}
 */
export async function writeMarks(bytes, password, items) {
  const { rgb, degrees } = await pdfLib();
  const doc = await loadForWriting(bytes, password);
  const pages = doc.getPages();
  const images = new Map();
  for (const item of items) {
    const page = pages[item.pageIndex];
    if (!page) continue;
    const at = markPlacement(item, page.getCropBox(), page.getRotation().angle);
    const placed = { x: at.x, y: at.y, width: at.width, height: at.height, rotate: degrees(at.rotate) };
    if (item.kind === 'rect') {
      page.drawRectangle({ ...placed, color: rgb(...item.pdfRgb), opacity: item.pdfAlpha, borderWidth: 0 });
    } else {
      let image = images.get(item.dataUrl);
      if (!image) {
        image = await doc.embedPng(dataUrlToUint8(item.dataUrl));
        images.set(item.dataUrl, image);
      }
      page.drawImage(image, placed);
    }
  }
  return saveWritten(doc, bytes);
}

/**
 * The warning before a save over the document's own file takes away the
 * protection that file has: the written document carries no password and no
 * owner restrictions. Null when the file keeps its own bytes (an owner-only
 * document saved without changes) or had no protection.
 * @param {import('./document_model.js').PdfDocumentModel} model
 * @returns {string|null}
 */
export function protectionWarning(model) {
  if (!model.protection) return null;
  if (model.asRead && !model.items.length && !model.wasEncrypted) return null;
  if (model.protection === 'password') {
    return '此 PDF 設有開啟密碼。覆蓋原檔後，儲存的檔案將不再有密碼保護，任何人都能直接開啟。';
  }
  return '此 PDF 設有權限限制（例如禁止列印、複製或修改）。覆蓋原檔後，儲存的檔案將不再有這些限制。';
}
