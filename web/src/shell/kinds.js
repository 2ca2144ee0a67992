// Document kinds and the contract between the shell and the viewers.
//
// Test seam: `viewerLoaders` maps a kind to an async function that yields the
// kind's viewer factory. It is filled from the viewer modules that exist under
// web/src/viewers/, so a kind whose module is not written yet is simply absent
// and opening it fails with "不支援的檔案格式". A test page (tests/pages/*.html,
// never built into dist/) registers a stub viewer by assigning an entry before
// the page's main module runs:
//
//   import { viewerLoaders } from '/web/src/shell/kinds.js';
//   viewerLoaders.docx = async () => createStubViewer;
//   await import('/web/src/main.js');
//
// tests/pages/shell_stub.js does exactly that for every kind.

import { toast, modal, markTime, errorText, setLoading } from './kit.js';
import { docKinds, viewerFactories } from './viewer_kinds.js';
import { kindPhrase, libraryDetail, misnamedMessage, openFailureText } from '../lib/sniff.js';
import { pickOneFile } from './native.js';
import { saveCopy } from './tab_files.js';
import {
  workspace, renderTabBar, updateToolbar, updateTitle, syncSubbar, syncPaneHeadEntries,
} from './workspace.js';

/**
 * @typedef {object} DocumentSource
 * @property {string} name  file name with its extension
 * @property {string|null} path  the native path; null for new, dropped-in-browser or fetched documents
 * @property {ArrayBuffer|null} data  the whole file; null for a new, empty document
 */

/**
 * @typedef {object} LoadDocumentOptions
 * @property {boolean} [startEditing]  the viewer opens in edit mode
 * @property {number|null} [targetSlot]  split slot 0 to 3 that is to show the document
 */

/**
 * @typedef {object} TabContext
 * @property {(flag: boolean) => void} setDirty
 * @property {() => boolean} isDirty
 * @property {(message: string, kind?: string, ms?: number) => void} toast
 * @property {(options: object) => Promise<any>} modal
 * @property {() => void} refresh  re-checks the subbar, then the toolbar and status bar
 * @property {<T>(text: string, work: () => Promise<T>) => Promise<T>} busy  runs `work` under the loading layer
 * @property {() => boolean} isActive  the tab's pane is the one the user works in, with no dialog over it
 * @property {(filters: {name: string, extensions: string[]}[]) => Promise<{name: string, bytes: Uint8Array}|null>} pickFile
 * @property {(options: {name: string, formats: {ext: string, label: string}[], bytes: (ext: string) => Promise<Uint8Array>,
 *   busyText?: string}) => Promise<string|null>} saveCopy  writes a copy where the user chooses; the written file, or null
 */

/**
 * @typedef {object} ViewerOptions
 * @property {HTMLElement} host  the tab's div.doc-host, already in the page
 * @property {HTMLElement} subbar  the tab's div.pane-subbar, empty
 * @property {ArrayBuffer|null} data  the document's bytes, not copied; null asks for a new document
 * @property {string} ext  lower-case extension without the dot
 * @property {string} name  the document's name
 * @property {TabContext} ctx
 * @property {boolean} startEditing
 * @property {() => void} [reveal]  shows the viewer's content so far under the
 *   loading layer, before the viewer is ready; the tab stays unusable until then
 */

/**
 * @typedef {object} SaveFormat
 * @property {string} ext  lower-case extension without the dot
 * @property {string} label  filter name in the save dialog, e.g. "Word 文件 (*.docx)"
 */

/**
 * @typedef {object} DocumentViewer
 * @property {string} label  document type, first in the status bar
 * @property {boolean} canEdit
 * @property {boolean} editing  read at each use
 * @property {HTMLElement|null} zoomTarget  read at each use
 * @property {() => string} [info]
 * @property {(on: boolean) => Promise<void>} [setEditing]
 * @property {() => SaveFormat[]} [saveFormats]  must answer at once
 * @property {(ext: string) => string|null} [inPlaceWarning]
 * @property {(ext: string) => string|null} [saveAsWarning]  what a save into a new file of `ext` drops
 * @property {(ext: string) => Promise<Uint8Array|ArrayBuffer>} [exportAs]
 * @property {(bytes: Uint8Array|ArrayBuffer, ext: string) => Promise<void>} [onSaved]
 * @property {() => void} [destroy]
 * @property {(zoom: number) => void} [onZoom]
 * @property {() => Promise<void>} [beforePrint]
 */

export { docKinds };

const badges = {
  pdf: { cls: 'b-pdf', text: 'PDF' },
  docx: { cls: 'b-word', text: 'WORD' },
  doc: { cls: 'b-word', text: 'WORD' },
  sheet: { cls: 'b-sheet', text: 'EXCEL' },
  pptx: { cls: 'b-slides', text: 'PPT' },
  ppt: { cls: 'b-slides', text: 'PPT' },
};

const icons = { pdf: 'pdf', docx: 'word', doc: 'word', sheet: 'sheet', pptx: 'slides', ppt: 'slides' };

