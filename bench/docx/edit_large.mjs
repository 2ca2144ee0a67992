// Edit mode on a long Word document: entering it (the document converted
// to the editor's HTML), a key press until the frame that shows it, and
// leaving it after that change (the DOCX regenerated and laid out again),
// with the page's memory in edit mode, beside LibreOffice converting the
// same file to PDF (`soffice --headless --convert-to pdf`, start-up
// included), in one run. Goals: entering and leaving each under a quarter
// of LibreOffice's conversion, a key press under 50 ms.
//
//   ORVANTILE_OUT_DIR=/tmp/bench-dist npx vite build --mode test
//   ORVANTILE_TEST_DIST=/tmp/bench-dist node bench/docx/edit_large.mjs [--pages 300] [--runs 3]
//
// The document is written by python3-docx (tests/fixtures/word_docs.py
// big): each page a heading, three paragraphs of mixed Chinese and
// English, a 4 x 4 table and the same 200 KB photograph, in the Word
// viewer's test page in headless Chromium.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { open, TEST_DIST } from '../../tests/browser/harness.js';
import { median, mib, ms, pageMemory } from '../lib/measure.mjs';
import { sofficeRuns } from '../lib/soffice.mjs';

const { values: opts } = parseArgs({
  options: { pages: { type: 'string', default: '300' }, runs: { type: 'string', default: '3' } },
});
const PAGES = Number(opts.pages);
const RUNS = Number(opts.runs);
const ROOT = resolve(import.meta.dirname, '../..');
const KEY_GOAL = 50;

if (!existsSync('/usr/bin/soffice')) throw new Error('LibreOffice is missing: bash scripts/setup.sh installs it');

const dir = mkdtempSync(join(tmpdir(), 'orvantile-bench-edit-'));
try {
  const picture = join(dir, 'photo.png');
  execFileSync('convert', ['-size', '320x240', '-seed', '7', 'plasma:fractal', '-depth', '8', picture]);
  const doc = join(dir, 'large.docx');
  execFileSync('/usr/bin/python3', [join(ROOT, 'tests/fixtures/word_docs.py'), 'big', doc, String(PAGES), picture]);
  const bytes = readFileSync(doc);

  const peer = await sofficeRuns(doc, dir, RUNS);
  const loPages = Number(execFileSync('pdfinfo', [join(dir, 'large.pdf')], { encoding: 'utf8' }).match(/^Pages:\s+(\d+)/m)[1]);
  console.log(`document: ${PAGES} sections of text, a table and a ${(readFileSync(picture).length / 2 ** 10).toFixed(0)} KiB picture each, ` +
    `${(bytes.length / 2 ** 20).toFixed(1)} MiB; LibreOffice lays it out on ${loPages} pages`);

  const env = await open(TEST_DIST, { '/doc/large.docx': { body: bytes } });
  const runs = [];
  let memory = null;
  try {
    for (let run = 0; run < RUNS; run++) {
      const page = await env.page('/tests/pages/docx_viewer.html', { alone: true });
      await page.waitForFunction(() => window.ready === true);
      await page.evaluate(() => window.openDocx('/doc/large.docx', 'large.docx'));
      const enter = await page.evaluate(async () => {
        const t0 = performance.now();
        await window.viewer.setEditing(true);
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return performance.now() - t0;
      });
      // A key press in the middle of the document, timed from the key's event to the next frame.
      await page.evaluate(() => {
        const paras = document.querySelectorAll('.rt-page p');
        const p = paras[Math.floor(paras.length / 2)];
        p.scrollIntoView();
        const range = document.createRange();
        range.selectNodeContents(p);
        range.collapse(false);
        getSelection().removeAllRanges();
        getSelection().addRange(range);
        window.keyTimes = [];
        document.querySelector('.rt-page').addEventListener('keydown', (e) => {
          const start = e.timeStamp;
          requestAnimationFrame(() => setTimeout(() => window.keyTimes.push(performance.now() - start), 0));
        });
      });
      for (let k = 0; k < 10; k++) {
        await page.keyboard.press('x');
        await page.waitForFunction((n) => window.keyTimes.length > n, k);
      }
      const keys = await page.evaluate(() => window.keyTimes);
      if (run === RUNS - 1) memory = await pageMemory(page);
      const leave = await page.evaluate(async () => {
        const t0 = performance.now();
        await window.viewer.setEditing(false);
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return { ms: performance.now() - t0, info: window.viewer.info() };
      });
      if (page.errors.length) throw page.errors[0];
      runs.push({ enter, key: median(keys), keyMax: Math.max(...keys), leave: leave.ms, info: leave.info });
      await page.context().close();
    }
  } finally {
    await env.close();
  }

  const lo = median(peer.map((p) => p.ms));
  const enter = median(runs.map((r) => r.enter));
  const leave = median(runs.map((r) => r.leave));
  const key = median(runs.map((r) => r.key));
  const verdict = (ok) => (ok ? 'meets the goal' : 'MISSES the goal');
  console.log('\nedit mode (median of %d runs)', RUNS);
  console.log(`  soffice --convert-to pdf      ${ms(lo)}   (start-up, layout of every page and PDF writing)`);
  console.log(`  entering edit mode            ${ms(enter)}   ${(enter / lo).toFixed(2)} x soffice (goal under 0.25: ${verdict(enter / lo < 0.25)})`);
  console.log(`  key press to its frame        ${ms(key)}   worst ${Math.max(...runs.map((r) => r.keyMax)).toFixed(0)} ms (goal under ${KEY_GOAL} ms: ${verdict(key < KEY_GOAL)})`);
  console.log(`  leaving edit mode, changed    ${ms(leave)}   ${(leave / lo).toFixed(2)} x soffice (goal under 0.25: ${verdict(leave / lo < 0.25)})   status: ${runs.at(-1).info}`);
  console.log('\nmemory in edit mode');
  console.log(`  soffice, highest resident     ${mib(median(peer.map((p) => p.peak)))}`);
  console.log(`  Orvantile                     ${mib(memory.rss)}   (renderer processes, resident), JS heap ${mib(memory.heap).trim()}, ${memory.nodes} DOM nodes`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
