// Changes to a workbook's structure: rows and columns inserted or deleted,
// sheets renamed or deleted. Every formula, range and merge that names the
// moved cells is rewritten the way spreadsheets do it, and each change
// answers a function that puts the workbook back exactly as it was. The
// model's own row and column splices lose hidden flags, comments and the
// styles of covered cells, so rows, columns and cells are moved here as
// they are. Pure; nothing here touches the page.
import { columnLetters, formulaResult } from './cells.js';
import {
  forgetMerge, lineNumber, mergedRanges, putWorksheetBack, restoreSheetName, rowCells, setCellAddress, setLineNumber,
  setRowCells, setSheetColumns, setSheetRows, sheetColumns, sheetRows,
} from './exceljs_internals.js';
import {
  MAX_COL, MAX_ROW, REF_ERROR, dropSheetInFormula, renameInFormula, shiftFormula, shiftRangeText, shiftSpan,
} from './references.js';

// the model's value types (ExcelJS Enums.ValueType)
const MERGE_TYPE = 1;
const FORMULA_TYPE = 6;

const LETTERS = [];

/** Column letters, remembered: every moved cell needs its column's. */
function letters(n) {
  let s = LETTERS[n];
  if (s !== undefined) return s;
  s = columnLetters(n);
  LETTERS[n] = s;
  return s;
}

/** Every formula cell of the workbook's sheets (all but `skip`). */
function eachFormulaCell(wb, fn, skip = null) {
  for (const ws of wb.worksheets) {
    if (ws === skip) continue;
    ws.eachRow((row) => {
      row.eachCell((cell) => {
        // (a covered cell reads its anchor's value: its own type is Merge)
        if (cell.type !== FORMULA_TYPE) return;
        const v = cell.value;
        if (v && typeof v === 'object' && (typeof v.formula === 'string' || v.sharedFormula)) fn(ws, cell, v);
      });
    });
  }
}

/** A cell's value with its stored result, which the model's record leaves out when it is false, 0 or empty. */
function fullValue(cell) {
  const v = { ...cell.value };
  const result = formulaResult(cell);
  if (result !== undefined) v.result = result;
  return v;
}

/**
 * Rewrites formula cells: `rewrite` (ws, value) answers the new value or
 * null to keep it. Answers the function that writes the old values back
 * (into the same cell objects, once they stand where they stood).
 */
function rewriteFormulaCells(wb, rewrite, only = null) {
  const done = [];
  const visit = (ws, cell) => {
    const before = fullValue(cell);
    const next = rewrite(ws, before);
    if (next == null) return;
    done.push({ cell, before });
    cell.value = next;
  };
  if (only) eachFormulaCell({ worksheets: [only] }, visit);
  else eachFormulaCell(wb, visit);
  return () => {
    for (let i = done.length - 1; i >= 0; i -= 1) done[i].cell.value = done[i].before;
  };
}

/** A formula value with its text mapped by `map` (text → result of mapReferences); null when unchanged. */
function mappedFormula(value, map) {
  if (typeof value.formula !== 'string') return null;
  const next = map(value.formula);
  if (!next.changed) return null;
  const out = { ...value, formula: next.text };
  if (next.broken) out.result = { error: REF_ERROR };
  return out;
}

/**
 * Rewrites the workbook's defined names with `rewrite` (range text → result
 * of mapReferences); ranges that break are dropped, and so is a name left
 * with none. Answers the function that puts the old names back.
 */
function rewriteDefinedNames(wb, rewrite) {
  const before = structuredClone(wb.definedNames.model);
  let changed = false;
  const next = [];
  for (const { name, ranges } of before) {
    const kept = [];
    for (const range of ranges) {
      const r = rewrite(range);
      if (r.changed) changed = true;
      if (!r.broken) kept.push(r.text);
    }
    if (kept.length) next.push({ name, ranges: kept });
  }
  if (changed) wb.definedNames.model = next;
  return () => {
    if (changed) wb.definedNames.model = before;
  };
}

/** A space-separated list of ranges moved; null when none is left. */
function shiftRangeList(text, axis, at, count) {
  const parts = String(text).split(/\s+/).filter(Boolean).map((p) => shiftRangeText(p, axis, at, count)).filter(Boolean);
  return parts.length ? parts.join(' ') : null;
}

