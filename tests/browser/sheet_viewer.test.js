// The sheet viewer in headless Chromium on workbooks written by openpyxl and
// converted by LibreOffice, compared with LibreOffice's own CSV of them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { PDFDocument } from '@cantoo/pdf-lib';
import { open, TEST_DIST } from './harness.js';
import { workbookDir, sameText } from '../node/sheet_fixtures.js';
import { openSheet, cellBox } from './sheet_page.js';

let d;
let env;
let csv; // sheet name → rows, LibreOffice's CSV of cells.xlsx

before(async () => {
  d = workbookDir();
  const src = d.make('cells', 'src.xlsx');
  const [[cells], [hostile]] = await Promise.all([
    d.libreOffice('xlsx', [src], () => 'cells.xlsx'),
    d.libreOffice('xlsx', [d.make('hostile', 'hostile_src.xlsx')], () => 'hostile.xlsx'),
  ]);
  csv = (await d.csvSheets([cells])).get(cells);
  const routes = {};
  const serveFile = (name, path) => { routes[`/f/${name}`] = { body: readFileSync(path) }; };
  serveFile('cells.xlsx', cells);
  serveFile('hostile.xlsx', hostile);
  serveFile('far.xlsx', d.make('far', 'far.xlsx'));
  serveFile('rows30k.xlsx', d.make('big', 'rows30k.xlsx', 30000, 3));
  serveFile('rows100k.xlsx', d.make('big', 'rows100k.xlsx', 100000, 10));
  serveFile('rows1000.xlsx', d.make('big', 'rows1000.xlsx', 1000, 4));
  env = await open(TEST_DIST, routes);
});

after(async () => {
  await env?.close();
  d?.close();
});

const openBook = (name, extra = {}) => openSheet(env, { file: name, ...extra });

const rows = (page) => page.evaluate(() => window.sheetTest.rows());
const info = (page) => page.evaluate(() => window.sheetTest.viewer.info());
const addr = (page) => page.evaluate(() => document.querySelector('.fb-addr').value);
const domRows = (page) => page.evaluate(() => document.querySelectorAll('table.grid tbody tr').length);

/** Positions of the built rows whose texts differ from LibreOffice's CSV. */
function differences(built, sheetCsv) {
  const bad = [];
  for (const row of built) {
    for (const cell of row.cells) {
      if (cell.r !== row.r) continue;
      const want = (sheetCsv[row.r - 1] && sheetCsv[row.r - 1][cell.c - 1]) || '';
      if (!sameText(cell.text, want)) bad.push(`${row.r},${cell.c}: ${JSON.stringify(cell.text)} ≠ ${JSON.stringify(want)}`);
    }
  }
  return bad;
}

test('a genuine workbook opens on its active sheet and shows what LibreOffice shows', async () => {
  const page = await openBook('cells.xlsx');
  assert.equal(await info(page), '工作表「第二頁」');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.sheet-tabs .tab')].map((b) => [b.textContent, b.className])),
    [['Data', 'tab'], ['第二頁', 'tab on']], 'the hidden sheet has no tab');
  assert.deepEqual(differences(await rows(page), csv.get('第二頁')), []);
  assert.equal(await page.evaluate(() => document.querySelector('.sheet-tabs .tab').style.borderBottomColor), 'rgb(0, 112, 192)');

  await page.click('.sheet-tabs .tab[data-i="0"]');
  assert.equal(await info(page), '工作表「Data」');
  assert.equal(await addr(page), 'A1');
  const built = await rows(page);
  assert.deepEqual(differences(built, csv.get('Data')), []);
  // 13 used rows and 8 used columns: 60 rows and 20 columns, column H hidden
  assert.equal(built.length, 60);
  const heads = await page.evaluate(() => window.sheetTest.heads());
  assert.deepEqual(heads.map((h) => h.text).slice(5, 9), ['F', 'G', 'I', 'J']);
  assert.equal(heads.length, 19);
  assert.ok(Math.abs(heads[1].width - 145) <= 2, `column B is ${heads[1].width} px`);
  assert.ok(Math.abs(heads[0].width - 64) <= 2, `column A is ${heads[0].width} px`);
  assert.equal(built[8].hidden, true, 'row 9 is hidden');
  assert.equal(Math.round(built[1].height), 40, 'row 2 is 30 points');
  assert.equal(Math.round(built[0].height), 20);
  // A10:C11 is one element; the positions it covers have none
  const merged = built[9].cells.find((c) => c.c === 1);
  assert.deepEqual([merged.colSpan, merged.rowSpan, merged.text], [3, 2, 'merged range']);
  assert.deepEqual(built[9].cells.slice(0, 2).map((c) => c.c), [1, 4]);
  assert.equal(built[10].cells[0].c, 4);
  // alignment by kind, unless the style sets one
  const cellOf = (r, c) => built[r - 1].cells.find((x) => x.c === c);
  assert.deepEqual([cellOf(2, 2).align, cellOf(2, 5).align, cellOf(4, 6).align, cellOf(2, 1).align, cellOf(4, 2).align],
    ['right', 'center', 'center', 'start', 'center']);
  // overflow into empty neighbours only
  assert.match(cellOf(13, 1).cls, /\bov\b/);
  assert.doesNotMatch(cellOf(2, 1).cls, /\bov\b/, 'B2 holds a number');
  assert.doesNotMatch(cellOf(2, 2).cls, /\bov\b/, 'numbers never run over');
  assert.deepEqual(page.errors, []);
});

