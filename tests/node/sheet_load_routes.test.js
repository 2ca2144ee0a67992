// The faster roads to a loaded workbook must give the very workbook of the
// plain ones: every cell, style, result, merge, column, row, name and sheet
// setting, on genuine files of every format. The off-thread road hands the
// loaded workbook over in parts (the model without rows, then rows as JSON
// texts); text files go into the model without a round through XLSX bytes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import ExcelJS from 'exceljs';
import * as XLSX from '@e965/xlsx';
import { loadWorkbook } from '../../web/src/viewers/sheet/load.js';
import { addRows, finishWorkbook, workbookFromHead, workbookParts } from '../../web/src/viewers/sheet/model_transfer.js';
import { loadWorkbookOffThread } from '../../web/src/viewers/sheet/load_offthread.js';
import { workbookBytes } from '../../web/src/viewers/sheet/save.js';
import { decodeTextBytes } from '../../web/src/viewers/sheet/text_decode.js';
import { workbookDir } from './sheet_fixtures.js';
import { modelText, sameText } from './sheet_models.js';

let d;
let files;
let texts;
before(async () => {
  d = workbookDir();
  const src = d.make('cells', 'cells.xlsx');
  const functions = d.make('functions', 'functions.xlsx');
  const big = d.make('big', 'big.xlsx', 3000, 10);
  const [[loXls, fnXls], [loOds, fnOds, bigOds], [loCsv, bigCsv]] = await Promise.all([
    d.libreOffice('xls', [src, functions]),
    d.libreOffice('ods', [src, functions, big]),
    d.libreOffice('csv', [src, big]),
  ]);
  const text = (name, body) => {
    writeFileSync(join(d.dir, name), body);
    return join(d.dir, name);
  };
  texts = [
    text('text.csv', '007,1.50,2024-01-05\n"a, ""q""",=1+2\n\n中文,TRUE\n'),
    text('text.tsv', 'a\tb,c\n1\t"x"\n'),
    text('odd.csv', '\ufeff"",  x ,"two\nlines"\n,,last\n 7 ,=A1,"say ""hi"""\r\n'),
    text('big5.csv', Buffer.from([0xa4, 0xa4, 0xa4, 0xe5, 0x2c, 0x31, 0x0a])),
    loCsv, bigCsv,
  ];
  files = [src, functions, big, d.make('far', 'far.xlsx'), d.make('editing', 'editing.xlsx'), d.make('chart', 'chart.xlsx'),
    loXls, fnXls, loOds, fnOds, bigOds, d.gnumeric(src, 'gn.ods'), d.gnumeric(src, 'gn.xls'), ...texts];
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

test('the handed-over workbook is the loaded one, on every format of the corpus', async () => {
  for (const file of files) {
    const ext = file.split('.').pop();
    const { wb } = await loadWorkbook(readFileSync(file), ext);
    const { wb: rebuilt, count } = handedOver(wb);
    sameText(modelText(rebuilt), modelText(wb), file);
    // cell by cell, the kinds of value too (a date stays a Date, not its text)
    for (const ws of wb.worksheets) {
      const other = rebuilt.getWorksheet(ws.id);
      assert.equal(other.name, ws.name);
      assert.deepEqual(other.model.merges, ws.model.merges, `${file} ${ws.name}`);
      ws.eachRow({ includeEmpty: true }, (row, r) => {
        assert.equal(other.getRow(r).height, row.height);
        row.eachCell({ includeEmpty: true }, (cell, c) => {
          const o = other.getCell(r, c);
          const at = `${file} ${ws.name}!${cell.address}`;
          assert.equal(o.type, cell.type, at);
          assert.deepEqual(o.value, cell.value, at);
          // a member held as undefined reads as one left out
          assert.equal(JSON.stringify(o.style), JSON.stringify(cell.style), at);
        });
      });
    }
    if (file.endsWith('big.xlsx')) assert.ok(count > 1, 'a large sheet comes in more than one part');
    // and both save the same workbook
    const again = await loadWorkbook(await workbookBytes(wb, 'xlsx', 0), 'xlsx');
    const againRebuilt = await loadWorkbook(await workbookBytes(rebuilt, 'xlsx', 0), 'xlsx');
    sameText(modelText(againRebuilt.wb, false), modelText(again.wb, false), `${file} saved`);
  }
});

test('a text file goes into the model as the XLSX bytes of its sheet would have put it', async () => {
  for (const file of texts) {
    const ext = file.split('.').pop();
    const bytes = readFileSync(file);
    const opts = { type: 'string', raw: true };
    if (ext === 'tsv') opts.FS = '\t';
    const viaXlsx = new ExcelJS.Workbook();
    await viaXlsx.xlsx.load(XLSX.write(XLSX.read(decodeTextBytes(bytes), opts), { type: 'array', bookType: 'xlsx', cellStyles: true }));
    const { wb, lossy } = await loadWorkbook(bytes, ext);
    assert.deepEqual(lossy, []);
    sameText(modelText(wb, false), modelText(viaXlsx, false), file);
    assert.ok(wb.worksheets[0].rowCount > 0, file);
  }
});

test('where no worker can start the loader runs in place, with the same result and errors', async () => {
  const file = files[0];
  const direct = await loadWorkbook(readFileSync(file), 'xlsx');
  const here = await loadWorkbookOffThread(readFileSync(file), 'xlsx');
  sameText(modelText(here.wb, false), modelText(direct.wb, false), file);
  assert.deepEqual(here.lossy, direct.lossy);
  const empty = await loadWorkbookOffThread(null, 'xlsx');
  assert.deepEqual(empty.wb.worksheets.map((ws) => ws.name), ['工作表1']);
  await assert.rejects(loadWorkbookOffThread(readFileSync(file).subarray(0, 100), 'ods'));
});
