// The workspace: the open documents as tabs, the home page over them, and up
// to four of them side by side in a split layout. Rendering rebuilds only the
// chrome and moves the tabs' panes; a viewer is never rebuilt by it.

import { el, esc, icon, appName, appVersion } from './kit.js';
import { setWindowTitle, setWindowEmpty, setWindowFiles, extname, modKey } from './native.js';
import { saveFormatsOf } from '../lib/save_formats.js';

// What the workspace asks of the modules above it (the kinds, the lifecycle,
// the toolbar's themes, the home page); main.js connects them.
const hooks = {
  /** @type {(ext: string) => {cls: string, text: string}|null} */
  badgeFor: () => null,
  themeLabel: () => '',
  /** @type {() => HTMLElement} */
  homePage: () => el('div', 'welcome'),
  /** Runs after every rendering of the home page. */
  afterHome: async () => {},
  closeTab: (id) => {},
  openViaDialog: (targetSlot) => {},
  newDocument: (kind, targetSlot) => {},
};

/** @param {Partial<typeof hooks>} given */
export function connectWorkspace(given) {
  for (const [name, fn] of Object.entries(given)) {
    if (Object.hasOwn(hooks, name) && typeof fn === 'function') hooks[name] = fn;
  }
}

export const LAYOUTS = ['single', 'hsplit', 'vsplit', 'grid'];
const MIN_RATIO = 18;
const MAX_RATIO = 82;
export const MIN_ZOOM = 0.3;
export const MAX_ZOOM = 3;

export class WorkspaceState {
  constructor() {
    /** @type {DocumentTab[]} */
    this.tabs = [];
    /** @type {string|null} */
    this.activeTabId = null;
    this.showHome = true;
    this.layout = 'single';
    /** @type {(string|null)[]} */
    this.slots = [null, null, null, null];
    this.focusedSlot = 0;
    this.splitRatio = 50;
    this.seq = 1;
  }
}

/** The one workspace of this page. */
export const workspace = new WorkspaceState();

/** One open document with its pane, created once and moved, never rebuilt. */
export class DocumentTab {
  /** @param {{name: string, path?: string|null}} source */
  constructor({ name, path = null, stamp = null }) {
    this.id = 't' + workspace.seq++;
    this.name = name;
    this.path = path ?? null;
    /** The file as it was read or last saved (`fileStamp`), to notice another program's change. */
    this.stamp = stamp ?? null;
    this.ext = extname(name);
    this.dirty = false;
    /** Counts the viewer's reports of a change, also while already dirty. */
    this.changes = 0;
    this.zoom = 1;
    /** @type {import('./kinds.js').DocumentViewer|null} */
    this.viewer = null;
    this.paneEl = el('div', 'doc-pane');
    this.headEl = el('div', 'pane-head');
    this.headEl.hidden = true;
    this.subbarEl = el('div', 'pane-subbar');
    this.hostEl = el('div', 'doc-host');
    this.paneEl.append(this.headEl, this.subbarEl, this.hostEl);
  }
}

const $ = (id) => document.getElementById(id);

export function findTab(id) {
  return (id != null && workspace.tabs.find((t) => t.id === id)) || null;
}

/** The tab the chrome speaks of; none while the home page shows. */
export function currentTab() {
  return workspace.showHome ? null : findTab(workspace.activeTabId);
}

export function slotCount() {
  return workspace.layout === 'single' ? 1 : workspace.layout === 'grid' ? 4 : 2;
}

/** The open tab of a slot, or null (slots may name closed tabs). */
function slotTab(n) {
  return findTab(workspace.slots[n]);
}

function badgeHtml(ext) {
  const b = hooks.badgeFor(ext);
  return b ? `<span class="doc-badge ${esc(b.cls)}">${esc(b.text)}</span>` : '';
}

