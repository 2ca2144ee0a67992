// The page's only road to the native host. Every function works in the
// desktop (through our page-side platform modules, loaded on first use) and
// in a plain browser (through the browser's own means, or not at all).

import { invoke as bridgeInvoke } from '../platform/core.js';

/** True when the host injected its bridge into this page. */
export const isDesktop = typeof window !== 'undefined' && !!window.__ORVANTILE_BRIDGE__;
const userAgent = (typeof navigator !== 'undefined' && navigator.userAgent) || '';
export const isWindows = /windows/i.test(userAgent);
export const isMac = /macintosh|mac os x/i.test(userAgent);
export const isLinux = /linux/i.test(userAgent) && !/android/i.test(userAgent);
/** How tooltips name the shortcut modifier. */
export const modKey = isMac ? '⌘' : 'Ctrl+';

/** @typedef {{name: string, extensions: string[]}} DialogFilter */

/** @type {DialogFilter[]} */
export const openFilters = [
  { name: '所有支援的文件', extensions: ['pdf', 'docx', 'docm', 'dotx', 'doc', 'xlsx', 'xlsm', 'xltx', 'xls', 'xlsb', 'csv', 'tsv', 'ods', 'pptx', 'ppsx', 'pptm', 'ppt', 'pps'] },
  { name: 'PDF 文件', extensions: ['pdf'] },
  { name: 'Word 文件', extensions: ['docx', 'docm', 'dotx', 'doc'] },
  { name: 'Excel 試算表', extensions: ['xlsx', 'xlsm', 'xltx', 'xls', 'xlsb', 'csv', 'tsv', 'ods'] },
  { name: 'PowerPoint 簡報', extensions: ['pptx', 'ppsx', 'pptm', 'ppt', 'pps'] },
  { name: '所有檔案', extensions: ['*'] },
];

// ---- paths: split at slashes and backslashes alike, whatever the platform

function lastSep(path) {
  return Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
}

export function basename(path) {
  const p = String(path ?? '');
  return p.slice(lastSep(p) + 1);
}

export function dirname(path) {
  const p = String(path ?? '');
  const i = lastSep(p);
  return i > 0 ? p.slice(0, i) : '';
}

export function pathSep(path) {
  return String(path ?? '').includes('\\') ? '\\' : '/';
}

