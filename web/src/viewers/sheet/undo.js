// Undo and redo of a sheet view. Two shapes of entry share the stacks:
//
//   cell entry    { sheet, changes: CellChange[] }
//   custom entry  { sheet, apply(view) }  (rows, columns, merges, sheets)
//
// `sheet` is the Worksheet object itself, not its name, so that a rename
// does not send an entry to another sheet; an entry whose sheet has left the
// workbook is dropped when it is reached. A custom entry may name no sheet
// (null). A change that brings a deleted sheet back should put the same
// Worksheet object back into the workbook, so the entries below it still
// find it.
//
// `apply` performs the undo (or the redo), repaints what it changed, and
// answers the inverse entry (any shape) for the other stack, or null.
import { formulaResult, isFormulaValue, setCellStyle } from './cells.js';

export const UNDO_LIMIT = 200;

/**
 * @typedef {object} CellChange
 * @property {number} r
 * @property {number} c
 * @property {any} value  the cell's value before the change (a copy)
 * @property {string|undefined} numFmt  its number format before the change
 * @property {object} [style]  its whole style before the change; only in style changes
 */

/**
 * @typedef {{sheet: object, changes: CellChange[]}} CellUndoEntry
 * @typedef {{sheet: object|null, apply: (view: object) => (SheetUndoEntry|null)}} CustomUndoEntry
 * @typedef {CellUndoEntry|CustomUndoEntry} SheetUndoEntry
 */

/**
 * A copy of a cell's value. A formula keeps its stored result, which the
 * model's value record leaves out when it is false, 0 or empty text.
 */
export function copyValue(cell) {
  const v = cell.value;
  if (v == null) return null;
  if (isFormulaValue(v)) {
    const copy = structuredClone(v);
    const result = formulaResult(cell);
    if (result !== undefined) copy.result = structuredClone(result);
    return copy;
  }
  return typeof v === 'object' ? structuredClone(v) : v;
}

/** What a cell holds now, recorded before it changes. */
export function cellChange(cell, r, c, withStyle = false) {
  const change = { r, c, value: copyValue(cell), numFmt: cell.numFmt };
  if (withStyle) change.style = structuredClone(cell.style || {});
  return change;
}

/** Puts a recorded state back into a cell. */
function restore(cell, change) {
  cell.value = change.value == null ? null : structuredClone(change.value);
  if (change.style) cell.style = structuredClone(change.style);
  else if (change.numFmt) setCellStyle(cell, 'numFmt', change.numFmt);
}

/** Applies a cell entry to its sheet; answers the inverse entry. */
function applyCellEntry(entry) {
  const ws = entry.sheet;
  const inverse = { sheet: ws, changes: [] };
  for (const change of entry.changes) {
    const cell = ws.getCell(change.r, change.c);
    inverse.changes.push(cellChange(cell, change.r, change.c, !!change.style));
    restore(cell, change);
  }
  return inverse;
}

/** Installed on SheetView. */
export const undoMethods = {
  /** A new user action: on the undo stack (the oldest dropped beyond the limit); redo is emptied. */
  pushUndo(entry) {
    this.undoStack.push(entry);
    while (this.undoStack.length > UNDO_LIMIT) this.undoStack.shift();
    this.redoStack.length = 0;
  },

  /** Undo: (undoStack, redoStack); redo: (redoStack, undoStack). */
  undoRedo(from, to) {
    // an open editor's text is an action of its own, before this one
    this.closeEditor(true);
    const entry = from.pop();
    if (!entry) return;
    if (entry.sheet && !this.wb.worksheets.includes(entry.sheet)) return;
    if (typeof entry.apply === 'function') {
      const inverse = entry.apply(this);
      if (inverse) to.push(inverse);
      this.ctx.setDirty(true);
      return;
    }
    const inverse = applyCellEntry(entry);
    to.push(inverse);
    const ws = entry.sheet;
    const shownAt = this.visibleSheets().indexOf(ws);
    if (shownAt >= 0 && shownAt !== this.wsIndex) {
      this.wsIndex = shownAt;
      this.renderTabs();
      this.renderSheet();
    }
    const positions = entry.changes.map((ch) => ({ r: ch.r, c: ch.c }));
    this.afterChange(positions, ws);
    const first = entry.changes[0];
    if (first && ws === this.ws()) this.moveTo(first.r, first.c);
  },

  undo() {
    this.undoRedo(this.undoStack, this.redoStack);
  },

  redo() {
    this.undoRedo(this.redoStack, this.undoStack);
  },
};
