// Saving: the save-format list, the warnings before a save that drops
// something, delimited text of one sheet, and workbook bytes per format.
import * as XLSX from '@e965/xlsx';
import { cellDisplayText } from './format.js';
import { odsBytes } from './ods_write.js';
import { odsBytesOfModel } from './ods_content.js';
import { xlsxBytes } from './xlsx_write.js';
import { liveWorkbookParts } from './model_transfer.js';
import { modelWriter } from './exceljs_internals.js';
import { startWorker, yieldToPage } from './off_thread.js';

export const SAVE_FORMATS = [
  { ext: 'xlsx', label: 'Excel 活頁簿 (*.xlsx)' },
  { ext: 'pdf', label: '匯出為 PDF 文件 (*.pdf)' },
  { ext: 'xls', label: 'Excel 97-2003 活頁簿 (*.xls)' },
  { ext: 'ods', label: 'OpenDocument 試算表 (*.ods)' },
  { ext: 'csv', label: 'CSV UTF-8 逗號分隔 (*.csv)' },
  { ext: 'tsv', label: 'Tab 分隔文字 (*.tsv)' },
];

const OWN_FIRST = ['xlsx', 'xls', 'ods', 'csv', 'tsv'];

/** The formats a document opened as `ext` saves to; its own first when it can be saved in place. */
export function saveFormatsFor(ext) {
  const list = SAVE_FORMATS.map((f) => ({ ...f }));
  if (!OWN_FIRST.includes(ext)) return list;
  const own = list.findIndex((f) => f.ext === ext);
  return [list[own], ...list.filter((_, i) => i !== own)];
}

// What the community edition of SheetJS writes into each of these formats:
// values and sheets, no cell styles; for .xls no formulas, and for .ods
// not every number format or error value.
const DROPPED = {
  xls: '以 Excel 97-2003 (.xls) 格式儲存時，公式只會保留計算結果，字型、填色、框線等儲存格格式會被移除。若要完整保留，建議另存為 .xlsx。',
  ods: '以 OpenDocument (.ods) 格式儲存時，字型、填色、框線等儲存格格式會被移除，日期與百分比的顯示格式及錯誤值也可能無法保留。若要完整保留，建議另存為 .xlsx。',
};

/** What a save into `ext` drops from any workbook, or null when it drops nothing of the model. */
export function formatLossText(ext) {
  return Object.hasOwn(DROPPED, ext) ? DROPPED[ext] : null;
}

/**
 * @param {string} ext  the format about to be written over the document's own file
 * @param {{lossy: string[], visibleSheets: number, sheetName: string}} doc
 * @returns {string|null}
 */
export function inPlaceWarning(ext, doc) {
  if (ext === 'xlsx' && doc.lossy.length) {
    return `此活頁簿包含 Orvantile 不支援保留的內容（${doc.lossy.join('、')}），儲存後這些內容會被移除。`;
  }
  const loss = formatLossText(ext);
  if (loss) return loss;
  if ((ext === 'csv' || ext === 'tsv') && doc.visibleSheets > 1) {
    return `CSV 只能儲存目前的工作表「${doc.sheetName}」，其他工作表不會被儲存。`;
  }
  return null;
}

