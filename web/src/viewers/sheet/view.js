// SheetView: one open workbook in a tab. It shows one sheet at a time as a
// table whose rows are built only near the visible area; spacer rows above
// and below hold the height of the rest, so row positions and the scroll bar
// are those of the whole sheet.
import { resolveColor } from './colors.js';
import { el } from '../../shell/kit.js';
import { cellAddress, cellKind, columnLetters, isFormulaValue } from './cells.js';
import { cellDisplayText, cellEditText } from './format.js';
import { cachedStyleCss } from './style_css.js';
import { RowLayout } from './row_layout.js';
import { mergedRanges, rowCells, sheetRows } from './exceljs_internals.js';
import { selectionStats } from './stats.js';
import { csvBytes, formatLossText, inPlaceWarning, saveFormatsFor, workbookBytes } from './save.js';
import { sheetToPdf } from './pdf_export.js';
import { keyTarget } from './keys.js';
import { undoMethods } from './undo.js';
import { editMethods } from './editing.js';
import { sheetLookup } from './recalc.js';
import { clipboardMethods } from './clipboard.js';
import { toolbarMethods } from './toolbar.js';
import { structureMethods } from './structure_edit.js';
import { sheetTabMethods } from './sheet_tabs.js';

export const ROW_BATCH = 200;
export const MAX_COLS = 1000;
export const SEL_LIMIT = 20000;
// rows built beyond the visible area on each side, and how close the view may
// come to the built edge before the window moves; every built row costs its
// layout on each frame, and moving the window refills only the rows that
// leave it, so the margin stays small
const WINDOW_MARGIN = 16;
const WINDOW_SLACK = 6;
// rows built beyond the view on a jump, before the margin follows a frame later
const JUMP_MARGIN = 2;
const HEAD_H = 23;
const ROW_HEAD_W = 46;
const KEY_SPAN = 1024;

const key = (r, c) => r * KEY_SPAN + c;
// the model's type number of a formula cell
const FORMULA_TYPE = 6;
// main-thread time of one slice of a walk over every cell, between frames
const WALK_SLICE_MS = 12;

// the style text each cell element was last given: the same text again
// would still make the browser parse it and restyle the cell
const paintedCss = new WeakMap();

const LABELS = { csv: 'CSV 檔案', tsv: 'TSV 檔案', ods: 'OpenDocument 試算表', xls: 'Excel 97-2003 活頁簿' };

/** Pixels of a row that differ from the default height (0 when hidden), or undefined. */
function rowPixels(row) {
  if (!row) return undefined;
  if (row.hidden) return 0;
  return row.height ? Math.round(row.height * 4 / 3) : undefined;
}

/** The sheet's `columnCount` (the most cells of a row that holds a value), looking into the cells of few rows. */
function columnCount(ws) {
  let most = 0;
  for (let r = 1, n = ws.rowCount; r <= n; r += 1) {
    const row = ws.findRow(r);
    if (row && row.cellCount > most && row.hasValues) most = row.cellCount;
  }
  return most;
}

/**
 * What renderSheet reads from every row of a sheet (its widest row of
 * values, the heights that differ from the default), walked a slice at a
 * time, with `pause()` awaited between slices.
 */
async function measureSheet(ws, pause) {
  const rows = ws.rowCount;
  const heights = new Map();
  let most = 0;
  let until = performance.now() + WALK_SLICE_MS;
  for (let r = 1; r <= rows; r += 1) {
    const row = ws.findRow(r);
    if (row) {
      if (row.cellCount > most && row.hasValues) most = row.cellCount;
      const h = rowPixels(row);
      if (h !== undefined) heights.set(r, h);
    }
    if ((r & 1023) === 0 && performance.now() > until) {
      await pause();
      until = performance.now() + WALK_SLICE_MS;
    }
  }
  return { ws, rows, most, heights };
}

/** Pixels of a column width in character units. */
export function columnPixels(width) {
  return Math.max(8, Math.round(width * 7 + 5));
}

/** The sheet that a view of `wb` shows first: the active one, or the first not hidden. */
function shownSheet(wb) {
  const visible = wb.worksheets.filter((s) => s.state !== 'hidden' && s.state !== 'veryHidden');
  const active = wb.views && wb.views[0] ? wb.views[0].activeTab : 0;
  const idx = visible.indexOf(wb.worksheets[active || 0]);
  return visible[idx >= 0 ? idx : 0] || null;
}

// the rows that the first grid builds, on a window of this height, with rows of this height
const firstGridRows = (height, rowH) => 1 + Math.min(ROW_BATCH, Math.ceil(height / rowH) + 1 + JUMP_MARGIN);

const defaultRowPixels = (ws) => Math.round(((ws.properties || {}).defaultRowHeight || 15) * 4 / 3);

/**
 * The sheet that a view of `wb` shows first (its id) and how many of its
 * rows its first grid shows; null for a workbook with no sheet to show.
 */
export function firstScreen(wb) {
  const ws = shownSheet(wb);
  return ws && { id: ws.id, rows: firstGridRows(window.innerHeight, defaultRowPixels(ws)) };
}

