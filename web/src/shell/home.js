// The home page and the list of recently opened files.

import { el, esc, icon } from './kit.js';
import { isDesktop, basename, dirname, extname } from './native.js';
import { badgeFor, iconForExt } from './kinds.js';
import { workspace, renderWorkspace } from './workspace.js';
import { actions, appName } from './toolbar.js';
import { openPath } from './lifecycle.js';

const RECENT_KEY = 'orvantile.recent';
// Written by earlier releases; read while the current key holds nothing.
const OLDER_RECENT_KEY = 'marbolt.recent';
const RECENT_MAX = 12;

/** The path texts of a stored value; a value that is not a JSON list reads as none. */
function parseList(raw) {
  let value;
  try {
    value = JSON.parse(raw);
  } catch {
    return [];
  }
  return Array.isArray(value) ? value.filter((p) => typeof p === 'string' && p !== '') : [];
}

/** Paths, newest first; an unreadable store reads as an empty list. */
export function readRecent() {
  try {
    let raw = localStorage.getItem(RECENT_KEY);
    if (raw == null || raw === '') raw = localStorage.getItem(OLDER_RECENT_KEY);
    return raw == null || raw === '' ? [] : parseList(raw);
  } catch {
    return [];
  }
}

/** Puts the path first; may throw when the storage is full or unavailable. */
export function addRecent(path) {
  const list = [path, ...readRecent().filter((p) => p !== path)].slice(0, RECENT_MAX);
  localStorage.setItem(RECENT_KEY, JSON.stringify(list));
}

/** May throw when the storage is full or unavailable. */
export function removeRecent(path) {
  localStorage.setItem(RECENT_KEY, JSON.stringify(readRecent().filter((p) => p !== path)));
}

export function clearRecent() {
  localStorage.removeItem(RECENT_KEY);
  localStorage.removeItem(OLDER_RECENT_KEY);
}

const chips = [
  ['word', 'word', 'Word', '.docx .doc'],
  ['sheet', 'sheet', 'Excel', '.xlsx .xls .csv .ods'],
  ['slides', 'slides', 'PowerPoint', '.pptx .ppt'],
  ['pdf', 'pdf', 'PDF', '簽名 · 編修 · 轉 Word'],
];

const quickCards = [
  ['q-word', 'new-docx', 'word', '新增 Word 文件', '建立 .docx 富文本文件分頁'],
  ['q-sheet', 'new-xlsx', 'sheet', '新增 Excel 活頁簿', '建立 .xlsx 試算表與公式分頁'],
  ['q-pdf', 'new-pdf', 'sign', 'PDF 簽名與編修', '手寫/印章精準簽署、旋轉與轉檔'],
  ['q-assoc', 'assoc', 'check', '設為預設開啟程式', '雙擊檔案直接秒開、不跳付費窗'],
];

function recentEntry(path) {
  const badge = badgeFor(extname(path));
  const mark = badge
    ? `<span class="doc-badge ${esc(badge.cls)}">${esc(badge.text)}</span>`
    : icon(iconForExt(extname(path)), 16);
  return `<li><button type="button" class="recent-item" data-recent="${esc(path)}" title="${esc(path)}">${mark}`
    + `<span class="r-name">${esc(basename(path))}</span><span class="r-path">${esc(dirname(path))}</span></button>`
    + `<button type="button" class="recent-del" data-del-recent="${esc(path)}" title="從紀錄移除">${icon('close', 14)}</button></li>`;
}

function recentSection() {
  if (!isDesktop) return '';
  const list = readRecent();
  if (!list.length) return '';
  return '<section class="recent"><div class="recent-head"><h3>最近開啟的檔案</h3>'
    + '<button type="button" class="link-btn" data-clear-recent="1">清除紀錄</button></div>'
    + `<ul>${list.map(recentEntry).join('')}</ul></section>`;
}

function guarded(change) {
  try {
    change();
  } catch (e) {
    console.error(e);
  }
}

function onHomeClick(e) {
  const target = e.target instanceof Element ? e.target : null;
  if (!target) return;
  if (target.closest('[data-return-tabs]')) {
    workspace.showHome = false;
    renderWorkspace();
    return;
  }
  const del = target.closest('[data-del-recent]');
  if (del) {
    e.stopPropagation();
    guarded(() => removeRecent(del.getAttribute('data-del-recent')));
    renderWorkspace();
    return;
  }
  if (target.closest('[data-clear-recent]')) {
    guarded(clearRecent);
    renderWorkspace();
    return;
  }
  const hit = target.closest('[data-w], [data-recent]');
  if (!hit) return;
  if (hit.hasAttribute('data-recent')) {
    openPath(hit.getAttribute('data-recent'));
  } else {
    actions[hit.getAttribute('data-w')]?.();
  }
}

/** The home page, built anew on every render. */
export function welcomePage() {
  const name = esc(appName);
  const count = workspace.tabs.length;
  const page = el('div', 'welcome', `
    <div class="hero">
      <div class="hero-icon-wrap"><img src="./icon.svg" alt="${name}"></div>
      <div class="hero-copy">
        <div class="hero-title-row"><h1>${name}</h1><span class="hero-pill">4-IN-1 · MULTI-TAB · SPLIT VIEW</span></div>
        <p>超輕量 Word · Excel · PowerPoint · PDF 多分頁並排工作站 — 支援精準簽名與轉檔</p>
      </div>
    </div>
    <div class="drop-card" id="drop-card">
      <div class="drop-icon">${icon('open', 40)}</div>
      <div class="drop-title">拖放多個 Office / PDF 檔案到視窗，自動以獨立分頁開啟</div>
      <div class="drop-text">支援 PRYN 風格「左右 / 上下 / 網格並排檢視」與 PDF 手寫簽名蓋章</div>
      <div style="display:flex;gap:10px;flex-wrap:wrap;justify-content:center">
        <button type="button" class="btn primary big" data-w="open">${icon('open', 18)} 開啟檔案（可多選）…</button>
        ${count ? `<button type="button" class="btn big" data-return-tabs="1">返回開啟中的分頁 (${count})</button>` : ''}
      </div>
      <div class="formats">${chips.map(([cls, ico, word, list]) =>
        `<span class="fmt-chip ${cls}">${icon(ico, 14)} ${word} <b>${esc(list)}</b></span>`).join('')}</div>
    </div>
    <div class="quick-grid four">${quickCards.map(([cls, act, ico, title, text]) =>
      `<button type="button" class="quick-card ${cls}" data-w="${act}"><div class="qc-ico">${icon(ico, 22)}</div>`
      + `<div class="qc-text"><b>${title}</b><span>${text}</span></div></button>`).join('')}</div>
    <div id="assoc-banner" hidden></div>
    ${recentSection()}`);
  page.addEventListener('click', onHomeClick);
  return page;
}
