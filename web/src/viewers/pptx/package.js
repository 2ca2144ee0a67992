// What the viewer reads of a presentation package itself, apart from the
// drawing library: the slide size, the slides in the presentation's own
// order, and each slide's paragraphs for the outline and the PDF export.

import { PackageRefusedError, openBoundedZip } from '../../lib/zip_bounds.js';

export const INVALID_PACKAGE_MESSAGE = '不是有效的 PowerPoint (.pptx) 檔案';
export const TOO_LARGE_MESSAGE = '檔案解壓縮後的內容過大，可能已損毀或並非真正的簡報，無法開啟。';

const PRESENTATION = 'ppt/presentation.xml';
const PRESENTATION_RELS = 'ppt/_rels/presentation.xml.rels';
const SLIDE_PART = /^ppt\/slides\/slide(\d+)\.xml$/;
const SLIDE_TYPE = 'application/vnd.openxmlformats-officedocument.presentationml.slide+xml';
const DEFAULT_ASPECT = 9 / 16;

/**
 * @typedef {object} SlidePackage
 * @property {import('jszip')} zip  the opened package, kept for the exports
 * @property {number} aspect  slide height / slide width
 * @property {string[]} slides  slide part names in the presentation's order
 * @property {string[]} drawnOrder  slide part names in the order the library draws them
 */

const bySlideNumber = (a, b) => Number(SLIDE_PART.exec(a)[1]) - Number(SLIDE_PART.exec(b)[1]);

/** A parsed XML part, or null when the part is not well-formed. */
export function parseXml(text) {
  const doc = new DOMParser().parseFromString(text, 'application/xml');
  // The parser does not throw: it answers what it could read with an error
  // element in it (at the top in Firefox, inside the content in Chromium).
  const errors = doc.getElementsByTagNameNS('http://www.w3.org/1999/xhtml', 'parsererror').length
    + doc.getElementsByTagNameNS('http://www.mozilla.org/newlayout/xml/parsererror.xml', 'parsererror').length;
  return errors ? null : doc;
}

/** The aspect of the first slide size stated in the presentation part. */
function slideAspect(presentationXml) {
  const m = /<p:sldSz\b[^>]*?\scx="(\d+)"[^>]*?\scy="(\d+)"/.exec(presentationXml);
  if (!m) return DEFAULT_ASPECT;
  const cx = Number(m[1]);
  const cy = Number(m[2]);
  return cx > 0 && cy > 0 ? cy / cx : DEFAULT_ASPECT;
}

/**
 * The slide parts named by the presentation's slide list, in its order, or
 * null when the list or its relationships cannot be read.
 */
async function listedSlides(zip, presentationXml) {
  const relsFile = zip.file(PRESENTATION_RELS);
  const presentation = parseXml(presentationXml);
  if (!relsFile || !presentation) return null;
  const rels = parseXml(await relsFile.async('string'));
  if (!rels) return null;
  const targets = new Map();
  for (const rel of rels.getElementsByTagNameNS('*', 'Relationship')) {
    if (rel.getAttribute('TargetMode') === 'External') continue;
    const target = rel.getAttribute('Target') || '';
    // Targets are relative to ppt/ unless they start at the package root.
    const path = decodeURIComponent(new URL(target, `http://package/${PRESENTATION}`).pathname.slice(1));
    targets.set(rel.getAttribute('Id'), path);
  }
  const list = presentation.getElementsByTagNameNS('*', 'sldIdLst')[0];
  if (!list) return null;
  const ids = [...list.getElementsByTagNameNS('*', 'sldId')];
  const named = ids.map((sld) => {
    const rid = [...sld.attributes].find((a) => a.localName === 'id' && a.prefix);
    return rid ? targets.get(rid.value) : undefined;
  });
  // Entries that name no slide part of the package are passed over.
  const found = [...new Set(named.filter((path) => path && SLIDE_PART.test(path) && zip.file(path)))];
  return found.length ? found : null;
}

/** The slide parts that the library draws, in its order: declared slides by the number in their names. */
async function drawnSlides(zip) {
  const typesFile = zip.file('[Content_Types].xml');
  const types = typesFile && parseXml(await typesFile.async('string'));
  if (!types) return [];
  const parts = [];
  for (const o of types.getElementsByTagNameNS('*', 'Override')) {
    const part = (o.getAttribute('PartName') || '').slice(1);
    if (o.getAttribute('ContentType') === SLIDE_TYPE && SLIDE_PART.test(part)) parts.push(part);
  }
  return parts.sort(bySlideNumber);
}

/**
 * Opens the package once, every part checked against the unpacking bounds
 * before the drawing library (which unpacks whole parts) sees it.
 * @param {ArrayBuffer|Uint8Array} data
 * @returns {Promise<SlidePackage>}
 */
export async function openSlidePackage(data) {
  try {
    const zip = await openBoundedZip(data, { message: TOO_LARGE_MESSAGE });
    const byName = Object.keys(zip.files).filter((n) => SLIDE_PART.test(n)).sort(bySlideNumber);
    const presentationFile = zip.file(PRESENTATION);
    let aspect = DEFAULT_ASPECT;
    let slides = byName;
    if (presentationFile) {
      const xml = await presentationFile.async('string');
      aspect = slideAspect(xml);
      const listed = await listedSlides(zip, xml);
      // Parts outside the list follow it, so that every slide part is shown once.
      if (listed) slides = [...listed, ...byName.filter((n) => !listed.includes(n))];
    }
    return { zip, aspect, slides, drawnOrder: await drawnSlides(zip) };
  } catch (err) {
    if (err instanceof PackageRefusedError) throw err;
    throw new Error(INVALID_PACKAGE_MESSAGE, { cause: err });
  }
}

/** The non-empty paragraphs of one slide part; none when it is not well-formed. */
export async function slideParagraphs(pkg, part) {
  const doc = parseXml(await pkg.zip.file(part).async('string'));
  if (!doc) return [];
  const out = [];
  for (const p of doc.getElementsByTagNameNS('*', 'p')) {
    const text = [...p.getElementsByTagNameNS('*', 't')].map((t) => t.textContent).join('').trim();
    if (text) out.push(text);
  }
  return out;
}

/** Every slide's paragraphs, in the presentation's order. */
export async function allSlideParagraphs(pkg) {
  const out = [];
  for (const part of pkg.slides) out.push(await slideParagraphs(pkg, part));
  return out;
}