export class SheetView {
  /**
   * `loading`: the workbook's rows are still coming in (see loaded): the
   * grid shows, but takes no input until then.
   */
  constructor({ host, subbar, ctx, ext, name, wb, lossy, unresolved = false, loading = false }) {
    Object.assign(this, { host, subbar, ctx, ext, name, wb, lossy });
    this.editing = false;
    this.undoStack = [];
    this.redoStack = [];
    this.editor = null;
    this.parser = null;
    this.selInfo = '';
    this.tdMap = new Map();
    this.marked = [];
    this.mergeAt = new Map();
    this.covered = new Set();
    this.winStart = 1;
    this.winEnd = 0;
    /** built row → its element, for the rows winStart to winEnd */
    this.rowEls = new Map();
    this.marginTimer = 0;
    this.formats = saveFormatsFor(ext);
    this.warnedFor = null;

    const visible = this.visibleSheets();
    if (!visible.length) throw new Error('此活頁簿沒有可顯示的工作表');
    this.wsIndex = visible.indexOf(shownSheet(wb));
    // formulas saved without a result (as report generators write them) are
    // worked out now; stored results stay as they are until an edit
    if (unresolved) this.recalc([]);

    this.buildElements();
    this.setInert(loading);
    this.bindEvents();
    this.renderTabs();
    this.renderSheet();
  }

  setInert(on) {
    for (const node of [this.root, this.sbar, this.fbar]) node.inert = on;
  }

  /**
   * The rest of the workbook is in, after a first grid of its first rows:
   * the sheet is built again where it stands, with all its rows, columns
   * and merges (or only laid out anew below the built rows, see
   * grownInPlace). `pause()` is awaited between the slices of the walk
   * that measures its rows.
   */
  async loaded(unresolved, pause) {
    // the walk over all rows that building the sheet needs, between frames
    const measured = await measureSheet(this.ws(), pause);
    // and the formulas saved without a result, in a task of their own
    let changed = [];
    if (unresolved) {
      changed = this.recalc([]);
      await pause();
    }
    this.setInert(false);
    this.renderTabs();
    if (this.grownInPlace(measured, changed)) return;
    this.measured = measured;
    // the rows in view now, the margin after the frame that shows them (see fillMargin)
    this.renderSheet({ scrollTop: this.scroller.scrollTop, scrollLeft: this.scroller.scrollLeft, margin: false });
  }

  /**
   * The shown sheet's rows below the built ones laid out, the built rows
   * left as they stand, where nothing that they show changed since they
   * were built: they were all in then, the sheet keeps its columns and no
   * merged range that came later meets them; of their cells, those of
   * formulas whose result `changed` are painted again. Answers whether it
   * could.
   */
  grownInPlace(measured, changed) {
    const ws = this.ws();
    if (measured.ws !== ws || measured.rows !== ws.rowCount || this.winEnd > this.usedRows) return false;
    const meeting = () => this.merges.filter((m) => m.top <= this.winEnd && m.bottom >= this.winStart).length;
    const met = meeting();
    const right = this.readMerges(ws);
    const usedCols = Math.max(Math.min(MAX_COLS, measured.most), right);
    if (Math.min(MAX_COLS, Math.max(usedCols + 5, 20)) !== this.totalCols || meeting() !== met) return false;
    this.usedCols = usedCols;
    this.usedRows = ws.rowCount;
    this.totalRows = Math.max(this.usedRows + 30, 60);
    this.layout = new RowLayout(this.totalRows, this.defRowH, measured.heights);
    this.setWindow(this.winStart, this.winEnd);
    for (const p of changed) if (p.sheet === ws) this.repaint(p.row, p.col);
    this.applySel();
    this.ctx.refresh();
    return true;
  }

  /**
   * Whether the workbook holds a formula must be known before an edit can
   * take one away (see Recalculator.formulas). On a large sheet that walk
   * would hold the first grid back, so it runs in slices after it (the
   * factory starts it once the grid is in). Edits
   * meanwhile are safe: a cell edit hands its cells to recalc, which walks
   * the whole workbook the first time, and deleting rows, columns or sheets
   * asks mayHaveFormulas first, which walks at once; either settles the
   * answer and ends this walk.
   */
  findFormulasLater() {
    const engine = this.formulaEngine();
    if (engine.formulas !== null) return;
    const sheets = [...this.wb.worksheets];
    let s = 0;
    let r = 0;
    const step = () => {
      this.formulaTimer = 0;
      if (engine.formulas !== null) return;
      const until = performance.now() + WALK_SLICE_MS;
      for (; s < sheets.length; s += 1, r = 0) {
        const rows = sheetRows(sheets[s]);
        for (; r < rows.length; r += 1) {
          if (rows[r] && rowCells(rows[r]).some((cell) => cell && cell.type === FORMULA_TYPE)) {
            engine.formulas = true;
            return;
          }
          if ((r & 1023) === 1023 && performance.now() > until) {
            r += 1;
            this.formulaTimer = setTimeout(step, 0);
            return;
          }
        }
      }
      engine.formulas = false;
    };
    this.formulaTimer = setTimeout(step, 0);
  }

  buildElements() {
    this.sbar = el('div', 'rt-toolbar sheet-toolbar');
    this.sbar.hidden = true;
    this.fbar = el('div', 'formula-bar');
    this.fbAddr = el('input', 'fb-addr');
    this.fbAddr.readOnly = true;
    this.fbAddr.value = 'A1';
    const fx = el('span', 'fb-fx');
    fx.textContent = 'fx';
    this.fbInput = el('input', 'fb-input');
    this.fbInput.readOnly = true;
    this.fbInput.spellcheck = false;
    this.fbInput.placeholder = '輸入文字、數值或以 = 開頭的公式（雙擊儲存格可直接編修）';
    this.fbar.append(this.fbAddr, fx, this.fbInput);

    this.root = el('div', 'sheet-root');
    this.scroller = el('div', 'grid-scroll');
    this.scroller.tabIndex = 0;
    this.wrap = el('div', 'grid-wrap');
    this.table = el('table', 'grid');
    this.wrap.append(this.table);
    this.scroller.append(this.wrap);
    this.tabs = el('div', 'sheet-tabs');
    this.root.append(this.scroller, this.tabs);
    this.subbar.append(this.sbar, this.fbar);
    this.host.append(this.root);
  }

