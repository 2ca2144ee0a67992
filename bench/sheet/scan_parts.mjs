// The loader's own readers of a large workbook's parts, each beside the
// same reader of another commit (main by default) measured in the same run,
// interleaved: unpacking the sheet within the package's bounds, decoding
// its text, the row scan of the sheet XML (openpyxl's and LibreOffice's
// writing), the scan of an OpenDocument content.xml, the decoding and the
// field scan of a CSV file; each checks that both give the same answer.
// Then the same in a worker of a WebKitGTK page (Debian's WebKit2 4.1 through
// python3-gi, under xvfb-run), the program's own engine, with the platform's
// inflater and decoder: unpacking in slices of several sizes, decoding, and
// the scans of both commits. Beside them, LibreOffice converting the
// workbook to CSV, start-up included.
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
const XVFB_RUN = '/usr/bin/xvfb-run';
const SHEET = 'web/src/viewers/sheet';

// The page's worker: each step of both commits, interleaved, medians.
const WORKER = `
import * as baseRows from './base_rows.js';
import * as ourRows from './ours_rows.js';
import * as baseOds from './base_ods.js';
import * as ourOds from './ours_ods.js';
import * as baseText from './base_text.js';
import * as ourText from './ours_text.js';
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const out = [];
const line = (label, ...figures) => out.push('  ' + label.padEnd(46) + figures.map((t) => t.toFixed(0).padStart(7) + ' ms').join('') + (figures.length > 1 ? (figures[0] / figures[1]).toFixed(2).padStart(7) + '×' : ''));
const bytes = async (name) => new Uint8Array(await (await fetch(name)).arrayBuffer());
async function inflate(packed, slice) {
  let at = 0;
  const source = new ReadableStream({ pull(c) { if (at >= packed.length) c.close(); else { c.enqueue(packed.subarray(at, at + slice)); at += slice; } } });
  const reader = source.pipeThrough(new DecompressionStream('deflate-raw')).getReader();
  const chunks = [];
  for (;;) { const { done, value } = await reader.read(); if (done) return chunks; chunks.push(value); }
}
function timed(f) { const t0 = performance.now(); const r = f(); return [performance.now() - t0, r]; }
function both(label, base, ours) {
  const t = [[], []];
  for (let k = 0; k < RUNS; k += 1) for (const [i, f] of k % 2 ? [[1, ours], [0, base]] : [[0, base], [1, ours]]) t[i].push(timed(f)[0]);
  line(label, median(t[0]), median(t[1]));
}
onmessage = () => {};
(async () => {
  for (const [label, file] of [['openpyxl', 'openpyxl.deflate'], ['LibreOffice', 'lo.deflate']]) {
    const packed = await bytes(file);
    let chunks;
    for (const slice of [1 << 16, 1 << 18, 1 << 20]) {
      const t0 = performance.now();
      chunks = await inflate(packed, slice);
      line('unpack ' + label + ' sheet, slices of ' + (slice >> 10) + ' KiB', performance.now() - t0);
    }
    const whole = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
    chunks.reduce((at, c) => (whole.set(c, at), at + c.length), 0);
    const [dt, text] = timed(() => new TextDecoder().decode(whole));
    line('decode ' + label + ' sheet', dt);
    both('row scan (' + label + ' sheet XML)', () => baseRows.scanSheetRows(text), () => ourRows.scanSheetRows(text));
  }
  const t0 = performance.now();
  const chunks = await inflate(await bytes('content.deflate'), 1 << 16);
  line('unpack content.xml, slices of 64 KiB', performance.now() - t0);
  const [dt, pieces] = timed(() => {
    const decoder = new TextDecoder();
    const parts = [];
    let held = [];
    let n = 0;
    for (const c of chunks) {
      held.push(decoder.decode(c, { stream: true }));
      n += c.length;
      if (n >= 1 << 20) { parts.push(held.join('')); held = []; n = 0; }
    }
    held.push(decoder.decode());
    parts.push(held.join(''));
    return parts;
  });
  line('decode content.xml in pieces', dt);
  both('ods content scan', () => baseOds.scanContent(pieces), () => ourOds.scanContent(pieces));
  const csvBytes = await bytes('big.csv');
  const [dc, csv] = timed(() => new TextDecoder('utf-8', { fatal: true }).decode(csvBytes));
  line('decode csv', dc);
  both('csv field scan', () => baseText.scanDelimited(csv, null), () => ourText.scanDelimited(csv, null));
  postMessage(out.join('\\n'));
})().catch((e) => postMessage('failed: ' + e));
`;

