// Copy, cut, paste and delete of the selection, as tab-separated text with
// CR LF between rows. Installed on SheetView.
import { cellDisplayText } from './format.js';

/** Larger pastes are refused: the page would stall on them for minutes. */
export const PASTE_LIMIT = 1000000;

/**
 * Tab-separated text into rows of fields. A field that begins with a double
 * quote runs to the closing quote, tabs and line breaks included; two double
 * quotes inside stand for one.
 * @param {string} text
 * @returns {string[][]}
 */
export function parseTsv(text) {
  let t = String(text).replace(/\r\n?/g, '\n');
  if (t.endsWith('\n')) t = t.slice(0, -1);
  if (t === '') return [];
  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < t.length; i += 1) {
    const ch = t[i];
    if (quoted) {
      if (ch !== '"') field += ch;
      else if (t[i + 1] === '"') {
        field += '"';
        i += 1;
      } else quoted = false;
    } else if (ch === '"' && field === '') quoted = true;
    else if (ch === '\t') {
      row.push(field);
      field = '';
    } else if (ch === '\n') {
      row.push(field);
      rows.push(row);
      row = [];
      field = '';
    } else field += ch;
  }
  row.push(field);
  rows.push(row);
  return rows;
}

function tsvField(text) {
  return /[\t\n"]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/** A covered cell of a merged range stands for its anchor. */
function shownCell(cell) {
  return cell && cell.isMerged ? cell.master : cell;
}

export const clipboardMethods = {
  /** The selection as tab-separated text, hidden columns included. */
  copySelection() {
    const n = this.normSel();
    const ws = this.ws();
    const last = Math.min(n.r2, Math.max(this.usedRows, n.r1));
    const lines = [];
    for (let r = n.r1; r <= last; r += 1) {
      const row = ws.findRow(r);
      const fields = [];
      for (let c = n.c1; c <= n.c2; c += 1) fields.push(tsvField(cellDisplayText(shownCell(row ? row.findCell(c) : null))));
      lines.push(fields.join('\t'));
    }
    return lines.join('\r\n');
  },

  /** Empties the selected values (formats and styles stay) with one undo entry. */
  clearSelection() {
    const n = this.normSel();
    const ws = this.ws();
    const entries = [];
    for (let r = n.r1; r <= Math.min(n.r2, this.usedRows); r += 1) {
      const row = ws.findRow(r);
      if (!row) continue;
      for (let c = n.c1; c <= Math.min(n.c2, row.cellCount); c += 1) {
        const cell = row.findCell(c);
        if (cell && cell.value != null && shownCell(cell) === cell) entries.push({ r, c, text: '' });
      }
    }
    if (entries.length) this.setCells(entries);
  },

  /**
   * Columns for a pasted row from column c: c, then each next column the
   * sheet does not hide, up to the grid's widest; fewer than asked when the
   * grid ends first.
   */
  pasteColumns(ws, c, count) {
    const out = [];
    for (let k = c; out.length < count && k <= this.maxCols; k += 1) {
      if (k === c || !ws.getColumn(k).hidden) out.push(k);
    }
    return out;
  },

  pasteText(text) {
    const rows = parseTsv(text);
    if (!rows.length) return;
    let fields = 0;
    let widest = 0;
    for (const row of rows) {
      fields += row.length;
      widest = Math.max(widest, row.length);
    }
    if (fields > PASTE_LIMIT) {
      this.ctx.toast(`貼上的內容有 ${fields.toLocaleString('en-US')} 個儲存格，超過上限 ${PASTE_LIMIT.toLocaleString('en-US')} 個；請分批貼上。`, 'error', 6000);
      return;
    }
    const { r, c } = this.sel;
    const ws = this.ws();
    const cols = this.pasteColumns(ws, c, widest);
    const dropped = fields - rows.reduce((sum, row) => sum + Math.min(row.length, cols.length), 0);
    const entries = [];
    rows.forEach((row, i) => {
      for (let j = 0; j < row.length && j < cols.length; j += 1) entries.push({ r: r + i, c: cols[j], text: row[j] });
    });
    const lastCol = cols[cols.length - 1];
    const grows = lastCol > this.lastShownCol();
    // the rows below grow into the sheet; the view stays at the pasted corner
    this.growRows(r + rows.length);
    this.setCells(entries);
    // the grid shows its columns as of the last build; wider pastes rebuild it
    if (grows) this.rebuildKeepingView();
    this.sel = { r, c, r1: r, c1: c, r2: r + rows.length - 1, c2: Math.min(this.maxCols, c + widest - 1) };
    this.applySel();
    if (dropped) this.ctx.toast(`貼上的內容超出最後一欄（${this.maxCols} 欄），已略過 ${dropped} 個欄位。`, 'info', 5000);
  },

  bindClipboard() {
    const focused = () => document.activeElement === this.scroller;
    this.onCopy = (e) => {
      if (!focused()) return;
      e.preventDefault();
      e.clipboardData.setData('text/plain', this.copySelection());
    };
    this.onCut = (e) => {
      if (!focused()) return;
      e.preventDefault();
      e.clipboardData.setData('text/plain', this.copySelection());
      if (this.editing) this.clearSelection();
    };
    this.onPaste = (e) => {
      if (!focused()) return;
      e.preventDefault();
      if (!this.editing) this.ctx.toast('請先進入編輯模式再貼上', 'info');
      else this.pasteText(e.clipboardData.getData('text/plain'));
    };
    document.addEventListener('copy', this.onCopy);
    document.addEventListener('cut', this.onCut);
    document.addEventListener('paste', this.onPaste);
  },
};
