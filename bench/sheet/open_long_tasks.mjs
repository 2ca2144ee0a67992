// The long tasks of the page's main thread while a large workbook opens in
// the sheet viewer's test page (headless Chromium): a Chromium trace of
// the open, each task over the limit listed with what it spent its time on
// (the trace's own events: scripts, collections, layout; and the samples of
// V8's profiler by function, with --stacks by their callers too), and the
// longest gap between two animation
// frames. For finding what holds the page, not for figures against goals
// (bench/sheet/edit_large.mjs prints the gap beside its goal).
//
//   ORVANTILE_OUT_DIR=/tmp/bench-dist npx vite build --mode test
//   ORVANTILE_TEST_DIST=/tmp/bench-dist node bench/sheet/open_long_tasks.mjs [--rows 100000] [--cols 10] [--ext xlsx|ods|csv] [--kind big|long] [--limit 50] [--stacks]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { open, TEST_DIST } from '../../tests/browser/harness.js';

const { values: opts } = parseArgs({
  options: {
    rows: { type: 'string', default: '100000' }, cols: { type: 'string', default: '10' },
    ext: { type: 'string', default: 'xlsx' }, limit: { type: 'string', default: '50' }, dist: { type: 'string' },
    stacks: { type: 'boolean', default: false }, kind: { type: 'string', default: 'big' },
  },
});
const ROOT = resolve(import.meta.dirname, '../..');
const LIMIT = Number(opts.limit) * 1000;
const dir = mkdtempSync(join(tmpdir(), 'orv-long-tasks-'));
const CATEGORIES = [
  'devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8', 'v8.execute', 'blink.user_timing',
  'disabled-by-default-v8.cpu_profiler', 'disabled-by-default-v8.gc',
].join(',');