/** Shows the tab's subbar only while the viewer has put something in it. */
export function syncSubbar(tab) {
  tab.subbarEl.hidden = tab.subbarEl.childElementCount === 0;
}

/** Writes the tab's name and dirty mark into its entries of the pane heads' tab lists. */
export function syncPaneHeadEntries(tab) {
  for (const option of document.querySelectorAll('select.ph-sel option')) {
    if (option.value === tab.id) option.textContent = (tab.dirty ? '● ' : '') + tab.name;
  }
}

function flexFor(share) {
  return `0 0 calc(${share}% - 3px)`;
}

// ---- rendering

export function renderWorkspace() {
  const ws = workspace;
  const viewport = $('viewport');
  renderTabBar();
  const open = new Set(ws.tabs.map((t) => t.paneEl));
  // The one pane shown alone stays in the page if it is there: moved, all
  // its viewer would be styled and laid out again.
  const alone = !ws.showHome && ws.tabs.length && slotCount() === 1 ? (findTab(ws.activeTabId) || ws.tabs[0]).paneEl : null;
  for (const t of ws.tabs) if (t.paneEl !== alone) t.paneEl.remove();
  // Panes still loading (not yet tabs) stay where their viewer renders.
  for (const child of [...viewport.children]) {
    if (child !== alone && !(child.classList.contains('doc-pane') && !open.has(child))) child.remove();
  }

  if (ws.showHome || ws.tabs.length === 0) {
    ws.showHome = true;
    focusedDocument = null;
    viewport.prepend(hooks.homePage());
    updateToolbar();
    updateTitle();
    Promise.resolve().then(() => hooks.afterHome()).catch(() => {});
    return;
  }

  const n = slotCount();
  if (n === 1) {
    const tab = findTab(ws.activeTabId) || ws.tabs[0];
    ws.activeTabId = tab.id;
    ws.slots[0] = tab.id;
    tab.headEl.hidden = true;
    syncSubbar(tab);
    if (viewport.firstChild !== tab.paneEl) viewport.prepend(tab.paneEl);
  } else {
    const split = el('div', `split-container mode-${ws.layout}`);
    const twoWay = ws.layout === 'hsplit' || ws.layout === 'vsplit';
    for (let i = 0; i < n; i++) {
      if (twoWay && i === 1) {
        const divider = el('div', `split-divider ${ws.layout === 'hsplit' ? 'vert' : 'horiz'}`);
        divider.title = '拖曳調整並排比例（雙擊重設 50% / 50%）';
        attachDividerDrag(divider, split);
        split.append(divider);
      }
      const slot = el('div', i === ws.focusedSlot ? 'split-slot focused' : 'split-slot');
      slot.dataset.slot = String(i);
      if (twoWay) slot.style.flex = flexFor(i === 0 ? ws.splitRatio : 100 - ws.splitRatio);
      slot.addEventListener('pointerdown', () => focusSlot(i), true);
      const tab = slotTab(i);
      if (tab) {
        renderPaneHead(tab, i, n);
        syncSubbar(tab);
        slot.append(tab.paneEl);
      } else {
        slot.append(emptySlotCard(i));
      }
      split.append(slot);
    }
    viewport.prepend(split);
  }
  updateToolbar();
  updateTitle();
  const shown = currentTab();
  if (shown && shown.id !== focusedDocument) focusDocument(shown);
  focusedDocument = shown ? shown.id : null;
}

// The tab whose document the keyboard was last given to by a render.
let focusedDocument = null;

/** The viewer's outermost element that scrolls, looked for near the top of its host. */
function scrollBoxOf(host) {
  const queue = [...host.children];
  for (let seen = 0; queue.length && seen < 200; seen++) {
    const node = queue.shift();
    const style = getComputedStyle(node);
    if (style.display === 'none' || style.visibility === 'hidden') continue;
    if (/auto|scroll/.test(style.overflowY)) return node;
    queue.push(...node.children);
  }
  return null;
}