// Loads the page from a server on the loopback and prints what its worker answers.
const RUNNER = `
import functools, http.server, os, threading
import gi
gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import GLib, Gtk, WebKit2
here = os.path.dirname(os.path.abspath(__file__))
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Quiet, directory=here))
threading.Thread(target=server.serve_forever, daemon=True).start()
content = WebKit2.UserContentManager()
def done(_manager, message):
    print(message.get_js_value().to_string())
    Gtk.main_quit()
content.connect('script-message-received::done', done)
content.register_script_message_handler('done')
view = WebKit2.WebView.new_with_user_content_manager(content)
window = Gtk.Window()
window.add(view)
window.show_all()
view.load_uri('http://127.0.0.1:%d/index.html' % server.server_address[1])
GLib.timeout_add_seconds(540, lambda: (print('  no answer from the page'), Gtk.main_quit()))
Gtk.main()
`;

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
  console.log(`  ${label.padEnd(46)} ${ms(b)} ${ms(o)} ${(b / o).toFixed(2).padStart(6)}×  ${alike ? 'same answer' : 'ANSWERS DIFFER'}`);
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
  console.log(`${opts.rows} × ${opts.cols} workbook, medians of ${RUNS} interleaved runs; ${opts.base.padStart(16)}       ours`);
  console.log(`  ${'soffice --convert-to csv (the peer)'.padEnd(46)} ${ms(lo)}`);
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
    console.log(`  ${`decode ${(part.length / 2 ** 20).toFixed(0)} MiB (TextDecoder)`.padEnd(46)} ${ms(performance.now() - t1)}`);
    await compare(`row scan (${label} sheet XML)`, () => base.rows.scanSheetRows(text), () => ours.rows.scanSheetRows(text));
  }
  const ods = readFileSync(join(dir, 'lo/big.ods'));
  const odsZip = await JSZip.loadAsync(ods);
  const contentBytes = await odsZip.file('content.xml').async('uint8array');
  // pieces of their own, as the loader decodes them, not views into one text
  const pieces = [];
  const pieceDecoder = new TextDecoder();
  for (let i = 0; i < contentBytes.length; i += 1 << 20) pieces.push(pieceDecoder.decode(contentBytes.subarray(i, i + (1 << 20)), { stream: true }));
  const content = { length: pieces.reduce((n, p) => n + p.length, 0) };
  await compare(`ods content scan (${(content.length / 2 ** 20).toFixed(0)} MiB)`, () => base.ods.scanContent(pieces), () => ours.ods.scanContent(pieces));
  const csv = new Uint8Array(readFileSync(join(dir, 'lo/big.csv')));
  const csvText = ours.decode.decodeTextBytes(csv);
  await compare('csv decode', () => base.decode.decodeTextBytes(csv), () => ours.decode.decodeTextBytes(csv));
  await compare('csv field scan', () => base.text.scanDelimited(csvText, null), () => ours.text.scanDelimited(csvText, null));

  if (existsSync(XVFB_RUN)) {
    const page = join(dir, 'page');
    mkdirSync(page);
    const copy = (tree, name, as, who) => {
      let text = readFileSync(join(tree, SHEET, name), 'utf8');
      // the content scan needs none of the libraries the rest of its module imports
      if (name === 'ods_read.js') text = `${text.replace(/^import (?!.*'\.\/number_text\.js').*$/gm, '')}\nconst MAX_PART_BYTES = 0; const MAX_TOTAL_BYTES = 0;\n`;
      writeFileSync(join(page, as), text.replaceAll("'./number_text.js'", `'./${who}_number_text.js'`));
    };
    for (const [tree, who] of [[join(dir, 'base'), 'base'], [ROOT, 'ours']]) {
      if (existsSync(join(tree, SHEET, 'number_text.js'))) copy(tree, 'number_text.js', `${who}_number_text.js`, who);
      copy(tree, 'sheet_xml_rows.js', `${who}_rows.js`, who);
      copy(tree, 'ods_read.js', `${who}_ods.js`, who);
      copy(tree, 'text_scan.js', `${who}_text.js`, who);
    }
    const packed = async (file, name) => (await JSZip.loadAsync(readFileSync(file))).files[name]._data.compressedContent;
    writeFileSync(join(page, 'openpyxl.deflate'), await packed(book, 'xl/worksheets/sheet1.xml'));
    writeFileSync(join(page, 'lo.deflate'), await packed(join(dir, 'lo/big.xlsx'), 'xl/worksheets/sheet1.xml'));
    writeFileSync(join(page, 'content.deflate'), await packed(join(dir, 'lo/big.ods'), 'content.xml'));
    writeFileSync(join(page, 'big.csv'), csv);
    writeFileSync(join(page, 'index.html'), '<!doctype html><meta charset="utf-8"><script>new Worker("worker.js", { type: "module" }).onmessage = (e) => window.webkit.messageHandlers.done.postMessage(e.data);</script>');
    writeFileSync(join(page, 'worker.js'), WORKER.replace('RUNS', String(RUNS)));
    writeFileSync(join(page, 'run.py'), RUNNER);
    console.log('in a WebKitGTK worker (JavaScriptCore, the platform\'s inflater and decoder):');
    process.stdout.write(execFileSync(XVFB_RUN, ['-a', '/usr/bin/python3', join(page, 'run.py')], { encoding: 'utf8', timeout: 600_000 }));
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
