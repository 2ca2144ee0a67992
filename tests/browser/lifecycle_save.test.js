// Saving, saving as and exporting as PDF: in a browser (downloads) and in the
// desktop form against the fake bridge (writes with their x-path).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  shellEnv, desktopQuery, tabs, waitTabs, waitToast, topModal, answerModal, modalCount, edit, text,
} from './shell_env.js';

let env;
before(async () => {
  env = await shellEnv({ '/docs/r.docx': text('draft'), '/docs/old.doc': text('legacy') });
});
after(() => env.close());

const writes = (page) => page.evaluate(() => window.__fake.log
  .filter((l) => l.cmd === 'write_file')
  .map((l) => ({ header: l.headers['x-path'], path: decodeURIComponent(l.headers['x-path']) })));
const saveDialogs = (page) => page.evaluate(() => window.__fake.log
  .filter((l) => l.cmd === 'plugin:dialog|save').map((l) => l.args.options));
const fileText = (page, path) => page.evaluate((p) => {
  const bytes = window.__fake.files.get(p);
  return bytes ? new TextDecoder().decode(bytes) : null;
}, path);
const recent = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('orvantile.recent') || 'null'));
const answerSaves = (page, ...answers) => page.evaluate((a) => window.__fake.saveAnswers.push(...a), answers);
// The viewer's `method` waits, once, until the test calls window.__gated().
const gate = (page, method) => page.evaluate((m) => {
  const viewer = window.__orvantile.W.tabs[0].viewer;
  const original = viewer[m].bind(viewer);
  window.__gated = null;
  viewer[m] = async (...args) => {
    viewer[m] = original;
    await new Promise((ok) => { window.__gated = ok; });
    return original(...args);
  };
}, method);
const idle = (page) => page.waitForFunction(() => document.getElementById('loading').hidden);

async function desktopWith(files, launch = Object.keys(files)) {
  const page = await env.page(desktopQuery(files, launch));
  await waitTabs(page, launch.length);
  return page;
}

test('browser: save downloads under the suggested name in the first format; the tab never takes a path', async () => {
  const page = await env.page('open=/docs/r.docx');
  await waitTabs(page, 1);
  await edit(page, 'r.docx', 'changed');
  const download = page.waitForEvent('download');
  await page.keyboard.press('Control+s');
  const file = await download;
  assert.equal(file.suggestedFilename(), 'r.docx');
  const body = await (await file.createReadStream()).toArray();
  assert.equal(Buffer.concat(body).toString(), 'STUB:docx:changed');
  await waitToast(page, '已下載：r.docx');
  assert.deepEqual((await tabs(page)).map((t) => [t.name, t.path, t.dirty]), [['r.docx', null, false]]);

  // Export as PDF downloads too and leaves the tab as it was.
  await edit(page, 'r.docx', 'again');
  const pdf = page.waitForEvent('download');
  await page.click('#toolbar [data-act="export-pdf"]');
  assert.equal((await pdf).suggestedFilename(), 'r.pdf');
  await waitToast(page, '已下載 PDF：r.pdf');
  assert.deepEqual((await tabs(page)).map((t) => t.dirty), [true]);
});

test('browser: a document whose own format is not offered downloads in another; the tab is saved and keeps its name', async () => {
  const page = await env.page('open=/docs/old.doc');
  await waitTabs(page, 1);
  await edit(page, 'old.doc', 'edited');
  const download = page.waitForEvent('download');
  await page.keyboard.press('Control+Shift+S');
  assert.equal((await download).suggestedFilename(), 'old.docx');
  await waitToast(page, '已下載：old.docx');
  assert.deepEqual((await tabs(page)).map((t) => [t.name, t.ext, t.path, t.dirty]), [['old.doc', 'doc', null, false]]);
});

