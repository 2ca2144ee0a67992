// The Word viewer in headless Chromium on genuine documents: pages, edit
// mode, saving (byte for byte while unchanged), the exports, hostile
// documents, failures while leaving edit mode, and macro and template
// packages saved as plain DOCX.
import { test, before, after } from 'node:test';
import { zipBomb } from './zip_bomb.js';
import assert from 'node:assert/strict';
import { open, TEST_DIST } from './harness.js';
import { fromBase64, pdfInfo, readDocx, docxHtml, pythonDocxText, rasterize, ink } from './text_tools.js';
import { fixtureDir, WORD_TEMPLATE, ocr, viewerPage } from './docx_fixtures.js';
import { readFileSync } from 'node:fs';

let env;
let fx;
const docs = {}; // address → bytes

before(async () => {
  fx = fixtureDir();
  docs['/doc/report.docx'] = fx.make('report', 'report.docx');
  docs['/doc/hostile.docx'] = fx.make('hostile', 'hostile.docx');
  docs['/doc/fontcss.docx'] = fx.make('fontcss', 'fontcss.docx', 'http://127.0.0.1:9/beacon');
  for (const kind of ['docm', 'dotx', 'dotm']) docs[`/doc/report.${kind}`] = fx.make(kind, `report.${kind}`);
  docs['/doc/template.docx'] = readFileSync(WORD_TEMPLATE);
  // Its main part unpacks to 300 MiB behind headers that claim 1 KiB.
  docs['/doc/bomb.docx'] = await zipBomb('word/document.xml', 300);
  for (const lo of fx.libreOffice()) docs[`/doc/lo/${lo.name}`] = lo.bytes;
  env = await open(TEST_DIST);
});
after(async () => {
  await env?.close();
  fx?.close();
});

const openViewer = () => viewerPage(env, (path) => docs[path]);

const exportBytes = async (page, ext) => fromBase64(await page.evaluate((e) => window.exportB64(e), ext));
const fetchedLib = (page, re) => page.fetched.some((u) => re.test(u));
const sameBytes = (a, b) => Buffer.from(a).equals(Buffer.from(b));

test('genuine documents open page by page; viewing fetches neither mammoth nor html-to-docx', async () => {
  const page = await openViewer();
  const cases = [['/doc/report.docx', 'report.docx', 3], ['/doc/template.docx', 'template.docx', 1]];
  for (const path of Object.keys(docs).filter((p) => p.startsWith('/doc/lo/'))) cases.push([path, path.split('/').pop(), null]);
  for (const [url, name, pages] of cases) {
    const info = await page.evaluate(([u, n]) => window.openDocx(u, n), [url, name]);
    const sections = await page.locator('.docx-view section.docx').count();
    if (pages !== null) assert.equal(sections, pages, name);
    assert.ok(sections >= 1, `${name} shows pages`);
    assert.equal(info, `${sections} 頁`, name);
    assert.equal(await page.locator('.docx-view .docx-wrapper').count(), 1);
  }
  assert.equal(cases.length, 4);
  assert.equal(fetchedLib(page, /\/lib-|mammoth/), false, 'mammoth not fetched');
  assert.equal(fetchedLib(page, /html-to-docx/), false, 'html-to-docx not fetched');
  const viewer = await page.evaluate(() => ({
    label: window.viewer.label, canEdit: window.viewer.canEdit, editing: window.viewer.editing,
    zoomIsView: window.viewer.zoomTarget === document.querySelector('.docx-view'),
    formats: window.viewer.saveFormats(),
    onZoom: 'onZoom' in window.viewer, beforePrint: 'beforePrint' in window.viewer,
  }));
  assert.deepEqual(viewer, {
    label: 'Word 文件', canEdit: true, editing: false, zoomIsView: true, onZoom: false, beforePrint: false,
    formats: [
      { ext: 'docx', label: 'Word 文件 (*.docx)' },
      { ext: 'pdf', label: '匯出為 PDF 文件 (*.pdf)' },
      { ext: 'html', label: '網頁 (*.html)' },
      { ext: 'txt', label: '純文字 (*.txt)' },
    ],
  });
  assert.deepEqual(page.errors, []);
});

