// The Office 97-2003 viewers in headless Chromium on genuine .doc and .ppt
// files that LibreOffice made: the read-only page and the slide cards under
// their notices, edit mode, the exports (a .doc saved as DOCX keeps its
// text and tables), empty files and the failures.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { open, TEST_DIST } from './harness.js';
import { fromBase64, readDocx, docxHtml } from './text_tools.js';
import { ocr } from './docx_fixtures.js';
import { legacyFixtures, compoundStreams, compoundFile, COVERED } from '../fixtures/legacy_files.js';
import { syntheticDoc, unicode, deckOf } from '../fixtures/legacy_synthetic.js';

let env;
let fx;
const files = {}; // address → bytes

const SLIDES = [
  { title: 'Quarterly review 季度回顧', body: ['Revenue “up”', 'Costs <down> & flat', 'two\nlines'] },
  { box: ['Only a text box'] },
  {},
];

before(async () => {
  fx = legacyFixtures();
  const docs = fx.docs([{ kind: 'tables', name: 'tables.doc' }, { kind: 'empty', name: 'blank.doc' }]);
  const decks = fx.decks([{ name: 'review.ppt', slides: SLIDES }]);
  files['/f/tables.doc'] = readFileSync(docs['tables.doc']);
  files['/f/blank.doc'] = readFileSync(docs['blank.doc']);
  files['/f/nothing.doc'] = syntheticDoc({ pieces: [unicode('unseen')], ccpText: 0 }).bytes;
  files['/f/review.ppt'] = readFileSync(decks['review.ppt']);
  files['/f/none.ppt'] = deckOf();
  files['/f/broken.doc'] = files['/f/tables.doc'].subarray(0, 400);
  const streams = compoundStreams(files['/f/review.ppt']);
  streams['/Current User'].set([0xdf, 0xc4, 0xd1, 0xf3], 12); // the header token of an encrypted file
  files['/f/locked.ppt'] = compoundFile(streams);
  files['/f/deck.doc'] = files['/f/review.ppt'];
  env = await open(TEST_DIST);
});
after(async () => {
  await env?.close();
  fx?.close();
});

async function viewerPage() {
  const page = await env.page('/tests/pages/legacy_viewer.html');
  await page.route('**/f/**', (route) => {
    const body = files[new URL(route.request().url()).pathname];
    if (body) route.fulfill({ status: 200, body: Buffer.from(body), contentType: 'application/octet-stream' });
    else route.fulfill({ status: 404, body: '' });
  });
  await page.waitForFunction(() => window.ready === true);
  return page;
}

const openFile = (page, name, startEditing = false) => page.evaluate(([n, e]) => window.openLegacy(`/f/${n}`, n, e), [name, startEditing]);
const exportBytes = async (page, ext) => fromBase64(await page.evaluate((e) => window.exportB64(e), ext));
const decode = (b) => new TextDecoder('utf-8', { ignoreBOM: true }).decode(b);

/**
 * The tables under `css` as rows of cell texts, line breaks and paragraphs within a cell as one line feed, a
 * cell spanning columns followed by COVERED for each further one.
 */
const tablesIn = (page, css) => page.evaluate(([c, covered]) => [...document.querySelectorAll(`${c} table`)].map((t) =>
  [...t.rows].map((r) => [...r.cells].flatMap((cell) => {
    const copy = cell.cloneNode(true);
    for (const br of copy.querySelectorAll('br')) br.replaceWith('\n');
    for (const p of copy.querySelectorAll('p')) p.append('\n');
    return [copy.textContent.replace(/\n+/g, '\n').trim(), ...Array(cell.colSpan - 1).fill(covered)];
  }))), [css, COVERED]);

const DOC_NOTICE = '舊版 .doc 格式僅擷取文字與表格內容（不含圖片與原始排版）。按「編輯」可修改並另存為 .docx。';

