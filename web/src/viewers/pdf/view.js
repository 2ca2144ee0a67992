// PdfView: the state of one PDF tab, its toolbar, banners and pages.
import { el, setLoading, markTime, afterPaint } from '../../shell/kit.js';
import { PASSWORD_CANCELLED_MESSAGE, copyBytes, pixelRatio } from './constants.js';
import { openDocument, passwordCode, INCORRECT_PASSWORD } from './renderer.js';
import { promptPassword } from './password_prompt.js';
import { buildToolbar, buildToolBanner, buildUnlockBanner } from './toolbar.js';
import { buildPageView, drawPage, dropCanvas } from './page_views.js';
import { RenderQueue } from './render_queue.js';
import { markMethods } from './marks.js';
import { signatureMethods } from './signature.js';
import { writerMethods } from './writer.js';
import { unlockMethods } from './unlock.js';
import { pageOpMethods } from './page_ops.js';
import { exportMethods } from './exports.js';

/** The current page is the one under this line, measured from the top of the scroll box. */
const READING_LINE = 0.35;
/** At most this many pages are drawn before the viewer is handed over; the rest follow. */
const FIRST_DRAW_LIMIT = 8;

/** Toolbar actions and the view methods behind them. The marks, the signature studio and PDF writing add theirs. */
const ACTIONS = {
  'unlock-save': 'saveUnlockedCopy',
  sign: 'openSignatureModal',
  'check-stamp': 'armTool',
  'add-text': 'armTool',
  highlight: 'armTool',
  whiteout: 'armTool',
  undo: 'undo',
  redo: 'redo',
  'rot-right': 'rotateCurrentPage',
  'del-page': 'deleteCurrentPage',
  'merge-pdf': 'mergeAnotherPdf',
};

export class PdfView {
  /**
   * @param {object} options
   * @param {HTMLElement} options.host  receives the banners and the scroll box
   * @param {HTMLElement} options.subbar  receives the toolbar
   * @param {Uint8Array} options.baseBytes  the document; never handed to pdf.js itself
   * @param {string} options.name  file name
   * @param {object} options.ctx  the tab's TabContext
   */
  constructor({ host, subbar, baseBytes, name, ctx }) {
    this.host = host;
    this.subbar = subbar;
    this.baseBytes = baseBytes;
    this.name = name;
    this.ctx = ctx;
    this.editing = false;
    this.pdfDoc = null;
    this.pageViews = [];
    /** Resolves once every page has its box in the view (see renderAllPages). */
    this.pagesReady = Promise.resolve();
    this.generation = 0;
    this.items = [];
    this.selectedId = null;
    this.pendingTool = null;
    this.undoStack = [];
    this.redoStack = [];
    this.currentPage = 1;
    this.nextId = 1;
    this.password = '';
    this.wasEncrypted = false;
    this.onPointerMove = null;
    this.onPointerUp = null;
    this.onKeyDown = null;
    this.printHeld = false;

    this.pbar = buildToolbar();
    this.pageField = this.pbar.querySelector('.pdf-page-in');
    this.pageCount = this.pbar.querySelector('.pdf-page-cnt');
    this.unlockButton = this.pbar.querySelector('[data-act="unlock-save"]');
    subbar.append(this.pbar);

    this.unlockBanner = buildUnlockBanner();
    this.banner = buildToolBanner();
    this.scroller = el('div', 'pdf-scroll');
    this.scroller.tabIndex = 0;
    this.pagesWrap = el('div', 'pdf-pages');
    this.zoomTarget = this.pagesWrap;
    this.ghost = el('div', 'pdf-ghost');
    this.ghost.hidden = true;
    this.pagesWrap.append(this.ghost);
    this.scroller.append(this.pagesWrap);
    host.append(this.unlockBanner, this.banner, this.scroller);

    this.queue = new RenderQueue({
      root: this.scroller,
      draw: (pv) => drawPage(pv, pixelRatio()),
      drop: dropCanvas,
      center: () => this.currentPage,
      onError: (pv, err) => {
        console.error(`page ${pv.pageNumber} failed to draw`, err);
        this.ctx.toast(`第 ${pv.pageNumber} 頁無法顯示：${err?.message || err}`, 'error', 5000);
      },
    });
    this.bindEvents();
  }

