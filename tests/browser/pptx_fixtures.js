// Genuine presentations for the PowerPoint viewer's tests and benchmark:
// decks written as flat OpenDocument by tests/fixtures/slide_decks.py and
// converted to PowerPoint by LibreOffice Impress, LibreOffice's own
// renderings and texts of them (as PDF), and packages derived from them
// the way other programs change decks (slides moved in the slide list).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import JSZip from 'jszip';

const ROOT = process.env.ORVANTILE_ROOT || resolve(import.meta.dirname, '../..');
const MAKER = join(ROOT, 'tests/fixtures/slide_decks.py');
const SOFFICE = '/usr/bin/soffice';

/** A folder of decks for one test file; `close()` removes it. */
export function deckDir() {
  if (!existsSync(SOFFICE)) throw new Error('LibreOffice Impress is missing: bash scripts/setup.sh installs it');
  const dir = mkdtempSync(join(tmpdir(), 'orv-slides-'));
  const profile = `-env:UserInstallation=file://${join(dir, 'lo-profile')}`;
  const soffice = (format, files) => execFileSync(SOFFICE, [profile, '--headless', '--convert-to', format, '--outdir', dir, ...files],
    { stdio: ['ignore', 'ignore', 'pipe'], timeout: 600_000 });
  return {
    dir,
    /**
     * Writes each deck kind (see slide_decks.py) and converts them all to
     * .pptx in one run of LibreOffice.
     * @param {Record<string, [kind: string, count?: number]>} decks  file stem → kind
     * @returns {Record<string, Buffer>} stem → .pptx bytes
     */
    make(decks) {
      const sources = Object.entries(decks).map(([stem, [kind, count]]) => {
        const path = join(dir, `${stem}.fodp`);
        execFileSync('/usr/bin/python3', [MAKER, kind, path, ...(count ? [String(count)] : [])], { stdio: ['ignore', 'ignore', 'pipe'] });
        return path;
      });
      soffice('pptx', sources);
      return Object.fromEntries(Object.keys(decks).map((stem) => [stem, readFileSync(join(dir, `${stem}.pptx`))]));
    },
    /** Stores bytes under a name in the folder and answers the path. */
    put(name, bytes) {
      const path = join(dir, name);
      writeFileSync(path, bytes);
      return path;
    },
    /** LibreOffice's conversion of each named file of the folder to `ext` (pdf, ppsx, potx), in one run. */
    convert(names, ext) {
      soffice(ext, names.map((n) => join(dir, n)));
      return Object.fromEntries(names.map((n) => [n, readFileSync(join(dir, n.replace(/\.[^.]+$/, `.${ext}`)))]));
    },
    close() {
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** The deck with the slides of its slide list in the given order (indices from 0). */
export async function reorderSlides(bytes, order) {
  const zip = await JSZip.loadAsync(bytes);
  const xml = await zip.file('ppt/presentation.xml').async('string');
  const ids = [...xml.matchAll(/<p:sldId\b[^>]*\/>/g)].map((m) => m[0]);
  const list = /<p:sldIdLst>[\s\S]*?<\/p:sldIdLst>/;
  zip.file('ppt/presentation.xml', xml.replace(list, `<p:sldIdLst>${order.map((i) => ids[i]).join('')}</p:sldIdLst>`));
  return zip.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' });
}

/**
 * The deck as the drawing library cannot read it (its slides declared by
 * a default content type instead of one each), optionally with one slide
 * part cut off inside its XML after `keep` bytes of text.
 */
export async function undrawableDeck(bytes, { cutSlide = null } = {}) {
  const zip = await JSZip.loadAsync(bytes);
  let types = await zip.file('[Content_Types].xml').async('string');
  types = types.replace(/<Override\b[^>]*PartName="\/ppt\/slides\/slide\d+\.xml"[^>]*\/>/g, '');
  zip.file('[Content_Types].xml', types);
  if (cutSlide) {
    const part = `ppt/slides/slide${cutSlide}.xml`;
    const xml = await zip.file(part).async('string');
    // Cut inside the second run of text: the first paragraph is whole, the part is not.
    const at = xml.indexOf('<a:t>', xml.indexOf('</a:t>'));
    zip.file(part, xml.slice(0, at + 7));
  }
  return zip.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' });
}

/** The deck with every slide taken out: its parts, their declarations and the slide list. */
export async function withoutSlides(bytes) {
  const zip = await JSZip.loadAsync(bytes);
  for (const name of Object.keys(zip.files)) if (name.startsWith('ppt/slides/')) zip.remove(name);
  const types = await zip.file('[Content_Types].xml').async('string');
  zip.file('[Content_Types].xml', types.replace(/<Override\b[^>]*PartName="\/ppt\/slides\/slide\d+\.xml"[^>]*\/>/g, ''));
  const presentation = await zip.file('ppt/presentation.xml').async('string');
  zip.file('ppt/presentation.xml', presentation.replace(/<p:sldIdLst>[\s\S]*?<\/p:sldIdLst>/, ''));
  return zip.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' });
}

/** The text of each page of a PDF, as poppler's pdftotext reads it. */
export function pdfPageTexts(pdfPath) {
  const out = execFileSync('pdftotext', ['-layout', pdfPath, '-'], { encoding: 'utf8' });
  return out.split('\f').slice(0, -1).map((page) => page.split('\n').map((l) => l.trim()).filter(Boolean));
}