  get zoomTarget() {
    return this.wrap;
  }

  visibleSheets() {
    return this.wb.worksheets.filter((s) => s.state !== 'hidden' && s.state !== 'veryHidden');
  }

  ws() {
    return this.visibleSheets()[this.wsIndex];
  }

  sheetByName(name) {
    return sheetLookup(this.wb)(name);
  }

  renderTabs() {
    const frag = document.createDocumentFragment();
    this.visibleSheets().forEach((s, i) => {
      const b = el('button', i === this.wsIndex ? 'tab on' : 'tab');
      b.type = 'button';
      b.dataset.i = String(i);
      b.textContent = s.name;
      const color = resolveColor(s.properties && s.properties.tabColor);
      if (color) b.style.borderBottomColor = color;
      frag.append(b);
    });
    if (this.editing) {
      const add = el('button', 'tab add');
      add.type = 'button';
      add.dataset.add = '1';
      add.title = '新增工作表';
      add.textContent = '＋';
      frag.append(add);
    }
    this.tabs.replaceChildren(frag);
  }

  /**
   * Builds the shown sheet; `at` (scrollTop, scrollLeft) keeps the view
   * there, with the window built once where it is (with `margin: false`,
   * only its rows in view: fillMargin adds the rest).
   */
  renderSheet(at = null) {
    this.closeEditor(false);
    const ws = this.ws();
    this.tdMap.clear();
    this.marked = [];
    // measured by loaded(), when the sheet has not changed since
    const measured = this.measured && this.measured.ws === ws && this.measured.rows === ws.rowCount ? this.measured : null;
    this.measured = null;
    this.usedCols = Math.max(Math.min(MAX_COLS, measured ? measured.most : columnCount(ws)), this.readMerges(ws));
    this.usedRows = ws.rowCount;
    this.totalRows = Math.max(this.usedRows + 30, 60);
    this.totalCols = Math.min(MAX_COLS, Math.max(this.usedCols + 5, 20));
    this.cols = [];
    for (let c = 1; c <= this.totalCols; c += 1) if (!ws.getColumn(c).hidden) this.cols.push(c);
    this.colIndex = new Map(this.cols.map((c, i) => [c, i]));

    const props = ws.properties || {};
    const colgroup = el('colgroup');
    const head = el('col');
    head.style.width = `${ROW_HEAD_W}px`;
    colgroup.append(head);
    const headRow = el('tr');
    const corner = el('th', 'corner');
    headRow.append(corner);
    this.colLefts = [];
    let width = ROW_HEAD_W;
    for (const c of this.cols) {
      const w = columnPixels(ws.getColumn(c).width || props.defaultColWidth || 8.43);
      const col = el('col');
      col.style.width = `${w}px`;
      colgroup.append(col);
      const th = el('th', 'ch');
      th.dataset.c = String(c);
      th.append(columnLetters(c));
      const grip = el('span', 'col-resizer');
      grip.dataset.resize = String(c);
      th.append(grip);
      headRow.append(th);
      this.colLefts.push(width);
      width += w;
    }
    this.table.style.width = `${width}px`;
    const thead = el('thead');
    thead.append(headRow);
    this.tbody = el('tbody');
    this.table.replaceChildren(colgroup, thead, this.tbody);

    this.defRowH = defaultRowPixels(ws);
    this.layoutRows(measured && measured.heights);
    this.winStart = 1;
    this.winEnd = 0;
    this.rendered = 0;
    const c0 = this.cols[0] || 1;
    this.sel = { r: 1, c: c0, r1: 1, c1: c0, r2: 1, c2: c0 };
    if (!this.shown && !at) {
      // the first grid: no layout is asked for before its frame, which lays
      // out only the rows in view (the window's height bounds the
      // scroller's); fillMargin after that frame adds the margin
      this.shown = true;
      this.buildWindow(1, firstGridRows(window.innerHeight, this.defRowH));
    } else {
      const first = at ? this.layout.rowAt(Math.max(0, at.scrollTop)) : 1;
      if (at && at.margin === false) this.buildWindow(first, first + Math.min(ROW_BATCH, this.visibleRowCount() + JUMP_MARGIN));
      else {
        const start = Math.max(1, first - WINDOW_MARGIN);
        this.buildWindow(start, start + Math.min(ROW_BATCH, this.visibleRowCount() + 2 * WINDOW_MARGIN));
      }
      this.scroller.scrollTop = at ? at.scrollTop : 0;
      this.scroller.scrollLeft = at ? at.scrollLeft : 0;
    }
    this.applySel();
    this.ctx.refresh();
  }

  /** The sheet's merged ranges and the cells they cover; answers the rightmost column they reach. */
  readMerges(ws) {
    this.mergeAt.clear();
    this.covered.clear();
    this.merges = [];
    let right = 0;
    for (const range of mergedRanges(ws)) {
      const m = { top: range.top, left: range.left, bottom: range.bottom, right: range.right };
      this.merges.push(m);
      this.mergeAt.set(key(m.top, m.left), m);
      for (let r = m.top; r <= m.bottom; r += 1) {
        for (let c = m.left; c <= Math.min(m.right, MAX_COLS); c += 1) if (r !== m.top || c !== m.left) this.covered.add(key(r, c));
      }
      right = Math.max(right, Math.min(MAX_COLS, m.right));
    }
    return right;
  }

