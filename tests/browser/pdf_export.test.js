// Page pictures with their marks, and the PDF exports to PNG, text, HTML and
// DOCX, checked against poppler (pdftotext, pdftoppm), python3-docx and
// ImageMagick on manuals that Debian ships, a text document that LibreOffice
// made with Latin and Chinese lines, and an image-only PDF that LibreOffice
// made from two pictures.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { open, TEST_DIST } from './harness.js';
import { buildFixtures, likeness, popplerGray, USER_PASSWORD, openPdfPage } from './pdf_fixtures.js';
import { fromBase64, pythonDocxRead } from './text_tools.js';

const PAGE = '/tests/pages/pdf_viewer.html';
const LATIN = 'Hello world from the export test';
const CHINESE = '這是一行中文測試文字';
const MIXED = 'Mixed 中文 and Latin 2026';
const FILLER = Array.from({ length: 70 }, (_, i) => `Filler line ${i + 1} of the sample`);

let fx;
let env;

before(async () => {
  fx = buildFixtures();
  writeFileSync(join(fx.dir, 'lines.txt'), [LATIN, CHINESE, MIXED, ...FILLER].join('\n'));
  execFileSync('convert', ['-size', '600x800', 'xc:white', '-fill', '#203080', '-draw', 'rectangle 100,100 500,300', join(fx.dir, 'pic1.png')]);
  execFileSync('convert', ['-size', '600x800', 'xc:white', '-fill', '#802030', '-draw', 'circle 300,400 300,200', join(fx.dir, 'pic2.png')]);
  execFileSync('/usr/bin/soffice', [
    `-env:UserInstallation=file://${join(fx.dir, 'lo-profile')}`, '--headless', '--convert-to', 'pdf', '--outdir', join(fx.dir, 'lo'),
    ...['lines.txt', 'pic1.png', 'pic2.png'].map((n) => join(fx.dir, n)),
  ], { stdio: ['ignore', 'ignore', 'pipe'], timeout: 240_000 });
  fx.files.lines = join(fx.dir, 'lo', 'lines.pdf');
  fx.files.pictures = join(fx.dir, 'pictures.pdf');
  execFileSync('qpdf', ['--empty', '--pages', join(fx.dir, 'lo', 'pic1.pdf'), join(fx.dir, 'lo', 'pic2.pdf'), '--', fx.files.pictures]);
  for (const name of ['lines', 'pictures']) fx.routes[`/f/${name}.pdf`] = { body: readFileSync(fx.files[name]), type: 'application/pdf' };
  env = await open(TEST_DIST, fx.routes);
});

after(async () => {
  await env?.close();
  fx?.cleanup();
});

const openDoc = (file, name = `${file}.pdf`, password = '') => openPdfPage(env, PAGE, { file, name, password });

/** The viewer's export in `format`, as bytes. */
async function exported(page, format) {
  return fromBase64(await page.evaluate(async (f) => {
    const bytes = await window.pdfTest.viewer.exportAs(f);
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(bin);
  }, format));
}

const pdftotext = (file, n) => execFileSync('pdftotext', ['-f', String(n), '-l', String(n), file, '-'], { encoding: 'utf8' });
const pageCount = (file) => Number(/^Pages:\s+(\d+)/m.exec(execFileSync('pdfinfo', [file], { encoding: 'utf8' }))[1]);

/** The text export split into its pages: [heading number, lines] in order. */
function splitPages(text) {
  const parts = text.split(/(?:^|\n\n)── 第 (\d+) 頁 ──\n/).slice(1);
  const pages = [];
  for (let i = 0; i < parts.length; i += 2) pages.push({ n: Number(parts[i]), lines: parts[i + 1] ? parts[i + 1].split('\n') : [] });
  return pages;
}

