// pdf.js with its worker side running inside this page. pdf.js looks for
// `globalThis.pdfjsWorker.WorkerMessageHandler` and, finding it, talks to it
// over an in-page port instead of starting a Worker, so no worker script is
// ever fetched.
import * as pdfjsLib from 'pdfjs-dist/build/pdf.js';
import * as pdfjsWorker from 'pdfjs-dist/build/pdf.worker.js';
import { CMapData, StandardFontData } from './font_data.js';

globalThis.pdfjsWorker = pdfjsWorker;
if (!pdfjsLib.GlobalWorkerOptions.workerSrc) pdfjsLib.GlobalWorkerOptions.workerSrc = 'pdf.worker.js';

// One worker side for every document of the page, started as this module
// loads (which happens while the first document is still being read), so
// that no document waits for it. A document's own destroy leaves it running.
let sharedWorker = null;
function workerSide() {
  if (!sharedWorker || sharedWorker.destroyed) {
    sharedWorker = new pdfjsLib.PDFWorker({ verbosity: pdfjsLib.VerbosityLevel.ERRORS });
  }
  return sharedWorker;
}
workerSide();

/** pdf.js's answer codes of a PasswordException. */
export const NEED_PASSWORD = 1;
export const INCORRECT_PASSWORD = 2;

/**
 * Starts opening a document. pdf.js takes over the buffer it is given, so the
 * caller passes a copy it can spare.
 *
 * Eval stays off: pdf.js 3.x otherwise compiles font outlines into functions
 * with `new Function`, and a crafted font then runs code with this page's
 * rights, which include reading and writing the user's files.
 *
 * Fonts that a document names but does not embed are drawn from pdf.js's own
 * font files rather than looked up on the system: WebKit draws nothing for a
 * `local()` font face it cannot find, which left such pages blank.
 * @param {Uint8Array} bytes
 * @param {string} password  empty for none
 */
export function openDocument(bytes, password) {
  const params = {
    data: bytes,
    isEvalSupported: false,
    useSystemFonts: false,
    StandardFontDataFactory: StandardFontData,
    CMapReaderFactory: CMapData,
    useWorkerFetch: false,
    worker: workerSide(),
    // Errors only: every open would warn that the worker side runs in the page, which is the design here.
    verbosity: pdfjsLib.VerbosityLevel.ERRORS,
  };
  if (password) params.password = password;
  return pdfjsLib.getDocument(params);
}

/** What the user reads for pdf.js's failures, by their name; the library's own text follows. */
const FAILURE_TEXTS = {
  InvalidPDFException: 'PDF 檔案結構無效或已損毀',
  MissingPDFException: '找不到 PDF 檔案內容',
  UnexpectedResponseException: '讀取 PDF 時收到非預期的回應',
  FormatError: 'PDF 內容的格式有誤',
  UnknownErrorException: '讀取 PDF 時發生未知的錯誤',
};

/**
 * A failure of pdf.js as the user reads it: a Traditional Chinese text with
 * the library's own message after it, for whoever has to look into it.
 * @param {unknown} err
 * @returns {Error}
 */
export function rendererFailure(err) {
  const detail = String(err?.message || err || '').trim();
  const text = FAILURE_TEXTS[err?.name] || '無法讀取此 PDF';
  return new Error(detail ? `${text}：${detail}` : text, { cause: err });
}

/** @param {unknown} err @returns {number} 0 unless `err` is pdf.js's PasswordException */
export function passwordCode(err) {
  return err && err.name === 'PasswordException' ? Number(err.code) || NEED_PASSWORD : 0;
}

/**
 * What protects the document that pdf.js opened: `password` when it needed
 * one, `restricted` when it is encrypted with an owner password alone.
 * @param {object} pdfDoc
 * @param {boolean} withPassword
 * @returns {Promise<import('./document_model.js').FileProtection>}
 */
export async function documentProtection(pdfDoc, withPassword) {
  if (withPassword) return 'password';
  try {
    const { info } = await pdfDoc.getMetadata();
    return info?.EncryptFilterName ? 'restricted' : null;
  } catch {
    return null;
  }
}
