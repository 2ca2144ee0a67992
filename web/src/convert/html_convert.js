// HTML fragment → standalone page, DOCX package and plain text. The
// fragment is markup that the program produced itself (the editor, mammoth,
// the PDF workbench) and goes in unchanged; only the title is escaped.

import { esc } from '../shell/kit.js';
import { PICTURE_TYPES, base64ToBytes, bytesToBase64, pictureAt, pictureSize, sniffPicture, standInPng } from './images.js';
import { finishPackage } from './docx_package.js';
import { markForWriter } from './docx_runs.js';

const PAGE_STYLE =
  'body{max-width:800px;margin:40px auto;padding:0 20px;font-family:Calibri,"Microsoft JhengHei","PingFang TC",sans-serif;line-height:1.6}\n' +
  'table{border-collapse:collapse}td,th{border:1px solid #999;padding:4px 6px}img{max-width:100%}';

/** A standalone HTML page around the fragment, as UTF-8 bytes without a byte-order mark. */
export function htmlDocument(html, title) {
  const page =
    `<!DOCTYPE html><html lang="zh-Hant"><head><meta charset="UTF-8"><title>${esc(title)}</title>\n` +
    `<style>${PAGE_STYLE}</style></head><body>${html ?? ''}</body></html>`;
  return new TextEncoder().encode(page);
}

// The DOCX writer is large; it is fetched by the first conversion only.
let docxWriter = null;

function loadDocxWriter() {
  docxWriter ??= import('html-to-docx').then(
    (mod) => mod.default,
    (err) => {
      docxWriter = null; // let a later call try again
      throw err;
    },
  );
  return docxWriter;
}

/** The converter answers a Blob in the page, an ArrayBuffer or a (pooled) byte view elsewhere. */
async function exactBytes(out) {
  if (typeof Blob !== 'undefined' && out instanceof Blob) return new Uint8Array(await out.arrayBuffer());
  if (out instanceof ArrayBuffer) return new Uint8Array(out);
  if (ArrayBuffer.isView(out)) return new Uint8Array(out.buffer.slice(out.byteOffset, out.byteOffset + out.byteLength));
  throw new TypeError('html-to-docx returned no document');
}

const PAGE_BREAK = '<div class="page-break" style="page-break-after:always"></div>';

const INLINE = new Set(['A', 'ABBR', 'B', 'BDI', 'BDO', 'BIG', 'CITE', 'CODE', 'DEL', 'DFN', 'EM', 'FONT', 'I', 'INS', 'KBD', 'MARK',
  'Q', 'S', 'SAMP', 'SMALL', 'SPAN', 'STRIKE', 'STRONG', 'SUB', 'SUP', 'TIME', 'TT', 'U', 'VAR']);
const isInline = (n) => n && (n.nodeType === 3 || INLINE.has(n.nodeName) || n.nodeName === 'BR' || n.nodeName === 'IMG');

// The writer squeezes the markup before it parses it: line feeds become
// spaces and whitespace between two tags disappears, so "<b>a</b> <i>b</i>"
// would read "ab". Spaces and tabs that must stay are written as character
// references, which that squeezing does not see.
const SPACE = '\uE0F0';
const TAB = '\uE0F1';

/**
 * Moves `node` up out of its inline ancestors below `stop`, splitting each
 * of them in two around it: "<b>one<br>two</b>" becomes
 * "<b>one</b><br><b>two</b>" (the writer loses whatever follows a break
 * inside a formatted run or a link).
 */
export function liftOut(node, stop) {
  while (node.parentNode && node.parentNode !== stop) {
    const parent = node.parentNode;
    const rest = parent.cloneNode(false);
    while (node.nextSibling) rest.append(node.nextSibling);
    parent.after(node);
    if (rest.firstChild) node.after(rest);
    if (!parent.firstChild) parent.remove();
  }
}