/** Gives a cell that moved the address of its new place. */
function relocate(cell, row, col) {
  setCellAddress(cell, letters(col) + row);
}

/**
 * Gives the rows from `from` on the numbers of their places, after `shift`
 * rows were inserted (> 0) or deleted (< 0) before them. A cell's new
 * address is the one that its column's cell had in the row that stood at
 * that number before, so the addresses of a large sheet are not made anew;
 * the rows are visited in the order that reaches each such row before it
 * is renumbered itself.
 */
function renumberRows(rows, from, shift) {
  const start = Math.max(0, from - 1);
  const down = shift < 0;
  for (let i = down ? rows.length - 1 : start; down ? i >= start : i < rows.length; i += down ? -1 : 1) {
    const row = rows[i];
    if (!row || lineNumber(row) === i + 1) continue;
    const was = rows[i + shift];
    const before = was && lineNumber(was) === i + 1 ? rowCells(was) : null;
    setLineNumber(row, i + 1);
    const cells = rowCells(row);
    for (let j = 0; j < cells.length; j += 1) {
      const cell = cells[j];
      if (!cell) continue;
      const twin = before && before[j];
      setCellAddress(cell, twin ? twin.address : letters(j + 1) + (i + 1));
    }
  }
}

function renumberCells(row, from) {
  const cells = rowCells(row);
  for (let j = Math.max(0, from - 1); j < cells.length; j += 1) if (cells[j]) relocate(cells[j], lineNumber(row), j + 1);
}

function renumberColumns(columns, from) {
  for (let i = Math.max(0, from - 1); i < columns.length; i += 1) if (columns[i]) setLineNumber(columns[i], i + 1);
}

/**
 * `list` with `removeCount` entries at `index` replaced by `inserts`, in
 * place when few are inserted; answers [the list, removed], or the list
 * untouched when it ends before `index`.
 */
function spliced(list, index, removeCount, inserts) {
  if (list.length < index) return [list, null];
  if (inserts.length <= 1000) return [list, list.splice(index, removeCount, ...inserts)];
  const removed = list.slice(index, index + removeCount);
  return [list.slice(0, index).concat(inserts, list.slice(index + removeCount)), removed];
}

/**
 * Moves the sheet's rows (or columns and the cells in them) for `count`
 * lines inserted (> 0) or deleted (< 0) at `at`; answers the function that
 * moves them back, the same objects to the same places.
 */
function moveLines(ws, axis, at, count) {
  const ColumnType = ws.getColumn(1).constructor;
  if (axis === 'row') {
    const [rows, taken] = spliced(sheetRows(ws), at - 1, Math.max(0, -count), new Array(Math.max(0, count)));
    const removed = taken || [];
    setSheetRows(ws, rows);
    renumberRows(rows, at, count);
    const pushedOff = rows.length > MAX_ROW ? rows.splice(MAX_ROW) : [];
    return () => {
      const [back] = spliced(sheetRows(ws), at - 1, Math.max(0, count), removed);
      setSheetRows(ws, back.concat(pushedOff));
      renumberRows(sheetRows(ws), at, -count);
    };
  }
  const [columns, takenColumns] = spliced(sheetColumns(ws), at - 1, Math.max(0, -count), []);
  const removedColumns = takenColumns || [];
  setSheetColumns(ws, columns);
  for (let i = 0; i < count && columns.length >= at - 1; i += 1) columns.splice(at - 1 + i, 0, new ColumnType(ws, at + i));
  renumberColumns(columns, at);
  const pushedColumns = columns.length > MAX_COL ? columns.splice(MAX_COL) : [];
  const perRow = [];
  for (const row of sheetRows(ws)) {
    if (!row) continue;
    const [cells, removed] = spliced(rowCells(row), at - 1, Math.max(0, -count), new Array(Math.max(0, count)));
    if (!removed) continue;
    setRowCells(row, cells);
    renumberCells(row, at);
    const pushedOff = cells.length > MAX_COL ? cells.splice(MAX_COL) : [];
    perRow.push({ row, removed, pushedOff });
  }
  return () => {
    const [cols] = spliced(sheetColumns(ws), at - 1, Math.max(0, count), removedColumns);
    setSheetColumns(ws, cols.concat(pushedColumns));
    renumberColumns(sheetColumns(ws), at);
    for (const { row, removed, pushedOff } of perRow) {
      if (rowCells(row).length < at - 1) rowCells(row).length = at - 1;
      const [cells] = spliced(rowCells(row), at - 1, Math.max(0, count), removed);
      setRowCells(row, cells.concat(pushedOff));
      renumberCells(row, at);
    }
  };
}

