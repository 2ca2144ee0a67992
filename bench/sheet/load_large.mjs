// Loading and saving a large workbook with the workbench's own functions
// (in Node, where they run unchanged), beside LibreOffice and Gnumeric
// converting the same file to CSV, and beside the two libraries' readers
// alone. Each step runs in a process of its own, so its peak memory is its own.
//
//   node bench/sheet/load_large.mjs [--rows 100000] [--cols 10] [--runs 1]
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { median, ms, mib, treeRss } from '../lib/measure.mjs';

const ROOT = resolve(import.meta.dirname, '../..');
const arg = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const ROWS = arg('rows', 100000);
const COLS = arg('cols', 10);
const RUNS = arg('runs', 1);

const STEPS = {
  async loadWorkbook(bytes) {
    const { loadWorkbook } = await import(join(ROOT, 'web/src/viewers/sheet/load.js'));
    await loadWorkbook(bytes, 'xlsx');
  },
  async "exportAs('xlsx')"(bytes) {
    const { loadWorkbook } = await import(join(ROOT, 'web/src/viewers/sheet/load.js'));
    const { workbookBytes } = await import(join(ROOT, 'web/src/viewers/sheet/save.js'));
    const { wb } = await loadWorkbook(bytes, 'xlsx');
    return () => workbookBytes(wb, 'xlsx', 0);
  },
  async "exportAs('csv')"(bytes) {
    const { loadWorkbook } = await import(join(ROOT, 'web/src/viewers/sheet/load.js'));
    const { csvBytes } = await import(join(ROOT, 'web/src/viewers/sheet/save.js'));
    const { wb } = await loadWorkbook(bytes, 'xlsx');
    return () => csvBytes(wb.worksheets[0], ',');
  },
  async 'ExcelJS xlsx.load alone'(bytes) {
    const { default: ExcelJS } = await import('exceljs');
    await new ExcelJS.Workbook().xlsx.load(bytes);
  },
  async 'SheetJS read alone'(bytes) {
    const XLSX = await import('@e965/xlsx');
    XLSX.read(bytes, { type: 'array', cellStyles: true, cellFormula: true, cellNF: true });
  },
};

// Child: one step, timed; a step that answers a function has prepared its
// input and the function is what is timed (peak memory then includes the load).
if (process.argv[2] === '--step') {
  const bytes = readFileSync(process.argv[4]);
  const t0 = performance.now();
  const after = await STEPS[process.argv[3]](bytes);
  let t = performance.now() - t0;
  if (typeof after === 'function') {
    const t1 = performance.now();
    await after();
    t = performance.now() - t1;
  }
  process.stdout.write(JSON.stringify({ ms: t, rss: process.resourceUsage().maxRSS * 1024 }));
  process.exit(0);
}

/** Runs a command to its end; answers wall time and the peak memory of its process tree. */
function measured(cmd, args) {
  return new Promise((done, fail) => {
    const t0 = performance.now();
    const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    let peak = 0;
    child.stdout.on('data', (c) => { out += c; });
    const poll = setInterval(() => { peak = Math.max(peak, treeRss(child.pid)); }, 50);
    child.on('error', fail);
    child.on('close', (code) => {
      clearInterval(poll);
      if (code !== 0) return fail(new Error(`${cmd} exited ${code}`));
      done({ ms: performance.now() - t0, rss: peak, out });
    });
  });
}

const dir = mkdtempSync(join(tmpdir(), 'orv-bench-sheet-'));
try {
  const file = join(dir, 'big.xlsx');
  execFileSync('/usr/bin/python3', [join(ROOT, 'tests/fixtures/workbooks.py'), 'big', file, String(ROWS), String(COLS)]);
  console.log(`${ROWS} × ${COLS} workbook by openpyxl: ${(readFileSync(file).length / 2 ** 20).toFixed(1)} MiB, ${RUNS} run(s), median`);
  const rows = [];
  const run = async (label, cmd, args, fromChild) => {
    const times = [];
    const peaks = [];
    for (let i = 0; i < RUNS; i += 1) {
      const r = await measured(cmd, args);
      const own = fromChild ? JSON.parse(r.out) : r;
      times.push(own.ms);
      peaks.push(fromChild ? Math.max(own.rss, r.rss) : r.rss);
    }
    rows.push([label, median(times), median(peaks)]);
    console.log(`  ${label.padEnd(34)} ${ms(median(times))} ${mib(median(peaks))}`);
  };
  const profile = `-env:UserInstallation=file://${join(dir, 'lo-profile')}`;
  execFileSync('/usr/bin/soffice', [profile, '--headless', '--terminate_after_init'], { stdio: 'ignore' });
  await run('soffice --convert-to csv', '/usr/bin/soffice', [profile, '--headless', '--convert-to', 'csv', '--outdir', dir, file]);
  await run('ssconvert to csv', '/usr/bin/ssconvert', [file, join(dir, 'gn.csv')]);
  for (const step of Object.keys(STEPS)) {
    await run(step, process.execPath, [import.meta.filename, '--step', step, file], true);
  }
  const lo = rows[0][1];
  console.log('ratios to LibreOffice (time):');
  for (const [label, t] of rows.slice(1)) console.log(`  ${label.padEnd(34)} ${(t / lo).toFixed(2)}×`);
  writeFileSync(join(dir, 'done'), '');
} finally {
  rmSync(dir, { recursive: true, force: true });
}
