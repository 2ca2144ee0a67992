// The sheet viewer's test page (tests/pages/sheet_viewer.html), shared by
// the spreadsheet tests.
import assert from 'node:assert/strict';

/**
 * A fresh test page with a workbook open: `file` is served under /f/ by the
 * test's routes (none: a new workbook) and is its name unless `name` says
 * otherwise; the other options go to the page's `sheetTest.open`
 * (startEditing and the like), but `viewport`, which sizes the page.
 */
export async function openSheet(env, { file, viewport, ...options } = {}) {
  const page = await env.page('/tests/pages/sheet_viewer.html', viewport ? { viewport } : undefined);
  await page.waitForFunction(() => window.sheetTestReady);
  const o = file ? { url: `/f/${file}`, name: file, ...options } : options;
  const result = await page.evaluate((opts) => window.sheetTest.open(opts), o);
  assert.equal(result.ok, true, result.message);
  return page;
}

/** The grid's cell element at row `r`, column `c` (1-based). */
export const cellBox = (page, r, c) => page.locator(`table.grid td[data-r="${r}"][data-c="${c}"]`);
