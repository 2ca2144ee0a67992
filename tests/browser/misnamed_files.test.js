// Files that are not what their name says, and damaged files, through the
// real page and every viewer: each says in words what went wrong (what the
// file really is, or that it is damaged, the library's detail after it),
// never a library's bare text, an address or a stack; a package with a
// document type declaration is refused before any parser sees it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { open, TEST_DIST } from './harness.js';
import { topModal, answerModal, modalCount } from './shell_env.js';
import { genuineFiles, withEntityBomb, nestedTablesDocx } from '../fixtures/kinds_of_files.js';

const LABELS = {
  docx: ['Word 文件', '.docx'], doc: ['Word 97-2003 文件', '.doc'], pdf: ['PDF 文件', '.pdf'],
  xlsx: ['Excel 活頁簿', '.xlsx'], xls: ['Excel 97-2003 活頁簿', '.xls'], ods: ['OpenDocument 試算表', '.ods'],
  pptx: ['PowerPoint 簡報', '.pptx'], ppt: ['PowerPoint 97-2003 簡報', '.ppt'],
};
// The kind each extension opens as, and what the kind is called.
const KIND_OF = { pdf: 'pdf', docx: 'docx', doc: 'doc', xlsx: 'sheet', xls: 'sheet', ods: 'sheet', csv: 'sheet', pptx: 'pptx', ppt: 'ppt' };
const KIND_NAME = { pdf: 'PDF 文件', docx: 'Word 文件', doc: 'Word 97-2003 文件', sheet: '試算表', pptx: 'PowerPoint 簡報', ppt: 'PowerPoint 97-2003 簡報' };
const DOCTYPE = '檔案中的 XML 內容帶有文件類型宣告（DTD），正常的 Office 文件不會有這種內容；為了安全，不予開啟。';

let env;
let fx;
const docs = {};

before(async () => {
  fx = genuineFiles();
  for (const [ext, bytes] of Object.entries(fx.files)) docs[`/docs/genuine.${ext}`] = bytes;
  const bombs = {
    docx: await withEntityBomb(fx.files.docx, 'word/document.xml'),
    xlsx: await withEntityBomb(fx.files.xlsx, 'xl/sharedStrings.xml'),
    ods: await withEntityBomb(fx.files.ods, 'content.xml'),
    pptx: await withEntityBomb(fx.files.pptx, 'ppt/slides/slide1.xml'),
  };
  for (const [ext, bytes] of Object.entries(bombs)) docs[`/docs/laughs.${ext}`] = bytes;
  // The libraries find a package behind other bytes too.
  docs['/docs/laughs-behind.docx'] = Buffer.concat([Buffer.alloc(512, 0x20), bombs.docx]);
  docs['/docs/nested.docx'] = await nestedTablesDocx(5000);
  docs['/docs/random.bin'] = Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7919 + 13) % 251));
  docs['/docs/empty.bin'] = Buffer.alloc(0);
  for (const ext of ['docx', 'xlsx', 'pptx', 'doc', 'ppt']) docs[`/docs/half.${ext}`] = fx.files[ext].subarray(0, fx.files[ext].length >> 1);
  env = await open(TEST_DIST, Object.fromEntries(Object.entries(docs).map(([k, body]) => [k, { body }])));
});
after(async () => {
  await env?.close();
  fx?.close();
});

async function shellPage(query = '') {
  const page = await env.page(`/web/index.html${query}`);
  await page.waitForFunction(() => window.__orvantile && document.querySelector('#viewport > *'));
  return page;
}

/** Opens the bytes at `address` as a document called `name`; answers whether a tab shows it and the open-error's message. */
async function openAs(page, address, name) {
  const opened = await page.evaluate(async ([a, n]) => {
    const data = await (await fetch(a)).arrayBuffer();
    return window.__orvantile.loadDocument({ name: n, path: null, data });
  }, [address, name]);
  if (opened) return { opened, message: null };
  const dialog = await topModal(page);
  assert.equal(dialog.title, '無法開啟檔案', name);
  assert.equal(dialog.paragraphs[0].text, `無法開啟「${name}」。`);
  await answerModal(page, '確定');
  await page.waitForFunction(() => !document.querySelector('#modal-root .modal-back'));
  return { opened, message: dialog.paragraphs[1].text };
}

/** A message fit for the user: in the interface's language, no address, no stack, no parser frame. */
function assertReadable(message, what) {
  assert.match(message, /\p{Script=Han}/u, `${what}: ${message}`);
  assert.doesNotMatch(message, /https?:|file:|\bat \S+:\d+|This page contains|stuk\.github/, `${what}: ${message}`);
}