test('selection: clicks, statistics of a mixed selection, keys and row headers', async () => {
  const page = await openBook('cells.xlsx');
  await page.click('.sheet-tabs .tab[data-i="0"]');
  await cellBox(page, 2, 1).click();
  await cellBox(page, 3, 2).click({ modifiers: ['Shift'] });
  assert.equal(await addr(page), 'A2:B3');
  assert.equal(await info(page), '工作表「Data」\u3000計數 4\u3000加總 3.5\u3000平均 1.75');
  assert.equal(await page.locator('td.in-sel').count(), 4);
  await cellBox(page, 2, 7).click();
  await cellBox(page, 4, 7).click({ modifiers: ['Shift'] });
  assert.equal(await info(page), '工作表「Data」\u3000計數 3', 'texts alone are counted, not summed');
  await cellBox(page, 2, 2).click();
  assert.equal(await info(page), '工作表「Data」', 'one cell shows no statistics');
  assert.equal(await page.evaluate(() => document.querySelector('.fb-input').value), '1');
  // a click on the merged range selects its anchor
  await cellBox(page, 10, 1).click();
  assert.equal(await addr(page), 'A10');
  await page.keyboard.press('ArrowRight');
  assert.equal(await addr(page), 'B10');
  await page.keyboard.press('Control+ArrowRight');
  assert.equal(await addr(page), 'I10', 'the last used column is the hidden H: the next shown one');
  await page.keyboard.press('Control+Home');
  assert.equal(await addr(page), 'A1');
  await page.keyboard.press('Shift+ArrowDown');
  await page.keyboard.press('Shift+ArrowRight');
  assert.equal(await addr(page), 'A1:B2');
  await page.keyboard.press('Tab');
  assert.equal(await addr(page), 'B1');
  await page.keyboard.press('Control+a');
  assert.equal(await addr(page), 'A1:H13');
  await page.locator('th.rh[data-r="5"]').click();
  assert.equal(await addr(page), 'A5:T5');
  assert.equal(await page.evaluate(() => window.sheetTest.heads().filter((h) => h.hl).length), 19);
  assert.deepEqual(page.errors, []);
});

