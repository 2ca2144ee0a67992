// Opening a long Word 97-2003 document and a long PowerPoint 97-2003 deck:
// time from `loadDocument` to the text shown, beside antiword and catppt
// reading the same files, in one run.
//
//   ORVANTILE_OUT_DIR=/tmp/bench-dist npx vite build --mode test
//   ORVANTILE_TEST_DIST=/tmp/bench-dist node bench/legacy/open_large.mjs [--pages 100] [--slides 100] [--runs 5]
//
// The files are LibreOffice's: a document that python3-docx writes
// (tests/fixtures/legacy_docs.py big: each page a heading, six paragraphs
// of mixed Chinese and English and a 4 x 4 table) saved as .doc, and a
// deck of its own flat format (a title and three points a slide) saved as
// .ppt. The page is the real one (the shell's `loadDocument`, bytes
// already in the page) in headless Chromium; the first open of a run also
// loads the viewer module, so each file is opened a second time as well.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { open, TEST_DIST } from '../../tests/browser/harness.js';
import { legacyFixtures } from '../../tests/fixtures/legacy_files.js';
import { median, ms } from '../lib/measure.mjs';

const { values: opts } = parseArgs({
  options: {
    pages: { type: 'string', default: '100' },
    slides: { type: 'string', default: '100' },
    runs: { type: 'string', default: '5' },
  },
});
const PAGES = Number(opts.pages);
const SLIDES = Number(opts.slides);
const RUNS = Number(opts.runs);

/** Wall time of one run of a command, in ms, and what it printed. */
function timed(command, args) {
  const t0 = process.hrtime.bigint();
  const out = execFileSync(command, args, { encoding: 'utf8', maxBuffer: 1 << 28 });
  return { ms: Number(process.hrtime.bigint() - t0) / 1e6, out };
}

const fx = legacyFixtures();
try {
  const { 'large.doc': doc } = fx.docs([{ kind: 'big', name: 'large.doc', args: [PAGES] }]);
  const slides = Array.from({ length: SLIDES }, (_, i) => ({
    title: `Slide ${i + 1} 第 ${i + 1} 張`,
    body: [`Point one of slide ${i + 1}`, '敏捷的棕色狐狸跳過了懶狗。', 'The quick brown fox jumps over the lazy dog.'],
  }));
  const { 'large.ppt': ppt } = fx.decks([{ name: 'large.ppt', slides }]);
  const files = { doc: readFileSync(doc), ppt: readFileSync(ppt) };
  console.log(`document: ${PAGES} pages, ${(files.doc.length / 2 ** 10).toFixed(0)} KiB; deck: ${SLIDES} slides, ${(files.ppt.length / 2 ** 10).toFixed(0)} KiB`);

  const peers = { doc: [], ppt: [] };
  timed('antiword', [doc]);
  timed('catppt', [ppt]);
  for (let i = 0; i < RUNS; i++) {
    peers.doc.push(timed('antiword', ['-m', 'UTF-8.txt', doc]));
    peers.ppt.push(timed('catppt', ['-d', 'utf-8', ppt]));
  }

  const env = await open(TEST_DIST, {
    '/bench/large.doc': { body: files.doc },
    '/bench/large.ppt': { body: files.ppt },
  });
  const runs = [];
  try {
    for (let run = 0; run < RUNS; run++) {
      const page = await env.page('/web/index.html');
      await page.waitForFunction(() => window.__orvantile);
      const result = {};
      for (const [key, name, shown] of [
        ['doc', 'large.doc', '.rt-page.readonly'], ['ppt', 'large.ppt', '.ppt-text'],
        ['doc again', 'large.doc', '.rt-page.readonly'], ['ppt again', 'large.ppt', '.ppt-text'],
      ]) {
        await page.evaluate(async (n) => { window.benchBytes = await (await fetch(`/bench/${n}`)).arrayBuffer(); }, name);
        result[key] = await page.evaluate(async ([n, css]) => {
          const t0 = performance.now();
          const ok = await window.__orvantile.loadDocument({ name: n, path: null, data: window.benchBytes.slice(0) }, {});
          const tab = window.__orvantile.W.tabs.at(-1);
          if (!ok || !tab.hostEl.querySelector(css)) throw new Error(`${n} did not open`);
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          return { ms: performance.now() - t0, info: tab.viewer.info(), chars: tab.hostEl.querySelector(css).textContent.length };
        }, [name, shown]);
      }
      runs.push(result);
      await page.context().close();
    }
  } finally {
    await env.close();
  }

  const row = (label, ours, peer, peerName) =>
    console.log(`  ${label.padEnd(28)} ${ms(ours)}   ${peerName} ${ms(peer).trim()}   ${(ours / peer).toFixed(2)} x ${peerName}`);
  console.log('\nfrom loadDocument to the text shown (median of %d runs)', RUNS);
  const of = (key) => median(runs.map((r) => r[key].ms));
  const antiword = median(peers.doc.map((p) => p.ms));
  const catppt = median(peers.ppt.map((p) => p.ms));
  row('.doc, first in the page', of('doc'), antiword, 'antiword');
  row('.doc, opened again', of('doc again'), antiword, 'antiword');
  row('.ppt, after the .doc', of('ppt'), catppt, 'catppt');
  row('.ppt, opened again', of('ppt again'), catppt, 'catppt');
  const last = runs.at(-1);
  console.log(`  shown: ${last.doc.chars} characters of the document (antiword: ${peers.doc.at(-1).out.length}); ` +
    `${last.ppt.info}, ${last.ppt.chars} characters (catppt: ${peers.ppt.at(-1).out.length}; it finds no text in LibreOffice's decks)`);
} finally {
  fx.close();
}
