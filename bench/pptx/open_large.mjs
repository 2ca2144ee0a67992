// Opening a long presentation: time from `loadDocument` to the first slide
// shown and to every slide drawn (pictures decoded), and the page's memory
// after opening, beside LibreOffice converting the same file to PDF
// (`soffice --headless --convert-to pdf`, its start-up included), in one run.
//
//   ORVANTILE_OUT_DIR=/tmp/bench-dist npx vite build --mode test
//   ORVANTILE_TEST_DIST=/tmp/bench-dist node bench/pptx/open_large.mjs [--slides 100] [--runs 5]
//
// The deck is written by LibreOffice Impress from tests/fixtures/slide_decks.py
// (large): each slide two lines of text and a picture. The page is the real
// one (the shell's `loadDocument`, bytes already in the page) in headless
// Chromium.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { open, TEST_DIST } from '../../tests/browser/harness.js';
import { deckDir } from '../../tests/browser/pptx_fixtures.js';
import { median, mib, ms, pageMemory, pageWithDocument } from '../lib/measure.mjs';
import { sofficeRuns } from '../lib/soffice.mjs';

const { values: opts } = parseArgs({
  options: { slides: { type: 'string', default: '100' }, runs: { type: 'string', default: '5' } },
});
const SLIDES = Number(opts.slides);
const RUNS = Number(opts.runs);

const fx = deckDir();
try {
  const { large: bytes } = fx.make({ large: ['large', SLIDES] });
  const doc = join(fx.dir, 'large.pptx');

  const peer = await sofficeRuns(doc, fx.dir, RUNS);
  const loPages = Number(execFileSync('pdfinfo', [join(fx.dir, 'large.pdf')], { encoding: 'utf8' }).match(/^Pages:\s+(\d+)/m)[1]);
  console.log(`presentation: ${SLIDES} slides of text and a picture, ${(bytes.length / 2 ** 10).toFixed(0)} KiB; LibreOffice writes ${loPages} pages`);

  const env = await open(TEST_DIST, { '/bench/large.pptx': { body: bytes } });
  const runs = [];
  let memory = null;
  try {
    for (let run = 0; run < RUNS; run++) {
      const page = await pageWithDocument(env, '/bench/large.pptx');
      const t = await page.evaluate(async () => {
        const marks = {};
        const t0 = performance.now();
        const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        // The library draws every slide in one go; the first one counts as
        // shown at the first frame after it is in the page with its pictures.
        const firstShown = new Promise((resolve) => {
          const seen = new MutationObserver(() => {
            const slide = document.querySelector('.pptx-preview-slide-wrapper');
            if (!slide) return;
            seen.disconnect();
            marks.firstInPage = performance.now() - t0;
            Promise.all([...slide.querySelectorAll('img')].map((i) => i.decode().catch(() => {})))
              .then(frame).then(() => resolve(performance.now() - t0));
          });
          seen.observe(document.body, { subtree: true, childList: true });
        });
        const ok = await window.__orvantile.loadDocument({ name: 'large.pptx', path: null, data: window.benchBytes.slice(0) }, {});
        marks.loaded = performance.now() - t0;
        marks.first = await firstShown;
        const tab = window.__orvantile.W.tabs.at(-1);
        await Promise.all([...tab.hostEl.querySelectorAll('.pptx-preview-slide-wrapper img')].map((i) => i.decode().catch(() => {})));
        await frame();
        marks.all = performance.now() - t0;
        return {
          ok, info: tab.viewer.info(), nodes: tab.hostEl.querySelectorAll('*').length,
          slides: tab.hostEl.querySelectorAll('.pptx-preview-slide-wrapper').length, ...marks,
        };
      });
      if (!t.ok || t.slides !== SLIDES) throw new Error(`the presentation did not open: ${JSON.stringify(t)}`);
      runs.push(t);
      if (run === RUNS - 1) memory = await pageMemory(page);
      await page.context().close();
    }
  } finally {
    await env.close();
  }

  const lo = median(peer.map((p) => p.ms));
  const loPeak = median(peer.map((p) => p.peak));
  const row = (label, x, note = '') => console.log(`  ${label.padEnd(36)}${ms(x)}   ${(x / lo).toFixed(2)} x soffice${note}`);
  console.log('\nopening (median of %d runs)', RUNS);
  console.log(`  ${'soffice --convert-to pdf'.padEnd(36)}${ms(lo)}   (start-up, every slide drawn and written)`);
  row('Orvantile, first slide in the page', median(runs.map((r) => r.firstInPage)));
  row('Orvantile, viewer handed over', median(runs.map((r) => r.loaded)), `   status: ${runs.at(-1).info}`);
  row('Orvantile, first slide shown', median(runs.map((r) => r.first)));
  row('Orvantile, all slides drawn', median(runs.map((r) => r.all)));
  console.log('\nmemory');
  console.log(`  ${'soffice, highest resident'.padEnd(36)}${mib(loPeak)}`);
  console.log(`  ${'Orvantile after opening'.padEnd(36)}${mib(memory.rss)}   (renderer processes, resident)  ${(memory.rss / loPeak).toFixed(2)} x soffice`);
  console.log(`    JS heap ${mib(memory.heap).trim()}, ${memory.nodes} DOM nodes in the page, ${runs.at(-1).nodes} in the presentation's view`);
} finally {
  fx.close();
}