/** The merged ranges of a sheet. */
function mergeList(ws) {
  return mergedRanges(ws).map((m) => ({ top: m.top, left: m.left, bottom: m.bottom, right: m.right }));
}

/**
 * Takes merged ranges apart without touching their cells' styles (the
 * model's unmerge would give covered cells the default style).
 */
function detachMerges(ws, merges) {
  for (const m of merges) {
    for (let r = m.top; r <= m.bottom; r += 1) {
      for (let c = m.left; c <= m.right; c += 1) {
        const cell = ws.findCell(r, c);
        if (cell && cell.type === MERGE_TYPE) {
          const { style } = cell;
          cell.unmerge();
          cell.style = style;
        }
      }
    }
    forgetMerge(ws, letters(m.left) + m.top);
  }
}

function attachMerges(ws, merges) {
  for (const m of merges) ws.mergeCellsWithoutStyle(m.top, m.left, m.bottom, m.right);
}

/** A merged range moved, or null when it shrank to one cell or went. */
function shiftMerge(m, axis, at, count) {
  const max = axis === 'row' ? MAX_ROW : MAX_COL;
  const [lo, hi] = axis === 'row' ? [m.top, m.bottom] : [m.left, m.right];
  const span = shiftSpan(lo, hi, at, count, max);
  if (!span) return null;
  const out = axis === 'row' ? { ...m, top: span[0], bottom: span[1] } : { ...m, left: span[0], right: span[1] };
  return out.top === out.bottom && out.left === out.right ? null : out;
}

/** The sheet's own ranges (conditional formats, validations, filter, print area) moved; answers the undo. */
function shiftSheetRanges(ws, axis, at, count) {
  const formulaOp = { host: ws.name, target: ws.name, axis, at, count };
  const before = {
    cf: ws.conditionalFormattings,
    dv: ws.dataValidations.model,
    autoFilter: ws.autoFilter,
    printArea: ws.pageSetup && ws.pageSetup.printArea,
  };
  if (Array.isArray(ws.conditionalFormattings) && ws.conditionalFormattings.length) {
    ws.conditionalFormattings = structuredClone(ws.conditionalFormattings).filter((cf) => {
      const ref = shiftRangeList(cf.ref, axis, at, count);
      if (!ref) return false;
      cf.ref = ref;
      for (const rule of cf.rules || []) {
        if (Array.isArray(rule.formulae)) rule.formulae = rule.formulae.map((f) => (typeof f === 'string' ? shiftFormula(f, formulaOp).text : f));
      }
      return true;
    });
  }
  const dv = ws.dataValidations.model;
  if (dv && Object.keys(dv).length) {
    const next = {};
    for (const [k, v] of Object.entries(dv)) {
      if (!v) continue;
      const range = k.startsWith('range:');
      const moved = shiftRangeList(range ? k.slice(6) : k, axis, at, count);
      if (moved) next[range ? `range:${moved}` : moved] = v;
    }
    ws.dataValidations.model = next;
  }
  if (typeof ws.autoFilter === 'string') ws.autoFilter = shiftRangeText(ws.autoFilter, axis, at, count) || undefined;
  if (ws.pageSetup && typeof ws.pageSetup.printArea === 'string') {
    const moved = shiftRangeList(ws.pageSetup.printArea.replace(/,/g, ' '), axis, at, count);
    ws.pageSetup.printArea = moved ? moved.replace(/ /g, ',') : undefined;
  }
  return () => {
    ws.conditionalFormattings = before.cf;
    ws.dataValidations.model = before.dv;
    ws.autoFilter = before.autoFilter;
    if (ws.pageSetup) ws.pageSetup.printArea = before.printArea;
  };
}

