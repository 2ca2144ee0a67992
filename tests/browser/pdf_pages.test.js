// Page operations (rotate, delete, merge) and the copy without a password,
// driven through the PDF toolbar and checked with qpdf, pdfinfo, pdftotext,
// pdfimages and pdftoppm on a Debian manual and qpdf's variants of it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';
import { open, TEST_DIST } from './harness.js';
import { buildFixtures, popplerPages, colourAt, yellow, USER_PASSWORD, RC4_PASSWORD, openPdfPage } from './pdf_fixtures.js';

const PAGE = '/tests/pages/pdf_viewer.html';
let fx;
let env;
let outputs = 0;

function addFile(name, path) {
  fx.files[name] = path;
  fx.routes[`/f/${name}.pdf`] = { body: readFileSync(path), type: 'application/pdf' };
}

before(async () => {
  fx = buildFixtures();
  const one = join(fx.dir, 'one.pdf');
  execFileSync('qpdf', ['--empty', '--pages', fx.files.three, '3', '--', one]);
  addFile('one', one);
  // AES-256 without the trailer's /ID: poppler, qpdf and pdf.js read it (that
  // revision does not need the ID), the writer cannot decrypt it.
  const plainXref = join(fx.dir, 'aes-xref.pdf');
  execFileSync('qpdf', ['--object-streams=disable', '--encrypt', USER_PASSWORD, 'owner', '256', '--', fx.files.three, plainXref]);
  const bytes = readFileSync(plainXref);
  const text = bytes.toString('latin1');
  const id = [...text.matchAll(/\/ID\s*\[\s*<[0-9a-fA-F]*>\s*<[0-9a-fA-F]*>\s*\]/g)].at(-1);
  assert.ok(id, 'qpdf wrote a trailer /ID');
  bytes.fill(0x20, id.index, id.index + id[0].length);
  const noId = join(fx.dir, 'noid.pdf');
  writeFileSync(noId, bytes);
  addFile('noid', noId);
  // No header: poppler and qpdf read it with a warning, as does the viewer; the writer refuses it.
  const headless = readFileSync(fx.files.three);
  headless.fill(0x20, 0, headless.indexOf('%PDF-') + 5);
  writeFileSync(join(fx.dir, 'nohead.pdf'), headless);
  addFile('nohead', join(fx.dir, 'nohead.pdf'));
  // Objects without their cross-reference table and trailer: the writer finds
  // the pages, the renderer (like opening) refuses the file.
  const qdf = join(fx.dir, 'qdf.pdf');
  execFileSync('qpdf', ['--qdf', '--object-streams=disable', fx.files.three, qdf]);
  const whole = readFileSync(qdf, 'latin1');
  writeFileSync(join(fx.dir, 'damaged.pdf'), Buffer.from(whole.slice(0, whole.lastIndexOf('\nxref') + 1), 'latin1'));
  addFile('damaged', join(fx.dir, 'damaged.pdf'));
  env = await open(TEST_DIST, fx.routes);
});

after(async () => {
  await env?.close();
  fx?.cleanup();
});

async function openDoc(name, password) {
  // Each step waits on the renderer and the writer, which are slow on a busy machine.
  const page = await openPdfPage(env, PAGE, { file: name, password, timeout: 120_000 });
  // The shell hides the loading layer once the viewer is up; this page has no shell.
  await page.evaluate(() => { document.getElementById('loading').hidden = true; });
  return page;
}

async function enterPassword(page, password) {
  await page.waitForSelector('.pdf-pw-in');
  await page.fill('.pdf-pw-in', password);
  await page.press('.pdf-pw-in', 'Enter');
  await page.waitForSelector('.pdf-pw-in', { state: 'detached' });
}

function b64File(b64, stem) {
  const file = join(fx.dir, `${stem}-${++outputs}.pdf`);
  writeFileSync(file, Buffer.from(b64, 'base64'));
  return file;
}

/** The viewer's PDF bytes (what Save writes), in a file of their own. */
async function savedPdf(page) {
  const b64 = await page.evaluate(async () => {
    const bytes = await window.pdfTest.viewer.exportAs('pdf');
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(bin);
  });
  return b64File(b64, 'saved');
}

function qpdfCheck(file) {
  const r = spawnSync('qpdf', ['--check', file], { encoding: 'utf8' });
  assert.equal(r.status, 0, `qpdf --check ${file}: ${r.stdout}${r.stderr}`);
}