/**
 * Gives the keyboard to a tab that has just become the shown one, so that
 * PageDown and the arrows scroll it at once. A viewer that put the focus
 * somewhere of its own (an editor) keeps it, and an open dialog keeps it.
 */
function focusDocument(tab) {
  if (document.querySelector('#modal-root .modal-back')) return;
  const active = document.activeElement;
  if (active && active !== tab.paneEl && tab.paneEl.contains(active)) return;
  const target = scrollBoxOf(tab.hostEl) || tab.hostEl;
  if (!target.hasAttribute('tabindex')) target.tabIndex = -1;
  target.focus({ preventScroll: true });
}

/** Is the tab in one of the visible slots of a split layout? */
function slotOf(id) {
  const n = slotCount();
  for (let i = 0; i < n; i++) if (workspace.slots[i] === id) return i;
  return -1;
}

export function renderTabBar() {
  const ws = workspace;
  const bar = $('tabbar');
  if (!bar) return;
  if (ws.tabs.length === 0) {
    bar.hidden = true;
    bar.innerHTML = '';
    return;
  }
  bar.hidden = false;
  const split = !ws.showHome && slotCount() > 1;
  let strip = `<button type="button" class="doc-tab home-tab${ws.showHome ? ' active' : ''}" data-tact="home" title="首頁 / 最近開啟清單">${icon('home', 14)}<span>首頁</span></button>`;
  for (const t of ws.tabs) {
    const slot = split ? slotOf(t.id) : -1;
    const cls = ['doc-tab'];
    if (t.id === ws.activeTabId && !ws.showHome) cls.push('active');
    if (slot >= 0) cls.push('in-split');
    strip += `<div class="${cls.join(' ')}" data-tid="${esc(t.id)}" title="${esc(t.path || t.name)}">`
      + (slot >= 0 ? `<span class="slot-num" title="位於分割窗格 ${slot + 1}">${slot + 1}</span>` : '')
      + badgeHtml(t.ext)
      + (t.dirty ? '<span class="dirty-dot" title="尚未儲存變更">●</span>' : '')
      + `<span class="tab-title">${esc(t.name)}</span>`
      + `<button type="button" class="tab-x" data-close-tid="${esc(t.id)}" title="關閉此分頁 (${esc(modKey)}W)">${icon('close', 13)}</button>`
      + '</div>';
  }
  strip += `<button type="button" class="tab-plus" data-tact="open" title="開啟其他檔案至新分頁 (${esc(modKey)}O)">＋</button>`;
  const layouts = [
    ['single', '單頁檢視', '單頁'],
    ['hsplit', '左右並排分割檢視 (PRYN 風格)', '左右並排'],
    ['vsplit', '上下並排分割檢視', '上下並排'],
    ['grid', '四格網格並排檢視', '網格'],
  ];
  const buttons = layouts.map(([id, title, caption]) => {
    const on = !ws.showHome && ws.layout === id ? ' on' : '';
    return `<button type="button" class="sp-btn${on}" data-layout="${id}" title="${esc(title)}">${icon(id, 14)}<span>${esc(caption)}</span></button>`;
  }).join('');
  // The rebuilt strip keeps where the user scrolled it, until another tab becomes active.
  const scrolled = bar.querySelector('.tab-strip')?.scrollLeft ?? 0;
  bar.innerHTML = `<div class="tab-strip">${strip}</div><div class="split-bar"><span class="split-lbl">並排檢視：</span>${buttons}</div>`;
  const stripEl = bar.querySelector('.tab-strip');
  stripEl.scrollLeft = scrolled;
  const active = ws.showHome ? null : ws.activeTabId;
  if (active !== revealedTab) revealActiveTab(stripEl);
  revealedTab = active;
}

let revealedTab = null;

