// Whole workbook models as comparable text, for the tests that check that two
// roads to a workbook give the same one.
import assert from 'node:assert/strict';

/**
 * The whole model as text, members in name order and dates marked as dates;
 * `stamps` false leaves out the save times. Self-contained, so that it also
 * runs in a page (as its source text).
 */
export function modelText(wb, stamps = true) {
  const m = wb.model;
  if (!stamps) {
    delete m.created;
    delete m.modified;
  }
  return JSON.stringify(m, function mark(k, v) {
    if (this[k] instanceof Date) return `date:${this[k].getTime()}`;
    if (!v || typeof v !== 'object' || Array.isArray(v)) return v;
    return Object.fromEntries(Object.keys(v).sort().map((key) => [key, v[key]]));
  });
}

/** Equal texts, or a failure that shows only where they part. */
export function sameText(got, want, what) {
  if (got === want) return;
  let i = 0;
  while (got[i] === want[i]) i += 1;
  assert.fail(`${what}: differs at ${i}:\n  got  …${got.slice(Math.max(0, i - 120), i + 120)}\n  want …${want.slice(Math.max(0, i - 120), i + 120)}`);
}
