// One character typed into genuine documents, then saved as DOCX: the file
// must open in python3-docx and LibreOffice with the same text (line breaks
// and spaces included), the same pictures in their own formats, and the
// same pages as the original.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { basename } from 'node:path';
import { open, TEST_DIST } from './harness.js';
import { fromBase64, pdfInfo, pythonDocxRead, readDocx } from './text_tools.js';
import { fixtureDir, viewerPage } from './docx_fixtures.js';

let env;
let fx;
const docs = {}; // name → bytes

before(async () => {
  fx = fixtureDir();
  const pics = fx.pictures();
  docs['rich.docx'] = fx.make('rich', 'rich.docx');
  docs['pictures.docx'] = fx.make('pictures', 'pictures.docx', ...pics);
  // The same documents as LibreOffice writes them.
  fx.put('rich-lo.docx', docs['rich.docx']);
  fx.put('pictures-lo.docx', docs['pictures.docx']);
  for (const path of fx.soffice(['rich-lo.docx', 'pictures-lo.docx'], 'docx', 'lo')) docs[`lo-${basename(path)}`] = readFileSync(path);
  for (const lo of fx.libreOffice()) docs[lo.name] = lo.bytes;
  env = await open(TEST_DIST);
});
after(async () => {
  await env?.close();
  fx?.close();
});

const openViewer = () => viewerPage(env, (path) => docs[path.slice('/doc/'.length)]);

/** Opens the document, types one character at the end of its first paragraph with text, leaves edit mode and saves. */
async function editAndSave(page, name) {
  await page.evaluate((n) => window.openDocx(`/doc/${n}`, n), name);
  await page.evaluate(() => window.viewer.setEditing(true));
  const para = page.locator('.rt-page p, .rt-page h1, .rt-page h2').filter({ hasText: /\S/ }).first();
  await para.click();
  await page.keyboard.press('End');
  await page.keyboard.type('Q');
  await page.evaluate(() => window.viewer.setEditing(false));
  return fromBase64(await page.evaluate(() => window.exportB64('docx')));
}

/** Body text as python3-docx reads it, empty paragraphs left out. */
const bodyText = (read) => read.paragraphs.filter((p) => p.trim()).join('\n');

/** LibreOffice's page count of each DOCX. */
function libreOfficePages(files) {
  const names = Object.entries(files).map(([name, bytes]) => (fx.put(name, bytes), name));
  return fx.soffice(names, 'pdf', 'pdf').map((pdf) => pdfInfo(readFileSync(pdf)).pages);
}

test('line breaks, spaces between runs, links and page breaks survive an edit (python-docx and LibreOffice files)', async () => {
  const page = await openViewer();
  const saved = {};
  for (const name of ['rich.docx', 'lo-rich-lo.docx']) {
    saved[name] = await editAndSave(page, name);
    const before = pythonDocxRead(docs[name]);
    const after = pythonDocxRead(saved[name]);
    // (The symbol-font characters are compared in the view's tests: mammoth reads a w:sym as
    // its Unicode character, which python3-docx does not see in the original.)
    const noSymbols = (t) => t.replace(/^Symbols:.*$/m, 'Symbols:');
    const want = noSymbols(bodyText(before).replace('Rich text', 'Rich textQ'));
    assert.equal(noSymbols(bodyText(after)), want, name);
    // The document's first paragraph comes first: no empty one before it.
    assert.equal(after.paragraphs[0], 'Rich textQ', `${name}: the first paragraph`);
    assert.ok(after.paragraphs.includes('Lines: one\ntwo after'), `${name}: the break inside the bold run`);
    assert.ok(after.paragraphs.includes('a b plain  two spaces'), `${name}: spaces between formatted runs`);
    assert.ok(after.paragraphs.some((p) => /first\nsecond/.test(p)), `${name}: the break inside the link`);
    const xml = (await readDocx(saved[name])).document;
    assert.match(xml, /<w:hyperlink[^>]*>(?:(?!<\/w:hyperlink>)[\s\S])*second/, `${name}: the text after the break stays in the link`);
    assert.ok(after.pageBreaks >= 3, `${name}: page breaks kept (${after.pageBreaks})`);
  }
  const [orig, fromOrig, fromLo] = libreOfficePages({ 'rich-orig.docx': docs['rich.docx'], 'rich-saved.docx': saved['rich.docx'], 'rich-lo-saved.docx': saved['lo-rich-lo.docx'] });
  assert.equal(orig, 5);
  assert.equal(fromOrig, orig, 'the same pages after the edit');
  assert.equal(fromLo, orig, 'the same pages after the edit of LibreOffice\'s file');
  assert.deepEqual(page.errors, []);
});

