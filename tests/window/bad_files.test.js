// In the real window (WebKitGTK, whose XML parser expands nested entities):
// office packages with a document type declaration are refused at once
// with the open error, and a Word document named like a presentation says
// what it is; the window stays responsive and opens no tab.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp } from './harness.js';
import { genuineFiles, withEntityBomb } from '../fixtures/kinds_of_files.js';

let fx;
let app;
const NAMES = ['laughs.docx', 'laughs.xlsx', 'laughs.pptx', 'word.pptx'];

before(async () => {
  fx = genuineFiles();
  writeFileSync(join(fx.dir, 'laughs.docx'), await withEntityBomb(fx.files.docx, 'word/document.xml'));
  writeFileSync(join(fx.dir, 'laughs.xlsx'), await withEntityBomb(fx.files.xlsx, 'xl/sharedStrings.xml'));
  writeFileSync(join(fx.dir, 'laughs.pptx'), await withEntityBomb(fx.files.pptx, 'ppt/slides/slide1.xml'));
  writeFileSync(join(fx.dir, 'word.pptx'), fx.files.docx);
  app = await startApp({ cwd: fx.dir, args: NAMES });
});

after(async () => {
  await app?.close();
  fx?.close();
});

test('entity declarations are refused and a mis-named file says what it is, without holding the window', async () => {
  const dialogs = await app.waitFor((n) => {
    const modals = [...document.querySelectorAll('#modal-root .modal')];
    if (modals.length < n || !document.getElementById('loading').hidden) return null;
    return modals.map((m) => [...m.querySelectorAll('.modal-body p')].slice(0, 2).map((p) => p.textContent));
  }, { args: [NAMES.length], timeout: 120_000 });
  const doctype = '檔案中的 XML 內容帶有文件類型宣告（DTD），正常的 Office 文件不會有這種內容；為了安全，不予開啟。';
  assert.deepEqual(dialogs, [
    ['無法開啟「laughs.docx」。', doctype],
    ['無法開啟「laughs.xlsx」。', doctype],
    ['無法開啟「laughs.pptx」。', doctype],
    ['無法開啟「word.pptx」。', '這個檔案的內容其實是 Word 文件，不是 PowerPoint 簡報，無法以「.pptx」的名稱開啟。請將副檔名改為「.docx」後再開啟。'],
  ]);
  assert.equal(await app.execute(() => window.__orvantile.W.tabs.length), 0);
});
