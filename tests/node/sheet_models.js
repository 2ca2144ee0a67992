// Whole workbook models as comparable text, for the tests that check that two
// roads to a workbook give the same one.
import assert from 'node:assert/strict';
import WorksheetXform from 'exceljs/lib/xlsx/xform/sheet/worksheet-xform.js';
import { scanSheetRows } from '../../web/src/viewers/sheet/sheet_xml_rows.js';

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

/** The library's own sheet reader on a worksheet part, given in the pieces its package reader gives. */
export function libraryRows(text) {
  const pieces = [];
  for (let i = 0; i < text.length; i += 16384) pieces.push(text.substring(i, i + 16384));
  return new WorksheetXform({}).parseStream(pieces);
}

/** The sheet reader on the part without its rows, and the scanned rows; null when the scan does not read the part. */
export async function scannedRows(text) {
  const found = scanSheetRows(text);
  if (!found) return null;
  const model = await new WorksheetXform({}).parseStream([found.rest]);
  assert.deepEqual(model.rows, [], 'the rest holds no rows');
  model.rows = found.rows;
  return model;
}