/** The value of a formula cell of the moved sheet after the move; null when unchanged. */
function movedOwnFormula(value, axis, at, count, host) {
  let out = null;
  const text = mappedFormula(value, (f) => shiftFormula(f, { host, target: host, axis, at, count }));
  if (text) out = text;
  if (value.ref) {
    const ref = shiftRangeText(value.ref, axis, at, count);
    if (ref !== value.ref) {
      out = { ...(out || value), ref: ref || undefined };
      if (!ref) delete out.shareType;
    }
  }
  if (value.sharedFormula) {
    const master = shiftRangeText(value.sharedFormula, axis, at, count);
    // a follower whose master was deleted keeps its result alone
    if (!master) return value.result === undefined || typeof value.result === 'object' ? null : value.result;
    if (master !== value.sharedFormula) out = { ...(out || value), sharedFormula: master };
  }
  return out;
}

/**
 * Inserts (count > 0) or deletes (count < 0) rows or columns of a sheet at
 * `at`, moving formulas of every sheet, defined names, merges and ranges.
 * The undo keeps only what the change took away, never a copy of the sheet.
 * @param {object} wb  the workbook model
 * @param {object} ws  the sheet
 * @param {'row'|'col'} axis
 * @param {{formulas?: boolean}} [options]  formulas: false when no cell of the workbook holds one
 * @returns {() => void}  puts everything back as it was
 */
export function spliceSheet(wb, ws, axis, at, count, { formulas = true } = {}) {
  const edge = axis === 'row' ? 'bottom' : 'right';
  const merges = mergeList(ws).filter((m) => m[edge] >= at);
  detachMerges(ws, merges);
  const moveBack = moveLines(ws, axis, at, count);
  const moved = merges.map((m) => shiftMerge(m, axis, at, count)).filter(Boolean);
  attachMerges(ws, moved);
  const none = () => {};
  const restoreOwn = formulas ? rewriteFormulaCells(wb, (_, v) => movedOwnFormula(v, axis, at, count, ws.name), ws) : none;
  const op = { target: ws.name, axis, at, count };
  const restoreOthers = formulas
    ? rewriteFormulaCells(wb, (host, v) => (host === ws ? null : mappedFormula(v, (f) => shiftFormula(f, { ...op, host: host.name }))))
    : none;
  const restoreNames = rewriteDefinedNames(wb, (range) => shiftFormula(range, { ...op, host: null }));
  const restoreRanges = shiftSheetRanges(ws, axis, at, count);
  return () => {
    restoreRanges();
    restoreNames();
    restoreOthers();
    detachMerges(ws, moved);
    moveBack();
    restoreOwn();
    attachMerges(ws, merges);
  };
}

/**
 * Gives a sheet a new name and rewrites every formula and defined name that
 * names it. The model's own refusal (an apostrophe at either end, History, a
 * name taken) is thrown and changes nothing.
 * @returns {() => void}  puts the old name and formulas back
 */
export function renameSheet(wb, ws, name) {
  const old = ws.name;
  ws.name = name;
  const restoreFormulas = rewriteFormulaCells(wb, (_, v) => mappedFormula(v, (f) => renameInFormula(f, old, name)));
  const restoreNames = rewriteDefinedNames(wb, (range) => renameInFormula(range, old, name));
  return () => {
    restoreNames();
    restoreFormulas();
    restoreSheetName(ws, old);
  };
}

/**
 * Removes a sheet from the workbook; formulas of the other sheets that read
 * it become #REF!, and its defined names go.
 * @returns {() => void}  puts the same sheet object back at its place, with the formulas and names
 */
export function removeSheet(wb, ws) {
  const name = ws.name;
  const id = ws.id;
  wb.removeWorksheet(id);
  const restoreFormulas = rewriteFormulaCells(wb, (_, v) => mappedFormula(v, (f) => dropSheetInFormula(f, name)));
  const restoreNames = rewriteDefinedNames(wb, (range) => dropSheetInFormula(range, name));
  return () => {
    putWorksheetBack(wb, ws);
    restoreNames();
    restoreFormulas();
  };
}
