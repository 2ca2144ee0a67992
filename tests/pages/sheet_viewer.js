// Drives the sheet viewer without the shell: one viewer at a time in a fixed
// pane, with a tab context that records what the viewer asks of the tab.
// Never built into dist/.
import '../../web/src/styles/app.css';
import { modal, toast } from '../../web/src/shell/kit.js';

const sheetModule = () => import('../../web/src/viewers/sheet.js');

const state = { viewer: null, calls: { refresh: 0, dirty: [], toasts: [] } };

function makeCtx() {
  let dirty = false;
  return {
    setDirty(flag) { dirty = !!flag; state.calls.dirty.push(dirty); },
    isDirty: () => dirty,
    toast(message, kind, ms) { state.calls.toasts.push({ message, kind }); toast(message, kind, ms); },
    modal: (options) => modal(options),
    refresh() { state.calls.refresh++; },
  };
}

async function fetchBytes(url) {
  const res = await fetch(url);
  if (!res.ok) throw new Error(`${url}: ${res.status}`);
  return res.arrayBuffer();
}

window.sheetTest = {
  /** Opens {url} (none: a new workbook); resolves with {ok, ms} or {ok: false, message}. */
  async open({ url = null, name = 'book.xlsx', ext = 'xlsx', startEditing = false } = {}) {
    state.revealedAt = null;
    state.handedOverAt = null;
    const { createSheetViewer } = await sheetModule();
    if (state.viewer) window.sheetTest.close();
    const data = url ? await fetchBytes(url) : null;
    state.calls = { refresh: 0, dirty: [], toasts: [] };
    const host = document.getElementById('host');
    const subbar = document.getElementById('subbar');
    const t0 = performance.now();
    try {
      // the shell shows the pane under its loading layer then
      const reveal = () => { state.revealedAt = performance.now(); };
      state.viewer = await createSheetViewer({ host, subbar, data, ext, name, ctx: makeCtx(), startEditing, reveal });
      state.handedOverAt = performance.now();
      return { ok: true, ms: performance.now() - t0 };
    } catch (err) {
      return { ok: false, message: err?.message ?? String(err) };
    }
  },
  close() {
    state.viewer?.destroy();
    state.viewer = null;
  },
  get viewer() { return state.viewer; },
  get calls() { return state.calls; },
  /** When the viewer showed its first grid before it was ready (null: it did not), and when it was handed over. */
  get revealedAt() { return state.revealedAt; },
  get handedOverAt() { return state.handedOverAt; },
  /** The built body rows: row number, display:none, and each cell's text, column and spans. */
  rows() {
    return [...document.querySelectorAll('table.grid tbody tr:not(.spacer)')].map((tr) => ({
      r: Number(tr.querySelector('th.rh').dataset.r),
      hidden: tr.style.display === 'none',
      height: tr.getBoundingClientRect().height,
      cells: [...tr.querySelectorAll('td')].map((td) => ({
        c: Number(td.dataset.c), r: Number(td.dataset.r), text: td.textContent,
        colSpan: td.colSpan, rowSpan: td.rowSpan, cls: td.className, align: getComputedStyle(td).textAlign,
      })),
    }));
  },
  /** Column letters shown and each column's drawn width. */
  heads() {
    return [...document.querySelectorAll('table.grid thead th.ch')].map((th) => ({
      c: Number(th.dataset.c), text: th.firstChild.textContent, width: Math.round(th.getBoundingClientRect().width), hl: th.classList.contains('hl'),
    }));
  },
  /** Rows whose top is inside the scroller's view, below the column heads. */
  visibleRows() {
    const scroller = document.querySelector('.grid-scroll');
    const s = scroller.getBoundingClientRect();
    const bottom = s.top + scroller.clientTop + scroller.clientHeight;
    return [...document.querySelectorAll('table.grid tbody th.rh')]
      .filter((th) => {
        const b = th.getBoundingClientRect();
        return b.height > 0 && b.top >= s.top + 22 && b.bottom <= bottom + 0.5;
      })
      .map((th) => Number(th.dataset.r));
  },
};
window.sheetTestReady = true;
