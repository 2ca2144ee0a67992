// Exports of the document to other formats: the current page as a PNG with
// its marks, the text of every page, and HTML or DOCX made from that text
// (or from page pictures when the document has none). The text exports
// carry no marks.
import { errorText, esc } from '../../shell/kit.js';
import { basename } from '../../shell/native.js';
import { htmlDocument, htmlToDocx } from '../../convert/html_convert.js';
import { pixelRatio } from './constants.js';
import { pageImage } from './page_views.js';
import { canvasBytes, copyCanvas, drawMarksOnCanvas } from './raster.js';
import { nameStem, buildPdfBytes, buildUnlockedPdfBytes, CancelledError } from './unlock.js';
import { fileStem } from '../../lib/file_name.js';

/** A baseline step larger than this (in points) starts a new line. */
const LINE_STEP = 4;
/** JPEG quality of the page pictures in HTML and DOCX exports of documents without text. */
const PICTURE_QUALITY = 0.88;
const PAGE_BREAK = '<p style="page-break-before:always"><br></p>';

/** The convert select's formats and their labels in the save dialog. */
const CONVERT_FORMATS = {
  docx: 'Word 文件 (*.docx)',
  png: 'PNG 圖片 (*.png)',
  txt: '純文字 (*.txt)',
  html: '網頁 (*.html)',
};

const WORD = /^[A-Za-z0-9_]$/;

/**
 * The lines of one page from its text items: an item whose baseline is more
 * than LINE_STEP from the previous item's starts a new line, so a slowly
 * drifting baseline stays one line. Within a line a space goes only between
 * two ASCII word characters; CJK text and items that bring their own space
 * join as they are.
 * @param {{str?: string, transform?: number[]}[]} items  pdf.js text content items
 * @returns {string[]}
 */
export function textLines(items) {
  const lines = [];
  let line = '';
  let prevY = null;
  const close = () => {
    const kept = line.trim();
    if (kept) lines.push(kept);
    line = '';
  };
  for (const item of items) {
    // Marked-content entries carry no text; end-of-line entries carry none either.
    if (typeof item.str !== 'string' || !item.str || !item.transform) continue;
    const y = Math.round(item.transform[5]);
    if (prevY !== null && Math.abs(y - prevY) > LINE_STEP) {
      close();
      line = item.str;
    } else {
      if (line && WORD.test(line.at(-1)) && WORD.test(item.str[0])) line += ' ';
      line += item.str;
    }
    prevY = y;
  }
  close();
  return lines;
}


/** The text export: every page's lines under its heading, with a byte-order mark. */
function pagesText(pages) {
  const text = pages.map((lines, i) => `── 第 ${i + 1} 頁 ──\n${lines.join('\n')}`).join('\n\n');
  return new TextEncoder().encode(`\uFEFF${text}`);
}

/** The HTML fragment of the page texts, a page break before every page but the first. */
function pagesHtml(pages) {
  return pages.map((lines, i) => (i ? PAGE_BREAK : '') + lines.map((line) => `<p>${esc(line)}</p>`).join('')).join('');
}

function releaseCanvas(canvas) {
  canvas.width = 0;
  canvas.height = 0;
}

export class Exports {
  /**
   * @param {object} parts
   * @param {object} parts.view  the PdfView: its pages, the current page and the renderer's document
   * @param {import('./document_model.js').PdfDocumentModel} parts.model
   * @param {import('./history.js').CommandHistory} parts.history
   * @param {object} parts.ctx  the tab's TabContext
   */
  constructor({ view, model, history, ctx }) {
    Object.assign(this, { view, model, history, ctx });
  }

  /**
   * A canvas of the page as it looks on screen at zoom 1 that the caller
   * owns: a copy of the drawn canvas, or the page drawn now when it is not
   * on screen at that scale.
   * @param {number} pageIndex 0-based
   * @returns {Promise<HTMLCanvasElement>}
   */
  async ownPageCanvas(pageIndex) {
    const pv = this.view.pageViews[pageIndex];
    if (!pv) throw new Error(`第 ${pageIndex + 1} 頁不存在`);
    const ratio = pixelRatio();
    // Copied at once: the render queue may drop an on-screen canvas at any time.
    if (pv.canvas && pv.drawn && pv.ratio === ratio) return copyCanvas(pv.canvas);
    return pageImage(pv, ratio);
  }