test('an unchanged document saves its own bytes: viewed, in edit mode, and after leaving it', async () => {
  const page = await openViewer();
  await page.evaluate(() => window.openDocx('/doc/report.docx', 'report.docx'));
  const original = docs['/doc/report.docx'];
  assert.ok(sameBytes(await exportBytes(page, 'docx'), original), 'viewed');
  await page.evaluate(() => window.viewer.setEditing(true));
  assert.equal(await page.evaluate(() => window.viewer.info()), '編輯時以簡化版面顯示');
  assert.equal(await page.evaluate(() => window.viewer.zoomTarget === document.querySelector('.rt-page')), true);
  assert.ok(sameBytes(await exportBytes(page, 'docx'), original), 'in edit mode, before any change');
  await page.evaluate(() => window.viewer.setEditing(false));
  assert.ok(sameBytes(await exportBytes(page, 'docx'), original), 'after leaving edit mode without typing');
  assert.equal(fetchedLib(page, /html-to-docx/), false, 'nothing was regenerated');
  assert.equal(await page.evaluate(() => window.viewer.inPlaceWarning('docx')), null);
  assert.equal(await page.evaluate(() => window.dirty), false);
  assert.equal(await page.locator('.docx-view section.docx').count(), 3);
});

test('typing into a table cell: regenerated on leaving edit mode, saved with the word, table and bold', async () => {
  const page = await openViewer();
  await page.evaluate(() => window.openDocx('/doc/report.docx', 'report.docx'));
  await page.evaluate(() => window.viewer.setEditing(true));
  assert.equal(await page.locator('.pane-subbar .rt-toolbar').count(), 1);
  const cell = page.locator('.rt-page td', { hasText: 'a2' });
  await cell.click();
  await page.keyboard.press('End');
  await page.keyboard.type(' typedword');
  assert.equal(await page.evaluate(() => window.dirty), true);
  const warning = 'Orvantile 編輯後會重新產生 Word 文件。原檔中的進階排版（頁首/頁尾、文字方塊、追蹤修訂、註解、複雜表格樣式等）可能會被簡化或遺失。';
  // The warning also names what this document loses: its table styles, its fonts; its one page setup is kept.
  const warned = await page.evaluate(() => window.viewer.inPlaceWarning('docx'));
  assert.ok(warned.startsWith(warning), warned);
  for (const lost of ['表格樣式、框線、網底與合併儲存格', '字型、字級與色彩']) assert.ok(warned.includes(lost), lost);
  assert.doesNotMatch(warned.slice(warning.length), /註解|方程式|頁首|頁面大小/, 'nothing the document does not hold');
  assert.equal(await page.evaluate(() => window.viewer.inPlaceWarning('pdf')), null);

  await page.evaluate(() => window.viewer.setEditing(false));
  assert.equal(await page.evaluate(() => window.viewer.editing), false);
  assert.equal(await page.locator('.rt-toolbar').count(), 0, 'the editor is gone');
  assert.match(await page.locator('.docx-view').textContent(), /typedword/, 'the new layout shows the edit');

  const saved = await exportBytes(page, 'docx');
  const html = await docxHtml(saved);
  assert.match(html, /<table>[\s\S]*a2 typedword[\s\S]*<\/table>/);
  assert.match(html, /<strong>B2 bold<\/strong>/);
  assert.match(pythonDocxText(saved), /a2 typedword\|B2 bold/);
  const docx = await readDocx(saved);
  assert.match(docx.core, /<dc:title>report<\/dc:title>/, 'the base name is the title');

  // Saving does not clear the change: each in-place save warns again.
  await page.evaluate((b64) => window.viewer.onSaved(Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)), 'docx'), Buffer.from(saved).toString('base64'));
  assert.equal(await page.evaluate(() => window.viewer.inPlaceWarning('docx')), warned);
  assert.equal(await page.evaluate(() => window.viewer.inPlaceWarning('docx')), warned);
});

