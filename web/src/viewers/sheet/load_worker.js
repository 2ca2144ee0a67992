// The workbook loader on a thread of its own: the page's main thread only
// rebuilds the finished model, a slice at a time, and keeps painting.
import { loadWorkbookParts } from './load.js';

// chunks sent and not yet taken by the page: enough to keep it busy, few
// enough that the rows wait here as records the sender drops as it goes,
// not as texts piled up in the page beside the model it builds
const IN_FLIGHT = 4;

let taken = null;
let owed = 0;

self.onmessage = async ({ data }) => {
  if (data.kind === 'took') {
    owed -= 1;
    if (taken) taken();
    return;
  }
  const { bytes, ext } = data;
  let parts;
  try {
    const loaded = await loadWorkbookParts(bytes, ext);
    parts = loaded.parts;
    self.postMessage({ kind: 'head', head: parts.head, lossy: loaded.lossy, unresolved: loaded.unresolved });
  } catch (e) {
    self.postMessage({ kind: 'failed', message: e && e.message ? String(e.message) : String(e) });
    return;
  }
  for (const chunk of parts.chunks) {
    while (owed >= IN_FLIGHT) await new Promise((resolve) => { taken = resolve; });
    taken = null;
    owed += 1;
    self.postMessage({ kind: 'rows', chunk });
  }
  self.postMessage({ kind: 'done' });
};
