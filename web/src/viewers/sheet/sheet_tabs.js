// The sheet tabs' commands: the settings dialog (rename, delete) on a double
// click, and the add tab. Installed on SheetView.
import { esc } from '../../shell/kit.js';
import { removeSheet, renameSheet } from './structure.js';

export const SHEET_NAME_MAX = 31;
const NEW_SHEET_PREFIX = '工作表';

/** A typed name as a sheet may bear it: 31 characters, and no : \ / ? * [ ]. */
export function cleanSheetName(text) {
  return Array.from(text).slice(0, SHEET_NAME_MAX).join('').replace(/[:\\/?*[\]]/g, '_');
}

/** 工作表 and the first free number from the count of sheets plus one. */
export function newSheetName(wb) {
  const taken = new Set(wb.worksheets.map((s) => s.name.toLowerCase()));
  let n = wb.worksheets.length + 1;
  while (taken.has(`${NEW_SHEET_PREFIX}${n}`.toLowerCase())) n += 1;
  return `${NEW_SHEET_PREFIX}${n}`;
}

/** Deletes a sheet and answers the undo entry that brings it back (its redo deletes it again). */
function removalEntry(view, ws) {
  const index = view.visibleSheets().indexOf(ws);
  const restore = removeSheet(view.wb, ws);
  return {
    sheet: null,
    apply(v) {
      restore();
      v.showSheet(ws);
      return {
        sheet: ws,
        apply(v2) {
          const again = removalEntry(v2, ws);
          v2.showAfterRemoval(index);
          return again;
        },
      };
    },
  };
}

export const sheetTabMethods = {
  bindSheetTabs() {
    this.tabs.addEventListener('dblclick', (e) => {
      const b = e.target.closest('button[data-i]');
      if (!b) return;
      this.enterEditing();
      this.editSheetTab(Number(b.dataset.i));
    });
  },

  /** The settings dialog of a visible sheet: rename or delete it. */
  async editSheetTab(index) {
    if (!this.editing) return;
    const visible = this.visibleSheets();
    const ws = visible[index];
    if (!ws) return;
    const buttons = [];
    if (visible.length > 1) buttons.push({ label: '刪除此工作表', value: 'delete', danger: true });
    buttons.push({ label: '取消', value: null });
    buttons.push({
      label: '儲存名稱',
      primary: true,
      value: (body) => ({ rename: body.querySelector('#sh-name').value.trim() }),
    });
    const answer = await this.ctx.modal({
      title: '工作表設定',
      body: '<label class="sh-name-label" for="sh-name">工作表名稱</label>'
        + `<input type="text" id="sh-name" class="sh-name" spellcheck="false" value="${esc(ws.name)}">`,
      buttons,
      onMount: (body, end) => {
        const input = body.querySelector('#sh-name');
        input.addEventListener('keydown', (e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            end({ rename: input.value.trim() });
          }
        });
        setTimeout(() => {
          input.focus();
          input.select();
        }, 0);
      },
    });
    if (!answer || !this.wb.worksheets.includes(ws)) return;
    if (answer === 'delete') this.deleteSheet(ws);
    else if (answer.rename) this.renameSheetTo(ws, answer.rename);
  },

  renameSheetTo(ws, text) {
    if (text === ws.name) return;
    const name = cleanSheetName(text);
    // a name taken ignoring letter case, this sheet's own included: as typed, or once cleaned
    if (this.sheetByName(text) || (name !== ws.name && this.sheetByName(name))) {
      this.ctx.toast('已有同名工作表', 'error');
      return;
    }
    try {
      renameSheet(this.wb, ws, name);
    } catch {
      // the model refuses an apostrophe at either end and History: nothing changes
      return;
    }
    this.ctx.setDirty(true);
    this.renderTabs();
    this.ctx.refresh();
  },

  deleteSheet(ws) {
    if (this.visibleSheets().length <= 1) return;
    this.closeEditor(true);
    const index = this.visibleSheets().indexOf(ws);
    // known while the sheet's formulas are still there: its undo brings them back
    this.mayHaveFormulas();
    this.pushUndo(removalEntry(this, ws));
    this.showAfterRemoval(index);
  },

  /** After a sheet left: the one before its place is shown (or the first). */
  showAfterRemoval(index) {
    this.ctx.setDirty(true);
    this.recalc();
    const count = this.visibleSheets().length;
    this.wsIndex = Math.max(0, Math.min(this.wsIndex > index ? this.wsIndex - 1 : this.wsIndex, count - 1));
    this.renderTabs();
    this.renderSheet();
  },

  /** Shows a sheet that came back (or any sheet an undo changed). */
  showSheet(ws) {
    this.ctx.setDirty(true);
    this.recalc();
    const at = this.visibleSheets().indexOf(ws);
    if (at >= 0) this.wsIndex = at;
    this.renderTabs();
    this.renderSheet();
  },

  /** The add tab: a new empty sheet at the end, shown. */
  addSheet() {
    if (!this.editing) return;
    this.closeEditor(true);
    this.wb.addWorksheet(newSheetName(this.wb));
    this.wsIndex = this.visibleSheets().length - 1;
    this.ctx.setDirty(true);
    this.renderTabs();
    this.renderSheet();
  },
};
