// The real shell with a stub viewer behind every document kind, for the
// browser tests of the document lifecycle. Never built into dist/.
//
// A document's bytes steer its stub: plain text is its content; a JSON object
// may give {text, fail, passwordCancelled, delay, warn, saveAsWarn (ext → text), exportFail, exportDelay, editFail,
// editDelay, destroyFail, savedFail} (see createStubViewer). Every viewer call and every
// fake write is appended to window.__trace. Address parameters:
//   desktop          install the fake bridge (shell_fake_bridge.js)
//   noviewer=KIND    leave KIND without a viewer module
//   loadfail=KIND    make loading KIND's viewer module fail
//   loadfailonce=KIND  make the first load of KIND's viewer module fail
//   realviewer=KIND  keep KIND's real viewer module
//
// The skeleton and the fake bridge must be in place before any shell module
// runs (the bridge decides the desktop flag when native.js loads), so the
// shell is imported dynamically, after them.
import './shell_skeleton.js';
import './shell_fake_bridge.js';
import '../../web/src/styles/app.css';

const { viewerLoaders, docKinds, kindOf, badgeFor, iconForExt, createViewer } = await import('../../web/src/shell/kinds.js');
const { PasswordCancelledError } = await import('../../web/src/shell/tab_files.js');

window.__kinds = { docKinds, kindOf, badgeFor, iconForExt, createViewer };

const query = new URLSearchParams(location.search);

const formats = {
  pdf: [['pdf', 'PDF 文件 (*.pdf)']],
  docx: [['docx', 'Word 文件 (*.docx)'], ['pdf', 'PDF 文件 (*.pdf)'], ['html', 'HTML 網頁 (*.html)']],
  doc: [['docx', 'Word 文件 (*.docx)'], ['pdf', 'PDF 文件 (*.pdf)'], ['html', 'HTML 網頁 (*.html)'], ['txt', '純文字 (*.txt)']],
  sheet: [['xlsx', 'Excel 活頁簿 (*.xlsx)'], ['csv', 'CSV (*.csv)'], ['pdf', 'PDF 文件 (*.pdf)']],
  pptx: [['pdf', 'PDF 文件 (*.pdf)']],
  ppt: [],
};

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

function settings(data) {
  if (data == null) return { text: '' };
  const text = new TextDecoder().decode(data);
  try {
    const parsed = JSON.parse(text);
    if (parsed && typeof parsed === 'object') return { text: '', ...parsed };
  } catch {
    // plain content
  }
  return { text };
}

/** Every stub made on this page, in order: {name, ext, kind, ctx, viewer, calls}. */
window.__stubs = [];
window.__stubLoads = {};

function createStubViewer(kind) {
  return async ({ host, subbar, data, ext, name, ctx, startEditing }) => {
    const cfg = settings(data);
    const calls = [];
    calls.push = (entry) => {
      (window.__trace ||= []).push(`${name}:${entry}`);
      return Array.prototype.push.call(calls, entry);
    };
    const record = { name, ext, kind, ctx, calls, startEditing, isNew: data == null };
    window.__stubs.push(record);
    if (cfg.delay) await sleep(cfg.delay);
    if (cfg.passwordCancelled) throw new PasswordCancelledError();
    if (cfg.fail) throw new Error(cfg.fail);
    if (cfg.failPlain) throw cfg.failPlain;

    let text = cfg.text;
    const canEdit = kind !== 'pptx' && kind !== 'ppt';
    let editing = canEdit && (startEditing || data == null);
    const page = document.createElement('div');
    page.className = 'stub-page';
    const body = document.createElement('pre');
    body.className = 'stub-text';
    body.textContent = text;
    // What the user types into goes straight into the document.
    const input = document.createElement('textarea');
    input.className = 'stub-input';
    input.value = text;
    input.addEventListener('input', () => {
      text = input.value;
      body.textContent = text;
      ctx.setDirty(true);
    });
    page.append(body, input);
    host.append(page);
    const setBar = () => {
      subbar.replaceChildren();
      if (editing) {
        const tools = document.createElement('span');
        tools.className = 'stub-tools';
        tools.textContent = '編輯工具';
        subbar.append(tools);
      }
    };
    setBar();

    const viewer = {
      label: `Stub ${kind}`,
      canEdit,
      get editing() { return editing; },
      zoomTarget: page,
      info: () => `${text.length} 字`,
      async setEditing(on) {
        calls.push(`setEditing:${on}`);
        if (cfg.editDelay) await sleep(cfg.editDelay);
        if (cfg.editFail) throw new Error(cfg.editFail);
        editing = on;
        setBar();
      },
      saveFormats() {
        calls.push('saveFormats');
        return formats[kind].map(([e, label]) => ({ ext: e, label }));
      },
      inPlaceWarning(e) {
        calls.push(`inPlaceWarning:${e}`);
        return cfg.warn || null;
      },
      saveAsWarning(e) {
        calls.push(`saveAsWarning:${e}`);
        return (cfg.saveAsWarn && cfg.saveAsWarn[e]) || null;
      },
      async exportAs(e) {
        calls.push(`exportAs:${e}`);
        if (cfg.exportDelay) await sleep(cfg.exportDelay);
        if (cfg.exportFail) throw new Error(cfg.exportFail);
        return new TextEncoder().encode(`STUB:${e}:${text}`);
      },
      async onSaved(bytes, e) {
        calls.push(`onSaved:${e}:${new TextDecoder().decode(bytes)}`);
        if (cfg.savedFail) throw new Error(cfg.savedFail);
      },
      destroy() {
        calls.push('destroy');
        page.remove();
        subbar.replaceChildren();
        if (cfg.destroyFail) throw new Error(cfg.destroyFail);
      },
      async beforePrint() {
        calls.push('beforePrint');
      },
      /** What a user's edit does. */
      edit(next) {
        text = next;
        body.textContent = text;
        ctx.setDirty(true);
      },
    };
    if (kind === 'ppt') delete viewer.saveFormats;
    record.viewer = viewer;
    return viewer;
  };
}

const missing = new Set(query.getAll('noviewer'));
const failing = new Set(query.getAll('loadfail'));
const failingOnce = new Set(query.getAll('loadfailonce'));
// Kinds whose real viewer stays in place.
const real = new Set(query.getAll('realviewer'));
for (const kind of Object.keys(docKinds)) {
  if (real.has(kind)) continue;
  if (missing.has(kind)) {
    delete viewerLoaders[kind];
    continue;
  }
  viewerLoaders[kind] = async () => {
    window.__stubLoads[kind] = (window.__stubLoads[kind] || 0) + 1;
    if (failing.has(kind)) throw new TypeError('Failed to fetch dynamically imported module');
    if (failingOnce.delete(kind)) throw new TypeError('Failed to fetch dynamically imported module');
    return createStubViewer(kind);
  };
}

await import('../../web/src/main.js');
window.__stubReady = true;
