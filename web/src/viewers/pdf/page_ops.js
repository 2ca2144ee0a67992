// Page operations: rotate, delete and append pages by rewriting the document
// with the writer and reloading it. Each is one exclusive command of the
// document's history: it lands whole (bytes, marks and pages) or leaves all
// three as they were and says why, nothing else changes the document while
// it runs, and once it lands the history starts again.
import { setLoading } from '../../shell/kit.js';
import { pdfLib, loadForWriting, saveWritten, DecryptError } from './writer.js';
import { CancelledError, confirmImageOnly, imageOnlyPdfBytes } from './unlock.js';
import { promptPassword } from './password_prompt.js';
import { copyItems } from './marks_model.js';
import { openDocument, passwordCode, rendererFailure } from './renderer.js';

const FAILED_TOAST_MS = 6000;

/** A mark's box on its page after the page turns a quarter clockwise. */
export function turnBoxClockwise({ xPct, yPct, wPct, hPct }) {
  return { xPct: 1 - yPct - hPct, yPct: xPct, wPct: hPct, hPct: wPct };
}

/** The picture of a data URL turned a quarter clockwise, as a PNG data URL; the same URL when it cannot be decoded. */
async function turnPicture(dataUrl) {
  const img = new Image();
  img.src = dataUrl;
  try {
    await img.decode();
  } catch {
    return dataUrl;
  }
  const canvas = document.createElement('canvas');
  canvas.width = img.naturalHeight;
  canvas.height = img.naturalWidth;
  const context = canvas.getContext('2d');
  context.translate(canvas.width, 0);
  context.rotate(Math.PI / 2);
  context.drawImage(img, 0, 0);
  return canvas.toDataURL('image/png');
}

/**
 * The marks after page `pageIndex` turned a quarter clockwise: that page's
 * marks turn with it, pictures included, so that each covers what it covered.
 * Marks sharing one picture still share one after the turn.
 */
async function turnMarks(items, pageIndex) {
  const turned = new Map();
  const out = [];
  for (const item of items) {
    if (item.pageIndex !== pageIndex) {
      out.push(item);
      continue;
    }
    const next = { ...item, ...turnBoxClockwise(item) };
    if (item.kind !== 'rect' && item.dataUrl) {
      if (!turned.has(item.dataUrl)) turned.set(item.dataUrl, turnPicture(item.dataUrl));
      next.dataUrl = await turned.get(item.dataUrl);
    }
    out.push(next);
  }
  return out;
}

/** The marks after page `pageIndex` is removed: its own go, later ones move up a page. */
function marksWithoutPage(items, pageIndex) {
  return items
    .filter((item) => item.pageIndex !== pageIndex)
    .map((item) => (item.pageIndex > pageIndex ? { ...item, pageIndex: item.pageIndex - 1 } : item));
}

/**
 * Opens `bytes` with the renderer, as opening a document does, and closes it
 * again: a file that the viewer could not show is not appended either.
 * @returns {Promise<void>} rejects with the renderer's failure
 */
async function checkReadable(bytes, password) {
  const task = openDocument(bytes.slice(), password);
  try {
    await task.promise;
  } catch (err) {
    // The writer took the password already; the renderer asking for one is no fault of the file.
    if (passwordCode(err)) return;
    throw rendererFailure(err);
  } finally {
    task.destroy().catch(() => {});
  }
}

/** What the page operations show while they run, and under which the page takes no input. */
const BUSY_TEXT = '正在處理頁面…';

export class PageOperations {
  /**
   * @param {object} parts
   * @param {object} parts.view  the PdfView: its current page, page count and reload
   * @param {import('./document_model.js').PdfDocumentModel} parts.model
   * @param {import('./history.js').CommandHistory} parts.history
   * @param {object} parts.ctx  the tab's TabContext
   * @param {import('./marks.js').MarksPart} parts.marks
   */
  constructor({ view, model, history, ctx, marks }) {
    Object.assign(this, { view, model, history, ctx, marks });
  }

  /**
   * Rewrites the document through `operation` (given the writer's document)
   * and reloads it, as one exclusive command. `nextMarks` gives the marks
   * that go with the new pages. A document opened with a password is
   * decrypted first. Throws, with everything as it was, when any step fails.
   * @param {(doc: object) => unknown} operation
   * @param {(items: object[]) => object[]|Promise<object[]>} [nextMarks]
   * @returns {Promise<boolean>} false when another operation was still running
   */
  async mutatePdfPages(operation, nextMarks = (items) => items) {
    if (this.history.locked) return false;
    const { view, model } = this;
    view.ensureEditing();
    // The drag in progress, the armed tool and the selection belong to the pages about to go.
    this.marks.endGesture();
    const before = { state: model.snapshot(), selectedId: this.marks.selectedId, currentPage: view.currentPage };
    const command = {
      apply: () => this.ctx.busy(BUSY_TEXT, () => this.rewrite(operation, nextMarks)),
      revert: async () => {
        const replaced = model.bytes !== before.state.bytes;
        model.restore(before.state);
        this.marks.selectedId = before.selectedId;
        view.currentPage = before.currentPage;
        view.syncEncryptedUi();
        if (replaced) await view.loadPdfJs(model.bytes).catch((again) => console.error('the document could not be shown again', again));
        else this.marks.render();
      },
    };
    const done = await this.history.exclusive(command);
    if (done) view.showPage(view.currentPage);
    return done;
  }

