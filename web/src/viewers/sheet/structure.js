// Changes to a workbook's structure: rows and columns inserted or deleted,
// sheets renamed or deleted. Every formula, range and merge that names the
// moved cells is rewritten the way spreadsheets do it, and each change
// answers a function that puts the workbook back exactly as it was. Pure;
// nothing here touches the page.
import { formulaResult } from './cells.js';
import {
  MAX_COL, MAX_ROW, REF_ERROR, dropSheetInFormula, renameInFormula, shiftFormula, shiftRangeText, shiftSpan,
} from './references.js';

// the model's value types (ExcelJS Enums.ValueType)
const NULL_TYPE = 0;
const MERGE_TYPE = 1;
const NUMBER_TYPE = 2;
const STRING_TYPE = 3;
const FORMULA_TYPE = 6;
const BOOLEAN_TYPE = 9;

function letters(n) {
  let s = '';
  while (n > 0) {
    const m = (n - 1) % 26;
    s = String.fromCharCode(65 + m) + s;
    n = Math.floor((n - 1) / 26);
  }
  return s;
}

function colOf(address) {
  let n = 0;
  for (const ch of /^[A-Z]+/.exec(address)[0]) n = n * 26 + ch.charCodeAt(0) - 64;
  return n;
}

/**
 * A sheet's whole content as a plain copy that `writeSheetModel` can put
 * back: covered cells of merged ranges keep their own styles (the model's
 * reader drops covered cells), and the merges are listed apart.
 */
export function readSheetModel(ws) {
  const model = structuredClone(ws.model);
  for (const row of model.rows) {
    for (const cell of row.cells) {
      if (cell.type === MERGE_TYPE) {
        cell.type = NULL_TYPE;
        delete cell.master;
        delete cell.value;
      }
    }
  }
  model.mergeCells = model.merges;
  return model;
}

/** Replaces a sheet's content by a model from `readSheetModel`; the model is taken over. */
export function writeSheetModel(ws, model) {
  // the model's setter adds the merges to those the sheet has
  ws._merges = {};
  ws.model = model;
}

/** Every formula cell of the workbook's other sheets. */
function eachFormulaCell(wb, fn, skip = null) {
  for (const ws of wb.worksheets) {
    if (ws === skip) continue;
    ws.eachRow((row) => {
      row.eachCell((cell) => {
        const v = cell.value;
        if (v && typeof v === 'object' && typeof v.formula === 'string') fn(ws, cell, v);
      });
    });
  }
}

/**
 * Rewrites formulas of live cells with `rewrite` (formula text → result of
 * mapReferences); answers the function that writes the old texts back.
 */
