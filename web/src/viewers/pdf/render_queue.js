// Draws the pages near the visible part of the scroll box, one at a time and
// nearest to the current page first, and drops the canvases of pages that
// have moved far away, so that memory follows what is on screen rather than
// the length of the document. Intersection observers do the geometry, so
// scrolling, resizing and the shell's CSS zoom all count. Pages are drawn
// ahead of the view only while the window has the focus: a window in the
// background keeps the pages it shows and gives the others' memory back.

/** Pages within this many screen heights above or below the view are drawn. */
const DRAW_MARGIN = '100%';
/** Pages beyond this many screen heights lose their canvas. */
const KEEP_MARGIN = '300%';
/** Drawn canvases beyond this number are dropped, farthest first, unless they are near the view. */
const MAX_LIVE = 12;

function isCancel(err) {
  return err?.name === 'RenderingCancelledException';
}

export class RenderQueue {
  /**
   * @param {object} options
   * @param {HTMLElement} options.root  the scroll box
   * @param {(pv: object) => Promise<void>} options.draw  draws one page into its canvas
   * @param {(pv: object) => void} options.drop  drops a page's canvas (and stops its render)
   * @param {() => number} options.center  the page number to draw around
   * @param {(pv: object, err: Error) => void} options.onError  a page that failed to draw
   * @param {(pv: object) => boolean} [options.fresh]  the page's canvas is as `draw` would make it now
   */
  constructor({ root, draw, drop, center, onError, fresh = (pv) => !!pv.canvas }) {
    Object.assign(this, { root, draw, drop, center, onError, fresh });
    this.pages = [];
    this.near = new Set();
    this.shown = new Set();
    this.ahead = true;
    this.far = new Set();
    this.failed = new Set();
    this.byEl = new Map();
    this.observers = [];
    this.pending = 0;
    this.running = false;
    this.holding = false;
    this.idleWaiters = [];
  }

  /** Watches a new set of page views, which are in the page already. */
  start(pages) {
    this.stop();
    this.pages = pages;
    this.byEl = new Map(pages.map((pv) => [pv.pageEl, pv]));
    const watch = (margin, handle) => {
      const io = new IntersectionObserver((entries) => {
        // A hidden scroll box (a tab in the background) reports nothing useful: keep what is drawn.
        const visible = entries[0]?.rootBounds?.height > 0;
        if (visible) for (const entry of entries) handle(this.byEl.get(entry.target), entry.isIntersecting);
        if (io.firstReport) { io.firstReport = false; this.pending--; }
        this.kick();
      }, { root: this.root, rootMargin: `${margin} 0px` });
      io.firstReport = true;
      this.pending++;
      for (const pv of pages) io.observe(pv.pageEl);
      this.observers.push(io);
    };
    watch('0%', (pv, inside) => (inside ? this.shown.add(pv) : this.shown.delete(pv)));
    watch(DRAW_MARGIN, (pv, inside) => (inside ? this.near.add(pv) : this.near.delete(pv)));
    // The observers report in either order within a frame: a page found far away leaves the near sets
    // at once, so that a stale "near" cannot draw it again.
    watch(KEEP_MARGIN, (pv, inside) => {
      if (inside) {
        this.far.delete(pv);
        return;
      }
      this.far.add(pv);
      this.near.delete(pv);
      this.shown.delete(pv);
      if (!this.holding) this.drop(pv);
    });
  }

  /** Stops watching and drawing; canvases already drawn stay until their pages go. */
  stop() {
    for (const io of this.observers) io.disconnect();
    this.observers = [];
    this.pending = 0;
    for (const pv of this.pages) if (pv.task) this.drop(pv);
    this.pages = [];
    this.near.clear();
    this.shown.clear();
    this.far.clear();
    this.failed.clear();
    this.byEl.clear();
    this.holding = false;
    this.kick();
  }

  /** Resolves when the near pages are drawn and nothing is left to do. */
  idle() {
    if (this.isIdle()) return Promise.resolve();
    return new Promise((resolve) => this.idleWaiters.push(resolve));
  }

  isIdle() {
    return !this.running && this.pending === 0 && !this.nextPage();
  }

  /**
   * Draws every page and keeps every canvas until `release` (printing needs
   * the whole document on paper).
   */
  async holdAll() {
    this.holding = true;
    for (const pv of this.pages) {
      if (!this.holding) return;
      if (pv.task) await pv.task.promise.catch(() => {});
      if (!pv.drawn && !this.failed.has(pv)) {
        this.drop(pv);
        await this.drawOne(pv);
      }
    }
  }

  release() {
    if (!this.holding) return;
    this.holding = false;
    this.trim(true);
  }

  /**
   * Whether the pages near the view are drawn ahead of it (the window has
   * the focus) or only the pages it shows, the others' canvases dropped.
   * @param {boolean} on
   */
  drawAhead(on) {
    if (this.ahead === !!on) return;
    this.ahead = !!on;
    if (!this.ahead) this.trim(true);
    this.kick();
  }

  /** Whether some of the page is inside the scroll box now; true while the box has no size (nothing is known). */
  onScreen(pv) {
    const box = this.root.getBoundingClientRect();
    if (!box.height) return true;
    const page = pv.pageEl.getBoundingClientRect();
    return page.bottom > box.top && page.top < box.bottom;
  }

  /** The pages to draw and keep: those near the view, or only those it shows. */
  wanted() {
    return this.ahead ? this.near : this.shown;
  }

  kick() {
    if (!this.running && this.nextPage()) this.pump();
    this.trim(false);
    this.settle();
  }

  settle() {
    if (this.isIdle()) for (const resolve of this.idleWaiters.splice(0)) resolve();
  }

  nextPage() {
    const center = this.center();
    let best = null;
    for (const pv of this.wanted()) {
      if (this.fresh(pv) || this.failed.has(pv) || this.far.has(pv)) continue;
      if (!best || Math.abs(pv.pageNumber - center) < Math.abs(best.pageNumber - center)
        || (Math.abs(pv.pageNumber - center) === Math.abs(best.pageNumber - center) && pv.pageNumber < best.pageNumber)) best = pv;
    }
    return best;
  }

  async pump() {
    this.running = true;
    try {
      for (let pv = this.nextPage(); pv; pv = this.nextPage()) await this.drawOne(pv);
    } finally {
      this.running = false;
    }
    this.settle();
  }

  async drawOne(pv) {
    try {
      await this.draw(pv);
    } catch (err) {
      if (isCancel(err) || !this.byEl.has(pv.pageEl)) return;
      this.failed.add(pv);
      this.drop(pv);
      this.onError(pv, err);
    }
  }

  /** Keeps at most MAX_LIVE canvases, or (when `all`, and away from the focus) only those of the wanted pages. */
  trim(all) {
    if (this.holding) return;
    const wanted = this.wanted();
    let live = this.pages.filter((pv) => pv.canvas && !wanted.has(pv));
    // The observers report only while the window paints: a page they have not reported yet may be on screen.
    if (!this.ahead) live = live.filter((pv) => !this.onScreen(pv));
    const excess = all || !this.ahead ? live.length : live.length + wanted.size - MAX_LIVE;
    if (excess <= 0) return;
    const center = this.center();
    live.sort((a, b) => Math.abs(b.pageNumber - center) - Math.abs(a.pageNumber - center));
    for (const pv of live.slice(0, excess)) this.drop(pv);
  }
}
