// Loading a workbook off the page's main thread. The worker runs the one
// loader of load.js and hands the model over in parts; this side rebuilds
// it between frames. Where no worker can start (Node, or a page that
// cannot run one) the same loader runs here.
import { loadWorkbook } from './load.js';
import { addRows, finishWorkbook, workbookFromHead } from './model_transfer.js';
import { startWorker, yieldToPage } from './off_thread.js';

// time on the main thread between two yields to the page: long enough that
// the yields cost little, short enough that the page keeps painting
const SLICE_MS = 40;

const start = () => startWorker(() => new Worker(new URL('./load_worker.js', import.meta.url), { type: 'module' }));

/**
 * The same result as `loadWorkbook`, the heavy work on a worker thread.
 * @param {ArrayBuffer|Uint8Array|null} data
 * @param {string} ext
 * @returns {Promise<import('./load.js').LoadedWorkbook>}
 */
export async function loadWorkbookOffThread(data, ext) {
  const worker = data ? start() : null;
  if (!worker) return loadWorkbook(data, ext);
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
    let since = performance.now();
    for (;;) {
      const msg = await next();
      if (msg.kind === 'done') return { wb: finishWorkbook(wb, merges), lossy: first.lossy, unresolved: msg.unresolved };
      if (msg.kind === 'head') {
        // the loader took another road: the workbook starts over
        ({ wb, merges, styles } = workbookFromHead(msg.head));
        continue;
      }
      if (msg.kind !== 'rows') throw new Error(msg.message);
      addRows(wb, msg.chunk, styles);
      worker.postMessage({ kind: 'took' });
      if (performance.now() - since > SLICE_MS) {
        await yieldToPage();
        since = performance.now();
      }
    }
  } finally {
    worker.terminate();
  }
}
