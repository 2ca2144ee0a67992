// The off-thread road hands the loaded workbook over in parts (the model
// without rows, then rows as JSON texts); the workbook it rebuilds must be
// the very one the loader built: every cell, style, result, merge, column,
// row, name and sheet setting, on genuine files of every format.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { loadWorkbook } from '../../web/src/viewers/sheet/load.js';
import { addRows, finishWorkbook, workbookFromHead, workbookParts } from '../../web/src/viewers/sheet/model_transfer.js';
import { loadWorkbookOffThread } from '../../web/src/viewers/sheet/load_offthread.js';
import { workbookBytes } from '../../web/src/viewers/sheet/save.js';
import { workbookDir } from './sheet_fixtures.js';

let d;
let files;
before(async () => {
  d = workbookDir();
  const src = d.make('cells', 'cells.xlsx');
  const functions = d.make('functions', 'functions.xlsx');
  const big = d.make('big', 'big.xlsx', 3000, 10);
  const [[loXls, fnXls], [loOds, fnOds, bigOds]] = await Promise.all([
    d.libreOffice('xls', [src, functions]),
    d.libreOffice('ods', [src, functions, big]),
  ]);
  const csv = join(d.dir, 'text.csv');
  writeFileSync(csv, '007,1.50,2024-01-05\n"a, ""q""",=1+2\n\n中文,TRUE\n');
  const tsv = join(d.dir, 'text.tsv');
  writeFileSync(tsv, 'a\tb,c\n1\t"x"\n');
  files = [src, functions, big, d.make('far', 'far.xlsx'), d.make('editing', 'editing.xlsx'), d.make('chart', 'chart.xlsx'),
    loXls, fnXls, loOds, fnOds, bigOds, d.gnumeric(src, 'gn.ods'), d.gnumeric(src, 'gn.xls'), csv, tsv];
});
after(() => d && d.close());

/** The workbook rebuilt from its parts, each part cloned as a message between threads is. */
function handedOver(wb) {
  const { head, chunks } = workbookParts(wb);
  const { wb: rebuilt, merges } = workbookFromHead(structuredClone(head));
  let count = 0;
  for (const chunk of chunks) {
    addRows(rebuilt, structuredClone(chunk));
    count += 1;
  }
  return { wb: finishWorkbook(rebuilt, merges), count };
}

const modelText = (wb) => {
  const m = wb.model;
  return JSON.stringify(m, (k, v) => (v instanceof Date || (k && m[k] instanceof Date) ? `date:${+new Date(v)}` : v));
};

test('the handed-over workbook is the loaded one, on every format of the corpus', async () => {
  for (const file of files) {
    const ext = file.split('.').pop();
    const { wb } = await loadWorkbook(readFileSync(file), ext);
    const { wb: rebuilt, count } = handedOver(wb);
    assert.equal(modelText(rebuilt), modelText(wb), file);
    // cell by cell, the kinds of value too (a date stays a Date, not its text)
    for (const ws of wb.worksheets) {
      const other = rebuilt.getWorksheet(ws.id);
      assert.equal(other.name, ws.name);
      assert.deepEqual(other.model.merges, ws.model.merges, `${file} ${ws.name}`);
      ws.eachRow({ includeEmpty: true }, (row, r) => {
        assert.equal(other.getRow(r).height, row.height);
        row.eachCell({ includeEmpty: true }, (cell, c) => {
          const o = other.getCell(r, c);
          assert.equal(o.type, cell.type, `${file} ${ws.name}!${cell.address}`);
          assert.deepEqual(o.value, cell.value, `${file} ${ws.name}!${cell.address}`);
          // a member held as undefined reads as one left out
          assert.equal(JSON.stringify(o.style), JSON.stringify(cell.style), `${file} ${ws.name}!${cell.address}`);
        });
      });
    }
    if (file.includes('big')) assert.ok(count > 1, 'a large sheet comes in more than one part');
    // and it saves to the same bytes' content
    const a = await workbookBytes(wb, 'xlsx', 0);
    const b = await workbookBytes(rebuilt, 'xlsx', 0);
    const again = await loadWorkbook(a, 'xlsx');
    const againRebuilt = await loadWorkbook(b, 'xlsx');
    assert.equal(modelText(againRebuilt.wb), modelText(again.wb), `${file} saved`);
  }
});

test('where no worker can start the loader runs in place, with the same result and errors', async () => {
  const file = files[0];
  const direct = await loadWorkbook(readFileSync(file), 'xlsx');
  const here = await loadWorkbookOffThread(readFileSync(file), 'xlsx');
  assert.equal(modelText(here.wb), modelText(direct.wb));
  assert.deepEqual(here.lossy, direct.lossy);
  const empty = await loadWorkbookOffThread(null, 'xlsx');
  assert.deepEqual(empty.wb.worksheets.map((ws) => ws.name), ['工作表1']);
  await assert.rejects(loadWorkbookOffThread(readFileSync(file).subarray(0, 100), 'ods'));
});
