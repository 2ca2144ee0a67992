// Worksheet functions the formula engine lacks or only stubs, taken from
// formulajs and adapted to the engine's calling convention. Pure; nothing
// here touches the page.
import FormulaParser from 'fast-formula-parser';
import * as formulajs from '@formulajs/formulajs';

const { FormulaError } = FormulaParser;

// The engine lists these but answers nothing for them, so a formula that
// uses one fails as if the function did not exist.
const ENGINE_STUBS = [
  'MAX', 'MIN', 'MATCH', 'COUNTA', 'COUNTBLANK', 'VALUE', 'MEDIAN', 'LARGE', 'SMALL', 'SUBTOTAL',
  'SUBSTITUTE', 'TEXTJOIN', 'UPPER', 'SUMIFS', 'COUNTIFS', 'AVERAGEIFS', 'MAXIFS', 'MINIFS', 'SWITCH',
];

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

// The engine passes CHOOSE its own context first.
function choose(_context, index, ...choices) {
  const i = Math.trunc(Number(index && index.value));
  if (!Number.isFinite(i) || i < 1 || i > choices.length) return FormulaError.VALUE;
  const picked = choices[i - 1];
  return picked == null || picked.omitted ? 0 : picked.value;
}

/**
 * The `functions` option of the engine: every function of formulajs that
 * the engine does not implement itself, and CHOOSE.
 */
export function formulaFunctions() {
  const builtIn = new FormulaParser().functions;
  const all = formulajsByName();
  const functions = {};
  for (const [name, fn] of all) {
    if (!builtIn[name] || ENGINE_STUBS.includes(name)) functions[name] = adapt(fn);
  }
  for (const [old, now] of Object.entries(ALIASES)) {
    if (!builtIn[old] && all.has(now)) functions[old] = adapt(all.get(now));
  }
  functions.CHOOSE = choose;
  return functions;
}
