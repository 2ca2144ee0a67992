// The workbook's save on a thread of its own: the page's main thread only
// hands the model over, a slice at a time, and keeps painting while the
// package is written here.
import { addRows, finishWorkbook, workbookFromHead } from './model_transfer.js';
import { workbookBytesHere } from './save.js';

let wb = null;
let merges = null;

self.onmessage = async ({ data: msg }) => {
  try {
    if (msg.kind === 'head') ({ wb, merges } = workbookFromHead(msg.head));
    else if (msg.kind === 'rows') addRows(wb, msg.chunk);
    else if (msg.kind === 'save') {
      const bytes = await workbookBytesHere(finishWorkbook(wb, merges), msg.ext);
      wb = null;
      self.postMessage({ kind: 'done', bytes }, [bytes.buffer]);
    }
  } catch (e) {
    self.postMessage({ kind: 'failed', message: e && e.message ? String(e.message) : String(e) });
  }
};
