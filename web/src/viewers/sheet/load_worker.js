// The workbook loader on a thread of its own: the page's main thread only
// rebuilds the finished model, a slice at a time, and keeps painting.
import { loadWorkbookParts } from './load.js';

self.onmessage = async ({ data: { bytes, ext } }) => {
  let parts;
  try {
    const loaded = await loadWorkbookParts(bytes, ext);
    parts = loaded.parts;
    self.postMessage({ kind: 'head', head: parts.head, lossy: loaded.lossy, unresolved: loaded.unresolved });
  } catch (e) {
    self.postMessage({ kind: 'failed', message: e && e.message ? String(e.message) : String(e) });
    return;
  }
  for (const chunk of parts.chunks) self.postMessage({ kind: 'rows', chunk });
  self.postMessage({ kind: 'done' });
};
