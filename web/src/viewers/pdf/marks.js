// Marks on the pages: the armed tools, the overlay elements with their
// controls, the pointer gestures that place, move and resize marks, and the
// keys. Every change is a command of the document's history; selecting a
// mark changes nothing.
import { esc } from '../../shell/kit.js';
import { isMac } from '../../shell/native.js';
import {
  CLICK_RECT, clamp, copyItems, placePicture, placeText, gestureGeometry, screenAspect,
} from './marks_model.js';
import { addMarkCommand, removeMarkCommand, changeMarkCommand, pickFields } from './document_model.js';
import { renderTextToPng } from './text_png.js';
import { promptText } from './text_prompt.js';

const PLACED_TOAST = '已放置簽名！可拖曳微調位置、拉動右下角縮放大小，完成後按「儲存」寫入 PDF';

/** The rectangle tools by their toolbar action. */
const RECT_TOOLS = {
  highlight: {
    fill: 'rgba(250, 204, 21, 0.42)', pdfRgb: [0.98, 0.82, 0.08], pdfAlpha: 0.4,
    hint: '在頁面上按住滑鼠拖曳框選要畫螢光筆的範圍',
  },
  whiteout: {
    fill: '#ffffff', pdfRgb: [1, 1, 1], pdfAlpha: 1,
    hint: '在頁面上按住滑鼠拖曳白色遮罩覆蓋舊內容',
  },
};

function isTyping(target) {
  return !!target?.closest?.('input, textarea, select, [contenteditable=""], [contenteditable="true"]');
}

/** The element of one mark, placed by its fractions. */
function markElement(item, selected) {
  const box = document.createElement('div');
  box.className = `pdf-item kind-${item.kind}${selected ? ' selected' : ''}`;
  box.dataset.id = String(item.id);
  placeElement(box, item);
  if (item.kind === 'rect') {
    box.style.background = item.fill;
  } else {
    const img = document.createElement('img');
    img.src = item.dataUrl;
    img.alt = '';
    img.draggable = false;
    box.append(img);
  }
  const edit = item.kind === 'text' ? '<button type="button" data-iedit title="修改文字">✎</button>' : '';
  box.insertAdjacentHTML('beforeend', `<div class="pdf-item-ctrls">${edit}`
    + '<button type="button" data-idup title="複製一個">⧉</button>'
    + '<button type="button" data-idel title="刪除此物件">✕</button></div>'
    + '<div class="pdf-item-resize" title="拖曳調整大小"></div>');
  return box;
}

function placeElement(box, { xPct, yPct, wPct, hPct }) {
  box.style.left = `${xPct * 100}%`;
  box.style.top = `${yPct * 100}%`;
  box.style.width = `${wPct * 100}%`;
  box.style.height = `${hPct * 100}%`;
}

/** The fields a gesture changes. */
const GEOMETRY = { xPct: 0, yPct: 0, wPct: 0, hPct: 0 };

export class MarksPart {
  /**
   * @param {object} parts
   * @param {object} parts.view  the PdfView: its pages, pages container, toolbar, banner and ghost
   * @param {import('./document_model.js').PdfDocumentModel} parts.model
   * @param {import('./history.js').CommandHistory} parts.history
   * @param {object} parts.ctx  the tab's TabContext
   */
  constructor({ view, model, history, ctx }) {
    Object.assign(this, { view, model, history, ctx });
    this.selectedId = null;
    /** @type {object|null} the armed PendingTool */
    this.pendingTool = null;
    this.drag = null;
    this.markedPages = new Set();
  }

