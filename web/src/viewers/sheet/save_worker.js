// The workbook's save on a thread of its own: the page's main thread only
// hands the model over, a chunk of rows at a time, and keeps painting
// while the package is written here. The model is gathered as it comes,
// without a workbook built from it; each chunk is answered once taken, so
// that the page sends the next.
import { modelGatherer } from './model_transfer.js';
import { workbookBytesOfGathered } from './save.js';

let gathered = null;

self.onmessage = async ({ data: msg }) => {
  try {
    if (msg.kind === 'head') gathered = modelGatherer(msg.head);
    else if (msg.kind === 'rows') {
      gathered.add(msg.chunk);
      self.postMessage({ kind: 'took' });
    } else if (msg.kind === 'save') {
      const bytes = await workbookBytesOfGathered(gathered, msg.ext, { direct: msg.direct });
      gathered = null;
      // (an OpenDocument package whose own road declined: the rows again, for the longer road)
      if (!bytes) self.postMessage({ kind: 'again' });
      else self.postMessage({ kind: 'done', bytes }, [bytes.buffer]);
    }
  } catch (e) {
    self.postMessage({ kind: 'failed', message: e && e.message ? String(e.message) : String(e) });
  }
};
