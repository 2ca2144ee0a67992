// Rows and columns inserted and deleted, sheets renamed and deleted: the
// formulas, ranges, merges and defined names of a workbook written by
// openpyxl are rewritten by us and by LibreOffice Calc itself (through UNO)
// for the same edits, and the two are compared, texts and recalculated
// results alike; then undone, which must give back the workbook as it was.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import ExcelJS from 'exceljs';
import { loadWorkbook } from '../../web/src/viewers/sheet/load.js';
import { Recalculator } from '../../web/src/viewers/sheet/recalc.js';
import { formulaResult } from '../../web/src/viewers/sheet/cells.js';
import { removeSheet, renameSheet, spliceSheet } from '../../web/src/viewers/sheet/structure.js';
import { shiftFormula, renameInFormula, dropSheetInFormula, quoteSheetName } from '../../web/src/viewers/sheet/references.js';
import { workbookDir } from './sheet_fixtures.js';

const ROOT = process.env.ORVANTILE_ROOT || resolve(import.meta.dirname, '../..');
const BOOKS = join(ROOT, 'tests/fixtures/structure_books.py');
const LO_EDIT = join(ROOT, 'tests/fixtures/lo_structure.py');

// Each edit on sheet S: rows or columns, where, how many (negative deletes).
const EDITS = [
  { name: 'row inserted at 3', axis: 'row', at: 3, count: 1 },
  { name: 'two rows inserted at 1', axis: 'row', at: 1, count: 2 },
  { name: 'rows 3 to 5 deleted', axis: 'row', at: 3, count: -3 },
  { name: 'row 10 deleted', axis: 'row', at: 10, count: -1 },
  { name: 'rows 12 to 13 deleted (the merge)', axis: 'row', at: 12, count: -2 },
  { name: 'column inserted at B', axis: 'col', at: 2, count: 1 },
  { name: 'columns B to C deleted', axis: 'col', at: 2, count: -2 },
  { name: 'column A deleted', axis: 'col', at: 1, count: -1 },
];

let d;
let source;
const lo = new Map(); // edit name → LibreOffice's xlsx after the edit

before(() => {
  d = workbookDir();
  source = join(d.dir, 'refs.xlsx');
  execFileSync('/usr/bin/python3', [BOOKS, 'refs', source], { stdio: ['ignore', 'ignore', 'pipe'] });
  const jobs = EDITS.map((e, i) => {
    const out = join(d.dir, `lo-${i}.xlsx`);
    lo.set(e.name, out);
    return { in: source, out, ops: [{ sheet: 'S', axis: e.axis, at: e.at, count: e.count }] };
  });
  // the untouched file too, so that both sides start from LibreOffice's results
  jobs.push({ in: source, out: join(d.dir, 'lo-source.xlsx'), ops: [] });
  writeFileSync(join(d.dir, 'jobs.json'), JSON.stringify(jobs));
  execFileSync('/usr/bin/python3', [LO_EDIT, join(d.dir, 'lo-profile'), join(d.dir, 'jobs.json')], { stdio: ['ignore', 'ignore', 'pipe'], timeout: 600_000 });
  source = join(d.dir, 'lo-source.xlsx');
});

after(() => d && d.close());

const ours = async () => (await loadWorkbook(readFileSync(source), 'xlsx')).wb;
const theirs = async (path) => {
  const wb = new ExcelJS.Workbook();
  await wb.xlsx.load(readFileSync(path));
  return wb;
};

/** Sheet → address → formula text, as both sides write them (no spaces, upper case). */
function formulas(wb) {
  const out = {};
  for (const ws of wb.worksheets) {
    const map = (out[ws.name] = {});
    ws.eachRow((row) => row.eachCell((c) => {
      if (c.formula) map[c.address] = c.formula.replace(/\s+/g, '').toUpperCase();
    }));
  }
  return out;
}

function results(wb) {
  const out = {};
  for (const ws of wb.worksheets) {
    ws.eachRow((row) => row.eachCell((c) => {
      if (!c.formula) return;
      const r = formulaResult(c);
      out[`${ws.name}!${c.address}`] = r && typeof r === 'object' ? r.error : r;
    }));
  }
  return out;
}

