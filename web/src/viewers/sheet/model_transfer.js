// A loaded workbook carried from one thread to another: the workbook model
// without its rows as one structured-clone message, then the rows as JSON
// texts of about 256 KB each (a few tens of milliseconds to rebuild), so
// the receiving side can rebuild the same `Workbook` a slice at a time,
// between frames. JSON.parse of the rows is
// several times faster than structured clone of that many small objects.
// The cells of one style of the file share one style record in the model;
// a cell covered by a merged range goes as an empty cell of its own style,
// which the merge at the end covers again (the model's row loader leaves
// out covered cells, and with them their styles).
// the rows name it by number and each record travels once, beside the
// chunk that first uses it, so the rebuilt cells share it again.
import ExcelJS from 'exceljs';
import { setRowModel } from './exceljs_internals.js';

export const CHUNK_CHARS = 1 << 18;
const DATE_KEY = '$orvDate';
// the model's types of an empty cell and of one covered by a merged range
const NULL = 0;
const MERGE = 1;
// and of a text
const STRING = 3;

// Dates in rows are cell values and results; JSON would make them texts.
function withDates(key, value) {
  const raw = this[key];
  return raw instanceof Date ? { [DATE_KEY]: raw.getTime() } : value;
}
const dateBack = (v) => (v && typeof v === 'object' && DATE_KEY in v ? new Date(v[DATE_KEY] ?? NaN) : v);

// Each row in turn, let go from the list as it is taken: the records sent
// can go while the rest waits.
function* releasing(rows) {
  for (let i = 0; i < rows.length; i += 1) {
    const row = rows[i];
    rows[i] = null;
    yield row;
  }
}

/**
 * The chunks of the rows of each sheet. The row records are the sender's
 * own, used once: their cells' styles are replaced by numbers on the way,
 * and each row is let go once it is sent. A sheet's rows are a list, or
 * rows that come as they are read; the sheets may come so too.
 * @param {Iterable<{id: number, rows: object[]|Iterable<object>}>} sheets
 */
function* rowChunks(sheets, fromWorkbook) {
  const known = new Map();
  let count = 0;
  for (const { id, rows } of sheets) {
    let part = [];
    let styles = [];
    let size = 0;
    for (const row of Array.isArray(rows) ? releasing(rows) : rows) {
      for (const cell of row.cells) {
        // (in the reader's rows the same type marks a cell of no value and no style, which is left out)
        if (fromWorkbook && cell.type === MERGE) {
          cell.type = NULL;
          delete cell.master;
        }
        const style = cell.style;
        if (!style) continue;
        let ref = known.get(style);
        if (ref === undefined) {
          // a cell of no style gets an empty record of its own on the other side too
          ref = Object.keys(style).length ? count : -1;
          known.set(style, ref);
          if (ref >= 0) {
            styles.push(style);
            count += 1;
          }
        }
        if (ref < 0) delete cell.style;
        else cell.style = ref;
      }
      const text = JSON.stringify(row, withDates);
      part.push(text);
      size += text.length;
      // rows of one chunk, stopped once the text is about 256 KB
      if (size >= CHUNK_CHARS) {
        yield { sheet: id, json: `[${part.join(',')}]`, styles };
        part = [];
        styles = [];
        size = 0;
      }
    }
    if (part.length) yield { sheet: id, json: `[${part.join(',')}]`, styles };
  }
}

/**
 * The parts of a loaded workbook, in the order they must be applied.
 * @param {ExcelJS.Workbook} wb
 * @returns {{head: object, chunks: Generator<{sheet: number, json: string, styles: object[]}>}}
 */
export function workbookParts(wb) {
  const model = wb.model;
  const sheets = model.worksheets.map((ws) => ({ id: ws.id, rows: ws.rows }));
  for (const ws of model.worksheets) ws.rows = [];
  // sheets is a copy of worksheets in the model; only the list of ids is needed
  delete model.sheets;
  model.sheetIds = sheets.map((s) => s.id);
  return { head: model, chunks: rowChunks(sheets, true) };
}