  /** @returns {Promise<string[][]>} the lines of every page, in page order */
  async extractAllText() {
    const pages = [];
    for (const pv of this.view.pageViews) {
      const content = await pv.page.getTextContent();
      pages.push(textLines(content.items));
    }
    return pages;
  }

  /**
   * The page as on screen with its marks, as PNG bytes.
   * @param {number} pageIndex 0-based
   */
  async renderPageCompositePng(pageIndex) {
    const canvas = await this.ownPageCanvas(pageIndex);
    try {
      await drawMarksOnCanvas(canvas, this.model.items, pageIndex);
      return await canvasBytes(canvas, 'image/png');
    } finally {
      releaseCanvas(canvas);
    }
  }

  /** One picture paragraph per page, for documents that have no text. */
  async pagePicturesHtml() {
    const parts = [];
    for (let i = 0; i < this.view.pageViews.length; i++) {
      const canvas = await this.ownPageCanvas(i);
      try {
        parts.push(`<p><img src="${canvas.toDataURL('image/jpeg', PICTURE_QUALITY)}" style="max-width:100%"></p>`);
      } finally {
        releaseCanvas(canvas);
      }
    }
    return parts.join('');
  }

  /** @param {string} ext @returns {Promise<Uint8Array>} */
  async exportAs(ext) {
    // A page operation under way finishes first: the bytes are of one document.
    await this.history.settled();
    await this.view.pagesReady;
    const { view } = this;
    if (ext === 'png') return this.renderPageCompositePng(view.currentPage - 1);
    if (ext !== 'txt' && ext !== 'html' && ext !== 'docx') return buildPdfBytes(this.model, view.pdfDoc, this.ctx);
    const pages = await this.extractAllText();
    if (ext === 'txt') return pagesText(pages);
    const hasText = pages.some((lines) => lines.length);
    const fragment = hasText ? pagesHtml(pages) : await this.pagePicturesHtml();
    if (ext === 'html') return htmlDocument(fragment, view.name);
    return htmlToDocx(fragment, fileStem(view.name));
  }

  /** The convert select: exports to a file of its own; the tab keeps its path and state. */
  async onConvertChange(select) {
    const ext = select.value;
    select.value = '';
    const label = CONVERT_FORMATS[ext];
    if (!label) return;
    try {
      const path = await this.ctx.saveCopy({ name: `${nameStem(this.view.name)}.${ext}`, formats: [{ ext, label }], bytes: () => this.exportAs(ext) });
      if (path) this.ctx.toast(`已轉檔輸出：${basename(path)}`, 'success');
    } catch (err) {
      this.ctx.toast(`轉檔失敗：${errorText(err)}`, 'error', 5000);
    }
  }

  /** Asks for a path and writes the copy without the password there; the tab stays as it is. */
  async saveUnlockedCopy() {
    try {
      const path = await this.ctx.saveCopy({
        name: `${nameStem(this.view.name)}_無密碼版.pdf`,
        formats: [{ ext: 'pdf', label: '無密碼 PDF 文件 (*.pdf)' }],
        busyText: '正在永久解除密碼並產生乾淨 PDF…',
        bytes: async () => {
          await this.history.settled();
          return buildUnlockedPdfBytes(this.model, this.view.pdfDoc, this.ctx);
        },
      });
      if (path) this.ctx.toast(`🔓 已成功解除密碼並儲存：${basename(path)}`, 'success', 5500);
    } catch (err) {
      if (err instanceof CancelledError) return;
      console.error(err);
      this.ctx.toast(`解除密碼失敗：${errorText(err)}`, 'error', 6000);
    }
  }
}