function csvField(text, sep) {
  if (text.includes(sep) || /["\r\n]/.test(text)) return '"' + text.replace(/"/g, '""') + '"';
  return text;
}

/**
 * One sheet as delimited text as the grid shows it: UTF-8 with a byte-order
 * mark, CR LF after every row, no empty fields or rows at the end.
 * @returns {Uint8Array}
 */
export function csvBytes(ws, sep) {
  const rowCount = ws.rowCount;
  const colCount = Math.max(ws.columnCount, 1);
  const lines = [];
  let lastFilled = 0;
  for (let r = 1; r <= rowCount; r += 1) {
    const row = ws.findRow(r);
    const fields = [];
    let last = 0;
    if (row) {
      for (let c = 1; c <= colCount; c += 1) {
        const cell = row.findCell(c);
        const text = cell ? cellDisplayText(cell.isMerged ? cell.master : cell) : '';
        fields.push(csvField(text, sep));
        if (text !== '') last = c;
      }
    }
    lines.push(fields.slice(0, last).join(sep));
    if (last) lastFilled = r;
  }
  const body = lines.slice(0, lastFilled).map((l) => l + '\r\n').join('');
  return new TextEncoder().encode('\uFEFF' + (body || '\r\n'));
}

/**
 * The package of a workbook already set to open on its sheet, written on
 * this thread. `direct` false: an OpenDocument package by the longer road
 * alone (its own road having declined).
 */
export async function workbookBytesHere(wb, ext, { direct = true } = {}) {
  if (ext === 'xlsx') return xlsxBytes(wb);
  if (ext === 'ods' && direct) {
    // written from the rows where every form of the workbook is known there
    const own = await odsBytesOfModel(wb);
    if (own) return own;
  }
  // the package is read back at once: stored, not compressed; the control
  // characters of texts left out, as before (read back as characters, the
  // OpenDocument writer would write them as escapes that read as text)
  const xlsx = await xlsxBytes(wb, { compress: false, controls: false });
  // stubs keep the formulas that have no stored result; dense: rows of
  // cells rather than an object keyed by every address
  if (ext === 'ods') return odsBytes(XLSX.read(xlsx, { type: 'array', cellStyles: true, cellFormula: true, cellNF: true, sheetStubs: true, dense: true }));
  const book = XLSX.read(xlsx, { type: 'array', cellStyles: true, cellFormula: true, cellNF: true, dense: true });
  return new Uint8Array(XLSX.write(book, { type: 'array', bookType: 'biff8', cellStyles: true }));
}

// time on the main thread between two yields to the page
const SLICE_MS = 8;
// chunks of rows handed to the worker and not yet taken: the page makes
// the next while the worker takes these, and no more wait in between
const IN_FLIGHT = 4;

const start = () => startWorker(() => new Worker(new URL('./save_worker.js', import.meta.url), { type: 'module' }));

/**
 * The package written from the model gathered from a workbook's parts (see
 * liveWorkbookParts), as the save worker writes it: the model read once,
 * its texts let go as they are read. An OpenDocument package whose own
 * road declines is null: the rows are then to be gathered again for the
 * longer road (`direct` false).
 * @param {ReturnType<typeof modelGatherer>} gathered
 * @returns {Promise<Uint8Array|null>}
 */
export function workbookBytesOfGathered(gathered, ext, { direct = true } = {}) {
  const writer = modelWriter(() => gathered.model(true));
  if (ext === 'ods' && direct) return odsBytesOfModel(writer);
  return workbookBytesHere(writer, ext, { direct: false });
}

/**
 * The package written on a worker from the workbook's model, handed over a
 * chunk of rows at a time as the worker takes them (and once more where
 * the OpenDocument package's own road declines); null where no worker
 * starts.
 */
async function workbookBytesOffThread(wb, ext) {
  const worker = start();
  if (!worker) return null;
  // the worker's answers other than the chunks taken, in turn
  const inbox = [];
  let waiting = null;
  const deliver = (msg) => {
    if (waiting) waiting(msg);
    else inbox.push(msg);
    waiting = null;
  };
  const next = () => (inbox.length ? Promise.resolve(inbox.shift()) : new Promise((resolve) => { waiting = resolve; }));
  let answered = false;
  let taken = 0;
  let wake = () => {};
  worker.onmessage = ({ data }) => {
    answered = true;
    if (data.kind === 'took') {
      taken += 1;
      wake();
    } else deliver(data);
  };
  // a worker that fails before its first answer could not start
  worker.onerror = (ev) => {
    ev.preventDefault();
    deliver({ kind: answered ? 'failed' : 'nostart', message: ev.message || 'worker error' });
  };
  try {
    for (let direct = true; ; direct = false) {
      const answer = next();
      let early = null;
      answer.then((msg) => { early = msg; });
      const { head, chunks } = liveWorkbookParts(wb);
      worker.postMessage({ kind: 'head', head });
      let sent = 0;
      taken = 0;
      let since = performance.now();
      for (const chunk of chunks) {
        chunk.handOver((rows) => worker.postMessage({ kind: 'rows', chunk: rows }));
        sent += 1;
        while (sent - taken >= IN_FLIGHT && !early) {
          await Promise.race([answer, new Promise((resolve) => { wake = resolve; })]);
          since = performance.now();
        }
        if (early) break;
        if (performance.now() - since > SLICE_MS) {
          await yieldToPage();
          since = performance.now();
        }
      }
      if (!early) worker.postMessage({ kind: 'save', ext, direct });
      const msg = await answer;
      if (msg.kind === 'again' && direct) continue;
      if (msg.kind === 'nostart') return null;
      if (msg.kind !== 'done') throw new Error(msg.message);
      return msg.bytes;
    }
  } finally {
    worker.terminate();
  }
}

/**
 * The whole workbook as xlsx, xls or ods bytes, opening on sheet `shownIndex`
 * of `worksheets` (hidden sheets counted) and recalculated on open. Written
 * on a worker where one starts, so that the page keeps painting.
 * @returns {Promise<Uint8Array>}
 */
export async function workbookBytes(wb, ext, shownIndex) {
  wb.calcProperties = { ...(wb.calcProperties || {}), fullCalcOnLoad: true };
  const views = wb.views && wb.views.length ? wb.views : [{}];
  views[0] = { ...views[0], activeTab: shownIndex };
  wb.views = views;
  return (await workbookBytesOffThread(wb, ext)) || workbookBytesHere(wb, ext);
}