const merges = (ws) => Object.values(ws._merges).map((m) => m.range).sort();
const names = (wb) => wb.definedNames.model.map((n) => `${n.name}=${n.ranges.join(',')}`).sort();
const hiddenRows = (ws) => { const out = []; ws.eachRow({ includeEmpty: true }, (row, r) => { if (row.hidden) out.push(r); }); return out; };

/** A workbook's state that an undo must give back: sheets, formulas, values, styles, merges, names. */
async function snapshot(wb) {
  const copy = new ExcelJS.Workbook();
  await copy.xlsx.load(await wb.xlsx.writeBuffer());
  return copy.worksheets.map((ws) => ({
    name: ws.name,
    cells: ws.getSheetValues().map((row) => JSON.stringify(row)),
    merges: merges(ws),
    hidden: hiddenRows(ws),
  })).concat([{ names: names(copy) }]);
}

for (const edit of EDITS) {
  test(`${edit.name}: formulas, merges and names as LibreOffice moves them, results recalculated alike`, async () => {
    const wb = await ours();
    const before = await snapshot(wb);
    const undo = spliceSheet(wb, wb.getWorksheet('S'), edit.axis, edit.at, edit.count);
    new Recalculator(wb).recalc();
    const want = await theirs(lo.get(edit.name));

    const got = formulas(wb);
    const expected = formulas(want);
    for (const sheet of Object.keys(expected)) {
      for (const [address, f] of Object.entries(expected[sheet])) {
        // LibreOffice writes a reference into deleted cells as #REF! with what it knew of it
        const loose = (t) => t.replace(/\$?#REF!\$?#REF!|\$?#REF!\$?\d+|\$?[A-Z]+\$?#REF!|'?[^'!]*'?!#REF!|#REF!/g, '#REF!');
        assert.equal(got[sheet][address] && loose(got[sheet][address]), loose(f), `${sheet}!${address}`);
      }
      assert.deepEqual(Object.keys(got[sheet]).sort(), Object.keys(expected[sheet]).sort(), `formula cells of ${sheet}`);
    }
    const gotResults = results(wb);
    for (const [k, v] of Object.entries(results(want))) {
      // an error inside a function's arguments: the engine's own rules (COUNT skips it)
      const [sheet, address] = k.split('!');
      if (/\(.*#REF!/.test(got[sheet][address])) continue;
      if (typeof v === 'number') assert.ok(Math.abs(gotResults[k] - v) < 1e-9, `${k}: ${gotResults[k]} ≠ ${v}`);
      else if (typeof v === 'string' && v.startsWith('#')) assert.equal(gotResults[k], '#REF!', `${k} is an error`);
      else assert.equal(gotResults[k], v, k);
    }
    assert.deepEqual(merges(wb.getWorksheet('S')), merges(want.getWorksheet('S')), 'merged ranges');
    assert.deepEqual(hiddenRows(wb.getWorksheet('S')), hiddenRows(want.getWorksheet('S')), 'hidden rows');
    assert.deepEqual(names(wb), names(want), 'defined names');

    // what we save reads back the same in another reader
    const reread = await theirs(await saveTo(wb, `ours-${edit.axis}-${edit.at}-${edit.count}.xlsx`));
    assert.deepEqual(formulas(reread), got);

    undo();
    new Recalculator(wb).recalc();
    assert.deepEqual(await snapshot(wb), before, 'undo gives back the workbook');
  });
}

async function saveTo(wb, name) {
  const path = join(d.dir, name);
  writeFileSync(path, Buffer.from(await wb.xlsx.writeBuffer()));
  return path;
}

test('reference rewriting: the forms a formula may take', () => {
  const row3 = { host: 'S', target: 'S', axis: 'row', at: 3, count: 1 };
  const del3to4 = { ...row3, count: -2 };
  const colB = { host: 'S', target: 'S', axis: 'col', at: 2, count: 1 };
  const cases = [
    // formula, edit, expected
    ['"A3"&A3', row3, '"A3"&A4'],
    ['"say ""A3"""&B3', row3, '"say ""A3"""&B4'],
    ['LOG10(A3)+ABS(-2)', row3, 'LOG10(A4)+ABS(-2)'],
    ['Taxes2023*2', row3, 'Taxes2023*2'], // a name: five letters make no column
    ['TAX2023*2', row3, 'TAX2024*2'], // a cell: column TAX
    ['Rate+A3', row3, 'Rate+A4'],
    ['Table1[Amount]+A3', row3, 'Table1[Amount]+A4'],
    ['Sheet1:Sheet3!A3+A3', row3, 'Sheet1:Sheet3!A3+A4'],
    ['[1]S!A3+A3', row3, '[1]S!A3+A4'],
    ['Other!A3+s!a3', row3, 'Other!A3+s!A4'],
    ['1.5E+3*A3', row3, '1.5E+3*A4'],
    ['SUM(B3:A1)', row3, 'SUM(B4:A1)'],
    ['#N/A+#DIV/0!+A3', row3, '#N/A+#DIV/0!+A4'],
    ['A1048576', row3, '#REF!'],
    ['SUM(A3:A4)+A5', del3to4, 'SUM(#REF!)+A3'],
    ['SUM(A2:A3)', del3to4, 'SUM(A2:A2)'],
    ['SUM(3:4)+SUM(2:5)', del3to4, 'SUM(#REF!)+SUM(2:3)'],
    ['SUM(A:A)', del3to4, 'SUM(A:A)'],
    ['$B$1+B:B+A1:C2+2:2', colB, '$C$1+C:C+A1:D2+2:2'],
    ['XFD1', colB, '#REF!'],
  ];
  for (const [f, op, want] of cases) assert.equal(shiftFormula(f, op).text, want, f);
  assert.equal(shiftFormula('S!A3', { ...row3, host: 'Other' }).text, 'S!A4', 'another sheet naming S');
  assert.equal(shiftFormula('A3', { ...row3, host: 'Other' }).text, 'A3', "another sheet's own cells");

  assert.equal(renameInFormula("S!A1+'s'!B2+A1+Other!A1", 'S', 'Q 1').text, "'Q 1'!A1+'Q 1'!B2+A1+Other!A1");
  assert.equal(renameInFormula("'It''s'!A1", "It's", '工作表2').text, '工作表2!A1');
  assert.equal(dropSheetInFormula('S!A1+SUM(S!B:B)+A1', 'S').text, '#REF!+SUM(#REF!)+A1');
  assert.deepEqual(['Data', 'My Sheet', 'A1', 'TRUE', '2024', "It's", '工作表1'].map(quoteSheetName),
    ['Data', "'My Sheet'", "'A1'", "'TRUE'", "'2024'", "'It''s'", '工作表1']);
});

test('a renamed sheet keeps the formulas and names that read it; a deleted one turns them to #REF!, and both undo', async () => {
  const wb = await ours();
  const start = await snapshot(wb);
  const s = wb.getWorksheet('S');
  const other = wb.getWorksheet('Other Sheet');
  const undoRename = renameSheet(wb, s, 'Sales 2024');
  assert.equal(other.getCell('A2').formula, "'Sales 2024'!A5");
  assert.equal(other.getCell('A3').formula, "SUM('Sales 2024'!A1:A10)");
  assert.equal(s.getCell('E34').formula, "'Sales 2024'!A4");
  assert.deepEqual(names(wb), ["Block='Sales 2024'!$A$2:$A$4"]);
  const recalc = new Recalculator(wb);
  assert.deepEqual(recalc.recalc(), [], 'no result changes: every formula still reads the same cells');
  // LibreOffice reads the renamed workbook with the same totals
  const [csvOf] = await d.libreOffice('xlsx', [await saveTo(wb, 'renamed.xlsx')], () => 'renamed_lo.xlsx');
  const back = await theirs(csvOf);
  assert.equal(formulaResult(back.getWorksheet('Other Sheet').getCell('A3')), 55);
  undoRename();
  assert.deepEqual(await snapshot(wb), start);

  assert.throws(() => renameSheet(wb, s, "'quoted"), 'the model refuses a leading apostrophe');
  assert.equal(s.name, 'S');

  const undoRemove = removeSheet(wb, s);
  assert.deepEqual(wb.worksheets.map((w) => w.name), ['Other Sheet']);
  assert.equal(other.getCell('A2').formula, '#REF!');
  assert.deepEqual(formulaResult(other.getCell('A2')), { error: '#REF!' });
  assert.deepEqual(names(wb), []);
  wb.addWorksheet('工作表3'); // takes the freed id
  undoRemove();
  assert.deepEqual(wb.worksheets.map((w) => w.name), ['S', 'Other Sheet', '工作表3']);
  wb.removeWorksheet(wb.getWorksheet('工作表3').id);
  assert.deepEqual(await snapshot(wb), start);
});
