// The last touches on a package the DOCX writer made: each stand-in
// picture becomes the real one again under a proper name (one part for a
// picture however often it is shown), the formatting marks become run and
// paragraph properties (docx_runs.js), the page is the one asked for, every part gets
// a content type (the writer declares only PNG and JPEG, and names an SVG
// part "….svg+xml"), and a title the writer could not take goes into the
// core properties.

import { esc } from '../shell/kit.js';
import { PICTURE_TYPES, sniffPicture } from './images.js';
import { applyMarks } from './docx_runs.js';

const PART_TYPES = {
  ...PICTURE_TYPES,
  jpg: 'image/jpeg',
  tif: 'image/tiff',
  xml: 'application/xml',
  rels: 'application/vnd.openxmlformats-package.relationships+xml',
};

const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The tag a stand-in PNG carries in its text chunk, or null. */
function standInTag(bytes) {
  if (sniffPicture(bytes) !== 'png') return null;
  const text = new TextDecoder('latin1').decode(bytes.subarray(0, Math.min(bytes.length, 200)));
  return /orvantile\0([a-z0-9]+);/.exec(text)?.[1] ?? null;
}

/** The body's page size and margins set to the page's. */
function withPage(xml, page) {
  const m = page.margins;
  const size = `<w:pgSz w:w="${page.width}" w:h="${page.height}"${page.orientation === 'landscape' ? ' w:orient="landscape"' : ''}/>`;
  const margins = `<w:pgMar w:top="${m.top}" w:right="${m.right}" w:bottom="${m.bottom}" w:left="${m.left}" w:header="${m.header}" w:footer="${m.footer}" w:gutter="${m.gutter}"/>`;
  return xml.replace(/<w:pgSz\b[^>]*\/>/, size).replace(/<w:pgMar\b[^>]*\/>/, margins);
}

/**
 * @param {Uint8Array} bytes the writer's package
 * @param {{pictures: Map<string, {bytes: Uint8Array, type: string}>, marks?: object, page?: object|null, title: string|null}} extra
 * @returns {Promise<Uint8Array>}
 */
export async function finishPackage(bytes, { pictures, marks = null, page = null, title }) {
  const { default: JSZip } = await import('jszip');
  const zip = await JSZip.loadAsync(bytes);
  const renamed = new Map(); // old part name → new
  const written = new Map(); // picture → its part
  let n = 0;
  for (const name of Object.keys(zip.files).filter((f) => f.startsWith('word/media/') && !zip.files[f].dir)) {
    const data = await zip.file(name).async('uint8array');
    const tag = standInTag(data);
    const real = tag ? pictures.get(tag) : null;
    zip.remove(name);
    if (real && written.has(real)) {
      renamed.set(name, written.get(real));
      continue;
    }
    const type = real?.type ?? sniffPicture(data) ?? 'png';
    n += 1;
    const fresh = `word/media/image${n}.${type}`;
    zip.file(fresh, real ? real.bytes : data);
    if (real) written.set(real, fresh);
    renamed.set(name, fresh);
  }
  if (renamed.size) {
    for (const rels of Object.keys(zip.files).filter((f) => f.endsWith('.rels'))) {
      let text = await zip.file(rels).async('string');
      for (const [from, to] of renamed) {
        const local = from.slice('word/'.length);
        text = text.replace(new RegExp(`Target="(/?word/)?${escapeRe(local)}"`, 'g'), `Target="${to.slice('word/'.length)}"`);
      }
      zip.file(rels, text);
    }
  }

  if (marks || page) {
    let xml = await zip.file('word/document.xml').async('string');
    let rels = await zip.file('word/_rels/document.xml.rels').async('string');
    if (marks) ({ xml, rels } = applyMarks(xml, rels, marks));
    if (page) xml = withPage(xml, page);
    zip.file('word/document.xml', xml);
    zip.file('word/_rels/document.xml.rels', rels);
  }

  let types = await zip.file('[Content_Types].xml').async('string');
  const declared = new Set([...types.matchAll(/<Default\b[^>]*Extension="([^"]+)"/g)].map((m) => m[1].toLowerCase()));
  const overridden = new Set([...types.matchAll(/<Override\b[^>]*PartName="([^"]+)"/g)].map((m) => m[1]));
  const missing = [];
  for (const name of Object.keys(zip.files)) {
    if (zip.files[name].dir || name === '[Content_Types].xml' || overridden.has(`/${name}`)) continue;
    const ext = /\.([^./]+)$/.exec(name)?.[1]?.toLowerCase();
    if (!ext || declared.has(ext)) continue;
    declared.add(ext);
    missing.push(`<Default Extension="${esc(ext)}" ContentType="${esc(PART_TYPES[ext] || 'application/octet-stream')}"/>`);
  }
  if (missing.length) types = types.replace(/<Types\b[^>]*>/, (open) => open + missing.join(''));
  zip.file('[Content_Types].xml', types);

  if (title !== null) {
    const core = await zip.file('docProps/core.xml').async('string');
    zip.file('docProps/core.xml', core.replace(/<dc:title\/>|<dc:title>[^<]*<\/dc:title>/, `<dc:title>${esc(title)}</dc:title>`));
  }
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
}
