// A presentation named on the command line opens in the real window
// (WebKitGTK) with every slide drawn: its text, its chart and its pictures.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.js';
import { deckDir } from '../browser/pptx_fixtures.js';

let fx;
let app;

before(async () => {
  fx = deckDir();
  fx.make({ 'sales deck': ['media'] });
  app = await startApp({ cwd: fx.dir, args: ['sales deck.pptx'] });
});

after(async () => {
  await app?.close();
  fx?.close();
});

test('the presentation given on the command line shows its slides, chart and pictures included', async () => {
  await app.waitFor(() => window.__orvantile?.W.tabs.length === 1 && document.querySelectorAll('.pptx-preview-slide-wrapper').length === 2,
    { timeout: 90_000 });
  // The chart is drawn after the slides, the pictures decode on their own.
  await app.waitFor(() => document.querySelectorAll('.pptx-preview-slide-wrapper-0 svg rect, .pptx-preview-slide-wrapper-0 svg path').length > 5
    && [...document.querySelectorAll('.pptx-preview-slide-wrapper img')].every((i) => i.complete && i.naturalWidth > 0), { timeout: 60_000 });
  const shown = await app.execute(() => ({
    slides: [...document.querySelectorAll('.pptx-preview-slide-wrapper')].map((s) => {
      const r = s.getBoundingClientRect();
      return { w: Math.round(r.width), h: Math.round(r.height), text: s.innerText.split('\n')[0].trim() };
    }),
    pictures: document.querySelectorAll('.pptx-preview-slide-wrapper-1 img').length,
    status: document.getElementById('statusbar').textContent,
  }));
  assert.deepEqual(shown.slides, [{ w: 960, h: 540, text: 'Sales by Region' }, { w: 960, h: 540, text: 'Pictures' }]);
  assert.equal(shown.pictures, 2);
  assert.match(shown.status, /PowerPoint 簡報/);
  assert.match(shown.status, /2 張投影片/);
});
