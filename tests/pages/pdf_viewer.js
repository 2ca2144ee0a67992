// Drives the PDF viewer without the shell: one viewer at a time in a fixed
// pane, with a tab context that records what the viewer asks of the tab.
// Never built into dist/.
import '../../web/src/styles/app.css';
import { modal, toast, setLoading } from '../../web/src/shell/kit.js';
import { pickOneFile } from '../../web/src/shell/native.js';
import { saveCopy } from '../../web/src/shell/tab_files.js';

const pdfModule = () => import('../../web/src/viewers/pdf.js');

const state = { viewer: null, calls: { refresh: 0, dirty: [], toasts: [] } };

function makeCtx() {
  let dirty = false;
  return {
    setDirty(flag) { dirty = !!flag; state.calls.dirty.push(dirty); },
    isDirty: () => dirty,
    toast(message, kind, ms) { state.calls.toasts.push({ message, kind }); toast(message, kind, ms); },
    modal: (options) => modal(options),
    refresh() { state.calls.refresh++; },
    async busy(text, work) {
      state.calls.busy = (state.calls.busy || 0) + 1;
      setLoading(true, text);
      try {
        // A test may hold the work back (pdfTest.holdBusy) to act while it is under way.
        await state.busyGate;
        return await work();
      } finally {
        setLoading(false);
      }
    },
    isActive: () => !document.querySelector('.modal-back'),
    pickFile: (filters) => pickOneFile(filters),
    saveCopy: (options) => saveCopy(options),
  };
}

async function fetchBytes(url) {
  const res = await fetch(url);
  if (!res.ok) throw new Error(`${url}: ${res.status}`);
  return res.arrayBuffer();
}

window.pdfTest = {
  /**
   * Opens a document: {url} fetches it, no url makes a new one. Resolves with
   * {ok, ms} or {ok: false, message}; the factory's time is measured from the
   * call, with the bytes already in the page. The viewer is handed over once
   * the first page is drawn; unless `settle` is false, this waits for every
   * page's box too.
   */
  async open({ url = null, name = 'doc.pdf', startEditing = false, settle = true } = {}) {
    const { createPdfViewer } = await pdfModule();
    if (state.viewer) window.pdfTest.close();
    const data = url ? await fetchBytes(url) : null;
    state.calls = { refresh: 0, dirty: [], toasts: [] };
    const host = document.getElementById('host');
    const subbar = document.getElementById('subbar');
    const t0 = performance.now();
    try {
      state.viewer = await createPdfViewer({ host, subbar, data, ext: 'pdf', name, ctx: makeCtx(), startEditing });
      const ms = performance.now() - t0;
      if (settle) await state.viewer.whenIdle();
      return { ok: true, ms, data: data ? data.byteLength : 0 };
    } catch (err) {
      return { ok: false, message: err?.message ?? String(err), hostEmpty: !host.childElementCount && !subbar.childElementCount };
    }
  },
  /** Holds every busy work back until `releaseBusy` is called. */
  holdBusy() {
    let open;
    state.busyGate = new Promise((resolve) => { open = resolve; });
    window.pdfTest.releaseBusy = () => { state.busyGate = null; open(); };
  },
  close() {
    state.viewer?.destroy();
    state.viewer = null;
  },
  get viewer() { return state.viewer; },
  get calls() { return state.calls; },
  modules: pdfModule,
  /** The routines that paint marks into page pictures. */
  raster: () => import('../../web/src/viewers/pdf/raster.js'),
  /** The exports' pure parts. */
  exports: () => import('../../web/src/viewers/pdf/exports.js'),
  /** What the viewer shows: its status and every page's box. */
  summary() {
    const v = state.viewer;
    const pages = [...document.querySelectorAll('#host .pdf-page')].map((p) => ({
      page: Number(p.dataset.page),
      w: parseFloat(p.style.width),
      h: parseFloat(p.style.height),
      state: p.dataset.state || '',
      canvas: p.querySelector('canvas') ? [p.querySelector('canvas').width, p.querySelector('canvas').height] : null,
      badge: p.querySelector('.pdf-pno')?.textContent,
    }));
    return {
      info: v?.info(), editing: v?.editing, label: v?.label,
      field: document.querySelector('.pdf-page-in')?.value,
      fieldMax: document.querySelector('.pdf-page-in')?.max,
      count: document.querySelector('.pdf-page-cnt')?.textContent,
      unlockButtonHidden: document.querySelector('[data-act="unlock-save"]')?.hidden,
      unlockBannerHidden: document.querySelector('.pdf-unlock-banner')?.hidden,
      pages,
    };
  },
  /** The drawn canvas of a page as RGBA rows, for comparing with a reference picture. */
  canvasPixels(page) {
    const canvas = document.querySelector(`#host .pdf-page[data-page="${page}"] canvas`);
    const ctx = canvas.getContext('2d');
    const { data } = ctx.getImageData(0, 0, canvas.width, canvas.height);
    let bin = '';
    for (let i = 0; i < data.length; i += 0x8000) bin += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return { width: canvas.width, height: canvas.height, rgba: btoa(bin) };
  },
};
/** Bodies of the functions that pdf.js builds from document content, once `watchCodegen` ran. */
const generated = [];

Object.defineProperties(window.pdfTest, Object.getOwnPropertyDescriptors({
  /** From now on, records every function built from text (`new Function` with parameters). */
  watchCodegen() {
    const Original = globalThis.Function;
    const record = (args) => { if (args.length > 1) generated.push(String(args.at(-1)).slice(0, 80)); };
    // Minified code calls `Function(...)` without `new`: watch both forms.
    globalThis.Function = new Proxy(Original, {
      construct(target, args, newTarget) { record(args); return Reflect.construct(target, args, newTarget); },
      apply(target, self, args) { record(args); return Reflect.apply(target, self, args); },
    });
  },
  get generated() { return generated.slice(); },
  /** pdf.js itself, with the worker side in place. */
  async pdfjs() {
    await pdfModule();
    return import('pdfjs-dist/build/pdf.js');
  },
  /** Draws page 1 with pdf.js itself (not the viewer), eval allowed or not: the control for the probe. */
  async drawDirect(url, isEvalSupported) {
    const lib = await window.pdfTest.pdfjs();
    const doc = await lib.getDocument({ data: new Uint8Array(await fetchBytes(url)), isEvalSupported }).promise;
    const page = await doc.getPage(1);
    const viewport = page.getViewport({ scale: 1 });
    const canvas = document.createElement('canvas');
    canvas.width = Math.round(viewport.width);
    canvas.height = Math.round(viewport.height);
    await page.render({ canvasContext: canvas.getContext('2d'), viewport }).promise;
    await doc.destroy();
  },
  /** One pixel of a drawn page canvas, in canvas pixels from the top left. */
  /** A page's canvas scaled to `width` x `height`, as RGBA rows. */
  canvasPixelsScaled(page, width, height) {
    const canvas = document.querySelector(`#host .pdf-page[data-page="${page}"] canvas`);
    const small = document.createElement('canvas');
    small.width = width;
    small.height = height;
    const ctx = small.getContext('2d');
    ctx.drawImage(canvas, 0, 0, width, height);
    const { data } = ctx.getImageData(0, 0, width, height);
    let bin = '';
    for (let i = 0; i < data.length; i += 0x8000) bin += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return { width, height, rgba: btoa(bin) };
  },
  pixel(page, x, y) {
    const canvas = document.querySelector(`#host .pdf-page[data-page="${page}"] canvas`);
    return [...canvas.getContext('2d').getImageData(x, y, 1, 1).data];
  },
}));
window.pdfTestReady = true;
