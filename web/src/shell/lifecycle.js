// One document's way through the shell: open, new, edit toggle, save, export,
// print and close, plus the window's close guard and file drops.

import { esc, modal, toast, setLoading, errorText, markTime } from './kit.js';
import { fileStem } from '../lib/file_name.js';
import { saveFormatsOf } from '../lib/save_formats.js';
import {
  isDesktop, basename, extname, readFile, writeFile, openFileDialog, saveFileDialog,
  printWindow, onDragDrop, fileStamp, showOpenFile,
} from './native.js';
import { kindOf, createViewer, makeTabContext, preloadViewers } from './kinds.js';
import { PasswordCancelledError, saveCopy } from './tab_files.js';
import {
  workspace, DocumentTab, findTab, currentTab, renderWorkspace, renderTabBar, activateTab, updateToolbar, updateTitle,
  syncSubbar, syncPaneHeadEntries, slotCount,
} from './workspace.js';

// The recent list belongs to the home page; main.js connects it.
const recent = { add: (path) => {}, remove: (path) => {} };

/** @param {{addRecent?: (path: string) => void, removeRecent?: (path: string) => void}} given */
export function connectLifecycle({ addRecent, removeRecent }) {
  if (typeof addRecent === 'function') recent.add = addRecent;
  if (typeof removeRecent === 'function') recent.remove = removeRecent;
}

/** Paths of the sample files that the association setup opens; never read. */
export const sampleMarkers = ['Orvantile-assoc-sample', 'Marbolt-assoc-sample'];

let newCounter = 1;

// The save or export that is running for a tab: a second one is not started,
// and the tab is not closed until it has ended.
const running = new WeakMap();
// Tabs whose close is being decided, so that a second close waits its turn.
const closing = new WeakSet();

/** The storage of the recent list can be full or unavailable; the document is still open or saved. */
function updateRecent(change, path) {
  try {
    recent[change](path);
  } catch (e) {
    console.error('recent list not updated', e);
  }
}

function destroyViewer(viewer) {
  try {
    viewer?.destroy?.();
  } catch (e) {
    console.error(e);
  }
}

function showOpenError(name, e) {
  console.error(e);
  modal({
    title: '無法開啟檔案',
    body: `<p>無法開啟「${esc(name)}」。</p><p class="muted">${esc(errorText(e))}</p>`
      + '<p class="muted">檔案可能已損毀、受密碼保護，或是不支援的格式。</p>',
    buttons: [{ label: '確定', value: true, primary: true }],
  });
}

/**
 * Starts the viewer modules of documents that are about to be read (by
 * path or file name), so that each arrives while its file is read.
 * @param {string[]} names
 */
export function preloadDocuments(names) {
  preloadViewers(names.filter((n) => !sampleMarkers.some((m) => n.includes(m))).map(extname));
}

function unsupported(ext) {
  toast(`不支援的檔案格式：.${ext || '（無副檔名）'}`, 'error', 5000);
}

/**
 * Opens one document as a new tab, or activates the tab that already shows its path.
 * @param {import('./kinds.js').DocumentSource} source
 * @param {import('./kinds.js').LoadDocumentOptions} [options]
 * @returns {Promise<boolean>} true when a tab shows the document
 */