test('desktop: an in-place save asks the viewer in order and writes the tab\'s own file', async () => {
  const page = await desktopWith({ '/home/u/報告 1.docx': 'v1' });
  await edit(page, '報告 1.docx', 'v2');
  await page.evaluate(() => { window.__trace = []; });
  await page.keyboard.press('Control+s');
  await waitToast(page, '已儲存：報告 1.docx');
  assert.deepEqual(await writes(page), [{ header: '%2Fhome%2Fu%2F%E5%A0%B1%E5%91%8A%201.docx', path: '/home/u/報告 1.docx' }]);
  assert.equal(await fileText(page, '/home/u/報告 1.docx'), 'STUB:docx:v2');
  assert.deepEqual(await saveDialogs(page), []);
  const trace = await page.evaluate(() => window.__trace.map((e) => e.replace('報告 1.docx:', '')));
  const order = ['saveFormats', 'inPlaceWarning:docx', 'exportAs:docx', 'write_file:/home/u/報告 1.docx', 'onSaved:docx:STUB:docx:v2']
    .map((step) => trace.indexOf(step));
  assert.ok(order.every((i, n) => i >= 0 && (n === 0 || i > order[n - 1])), `order of ${JSON.stringify(trace)}`);
  assert.deepEqual((await tabs(page)).map((t) => t.dirty), [false]);
  assert.equal(await page.title(), '報告 1.docx - Orvantile');
});

test('desktop: the in-place warning cancels, overwrites, or switches to save as', async () => {
  const page = await desktopWith({ '/w/b.xlsx': JSON.stringify({ text: 'cells', warn: '此活頁簿的巨集不會保留。' }) });
  await edit(page, 'b.xlsx', 'cells2');
  await page.keyboard.press('Control+s');
  const dialog = await topModal(page);
  assert.equal(dialog.title, '儲存提醒');
  assert.deepEqual(dialog.paragraphs, [
    { text: '此活頁簿的巨集不會保留。', muted: false },
    { text: '建議使用「另存新檔」保留原始檔案。', muted: true },
  ]);
  assert.deepEqual(dialog.buttons, [
    { label: '取消', primary: false, danger: false },
    { label: '覆蓋原檔', primary: false, danger: true },
    { label: '另存新檔', primary: true, danger: false },
  ]);
  await page.keyboard.press('Escape');
  await idle(page);
  assert.equal(await modalCount(page), 0);
  assert.deepEqual(await writes(page), []);

  // Save as from the warning: the dialog offers the tab's own format first.
  await page.keyboard.press('Control+s');
  await topModal(page);
  await answerModal(page, '另存新檔');
  await page.waitForFunction(() => window.__fake.log.some((l) => l.cmd === 'plugin:dialog|save'));
  assert.deepEqual(await saveDialogs(page), [{
    defaultPath: '/w/b.xlsx',
    filters: [{ name: 'Excel 活頁簿 (*.xlsx)', extensions: ['xlsx'] }, { name: 'CSV (*.csv)', extensions: ['csv'] }, { name: 'PDF 文件 (*.pdf)', extensions: ['pdf'] }],
  }]);
  await idle(page);
  assert.deepEqual(await writes(page), [], 'the save dialog was cancelled');

  await page.keyboard.press('Control+s');
  await topModal(page);
  await answerModal(page, '覆蓋原檔');
  await waitToast(page, '已儲存：b.xlsx');
  assert.deepEqual((await writes(page)).map((w) => w.path), ['/w/b.xlsx']);
  assert.equal((await tabs(page))[0].dirty, false);
});

test('desktop: save as into a format that drops something asks first; the in-place text is not asked twice', async () => {
  const csv = 'CSV 只能儲存目前的工作表「表」，其他工作表不會被儲存。';
  const page = await desktopWith({ '/w/c.xlsx': JSON.stringify({ text: 'cells', saveAsWarn: { csv, xlsx: '含圖表' }, warn: '含圖表' }) });
  await edit(page, 'c.xlsx', 'cells2');
  await answerSaves(page, '/w/c.csv');
  await page.keyboard.press('Control+Shift+S');
  const dialog = await topModal(page);
  assert.equal(dialog.title, '儲存提醒');
  assert.deepEqual(dialog.paragraphs, [{ text: csv, muted: false }]);
  assert.deepEqual(dialog.buttons, [
    { label: '取消', primary: false, danger: false },
    { label: '仍要儲存', primary: true, danger: false },
  ]);
  await answerModal(page, '取消');
  await idle(page);
  assert.deepEqual(await writes(page), [], 'cancelled before writing');

  await answerSaves(page, '/w/c.csv');
  await page.keyboard.press('Control+Shift+S');
  await topModal(page);
  await answerModal(page, '仍要儲存');
  await waitToast(page, '已儲存：c.csv');
  assert.deepEqual((await writes(page)).map((w) => w.path), ['/w/c.csv']);

  // the in-place warning, then save as into the same format: asked once
  await edit(page, 'c.xlsx', 'cells3');
  await answerSaves(page, '/w/d.xlsx');
  await page.keyboard.press('Control+s');
  await topModal(page);
  await answerModal(page, '另存新檔');
  await waitToast(page, '已儲存：d.xlsx');
  assert.equal(await modalCount(page), 0);
  assert.deepEqual((await writes(page)).map((w) => w.path), ['/w/c.csv', '/w/d.xlsx']);
});