  /** Heights of the rows that differ from the default (`heights` when they are known). */
  layoutRows(heights = null) {
    const ws = this.ws();
    if (!heights) {
      heights = new Map();
      for (let r = 1; r <= this.usedRows; r += 1) {
        const h = rowPixels(ws.findRow(r));
        if (h !== undefined) heights.set(r, h);
      }
    }
    this.layout = new RowLayout(this.totalRows, this.defRowH, heights);
  }

  /**
   * After `count` rows were inserted (> 0) or deleted (< 0) at `at` in the
   * shown sheet: its rows laid out again from the old layout, and the window
   * built once at the scroll position. The columns stay as they are.
   */
  showRowsMoved(at, count) {
    this.closeEditor(false);
    const ws = this.ws();
    // built rows that a merged range crossed have cells of other shapes
    if (this.mergesMeet(this.winStart, this.winEnd)) this.rowEls.clear();
    this.readMerges(ws);
    this.usedRows = ws.rowCount;
    this.totalRows = Math.max(this.usedRows + 30, 60);
    this.layout = this.layout.moved(at, count, this.totalRows, (r) => rowPixels(ws.findRow(r)));
    // every built row now shows another row: all are filled again, where they stand
    const start = Math.max(1, this.layout.rowAt(this.scroller.scrollTop) - WINDOW_MARGIN);
    this.placeWindow(start, start + Math.min(ROW_BATCH, this.visibleRowCount() + 2 * WINDOW_MARGIN), true);
  }

  /** Builds rows a to b (and nothing else) anew between two spacers. */
  buildWindow(a, b) {
    a = Math.max(1, a);
    b = Math.min(this.totalRows, b);
    const ws = this.ws();
    this.tdMap.clear();
    this.rowEls.clear();
    this.marked = [];
    const frag = document.createDocumentFragment();
    this.topSpacer = this.spacer();
    this.bottomSpacer = this.spacer();
    frag.append(this.topSpacer);
    for (let r = a; r <= b; r += 1) {
      const tr = this.buildRow(ws, r, a, b);
      this.rowEls.set(r, tr);
      frag.append(tr);
    }
    frag.append(this.bottomSpacer);
    this.tbody.replaceChildren(frag);
    this.setWindow(a, b);
  }

  /**
   * Makes rows a to b the built ones, keeping the elements of the rows that
   * stay and filling those of the rows that leave with the rows that come
   * (all of them with `refill`, after rows moved in the sheet); rows that a
   * merged range crosses are built anew.
   */
  placeWindow(a, b, refill = false) {
    a = Math.max(1, a);
    b = Math.min(this.totalRows, b);
    if (!this.rowEls.size || this.mergesMeet(this.winStart, this.winEnd) || this.mergesMeet(a, b)) {
      this.buildWindow(a, b);
      return;
    }
    const ws = this.ws();
    const free = [];
    for (let r = this.winStart; r <= this.winEnd; r += 1) {
      if (!refill && r >= a && r <= b) continue;
      free.push(this.rowEls.get(r));
      this.forgetRow(r);
    }
    const lo = Math.max(a, this.winStart);
    const hi = Math.min(b, this.winEnd);
    if (refill || lo > hi) {
      // nothing stays: the elements are filled where they stand
      let r = a;
      for (const tr of free) {
        if (r > b) tr.remove();
        else this.fillRow(ws, tr, r);
        r += 1;
      }
      if (r <= b) this.bottomSpacer.before(this.freshRows(ws, r, b, []));
    } else {
      if (a < lo) this.rowEls.get(lo).before(this.freshRows(ws, a, lo - 1, free));
      if (b > hi) this.bottomSpacer.before(this.freshRows(ws, hi + 1, b, free));
      for (const tr of free) tr.remove();
    }
    this.setWindow(a, b);
  }

  /** Rows a to b as a fragment, in elements taken from `free` while it has them. */
  freshRows(ws, a, b, free) {
    const frag = document.createDocumentFragment();
    for (let r = a; r <= b; r += 1) {
      const tr = free.pop();
      if (tr) this.fillRow(ws, tr, r);
      else this.rowEls.set(r, this.buildRow(ws, r, a, b));
      frag.append(this.rowEls.get(r));
    }
    return frag;
  }

  /** Gives a built row's element (one cell a shown column, no merged range) the contents of row r. */
  fillRow(ws, tr, r) {
    const row = ws.findRow(r);
    tr.style.display = row && row.hidden ? 'none' : '';
    tr.style.height = `${row && row.height ? Math.round(row.height * 4 / 3) : this.defRowH}px`;
    const th = tr.firstChild;
    const label = String(r);
    th.dataset.r = label;
    th.textContent = label;
    let td = th.nextSibling;
    for (const c of this.cols) {
      td.dataset.r = label;
      this.paint(td, row ? row.findCell(c) : null, r, c, ws);
      this.tdMap.set(key(r, c), td);
      td = td.nextSibling;
    }
    this.rowEls.set(r, tr);
  }

  forgetRow(r) {
    for (const c of this.cols) this.tdMap.delete(key(r, c));
    this.rowEls.delete(r);
  }

