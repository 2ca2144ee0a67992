// Workbooks that other programs write, shown as LibreOffice shows them and
// saved without losing what they hold: packages written by openpyxl (a
// comment, absolute part names, formulas without stored results), parts in
// a folder of their own, number formats with backslash escapes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { execFileSync } from 'node:child_process';
import ExcelJS from 'exceljs';
import { loadWorkbook } from '../../web/src/viewers/sheet/load.js';
import { workbookBytes } from '../../web/src/viewers/sheet/save.js';
import { cellDisplayText } from '../../web/src/viewers/sheet/format.js';
import { Recalculator } from '../../web/src/viewers/sheet/recalc.js';
import { workbookDir, sameText } from './sheet_fixtures.js';

const ROOT = process.env.ORVANTILE_ROOT || resolve(import.meta.dirname, '../..');
const MAKER = join(ROOT, 'tests/fixtures/fidelity_books.py');

let d;
let files; // label → path
let shown; // path → sheet → rows, LibreOffice's CSV as shown

const make = (kind, name, ...args) => {
  const path = join(d.dir, name);
  execFileSync('/usr/bin/python3', [MAKER, kind, path, ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
  return path;
};

before(async () => {
  d = workbookDir();
  const report = make('report', 'report.xlsx');
  const [loReport] = await d.libreOffice('xlsx', [report], () => 'lo_report.xlsx');
  files = {
    openpyxl: report,
    'openpyxl, parts in calc/': make('relocate', 'relocated.xlsx', report),
    LibreOffice: loReport,
    'LibreOffice, parts in calc/': make('relocate', 'lo_relocated.xlsx', loReport),
  };
  shown = await d.csvSheets(Object.values(files));
});

after(() => d && d.close());

/** Display texts that differ from LibreOffice's, covered cells of merges read as empty. */
function mismatches(wb, sheets) {
  const bad = [];
  for (const ws of wb.worksheets) {
    const rows = sheets.get(ws.name) || [];
    const height = Math.max(ws.rowCount, rows.length);
    const width = Math.max(ws.columnCount, ...rows.map((r) => r.length));
    for (let r = 1; r <= height; r += 1) {
      for (let c = 1; c <= width; c += 1) {
        const cell = ws.findCell(r, c);
        const got = cellDisplayText(cell).replace(/\r\n/g, '\n');
        const want = (rows[r - 1] && rows[r - 1][c - 1]) || '';
        if (!sameText(got, want)) bad.push(`${ws.name}!${r},${c}: ${JSON.stringify(got)} ≠ ${JSON.stringify(want)}`);
      }
    }
  }
  return bad;
}

test('a package of any producer and folder loads through the model with its comment, styles and texts', async () => {
  for (const [label, path] of Object.entries(files)) {
    const { wb, lossy } = await loadWorkbook(readFileSync(path), 'xlsx');
    assert.deepEqual(lossy, [], label);
    assert.deepEqual(wb.worksheets.map((w) => [w.name, w.state]), [['價格表', 'visible'], ['Sum', 'visible'], ['Hid', 'hidden']], label);
    const ws = wb.getWorksheet('價格表');
    const note = ws.getCell('A1').note;
    assert.match(typeof note === 'string' ? note : JSON.stringify(note), /價格單位：元/, label);
    assert.equal(ws.getCell('B1').font.bold, true, label);
    // LibreOffice writes no pane for a sheet that is not the active one
    if (label.startsWith('openpyxl')) assert.equal(ws.views[0].state, 'frozen', label);
    assert.equal(ws.getCell('D2').numFmt, '0.0,,\\M', label);
    assert.equal(ws.getCell('D4').numFmt, '[<1000]0;[<1000000]0.0,\\K;0.0,,\\M', label);
    assert.equal(ws.getCell('D2').value, 1234567, `${label}: a number, not a date`);
    assert.equal(ws.getCell('C2').value.replace(/\r\n/g, '\n'), 'first\nsecond', label);
    const lo = shown.get(path).get('價格表');
    assert.deepEqual(
      mismatches({ worksheets: [ws] }, new Map([['價格表', lo]])),
      [],
      label,
    );
  }
});

test('a saved package keeps the escaped number formats, the comment and the decoded line break', async () => {
  const { wb } = await loadWorkbook(readFileSync(files.openpyxl), 'xlsx');
  const out = join(d.dir, 'saved.xlsx');
  writeFileSync(out, await workbookBytes(wb, 'xlsx', 0));
  const back = new ExcelJS.Workbook();
  await back.xlsx.load(readFileSync(out));
  const lo = (await d.csvSheets([out])).get(out).get('價格表');
  assert.deepEqual(lo[1].slice(2, 4), ['first\nsecond', '1.2M']);
  assert.deepEqual([lo[2][3], lo[3][3], lo[4][3]], ['2024年1月30日', '45.7K', '2024-03-09']);
  assert.ok(back.getWorksheet('價格表').getCell('A1').note, 'the comment is written');
});

test('an OpenDocument save keeps formulas across sheets, names, hidden sheets, errors and date formats working in LibreOffice', async () => {
  for (const label of ['openpyxl', 'LibreOffice']) {
    const src = files[label];
    const { wb } = await loadWorkbook(readFileSync(src), 'xlsx');
    const out = join(d.dir, `saved-${label}.ods`);
    writeFileSync(out, await workbookBytes(wb, 'ods', 1));
    const [asXlsx] = await d.libreOffice('xlsx', [out], () => `saved-${label}-back.xlsx`);
    const [want, got] = await Promise.all([d.csvSheets([files.LibreOffice]), d.csvSheets([out])]);
    for (const sheet of ['價格表', 'Sum', 'Hid']) {
      assert.deepEqual(got.get(out).get(sheet), want.get(files.LibreOffice).get(sheet), `${label}: ${sheet}`);
    }
    assert.equal(got.get(out).get('Sum')[8][0], '#DIV/0!', label);
    assert.equal(got.get(out).get('價格表')[4][3], '2024-03-09', label);
    const back = new ExcelJS.Workbook();
    await back.xlsx.load(readFileSync(asXlsx));
    assert.equal(back.getWorksheet('Hid').state, 'hidden', label);
    const names = back.definedNames.model.map((n) => n.name).sort();
    for (const name of ['Nums', 'Rate', 'Tbl', '稅率']) assert.ok(names.includes(name), `${label}: ${name} in ${names}`);
  }
});

test('an OpenDocument save keeps number formats of several sections, conditions, colours, scaling and text', async () => {
  const src = make('numbers', 'numbers.xlsx');
  const [loSrc] = await d.libreOffice('xlsx', [src], () => 'lo_numbers.xlsx');
  for (const path of [src, loSrc]) {
    const { wb } = await loadWorkbook(readFileSync(path), 'xlsx');
    const out = join(d.dir, `saved-${path.endsWith('lo_numbers.xlsx') ? 'lo' : 'openpyxl'}-numbers.ods`);
    writeFileSync(out, await workbookBytes(wb, 'ods', 0));
    const shownBy = await d.csvSheets([path, out]);
    assert.deepEqual(shownBy.get(out).get('N'), shownBy.get(path).get('N'), path);
    // the codes LibreOffice reads back, colours included (without the
    // backslashes, which ExcelJS drops); "_)" comes back from any ODS as a
    // space, LibreOffice's own too
    const [a, b] = await d.libreOffice('xlsx', [path, out], (n) => `codes-${n.replace(/\.\w+$/, '')}.xlsx`);
    const codes = async (file) => {
      const book = new ExcelJS.Workbook();
      await book.xlsx.load(readFileSync(file));
      const ws = book.getWorksheet('N');
      return Array.from({ length: ws.columnCount }, (_, c) => ws.getCell(3, c + 1).numFmt.replace('_)', ' '));
    };
    assert.deepEqual(await codes(b), await codes(a), path);
  }
});

test('formulas read the covered cells of a merged range as empty, as LibreOffice does', async () => {
  const path = make('merged', 'merged.xlsx');
  const want = (await d.csvSheets([path])).get(path).get('Merged');
  const { wb } = await loadWorkbook(readFileSync(path), 'xlsx');
  new Recalculator(wb).recalc();
  const ws = wb.getWorksheet('Merged');
  const got = [6, 7, 8, 9, 10, 11].map((r) => cellDisplayText(ws.findCell(r, 1)));
  assert.deepEqual(got, [6, 7, 8, 9, 10, 11].map((r) => want[r - 1][0]));
  // the grid and CSV keep showing the anchor's text in the covered cells
  assert.equal(cellDisplayText(ws.findCell(4, 5).master), '7');
});

test('number and date formats show what LibreOffice shows, in both date systems', async () => {
  const formats = make('formats', 'formats.xlsx');
  const d1904 = make('date1904', 'date1904.xlsx');
  const [loFormats, lo1904] = await d.libreOffice('xlsx', [formats, d1904], (n) => `lo_${n}`);
  const all = [formats, loFormats, d1904, lo1904];
  const want = await d.csvSheets(all);
  for (const path of all) {
    const { wb } = await loadWorkbook(readFileSync(path), 'xlsx');
    new Recalculator(wb).recalc();
    const ws = wb.worksheets[0];
    const rows = want.get(path).get(ws.name);
    const bad = [];
    rows.forEach((row, i) => {
      const got = cellDisplayText(ws.findCell(i + 1, 1));
      if (got !== row[0]) bad.push(`${path.split('/').pop()} ${row[1] || `A${i + 1}`}: ${JSON.stringify(got)} ≠ ${JSON.stringify(row[0])}`);
    });
    assert.deepEqual(bad, []);
  }
});

test('an Excel 5/95 file shows its code-page texts as LibreOffice does', async () => {
  const src = make('latin', 'latin.xlsx');
  const biff5 = join(d.dir, 'latin.xls');
  execFileSync('/usr/bin/ssconvert', ['-T', 'Gnumeric_Excel:excel_biff7', src, biff5], { stdio: ['ignore', 'ignore', 'pipe'] });
  const want = (await d.csvSheets([biff5])).get(biff5).get('Daten');
  const { wb } = await loadWorkbook(readFileSync(biff5), 'xls');
  const ws = wb.getWorksheet('Daten');
  assert.deepEqual([1, 2, 3].map((r) => cellDisplayText(ws.findCell(r, 1))), want.map((row) => row[0]));
});

test('a workbook of the 1904 date system, edited and saved, keeps its dates in LibreOffice', async () => {
  const [lo1904] = await d.libreOffice('xlsx', [make('date1904', 'edit1904.xlsx')], () => 'lo_edit1904.xlsx');
  const { wb } = await loadWorkbook(readFileSync(lo1904), 'xlsx');
  const ws = wb.worksheets[0];
  ws.getCell('A1').value = new Date(Date.UTC(2025, 4, 6));
  new Recalculator(wb).recalc([{ sheet: ws, row: 1, col: 1 }]);
  assert.equal(cellDisplayText(ws.getCell('A4')), '2025-05-07');
  const out = join(d.dir, 'saved1904.xlsx');
  writeFileSync(out, await workbookBytes(wb, 'xlsx', 0));
  const rows = (await d.csvSheets([out])).get(out).get(ws.name);
  assert.deepEqual([rows[0][0], rows[3][0]], ['2025-05-06', '2025-05-07']);
});
