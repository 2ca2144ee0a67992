// The loader's side of opening a large CSV off the page's thread, in Node:
// the text's fields read by our scan beside SheetJS's reader of the same
// text, and `loadWorkbookParts` to its last chunk of rows (what the worker
// does before the page rebuilds the workbook) beside the same function of
// a baseline tree, interleaved in one run. Each run is a process of its own,
// so its peak memory is its own.
//
//   node bench/sheet/csv_parts.mjs [--base /tmp/base] [--rows 100000] [--cols 10] [--runs 3]
//   (--base: a tree with web/ of the baseline, e.g. `git archive main web | tar -x -C /tmp/base`
//    with node_modules linked beside it)
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { median, mib, ms, treeRss } from '../lib/measure.mjs';

const ROOT = resolve(import.meta.dirname, '../..');

if (process.argv[2] === '--step') {
  const [, , , step, tree, file] = process.argv;
  const bytes = readFileSync(file);
  const sheet = join(tree, 'web/src/viewers/sheet');
  if (step === 'scan') {
    const { decodeTextBytes } = await import(join(sheet, 'text_decode.js'));
    const { scanDelimited } = await import(join(sheet, 'text_scan.js'));
    const t = performance.now();
    if (!scanDelimited(decodeTextBytes(bytes), null)) throw new Error('not read by the scan');
    process.stdout.write(JSON.stringify({ ms: performance.now() - t }));
  } else if (step === 'sheetjs') {
    const { decodeTextBytes } = await import(join(sheet, 'text_decode.js'));
    const XLSX = await import('@e965/xlsx');
    const t = performance.now();
    XLSX.read(decodeTextBytes(bytes), { type: 'string', raw: true, dense: true });
    process.stdout.write(JSON.stringify({ ms: performance.now() - t }));
  } else {
    const { loadWorkbookParts } = await import(join(sheet, 'load.js'));
    const t = performance.now();
    const { parts } = await loadWorkbookParts(bytes, 'csv');
    const head = performance.now() - t;
    let chars = 0;
    for (const chunk of parts.chunks) chars += chunk.json.length;
    process.stdout.write(JSON.stringify({ ms: performance.now() - t, head, chars }));
  }
  process.exit(0);
}

const { values: opts } = parseArgs({
  options: {
    base: { type: 'string' },
    rows: { type: 'string', default: '100000' },
    cols: { type: 'string', default: '10' },
    runs: { type: 'string', default: '3' },
  },
});

function run(step, tree, file) {
  return new Promise((ok, fail) => {
    const child = spawn(process.execPath, [import.meta.filename, '--step', step, tree, file], { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    let peak = 0;
    const timer = setInterval(() => { peak = Math.max(peak, treeRss(child.pid)); }, 25);
    child.stdout.on('data', (b) => { out += b; });
    child.on('exit', (code) => {
      clearInterval(timer);
      if (code !== 0) fail(new Error(`${step} exited ${code}`));
      else ok({ ...JSON.parse(out), peak });
    });
  });
}

const dir = mkdtempSync(join(tmpdir(), 'orv-bench-csv-'));
try {
  const xlsx = join(dir, 'big.xlsx');
  execFileSync('/usr/bin/python3', [join(ROOT, 'tests/fixtures/workbooks.py'), 'big', xlsx, opts.rows, opts.cols]);
  execFileSync('/usr/bin/soffice', [`-env:UserInstallation=file://${join(dir, 'lo')}`, '--headless', '--convert-to', 'csv', '--outdir', dir, xlsx], { stdio: 'ignore' });
  const csv = join(dir, 'big.csv');
  console.log(`${opts.rows} × ${opts.cols} CSV by LibreOffice, ${opts.runs} run(s) interleaved, median; load average at the start ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  const steps = [['scan', ROOT], ['sheetjs', ROOT], ['parts', ROOT]];
  if (opts.base) steps.push(['parts', resolve(opts.base)]);
  const results = steps.map(() => []);
  for (let i = 0; i < Number(opts.runs); i += 1) {
    for (let s = 0; s < steps.length; s += 1) results[s].push(await run(steps[s][0], steps[s][1], csv));
  }
  const med = (s, key) => median(results[s].map((r) => r[key]));
  console.log(`  fields by our scan              ${ms(med(0, 'ms'))}`);
  console.log(`  SheetJS read of the text        ${ms(med(1, 'ms'))}  (scan ${(med(0, 'ms') / med(1, 'ms')).toFixed(2)} × SheetJS)`);
  console.log(`  loadWorkbookParts, this tree    ${ms(med(2, 'ms'))}  (head after ${ms(med(2, 'head'))}), highest resident ${mib(med(2, 'peak'))}`);
  if (opts.base) {
    const ratio = med(2, 'ms') / med(3, 'ms');
    console.log(`  loadWorkbookParts, baseline     ${ms(med(3, 'ms'))}  (head after ${ms(med(3, 'head'))}), highest resident ${mib(med(3, 'peak'))}`);
    console.log(`  this tree / baseline            ${ratio.toFixed(2)} (${ratio < 1 ? 'faster' : 'NOT faster'})`);
  }
  console.log(`load average at the end ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
