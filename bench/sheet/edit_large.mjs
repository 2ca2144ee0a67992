// Opening, editing and scrolling a large workbook in the real grid (the
// sheet viewer's test page in headless Chromium): the open's longest gap
// between two animation frames of the page, a committed cell, its undo, a
// row inserted near the top, a wheel step, a scrollbar jump and Ctrl+Down /
// Ctrl+Up, each timed to the end of the frame that paints the grid (the
// next animation frame and the task after it) and printed with its ratio to
// its goal. A wheel step's cost is the renderer main thread's busy time per
// step in a Chromium trace of 20 steps: its time to the painted frame is
// bound to the frame clock, whatever the page does. LibreOffice's
// conversion of the same file to CSV is timed in the same run as the scale
// of this machine at that moment; with --baseline, a second build (of
// main, say) runs the same phases interleaved with this one.
//
//   ORVANTILE_OUT_DIR=/tmp/bench-dist npx vite build --mode test
//   ORVANTILE_TEST_DIST=/tmp/bench-dist node bench/sheet/edit_large.mjs [--rows 100000] [--cols 10] [--runs 5] [--baseline DIR]
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { open, TEST_DIST } from '../../tests/browser/harness.js';
import { median, ms } from '../lib/measure.mjs';

const { values: opts } = parseArgs({
  options: {
    rows: { type: 'string', default: '100000' }, cols: { type: 'string', default: '10' }, runs: { type: 'string', default: '5' },
    baseline: { type: 'string' },
  },
});
const ROWS = Number(opts.rows);
const RUNS = Number(opts.runs);
const WHEEL_STEPS = 20;
// no phase may hang the benchmark: one that takes longer is reported as such
const PHASE_TIMEOUT = 60000;
const ROOT = resolve(import.meta.dirname, '../..');
// the longest the page may go without a frame while the workbook opens
const GAP_GOAL = 100;
// goals, in ms to the repainted grid
const GOALS = { commit: 100, undo: 100, 'insert row': 300, 'wheel step': 16, 'scrollbar jump': 100 };

// a wheel step that has not scrolled by then is left out (the wheel met no scroller)
const WHEEL_TIMEOUT = 10000;

