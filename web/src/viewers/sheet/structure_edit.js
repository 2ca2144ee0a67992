// Row and column insertion and deletion from the grid, each an undo entry.
// Installed on SheetView.
import { spliceSheet } from './structure.js';

/**
 * Performs a splice and answers its undo entry; the entry's inverse does
 * the splice again, so redo is the same edit made anew.
 */
function spliceEntry(view, ws, axis, at, count, pos) {
  const restore = spliceSheet(view.wb, ws, axis, at, count, { formulas: view.mayHaveFormulas() });
  const rows = (n) => (axis === 'row' ? { at, count: n } : null);
  return {
    sheet: ws,
    apply(v) {
      restore();
      v.showStructureChange(ws, pos, rows(-count));
      return {
        sheet: ws,
        apply(v2) {
          const again = spliceEntry(v2, ws, axis, at, count, pos);
          v2.showStructureChange(ws, pos, rows(count));
          return again;
        },
      };
    },
  };
}

export const structureMethods = {
  /** ins-row, del-row, ins-col or del-col at the selection. */
  spliceStructure(kind) {
    if (!this.editing) return;
    this.closeEditor(true);
    const n = this.normSel();
    // a column header selects the used rows of that column, a row header the
    // shown columns of that row: neither is a choice of rows (columns) to delete
    const whole = this.sel.whole;
    if (kind === 'del-row' && whole === 'col' && n.r1 === 1 && n.r2 === Math.max(this.usedRows, 1)) {
      this.ctx.toast('已選取整欄：要刪除列，請先選取那些列', 'info');
      return;
    }
    if (kind === 'del-col' && whole === 'row' && n.r1 === n.r2) {
      this.ctx.toast('已選取整列：要刪除欄，請先選取那些欄', 'info');
      return;
    }
    const op = {
      'ins-row': ['row', n.r1, 1],
      'del-row': ['row', n.r1, -(n.r2 - n.r1 + 1)],
      'ins-col': ['col', n.c1, 1],
      'del-col': ['col', n.c1, -(n.c2 - n.c1 + 1)],
    }[kind];
    if (!op) return;
    const ws = this.ws();
    const pos = { r: Math.max(1, n.r), c: Math.max(1, n.c) };
    this.pushUndo(spliceEntry(this, ws, ...op, pos));
    this.showStructureChange(ws, pos, op[0] === 'row' ? { at: op[1], count: op[2] } : null);
  },

  /**
   * After rows or columns moved (or moved back): every formula again, the
   * sheet rebuilt where it was; `rows` ({at, count}) says which rows moved,
   * when it was rows, so that the columns need not be built again.
   */
  showStructureChange(ws, pos, rows = null) {
    this.ctx.setDirty(true);
    this.recalc();
    const at = this.visibleSheets().indexOf(ws);
    if (at < 0) return;
    const switching = at !== this.wsIndex;
    if (switching) {
      this.wsIndex = at;
      this.renderTabs();
    }
    const { scrollTop, scrollLeft } = this.scroller;
    if (rows && !switching) this.showRowsMoved(rows.at, rows.count);
    else this.renderSheet(switching ? null : { scrollTop, scrollLeft });
    this.moveTo(pos.r, pos.c);
  },
};