test('desktop: save as appends the first offered extension when the chosen one is not offered', async () => {
  const page = await desktopWith({ '/w/report.doc': 'old words' });
  await edit(page, 'report.doc', 'new words');
  await answerSaves(page, '/w/report.doc');
  await page.keyboard.press('Control+s');
  await waitToast(page, '已儲存：report.doc.docx');
  const [w] = await writes(page);
  assert.ok(w.header.endsWith('report.doc.docx'), w.header);
  assert.equal(await fileText(page, '/w/report.doc.docx'), 'STUB:docx:new words');
  assert.deepEqual((await saveDialogs(page))[0], {
    defaultPath: '/w/report.docx',
    filters: [
      { name: 'Word 文件 (*.docx)', extensions: ['docx'] }, { name: 'PDF 文件 (*.pdf)', extensions: ['pdf'] },
      { name: 'HTML 網頁 (*.html)', extensions: ['html'] }, { name: '純文字 (*.txt)', extensions: ['txt'] },
    ],
  });
  // Another format of a document that has a file: the tab keeps its file and
  // name, is saved, and the recent list keeps its place.
  assert.deepEqual((await tabs(page)).map((t) => [t.name, t.path, t.ext, t.dirty]), [['report.doc', '/w/report.doc', 'doc', false]]);
  assert.deepEqual(await recent(page), ['/w/report.doc']);
});

test('desktop: a template saved as .docx and then closed: one question, one write, no loop', async () => {
  const page = await desktopWith({ '/w/memo.dotx': 'template text' });
  await edit(page, 'memo.dotx', 'filled in');
  await answerSaves(page, '/w/memo.docx');
  await page.keyboard.press('Control+s');
  await waitToast(page, '已儲存：memo.docx');
  assert.deepEqual((await tabs(page)).map((t) => [t.name, t.path, t.ext, t.dirty]), [['memo.dotx', '/w/memo.dotx', 'dotx', false]]);
  assert.equal(await page.title(), 'memo.dotx - Orvantile');

  // A later change makes it unsaved again; "儲存並關閉" saves once and closes.
  await edit(page, 'memo.dotx', 'filled in twice');
  assert.equal((await tabs(page))[0].dirty, true);
  await answerSaves(page, '/w/memo 2.docx');
  await page.keyboard.press('Control+w');
  assert.equal((await topModal(page)).title, '尚未儲存變更');
  await answerModal(page, '儲存並關閉');
  await page.waitForFunction(() => window.__orvantile.W.tabs.length === 0);
  assert.deepEqual((await writes(page)).map((w) => w.path), ['/w/memo.docx', '/w/memo 2.docx']);
  assert.equal(await fileText(page, '/w/memo 2.docx'), 'STUB:docx:filled in twice');
  assert.equal(await modalCount(page), 0);
});

