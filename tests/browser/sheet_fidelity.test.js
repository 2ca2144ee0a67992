// The sheet viewer on a workbook as report generators write it (openpyxl:
// formulas without stored results, defined names, one of them Chinese),
// compared with LibreOffice's own reading and recalculation of it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { execFileSync } from 'node:child_process';
import { open, TEST_DIST } from './harness.js';
import { workbookDir, sameText } from '../node/sheet_fixtures.js';
import { openSheet, cellBox } from './sheet_page.js';

const ROOT = process.env.ORVANTILE_ROOT || resolve(import.meta.dirname, '../..');
const MAKER = join(ROOT, 'tests/fixtures/fidelity_books.py');

let d;
let env;
let lo; // the file as LibreOffice shows it, and as it shows it with the rate 0.1
let loEdited;

before(async () => {
  d = workbookDir();
  const make = (name, ...args) => {
    const path = join(d.dir, name);
    execFileSync('/usr/bin/python3', [MAKER, 'report', path, ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
    return path;
  };
  const report = make('report.xlsx');
  const edited = make('edited.xlsx', '0.1');
  const csv = await d.csvSheets([report, edited]);
  lo = csv.get(report);
  loEdited = csv.get(edited);
  env = await open(TEST_DIST, { '/f/report.xlsx': { body: readFileSync(report) } });
});

after(async () => {
  await env?.close();
  d?.close();
});

const shown = (page, r, c) => cellBox(page, r, c).textContent();

async function typeInto(page, r, c, text) {
  await page.evaluate(([row, col]) => {
    const v = window.sheetTest.viewer.view;
    v.moveTo(row, col);
    v.scroller.focus();
  }, [r, c]);
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

async function column(page, c, rows) {
  const out = [];
  for (let r = 1; r <= rows; r += 1) out.push(await shown(page, r, c));
  return out;
}

test('formulas without stored results show their values at once, and defined names recalculate like LibreOffice', async () => {
  const page = await openSheet(env, { file: 'report.xlsx', startEditing: true });
  assert.equal(await page.evaluate(() => window.sheetTest.viewer.view.ws().name), 'Sum');
  const want = lo.get('Sum').map((row) => row[0]);
  const got = await column(page, 1, want.length);
  assert.ok(got.every((t, i) => sameText(t, want[i])), `${JSON.stringify(got)} ≠ ${JSON.stringify(want)}`);

  await typeInto(page, 1, 2, '0.1');
  const wantEdited = loEdited.get('Sum').map((row) => row[0]);
  const gotEdited = await column(page, 1, wantEdited.length);
  assert.ok(gotEdited.every((t, i) => sameText(t, wantEdited[i])), `${JSON.stringify(gotEdited)} ≠ ${JSON.stringify(wantEdited)}`);

  // typed formulas over names, one of them Chinese
  for (const [r, typed, value] of [[1, '=Rate*10', '1'], [2, '=稅率*100', '10'], [3, '=VLOOKUP("p4",Tbl,2,FALSE)', '40'], [4, '=SUM(Nums)/COUNT(Nums)', '40']]) {
    await typeInto(page, r, 3, typed);
    assert.equal(await shown(page, r, 3), value, typed);
  }
  assert.deepEqual(await page.evaluate(() => window.sheetTest.calls.toasts.map((t) => t.message)), []);
});

test('in the midnight theme, automatic text on a light fill stays dark and plain text takes the theme colour', async () => {
  const page = await openSheet(env, { file: 'report.xlsx' });
  const colours = await page.evaluate(() => {
    document.documentElement.dataset.theme = 'midnight';
    const v = window.sheetTest.viewer.view;
    v.showSheet(v.wb.getWorksheet('價格表'));
    const at = (r, c) => getComputedStyle(document.querySelector(`table.grid td[data-r="${r}"][data-c="${c}"]`));
    return { header: [at(1, 1).color, at(1, 1).backgroundColor], plain: at(2, 1).color };
  });
  assert.deepEqual(colours.header, ['rgb(0, 0, 0)', 'rgb(255, 230, 153)']);
  assert.notEqual(colours.plain, 'rgb(0, 0, 0)', 'an unfilled cell keeps the theme text colour');
});
