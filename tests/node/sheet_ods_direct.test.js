// The OpenDocument save written straight from the model's rows must give
// the content.xml of the longer road (the model's XLSX, read back by
// SheetJS, SheetJS's writer and our mends) character for character, on
// genuine workbooks by openpyxl, LibreOffice and Gnumeric (xlsx, ods, xls,
// csv); forms it does not know go down the longer road; and LibreOffice
// reads what it saves, and shows and hides it as it does the original.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { promisify } from 'node:util';
import * as XLSX from '@e965/xlsx';
import JSZip from 'jszip';
import { loadWorkbook } from '../../web/src/viewers/sheet/load.js';
import { workbookBytes } from '../../web/src/viewers/sheet/save.js';
import { odsBytes } from '../../web/src/viewers/sheet/ods_write.js';
import { directContent } from '../../web/src/viewers/sheet/ods_content.js';
import { xlsxBytes } from '../../web/src/viewers/sheet/xlsx_write.js';
import { parseCsv, workbookDir } from './sheet_fixtures.js';

const ROOT = process.env.ORVANTILE_ROOT || resolve(import.meta.dirname, '../..');
const PYTHON = '/usr/bin/python3';

let d;
let corpus;
const made = {};

before(async () => {
  d = workbookDir();
  const fidelity = (kind) => {
    const path = join(d.dir, `f_${kind}.xlsx`);
    execFileSync(PYTHON, [join(ROOT, 'tests/fixtures/fidelity_books.py'), kind, path], { stdio: ['ignore', 'ignore', 'pipe'] });
    return path;
  };
  for (const k of ['cells', 'chart', 'editing', 'hostile', 'functions', 'opendoc', 'rowforms', 'linked', 'notes', 'shown']) made[k] = d.make(k, `${k}.xlsx`);
  made.tall = d.make('tall', 'tall.xlsx', 300);
  made.big = d.make('big', 'big.xlsx', 2000, 10);
  for (const k of ['report', 'merged', 'formats', 'numbers', 'date1904', 'latin']) made[k] = fidelity(k);
  corpus = Object.values(made);
  const { cells, opendoc, rowforms, functions, linked, report, formats, shown } = made;
  corpus.push(...(await d.libreOffice('xlsx', [cells, opendoc, rowforms, functions, linked, report, shown], (n) => `lo_${n}`)));
  corpus.push(...(await d.libreOffice('ods', [cells, opendoc, rowforms, formats, linked, shown])));
  corpus.push(d.gnumeric(cells, 'gn_cells.xlsx'), d.gnumeric(opendoc, 'gn_opendoc.xlsx'), d.gnumeric(opendoc, 'gn_opendoc.ods'));
  // and the other formats a workbook opens from
  corpus.push(...(await d.libreOffice('xls', [cells, opendoc])), ...(await d.libreOffice('csv', [rowforms])));
});

after(() => d && d.close());

const ext = (path) => path.slice(path.lastIndexOf('.') + 1);
const contentOf = async (bytes) => (await JSZip.loadAsync(bytes)).file('content.xml').async('string');

/** content.xml of the longer road, from the model's XLSX read back by SheetJS. */
async function longerRoad(wb) {
  const xlsx = await xlsxBytes(wb, { compress: false, controls: false });
  const book = XLSX.read(xlsx, { type: 'array', cellStyles: true, cellFormula: true, cellNF: true, sheetStubs: true, dense: true });
  return contentOf(await odsBytes(book));
}

async function direct(wb) {
  let why = null;
  const content = await directContent(wb, { declined: (w) => { why = w; } });
  if (!content) return { why };
  const body = Buffer.concat(content.body.map((c) => Buffer.from(c.buffer, c.byteOffset, c.byteLength))).toString('utf8');
  return { text: `${content.head}${body}</office:document-content>` };
}

/** Where two texts part, with some of each around it. */
function firstDifference(a, b) {
  let i = 0;
  while (i < a.length && a[i] === b[i]) i += 1;
  return `at ${i}: ${JSON.stringify(a.slice(Math.max(0, i - 80), i + 80))} against ${JSON.stringify(b.slice(Math.max(0, i - 80), i + 80))}`;
}

test('the direct content.xml is the longer road\'s, character for character, on genuine workbooks', async () => {
  // and a sheet of several chunks whose rows meet their formats first far
  // down, two in one row beside a note on a cell of no value
  const late = join(d.dir, 'late_formats.xlsx');
  execFileSync(PYTHON, ['-c', `import sys, openpyxl
from openpyxl.comments import Comment
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Late'
for r in range(1, 3001):
    ws.append([r, 't%d' % r, r * 0.5, r % 7])
ws['A2500'].number_format = 'yyyy-mm-dd'
ws['B2500'].value = None
ws['B2500'].comment = Comment('a note on a cell of no value', 'openpyxl')
ws['C2500'].number_format = '0.000%'
ws['D2999'].number_format = '#,##0.00 "kg"'
wb.save(sys.argv[1])`, late]);
  for (const path of [...corpus, late]) {
    const { wb } = await loadWorkbook(readFileSync(path), ext(path));
    const want = await longerRoad(wb);
    const got = await direct(wb);
    assert.equal(got.why, undefined, `${path}: the direct writer declined (${got.why})`);
    assert.ok(got.text === want, `${path}: ${firstDifference(got.text, want)}`);
    // and the save itself takes the direct road
    const saved = await contentOf(await workbookBytes(wb, 'ods', 0));
    assert.ok(saved === want, `${path} saved: ${firstDifference(saved, want)}`);
  }
});

