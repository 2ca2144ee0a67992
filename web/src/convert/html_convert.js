// HTML fragment → standalone page, DOCX package and plain text. The
// fragment is markup that the program produced itself (the editor, mammoth,
// the PDF workbench) and goes in unchanged; only the title is escaped.

import { esc } from '../shell/kit.js';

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

/**
 * What the DOCX writer needs beyond the fragment as it is:
 * - it drops paragraphs without content; a line break keeps an empty `<p>`;
 * - it writes page breaks only for a `div` marked as one, so a block with
 *   page-break-after (the editor's page break) or page-break-before (the
 *   PDF workbench's page separator) gets such a `div` after or before it;
 * - it would fetch images that are not data URLs, which the page does not
 *   do for documents, and then fail the whole conversion: they are left out.
 */
function prepareForDocx(html) {
  const marked = String(html ?? '').replace(/<p>\s*<\/p>/g, '<p><br></p>');
  if (!/<img|page-break-(?:after|before)/i.test(marked)) return marked;
  const doc = document.implementation.createHTMLDocument('');
  const box = doc.createElement('div');
  box.innerHTML = marked;
  let changed = false;
  for (const img of box.querySelectorAll('img')) {
    if (/^data:[^,]*;base64,/i.test(img.getAttribute('src') || '')) continue;
    img.remove();
    changed = true;
  }
  for (const node of box.querySelectorAll('[style*="page-break"]')) {
    if (node.style.pageBreakBefore === 'always') {
      node.insertAdjacentHTML('beforebegin', PAGE_BREAK);
      changed = true;
    }
    if (node.style.pageBreakAfter === 'always' && node.tagName !== 'DIV') {
      node.insertAdjacentHTML('afterend', PAGE_BREAK);
      changed = true;
    }
  }
  return changed ? box.innerHTML : marked;
}

/**
 * A DOCX package made from the fragment.
 * @param {string} html
 * @param {string} [title]
 * @returns {Promise<Uint8Array>}
 */
export async function htmlToDocx(html, title = 'Document') {
  const convert = await loadDocxWriter();
  const body = prepareForDocx(html);
  const page =
    `<!DOCTYPE html><html lang="zh-TW"><head><meta charset="UTF-8"><title>${esc(title)}</title></head>` +
    `<body>${body}</body></html>`;
  // The writer parses its core-properties template with the title inside:
  // a "<" there fails the whole conversion, so such a title is set afterwards.
  const plainTitle = !String(title).includes('<');
  const out = await convert(page, null, {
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
  });
  const bytes = await exactBytes(out);
  return plainTitle ? bytes : withCoreTitle(bytes, String(title));
}

async function withCoreTitle(bytes, title) {
  const { default: JSZip } = await import('jszip');
  const zip = await JSZip.loadAsync(bytes);
  const core = await zip.file('docProps/core.xml').async('string');
  zip.file('docProps/core.xml', core.replace(/<dc:title\/>|<dc:title>[^<]*<\/dc:title>/, `<dc:title>${esc(title)}</dc:title>`));
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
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