test('desktop: a Word document saved as PDF keeps its own file; a new document takes the file it was saved to', async () => {
  const page = await desktopWith({ '/w/a.docx': 'text' });
  await edit(page, 'a.docx', 'text2');
  await answerSaves(page, '/w/a.pdf');
  await page.keyboard.press('Control+Shift+S');
  await waitToast(page, '已儲存：a.pdf');
  assert.equal(await fileText(page, '/w/a.pdf'), 'STUB:pdf:text2');
  assert.deepEqual((await tabs(page)).map((t) => [t.name, t.ext, t.dirty]), [['a.docx', 'docx', false]]);

  await page.click('#toolbar [data-act="new-menu"]');
  await page.click('#toolbar [data-act="new-docx"]');
  await waitTabs(page, 2);
  await edit(page, '未命名文件.docx', 'fresh');
  await answerSaves(page, '/w/memo');
  await page.keyboard.press('Control+s');
  await waitToast(page, '已儲存：memo.docx');
  assert.equal((await saveDialogs(page)).at(-1).defaultPath, '未命名文件.docx');
  assert.deepEqual((await tabs(page))[1], { id: 't2', name: 'memo.docx', path: '/w/memo.docx', ext: 'docx', dirty: false });
  assert.deepEqual(await recent(page), ['/w/memo.docx', '/w/a.docx']);

  // A new document saved as PDF becomes that PDF; its next save goes in place.
  await page.click('#toolbar [data-act="new-menu"]');
  await page.click('#toolbar [data-act="new-docx"]');
  await waitTabs(page, 3);
  await edit(page, '未命名文件2.docx', 'p');
  await answerSaves(page, '/w/p.pdf');
  await page.keyboard.press('Control+s');
  await waitToast(page, '已儲存：p.pdf');
  assert.deepEqual((await tabs(page))[2], { id: 't3', name: 'p.pdf', path: '/w/p.pdf', ext: 'pdf', dirty: false });
  await edit(page, 'p.pdf', 'p2');
  const dialogsBefore = (await saveDialogs(page)).length;
  await page.keyboard.press('Control+s');
  await page.waitForFunction(() => !window.__orvantile.W.tabs[2].dirty);
  assert.equal((await saveDialogs(page)).length, dialogsBefore);
  assert.equal(await fileText(page, '/w/p.pdf'), 'STUB:pdf:p2');
});

test('desktop: a presentation offers only PDF; export as PDF keeps or adds the extension', async () => {
  const page = await desktopWith({ '/w/s.pptx': 'slides', '/w/d.docx': 'doc' });
  await page.click('#tabbar [data-tid="t1"]');
  await answerSaves(page, null);
  await page.keyboard.press('Control+s');
  await page.waitForFunction(() => window.__fake.log.some((l) => l.cmd === 'plugin:dialog|save'));
  assert.deepEqual(await saveDialogs(page), [{ defaultPath: '/w/s.pdf', filters: [{ name: 'PDF 文件 (*.pdf)', extensions: ['pdf'] }] }]);

  await page.click('#tabbar [data-tid="t2"]');
  await edit(page, 'd.docx', 'doc2');
  await answerSaves(page, '/w/a.PDF', '/w/b');
  await page.click('#toolbar [data-act="export-pdf"]');
  await waitToast(page, '已匯出 PDF：a.PDF');
  await page.click('#toolbar [data-act="export-pdf"]');
  await waitToast(page, '已匯出 PDF：b.pdf');
  assert.deepEqual((await writes(page)).map((w) => w.path), ['/w/a.PDF', '/w/b.pdf']);
  assert.deepEqual((await saveDialogs(page)).slice(1).map((d) => d.defaultPath), ['/w/d.pdf', '/w/d.pdf']);
  const calls = await page.evaluate(() => window.__stubs.find((s) => s.name === 'd.docx').calls);
  assert.ok(!calls.some((c) => c.startsWith('onSaved')), 'an export does not call onSaved');
  assert.deepEqual((await tabs(page))[1], { id: 't2', name: 'd.docx', path: '/w/d.docx', ext: 'docx', dirty: true });
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('orvantile.recent'))), ['/w/d.docx', '/w/s.pptx']);
});