test('the corpus holds the forms the writer has to know', async () => {
  const texts = [];
  for (const path of corpus) {
    const { wb } = await loadWorkbook(readFileSync(path), ext(path));
    texts.push((await direct(wb)).text);
  }
  const all = texts.join('\n');
  for (const form of ['office:annotation', '<text:a xlink:href="https:', '<text:a xlink:href="../', 'table:number-matrix-columns-spanned', 'table:covered-table-cell',
    'table:number-columns-spanned', 'style:family="table-row"', 'style:family="table-column"', 'table:style-name="ta_hidden"', '<table:named-range',
    '<table:null-date', 'office:boolean-value', 'office:value-type="string"', '<text:s', 'xml:space="preserve"', '<number:percentage-style', '<number:date-style style:name="N',
    '<style:map', '<number:time-style', 'table:formula="of:=', '[$\'', '<number:currency-symbol number:language="de" number:country="DE">', '<number:text-style',
    'number:format-source="language"', 'number:truncate-on-overflow="false"', '&#x9;', '&#x0d;', '<table:table-row table:style-name="ro0" table:visibility="collapse">',
    '<table:table-column table:visibility="collapse"']) {
    assert.ok(all.includes(form), `no workbook of the corpus has ${form}`);
  }
});

test('forms the direct writer does not know go down the longer road, and the save does what that road does', async () => {
  const variants = [
    // the reader of the longer road fails on an array formula that names no range
    ['an array formula without its range', { formula: 'B2*3', shareType: 'array', result: 4 }],
    // and the model's own writer on a result it cannot type
    ['a failure: I could not understand type of value', { formula: 'B2*3', result: { richText: [{ text: 'x' }] } }],
  ];
  for (const [why, value] of variants) {
    const { wb } = await loadWorkbook(readFileSync(made.rowforms), 'xlsx');
    wb.worksheets[0].getCell('H2').value = value;
    assert.equal((await direct(wb)).why, why);
    const failure = await longerRoad(wb).then(() => null, (e) => e);
    assert.ok(failure, `${why}: the longer road fails too`);
    await assert.rejects(workbookBytes(wb, 'ods', 0), { message: failure.message });
  }
  // an array formula over a range is written, spanning its range
  const { wb } = await loadWorkbook(readFileSync(made.rowforms), 'xlsx');
  wb.worksheets[0].getCell('H2').value = { formula: 'B2*3', shareType: 'array', ref: 'H2:H3', result: 4 };
  const got = await direct(wb);
  assert.ok(got.text.includes('<table:table-cell table:formula="of:=[.B2]*3" table:number-matrix-columns-spanned="1" table:number-matrix-rows-spanned="2" office:value-type="float" office:value="4">'));
  assert.ok(got.text === await longerRoad(wb));
});

