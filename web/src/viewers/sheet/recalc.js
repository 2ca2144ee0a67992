// Formula recalculation: after an edit, the formulas that read the changed
// cells are evaluated by the formula engine in dependency order and their
// new results stored in the workbook model. Pure; nothing here touches the
// page.
import FormulaParser from 'fast-formula-parser';
import { SSF } from '@e965/xlsx';
import { dateToSerial, formulaResult, isDate, isFormulaValue, richTextToString, setFormulaValue } from './cells.js';
import { DependencyGraph, pointKey, recalculatedFormula } from './dependencies.js';
import { formulaFunctions } from './formula_functions.js';
import { definedNames } from './names.js';
import { mergeAt, storeFormulaResult } from './exceljs_internals.js';

const { FormulaError } = FormulaParser;

/** Widest range read: `MAX_COLS` × 16. */
const RANGE_COLS = 16000;
/** The model's value type of a formula cell, shared and array formulas too (ExcelJS Enums.ValueType). */
const FORMULA_TYPE = 6;
/** What a cell in a circular reference shows; LibreOffice saves its own error for one so. */
export const CIRCULAR_ERROR = '#VALUE!';

/** The value the engine sees for a cell; a covered cell of a merged range is empty, as in LibreOffice. */
export function engineValue(cell) {
  if (!cell) return null;
  if (cell.isMerged && cell.master !== cell) return null;
  // a formula's result is read without the copy of its value that the model makes
  if (cell.type === FORMULA_TYPE) return resultValue(formulaResult(cell));
  const v = cell.value;
  if (v == null) return null;
  if (isDate(v)) return dateToSerial(v);
  if (typeof v !== 'object') return v;
  if (isFormulaValue(v)) return resultValue(formulaResult(cell));
  if (v.richText) return richTextToString(v);
  if (v.hyperlink != null || v.text != null) return v.text && v.text.richText ? richTextToString(v.text) : v.text ?? null;
  if (v.error != null) return new FormulaError(v.error);
  return null;
}

/** A formula's stored result as the engine takes it. */
function resultValue(res) {
  if (res == null) return null;
  if (isDate(res)) return dateToSerial(res);
  if (typeof res === 'object') return res.error != null ? new FormulaError(res.error) : null;
  return res;
}

/** The workbook's sheet for a name: exact, else ignoring letter case. */
export function sheetLookup(wb) {
  return (name) => {
    const all = wb.worksheets;
    const lower = String(name).toLowerCase();
    return all.find((s) => s.name === name) || all.find((s) => s.name.toLowerCase() === lower) || null;
  };
}

/**
 * Rows of engine values of a range, cut to the sheet's used rows and to the
 * used cells of those rows; every row as wide as the widest, so that the
 * ranges of a conditional sum line up.
 */
export function rangeValues(ws, ref) {
  if (!ws) return [[]];
  const last = Math.min(ref.to.row, ws.rowCount);
  const limit = Math.min(ref.to.col, RANGE_COLS);
  const found = [];
  let right = ref.from.col;
  for (let r = ref.from.row; r <= last; r += 1) {
    const row = ws.findRow(r);
    found.push(row);
    if (row) right = Math.max(right, Math.min(limit, row.cellCount));
  }
  const rows = found.map((row) => {
    const values = [];
    for (let c = ref.from.col; c <= right; c += 1) values.push(row ? engineValue(row.findCell(c)) : null);
    return values;
  });
  return rows.length ? rows : [[]];
}

/**
 * Same result: identical, the same error, a date and its serial number, or
 * numbers that agree to 13 significant digits (files keep 15, and engines
 * differ in the last ones).
 */
function sameResult(stored, next) {
  if (stored === next) return true;
  if (typeof stored === 'number' && typeof next === 'number') return Math.abs(stored - next) <= 1e-13 * Math.max(Math.abs(stored), Math.abs(next));
  if (stored && next && typeof stored === 'object' && typeof next === 'object') return stored.error != null && stored.error === next.error;
  return isDate(stored) && typeof next === 'number' && Math.abs(dateToSerial(stored) - next) < 1e-9;
}

/**
 * Gives a formula cell its new result. A plain formula (not shared, no
 * range) keeps its value object and takes the result in place: making the
 * value anew costs more than the evaluation when thousands of formulas
 * change at once.
 */
