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

/** More LibreOffice templates: a business card and a résumé built of frames and text boxes, a CV. */
export const LIBREOFFICE_LAYOUTS = [
  '/usr/lib/libreoffice/share/template/common/offimisc/Businesscard-with-logo.ott',
  '/usr/lib/libreoffice/share/template/common/personal/Resume1page.ott',
  '/usr/lib/libreoffice/share/template/common/personal/CV.ott',
];

/** A folder of documents for one test file; `close()` removes it. */
export function fixtureDir() {
  const dir = mkdtempSync(join(tmpdir(), 'orv-word-'));
  return {
    dir,
    /** Writes `name` of the given kind (see word_docs.py) and answers its bytes. */
    make(kind, name, ...extra) {
      const path = join(dir, name);
      execFileSync(PYTHON, [MAKER, kind, path, ...extra.map((e) => (/^pic\./.test(e) ? join(dir, e) : String(e)))], { stdio: ['ignore', 'ignore', 'pipe'] });
      return readFileSync(path);
    },
    /**
     * LibreOffice's conversions of its own templates to DOCX.
     * @returns {{name: string, path: string, bytes: Buffer}[]}
     */
    libreOffice(sources = LIBREOFFICE_SOURCES) {
      if (!existsSync('/usr/bin/soffice') || !sources.every(existsSync)) {
        throw new Error('LibreOffice Writer is missing: bash scripts/setup.sh installs it');
      }
      const profile = join(dir, 'lo-profile');
      execFileSync('/usr/bin/soffice', [
        `-env:UserInstallation=file://${profile}`, '--headless', '--convert-to', 'docx', '--outdir', dir, ...sources,
      ], { stdio: ['ignore', 'ignore', 'pipe'], timeout: 240_000 });
      return sources.map((src) => {
        const name = src.split('/').pop().replace(/\.ott$/, '.docx');
        return { name, path: join(dir, name), bytes: readFileSync(join(dir, name)) };
      });
    },
    /**
     * LibreOffice's conversions of files in the folder to `format`, in one
     * run of the program; answers the new files' paths.
     * @param {string[]} names files in the folder
     * @param {string} format docx, pdf, ...
     * @param {string} [outSub] a subfolder for the results
     */
    soffice(names, format, outSub = format) {
      const out = join(dir, outSub);
      execFileSync('/usr/bin/soffice', [
        `-env:UserInstallation=file://${join(dir, 'lo-profile')}`, '--headless', '--convert-to', format, '--outdir', out,
        ...names.map((n) => join(dir, n)),
      ], { stdio: ['ignore', 'ignore', 'pipe'], timeout: 300_000 });
      return names.map((n) => join(out, n.replace(/\.[^.]+$/, `.${format.split(':')[0]}`)));
    },
    /** Writes bytes into the folder under `name` and answers the path. */
    put(name, bytes) {
      writeFileSync(join(dir, name), bytes);
      return join(dir, name);
    },
    /**
     * One picture in each of WMF, EMF, TIFF, GIF, BMP and SVG: ImageMagick
     * draws a PNG and converts it to TIFF, GIF and BMP; LibreOffice turns it
     * into SVG, WMF and EMF. Answers the file names in the folder.
     */
    pictures() {
      execFileSync('convert', ['-size', '120x60', 'xc:#3060c0', '-fill', 'white', '-draw', 'circle 60,30 60,10', join(dir, 'pic.png')]);
      for (const ext of ['tiff', 'gif', 'bmp']) execFileSync('convert', [join(dir, 'pic.png'), join(dir, `pic.${ext}`)]);
      for (const ext of ['svg', 'wmf', 'emf']) this.soffice(['pic.png'], ext, '.');
      return ['pic.wmf', 'pic.emf', 'pic.tiff', 'pic.gif', 'pic.bmp', 'pic.svg'];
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

/**
 * The Word viewer's test page with documents served at /doc/…: `find`
 * takes the address's path and answers the bytes, or nothing for a 404.
 * The page's requests are collected in `page.fetched`.
 */
export async function viewerPage(env, find) {
  const page = await env.page('/tests/pages/docx_viewer.html');
  await page.route('**/doc/**', (route) => {
    const bytes = find(decodeURIComponent(new URL(route.request().url()).pathname));
    if (bytes) route.fulfill({ status: 200, body: Buffer.from(bytes), contentType: 'application/octet-stream' });
    else route.fulfill({ status: 404, body: '' });
  });
  page.fetched = [];
  page.on('request', (r) => page.fetched.push(r.url()));
  await page.waitForFunction(() => window.ready === true);
  return page;
}