function rewriteLiveFormulas(wb, rewrite, skip = null) {
  const done = [];
  eachFormulaCell(wb, (ws, cell, v) => {
    const next = rewrite(v.formula, ws);
    if (!next.changed) return;
    const result = formulaResult(cell);
    done.push({ cell, formula: v.formula, result });
    const value = { ...v, formula: next.text };
    if (next.broken) value.result = { error: REF_ERROR };
    else if (result !== undefined) value.result = result;
    else delete value.result;
    cell.value = value;
  }, skip);
  return () => {
    for (const { cell, formula, result } of done) {
      const value = { ...cell.value, formula };
      if (result !== undefined) value.result = result;
      else delete value.result;
      cell.value = value;
    }
  };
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

/** The cell value of a shared-formula follower whose master was deleted: its result alone. */
function resultOnly(cell) {
  const r = cell.result;
  const out = { address: cell.address, style: cell.style };
  if (typeof r === 'number') return { ...out, type: NUMBER_TYPE, value: r };
  if (typeof r === 'string') return { ...out, type: STRING_TYPE, value: r };
  if (typeof r === 'boolean') return { ...out, type: BOOLEAN_TYPE, value: r };
  return { ...out, type: NULL_TYPE };
}

/** One line number moved, or null when deleted (or pushed off the sheet). */
function shiftLine(n, at, count, max) {
  const span = shiftSpan(n, n, at, count, max);
  return span ? span[0] : null;
}

/** A space-separated list of ranges moved; null when none is left. */
function shiftRangeList(text, axis, at, count) {
  const parts = String(text).split(/\s+/).filter(Boolean).map((p) => shiftRangeText(p, axis, at, count)).filter(Boolean);
  return parts.length ? parts.join(' ') : null;
}

/** The formula cells and ranges of a sheet's model, moved for the change. */
function shiftModel(model, op) {
  const { axis, at, count } = op;
  const max = axis === 'row' ? MAX_ROW : MAX_COL;
  const formulaOp = { host: model.name, target: model.name, axis, at, count };
  const rows = [];
  for (const row of model.rows) {
    const number = axis === 'row' ? shiftLine(row.number, at, count, max) : row.number;
    if (number == null) continue;
    row.number = number;
    const cells = [];
    for (let cell of row.cells) {
      const col = axis === 'col' ? shiftLine(colOf(cell.address), at, count, max) : colOf(cell.address);
      if (col == null) continue;
      cell.address = letters(col) + number;
      if (cell.type === FORMULA_TYPE) {
        if (typeof cell.formula === 'string') {
          const next = shiftFormula(cell.formula, formulaOp);
          cell.formula = next.text;
          if (next.broken) cell.result = { error: REF_ERROR };
        }
        if (cell.ref) {
          cell.ref = shiftRangeText(cell.ref, axis, at, count);
          if (!cell.ref) {
            delete cell.ref;
            delete cell.shareType;
          }
        }
        if (cell.sharedFormula) {
          cell.sharedFormula = shiftRangeText(cell.sharedFormula, axis, at, count);
          if (!cell.sharedFormula) cell = resultOnly(cell);
        }
      }
      cells.push(cell);
    }
    row.cells = cells;
    rows.push(row);
  }
  model.rows = rows;

  model.mergeCells = (model.mergeCells || [])
    .map((m) => shiftRangeText(m, axis, at, count))
    .filter((m) => m && /:/.test(m) && m.split(':')[0] !== m.split(':')[1]);
  model.merges = model.mergeCells;

  if (axis === 'col' && Array.isArray(model.cols)) {
    model.cols = model.cols.filter((col) => {
      const span = shiftSpan(col.min, col.max, at, count, max);
      if (!span) return false;
      [col.min, col.max] = span;
      return true;
    });
  }

  if (Array.isArray(model.conditionalFormattings)) {
    model.conditionalFormattings = model.conditionalFormattings.filter((cf) => {
      const ref = shiftRangeList(cf.ref, axis, at, count);
      if (!ref) return false;
      cf.ref = ref;
      for (const rule of cf.rules || []) {
        if (Array.isArray(rule.formulae)) rule.formulae = rule.formulae.map((f) => (typeof f === 'string' ? shiftFormula(f, formulaOp).text : f));
      }
      return true;
    });
  }

  if (model.dataValidations && typeof model.dataValidations === 'object') {
    const next = {};
    for (const [k, v] of Object.entries(model.dataValidations)) {
      if (!v) continue;
      const range = k.startsWith('range:');
      const moved = shiftRangeList(range ? k.slice(6) : k, axis, at, count);
      if (moved) next[range ? `range:${moved}` : moved] = v;
    }
    model.dataValidations = next;
  }

  if (typeof model.autoFilter === 'string') model.autoFilter = shiftRangeText(model.autoFilter, axis, at, count) || undefined;
  if (model.pageSetup && typeof model.pageSetup.printArea === 'string') {
    model.pageSetup.printArea = shiftRangeList(model.pageSetup.printArea.replace(/,/g, ' '), axis, at, count)?.replace(/ /g, ',') || undefined;
  }
  return model;
}

/**
 * Inserts (count > 0) or deletes (count < 0) rows or columns of a sheet at
 * `at`, moving formulas of every sheet, defined names, merges and ranges.
 * @param {object} wb  the workbook model
 * @param {object} ws  the sheet
 * @param {'row'|'col'} axis
 * @returns {() => void}  puts everything back as it was
 */
export function spliceSheet(wb, ws, axis, at, count) {
  const before = readSheetModel(ws);
  writeSheetModel(ws, shiftModel(readSheetModel(ws), { axis, at, count }));
  const op = { target: ws.name, axis, at, count };
  const restoreFormulas = rewriteLiveFormulas(wb, (f, host) => shiftFormula(f, { ...op, host: host.name }), ws);
  const restoreNames = rewriteDefinedNames(wb, (range) => shiftFormula(range, { ...op, host: null }));
  return () => {
    restoreNames();
    restoreFormulas();
    writeSheetModel(ws, before);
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
  const restoreFormulas = rewriteLiveFormulas(wb, (f) => renameInFormula(f, old, name));
  const restoreNames = rewriteDefinedNames(wb, (range) => renameInFormula(range, old, name));
  return () => {
    restoreNames();
    restoreFormulas();
    ws._name = old;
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
  const restoreFormulas = rewriteLiveFormulas(wb, (f) => dropSheetInFormula(f, name));
  const restoreNames = rewriteDefinedNames(wb, (range) => dropSheetInFormula(range, name));
  return () => {
    // a sheet added meanwhile may have taken the id
    if (wb._worksheets[ws.id]) ws.id = wb._worksheets.length;
    wb._worksheets[ws.id] = ws;
    restoreNames();
    restoreFormulas();
  };
}