  /** Whether a merged range covers a row from a to b. */
  mergesMeet(a, b) {
    return this.merges.some((m) => m.top <= b && m.bottom >= a);
  }

  setWindow(a, b) {
    this.winStart = a;
    this.winEnd = b;
    this.rendered = b;
    this.sizeSpacer(this.topSpacer, this.layout.top(a));
    this.sizeSpacer(this.bottomSpacer, this.layout.total() - this.layout.top(b + 1));
  }

  spacer() {
    const tr = el('tr', 'spacer');
    const td = el('td');
    td.colSpan = this.cols.length + 1;
    td.style.padding = '0';
    td.style.border = '0';
    tr.append(td);
    return tr;
  }

  sizeSpacer(tr, px) {
    tr.firstChild.style.height = `${px}px`;
    tr.style.display = px ? '' : 'none';
  }

  buildRow(ws, r, first, last, map = this.tdMap) {
    const row = ws.findRow(r);
    const tr = el('tr');
    if (row && row.hidden) tr.style.display = 'none';
    tr.style.height = `${row && row.height ? Math.round(row.height * 4 / 3) : this.defRowH}px`;
    const th = el('th', 'rh');
    th.dataset.r = String(r);
    th.textContent = String(r);
    tr.append(th);
    for (const c of this.cols) {
      let m = this.mergeAt.get(key(r, c));
      if (this.covered.has(key(r, c))) {
        if (r !== first) continue;
        // a merged range begun above the built rows starts again in the first
        // built row, at its first shown column
        m = this.merges.find((x) => x.top < r && x.bottom >= r && x.left <= c && x.right >= c);
        if (!m || c !== this.cols.find((k) => k >= m.left && k <= m.right)) continue;
      }
      const td = el('td');
      td.dataset.r = String(r);
      td.dataset.c = String(c);
      if (m) {
        const span = this.cols.filter((k) => k >= m.left && k <= m.right).length;
        td.colSpan = Math.max(1, span);
        // cut at the built rows: the spacer below is no place to span into
        td.rowSpan = Math.min(m.bottom, last) - r + 1;
        for (let rr = r; rr <= Math.min(m.bottom, last); rr += 1) {
          for (let cc = m.left; cc <= m.right; cc += 1) map.set(key(rr, cc), td);
        }
        td.dataset.r = String(m.top);
        td.dataset.c = String(m.left);
        this.paint(td, ws.findCell(m.top, m.left), m.top, m.left, ws);
      } else {
        this.paint(td, row ? row.findCell(c) : null, r, c, ws);
      }
      map.set(key(r, c), td);
      tr.append(td);
    }
    return tr;
  }

  /** The built cell element at a position (a merged range's element for each of its cells). */
  tdAt(r, c) {
    return this.tdMap.get(key(r, c));
  }

  /** Builds rows up to n; here, the window that reaches n. */
  renderMore(n) {
    n = Math.min(n, this.totalRows);
    if (n <= this.winEnd) return;
    this.placeWindow(Math.max(1, n - 2 * WINDOW_MARGIN - this.visibleRowCount()), n);
    this.markSel();
  }

  visibleRowCount() {
    return Math.ceil(Math.max(0, this.scroller.clientHeight - HEAD_H) / this.defRowH) + 1;
  }

  /** The first and last row that the scroller shows. */
  shownRows() {
    const top = Math.max(0, this.scroller.scrollTop);
    const first = this.layout.rowAt(top);
    return [first, this.layout.rowAt(top + Math.max(0, this.scroller.clientHeight - HEAD_H))];
  }

  /**
   * Moves the built window so that it covers what the scroller shows, with a
   * margin; after a jump, only the rows in view come now and the margin after
   * the frame that shows them.
   */
  updateWindow() {
    const [first, last] = this.shownRows();
    const above = this.winStart > 1 && first < this.winStart + WINDOW_SLACK;
    const below = this.winEnd < this.totalRows && last > this.winEnd - WINDOW_SLACK;
    if (!above && !below) return;
    const jump = last + JUMP_MARGIN < this.winStart || first - JUMP_MARGIN > this.winEnd;
    if (jump && !this.mergesMeet(first - WINDOW_MARGIN, last + WINDOW_MARGIN)) {
      this.placeWindow(first - JUMP_MARGIN, last + JUMP_MARGIN);
      this.fillMarginLater();
    } else {
      this.placeWindow(first - WINDOW_MARGIN, last + WINDOW_MARGIN);
    }
    this.markSel();
  }

  fillMarginLater() {
    if (this.marginTimer) return;
    // the first frame runs the callbacks asked for before it; the margin waits for the next
    this.marginTimer = requestAnimationFrame(() => {
      this.marginTimer = requestAnimationFrame(() => {
        this.marginTimer = 0;
        this.fillMargin();
      });
    });
  }

  /** Builds the margin of rows around those in view. */
  fillMargin() {
    if (!this.tbody.isConnected) return;
    const [first, last] = this.shownRows();
    const a = Math.max(1, first - WINDOW_MARGIN);
    const b = Math.min(this.totalRows, last + WINDOW_MARGIN);
    if (a === this.winStart && b === this.winEnd) return;
    this.placeWindow(a, b);
    this.markSel();
  }

