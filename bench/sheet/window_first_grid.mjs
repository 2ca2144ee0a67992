// The first grid of a large workbook in the program's own window: the real
// program (build/src/main/orvantile) started under Xvfb with the workbook on
// its command line, from the process's start to the sheet viewer handed over
// (the page's 'viewer-ready' mark, the grid in the tab; where the grid
// shows earlier, under the loading layer, its 'viewer-first-content'
// mark, the hand-over printed beside), and the highest
// resident memory of its web process meanwhile, above that of the same
// program at rest on its home page. Beside, in the same run and interleaved,
// `soffice --convert-to csv` and `ssconvert` of the same file (start-up
// included), which stand in for the two desktop programs. Then the longest
// gap between two of the page's frames while the same file opens from the
// home page (the spinner standing still), and for .xlsx and .ods the web
// process's highest memory while the workbook is saved again from the
// window (with the longest frame gap meanwhile, the time from the save
// command to the tab saved and the file's size, beside `soffice
// --convert-to` of the same file in its own format), and while it is
// scrolled through and edited there. With --baseline,
// the program of another build folder (main's, for example) starts too,
// interleaved with ours, and each goal line prints its figure and ours/its.
//
//   bash scripts/build.sh
//   node bench/sheet/window_first_grid.mjs [--rows 100000] [--cols 10] [--runs 1] [--formats xlsx,ods,csv] [--baseline <build dir>]
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { BIN, startApp } from '../../tests/window/harness.js';
import { timedBinary } from '../lib/launch.mjs';
import { median, mib, ms, treeRss } from '../lib/measure.mjs';

const { values: opts } = parseArgs({
  options: {
    rows: { type: 'string', default: '100000' },
    cols: { type: 'string', default: '10' },
    runs: { type: 'string', default: '1' },
    formats: { type: 'string', default: 'xlsx,ods,csv' },
    timeout: { type: 'string', default: '300000' },
    baseline: { type: 'string' },
    'skip-peers': { type: 'boolean', default: false },
    help: { type: 'boolean', short: 'h' },
  },
});
if (opts.help) {
  console.log(`node bench/sheet/window_first_grid.mjs [options]
  --rows N, --cols N     size of the workbook made by openpyxl (100000 × 10)
  --runs N               starts of each program per format; medians are printed (1)
  --formats a,b          of xlsx, ods, csv (all three)
  --timeout MS           longest wait for one program's grid (300000)
  --baseline DIR         a build folder of another tree (its src/main/orvantile, page
                         embedded), started interleaved with ours; each goal line
                         then prints its figure and the ratio ours / baseline
  --skip-peers           no soffice and ssconvert (their goals are then not judged):
                         ours against the baseline alone, on a busy machine`);
  process.exit(0);
}
const RUNS = Number(opts.runs);
const FORMATS = opts.formats.split(',');
const TIMEOUT = Number(opts.timeout);
const ROOT = resolve(import.meta.dirname, '../..');
const GiB = 2 ** 30;
const verdict = (ok) => (ok ? 'met' : 'NOT met');
const BASE_BIN = opts.baseline && resolve(opts.baseline, 'src/main/orvantile');
if (BASE_BIN) statSync(BASE_BIN); // fails early on a wrong folder

// pid → {ppid, comm, rss} of every process now.
function table() {
  const all = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const status = readFileSync(`/proc/${entry}/status`, 'utf8');
      all.set(Number(entry), {
        comm: stat.slice(stat.indexOf('(') + 1, close),
        ppid: Number(stat.slice(close + 2).split(' ')[1]),
        rss: Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1] ?? 0) * 1024,
        // user and system time of all its threads, in clock ticks
        cpu: stat.slice(close + 2).split(' ').slice(11, 13).reduce((a, b) => a + Number(b), 0),
      });
    } catch {
      // the process ended meanwhile
    }
  }
  return all;
}

/** Resident memory (or, with 'cpu', CPU time in ms) of the WebKit web processes below `root`. */
function webRss(root, what = 'rss') {
  const all = table();
  const below = (pid) => {
    for (let p = pid; p > 1; p = all.get(p)?.ppid ?? 0) if (p === root) return true;
    return false;
  };
  let sum = 0;
  for (const [pid, p] of all) if (p.comm.startsWith('WebKitWebProces') && below(pid)) sum += p[what];
  return what === 'cpu' ? sum * 10 : sum;
}