function storeResult(cell, formula, result) {
  const v = cell.value;
  if (v && v.formula === formula && !v.sharedFormula && !v.shareType && !v.ref) storeFormulaResult(cell, result);
  else setFormulaValue(cell, formula, result);
}

/**
 * Merges single positions into rectangles (runs in a row, then equal runs
 * in consecutive rows), so that a pasted block is looked up once.
 */
function rectangles(positions) {
  const bySheet = new Map();
  for (const p of positions) {
    if (!bySheet.has(p.sheet)) bySheet.set(p.sheet, []);
    bySheet.get(p.sheet).push(p);
  }
  const out = [];
  for (const [ws, list] of bySheet) {
    list.sort((a, b) => a.row - b.row || a.col - b.col);
    const runs = [];
    for (const p of list) {
      const last = runs[runs.length - 1];
      if (last && last.top === p.row && last.right + 1 === p.col) last.right = p.col;
      else if (!(last && last.top === p.row && last.right >= p.col)) runs.push({ ws, top: p.row, bottom: p.row, left: p.col, right: p.col });
    }
    for (const run of runs) {
      const prev = out[out.length - 1];
      if (prev && prev.ws === ws && prev.bottom + 1 === run.top && prev.left === run.left && prev.right === run.right) prev.bottom = run.top;
      else out.push(run);
    }
  }
  return out;
}

/** The merged range a position anchors, as a rectangle, or the position alone. */
function mergedExtent(ws, row, col) {
  const cell = ws.findCell(row, col);
  const merge = cell && cell.isMerged && mergeAt(ws, cell.address);
  if (merge && merge.model) return { ws, top: merge.model.top, left: merge.model.left, bottom: merge.model.bottom, right: merge.model.right };
  return null;
}

/**
 * One per open workbook. `recalc` (positions) after the cells at those
 * positions were changed; `recalc` () after anything that moves cells or
 * formulas (rows or columns inserted or deleted, a sheet renamed, added or
 * deleted): everything is evaluated again.
 */
export class Recalculator {
  /**
   * @param {object} wb  the workbook model
   * @param {object} [options]
   * @param {(name: string) => object|null} [options.sheetByName]
   * @param {(positions: {sheet: object, row: number, col: number}[]) => void} [options.onCircular]
   *   told once about the cells of each circular reference found
   */
  constructor(wb, { sheetByName = sheetLookup(wb), onCircular = () => {} } = {}) {
    this.wb = wb;
    this.sheetByName = sheetByName;
    this.onCircular = onCircular;
    this.names = definedNames(wb);
    this.engine = null;
    this.graph = null;
    this.sheetNames = '';
    /**
     * Whether a cell of the workbook may hold a formula: false only when the
     * first walk found none and no cell given to `recalc` since holds one.
     * Those cells are the only way a new formula comes in (an undo brings
     * back only formulas that were there before), so the first walk must
     * come before the first edit: `mayHaveFormulas` then.
     * @type {boolean|null}  null until the first walk
     */
    this.formulas = null;
    /** point keys of the cells last found in a circular reference */
    this.circular = new Set();
  }

  /** The formula engine, made on first use: probing the functions takes a while. */
  get parser() {
    if (!this.engine) {
      this.engine = new FormulaParser({
        functions: formulaFunctions(),
        onCell: ({ sheet, row, col }) => {
          const ws = this.sheetByName(sheet);
          return ws ? engineValue(ws.findCell(row, col)) : null;
        },
        onRange: (ref) => rangeValues(this.sheetByName(ref.sheet), ref),
      });
    }
    return this.engine;
  }

  /** Whether any formula may need rewriting or evaluating; walks the cells only the first time. */
  mayHaveFormulas() {
    if (this.formulas === null) {
      this.formulas = this.wb.worksheets.some((ws) => {
        let found = false;
        ws.eachRow((row) => {
          if (!found) row.eachCell((cell) => { found ||= cell.type === FORMULA_TYPE; });
        });
        return found;
      });
    }
    return this.formulas;
  }

  /** The names and order of the sheets; a change means references resolve differently. */
  sheetSignature() {
    return this.wb.worksheets.map((ws) => `${ws.id}\u0000${ws.name}`).join('\u0001');
  }

