// ExcelJS 4.4's private fields, read and written only here, so that an
// update of the library is checked against this one file. The model has no
// public way for what these do: moving rows, columns and cells in place (so
// that undo can put the same objects back), listing merged ranges, storing
// a formula result that the value setter drops, and putting a removed sheet
// back.
import ExcelJS from 'exceljs';

/** The sheet's rows by index (row n at n - 1), with holes for rows never made. */
export const sheetRows = (ws) => ws._rows;
export function setSheetRows(ws, rows) {
  ws._rows = rows;
}

/** The sheet's columns by index, like its rows. */
export const sheetColumns = (ws) => ws._columns;
export function setSheetColumns(ws, columns) {
  ws._columns = columns;
}

/** A row's cells by index (column n at n - 1). */
export const rowCells = (row) => row._cells;
export function setRowCells(row, cells) {
  row._cells = cells;
}

/** The number of a row or column object. */
export const lineNumber = (line) => line._number;
export function setLineNumber(line, number) {
  line._number = number;
}

/** Gives a cell object that moved the address of its new place. */
export function setCellAddress(cell, address) {
  if (cell._address === address) return;
  cell._address = address;
  cell._value.address = address;
}

/** The sheet's merged ranges (objects with top, left, bottom, right and model). */
export const mergedRanges = (ws) => Object.values(ws._merges || {});

/** The merged range whose top-left cell is at `address`, if any. */
export const mergeAt = (ws, address) => (ws._merges ? ws._merges[address] : undefined);

/** Forgets the merged range at `address` without touching its cells. */
export function forgetMerge(ws, address) {
  delete ws._merges[address];
}

/** Puts back a name the sheet had, past the checks of the name setter. */
export function restoreSheetName(ws, name) {
  ws._name = name;
}

/** Puts a removed sheet object back into the workbook, under a free id. */
export function putWorksheetBack(wb, ws) {
  if (wb._worksheets[ws.id]) ws.id = wb._worksheets.length;  // a sheet added meanwhile took the id
  wb._worksheets[ws.id] = ws;
}

/** Stores a formula's result in the cell's model, which the value setter leaves out when it is falsy. */
export function storeFormulaResult(cell, result) {
  if (cell._value && cell._value.model) cell._value.model.result = result;
}

const COMMENTS = /\/comments$/;

/**
 * Gives the sheets that this workbook's XLSX reader loads the rows in
 * `rows` (part name → the row records its sheet parser would build) in
 * place of the rows it parses from the part (which then has none). Where a
 * sheet has no hyperlinks and no comments, `resolve(rows, book)` looks up
 * their styles and texts in place of the reader, with `book` giving the
 * reader's style records and shared texts.
 */
export function giveWorksheetRows(wb, rows, resolve) {
  const reader = wb.xlsx;
  const parse = reader._processWorksheetEntry;
  reader._processWorksheetEntry = async function withRows(stream, model, sheetNo, options, path) {
    await parse.call(this, stream, model, sheetNo, options, path);
    if (rows.has(path)) model.worksheetHash[path].rows = rows.get(path);
  };
  const reconcile = reader.reconcile;
  reader.reconcile = function withResolvedRows(model, options) {
    const { styles, sharedStrings } = model;
    // without a styles part the reader's own lookups fail where they fail
    if (!styles) return reconcile.call(this, model, options);
    const taken = [];
    for (const [path, ws] of Object.entries(model.worksheetHash)) {
      const rels = model.worksheetRels[ws.sheetNo] || [];
      if (!rows.has(path) || (ws.hyperlinks && ws.hyperlinks.length) || rels.some((rel) => COMMENTS.test(rel.Type))) continue;
      taken.push([ws, ws.rows]);
      ws.rows = [];
    }
    reconcile.call(this, model, options);
    const book = {
      styleOf: (id) => styles.getStyleModel(id),
      text: (index) => (sharedStrings ? sharedStrings.getString(index) : index),
      date1904: model.properties && model.properties.date1904,
    };
    for (const [ws, own] of taken) {
      resolve(own, book);
      ws.rows = own;
    }
    return undefined;
  };
}

const NOTED_ADDRESS = /^([A-Z]{1,3})([0-9]+)$/;
const MERGE_TYPE = 1;
const NULL_TYPE = 0;

// (a cell written without an address counts as before any other)
function columnOf(address) {
  const m = typeof address === 'string' && NOTED_ADDRESS.exec(address);
  return m ? [...m[1]].reduce((n, ch) => n * 26 + ch.charCodeAt(0) - 64, 0) : 0;
}

/** The row records with an empty cell at each address of `refs` that has none (made in order). */
function withCellsAt(rows, refs) {
  const byNumber = new Map(rows.map((row) => [row.number, row]));
  let added = false;
  for (const ref of refs) {
    const m = typeof ref === 'string' && NOTED_ADDRESS.exec(ref);
    if (!m) continue;
    const number = parseInt(m[2], 10);
    let row = byNumber.get(number);
    if (!row) {
      row = { number, min: undefined, max: undefined, cells: [] };
      byNumber.set(number, row);
      added = true;
    }
    const col = columnOf(ref);
    const at = row.cells.findIndex((cell) => columnOf(cell.address) >= col);
    if (at >= 0 && row.cells[at].address === ref) {
      // the reader's mark of an empty unstyled cell, which the sheet leaves out with its note
      if (row.cells[at].type === MERGE_TYPE) row.cells[at].type = NULL_TYPE;
    } else {
      row.cells.splice(at >= 0 ? at : row.cells.length, 0, { address: ref, type: NULL_TYPE });
    }
  }
  return added ? [...byNumber.values()].sort((a, b) => a.number - b.number) : rows;
}