// The page's marks, as ms since the epoch. Runs in the page.
function marks(done) {
  const at = (name) => {
    const e = performance.getEntriesByName(`orvantile:${name}`)[0];
    return e ? performance.timeOrigin + e.startTime : null;
  };
  if (!at(done)) return null;
  return {
    openFiles: at('open-files'), readStart: at('read-start'), readEnd: at('read-end'), module: at('viewer-module'), ready: at(done),
    // a large workbook's first grid comes under the loading layer, before the viewer is ready
    first: at('viewer-first-content') ?? at(done),
    grid: !!document.querySelector('table.grid td[data-r="1"]'),
  };
}

/** One start of `program` with `file` (or none); its marks from the process's start and the web process's peak. */
async function launch(dir, file, program = BIN) {
  const { binary, started } = timedBinary(dir, program, program === BIN ? 'ours' : 'base');
  const app = await startApp({ cwd: dir, binary, args: file ? [file] : [] });
  let peak = 0;
  const poll = setInterval(() => { peak = Math.max(peak, webRss(app.group.pid)); }, 50);
  try {
    const times = await app.waitFor(marks, { args: [file ? 'viewer-ready' : 'open-files'], timeout: TIMEOUT });
    const cpu = webRss(app.group.pid, 'cpu');
    if (file) await app.waitFor(() => !!document.querySelector('table.grid td[data-r="1"]'), { timeout: 30_000 });
    else await new Promise((r) => setTimeout(r, 2000));
    const t0 = started();
    const rel = {};
    for (const [k, v] of Object.entries(times)) rel[k] = typeof v === 'number' ? v - t0 : v;
    peak = Math.max(peak, webRss(app.group.pid));
    return { ...rel, peak, now: webRss(app.group.pid), cpu };
  } finally {
    clearInterval(poll);
    await app.close();
  }
}

// the longest the window may go without a frame while a workbook loads
const GAP_GOAL = 100;