/** Scrolls the strip so that the active tab is clear of the home tab and ＋ at its ends. */
function revealActiveTab(strip) {
  const tab = strip?.querySelector('.doc-tab.active:not(.home-tab)');
  if (!tab || strip.scrollWidth <= strip.clientWidth) return;
  const left = strip.querySelector('.home-tab')?.offsetWidth ?? 0;
  const right = strip.querySelector('.tab-plus')?.offsetWidth ?? 0;
  const box = strip.getBoundingClientRect();
  const at = tab.getBoundingClientRect();
  const start = at.left - box.left - left;
  const end = at.right - box.right + right;
  if (start < 0) strip.scrollLeft += start - 4;
  else if (end > 0) strip.scrollLeft += end + 4;
}

/** The wheel scrolls an overflowing tab strip sideways. */
function onTabStripWheel(e) {
  const strip = e.target instanceof Element ? e.target.closest('.tab-strip') : null;
  if (!strip || strip.scrollWidth <= strip.clientWidth) return;
  const delta = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
  if (!delta) return;
  e.preventDefault();
  strip.scrollLeft += e.deltaMode === 1 ? delta * 40 : delta;
}

/** Fills the tab's pane head for slot `slot` of `count` visible slots. */
export function renderPaneHead(tab, slot, count) {
  const head = tab.headEl;
  if (count <= 1) {
    head.hidden = true;
    return;
  }
  const ws = workspace;
  head.hidden = false;
  head.classList.toggle('focused', tab.id === ws.activeTabId && slot === ws.focusedSlot);
  const options = ws.tabs.map((t) =>
    `<option value="${esc(t.id)}"${t.id === tab.id ? ' selected' : ''}>${esc((t.dirty ? '● ' : '') + t.name)}</option>`).join('');
  head.innerHTML = `<span class="ph-slot">${slot + 1}</span>${badgeHtml(tab.ext)}`
    + `<select class="ph-sel" data-slot-sel="${slot}" title="切換此窗格顯示的分頁">${options}</select>`
    + '<span class="grow"></span>'
    + (count === 2 ? '<button type="button" class="ph-btn" data-swap-panes="1" title="左右/上下窗格互換">⇄</button>' : '')
    + `<button type="button" class="ph-btn" data-collapse-slot="${slot}" title="收合此分割窗格（保留分頁）">—</button>`
    + `<button type="button" class="ph-btn danger" data-close-pane-tid="${esc(tab.id)}" title="關閉此檔案">${icon('close', 13)}</button>`;
}

/** The picker shown in a visible slot that has no tab. */
export function emptySlotCard(slot) {
  const ws = workspace;
  const shown = new Set();
  for (let i = 0; i < slotCount(); i++) if (slotTab(i)) shown.add(ws.slots[i]);
  const unseen = ws.tabs.filter((t) => !shown.has(t.id));
  let html = `<div class="es-title">窗格 ${slot + 1} — 選擇並排顯示的檔案</div>`;
  if (unseen.length) {
    html += '<div class="es-sub">從已開啟的分頁選擇：</div><div class="es-list">'
      + unseen.map((t) => `<button type="button" class="btn small" data-pick-tid="${esc(t.id)}">${badgeHtml(t.ext)} ${esc(t.name)}</button>`).join('')
      + '</div>';
  }
  html += '<div class="es-actions">'
    + `<button type="button" class="btn primary" data-slot-open="${slot}">${icon('open', 16)} 開啟檔案至此窗格…</button>`
    + `<button type="button" class="btn" data-slot-new="docx">${icon('word', 15)} 新增 Word</button>`
    + `<button type="button" class="btn" data-slot-new="xlsx">${icon('sheet', 15)} 新增 Excel</button>`
    + `<button type="button" class="btn" data-slot-new="pdf">${icon('pdf', 15)} 新增 PDF</button>`
    + '</div>'
    + '<button type="button" class="link-btn" data-exit-split="1">返回單頁檢視</button>';
  const wrap = el('div', 'empty-slot');
  const card = el('div', 'es-card', html);
  wrap.append(card);
  card.addEventListener('click', (e) => {
    ws.focusedSlot = slot;
    const target = e.target instanceof Element ? e.target : null;
    const pick = target?.closest('[data-pick-tid]');
    if (pick) return activateTab(pick.dataset.pickTid, slot);
    if (target?.closest('[data-slot-open]')) return hooks.openViaDialog(slot);
    const make = target?.closest('[data-slot-new]');
    if (make) return hooks.newDocument(make.dataset.slotNew, slot);
    if (target?.closest('[data-exit-split]')) return setLayout('single');
  });
  return wrap;
}

