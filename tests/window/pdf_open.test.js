// A PDF named on the command line opens in the real window and shows its
// first page as poppler draws it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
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
  const count = popplerPages(file).length;
  const shown = await app.execute(() => ({
    pages: document.querySelectorAll('.pdf-page').length,
    count: document.querySelector('.pdf-page-cnt').textContent,
    status: document.getElementById('statusbar').textContent,
  }));
  assert.equal(shown.pages, count);
  assert.equal(shown.count, String(count));
  assert.match(shown.status, new RegExp(`第 1 / ${count} 頁`));

  // The drawn canvas, a quarter of its size, as grey values.
  const ours = await app.execute(() => {
    const canvas = document.querySelector('.pdf-page[data-page="1"] canvas');
    const small = document.createElement('canvas');
    small.width = Math.floor(canvas.width / 4);
    small.height = Math.floor(canvas.height / 4);
    const ctx = small.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, small.width, small.height);
    ctx.drawImage(canvas, 0, 0, small.width, small.height);
    const { data } = ctx.getImageData(0, 0, small.width, small.height);
    const grey = [];
    for (let i = 0; i < data.length; i += 4) grey.push(Math.round(0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2]));
    return { width: small.width, height: small.height, grey };
  });
  const picture = { width: ours.width, height: ours.height, data: Uint8Array.from(ours.grey) };
  const like = likeness(picture, popplerGray(file, 1, ours.width, ours.height), 4);
  assert.ok(like > 0.85, `likeness to poppler's page 1: ${like}`);
  assert.ok(likeness(picture, popplerGray(file, 2, ours.width, ours.height), 4) < 0.6, 'and unlike its page 2');
});
