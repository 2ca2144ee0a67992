// Loading and saving genuine workbooks: files written by openpyxl and
// converted by LibreOffice and Gnumeric, compared cell by cell with what
// LibreOffice itself shows, and our saves read back by LibreOffice.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import JSZip from 'jszip';
import ExcelJS from 'exceljs';
import { loadWorkbook, expandSharedFormulas, lossyFeatures } from '../../web/src/viewers/sheet/load.js';
import { csvBytes, workbookBytes, inPlaceWarning, saveFormatsFor, formatLossText } from '../../web/src/viewers/sheet/save.js';
import { decodeTextBytes } from '../../web/src/viewers/sheet/text_decode.js';
import { cellDisplayText } from '../../web/src/viewers/sheet/format.js';
import { workbookDir, sameText } from './sheet_fixtures.js';

let d;
let files; // ext label → path
let shown; // path → sheet name → rows, LibreOffice's own CSV
const extOf = (p) => p.split('.').pop();

before(async () => {
  d = workbookDir();
  const src = d.make('cells', 'src.xlsx');
  const [[loXlsx], [loXls], [loOds]] = await Promise.all([
    d.libreOffice('xlsx', [src], () => 'lo_xlsx.xlsx'),
    d.libreOffice('xls', [src], () => 'lo_xls.xls'),
    d.libreOffice('ods', [src], () => 'lo_ods.ods'),
  ]);
  files = {
    'LibreOffice xlsx': loXlsx,
    'LibreOffice xls': loXls,
    'LibreOffice ods': loOds,
    'Gnumeric xlsx': d.gnumeric(loXlsx, 'gn_xlsx.xlsx'),
    'Gnumeric xls': d.gnumeric(loXlsx, 'gn_xls.xls'),
    'Gnumeric ods': d.gnumeric(loXlsx, 'gn_ods.ods'),
  };
  shown = await d.csvSheets(Object.values(files));
});

after(() => d && d.close());

// LibreOffice shows the booleans of an .xls file as 1 and 0; Gnumeric, and
// the file's boolean records, say TRUE and FALSE.
const XLS_BOOLEANS = { TRUE: '1', FALSE: '0' };
const asLibreOfficeXls = (text) => XLS_BOOLEANS[text] ?? text;

// SheetJS reads the long month style of an OpenDocument date format as the
// month's name ("2024-January-05"), and Gnumeric writes its dates that way;
// the converter's number formats are the library's behaviour.
const GAPS = { 'Gnumeric ods': (ws, r, c) => ws.name === 'Data' && c === 4 && r > 1 };

/** Every position of the sheet whose display text differs from the CSV's field. */
function mismatches(ws, rows, xls = false, gap = () => false) {
  const bad = [];
  const height = Math.max(ws.rowCount, rows.length);
  const width = Math.max(ws.columnCount, ...rows.map((r) => r.length));
  for (let r = 1; r <= height; r += 1) {
    for (let c = 1; c <= width; c += 1) {
      if (gap(ws, r, c)) continue;
      const cell = ws.findCell(r, c);
      let got = cell && cell.isMerged && cell.master !== cell ? '' : cellDisplayText(cell);
      if (xls) got = asLibreOfficeXls(got);
      const want = (rows[r - 1] && rows[r - 1][c - 1]) || '';
      if (!sameText(got, want)) bad.push(`${ws.name}!${cell ? cell.address : `${r},${c}`}: ${JSON.stringify(got)} ≠ ${JSON.stringify(want)}`);
    }
  }
  return bad;
}

test('every cell shows what LibreOffice shows, in every format', async () => {
  for (const [label, path] of Object.entries(files)) {
    const { wb, lossy } = await loadWorkbook(readFileSync(path), extOf(path));
    // the converter of .xls and .ods files keeps no fonts, fills or borders
    assert.deepEqual(lossy, extOf(path) === 'xlsx' ? [] : ['部分格式'], label);
    const sheets = shown.get(path);
    assert.deepEqual(wb.worksheets.map((w) => w.name), ['Data', '第二頁', 'Hidden'], label);
    for (const ws of wb.worksheets) {
      assert.ok(sheets.has(ws.name), `${label}: LibreOffice wrote ${ws.name}`);
      assert.deepEqual(mismatches(ws, sheets.get(ws.name), extOf(path) === 'xls', GAPS[label]), [], label);
    }
  }
});

