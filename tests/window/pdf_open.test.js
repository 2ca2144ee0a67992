// A PDF named on the command line opens in the real window and shows its
// first page as poppler draws it, also when its text is in a standard font
// that the file does not embed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, StandardFonts } from '@cantoo/pdf-lib';
import { startApp } from './harness.js';
import { MANUALS, popplerPages, popplerGray, likeness } from '../browser/pdf_fixtures.js';

let app;
let dir;
let file;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'orvantile-pdf-window-'));
  file = join(dir, 'bzip2 manual.pdf');
  writeFileSync(file, gunzipSync(readFileSync(MANUALS.bzip2)));
  app = await startApp({ cwd: dir, args: [file] });
});

after(async () => {
  await app?.close();
  rmSync(dir, { recursive: true, force: true });
});

test('the PDF given on the command line opens with its first page drawn like poppler draws it', async () => {
  await app.waitFor(() => !!document.querySelector('.pdf-page[data-page="1"][data-state="drawn"]'), { timeout: 90_000 });
  await app.waitFor(() => window.__orvantile?.W.tabs.length === 1);
  // The tab shows once page 1 is drawn; the other pages' boxes follow.
  await app.execute(() => window.__orvantile.W.tabs[0].viewer.whenIdle());
  const count = popplerPages(file).length;
  const shown = await app.execute(() => ({
    pages: document.querySelectorAll('.pdf-page').length,
    count: document.querySelector('.pdf-page-cnt').textContent,
    status: document.getElementById('statusbar').textContent,
  }));
  assert.equal(shown.pages, count);
  assert.equal(shown.count, String(count));
  assert.match(shown.status, new RegExp(`第 1 / ${count} 頁`));

  const picture = await firstPageOf(0);
  const like = likeness(picture, popplerGray(file, 1, picture.width, picture.height), 4);
  assert.ok(like > 0.85, `likeness to poppler's page 1: ${like}`);
  assert.ok(likeness(picture, popplerGray(file, 2, picture.width, picture.height), 4) < 0.6, 'and unlike its page 2');
});

test('right after opening, PageDown scrolls the document: the shown tab has the keyboard', async () => {
  await app.waitFor(() => window.__orvantile?.W.tabs.length === 1 && document.getElementById('loading').hidden, { timeout: 90_000 });
  const before = await app.execute(() => window.__orvantile.W.tabs[0].hostEl.querySelector('.pdf-scroll').scrollTop);
  const PAGE_DOWN = '\uE00F';
  await app.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: PAGE_DOWN }, { type: 'keyUp', value: PAGE_DOWN }] }] });
  const after = await app.waitFor((b) => {
    const top = window.__orvantile.W.tabs[0].hostEl.querySelector('.pdf-scroll').scrollTop;
    return top > b && top;
  }, { args: [before] });
  assert.ok(after > before);
});

test('standard Helvetica that pdf-lib does not embed shows its text, as poppler draws it', async () => {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([595.28, 841.89]);
  for (let i = 0; i < 18; i++) page.drawText(`Line ${i + 1}: The quick brown fox jumps over the lazy dog.`, { x: 48, y: 790 - i * 40, size: 20, font });
  const helvetica = join(dir, 'helvetica.pdf');
  writeFileSync(helvetica, await doc.save());
  // Into this window's workspace as the shell opens any document's bytes.
  const opened = await app.execute(async (b64) => {
    const data = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    return window.__orvantile.loadDocument({ name: 'helvetica.pdf', path: null, data }, {});
  }, readFileSync(helvetica).toString('base64'));
  assert.equal(opened, true);
  await app.waitFor(() => {
    const tab = window.__orvantile?.W.tabs.find((t) => t.name === 'helvetica.pdf');
    return !!tab?.hostEl.querySelector('.pdf-page[data-page="1"][data-state="drawn"]');
  }, { timeout: 90_000 });
  const picture = await firstPageOf(1);
  const ink = picture.data.filter((v) => v < 160).length / picture.data.length;
  assert.ok(ink > 0.02, `ink on ${(ink * 100).toFixed(2)} % of the page`);
  const like = likeness(picture, popplerGray(helvetica, 1, picture.width, picture.height), 4);
  assert.ok(like > 0.85, `likeness to poppler: ${like}`);
});