test('onSaved in view mode takes a copy of the saved bytes as the document', async () => {
  const page = await openViewer();
  await page.evaluate(() => window.openDocx('/doc/template.docx', 'template.docx'));
  const other = docs['/doc/report.docx'];
  await page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    await window.viewer.onSaved(bytes, 'docx');
    bytes.fill(0); // the viewer keeps its own copy
  }, Buffer.from(other).toString('base64'));
  assert.ok(sameBytes(await exportBytes(page, 'docx'), other));
  await page.evaluate(() => window.viewer.onSaved(new Uint8Array([1, 2, 3]), 'pdf'));
  assert.ok(sameBytes(await exportBytes(page, 'docx'), other), 'other formats change nothing');
});

test('exports: text with a byte-order mark, HTML titled by the whole name, PDF with the text', async () => {
  const page = await openViewer();
  await page.evaluate(() => window.openDocx('/doc/report.docx', 'report.docx'));
  const txt = await exportBytes(page, 'txt');
  assert.deepEqual([...txt.slice(0, 3)], [0xef, 0xbb, 0xbf]);
  const text = new TextDecoder().decode(txt.slice(3));
  assert.match(text, /Quarterly report 季度報告/);
  assert.match(text, /\na1\nb1\n/, 'cells as mammoth gives them: a paragraph each');
  assert.match(text, /Page three text 第三頁\./);

  const html = new TextDecoder().decode(await exportBytes(page, 'html'));
  assert.ok(html.startsWith('<!DOCTYPE html><html lang="zh-Hant">'));
  assert.match(html, /<title>report\.docx<\/title>/);
  assert.match(html, /<strong>B2 bold<\/strong>/);
  assert.match(html, /<a href="https:\/\/example\.com\/report">the web page<\/a>/);

  const pdf = await exportBytes(page, 'pdf');
  const info = pdfInfo(pdf);
  assert.equal(info.pages, 1);
  assert.ok(ink(rasterize(pdf, 1)) > 2000);
  const words = ocr(pdf);
  for (const w of ['report', 'Quarterly', 'paragraph', 'bold', 'italic', 'three']) assert.match(words, new RegExp(w), `"${w}" reads in the PDF`);
});

test('a new document starts in edit mode, changed, and saves a regenerated DOCX', async () => {
  const page = await openViewer();
  const info = await page.evaluate(() => window.openDocx(null, '未命名文件.docx'));
  assert.equal(info, '編輯時以簡化版面顯示');
  assert.equal(await page.evaluate(() => window.viewer.editing), true);
  assert.equal(await page.evaluate(() => window.viewer.currentHtml()), '<p><br></p>');
  assert.ok(await page.evaluate(() => window.viewer.inPlaceWarning('docx')));
  await page.locator('.rt-page').click();
  await page.keyboard.type('新文件 first words');
  const saved = await exportBytes(page, 'docx');
  assert.match(await docxHtml(saved), /新文件 first words/);
  assert.match((await readDocx(saved)).core, /<dc:title>未命名文件<\/dc:title>/);
  await page.evaluate(() => window.viewer.setEditing(false));
  assert.equal(await page.locator('.docx-view section.docx').count(), 1);

  // An empty new document left unedited shows its placeholder page.
  await page.evaluate(() => window.openDocx(null, 'b.docx'));
  await page.evaluate(() => window.viewer.setEditing(false));
  assert.equal(await page.locator('.docx-view section.docx').count(), 1, 'regenerated, since a new document counts as changed');
});