  async rewrite(operation, nextMarks) {
    const { view, model } = this;
    let items = model.items;
    let doc;
    try {
      doc = await loadForWriting(model.bytes, model.password);
    } catch (err) {
      if (!(err instanceof DecryptError)) throw new Error(`無法改寫此 PDF（${err?.message || err}）`, { cause: err });
      console.warn('the writer cannot decrypt this document', err.cause || err);
      if (!(await confirmImageOnly(this.ctx))) throw new CancelledError();
      setLoading(true, '正在解密頁面結構…');
      // The pictures carry the marks, burnt in.
      doc = await loadForWriting(await imageOnlyPdfBytes(view.pdfDoc, items), '');
      items = [];
      setLoading(true, BUSY_TEXT);
    }
    await operation(doc);
    const marks = await nextMarks(copyItems(items));
    const bytes = await saveWritten(doc, model.bytes);
    model.replaceBytes(bytes, marks);
    if (!marks.some((item) => item.id === this.marks.selectedId)) this.marks.selectedId = null;
    view.syncEncryptedUi();
    await view.loadPdfJs(bytes);
  }

  /**
   * A page operation from the toolbar: true when it landed; a failure is
   * shown as `label` and the message.
   */
  async runPageOperation(label, operation, nextMarks) {
    try {
      return await this.mutatePdfPages(operation, nextMarks);
    } catch (err) {
      if (!(err instanceof CancelledError)) {
        console.error(err);
        this.ctx.toast(`${label}：${err?.message || err}`, 'error', FAILED_TOAST_MS);
      }
      return false;
    }
  }

  async rotateCurrentPage() {
    const index = this.view.currentPage - 1;
    await this.runPageOperation('旋轉頁面失敗', async (doc) => {
      const { degrees } = await pdfLib();
      const page = doc.getPage(index);
      const angle = page.getRotation().angle;
      // The renderer shows a page with a rotation that is not a quarter turn as unrotated.
      const shown = angle % 90 === 0 ? angle : 0;
      page.setRotation(degrees((((shown + 90) % 360) + 360) % 360));
    }, (items) => turnMarks(items, index));
  }

  async deleteCurrentPage() {
    if (this.view.pageTotal() <= 1) {
      this.ctx.toast('PDF 至少需保留一頁，無法刪除最後一頁', 'info');
      return;
    }
    const n = this.view.currentPage;
    const done = await this.runPageOperation('刪除頁面失敗', (doc) => doc.removePage(n - 1), (items) => marksWithoutPage(items, n - 1));
    if (done) this.ctx.toast(`已刪除第 ${n} 頁`, 'success');
  }

  /** Appends every page of a PDF the user chooses; from the choice on it is one page operation. */
  async mergeAnotherPdf() {
    let chosen;
    try {
      chosen = await this.ctx.pickFile([{ name: 'PDF 文件', extensions: ['pdf'] }]);
    } catch (err) {
      console.error(err);
      this.ctx.toast(`合併 PDF 失敗：${err?.message || err}`, 'error', FAILED_TOAST_MS);
      return;
    }
    if (!chosen) return;
    const done = await this.runPageOperation('合併 PDF 失敗', async (doc) => {
      const source = await this.openMergeSource(chosen);
      if (!source) throw new CancelledError();
      const pages = await doc.copyPages(source, source.getPageIndices());
      for (const page of pages) doc.addPage(page);
    });
    if (done) this.ctx.toast(`已合併「${chosen.name}」至文件末尾`, 'success');
  }

  /**
   * The chosen PDF loaded and decrypted, asking for its password as long as
   * it needs one; null when the user cancels. Copying pages of a document
   * that is still encrypted would give blank pages, so one that cannot be
   * decrypted is refused, and so is one that the renderer cannot read.
   */
  async openMergeSource({ name, bytes }) {
    let password = '';
    for (;;) {
      let doc;
      let count;
      try {
        doc = await loadForWriting(bytes, password);
        count = doc.getPageCount();
      } catch (err) {
        if (!(err instanceof DecryptError)) throw new Error(`「${name}」無法讀取，可能不是有效的 PDF 檔案`, { cause: err });
        if (err.reason === 'cannot-decrypt') throw new Error(`無法解除「${name}」的加密，未合併任何頁面`, { cause: err });
        const entered = await promptPassword(this.ctx, name, err.reason === 'password-incorrect' ? '密碼不正確，請重新輸入！' : '');
        if (entered === null) return null;
        // The prompt took the loading layer away; the operation is still running.
        setLoading(true, BUSY_TEXT);
        password = entered;
        continue;
      }
      if (!count) throw new Error(`「${name}」沒有任何頁面`);
      try {
        await checkReadable(bytes, password);
      } catch (err) {
        throw new Error(`「${name}」無法讀取，未合併任何頁面（${err.message}）`, { cause: err });
      }
      return doc;
    }
  }
}
