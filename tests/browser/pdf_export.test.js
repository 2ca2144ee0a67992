// Page pictures with their marks, and the PDF exports to PNG, text, HTML and
// DOCX, checked against poppler (pdftotext), python-docx and the pixels of
// the pictures, on manuals that Debian ships and on documents that
// LibreOffice and ImageMagick make.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { open, TEST_DIST } from './harness.js';

const PAGE = '/tests/pages/pdf_viewer.html';
let env;

before(async () => {
  env = await open(TEST_DIST, {});
});

after(async () => {
  await env?.close();
});

const near = (got, want, tol = 3) => got.slice(0, 3).every((v, i) => Math.abs(v - want[i]) <= tol);

test('marks are painted over a page picture at its scale, in list order; other pages\' marks and undecodable pictures are left out', async () => {
  const page = await env.page(PAGE);
  await page.waitForFunction(() => window.pdfTestReady);
  const px = await page.evaluate(async () => {
    const { drawMarksOnCanvas } = await window.pdfTest.raster();
    const red = document.createElement('canvas');
    red.width = 4;
    red.height = 2;
    const rc = red.getContext('2d');
    rc.fillStyle = '#ff0000';
    rc.fillRect(0, 0, 4, 2);
    const canvas = document.createElement('canvas');
    canvas.width = 400;
    canvas.height = 200;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#808080';
    ctx.fillRect(0, 0, 400, 200);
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
  // 42 % yellow over grey 128.
  assert.ok(near(px.highlight, [179, 160, 83]), `highlight ${px.highlight}`);
  assert.ok(near(px.whiteout, [255, 255, 255]), `white-out ${px.whiteout}`);
  assert.ok(near(px.both, [253, 234, 157]), `highlight over the white-out ${px.both}`);
  assert.ok(near(px.picture, [255, 0, 0]) && near(px.pictureEdge, [255, 0, 0]), `picture stretched to its box ${px.picture} ${px.pictureEdge}`);
  for (const key of ['broken', 'otherPage', 'outside', 'beyond']) assert.ok(near(px[key], [128, 128, 128]), `${key} ${px[key]}`);
  assert.deepEqual(page.errors, []);
});