/** A PNG read back by ImageMagick as RGB pixels. */
function pngPixels(bytes) {
  const file = join(fx.dir, 'read.png');
  writeFileSync(file, bytes);
  const ppm = execFileSync('convert', [file, '-depth', '8', 'ppm:-'], { maxBuffer: 512 * 1024 * 1024 });
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 40).toString('latin1'));
  const width = Number(header[1]);
  const height = Number(header[2]);
  const data = ppm.subarray(header[0].length);
  const px = (x, y) => {
    const i = (Math.floor(y) * width + Math.floor(x)) * 3;
    return [data[i], data[i + 1], data[i + 2]];
  };
  const gray = Buffer.alloc(width * height);
  for (let i = 0; i < gray.length; i++) gray[i] = Math.round(0.299 * data[i * 3] + 0.587 * data[i * 3 + 1] + 0.114 * data[i * 3 + 2]);
  return { width, height, px, gray: { width, height, data: gray } };
}

const near = (got, want, tol = 3) => got.slice(0, 3).every((v, i) => Math.abs(v - want[i]) <= tol);

test('marks are painted over a page picture at its scale, in list order; other pages\' marks and undecodable pictures are left out', async () => {
  const page = await env.page(PAGE);
  await page.waitForFunction(() => window.pdfTestReady);
  const px = await page.evaluate(async () => {
    const { drawMarksOnCanvas } = await window.pdfTest.raster();
    const filled = (width, height, colour) => {
      const c = document.createElement('canvas');
      Object.assign(c, { width, height });
      const g = c.getContext('2d');
      g.fillStyle = colour;
      g.fillRect(0, 0, width, height);
      return c;
    };
    const red = filled(4, 2, '#ff0000');
    const canvas = filled(400, 200, '#808080');
    const ctx = canvas.getContext('2d');
    // A scaled context, as pdf.js leaves it: the marks must not follow it.
    ctx.scale(2, 2);
    const highlight = { kind: 'rect', fill: 'rgba(250, 204, 21, 0.42)' };
    const whiteout = { kind: 'rect', fill: '#ffffff' };
    const items = [
      { ...whiteout, pageIndex: 0, xPct: 0.5, yPct: 0.1, wPct: 0.2, hPct: 0.3 },
      { ...highlight, pageIndex: 0, xPct: 0.1, yPct: 0.1, wPct: 0.2, hPct: 0.3 },
      // Over the white-out's right half: drawn after it.
      { ...highlight, pageIndex: 0, xPct: 0.6, yPct: 0.1, wPct: 0.2, hPct: 0.3 },
      { kind: 'image', pageIndex: 0, xPct: 0.1, yPct: 0.6, wPct: 0.2, hPct: 0.3, dataUrl: red.toDataURL('image/png') },
      { kind: 'image', pageIndex: 0, xPct: 0.5, yPct: 0.6, wPct: 0.2, hPct: 0.3, dataUrl: 'data:image/png;base64,AAAAAAAA' },
      { ...whiteout, pageIndex: 1, xPct: 0.8, yPct: 0.6, wPct: 0.15, hPct: 0.3 },
    ];
    await drawMarksOnCanvas(canvas, items, 0);
    const at = (x, y) => [...ctx.getImageData(x, y, 1, 1).data];
    return {
      highlight: at(80, 50), whiteout: at(220, 50), both: at(260, 50), picture: at(80, 150), pictureEdge: at(119, 179),
      broken: at(240, 150), otherPage: at(350, 150), outside: at(20, 10), beyond: at(130, 50),
    };
  });
  // 42 % yellow over grey 128, and over white.
  assert.ok(near(px.highlight, [179, 160, 83]), `highlight ${px.highlight}`);
  assert.ok(near(px.whiteout, [255, 255, 255]), `white-out ${px.whiteout}`);
  assert.ok(near(px.both, [253, 234, 157]), `highlight over the white-out ${px.both}`);
  assert.ok(near(px.picture, [255, 0, 0]) && near(px.pictureEdge, [255, 0, 0]), `picture stretched to its box ${px.picture} ${px.pictureEdge}`);
  for (const key of ['broken', 'otherPage', 'outside', 'beyond']) assert.ok(near(px[key], [128, 128, 128]), `${key} ${px[key]}`);
  assert.deepEqual(page.errors, []);
});

