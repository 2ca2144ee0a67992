// The window's command surface: product constants, the toolbar and its
// actions (which the home page and the shortcuts reuse), the colour themes
// and the keyboard shortcuts.

import { esc, icon, toast, errorText, appName, appVersion } from './kit.js';
import { isDesktop, isMac, isLinux, modKey, openNewWindow } from './native.js';
import { workspace, currentTab, renderWorkspace, setZoom, updateStatus } from './workspace.js';
import { openViaDialog, newDocument, saveTab, closeTab, toggleEdit, exportPdf, printTab } from './lifecycle.js';
import { assocDialog, aboutDialog } from './about.js';

export const themeKey = 'orvantile.theme';

export const themes = [
  { id: 'classic', label: '經典', ico: 'sun' },
  { id: 'midnight', label: '夜幕藍', ico: 'moon' },
  { id: 'cyberpunk', label: '賽博龐克', ico: 'zap' },
];

const isTheme = (id) => themes.some((t) => t.id === id);

function storedTheme() {
  try {
    return localStorage.getItem(themeKey);
  } catch {
    return null;
  }
}

/** The address's theme, else the stored one, else cyberpunk. */
export function initialTheme() {
  let asked = null;
  try {
    asked = new URLSearchParams(location.search).get('theme');
  } catch {
    // no address to read
  }
  if (isTheme(asked)) return asked;
  const stored = storedTheme();
  return isTheme(stored) ? stored : 'cyberpunk';
}

let theme = 'cyberpunk';

export function currentTheme() {
  return theme;
}

export function themeLabel() {
  return themes.find((t) => t.id === theme).label;
}

/** @param {string} id @param {boolean} [announce] */
export function setTheme(id, announce = false) {
  if (!isTheme(id)) return;
  theme = id;
  document.documentElement.dataset.theme = id;
  try {
    localStorage.setItem(themeKey, id);
  } catch {
    // the choice still applies to this page
  }
  for (const b of document.querySelectorAll('#toolbar [data-theme-btn]')) {
    b.classList.toggle('on', b.dataset.themeBtn === id);
  }
  updateStatus();
  if (announce) toast(`已切換介面主題：${themeLabel()}`, 'info', 1800);
}

export function cycleTheme() {
  const i = themes.findIndex((t) => t.id === theme);
  setTheme(themes[(i + 1) % themes.length].id, true);
}

// ---- actions, keyed by data-act

const zoomOf = () => currentTab()?.zoom ?? 1;

export const actions = {
  'go-home': () => {
    if (!workspace.tabs.length) return;
    workspace.showHome = !workspace.showHome;
    renderWorkspace();
  },
  open: () => openViaDialog(null),
  'new-menu': () => {
    const menu = document.querySelector('#toolbar .dropdown .menu');
    if (menu) menu.hidden = !menu.hidden;
  },
  'new-docx': () => newDocument('docx', null),
  'new-xlsx': () => newDocument('xlsx', null),
  'new-pdf': () => newDocument('pdf', null),
  'new-window': () => openNewWindow().catch((e) => toast(errorText(e), 'error', 3200)),
  save: () => saveTab(currentTab(), false),
  saveas: () => saveTab(currentTab(), true),
  'close-tab': () => {
    const tab = currentTab();
    if (tab) closeTab(tab.id);
  },
  edit: () => toggleEdit(),
  'export-pdf': () => exportPdf(currentTab()),
  print: () => printTab(),
  'zoom-in': () => setZoom(zoomOf() + 0.1),
  'zoom-out': () => setZoom(zoomOf() - 0.1),
  'zoom-reset': () => setZoom(1),
  assoc: () => assocDialog(),
  about: () => aboutDialog(),
};

// ---- the toolbar

/** Markup of one toolbar button. */
export function tbButton(action, iconName, caption, tooltip, extra = '') {
  return `<button type="button" class="tb" data-act="${esc(action)}" title="${esc(tooltip)}"${extra ? ' ' + extra : ''}>`
    + `${icon(iconName)}<span>${esc(caption)}</span></button>`;
}