function notEncrypted(file) {
  assert.match(execFileSync('qpdf', ['--show-encryption', file], { encoding: 'utf8' }), /File is not encrypted/);
}

const pdfText = (file, ...args) => execFileSync('pdftotext', [...args, file, '-'], { encoding: 'utf8' });
const pageText = (file, n, ...args) => pdfText(file, '-f', String(n), '-l', String(n), ...args);

/** What the viewer shows: page count, page field, the page under the reading line, marks and toasts. */
function shown(page) {
  return page.evaluate(() => {
    const scroller = document.querySelector('.pdf-scroll');
    const box = scroller.getBoundingClientRect();
    const line = box.top + scroller.clientHeight * 0.35;
    const atLine = [...document.querySelectorAll('.pdf-page')].find((p) => {
      const r = p.getBoundingClientRect();
      return r.top <= line && r.bottom >= line;
    });
    const pages = [...document.querySelectorAll('.pdf-page')].map((p) => ({ w: parseFloat(p.style.width), h: parseFloat(p.style.height) }));
    const marks = [...document.querySelectorAll('.pdf-item')].map((m) => ({
      page: Number(m.closest('.pdf-page').dataset.page),
      box: ['left', 'top', 'width', 'height'].map((k) => parseFloat(m.style[k]) / 100),
      picture: m.querySelector('img') ? [m.querySelector('img').naturalWidth, m.querySelector('img').naturalHeight] : null,
    }));
    return {
      count: pages.length, pages, field: Number(document.querySelector('.pdf-page-in').value),
      atLine: atLine ? Number(atLine.dataset.page) : null,
      marks, toasts: window.pdfTest.calls.toasts.map((t) => `${t.kind}:${t.message}`), dirty: window.pdfTest.calls.dirty.slice(),
      unlockHidden: document.querySelector('.pdf-unlock-banner').hidden,
    };
  });
}

async function goToPage(page, n) {
  await page.fill('.pdf-page-in', String(n));
  await page.dispatchEvent('.pdf-page-in', 'change');
  await page.waitForFunction((k) => {
    const scroller = document.querySelector('.pdf-scroll');
    const top = scroller.getBoundingClientRect().top;
    return Math.abs(document.querySelector(`.pdf-page[data-page="${k}"]`).getBoundingClientRect().top - top) < 30
      && document.querySelector('.pdf-page-in').value === String(k);
  }, n);
}

/** Clicks a page button and waits until the toast count grows or the page count/shape changes. */
async function pageButton(page, act, until) {
  const before = await shown(page);
  await page.click(`[data-act="${act}"]`);
  await page.waitForFunction(until, before);
  await page.evaluate(() => window.pdfTest.viewer.whenIdle());
  return shown(page);
}

const toastCountGrew = (before) => window.pdfTest.calls.toasts.length > before.toasts.length;
/** A page operation that lands marks the tab changed as its last step. */
const dirtied = (before) => window.pdfTest.calls.dirty.length > before.dirty.length;

async function highlight(page, n, [x0, y0], [x1, y1]) {
  await page.click('[data-act="highlight"]');
  const box = await page.evaluate((k) => {
    const el = document.querySelector(`.pdf-page[data-page="${k}"]`);
    el.scrollIntoView({ block: 'center' });
    const r = el.querySelector('.pdf-overlay').getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height };
  }, n);
  await page.mouse.move(box.x + box.w * x0, box.y + box.h * y0);
  await page.mouse.down();
  await page.mouse.move(box.x + box.w * x1, box.y + box.h * y1, { steps: 5 });
  await page.mouse.up();
  await page.click('[data-act="highlight"]');
}

async function checkMark(page, n, fx0, fy0) {
  await page.click('[data-act="check-stamp"]');
  const box = await page.evaluate((k) => {
    const el = document.querySelector(`.pdf-page[data-page="${k}"]`);
    el.scrollIntoView({ block: 'center' });
    const r = el.querySelector('.pdf-overlay').getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height };
  }, n);
  await page.mouse.move(box.x + box.w * fx0, box.y + box.h * fy0);
  await page.mouse.click(box.x + box.w * fx0, box.y + box.h * fy0);
}

/** Chooses `name` in the merge button's file picker. */
async function mergeFile(page, name) {
  const chooser = page.waitForEvent('filechooser');
  await page.click('[data-act="merge-pdf"]');
  await (await chooser).setFiles(fx.files[name]);
}