  async init() {
    await this.loadPdfJs(this.baseBytes, { early: true });
  }

  /** @param {string} [error] @returns {Promise<string|null>} */
  promptPasswordModal(error = '') {
    return promptPassword(this.ctx, this.name, error);
  }

  /**
   * Opens `bytes` (asking for the password as long as it is needed), then shows the pages.
   * @param {Uint8Array} bytes
   * @param {{early?: boolean}} [options]  as renderAllPages
   */
  async loadPdfJs(bytes, options = {}) {
    await this.pagesReady;
    this.queue.stop();
    if (this.pdfDoc) {
      const old = this.pdfDoc;
      this.pdfDoc = null;
      await old.destroy().catch(() => {});
    }
    let password = this.password;
    for (;;) {
      const task = openDocument(bytes.slice(), password);
      try {
        this.pdfDoc = await task.promise;
      } catch (err) {
        task.destroy().catch(() => {});
        const code = passwordCode(err);
        if (!code) throw err;
        const entered = await this.promptPasswordModal(code === INCORRECT_PASSWORD ? '密碼不正確，請重新輸入！' : '');
        if (entered === null) throw new Error(PASSWORD_CANCELLED_MESSAGE, { cause: err });
        password = entered;
        setLoading(true, `正在解鎖 ${this.name}…`);
        continue;
      }
      if (password) {
        this.password = password;
        this.wasEncrypted = true;
      }
      break;
    }
    markTime('pdf-opened');
    this.syncEncryptedUi();
    await this.renderAllPages(options);
  }

  syncEncryptedUi() {
    this.unlockButton.hidden = !this.wasEncrypted;
    this.unlockBanner.hidden = !this.wasEncrypted;
  }

  /**
   * Rebuilds every page at its exact size, draws the pages in view and leaves
   * the others to the render queue. With `early`, the view is ready for its
   * tab once the current page is drawn; the other pages' boxes follow
   * (`pagesReady`), which on a long document takes longer than the page.
   * @param {{early?: boolean}} [options]
   */
  async renderAllPages({ early = false } = {}) {
    this.queue.stop();
    const generation = ++this.generation;
    const doc = this.pdfDoc;
    const count = doc.numPages;
    const current = Math.min(Math.max(this.currentPage, 1), count);
    // The current page is drawn first, the others fetched after it: both
    // run on this thread, and drawn side by side each slowed the other.
    const currentView = buildPageView(await doc.getPage(current), count);
    try {
      await drawPage(currentView, pixelRatio());
    } catch (err) {
      dropCanvas(currentView);
      throw err;
    }
    markTime('first-page');
    if (!early || current !== 1) {
      await this.placeAllPages(doc, currentView, generation);
      return;
    }
    this.pagesWrap.replaceChildren(this.ghost, currentView.pageEl);
    this.pageViews = [currentView];
    this.showPageCount(count, current);
    // The tab shows the page before the others are fetched: pdf.js answers
    // them without leaving the task, which would hold the first paint back.
    this.pagesReady = afterPaint().then(() => this.placeAllPages(doc, currentView, generation)).catch((err) => {
      if (generation !== this.generation) return;
      console.error('the other pages could not be shown', err);
      this.ctx.toast(`其他頁面無法顯示：${err?.message || err}`, 'error', 5000);
    });
  }

  /** Fetches the pages other than `currentView`'s (drawn already) and puts every page in the view. */
  async placeAllPages(doc, currentView, generation) {
    const count = doc.numPages;
    const current = currentView.pageNumber;
    // The current page's canvas goes with the rebuild unless it is on screen already.
    const dropUnlessShown = () => {
      if (this.pageViews[current - 1] !== currentView) dropCanvas(currentView);
    };
    // A newer rebuild, or the tab's end, has taken over.
    const superseded = () => generation !== this.generation;
    if (superseded()) {
      dropUnlessShown();
      return;
    }
    let views;
    try {
      const pages = await Promise.all(Array.from({ length: count }, (_, i) => (i + 1 === current ? null : doc.getPage(i + 1))));
      views = pages.map((page) => page && buildPageView(page, count));
    } catch (err) {
      dropUnlessShown();
      throw err;
    }
    if (superseded()) {
      dropUnlessShown();
      return;
    }
    views[current - 1] = currentView;

    for (const pv of this.pageViews) if (pv !== currentView) dropCanvas(pv);
    const fragment = document.createDocumentFragment();
    fragment.append(this.ghost);
    for (const pv of views) fragment.append(pv.pageEl);
    this.pagesWrap.replaceChildren(fragment);
    this.pageViews = views;
    this.showPageCount(count, current);
    this.keepCurrentPageInView();
    const first = this.visiblePages().slice(0, FIRST_DRAW_LIMIT);
    first.sort((a, b) => Math.abs(a.pageNumber - current) - Math.abs(b.pageNumber - current));
    try {
      for (const pv of first) await drawPage(pv, pixelRatio());
    } finally {
      // Even when a page failed to draw, the others stay reachable.
      if (!superseded()) {
        this.queue.start(views);
        this.renderOverlays();
        this.ctx.refresh();
      }
    }
  }

