// PdfView: one PDF tab on screen. It holds the document model and its one
// command history, shows the toolbar, banners and pages, and hands the
// model, the history and the tab context to the parts that change or write
// the document: the marks, the signature studio, the page operations and
// the exports.
import { el, markTime, afterPaint, setLoading } from '../../shell/kit.js';
import { PasswordCancelledError } from '../../shell/tab_files.js';
import { PASSWORD_CANCELLED_MESSAGE, copyBytes, pixelRatio } from './constants.js';
import { openDocument, passwordCode, INCORRECT_PASSWORD, rendererFailure, documentProtection } from './renderer.js';
import { promptPassword } from './password_prompt.js';
import { buildToolbar, buildToolBanner, buildUnlockBanner } from './toolbar.js';
import { buildPageView, drawPage, dropCanvas } from './page_views.js';
import { RenderQueue } from './render_queue.js';
import { PdfDocumentModel } from './document_model.js';
import { CommandHistory } from './history.js';
import { MarksPart } from './marks.js';
import { openSignatureStudio } from './signature.js';
import { PageOperations } from './page_ops.js';
import { Exports } from './exports.js';
import { protectionWarning } from './writer.js';

/** The current page is the one under this line, measured from the top of the scroll box. */
const READING_LINE = 0.35;
/** At most this many pages are drawn before the viewer is handed over; the rest follow. */
const FIRST_DRAW_LIMIT = 8;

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
    this.name = name;
    this.ctx = ctx;
    this.model = new PdfDocumentModel(baseBytes);
    this.history = new CommandHistory({
      changed: () => {
        this.ctx.setDirty(true);
        this.marks.changed();
      },
    });
    this.editing = false;
    this.pdfDoc = null;
    this.pageViews = [];
    /** Resolves once every page has its box in the view (see renderAllPages). */
    this.pagesReady = Promise.resolve();
    this.generation = 0;
    this.currentPage = 1;
    this.zoom = 1;
    this.printHeld = false;

    this.pbar = buildToolbar();
    this.pageField = this.pbar.querySelector('.pdf-page-in');
    this.pageCount = this.pbar.querySelector('.pdf-page-cnt');
    this.unlockButton = this.pbar.querySelector('[data-act="unlock-save"]');
    this.convertSelect = this.pbar.querySelector('[data-sel="convert"]');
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
      draw: (pv) => drawPage(pv, this.drawRatio()),
      drop: dropCanvas,
      center: () => this.currentPage,
      fresh: (pv) => !!pv.canvas && pv.ratio === this.drawRatio(),
      onError: (pv, err) => {
        console.error(`page ${pv.pageNumber} failed to draw`, err);
        this.ctx.toast(`第 ${pv.pageNumber} 頁無法顯示：${err?.message || err}`, 'error', 5000);
      },
    });

    const parts = { view: this, model: this.model, history: this.history, ctx };
    this.marks = new MarksPart(parts);
    this.pageOps = new PageOperations({ ...parts, marks: this.marks });
    this.exports = new Exports(parts);
    this.bindEvents();
  }

  /** Device pixels per CSS pixel of the page canvases: the screen's, times the zoom. */
  drawRatio() {
    return pixelRatio() * this.zoom;
  }

  async init() {
    await this.loadPdfJs(this.model.bytes, { early: true });
    this.model.protection = await documentProtection(this.pdfDoc, this.model.wasEncrypted);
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
    const model = this.model;
    let password = model.password;
    for (;;) {
      const task = openDocument(bytes.slice(), password);
      try {
        this.pdfDoc = await task.promise;
      } catch (err) {
        task.destroy().catch(() => {});
        const code = passwordCode(err);
        if (!code) throw rendererFailure(err);
        const entered = await promptPassword(this.ctx, this.name, code === INCORRECT_PASSWORD ? '密碼不正確，請重新輸入！' : '');
        if (entered === null) throw new PasswordCancelledError(PASSWORD_CANCELLED_MESSAGE);
        password = entered;
        setLoading(true, `正在解鎖 ${this.name}…`);
        continue;
      }
      if (password) {
        model.password = password;
        model.wasEncrypted = true;
      }
      break;
    }
    markTime('pdf-opened');
    this.syncEncryptedUi();
    await this.renderAllPages(options);
  }

  syncEncryptedUi() {
    this.unlockButton.hidden = !this.model.wasEncrypted;
    this.unlockBanner.hidden = !this.model.wasEncrypted;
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
      await drawPage(currentView, this.drawRatio());
    } catch (err) {
      dropCanvas(currentView);
      throw rendererFailure(err);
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
    // They wait for the frame after that paint too: until it starts, the
    // painted page is not yet on the screen, and fetching the pages of a
    // long document there (one busy stretch) held it back.
    this.pagesReady = afterPaint().then(() => afterPaint()).then(() => this.placeAllPages(doc, currentView, generation)).catch((err) => {
      if (generation !== this.generation) return;
      console.error('the other pages could not be shown', err);
      this.ctx.toast(`其他頁面無法顯示：${rendererFailure(err).message}`, 'error', 5000);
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
    this.model.setPages(views.map((pv) => pv.viewport.rotation));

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
      for (const pv of first) await drawPage(pv, this.drawRatio());
    } finally {
      // Even when a page failed to draw, the others stay reachable.
      if (!superseded()) {
        this.queue.start(views);
        this.marks.render();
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

  /** Puts page `n` at the top of the view at once and in the page field. */
  showPage(n) {
    const pv = this.pageViews[n - 1];
    if (!pv) return;
    this.currentPage = n;
    this.pageField.value = String(n);
    this.scroller.scrollTop += pv.pageEl.getBoundingClientRect().top - this.scrollBoxTop();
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

  /** The toolbar's actions. Those that change the document wait while a page operation runs. */
  actions() {
    const last = () => Math.max(this.pageTotal(), 1);
    return {
      'prev-page': () => this.scrollToPage(Math.max(1, this.currentPage - 1)),
      'next-page': () => this.scrollToPage(Math.min(last(), this.currentPage + 1)),
      'unlock-save': () => this.exports.saveUnlockedCopy(),
      sign: () => this.openSignature(),
      'check-stamp': (act) => this.marks.armTool(act),
      'add-text': (act) => this.marks.armTool(act),
      highlight: (act) => this.marks.armTool(act),
      whiteout: (act) => this.marks.armTool(act),
      undo: () => this.history.undo(),
      redo: () => this.history.redo(),
      'rot-right': () => this.pageOps.rotateCurrentPage(),
      'del-page': () => this.pageOps.deleteCurrentPage(),
      'merge-pdf': () => this.pageOps.mergeAnotherPdf(),
    };
  }

  async openSignature() {
    const tool = await openSignatureStudio(this.ctx);
    if (tool && !this.history.locked) this.marks.setPendingTool(tool);
  }

  bindEvents() {
    const actions = this.actions();
    const browsing = new Set(['prev-page', 'next-page']);
    this.pbar.addEventListener('click', (e) => {
      const button = e.target.closest('button[data-act]');
      if (!button || !this.pbar.contains(button)) return;
      const act = button.dataset.act;
      if (this.history.locked && !browsing.has(act)) return;
      actions[act]?.(act);
    });
    this.pageField.addEventListener('change', () => {
      const entered = parseInt(this.pageField.value, 10) || 1;
      this.scrollToPage(Math.min(Math.max(entered, 1), Math.max(this.pageTotal(), 1)));
    });
    this.convertSelect.addEventListener('change', () => this.exports.onConvertChange(this.convertSelect));
    this.unlockBanner.querySelector('[data-unlock-now]').addEventListener('click', () => this.exports.saveUnlockedCopy());
    this.scroller.addEventListener('scroll', () => this.onScroll(), { passive: true });
    this.onAfterPrint = () => this.releasePrint();
    window.addEventListener('afterprint', this.onAfterPrint);
    // The window's own focus, not an element's (those do not reach a listener on the window).
    this.onWindowFocus = (e) => {
      if (e.target === window) this.queue.drawAhead(e.type === 'focus');
    };
    window.addEventListener('focus', this.onWindowFocus);
    window.addEventListener('blur', this.onWindowFocus);
    this.marks.bind();
  }

  /** Edit mode; leaving it disarms the tool and clears the selection. */
  async setEditing(on) {
    this.editing = !!on;
    if (!this.editing) this.marks.leaveEditing();
    this.rootToggle();
  }

  ensureEditing() {
    if (this.editing) return;
    this.editing = true;
    this.rootToggle();
    this.ctx.refresh();
  }

  rootToggle() {
    this.pagesWrap.classList.toggle('editing', this.editing);
    if (!this.editing) {
      for (const act of ['highlight', 'whiteout']) this.pbar.querySelector(`[data-act="${act}"]`).classList.remove('on');
    }
  }

  /** The shell's zoom changed: the pages near the view are drawn again at the new scale. */
  onZoom(zoom) {
    const next = Number(zoom) > 0 ? Number(zoom) : 1;
    if (next === this.zoom) return;
    this.zoom = next;
    this.queue.kick();
  }

  /** Resolves once the pages near the view are drawn and the queue has nothing left to do. */
  async whenIdle() {
    await this.pagesReady;
    await this.history.settled();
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

  /** A PDF was saved: the file is now those bytes, and the marks are in them. */
  async onSaved(bytes) {
    this.model.savedAs(copyBytes(bytes));
    this.marks.clearSelection();
    this.history.clear();
    this.syncEncryptedUi();
    await this.loadPdfJs(this.model.bytes);
    // Saved unchanged, an owner-restricted file keeps its restrictions.
    this.model.protection = await documentProtection(this.pdfDoc, false);
  }

  destroy() {
    this.generation++;
    this.queue.stop();
    for (const pv of this.pageViews) dropCanvas(pv);
    window.removeEventListener('afterprint', this.onAfterPrint);
    window.removeEventListener('focus', this.onWindowFocus);
    window.removeEventListener('blur', this.onWindowFocus);
    this.marks.unbind();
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
    if (this.model.items.length) parts.push(`已加 ${this.model.items.length} 個簽名/標記`);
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
      inPlaceWarning: (ext) => (ext === 'pdf' ? protectionWarning(view.model) : null),
      exportAs: (ext) => view.exports.exportAs(ext),
      onSaved: async (bytes, ext) => {
        if (ext === 'pdf') await view.onSaved(bytes);
      },
      onZoom: (zoom) => view.onZoom(zoom),
      beforePrint: () => view.beforePrint(),
      destroy: () => view.destroy(),
      /** Resolves when drawing has settled (tests and benchmarks wait on it). */
      whenIdle: () => view.whenIdle(),
    };
  }
}
