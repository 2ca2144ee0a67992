// Opening documents of many small pages: the time from `loadDocument` to the
// viewer handed over and to an idle viewer, for 2,000, 5,000 and 20,000
// pages, beside poppler's `pdfinfo` reading every page's size of the same
// files in the same run. Opening should grow with the page count, not with
// its square: the time per page should stay about the same. A one-page
// document opens first in each run, so the viewer's modules are loaded.
//
//   ORVANTILE_OUT_DIR=/tmp/bench-dist npx vite build --mode test
//   ORVANTILE_TEST_DIST=/tmp/bench-dist node bench/pdf/open_many.mjs [--sizes 2000,5000,20000] [--runs 3]
//
// The pages are page 1 of the bzip2 manual (Debian's bzip2-doc) repeated
// with qpdf, which writes them as one flat page tree, as most writers do.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { tmpdir, loadavg, cpus } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { TEST_DIST } from '../../tests/browser/harness.js';
import { median, ms } from '../lib/measure.mjs';
import { timeInQuietPage } from '../lib/quiet_page.mjs';

const { values: opts } = parseArgs({
  options: { sizes: { type: 'string', default: '2000,5000,20000' }, runs: { type: 'string', default: '3' } },
});
const SIZES = opts.sizes.split(',').map(Number).sort((a, b) => a - b);
const RUNS = Number(opts.runs);
const MANUAL = '/usr/share/doc/bzip2/manual.pdf.gz';

function timeCommand(cmd, args) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = process.hrtime.bigint();
    const r = spawnSync(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'], maxBuffer: 1 << 30 });
    if (r.status !== 0) throw new Error(`${cmd} failed: ${r.stderr}`);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return median(times);
}

/** `count` copies of the one-page file `one`, built by doubling so that qpdf's own time stays small. */
function repeated(dir, one, count) {
  let have = join(dir, 'p1.pdf');
  writeFileSync(have, readFileSync(one));
  let pages = 1;
  const parts = [];
  for (let bit = 1; bit <= count; bit *= 2) {
    if (count & bit) parts.push(have);
    if (bit * 2 > count) break;
    const next = join(dir, `p${pages * 2}.pdf`);
    execFileSync('qpdf', ['--empty', '--pages', have, have, '--', next]);
    have = next;
    pages *= 2;
  }
  const out = join(dir, `many-${count}.pdf`);
  execFileSync('qpdf', ['--empty', '--pages', ...parts, '--', out]);
  return out;
}

/**
 * Page side: opens a one-page document first, so that loading the viewer's
 * modules is not counted, then opens the fetched bytes through the shell and
 * times the hand-over and the idle viewer.
 */
async function openTimed(warm, from) {
  const first = await (await fetch(warm)).arrayBuffer();
  if (!await window.__orvantile.loadDocument({ name: 'one.pdf', path: null, data: first }, {})) throw new Error('one.pdf did not open');
  window.__orvantile.closeTab(window.__orvantile.W.tabs.at(-1).id);
  const data = await (await fetch(from)).arrayBuffer();
  await new Promise((ok) => setTimeout(ok, 300));
  const t0 = performance.now();
  const ok = await window.__orvantile.loadDocument({ name: 'many.pdf', path: null, data }, {});
  const loaded = performance.now() - t0;
  if (!ok) throw new Error('the document did not open');
  const viewer = window.__orvantile.W.tabs.at(-1).viewer;
  await viewer.whenIdle();
  return { loaded, idle: performance.now() - t0, info: viewer.info() };
}

const dir = mkdtempSync(join(tmpdir(), 'orvantile-bench-pdf-many-'));
try {
  const manual = join(dir, 'manual.pdf');
  writeFileSync(manual, gunzipSync(readFileSync(MANUAL)));
  const one = join(dir, 'one.pdf');
  execFileSync('qpdf', ['--empty', '--pages', manual, '1', '--', one]);
  const loadBefore = loadavg().map((x) => x.toFixed(1)).join(' ');
  const rows = [];
  for (const count of SIZES) {
    const file = repeated(dir, one, count);
    const pages = Number(execFileSync('pdfinfo', [file], { encoding: 'utf8' }).match(/^Pages:\s+(\d+)/m)[1]);
    if (pages !== count) throw new Error(`${file} has ${pages} pages, not ${count}`);
    const pdfinfo = timeCommand('pdfinfo', ['-f', '1', '-l', String(count), file]);
    const runs = await timeInQuietPage(TEST_DIST, { '/bench/one.pdf': readFileSync(one), '/bench/many.pdf': readFileSync(file) },
      `(${openTimed})('/bench/one.pdf', '/bench/many.pdf')`, { runs: RUNS });
    if (!runs.every((r) => r.info === `第 1 / ${count} 頁`)) throw new Error(`status: ${runs.map((r) => r.info).join(', ')}`);
    rows.push({ count, pdfinfo, loaded: median(runs.map((r) => r.loaded)), idle: median(runs.map((r) => r.idle)) });
  }

  console.log('opening N pages of 612 x 792 pt (median of %d runs, a fresh browser each run)', RUNS);
  console.log('  pages    shown (handed over)   idle        µs per page   pdfinfo, every page   shown / pdfinfo');
  const base = rows[0];
  for (const r of rows) {
    console.log(`  ${String(r.count).padStart(6)}  ${ms(r.loaded)}   ${ms(r.idle)}  ${(r.loaded * 1000 / r.count).toFixed(0).padStart(8)}      ${ms(r.pdfinfo)}      ${(r.loaded / r.pdfinfo).toFixed(2)} x`);
  }
  for (const r of rows.slice(1)) {
    const growth = (r.loaded / base.loaded) / (r.count / base.count);
    console.log(`  ${r.count} against ${base.count} pages: ${(r.count / base.count).toFixed(1)} x the pages, ${(r.loaded / base.loaded).toFixed(1)} x the time (linear: ${growth.toFixed(2)}, pdfinfo ${((r.pdfinfo / base.pdfinfo) / (r.count / base.count)).toFixed(2)})`);
  }
  console.log(`  load average ${loadBefore} before, ${loadavg().map((x) => x.toFixed(1)).join(' ')} after, on ${cpus().length} CPUs (figures of a busy machine are not comparable)`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