/** The copy that the unlock button downloads: its suggested name and a file. */
async function unlockedDownload(page, during = async () => {}) {
  const download = page.waitForEvent('download');
  await page.click('[data-act="unlock-save"]');
  await during();
  const d = await download;
  const file = join(fx.dir, `unlocked-${++outputs}.pdf`);
  await d.saveAs(file);
  return { name: d.suggestedFilename(), file };
}

const near = (a, b, eps = 0.01) => Math.abs(a - b) < eps;

test('rotate, delete and merge on a three-page document keep the page in view and the marks on their content', async () => {
  const page = await openDoc('three');
  await checkMark(page, 2, 0.7, 0.2);
  await goToPage(page, 2);
  const before = await shown(page);
  const [checkBefore] = before.marks;

  // Rotate page 2: it turns landscape, stays the page in view, and its mark turns with it.
  let now = await pageButton(page, 'rot-right', dirtied);
  assert.equal(now.pages[1].w, before.pages[1].h);
  assert.equal(now.count, 3);
  assert.deepEqual([now.field, now.atLine], [2, 2]);
  const [checkAfter] = now.marks;
  assert.equal(checkAfter.page, 2);
  const [x, y, w, h] = checkBefore.box;
  [1 - y - h, x, h, w].forEach((v, i) => assert.ok(near(checkAfter.box[i], v), `turned box ${checkAfter.box} from ${checkBefore.box}`));
  assert.deepEqual(checkAfter.picture, [...checkBefore.picture].reverse(), 'the picture turned, not stretched');
  assert.equal(now.dirty.at(-1), true);
  let file = await savedPdf(page);
  qpdfCheck(file);
  assert.deepEqual(popplerPages(file).map((p) => p.rot), [0, 90, 0]);

  // Delete page 2 (the one in view): the old page 3 moves up and is shown.
  now = await pageButton(page, 'del-page', toastCountGrew);
  assert.equal(now.toasts.at(-1), 'success:已刪除第 2 頁');
  assert.equal(now.count, 2);
  assert.deepEqual([now.field, now.atLine], [2, 2]);
  assert.deepEqual(now.marks, [], 'the mark of the deleted page is gone');
  file = await savedPdf(page);
  qpdfCheck(file);
  assert.equal(pageText(file, 2), pageText(fx.files.three, 3));
  assert.deepEqual(popplerPages(file).map((p) => p.rot), [0, 0]);

  // Merge the AES-256 variant: its password is asked for, a wrong one again; its pages arrive with their text.
  await goToPage(page, 1);
  await mergeFile(page, 'aes256');
  await page.waitForSelector('.pdf-pw-in');
  await page.fill('.pdf-pw-in', 'wrong');
  await page.press('.pdf-pw-in', 'Enter');
  await page.waitForSelector('.pdf-pw-err');
  assert.match(await page.textContent('.pdf-pw-err'), /密碼不正確，請重新輸入！/);
  await page.fill('.pdf-pw-in', USER_PASSWORD);
  const toasts = (await shown(page)).toasts.length;
  await page.press('.pdf-pw-in', 'Enter');
  await page.waitForFunction((n) => window.pdfTest.calls.toasts.length > n, toasts);
  now = await shown(page);
  assert.equal(now.toasts.at(-1), 'success:已合併「aes256.pdf」至文件末尾');
  assert.equal(now.count, 6);
  assert.deepEqual([now.field, now.atLine], [1, 1]);
  file = await savedPdf(page);
  qpdfCheck(file);
  notEncrypted(file);
  for (let n = 1; n <= 4; n++) {
    const merged = pageText(file, n + 2);
    assert.ok(merged.trim().length > 20, `merged page ${n} has its text`);
    assert.equal(merged, pageText(fx.files.aes256, n, '-upw', USER_PASSWORD));
  }
  assert.deepEqual(popplerPages(file).map((p) => p.rot), [0, 0, 0, 0, 0, 90]);
  assert.deepEqual(page.errors, []);
});