  /** Arms the tool of a toolbar button. */
  armTool(act) {
    if (act === 'check-stamp') {
      const png = renderTextToPng('✓', 22, '#111827', true);
      this.setPendingTool({ type: 'place-item', hint: '點擊 PDF 核取方塊位置即可精準打勾 (✓)', payload: { kind: 'image', ...png } });
    } else if (act === 'add-text') {
      this.setPendingTool({ type: 'place-text', hint: '點擊 PDF 上要填寫文字的精確位置' });
    } else if (RECT_TOOLS[act]) {
      if (this.pendingTool?.sub === act) this.setPendingTool(null);
      else this.setPendingTool({ type: 'draw-rect', sub: act, ...RECT_TOOLS[act], pdfRgb: [...RECT_TOOLS[act].pdfRgb] });
    }
  }

  /** @param {object|null} tool  a PendingTool, or null to disarm */
  setPendingTool(tool) {
    const { view } = this;
    this.pendingTool = tool;
    for (const sub of Object.keys(RECT_TOOLS)) {
      view.pbar.querySelector(`[data-act="${sub}"]`).classList.toggle('on', tool?.sub === sub);
    }
    if (tool) {
      view.ensureEditing();
      view.pagesWrap.dataset.cursor = tool.type;
      view.banner.innerHTML = `<span>🎯 ${esc(tool.hint)}</span>`
        + '<button type="button" class="btn small" data-cancel-tool>取消 (Esc)</button>';
      view.banner.hidden = false;
    } else {
      view.banner.hidden = true;
      view.banner.replaceChildren();
      view.ghost.hidden = true;
      view.pagesWrap.dataset.cursor = '';
    }
  }

  /** Leaving edit mode disarms the tool and clears the selection. */
  leaveEditing() {
    this.setPendingTool(null);
    this.selectedId = null;
    this.render();
  }

  clearSelection() {
    this.selectedId = null;
  }

  /** Shows `id` as the selected mark; a selection is no change of the document. */
  select(id) {
    if (this.selectedId === id) return;
    this.selectedId = id;
    this.render();
  }

  /** Rebuilds the mark elements of every page that has or had marks. */
  render() {
    const { pageViews } = this.view;
    const pages = new Set(this.markedPages);
    for (const item of this.model.items) pages.add(item.pageIndex);
    for (const index of pages) pageViews[index]?.overlayEl.replaceChildren();
    this.markedPages = new Set();
    for (const item of this.model.items) {
      const pv = pageViews[item.pageIndex];
      if (!pv) continue;
      pv.overlayEl.append(markElement(item, item.id === this.selectedId));
      this.markedPages.add(item.pageIndex);
    }
  }

  /** Redraws the marks and lets the tab show their count (the history calls it after every change). */
  changed() {
    this.render();
    this.ctx.refresh();
  }

  /** A new mark, added as one command and selected. */
  add(fields) {
    const item = this.model.newMark(fields);
    if (!this.history.run(addMarkCommand(this.model, item))) return null;
    this.select(item.id);
    return item;
  }

  remove(item) {
    if (this.history.locked) return;
    if (this.selectedId === item.id) this.selectedId = null;
    this.history.run(removeMarkCommand(this.model, item));
  }

  /** @returns {Promise<{text: string, fontSize: number, color: string}|null>} */
  promptTextModal(text = '', size = 14, color = '#111827') {
    return promptText(this.ctx, text, size, color);
  }

  bind() {
    const { view } = this;
    view.banner.addEventListener('click', (e) => {
      if (e.target.closest('[data-cancel-tool]')) this.setPendingTool(null);
    });
    view.pagesWrap.addEventListener('pointerdown', (e) => this.onPress(e));
    view.pagesWrap.addEventListener('pointermove', (e) => this.moveGhost(e));
    view.pagesWrap.addEventListener('pointerleave', () => { view.ghost.hidden = true; });
    this.onPointerMove = (e) => this.onGestureMove(e);
    this.onPointerUp = () => this.endGesture();
    this.onKeyDown = (e) => this.onKey(e);
    window.addEventListener('pointermove', this.onPointerMove);
    window.addEventListener('pointerup', this.onPointerUp);
    window.addEventListener('keydown', this.onKeyDown);
  }