  buildGraph() {
    this.names = definedNames(this.wb);
    const graph = new DependencyGraph(this.sheetByName, this.names);
    const unresolved = [];
    // a workbook without formulas has nothing to walk
    const walk = this.formulas !== false;
    let found = false;
    for (const ws of walk ? this.wb.worksheets : []) {
      ws.eachRow((row, r) => {
        row.eachCell((cell, c) => {
          if (cell.type === FORMULA_TYPE) found = true;
          const formula = recalculatedFormula(cell);
          if (!formula) return;
          const node = graph.add(ws, r, c, formula);
          if (formulaResult(cell) === undefined) unresolved.push(node);
        });
      });
    }
    // once known, only a new formula changes it: formulas deleted may come back by an undo
    if (this.formulas === null || found) this.formulas = found;
    this.graph = graph;
    this.sheetNames = this.sheetSignature();
    return unresolved;
  }

  /**
   * @param {{sheet: object, row: number, col: number}[]} [changed]  cells whose value changed
   * @returns {{sheet: object, row: number, col: number}[]}  formula cells whose result changed
   */
  recalc(changed) {
    for (const p of changed || []) {
      const cell = p.sheet.findCell(p.row, p.col);
      if (cell && cell.type === FORMULA_TYPE) this.formulas = true;
    }
    const moved = !!this.graph && this.sheetNames !== this.sheetSignature();
    const unresolved = !this.graph || moved || !changed ? this.buildGraph() : [];
    const graph = this.graph;
    let work;
    if (!changed || moved) {
      work = new Set(graph.nodes.values());
    } else {
      const seeds = [...unresolved];
      const extra = [];
      for (const p of changed || []) {
        const key = pointKey(p.sheet.id, p.row, p.col);
        const formula = recalculatedFormula(p.sheet.findCell(p.row, p.col));
        if (!formula) graph.remove(key);
        else if (!graph.nodes.has(key) || graph.nodes.get(key).formula !== formula) seeds.push(graph.add(p.sheet, p.row, p.col, formula));
        else seeds.push(graph.nodes.get(key));
        const merged = mergedExtent(p.sheet, p.row, p.col);
        if (merged) extra.push(merged);
      }
      work = graph.affected([...rectangles(changed || []), ...extra], seeds);
    }
    const { order, circular } = graph.order(work);
    return this.evaluate(order, circular);
  }

  evaluate(order, circular) {
    const changed = [];
    const fresh = [];
    for (const node of order) {
      const cell = node.ws.findCell(node.row, node.col);
      if (!cell) continue;
      let result;
      if (circular.has(node)) {
        result = { error: CIRCULAR_ERROR };
        if (!this.circular.has(node.key)) fresh.push({ sheet: node.ws, row: node.row, col: node.col });
        this.circular.add(node.key);
      } else {
        this.circular.delete(node.key);
        result = this.evaluateFormula(node, cell);
        if (result === undefined) continue;
      }
      if (sameResult(formulaResult(cell), result)) continue;
      storeResult(cell, node.formula, this.stored(cell, result));
      changed.push({ sheet: node.ws, row: node.row, col: node.col });
    }
    if (fresh.length) this.onCircular(fresh);
    return changed;
  }

  /**
   * The engine counts days in the 1900 date system; a workbook of the 1904
   * system keeps a date result as a date, which its writer counts in the
   * workbook's own system.
   */
  stored(cell, result) {
    if (typeof result !== 'number' || !(this.wb.properties && this.wb.properties.date1904)) return result;
    const fmt = cell.numFmt;
    return fmt && SSF.is_date(fmt) ? new Date(Math.round((result - 25569) * 86400000)) : result;
  }

  /** The new result of a formula, or undefined to keep the stored one. */
  evaluateFormula(node, cell) {
    let res;
    try {
      res = this.parser.parse(this.names.translate(node.formula), { sheet: node.ws.name, row: node.row, col: node.col });
    } catch (e) {
      if (!(e instanceof FormulaError)) return undefined;
      res = e;
    }
    if (res instanceof FormulaError) {
      // a name that the workbook does not define
      if (res.error === '#NAME?') return undefined;
      // a function the engine cannot evaluate: the stored result is the
      // best there is, and "#ERROR!" is no error code a file may hold
      if (res.error === '#ERROR!') return formulaResult(cell) === undefined ? { error: '#NAME?' } : undefined;
      return { error: res.error };
    }
    if (Array.isArray(res)) res = Array.isArray(res[0]) ? res[0][0] : res[0];
    return res == null ? 0 : res;
  }
}
