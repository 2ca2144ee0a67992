// Edit mode, the in-cell editor, the formula bar's input, and the writing of
// typed texts into cells with their undo entry, recalculation and repaint.
// Installed on SheetView.
import { el } from '../../shell/kit.js';
import { cellAddress, setCellStyle } from './cells.js';
import { cellEditText } from './format.js';
import { formulaInputProblem, parseCellInput } from './input.js';
import { Recalculator } from './recalc.js';
import { cellChange } from './undo.js';

const EDITOR_MAX_W = 600;

/** The editor takes the cell's look, but keeps its own border. */
function withoutBorders(cssText) {
  return cssText.split(';').map((d) => d.trim()).filter((d) => d && !/^border/i.test(d)).join(';');
}

/** @typedef {{el: HTMLTextAreaElement, r: number, c: number, ws: object}} CellEditorState */

export const editMethods = {
  setEditing(on) {
    this.editing = !!on;
    this.sbar.hidden = !this.editing;
    this.fbInput.readOnly = !this.editing;
    this.root.classList.toggle('editing', this.editing);
    if (!this.editing) this.closeEditor(true);
    else if (this.totalRows < this.usedRows + 50) {
      this.totalRows = this.usedRows + 50;
      this.layoutRows();
      this.placeWindow(this.winStart, this.winEnd);
      this.markSel();
    }
    this.renderTabs();
    this.updateToolbarState(this.ws().findCell(this.sel.r, this.sel.c));
  },

  /** Turns edit mode on from inside the grid, and lets the shell know. */
  enterEditing() {
    if (this.editing) return;
    this.setEditing(true);
    this.ctx.refresh();
  },

  openEditor(text) {
    this.enterEditing();
    this.closeEditor(false);
    // scrolling may build other rows: the cell's element is looked up after it
    this.ensureRendered(this.sel.r);
    this.scrollToCell(this.sel.r, this.sel.c);
    this.markSel();
    const td = this.tdAt(this.sel.r, this.sel.c);
    if (!td) return;
    // a merged range is edited at its anchor
    const r = Number(td.dataset.r);
    const c = Number(td.dataset.c);
    const ws = this.ws();
    const area = el('textarea', 'cell-editor');
    area.spellcheck = false;
    area.value = text ?? cellEditText(ws.findCell(r, c));
    const minW = td.offsetWidth;
    const minH = td.offsetHeight;
    area.style.cssText = `left:${td.offsetLeft + this.table.offsetLeft}px;top:${td.offsetTop + this.table.offsetTop}px;`
      + `min-width:${minW}px;width:${minW}px;height:${minH}px;${withoutBorders(td.style.cssText)}`;
    this.wrap.append(area);
    const state = { el: area, r, c, ws };
    this.editor = state;
    const fit = () => {
      area.style.width = `${minW}px`;
      area.style.width = `${Math.min(EDITOR_MAX_W, Math.max(minW, area.scrollWidth + 4))}px`;
      area.style.height = `${minH}px`;
      area.style.height = `${Math.max(minH, area.scrollHeight)}px`;
    };
    fit();
    area.addEventListener('keydown', (e) => this.onEditorKey(e, state));
    area.addEventListener('input', () => {
      this.fbInput.value = area.value;
      fit();
    });
    area.addEventListener('blur', () => {
      setTimeout(() => {
        if (this.editor === state) this.closeEditor(true);
      }, 0);
    });
    area.focus({ preventScroll: true });
    area.setSelectionRange(area.value.length, area.value.length);
    this.fbInput.value = area.value;
  },

  onEditorKey(e, state) {
    e.stopPropagation();
    // Enter also confirms an input method's candidate; that is not a commit
    if (e.isComposing || e.keyCode === 229) return;
    const area = state.el;
    if (e.key === 'Enter' && e.altKey) {
      e.preventDefault();
      area.setRangeText('\n', area.selectionStart, area.selectionEnd, 'end');
      area.dispatchEvent(new Event('input'));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (this.commitEditor()) this.leaveTo(state.r + (e.shiftKey ? -1 : 1), state.c);
    } else if (e.key === 'Tab') {
      e.preventDefault();
      if (this.commitEditor()) this.leaveTo(state.r, this.stepCol(state.c, e.shiftKey ? -1 : 1));
    } else if (e.key === 'Escape') {
      e.preventDefault();
      this.closeEditor(false);
      this.applySel();
      this.scroller.focus({ preventScroll: true });
    }
  },

  leaveTo(r, c) {
    this.moveTo(r, c);
    this.scroller.focus({ preventScroll: true });
  },

  /**
   * Enter and Tab: a text the engine cannot read keeps the editor open so
   * the user can mend it; answers whether the editor was closed.
   */
  commitEditor() {
    const problem = this.editor && this.inputProblem(this.editor);
    if (problem) {
      this.ctx.toast(problem, 'error', 5000);
      return false;
    }
    this.closeEditor(true);
    return true;
  },

  /** Why the editor's text cannot be written, or null. */
  inputProblem(state) {
    const text = state.el.value;
    if (text === cellEditText(state.ws.findCell(state.r, state.c))) return null;
    return formulaInputProblem(text);
  },

  closeEditor(commit) {
    const state = this.editor;
    if (!state) return;
    this.editor = null;
    state.el.remove();
    if (!commit || state.ws !== this.ws()) return;
    const text = state.el.value;
    if (text === cellEditText(state.ws.findCell(state.r, state.c))) return;
    const problem = formulaInputProblem(text);
    if (problem) {
      this.ctx.toast(problem, 'error', 5000);
      this.applySel();
      return;
    }
    this.setCells([{ r: state.r, c: state.c, text }]);
  },

  /** Writes typed texts into cells of the shown sheet: one undo entry, then recalculation. */
  setCells(entries) {
    if (!entries.length) return;
    const ws = this.ws();
    const changes = [];
    for (const { r, c, text } of entries) {
      const cell = ws.getCell(r, c);
      changes.push(cellChange(cell, r, c));
      const parsed = parseCellInput(text);
      cell.value = parsed.value;
      if (parsed.numFmt && (!cell.numFmt || cell.numFmt === 'General')) setCellStyle(cell, 'numFmt', parsed.numFmt);
      if (r > this.usedRows) this.usedRows = r;
      if (c > this.usedCols) this.usedCols = c;
    }
    this.pushUndo({ sheet: ws, changes });
    this.afterChange(entries.map(({ r, c }) => ({ r, c })), ws);
  },

  /** After cells of a sheet (the shown one unless named) changed. */
  afterChange(positions, ws = this.ws()) {
    this.ctx.setDirty(true);
    const changed = this.recalc(positions.map(({ r, c }) => ({ sheet: ws, row: r, col: c })));
    const shown = this.ws();
    if (ws === shown) for (const p of positions) this.repaint(p.r, p.c);
    for (const p of changed) if (p.sheet === shown) this.repaint(p.row, p.col);
    this.applySel();
  },

  /**
   * Recalculates what depends on the changed cells ({sheet, row, col}), or,
   * with none given, every formula of the workbook (after rows, columns or
   * sheets moved). Answers the formula cells whose result changed.
   */
  recalc(changed) {
    return this.formulaEngine().recalc(changed);
  },

  /** Whether a formula of the workbook may need rewriting or evaluating (false: none anywhere). */
  mayHaveFormulas() {
    return this.formulaEngine().mayHaveFormulas();
  },

  formulaEngine() {
    if (!this.recalculator) {
      this.recalculator = new Recalculator(this.wb, {
        sheetByName: (name) => this.sheetByName(name),
        onCircular: (cells) => this.ctx.toast(circularText(cells), 'error', 6000),
      });
    }
    return this.recalculator;
  },

  bindFormulaBar() {
    const input = this.fbInput;
    input.addEventListener('dblclick', () => {
      if (this.editing) return;
      this.enterEditing();
      input.focus();
    });
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        if (!this.editing) return;
        const { r, c } = this.sel;
        const text = input.value;
        if (text !== cellEditText(this.activeCell())) {
          const problem = formulaInputProblem(text);
          if (problem) {
            this.ctx.toast(problem, 'error', 5000);
            return;
          }
          this.setCells([{ r, c, text }]);
        }
        this.leaveTo(r + 1, c);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        this.applySel();
        this.scroller.focus({ preventScroll: true });
      }
    });
  },
};

function circularText(cells) {
  const names = cells.slice(0, 5).map((p) => `${p.sheet.name}!${cellAddress(p.row, p.col)}`);
  const more = cells.length > 5 ? ` 等 ${cells.length} 個儲存格` : '';
  return `公式有循環參照（${names.join('、')}${more}），這些儲存格無法計算，顯示為錯誤值。`;
}