test('an xlsx loads its sheets, states, merges, sizes, styles and active sheet', async () => {
  for (const label of ['LibreOffice xlsx', 'Gnumeric xlsx']) {
    const { wb } = await loadWorkbook(readFileSync(files[label]), 'xlsx');
    const [data, second, hidden] = wb.worksheets;
    // Gnumeric writes the hidden sheet as a visible one
    if (label.startsWith('LibreOffice')) assert.deepEqual(wb.worksheets.map((w) => w.state), ['visible', 'visible', 'hidden']);
    assert.equal(wb.views[0].activeTab, 1, label);
    assert.ok(data.model.merges.includes('A10:C11'), label);
    assert.equal(data.getRow(9).hidden, true, label);
    assert.equal(data.getColumn(8).hidden, true, label);
    assert.ok(Math.abs(data.getColumn(2).width - 20) < 1, `${label} width ${data.getColumn(2).width}`);
    assert.equal(data.getRow(2).height, 30, label);
    assert.equal(data.getCell('A1').font.bold, true, label);
    assert.match(data.getCell('A1').fill.fgColor.argb, /FFFF00$/i, label);
    assert.equal(data.getCell('F2').formula, 'B2*2', label);
    assert.equal(second.getCell('B4').formula, 'SUM(B2:B3)', label);
    assert.equal(hidden.getCell('A1').value, 'secret', label);
  }
  const { wb } = await loadWorkbook(readFileSync(files['LibreOffice xlsx']), 'xlsx');
  assert.match(wb.worksheets[0].properties.tabColor.argb, /0070C0$/i);
});

test('shared formulas become plain formulas, collected before any is rewritten', async () => {
  const made = new ExcelJS.Workbook();
  const ws = made.addWorksheet('S');
  for (let r = 1; r <= 5; r += 1) ws.getCell(r, 1).value = r % 5;
  ws.getCell('B1').value = { formula: 'A1*2', result: 2, shareType: 'shared', ref: 'B1:B5' };
  for (let r = 2; r <= 5; r += 1) ws.getCell(r, 2).value = { sharedFormula: 'B1', result: (r % 5) * 2 };
  ws.getCell('C1').value = { formula: 'A1:A2*2', result: 2, shareType: 'array', ref: 'C1:C2' };
  const wb = new ExcelJS.Workbook();
  await wb.xlsx.load(await made.xlsx.writeBuffer());
  assert.equal(wb.worksheets[0].getCell('B3').value.sharedFormula, 'B1', 'the file holds a shared formula');
  expandSharedFormulas(wb);
  const s = wb.worksheets[0];
  assert.deepEqual([1, 2, 3, 4].map((r) => s.getCell(r, 2).value), [
    { formula: 'A1*2', result: 2 }, { formula: 'A2*2', result: 4 }, { formula: 'A3*2', result: 6 }, { formula: 'A4*2', result: 8 },
  ]);
  assert.equal(s.getCell('B5').formula, 'A5*2');
  assert.equal(cellDisplayText(s.getCell('B5')), '0', 'a result of 0 is kept');
  assert.equal(s.getCell('C1').value.shareType, 'array');
  // and through loadWorkbook, written back as independent formulas
  const { wb: loaded } = await loadWorkbook(await made.xlsx.writeBuffer(), 'xlsx');
  assert.equal(loaded.worksheets[0].getCell('B4').value.formula, 'A4*2');
});

test('the lossy list comes from the part names, in its order', async () => {
  const cases = [
    [['xl/charts/chart1.xml', 'xl/drawings/drawing1.xml'], ['圖表']],
    [['xl/drawings/drawing1.xml'], ['圖案 / 文字方塊']],
    [['xl/vbaProject.bin', 'xl/pivotTables/pivotTable1.xml'], ['樞紐分析表', '巨集 (VBA)']],
    [['xl/slicers/slicer1.xml', 'xl/ctrlProps/ctrlProp1.xml', 'xl/drawings/vmlDrawing1.vml'], ['交叉分析篩選器', '表單控制項']],
    [['xl/worksheets/sheet1.xml'], []],
  ];
  for (const [names, want] of cases) assert.deepEqual(lossyFeatures(names), want, names.join(' '));
  const chart = d.make('chart', 'chart.xlsx');
  const [loChart] = await d.libreOffice('xlsx', [chart], () => 'lo_chart.xlsx');
  // openpyxl's drawing (absolute targets, no namespace prefix) is mended for the model
  for (const [path, want] of [[chart, ['圖表']], [loChart, ['圖表']]]) {
    const { wb, lossy } = await loadWorkbook(readFileSync(path), 'xlsx');
    assert.deepEqual(lossy, want, path);
    assert.equal(wb.worksheets[0].getCell('B5').value, 50, path);
  }
  const { wb, lossy } = await loadWorkbook(readFileSync(loChart), 'xlsx');
  assert.equal(wb.worksheets[0].getCell('B5').value, 50);
  assert.equal(inPlaceWarning('xlsx', { lossy, visibleSheets: 1, sheetName: 'Chart' }),
    '此活頁簿包含 Orvantile 不支援保留的內容（圖表），儲存後這些內容會被移除。');
});