test('text items join into lines by their baselines, with spaces only between ASCII word characters', async () => {
  const page = await env.page(PAGE);
  await page.waitForFunction(() => window.pdfTestReady);
  const item = (str, y) => ({ str, transform: [1, 0, 0, 1, 0, y] });
  const cases = [
    ['baselines 700, 703, 707 drift into one line', [item('a', 700), item('b', 703), item('c', 707)], ['a b c']],
    ['baselines 700 and 705 are two lines', [item('a', 700), item('b', 705)], ['a', 'b']],
    ['4.4 rounds to a step of 4', [item('a', 700), item('b', 704.4)], ['a b']],
    ['Chinese joins without a space', [item('中文', 700), item('測試', 700)], ['中文測試']],
    ['Latin beside Chinese joins without a space', [item('PDF', 700), item('檔案', 700), item('v2', 700)], ['PDF檔案v2']],
    ['an item that starts with a space keeps only its own', [item('Hello', 700), item(' world', 700)], ['Hello world']],
    ['punctuation joins as it is', [item('end', 700), item('.', 700), item('Next', 700)], ['end.Next']],
    ['digits and underscores are word characters', [item('x_1', 700), item('2', 700)], ['x_1 2']],
    ['blank lines and entries without text are dropped', [item('  ', 700), { type: 'beginMarkedContent' }, item('', 600), item(' kept ', 500)], ['kept']],
    ['no items, no lines', [], []],
  ];
  const got = await page.evaluate(async (list) => {
    const { textLines } = await window.pdfTest.exports();
    return list.map(([, items]) => textLines(items));
  }, cases);
  cases.forEach(([label, , want], i) => assert.deepEqual(got[i], want, label));
});

test('the text export has a byte-order mark, one heading per page and the words poppler reads, line by line', async () => {
  for (const name of ['bzip2', 'lines']) {
    const page = await openDoc(name);
    const bytes = await exported(page, 'txt');
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], `${name}: byte-order mark`);
    const text = new TextDecoder().decode(bytes.subarray(3));
    const pages = splitPages(text);
    const count = pageCount(fx.files[name]);
    assert.deepEqual(pages.map((p) => p.n), Array.from({ length: count }, (_, i) => i + 1), `${name}: headings`);
    for (const { n, lines } of pages) {
      const ours = lines.join(' ');
      const words = pdftotext(fx.files[name], n).split(/\s+/).filter(Boolean);
      const missing = words.filter((w) => !ours.includes(w));
      assert.ok(missing.length <= words.length * 0.02, `${name} page ${n}: ${missing.length} of ${words.length} words missing: ${missing.slice(0, 20)}`);
      assert.ok(lines.every((l) => l && l === l.trim()), `${name} page ${n}: lines are trimmed and not empty`);
    }
    if (name === 'lines') {
      assert.deepEqual(pages[0].lines.slice(0, 4), [LATIN, CHINESE, MIXED, FILLER[0]]);
      assert.ok(pages.length >= 2 && pages[1].lines.includes(FILLER.at(-1)), 'the last line on the last page');
    } else {
      assert.ok(pages[0].lines.some((l) => /bzip2 and libbzip2/.test(l)), pages[0].lines.join('\n'));
    }
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
  const page = await openDoc('pictures');
  const text = new TextDecoder('utf-8', { ignoreBOM: true }).decode(await exported(page, 'txt'));
  assert.equal(text, '\uFEFF── 第 1 頁 ──\n\n\n── 第 2 頁 ──\n', 'a document without text has its headings only');

  // Read as the renderer opened it: with its password.
  const plain = await exported(await openDoc('mixed'), 'txt');
  const locked = await openDoc('aes256', 'aes256.pdf', USER_PASSWORD);
  assert.ok(Buffer.from(await exported(locked, 'txt')).equals(Buffer.from(plain)), 'the encrypted copy gives the same text');
});

