// The loader's own readers of a large workbook's parts, each beside the
// same reader of another commit (main by default) measured in the same run,
// interleaved: unpacking the sheet within the package's bounds, decoding
// its text, the row scan of the sheet XML (openpyxl's and LibreOffice's
// writing), the scan of an OpenDocument content.xml, the decoding and the
// field scan of a CSV file; each checks that both give the same answer. The
// pure scans run again in JavaScriptCore's shell (Debian's jsc), the engine
// of the program's page, where it is installed. Beside them, LibreOffice
// converting the workbook to CSV, start-up included.
//
//   node bench/sheet/scan_parts.mjs [--rows 100000] [--cols 10] [--runs 5] [--base main]
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { isDeepStrictEqual, parseArgs } from 'node:util';
import JSZip from 'jszip';
import { median, ms } from '../lib/measure.mjs';

const { values: opts } = parseArgs({
  options: {
    rows: { type: 'string', default: '100000' },
    cols: { type: 'string', default: '10' },
    runs: { type: 'string', default: '5' },
    base: { type: 'string', default: 'main' },
  },
});
const RUNS = Number(opts.runs);
const ROOT = resolve(import.meta.dirname, '../..');
const JSC = '/usr/bin/jsc';
const SHEET = 'web/src/viewers/sheet';

const dir = mkdtempSync(join(tmpdir(), 'orv-bench-scan-'));
const soffice = (...args) => execFileSync('/usr/bin/soffice', [`-env:UserInstallation=file://${join(dir, 'lo-profile')}`, '--headless', ...args], { stdio: 'ignore' });

/** The scanner modules of `ref`, in a tree of their own that finds this tree's packages. */
function baseModules(ref) {
  const tree = join(dir, 'base');
  mkdirSync(tree);
  execFileSync('sh', ['-c', `git -C "${ROOT}" archive "${ref}" web/src | tar -x -C "${tree}"`]);
  symlinkSync(join(ROOT, 'node_modules'), join(tree, 'node_modules'));
  return tree;
}

async function modules(tree) {
  const at = (path) => import(join(tree, SHEET, path));
  return {
    rows: await at('sheet_xml_rows.js'),
    ods: await at('ods_read.js'),
    text: await at('text_scan.js'),
    decode: await at('text_decode.js'),
    bounds: await at('zip_bounds.js'),
  };
}

/** Runs each of the two, interleaved, RUNS times; answers their medians and whether they answered alike. */
async function compare(label, base, ours, same = isDeepStrictEqual) {
  const times = [[], []];
  let alike = true;
  for (let k = 0; k < RUNS; k += 1) {
    const answers = [];
    for (const [i, f] of (k % 2 ? [[1, ours], [0, base]] : [[0, base], [1, ours]])) {
      const t0 = performance.now();
      answers[i] = await f();
      times[i].push(performance.now() - t0);
    }
    if (k === 0) alike = same(answers[0], answers[1]);
  }
  const [b, o] = times.map(median);
  console.log(`  ${label.padEnd(40)} ${ms(b)} ${ms(o)} ${(b / o).toFixed(2).padStart(6)}×  ${alike ? 'same answer' : 'ANSWERS DIFFER'}`);
  return o;
}