  showPageCount(count, current) {
    this.pageCount.textContent = String(count);
    this.pageField.max = String(count);
    this.currentPage = current;
    this.pageField.value = String(current);
  }

  /** A rebuild can leave the current page out of view (the last page deleted); bring it back. */
  keepCurrentPageInView() {
    const pv = this.pageViews[this.currentPage - 1];
    const height = this.scroller.clientHeight;
    if (!pv || !height) return;
    const top = this.scrollBoxTop();
    const box = pv.pageEl.getBoundingClientRect();
    if (box.bottom >= top && box.top <= top + height) return;
    this.scroller.scrollTop += box.top - top;
  }

  scrollBoxTop() {
    return this.scroller.getBoundingClientRect().top + this.scroller.clientTop;
  }

  /** Index of the first page whose bottom edge is at or below `y` (screen coordinates). Pages run top to bottom. */
  firstPageReaching(y) {
    let lo = 0;
    let hi = this.pageViews.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.pageViews[mid].pageEl.getBoundingClientRect().bottom >= y) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  }

  /** The page under the reading line, or null when the line falls between pages. */
  pageAtReadingLine() {
    const line = this.scrollBoxTop() + this.scroller.clientHeight * READING_LINE;
    const pv = this.pageViews[this.firstPageReaching(line)];
    return pv && pv.pageEl.getBoundingClientRect().top <= line ? pv : null;
  }

  /** The pages that show in the scroll box now; the current page when it has no size yet. */
  visiblePages() {
    const height = this.scroller.clientHeight;
    if (!height) return this.pageViews.slice(this.currentPage - 1, this.currentPage);
    const top = this.scrollBoxTop();
    const bottom = top + height;
    const shown = [];
    for (let i = this.firstPageReaching(top); i < this.pageViews.length; i++) {
      const pv = this.pageViews[i];
      if (pv.pageEl.getBoundingClientRect().top > bottom) break;
      shown.push(pv);
    }
    return shown.length ? shown : this.pageViews.slice(this.currentPage - 1, this.currentPage);
  }

  /** @param {number} n 1-based page number */
  scrollToPage(n) {
    const pv = this.pageViews[n - 1];
    if (!pv) return;
    this.currentPage = n;
    this.pageField.value = String(n);
    pv.pageEl.scrollIntoView({ behavior: 'smooth', block: 'start' });
    this.ctx.refresh();
  }

  onScroll() {
    // Not every engine tells the page that printing ended; the user scrolling again says so too.
    if (this.printHeld) this.releasePrint();
    const pv = this.pageAtReadingLine();
    if (!pv || pv.pageNumber === this.currentPage) return;
    this.currentPage = pv.pageNumber;
    this.pageField.value = String(pv.pageNumber);
    this.ctx.refresh();
  }

  pageTotal() {
    return this.pdfDoc ? this.pdfDoc.numPages : 0;
  }

  bindEvents() {
    this.pbar.addEventListener('click', (e) => {
      const button = e.target.closest('button[data-act]');
      if (!button || !this.pbar.contains(button)) return;
      const act = button.dataset.act;
      const last = Math.max(this.pageTotal(), 1);
      if (act === 'prev-page') this.scrollToPage(Math.max(1, this.currentPage - 1));
      else if (act === 'next-page') this.scrollToPage(Math.min(last, this.currentPage + 1));
      else this[ACTIONS[act]]?.(act);
    });
    this.pageField.addEventListener('change', () => {
      const entered = parseInt(this.pageField.value, 10) || 1;
      this.scrollToPage(Math.min(Math.max(entered, 1), Math.max(this.pageTotal(), 1)));
    });
    this.convertSelect = this.pbar.querySelector('[data-sel="convert"]');
    this.convertSelect.addEventListener('change', () => this.onConvertChange?.());
    this.unlockBanner.querySelector('[data-unlock-now]').addEventListener('click', () => this.saveUnlockedCopy?.());
    this.scroller.addEventListener('scroll', () => this.onScroll(), { passive: true });
    this.onAfterPrint = () => this.releasePrint();
    window.addEventListener('afterprint', this.onAfterPrint);
    this.bindMarkEvents();
  }

  /** Edit mode; the marks add the tool and selection handling. */
  async setEditing(on) {
    this.editing = !!on;
    if (!this.editing) {
      this.setPendingTool(null);
      this.selectedId = null;
      this.renderOverlays();
    }
    this.rootToggle();
  }

  rootToggle() {
    this.pagesWrap.classList.toggle('editing', this.editing);
    if (!this.editing) {
      for (const act of ['highlight', 'whiteout']) this.pbar.querySelector(`[data-act="${act}"]`).classList.remove('on');
    }
  }

  /** Resolves once the pages near the view are drawn and the queue has nothing left to do. */
  async whenIdle() {
    await this.pagesReady;
    return this.queue.idle();
  }

  /** Printing puts every page on paper, so every page is drawn first and kept until printing ends. */
  async beforePrint() {
    await this.pagesReady;
    await this.queue.holdAll();
    this.printHeld = true;
  }

  releasePrint() {
    this.printHeld = false;
    this.queue.release();
  }

  destroy() {
    this.generation++;
    this.queue.stop();
    for (const pv of this.pageViews) dropCanvas(pv);
    window.removeEventListener('afterprint', this.onAfterPrint);
    if (this.onPointerMove) window.removeEventListener('pointermove', this.onPointerMove);
    if (this.onPointerUp) window.removeEventListener('pointerup', this.onPointerUp);
    if (this.onKeyDown) window.removeEventListener('keydown', this.onKeyDown);
    if (this.pdfDoc) {
      try {
        this.pdfDoc.destroy().catch(() => {});
      } catch { /* already gone */ }
      this.pdfDoc = null;
    }
    this.pbar.remove();
    this.unlockBanner.remove();
    this.banner.remove();
    this.scroller.remove();
  }

  info() {
    const parts = [`第 ${this.currentPage} / ${this.pageTotal()} 頁`];
    if (this.items.length) parts.push(`已加 ${this.items.length} 個簽名/標記`);
    return parts.join('\u3000');
  }

  /** The DocumentViewer that the shell keeps for this tab. */
  api() {
    const view = this;
    return {
      label: 'PDF 文件',
      canEdit: true,
      get editing() { return view.editing; },
      get zoomTarget() { return view.zoomTarget; },
      info: () => view.info(),
      setEditing: async (on) => { await view.setEditing(on); },
      saveFormats: () => [
        { ext: 'pdf', label: 'PDF 文件 (*.pdf)' },
        { ext: 'docx', label: '轉為 Word 文件 (*.docx)' },
        { ext: 'png', label: '本頁轉為圖片 (*.png)' },
        { ext: 'txt', label: '純文字 (*.txt)' },
        { ext: 'html', label: '網頁 (*.html)' },
      ],
      exportAs: (ext) => view.exportAs(ext),
      onSaved: async (bytes, ext) => {
        if (ext !== 'pdf') return;
        view.baseBytes = copyBytes(bytes);
        view.items = [];
        view.selectedId = null;
        view.undoStack = [];
        view.redoStack = [];
        view.wasEncrypted = false;
        view.password = '';
        view.syncEncryptedUi();
        await view.loadPdfJs(view.baseBytes);
      },
      beforePrint: () => view.beforePrint(),
      destroy: () => view.destroy(),
      /** Resolves when drawing has settled (tests and benchmarks wait on it). */
      whenIdle: () => view.whenIdle(),
    };
  }
}

Object.assign(PdfView.prototype, markMethods, signatureMethods, writerMethods, unlockMethods, pageOpMethods, exportMethods);