/**
 * The parts of a workbook straight from the XLSX reader's model (what the
 * reader would give the workbook to build itself from), without building
 * the workbook here. The model is used up. `rows`, when given, stands for
 * the rows in the model: the sheets' rows as they are read.
 * @param {object} model
 * @param {Iterable<{id: number, rows: Iterable<object>}>} [rows]
 */
export function readerModelParts(model, rows = null) {
  const sheets = rows || model.worksheets.map((ws) => ({ id: ws.id, rows: ws.rows }));
  for (const ws of model.worksheets) {
    ws.rows = [];
    ws.merges = ws.mergeCells || [];
    delete ws.mergeCells;
  }
  return { head: model, chunks: rowChunks(sheets, false) };
}

/** Starts the workbook from the head: every sheet with its settings, no rows, no merges yet. */
export function workbookFromHead(head) {
  const merges = new Map();
  for (const ws of head.worksheets) {
    merges.set(ws.id, ws.merges || []);
    ws.mergeCells = [];
  }
  if (head.sheetIds) {
    head.sheets = head.sheetIds.map((id) => head.worksheets.find((ws) => ws.id === id));
    delete head.sheetIds;
  }
  const wb = new ExcelJS.Workbook();
  wb.model = head;
  return { wb, merges, styles: [] };
}

/**
 * Adds one chunk of rows to the workbook started by `workbookFromHead`;
 * `styles` is the list that it answered, which the chunks fill in turn.
 */
export function addRows(wb, chunk, styles) {
  rowAdder(wb, chunk, styles)(Infinity);
}

/**
 * `addRows` a slice at a time: answers a step that adds rows of the chunk
 * until `performance.now()` passes its deadline (one row at least), and
 * answers whether the chunk is all in.
 * @returns {(deadline: number) => boolean}
 */
export function rowAdder(wb, { sheet, json, styles: added, texts }, styles) {
  for (const style of added) styles.push(style);
  const ws = wb.getWorksheet(sheet);
  const rows = texts ? textRowRecords(json) : JSON.parse(json);
  let i = 0;
  return (deadline) => {
    for (; i < rows.length; ) {
      const row = rows[i];
      rows[i] = null;
      i += 1;
      if (!texts) {
        for (const cell of row.cells) {
          cell.value = dateBack(cell.value);
          if ('result' in cell) cell.result = dateBack(cell.result);
          if (typeof cell.style === 'number') cell.style = styles[cell.style];
        }
      }
      setRowModel(ws.getRow(row.number), row);
      if ((i & 31) === 0 && performance.now() > deadline) break;
    }
    return i >= rows.length;
  };
}

/** Merges last, over the cells, as the model's own loader does. */
export function finishWorkbook(wb, merges) {
  for (const [id, ranges] of merges) {
    const ws = wb.getWorksheet(id);
    for (const range of ranges) ws.mergeCellsWithoutStyle(range);
  }
  return wb;
}

const columnName = (index) => {
  let name = '';
  for (let n = index + 1; n > 0; n = Math.floor((n - 1) / 26)) name = String.fromCharCode(65 + ((n - 1) % 26)) + name;
  return name;
};

/**
 * The row records, as the XLSX reader gives them for text cells, of a chunk
 * of rows of texts (`texts` set): the JSON of [row index from 0, fields]
 * pairs, null for an empty field. Plain arrays of texts parse in a fraction
 * of the time of a record for each cell.
 * @param {string} json
 */
export function textRowRecords(json) {
  const names = [];
  const records = [];
  for (const [r, fields] of JSON.parse(json)) {
    const number = r + 1;
    const cells = [];
    for (let c = 0; c < fields.length; c += 1) {
      const value = fields[c];
      if (value !== null) cells.push({ address: (names[c] ??= columnName(c)) + number, value, type: STRING });
    }
    records.push({ number, min: undefined, max: undefined, cells, style: {} });
  }
  return records;
}