test('the last page is not deleted; four turns bring a page and its marks back; a cancelled password merges nothing; an RC4 document merges with its text', async () => {
  const page = await openDoc('one');
  let now = await pageButton(page, 'del-page', toastCountGrew);
  assert.equal(now.toasts.at(-1), 'info:PDF 至少需保留一頁，無法刪除最後一頁');
  assert.equal(now.count, 1);
  assert.deepEqual(now.dirty, []);

  // Four quarter turns: the page and its marks are back as they were.
  await checkMark(page, 1, 0.3, 0.2);
  await highlight(page, 1, [0.5, 0.6], [0.8, 0.7]);
  const upright = await shown(page);
  for (let turn = 1; turn <= 4; turn++) {
    now = await pageButton(page, 'rot-right', dirtied);
    const [w, h] = [now.pages[0].w, now.pages[0].h];
    assert.deepEqual(turn % 2 ? [w, h] : [h, w], [upright.pages[0].h, upright.pages[0].w], `turn ${turn}`);
  }
  now.marks.forEach((mark, i) => {
    mark.box.forEach((v, k) => assert.ok(near(v, upright.marks[i].box[k]), `mark ${i}: ${mark.box} against ${upright.marks[i].box}`));
  });
  assert.deepEqual(now.marks.map((m) => m.picture), upright.marks.map((m) => m.picture));
  assert.deepEqual(popplerPages(await savedPdf(page)).map((p) => p.rot), [0]);
  await page.click('[data-act="undo"]');
  assert.equal((await shown(page)).marks.length, 2, 'a page operation empties the undo history');
  const { dirty: { length: dirtyCount }, toasts: { length: toastCount } } = await shown(page);

  await mergeFile(page, 'rc4_128');
  await page.waitForSelector('.pdf-pw-in');
  await page.click('.modal-foot .btn:not(.primary)');
  await page.waitForSelector('.pdf-pw-in', { state: 'detached' });
  now = await shown(page);
  assert.equal(now.count, 1);
  assert.equal(now.dirty.length, dirtyCount);
  assert.equal(now.toasts.length, toastCount, 'no message for a cancel');

  await mergeFile(page, 'rc4_128');
  await enterPassword(page, RC4_PASSWORD);
  await page.waitForFunction((n) => window.pdfTest.calls.toasts.length > n, toastCount);
  now = await shown(page);
  assert.equal(now.toasts.at(-1), 'success:已合併「rc4_128.pdf」至文件末尾');
  assert.equal(now.count, 5);
  const file = await savedPdf(page);
  qpdfCheck(file);
  notEncrypted(file);
  assert.equal(pdfText(file, '-f', '2'), pdfText(fx.files.rc4_128, '-upw', RC4_PASSWORD));
  assert.deepEqual(page.errors, []);
});