test('a .doc shows its text and tables read-only under the notice', async () => {
  const page = await viewerPage();
  assert.equal(await openFile(page, 'tables.doc'), '文字擷取模式');
  const shape = await page.evaluate(() => {
    const host = document.getElementById('host');
    const ro = document.querySelector('.rt-scroll > .rt-page.readonly');
    const v = window.viewer;
    return {
      children: [...host.children].map((c) => c.className),
      notice: host.firstElementChild.textContent,
      editable: ro.isContentEditable,
      zoomIsPage: v.zoomTarget === ro,
      label: v.label, canEdit: v.canEdit, editing: v.editing,
      formats: v.saveFormats(),
      optional: ['inPlaceWarning', 'onSaved', 'onZoom', 'beforePrint'].filter((k) => k in v),
      text: ro.innerText,
      paragraphs: [...ro.children].filter((c) => c.tagName === 'P').map((p) => p.textContent),
    };
  });
  assert.deepEqual(shape.children, ['notice', 'rt-scroll']);
  assert.equal(shape.notice, DOC_NOTICE);
  assert.equal(shape.editable, false);
  assert.equal(shape.zoomIsPage, true);
  assert.deepEqual([shape.label, shape.canEdit, shape.editing], ['Word 97-2003 文件', true, false]);
  assert.deepEqual(shape.formats, [
    { ext: 'docx', label: 'Word 文件 (*.docx)' },
    { ext: 'pdf', label: '匯出為 PDF 文件 (*.pdf)' },
    { ext: 'html', label: '網頁 (*.html)' },
    { ext: 'txt', label: '純文字 (*.txt)' },
  ]);
  assert.deepEqual(shape.optional, []);
  assert.ok(shape.paragraphs.includes('他說：“你好”，然後‘再見’。'));
  assert.ok(shape.paragraphs.includes('See the example site now.'));
  assert.deepEqual(await tablesIn(page, '.rt-page.readonly'), [
    [['A', '', 'B'], ['', '中', ''], ['x', 'y', 'z']],
    [['first\nmore of first', 'second'], ['third', 'fourth']],
    [['wide', COVERED, 'c'], ['tall', 'm', 'n'], ['', 'p', 'q']],
  ]);
  assert.deepEqual(page.errors, []);
});

test('edit mode: the rich-text editor on the text, edits kept across modes, never twice open', async () => {
  const page = await viewerPage();
  await openFile(page, 'tables.doc');
  await page.evaluate(() => window.viewer.setEditing(true));
  await page.evaluate(() => window.viewer.setEditing(true));
  const opened = await page.evaluate(() => ({
    toolbars: document.querySelectorAll('#subbar .rt-toolbar').length,
    viewHidden: document.querySelector('.rt-page.readonly').closest('.rt-scroll').hidden,
    zoomIsEditor: window.viewer.zoomTarget === document.querySelector('.rt-page[contenteditable="true"]'),
    editing: window.viewer.editing,
    notice: document.getElementById('host').firstElementChild.className,
  }));
  assert.deepEqual(opened, { toolbars: 1, viewHidden: true, zoomIsEditor: true, editing: true, notice: 'notice' });
  assert.deepEqual(await tablesIn(page, '.rt-page[contenteditable="true"]'), await tablesIn(page, '.rt-page.readonly'));
  assert.equal(await page.evaluate(() => window.dirty), false);

  await page.click('.rt-page[contenteditable="true"] p');
  await page.keyboard.press('End');
  await page.keyboard.type(' EDITED');
  assert.equal(await page.evaluate(() => window.dirty), true);
  await page.evaluate(() => window.viewer.setEditing(false));
  const left = await page.evaluate(() => ({
    edited: document.querySelector('.rt-page.readonly').textContent.includes('EDITED'),
    editors: document.querySelectorAll('.rt-page[contenteditable="true"], .rt-toolbar').length,
    zoomIsPage: window.viewer.zoomTarget === document.querySelector('.rt-page.readonly'),
    editing: window.viewer.editing,
  }));
  assert.deepEqual(left, { edited: true, editors: 0, zoomIsPage: true, editing: false });
  assert.match(decode(await exportBytes(page, 'txt')), /EDITED/);
  await page.evaluate(() => window.viewer.setEditing(true));
  assert.match(await page.evaluate(() => document.querySelector('.rt-page[contenteditable="true"]').textContent), /EDITED/);

  await page.evaluate(() => window.viewer.destroy());
  assert.equal(await page.evaluate(() => document.getElementById('host').childElementCount + document.getElementById('subbar').childElementCount), 0);
  assert.deepEqual(page.errors, []);
});

test('empty documents: no text at all, and a lone paragraph mark', async () => {
  const page = await viewerPage();
  await openFile(page, 'nothing.doc', true);
  const nothing = await page.evaluate(() => ({
    view: document.querySelector('.rt-page.readonly').innerHTML,
    editor: document.querySelector('.rt-page[contenteditable="true"]').innerHTML,
    editing: window.viewer.editing,
  }));
  assert.deepEqual(nothing, { view: '<p class="muted">（文件沒有文字內容）</p>', editor: '<p><br></p>', editing: true });
  await openFile(page, 'blank.doc');
  assert.equal(await page.evaluate(() => document.querySelector('.rt-page.readonly').innerHTML), '<p><br></p>');
});