/** A phase's promise, or NaN after `limit` ms. */
function bounded(what, promise, limit = PHASE_TIMEOUT) {
  let timer;
  const late = new Promise((done) => {
    timer = setTimeout(() => {
      console.error(`${what}: no answer within ${limit / 1000} s`);
      done(Number.NaN);
    }, limit);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

/** One build's page with the workbook open in edit mode. */
async function session(dist, file) {
  const env = await open(dist, { '/f/big.xlsx': { body: readFileSync(file) } });
  const page = await env.page('/tests/pages/sheet_viewer.html', { viewport: { width: 1280, height: 860 } });
  await page.waitForFunction(() => window.sheetTestReady);
  // every animation frame of the page's main thread from the open to the
  // first grid painted: the longest gap between two is the longest time
  // the page could not paint (a spinner would stand still)
  const opened = await page.evaluate(async () => {
    const frames = [];
    let on = true;
    const tick = (t) => {
      frames.push(t);
      if (on) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    await new Promise((done) => requestAnimationFrame(() => done()));
    const t0 = performance.now();
    const res = await window.sheetTest.open({ url: '/f/big.xlsx', name: 'big.xlsx', ext: 'xlsx', startEditing: true });
    await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    on = false;
    let gap = 0;
    for (let i = 1; i < frames.length; i += 1) gap = Math.max(gap, frames[i] - frames[i - 1]);
    return { ...res, gap, grid: performance.now() - t0 };
  });
  if (!opened.ok) throw new Error(opened.message);
  const scroller = await page.locator('.grid-scroll').boundingBox();
  await page.mouse.move(scroller.x + 300, scroller.y + 300);
  await page.evaluate(() => {
    // the end of the frame that paints what was done before it
    window.benchPainted = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
  });
  return { env, page, open: { gap: opened.gap, grid: opened.grid } };
}

/** One timed action of a phase, from the action to the painted frame. */
function timed(page, what, i) {
  return bounded(what, page.evaluate(async ({ what, i }) => {
    const v = window.sheetTest.viewer.view;
    const s = v.scroller;
    const painted = window.benchPainted;
    const key = (k, ctrl) => s.dispatchEvent(new KeyboardEvent('keydown', { key: k, ctrlKey: ctrl, bubbles: true, cancelable: true }));
    if (what === 'commit') {
      v.moveTo(5 + i, 2);
      v.openEditor(String(1000 + i));
    }
    if (what === 'insert row') v.moveTo(3, 1);
    if (what === 'scrollbar jump') s.scrollTop = 0;
    await painted();
    await painted();
    const t0 = performance.now();
    if (what === 'commit') v.editor.el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    else if (what === 'undo') key('z', true);
    else if (what === 'insert row') v.spliceStructure('ins-row');
    else if (what === 'scrollbar jump') s.scrollTop = s.scrollHeight * (0.3 + 0.1 * i);
    await painted();
    const t = performance.now() - t0;
    if (what === 'insert row') {
      key('z', true);
      await painted();
    }
    return t;
  }, { what, i }));
}

/** Ctrl+Down from A1 and Ctrl+Up back: times and whether the target row is in view. */
function jumps(page) {
  return bounded('Ctrl+Down/Up', page.evaluate(async (rows) => {
    const v = window.sheetTest.viewer.view;
    const press = async (k) => {
      const t0 = performance.now();
      v.scroller.dispatchEvent(new KeyboardEvent('keydown', { key: k, ctrlKey: true, bubbles: true, cancelable: true }));
      await window.benchPainted();
      const t = performance.now() - t0;
      // the margin comes a frame later; the target must be in view at once and stay so
      await window.benchPainted();
      return { ms: t, shown: window.sheetTest.visibleRows() };
    };
    v.moveTo(1, 1);
    const down = await press('ArrowDown');
    const up = await press('ArrowUp');
    return { down: { ms: down.ms, ok: down.shown.includes(rows) }, up: { ms: up.ms, ok: up.shown.includes(1) } };
  }, ROWS)).then((r) => (Number.isNaN(r) ? { down: { ms: r, ok: false }, up: { ms: r, ok: false } } : r));
}

/** Union of intervals [start, end] in µs: their total length. */
function covered(intervals) {
  intervals.sort((a, b) => a[0] - b[0]);
  let total = 0;
  let end = -Infinity;
  for (const [a, b] of intervals) {
    if (b <= end) continue;
    total += b - Math.max(a, end);
    end = b;
  }
  return total;
}

/**
 * WHEEL_STEPS real wheel steps of 60 px, each left to paint, in a trace:
 * the renderer main thread's busy time in each step (from the wheel to the
 * painted frame after its scroll), median and most.
 */
async function wheelSteps(page) {
  const browser = page.context().browser();
  await page.evaluate(() => { window.sheetTest.viewer.view.scroller.scrollTop = 0; });
  await page.evaluate(() => window.benchPainted());
  await browser.startTracing(page, { categories: ['toplevel', 'blink.user_timing', '__metadata'] });
  for (let i = 0; i < WHEEL_STEPS; i += 1) {
    await page.evaluate((n) => {
      performance.mark(`bench-wheel-${n}`);
      window.benchWheel = new Promise((done) => {
        window.sheetTest.viewer.view.scroller.addEventListener('scroll', () => window.benchPainted().then(() => done(performance.now())), { once: true });
      });
    }, i);
    await page.mouse.wheel(0, 60);
    await bounded('wheel step', page.evaluate((n) => window.benchWheel.then(() => performance.mark(`bench-wheel-end-${n}`)), i), WHEEL_TIMEOUT);
  }
  const events = JSON.parse((await browser.stopTracing()).toString()).traceEvents;
  const marks = new Map(events.filter((e) => e.name.startsWith('bench-wheel-')).map((e) => [e.name, e]));
  const first = marks.get('bench-wheel-0');
  if (!first) return { median: Number.NaN, max: Number.NaN };
  const tasks = events.filter((e) => e.pid === first.pid && e.tid === first.tid && e.ph === 'X' && e.cat.includes('toplevel'));
  const busy = [];
  for (let i = 0; i < WHEEL_STEPS; i += 1) {
    const a = marks.get(`bench-wheel-${i}`);
    const b = marks.get(`bench-wheel-end-${i}`);
    if (!a || !b) continue;
    const inside = tasks.filter((t) => t.ts + t.dur > a.ts && t.ts < b.ts).map((t) => [Math.max(a.ts, t.ts), Math.min(b.ts, t.ts + t.dur)]);
    busy.push(covered(inside) / 1000);
  }
  return { median: busy.length ? median(busy) : Number.NaN, max: Math.max(...busy), steps: busy.length };
}

const dir = mkdtempSync(join(tmpdir(), 'orv-bench-edit-'));
try {
  const file = join(dir, 'big.xlsx');
  execFileSync('/usr/bin/python3', [join(ROOT, 'tests/fixtures/workbooks.py'), 'big', file, String(ROWS), opts.cols]);
  const profile = `-env:UserInstallation=file://${join(dir, 'lo-profile')}`;
  spawnSync('/usr/bin/soffice', [profile, '--headless', '--terminate_after_init'], { stdio: 'ignore' });
  const t0 = performance.now();
  spawnSync('/usr/bin/soffice', [profile, '--headless', '--convert-to', 'csv', '--outdir', dir, file], { stdio: 'ignore' });
  const lo = performance.now() - t0;

  const builds = [{ name: 'this build', dist: TEST_DIST }];
  if (opts.baseline) builds.push({ name: 'baseline', dist: resolve(opts.baseline) });
  for (const b of builds) {
    b.s = await session(b.dist, file);
    b.r = { commit: [], undo: [], 'insert row': [], 'scrollbar jump': [] };
  }
  try {
    for (const b of builds) b.jumps = await jumps(b.s.page);
    for (let i = 0; i < RUNS; i += 1) {
      for (const what of Object.keys(builds[0].r)) {
        for (const b of builds) b.r[what].push(await timed(b.s.page, what, i));
      }
    }
    for (const b of builds) b.wheel = await wheelSteps(b.s.page);
  } finally {
    for (const b of builds) await b.s.env.close();
  }
  const verdict = (ok) => (ok ? 'met' : 'NOT met');
  console.log(`${ROWS} × ${opts.cols} workbook by openpyxl; median of ${RUNS}; soffice --convert-to csv of it ${ms(lo)} (the machine's pace); load average ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  const base = builds[1];
  for (const b of builds) {
    console.log(`${b.name} (${b.dist})`);
    const open = b.s.open;
    const vs = base && b !== base ? `, ${(open.gap / base.s.open.gap).toFixed(2)} × the baseline` : '';
    console.log(`  open             ${ms(open.grid)}  to the first grid painted; longest frame gap ${ms(open.gap)}, ${(open.gap / GAP_GOAL).toFixed(2)} × the goal of ${GAP_GOAL} ms: ${verdict(open.gap <= GAP_GOAL)}${vs}`);
    for (const [what, goal] of Object.entries(GOALS)) {
      const t = what === 'wheel step' ? b.wheel.median : median(b.r[what]);
      const extra = what === 'wheel step' ? ` (main thread per step over ${b.wheel.steps} steps, most ${b.wheel.max.toFixed(1)} ms)` : '';
      const vs = base && b !== base ? `, ${(t / (what === 'wheel step' ? base.wheel.median : median(base.r[what]))).toFixed(2)} × the baseline` : '';
      console.log(`  ${what.padEnd(16)} ${ms(t)}  ${(t / goal).toFixed(2)} × the goal of ${goal} ms: ${verdict(t < goal)}${vs}${extra}`);
    }
    console.log(`  Ctrl+Down        ${ms(b.jumps.down.ms)}  last row in view: ${verdict(b.jumps.down.ok)}`);
    console.log(`  Ctrl+Up          ${ms(b.jumps.up.ms)}  first row in view: ${verdict(b.jumps.up.ok)}`);
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
