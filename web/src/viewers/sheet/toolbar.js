// The spreadsheet's formatting toolbar: its controls, style changes applied
// to every selected cell with one undo entry, merging and unmerging, and
// autosum. Installed on SheetView.
import { esc } from '../../shell/kit.js';
import { TOOLBAR_SEP, selectOptions, toolButton } from '../../lib/markup.js';
import { cellAddress, cellKind } from './cells.js';
import { mergedRanges } from './exceljs_internals.js';
import { styleCssCache } from './style_css.js';
import { cellChange } from './undo.js';

/** Most cells one style change may touch. */
export const STYLE_LIMIT = 10000;

export const FONT_SIZES = [9, 10, 11, 12, 14, 16, 18, 20, 24];

export const NUMBER_FORMATS = [
  ['General', '通用格式'],
  ['#,##0', '千分位 (#,##0)'],
  ['#,##0.00', '小數兩位 (#,##0.00)'],
  ['0.00%', '百分比 (0.00%)'],
  ['"NT$"#,##0', '新台幣 (NT$#,##0)'],
  ['yyyy/mm/dd', '日期 (yyyy/mm/dd)'],
];

const THIN_BLACK = { style: 'thin', color: { argb: 'FF000000' } };

const SEP = TOOLBAR_SEP;
const act = (name, face, title) => toolButton('act', name, face, title);
const options = selectOptions;

export function toolbarMarkup() {
  return [
    act('undo', '↶', '復原 (Ctrl+Z)'),
    act('redo', '↷', '重做 (Ctrl+Y)'),
    SEP,
    `<select data-sel="size" title="字級"><option value="">字級</option>${options(FONT_SIZES.map((s) => [s, s]))}</select>`,
    act('bold', '<b>B</b>', '粗體 (Ctrl+B)'),
    act('italic', '<i>I</i>', '斜體 (Ctrl+I)'),
    act('underline', '<u>U</u>', '底線 (Ctrl+U)'),
    '<label class="color" title="文字色彩"><span style="border-bottom:3px solid #d00">A</span>'
      + '<input type="color" data-color="fg" value="#dc2626"></label>',
    '<label class="color" title="儲存格底色"><span style="background:#fef08a;color:#000;padding:0 3px;border-radius:2px">底</span>'
      + '<input type="color" data-color="bg" value="#fef08a"></label>',
    act('clear-bg', '⊘', '清除底色'),
    SEP,
    act('align-left', '⯇', '靠左'),
    act('align-center', '≡', '置中'),
    act('align-right', '⯈', '靠右'),
    act('wrap', '↵ 換行', '自動換行'),
    SEP,
    act('border-all', '田 框線', '所有框線'),
    act('border-none', '□ 無框', '清除框線'),
    act('merge', '⊞ 合併', '合併 / 取消合併儲存格'),
    SEP,
    `<select data-sel="numfmt" title="數值格式"><option value="">數值格式</option>${options(NUMBER_FORMATS)}</select>`,
    act('autosum', 'Σ 加總', '自動加總 (SUM)'),
    SEP,
    act('ins-row', '＋列', '在上方插入一列'),
    act('del-row', '－列', '刪除選取列'),
    act('ins-col', '＋欄', '在左側插入一欄'),
    act('del-col', '－欄', '刪除選取欄'),
  ].join('');
}

// Each changes a copy of one cell's style in place.
const font = (key, value) => (s) => { s.font = { ...s.font, [key]: value }; };
const align = (key, value) => (s) => { s.alignment = { ...s.alignment, [key]: value }; };

const STYLE_ACTIONS = {
  'clear-bg': () => (s) => { s.fill = { type: 'pattern', pattern: 'none' }; },
  'align-left': () => align('horizontal', 'left'),
  'align-center': () => align('horizontal', 'center'),
  'align-right': () => align('horizontal', 'right'),
  wrap: (view) => {
    const cell = view.activeCell();
    return align('wrapText', !(cell && cell.style && cell.style.alignment && cell.style.alignment.wrapText));
  },
  'border-all': () => (s) => { s.border = { top: { ...THIN_BLACK }, right: { ...THIN_BLACK }, bottom: { ...THIN_BLACK }, left: { ...THIN_BLACK } }; },
  'border-none': () => (s) => { s.border = {}; },
};

const hexArgb = (value) => `FF${value.replace('#', '').toUpperCase()}`;

/** The cells of a rectangle as they are: values, formats, whole styles, and the merges over it. */
function captureArea(ws, area) {
  const cells = [];
  for (let r = area.top; r <= area.bottom; r += 1) {
    for (let c = area.left; c <= area.right; c += 1) {
      const cell = ws.findCell(r, c);
      if (!cell) continue;
      const covered = cell.isMerged && cell.master !== cell;
      const change = cellChange(cell, r, c, true);
      if (covered) change.value = null;
      cells.push(change);
    }
  }
  const merges = mergedRanges(ws)
    .map((m) => m.model)
    .filter((m) => m.top <= area.bottom && m.bottom >= area.top && m.left <= area.right && m.right >= area.left)
    .map((m) => ({ top: m.top, left: m.left, bottom: m.bottom, right: m.right }));
  return { area, cells, merges };
}

