// Writing a long PDF: saving it with 20 marks, rotating one page through the
// toolbar (the rewrite and the reload it starts), the copy without the
// password of its AES-256 variant, and the text export, beside qpdf
// rewriting, rotating and decrypting the same files and pdftotext reading
// them, in one run, with the size of every output.
//
//   ORVANTILE_OUT_DIR=/tmp/bench-dist npx vite build --mode test
//   ORVANTILE_TEST_DIST=/tmp/bench-dist node bench/pdf/write_large.mjs [--repeat 14] [--runs 3]
//
// The document is the bzip2 manual (Debian's bzip2-doc) repeated with qpdf
// (14 times: 532 pages). Our figures come from the PDF viewer's test page in
// headless Chromium under playwright (a fresh page per run, the bytes
// already in the page); each operation takes seconds, so the DevTools
// protocol's small cost on a first PDF does not count here.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync, statSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { tmpdir, loadavg, cpus } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { open, TEST_DIST } from '../../tests/browser/harness.js';
import { median, ms } from '../lib/measure.mjs';

const { values: opts } = parseArgs({
  options: { repeat: { type: 'string', default: '14' }, runs: { type: 'string', default: '3' } },
});
const REPEAT = Number(opts.repeat);
const RUNS = Number(opts.runs);
const MANUAL = '/usr/share/doc/bzip2/manual.pdf.gz';
const PASSWORD = 'bench-pw';
const MARKS = 20;

const kib = (bytes) => `${(bytes / 1024).toFixed(0).padStart(8)} KiB`;
const ratio = (a, b) => `${(a / b).toFixed(2)} x`;
/** Each of our operations against its peer: the goal is under this many times the peer's time. */
const GOAL = 2;
const goal = (a, b) => `${ratio(a, b)} (goal: under ${GOAL} x, ${a < GOAL * b ? 'met' : 'NOT met'})`;

function timeCommand(cmd, args) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = process.hrtime.bigint();
    const r = spawnSync(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    if (r.status !== 0 && r.status !== 3) throw new Error(`${cmd} failed: ${r.stderr}`);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return median(times);
}

const dir = mkdtempSync(join(tmpdir(), 'orvantile-bench-pdfw-'));
const out = (name) => join(dir, name);
let env;
try {
  writeFileSync(out('manual.pdf'), gunzipSync(readFileSync(MANUAL)));
  const big = out('large.pdf');
  execFileSync('qpdf', ['--empty', '--pages', ...Array(REPEAT).fill(out('manual.pdf')), '--', big]);
  const locked = out('locked.pdf');
  execFileSync('qpdf', ['--encrypt', PASSWORD, 'bench-owner', '256', '--', big, locked]);
  const pages = Number(execFileSync('pdfinfo', [big], { encoding: 'utf8' }).match(/^Pages:\s+(\d+)/m)[1]);
  console.log(`document: bzip2 manual x ${REPEAT} = ${pages} pages, ${kib(statSync(big).size).trim()}; `
    + `its AES-256 variant ${kib(statSync(locked).size).trim()}`);
  const loadBefore = loadavg().map((x) => x.toFixed(1)).join(' ');

  const peers = {
    rewrite: timeCommand('qpdf', [big, out('qpdf-rewrite.pdf')]),
    rotate: timeCommand('qpdf', [big, '--rotate=+90:1', out('qpdf-rotate.pdf')]),
    decrypt: timeCommand('qpdf', ['--decrypt', `--password=${PASSWORD}`, locked, out('qpdf-decrypt.pdf')]),
    text: timeCommand('pdftotext', ['-enc', 'UTF-8', big, out('poppler.txt')]),
  };

  env = await open(TEST_DIST, { '/bench/large.pdf': { body: readFileSync(big) }, '/bench/locked.pdf': { body: readFileSync(locked) } });
  const runs = [];
  for (let run = 0; run < RUNS; run++) runs.push(await measureRun(run));
  const last = runs.at(-1);
  const figure = (key) => median(runs.map((r) => r[key]));

  console.log('\nmedian of %d runs (a fresh page each run)', RUNS);
  console.log(`  save with ${MARKS} marks        ${ms(figure('save'))}   ${kib(last.saveSize)}`
    + `   qpdf rewriting the file ${ms(peers.rewrite).trim()}, ${kib(statSync(out('qpdf-rewrite.pdf')).size).trim()}; ${goal(figure('save'), peers.rewrite)}`);
  console.log(`  rotate page 1 (rewrite)     ${ms(figure('rotate'))}   ${kib(last.rotateSize)}`
    + `   qpdf --rotate ${ms(peers.rotate).trim()}, ${kib(statSync(out('qpdf-rotate.pdf')).size).trim()}; ${goal(figure('rotate'), peers.rotate)}`);
  console.log(`    of which showing it again ${ms(figure('rotateShown'))}   (the reload and the pages near the view drawn)`);
  console.log(`  copy without the password   ${ms(figure('unlock'))}   ${kib(last.unlockSize)}`
    + `   qpdf --decrypt ${ms(peers.decrypt).trim()}, ${kib(statSync(out('qpdf-decrypt.pdf')).size).trim()}; ${goal(figure('unlock'), peers.decrypt)}`);
  console.log(`    size against the encrypted original: ${ratio(last.unlockSize, statSync(locked).size)} (target: under 1.5 x)`);
  console.log(`    its text equals pdftotext of the original with the password: ${last.unlockTextSame ? 'yes' : 'NO'}`);
  if (last.text === null) console.log('  text export                 not available in this build');
  else {
    console.log(`  text export                 ${ms(figure('text'))}   ${kib(last.textSize)}`
      + `   pdftotext ${ms(peers.text).trim()}, ${kib(statSync(out('poppler.txt')).size).trim()}; ${goal(figure('text'), peers.text)}`);
  }
  console.log(`  load average ${loadBefore} before, ${loadavg().map((x) => x.toFixed(1)).join(' ')} after, on ${cpus().length} CPUs (figures of a busy machine are not comparable)`);
} finally {
  await env?.close();
  rmSync(dir, { recursive: true, force: true });
}