// The page's animation frames from now on, in window.benchFrames.
const recordFrames = (app) => app.execute(() => {
  const frames = [];
  window.benchFrames = frames;
  const tick = (t) => {
    frames.push(t);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
});

/**
 * The longest gap between two animation frames of the page while `file`
 * opens from the home page of a running program (a launch's page starts
 * loading before anything can watch its frames): the longest time the
 * window could not paint, its loading spinner standing still.
 */
async function frameGap(dir, file, program = BIN) {
  const app = await startApp({ cwd: dir, binary: program, args: [] });
  try {
    await app.waitFor(() => !!document.querySelector('[data-w="open"]'), { timeout: TIMEOUT });
    await recordFrames(app);
    await new Promise((r) => setTimeout(r, 500));
    app.answerDialogs(file);
    const t0 = await app.execute(() => performance.now());
    await app.click(await app.find('[data-w="open"]'));
    await app.waitFor(() => performance.getEntriesByName('orvantile:viewer-ready').length > 0, { timeout: TIMEOUT });
    // the hand-over's own frames too
    await new Promise((r) => setTimeout(r, 500));
    return await app.execute((from) => {
      const to = performance.getEntriesByName('orvantile:viewer-ready')[0].startTime + 300;
      const frames = window.benchFrames;
      let gap = 0;
      for (let i = 1; i < frames.length; i += 1) if (frames[i] > from && frames[i - 1] < to) gap = Math.max(gap, frames[i] - frames[i - 1]);
      return gap;
    }, t0);
  } finally {
    await app.close();
  }
}

/**
 * The web process's highest resident memory while `file`, opened on the
 * command line, is saved again in its own format from the window, the
 * longest gap between two of the page's frames meanwhile, the time from
 * the save command to the tab's "saved" toast (the file written and the
 * tab taking it) and the size of the file written.
 */
async function savePeak(dir, file, program = BIN) {
  const app = await startApp({ cwd: dir, binary: program, args: [file] });
  const out = join(dir, `saved-${basename(file)}`);
  let peak = 0;
  try {
    await app.waitFor(marks, { args: ['viewer-ready'], timeout: TIMEOUT });
    await recordFrames(app);
    // the moment the toast comes, in the page's own clock
    await app.execute((n) => {
      window.benchSaved = null;
      const root = document.getElementById('toast-root');
      const seen = new MutationObserver(() => {
        if (window.benchSaved === null && [...root.querySelectorAll('.toast')].some((t) => t.textContent.startsWith('已儲存') && t.textContent.includes(n))) {
          window.benchSaved = performance.now();
          seen.disconnect();
        }
      });
      seen.observe(root, { childList: true, subtree: true, characterData: true });
    }, basename(out));
    const poll = setInterval(() => { peak = Math.max(peak, webRss(app.group.pid)); }, 50);
    let gap = 0;
    let took = NaN;
    try {
      app.answerDialogs(out);
      const t0 = await app.execute(() => performance.now());
      await app.click(await app.find('#toolbar [data-act="saveas"]'));
      // a format that drops cell styles asks first: save anyway
      await app.waitFor((n) => {
        const anyway = [...document.querySelectorAll('button')].find((b) => b.textContent === '仍要儲存');
        if (anyway) anyway.click();
        return [...document.querySelectorAll('#toast-root .toast')].some((t) => t.textContent.startsWith('已儲存') && t.textContent.includes(n));
      }, { args: [basename(out)], timeout: TIMEOUT });
      gap = await app.execute((from) => {
        const frames = window.benchFrames;
        let most = 0;
        for (let i = 1; i < frames.length; i += 1) if (frames[i] > from) most = Math.max(most, frames[i] - frames[i - 1]);
        return most;
      }, t0);
      took = (await app.execute(() => window.benchSaved)) - t0;
    } finally {
      clearInterval(poll);
    }
    return { peak: Math.max(peak, webRss(app.group.pid)), gap, ms: took, size: statSync(out).size };
  } finally {
    await app.close();
    rmSync(out, { force: true });
  }
}

/**
 * The web process's highest resident memory while `file`, opened on the
 * command line, is scrolled through from top to bottom by the scrollbar
 * and then edited with the keyboard: values typed into cells far apart,
 * a formula among them, and the typing undone and done again.
 */
async function scrollEditPeak(dir, file, program = BIN) {
  const app = await startApp({ cwd: dir, binary: program, args: [file] });
  let peak = 0;
  try {
    await app.waitFor(marks, { args: ['viewer-ready'], timeout: TIMEOUT });
    const poll = setInterval(() => { peak = Math.max(peak, webRss(app.group.pid)); }, 50);
    try {
      for (let i = 0; i <= 20; i += 1) {
        await app.execute((at) => {
          const { scroller } = window.__orvantile.W.tabs.find((t) => t.viewer).viewer.view;
          scroller.scrollTop = scroller.scrollHeight * at;
        }, i / 20);
        await new Promise((r) => setTimeout(r, 150));
      }
      await app.click(await app.find('#toolbar [data-act="edit"]'));
      await app.waitFor(() => window.__orvantile.W.tabs.find((t) => t.viewer).viewer.editing);
      for (const [r, c, text] of [[2, 2, '1234.5'], [50000, 3, 'middle'], [99999, 4, '=B2*2'], [7, 11, 'beyond']]) {
        await app.execute((row, col) => {
          const v = window.__orvantile.W.tabs.find((t) => t.viewer).viewer.view;
          v.moveTo(row, col);
          v.scroller.focus();
        }, r, c);
        await app.typeKeys(`${text}\\n`);
      }
      await app.typeKeys('\\^z\\^z\\^y\\^y');
      // the typing is in the sheet, undone and done again
      await app.waitFor(() => {
        const ws = window.__orvantile.W.tabs.find((t) => t.viewer).viewer.view.ws();
        const v = (r, c) => ws.getCell(r, c).value;
        return v(2, 2) === 1234.5 && v(50000, 3) === 'middle' && v(99999, 4)?.formula === 'B2*2' && v(7, 11) === 'beyond';
      }, { timeout: 30_000 });
    } finally {
      clearInterval(poll);
    }
    return Math.max(peak, webRss(app.group.pid));
  } finally {
    await app.close();
  }
}

/** Wall time and the highest resident memory of a command's process tree. */
function measured(cmd, args) {
  return new Promise((ok, fail) => {
    const t0 = performance.now();
    const child = spawn(cmd, args, { stdio: 'ignore' });
    let peak = 0;
    const timer = setInterval(() => { peak = Math.max(peak, treeRss(child.pid)); }, 25);
    child.on('exit', (code) => {
      clearInterval(timer);
      if (code !== 0) fail(new Error(`${cmd} exited ${code}`));
      else ok({ ms: performance.now() - t0, peak });
    });
  });
}

const dir = mkdtempSync(join(tmpdir(), 'orv-bench-window-'));
try {
  const xlsx = join(dir, 'big.xlsx');
  execFileSync('/usr/bin/python3', [join(ROOT, 'tests/fixtures/workbooks.py'), 'big', xlsx, opts.rows, opts.cols]);
  const profile = `-env:UserInstallation=file://${join(dir, 'lo-profile')}`;
  execFileSync('/usr/bin/soffice', [profile, '--headless', '--terminate_after_init'], { stdio: 'ignore' });
  const files = { xlsx };
  for (const ext of FORMATS.filter((e) => e !== 'xlsx')) {
    const made = join(dir, 'made');
    execFileSync('/usr/bin/soffice', [profile, '--headless', '--convert-to', ext, '--outdir', made, xlsx], { stdio: 'ignore' });
    files[ext] = join(dir, `big.${ext}`);
    copyFileSync(join(made, `big.${ext}`), files[ext]);
  }
  console.log(`${opts.rows} × ${opts.cols} workbook by openpyxl (.ods and .csv by LibreOffice), ${RUNS} run(s), interleaved, median; load average at the start ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  // Each program's rest is measured on its own: a baseline whose page is
  // larger at rest is not charged for it in its loading.
  const programs = BASE_BIN ? [['base', BASE_BIN], ['ours', BIN]] : [['ours', BIN]];
  const atRest = {};
  for (const [name, program] of programs) {
    const rest = [];
    for (let i = 0; i < RUNS; i += 1) rest.push((await launch(dir, null, program)).now);
    atRest[name] = median(rest);
  }
  console.log(`  the web process at rest on the home page: ${mib(atRest.ours)}${BASE_BIN ? `  (baseline ${mib(atRest.base).trim()}, ${opts.baseline})` : ''}`);
  const vsBase = (ours, base, unit) => (BASE_BIN ? `  [baseline ${unit(base).trim()}, ours / baseline ${(ours / base).toFixed(2)}]` : '');
  for (const ext of FORMATS) {
    const file = files[ext];
    const lo = [];
    const gn = [];
    const runs = { base: [], ours: [] };
    for (let i = 0; i < RUNS; i += 1) {
      if (opts['skip-peers']) {
        for (const [name, program] of programs) runs[name].push(await launch(dir, file, program));
        continue;
      }
      lo.push(await measured('/usr/bin/soffice', [profile, '--headless', '--convert-to', 'csv', '--outdir', join(dir, 'lo-out'), file]));
      gn.push(await measured('/usr/bin/ssconvert', [file, join(dir, `gn-${ext}.csv`)]));
      for (const [name, program] of programs) runs[name].push(await launch(dir, file, program));
    }
    const gaps = { base: [], ours: [] };
    for (let i = 0; i < RUNS; i += 1) for (const [name, program] of programs) gaps[name].push(await frameGap(dir, file, program));
    const loMs = lo.length ? median(lo.map((r) => r.ms)) : NaN;
    const gnMs = gn.length ? median(gn.map((r) => r.ms)) : NaN;
    const middle = (list) => [...list].sort((a, b) => a.first - b.first)[Math.floor(list.length / 2)];
    const run = middle(runs.ours);
    const above = median(runs.ours.map((r) => r.peak)) - atRest.ours;
    const base = BASE_BIN && { run: middle(runs.base), above: median(runs.base.map((r) => r.peak)) - atRest.base };
    const memGoal = ext === 'csv' ? ', not set for .csv' : `: ${verdict(above <= GiB)}`;
    console.log(`.${ext} (${(statSync(file).size / 2 ** 20).toFixed(1)} MiB)`);
    const peers = lo.length > 0;
    if (peers) {
      console.log(`  soffice --convert-to csv       ${ms(loMs)}  highest resident ${mib(median(lo.map((r) => r.peak)))}`);
      console.log(`  ssconvert to csv               ${ms(gnMs)}  highest resident ${mib(median(gn.map((r) => r.peak)))}`);
    }
    const against = peers
      ? `  ${(run.first / loMs).toFixed(2)} × soffice (goal ≤ 0.50: ${verdict(run.first <= loMs / 2)}), ${(run.first / gnMs).toFixed(2)} × ssconvert (goal < 1: ${verdict(run.first < gnMs)})`
      : '  (no peers run: goals not judged)';
    console.log(`  first grid in the window       ${ms(run.first)}${against}${vsBase(run.first, base?.run.first, ms)}`);
    if (base) console.log(`    baseline                     ${ms(base.run.first)}${peers ? `  ${(base.run.first / loMs).toFixed(2)} × soffice, ${(base.run.first / gnMs).toFixed(2)} × ssconvert` : ''}`);
    console.log(`  whole workbook in, tab usable  ${ms(run.ready)}${peers ? `  ${(run.ready / loMs).toFixed(2)} × soffice` : ''}${vsBase(run.ready, base?.run.ready, ms)}`);
    console.log(`    of which: to take_open_files ${ms(run.openFiles)}, file read ${ms(run.readEnd - run.readStart)}, from the read to the viewer handed over ${ms(run.ready - Math.max(run.readEnd, run.module ?? 0))}`);
    if (base) console.log(`    baseline's: to take_open_files ${ms(base.run.openFiles)}, file read ${ms(base.run.readEnd - base.run.readStart)}, from the read to the viewer handed over ${ms(base.run.ready - Math.max(base.run.readEnd, base.run.module ?? 0))}`);
    // the work itself, less sensitive than the wall time to other loads of the machine
    const gap = median(gaps.ours);
    console.log(`  longest frame gap while it loads ${ms(gap)}  (opened from the home page; goal ≤ ${GAP_GOAL} ms: ${verdict(gap <= GAP_GOAL)})${vsBase(gap, base && median(gaps.base), ms)}`);
    console.log(`  web process CPU time to it     ${ms(median(runs.ours.map((r) => r.cpu)))}${vsBase(median(runs.ours.map((r) => r.cpu)), base && median(runs.base.map((r) => r.cpu)), ms)}`);
    console.log(`  web process above its rest     ${mib(above)}  (highest ${mib(median(runs.ours.map((r) => r.peak)))}; goal ≤ 1 GiB${memGoal})${vsBase(above, base?.above, mib)}`);
    if (ext !== 'csv') {
      const saves = { base: [], ours: [] };
      const loSaves = [];
      for (let i = 0; i < RUNS; i += 1) {
        if (!opts['skip-peers']) {
          // LibreOffice writing the same workbook in the same format, start-up included
          const outDir = join(dir, 'lo-save');
          rmSync(outDir, { recursive: true, force: true });
          const run = await measured('/usr/bin/soffice', [profile, '--headless', '--convert-to', ext, '--outdir', outDir, file]);
          loSaves.push({ ...run, size: statSync(join(outDir, basename(file))).size });
        }
        for (const [name, program] of programs) saves[name].push(await savePeak(dir, file, program));
      }
      const of = (name, key) => median(saves[name].map((r) => r[key]));
      const saving = of('ours', 'peak') - atRest.ours;
      const saveGap = of('ours', 'gap');
      const baseSaving = BASE_BIN && of('base', 'peak') - atRest.base;
      console.log(`  saved again as .${ext} from the window: web process above its rest ${mib(saving)}  (goal ≤ 1 GiB: ${verdict(saving <= GiB)})${vsBase(saving, baseSaving, mib)}`);
      console.log(`    longest frame gap while it saves ${ms(saveGap)}  (goal ≤ ${GAP_GOAL} ms: ${verdict(saveGap <= GAP_GOAL)})${vsBase(saveGap, BASE_BIN && of('base', 'gap'), ms)}`);
      const saveMs = of('ours', 'ms');
      const size = of('ours', 'size');
      const kib = (bytes) => `${(bytes / 2 ** 10).toFixed(0).padStart(7)} KiB`;
      if (loSaves.length) {
        const loMs = median(loSaves.map((r) => r.ms));
        const loSize = median(loSaves.map((r) => r.size));
        console.log(`    soffice --convert-to ${ext.padEnd(4)}       ${ms(loMs)}  file ${kib(loSize)}  highest resident ${mib(median(loSaves.map((r) => r.peak)))}`);
        console.log(`    save command to "saved"      ${ms(saveMs)}  ${(saveMs / loMs).toFixed(2)} × soffice (goal < 1: ${verdict(saveMs < loMs)})${vsBase(saveMs, BASE_BIN && of('base', 'ms'), ms)}`);
        console.log(`    file written                 ${kib(size)}  ${(size / loSize).toFixed(2)} × soffice's (goal ≤ 2: ${verdict(size <= 2 * loSize)})${vsBase(size, BASE_BIN && of('base', 'size'), kib)}`);
      } else {
        console.log(`    save command to "saved"      ${ms(saveMs)}  (no peers run: goal not judged)${vsBase(saveMs, BASE_BIN && of('base', 'ms'), ms)}`);
        console.log(`    file written                 ${kib(size)}${vsBase(size, BASE_BIN && of('base', 'size'), kib)}`);
      }
      const uses = [];
      for (let i = 0; i < RUNS; i += 1) uses.push(await scrollEditPeak(dir, file));
      const using = median(uses) - atRest.ours;
      console.log(`  scrolled through and edited in the window: web process above its rest ${mib(using)}  (goal ≤ 1 GiB: ${verdict(using <= GiB)})`);
    }
  }
  console.log(`load average at the end ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