test('desktop: failed exports and writes show their dialogs and keep the tab unsaved', async () => {
  const page = await desktopWith({ '/w/x.docx': JSON.stringify({ text: 'x', exportFail: '無法轉換此文件' }), '/w/y.docx': 'y' });
  await page.click('#tabbar [data-tid="t1"]');
  await edit(page, 'x.docx', 'x2');
  await page.keyboard.press('Control+s');
  let dialog = await topModal(page);
  assert.deepEqual([dialog.title, dialog.paragraphs.map((p) => p.text), dialog.buttons.map((b) => b.label)], ['儲存失敗', ['無法轉換此文件'], ['確定']]);
  await answerModal(page, '確定');

  await page.click('#tabbar [data-tid="t2"]');
  await edit(page, 'y.docx', 'y2');
  await page.evaluate(() => { window.__fake.writeFails = '無法寫入檔案：/w/y.docx: Permission denied (os error 13)'; });
  await page.keyboard.press('Control+s');
  dialog = await topModal(page);
  assert.deepEqual([dialog.title, dialog.paragraphs.map((p) => p.text)], ['儲存失敗', ['無法寫入檔案：/w/y.docx: Permission denied (os error 13)']]);
  await answerModal(page, '確定');
  await answerSaves(page, '/w/y');
  await page.click('#toolbar [data-act="export-pdf"]');
  dialog = await topModal(page);
  assert.deepEqual([dialog.title, dialog.paragraphs.map((p) => p.text)], ['匯出 PDF 失敗', ['無法寫入檔案：/w/y.docx: Permission denied (os error 13)']]);
  await answerModal(page, '確定');
  assert.deepEqual((await tabs(page)).map((t) => t.dirty), [true, true]);
  assert.equal(await page.$eval('#loading', (l) => l.hidden), true);
});

test('desktop: a repeated save while one is running starts nothing new, and the tab is not closed under it', async () => {
  const page = await desktopWith({ '/w/a.docx': 'a' });
  await edit(page, 'a.docx', 'a2');
  // The save dialog stays open until the test answers it.
  await page.evaluate(() => {
    window.__fake.saveAnswers.push(new Promise((ok) => { window.__answerSave = ok; }));
  });
  await page.keyboard.press('Control+Shift+S');
  // Wait until the dialog was really asked for, not only until the answer was queued.
  await page.waitForFunction(() => window.__fake.log.some((l) => l.cmd === 'plugin:dialog|save'));
  await page.keyboard.press('Control+Shift+S');
  await page.keyboard.press('Control+s');
  // Give the repeated presses a turn of the page's event loop to act, if they wrongly would.
  await page.evaluate(() => new Promise((ok) => setTimeout(ok, 200)));
  assert.equal((await saveDialogs(page)).length, 1);

  // A write held until the test lets it go: closing waits for it, and the
  // then clean tab closes without asking.
  await page.evaluate(() => {
    window.__fake.writeGate = new Promise((ok) => { window.__releaseWrite = ok; });
    window.__answerSave('/w/a.docx');
  });
  await page.waitForFunction(() => window.__fake.log.some((l) => l.cmd === 'write_file'));
  await page.keyboard.press('Control+s');
  const closed = page.evaluate(() => window.__orvantile.closeTab('t1'));
  await page.evaluate(() => new Promise((ok) => setTimeout(ok, 200)));
  await page.evaluate(() => window.__releaseWrite());
  assert.equal(await closed, true);
  assert.equal(await modalCount(page), 0);
  assert.deepEqual((await writes(page)).map((w) => w.path), ['/w/a.docx']);
  const trace = await page.evaluate(() => window.__trace.filter((e) => /write_file|destroy|exportAs/.test(e)));
  assert.deepEqual(trace, ['a.docx:exportAs:docx', 'write_file:/w/a.docx', 'a.docx:destroy']);
  assert.ok(await page.$('#viewport .welcome'));
});

test('desktop: a recent list that cannot be stored does not turn a written file into a failed save', async () => {
  const page = await desktopWith({ '/w/a.docx': 'a' });
  await edit(page, 'a.docx', 'a2');
  await page.evaluate(() => {
    Storage.prototype.setItem = () => { throw new DOMException('quota', 'QuotaExceededError'); };
  });
  await answerSaves(page, '/w/b.docx');
  await page.keyboard.press('Control+Shift+S');
  await waitToast(page, '已儲存：b.docx');
  assert.equal(await modalCount(page), 0);
  assert.equal(await fileText(page, '/w/b.docx'), 'STUB:docx:a2');
  assert.deepEqual((await tabs(page)).map((t) => [t.name, t.path, t.dirty]), [['b.docx', '/w/b.docx', false]]);
});