try {
  const book = join(dir, 'big.xlsx');
  execFileSync('/usr/bin/python3', [join(ROOT, 'tests/fixtures/workbooks.py'), 'big', book, opts.rows, opts.cols]);
  mkdirSync(join(dir, 'lo'));
  soffice('--convert-to', 'ods', '--outdir', join(dir, 'lo'), book);
  soffice('--convert-to', 'csv', '--outdir', join(dir, 'lo'), book);
  soffice('--convert-to', 'xlsx', '--outdir', join(dir, 'lo'), join(dir, 'lo/big.ods'));
  const t0 = performance.now();
  soffice('--convert-to', 'csv', '--outdir', dir, book);
  const lo = performance.now() - t0;

  const base = await modules(baseModules(opts.base));
  const ours = await modules(ROOT);
  const sheetPart = (name) => /^xl\/worksheets\/sheet\d+\.xml$/.test(name);
  console.log(`${opts.rows} × ${opts.cols} workbook, medians of ${RUNS} interleaved runs;      ${opts.base.padStart(10)}       ours`);
  console.log(`  ${'soffice --convert-to csv (the peer)'.padEnd(40)} ${ms(lo)}`);
  const texts = {};
  for (const [label, file] of [['openpyxl', book], ['LibreOffice', join(dir, 'lo/big.xlsx')]]) {
    const bytes = new Uint8Array(readFileSync(file));
    const sizes = ({ unpacked }) => [...unpacked].map(([n, b]) => [n, b.length]);
    await compare(`unpack within bounds (${label} xlsx)`, () => base.bounds.openBoundedPackage(bytes, { keep: sheetPart }).then(sizes), () => ours.bounds.openBoundedPackage(bytes, { keep: sheetPart }).then(sizes));
    const part = await (await JSZip.loadAsync(bytes)).file('xl/worksheets/sheet1.xml').async('uint8array');
    const utf8 = new TextDecoder();
    const text = utf8.decode(part);
    texts[label] = text;
    const t1 = performance.now();
    utf8.decode(part);
    console.log(`  ${`decode ${(part.length / 2 ** 20).toFixed(0)} MiB (TextDecoder)`.padEnd(40)} ${ms(performance.now() - t1)}`);
    await compare(`row scan (${label} sheet XML)`, () => base.rows.scanSheetRows(text), () => ours.rows.scanSheetRows(text));
  }
  const ods = readFileSync(join(dir, 'lo/big.ods'));
  const content = await (await JSZip.loadAsync(ods)).file('content.xml').async('string');
  const pieces = [];
  for (let i = 0; i < content.length; i += 1 << 20) pieces.push(content.slice(i, i + (1 << 20)));
  await compare(`ods content scan (${(content.length / 2 ** 20).toFixed(0)} MiB)`, () => base.ods.scanContent(pieces), () => ours.ods.scanContent(pieces));
  const csv = new Uint8Array(readFileSync(join(dir, 'lo/big.csv')));
  const csvText = ours.decode.decodeTextBytes(csv);
  await compare('csv decode', () => base.decode.decodeTextBytes(csv), () => ours.decode.decodeTextBytes(csv));
  await compare('csv field scan', () => base.text.scanDelimited(csvText, null), () => ours.text.scanDelimited(csvText, null));

  if (existsSync(JSC)) {
    // the sheet texts and the CSV as files the shell reads
    writeFileSync(join(dir, 'openpyxl.xml'), texts.openpyxl);
    writeFileSync(join(dir, 'lo.xml'), texts.LibreOffice);
    writeFileSync(join(dir, 'big.csv'), csvText);
    const script = join(dir, 'jsc.mjs');
    const from = (tree, path) => JSON.stringify(join(tree, SHEET, path));
    writeFileSync(script, `
// the shell has no TextEncoder; the CSV scan encodes a few characters
globalThis.TextEncoder ??= class { encode(s) { return Uint8Array.from(unescape(encodeURIComponent(s)), (c) => c.charCodeAt(0)); } };
import * as baseRows from ${from(join(dir, 'base'), 'sheet_xml_rows.js')};
import * as ourRows from ${from(ROOT, 'sheet_xml_rows.js')};
import * as baseText from ${from(join(dir, 'base'), 'text_scan.js')};
import * as ourText from ${from(ROOT, 'text_scan.js')};
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const line = (label, f, g) => {
  const t = [[], []];
  for (let k = 0; k < ${RUNS}; k += 1) for (const [i, h] of k % 2 ? [[1, g], [0, f]] : [[0, f], [1, g]]) { const t0 = preciseTime(); h(); t[i].push((preciseTime() - t0) * 1000); }
  const [b, o] = t.map(median);
  print('  ' + label.padEnd(40) + b.toFixed(0).padStart(7) + ' ms' + o.toFixed(0).padStart(7) + ' ms' + (b / o).toFixed(2).padStart(7) + '×');
};
for (const [label, file] of [['openpyxl', 'openpyxl.xml'], ['LibreOffice', 'lo.xml']]) {
  const text = readFile(${JSON.stringify(dir)} + '/' + file);
  line('row scan (' + label + ' sheet XML)', () => baseRows.scanSheetRows(text), () => ourRows.scanSheetRows(text));
}
const csv = readFile(${JSON.stringify(join(dir, 'big.csv'))});
line('csv field scan', () => baseText.scanDelimited(csv, null), () => ourText.scanDelimited(csv, null));
`);
    console.log('in JavaScriptCore (jsc):');
    process.stdout.write(execFileSync(JSC, ['-m', script], { encoding: 'utf8' }));
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