/** Real pointer input through WebDriver: a press-drag-release along `points` (viewport coordinates). */
function pointerPath(points) {
  const [first, ...rest] = points.map(([x, y]) => ({ type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport', duration: 50 }));
  const actions = [first, { type: 'pointerDown', button: 0 }, ...rest, { type: 'pointerUp', button: 0 }];
  return app.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
}

test('a signature drawn and placed with the mouse, then undone and redone with the keyboard', async () => {
  await app.execute(() => document.querySelector('#tabbar .doc-tab[data-tid]')?.click());
  await app.waitFor(() => !!document.querySelector('.doc-pane:not([hidden]) .pdf-page[data-page="1"][data-state="drawn"]'));
  await app.click(await app.find('.doc-pane:not([hidden]) [data-act="sign"]'));
  await app.waitFor(() => !!document.querySelector('.modal .sig-pad'));
  const pad = await app.execute(() => { const r = document.querySelector('.sig-pad').getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
  await pointerPath([[pad.x + pad.w * 0.2, pad.y + pad.h * 0.4], [pad.x + pad.w * 0.4, pad.y + pad.h * 0.7], [pad.x + pad.w * 0.6, pad.y + pad.h * 0.3]]);
  await app.click(await app.find('.modal-foot .btn.primary'));
  await app.waitFor(() => !document.querySelector('.modal') && !document.querySelector('.doc-pane:not([hidden]) .pdf-tool-banner').hidden);
  const spot = await app.execute(() => {
    const r = document.querySelector('.doc-pane:not([hidden]) .pdf-page[data-page="1"] .pdf-overlay').getBoundingClientRect();
    const s = document.querySelector('.doc-pane:not([hidden]) .pdf-scroll').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: Math.max(r.top, s.top) + 150, top: r.top, h: r.height };
  });
  await pointerPath([[spot.x - 20, spot.y - 20], [spot.x, spot.y]]);
  const placed = await app.execute(() => [...document.querySelectorAll('.doc-pane:not([hidden]) .pdf-item')].map((e) => ({
    kind: e.className, top: parseFloat(e.style.top), height: parseFloat(e.style.height),
  })));
  assert.equal(placed.length, 1);
  assert.match(placed[0].kind, /kind-image/);
  // Placed where the button went down, not where it came up.
  const centre = (placed[0].top + placed[0].height / 2) / 100;
  assert.ok(Math.abs(centre - (spot.y - 20 - spot.top) / spot.h) < 0.01, `centred on the press: ${centre}`);
  assert.match(await app.execute(() => document.getElementById('statusbar').textContent), /已加 1 個簽名\/標記/);

  const keys = (...chord) => app.cmd('POST', '/actions', { actions: [{
    type: 'key', id: 'keyboard',
    actions: [...chord.map((k) => ({ type: 'keyDown', value: k })), ...chord.reverse().map((k) => ({ type: 'keyUp', value: k }))],
  }] });
  await keys('\uE009', 'z');
  await app.waitFor(() => document.querySelectorAll('.doc-pane:not([hidden]) .pdf-item').length === 0);
  await keys('\uE009', 'y');
  await app.waitFor(() => document.querySelectorAll('.doc-pane:not([hidden]) .pdf-item').length === 1);
  await app.execute(() => localStorage.removeItem('orvantile.saved_sig'));
});

/** Page 1 of the tab at `index`, drawn, a quarter of its size, as grey values. */
async function firstPageOf(index) {
  const ours = await app.execute((i) => {
    const canvas = window.__orvantile.W.tabs[i].hostEl.querySelector('.pdf-page[data-page="1"] canvas');
    const small = document.createElement('canvas');
    small.width = Math.floor(canvas.width / 4);
    small.height = Math.floor(canvas.height / 4);
    const ctx = small.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, small.width, small.height);
    ctx.drawImage(canvas, 0, 0, small.width, small.height);
    const { data } = ctx.getImageData(0, 0, small.width, small.height);
    const grey = [];
    for (let j = 0; j < data.length; j += 4) grey.push(Math.round(0.299 * data[j] + 0.587 * data[j + 1] + 0.114 * data[j + 2]));
    return { width: small.width, height: small.height, grey };
  }, index);
  return { width: ours.width, height: ours.height, data: Uint8Array.from(ours.grey) };
}
