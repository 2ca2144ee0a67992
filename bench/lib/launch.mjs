// The whole wait of a user who starts the program with a document on the
// command line: from the process's start to the document's first page drawn
// in the real window (Xvfb), and where the time goes. Shared by bench/host
// and bench/pdf.
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { BIN, startApp } from '../../tests/window/harness.js';
import { median, ms } from './measure.mjs';

/**
 * A wrapper that notes the moment the process starts (ns since the epoch)
 * in `<dir>/<name>-started-ns`, then becomes `program`.
 * @returns {{binary: string, started: () => number}} `started()` in ms since the epoch
 */
export function timedBinary(dir, program = BIN, name = 'orvantile') {
  const binary = join(dir, `${name}-timed`);
  const stamp = join(dir, `${name}-started-ns`);
  writeFileSync(binary, `#!/bin/sh\ndate +%s%N > '${stamp}'\nexec '${program}' "$@"\n`);
  chmodSync(binary, 0o755);
  return { binary, started: () => Number(BigInt(readFileSync(stamp, 'utf8').trim()) / 1000n) / 1000 };
}

// The page's own notes (markTime in web/src/shell/kit.js) and its
// navigation timing, as ms since the epoch. Runs in the page.
function pageTimes(doneMark) {
  const at = (name) => {
    const entry = performance.getEntriesByName(`orvantile:${name}`)[0];
    return entry ? performance.timeOrigin + entry.startTime : null;
  };
  if (!at(doneMark)) return null;
  const nav = performance.getEntriesByType('navigation')[0];
  return {
    navigation: performance.timeOrigin,
    modules: nav && nav.domContentLoadedEventStart > 0 ? performance.timeOrigin + nav.domContentLoadedEventStart : null,
    openFiles: at('open-files'),
    readStart: at('read-start'),
    readEnd: at('read-end'),
    module: at('viewer-module'),
    opened: at('pdf-opened'),
    firstPage: at('first-page'),
    ready: at('viewer-ready'),
    done: at(doneMark),
  };
}

/**
 * Starts the program `runs` times with `file` as its argument (none when
 * null) and answers, per run, the page's marks relative to the process's
 * start, in ms. `doneMark` is the mark that ends the wait: 'viewer-ready'
 * (the tab shown) with a document, 'open-files' without one.
 */
export async function launchRuns({ dir, file, doneMark, runs }) {
  const { binary, started } = timedBinary(dir);
  const out = [];
  for (let i = 0; i < runs; i++) {
    const app = await startApp({ cwd: dir, binary, args: file ? [file] : [] });
    try {
      const times = await app.waitFor(pageTimes, { args: [doneMark], timeout: 60_000 });
      const t0 = started();
      const rel = {};
      for (const [k, v] of Object.entries(times)) rel[k] = v == null ? null : v - t0;
      out.push(rel);
    } finally {
      await app.close();
    }
  }
  return out;
}

/** Prints the split of the median run (by its total) of `launchRuns`; answers the median total. */
export function printLaunch(label, list, peers = []) {
  const total = median(list.map((r) => r.done));
  const run = [...list].sort((a, b) => a.done - b.done)[Math.floor(list.length / 2)];
  console.log(`  ${label}: median ${ms(total).trim()} (every run: ${list.map((r) => Math.round(r.done)).join(', ')} ms)`);
  for (const [name, value] of peers) console.log(`    ${(total / value).toFixed(2)} x ${name}`);
  const step = (what, from, to) => {
    if (from == null || to == null) return;
    console.log(`    ${what.padEnd(64)}${ms(to - from)}`);
  };
  console.log('    where the time went (the median run):');
  step('process and web process start, to the page\'s navigation', 0, run.navigation);
  step('page modules, to DOMContentLoaded', run.navigation, run.modules);
  step('to take_open_files answered', run.modules, run.openFiles);
  step('file read (read_file)', run.readStart, run.readEnd);
  step('viewer module and libraries, from take_open_files (beside the read)', run.openFiles, run.module);
  const both = run.module == null || run.readEnd == null ? null : Math.max(run.readEnd, run.module);
  step('waiting for the module after the read', run.readEnd, both);
  step('document opened by pdf.js', both, run.opened);
  step('page 1 drawn', run.opened, run.firstPage);
  if (run.firstPage != null) step('viewer handed over (the tab shown; the other pages follow)', run.firstPage, run.ready);
  else step('document laid out, viewer handed over (the tab shown)', both, run.ready);
  return total;
}

/**
 * The launch figures of one run, printed: the program's start-up without a
 * document, then from the process's start to the first page of `pdf` (and
 * of `docx` when given) in its window, beside pdftoppm rendering page 1 of
 * the same PDF (its process start included) and soffice converting each
 * file to PDF, with the ratios the targets are stated in.
 * @param {{dir: string, pdf: string, docx?: string|null, runs: number, dpi: number, sofficeRuns?: number}} o
 */
export async function launchSection({ dir, pdf, docx = null, runs, dpi, sofficeRuns: loRuns = 1 }) {
  const { sofficeRuns } = await import('./soffice.mjs');
  const pdftoppm = [];
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    execFileSync('pdftoppm', ['-r', String(dpi), '-f', '1', '-l', '1', '-png', pdf, join(dir, 'launch-poppler')], { stdio: 'ignore' });
    pdftoppm.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  const none = await launchRuns({ dir, file: null, doneMark: 'open-files', runs });
  const withPdf = await launchRuns({ dir, file: pdf, doneMark: 'viewer-ready', runs });
  const withDocx = docx ? await launchRuns({ dir, file: docx, doneMark: 'viewer-ready', runs }) : [];
  const loDir = join(dir, 'launch-soffice');
  mkdirSync(loDir, { recursive: true });
  const loPdf = median((await sofficeRuns(pdf, loDir, loRuns)).map((r) => r.ms));
  const loDocx = docx ? median((await sofficeRuns(docx, loDir, loRuns)).map((r) => r.ms)) : null;

  console.log(`\nfrom the process's start to the first page in the program's window (median of ${runs} starts, each a fresh program under its own Xvfb and bus, driven by WebKitWebDriver)`);
  const startUp = printLaunch('start-up without a document (take_open_files answered)', none);
  const poppler = median(pdftoppm);
  console.log(`  pdftoppm, process start to page 1 as PNG: ${ms(poppler).trim()}; soffice --convert-to pdf of the PDF: ${ms(loPdf).trim()}${docx ? `, of the Word document: ${ms(loDocx).trim()}` : ''} (median of ${loRuns} after a warm-up)`);
  const pdfTotal = printLaunch('with the PDF on the command line, to page 1 shown (the viewer handed over)', withPdf,
    [['the start-up without a document (target: under 1.5)', startUp], ['pdftoppm', poppler], ['soffice', loPdf]]);
  console.log(`    target, under 1.5 x the start-up without a document: ${pdfTotal < 1.5 * startUp ? 'met' : 'NOT met'}`);
  if (docx) {
    printLaunch('with the Word document on the command line, to the laid-out document shown', withDocx,
      [['the start-up without a document', startUp], ['soffice', loDocx]]);
  }
}
