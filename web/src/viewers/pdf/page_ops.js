// Page operations: rotate, delete and append pages by rewriting the document
// with the writer and reloading it. An operation lands whole (bytes, marks
// and pages) or leaves all three as they were and says why.
import { setLoading } from '../../shell/kit.js';
import { isDesktop, readFile, basename } from '../../shell/native.js';
import { pdfLib, loadForWriting, DecryptError } from './writer.js';
import { CancelledError, confirmImageOnly, imageOnlyPdfBytes } from './unlock.js';
import { promptPassword } from './password_prompt.js';
import { copyItems } from './marks_model.js';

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

/** A PDF chosen by the user: {name, bytes}, or null when none was chosen. */
async function choosePdf() {
  if (isDesktop) {
    const dialog = await import('../../platform/dialog.js');
    const answer = await dialog.open({ multiple: false, directory: false, filters: [{ name: 'PDF 文件', extensions: ['pdf'] }] });
    const path = typeof answer === 'string' ? answer : answer?.path;
    if (typeof path !== 'string' || !path) return null;
    return { name: basename(path), bytes: new Uint8Array(await readFile(path)) };
  }
  return new Promise((resolve, reject) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = '.pdf,application/pdf';
    input.addEventListener('cancel', () => resolve(null));
    input.addEventListener('change', () => {
      const file = input.files?.[0];
      if (!file) {
        resolve(null);
        return;
      }
      file.arrayBuffer().then((buf) => resolve({ name: file.name, bytes: new Uint8Array(buf) }), reject);
    });
    input.click();
  });
}

export const pageOpMethods = {
  /**
   * Rewrites the document through `operation` (given the writer's document)
   * and reloads it. `nextMarks` gives the marks that go with the new pages.
   * A document opened with a password is decrypted first. Throws, with
   * everything as it was, when any step fails.
   * @param {(doc: object) => unknown} operation
   * @param {(items: object[]) => object[]|Promise<object[]>} [nextMarks]
   * @returns {Promise<boolean>} false when another operation was still running
   */
  async mutatePdfPages(operation, nextMarks = (items) => items) {
    if (this.pageOpRunning) return false;
    this.pageOpRunning = true;
    this.ensureEditing();
    const before = {
      baseBytes: this.baseBytes, items: this.items, selectedId: this.selectedId,
      password: this.password, wasEncrypted: this.wasEncrypted, currentPage: this.currentPage,
    };
    try {
      let items = this.items;
      let doc;
      if (this.wasEncrypted) setLoading(true, '正在解密頁面結構…');
      try {
        doc = await loadForWriting(this.baseBytes, this.password);
      } catch (err) {
        if (!(err instanceof DecryptError)) throw new Error(`無法改寫此 PDF（${err?.message || err}）`, { cause: err });
        console.warn('the writer cannot decrypt this document', err.cause || err);
        if (!(await confirmImageOnly(this.ctx))) throw new CancelledError();
        setLoading(true, '正在解密頁面結構…');
        // The pictures carry the marks, burnt in.
        doc = await loadForWriting(await imageOnlyPdfBytes(this.pdfDoc, items), '');
        items = [];
      } finally {
        setLoading(false);
      }
      await operation(doc);
      const marks = await nextMarks(copyItems(items));
      const bytes = await doc.save();

      this.baseBytes = bytes;
      this.items = marks;
      if (!marks.some((item) => item.id === this.selectedId)) this.selectedId = null;
      this.password = '';
      this.wasEncrypted = false;
      try {
        await this.loadPdfJs(bytes);
      } catch (err) {
        Object.assign(this, before);
        await this.loadPdfJs(this.baseBytes).catch((again) => console.error('the document could not be shown again', again));
        throw err;
      }
      this.undoStack = [];
      this.redoStack = [];
      this.ctx.setDirty(true);
      this.showPage(this.currentPage);
      return true;
    } finally {
      this.pageOpRunning = false;
    }
  },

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
  },

  /** Puts page `n` at the top of the view and in the page field. */
  showPage(n) {
    const pv = this.pageViews[n - 1];
    if (!pv) return;
    this.currentPage = n;
    this.pageField.value = String(n);
    this.scroller.scrollTop += pv.pageEl.getBoundingClientRect().top - this.scrollBoxTop();
    this.ctx.refresh();
  },

  async rotateCurrentPage() {
    const index = this.currentPage - 1;
    await this.runPageOperation('旋轉頁面失敗', async (doc) => {
      const { degrees } = await pdfLib();
      const page = doc.getPage(index);
      const angle = page.getRotation().angle;
      // The renderer shows a page with a rotation that is not a quarter turn as unrotated.
      const shown = angle % 90 === 0 ? angle : 0;
      page.setRotation(degrees((((shown + 90) % 360) + 360) % 360));
    }, (items) => turnMarks(items, index));
  },

  async deleteCurrentPage() {
    if (this.pageTotal() <= 1) {
      this.ctx.toast('PDF 至少需保留一頁，無法刪除最後一頁', 'info');
      return;
    }
    const n = this.currentPage;
    const done = await this.runPageOperation('刪除頁面失敗', (doc) => doc.removePage(n - 1), (items) => marksWithoutPage(items, n - 1));
    if (done) this.ctx.toast(`已刪除第 ${n} 頁`, 'success');
  },

  async mergeAnotherPdf() {
    let source;
    let chosen;
    try {
      chosen = await choosePdf();
      if (!chosen) return;
      source = await this.openMergeSource(chosen);
      if (!source) return;
    } catch (err) {
      console.error(err);
      this.ctx.toast(`合併 PDF 失敗：${err?.message || err}`, 'error', FAILED_TOAST_MS);
      return;
    }
    const done = await this.runPageOperation('合併 PDF 失敗', async (doc) => {
      const pages = await doc.copyPages(source, source.getPageIndices());
      for (const page of pages) doc.addPage(page);
    });
    if (done) this.ctx.toast(`已合併「${chosen.name}」至文件末尾`, 'success');
  },

  /**
   * The chosen PDF loaded and decrypted, asking for its password as long as
   * it needs one; null when the user cancels. Copying pages of a document
   * that is still encrypted would give blank pages, so one that cannot be
   * decrypted is refused.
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
        password = entered;
        continue;
      }
      if (!count) throw new Error(`「${name}」沒有任何頁面`);
      return doc;
    }
  },
};
