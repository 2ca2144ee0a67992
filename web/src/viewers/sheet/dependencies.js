// What each formula of a workbook reads, and which formulas read a cell:
// the graph that lets an edit recalculate only what depends on it, in an
// order where every formula comes after the formulas it reads. Pure.
import FormulaParser from 'fast-formula-parser';

const { DepParser } = FormulaParser;

// Functions whose references are worked out while evaluating, or whose
// result changes on its own; their formulas are evaluated on every run.
const VOLATILE = /\b(INDIRECT|OFFSET|NOW|TODAY|RAND|RANDBETWEEN)\s*\(/i;

const COLS = 16384;
/** One number per cell of a sheet. */
export const pointKey = (sheetId, row, col) => (sheetId * 1048577 + row) * COLS + col;

// The engine's own lister drops a cell that lies inside any range it has
// seen, whatever that range's sheet; every reference is kept here.
class ReferenceLister extends DepParser {
  getCell(ref) {
    if (ref.row != null) this.data.push({ sheet: ref.sheet ?? this.position.sheet, row: ref.row, col: ref.col });
    return 0;
  }

  getRange(ref) {
    if (ref.from.row != null) this.data.push({ sheet: ref.sheet ?? this.position.sheet, from: ref.from, to: ref.to });
    return [[0]];
  }
}

let lister = null;

/** One lister for every graph, made when a formula first needs it: making its grammar takes a while. */
function referenceLister() {
  lister ??= new ReferenceLister();
  return lister;
}

/**
 * @typedef {object} FormulaNode
 * @property {object} ws  the sheet
 * @property {number} row
 * @property {number} col
 * @property {number} key
 * @property {string} formula
 * @property {{ws: object, top: number, left: number, bottom: number, right: number}[]} refs
 * @property {boolean} volatile
 * @property {number} run  the ordering that last reached the node, and its marks in it:
 * @property {number} index
 * @property {number} low
 * @property {boolean} stacked
 */

/** A formula cell the recalculation evaluates: not an array formula, with a formula text. */
export function recalculatedFormula(cell) {
  const v = cell && cell.value;
  if (!v || typeof v !== 'object' || v instanceof Date || v.shareType === 'array') return null;
  return typeof v.formula === 'string' && v.formula !== '' ? v.formula : null;
}

export class DependencyGraph {
  /**
   * @param {(name: string) => object|null} sheetByName
   * @param {{translate: (f: string) => string}} [names]  writes out the defined names of a formula
   */
  constructor(sheetByName, names = null) {
    this.sheetByName = sheetByName;
    this.names = names;
    /** @type {Map<number, FormulaNode>} */
    this.nodes = new Map();
    /** @type {Set<FormulaNode>} */
    this.volatile = new Set();
    /** point key → formulas that name that cell */
    this.cellReaders = new Map();
    /** sheet id → ranges read, each with the formulas that read it */
    this.rangeReaders = new Map();
  }

  references(formula, ws, row, col) {
    let found;
    try {
      found = referenceLister().parse(this.names ? this.names.translate(formula) : formula, { sheet: ws.name, row, col }, true);
    } catch {
      return [];
    }
    const refs = [];
    for (const ref of found) {
      const target = this.sheetByName(ref.sheet);
      if (!target) continue; // reads empty until such a sheet exists
      if (ref.from) refs.push({ ws: target, top: Math.min(ref.from.row, ref.to.row), left: Math.min(ref.from.col, ref.to.col), bottom: Math.max(ref.from.row, ref.to.row), right: Math.max(ref.from.col, ref.to.col) });
      else refs.push({ ws: target, top: ref.row, left: ref.col, bottom: ref.row, right: ref.col });
    }
    return refs;
  }

  /** Adds (or replaces) the formula at this position; answers its node. */
  add(ws, row, col, formula) {
    const key = pointKey(ws.id, row, col);
    this.remove(key);
    const node = {
      ws, row, col, key, formula, refs: this.references(formula, ws, row, col), volatile: VOLATILE.test(formula),
      // the ordering's marks (see stronglyConnected)
      run: 0, index: 0, low: 0, stacked: false,
    };
    this.nodes.set(key, node);
    if (node.volatile) this.volatile.add(node);
    for (const ref of node.refs) {
      if (ref.top === ref.bottom && ref.left === ref.right) {
        const k = pointKey(ref.ws.id, ref.top, ref.left);
        if (!this.cellReaders.has(k)) this.cellReaders.set(k, new Set());
        this.cellReaders.get(k).add(node);
      } else {
        if (!this.rangeReaders.has(ref.ws.id)) this.rangeReaders.set(ref.ws.id, new RangeIndex());
        this.rangeReaders.get(ref.ws.id).add(ref, node);
      }
    }
    return node;
  }

  remove(key) {
    const node = this.nodes.get(key);
    if (!node) return;
    this.nodes.delete(key);
    this.volatile.delete(node);
    for (const ref of node.refs) {
      if (ref.top === ref.bottom && ref.left === ref.right) {
        const k = pointKey(ref.ws.id, ref.top, ref.left);
        const set = this.cellReaders.get(k);
        if (set && set.delete(node) && set.size === 0) this.cellReaders.delete(k);
      } else {
        const ranges = this.rangeReaders.get(ref.ws.id);
        if (ranges) ranges.delete(ref, node);
      }
    }
  }

  /** Calls `fn` for every formula that reads a cell of the rectangle. */
  eachReader(ws, top, left, bottom, right, fn) {
    const area = (bottom - top + 1) * (right - left + 1);
    if (area <= this.cellReaders.size) {
      for (let r = top; r <= bottom; r += 1) {
        for (let c = left; c <= right; c += 1) {
          const set = this.cellReaders.get(pointKey(ws.id, r, c));
          if (set) for (const n of set) fn(n);
        }
      }
    } else {
      for (const set of this.cellReaders.values()) {
        for (const n of set) {
          if (n.refs.some((f) => f.ws === ws && f.top === f.bottom && f.left === f.right && f.top >= top && f.top <= bottom && f.left >= left && f.left <= right)) fn(n);
        }
      }
    }
    const ranges = this.rangeReaders.get(ws.id);
    if (ranges) ranges.eachOverlapping(top, left, bottom, right, fn);
  }

  /**
   * The formulas to evaluate after the given rectangles changed: the given
   * formulas, every formula that reads a changed cell, and so on, plus the
   * volatile ones.
   * @param {{ws: object, top: number, left: number, bottom: number, right: number}[]} rects
   * @param {Iterable<FormulaNode>} seeds
   */
  affected(rects, seeds) {
    const out = new Set();
    const queue = [];
    const take = (n) => {
      if (!out.has(n)) {
        out.add(n);
        queue.push(n);
      }
    };
    for (const n of seeds) take(n);
    for (const n of this.volatile) take(n);
    for (const r of rects) this.eachReader(r.ws, r.top, r.left, r.bottom, r.right, take);
    while (queue.length) {
      const n = queue.pop();
      this.eachReader(n.ws, n.row, n.col, n.row, n.col, take);
    }
    return out;
  }

  /**
   * The nodes in an order where each comes after those it reads, and the
   * nodes that take part in a circular reference.
   * @param {Set<FormulaNode>} set
   * @returns {{order: FormulaNode[], circular: Set<FormulaNode>}}
   */
  order(set) {
    const within = indexByColumn(set);
    const deps = (n) => {
      const out = [];
      for (const f of n.refs) within(f, out);
      return out;
    };
    return stronglyConnected(set, deps);
  }
}

const BLOCK_ROWS = 64;
const BLOCK_COLS = 4;
const MAX_BLOCKS = 256;

/**
 * The ranges that formulas of one sheet read, each with its readers, found
 * by the blocks of cells they cover; ranges over many blocks (whole columns)
 * are kept in one list that every lookup scans.
 */
class RangeIndex {
  constructor() {
    this.ranges = new Map(); // "top:left:bottom:right" → {top, left, bottom, right, readers}
    this.blocks = new Map(); // block key → set of ranges
    this.wide = new Set();
  }

  blockSpan(top, left, bottom, right) {
    const r0 = Math.floor(top / BLOCK_ROWS);
    const r1 = Math.floor(bottom / BLOCK_ROWS);
    const c0 = Math.floor(left / BLOCK_COLS);
    const c1 = Math.floor(right / BLOCK_COLS);
    return { r0, r1, c0, c1, count: (r1 - r0 + 1) * (c1 - c0 + 1) };
  }

  eachBlock(span, fn) {
    for (let r = span.r0; r <= span.r1; r += 1) for (let c = span.c0; c <= span.c1; c += 1) fn(r * 8192 + c);
  }

  add(ref, node) {
    const rk = `${ref.top}:${ref.left}:${ref.bottom}:${ref.right}`;
    let entry = this.ranges.get(rk);
    if (!entry) {
      entry = { top: ref.top, left: ref.left, bottom: ref.bottom, right: ref.right, readers: new Set() };
      this.ranges.set(rk, entry);
      const span = this.blockSpan(ref.top, ref.left, ref.bottom, ref.right);
      if (span.count > MAX_BLOCKS) this.wide.add(entry);
      else this.eachBlock(span, (k) => {
        if (!this.blocks.has(k)) this.blocks.set(k, new Set());
        this.blocks.get(k).add(entry);
      });
    }
    entry.readers.add(node);
  }

  delete(ref, node) {
    const rk = `${ref.top}:${ref.left}:${ref.bottom}:${ref.right}`;
    const entry = this.ranges.get(rk);
    if (!entry || !entry.readers.delete(node) || entry.readers.size) return;
    this.ranges.delete(rk);
    this.wide.delete(entry);
    this.eachBlock(this.blockSpan(entry.top, entry.left, entry.bottom, entry.right), (k) => {
      const set = this.blocks.get(k);
      if (set && set.delete(entry) && set.size === 0) this.blocks.delete(k);
    });
  }

  eachOverlapping(top, left, bottom, right, fn) {
    const hit = (g) => {
      if (g.top <= bottom && g.bottom >= top && g.left <= right && g.right >= left) for (const n of g.readers) fn(n);
    };
    for (const g of this.wide) hit(g);
    const span = this.blockSpan(top, left, bottom, right);
    if (span.count > this.blocks.size) {
      for (const g of this.ranges.values()) if (!this.wide.has(g)) hit(g);
      return;
    }
    if (span.count === 1) {
      const set = this.blocks.get(span.r0 * 8192 + span.c0);
      if (set) for (const g of set) hit(g);
      return;
    }
    const seen = new Set();
    this.eachBlock(span, (k) => {
      const set = this.blocks.get(k);
      if (set) for (const g of set) if (!seen.has(g)) { seen.add(g); hit(g); }
    });
  }
}

/** For each sheet and column, the nodes of the set sorted by row; answers a range lookup. */
function indexByColumn(set) {
  const bySheet = new Map();
  for (const n of set) {
    if (!bySheet.has(n.ws)) bySheet.set(n.ws, new Map());
    const cols = bySheet.get(n.ws);
    if (!cols.has(n.col)) cols.set(n.col, []);
    cols.get(n.col).push(n);
  }
  for (const cols of bySheet.values()) for (const list of cols.values()) list.sort((a, b) => a.row - b.row);
  return (ref, out) => {
    const cols = bySheet.get(ref.ws);
    if (!cols) return;
    const visit = (list) => {
      let lo = 0;
      let hi = list.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (list[mid].row < ref.top) lo = mid + 1;
        else hi = mid;
      }
      for (let i = lo; i < list.length && list[i].row <= ref.bottom; i += 1) out.push(list[i]);
    };
    if (ref.right - ref.left + 1 <= cols.size) {
      for (let c = ref.left; c <= ref.right; c += 1) if (cols.has(c)) visit(cols.get(c));
    } else {
      for (const [c, list] of cols) if (c >= ref.left && c <= ref.right) visit(list);
    }
  };
}