export async function loadDocument(source, options = {}) {
  const startEditing = !!options.startEditing;
  const targetSlot = options.targetSlot ?? null;
  if (source.path) {
    // A source that comes with its stamp was looked for already (openPath).
    const looked = source.stamp !== undefined;
    const stamp = looked ? source.stamp : await fileStamp(source.path);
    if (showOwnTab(source.path, stamp, targetSlot)) return true;
    if (!looked && await showOpenFile(source.path)) return true;
    source = { ...source, stamp };
  }
  const ext = extname(source.name);
  const kind = kindOf(ext);
  if (!kind) {
    unsupported(ext);
    return false;
  }

  setLoading(true, `正在開啟 ${source.name}…`);
  const tab = new DocumentTab(source);
  try {
    // The viewer renders into a live element of the viewport's size, unseen
    // and out of the layout until it is ready.
    tab.paneEl.style.visibility = 'hidden';
    tab.paneEl.style.position = 'absolute';
    tab.paneEl.style.inset = '0';
    tab.paneEl.dataset.loading = '1';
    document.getElementById('viewport').append(tab.paneEl);

    let viewer;
    try {
      const ctx = makeTabContext(tab, {
        // A copy is one of the tab's saves: not while another runs.
        saveCopy: async (copy) => (await exclusive(tab, () => saveCopy({ currentPath: tab.path, ...copy }))) || null,
      });
      // A viewer may show its first content before it is ready: under the
      // loading layer, still out of the layout and out of the tab list.
      const reveal = () => {
        tab.paneEl.style.visibility = '';
        markTime('viewer-first-content');
      };
      viewer = await createViewer(kind, {
        host: tab.hostEl, subbar: tab.subbarEl, data: source.data ?? null,
        ext, name: source.name, ctx, startEditing, reveal,
      });
      if (!viewer || typeof viewer !== 'object') throw new Error('不支援的檔案格式');
      markTime('viewer-ready');
    } catch (e) {
      tab.paneEl.remove();
      renderWorkspace();
      if (!(e instanceof PasswordCancelledError)) showOpenError(source.name, e);
      return false;
    }

    try {
      tab.viewer = viewer;
      tab.paneEl.style.visibility = '';
      tab.paneEl.style.position = '';
      tab.paneEl.style.inset = '';
      delete tab.paneEl.dataset.loading;
      syncSubbar(tab);
      if (viewer.zoomTarget) viewer.zoomTarget.style.zoom = '1';
      workspace.tabs.push(tab);
    } catch (e) {
      // The viewer exists but the tab could not join: undo it whole.
      destroyViewer(viewer);
      tab.paneEl.remove();
      const i = workspace.tabs.indexOf(tab);
      if (i >= 0) workspace.tabs.splice(i, 1);
      renderWorkspace();
      showOpenError(source.name, e);
      return false;
    }
    if (source.path) updateRecent('add', source.path);
    activateTab(tab.id, targetSlot);
    return true;
  } finally {
    setLoading(false);
  }
}

/**
 * Activates the tab that shows this file, under whatever spelling (the same
 * device and inode), if there is one.
 */
function showOwnTab(path, stamp, targetSlot) {
  const open = workspace.tabs.find((t) => t.path === path || (stamp && t.stamp && t.stamp.file === stamp.file));
  if (!open) return false;
  activateTab(open.id, targetSlot);
  return true;
}

/**
 * Opens a native path. A path that cannot be read leaves the recent list.
 * @param {string} path
 * @param {import('./kinds.js').LoadDocumentOptions} [options]
 * @param {{handedOver?: boolean, stamp?: {file: string, version: string}|null}} [from]
 *   handedOver: the host gave the path to this window (start-up files, the
 *   open-file event); stamp: the file's stamp, when the host gave it with the
 *   path (taken before the read)
 */
export async function openPath(path, options = {}, { handedOver = false, stamp: given } = {}) {
  if (sampleMarkers.some((m) => path.includes(m))) {
    toast(`已完成設定：.${extname(path)} 檔案將以 Orvantile 開啟`, 'success', 6000);
    return;
  }
  // A file of no known kind is not read at all: it may be huge.
  const ext = extname(path);
  if (!kindOf(ext)) {
    unsupported(ext);
    return;
  }
  preloadViewers([ext]);
  // One file, one tab: a file this window or another shows already is
  // shown there, not read again (the host has looked at the other windows
  // for what it hands over). The stamp comes before the bytes, so that a
  // change made while they are read still counts as a change.
  const stamp = given !== undefined ? given : await fileStamp(path);
  if (showOwnTab(path, stamp, options.targetSlot ?? null)) return;
  if (stamp && !handedOver && await showOpenFile(path)) return;
  setLoading(true, `正在開啟 ${basename(path)}…`);
  try {
    markTime('read-start');
    const data = await readFile(path);
    markTime('read-end');
    await loadDocument({ name: basename(path), path, data, stamp }, options);
  } catch (e) {
    updateRecent('remove', path);
    toast(errorText(e), 'error', 6000);
    renderWorkspace();
  } finally {
    setLoading(false);
  }
}

