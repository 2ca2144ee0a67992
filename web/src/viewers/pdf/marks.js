// Marks on the pages: the armed tools, the overlay elements with their
// controls, the pointer gestures that place, move and resize marks, the keys,
// and the undo history. PdfView takes these methods.
import { esc } from '../../shell/kit.js';
import { isMac } from '../../shell/native.js';
import {
  UNDO_LIMIT, CLICK_RECT, clamp, copyItems, placePicture, placeText, gestureGeometry, screenAspect,
} from './marks_model.js';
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

export const markMethods = {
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
  },

  ensureEditing() {
    if (this.editing) return;
    this.editing = true;
    this.rootToggle();
    this.ctx.refresh();
  },

  /** @param {object|null} tool  a PendingTool, or null to disarm */
  setPendingTool(tool) {
    this.pendingTool = tool;
    for (const sub of Object.keys(RECT_TOOLS)) {
      this.pbar.querySelector(`[data-act="${sub}"]`).classList.toggle('on', tool?.sub === sub);
    }
    if (tool) {
      this.ensureEditing();
      this.pagesWrap.dataset.cursor = tool.type;
      this.banner.innerHTML = `<span>🎯 ${esc(tool.hint)}</span>`
        + '<button type="button" class="btn small" data-cancel-tool>取消 (Esc)</button>';
      this.banner.hidden = false;
    } else {
      this.banner.hidden = true;
      this.banner.replaceChildren();
      this.ghost.hidden = true;
      this.pagesWrap.dataset.cursor = '';
    }
  },

  /** Rebuilds the mark elements of every page that has or had marks. */
  renderOverlays() {
    const pages = new Set(this.markedPages);
    for (const item of this.items) pages.add(item.pageIndex);
    for (const index of pages) this.pageViews[index]?.overlayEl.replaceChildren();
    this.markedPages = new Set();
    for (const item of this.items) {
      const pv = this.pageViews[item.pageIndex];
      if (!pv) continue;
      pv.overlayEl.append(markElement(item, item.id === this.selectedId));
      this.markedPages.add(item.pageIndex);
    }
  },

  /** Redraws the marks and lets the tab show their count. */
  marksChanged() {
    this.renderOverlays();
    this.ctx.refresh();
  },

  /** Records the marks as they are, before a change. */
  snapshotItems() {
    this.undoStack.push(copyItems(this.items));
    if (this.undoStack.length > UNDO_LIMIT) this.undoStack.shift();
    this.redoStack = [];
    this.ctx.setDirty(true);
  },

  undo() {
    if (!this.undoStack.length) return;
    this.redoStack.push(copyItems(this.items));
    this.items = this.undoStack.pop();
    this.ctx.setDirty(true);
    this.marksChanged();
  },

  redo() {
    if (!this.redoStack.length) return;
    this.undoStack.push(copyItems(this.items));
    this.items = this.redoStack.pop();
    this.ctx.setDirty(true);
    this.marksChanged();
  },

  /** @returns {Promise<{text: string, fontSize: number, color: string}|null>} */
  promptTextModal(text = '', size = 14, color = '#111827') {
    return promptText(this.ctx, text, size, color);
  },

  addItem(fields) {
    const item = { ...fields, id: this.nextId++ };
    this.items.push(item);
    this.selectedId = item.id;
    return item;
  },

  /** Keys act in the view that the user works in: shown, and in a split layout in the focused pane. */
  isActiveView() {
    if (!this.scroller.isConnected || !this.scroller.getClientRects().length) return false;
    const slot = this.scroller.closest('.split-slot');
    return !slot || slot.classList.contains('focused');
  },

  bindMarkEvents() {
    this.markedPages = new Set();
    this.drag = null;
    this.banner.addEventListener('click', (e) => {
      if (e.target.closest('[data-cancel-tool]')) this.setPendingTool(null);
    });
    this.pagesWrap.addEventListener('pointerdown', (e) => this.onPress(e));
    this.pagesWrap.addEventListener('pointermove', (e) => this.moveGhost(e));
    this.pagesWrap.addEventListener('pointerleave', () => { this.ghost.hidden = true; });
    this.onPointerMove = (e) => this.onGestureMove(e);
    this.onPointerUp = () => this.endGesture();
    this.onKeyDown = (e) => this.onKey(e);
    window.addEventListener('pointermove', this.onPointerMove);
    window.addEventListener('pointerup', this.onPointerUp);
    window.addEventListener('keydown', this.onKeyDown);
  },

  moveGhost(e) {
    const tool = this.pendingTool;
    const onPage = e.target.closest?.('.pdf-page');
    if (tool?.type !== 'place-item' || !onPage || this.drag) {
      this.ghost.hidden = true;
      return;
    }
    const { payload } = tool;
    const zoom = parseFloat(this.pagesWrap.style.zoom) || 1;
    const box = this.pagesWrap.getBoundingClientRect();
    if (this.ghost.dataset.src !== payload.dataUrl) {
      const img = document.createElement('img');
      img.src = payload.dataUrl;
      img.alt = '';
      this.ghost.replaceChildren(img);
      this.ghost.dataset.src = payload.dataUrl;
    }
    this.ghost.style.width = `${payload.wCss}px`;
    this.ghost.style.height = `${payload.hCss}px`;
    this.ghost.style.left = `${(e.clientX - box.left) / zoom - payload.wCss / 2}px`;
    this.ghost.style.top = `${(e.clientY - box.top) / zoom - payload.hCss / 2}px`;
    this.ghost.hidden = false;
  },

  onPress(e) {
    if (e.button !== 0) return;
    // Presses prevent the default focus change; the keys then belong to this view, not to a field left behind.
    this.scroller.focus({ preventScroll: true });
    const itemEl = e.target.closest('.pdf-item');
    if (itemEl && !this.pendingTool) {
      this.pressMark(e, itemEl);
      return;
    }
    const pageEl = e.target.closest('.pdf-page');
    const pv = pageEl && this.pageViews[Number(pageEl.dataset.page) - 1];
    if (!pv) {
      if (this.selectedId !== null) {
        this.selectedId = null;
        this.renderOverlays();
      }
      return;
    }
    const rect = pv.overlayEl.getBoundingClientRect();
    const fx = clamp((e.clientX - rect.left) / rect.width, 0, 1);
    const fy = clamp((e.clientY - rect.top) / rect.height, 0, 1);
    const tool = this.pendingTool;
    const pageIndex = pv.pageNumber - 1;
    if (tool?.type === 'place-item') {
      e.preventDefault();
      this.snapshotItems();
      this.addItem({ pageIndex, kind: tool.payload.kind, dataUrl: tool.payload.dataUrl, ...placePicture(tool.payload, pv, fx, fy) });
      this.setPendingTool(null);
      this.marksChanged();
      this.ctx.toast(PLACED_TOAST, 'success', 4200);
    } else if (tool?.type === 'place-text') {
      e.preventDefault();
      this.setPendingTool(null);
      this.placeTextAt(pv, fx, fy);
    } else if (tool?.type === 'draw-rect') {
      e.preventDefault();
      this.snapshotItems();
      const item = this.addItem({
        pageIndex, kind: 'rect', fill: tool.fill, pdfRgb: [...tool.pdfRgb], pdfAlpha: tool.pdfAlpha,
        xPct: fx, yPct: fy, wPct: CLICK_RECT, hPct: CLICK_RECT,
      });
      this.marksChanged();
      this.drag = { mode: 'draw-rect', item, rect, startX: fx, startY: fy };
    } else if (this.selectedId !== null) {
      this.selectedId = null;
      this.renderOverlays();
    }
  },

  async placeTextAt(pv, fx, fy) {
    const entered = await this.promptTextModal('', 14, '#111827');
    if (!entered || !entered.text.trim()) return;
    const png = renderTextToPng(entered.text, entered.fontSize, entered.color, false);
    // The page may have gone while the dialog was open.
    if (this.pageViews[pv.pageNumber - 1] !== pv) return;
    this.snapshotItems();
    this.addItem({
      pageIndex: pv.pageNumber - 1, kind: 'text', text: entered.text, fontSize: entered.fontSize, color: entered.color,
      dataUrl: png.dataUrl, ...placeText(png, pv, fx, fy),
    });
    this.marksChanged();
  },

  pressMark(e, itemEl) {
    const item = this.items.find((it) => String(it.id) === itemEl.dataset.id);
    if (!item) return;
    this.ensureEditing();
    if (e.target.closest('[data-idel]')) {
      this.snapshotItems();
      this.items = this.items.filter((it) => it !== item);
      if (this.selectedId === item.id) this.selectedId = null;
      this.marksChanged();
    } else if (e.target.closest('[data-idup]')) {
      this.snapshotItems();
      const [copy] = copyItems([item]);
      this.addItem({ ...copy, xPct: Math.min(0.85, item.xPct + 0.03), yPct: Math.min(0.9, item.yPct + 0.03) });
      this.marksChanged();
    } else if (e.target.closest('[data-iedit]')) {
      if (item.kind === 'text') this.editTextMark(item);
    } else {
      e.preventDefault();
      const pv = this.pageViews[item.pageIndex];
      this.selectedId = item.id;
      this.renderOverlays();
      this.snapshotItems();
      const mode = e.target.closest('.pdf-item-resize') ? 'resize' : 'move';
      this.drag = {
        mode, item, pv, rect: pv.overlayEl.getBoundingClientRect(), startX: e.clientX, startY: e.clientY,
        origX: item.xPct, origY: item.yPct, origW: item.wPct, origH: item.hPct, aspect: screenAspect(item, pv),
      };
    }
  },

  async editTextMark(item) {
    const entered = await this.promptTextModal(item.text, item.fontSize, item.color);
    if (!entered || !entered.text.trim()) return;
    const pv = this.pageViews[item.pageIndex];
    if (!pv || !this.items.includes(item)) return;
    const png = renderTextToPng(entered.text, entered.fontSize, entered.color, false);
    this.snapshotItems();
    Object.assign(item, {
      text: entered.text, fontSize: entered.fontSize, color: entered.color, dataUrl: png.dataUrl,
      wPct: png.wCss / pv.wCss, hPct: png.hCss / pv.hCss,
    });
    this.marksChanged();
  },

  onGestureMove(e) {
    const drag = this.drag;
    if (!drag) return;
    const next = gestureGeometry(drag, e.clientX, e.clientY);
    if (!next) return;
    Object.assign(drag.item, next);
    const box = this.pagesWrap.querySelector(`.pdf-item[data-id="${drag.item.id}"]`);
    if (box) placeElement(box, drag.item);
  },

  endGesture() {
    const drag = this.drag;
    if (!drag) return;
    this.drag = null;
    if (drag.mode === 'draw-rect') this.renderOverlays();
  },

  onKey(e) {
    if (document.querySelector('.modal-back') || !this.isActiveView()) return;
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
      if (key === 'y' || e.shiftKey) this.redo();
      else this.undo();
      return;
    }
    if ((e.key === 'Delete' || e.key === 'Backspace') && !mod) {
      const item = this.items.find((it) => it.id === this.selectedId);
      if (!item) return;
      e.preventDefault();
      this.snapshotItems();
      this.items = this.items.filter((it) => it !== item);
      this.selectedId = null;
      this.marksChanged();
    }
  },
};
