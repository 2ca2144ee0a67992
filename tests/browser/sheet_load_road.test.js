// The page loads workbooks on a worker thread, with the library's UTF-8
// reader replaced by the platform's decoder in the build: the workbook the
// viewer ends up with must be the one the loader builds in Node (with the
// formulas that have no stored result worked out, as opening does), cell by
// cell and style by style, for every format of the corpus.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { basename } from 'node:path';
import { open, TEST_DIST } from './harness.js';
import { workbookDir } from '../node/sheet_fixtures.js';
import { modelText, sameText } from '../node/sheet_models.js';
import { loadWorkbook, DAMAGED_MESSAGE } from '../../web/src/viewers/sheet/load.js';
import { Recalculator } from '../../web/src/viewers/sheet/recalc.js';

/** What the viewer holds once open: the loaded workbook, its formulas without a stored result worked out. */
async function openedInNode(file, ext) {
  const { wb, unresolved } = await loadWorkbook(readFileSync(file), ext);
  if (unresolved) new Recalculator(wb).recalc([]);
  return wb;
}

let d;
let env;
let files;
before(async () => {
  d = workbookDir();
  const src = d.make('cells', 'cells.xlsx');
  const big = d.make('big', 'big.xlsx', 3000, 10);
  // notes on cells of no value, and on a sheet of no cells
  const notes = d.make('notes', 'notes.xlsx');
  const [[ods, bigOds, notesOds], [xls], [csv]] = await Promise.all([
    d.libreOffice('ods', [src, big, notes]),
    d.libreOffice('xls', [src]),
    d.libreOffice('csv', [big]),
  ]);
  // long enough that its first grid shows before the rest is in
  const long = d.make('long', 'long.xlsx', 60000);
  files = [src, big, ods, bigOds, xls, csv, d.gnumeric(src, 'gn.ods'), long, notes, notesOds];
  const routes = {};
  for (const f of files) routes[`/f/${basename(f)}`] = { body: readFileSync(f) };
  routes['/f/cut.ods'] = { body: readFileSync(ods).subarray(0, 2000) };
  env = await open(TEST_DIST, routes);
});
after(async () => {
  await env?.close();
  d?.close();
});

test('the page loads every format on a worker into the workbook the loader builds in Node', async () => {
  for (const file of files) {
    const name = basename(file);
    const ext = name.split('.').pop();
    const want = modelText(await openedInNode(file, ext), false);
    let workers = 0;
    const page = await env.page('/tests/pages/sheet_viewer.html');
    page.on('worker', () => { workers += 1; });
    await page.waitForFunction(() => window.sheetTestReady);
    const opened = await page.evaluate((o) => window.sheetTest.open(o), { url: `/f/${name}`, name, ext });
    assert.equal(opened.ok, true, opened.message);
    const got = await page.evaluate(`(${modelText})(window.sheetTest.viewer.view.wb, false)`);
    assert.equal(workers, 1, `${name}: loaded on a worker`);
    if (name === 'long.xlsx') assert.ok(await page.evaluate(() => window.sheetTest.revealedAt !== null), `${name}: its first grid came before the rest`);
    sameText(got, want, `${name} in the page`);
    await page.context().close();
  }
});

test('a cut package fails on the worker with the loader\'s own message', async () => {
  const page = await env.page('/tests/pages/sheet_viewer.html');
  await page.waitForFunction(() => window.sheetTestReady);
  const opened = await page.evaluate((o) => window.sheetTest.open(o), { url: '/f/cut.ods', name: 'cut.ods', ext: 'ods' });
  assert.equal(opened.ok, false);
  assert.ok(opened.message.startsWith(DAMAGED_MESSAGE), opened.message);
  await page.context().close();
});