  /** Fills a cell's box; `ws` is the shown sheet, passed by callers that paint many cells. */
  paint(td, cell, r, c, ws = this.ws()) {
    const text = cellDisplayText(cell);
    const node = td.firstChild;
    if (node && node.nodeType === Node.TEXT_NODE && !node.nextSibling) {
      if (text === '') node.remove();
      else if (node.data !== text) node.data = text;
    } else td.textContent = text;
    const style = cell ? cell.style : null;
    const kind = cellKind(cell);
    let css = cachedStyleCss(style);
    if (!(style && style.alignment && style.alignment.horizontal)) {
      if (kind === 'n') css += 'text-align:right;';
      else if (kind === 'b' || kind === 'e') css += 'text-align:center;';
    }
    if (paintedCss.get(td) !== css) {
      td.style.cssText = css;
      paintedCss.set(td, css);
    }
    const wraps = !!(style && style.alignment && style.alignment.wrapText);
    let ov = text !== '' && td.colSpan === 1 && !wraps && kind === 's';
    if (ov) ov = cellDisplayText(ws.findCell(r, c + 1)) === '';
    td.classList.toggle('ov', ov);
    td.classList.toggle('formula', !!cell && isFormulaValue(cell.value));
  }

  repaint(r, c) {
    const td = this.tdMap.get(key(r, c));
    if (!td) return;
    const [ar, ac] = [Number(td.dataset.r), Number(td.dataset.c)];
    this.paint(td, this.ws().findCell(ar, ac), ar, ac);
    if (c > 1) {
      const left = this.tdMap.get(key(r, c - 1));
      if (left && left !== td) {
        const [lr, lc] = [Number(left.dataset.r), Number(left.dataset.c)];
        this.paint(left, this.ws().findCell(lr, lc), lr, lc);
      }
    }
  }

  /** In edit mode the sheet grows to hold a row; the built window stays where it is. */
  growRows(row) {
    if (!this.editing || row <= this.totalRows - 5) return;
    this.totalRows = row + 50;
    this.layoutRows();
    this.placeWindow(this.winStart, this.winEnd);
  }

  ensureRendered(row) {
    this.growRows(row);
    if (row > this.totalRows) return;
    if (row < this.winStart || row > this.winEnd) {
      this.placeWindow(row - WINDOW_MARGIN, row + WINDOW_MARGIN + this.visibleRowCount());
    }
  }

  normSel() {
    const s = this.sel;
    return {
      r: s.r, c: s.c,
      r1: Math.min(s.r1, s.r2), r2: Math.max(s.r1, s.r2),
      c1: Math.min(s.c1, s.c2), c2: Math.max(s.c1, s.c2),
    };
  }

  /** The selection's classes on the built rows. */
  markSel() {
    for (const td of this.marked) td.classList.remove('in-sel', 'active');
    this.marked = [];
    const n = this.normSel();
    const size = (n.r2 - n.r1 + 1) * (n.c2 - n.c1 + 1);
    if (size <= SEL_LIMIT) {
      const seen = new Set();
      for (let r = Math.max(n.r1, this.winStart); r <= Math.min(n.r2, this.winEnd); r += 1) {
        for (const c of this.cols) {
          if (c < n.c1 || c > n.c2) continue;
          const td = this.tdMap.get(key(r, c));
          if (td && !seen.has(td)) {
            seen.add(td);
            td.classList.add('in-sel');
            this.marked.push(td);
          }
        }
      }
    }
    const active = this.tdMap.get(key(n.r, n.c));
    if (active) {
      active.classList.add('active');
      this.marked.push(active);
    }
    return n;
  }

  applySel() {
    const n = this.markSel();
    const size = (n.r2 - n.r1 + 1) * (n.c2 - n.c1 + 1);
    for (const th of this.table.querySelectorAll('thead th.hl')) th.classList.remove('hl');
    for (const th of this.table.querySelectorAll('thead th.ch')) {
      const c = Number(th.dataset.c);
      if (c >= n.c1 && c <= n.c2) th.classList.add('hl');
    }
    this.fbAddr.value = size > 1 ? `${cellAddress(n.r1, n.c1)}:${cellAddress(n.r2, n.c2)}` : cellAddress(n.r, n.c);
    const activeCell = this.activeCell();
    this.fbInput.value = cellEditText(activeCell);
    this.updateToolbarState(activeCell);
    this.updateSelStats();
  }

  updateSelStats() {
    this.selInfo = selectionStats(this.ws(), this.normSel(), this.usedRows);
    this.ctx.refresh();
  }

  /** The active cell, or the anchor of the merged range it lies in. */
  activeCell() {
    const cell = this.ws().findCell(this.sel.r, this.sel.c);
    return cell && cell.isMerged ? cell.master : cell;
  }

  get maxCols() {
    return MAX_COLS;
  }

  lastShownCol() {
    return this.cols[this.cols.length - 1] ?? 0;
  }

  /** Builds the sheet again (after its columns or rows changed) and keeps the selection and scroll position. */
  rebuildKeepingView() {
    const { scrollTop, scrollLeft } = this.scroller;
    const sel = { ...this.sel };
    this.renderSheet({ scrollTop, scrollLeft });
    if (this.editing && this.totalRows < this.usedRows + 50) {
      this.totalRows = this.usedRows + 50;
      this.layoutRows();
      this.placeWindow(this.winStart, this.winEnd);
    }
    const clampCol = (c) => Math.max(1, Math.min(this.totalCols, c));
    this.sel = { ...sel, c: clampCol(sel.c), c1: clampCol(sel.c1), c2: clampCol(sel.c2) };
    this.growRows(this.sel.r);
    this.scroller.scrollTop = scrollTop;
    this.updateWindow();
    this.applySel();
  }

