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
// A save goes the other way with no workbook built (liveWorkbookParts,
// modelGatherer): the page's own records are cloned as they are, and the
// writer's side keeps them as compact texts until it writes.
import ExcelJS from 'exceljs';
import { emptyRange, modelWithoutRows, setRowModel, sheetRows } from './exceljs_internals.js';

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
// Whether a date is anywhere among the value's own members: a replacer
// called for every member of every row costs far more than this look
function holdsDate(value) {
  if (value === null || typeof value !== 'object') return false;
  if (value instanceof Date) return true;
  if (Array.isArray(value)) {
    for (let i = 0; i < value.length; i += 1) if (holdsDate(value[i])) return true;
    return false;
  }
  for (const key in value) if (Object.hasOwn(value, key) && holdsDate(value[key])) return true;
  return false;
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
      const text = holdsDate(row) ? JSON.stringify(row, withDates) : JSON.stringify(row);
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

// cells of one chunk of a live workbook's rows
const CHUNK_CELLS = 4096;

function isEmpty(style) {
  for (const key in style) if (Object.hasOwn(style, key)) return false;
  return true;
}

/**
 * Gives each cell record of the rows its style's number among the styles
 * `known` so far (see rowChunks; the new ones go into `styles`), or none
 * for an empty one, and answers the styles the records had, in order.
 */
function numberStyles(rows, known, styles) {
  let count = 0;
  for (let r = 0; r < rows.length; r += 1) count += rows[r].cells.length;
  const own = new Array(count);
  let at = 0;
  for (let r = 0; r < rows.length; r += 1) {
    const { cells } = rows[r];
    for (let c = 0; c < cells.length; c += 1) {
      const cell = cells[c];
      const style = cell.style;
      own[at++] = style;
      // (a cell of no style gets an empty record of its own on the other
      // side too; each unstyled cell has an empty one of its own here,
      // looked at without a list of its keys or a place among the known)
      let ref = style && !isEmpty(style) ? known.refs.get(style) : -1;
      if (ref === undefined) {
        ref = known.count;
        known.refs.set(style, ref);
        styles.push(style);
        known.count += 1;
      }
      cell.style = ref >= 0 ? ref : undefined;
    }
  }
  return own;
}

/**
 * The chunks of the live sheets' rows, each sheet's rows taken a row at a
 * time as the chunks are asked for. A row's model holds the live cells'
 * own records; a chunk is handed over by `handOver(post)`, which gives
 * `post` the message {sheet, rows, styles} to clone at once (postMessage
 * clones as it is called): the records carry their styles' numbers for
 * that time alone, so that no copy of them is made here.
 */
function* liveRowChunks(sheets) {
  const known = { refs: new Map(), count: 0 };
  const chunk = (sheet, rows) => ({
    handOver(post) {
      const styles = [];
      const own = numberStyles(rows, known, styles);
      try {
        post({ sheet, rows, styles });
      } finally {
        let at = 0;
        for (let r = 0; r < rows.length; r += 1) {
          const { cells } = rows[r];
          for (let c = 0; c < cells.length; c += 1) cells[c].style = own[at++];
        }
      }
    },
  });
  for (const { id, ws } of sheets) {
    let rows = [];
    let cells = 0;
    const all = sheetRows(ws);
    for (let r = 0; r < all.length; r += 1) {
      const row = all[r];
      const model = row && row.model;
      if (!model) continue;
      rows.push(model);
      cells += model.cells.length + 1;
      if (cells >= CHUNK_CELLS) {
        yield chunk(id, rows);
        rows = [];
        cells = 0;
      }
    }
    if (rows.length) yield chunk(id, rows);
  }
}

/**
 * The parts of a loaded workbook for a writer on another thread, which
 * gathers the model from them (modelGatherer) rather than building the
 * workbook again: the head is the model without rows, and the rows are
 * taken from the live sheets as the chunks are asked for, so that no copy
 * of the whole model is made on this side. Cells covered by a merged range
 * go as the model has them.
 * @param {ExcelJS.Workbook} wb
 */
export function liveWorkbookParts(wb) {
  const head = modelWithoutRows(wb);
  // a second list of the same sheets; the writer makes its own
  delete head.sheets;
  const sheets = head.worksheets.map((ws) => ({ id: ws.id, ws: wb.getWorksheet(ws.id) }));
  return { head, chunks: liveRowChunks(sheets) };
}

// whether a cell's record is a value of a plain kind and its style alone
function plainCell(cell) {
  if (cell.value === undefined || cell.value instanceof Date) return false;
  for (const key in cell) if (key !== 'address' && key !== 'type' && key !== 'value' && key !== 'style') return false;
  return true;
}

/**
 * Row records (styles by number) as a JSON text of a fraction of their
 * size in memory, a flat list: each row's record with the number of its
 * cells in place of them, then each cell, as its address, type, style and
 * value where it is a value of a plain kind, else as its record (its dates
 * as JSON keeps them). The records are changed on the way.
 */
function compactRowsJson(rows) {
  let size = rows.length;
  for (let r = 0; r < rows.length; r += 1) size += 4 * rows[r].cells.length;
  const flat = new Array(size);
  let at = 0;
  for (let r = 0; r < rows.length; r += 1) {
    const row = rows[r];
    const { cells } = row;
    row.cells = cells.length;
    flat[at++] = row;
    for (let c = 0; c < cells.length; c += 1) {
      const cell = cells[c];
      if (plainCell(cell)) {
        flat[at++] = cell.address;
        flat[at++] = cell.type;
        flat[at++] = cell.style === undefined ? -1 : cell.style;
        flat[at++] = cell.value;
        continue;
      }
      for (const key of ['value', 'result']) {
        const v = cell[key];
        if (v instanceof Date) cell[key] = { [DATE_KEY]: v.getTime() };
      }
      flat[at++] = cell;
    }
  }
  flat.length = at;
  return JSON.stringify(flat);
}

const PLAIN_ADDRESS = /^([A-Z]{1,3})([1-9][0-9]*)$/;

/**
 * A plain cell's record on the writer's side. A million addresses as texts
 * of their own are a good part of the records' memory: a plain one is kept
 * as its column's letters, shared by the column, and its row number, and
 * made when it is read.
 */
class PlainCell {
  constructor(column, row, type, value) {
    this.column = column;
    this.row = row;
    this.type = type;
    this.value = value;
  }

  get address() {
    return this.column + this.row;
  }

  set address(address) {
    Object.defineProperty(this, 'address', { value: address, writable: true, enumerable: true, configurable: true });
  }
}

/** The row records of a text of `compactRowsJson`, with the styles they name by number. */
function compactRowRecords(json, styles, columns) {
  const flat = JSON.parse(json);
  const rows = [];
  for (let i = 0; i < flat.length;) {
    const row = flat[i];
    i += 1;
    const cells = [];
    for (let k = row.cells; k > 0; k -= 1) {
      const first = flat[i];
      if (typeof first === 'string') {
        const plain = PLAIN_ADDRESS.exec(first);
        const cell = plain
          ? new PlainCell(columns.get(plain[1]) ?? columns.set(plain[1], plain[1]).get(plain[1]), Number(plain[2]), flat[i + 1], flat[i + 3])
          : { address: first, type: flat[i + 1], value: flat[i + 3] };
        if (flat[i + 2] >= 0) cell.style = styles[flat[i + 2]];
        cells.push(cell);
        i += 4;
        continue;
      }
      if ('value' in first) first.value = dateBack(first.value);
      if ('result' in first) first.result = dateBack(first.result);
      if (typeof first.style === 'number') first.style = styles[first.style];
      cells.push(first);
      i += 1;
    }
    row.cells = cells;
    rows.push(row);
  }
  return rows;
}

/**
 * The model of the workbook whose parts (liveWorkbookParts) are `add`ed
 * to it chunk by chunk, as the workbook itself would answer it to its
 * writer. The rows are kept as compact texts, a fraction of the records
 * they stand for, and each `model()` is made from them afresh: the
 * writers change the model they are given, and one save may write twice.
 * `model(true)`, the last, lets the texts go as it reads them.
 */
export function modelGatherer(head) {
  const chunks = [];
  const styles = [];
  let spent = false;
  return {
    add({ sheet, rows, styles: added }) {
      for (const style of added) styles.push(style);
      chunks.push({ sheet, json: compactRowsJson(rows) });
    },
    model(last = false) {
      if (spent) throw new Error('the gathered rows were let go');
      spent = last;
      // (the head too is the last read's own: a workbook's pictures are in it)
      const model = last ? head : structuredClone(head);
      const rows = new Map(model.worksheets.map((ws) => [ws.id, []]));
      const columns = new Map();
      for (let i = 0; i < chunks.length; i += 1) {
        const { sheet, json } = chunks[i];
        // (the last read lets each text go once read)
        if (last) chunks[i] = null;
        const list = rows.get(sheet);
        for (const row of compactRowRecords(json, styles, columns)) list.push(row);
      }
      for (const ws of model.worksheets) {
        const own = rows.get(ws.id);
        const dimensions = emptyRange();
        for (const row of own) dimensions.expand(row.number, row.min, row.number, row.max);
        ws.rows = own;
        ws.dimensions = dimensions;
      }
      return model;
    },
  };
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
