// Files that are not what they claim: each ends in a clear error, or opens
// through the conversion route, without unpacking a bomb into memory.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { loadWorkbook, DAMAGED_MESSAGE, NOT_WORKBOOK_MESSAGE, PROTECTED_MESSAGE } from '../../web/src/viewers/sheet/load.js';
import { openBoundedZip, TOO_LARGE_MESSAGE } from '../../web/src/viewers/sheet/zip_bounds.js';
import { inPlaceWarning } from '../../web/src/viewers/sheet/save.js';
import { workbookDir } from './sheet_fixtures.js';

let d;
before(() => { d = workbookDir(); });
after(() => d && d.close());

test('a zip bomb fails with the size message and never grows the heap by its size', async () => {
  // 1200 MiB of zeros behind headers that claim 1 KiB
  const bomb = readFileSync(d.make('bomb', 'bomb.xlsx', 1200));
  assert.ok(bomb.length < 4 * 1024 * 1024);
  for (const ext of ['xlsx', 'ods', 'xlsb']) {
    const rss = process.memoryUsage().rss;
    await assert.rejects(loadWorkbook(bomb, ext), { message: TOO_LARGE_MESSAGE }, ext);
    const grown = process.memoryUsage().rss - rss;
    assert.ok(grown < 512 * 1024 * 1024, `${ext}: grew ${grown} bytes`);
  }
  // the bound is what stops it: a small bound stops a small honest package too
  const src = readFileSync(d.make('cells', 'ok.xlsx'));
  await assert.rejects(openBoundedZip(src, { part: 1000 }), { message: TOO_LARGE_MESSAGE });
  assert.ok(await openBoundedZip(src));
});

test('a truncated package fails with an error; a text file named .xlsx opens as text', async () => {
  const src = readFileSync(d.make('cells', 'cut.xlsx'));
  for (const [bytes, ext] of [[src.subarray(0, Math.floor(src.length / 2)), 'xlsx'], [src.subarray(0, 100), 'ods'], [src.subarray(0, 2000), 'xlsb']]) {
    await assert.rejects(loadWorkbook(bytes, ext), (e) => e.message.startsWith(DAMAGED_MESSAGE), `${ext} of ${bytes.length} bytes`);
  }
  const { wb, lossy } = await loadWorkbook(Buffer.from('名稱,數量\n蘋果,3\n'), 'xlsx');
  assert.deepEqual(lossy, ['部分格式']);
  assert.equal(wb.worksheets[0].getCell('A2').value, '蘋果');
  assert.match(inPlaceWarning('xlsx', { lossy, visibleSheets: 1, sheetName: 'Sheet1' }), /部分格式/);
});

test('random bytes, a cut .xls and a password-protected workbook fail with a message in words', async () => {
  const noise = randomBytes(20000);
  for (const ext of ['xlsx', 'xls', 'xlsb', 'ods']) {
    await assert.rejects(loadWorkbook(noise, ext), { message: NOT_WORKBOOK_MESSAGE }, ext);
  }
  // LibreOffice's own .xls, cut short, and saved with a password
  const src = d.make('cells', 'src.xlsx');
  const [xls] = await d.libreOffice('xls', [src], () => 'lo.xls');
  const whole = readFileSync(xls);
  await assert.rejects(loadWorkbook(whole.subarray(0, 4000), 'xls'), (e) => e.message.startsWith(DAMAGED_MESSAGE));
  const root = process.env.ORVANTILE_ROOT || resolve(import.meta.dirname, '../..');
  const jobs = join(d.dir, 'protect.json');
  const locked = join(d.dir, 'locked.xls');
  writeFileSync(jobs, JSON.stringify([{ in: xls, out: locked, ops: [], filter: 'MS Excel 97', password: 'secret' }]));
  execFileSync('/usr/bin/python3', [join(root, 'tests/fixtures/lo_structure.py'), join(d.dir, 'lo-protect'), jobs], { stdio: ['ignore', 'ignore', 'pipe'], timeout: 600_000 });
  await assert.rejects(loadWorkbook(readFileSync(locked), 'xls'), { message: PROTECTED_MESSAGE });
  // the unprotected file still opens
  assert.ok((await loadWorkbook(whole, 'xls')).wb.worksheets.length > 0);
});
