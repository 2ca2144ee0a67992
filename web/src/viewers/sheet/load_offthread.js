// Loading a workbook off the page's main thread. The worker runs the one
// loader of load.js and hands the model over in parts; this side rebuilds
// it between frames. Where no worker can start (Node, or a page that
// cannot run one) the same loader runs here.
import { loadWorkbook } from './load.js';
import { finishWorkbook, rowAdder, workbookFromHead } from './model_transfer.js';
import { yieldToPage } from './off_thread.js';
import { takeLoader } from './loader_start.js';

// time on the main thread between two yields to the page (a slice stops at
// it, whatever the chunk): long enough that the yields cost little, short
// enough that the page keeps painting even when a collection falls into it
const SLICE_MS = 40;

// a workbook of at least this many bytes shows its first grid before the
// rest is in; a smaller one is in soon enough for one grid
const EARLY_BYTES = 1 << 20;

// the row a merged range ends on ('B2:C40' → 40)
const lastRowOf = (range) => Number(/\d+$/.exec(range)?.[0] ?? Infinity);

/**
 * Whether the first screen's rows are in, the chunk just added being of
 * sheet `sheet`: its sheet has the rows, or its chunks are over. The merges
 * that those rows hold are made then, and leave the list of the rest.
 */
function screenIn(wb, merges, screen, sheet, seen) {
  const ws = wb.getWorksheet(screen.id);
  if (!ws || (sheet === screen.id ? ws.rowCount < screen.rows : !seen)) return false;
  const ranges = merges.get(screen.id) || [];
  const last = sheet === screen.id ? ws.rowCount : Infinity;
  const now = ranges.filter((range) => lastRowOf(range) <= last);
  for (const range of now) ws.mergeCellsWithoutStyle(range);
  merges.set(screen.id, ranges.filter((range) => !now.includes(range)));
  return true;
}

/**
 * The same result as `loadWorkbook`, the heavy work on a worker thread.
 * With `early`, a large workbook is shown before the rest is in:
 * `early.screen(wb)` answers the sheet shown first and how many of its
 * rows fill the first screen, `early.show(wb, lossy)` is awaited once
 * those rows are in; the rest comes into the same workbook (a loader that
 * started over gives another one).
 * @param {ArrayBuffer|Uint8Array|null} data
 * @param {string} ext
 * @param {{screen: (wb: object) => {id: number, rows: number}, show: (wb: object, lossy: string[]) => Promise<void>}} [early]
 * @returns {Promise<import('./load.js').LoadedWorkbook>}
 */
export async function loadWorkbookOffThread(data, ext, early = null) {
  const loader = data ? takeLoader() : null;
  if (!loader || loader.error) {
    if (loader) loader.worker.terminate();
    return loadWorkbook(data, ext);
  }
  const { worker } = loader;
  const queue = [];
  let wake = null;
  let started = false;
  const push = (msg) => {
    queue.push(msg);
    if (wake) wake();
  };
  worker.onmessage = ({ data: msg }) => {
    started = true;
    push(msg);
  };
  // a worker that fails before its first answer could not start: load here
  worker.onerror = (ev) => {
    ev.preventDefault();
    push({ kind: started ? 'failed' : 'nostart', message: ev.message || 'worker error' });
  };
  const next = async () => {
    while (!queue.length) await new Promise((resolve) => { wake = resolve; });
    wake = null;
    return queue.shift();
  };
  try {
    // a copy for the worker: the caller keeps its bytes
    const bytes = data instanceof Uint8Array ? data.slice() : new Uint8Array(data.slice(0));
    worker.postMessage({ kind: 'load', bytes, ext }, [bytes.buffer]);
    const first = await next();
    if (first.kind === 'nostart') return loadWorkbook(data, ext);
    if (first.kind === 'failed') throw new Error(first.message);
    let { wb, merges, styles } = workbookFromHead(first.head);
    let screen = early && data.byteLength >= EARLY_BYTES ? early.screen(wb) : null;
    // whether chunks of the first screen's sheet came
    let seen = false;
    let since = performance.now();
    for (;;) {
      // a wait for the worker leaves the page free: the slice starts after it
      const waits = !queue.length;
      const msg = await next();
      if (waits) since = performance.now();
      if (msg.kind === 'done') return { wb: finishWorkbook(wb, merges), lossy: first.lossy, unresolved: msg.unresolved };
      if (msg.kind === 'head') {
        // the loader took another road: the workbook starts over
        ({ wb, merges, styles } = workbookFromHead(msg.head));
        continue;
      }
      if (msg.kind !== 'rows') throw new Error(msg.message);
      // a chunk's rows go in by the slice's deadline, the rest after a frame
      const add = rowAdder(wb, msg.chunk, styles);
      while (!add(since + SLICE_MS)) {
        await yieldToPage();
        since = performance.now();
      }
      worker.postMessage({ kind: 'took' });
      if (screen && screenIn(wb, merges, screen, msg.chunk.sheet, seen)) {
        screen = null;
        await early.show(wb, first.lossy);
      }
      seen ||= screen !== null && msg.chunk.sheet === screen.id;
      if (performance.now() - since > SLICE_MS) {
        await yieldToPage();
        since = performance.now();
      }
    }
  } finally {
    worker.terminate();
  }
}