test('.doc exports: text with a byte-order mark, HTML, PDF; DOCX keeps the text and tables', async () => {
  const page = await viewerPage();
  await openFile(page, 'tables.doc');
  const txt = await exportBytes(page, 'txt');
  assert.deepEqual([...txt.slice(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.match(decode(txt).slice(1), /他說：“你好”，然後‘再見’。\n/);
  const html = decode(await exportBytes(page, 'html'));
  assert.match(html, /<title>tables\.doc<\/title>/);
  assert.match(html, /<td[^>]*>中<\/td>/);
  assert.notEqual(html.charCodeAt(0), 0xfeff);
  const words = ocr(await exportBytes(page, 'pdf'));
  for (const w of ['tables', 'Legacy', 'example']) assert.match(words, new RegExp(w), w);

  const docx = await exportBytes(page, 'docx');
  assert.match((await readDocx(docx)).core, /<dc:title>tables<\/dc:title>/);
  const reopened = await docxHtml(docx);
  await page.evaluate((h) => {
    const box = document.createElement('div');
    box.id = 'reopened';
    box.innerHTML = h;
    document.body.append(box);
  }, reopened);
  assert.deepEqual(await tablesIn(page, '#reopened'), await tablesIn(page, '.rt-page.readonly'));
  assert.match(reopened, /他說：“你好”，然後‘再見’。/);
  assert.match(reopened, /The end 結束。/);
});

test('.doc failures reach the shell as their messages and leave nothing behind', async () => {
  const page = await viewerPage();
  const cases = [
    ['broken.doc', '不是有效的 Office 97-2003 檔案'],
    ['deck.doc', '找不到 WordDocument 資料流（可能不是 Word 檔）'],
    ['locked.ppt', '此簡報受密碼保護（已加密），無法開啟'],
  ];
  for (const [name, error] of cases) assert.deepEqual(await openFile(page, name), { error, left: 0 }, name);
});

test('a .ppt shows one card per slide under the notice; exports its text', async () => {
  const page = await viewerPage();
  assert.equal(await openFile(page, 'review.ppt'), '3 張投影片');
  const shape = await page.evaluate(() => {
    const box = document.querySelector('#host > .ppt-text');
    const v = window.viewer;
    return {
      first: box.firstElementChild.outerHTML,
      cards: [...box.querySelectorAll('section.ppt-slide')].map((s) => s.innerHTML),
      zoomIsBox: v.zoomTarget === box,
      label: v.label, canEdit: v.canEdit, editing: v.editing,
      formats: v.saveFormats(),
      optional: ['setEditing', 'inPlaceWarning', 'onSaved', 'onZoom', 'beforePrint'].filter((k) => k in v),
      width: box.querySelector('section.ppt-slide').getBoundingClientRect().width,
    };
  });
  assert.equal(shape.first, '<div class="notice">舊版 .ppt 格式僅顯示投影片文字內容（不含圖片與版面）。</div>');
  assert.deepEqual(shape.cards, [
    '<div class="ppt-no">投影片 1</div><h2>Quarterly review 季度回顧</h2><p>Revenue “up”<br>Costs &lt;down&gt; &amp; flat<br>two<br>lines</p>',
    '<div class="ppt-no">投影片 2</div><h2>Only a text box</h2>',
    '<div class="ppt-no">投影片 3</div>',
  ]);
  assert.deepEqual([shape.zoomIsBox, shape.label, shape.canEdit, shape.editing], [true, 'PowerPoint 97-2003 簡報', false, false]);
  assert.deepEqual(shape.formats, [{ ext: 'pdf', label: '匯出為 PDF 文件 (*.pdf)' }, { ext: 'txt', label: '純文字 (*.txt)' }]);
  assert.deepEqual(shape.optional, []);
  assert.equal(shape.width, 860);

  const txt = await exportBytes(page, 'txt');
  assert.equal(decode(txt), '\uFEFF── 投影片 1 ──\nQuarterly review 季度回顧\nRevenue “up”\nCosts <down> & flat\ntwo\nlines\n\n' +
    '── 投影片 2 ──\nOnly a text box\n\n── 投影片 3 ──\n');
  const words = ocr(await exportBytes(page, 'pdf'));
  for (const w of ['review', 'Revenue', 'text box']) assert.match(words, new RegExp(w), w);

  await page.evaluate(() => window.viewer.destroy());
  assert.equal(await page.evaluate(() => document.getElementById('host').childElementCount), 0);
  assert.deepEqual(page.errors, []);
});

test('a deck without slides says so', async () => {
  const page = await viewerPage();
  assert.equal(await openFile(page, 'none.ppt'), '0 張投影片');
  assert.equal(await page.evaluate(() => document.querySelector('.ppt-text').lastElementChild.outerHTML), '<p class="muted">找不到文字內容。</p>');
});