  firstCol() {
    return this.cols[0] || 1;
  }

  moveTo(row, col, extend = false) {
    row = Math.max(1, row);
    col = Math.max(1, Math.min(this.totalCols, col));
    if (!this.colIndex.has(col)) col = this.cols.find((c) => c >= col) ?? this.cols[this.cols.length - 1] ?? 1;
    this.ensureRendered(row);
    if (extend) {
      this.sel.r2 = row;
      this.sel.c2 = col;
    } else {
      this.sel = { r: row, c: col, r1: row, c1: col, r2: row, c2: col };
    }
    this.applySel();
    this.scrollToCell(row, col);
  }

  /** Scrolls by the least movement that shows the cell clear of the sticky heads. */
  scrollToCell(row, col) {
    const s = this.scroller;
    if (row <= this.totalRows) {
      const top = HEAD_H + this.layout.top(row);
      const bottom = top + this.layout.height(row);
      if (top - HEAD_H < s.scrollTop) s.scrollTop = top - HEAD_H;
      else if (bottom > s.scrollTop + s.clientHeight) s.scrollTop = bottom - s.clientHeight;
    }
    const i = this.colIndex.get(col);
    if (i !== undefined) {
      const left = this.colLefts[i];
      const right = i + 1 < this.colLefts.length ? this.colLefts[i + 1] : parseFloat(this.table.style.width);
      if (left - ROW_HEAD_W < s.scrollLeft) s.scrollLeft = left - ROW_HEAD_W;
      else if (right > s.scrollLeft + s.clientWidth) s.scrollLeft = right - s.clientWidth;
    }
    this.updateWindow();
    if (row <= this.totalRows) this.keepDrawnRowInView(row);
  }

  /**
   * Rows can draw taller than the layout's model of them (a larger font, a
   * line box a fraction over the row's height), and over a window of rows the
   * difference adds up: the drawn row is the one that must be in view.
   */
  keepDrawnRowInView(row) {
    const s = this.scroller;
    for (let tries = 0; tries < 3; tries += 1) {
      const tr = this.rowEls.get(row);
      if (!tr) return;
      const th = tr.firstChild;
      const box = th.getBoundingClientRect();
      const view = s.getBoundingClientRect();
      const top = view.top + s.clientTop + HEAD_H;
      const bottom = view.top + s.clientTop + s.clientHeight;
      const before = s.scrollTop;
      if (box.bottom > bottom + 0.5) s.scrollTop += Math.ceil(box.bottom - bottom);
      else if (box.top < top - 0.5) s.scrollTop -= Math.ceil(top - box.top);
      if (s.scrollTop === before) return;
      this.updateWindow();
    }
  }

  stepCol(col, step) {
    const i = this.colIndex.has(col) ? this.colIndex.get(col) : 0;
    const j = Math.max(0, Math.min(this.cols.length - 1, i + step));
    return this.cols[j] ?? 1;
  }

  bindEvents() {
    this.scroller.addEventListener('scroll', () => this.updateWindow(), { passive: true });
    this.scroller.addEventListener('mousedown', (e) => this.onMouseDown(e));
    this.scroller.addEventListener('mouseover', (e) => {
      if (!this.dragging) return;
      const td = e.target.closest('td[data-r]');
      if (!td) return;
      this.sel.r2 = Number(td.dataset.r);
      this.sel.c2 = Number(td.dataset.c);
      this.applySel();
    });
    this.scroller.addEventListener('dblclick', (e) => {
      if (e.target.closest('td[data-r]')) this.openEditor();
    });
    this.scroller.addEventListener('keydown', (e) => this.onKey(e));
    this.bindFormulaBar();
    this.bindClipboard();
    this.bindToolbar();
    this.bindSheetTabs();
    this.tabs.addEventListener('click', (e) => {
      const b = e.target.closest('button');
      if (!b) return;
      if (b.dataset.add) {
        this.addSheet();
        return;
      }
      const i = Number(b.dataset.i);
      if (i === this.wsIndex) return;
      this.closeEditor(true);
      this.wsIndex = i;
      this.renderTabs();
      this.renderSheet();
    });
    this.onMouseMove = (e) => this.onResizeMove(e);
    this.onMouseUp = () => {
      this.dragging = false;
      this.resize = null;
    };
    window.addEventListener('mousemove', this.onMouseMove);
    window.addEventListener('mouseup', this.onMouseUp);
  }

  onMouseDown(e) {
    const grip = e.target.closest('.col-resizer');
    if (grip) {
      e.preventDefault();
      e.stopPropagation();
      const c = Number(grip.dataset.resize);
      const colEl = this.table.querySelector('colgroup').children[this.colIndex.get(c) + 1];
      this.resize = {
        c, colEl, startX: e.clientX,
        startW: colEl.getBoundingClientRect().width || parseFloat(colEl.style.width),
        tableW: this.table.getBoundingClientRect().width,
      };
      return;
    }
    if (this.editor && this.editor.el && this.editor.el.contains(e.target)) return;
    this.closeEditor(true);
    const td = e.target.closest('td[data-r]');
    const th = e.target.closest('th');
    if (td) {
      e.preventDefault();
      this.scroller.focus({ preventScroll: true });
      const r = Number(td.dataset.r);
      const c = Number(td.dataset.c);
      if (e.shiftKey) {
        this.sel.r2 = r;
        this.sel.c2 = c;
      } else this.sel = { r, c, r1: r, c1: c, r2: r, c2: c };
      this.applySel();
      this.dragging = true;
    } else if (th && th.classList.contains('ch')) {
      e.preventDefault();
      this.scroller.focus({ preventScroll: true });
      const c = Number(th.dataset.c);
      this.sel = { r: 1, c, r1: 1, c1: c, r2: Math.max(this.usedRows, 1), c2: c, whole: 'col' };
      this.applySel();
    } else if (th && th.classList.contains('rh')) {
      e.preventDefault();
      this.scroller.focus({ preventScroll: true });
      const r = Number(th.dataset.r);
      const c1 = this.firstCol();
      this.sel = { r, c: c1, r1: r, c1, r2: r, c2: this.cols[this.cols.length - 1] ?? c1, whole: 'row' };
      this.applySel();
    }
  }