/** @param {number|null} [targetSlot] slot for the first chosen document */
export async function openViaDialog(targetSlot = null) {
  let sources;
  try {
    sources = await openFileDialog(preloadDocuments);
  } catch (e) {
    toast(errorText(e), 'error', 6000);
    return;
  }
  for (let i = 0; i < sources.length; i++) {
    await loadDocument(sources[i], { targetSlot: i === 0 ? targetSlot : null });
  }
}

const untitled = { docx: ['未命名文件', 'docx'], xlsx: ['未命名活頁簿', 'xlsx'], pdf: ['未命名文件', 'pdf'] };

/**
 * A new, empty document in edit mode.
 * @param {'docx'|'xlsx'|'pdf'} kind
 * @param {number|null} [targetSlot]
 */
export async function newDocument(kind, targetSlot = null) {
  const entry = untitled[kind];
  if (!entry) return;
  const n = newCounter++;
  const name = `${entry[0]}${n === 1 ? '' : n}.${entry[1]}`;
  await loadDocument({ name, path: null, data: null }, { startEditing: true, targetSlot });
}

const toggling = new WeakSet();

export async function toggleEdit() {
  const tab = currentTab();
  const viewer = tab?.viewer;
  if (!viewer || viewer.canEdit !== true || toggling.has(tab)) return;
  toggling.add(tab);
  setLoading(true, viewer.editing ? '正在套用變更…' : '正在進入編輯模式…');
  try {
    await viewer.setEditing(!viewer.editing);
    syncSubbar(tab);
    if (viewer.zoomTarget) viewer.zoomTarget.style.zoom = String(tab.zoom);
  } catch (e) {
    console.error(e);
    toast(`切換編輯模式失敗：${errorText(e)}`, 'error', 6000);
  } finally {
    toggling.delete(tab);
    setLoading(false);
    updateToolbar();
  }
}

/** The tab's name with its last extension replaced by `ext`. */
export function saveName(tab, ext) {
  const stem = fileStem(tab.name);
  return `${stem || '未命名'}.${ext}`;
}

function askInPlace(warning) {
  return modal({
    title: '儲存提醒',
    body: `<p>${esc(warning)}</p><p class="muted">建議使用「另存新檔」保留原始檔案。</p>`,
    buttons: [
      { label: '取消', value: 'cancel' },
      { label: '覆蓋原檔', value: 'overwrite', danger: true },
      { label: '另存新檔', value: 'saveas', primary: true },
    ],
    dismissValue: 'cancel',
  });
}

function askSaveAs(warning) {
  return modal({
    title: '儲存提醒',
    body: `<p>${esc(warning)}</p>`,
    buttons: [
      { label: '取消', value: 'cancel' },
      { label: '仍要儲存', value: 'save', primary: true },
    ],
    dismissValue: 'cancel',
  });
}

/** The save goes onto the file the tab shows (under any spelling of it). */
async function isOwnFile(tab, path) {
  if (!tab.path || !isDesktop) return false;
  if (path === tab.path) return true;
  const [target, stamp] = [await fileStamp(path), tab.stamp];
  return !!(target && stamp && target.file === stamp.file);
}

/**
 * Before writing over the document's own file: when another program has
 * changed, replaced, moved or removed it since the tab read it, the user
 * decides. 'overwrite' when nothing changed.
 */
async function askIfChanged(tab, path) {
  if (!tab.stamp) return 'overwrite';
  const now = await fileStamp(path);
  if (now && now.file === tab.stamp.file && now.version === tab.stamp.version) return 'overwrite';
  const what = now
    ? `「${tab.name}」在開啟之後已被其他程式修改。覆蓋原檔會使那些變更遺失。`
    : `「${tab.name}」已不在原來的位置（可能已移動、改名或刪除）。`;
  return modal({
    title: '檔案已在其他地方變更',
    body: `<p>${esc(what)}</p><p class="muted">${esc(path)}</p>`,
    buttons: [
      { label: '取消', value: 'cancel' },
      { label: now ? '覆蓋原檔' : '仍要儲存於原位置', value: 'overwrite', danger: true },
      { label: '另存新檔', value: 'saveas', primary: true },
    ],
    dismissValue: 'cancel',
  });
}

