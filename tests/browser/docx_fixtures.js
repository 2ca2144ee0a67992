// Genuine Word documents for the viewer's tests, made by programs other
// than ours: the Word-made default template that python3-docx ships,
// documents that python3-docx writes on it (tests/fixtures/word_docs.py),
// and LibreOffice's own templates converted by `soffice --convert-to docx`.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const ROOT = process.env.ORVANTILE_ROOT || resolve(import.meta.dirname, '../..');
const PYTHON = '/usr/bin/python3';
const MAKER = join(ROOT, 'tests/fixtures/word_docs.py');

/** The Word-made template of python3-docx: one empty page. */
export const WORD_TEMPLATE = '/usr/lib/python3/dist-packages/docx/templates/default.docx';

/** LibreOffice templates (one letter, one agenda with tables) to convert. */
export const LIBREOFFICE_SOURCES = [
  '/usr/lib/libreoffice/share/template/common/officorr/Modern_business_letter_serif.ott',
  '/usr/lib/libreoffice/share/template/common/wizard/agenda/1simple.ott',
];

/** A folder of documents for one test file; `close()` removes it. */
export function fixtureDir() {
  const dir = mkdtempSync(join(tmpdir(), 'orv-word-'));
  return {
    dir,
    /** Writes `name` of the given kind (see word_docs.py) and answers its bytes. */
    make(kind, name, ...extra) {
      const path = join(dir, name);
      execFileSync(PYTHON, [MAKER, kind, path, ...extra.map(String)], { stdio: ['ignore', 'ignore', 'pipe'] });
      return readFileSync(path);
    },
    /**
     * LibreOffice's conversions of its own templates to DOCX.
     * @returns {{name: string, path: string, bytes: Buffer}[]}
     */
    libreOffice() {
      if (!existsSync('/usr/bin/soffice') || !LIBREOFFICE_SOURCES.every(existsSync)) {
        throw new Error('LibreOffice Writer is missing: bash scripts/setup.sh installs it');
      }
      const profile = join(dir, 'lo-profile');
      execFileSync('/usr/bin/soffice', [
        `-env:UserInstallation=file://${profile}`, '--headless', '--convert-to', 'docx', '--outdir', dir, ...LIBREOFFICE_SOURCES,
      ], { stdio: ['ignore', 'ignore', 'pipe'], timeout: 240_000 });
      return LIBREOFFICE_SOURCES.map((src) => {
        const name = src.split('/').pop().replace(/\.ott$/, '.docx');
        return { name, path: join(dir, name), bytes: readFileSync(join(dir, name)) };
      });
    },
    close() {
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** The text that tesseract reads in a page of a PDF file. */
export function ocr(pdfBytes, page = 1) {
  if (!existsSync('/usr/bin/tesseract')) throw new Error('tesseract is missing: bash scripts/setup.sh installs it');
  const dir = mkdtempSync(join(tmpdir(), 'orv-ocr-'));
  try {
    const pdf = join(dir, 'in.pdf');
    writeFileSync(pdf, pdfBytes);
    execFileSync('pdftoppm', ['-f', String(page), '-l', String(page), '-r', '200', '-gray', '-singlefile', '-png', pdf, join(dir, 'p')]);
    return execFileSync('/usr/bin/tesseract', [join(dir, 'p.png'), '-', '-l', 'eng'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