/**
 * Has this workbook's XLSX reader keep the notes of cells without a value:
 * it hangs a note on the cell read at its address, and writers leave such
 * a cell out (LibreOffice, the model's own writer) or write it as an empty
 * one that the reader then drops (openpyxl). Each gets an empty cell.
 */
export function keepNotesOfEmptyCells(wb) {
  const reader = wb.xlsx;
  const reconcile = reader.reconcile;
  reader.reconcile = function withNotedCells(model, options) {
    for (const ws of model.worksheets || []) {
      const rels = (model.worksheetRels && model.worksheetRels[ws.sheetNo]) || [];
      for (const rel of rels) {
        const part = COMMENTS.test(rel.Type) && model.comments && model.comments[rel.Target];
        if (part && part.comments) ws.rows = withCellsAt((ws.rows || []).filter(Boolean), part.comments.map((c) => c.ref));
      }
    }
    return reconcile.call(this, model, options);
  };
}

/**
 * Has this workbook's XLSX reader hand the rows of each sheet to `decode`
 * before it looks up styles and shared texts. The reader decodes the
 * escapes of characters (_x000D_) in shared texts and runs of rich text,
 * not in the texts that cells hold themselves.
 */
export function decodeOwnTexts(wb, decode) {
  const reader = wb.xlsx;
  const reconcile = reader.reconcile;
  reader.reconcile = function withDecodedTexts(model, options) {
    for (const ws of model.worksheets || []) decode(ws.rows || []);
    return reconcile.call(this, model, options);
  };
}

/**
 * Reads an XLSX package with the workbook's reader and answers the model it
 * would build the workbook from (styles and shared strings looked up),
 * without building it.
 */
export async function readPackageModel(wb, bytes) {
  const reader = wb.xlsx;
  const { workbook } = reader;
  let model = null;
  reader.workbook = {
    set model(value) {
      model = value;
    },
  };
  try {
    await reader.load(bytes);
  } finally {
    reader.workbook = workbook;
  }
  return model;
}

// A cell's value before its model is given: the model setter releases it.
const NO_VALUE = { release() {} };
const PLAIN_ADDRESS = /^([A-Z]{1,3})[0-9]+$/;
let cellPrototype = null;

/**
 * What `row.model = value` does, each cell built straight from its model:
 * the library's constructor gives a cell an empty value and a merged style
 * that the cell's model setter replaces at once, and works out the address
 * twice, a few objects per cell that a large sheet pays a million times.
 * A row with a cell of no plain address goes through the setter.
 */
export function setRowModel(row, value) {
  const cells = value.cells;
  for (let k = 0; k < cells.length; k += 1) {
    if (cells[k].type !== 1 && !(typeof cells[k].address === 'string' && PLAIN_ADDRESS.test(cells[k].address))) {
      row.model = value;
      return;
    }
  }
  if (value.number !== row._number) throw new Error('Invalid row number in model');
  // the library's cell class, from a cell of a workbook of its own
  if (!cellPrototype) cellPrototype = Object.getPrototypeOf(new ExcelJS.Workbook().addWorksheet('x').getCell(1, 1));
  row._cells = [];
  const ws = row._worksheet;
  for (let k = 0; k < cells.length; k += 1) {
    const model = cells[k];
    // a cell covered by a merge: the setter leaves it out
    if (model.type === 1) continue;
    const address = model.address;
    let col = 0;
    for (let i = 0; ; i += 1) {
      const c = address.charCodeAt(i);
      if (c < 65) break;
      col = col * 26 + c - 64;
    }
    if (col > 16384) throw new Error(`Out of bounds. Invalid column letter: ${address}`);
    let cell = row._cells[col - 1];
    if (!cell) {
      cell = Object.create(cellPrototype);
      cell._row = row;
      cell._column = ws.getColumn(col);
      cell._address = address;
      cell._value = NO_VALUE;
      cell.style = undefined;
      cell._mergeCount = 0;
      row._cells[col - 1] = cell;
    }
    cell.model = model;
  }
  if (value.height) row.height = value.height;
  else delete row.height;
  row.hidden = value.hidden;
  row.outlineLevel = value.outlineLevel || 0;
  row.style = (value.style && JSON.parse(JSON.stringify(value.style))) || {};
}

/**
 * The workbook's model without the rows of its sheets (their extents
 * empty), taken without making a model of every row: the sheets' rows are
 * set aside while the model is taken.
 */
export function modelWithoutRows(wb) {
  const sheets = wb.worksheets;
  const rows = sheets.map((ws) => ws._rows);
  try {
    for (const ws of sheets) ws._rows = [];
    return wb.model;
  } finally {
    sheets.forEach((ws, i) => { ws._rows = rows[i]; });
  }
}

let rangeClass = null;

/** An empty range of the library's own class, which it does not export: the extent a sheet's model starts from. */
export function emptyRange() {
  if (!rangeClass) rangeClass = new ExcelJS.Workbook().addWorksheet('x').dimensions.constructor;
  return new rangeClass();
}

/**
 * What the writers take of a workbook (its XLSX writer), writing the model
 * that `read` answers each time it is asked, in place of a workbook's.
 */
export function modelWriter(read) {
  const { xlsx } = new ExcelJS.Workbook();
  xlsx.workbook = {
    get model() {
      return read();
    },
  };
  return { xlsx };
}