try {
  const xlsx = join(dir, 'big.xlsx');
  // 'long': formulas without stored results, merged ranges (tests/fixtures/workbooks.py)
  execFileSync('/usr/bin/python3', [join(ROOT, 'tests/fixtures/workbooks.py'), opts.kind, xlsx, opts.rows, ...(opts.kind === 'big' ? [opts.cols] : [])]);
  let file = xlsx;
  if (opts.ext !== 'xlsx') {
    const profile = `-env:UserInstallation=file://${join(dir, 'lo-profile')}`;
    execFileSync('/usr/bin/soffice', [profile, '--headless', '--convert-to', opts.ext, '--outdir', dir, xlsx], { stdio: 'ignore' });
    file = join(dir, `big.${opts.ext}`);
  }
  const name = `big.${opts.ext}`;
  const env = await open(resolve(opts.dist || TEST_DIST), { [`/f/${name}`]: { body: readFileSync(file) } });
  const page = await env.page('/tests/pages/sheet_viewer.html', { viewport: { width: 1280, height: 860 } });
  await page.waitForFunction(() => window.sheetTestReady);
  const browser = page.context().browser();
  const tracePath = join(dir, 'trace.json');
  await browser.startTracing(page, { path: tracePath, categories: CATEGORIES.split(',') });
  const opened = await page.evaluate(async ({ url, name, ext }) => {
    const frames = [];
    let on = true;
    const tick = (t) => {
      frames.push(t);
      if (on) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    await new Promise((done) => requestAnimationFrame(() => done()));
    performance.mark('open-start');
    const t0 = performance.now();
    await window.sheetTest.open({ url, name, ext, startEditing: true });
    await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    on = false;
    let gap = 0;
    let at = 0;
    for (let i = 1; i < frames.length; i += 1) {
      if (frames[i] - frames[i - 1] > gap) [gap, at] = [frames[i] - frames[i - 1], frames[i - 1] - t0];
    }
    return { gap, at, total: performance.now() - t0 };
  }, { url: `/f/${name}`, name, ext: opts.ext });
  await browser.stopTracing();
  await env.close();

  const events = JSON.parse(readFileSync(tracePath, 'utf8')).traceEvents;
  const main = events.find((e) => e.name === 'thread_name' && e.args.name === 'CrRendererMain' && events.some((x) => x.pid === e.pid && x.name === 'open-start'));
  const mine = events.filter((e) => e.pid === main.pid && e.tid === main.tid);
  const start = mine.find((e) => e.name === 'open-start').ts;
  // the samples of the profiler, by time, with their function
  const nodes = new Map();
  const samples = [];
  const profiles = new Set(events.filter((e) => e.name === 'Profile' && e.pid === main.pid && e.tid === main.tid).map((e) => e.id));
  for (const e of events) {
    if (e.name !== 'ProfileChunk' || !profiles.has(e.id)) continue;
    const { cpuProfile, timeDeltas } = e.args.data;
    for (const n of cpuProfile?.nodes || []) nodes.set(`${e.id}:${n.id}`, n);
    let t = samples.length && samples.lastId === e.id ? samples.lastT : (events.find((x) => x.name === 'Profile' && x.id === e.id)?.args.data.startTime ?? e.ts);
    (cpuProfile?.samples || []).forEach((id, i) => {
      t += timeDeltas[i];
      samples.push({ t, id: e.id, node: nodes.get(`${e.id}:${id}`) });
    });
    samples.lastId = e.id;
    samples.lastT = t;
  }
  const fnName = (n) => (n ? `${n.callFrame.functionName || '(anon)'} ${String(n.callFrame.url).split('/').pop()}:${n.callFrame.lineNumber + 1}` : '?');
  const tasks = mine.filter((e) => e.name === 'RunTask' && e.ph === 'X' && e.ts >= start && e.dur >= LIMIT);
  console.log(`${opts.kind} ${opts.rows}${opts.kind === 'big' ? ` × ${opts.cols}` : ''} .${opts.ext}; open ${opened.total.toFixed(0)} ms; longest frame gap ${opened.gap.toFixed(0)} ms at ${opened.at.toFixed(0)} ms; load average ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  console.log(`tasks of at least ${LIMIT / 1000} ms on the main thread: ${tasks.length}`);
  for (const task of tasks) {
    const inner = mine.filter((e) => e.ph === 'X' && e !== task && e.ts >= task.ts && e.ts + (e.dur || 0) <= task.ts + task.dur && e.dur >= 5000);
    const what = inner
      .filter((e) => /GC|FunctionCall|EvaluateScript|v8.evaluateModule|Layout|UpdateLayoutTree|Paint|ParseHTML|v8.compile|V8.GC|TimerFire|FireAnimationFrame|EventDispatch|Compile|Parse/.test(e.name))
      .map((e) => `${e.name}${e.args?.data?.functionName ? `(${e.args.data.functionName})` : ''}${e.args?.data?.url || e.args?.url || e.args?.data?.fileName ? `[${String(e.args.data?.url || e.args.url || e.args.data.fileName).split('/').pop()}]` : ''} ${(e.dur / 1000).toFixed(0)}`)
      .slice(0, 8);
    const self = new Map();
    for (const s of samples) {
      if (s.t < task.ts || s.t > task.ts + task.dur) continue;
      let k = fnName(s.node);
      // its callers, four deep
      for (let n = s.node, d = 0; opts.stacks && n && n.parent && d < 4; d += 1) {
        n = nodes.get(`${s.id}:${n.parent}`);
        k += ` < ${fnName(n).split(' ')[0]}`;
      }
      self.set(k, (self.get(k) || 0) + 1);
    }
    const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 6).map(([k, v]) => `${k} ×${v}`);
    console.log(`- at ${((task.ts - start) / 1000).toFixed(0)} ms, ${(task.dur / 1000).toFixed(0)} ms: ${what.join('; ')}`);
    if (top.length) console.log(`    samples: ${top.join(', ')}`);
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