test('desktop: a viewer that fails to take in its save shows the save-failed dialog and the tab stays unsaved', async () => {
  const page = await desktopWith({ '/w/a.docx': JSON.stringify({ text: 'a', savedFail: '無法更新文件狀態' }) });
  await edit(page, 'a.docx', 'a2');
  await page.keyboard.press('Control+s');
  const dialog = await topModal(page);
  assert.deepEqual([dialog.title, dialog.paragraphs.map((p) => p.text), dialog.buttons.map((b) => b.label)], ['儲存失敗', ['無法更新文件狀態'], ['確定']]);
  await answerModal(page, '確定');
  assert.equal(await fileText(page, '/w/a.docx'), 'STUB:docx:a2', 'the file itself was written');
  assert.deepEqual((await tabs(page)).map((t) => t.dirty), [true]);
  assert.equal(await page.title(), '● a.docx - Orvantile');
  assert.ok(!(await page.$$eval('#toast-root .toast', (els) => els.map((e) => e.textContent))).includes('已儲存：a.docx'));
  // Closing still asks.
  await page.keyboard.press('Control+w');
  assert.equal((await topModal(page)).title, '尚未儲存變更');
});

test('desktop: keys typed while a save runs never reach the document, and a change that comes in anyway keeps the tab unsaved', async () => {
  const page = await desktopWith({ '/w/long.docx': 'first words' });
  await page.click('.doc-pane .stub-input');
  await page.keyboard.press('End');
  await page.keyboard.type(' second');
  assert.equal((await tabs(page))[0].dirty, true);
  await gate(page, 'exportAs');
  await page.keyboard.press('Control+s');
  await page.waitForFunction(() => window.__gated);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'loading', 'the layer holds the focus');
  await page.keyboard.type(' lost?');
  // Even with the focus put back into the editor, the keys stop at the layer.
  await page.focus('.doc-pane .stub-input');
  await page.keyboard.type(' typed');
  await page.keyboard.press('Control+w');
  assert.equal(await page.evaluate(() => document.getElementById('loading').hidden), false);
  await page.evaluate(() => window.__gated());
  await waitToast(page, '已儲存：long.docx');
  assert.equal(await fileText(page, '/w/long.docx'), 'STUB:docx:first words second');
  assert.equal(await page.$eval('.doc-pane .stub-input', (t) => t.value), 'first words second');
  assert.deepEqual((await tabs(page)).map((t) => t.dirty), [false]);
  assert.equal(await modalCount(page), 0, 'Ctrl+W under the layer did nothing');
  assert.equal(await page.evaluate(() => document.activeElement?.className), 'stub-input', 'the focus is back in the document');

  // A change that reaches the tab after its bytes were taken (here the
  // viewer's own report while the export runs) leaves the tab unsaved.
  await page.evaluate(() => {
    const viewer = window.__orvantile.W.tabs[0].viewer;
    const exportAs = viewer.exportAs.bind(viewer);
    viewer.exportAs = async (ext) => {
      const bytes = await exportAs(ext);
      viewer.edit('first words second third');
      return bytes;
    };
  });
  await edit(page, 'long.docx', 'first words second');
  await page.keyboard.press('Control+s');
  await page.waitForFunction(() => document.getElementById('loading').hidden
    && [...document.querySelectorAll('#toast-root .toast')].filter((e) => e.textContent === '已儲存：long.docx').length === 2);
  assert.deepEqual((await tabs(page)).map((t) => t.dirty), [true]);
  await page.keyboard.press('Control+w');
  assert.equal((await topModal(page)).title, '尚未儲存變更');
  await answerModal(page, '取消');
});

test('desktop: keys typed while the edit mode changes never reach the document', async () => {
  const page = await desktopWith({ '/w/e.docx': 'body' });
  await page.click('#toolbar [data-act="edit"]');
  await page.waitForFunction(() => window.__orvantile.W.tabs[0].viewer.editing);
  await idle(page);
  await gate(page, 'setEditing');
  await page.click('.doc-pane .stub-input');
  await page.keyboard.press('End');
  await page.keyboard.type(' more');
  await page.click('#toolbar [data-act="edit"]');
  await page.waitForFunction(() => window.__gated);
  assert.equal(await page.$eval('#loading-text', (t) => t.textContent), '正在套用變更…');
  await page.focus('.doc-pane .stub-input');
  await page.keyboard.type(' dropped');
  await page.evaluate(() => window.__gated());
  await idle(page);
  assert.equal(await page.$eval('.doc-pane .stub-input', (t) => t.value), 'body more');
  assert.deepEqual((await tabs(page)).map((t) => t.dirty), [true]);
});