  unbind() {
    window.removeEventListener('pointermove', this.onPointerMove);
    window.removeEventListener('pointerup', this.onPointerUp);
    window.removeEventListener('keydown', this.onKeyDown);
  }

  moveGhost(e) {
    const { view } = this;
    const tool = this.pendingTool;
    const onPage = e.target.closest?.('.pdf-page');
    if (tool?.type !== 'place-item' || !onPage || this.drag) {
      view.ghost.hidden = true;
      return;
    }
    const { payload } = tool;
    const { ghost } = view;
    const zoom = parseFloat(view.pagesWrap.style.zoom) || 1;
    const box = view.pagesWrap.getBoundingClientRect();
    if (ghost.dataset.src !== payload.dataUrl) {
      const img = document.createElement('img');
      img.src = payload.dataUrl;
      img.alt = '';
      ghost.replaceChildren(img);
      ghost.dataset.src = payload.dataUrl;
    }
    ghost.style.width = `${payload.wCss}px`;
    ghost.style.height = `${payload.hCss}px`;
    ghost.style.left = `${(e.clientX - box.left) / zoom - payload.wCss / 2}px`;
    ghost.style.top = `${(e.clientY - box.top) / zoom - payload.hCss / 2}px`;
    ghost.hidden = false;
  }

  onPress(e) {
    if (e.button !== 0) return;
    const { view } = this;
    // Presses prevent the default focus change; the keys then belong to this view, not to a field left behind.
    view.scroller.focus({ preventScroll: true });
    // A page operation is rewriting the pages under the pointer.
    if (this.history.locked) {
      e.preventDefault();
      return;
    }
    const itemEl = e.target.closest('.pdf-item');
    if (itemEl && !this.pendingTool) {
      this.pressMark(e, itemEl);
      return;
    }
    const pageEl = e.target.closest('.pdf-page');
    const pv = pageEl && view.pageViews[Number(pageEl.dataset.page) - 1];
    if (!pv) {
      this.select(null);
      return;
    }
    const rect = pv.overlayEl.getBoundingClientRect();
    const fx = clamp((e.clientX - rect.left) / rect.width, 0, 1);
    const fy = clamp((e.clientY - rect.top) / rect.height, 0, 1);
    const tool = this.pendingTool;
    const pageIndex = pv.pageNumber - 1;
    if (tool?.type === 'place-item') {
      e.preventDefault();
      this.add({ pageIndex, kind: tool.payload.kind, dataUrl: tool.payload.dataUrl, ...placePicture(tool.payload, pv, fx, fy) });
      this.setPendingTool(null);
      this.ctx.toast(PLACED_TOAST, 'success', 4200);
    } else if (tool?.type === 'place-text') {
      e.preventDefault();
      this.setPendingTool(null);
      this.placeTextAt(pv, fx, fy);
    } else if (tool?.type === 'draw-rect') {
      e.preventDefault();
      // The rectangle's drag belongs to the command that adds it: one step.
      const item = this.add({
        pageIndex, kind: 'rect', fill: tool.fill, pdfRgb: [...tool.pdfRgb], pdfAlpha: tool.pdfAlpha,
        xPct: fx, yPct: fy, wPct: CLICK_RECT, hPct: CLICK_RECT,
      });
      if (item) this.drag = { mode: 'draw-rect', item, rect, startX: fx, startY: fy };
    } else {
      this.select(null);
    }
  }

  async placeTextAt(pv, fx, fy) {
    const entered = await this.promptTextModal('', 14, '#111827');
    if (!entered || !entered.text.trim()) return;
    const png = renderTextToPng(entered.text, entered.fontSize, entered.color, false);
    // The page may have gone while the dialog was open.
    if (this.view.pageViews[pv.pageNumber - 1] !== pv) return;
    this.add({
      pageIndex: pv.pageNumber - 1, kind: 'text', text: entered.text, fontSize: entered.fontSize, color: entered.color,
      dataUrl: png.dataUrl, ...placeText(png, pv, fx, fy),
    });
  }