/** LibreOffice's CSV of every sheet of each file, by value rather than as shown. */
async function valuesBySheet(files, tag) {
  const out = join(d.dir, `values-${tag}`);
  mkdirSync(out);
  const profile = `-env:UserInstallation=file://${join(d.dir, `lo-values-${tag}`)}`;
  await promisify(execFile)('/usr/bin/soffice', [profile, '--headless', '--convert-to', 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1', '--outdir', out, ...files], { timeout: 600_000 });
  const sheets = new Map();
  for (const f of readdirSync(out).sort()) sheets.set(f, parseCsv(readFileSync(join(out, f), 'utf8')));
  return sheets;
}

test('LibreOffice reads the directly saved files with the values of the workbooks they came from', async () => {
  const names = ['cells', 'rowforms', 'merged', 'date1904', 'report', 'latin', 'big'];
  const saved = [];
  for (const name of names) {
    const { wb } = await loadWorkbook(readFileSync(made[name]), 'xlsx');
    const out = join(d.dir, 'saved', `${basename(made[name], '.xlsx')}.ods`);
    mkdirSync(dirname(out), { recursive: true });
    writeFileSync(out, await workbookBytes(wb, 'ods', 0));
    saved.push(out);
  }
  const want = await valuesBySheet(names.map((n) => made[n]), 'source');
  const got = await valuesBySheet(saved, 'saved');
  assert.deepEqual([...got.keys()], [...want.keys()]);
  assert.ok(want.size >= 9, `${want.size} sheets`);
  for (const [sheet, rows] of want) {
    assert.ok(rows.length > 0, sheet);
    assert.deepEqual(got.get(sheet), rows, sheet);
  }
});

/** Which of the first rows and columns LibreOffice hides, from its XLSX of each file. */
async function hiddenBy(files, rows, cols) {
  const books = await d.libreOffice('xlsx', files, (n) => `hidden-${n}`);
  return books.map((book) => JSON.parse(execFileSync(PYTHON, ['-c', `import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
cols = {}
for dim in ws.column_dimensions.values():
    for c in range(dim.min or 0, (dim.max or 0) + 1):
        cols[c] = bool(dim.hidden)
print(json.dumps([[r for r in range(1, ${rows} + 1) if ws.row_dimensions[r].hidden], [c for c in range(1, ${cols} + 1) if cols.get(c)]]))`, book], { encoding: 'utf8' })));
}

test('LibreOffice shows each case of a saved ODS or XLSX as it shows the original, and hides its hidden rows and columns', async () => {
  const src = made.shown;
  const { wb } = await loadWorkbook(readFileSync(src), 'xlsx');
  mkdirSync(join(d.dir, 'saved'), { recursive: true });
  const saved = {};
  for (const format of ['ods', 'xlsx']) {
    saved[format] = join(d.dir, 'saved', `saved-shown-${format}.${format}`);
    writeFileSync(saved[format], await workbookBytes(wb, format, 0));
  }
  const shown = await d.csvSheets([src, ...Object.values(saved)]);
  const want = shown.get(src).get('Cases');
  const width = want[0].length;
  const [wantHidden, ...gotHidden] = await hiddenBy([src, ...Object.values(saved)], 5, width);
  assert.deepEqual(wantHidden, [[3, 4], [width - 1]], 'the hidden rows and column of the original');
  Object.keys(saved).forEach((format, i) => {
    const got = shown.get(saved[format]).get('Cases');
    assert.deepEqual(got[0], want[0], format);
    // case by case: percentages, times, texts, dates, currency
    want[0].forEach((name, c) => {
      if (name) assert.equal(got[1][c], want[1][c], `${format}: ${name}`);
    });
    assert.deepEqual(gotHidden[i], wantHidden, `hidden in the saved ${format}`);
  });
  // and the ODS opened again here, the texts keep their tabs and carriage returns
  const { wb: back } = await loadWorkbook(readFileSync(saved.ods), 'ods');
  for (const c of ['J', 'K', 'L']) assert.equal(back.worksheets[0].getCell(`${c}2`).value, wb.worksheets[0].getCell(`${c}2`).value, c);
});

test('a saved ODS opens, in LibreOffice and here, on the sheet it was saved on, its hidden sheets hidden, on both roads', async () => {
  const loCells = corpus.find((p) => p.endsWith('/cells.ods'));
  const cases = [
    ['the second sheet shown', made.cells, 'xlsx', 1, null],
    ['the first sheet hidden', made.cells, 'xlsx', 1, (wb) => { wb.worksheets[0].state = 'hidden'; }],
    ['only the first sheet hidden, the last shown', made.cells, 'xlsx', 2, (wb) => { wb.worksheets[0].state = 'hidden'; wb.worksheets[2].state = 'visible'; }],
    ['LibreOffice\'s ODS', loCells, 'ods', 1, null],
  ];
  const saved = [];
  mkdirSync(join(d.dir, 'opens'), { recursive: true });
  for (const [i, [what, path, from, shown, change]] of cases.entries()) {
    const { wb } = await loadWorkbook(readFileSync(path), from);
    if (change) change(wb);
    const want = { active: shown, states: wb.worksheets.map((ws) => ws.state) };
    assert.ok(want.states.includes('hidden'), `${what}: a hidden sheet`);
    const direct = await workbookBytes(wb, 'ods', shown);
    const book = XLSX.read(await xlsxBytes(wb, { compress: false, controls: false }), { type: 'array', cellStyles: true, cellFormula: true, cellNF: true, sheetStubs: true, dense: true });
    for (const [road, bytes] of [['direct', direct], ['longer', await odsBytes(book)]]) {
      const out = join(d.dir, 'opens', `opens-${i}-${road}.ods`);
      writeFileSync(out, bytes);
      saved.push([`${what} (${road})`, out, want]);
    }
  }
  const opening = (wb) => ({ active: (wb.views && wb.views[0] && wb.views[0].activeTab) || 0, states: wb.worksheets.map((ws) => ws.state) });
  const books = await d.libreOffice('xlsx', saved.map(([, out]) => out), (n) => `lo-${n}`);
  for (const [i, [what, out, want]] of saved.entries()) {
    assert.deepEqual(opening((await loadWorkbook(readFileSync(books[i]), 'xlsx')).wb), want, `${what}: in LibreOffice`);
    assert.deepEqual(opening((await loadWorkbook(readFileSync(out), 'ods')).wb), want, `${what}: here`);
  }
});
