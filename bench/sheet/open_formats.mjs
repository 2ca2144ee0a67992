// Opening a large workbook as .xlsx, .ods and .csv in the real page
// (headless Chromium, the shell's `loadDocument` with the bytes already in
// the page), beside LibreOffice and Gnumeric converting the same file to
// CSV (start-up included) in the same run. For each format it prints the
// time to the first grid shown, the longest the page went without a frame
// while loading, and the renderer's highest resident memory above its rest,
// each with its ratio and goal. With --base, the test pages of another
// build (main's, say) open the same files in the same run, each run
// alternating between the two builds, and the ratios of ours to it are
// printed too. Every phase has a time limit (--timeout seconds), so a
// build that hangs is reported, not waited for.
//
//   ORVANTILE_OUT_DIR=/tmp/bench-dist npx vite build --mode test
//   git worktree add /tmp/main-tree main && (cd /tmp/main-tree && ln -s $PWD/node_modules && ORVANTILE_OUT_DIR=/tmp/base-dist npx vite build --mode test)
//   ORVANTILE_TEST_DIST=/tmp/bench-dist node bench/sheet/open_formats.mjs [--base /tmp/base-dist] [--rows 100000] [--cols 10] [--runs 1] [--formats xlsx,ods,csv] [--timeout 300]
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { open, TEST_DIST } from '../../tests/browser/harness.js';
import { browserPid, median, mib, ms, rendererRss, treeRss } from '../lib/measure.mjs';

const { values: opts } = parseArgs({
  options: {
    rows: { type: 'string', default: '100000' },
    cols: { type: 'string', default: '10' },
    runs: { type: 'string', default: '1' },
    formats: { type: 'string', default: 'xlsx,ods,csv' },
    base: { type: 'string' },
    timeout: { type: 'string', default: '300' },
  },
});
const LIMIT_MS = Number(opts.timeout) * 1000;
const ROWS = Number(opts.rows);
const RUNS = Number(opts.runs);
const FORMATS = opts.formats.split(',');
const ROOT = resolve(import.meta.dirname, '../..');
const GiB = 2 ** 30;

/** `promise`, or a failure naming `what` once the phase's time limit has passed. */
function limited(promise, what) {
  let timer;
  const late = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`${what}: no answer within ${opts.timeout} s`)), LIMIT_MS);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

/** Wall time and the highest resident memory of a command's process tree. */
function measured(cmd, args) {
  return new Promise((ok, fail) => {
    const t0 = performance.now();
    const child = spawn(cmd, args, { stdio: 'ignore' });
    let peak = 0;
    const timer = setInterval(() => { peak = Math.max(peak, treeRss(child.pid)); }, 25);
    const limit = setTimeout(() => child.kill('SIGKILL'), LIMIT_MS);
    child.on('exit', (code, signal) => {
      clearInterval(timer);
      clearTimeout(limit);
      if (signal) fail(new Error(`${cmd} stopped after ${opts.timeout} s`));
      else if (code !== 0) fail(new Error(`${cmd} exited ${code}`));
      else ok({ ms: performance.now() - t0, peak });
    });
  });
}