test('pictures in WMF, EMF, TIFF, GIF, BMP and SVG: leaving edit mode and saving never fail, each keeps its bytes and type', async () => {
  const page = await openViewer();
  const types = ['image/x-wmf', 'image/x-emf', 'image/tiff', 'image/gif', 'image/bmp', 'image/svg+xml'];
  const saved = {};
  for (const name of ['pictures.docx', 'lo-pictures-lo.docx']) {
    saved[name] = await editAndSave(page, name);
    const before = pythonDocxRead(docs[name]);
    const after = pythonDocxRead(saved[name]); // python3-docx refuses parts without a content type
    assert.equal(bodyText(after), bodyText(before).replace(/^Pictures/, 'PicturesQ'), name);
    assert.equal(after.pictures.length, before.pictures.length, `${name}: every picture is kept`);
    // (LibreOffice declares its EMF part as WMF; the bytes below are what counts there.)
    if (name === 'pictures.docx') assert.deepEqual(after.pictures, types);

    const pkg = await readDocx(saved[name]);
    const media = pkg.names.filter((n) => n.startsWith('word/media/') && !n.endsWith('/'));
    for (const part of media) assert.match(part, /^word\/media\/image\d+\.(?:png|jpeg|gif|bmp|tiff|wmf|emf|svg)$/, 'a sane part name');
    // The bytes of each original picture are in the new package.
    const original = await readDocx(docs[name]);
    const have = new Set(await Promise.all(media.map((m) => pkg.zip.file(m).async('base64'))));
    for (const m of original.names.filter((n) => n.startsWith('word/media/') && !n.endsWith('/'))) {
      assert.ok(have.has(await original.zip.file(m).async('base64')), `${name}: ${m} kept byte for byte`);
    }
    // Each picture keeps the size the document gave it: 1.5 by 0.75 inches.
    for (const m of pkg.document.matchAll(/<wp:extent cx="(\d+)" cy="(\d+)"\/>/g)) {
      assert.ok(Math.abs(Number(m[1]) - 1371600) < 20000 && Math.abs(Number(m[2]) - 685800) < 20000, `${name}: extent ${m[1]} x ${m[2]}`);
    }
  }
  const pages = libreOfficePages({ 'pictures-saved.docx': saved['pictures.docx'], 'pictures-lo-saved.docx': saved['lo-pictures-lo.docx'] });
  assert.ok(pages.every((n) => n >= 1), 'LibreOffice reads both');
});

test('LibreOffice templates save after an edit with their words', async () => {
  const page = await openViewer();
  for (const name of Object.keys(docs).filter((n) => !/^(?:lo-)?(?:rich|pictures)/.test(n))) {
    const saved = await editAndSave(page, name);
    const after = pythonDocxRead(saved);
    const html = await page.evaluate(() => window.viewer.currentHtml());
    const words = (s) => s.split(/[^\p{L}\p{N}]+/u).filter((w) => w.length > 1);
    const text = [...after.paragraphs, ...after.cells].join(' ');
    const edited = await page.evaluate((h) => { const d = document.createElement('div'); d.innerHTML = h.replace(/</g, ' <'); return d.textContent; }, html);
    for (const w of words(edited)) assert.ok(text.includes(w), `${name}: "${w}" saved`);
    assert.ok(words(edited).length > 5, name);
  }
});
