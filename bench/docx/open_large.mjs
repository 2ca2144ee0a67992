// Opening a long Word document: time from `loadDocument` to the first
// laid-out page and to the viewer handed over, and the page's memory after
// opening, beside LibreOffice converting the same file to PDF
// (`soffice --headless --convert-to pdf`, its start-up included), in one run.
//
//   ORVANTILE_OUT_DIR=/tmp/bench-dist npx vite build --mode test
//   ORVANTILE_TEST_DIST=/tmp/bench-dist node bench/docx/open_large.mjs [--pages 100] [--runs 5]
//
// The document is written by python3-docx (tests/fixtures/word_docs.py big):
// each page a heading, three paragraphs of mixed Chinese and English, a
// 4 x 4 table and a picture. The page is the real one (the shell's
// `loadDocument`, bytes already in the page) in headless Chromium.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { open, TEST_DIST } from '../../tests/browser/harness.js';
import { median, mib, ms, pageMemory, pageWithDocument } from '../lib/measure.mjs';
import { sofficeRuns } from '../lib/soffice.mjs';

const { values: opts } = parseArgs({
  options: { pages: { type: 'string', default: '100' }, runs: { type: 'string', default: '5' } },
});
const PAGES = Number(opts.pages);
const RUNS = Number(opts.runs);
const ROOT = resolve(import.meta.dirname, '../..');

if (!existsSync('/usr/bin/soffice')) throw new Error('LibreOffice is missing: bash scripts/setup.sh installs it');

const dir = mkdtempSync(join(tmpdir(), 'orvantile-bench-docx-'));
try {
  const doc = join(dir, 'large.docx');
  execFileSync('/usr/bin/python3', [join(ROOT, 'tests/fixtures/word_docs.py'), 'big', doc, String(PAGES)]);
  const bytes = readFileSync(doc);

  const peer = await sofficeRuns(doc, dir, RUNS);
  const loPages = Number(execFileSync('pdfinfo', [join(dir, 'large.pdf')], { encoding: 'utf8' }).match(/^Pages:\s+(\d+)/m)[1]);
  console.log(`document: ${PAGES} sections of text, a table and a picture, ${(bytes.length / 2 ** 10).toFixed(0)} KiB; LibreOffice lays it out on ${loPages} pages`);

  const env = await open(TEST_DIST, { '/bench/large.docx': { body: bytes } });
  const runs = [];
  let memory = null;
  try {
    for (let run = 0; run < RUNS; run++) {
      const page = await pageWithDocument(env, '/bench/large.docx');
      const t = await page.evaluate(async () => {
        const marks = {};
        const t0 = performance.now();
        const seen = new MutationObserver(() => {
          if (!marks.first && document.querySelector('.docx-view section.docx')) marks.first = performance.now() - t0;
        });
        seen.observe(document.body, { subtree: true, childList: true });
        const ok = await window.__orvantile.loadDocument({ name: 'large.docx', path: null, data: window.benchBytes.slice(0) }, {});
        marks.loaded = performance.now() - t0;
        seen.disconnect();
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        marks.painted = performance.now() - t0;
        const tab = window.__orvantile.W.tabs.at(-1);
        return { ok, info: tab.viewer.info(), nodes: tab.hostEl.querySelectorAll('*').length, ...marks };
      });
      if (!t.ok) throw new Error('the document did not open');
      runs.push(t);
      if (run === RUNS - 1) memory = await pageMemory(page);
      await page.context().close();
    }
  } finally {
    await env.close();
  }

  const first = median(runs.map((r) => r.first));
  const loaded = median(runs.map((r) => r.loaded));
  const painted = median(runs.map((r) => r.painted));
  const lo = median(peer.map((p) => p.ms));
  const loPeak = median(peer.map((p) => p.peak));
  console.log('\nopening (median of %d runs)', RUNS);
  console.log(`  soffice --convert-to pdf      ${ms(lo)}   (start-up, layout of every page and PDF writing)`);
  console.log(`  Orvantile, first page laid out ${ms(first).trim().padStart(7)}   ${(first / lo).toFixed(2)} x soffice`);
  console.log(`  Orvantile, viewer handed over ${ms(loaded)}   status: ${runs.at(-1).info}`);
  console.log(`  Orvantile, first frame shown  ${ms(painted)}   ${(painted / lo).toFixed(2)} x soffice`);
  console.log('\nmemory');
  console.log(`  soffice, highest resident     ${mib(loPeak)}`);
  console.log(`  Orvantile after opening       ${mib(memory.rss)}   (renderer processes, resident)  ${(memory.rss / loPeak).toFixed(2)} x soffice`);
  console.log(`    JS heap ${mib(memory.heap).trim()}, ${memory.nodes} DOM nodes in the page, ${runs.at(-1).nodes} in the document's view`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
