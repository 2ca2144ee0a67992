// The workbook loader on a thread of its own: the page's main thread only
// rebuilds the model from the parts it is sent, a slice at a time, and
// keeps painting. The rows go as they are read: the page builds while the
// rest is read here.

// The loader is a module of its own, started at once: the chunks it
// imports on some roads (OpenDocument's reader) then share modules with
// it, not with this worker's own script, which WebKit would run again as
// a second copy if a chunk imported from it.
const loader = import('./load.js');

// chunks sent and not yet taken by the page: enough to keep it busy, few
// enough that the rows wait here as records the sender drops as it goes,
// not as texts piled up in the page beside the model it builds
const IN_FLIGHT = 4;

let taken = null;
let owed = 0;

const failed = (e) => self.postMessage({ kind: 'failed', message: e && e.message ? String(e.message) : String(e) });

self.onmessage = async ({ data }) => {
  if (data.kind === 'took') {
    owed -= 1;
    if (taken) taken();
    return;
  }
  const { bytes, ext } = data;
  let loaded;
  try {
    const { loadWorkbookParts } = await loader;
    loaded = await loadWorkbookParts(bytes, ext);
    self.postMessage({ kind: 'head', head: loaded.parts.head, lossy: loaded.lossy });
  } catch (e) {
    failed(e);
    return;
  }
  try {
    for await (const chunk of loaded.parts.chunks) {
      while (owed >= IN_FLIGHT) await new Promise((resolve) => { taken = resolve; });
      taken = null;
      // a chunk with a head starts the workbook over (another road of the loader)
      if (chunk.head) {
        self.postMessage({ kind: 'head', head: chunk.head, lossy: loaded.lossy });
        continue;
      }
      owed += 1;
      self.postMessage({ kind: 'rows', chunk });
    }
  } catch (e) {
    failed(e);
    return;
  }
  self.postMessage({ kind: 'done', unresolved: loaded.unresolved });
};