/** Puts a rectangle back as `captureArea` found it. */
function restoreArea(ws, snap) {
  const { area } = snap;
  ws.unMergeCells(area.top, area.left, area.bottom, area.right);
  for (let r = area.top; r <= area.bottom; r += 1) {
    for (let c = area.left; c <= area.right; c += 1) {
      const cell = ws.findCell(r, c);
      if (cell) {
        cell.value = null;
        cell.style = {};
      }
    }
  }
  for (const ch of snap.cells) {
    const cell = ws.getCell(ch.r, ch.c);
    cell.value = ch.value == null ? null : structuredClone(ch.value);
    cell.style = structuredClone(ch.style || {});
  }
  for (const m of snap.merges) ws.mergeCellsWithoutStyle(m.top, m.left, m.bottom, m.right);
}

/** An undo entry that swaps a rectangle with what it held before, both ways. */
function areaEntry(ws, snap, sel) {
  return {
    sheet: ws,
    apply(view) {
      const now = captureArea(ws, snap.area);
      restoreArea(ws, snap);
      view.showMergeChange(ws, sel);
      return areaEntry(ws, now, sel);
    },
  };
}

export const toolbarMethods = {
  bindToolbar() {
    const bar = this.sbar;
    bar.innerHTML = toolbarMarkup();
    // the focus stays in the grid or the cell editor
    bar.addEventListener('mousedown', (e) => {
      if (e.target.closest('button')) e.preventDefault();
    });
    bar.addEventListener('click', (e) => {
      const b = e.target.closest('button[data-act]');
      if (!b) return;
      this.closeEditor(true);
      this.toolbarAction(b.dataset.act);
    });
    bar.addEventListener('change', (e) => {
      const sel = e.target.closest('select[data-sel]');
      if (!sel) return;
      const { value } = sel;
      if (value) {
        if (sel.dataset.sel === 'size') this.applyStyleToSel(font('size', Number(value)));
        else this.applyStyleToSel((s) => { s.numFmt = value; });
      }
      sel.value = '';
      this.scroller.focus({ preventScroll: true });
    });
    bar.addEventListener('input', (e) => {
      const input = e.target.closest('input[data-color]');
      if (!input) return;
      const argb = hexArgb(input.value);
      if (input.dataset.color === 'fg') this.applyStyleToSel(font('color', { argb }));
      else this.applyStyleToSel((s) => { s.fill = { type: 'pattern', pattern: 'solid', fgColor: { argb } }; });
    });
  },

  toolbarAction(name) {
    if (name === 'undo') this.undo();
    else if (name === 'redo') this.redo();
    else if (name === 'bold' || name === 'italic' || name === 'underline') this.toggleFontProp(name);
    else if (name === 'merge') this.toggleMerge();
    else if (name === 'autosum') this.autoSum();
    else if (/^(ins|del)-(row|col)$/.test(name)) this.spliceStructure(name);
    else if (STYLE_ACTIONS[name]) this.applyStyleToSel(STYLE_ACTIONS[name](this));
  },

  /**
   * Applies `change` (a function that edits one style record) to a copy of
   * the style of every selected cell in shown columns; one undo entry.
   */
  applyStyleToSel(change) {
    if (!this.editing) return;
    const n = this.normSel();
    if ((n.r2 - n.r1 + 1) * (n.c2 - n.c1 + 1) > STYLE_LIMIT) {
      this.ctx.toast('選取範圍過大，請縮小選取範圍再套用格式', 'info');
      return;
    }
    this.ensureRendered(n.r2);
    const ws = this.ws();
    const changes = [];
    for (let r = n.r1; r <= n.r2; r += 1) {
      for (const c of this.cols) {
        if (c < n.c1 || c > n.c2) continue;
        const cell = ws.getCell(r, c);
        changes.push(cellChange(cell, r, c, true));
        const old = cell.style;
        // a deep copy: records and their fonts and fills may be shared by other cells
        const style = structuredClone(old || {});
        change(style);
        cell.style = style;
        if (old) styleCssCache.delete(old);
        if (r > this.usedRows) this.usedRows = r;
      }
    }
    if (!changes.length) return;
    this.pushUndo({ sheet: ws, changes });
    this.ctx.setDirty(true);
    for (const ch of changes) this.repaint(ch.r, ch.c);
    this.applySel();
  },

  /** Bold, italic or underline: the opposite of the active cell's, on the whole selection. */
  toggleFontProp(name) {
    const cell = this.activeCell();
    const on = !(cell && cell.style && cell.style.font && cell.style.font[name]);
    this.applyStyleToSel(font(name, on));
  },

  /**
   * Unmerges every merged range the selection touches, or merges the
   * selection; asks first when merging would clear values. One undo entry.
   */
  async toggleMerge() {
    if (!this.editing) return;
    const n = this.normSel();
    const ws = this.ws();
    const sel = { r: n.r, c: n.c, r1: n.r1, c1: n.c1, r2: n.r2, c2: n.c2 };
    const touched = (this.merges || []).filter((m) => m.top <= n.r2 && m.bottom >= n.r1 && m.left <= n.c2 && m.right >= n.c1);
    const area = { top: n.r1, left: n.c1, bottom: n.r2, right: n.c2 };
    for (const m of touched) {
      area.top = Math.min(area.top, m.top);
      area.left = Math.min(area.left, m.left);
      area.bottom = Math.max(area.bottom, m.bottom);
      area.right = Math.max(area.right, m.right);
    }
    if (!touched.length && n.r1 === n.r2 && n.c1 === n.c2) {
      this.ctx.toast('請先拖曳選取多個儲存格再合併', 'info');
      return;
    }
    if (!touched.length) {
      let dropped = 0;
      for (let r = n.r1; r <= n.r2; r += 1) {
        for (let c = n.c1; c <= n.c2; c += 1) {
          const cell = ws.findCell(r, c);
          if ((r !== n.r1 || c !== n.c1) && cell && cell.value != null && cell.value !== '') dropped += 1;
        }
      }
      if (dropped) {
        const go = await this.ctx.modal({
          title: '合併儲存格',
          body: `<p>合併後只保留左上角儲存格（${esc(cellAddress(n.r1, n.c1))}）的內容，其他 ${dropped} 個儲存格的內容會被清除。</p><p>之後可用「復原」還原。</p>`,
          buttons: [{ label: '取消', value: false }, { label: '合併', value: true, primary: true }],
          dismissValue: false,
        });
        if (!go) return;
        // the dialog may have outlived a change of sheet or mode
        if (!this.editing || this.ws() !== ws) return;
      }
    }
    const before = captureArea(ws, area);
    try {
      if (touched.length) ws.unMergeCells(n.r1, n.c1, n.r2, n.c2);
      else {
        ws.mergeCellsWithoutStyle(n.r1, n.c1, n.r2, n.c2);
        // covered cells take their own copy of the anchor's style
        const anchor = ws.getCell(n.r1, n.c1);
        for (let r = n.r1; r <= n.r2; r += 1) {
          for (let c = n.c1; c <= n.c2; c += 1) if (r !== n.r1 || c !== n.c1) ws.getCell(r, c).style = structuredClone(anchor.style || {});
        }
      }
    } catch (e) {
      restoreArea(ws, before);
      this.ctx.toast((e && e.message) || '無法合併此範圍', 'error');
      return;
    }
    this.pushUndo(areaEntry(ws, before, sel));
    this.showMergeChange(ws, sel);
  },

  /** After a merge change or its undo: the sheet rebuilt, the selection as it was. */
  showMergeChange(ws, sel) {
    this.ctx.setDirty(true);
    const at = this.visibleSheets().indexOf(ws);
    if (at >= 0 && at !== this.wsIndex) {
      this.wsIndex = at;
      this.renderTabs();
    }
    this.recalc();
    this.renderSheet();
    this.sel = { ...sel };
    this.ensureRendered(sel.r2);
    this.applySel();
  },

  /** =SUM of the numbers right above the active cell, else of those to its left, else an editor with =SUM(). */
  autoSum() {
    if (!this.editing) return;
    const { r, c } = this.sel;
    const ws = this.ws();
    const isNumber = (row, col) => cellKind(ws.findCell(row, col)) === 'n';
    let t = r;
    while (t > 1 && isNumber(t - 1, c)) t -= 1;
    if (t < r) {
      this.setCells([{ r, c, text: `=SUM(${cellAddress(t, c)}:${cellAddress(r - 1, c)})` }]);
      return;
    }
    let l = c;
    while (l > 1 && isNumber(r, l - 1)) l -= 1;
    if (l < c) {
      this.setCells([{ r, c, text: `=SUM(${cellAddress(r, l)}:${cellAddress(r, c - 1)})` }]);
      return;
    }
    this.openEditor('=SUM()');
  },

  /** The pressed state of the font and alignment buttons, for the active cell. */
  updateToolbarState(cell) {
    if (this.sbar.hidden) return;
    const style = (cell && cell.style) || {};
    const f = style.font || {};
    const a = style.alignment || {};
    const on = {
      bold: !!f.bold, italic: !!f.italic, underline: !!f.underline,
      'align-left': a.horizontal === 'left', 'align-center': a.horizontal === 'center', 'align-right': a.horizontal === 'right',
      wrap: !!a.wrapText,
    };
    for (const [name, pressed] of Object.entries(on)) {
      const b = this.sbar.querySelector(`button[data-act="${name}"]`);
      if (b) b.classList.toggle('on', pressed);
    }
  },
};
