// Opening a long PDF: time from `loadDocument` to the first page drawn and
// to an idle viewer, and the page's memory while and after scrolling from
// the first page to the last and back, beside poppler's `pdftoppm` and
// MuPDF's `mutool draw` rendering page 1 at the same resolution, in one run.
//
//   bash scripts/build.sh        # the program, for the window's figures
//   ORVANTILE_OUT_DIR=/tmp/bench-dist npx vite build --mode test
//   ORVANTILE_TEST_DIST=/tmp/bench-dist node bench/pdf/open_large.mjs [--repeat 14] [--runs 5]
//
// The document is the bzip2 manual (Debian's bzip2-doc) repeated with qpdf
// (14 times: 532 pages). Opening times come from the real page in headless
// Chromium with no debugger attached (a fresh browser and profile per run,
// the bytes already in the page) and from the real program's window under
// Xvfb (the bytes read through read_file first), at a device pixel ratio of
// 1, so a page is drawn at 1.45 CSS pixels per point = 104.4 dpi, the
// resolution given to the peers. Memory comes from the page in Chromium
// under playwright, which can force collections and read the JS heap.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir, loadavg, cpus } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { open, TEST_DIST } from '../../tests/browser/harness.js';
import { BIN, startApp } from '../../tests/window/harness.js';
import { browserPid, median, mib, ms, rendererRss } from '../lib/measure.mjs';
import { timeInQuietPage } from '../lib/quiet_page.mjs';
import { largePdf } from '../lib/documents.mjs';
import { launchSection } from '../lib/launch.mjs';

const { values: opts } = parseArgs({
  options: { repeat: { type: 'string', default: '14' }, runs: { type: 'string', default: '5' } },
});
const REPEAT = Number(opts.repeat);
const RUNS = Number(opts.runs);
const DPI = 1.45 * 72;


function timeCommand(cmd, args) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = process.hrtime.bigint();
    const r = spawnSync(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    if (r.status !== 0) throw new Error(`${cmd} failed: ${r.stderr}`);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return median(times);
}

