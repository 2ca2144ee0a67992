// A loaded workbook carried from one thread to another: the workbook model
// without its rows as one structured-clone message, then the rows as JSON
// texts of about 256 KB each, so the receiving side can rebuild the
// same `Workbook` a slice at a time, between frames. JSON.parse of the rows
// is several times faster than structured clone of that many small objects.
import ExcelJS from 'exceljs';

const CHUNK_CHARS = 1 << 18;
const DATE_KEY = '$orvDate';

// Dates in rows are cell values and results; JSON would make them texts.
function withDates(key, value) {
  const raw = this[key];
  return raw instanceof Date ? { [DATE_KEY]: raw.getTime() } : value;
}
const dateBack = (v) => (v && typeof v === 'object' && DATE_KEY in v ? new Date(v[DATE_KEY] ?? NaN) : v);

/**
 * The parts of a loaded workbook, in the order they must be applied.
 * @param {ExcelJS.Workbook} wb
 * @returns {{head: object, chunks: Generator<{sheet: number, json: string}>}}
 */
export function workbookParts(wb) {
  const model = wb.model;
  const sheets = model.worksheets.map((ws) => ({ id: ws.id, rows: ws.rows }));
  for (const ws of model.worksheets) ws.rows = [];
  // sheets is a copy of worksheets in the model; only the list of ids is needed
  delete model.sheets;
  model.sheetIds = sheets.map((s) => s.id);
  function* chunks() {
    for (const { id, rows } of sheets) {
      let from = 0;
      while (from < rows.length) {
        // rows of one chunk, stopped once the text is about 256 KB
        const part = [];
        let size = 0;
        while (from < rows.length && size < CHUNK_CHARS) {
          const text = JSON.stringify(rows[from], withDates);
          part.push(text);
          size += text.length;
          from += 1;
        }
        yield { sheet: id, json: `[${part.join(',')}]` };
      }
    }
  }
  return { head: model, chunks: chunks() };
}

/** Starts the workbook from the head: every sheet with its settings, no rows, no merges yet. */
export function workbookFromHead(head) {
  const merges = new Map();
  for (const ws of head.worksheets) {
    merges.set(ws.id, ws.merges || []);
    ws.mergeCells = [];
  }
  head.sheets = head.sheetIds.map((id) => head.worksheets.find((ws) => ws.id === id));
  delete head.sheetIds;
  const wb = new ExcelJS.Workbook();
  wb.model = head;
  return { wb, merges };
}

/** Adds one chunk of rows to the workbook started by `workbookFromHead`. */
export function addRows(wb, { sheet, json }) {
  const ws = wb.getWorksheet(sheet);
  for (const row of JSON.parse(json)) {
    for (const cell of row.cells) {
      cell.value = dateBack(cell.value);
      if ('result' in cell) cell.result = dateBack(cell.result);
    }
    ws.getRow(row.number).model = row;
  }
}

/** Merges last, over the cells, as the model's own loader does. */
export function finishWorkbook(wb, merges) {
  for (const [id, ranges] of merges) {
    const ws = wb.getWorksheet(id);
    for (const range of ranges) ws.mergeCellsWithoutStyle(range);
  }
  return wb;
}
