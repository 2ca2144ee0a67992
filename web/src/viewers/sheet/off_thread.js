// What the loader and the saver share for running on a worker thread.

// a task of its own after the next frame, so the page paints between slices
export const yieldToPage = () => new Promise((resolve) => {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(resolve, 0));
  else setTimeout(resolve, 0);
});

/**
 * The worker `make` starts, or null where none can start (Node, or a page
 * that cannot run one): the caller then does the work in place. `make`
 * holds the `new Worker(new URL(…, import.meta.url))` itself, so that the
 * bundler finds the worker's module.
 * @param {() => Worker} make
 * @returns {Worker|null}
 */
export function startWorker(make) {
  if (typeof Worker === 'undefined') return null;
  try {
    return make();
  } catch {
    return null;
  }
}