function showSaveError(title, e) {
  console.error(e);
  modal({ title, body: `<p>${esc(errorText(e))}</p>`, buttons: [{ label: '確定', value: true, primary: true }] });
}

/** Runs `work` as the tab's one running save or export. */
async function exclusive(tab, work) {
  if (running.has(tab)) return false;
  const job = work();
  running.set(tab, job);
  try {
    return await job;
  } finally {
    running.delete(tab);
  }
}

/** Waits for the tab's running save or export, if any. */
async function settled(tab) {
  while (running.has(tab)) {
    try {
      await running.get(tab);
    } catch {
      // its own handler reported it
    }
  }
}

/**
 * Saves the tab in place or through the save dialog.
 * @returns {Promise<boolean>} true when the file was written
 */
export function saveTab(tab = currentTab(), saveAs = false) {
  if (!tab || !tab.viewer) return Promise.resolve(false);
  return exclusive(tab, () => runSave(tab, saveAs));
}

async function runSave(tab, saveAs) {
  const viewer = tab.viewer;
  const formats = saveFormatsOf(viewer);
  if (!formats.length) return false;

  let path = tab.path;
  let ext = tab.ext;
  const own = formats.find((f) => f.ext === tab.ext);
  let ask = saveAs || !path || !own;
  const warning = () => (typeof viewer.inPlaceWarning === 'function' ? viewer.inPlaceWarning(ext) : '');

  // the text the user has already answered, so a save as does not ask it again
  let warned = null;
  if (!ask) {
    const text = warning();
    warned = text;
    if (text) {
      const answer = await askInPlace(text);
      if (answer === 'saveas') ask = true;
      else if (answer !== 'overwrite') return false;
    }
  }

  for (;;) {
    if (ask) {
      const offered = own ? [own, ...formats.filter((f) => f !== own)] : formats;
      let answer;
      try {
        answer = await saveFileDialog(saveName(tab, offered[0].ext), offered, tab.path);
      } catch (e) {
        showSaveError('儲存失敗', e);
        return false;
      }
      if (!answer) return false;
      path = answer;
      ext = extname(answer);
      if (!offered.some((f) => f.ext === ext)) {
        ext = offered[0].ext;
        path = `${answer}.${ext}`;
      }
    }
    const overOwn = await isOwnFile(tab, path);
    // A save as onto the document's own file is an in-place save, with its warning.
    if (ask && overOwn) {
      const text = warning();
      const answer = text ? await askInPlace(text) : 'overwrite';
      if (answer === 'saveas') continue;
      if (answer !== 'overwrite') return false;
    }
    if (overOwn) {
      const answer = await askIfChanged(tab, path);
      if (answer === 'saveas') {
        ask = true;
        continue;
      }
      if (answer !== 'overwrite') return false;
    } else if (ask) {
      // a new file in a format that drops something asks first, as a save in place does
      const lost = typeof viewer.saveAsWarning === 'function' ? viewer.saveAsWarning(ext) : null;
      if (lost && lost !== warned && (await askSaveAs(lost)) !== 'save') return false;
    }
    break;
  }

  setLoading(true, '正在儲存…');
  // A change reported from here on may be missing from the bytes about to be
  // taken: it keeps the tab unsaved.
  const changesBefore = tab.changes;
  try {
    let bytes;
    try {
      bytes = await viewer.exportAs(ext);
      await writeFile(path, bytes);
    } catch (e) {
      showSaveError('儲存失敗', e);
      return false;
    }

    // In the desktop the tab takes the written file as its own when it is in
    // the tab's own format or the tab had no file; otherwise it keeps its file.
    if (isDesktop && (ext === tab.ext || !tab.path)) {
      tab.path = path;
      tab.name = basename(path);
      tab.ext = ext;
      updateRecent('add', path);
    }
    // What is on the disk now is what this tab wrote.
    if (tab.path === path) tab.stamp = await fileStamp(path);
    let saved = true;
    try {
      if (typeof viewer.onSaved === 'function') await viewer.onSaved(bytes, ext);
    } catch (e) {
      saved = false;
      showSaveError('儲存失敗', e);
    }
    if (saved && tab.changes === changesBefore) tab.dirty = false;
    renderTabBar();
    syncPaneHeadEntries(tab);
    updateTitle();
    if (saved) toast(`${isDesktop ? '已儲存' : '已下載'}：${basename(path)}`, 'success');
    return saved;
  } finally {
    setLoading(false);
    updateToolbar();
  }
}