/** Dragging the divider between the two slots; a double click resets it. */
export function attachDividerDrag(divider, container) {
  const ws = workspace;
  divider.addEventListener('dblclick', () => {
    ws.splitRatio = 50;
    renderWorkspace();
  });
  divider.addEventListener('pointerdown', (down) => {
    down.preventDefault();
    divider.setPointerCapture?.(down.pointerId);
    const box = container.getBoundingClientRect();
    const across = container.classList.contains('mode-hsplit');
    const move = (e) => {
      const p = across ? (e.clientX - box.left) / box.width * 100 : (e.clientY - box.top) / box.height * 100;
      if (!Number.isFinite(p)) return;
      ws.splitRatio = Math.min(MAX_RATIO, Math.max(MIN_RATIO, Math.round(p * 10) / 10));
      const slots = container.querySelectorAll(':scope > .split-slot');
      if (slots[0]) slots[0].style.flex = flexFor(ws.splitRatio);
      if (slots[1]) slots[1].style.flex = flexFor(Math.round((100 - ws.splitRatio) * 10) / 10);
    };
    const up = () => {
      divider.removeEventListener('pointermove', move);
      divider.removeEventListener('pointerup', up);
      divider.removeEventListener('pointercancel', up);
    };
    divider.addEventListener('pointermove', move);
    divider.addEventListener('pointerup', up);
    divider.addEventListener('pointercancel', up);
  });
}

// ---- changing what is shown

export function setLayout(layout) {
  const ws = workspace;
  ws.showHome = false;
  ws.layout = layout;
  const n = slotCount();
  const fallback = () => (findTab(ws.activeTabId) || ws.tabs[0] || null)?.id ?? null;
  if (n === 1) {
    ws.focusedSlot = 0;
    ws.slots[0] = fallback();
  } else {
    if (!slotTab(0)) ws.slots[0] = fallback();
    for (let i = 1; i < n; i++) {
      const earlier = ws.slots.slice(0, i);
      if (slotTab(i) && !earlier.includes(ws.slots[i])) continue;
      const free = ws.tabs.find((t) => !earlier.includes(t.id));
      ws.slots[i] = free ? free.id : null;
    }
    ws.focusedSlot = Math.min(ws.focusedSlot, n - 1);
    if (!slotTab(ws.focusedSlot) && slotTab(0)) ws.focusedSlot = 0;
    const focused = slotTab(ws.focusedSlot);
    if (focused) ws.activeTabId = focused.id;
  }
  renderWorkspace();
}

/** Makes the tab active and visible, in `targetSlot` when one is given. */
export function activateTab(id, targetSlot = null) {
  const ws = workspace;
  if (!findTab(id)) return;
  ws.showHome = false;
  const n = slotCount();
  if (n === 1) {
    ws.slots[0] = id;
    ws.focusedSlot = 0;
  } else {
    const r = slotOf(id);
    if (targetSlot != null && targetSlot >= 0 && targetSlot < n) {
      if (r >= 0 && r !== targetSlot) ws.slots[r] = ws.slots[targetSlot];
      ws.slots[targetSlot] = id;
      ws.focusedSlot = targetSlot;
    } else if (r >= 0) {
      ws.focusedSlot = r;
    } else {
      let free = -1;
      for (let i = 0; i < n && free < 0; i++) if (!slotTab(i)) free = i;
      const slot = free >= 0 ? free : Math.min(ws.focusedSlot, n - 1);
      ws.slots[slot] = id;
      ws.focusedSlot = slot;
    }
  }
  ws.activeTabId = id;
  renderWorkspace();
}