test('when writing the new DOCX fails, the editor stays open with the text and the error comes through', async () => {
  const page = await openViewer();
  await page.evaluate(() => window.openDocx('/doc/report.docx', 'report.docx'));
  await page.evaluate(() => window.viewer.setEditing(true));
  await page.locator('.rt-page p', { hasText: 'Page two' }).click();
  await page.keyboard.press('End');
  await page.keyboard.type(' keep me');
  await page.route('**/html-to-docx*', (route) => route.abort());
  const error = await page.evaluate(() => window.viewer.setEditing(false).then(() => null, (e) => String(e?.message || e)));
  assert.ok(error, 'leaving edit mode reports the failure');
  const state = await page.evaluate(() => ({
    editing: window.viewer.editing,
    text: document.querySelector('.rt-page')?.textContent,
    editable: document.querySelector('.rt-page')?.contentEditable,
    viewHidden: document.querySelector('.docx-view').hidden,
  }));
  assert.deepEqual({ ...state, text: /keep me/.test(state.text) }, { editing: true, text: true, editable: 'true', viewHidden: true });

  await page.unroute('**/html-to-docx*');
  await page.evaluate(() => window.viewer.setEditing(false));
  assert.match(await page.locator('.docx-view').textContent(), /keep me/);
});

test('a hostile document runs nothing and keeps no dangerous link: view, edit and HTML export', async () => {
  const page = await openViewer();
  await page.evaluate(() => window.openDocx('/doc/hostile.docx', 'hostile.docx'));
  const view = await page.evaluate(() => {
    const v = document.querySelector('.docx-view');
    return {
      links: [...v.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href'), a.target]),
      frames: v.querySelectorAll('iframe, script, object, embed').length,
      imgs: v.querySelectorAll('img').length,
      text: v.textContent,
    };
  });
  assert.deepEqual(view.links, [['here', null, ''], ['there', null, ''], ['web', 'https://example.com/', '_blank']]);
  assert.equal(view.frames, 0, 'the embedded HTML part is not rendered');
  assert.equal(view.imgs, 0);
  assert.match(view.text, /<img src=x onerror=/, 'markup in a run shows as text');
  await page.locator('.docx-view a', { hasText: /^here$/ }).click();

  await page.evaluate(() => window.viewer.setEditing(true));
  const edit = await page.evaluate(() => ({
    links: [...document.querySelectorAll('.rt-page a')].map((a) => [a.textContent, a.getAttribute('href')]),
    imgs: document.querySelectorAll('.rt-page img').length,
    text: document.querySelector('.rt-page').textContent,
  }));
  assert.deepEqual(edit.links, [['here', null], ['there', null], ['web', 'https://example.com/']]);
  assert.equal(edit.imgs, 0);
  assert.match(edit.text, /<script>/);

  const html = new TextDecoder().decode(await exportBytes(page, 'html'));
  assert.doesNotMatch(html, /javascript:|other\.docx|<script|<iframe|<img/i);
  assert.match(html, /&lt;img src=x onerror=/);
  await page.waitForTimeout(200);
  assert.equal(await page.evaluate(() => window.__pwned ?? 0), 0, 'no script of the document ran');
  assert.equal(page.url().endsWith('/tests/pages/docx_viewer.html'), true, 'the page did not navigate');
});

test('font names that break out of CSS load nothing and style nothing outside the document', async () => {
  const page = await openViewer();
  await page.evaluate(() => {
    const outside = document.createElement('div');
    outside.id = 'outside';
    outside.style.height = '40px';
    outside.textContent = 'outside';
    document.getElementById('app').prepend(outside);
  });
  const look = () => page.evaluate(() => {
    const s = (e) => { const c = getComputedStyle(e); return [c.backgroundImage, c.color, c.backgroundColor].join('|'); };
    const hit = document.elementFromPoint(10, 10);
    return { body: s(document.body), outside: s(document.getElementById('outside')), hit: hit?.id || hit?.className || hit?.nodeName };
  });
  const before = await look();
  await page.evaluate(() => window.openDocx('/doc/fontcss.docx', 'fontcss.docx'));
  await page.waitForTimeout(700); // the library's own late pass over tab stops
  assert.deepEqual(await look(), before, 'nothing outside the view changed');
  assert.match(await page.locator('.docx-view').textContent(), /Hostile font names[\s\S]*Run font here/);
  assert.equal(page.fetched.filter((u) => /beacon/.test(u)).length, 0, 'no request for the addresses');
  const css = await page.evaluate(() => [...document.querySelectorAll('style')].filter((s) => s.closest('.docx-view')).map((s) => s.textContent).join('\n'));
  assert.doesNotMatch(css, /beacon|url\((?!"?data:)/);
  for (const rule of css.split('\n').filter((r) => /\{/.test(r) && !r.startsWith('@'))) {
    for (const sel of rule.slice(0, rule.indexOf('{')).split(',')) assert.match(sel, /^:where\(\.docx-view\[data-docx-view="\d+"\]\) /, sel);
  }
  // The run keeps its text but not the background or position it tried to add.
  const run = await page.evaluate(() => {
    const span = [...document.querySelectorAll('.docx-view span')].find((e) => e.textContent === 'here');
    return { style: span.getAttribute('style') || '', position: getComputedStyle(span).position };
  });
  assert.doesNotMatch(run.style, /beacon|background/);
  assert.deepEqual(page.errors, []);
});

test('.docm, .dotx and .dotm saved as DOCX are plain documents; their macros stay behind', async () => {
  const page = await openViewer();
  const plain = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml';
  for (const kind of ['docm', 'dotx', 'dotm']) {
    const info = await page.evaluate((k) => window.openDocx(`/doc/report.${k}`, `report.${k}`), kind);
    assert.equal(info, '3 頁', kind);
    const saved = await exportBytes(page, 'docx');
    const docx = await readDocx(saved);
    assert.match(docx.contentTypes, new RegExp(`PartName="/word/document.xml" ContentType="${plain.replace(/[.+]/g, '\\$&')}"`), kind);
    assert.doesNotMatch(docx.contentTypes, /macroEnabled|template\.main|vbaProject/, kind);
    assert.equal(docx.names.some((n) => /vbaProject/.test(n)), false, kind);
    assert.doesNotMatch(docx.rels, /vbaProject/, kind);
    // python3-docx refuses a package whose main part is not a plain document.
    assert.match(pythonDocxText(saved), /a2\|B2 bold/, kind);
    assert.match(await docxHtml(saved), /<strong>B2 bold<\/strong>/, kind);
  }
  // A plain .docx is never repackaged.
  await page.evaluate(() => window.openDocx('/doc/report.docx', 'report.docx'));
  assert.ok(sameBytes(await exportBytes(page, 'docx'), docs['/doc/report.docx']));
});

test('a zip bomb fails with a clear message before any library unpacks it; the page goes on', async () => {
  const page = await openViewer();
  assert.ok(docs['/doc/bomb.docx'].length < 1024 * 1024);
  const failed = await page.evaluate(() => window.openDocx('/doc/bomb.docx', 'bomb.docx').then(() => null, (e) => e.message));
  assert.equal(failed, '檔案解壓縮後的內容過大，可能已損毀或並非真正的 Word 文件，無法開啟。');
  assert.equal(await page.locator('.docx-view').count(), 0, 'no view is left behind');
  // (A part unpacked whole would need more than the 300 MiB string the browser allows.)
  const used = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? 0);
  assert.ok(used < 256 * 1024 * 1024, `heap ${used}`);
  assert.equal(await page.evaluate(() => window.openDocx('/doc/report.docx', 'report.docx')), '3 頁');
});

test('destroy removes the view and the editor', async () => {
  const page = await openViewer();
  await page.evaluate(() => window.openDocx('/doc/report.docx', 'report.docx', true));
  assert.equal(await page.evaluate(() => window.viewer.editing), true, 'startEditing opens in edit mode');
  await page.evaluate(() => window.viewer.destroy());
  assert.equal(await page.evaluate(() => document.querySelectorAll('.docx-view, .rt-toolbar, .rt-scroll').length), 0);
  assert.equal(await page.evaluate(() => document.getElementById('host').childElementCount + document.getElementById('subbar').childElementCount), 0);
});
