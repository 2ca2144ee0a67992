// The large documents the benchmarks open, made in the run's own folder.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { join, resolve } from 'node:path';

const ROOT = resolve(import.meta.dirname, '../..');
const MANUAL = '/usr/share/doc/bzip2/manual.pdf.gz';

const pagesOf = (pdf) => Number(execFileSync('pdfinfo', [pdf], { encoding: 'utf8' }).match(/^Pages:\s+(\d+)/m)[1]);

/** The bzip2 manual (bzip2-doc) repeated `repeat` times with qpdf: {path, pages}. 14 times: 532 pages. */
export function largePdf(dir, repeat = 14) {
  const manual = join(dir, 'manual.pdf');
  writeFileSync(manual, gunzipSync(readFileSync(MANUAL)));
  const path = join(dir, 'large.pdf');
  execFileSync('qpdf', ['--empty', '--pages', ...Array(repeat).fill(manual), '--', path]);
  return { path, pages: pagesOf(path) };
}

/**
 * The Word report of bench/docx (tests/fixtures/word_docs.py big): each of
 * `sections` pages a heading, three paragraphs of mixed Chinese and English,
 * a 4 x 4 table and a picture. {path}
 */
export function largeDocx(dir, sections = 100) {
  const path = join(dir, 'large.docx');
  execFileSync('/usr/bin/python3', [join(ROOT, 'tests/fixtures/word_docs.py'), 'big', path, String(sections)]);
  return { path };
}

export { pagesOf };
