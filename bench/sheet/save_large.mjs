// Saving a large workbook as .xlsx and .ods with the workbench's own save
// (in Node, where it runs unchanged), beside LibreOffice converting the same
// file to that format, and beside the save of another checkout (the
// baseline, e.g. main) when one is given. The runs of each format are
// interleaved; each save runs in a process of its own, which first loads
// the workbook, so that the memory above the loaded workbook is its own.
//
//   node bench/sheet/save_large.mjs [--rows 100000] [--cols 10] [--runs 1] [--formats xlsx,ods] [--baseline /tmp/main-checkout]
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { median, mib, ms, treeRss } from '../lib/measure.mjs';

const ROOT = resolve(import.meta.dirname, '../..');
const GiB = 2 ** 30;

// Child: load, note the memory at rest, save once, answer the figures.
if (process.argv[2] === '--save') {
  const [, , , root, file, ext, out] = process.argv;
  const { loadWorkbook } = await import(join(root, 'web/src/viewers/sheet/load.js'));
  const { workbookBytes } = await import(join(root, 'web/src/viewers/sheet/save.js'));
  const { wb } = await loadWorkbook(readFileSync(file), 'xlsx');
  globalThis.gc?.();
  const rest = process.memoryUsage().rss;
  let peak = rest;
  const poll = setInterval(() => { peak = Math.max(peak, process.memoryUsage().rss); }, 20);
  const t0 = performance.now();
  const bytes = await workbookBytes(wb, ext, 0);
  const t = performance.now() - t0;
  clearInterval(poll);
  writeFileSync(out, bytes);
  process.stdout.write(JSON.stringify({ ms: t, above: Math.max(peak, process.memoryUsage().rss) - rest }));
  process.exit(0);
}

const { values: opts } = parseArgs({
  options: {
    rows: { type: 'string', default: '100000' },
    cols: { type: 'string', default: '10' },
    runs: { type: 'string', default: '1' },
    formats: { type: 'string', default: 'xlsx,ods' },
    baseline: { type: 'string' },
  },
});
const RUNS = Number(opts.runs);
const FORMATS = opts.formats.split(',');

/** Wall time and the highest resident memory of a command's process tree; its output. */
function measured(cmd, args) {
  return new Promise((ok, fail) => {
    const t0 = performance.now();
    const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    let peak = 0;
    child.stdout.on('data', (c) => { out += c; });
    const timer = setInterval(() => { peak = Math.max(peak, treeRss(child.pid)); }, 25);
    child.on('close', (code) => {
      clearInterval(timer);
      if (code !== 0) fail(new Error(`${cmd} exited ${code}`));
      else ok({ ms: performance.now() - t0, peak, out });
    });
  });
}

const verdict = (ok) => (ok ? 'met' : 'NOT met');

const dir = mkdtempSync(join(tmpdir(), 'orv-bench-save-'));
try {
  const file = join(dir, 'big.xlsx');
  execFileSync('/usr/bin/python3', [join(ROOT, 'tests/fixtures/workbooks.py'), 'big', file, opts.rows, opts.cols]);
  const profile = `-env:UserInstallation=file://${join(dir, 'lo-profile')}`;
  execFileSync('/usr/bin/soffice', [profile, '--headless', '--terminate_after_init'], { stdio: 'ignore' });
  console.log(`${opts.rows} × ${opts.cols} workbook by openpyxl (${(statSync(file).size / 2 ** 20).toFixed(1)} MiB), ${RUNS} run(s) each, interleaved, median; load average at the start ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  const saves = [['this checkout', ROOT]];
  if (opts.baseline) saves.push(['baseline', resolve(opts.baseline)]);
  for (const ext of FORMATS) {
    const lo = [];
    const ours = new Map(saves.map(([label]) => [label, []]));
    const loDir = join(dir, `lo-${ext}`);
    mkdirSync(loDir, { recursive: true });
    for (let i = 0; i < RUNS; i += 1) {
      lo.push(await measured('/usr/bin/soffice', [profile, '--headless', '--convert-to', ext, '--outdir', loDir, file]));
      for (const [label, root] of saves) {
        const out = join(dir, `${label.replace(/\W/g, '')}.${ext}`);
        const r = await measured(process.execPath, ['--expose-gc', import.meta.filename, '--save', root, file, ext, out]);
        ours.get(label).push({ ...JSON.parse(r.out), size: statSync(out).size });
      }
    }
    const loMs = median(lo.map((r) => r.ms));
    const loSize = statSync(join(loDir, `big.${ext}`)).size;
    console.log(`.${ext}`);
    console.log(`  soffice --convert-to ${ext.padEnd(5)}          ${ms(loMs)}  file ${mib(loSize)}  highest resident ${mib(median(lo.map((r) => r.peak)))}`);
    for (const [label] of saves) {
      const list = ours.get(label);
      const t = median(list.map((r) => r.ms));
      const size = list[0].size;
      const above = median(list.map((r) => r.above));
      console.log(`  save, ${label.padEnd(26)} ${ms(t)}  file ${mib(size)}  above the loaded workbook ${mib(above)}`);
      console.log(`    ${(t / loMs).toFixed(2)} × soffice's time (goal < 1: ${verdict(t < loMs)}), file ${(size / loSize).toFixed(2)} × soffice's (goal ≤ 2: ${verdict(size <= 2 * loSize)}), memory (goal ≤ 1 GiB: ${verdict(above <= GiB)})`);
    }
  }
  console.log(`load average at the end ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