  pressMark(e, itemEl) {
    const item = this.model.findMark(Number(itemEl.dataset.id));
    if (!item) return;
    this.view.ensureEditing();
    if (e.target.closest('[data-idel]')) {
      this.remove(item);
    } else if (e.target.closest('[data-idup]')) {
      const [copy] = copyItems([item]);
      delete copy.id;
      this.add({ ...copy, xPct: Math.min(0.85, item.xPct + 0.03), yPct: Math.min(0.9, item.yPct + 0.03) });
    } else if (e.target.closest('[data-iedit]')) {
      if (item.kind === 'text') this.editTextMark(item);
    } else {
      e.preventDefault();
      const pv = this.view.pageViews[item.pageIndex];
      this.select(item.id);
      const mode = e.target.closest('.pdf-item-resize') ? 'resize' : 'move';
      this.drag = {
        mode, item, pv, rect: pv.overlayEl.getBoundingClientRect(), startX: e.clientX, startY: e.clientY,
        origX: item.xPct, origY: item.yPct, origW: item.wPct, origH: item.hPct, aspect: screenAspect(item, pv),
        before: pickFields(item, GEOMETRY),
      };
    }
  }

  async editTextMark(item) {
    const entered = await this.promptTextModal(item.text, item.fontSize, item.color);
    if (!entered || !entered.text.trim()) return;
    const pv = this.view.pageViews[item.pageIndex];
    if (!pv || !this.model.items.includes(item)) return;
    const png = renderTextToPng(entered.text, entered.fontSize, entered.color, false);
    const after = {
      text: entered.text, fontSize: entered.fontSize, color: entered.color, dataUrl: png.dataUrl,
      wPct: png.wCss / pv.wCss, hPct: png.hCss / pv.hCss,
    };
    this.history.run(changeMarkCommand(item, pickFields(item, after), after));
  }

  onGestureMove(e) {
    const drag = this.drag;
    if (!drag) return;
    const next = gestureGeometry(drag, e.clientX, e.clientY);
    if (!next) return;
    Object.assign(drag.item, next);
    const box = this.view.pagesWrap.querySelector(`.pdf-item[data-id="${drag.item.id}"]`);
    if (box) placeElement(box, drag.item);
  }

  /** The end of a gesture: a mark that moved or changed size is one change; a press alone is none. */
  endGesture() {
    const drag = this.drag;
    if (!drag) return;
    this.drag = null;
    if (drag.mode === 'draw-rect') {
      this.render();
      return;
    }
    const after = pickFields(drag.item, GEOMETRY);
    if (Object.keys(after).every((key) => after[key] === drag.before[key])) return;
    if (!this.history.push(changeMarkCommand(drag.item, drag.before, after))) {
      Object.assign(drag.item, drag.before);
      this.render();
    }
  }

  /** Keys act in the view that the user works in, and not while a page operation runs. */
  onKey(e) {
    if (!this.ctx.isActive() || !this.view.scroller.getClientRects().length) return;
    if (e.key === 'Escape') {
      if (!this.pendingTool) return;
      e.stopPropagation();
      this.setPendingTool(null);
      return;
    }
    if (isTyping(e.target) || isTyping(document.activeElement)) return;
    const mod = isMac ? e.metaKey : e.ctrlKey;
    const key = String(e.key).toLowerCase();
    if (mod && !e.altKey && (key === 'z' || key === 'y')) {
      e.preventDefault();
      if (key === 'y' || e.shiftKey) this.history.redo();
      else this.history.undo();
      return;
    }
    if ((e.key === 'Delete' || e.key === 'Backspace') && !mod) {
      const item = this.model.findMark(this.selectedId);
      if (!item || this.history.locked) return;
      e.preventDefault();
      this.remove(item);
    }
  }
}