/** Opens the file in the real page of the test pages in `dist`: time to the first grid, longest frame gap, memory above rest. */
async function openInPage(dist, ext, bytes) {
  const env = await open(dist, { [`/bench/big.${ext}`]: { body: bytes } });
  try {
    const page = await env.page('/web/index.html', { viewport: { width: 1280, height: 860 } });
    await limited(page.waitForFunction(() => window.__orvantile), 'the page');
    await page.evaluate(async (url) => { window.benchBytes = await (await fetch(url)).arrayBuffer(); }, `/bench/big.${ext}`);
    const pid = browserPid();
    const rest = rendererRss(pid);
    let peak = rest;
    const poll = setInterval(() => { peak = Math.max(peak, rendererRss(pid)); }, 100);
    let r;
    try {
      r = await limited(page.evaluate(async (name) => {
        // the longest gap between two frames while the workbook loads
        let last = performance.now();
        let gap = 0;
        let going = true;
        const frame = (t) => {
          gap = Math.max(gap, t - last);
          last = t;
          if (going) requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
        const t0 = performance.now();
        const ok = await window.__orvantile.loadDocument({ name, path: null, data: window.benchBytes.slice(0) }, {});
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        going = false;
        return { ok, ms: performance.now() - t0, gap, shown: !!document.querySelector('table.grid td[data-r="1"]') };
      }, `big.${ext}`), `opening the .${ext} workbook`);
    } finally {
      clearInterval(poll);
    }
    peak = Math.max(peak, rendererRss(pid));
    if (!r.ok || !r.shown) throw new Error(`the ${ext} workbook did not open`);
    return { ...r, above: peak - rest };
  } finally {
    await env.close();
  }
}

const verdict = (ok) => (ok ? 'met' : 'NOT met');

const dir = mkdtempSync(join(tmpdir(), 'orv-bench-open-'));
try {
  const xlsx = join(dir, 'big.xlsx');
  execFileSync('/usr/bin/python3', [join(ROOT, 'tests/fixtures/workbooks.py'), 'big', xlsx, String(ROWS), opts.cols]);
  const profile = `-env:UserInstallation=file://${join(dir, 'lo-profile')}`;
  const files = { xlsx };
  for (const ext of FORMATS.filter((e) => e !== 'xlsx')) {
    const made = join(dir, 'made');
    execFileSync('/usr/bin/soffice', [profile, '--headless', '--convert-to', ext, '--outdir', made, xlsx], { stdio: 'ignore' });
    files[ext] = join(dir, `big.${ext}`);
    copyFileSync(join(made, `big.${ext}`), files[ext]);
  }
  console.log(`${ROWS} × ${opts.cols} workbook by openpyxl, ${RUNS} run(s), median; load average ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  for (const ext of FORMATS) {
    const file = files[ext];
    const bytes = readFileSync(file);
    const lo = [];
    const gn = [];
    // the peers and the builds alternate, run by run, so that all see the same load
    const builds = opts.base ? [['base', opts.base], ['ours', TEST_DIST]] : [['ours', TEST_DIST]];
    const runs = { base: [], ours: [] };
    for (let run = 0; run < RUNS; run += 1) {
      lo.push(await measured('/usr/bin/soffice', [profile, '--headless', '--convert-to', 'csv', '--outdir', join(dir, 'lo-out'), file]));
      gn.push(await measured('/usr/bin/ssconvert', [file, join(dir, `gn-${ext}.csv`)]));
      for (const [label, dist] of builds) {
        try {
          runs[label].push(await openInPage(dist, ext, bytes));
        } catch (e) {
          console.log(`  ${label}: ${e.message}`);
          runs[label].push({ ms: Infinity, gap: Infinity, above: Infinity });
        }
      }
    }
    const row = {
      ext,
      lo: median(lo.map((x) => x.ms)), loPeak: median(lo.map((x) => x.peak)),
      gn: median(gn.map((x) => x.ms)), gnPeak: median(gn.map((x) => x.peak)),
      open: median(runs.ours.map((x) => x.ms)), gap: median(runs.ours.map((x) => x.gap)), above: median(runs.ours.map((x) => x.above)),
    };
    const base = opts.base && {
      open: median(runs.base.map((x) => x.ms)), gap: median(runs.base.map((x) => x.gap)), above: median(runs.base.map((x) => x.above)),
    };
    console.log(`.${ext} (${(bytes.length / 2 ** 20).toFixed(1)} MiB)`);
    console.log(`  soffice --convert-to csv       ${ms(row.lo)}  highest resident ${mib(row.loPeak)}`);
    console.log(`  ssconvert to csv               ${ms(row.gn)}  highest resident ${mib(row.gnPeak)}`);
    if (base) {
      console.log(`  base build: first grid         ${ms(base.open)}  ${(base.open / row.lo).toFixed(2)} × soffice, ${(base.open / row.gn).toFixed(2)} × ssconvert`);
      console.log(`  base build: longest no frame   ${ms(base.gap)}`);
      console.log(`  base build: renderer above rest ${mib(base.above)}`);
      console.log(`  ours / base: first grid ${(row.open / base.open).toFixed(2)}, longest gap ${(row.gap / base.gap).toFixed(2)}, memory ${(row.above / base.above).toFixed(2)}`);
    }
    console.log(`  first grid shown               ${ms(row.open)}  ${(row.open / row.lo).toFixed(2)} × soffice (goal ≤ 0.50: ${verdict(row.open <= row.lo / 2)}), ${(row.open / row.gn).toFixed(2)} × ssconvert (goal < 1: ${verdict(row.open < row.gn)})`);
    console.log(`  longest time without a frame   ${ms(row.gap)}  (goal ≤ 100 ms: ${verdict(row.gap <= 100)})`);
    console.log(`  renderer above its rest        ${mib(row.above)}  ${(row.above / row.loPeak).toFixed(2)} × soffice's peak${ext === 'csv' ? '' : ` (goal ≤ 1 GiB: ${verdict(row.above <= GiB)})`}`);
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