const dir = mkdtempSync(join(tmpdir(), 'orvantile-bench-pdf-'));
try {
  const { path: big, pages } = largePdf(dir, REPEAT);
  const bytes = readFileSync(big);
  console.log(`document: bzip2 manual x ${REPEAT} = ${pages} pages, ${(bytes.length / 2 ** 20).toFixed(1)} MiB; page 1 at ${DPI.toFixed(1)} dpi`);

  const loadBefore = loadavg().map((x) => x.toFixed(1)).join(' ');
  const pdftoppm = timeCommand('pdftoppm', ['-r', String(DPI), '-f', '1', '-l', '1', '-png', big, join(dir, 'poppler')]);
  const mutool = timeCommand('mutool', ['draw', '-q', '-r', String(DPI), '-o', join(dir, 'mupdf.png'), big, '1']);

  const chromium = await timeInQuietPage(TEST_DIST, { '/bench/large.pdf': bytes }, `(${openTwice})('fetch', '/bench/large.pdf')`, { runs: RUNS });
  const inWindow = [];
  if (existsSync(BIN)) {
    for (let run = 0; run < RUNS; run++) {
      const app = await startApp({ cwd: dir });
      try {
        await app.waitFor(() => !!window.__orvantile);
        const figures = await app.executeAsync(`const done = arguments[arguments.length - 1];
          (${openTwice})('read_file', ${JSON.stringify(big)}).then(done, (e) => done({ error: String(e && e.stack || e) }));`);
        if (figures.error) throw new Error(`in the window: ${figures.error}`);
        inWindow.push(figures);
      } finally {
        await app.close();
      }
    }
  }
  const memory = await memoryWhileScrolling(bytes);

  console.log('\nopening page 1 (median of %d runs; a fresh browser or program each run, so nothing is cached)', RUNS);
  console.log(`  pdftoppm, page 1 to PNG     ${ms(pdftoppm)}`);
  console.log(`  mutool draw, page 1 to PNG  ${ms(mutool)}`);
  const shownOf = (list) => median(list.map((r) => Math.max(r.first, r.loaded)));
  const report = (where, runs) => {
    if (!runs.length) {
      console.log(`  Orvantile, ${where}: not measured (no program at ${BIN}; run scripts/build.sh)`);
      return;
    }
    const cold = runs.map((r) => r.cold);
    const warm = runs.map((r) => r.warm);
    console.log(`  Orvantile, ${where}:`);
    for (const [label, list] of [['first PDF (loads, compiles and runs pdf.js)', cold], ['a further PDF (pdf.js loaded)', warm]]) {
      const first = median(list.map((r) => r.first));
      const shown = shownOf(list);
      console.log(`    ${label}:`);
      console.log(`      first page drawn           ${ms(first)}   ${(first / pdftoppm).toFixed(2)} x pdftoppm, ${(first / mutool).toFixed(2)} x mutool`);
      console.log(`      shown (viewer handed over) ${ms(shown)}   ${(shown / pdftoppm).toFixed(2)} x pdftoppm, ${(shown / mutool).toFixed(2)} x mutool`);
      console.log(`      viewer idle                ${ms(median(list.map((r) => r.idle)))}`);
      console.log(`      target, shown under 3 x pdftoppm: ${shown < 3 * pdftoppm ? 'met' : 'NOT met'}`);
    }
    console.log(`    loading the viewer's modules, the first PDF's extra time: ${ms(shownOf(cold) - shownOf(warm)).trim()}`);
    console.log(`    every run, shown: first PDF ${cold.map((r) => Math.round(Math.max(r.first, r.loaded))).join(', ')} ms; further ${warm.map((r) => Math.round(Math.max(r.first, r.loaded))).join(', ')} ms`);
  };
  report('the page in headless Chromium', chromium);
  report('the program\'s window (WebKitGTK under Xvfb, the document read through read_file)', inWindow);
  if (existsSync(BIN)) await launchSection({ dir, pdf: big, runs: RUNS, dpi: DPI });
  console.log(`  load average ${loadBefore} before, ${loadavg().map((x) => x.toFixed(1)).join(' ')} after, on ${cpus().length} CPUs (figures of a busy machine are not comparable)`);

  const m = memory;
  console.log('\nmemory (renderer processes, resident), scrolling page 1 → %d → 1', pages);
  console.log(`  after opening           ${mib(m.open.rss)}   ${m.open.canvases} canvases, ${mib(m.open.canvasBytes).trim()} of canvas`);
  console.log(`  highest while scrolling ${mib(m.peak)}   at most ${m.peakCanvases} canvases at once`);
  console.log(`  at the last page        ${mib(m.end.rss)}   ${m.end.canvases} canvases, ${mib(m.end.canvasBytes).trim()} of canvas, JS heap ${mib(m.end.heap).trim()}`);
  console.log(`  back on page 1          ${mib(m.back.rss)}   ${m.back.canvases} canvases, ${mib(m.back.canvasBytes).trim()} of canvas, JS heap ${mib(m.back.heap).trim()}`);
  console.log(`  every page drawn at once (for comparison) would hold ${mib(m.allCanvasBytes).trim()} of canvas`);
  console.log(`  scrolled to the end in ${(m.scrollMs / 1000).toFixed(1)} s; status there: ${m.lastInfo}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}

/**
 * Page side, turned into source: gets the bytes (fetched, or read through the
 * host), opens them through the shell as the page's first
 * PDF, closes that tab and opens them again; times each open to the first
 * page drawn, the hand-over and the idle viewer.
 */
async function openTwice(how, from) {
  const got = how === 'read_file'
    ? await window.__ORVANTILE_BRIDGE__.invoke('read_file', { path: from })
    : await (await fetch(from)).arrayBuffer();
  const data = got instanceof ArrayBuffer ? got : got.buffer.slice(got.byteOffset, got.byteOffset + got.byteLength);
  const settle = () => new Promise((ok) => setTimeout(ok, 300));
  // The first page is drawn before its box joins the page, so no observer
  // of the page sees it: the viewer notes the moment on the timeline.
  const markedSince = (name, t0) => {
    const mark = performance.getEntriesByName(`orvantile:${name}`).filter((e) => e.startTime >= t0).at(0);
    return mark ? mark.startTime - t0 : null;
  };
  const openTimed = async () => {
    const marks = {};
    const t0 = performance.now();
    const ok = await window.__orvantile.loadDocument({ name: 'large.pdf', path: null, data: data.slice(0) }, {});
    marks.loaded = performance.now() - t0;
    if (!ok) throw new Error('the document did not open');
    marks.first = markedSince('first-page', t0);
    if (marks.first === null) throw new Error('the viewer noted no first page');
    await window.__orvantile.W.tabs.at(-1).viewer.whenIdle();
    marks.idle = performance.now() - t0;
    return marks;
  };
  await settle();
  const cold = await openTimed();
  window.__orvantile.closeTab(window.__orvantile.W.tabs.at(-1).id);
  await settle();
  const warm = await openTimed();
  return { cold, warm };
}

/** Opens the document in a page under playwright, then scrolls it to the end and back, sampling memory. */
async function memoryWhileScrolling(bytes) {
  const env = await open(TEST_DIST, { '/bench/large.pdf': { body: bytes, type: 'application/pdf' } });
  try {
    const page = await env.page('/web/index.html', { viewport: { width: 1280, height: 860 } });
    await page.waitForFunction(() => window.__orvantile);
    const ok = await page.evaluate(async () => {
      const data = await (await fetch('/bench/large.pdf')).arrayBuffer();
      const opened = await window.__orvantile.loadDocument({ name: 'large.pdf', path: null, data }, {});
      await window.__orvantile.W.tabs.at(-1)?.viewer.whenIdle();
      return opened;
    });
    if (!ok) throw new Error('the document did not open');
    return await scrollThrough(page);
  } finally {
    await env.close();
  }
}

/** Scrolls the open document to its end and back, a screen at a time, and samples memory. */
async function scrollThrough(page) {
  const pid = browserPid();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const viewer = () => page.evaluate(() => window.__orvantile.W.tabs.at(-1).viewer.whenIdle());
  const sample = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const { metrics } = await cdp.send('Performance.getMetrics');
    const canvas = await page.evaluate(() => {
      const list = [...document.querySelectorAll('.pdf-page canvas')];
      return { canvases: list.length, canvasBytes: list.reduce((s, c) => s + c.width * c.height * 4, 0) };
    });
    return { rss: rendererRss(pid), heap: metrics.find((x) => x.name === 'JSHeapUsedSize')?.value ?? 0, ...canvas };
  };
  const scrollTo = async (direction) => {
    for (;;) {
      const done = await page.evaluate(async (dir) => {
        const s = document.querySelector('.pdf-scroll');
        s.scrollTop += dir * s.clientHeight;
        await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
        return dir > 0 ? s.scrollTop + s.clientHeight >= s.scrollHeight - 1 : s.scrollTop <= 0;
      }, direction);
      peak = Math.max(peak, rendererRss(pid));
      peakCanvases = Math.max(peakCanvases, await page.evaluate(() => document.querySelectorAll('.pdf-page canvas').length));
      if (done) break;
    }
    await viewer();
  };

  const openState = await sample();
  let peak = openState.rss;
  let peakCanvases = openState.canvases;
  const t0 = Date.now();
  await scrollTo(1);
  const scrollMs = Date.now() - t0;
  const end = await sample();
  const lastInfo = await page.evaluate(() => window.__orvantile.W.tabs.at(-1).viewer.info());
  await scrollTo(-1);
  const back = await sample();
  const allCanvasBytes = await page.evaluate(() => [...document.querySelectorAll('.pdf-page')]
    .reduce((s, p) => s + parseFloat(p.style.width) * parseFloat(p.style.height) * 4, 0));
  return { open: openState, end, back, peak, peakCanvases, allCanvasBytes, scrollMs, lastInfo };
}