/** Writes the tab as PDF under a name the user chooses; the tab itself is unchanged. */
export function exportPdf(tab = currentTab()) {
  if (!tab || !tab.viewer) return Promise.resolve();
  return exclusive(tab, () => runExport(tab)).then(() => {});
}

async function runExport(tab) {
  const viewer = tab.viewer;
  if (!saveFormatsOf(viewer).some((f) => f.ext === 'pdf')) return;
  let answer;
  try {
    answer = await saveFileDialog(saveName(tab, 'pdf'), [{ ext: 'pdf', label: 'PDF 文件 (*.pdf)' }], tab.path);
  } catch (e) {
    showSaveError('匯出 PDF 失敗', e);
    return;
  }
  if (!answer) return;
  const target = extname(answer) === 'pdf' ? answer : `${answer}.pdf`;
  const overOwn = await isOwnFile(tab, target);
  if (overOwn && (await askIfChanged(tab, target)) !== 'overwrite') return;
  setLoading(true, '正在匯出 PDF…');
  try {
    await writeFile(target, await viewer.exportAs('pdf'));
    if (overOwn) tab.stamp = await fileStamp(target);
    toast(`${isDesktop ? '已匯出 PDF' : '已下載 PDF'}：${basename(target)}`, 'success', 4500);
  } catch (e) {
    showSaveError('匯出 PDF 失敗', e);
  } finally {
    setLoading(false);
  }
}

// The mark's removal after a print, which must not reach a later print's mark.
let clearTimer = null;

function clearPrintTarget() {
  clearTimeout(clearTimer);
  for (const pane of document.querySelectorAll('.doc-pane.print-target')) pane.classList.remove('print-target');
}

// A print being prepared or handed to the window; a second request meanwhile
// would print the document twice.
let printing = false;

/** Prints the active tab alone. */
export async function printTab() {
  const tab = currentTab();
  if (!tab || !tab.viewer || printing) return;
  printing = true;
  clearPrintTarget();
  tab.paneEl.classList.add('print-target');
  try {
    if (typeof tab.viewer.beforePrint === 'function') {
      // A viewer may have to draw every page first, which takes a while.
      setLoading(true, '正在準備列印…');
      try {
        await tab.viewer.beforePrint();
      } finally {
        setLoading(false);
      }
    }
    await printWindow();
  } catch (e) {
    console.error(e);
  } finally {
    printing = false;
    // The browser's print returns once its dialog has closed. The host
    // answers before the user has even chosen a printer and lays the page
    // out when printing starts, so there the mark stays until the page
    // hears that printing ended or the next print begins.
    const clearSoon = () => { clearTimer = setTimeout(clearPrintTarget, 500); };
    if (!isDesktop) clearSoon();
    else window.addEventListener('afterprint', clearSoon, { once: true });
  }
}

function askUnsaved(tab) {
  return modal({
    title: '尚未儲存變更',
    body: `<p>分頁「<b>${esc(tab.name)}</b>」有尚未儲存的變更，關閉前要先儲存嗎？</p>`,
    buttons: [
      { label: '取消', value: 'cancel' },
      { label: '不儲存並關閉', value: 'discard', danger: true },
      { label: '儲存並關閉', value: 'save', primary: true },
    ],
    dismissValue: 'cancel',
  });
}

/** @returns {Promise<boolean>} true when the tab may close */
export async function confirmClose(tab) {
  // A change made while the save ran leaves the tab unsaved: ask again.
  while (tab && tab.dirty) {
    const answer = await askUnsaved(tab);
    if (answer === 'discard') return true;
    if (answer !== 'save') return false;
    if (!(await saveTab(tab, false))) return false;
  }
  return true;
}