test('HTML and DOCX exports carry the text page by page; a document without text gives one picture per page', async () => {
  const page = await openDoc('lines');
  const html = new TextDecoder().decode(await exported(page, 'html'));
  assert.ok(html.startsWith('<!DOCTYPE html>'), html.slice(0, 40));
  assert.match(html, /<title>lines\.pdf<\/title>/);
  assert.ok(html.includes(`<p>${LATIN}</p><p>${CHINESE}</p><p>${MIXED}</p>`), html.slice(0, 800));
  assert.equal(html.split('<p style="page-break-before:always"><br></p>').length - 1, pageCount(fx.files.lines) - 1);
  assert.doesNotMatch(html, /<img/);

  const docx = pythonDocxRead(await exported(page, 'docx'));
  const paragraphs = docx.paragraphs.filter((p) => p.trim());
  assert.deepEqual(paragraphs.slice(0, 3), [LATIN, CHINESE, MIXED]);
  assert.ok(paragraphs.includes(FILLER.at(-1)));
  assert.equal(docx.pageBreaks, pageCount(fx.files.lines) - 1, 'a page break between pages');
  assert.deepEqual(docx.pictures, []);
  await page.context().close();

  // Names with markup are escaped in the title.
  const pictures = await openDoc('pictures', 'scan <1>.pdf');
  const pictureHtml = new TextDecoder().decode(await exported(pictures, 'html'));
  assert.match(pictureHtml, /<title>scan &lt;1&gt;\.pdf<\/title>/);
  const images = [...pictureHtml.matchAll(/<p><img src="data:image\/jpeg;base64,[A-Za-z0-9+/=]+" style="max-width:100%"><\/p>/g)];
  assert.equal(images.length, 2, pictureHtml.slice(0, 400));
  assert.equal(pythonDocxRead(await exported(pictures, 'docx')).pictures.join(), 'image/jpeg,image/jpeg');
  assert.deepEqual(pictures.errors, []);
});

test('the PNG export is the current page at its on-screen pixel size with its marks', async () => {
  const page = await openDoc('bzip2');
  await page.click('[data-act="highlight"]');
  const box = await page.evaluate(() => {
    const r = document.querySelector('.pdf-page[data-page="1"] .pdf-overlay').getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height };
  });
  await page.mouse.move(box.x + box.w * 0.2, box.y + box.h * 0.3);
  await page.mouse.down();
  await page.mouse.move(box.x + box.w * 0.6, box.y + box.h * 0.5, { steps: 5 });
  await page.mouse.up();
  const png = pngPixels(await exported(page, 'png'));
  const size = await page.evaluate(() => { const c = document.querySelector('.pdf-page[data-page="1"] canvas'); return [c.width, c.height]; });
  assert.deepEqual([png.width, png.height], size);
  // 42 % yellow over the white margin; the text under the box shows through.
  const inside = png.px(png.width * 0.21, png.height * 0.31);
  assert.ok(near(inside, [253, 234, 157], 6), `inside ${inside}`);
  for (const [fx1, fy1] of [[0.1, 0.31], [0.7, 0.4], [0.4, 0.55]]) {
    const outside = png.px(png.width * fx1, png.height * fy1);
    assert.ok(!(outside[2] < 200 && outside[0] > 200), `outside at ${fx1},${fy1}: ${outside}`);
  }
  assert.deepEqual(page.errors, []);
});