function toolbarHtml() {
  const m = esc(modKey);
  const menu = [
    `<button type="button" data-act="new-docx"><span class="fmt-dot word"></span>${icon('word')} 新增 Word 文件 (.docx)</button>`,
    `<button type="button" data-act="new-xlsx"><span class="fmt-dot sheet"></span>${icon('sheet')} 新增 Excel 活頁簿 (.xlsx)</button>`,
    `<button type="button" data-act="new-pdf"><span class="fmt-dot pdf"></span>${icon('pdf')} 新增空白 PDF (.pdf)</button>`,
    isDesktop ? `<button type="button" data-act="new-window">${icon('window')} 開新獨立視窗 (${m}N)</button>` : '',
  ].join('');
  const themeButtons = themes.map((t) =>
    `<button type="button" class="ts-btn${t.id === theme ? ' on' : ''}" data-theme-btn="${t.id}" title="${esc(t.label)}模式">`
    + `${icon(t.ico, 14)}<span>${esc(t.label)}</span></button>`).join('');
  return [
    `<div class="brand" data-act="go-home" title="${esc(`${appName} ${appVersion}（點擊切換首頁）`)}"><img src="./icon.svg" alt="" /><b>${esc(appName)}</b></div>`,
    tbButton('open', 'open', '開啟', `開啟檔案至新分頁 (${modKey}O)`),
    `<div class="dropdown">${tbButton('new-menu', 'plus', '新增', '新增空白文件至新分頁')}<div class="menu" hidden>${menu}</div></div>`,
    tbButton('save', 'save', '儲存', `儲存目前分頁 (${modKey}S)`, 'disabled'),
    tbButton('saveas', 'saveas', '另存新檔', `另存新檔 / 轉檔 (${modKey}Shift+S)`, 'disabled'),
    tbButton('close-tab', 'close', '關閉檔案', `關閉目前檔案分頁 (${modKey}W)`, 'disabled'),
    '<span class="sep"></span>',
    tbButton('edit', 'edit', '編輯', `切換編輯模式 (${modKey}E)`, 'disabled'),
    tbButton('export-pdf', 'pdf', '匯出 PDF', '直接指定檔名並匯出為 PDF（免印表機）', 'disabled'),
    tbButton('print', 'print', '列印', `呼叫系統列印 (${modKey}P)`, 'disabled'),
    '<span class="sep"></span>',
    '<div class="zoom">'
      + `<button type="button" class="tb icon-only" data-act="zoom-out" title="縮小 (${m}-)" disabled>${icon('zoomout')}</button>`
      + `<button type="button" class="zoom-label" data-act="zoom-reset" title="重設縮放 (${m}0)" disabled>100%</button>`
      + `<button type="button" class="tb icon-only" data-act="zoom-in" title="放大 (${m}+)" disabled>${icon('zoomin')}</button>`
      + '</div>',
    '<span class="tb-spacer"></span>',
    `<div class="theme-switch" role="group" aria-label="切換介面風格" title="切換介面風格 (${m}T)">${themeButtons}</div>`,
    tbButton('assoc', 'check', '預設程式', '設定為 Office / PDF 檔案的預設開啟程式'),
    `<button type="button" class="tb icon-only" data-act="about" title="關於 ${esc(appName)}">${icon('info')}</button>`,
  ].join('');
}

function hideMenu() {
  const menu = document.querySelector('#toolbar .dropdown .menu');
  if (menu) menu.hidden = true;
}

function onToolbarClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t) return;
  const themeBtn = t.closest('[data-theme-btn]');
  if (themeBtn) return setTheme(themeBtn.dataset.themeBtn, true);
  const node = t.closest('[data-act]');
  if (!node || node.disabled) return;
  const act = node.dataset.act;
  if (act !== 'new-menu') hideMenu();
  if (Object.hasOwn(actions, act)) actions[act]();
}

let toolbarBuilt = false;
/** Builds the toolbar and hooks its events (once). */
export function installToolbar() {
  const root = document.getElementById('toolbar');
  if (toolbarBuilt || !root) return;
  toolbarBuilt = true;
  root.innerHTML = toolbarHtml();
  root.addEventListener('click', onToolbarClick);
  document.addEventListener('mousedown', (e) => {
    const inside = e.target instanceof Element && e.target.closest('#toolbar .dropdown');
    if (!inside) hideMenu();
  });
}

// ---- keyboard shortcuts

// key → [action, needs a current tab]
const SHORTCUTS = {
  o: ['open', false],
  w: ['close-tab', true],
  e: ['edit', true],
  p: ['print', true],
  '=': ['zoom-in', true],
  '+': ['zoom-in', true],
  '-': ['zoom-out', true],
  0: ['zoom-reset', true],
};

function onShortcut(e) {
  if (!(isMac ? e.metaKey : e.ctrlKey) || e.altKey) return;
  if (document.querySelector('.modal-back')) return;
  const key = String(e.key || '').toLowerCase();
  let entry = SHORTCUTS[key];
  if (key === 's') entry = [e.shiftKey ? 'saveas' : 'save', true];
  else if (key === 't') entry = [cycleTheme, false];
  else if (key === 'n') entry = isDesktop ? ['new-window', false] : null;
  if (!entry) return;
  e.preventDefault();
  e.stopPropagation();
  const [action, needsTab] = entry;
  if (needsTab && !currentTab()) return;
  if (typeof action === 'function') action();
  else actions[action]();
}

let shortcutsHooked = false;
export function installShortcuts() {
  if (shortcutsHooked) return;
  shortcutsHooked = true;
  window.addEventListener('keydown', onShortcut, true);
}

// The theme (and the platform, which picks the font lists) is on the root
// before anything is drawn (index.html's head has put the same there before
// the first style pass); then the toolbar.
if (typeof document !== 'undefined') {
  theme = initialTheme();
  document.documentElement.dataset.theme = theme;
  if (isLinux) document.documentElement.dataset.platform = 'linux';
  installToolbar();
  installShortcuts();
}
