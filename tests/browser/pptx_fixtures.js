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
import { readNetpbm } from './pdf_fixtures.js';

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

/**
 * The deck with the fills of its charts' series taken out, so that they
 * take the theme's colours, as Office writes a chart left to its defaults.
 */
export async function themeColouredCharts(bytes) {
  const zip = await JSZip.loadAsync(bytes);
  for (const name of Object.keys(zip.files).filter((n) => /^ppt\/charts\/chart\d+\.xml$/.test(n))) {
    const xml = await zip.file(name).async('string');
    zip.file(name, xml.replace(/(<c:ser>[\s\S]*?<\/c:tx>)<c:spPr>[\s\S]*?<\/c:spPr>/g, '$1'));
  }
  return zip.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' });
}

/**
 * The deck with a linked (not embedded) picture added to its first slide:
 * a copy of the first picture of the deck, its relationship pointing to an
 * address outside the package.
 */
export async function withLinkedPicture(bytes) {
  const zip = await JSZip.loadAsync(bytes);
  const names = Object.keys(zip.files).filter((n) => /^ppt\/slides\/slide\d+\.xml$/.test(n));
  let pic = null;
  for (const n of names) pic ??= /<p:pic>[\s\S]*?<\/p:pic>/.exec(await zip.file(n).async('string'))?.[0];
  if (!pic) throw new Error('the deck has no picture to copy');
  const slide = 'ppt/slides/slide1.xml';
  const xml = await zip.file(slide).async('string');
  zip.file(slide, xml.replace('</p:spTree>', `${pic.replace(/r:embed="[^"]*"/, 'r:link="rIdLinked"')}</p:spTree>`));
  const relsName = 'ppt/slides/_rels/slide1.xml.rels';
  const rels = await zip.file(relsName).async('string');
  zip.file(relsName, rels.replace('</Relationships>',
    '<Relationship Id="rIdLinked" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" '
    + 'Target="https://example.invalid/linked.png" TargetMode="External"/></Relationships>'));
  return zip.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' });
}

/** The accent colours of the deck's first theme, as lower-case #rrggbb. */
export async function themeAccents(bytes) {
  const zip = await JSZip.loadAsync(bytes);
  const xml = await zip.file('ppt/theme/theme1.xml').async('string');
  return [1, 2, 3, 4, 5, 6].map((n) => {
    const m = new RegExp(`<a:accent${n}>\\s*<a:(?:srgbClr val|sysClr[^>]*lastClr)="([0-9A-Fa-f]{6})"`).exec(xml);
    return m ? `#${m[1].toLowerCase()}` : null;
  });
}

/** The average colour [r, g, b] of a page of a PDF, as poppler draws it. */
export function popplerAverage(file, page) {
  const ppm = execFileSync('pdftoppm', ['-f', String(page), '-l', String(page), '-scale-to-x', '64', '-scale-to-y', '-1', file]);
  const { width, height, data } = readNetpbm(ppm);
  const px = data.subarray(0, width * height * 3);
  const sum = [0, 0, 0];
  for (let i = 0; i + 2 < px.length; i += 3) for (let c = 0; c < 3; c++) sum[c] += px[i + c];
  return sum.map((s) => s / (px.length / 3));
}