test('the PNG export draws a page that was never on screen, and a page too large for one canvas at the capped size', async () => {
  const page = await openDoc('bzip2');
  const before = await page.evaluate(async () => {
    const field = document.querySelector('.pdf-page-in');
    const hadCanvas = !!document.querySelector('.pdf-page[data-page="30"] canvas');
    field.value = '30';
    field.dispatchEvent(new Event('change'));
    const exporting = window.pdfTest.viewer.exportAs('png');
    window.pngExport = exporting.then((bytes) => {
      let bin = '';
      for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(bin);
    });
    const pv = document.querySelector('.pdf-page[data-page="30"]');
    return { hadCanvas, w: parseFloat(pv.style.width), h: parseFloat(pv.style.height) };
  });
  assert.equal(before.hadCanvas, false, 'page 30 was not drawn before the export');
  const png = pngPixels(fromBase64(await page.evaluate(() => window.pngExport)));
  assert.deepEqual([png.width, png.height], [before.w, before.h], 'at the screen\'s ratio of 1');
  const reference = popplerGray(fx.files.bzip2, 30, png.width, png.height);
  const alike = likeness(png.gray, reference);
  assert.ok(alike > 0.9, `likeness to poppler's page 30: ${alike}`);
  await page.context().close();

  const huge = await openDoc('huge');
  const hugePng = pngPixels(await exported(huge, 'png'));
  assert.ok(hugePng.width * hugePng.height <= 4096 * 4096 && hugePng.width >= 4000, `${hugePng.width} x ${hugePng.height}`);
  // Paper, not a see-through corner: the canvas is drawn at a fifth of the screen's ratio.
  assert.deepEqual(hugePng.px(hugePng.width * 0.9, hugePng.height * 0.9), [255, 255, 255]);
  const hugeRef = popplerGray(fx.files.huge, 1, 256, 256);
  const small = pngPixels(fromBase64(await huge.evaluate(async () => {
    const bytes = await window.pdfTest.viewer.exportAs('png');
    const img = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const c = document.createElement('canvas');
    c.width = 256;
    c.height = 256;
    c.getContext('2d').drawImage(img, 0, 0, 256, 256);
    const out = new Uint8Array(await (await new Promise((r) => c.toBlob(r, 'image/png'))).arrayBuffer());
    let bin = '';
    for (let i = 0; i < out.length; i += 0x8000) bin += String.fromCharCode(...out.subarray(i, i + 0x8000));
    return btoa(bin);
  })));
  const hugeAlike = likeness(small.gray, hugeRef);
  assert.ok(hugeAlike > 0.8, `the huge page is drawn, not blank: ${hugeAlike}`);
  assert.deepEqual(huge.errors, []);
});

test('the convert select downloads the export under the document\'s name in a browser, and reports a failure', async () => {
  const page = await openDoc('lines', 'annual.report.pdf');
  const want = await exported(page, 'txt');
  const [download] = await Promise.all([page.waitForEvent('download'), page.selectOption('[data-sel="convert"]', 'txt')]);
  assert.equal(download.suggestedFilename(), 'annual.report.txt');
  assert.deepEqual(new Uint8Array(readFileSync(await download.path())), want);
  await page.waitForFunction(() => window.pdfTest.calls.toasts.length);
  const state = await page.evaluate(() => ({ toasts: window.pdfTest.calls.toasts, dirty: window.pdfTest.calls.dirty, value: document.querySelector('[data-sel="convert"]').value }));
  assert.deepEqual(state, { toasts: [{ message: '已轉檔輸出：annual.report.txt', kind: 'success' }], dirty: [], value: '' });
  const options = await page.$$eval('[data-sel="convert"] option', (list) => list.map((o) => o.value));
  assert.deepEqual(options, ['', 'docx', 'png', 'txt', 'html'], 'no PDF entry');

  const unnamed = await openDoc('lines', '.pdf');
  const [png] = await Promise.all([unnamed.waitForEvent('download'), unnamed.selectOption('[data-sel="convert"]', 'png')]);
  assert.equal(png.suggestedFilename(), 'document.png');
  assert.equal(readFileSync(await png.path()).subarray(1, 4).toString('latin1'), 'PNG');

  // The picture encoder failing: no file, the error toast.
  let downloads = 0;
  unnamed.on('download', () => downloads++);
  await unnamed.evaluate(() => {
    window.pdfTest.calls.toasts.length = 0;
    HTMLCanvasElement.prototype.toBlob = function toBlob(callback) { setTimeout(() => callback(null)); };
  });
  await unnamed.selectOption('[data-sel="convert"]', 'png');
  await unnamed.waitForFunction(() => window.pdfTest.calls.toasts.length);
  assert.deepEqual(await unnamed.evaluate(() => window.pdfTest.calls.toasts), [{ message: '轉檔失敗：無法將頁面編碼為圖片', kind: 'error' }]);
  assert.equal(await unnamed.$eval('.toast.error', (n) => n.textContent), '轉檔失敗：無法將頁面編碼為圖片');
  assert.equal(downloads, 0);
  assert.deepEqual([...page.errors, ...unnamed.errors], []);
});