/** Numbers each ordering, so that a node's marks from an earlier one are told apart. */
let orderings = 0;

/**
 * Tarjan's components without recursion (a chain may be thousands of
 * links long). Components come out with what they read before them. The
 * marks live on the nodes: maps of them cost more than the evaluation of
 * simple formulas.
 */
function stronglyConnected(set, deps) {
  orderings += 1;
  const run = orderings;
  const stack = [];
  const order = [];
  const circular = new Set();
  let next = 0;
  const reach = (n) => {
    n.run = run;
    n.index = next;
    n.low = next;
    next += 1;
    n.stacked = true;
    stack.push(n);
  };
  for (const start of set) {
    if (start.run === run) continue;
    reach(start);
    const work = [[start, deps(start), 0]];
    while (work.length) {
      const frame = work[work.length - 1];
      const [v, edges] = frame;
      if (frame[2] < edges.length) {
        const w = edges[frame[2]];
        frame[2] += 1;
        if (w.run !== run) {
          reach(w);
          work.push([w, deps(w), 0]);
        } else if (w.stacked) {
          v.low = Math.min(v.low, w.index);
        }
        continue;
      }
      work.pop();
      if (work.length) {
        const parent = work[work.length - 1][0];
        parent.low = Math.min(parent.low, v.low);
      }
      if (v.low !== v.index) continue;
      const component = [];
      let w;
      do {
        w = stack.pop();
        w.stacked = false;
        component.push(w);
      } while (w !== v);
      if (component.length > 1 || edges.includes(v)) for (const n of component) circular.add(n);
      for (const n of component) order.push(n);
    }
  }
  return { order, circular };
}