test('a column-header click on 30,000 rows selects them without marking cells', async () => {
  const page = await openBook('rows30k.xlsx');
  await page.locator('th.ch[data-c="2"]').click();
  assert.equal(await addr(page), 'B1:B30000');
  assert.equal(await page.locator('td.in-sel').count(), 0);
  assert.equal(await page.locator('td.active').count(), 1);
  assert.deepEqual((await page.evaluate(() => window.sheetTest.heads())).filter((h) => h.hl).map((h) => h.c), [2]);
  // B holds (r × 3 + 1) / 2 for r = 1 … 29999 under a header text
  const sum = Array.from({ length: 29999 }, (_, i) => ((i + 1) * 3 + 1) * 0.5).reduce((a, b) => a + b, 0);
  const want = `計數 30000\u3000加總 ${Number(sum.toPrecision(12))}\u3000平均 ${Number((sum / 29999).toPrecision(10))}`;
  assert.equal(await info(page), `工作表「Big」\u3000${want}`);
  await page.keyboard.press('Control+a');
  assert.equal(await info(page), '工作表「Big」\u3000計數 90000\u3000加總 ' + Number(Array.from({ length: 29999 }, (_, i) => ((i + 1) * 3 + 1) * 0.5 + ((i + 1) * 3 + 2) * 0.5).reduce((a, b) => a + b, 0).toPrecision(12))
    + '\u3000平均 ' + Number((Array.from({ length: 29999 }, (_, i) => ((i + 1) * 3 + 1) * 0.5 + ((i + 1) * 3 + 2) * 0.5).reduce((a, b) => a + b, 0) / 59998).toPrecision(10)));
});

test('dragging a column edge resizes it, stops at 24 px and marks the document changed', async () => {
  const page = await openBook('cells.xlsx');
  const grip = page.locator('.col-resizer[data-resize="1"]');
  const box = await grip.boundingBox();
  const start = (await page.evaluate(() => window.sheetTest.heads()))[0].width;
  await page.mouse.move(box.x + 2, box.y + 5);
  await page.mouse.down();
  await page.mouse.move(box.x + 62, box.y + 5, { steps: 4 });
  const wider = await page.evaluate(() => [window.sheetTest.heads()[0].width, window.sheetTest.viewer.view.ws().getColumn(1).width]);
  assert.deepEqual(wider, [start + 60, Math.round(((start + 55) / 7) * 100) / 100]);
  await page.mouse.move(box.x - 200, box.y + 5, { steps: 4 });
  await page.mouse.up();
  const narrow = await page.evaluate(() => [window.sheetTest.heads()[0].width, window.sheetTest.viewer.view.ws().getColumn(1).width, window.sheetTest.calls.dirty]);
  assert.equal(narrow[0], 24);
  assert.equal(narrow[1], 2.71);
  assert.ok(narrow[2].length && narrow[2].every(Boolean), 'dirty in view mode');
});

/** Scrolls to y and waits for the rows there to be built. */
async function scrollTo(page, y) {
  await page.evaluate((top) => { document.querySelector('.grid-scroll').scrollTop = top; }, y);
  await page.waitForFunction(() => window.sheetTest.visibleRows().length > 10);
}

/** Ctrl+Down to the last used row and back, with the table staying small. */
async function jumpDownAndBack(page, last, label) {
  await page.locator('.grid-scroll').focus();
  await page.keyboard.press('Control+ArrowDown');
  assert.equal(await addr(page), `A${last}`, label);
  await page.waitForFunction((n) => window.sheetTest.visibleRows().includes(n), last);
  assert.ok(await domRows(page) < 600, `${label}: ${await domRows(page)} rows in the table`);
  assert.equal(await page.locator('td.active').getAttribute('data-r'), String(last));
  await page.keyboard.press('Control+ArrowUp');
  assert.equal(await addr(page), 'A1');
  await page.waitForFunction(() => window.sheetTest.visibleRows()[0] === 1);
}

test('a formatted row 1,048,576: Ctrl+Down reaches it building only the rows in view', async () => {
  const page = await openBook('far.xlsx');
  await jumpDownAndBack(page, 1048576, 'far.xlsx');
  assert.deepEqual(page.errors, []);
});