test('text files: encodings, raw text cells, one sheet named Sheet1', async () => {
  const big5 = Buffer.from(execFileSync('/usr/bin/python3', ['-c',
    'import sys; sys.stdout.buffer.write("名稱,數量\\r\\n蘋果,3\\r\\n".encode("big5"))']));
  const cases = [
    ['big5', big5, '名稱,數量|蘋果,3'],
    ['utf-8 with mark', Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('甲,乙\n')]), '甲,乙'],
    ['utf-16 le', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('甲,乙\n', 'utf16le')]), '甲,乙'],
    ['windows text', Buffer.from([0x63, 0x61, 0x66, 0xe9]), null],
  ];
  for (const [label, bytes, want] of cases) {
    const text = decodeTextBytes(new Uint8Array(bytes));
    assert.ok(!text.startsWith('\uFEFF'), label);
    if (want) assert.equal(text.trim().split(/\r?\n/).join('|'), want, label);
  }
  const { wb } = await loadWorkbook(big5, 'csv');
  assert.equal(wb.worksheets[0].getCell('A2').value, '蘋果');
  const raw = await loadWorkbook(Buffer.from('007,1.50,2024-01-05,=1+1,TRUE\n'), 'csv');
  const ws = raw.wb.worksheets[0];
  assert.equal(ws.name, 'Sheet1');
  assert.deepEqual([1, 2, 3, 4, 5].map((c) => ws.getCell(1, c).value), ['007', '1.50', '2024-01-05', '=1+1', 'TRUE']);
  const tsv = await loadWorkbook(Buffer.from('a,b\tc\n'), 'tsv');
  assert.deepEqual([tsv.wb.worksheets[0].getCell('A1').value, tsv.wb.worksheets[0].getCell('B1').value], ['a,b', 'c']);
  const blank = await loadWorkbook(null, 'xlsx');
  assert.deepEqual([blank.wb.worksheets.map((w) => w.name), blank.lossy], [['工作表1'], []]);
});

test('CSV and TSV bytes: mark, quoting, CR LF, no trailing empties', async () => {
  const wb = new ExcelJS.Workbook();
  const ws = wb.addWorksheet('S');
  ws.getCell('A1').value = 'a, "b"';
  ws.getCell('B1').value = 'only, comma';
  ws.getCell('C1').value = { formula: 'D1*2', result: 4 };
  ws.getCell('D1').value = new Date(Date.UTC(2024, 0, 5));
  ws.getCell('D1').numFmt = 'yyyy-mm-dd';
  ws.getCell('A3').value = 'line\nbreak';
  ws.getCell('A5').value = null;
  ws.getCell('B6').style = { font: { bold: true } };
  const text = (bytes) => new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes);
  assert.equal(text(csvBytes(ws, ',')), '\uFEFF"a, ""b""","only, comma",4,2024-01-05\r\n\r\n"line\nbreak"\r\n');
  assert.equal(text(csvBytes(ws, '\t')), '\uFEFF"a, ""b"""\tonly, comma\t4\t2024-01-05\r\n\r\n"line\nbreak"\r\n');
  assert.deepEqual([...csvBytes(wb.addWorksheet('Empty'), ',')], [0xef, 0xbb, 0xbf, 13, 10]);
  ws.mergeCells('A8:B8');
  ws.getCell('A8').value = 'm';
  assert.match(text(csvBytes(ws, ',')), /\r\nm,m\r\n$/, 'covered cells give the anchor text');
});