export function extname(path) {
  const name = basename(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

// ---- page-side platform modules, loaded on first use (desktop only); the
// command bridge itself is part of this module, so that the page's first
// command waits for no module of its own

function lazy(load) {
  let loading = null;
  return () => {
    if (!loading) loading = load().catch((e) => { loading = null; throw e; });
    return loading;
  };
}
const dialogModule = lazy(() => import('../platform/dialog.js'));
const eventModule = lazy(() => import('../platform/event.js'));
const windowModule = lazy(() => import('../platform/window.js'));
const webviewModule = lazy(() => import('../platform/webview.js'));

const NO_BRIDGE = '此功能僅適用於桌面版';

async function invoke(cmd, args = {}, options = {}) {
  if (!isDesktop) throw NO_BRIDGE;
  return bridgeInvoke(cmd, args, options);
}

/**
 * Any byte container as an ArrayBuffer of exactly its bytes: a view that
 * spans its whole buffer gives that buffer (the bridge's answers do), any
 * other view a copy of its part.
 */
function toArrayBuffer(bytes) {
  if (bytes instanceof ArrayBuffer) return bytes;
  if (ArrayBuffer.isView(bytes)) {
    const whole = bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength && bytes.buffer instanceof ArrayBuffer;
    return whole ? bytes.buffer : bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  }
  return Uint8Array.from(bytes ?? []).buffer;
}

/** Any byte container as a Uint8Array (an Uint8Array goes unchanged). */
function toUint8(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return Uint8Array.from(bytes ?? []);
}

// ---- files

/** @param {string} path @returns {Promise<ArrayBuffer>} */
export async function readFile(path) {
  return toArrayBuffer(await invoke('read_file', { path }));
}

/** @param {string} path @param {Uint8Array|ArrayBuffer} bytes */
export async function writeFile(path, bytes) {
  if (!isDesktop) {
    downloadBytes(basename(path), bytes);
    return;
  }
  await invoke('write_file', toUint8(bytes), { headers: { 'x-path': encodeURIComponent(path) } });
}

/** Browser form of writing: the bytes download under `name`. */
export function downloadBytes(name, bytes) {
  const url = URL.createObjectURL(new Blob([toUint8(bytes)], { type: 'application/octet-stream' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.style.display = 'none';
  document.body.append(a);
  a.click();
  setTimeout(() => {
    URL.revokeObjectURL(url);
    a.remove();
  }, 1000);
}

/**
 * What tells the file at `path` from others (`file`) and one state of its
 * contents from another (`version`); null when nothing is there, and
 * always in a browser.
 * @param {string} path
 * @returns {Promise<{file: string, version: string}|null>}
 */
export async function fileStamp(path) {
  if (!isDesktop) return null;
  try {
    const stamp = await invoke('stat_file', { path });
    return stamp && typeof stamp.file === 'string' && typeof stamp.version === 'string' ? stamp : null;
  } catch {
    return null;
  }
}

/** @typedef {{name: string, path: string|null, data: ArrayBuffer|null}} DocumentSource */

/**
 * @param {(names: string[]) => void} [chosen]  told the chosen paths (or file
 *   names) as soon as the user has picked them, before any is read
 * @returns {Promise<DocumentSource[]>}
 */
export async function openFileDialog(chosen = () => {}) {
  if (!isDesktop) return pickInBrowser(chosen);
  const dialog = await dialogModule();
  const answer = await dialog.open({ multiple: true, directory: false, filters: openFilters });
  if (answer == null) return [];
  const paths = (Array.isArray(answer) ? answer : [answer])
    .map((entry) => (typeof entry === 'string' ? entry : entry && entry.path))
    .filter((path) => typeof path === 'string' && path);
  if (paths.length) chosen(paths);
  const docs = [];
  for (const path of paths) {
    docs.push({ path, name: basename(path), data: await readFile(path) });
  }
  return docs;
}

function pickInBrowser(chosen) {
  return new Promise((resolve, reject) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.multiple = true;
    input.accept = openFilters[0].extensions.map((e) => '.' + e).join(',');
    input.addEventListener('cancel', () => resolve([]));
    input.addEventListener('change', async () => {
      try {
        const picked = Array.from(input.files || []);
        if (picked.length) chosen(picked.map((file) => file.name));
        const docs = [];
        for (const file of input.files || []) {
          docs.push({ path: null, name: file.name, data: await file.arrayBuffer() });
        }
        resolve(docs);
      } catch (e) {
        reject(e);
      }
    });
    input.click();
  });
}

/**
 * Asks for one file of the given types and reads it: the open dialog in the
 * desktop, a file input in a browser.
 * @param {{name: string, extensions: string[]}[]} filters
 * @returns {Promise<{name: string, bytes: Uint8Array}|null>} null when none was chosen
 */
export async function pickOneFile(filters) {
  if (isDesktop) {
    const dialog = await dialogModule();
    const answer = await dialog.open({ multiple: false, directory: false, filters });
    const path = typeof answer === 'string' ? answer : answer?.path;
    if (typeof path !== 'string' || !path) return null;
    return { name: basename(path), bytes: new Uint8Array(await readFile(path)) };
  }
  return new Promise((resolve, reject) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = filters.flatMap((f) => f.extensions.map((e) => `.${e}`)).join(',');
    input.addEventListener('cancel', () => resolve(null));
    input.addEventListener('change', () => {
      const file = input.files?.[0];
      if (!file) {
        resolve(null);
        return;
      }
      file.arrayBuffer().then((buf) => resolve({ name: file.name, bytes: new Uint8Array(buf) }), reject);
    });
    input.click();
  });
}

/**
 * @param {string} defaultName
 * @param {{ext: string, label: string}[]} formats
 * @param {string|null} [currentPath]
 * @returns {Promise<string|null>}
 */
export async function saveFileDialog(defaultName, formats, currentPath) {
  if (!isDesktop) return defaultName;
  const dialog = await dialogModule();
  const dir = currentPath ? dirname(currentPath) : '';
  const defaultPath = dir ? dir + pathSep(currentPath) + defaultName : defaultName;
  const filters = (formats || []).map((f) => ({ name: f.label, extensions: [f.ext] }));
  const answer = await dialog.save({ defaultPath, filters });
  return typeof answer === 'string' && answer ? answer : null;
}

// ---- the window

/**
 * The documents the host holds for this window, each with its stamp taken
 * before anything reads it (`stamp` undefined where the host gave none).
 * @returns {Promise<{path: string, stamp?: {file: string, version: string}|null}[]>}
 */
export async function takeOpenFiles() {
  if (!isDesktop) return [];
  try {
    // the page's head asked for them already (index.html), once
    const early = window.__orvantileOpenFiles;
    delete window.__orvantileOpenFiles;
    const list = await (early ?? invoke('take_open_files', { stamps: true }));
    if (!Array.isArray(list)) return [];
    return list.flatMap((entry) => {
      const file = handedFile(entry);
      return file ? [file] : [];
    });
  } catch {
    return [];
  }
}

/**
 * One document that the host hands to this window (an entry of
 * take_open_files, or the open-file event's payload): a bare path, or the
 * path with its stamp taken before anything read it. null for anything else.
 * @param {unknown} entry
 * @returns {{path: string, stamp?: {file: string, version: string}|null}|null}
 */
export function handedFile(entry) {
  if (typeof entry === 'string') return { path: entry };
  if (!entry || typeof entry.path !== 'string') return null;
  const { stamp } = entry;
  const good = stamp && typeof stamp.file === 'string' && typeof stamp.version === 'string';
  return { path: entry.path, stamp: good ? { file: stamp.file, version: stamp.version } : null };
}

/** Tells the host whether this window shows no document (nobody waits). */
export function setWindowEmpty(empty) {
  if (!isDesktop) return;
  invoke('set_window_empty', { empty: !!empty }).catch(() => {});
}

/** Tells the host which files this window shows (nobody waits). */
export function setWindowFiles(paths) {
  if (!isDesktop) return;
  invoke('set_window_files', { paths }).catch(() => {});
}

/**
 * Brings up the other window that shows the file at `path`, if one does.
 * @returns {Promise<boolean>} true when another window shows it
 */
export async function showOpenFile(path) {
  if (!isDesktop) return false;
  try {
    return (await invoke('show_open_file', { path })) === true;
  } catch {
    return false;
  }
}

export async function setWindowTitle(title) {
  document.title = title;
  if (!isDesktop) return;
  try {
    await (await windowModule()).setTitle(title);
  } catch {
    // the page title is set; the native title is a nicety
  }
}

export async function printWindow() {
  if (isDesktop) {
    try {
      await invoke('print_window', {});
      return;
    } catch {
      // fall through to the page's own print
    }
  }
  window.print();
}

/** @param {string|null} [path] */
export async function openNewWindow(path = null) {
  if (!isDesktop) {
    window.open(location.href, '_blank');
    return;
  }
  await invoke('open_new_window', { path });
}

export const assocApi = {
  status() {
    if (!isDesktop) return Promise.resolve({ supported: false, platform: 'browser', exts: [] });
    return invoke('assoc_status', {});
  },
  register(exts) {
    return invoke('assoc_register', { exts });
  },
  unregister() {
    return invoke('assoc_unregister', {});
  },
  openSettings() {
    return invoke('assoc_open_settings', {});
  },
  pickDefault(ext) {
    return invoke('assoc_pick_default', { ext });
  },
};

// ---- events

const nothing = () => {};

/**
 * @param {string} name
 * @param {(payload: any) => void} handler
 * @returns {Promise<() => void>}
 */
export async function listenEvent(name, handler) {
  if (!isDesktop) return nothing;
  const event = await eventModule();
  return event.listen(name, (e) => handler(e ? e.payload : undefined));
}

/**
 * @param {{over?: Function, leave?: Function, drop?: (paths: string[]) => void}} handlers
 * @returns {Promise<() => void>}
 */
export async function onDragDrop(handlers = {}) {
  if (!isDesktop) return nothing;
  const webview = await webviewModule();
  return webview.onDragDropEvent((e) => {
    const { type, paths } = e.payload;
    if (type === 'enter' || type === 'over') handlers.over?.();
    else if (type === 'leave') handlers.leave?.();
    else if (type === 'drop') handlers.drop?.(paths || []);
  });
}

/**
 * Hooks the window's close. `guard` resolves true when the window may go;
 * `guard.isDirty()` answers whether anything is unsaved (the browser form
 * can only ask the browser to warn).
 * @param {(() => Promise<boolean>) & {isDirty?: () => boolean}} guard
 */
export async function installCloseGuard(guard) {
  if (!isDesktop) {
    window.addEventListener('beforeunload', (e) => {
      if (guard.isDirty && guard.isDirty()) {
        e.preventDefault();
        e.returnValue = '';
      }
    });
    return;
  }
  const win = await windowModule();
  // One round of questions at a time: a request that comes while the user is
  // still answering is absorbed by the running round, which decides.
  let asking = false;
  await win.onCloseRequested(async (event) => {
    if (asking) {
      event.preventDefault();
      return;
    }
    asking = true;
    try {
      if (!(await guard())) event.preventDefault();
    } catch (e) {
      // unknown whether the work is safe: keep the window
      console.error(e);
      event.preventDefault();
    } finally {
      asking = false;
    }
  });
}