  onResizeMove(e) {
    const z = this.resize;
    if (!z) return;
    const w = Math.max(24, Math.round(z.startW + e.clientX - z.startX));
    z.colEl.style.width = `${w}px`;
    this.table.style.width = `${Math.max(200, Math.round(z.tableW + w - z.startW))}px`;
    this.ws().getColumn(z.c).width = Math.max(2, Math.round(((w - 5) / 7) * 100) / 100);
    const i = this.colIndex.get(z.c);
    const delta = w - ((i + 1 < this.colLefts.length ? this.colLefts[i + 1] : parseFloat(this.table.style.width)) - this.colLefts[i]);
    for (let k = i + 1; k < this.colLefts.length; k += 1) this.colLefts[k] += delta;
    this.ctx.setDirty(true);
  }

  onKey(e) {
    if (this.editor) return;
    const page = Math.max(5, Math.floor(this.scroller.clientHeight / this.defRowH) - 2);
    const t = keyTarget(e, {
      sel: this.sel, page, usedRows: this.usedRows, usedCols: this.usedCols,
      firstCol: this.firstCol(), stepCol: (c, s) => this.stepCol(c, s), editing: this.editing,
    });
    if (!t) return;
    if (t.prevent !== false) e.preventDefault();
    if (t.action === 'move') this.moveTo(t.r, t.c, t.extend);
    else if (t.action === 'select') {
      this.sel = t.sel;
      this.applySel();
      this.scrollToCell(t.sel.r, t.sel.c);
    } else if (t.action === 'edit') this.openEditor(t.text);
    else if (t.action === 'clear') this.clearSelection();
    else if (t.action === 'undo') this.undo();
    else if (t.action === 'redo') this.redo();
    else if (t.action === 'font') this.toggleFontProp(t.name);
  }

  inPlaceWarning(ext) {
    this.warnedFor = ext;
    return inPlaceWarning(ext, { lossy: this.lossy, visibleSheets: this.visibleSheets().length, sheetName: this.ws().name });
  }

  csvBytes(sep) {
    return csvBytes(this.ws(), sep);
  }

  async exportAs(ext) {
    this.closeEditor(true);
    if (ext === 'pdf') {
      const ws = this.ws();
      return sheetToPdf({
        host: this.host, usedRows: this.usedRows, usedCols: this.usedCols,
        title: `${this.name} \u2014 ${ws.name}`,
        tableWidth: parseFloat(this.table.style.width),
        colsHtml: () => this.table.querySelector('colgroup').cloneNode(true),
        rows: (a, b) => {
          const frag = document.createDocumentFragment();
          const scratch = new Map();
          for (let r = a; r <= b; r += 1) frag.append(this.buildRow(ws, r, a, b, scratch));
          return frag;
        },
      });
    }
    if (ext === 'csv') return this.csvBytes(',');
    if (ext === 'tsv') return this.csvBytes('\t');
    return workbookBytes(this.wb, ext, this.wb.worksheets.indexOf(this.ws()));
  }

  api() {
    const view = this;
    return {
      label: LABELS[this.ext] || 'Excel 活頁簿',
      canEdit: true,
      get editing() { return view.editing; },
      get zoomTarget() { return view.wrap; },
      info: () => `工作表「${view.ws().name}」${view.selInfo ? `\u3000${view.selInfo}` : ''}`,
      setEditing: async (on) => view.setEditing(on),
      saveFormats: () => view.formats,
      inPlaceWarning: (ext) => view.inPlaceWarning(ext),
      saveAsWarning: (ext) => view.inPlaceWarning(ext),
      exportAs: (ext) => view.exportAs(ext),
      onSaved: (bytes, ext) => view.onSaved(ext),
      destroy: () => view.destroy(),
      view,
    };
  }

  /** After a save into a format that drops content without the in-place warning, say what it dropped. */
  onSaved(ext) {
    const asked = this.warnedFor === ext;
    this.warnedFor = null;
    const loss = formatLossText(ext);
    if (loss && !asked) this.ctx.toast(loss, 'info', 6000);
  }

  destroy() {
    this.closeEditor(false);
    if (this.marginTimer) cancelAnimationFrame(this.marginTimer);
    clearTimeout(this.formulaTimer);
    window.removeEventListener('mousemove', this.onMouseMove);
    window.removeEventListener('mouseup', this.onMouseUp);
    for (const [name, fn] of [['copy', this.onCopy], ['cut', this.onCut], ['paste', this.onPaste]]) {
      if (fn) document.removeEventListener(name, fn);
    }
    this.root.remove();
    this.sbar.remove();
    this.fbar.remove();
  }
}

Object.assign(SheetView.prototype, undoMethods, editMethods, clipboardMethods, toolbarMethods, structureMethods, sheetTabMethods);