test('desktop: a save as onto the document\'s own file asks as an in-place save does', async () => {
  const page = await desktopWith({ '/w/b.xlsx': JSON.stringify({ text: 'cells', warn: '此活頁簿的巨集不會保留。' }) });
  await edit(page, 'b.xlsx', 'cells2');
  await answerSaves(page, '/w/b.xlsx', '/w/b.xlsx', '/w/copy.xlsx');
  await page.click('#toolbar [data-act="saveas"]');
  assert.equal((await topModal(page)).title, '儲存提醒');
  await page.keyboard.press('Escape');
  await idle(page);
  assert.deepEqual(await writes(page), [], 'cancelled: nothing written');
  // "另存新檔" from the warning goes back to the dialog, whose next answer is another file.
  await page.click('#toolbar [data-act="saveas"]');
  await topModal(page);
  await answerModal(page, '另存新檔');
  await waitToast(page, '已儲存：copy.xlsx');
  assert.deepEqual((await writes(page)).map((w) => w.path), ['/w/copy.xlsx']);
  assert.equal(await fileText(page, '/w/b.xlsx'), JSON.stringify({ text: 'cells', warn: '此活頁簿的巨集不會保留。' }));
});

const showTab = (page, name) => page.evaluate((n) => {
  const id = window.__orvantile.W.tabs.find((t) => t.name === n).id;
  document.querySelector(`#tabbar [data-tid="${id}"]`).click();
}, name);

test('desktop: a file another program changed since it was read is not overwritten without asking', async () => {
  const page = await desktopWith({ '/w/a.docx': 'mine', '/w/gone.docx': 'soon gone' });
  await page.evaluate(() => window.__fake.changeOnDisk('/w/a.docx', 'theirs'));
  // Even without an edit of ours.
  await showTab(page, 'a.docx');
  await page.keyboard.press('Control+s');
  const dialog = await topModal(page);
  assert.equal(dialog.title, '檔案已在其他地方變更');
  assert.deepEqual(dialog.paragraphs.map((p) => p.text), ['「a.docx」在開啟之後已被其他程式修改。覆蓋原檔會使那些變更遺失。', '/w/a.docx']);
  assert.deepEqual(dialog.buttons.map((b) => b.label), ['取消', '覆蓋原檔', '另存新檔']);
  await page.keyboard.press('Escape');
  await idle(page);
  assert.deepEqual(await writes(page), []);
  assert.equal(await fileText(page, '/w/a.docx'), 'theirs');

  await page.keyboard.press('Control+s');
  await topModal(page);
  await answerModal(page, '覆蓋原檔');
  await waitToast(page, '已儲存：a.docx');
  assert.deepEqual((await writes(page)).map((w) => w.path), ['/w/a.docx']);
  // What we wrote is what the tab knows now: the next save asks nothing.
  await page.keyboard.press('Control+s');
  await page.waitForFunction(() => window.__fake.log.filter((l) => l.cmd === 'write_file').length === 2);
  assert.equal(await modalCount(page), 0);

  // A file moved away: asked too, and "另存新檔" opens the save dialog.
  await page.evaluate(() => window.__fake.files.delete('/w/gone.docx'));
  await showTab(page, 'gone.docx');
  await answerSaves(page, null);
  await page.keyboard.press('Control+s');
  const moved = await topModal(page);
  assert.equal(moved.paragraphs[0].text, '「gone.docx」已不在原來的位置（可能已移動、改名或刪除）。');
  await answerModal(page, '另存新檔');
  await page.waitForFunction(() => window.__fake.log.some((l) => l.cmd === 'plugin:dialog|save'));
  await idle(page);
  assert.equal((await writes(page)).length, 2);
});