/** @returns {Promise<boolean>} true when the tab was closed */
export async function closeTab(id) {
  const tab = findTab(id);
  if (!tab || closing.has(tab)) return false;
  closing.add(tab);
  try {
    await settled(tab);
    if (!workspace.tabs.includes(tab)) return false;
    if (tab.dirty) {
      activateTab(tab.id);
      if (!(await confirmClose(tab))) return false;
      await settled(tab);
      if (!workspace.tabs.includes(tab)) return false;
    }
    destroyViewer(tab.viewer);
    tab.viewer = null;
    tab.paneEl.remove();
    const index = workspace.tabs.indexOf(tab);
    workspace.tabs.splice(index, 1);
    const neighbour = workspace.tabs[index] || workspace.tabs[workspace.tabs.length - 1] || null;

    // Only what the layout shows counts: the slots past it keep whatever an
    // earlier layout left there, which must not decide what comes next.
    const visible = slotCount();
    for (let s = 0; s < workspace.slots.length; s++) {
      if (workspace.slots[s] !== id) continue;
      if (s >= visible) {
        workspace.slots[s] = null;
        continue;
      }
      const shown = new Set(workspace.slots.filter((x, i) => i !== s && i < visible && findTab(x)));
      workspace.slots[s] = workspace.tabs.find((t) => !shown.has(t.id))?.id ?? null;
    }
    if (workspace.activeTabId === id) {
      const focused = findTab(workspace.slots[workspace.focusedSlot]);
      workspace.activeTabId = focused ? focused.id : neighbour ? neighbour.id : null;
    }
    if (!workspace.tabs.length) {
      workspace.showHome = true;
      workspace.layout = 'single';
      workspace.slots = [null, null, null, null];
      workspace.focusedSlot = 0;
      workspace.activeTabId = null;
    }
    renderWorkspace();
    return true;
  } finally {
    closing.delete(tab);
  }
}

/** The window's close guard: every dirty tab in turn, until the user cancels one. */
export async function closeGuard() {
  for (const tab of [...workspace.tabs]) {
    await settled(tab);
    if (!tab.dirty || !workspace.tabs.includes(tab)) continue;
    activateTab(tab.id);
    if (!(await confirmClose(tab))) return false;
  }
  // Nothing may be left writing when the window goes.
  for (const tab of [...workspace.tabs]) await settled(tab);
  return true;
}
closeGuard.isDirty = () => workspace.tabs.some((t) => t.dirty);

// ---- drops

function showDropOverlay(show) {
  const overlay = document.getElementById('drop-overlay');
  if (overlay) overlay.hidden = !show;
}

/** Opens dropped files: native paths in the desktop, the files themselves in a browser. */
export function startDrops() {
  if (isDesktop) {
    return onDragDrop({
      over: () => showDropOverlay(true),
      leave: () => showDropOverlay(false),
      drop: async (paths) => {
        showDropOverlay(false);
        preloadDocuments(paths);
        for (const p of paths) await openPath(p);
      },
    });
  }
  let depth = 0;
  const carriesFiles = (e) => Array.from(e.dataTransfer?.types || []).includes('Files');
  window.addEventListener('dragenter', (e) => {
    if (!carriesFiles(e)) return;
    depth++;
    showDropOverlay(true);
  });
  window.addEventListener('dragleave', (e) => {
    if (!carriesFiles(e)) return;
    depth = Math.max(0, depth - 1);
    if (depth === 0) showDropOverlay(false);
  });
  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('drop', async (e) => {
    e.preventDefault();
    depth = 0;
    showDropOverlay(false);
    const files = Array.from(e.dataTransfer?.files || []);
    preloadDocuments(files.map((f) => f.name));
    for (const file of files) {
      let data;
      try {
        data = await file.arrayBuffer();
      } catch (err) {
        toast(errorText(err), 'error', 6000);
        continue;
      }
      await loadDocument({ name: file.name, path: null, data });
    }
  });
  return Promise.resolve(() => {});
}
