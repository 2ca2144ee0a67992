// Worksheet functions the formula engine lacks or only stubs, taken from
// formulajs and adapted to the engine's calling convention. Pure; nothing
// here touches the page.
import FormulaParser from 'fast-formula-parser';
import * as formulajs from '@formulajs/formulajs';

const { FormulaError } = FormulaParser;

// The engine's TRIM keeps inner runs of spaces; formulajs's is the spreadsheet one.
const ENGINE_FAULTS = ['TRIM'];

// Older names that workbooks still use, for the formulajs function of today.
const ALIASES = {
  STDEV: 'STDEV.S', VAR: 'VAR.S', RANK: 'RANK.EQ', MODE: 'MODE.SNGL',
  PERCENTILE: 'PERCENTILE.INC', QUARTILE: 'QUARTILE.INC',
  'CEILING.MATH': 'CEILINGMATH', 'FLOOR.MATH': 'FLOORMATH',
};

/** Every formulajs function by its worksheet name ("STDEV.S" for the nested ones). */
function formulajsByName() {
  const out = new Map();
  for (const [name, v] of Object.entries(formulajs)) {
    if (typeof v === 'function') out.set(name, v);
    else if (v && typeof v === 'object') {
      for (const [sub, f] of Object.entries(v)) if (typeof f === 'function') out.set(`${name}.${sub}`, f);
    }
  }
  return out;
}

/** A formulajs answer in the engine's terms: its errors, serial numbers for dates. */
function fromFormulajs(res) {
  if (res instanceof FormulaError) return res;
  if (res instanceof Error) return new FormulaError(res.message && res.message[0] === '#' ? res.message : '#VALUE!');
  if (res instanceof Date) return res.getTime() / 86400000 + 25569;
  if (typeof res === 'number' && !Number.isFinite(res)) return FormulaError.NUM;
  return res;
}

/** The engine hands each argument as {value, omitted, ...}; formulajs wants the values. */
function adapt(fn) {
  return (...args) => fromFormulajs(fn(...args.map((a) => (a == null || a.omitted ? undefined : a.value))));
}

// Newton's method to the precision of a double: the formulajs IRR stops at
// ten digits, short of what spreadsheet programs store.
function irr(values, guess) {
  const flows = [values && values.value].flat(Infinity).filter((v) => typeof v === 'number');
  if (!flows.some((v) => v > 0) || !flows.some((v) => v < 0)) return FormulaError.NUM;
  let rate = guess == null || guess.omitted ? 0.1 : Number(guess.value);
  for (let i = 0; i < 100; i += 1) {
    let npv = 0;
    let slope = 0;
    for (let t = 0; t < flows.length; t += 1) {
      npv += flows[t] / (1 + rate) ** t;
      slope -= (t * flows[t]) / (1 + rate) ** (t + 1);
    }
    const step = npv / slope;
    if (!Number.isFinite(step)) return FormulaError.NUM;
    rate -= step;
    if (Math.abs(step) <= 1e-15 * Math.max(1, Math.abs(rate))) return rate;
  }
  return FormulaError.NUM;
}

// The engine passes CHOOSE its own context first.
function choose(_context, index, ...choices) {
  const i = Math.trunc(Number(index && index.value));
  if (!Number.isFinite(i) || i < 1 || i > choices.length) return FormulaError.VALUE;
  const picked = choices[i - 1];
  return picked == null || picked.omitted ? 0 : picked.value;
}

// Aggregates that must answer the first error among the cells they read, as
// every spreadsheet does; the engine and formulajs skip errors in ranges
// and would total the remaining cells.
const ERROR_PROPAGATING = [
  'SUM', 'AVERAGE', 'AVERAGEA', 'PRODUCT', 'SUMSQ', 'SUMPRODUCT', 'STDEV', 'STDEV.S', 'STDEV.P', 'STDEVP',
  'STDEVA', 'STDEVPA', 'VAR', 'VAR.S', 'VAR.P', 'VARP', 'VARA', 'VARPA', 'LARGE', 'SMALL', 'MIN', 'MAX',
  'MINA', 'MAXA', 'MEDIAN',
];

function firstError(value) {
  if (value instanceof FormulaError) return value;
  if (Array.isArray(value)) {
    for (const v of value) {
      const e = firstError(v);
      if (e) return e;
    }
  }
  return null;
}

function propagatingErrors(fn) {
  return (...args) => {
    for (const a of args) {
      const e = a && !a.omitted ? firstError(a.value) : null;
      if (e) return e;
    }
    return fn(...args);
  };
}

/**
 * The `functions` option of the engine: every function of formulajs that
 * the engine does not implement itself, CHOOSE and IRR. The engine lists
 * many functions that answer nothing (MAX, MATCH, STDEV.S, ...); its own
 * list of what it supports leaves those out.
 */
export function formulaFunctions() {
  const engine = new FormulaParser();
  const supported = new Set(engine.supportedFunctions());
  const all = formulajsByName();
  const functions = {};
  for (const [name, fn] of all) {
    if (!supported.has(name) || ENGINE_FAULTS.includes(name)) functions[name] = adapt(fn);
  }
  for (const [old, now] of Object.entries(ALIASES)) {
    if (!supported.has(old) && all.has(now)) functions[old] = adapt(all.get(now));
  }
  functions.CHOOSE = choose;
  functions.IRR = irr;
  for (const name of ERROR_PROPAGATING) {
    const fn = functions[name] || engine.functions[name];
    if (fn) functions[name] = propagatingErrors(fn);
  }
  return functions;
}
