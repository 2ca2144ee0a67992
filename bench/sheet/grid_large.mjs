// The grid on a large workbook in the real page (headless Chromium, the
// shell's `loadDocument` with the bytes already in the page): time to the
// first grid shown, time of Ctrl+Down to the last row shown, and the page's
// memory after scrolling through every row, beside LibreOffice converting
// the same file to CSV (start-up included) in the same run.
//
//   ORVANTILE_OUT_DIR=/tmp/bench-dist npx vite build --mode test
//   ORVANTILE_TEST_DIST=/tmp/bench-dist node bench/sheet/grid_large.mjs [--rows 100000] [--cols 10] [--runs 3]
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { open, TEST_DIST } from '../../tests/browser/harness.js';
import { browserPid, median, mib, ms, rendererRss, treeRss } from '../lib/measure.mjs';

const { values: opts } = parseArgs({
  options: { rows: { type: 'string', default: '100000' }, cols: { type: 'string', default: '10' }, runs: { type: 'string', default: '3' } },
});
const ROWS = Number(opts.rows);
const RUNS = Number(opts.runs);
const ROOT = resolve(import.meta.dirname, '../..');

function soffice(file, outDir, profile) {
  return new Promise((ok, fail) => {
    const t0 = process.hrtime.bigint();
    const child = spawn('/usr/bin/soffice', [`-env:UserInstallation=file://${profile}`, '--headless', '--convert-to', 'csv', '--outdir', outDir, file], { stdio: 'ignore' });
    let peak = 0;
    const timer = setInterval(() => { peak = Math.max(peak, treeRss(child.pid)); }, 25);
    child.on('exit', (code) => {
      clearInterval(timer);
      if (code !== 0) fail(new Error('soffice failed'));
      else ok({ ms: Number(process.hrtime.bigint() - t0) / 1e6, peak });
    });
  });
}

const dir = mkdtempSync(join(tmpdir(), 'orv-bench-grid-'));
try {
  const file = join(dir, 'big.xlsx');
  execFileSync('/usr/bin/python3', [join(ROOT, 'tests/fixtures/workbooks.py'), 'big', file, String(ROWS), opts.cols]);
  const bytes = readFileSync(file);
  const profile = join(dir, 'lo-profile');
  await soffice(file, dir, profile);
  const peer = [];
  for (let i = 0; i < RUNS; i += 1) peer.push(await soffice(file, dir, profile));

  const env = await open(TEST_DIST, { '/bench/big.xlsx': { body: bytes } });
  const runs = [];
  try {
    for (let run = 0; run < RUNS; run += 1) {
      const page = await env.page('/web/index.html', { viewport: { width: 1280, height: 860 } });
      await page.waitForFunction(() => window.__orvantile);
      await page.evaluate(async () => { window.benchBytes = await (await fetch('/bench/big.xlsx')).arrayBuffer(); });
      const open = await page.evaluate(async () => {
        const t0 = performance.now();
        const ok = await window.__orvantile.loadDocument({ name: 'big.xlsx', path: null, data: window.benchBytes.slice(0) }, {});
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return { ok, ms: performance.now() - t0, shown: !!document.querySelector('table.grid td[data-r="1"]') };
      });
      if (!open.ok || !open.shown) throw new Error('the workbook did not open');
      await page.locator('.grid-scroll').focus();
      const jump = await page.evaluate(async (last) => {
        const t0 = performance.now();
        document.querySelector('.grid-scroll').dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', ctrlKey: true, bubbles: true }));
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const t = performance.now() - t0;
        return { ms: t, shown: !!document.querySelector(`table.grid th.rh[data-r="${last}"]`), rows: document.querySelectorAll('table.grid tbody tr').length };
      }, ROWS);
      if (!jump.shown) throw new Error('Ctrl+Down did not show the last row');
      // through every row, a screen at a time
      const scrolled = await page.evaluate(async () => {
        const s = document.querySelector('.grid-scroll');
        let steps = 0;
        let most = 0;
        for (let y = 0; y < s.scrollHeight; y += s.clientHeight) {
          s.scrollTop = y;
          s.dispatchEvent(new Event('scroll'));
          most = Math.max(most, document.querySelectorAll('table.grid tbody tr').length);
          steps += 1;
          if (steps % 500 === 0) await new Promise((r) => setTimeout(r, 0));
        }
        return { steps, most };
      });
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Performance.enable');
      await cdp.send('HeapProfiler.collectGarbage');
      const { metrics } = await cdp.send('Performance.getMetrics');
      runs.push({
        open: open.ms, jump: jump.ms, rows: jump.rows, ...scrolled,
        rss: rendererRss(browserPid()),
        heap: metrics.find((x) => x.name === 'JSHeapUsedSize')?.value ?? 0,
        nodes: metrics.find((x) => x.name === 'Nodes')?.value ?? 0,
      });
      await page.context().close();
    }
  } finally {
    await env.close();
  }
  const lo = median(peer.map((p) => p.ms));
  const openMs = median(runs.map((r) => r.open));
  const jumpMs = median(runs.map((r) => r.jump));
  const last = runs.at(-1);
  console.log(`${ROWS} × ${opts.cols} workbook by openpyxl, ${(bytes.length / 2 ** 20).toFixed(1)} MiB; median of ${RUNS} runs`);
  console.log(`  soffice --convert-to csv         ${ms(lo)}  highest resident ${mib(median(peer.map((p) => p.peak)))}`);
  console.log(`  loadDocument to first grid shown ${ms(openMs)}  ${(openMs / lo).toFixed(2)} × soffice`);
  console.log(`  Ctrl+Down to the last row shown  ${ms(jumpMs)}  ${(jumpMs / openMs).toFixed(4)} × the opening; ${last.rows} table rows`);
  console.log(`  after scrolling every row (${last.steps} screens, at most ${last.most} table rows)`);
  console.log(`    renderer resident ${mib(median(runs.map((r) => r.rss)))}, JS heap ${mib(last.heap).trim()}, ${last.nodes} DOM nodes`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