/** Focuses a slot without a full render, so the pane under the pointer stays. */
export function focusSlot(n) {
  const ws = workspace;
  const slots = document.querySelectorAll('#viewport .split-slot');
  const mark = () => slots.forEach((s, i) => s.classList.toggle('focused', i === n));
  const tab = slotTab(n);
  if (!tab) {
    ws.focusedSlot = n;
    mark();
    return;
  }
  if (ws.focusedSlot === n && ws.activeTabId === tab.id) return;
  ws.focusedSlot = n;
  ws.activeTabId = tab.id;
  mark();
  for (const t of ws.tabs) t.headEl.classList.toggle('focused', t === tab);
  renderTabBar();
  updateToolbar();
  updateTitle();
}

// ---- the chrome that follows the active tab

export function updateTitle() {
  const ws = workspace;
  const tab = currentTab();
  let title = appName;
  if (tab) title = `${tab.dirty ? '● ' : ''}${tab.name} - ${appName}`;
  else if (ws.tabs.length) title = `${appName}（${ws.tabs.length} 個開啟分頁）`;
  setWindowTitle(title).catch(() => {});
  setWindowEmpty(ws.tabs.length === 0);
  reportFiles();
}

let reportedFiles = '[]';

// The host sends a file that this window shows back to it, from anywhere.
function reportFiles() {
  const paths = workspace.tabs.map((t) => t.path).filter(Boolean);
  const key = JSON.stringify(paths);
  if (key === reportedFiles) return;
  reportedFiles = key;
  setWindowFiles(paths);
}

function toolbarButton(act) {
  return document.querySelector(`#toolbar [data-act="${act}"]`);
}

function enable(act, on) {
  const b = toolbarButton(act);
  if (b) b.disabled = !on;
}

export function updateToolbar() {
  const tab = currentTab();
  const viewer = tab ? tab.viewer : null;
  const formats = saveFormatsOf(viewer);
  enable('save', !!viewer && formats.length > 0);
  enable('saveas', !!viewer && formats.length > 0);
  enable('close-tab', !!tab);
  enable('edit', !!viewer && viewer.canEdit === true);
  enable('export-pdf', !!viewer && formats.some((f) => f && f.ext === 'pdf'));
  enable('print', !!viewer);
  for (const act of ['zoom-in', 'zoom-out', 'zoom-reset']) enable(act, !!viewer);
  const edit = toolbarButton('edit');
  if (edit) {
    const editing = !!viewer && !!viewer.editing;
    edit.classList.toggle('on', editing);
    const caption = edit.querySelector('span');
    if (caption) caption.textContent = editing ? '編輯中' : '編輯';
  }
  const zoom = toolbarButton('zoom-reset');
  if (zoom) zoom.textContent = `${Math.round((tab ? tab.zoom : 1) * 100)}%`;
  updateStatus();
}

function infoOf(viewer) {
  try {
    return typeof viewer.info === 'function' ? String(viewer.info() ?? '') : '';
  } catch (e) {
    console.error(e);
    return '';
  }
}

export function updateStatus() {
  const ws = workspace;
  const left = $('status-left');
  const right = $('status-right');
  const tab = currentTab();
  const count = ws.tabs.length > 1 ? `共 ${ws.tabs.length} 個分頁` : '';
  let l;
  let r;
  if (tab) {
    const v = tab.viewer;
    const mode = !v || !v.canEdit ? '唯讀' : v.editing ? '編輯模式' : '檢視模式';
    l = [v ? v.label : '', mode, v ? infoOf(v) : '', count].filter(Boolean).join('　·　');
    r = `${tab.path || '（尚未儲存）'}　｜　${hooks.themeLabel()}`;
  } else {
    l = ['就緒　·　Word / Excel / PowerPoint / PDF 多分頁並排引擎', count].filter(Boolean).join('　·　');
    r = `${appName} ${appVersion}　｜　${hooks.themeLabel()}模式`;
  }
  if (left) {
    left.textContent = l;
    left.title = l;
  }
  if (right) {
    right.textContent = r;
    right.title = r;
  }
}