function keepWhitespace(box) {
  const doc = box.ownerDocument;
  for (const pre of box.querySelectorAll('pre')) {
    const walker = doc.createTreeWalker(pre, NodeFilter.SHOW_TEXT);
    const texts = [];
    while (walker.nextNode()) texts.push(walker.currentNode);
    for (const t of texts) {
      const lines = t.data.replace(/\r\n?/g, '\n').replace(/ /g, SPACE).replace(/\t/g, TAB).split('\n');
      if (lines.length === 1) {
        t.data = lines[0];
        continue;
      }
      const frag = doc.createDocumentFragment();
      lines.forEach((line, i) => {
        if (i) frag.append(doc.createElement('br'));
        if (line) frag.append(line);
      });
      t.replaceWith(frag);
    }
    // The writer drops line breaks inside `pre`; a monospaced paragraph keeps them.
    const p = doc.createElement('p');
    p.setAttribute('style', 'font-family:Courier, monospace');
    p.append(...pre.childNodes);
    pre.replaceWith(p);
  }
  const walker = doc.createTreeWalker(box, NodeFilter.SHOW_TEXT);
  const blanks = [];
  while (walker.nextNode()) {
    const t = walker.currentNode;
    if (/^[ \t\n\r\f]+$/.test(t.data)) blanks.push(t);
  }
  for (const t of blanks) {
    // A space between two pieces of inline content shows as one space;
    // between blocks, or at the start or end of a block, it shows as nothing.
    const prev = t.previousSibling || (INLINE.has(t.parentNode.nodeName) ? t.parentNode.previousSibling : null);
    const next = t.nextSibling || (INLINE.has(t.parentNode.nodeName) ? t.parentNode.nextSibling : null);
    if (isInline(prev) && isInline(next) && prev.nodeName !== 'BR' && next.nodeName !== 'BR') t.data = SPACE;
  }
  for (const br of box.querySelectorAll('br')) {
    let stop = br.parentNode;
    while (stop && stop !== box && INLINE.has(stop.nodeName)) stop = stop.parentNode;
    liftOut(br, stop);
  }
}

/** The bytes, type and own size of a picture given as a base64 data URL or a document's object URL; null when it is none the package can hold. */
function readPicture(src) {
  const shown = pictureAt(src);
  if (shown) return { ...shown, size: pictureSize(shown.bytes, shown.type) };
  const m = /^data:([^,;]*)((?:;[^,;]*)*);base64,(.*)$/is.exec(src);
  if (!m) return null;
  let bytes;
  try {
    bytes = base64ToBytes(m[3]);
  } catch {
    return null;
  }
  const declared = Object.keys(PICTURE_TYPES).find((k) => PICTURE_TYPES[k] === m[1].toLowerCase() || `image/${k}` === m[1].toLowerCase());
  const type = sniffPicture(bytes) || declared || (m[1].toLowerCase() === 'image/jpg' ? 'jpeg' : null);
  if (!type) return null;
  return { bytes, type, size: pictureSize(bytes, type) };
}

/**
 * What the DOCX writer needs beyond the fragment as it is:
 * - it drops paragraphs without content; a line break keeps an empty `<p>`;
 * - it writes page breaks only for a `div` marked as one, so a block with
 *   page-break-after (the editor's page break) or page-break-before (the
 *   PDF workbench's page separator) gets such a `div` after or before it;
 * - it would fetch images that are not data URLs, which the page does not
 *   do for documents, and then fail the whole conversion: they are left out;
 * - it cannot measure every picture type, and names and types some of
 *   them wrongly: each picture goes in as a stand-in of its size, and
 *   `finishPackage` puts the real one back;
 * - line breaks, spaces between runs and preformatted text (above).
 * @returns {{ body: string, pictures: Map<string, {bytes: Uint8Array, type: string}> }}
 */