test('saves read back by LibreOffice: values, formulas, styles, active sheet', async () => {
  const { wb } = await loadWorkbook(readFileSync(files['LibreOffice xlsx']), 'xlsx');
  const out = {};
  for (const ext of ['xlsx', 'xls', 'ods']) {
    out[ext] = join(d.dir, `saved_${ext}.${ext}`);
    writeFileSync(out[ext], await workbookBytes(wb, ext, 2));
  }
  out.csv = join(d.dir, 'saved_csv.csv');
  writeFileSync(out.csv, csvBytes(wb.worksheets[0], ','));
  const back = await d.csvSheets([out.xlsx, out.xls, out.ods]);
  const original = shown.get(files['LibreOffice xlsx']);
  for (const ext of ['xlsx', 'xls', 'ods']) {
    for (const name of ['Data', '第二頁']) {
      const got = back.get(out[ext]).get(name);
      assert.ok(got, `${ext} holds ${name}`);
      if (ext !== 'ods') {
        const { wb: re } = await loadWorkbook(readFileSync(out[ext]), ext);
        assert.deepEqual(mismatches(re.getWorksheet(name), original.get(name)), [], `${ext} ${name} reloaded`);
      }
      const width = Math.max(...original.get(name).map((r) => r.length));
      const pad = (rows) => rows.map((r) => Array.from({ length: width }, (_, i) => r[i] || '')).filter((r) => r.some(Boolean));
      const want = ext === 'xls' ? original.get(name).map((r) => r.map(asLibreOfficeXls)) : original.get(name);
      assert.deepEqual(pad(got), pad(want), `${ext} ${name} as LibreOffice reads it`);
    }
  }
  // the xlsx keeps formulas, bold, fills, the active sheet and asks for recalculation
  const zip = await JSZip.loadAsync(readFileSync(out.xlsx));
  const book = await zip.file('xl/workbook.xml').async('string');
  assert.match(book, /activeTab="2"/);
  assert.match(book, /fullCalcOnLoad="1"/);
  const probe = execFileSync('/usr/bin/python3', ['-c', `
import openpyxl, sys
ws = openpyxl.load_workbook(sys.argv[1])['Data']
print(ws['F2'].value, ws['F3'].value, ws['A1'].font.b, ws['A1'].fill.fgColor.rgb, ws['G2'].font.i)
`, out.xlsx], { encoding: 'utf8' }).trim();
  assert.match(probe, /^=B2\*2 =SUM\(B2:B7\) True \w*FFFF00 True$/);
  // what .xls and .ods keep, as LibreOffice reads them: the warning names the rest
  const kept = execFileSync('/usr/bin/python3', ['-c', `
import openpyxl, sys
for f in sys.argv[1:]:
    ws = openpyxl.load_workbook(f)['Data']
    print(ws['F2'].value, ws['A1'].font.b)
`, ...(await d.libreOffice('xlsx', [out.xls, out.ods]))], { encoding: 'utf8' }).trim().split('\n');
  assert.deepEqual(kept, ['2 False', '=B2*2 False']);
  assert.match(formatLossText('xls'), /公式只會保留計算結果/);
  assert.match(formatLossText('ods'), /字型、填色、框線/);
  assert.equal(formatLossText('xlsx'), null);
});

test('save formats and in-place warnings', () => {
  const exts = (ext) => saveFormatsFor(ext).map((f) => f.ext).join(' ');
  assert.equal(exts('xlsx'), 'xlsx pdf xls ods csv tsv');
  assert.equal(exts('ods'), 'ods xlsx pdf xls csv tsv');
  assert.equal(exts('tsv'), 'tsv xlsx pdf xls ods csv');
  for (const ext of ['xlsm', 'xltx', 'xlsb']) assert.equal(exts(ext), 'xlsx pdf xls ods csv tsv', ext);
  assert.equal(saveFormatsFor('csv')[0].label, 'CSV UTF-8 逗號分隔 (*.csv)');
  const doc = { lossy: [], visibleSheets: 2, sheetName: '表' };
  assert.equal(inPlaceWarning('xlsx', doc), null);
  assert.equal(inPlaceWarning('csv', doc), 'CSV 只能儲存目前的工作表「表」，其他工作表不會被儲存。');
  assert.equal(inPlaceWarning('tsv', { ...doc, visibleSheets: 1 }), null);
  assert.equal(inPlaceWarning('xls', doc), formatLossText('xls'));
  assert.equal(inPlaceWarning('xlsx', { ...doc, lossy: ['圖表', '部分格式'] }),
    '此活頁簿包含 Orvantile 不支援保留的內容（圖表、部分格式），儲存後這些內容會被移除。');
});