async function openPage(url, password) {
  const page = await env.page('/tests/pages/pdf_viewer.html');
  await page.waitForFunction(() => window.pdfTestReady);
  const opening = page.evaluate((u) => window.pdfTest.open({ url: u, name: u.split('/').pop() }), url);
  if (password) {
    await page.waitForSelector('.pdf-pw-in');
    await page.fill('.pdf-pw-in', password);
    await page.press('.pdf-pw-in', 'Enter');
  }
  const result = await opening;
  if (!result.ok) throw new Error(result.message);
  await page.evaluate(() => { document.getElementById('loading').hidden = true; });
  await page.evaluate(() => window.pdfTest.viewer.whenIdle());
  return page;
}

/** Times `exportAs(format)` in the page; keeps the bytes in a file. */
async function timedExport(page, format, file) {
  const { b64, took } = await page.evaluate(async (f) => {
    const t0 = performance.now();
    const bytes = await window.pdfTest.viewer.exportAs(f);
    const spent = performance.now() - t0;
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { b64: btoa(bin), took: spent };
  }, format);
  writeFileSync(file, Buffer.from(b64, 'base64'));
  return { took, size: statSync(file).size };
}

async function measureRun(run) {
  const figures = {};
  const page = await openPage('/bench/large.pdf');
  await page.click('[data-act="check-stamp"]');
  for (let i = 0; i < MARKS; i++) {
    const box = await page.evaluate(() => {
      const r = document.querySelector('.pdf-page[data-page="1"] .pdf-overlay').getBoundingClientRect();
      return { x: r.left, y: r.top, w: r.width, h: r.height };
    });
    if (i) await page.click('[data-act="check-stamp"]');
    await page.mouse.click(box.x + box.w * (0.1 + 0.04 * i), box.y + Math.min(box.h * 0.5, 400));
  }
  const saved = await timedExport(page, 'pdf', out(`saved-${run}.pdf`));
  figures.save = saved.took;
  figures.saveSize = saved.size;

  const dirty = await page.evaluate(() => window.pdfTest.calls.dirty.length);
  const t0 = Date.now();
  await page.click('[data-act="rot-right"]');
  await page.waitForFunction((n) => window.pdfTest.calls.dirty.length > n, dirty, { polling: 'raf', timeout: 600_000 });
  const rewritten = Date.now();
  await page.evaluate(() => window.pdfTest.viewer.whenIdle());
  figures.rotate = Date.now() - t0;
  figures.rotateShown = Date.now() - rewritten;
  const rotated = await timedExport(page, 'pdf', out(`rotated-${run}.pdf`));
  figures.rotateSize = rotated.size;

  const text = await page.evaluate(async () => {
    try {
      const t0 = performance.now();
      const bytes = await window.pdfTest.viewer.exportAs('txt');
      return { took: performance.now() - t0, size: bytes.length };
    } catch {
      return null;
    }
  });
  figures.text = text?.took ?? null;
  figures.textSize = text?.size ?? 0;
  await page.context().close();

  const lockedPage = await openPage('/bench/locked.pdf', PASSWORD);
  const unlocked = await timedExport(lockedPage, 'pdf', out(`unlocked-${run}.pdf`));
  figures.unlock = unlocked.took;
  figures.unlockSize = unlocked.size;
  const plain = execFileSync('pdftotext', [out(`unlocked-${run}.pdf`), '-'], { encoding: 'utf8', maxBuffer: 1 << 28 });
  const original = execFileSync('pdftotext', ['-upw', PASSWORD, join(dir, 'locked.pdf'), '-'], { encoding: 'utf8', maxBuffer: 1 << 28 });
  figures.unlockTextSame = plain === original;
  await lockedPage.context().close();
  return figures;
}