function prepareForDocx(html) {
  const marked = String(html ?? '').replace(/<p>\s*<\/p>/g, '<p><br></p>');
  const pictures = new Map(); // tag → picture; a picture used many times is one entry
  const bySource = new Map(); // data URL → picture, or null when it cannot be used
  const doc = document.implementation.createHTMLDocument('');
  const box = doc.createElement('div');
  box.innerHTML = marked;
  for (const img of box.querySelectorAll('img')) {
    const src = img.getAttribute('src') || '';
    if (!bySource.has(src)) bySource.set(src, readPicture(src));
    const picture = bySource.get(src);
    if (!picture) {
      img.remove();
      continue;
    }
    const shown = { width: parseFloat(img.style.width) || Number(img.getAttribute('width')) || 0, height: parseFloat(img.style.height) || Number(img.getAttribute('height')) || 0 };
    const ratio = /^\s*([\d.]+)\s*\/\s*([\d.]+)/.exec(img.style.aspectRatio || '');
    if (shown.width && !shown.height && ratio && Number(ratio[1]) > 0) shown.height = (shown.width * Number(ratio[2])) / Number(ratio[1]);
    const own = picture.size;
    let size = own;
    if (shown.width && shown.height) size = { width: Math.round(shown.width), height: Math.round(shown.height) };
    else if (own && shown.width) size = { width: Math.round(shown.width), height: Math.max(1, Math.round((shown.width * own.height) / own.width)) };
    size ??= { width: 96, height: 96 };
    const tag = `p${pictures.size + 1}x${Math.random().toString(36).slice(2, 10)}`;
    pictures.set(tag, picture);
    img.setAttribute('src', `data:image/png;base64,${bytesToBase64(standInPng(size.width, size.height, tag))}`);
    img.setAttribute('style', `width:${size.width}px;height:${size.height}px`);
  }
  for (const node of box.querySelectorAll('[style*="page-break"]')) {
    if (node.style.pageBreakBefore === 'always') node.insertAdjacentHTML('beforebegin', PAGE_BREAK);
    if (node.style.pageBreakAfter === 'always' && node.tagName !== 'DIV') node.insertAdjacentHTML('afterend', PAGE_BREAK);
  }
  keepWhitespace(box);
  const marks = markForWriter(box);
  const body = box.innerHTML.split(SPACE).join('&#32;').split(TAB).join('&#9;');
  return { body, pictures, marks };
}

/**
 * @typedef {object} PageSetup the page of a document's first section, in twentieths of a point
 * @property {number} width
 * @property {number} height
 * @property {'portrait'|'landscape'} orientation
 * @property {{top: number, right: number, bottom: number, left: number, header: number, footer: number, gutter: number}} margins
 */

/**
 * A DOCX package made from the fragment, on the given page (else the writer's own).
 * @param {string} html
 * @param {string} [title]
 * @param {PageSetup|null} [page]
 * @returns {Promise<Uint8Array>}
 */
export async function htmlToDocx(html, title = 'Document', page = null) {
  const convert = await loadDocxWriter();
  const { body, pictures, marks } = prepareForDocx(html);
  // No doctype: the writer reads one as text and starts the document with an empty paragraph.
  const wrapper =
    `<html lang="zh-TW"><head><meta charset="UTF-8"><title>${esc(title)}</title></head>` +
    `<body>${body}</body></html>`;
  // The writer parses its core-properties template with the title inside:
  // a "<" there fails the whole conversion, so such a title is set afterwards.
  const plainTitle = !String(title).includes('<');
  const options = {
    title: plainTitle ? title : '',
    creator: 'Orvantile',
    lastModifiedBy: 'Orvantile',
    font: 'Calibri',
    fontSize: 24,
    table: { row: { cantSplit: true } },
    pageNumber: false,
    footer: false,
    header: false,
    lang: 'zh-TW',
  };
  if (page) {
    // The writer swaps a landscape page's sides itself; it measures tables and pictures by the width between the margins.
    const landscape = page.orientation === 'landscape';
    options.orientation = page.orientation;
    options.pageSize = landscape ? { width: page.height, height: page.width } : { width: page.width, height: page.height };
    options.margins = { ...page.margins };
  }
  const out = await convert(wrapper, null, options);
  return finishPackage(await exactBytes(out), { pictures, marks, page, title: plainTitle ? null : String(title) });
}

const BLOCK_END = /<\/(?:p|h\d|li|tr|div|blockquote|pre)>/gi;
const LINE_BREAK = /<br\s*\/?>/gi;

/**
 * Plain text of the fragment: block ends and line breaks become line feeds,
 * runs of blank lines are cut to one. Parsed in a document of its own, so
 * nothing in the markup loads or runs.
 */
export function htmlToText(html) {
  const marked = String(html ?? '').replace(BLOCK_END, '$&\n').replace(LINE_BREAK, '\n');
  const doc = document.implementation.createHTMLDocument('');
  const box = doc.createElement('div');
  box.innerHTML = marked;
  return box.textContent.replace(/\n{3,}/g, '\n\n');
}