test('100,000 rows: Ctrl+Down, then scrolling down and back shows the right rows and texts at every stop', async () => {
  const page = await openBook('rows100k.xlsx');
  await jumpDownAndBack(page, 100000, 'rows100k.xlsx');
  const total = await page.evaluate(() => document.querySelector('.grid-scroll').scrollHeight);
  assert.ok(total > 100000 * 20, `the scroll height ${total} holds every row`);
  const stops = [0, 0.1, 0.37, 0.5, 0.82, 1, 0.64, 0.25, 0];
  for (const f of stops) {
    const y = Math.round(f * (total - 800));
    await scrollTo(page, y);
    const seen = await page.evaluate(() => window.sheetTest.visibleRows());
    const first = Math.floor(y / 20) + 1;
    assert.ok(Math.abs(seen[0] - first) <= 1, `at ${y}: first row ${seen[0]}, expected ${first}`);
    const built = (await rows(page)).filter((r) => seen.includes(r.r));
    for (const row of built) {
      const used = row.r <= 100000;
      const want = row.r === 1 ? 'col1' : used ? `t${(row.r - 1) % 997}` : '';
      assert.equal(row.cells[0].text, want, `row ${row.r}`);
      if (row.r > 1) assert.equal(row.cells[1].text, used ? String(((row.r - 1) * 10 + 1) * 0.5) : '', `row ${row.r}`);
    }
    assert.ok(await domRows(page) < 600);
  }
  assert.deepEqual(page.errors, []);
});

test('a crafted sheet name, tab colour and texts reach the page only as text', async () => {
  const page = await openBook('hostile.xlsx');
  const tabs = await page.evaluate(() => [...document.querySelectorAll('.sheet-tabs .tab')].map((b) => [b.textContent, b.getAttribute('style')]));
  assert.deepEqual(tabs, [['<img src=x onerror=alert(1)>', 'border-bottom-color: rgb(0, 0, 255);'], ['"quoted" & <tag>', null]]);
  assert.equal(await page.locator('#host img, #host b, #host script, .sheet-tabs img').count(), 0);
  assert.equal(await cellBox(page, 1, 1).textContent(), '<b id="injected">bold?</b>');
  assert.equal(await info(page), '工作表「<img src=x onerror=alert(1)>」');
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  const view = await page.evaluate(async () => {
    const v = window.sheetTest.viewer.view;
    return { byName: v.sheetByName('"QUOTED" & <TAG>')?.name, none: v.sheetByName('nothing') };
  });
  assert.deepEqual(view, { byName: '"quoted" & <tag>', none: null });
});

test('the PDF export holds every used row without the grid building them', async () => {
  const page = await openBook('rows1000.xlsx', { name: 'Budget.xlsx' });
  const before = await domRows(page);
  const pdf = await page.evaluate(async () => Array.from(await window.sheetTest.viewer.exportAs('pdf')));
  const doc = await PDFDocument.load(new Uint8Array(pdf));
  // 1000 rows at 24 points a row, about 30 rows a page
  assert.ok(doc.getPageCount() >= 25, `${doc.getPageCount()} pages`);
  assert.equal(await domRows(page), before, 'the grid kept its rows');
  const api = await page.evaluate(() => {
    const v = window.sheetTest.viewer;
    return { label: v.label, formats: v.saveFormats().map((f) => f.ext), canEdit: v.canEdit, zoom: v.zoomTarget.className };
  });
  assert.deepEqual(api, { label: 'Excel 活頁簿', formats: ['xlsx', 'pdf', 'xls', 'ods', 'csv', 'tsv'], canEdit: true, zoom: 'grid-wrap' });
  // a save into .xls that did not go through the in-place warning says what it dropped
  const toasts = await page.evaluate(async () => {
    const v = window.sheetTest.viewer;
    v.inPlaceWarning('xls');
    await v.onSaved(new Uint8Array(), 'xls');
    const quiet = window.sheetTest.calls.toasts.length;
    await v.onSaved(new Uint8Array(), 'ods');
    await v.onSaved(new Uint8Array(), 'xlsx');
    return { quiet, toasts: window.sheetTest.calls.toasts };
  });
  assert.equal(toasts.quiet, 0, 'the in-place warning already said it');
  assert.equal(toasts.toasts.length, 1);
  assert.match(toasts.toasts[0].message, /^以 OpenDocument \(\.ods\) 格式儲存時，字型、填色、框線等儲存格格式會被移除/);
  await page.evaluate(() => window.sheetTest.close());
  assert.equal(await page.evaluate(() => document.querySelector('#host').childElementCount + document.querySelector('#subbar').childElementCount), 0);
});
