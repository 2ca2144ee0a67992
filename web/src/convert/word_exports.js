// What a Word document saves as, shared by the viewers of .docx and .doc
// files: the save list, and the exports made from the document's HTML.
import { htmlDocument, htmlToText } from './html_convert.js';
import { disarmLinksInHtml } from './safe_links.js';
import { textToPdf } from './to_pdf.js';
import { fileStem } from '../lib/file_name.js';

const WORD_SAVE_FORMATS = [
  { ext: 'docx', label: 'Word 文件 (*.docx)' },
  { ext: 'pdf', label: '匯出為 PDF 文件 (*.pdf)' },
  { ext: 'html', label: '網頁 (*.html)' },
  { ext: 'txt', label: '純文字 (*.txt)' },
];

/** A fresh copy of the save list, so that a caller may change it. */
export function wordSaveFormats() {
  return WORD_SAVE_FORMATS.map((f) => ({ ...f }));
}

/**
 * The bytes of a PDF, HTML or text export of the document; null for any
 * other format, which the viewer writes itself (its DOCX).
 * @param {string} ext
 * @param {() => string|Promise<string>} html  the document's HTML, asked only when needed
 * @param {string} name  the file name: the HTML page's title; less its extension, the PDF's
 * @param {(html: string) => string} [finishPage]  last touch to the HTML page's body (pictures inlined)
 * @returns {Promise<Uint8Array|null>}
 */
export async function exportWordHtml(ext, html, name, finishPage = (body) => body) {
  switch (ext) {
    case 'pdf':
      return textToPdf(htmlToText(await html()), fileStem(name));
    case 'html':
      return htmlDocument(finishPage(disarmLinksInHtml(await html())), name);
    case 'txt':
      return new TextEncoder().encode(`\uFEFF${htmlToText(await html())}`);
    default:
      return null;
  }
}