test('no key or press reaches the document while a page operation runs; the operation lands whole', async () => {
  for (const act of ['rot-right', 'del-page', 'merge-pdf']) {
    const page = await openDoc('three');
    await highlight(page, 1, [0.2, 0.3], [0.5, 0.45]);
    await checkMark(page, 2, 0.7, 0.2);
    await goToPage(page, 2);
    const before = await shown(page);
    // The operation is held open until the keys have come.
    await page.evaluate(() => window.pdfTest.holdBusy());
    if (act === 'merge-pdf') await mergeFile(page, 'one');
    else await page.click(`[data-act="${act}"]`);
    await page.waitForFunction(() => !document.getElementById('loading').hidden);
    // Another load that ends hides the page's one loading layer: the operation's own lock still holds.
    await page.evaluate(() => { document.getElementById('loading').hidden = true; });
    await page.click('.pdf-scroll', { position: { x: 5, y: 5 } });
    // Undo, and Delete on the selected check mark.
    await page.keyboard.press('Control+z');
    await page.keyboard.press('Delete');
    await page.evaluate(() => window.pdfTest.releaseBusy());
    await page.evaluate(() => window.pdfTest.viewer.whenIdle());
    const now = await shown(page);
    const [hl, check] = before.marks;
    const expected = {
      'rot-right': [hl, { page: 2, box: [1 - check.box[1] - check.box[3], check.box[0], check.box[3], check.box[2]] }],
      'del-page': [hl],
      'merge-pdf': [hl, check],
    }[act];
    assert.equal(now.marks.length, expected.length, `${act}: marks ${JSON.stringify(now.marks)}`);
    now.marks.forEach((m, i) => {
      assert.equal(m.page, expected[i].page, `${act}: mark ${i} page`);
      m.box.forEach((v, k) => assert.ok(near(v, expected[i].box[k]), `${act}: mark ${i} box ${m.box} against ${expected[i].box}`));
    });
    assert.equal(now.count, { 'rot-right': 3, 'del-page': 2, 'merge-pdf': 4 }[act]);
    // The operation emptied the history: undo now changes nothing.
    await page.click('[data-act="undo"]');
    assert.deepEqual((await shown(page)).marks, now.marks, `${act}: nothing to undo after the operation`);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test('appending a PDF that opening refuses is refused the same way, in Chinese with the renderer\'s detail', async () => {
  const page = await openDoc('three');
  await highlight(page, 1, [0.2, 0.3], [0.5, 0.45]);
  const before = await shown(page);
  await mergeFile(page, 'damaged');
  await page.waitForFunction((n) => window.pdfTest.calls.toasts.length > n, before.toasts.length);
  const now = await shown(page);
  assert.equal(now.toasts.at(-1), 'error:合併 PDF 失敗：「damaged.pdf」無法讀取，未合併任何頁面（PDF 檔案結構無效或已損毀：Invalid PDF structure.）');
  for (const key of ['pages', 'marks', 'dirty']) assert.deepEqual(now[key], before[key], key);
  const opened = await page.evaluate(() => window.pdfTest.open({ url: '/f/damaged.pdf', name: 'damaged.pdf' }));
  assert.deepEqual([opened.ok, opened.message], [false, 'PDF 檔案結構無效或已損毀：Invalid PDF structure.']);
  assert.deepEqual(page.errors, []);
});

test('a merge that fails leaves the document, its marks, pages and history as they were', async () => {
  const page = await openDoc('three');
  await highlight(page, 3, [0.2, 0.3], [0.5, 0.45]);
  const before = await shown(page);
  const savedBefore = await savedPdf(page);

  for (const [name, message] of [
    ['broken', '合併 PDF 失敗：「broken.pdf」無法讀取，可能不是有效的 PDF 檔案'],
    ['noid', '合併 PDF 失敗：無法解除「noid.pdf」的加密，未合併任何頁面'],
  ]) {
    const toasts = (await shown(page)).toasts.length;
    await mergeFile(page, name);
    await page.waitForFunction((n) => window.pdfTest.calls.toasts.length > n, toasts);
    const now = await shown(page);
    assert.equal(now.toasts.at(-1), `error:${message}`);
    assert.deepEqual(now.pages, before.pages);
    assert.deepEqual(now.marks, before.marks);
    assert.deepEqual(now.dirty, before.dirty);
  }
  const savedAfter = await savedPdf(page);
  assert.equal(pdfText(savedAfter), pdfText(savedBefore));
  assert.deepEqual(popplerPages(savedAfter), popplerPages(savedBefore));
  assert.ok(yellow(colourAt(savedAfter, [[0.35, 0.375]], 3)[0]), 'the highlight is still drawn');

  // The undo history survived: one step back removes the highlight.
  await page.click('[data-act="undo"]');
  assert.deepEqual((await shown(page)).marks, []);

  // A document that the writer cannot rewrite: the operation fails and changes nothing.
  const unwritable = await openDoc('nohead');
  await highlight(unwritable, 1, [0.2, 0.3], [0.5, 0.45]);
  await goToPage(unwritable, 2);
  const kept = await shown(unwritable);
  for (const [act, label] of [['rot-right', '旋轉頁面失敗'], ['del-page', '刪除頁面失敗']]) {
    const now = await pageButton(unwritable, act, toastCountGrew);
    assert.match(now.toasts.at(-1), new RegExp(`^error:${label}：無法改寫此 PDF`));
    for (const key of ['pages', 'marks', 'dirty', 'field']) assert.deepEqual(now[key], kept[key], key);
  }
  await unwritable.click('[data-act="undo"]');
  assert.deepEqual((await shown(unwritable)).marks, [], 'the undo history survived');

  // Deleting the last page shows the new last page.
  await goToPage(page, 3);
  const now = await pageButton(page, 'del-page', toastCountGrew);
  assert.equal(now.toasts.at(-1), 'success:已刪除第 3 頁');
  assert.deepEqual([now.count, now.field, now.atLine], [2, 2, 2]);
  assert.deepEqual(page.errors, []);
});

test('the first page operation on a password-opened document decrypts it and keeps its text and marks', async () => {
  const page = await openDoc('aes256', USER_PASSWORD);
  await highlight(page, 1, [0.2, 0.3], [0.5, 0.45]);
  await goToPage(page, 1);
  const now = await pageButton(page, 'rot-right', dirtied);
  assert.ok(now.pages[0].w > now.pages[0].h);
  assert.equal(now.unlockHidden, true, 'no longer a password-protected document');
  assert.equal(now.marks.length, 1, 'the highlight is still a mark');
  assert.deepEqual([now.field, now.atLine], [1, 1]);
  const file = await savedPdf(page);
  qpdfCheck(file);
  notEncrypted(file);
  assert.deepEqual(popplerPages(file).map((p) => p.rot), [90, 0, 0, 90]);
  assert.equal(pdfText(file), pdfText(fx.files.aes256, '-upw', USER_PASSWORD), 'the text is kept');
  // The highlight covered x 0.2-0.5, y 0.3-0.45 of the upright page; turned clockwise it covers x 0.55-0.7, y 0.2-0.5.
  const [inside, oldSpot, beside] = colourAt(file, [[0.625, 0.35], [0.35, 0.375], [0.625, 0.6]], 1);
  assert.ok(yellow(inside), `inside ${inside}`);
  assert.ok(!yellow(oldSpot) && !yellow(beside), `old spot ${oldSpot}, beside ${beside}`);

  // An owner-only document: a page operation writes a readable file without encryption.
  const owner = await openDoc('ownerOnly');
  await pageButton(owner, 'del-page', toastCountGrew);
  const out = await savedPdf(owner);
  qpdfCheck(out);
  notEncrypted(out);
  assert.equal(pdfText(out), pdfText(fx.files.ownerOnly, '-f', '2'));
});

test('the copy without the password is the whole document, text and size kept, without encryption', async () => {
  for (const [name, password] of [['aes256', USER_PASSWORD], ['rc4_128', RC4_PASSWORD]]) {
    const page = await openDoc(name, password);
    const { name: suggested, file } = await unlockedDownload(page);
    assert.equal(suggested, `${name}_無密碼版.pdf`);
    await page.waitForFunction(() => window.pdfTest.calls.toasts.length > 0);
    assert.deepEqual((await shown(page)).toasts, [`success:🔓 已成功解除密碼並儲存：${name}_無密碼版.pdf`]);
    qpdfCheck(file);
    notEncrypted(file);
    assert.equal(popplerPages(file).length, 4);
    assert.equal(pdfText(file), pdfText(fx.files[name], '-upw', password));
    const ratio = readFileSync(file).length / readFileSync(fx.files[name]).length;
    assert.ok(ratio < 1.5, `${name}: ${ratio.toFixed(2)} x the original`);
    const after = await shown(page);
    assert.equal(after.unlockHidden, false, 'the tab keeps its password state');
    assert.deepEqual(after.dirty, []);
    await page.context().close();
  }
});

test('a document the writer cannot decrypt: the user is told the copy holds pictures only, and may decline', async () => {
  const page = await openDoc('noid', USER_PASSWORD);
  await highlight(page, 1, [0.2, 0.3], [0.5, 0.45]);

  await page.click('[data-act="unlock-save"]');
  await page.waitForSelector('.modal-title:has-text("只能產生圖片版 PDF")');
  await page.click('.modal-foot .btn:not(.primary)');
  await page.waitForSelector('.modal-back', { state: 'detached' });
  assert.deepEqual((await shown(page)).toasts, [], 'declining writes nothing and reports nothing');

  const { file } = await unlockedDownload(page, async () => {
    await page.waitForSelector('.modal-title:has-text("只能產生圖片版 PDF")');
    await page.click('.modal-foot .btn.primary');
  });
  qpdfCheck(file);
  notEncrypted(file);
  const pages = popplerPages(file);
  assert.deepEqual(pages.map((p) => [Math.round(p.w), Math.round(p.h), p.rot]), popplerPages(fx.files.three).map((p) => [Math.round(p.w), Math.round(p.h), 0]));
  const images = execFileSync('pdfimages', ['-list', file], { encoding: 'utf8' }).trim().split('\n').slice(2);
  assert.equal(images.filter((l) => /\bjpeg\b/.test(l)).length, 3, images.join('\n'));
  assert.equal(pdfText(file).trim(), '', 'pictures only');
  assert.ok(yellow(colourAt(file, [[0.35, 0.375]], 1)[0]), 'the highlight is burnt in');

  // A page operation on it goes the same way, after the same question.
  const rotating = page.click('[data-act="rot-right"]');
  await page.waitForSelector('.modal-title:has-text("只能產生圖片版 PDF")');
  await page.click('.modal-foot .btn.primary');
  await rotating;
  await page.waitForFunction(() => {
    const p = document.querySelector('.pdf-page[data-page="1"]');
    return p && parseFloat(p.style.width) > parseFloat(p.style.height);
  });
  const now = await shown(page);
  assert.equal(now.unlockHidden, true);
  assert.deepEqual(now.marks, [], 'burnt into the pictures');
  const saved = await savedPdf(page);
  qpdfCheck(saved);
  assert.deepEqual(popplerPages(saved).map((p) => p.rot), [90, 0, 0]);
  assert.deepEqual(page.errors, []);
});
