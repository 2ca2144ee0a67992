// What the editor's HTML needs from the DOCX beyond mammoth's own reading:
// page breaks (mammoth drops them, and "page break before" and section
// breaks it never sees), and each picture's size as the document shows it.

import JSZip from 'jszip';
import { liftOut } from '../../convert/html_convert.js';
import { firstPageSetup, markDirectFormatting } from './direct_format.js';
import { bytesKey } from '../../convert/images.js';

const W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
const R = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
const WP = 'http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing';
const A = 'http://schemas.openxmlformats.org/drawingml/2006/main';
const EMU_PER_PX = 9525;

/** The mammoth rule that marks page breaks for `placePageBreaks`. */
export const PAGE_BREAK_RULE = "br[type='page'] => br.orv-page-break";

const on = (el) => {
  const v = el.getAttributeNS(W, 'val');
  return v === null || !/^(?:0|false|off)$/i.test(v);
};

function pageBreakRun(doc) {
  const r = doc.createElementNS(W, 'w:r');
  const br = doc.createElementNS(W, 'w:br');
  br.setAttributeNS(W, 'w:type', 'page');
  r.append(br);
  return r;
}

const partPath = (target) => (target.startsWith('/') ? target.slice(1) : `word/${target}`).replace(/\/\.\//g, '/');

/**
 * The package as mammoth should read it: explicit page breaks in place of
 * "page break before" and of sections that start on a new page; and the
 * size each picture part is shown at, keyed by its bytes (`bytesKey`); the
 * direct formatting that mammoth does not read, marked in the text
 * (direct_format.js); and the page of the first section.
 * @returns {Promise<{bytes: ArrayBuffer|Uint8Array, sizes: Map<string, {width: number, height: number}>, direct: object|null, page: object|null}>}
 */
export async function prepareForMammoth(bytes) {
  const sizes = new Map();
  const none = { bytes, sizes, direct: null, page: null };
  let zip;
  try {
    zip = await JSZip.loadAsync(bytes);
  } catch {
    return none;
  }
  const main = zip.file('word/document.xml');
  if (!main) return none;
  const xml = await main.async('string');
  const doc = new DOMParser().parseFromString(xml, 'application/xml');
  if (doc.getElementsByTagName('parsererror').length) return none;

  const page = firstPageSetup(doc);
  const direct = markDirectFormatting(doc);
  let changed = direct !== null;
  for (const flag of [...doc.getElementsByTagNameNS(W, 'pageBreakBefore')]) {
    const p = flag.parentNode?.parentNode;
    if (!on(flag) || p?.localName !== 'p') continue;
    flag.parentNode.after(pageBreakRun(doc));
    changed = true;
  }
  for (const sect of [...doc.getElementsByTagNameNS(W, 'sectPr')]) {
    const p = sect.parentNode?.parentNode;
    if (p?.localName !== 'p') continue; // the body's own: the last section
    // The break belongs to the next section's start type, which its own properties hold.
    let next = p.nextElementSibling;
    let nextSect = null;
    for (; next && !nextSect; next = next.nextElementSibling) {
      nextSect = next.localName === 'sectPr' ? next : [...next.getElementsByTagNameNS(W, 'sectPr')][0] ?? null;
    }
    const type = nextSect ? [...nextSect.childNodes].find((n) => n.localName === 'type')?.getAttributeNS(W, 'val') : null;
    if (type === 'continuous') continue;
    p.append(pageBreakRun(doc));
    changed = true;
  }

  // Picture sizes: the extent of the drawing around each blip.
  const relsFile = zip.file('word/_rels/document.xml.rels');
  if (relsFile) {
    const rels = new DOMParser().parseFromString(await relsFile.async('string'), 'application/xml');
    const targets = new Map([...rels.getElementsByTagName('Relationship')].map((r) => [r.getAttribute('Id'), r.getAttribute('Target') || '']));
    const keys = new Map(); // part → key of its bytes
    for (const blip of [...doc.getElementsByTagNameNS(A, 'blip')]) {
      const id = blip.getAttributeNS(R, 'embed');
      const target = id && targets.get(id);
      let holder = blip.parentNode;
      while (holder && holder.namespaceURI !== WP) holder = holder.parentNode;
      const extent = holder && [...holder.childNodes].find((n) => n.localName === 'extent');
      if (!target || !extent) continue;
      const path = partPath(target);
      if (!keys.has(path)) keys.set(path, zip.file(path) ? bytesKey(await zip.file(path).async('uint8array')) : null);
      const key = keys.get(path);
      if (!key || sizes.has(key)) continue;
      const width = Math.round(Number(extent.getAttribute('cx')) / EMU_PER_PX);
      const height = Math.round(Number(extent.getAttribute('cy')) / EMU_PER_PX);
      if (width > 0 && height > 0) sizes.set(key, { width, height });
    }
  }

  if (!changed) return { bytes, sizes, direct, page };
  zip.file('word/document.xml', new XMLSerializer().serializeToString(doc));
  return { bytes: await zip.generateAsync({ type: 'uint8array' }), sizes, direct, page };
}

/**
 * Turns mammoth's page-break markers into the editor's page breaks: the
 * paragraph is split where the break stands, and a page-break paragraph
 * goes between the two halves.
 */
export function placePageBreaks(html) {
  if (!html.includes('orv-page-break')) return html;
  const doc = document.implementation.createHTMLDocument('');
  const box = doc.createElement('div');
  box.innerHTML = html;
  for (const br of [...box.querySelectorAll('br.orv-page-break')]) {
    let block = br.parentNode;
    while (block.parentNode !== box && block !== box) block = block.parentNode;
    if (block === box ? false : !/^(?:P|H[1-6])$/.test(block.nodeName)) {
      br.remove(); // inside a table or a list: no page break there
      continue;
    }
    liftOut(br, box);
    const marker = doc.createElement('p');
    marker.className = 'page-break';
    marker.setAttribute('style', 'page-break-after:always');
    marker.append(doc.createElement('br'));
    br.replaceWith(marker);
  }
  return box.innerHTML;
}

// What the regenerated file cannot keep, by what marks it in the package.
const LOST = [
  ['頁首', (x) => /\/relationships\/header"/.test(x.rels)],
  ['頁尾', (x) => /\/relationships\/footer"/.test(x.rels)],
  ['註腳與章節附註（移到文件末尾）', (x) => /<w:(?:footnote|endnote)Reference\b/.test(x.body)],
  ['註解', (x) => /<w:commentReference\b/.test(x.body)],
  ['追蹤修訂（插入的文字保留，刪除的文字消失）', (x) => /<w:(?:ins|del|moveFrom|moveTo)\b/.test(x.body)],
  ['文字方塊與框架的位置', (x) => /<w:txbxContent\b|<w:framePr\b/.test(x.body)],
  ['圖案、圖表與 SmartArt', (x) => /<c:chart\b|<dgm:|<wps:wsp\b|<v:(?:rect|oval|line|roundrect|shape)\b(?![^>]*o:ole)/.test(x.body)],
  ['內嵌物件', (x) => /<w:object\b|<o:OLEObject\b/.test(x.body)],
  ['方程式', (x) => /<m:oMath\b/.test(x.body)],
  ['功能變數（頁碼、目錄、日期等）', (x) => /<w:fldSimple\b|<w:instrText\b|<w:sdt\b/.test(x.body)],
  ['頁面大小、方向與邊界（之後各節）', (x) => new Set(x.body.match(/<w:pgSz\b[^>]*>|<w:pgMar\b[^>]*>/g) || []).size > 2],
  ['分節與分欄', (x) => (x.body.match(/<w:sectPr\b/g) || []).length > 1 || /<w:cols\b[^>]*w:num="(?:[2-9]|\d\d)"/.test(x.body)],
  ['字型、字級與色彩', (x) => /<w:(?:rFonts|sz|color|highlight|shd)\b/.test(x.body + x.styles)],
  ['段落對齊、縮排與間距', (x) => /<w:(?:jc|ind|spacing)\b/.test(x.body + x.styles)],
  ['表格樣式、框線、網底與合併儲存格', (x) => /<w:tbl\b/.test(x.body)],
  ['清單編號格式', (x) => /<w:numPr\b/.test(x.body)],
  ['書籤與交互參照', (x) => /<w:bookmarkStart\b(?![^>]*w:name="_GoBack")/.test(x.body)],
];

/**
 * Names of what the document holds that a file regenerated from the
 * editor's HTML loses or simplifies, for the warning before it replaces
 * the opened file. Empty when the package cannot be read.
 * @returns {Promise<string[]>}
 */
export async function lostInRegeneration(bytes) {
  try {
    const zip = await JSZip.loadAsync(bytes);
    const read = async (name) => (zip.file(name) ? zip.file(name).async('string') : '');
    const x = { body: await read('word/document.xml'), rels: await read('word/_rels/document.xml.rels'), styles: await read('word/styles.xml') };
    return LOST.filter(([, test]) => test(x)).map(([name]) => name);
  } catch {
    return [];
  }
}
