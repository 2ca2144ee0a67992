// Writing PDFs with their marks, checked with qpdf, poppler's pdftoppm,
// pdftotext and pdfimages on manuals that Debian ships and qpdf's encrypted,
// rotated and cropped variants of them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';
import { open, TEST_DIST } from './harness.js';
import { buildFixtures, USER_PASSWORD, colourAt, yellow, openPdfPage } from './pdf_fixtures.js';

const PAGE = '/tests/pages/pdf_viewer.html';
let fx;
let env;
let outputs = 0;

before(async () => {
  fx = buildFixtures();
  for (const angle of [90, 180, 270]) {
    const out = join(fx.dir, `turned${angle}.pdf`);
    execFileSync('qpdf', [fx.files.three, `--rotate=+${angle}`, out]);
    fx.files[`turned${angle}`] = out;
    fx.routes[`/f/turned${angle}.pdf`] = { body: readFileSync(out), type: 'application/pdf' };
  }
  // Page 1 cropped to a box away from the origin.
  const qdf = join(fx.dir, 'cropped.qdf');
  execFileSync('qpdf', ['--qdf', '--object-streams=disable', '--empty', '--pages', fx.files.bzip2, '1', '--', qdf]);
  const cropped = readFileSync(qdf, 'latin1').replace(/\/MediaBox \[/, '/CropBox [100 150 512 692]\n  /MediaBox [');
  writeFileSync(qdf, cropped, 'latin1');
  fx.files.cropped = join(fx.dir, 'cropped.pdf');
  const rebuilt = spawnSync('qpdf', [qdf, fx.files.cropped]); // 3: rebuilt with warnings (the offsets moved)
  assert.ok(rebuilt.status === 0 || rebuilt.status === 3, String(rebuilt.stderr));
  fx.routes['/f/cropped.pdf'] = { body: readFileSync(fx.files.cropped), type: 'application/pdf' };
  env = await open(TEST_DIST, fx.routes);
});

after(async () => {
  await env?.close();
  fx?.cleanup();
});

const openDoc = (name, password) => openPdfPage(env, PAGE, { file: name, password });

/** The viewer's PDF bytes, written to a file of their own. */
async function savedPdf(page) {
  const b64 = await page.evaluate(async () => {
    const bytes = await window.pdfTest.viewer.exportAs('pdf');
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(bin);
  });
  const file = join(fx.dir, `out-${++outputs}.pdf`);
  writeFileSync(file, Buffer.from(b64, 'base64'));
  return file;
}

function qpdfCheck(file) {
  const r = spawnSync('qpdf', ['--check', file], { encoding: 'utf8' });
  assert.equal(r.status, 0, `qpdf --check ${file}: ${r.stdout}${r.stderr}`);
}

const text = (file, ...args) => execFileSync('pdftotext', [...args, file, '-'], { encoding: 'utf8' });

async function pageBox(page, n = 1) {
  return page.evaluate((k) => {
    const el = document.querySelector(`.pdf-page[data-page="${k}"]`);
    el.scrollIntoView({ block: 'center' });
    const r = el.querySelector('.pdf-overlay').getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height };
  }, n);
}

async function placeCheck(page, fx, fy) {
  await page.click('[data-act="check-stamp"]');
  const box = await pageBox(page);
  await page.mouse.move(box.x + box.w * fx, box.y + box.h * fy);
  await page.mouse.click(box.x + box.w * fx, box.y + box.h * fy);
}

async function highlight(page, [x0, y0], [x1, y1]) {
  await page.click('[data-act="highlight"]');
  const box = await pageBox(page);
  await page.mouse.move(box.x + box.w * x0, box.y + box.h * y0);
  await page.mouse.down();
  await page.mouse.move(box.x + box.w * x1, box.y + box.h * y1, { steps: 5 });
  await page.mouse.up();
  await page.click('[data-act="highlight"]');
}


test('a save without marks gives the document\'s own bytes; two copies of one check mark embed one image', async () => {
  const page = await openDoc('bzip2');
  const same = await savedPdf(page);
  assert.ok(readFileSync(same).equals(readFileSync(fx.files.bzip2)), 'byte for byte');

  await placeCheck(page, 0.3, 0.3);
  await placeCheck(page, 0.6, 0.4);
  const marked = await savedPdf(page);
  qpdfCheck(marked);
  const images = execFileSync('pdfimages', ['-f', '1', '-l', '1', '-list', marked], { encoding: 'utf8' }).trim().split('\n').slice(2);
  const objects = new Set(images.filter((l) => /\bimage\b/.test(l)).map((l) => l.trim().split(/\s+/).slice(10, 12).join(' ')));
  assert.equal(objects.size, 1, images.join('\n'));
  assert.equal(text(marked, '-f', '1', '-l', '1'), text(fx.files.bzip2, '-f', '1', '-l', '1'), 'the text stays');
  assert.deepEqual(page.errors, []);
});

test('a highlight lands in the same displayed spot on pages of every rotation and on a page cropped off the origin', async () => {
  for (const name of ['three', 'turned90', 'turned180', 'turned270', 'cropped']) {
    const page = await openDoc(name);
    await highlight(page, [0.2, 0.3], [0.5, 0.45]);
    const file = await savedPdf(page);
    qpdfCheck(file);
    const [inside, outside, below] = colourAt(file, [[0.35, 0.375], [0.7, 0.375], [0.35, 0.55]]);
    assert.ok(yellow(inside), `${name}: inside ${inside}`);
    assert.ok(!yellow(outside) && !yellow(below), `${name}: outside ${outside}, below ${below}`);
    await page.context().close();
  }
});

test('a document opened with its password is saved whole without the encryption; an owner-only one with a mark is readable', async () => {
  const page = await openDoc('aes256', USER_PASSWORD);
  const plain = await savedPdf(page);
  qpdfCheck(plain);
  assert.match(execFileSync('qpdf', ['--show-encryption', plain], { encoding: 'utf8' }), /File is not encrypted/);
  assert.equal(text(plain), text(fx.files.aes256, '-upw', USER_PASSWORD), 'the same text');
  const ratio = readFileSync(plain).length / readFileSync(fx.files.aes256).length;
  assert.ok(ratio < 1.5, `size ${ratio.toFixed(2)} x the original`);

  const owner = await openDoc('ownerOnly');
  await highlight(owner, [0.2, 0.3], [0.5, 0.45]);
  const marked = await savedPdf(owner);
  qpdfCheck(marked);
  assert.match(execFileSync('qpdf', ['--show-encryption', marked], { encoding: 'utf8' }), /File is not encrypted/);
  assert.equal(text(marked, '-f', '2', '-l', '4'), text(fx.files.ownerOnly, '-f', '2', '-l', '4'));
  assert.ok(yellow(colourAt(marked, [[0.35, 0.375]])[0]), 'the highlight is drawn');
});

test('a save packs objects into object streams exactly when the file had them, and stays readable', async () => {
  const packed = (file) => readFileSync(file).includes('/ObjStm');
  for (const name of ['bzip2', 'three']) {
    const page = await openDoc(name);
    await placeCheck(page, 0.5, 0.3);
    const saved = await savedPdf(page);
    assert.equal(packed(saved), packed(fx.files[name]), `${name}: object streams as in the file`);
    qpdfCheck(saved);
    assert.equal(text(saved, '-f', '2', '-l', '2'), text(fx.files[name], '-f', '2', '-l', '2'), `${name}: page 2's text kept`);
    assert.deepEqual(page.errors, []);
  }
});