/** @param {string} ext lower-case extension without the dot */
export function kindOf(ext) {
  for (const [kind, exts] of Object.entries(docKinds)) {
    if (exts.includes(ext)) return kind;
  }
  return null;
}

/** @returns {{cls: string, text: string}|null} */
export function badgeFor(ext) {
  const kind = kindOf(ext);
  return kind ? badges[kind] : null;
}

export function iconForExt(ext) {
  return icons[kindOf(ext)] || 'plus';
}

// Module and factory of each kind. Only modules that exist are bundled, each
// as its own chunk; Vite fetches the chunks a viewer imports together with it.
const viewerModules = import.meta.glob('../viewers/*.js');

/** kind → async () => viewer factory. Tests may add or replace entries. */
export const viewerLoaders = {};
for (const [kind, [module, factory]] of Object.entries(viewerFactories)) {
  const load = viewerModules[`../viewers/${module}.js`];
  if (!load) continue;
  viewerLoaders[kind] = async () => {
    const mod = await load();
    if (typeof mod[factory] !== 'function') throw new Error('不支援的檔案格式');
    return mod[factory];
  };
}

// Loads under way or done, by loader, so that a preload and the document's
// own load share one fetch. A failed load is forgotten: the next asks again.
const loads = new WeakMap();

function loadFactory(load) {
  let loading = loads.get(load);
  if (!loading) {
    loading = load().then((factory) => {
      markTime('viewer-module');
      return factory;
    });
    loads.set(load, loading);
    loading.catch(() => {
      if (loads.get(load) === loading) loads.delete(load);
    });
  }
  return loading;
}

function loaderOf(kind) {
  return Object.hasOwn(docKinds, kind) && Object.hasOwn(viewerLoaders, kind) ? viewerLoaders[kind] : null;
}

/**
 * Starts loading the viewer module of each kind that a document on its way
 * has (its name's kind; names of no kind are skipped), so that the module
 * arrives while the file is still being read. Failures are left to the
 * document's own load, which tries again.
 * @param {string[]} exts  lower-case extensions
 */
export function preloadViewers(exts) {
  for (const ext of exts) {
    const load = loaderOf(kindOf(ext));
    if (load) loadFactory(load).catch(() => {});
  }
}

/** The failure of a viewer or its module, in words for the user. */
function readable(kind, e) {
  const text = openFailureText(kind, errorText(e));
  return e instanceof Error && e.message === text ? e : new Error(text, { cause: e });
}

/**
 * Loads the kind's viewer module on first use and calls its factory with the
 * options unchanged. A file whose bytes are another kind that the program
 * opens fails first, with what it is, and loads nothing; failures of the
 * module or the factory come in words for the user, the library's own text
 * after them.
 * @param {string} kind
 * @param {ViewerOptions} options
 * @returns {Promise<DocumentViewer>}
 */
export async function createViewer(kind, options) {
  const load = loaderOf(kind);
  if (!load) throw new Error('不支援的檔案格式');
  const misnamed = options?.data ? misnamedMessage(kind, options.ext, options.data) : null;
  if (misnamed) throw new Error(misnamed);
  let factory;
  try {
    factory = await loadFactory(load);
  } catch (e) {
    throw new Error(`無法載入${kindPhrase(kind)}的檢視元件。（細節：${libraryDetail(errorText(e))}）`, { cause: e });
  }
  try {
    return await factory(options);
  } catch (e) {
    throw readable(kind, e);
  }
}

/**
 * The context of one tab. It works on the tab record itself, so it is usable
 * while the tab is still loading and not yet in the tab list.
 * @param {object} tab  the DocumentTab
 * @param {{saveCopy?: Function}} [files]  the lifecycle's form of saving a copy (one save of the tab at a time)
 * @returns {TabContext}
 */
export function makeTabContext(tab, files = {}) {
  const busy = async (text, work) => {
    setLoading(true, text);
    try {
      return await work();
    } finally {
      setLoading(false);
    }
  };
  return {
    setDirty(flag) {
      flag = !!flag;
      if (flag) tab.changes++;
      if (tab.dirty === flag) return;
      tab.dirty = flag;
      renderTabBar();
      syncPaneHeadEntries(tab);
      updateToolbar();
      updateTitle();
    },
    isDirty: () => tab.dirty,
    toast: (message, kind, ms) => toast(message, kind, ms),
    modal: (options) => modal(options),
    refresh() {
      syncSubbar(tab);
      updateToolbar();
    },
    /** Runs `work` under the loading layer, which keeps pointer and keys from the page. */
    busy,
    /** The tab's pane is the one the user works in (shown and focused) and no dialog is over it. */
    isActive: () => !workspace.showHome && workspace.activeTabId === tab.id && tab.paneEl.isConnected
      && !!tab.paneEl.getClientRects().length && !document.querySelector('#modal-root .modal-back'),
    /** One file of the given types, chosen by the user and read: {name, bytes}, or null. */
    pickFile: (filters) => pickOneFile(filters),
    /** Writes a copy under a name the user chooses (see tab_files.js); the written path, or null. */
    saveCopy: files.saveCopy || ((options) => saveCopy({ currentPath: tab.path, ...options })),
  };
}
