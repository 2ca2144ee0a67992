// The loader's worker, started ahead of the first workbook where the page
// knows one is coming: its modules then load on their own thread while the
// page starts its libraries and reads the file.
import { startWorker } from './off_thread.js';

/** @typedef {{worker: Worker, error: string|null}} StartedLoader */

/** @type {StartedLoader|null} */
let early = null;

/** @returns {StartedLoader|null} */
function begin() {
  const worker = startWorker(() => new Worker(new URL('./load_worker.js', import.meta.url), { type: 'module' }));
  if (!worker) return null;
  const started = { worker, error: null };
  // an error before the loader takes it: the worker could not start
  worker.onerror = (ev) => {
    ev.preventDefault();
    started.error = ev.message || 'worker error';
  };
  return started;
}

/** Starts the worker that the next workbook's load takes. */
export function startLoaderEarly() {
  if (!early) early = begin();
}

/**
 * A loader's worker for one workbook: the one started early if there is
 * one, else a new one; null where none can start.
 * @returns {StartedLoader|null}
 */
export function takeLoader() {
  const taken = early || begin();
  early = null;
  return taken;
}