test('a genuine file under the name of another kind says what it is and opens no viewer', async () => {
  const page = await shellPage();
  const requested = [];
  page.on('request', (r) => { if (/\/assets\/|\/viewers\//.test(r.url())) requested.push(r.url()); });
  for (const content of Object.keys(fx.files)) {
    const [label, contentExt] = LABELS[content];
    for (const ext of Object.keys(KIND_OF)) {
      const kind = KIND_OF[ext];
      if (KIND_OF[content] === kind) continue;
      const { opened, message } = await openAs(page, `/docs/genuine.${content}`, `report.${ext}`);
      assert.equal(opened, false, `${content} as .${ext}`);
      const spaced = (t) => (/^[A-Z]/.test(t) ? ` ${t}` : t);
      assert.equal(message, `這個檔案的內容其實是${spaced(label)}，不是${spaced(KIND_NAME[kind])}，無法以「.${ext}」的名稱開啟。請將副檔名改為「${contentExt}」後再開啟。`);
    }
  }
  // Told from the bytes alone: no viewer module was fetched for any of them.
  assert.deepEqual(requested, []);
  assert.equal(await page.evaluate(() => window.__orvantile.W.tabs.length), 0);
  assert.deepEqual(page.errors, []);
});

test('each genuine file still opens under its own name', async () => {
  const page = await shellPage();
  for (const ext of Object.keys(fx.files)) {
    const { opened, message } = await openAs(page, `/docs/genuine.${ext}`, `genuine.${ext}`);
    assert.equal(opened, true, `${ext}: ${message}`);
  }
  assert.equal(await page.evaluate(() => window.__orvantile.W.tabs.length), Object.keys(fx.files).length);
});

test('damaged files get the open error in words, with the library\'s detail and no address', async () => {
  const page = await shellPage();
  const cases = [];
  // (the spreadsheet viewer reads bytes that are no package as text)
  for (const ext of ['pdf', 'docx', 'doc', 'pptx', 'ppt']) cases.push(['random.bin', ext], ['empty.bin', ext]);
  for (const ext of ['docx', 'xlsx', 'pptx', 'doc', 'ppt']) cases.push([`half.${ext}`, ext]);
  for (const [file, ext] of cases) {
    const { opened, message } = await openAs(page, `/docs/${file}`, `broken.${ext}`);
    assert.equal(opened, false, `${file} as .${ext}`);
    assertReadable(message, `${file} as .${ext}`);
  }
  // The Word viewer's library says only that the bytes are no package; the words come first, its text after.
  const { message } = await openAs(page, '/docs/random.bin', 'broken.docx');
  assert.match(message, /^無法讀取這份 Word 文件的內容，檔案可能已損毀或不完整。（細節：.*central directory.*）$/);
});

test('an open address that answers 404 shows the open error in words', async () => {
  const page = await shellPage('?open=/docs/missing.docx');
  const dialog = await topModal(page);
  assert.equal(dialog.title, '無法開啟檔案');
  assert.equal(dialog.paragraphs[0].text, '無法開啟「missing.docx」。');
  assertReadable(dialog.paragraphs[1].text, '404');
});

test('a package with a document type declaration is refused before any parser reads it, in every viewer of Office XML', async () => {
  const page = await shellPage();
  const cases = [['laughs.docx', 'laughs.docx'], ['laughs-behind.docx', 'behind.docx'], ['laughs.xlsx', 'laughs.xlsx'],
    ['laughs.xlsx', 'laughs.xlsm'], ['laughs.ods', 'laughs.ods'], ['laughs.pptx', 'laughs.pptx']];
  for (const [file, name] of cases) {
    const t0 = Date.now();
    const { opened, message } = await openAs(page, `/docs/${file}`, name);
    assert.equal(opened, false, name);
    assert.equal(message, DOCTYPE, name);
    assert.ok(Date.now() - t0 < 20_000, `${name} took ${Date.now() - t0} ms`);
  }
  assert.equal(await modalCount(page), 0);
});

test('a Word document nested too deep for the XML parser fails in words, the parser\'s detail after them', async () => {
  const page = await shellPage();
  const { opened, message } = await openAs(page, '/docs/nested.docx', 'nested.docx');
  assert.equal(opened, false);
  assertReadable(message, 'nested');
  assert.match(message, /^無法讀取這份 Word 文件的內容，檔案可能已損毀或不完整。（細節：.*nesting.*）$/i);
});
