// Saving a workbook as .xlsx and .ods in the real window (the package
// written on the page's save worker), and LibreOffice reading back the
// saved files as it reads the original.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startApp } from './harness.js';
import { workbookDir } from '../node/sheet_fixtures.js';

let app;
let d;
let file;

before(async () => {
  d = workbookDir();
  file = d.make('big', 'rows.xlsx', 4000, 10);
  app = await startApp({ cwd: d.dir, args: [file] });
});

after(async () => {
  await app?.close();
  d?.close();
});

const savedToast = (name) => app.waitFor((n) => [...document.querySelectorAll('#toast-root .toast')].some((t) => t.textContent.startsWith('已儲存') && t.textContent.includes(n)),
  { args: [name], timeout: 120_000 });

test('save as .xlsx and as .ods from the window; LibreOffice reads both back as the original', async () => {
  await app.waitFor(() => !!document.querySelector('table.grid td[data-r="1"][data-c="1"]'), { timeout: 120_000 });
  const xlsx = join(d.dir, 'saved rows.xlsx');
  const ods = join(d.dir, 'saved rows.ods');

  app.answerDialogs(xlsx);
  await app.click(await app.find('#toolbar [data-act="saveas"]'));
  await savedToast('saved rows.xlsx');

  app.answerDialogs(ods);
  await app.click(await app.find('#toolbar [data-act="saveas"]'));
  // the format drops cell styles: the page asks first
  await app.waitFor(() => [...document.querySelectorAll('button')].some((b) => b.textContent === '仍要儲存'), { timeout: 30_000 });
  await app.execute(() => [...document.querySelectorAll('button')].find((b) => b.textContent === '仍要儲存').click());
  await savedToast('saved rows.ods');

  assert.ok(existsSync(xlsx) && existsSync(ods));
  const shown = await d.csvSheets([file, xlsx, ods]);
  const want = shown.get(file).get('Big');
  assert.equal(want.length, 4000);
  assert.equal(want[1][1], '5.5');
  assert.deepEqual(shown.get(xlsx).get('Big'), want);
  assert.deepEqual(shown.get(ods).get('Big'), want);
});