/** The current tab's zoom, 0.3 to 3 in steps of 0.1. */
export function setZoom(z) {
  const tab = currentTab();
  if (!tab || !tab.viewer) return;
  tab.zoom = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, Math.round(z * 10) / 10));
  const target = tab.viewer.zoomTarget;
  if (target) target.style.zoom = String(tab.zoom);
  if (typeof tab.viewer.onZoom === 'function') tab.viewer.onZoom(tab.zoom);
  updateToolbar();
}

// ---- events of the tab bar and the viewport

function onTabBarClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t) return;
  const close = t.closest('[data-close-tid]');
  if (close) {
    e.stopPropagation();
    hooks.closeTab(close.dataset.closeTid);
    return;
  }
  const tab = t.closest('[data-tid]');
  if (tab) return activateTab(tab.dataset.tid);
  const act = t.closest('[data-tact]');
  if (act && act.dataset.tact === 'home') {
    workspace.showHome = !workspace.showHome;
    return renderWorkspace();
  }
  if (act && act.dataset.tact === 'open') return hooks.openViaDialog(null);
  const layout = t.closest('[data-layout]');
  if (layout) setLayout(layout.dataset.layout);
}

function onTabBarAuxClick(e) {
  if (e.button !== 1) return;
  const t = e.target instanceof Element ? e.target.closest('[data-tid]') : null;
  if (!t) return;
  e.preventDefault();
  hooks.closeTab(t.dataset.tid);
}

function onViewportChange(e) {
  const sel = e.target instanceof Element ? e.target.closest('select[data-slot-sel]') : null;
  if (sel && sel.closest('.pane-head')) activateTab(sel.value, Number(sel.dataset.slotSel));
}

function onViewportClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t || !t.closest('.pane-head')) return;
  const ws = workspace;
  if (t.closest('[data-swap-panes]')) {
    [ws.slots[0], ws.slots[1]] = [ws.slots[1], ws.slots[0]];
    return renderWorkspace();
  }
  const collapse = t.closest('[data-collapse-slot]');
  if (collapse) {
    const s = Number(collapse.dataset.collapseSlot);
    if (slotCount() === 2) {
      const other = slotTab(s === 0 ? 1 : 0);
      if (other) ws.activeTabId = other.id;
      return setLayout('single');
    }
    ws.slots[s] = null;
    return renderWorkspace();
  }
  const close = t.closest('[data-close-pane-tid]');
  if (close) hooks.closeTab(close.dataset.closePaneTid);
}

let hooked = false;
/** Hooks the tab bar's and the viewport's listeners (once). */
export function installWorkspaceEvents() {
  const bar = $('tabbar');
  const viewport = $('viewport');
  if (hooked || !bar || !viewport) return;
  hooked = true;
  bar.addEventListener('click', onTabBarClick);
  bar.addEventListener('auxclick', onTabBarAuxClick);
  bar.addEventListener('wheel', onTabStripWheel, { passive: false });
  window.addEventListener('resize', () => revealActiveTab(bar.querySelector('.tab-strip')));
  bar.addEventListener('mousedown', (e) => { if (e.button === 1 && e.target.closest?.('[data-tid]')) e.preventDefault(); });
  viewport.addEventListener('change', onViewportChange);
  viewport.addEventListener('click', onViewportClick);
}

if (typeof document !== 'undefined') installWorkspaceEvents();
