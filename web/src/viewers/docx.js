// The Word viewer of the kind `docx` (docx, docm, dotx, dotm). View mode
// lays the file itself out page by page (docx-preview); edit mode converts
// it to HTML (mammoth) for the rich-text editor, and leaving edit mode
// after a change writes a new DOCX from that HTML and lays it out again.
// Until the user changes something the file is saved with its own bytes.
// ./docx/ holds the helpers: the package's plain copy, preparing and
// paginating the laid-out pages, page chrome, text boxes, scoped styles,
// symbol fonts, and the HTML the editor gets.

import { parseAsync, renderDocument } from 'docx-preview';
import { el } from '../shell/kit.js';
import { RichTextEditor, htmlToDocx } from '../convert/editor.js';
import { exportWordHtml, wordSaveFormats } from '../convert/word_exports.js';
import { PICTURE_TYPES, bytesKey, inlinePictures, pictureUrl, releasePictures, sniffPicture } from '../convert/images.js';
import { disarmLinks, disarmLinksInHtml } from '../convert/safe_links.js';
import { fileStem } from '../lib/file_name.js';
import { asPlainDocx } from './docx/package.js';
import { PackageRefusedError, openBoundedZip } from '../lib/zip_bounds.js';
import { cleanInlineStyles, confineNodes } from './docx/scoped_css.js';
import { mapSymbolText } from './docx/symbols.js';
import { prepareForLayout } from './docx/layout_prep.js';
import { floatTextBoxes, liftTextBoxes, placeTextBoxes } from './docx/text_boxes.js';
import { PageChrome, markSections, renderVariants } from './docx/page_chrome.js';
import { markPageFields, markSectionBreaks, numberPages, paginate } from './docx/paginate.js';
import { PAGE_BREAK_RULE, lostInRegeneration, placePageBreaks, prepareForMammoth } from './docx/edit_html.js';
import { applyDirectFormatting } from './docx/direct_format.js';

const TOO_LARGE_MESSAGE = '檔案解壓縮後的內容過大，可能已損毀或並非真正的 Word 文件，無法開啟。';

const REGENERATION_WARNING =
  'Orvantile 編輯後會重新產生 Word 文件。原檔中的進階排版（頁首/頁尾、文字方塊、追蹤修訂、註解、複雜表格樣式等）可能會被簡化或遺失。';

const STYLE_MAP = [
  'u => u',
  'strike => s',
  "p[style-name='Title'] => h1:fresh",
  "p[style-name='標題'] => h1:fresh",
  "p[style-name='Subtitle'] => h2:fresh",
  "p[style-name='標題 1'] => h1:fresh",
  "p[style-name='標題 2'] => h2:fresh",
  "p[style-name='標題 3'] => h3:fresh",
  "p[style-name='標題 4'] => h4:fresh",
];

const PREVIEW_OPTIONS = {
  className: 'docx',
  inWrapper: true,
  ignoreWidth: false,
  ignoreHeight: false,
  ignoreFonts: false,
  breakPages: true,
  experimental: true,
  renderHeaders: true,
  renderFooters: true,
  renderFootnotes: true,
  renderEndnotes: true,
  renderComments: false,
  renderChanges: false,
  // An embedded HTML part would become a live same-origin frame, able to
  // reach the page and through it the user's files.
  renderAltChunks: false,
  useBase64URL: true,
  // Section starts are marked in the parsed document (markSectionBreaks);
  // the library would otherwise start a page at every section.
  ignoreLastRenderedPageBreak: false,
};

// mammoth is only needed for editing and for the HTML, text and PDF exports.
let mammoth = null;

/**
 * The document as an HTML fragment, for editing and the exports, and the
 * page of its first section. Links that could run code or navigate the
 * program are disarmed. Pictures show through object URLs, one for each
 * distinct picture, which are added to `urls` for their owner to release.
 * @param {ArrayBuffer|Uint8Array} bytes
 * @param {Set<string>} urls
 * @returns {Promise<{html: string, page: import('../convert/html_convert.js').PageSetup|null}>}
 */
async function docxToHtml(bytes, urls) {
  mammoth ??= import('mammoth').then((m) => m.default || m, (err) => {
    mammoth = null;
    throw err;
  });
  const lib = await mammoth;
  const prepared = await prepareForMammoth(bytes);
  const shown = new Map(); // picture's key → its URL
  const convertImage = lib.images.imgElement(async (image) => {
    const data = new Uint8Array(await image.readAsArrayBuffer());
    const key = bytesKey(data);
    if (!shown.has(key)) {
      const declared = Object.keys(PICTURE_TYPES).find((k) => PICTURE_TYPES[k] === image.contentType);
      const url = pictureUrl(data, sniffPicture(data) || declared || 'png');
      urls.add(url);
      shown.set(key, url);
    }
    const out = { src: shown.get(key) };
    const size = prepared.sizes.get(key);
    // The ratio keeps the shape when the editor's page narrows the picture.
    if (size) out.style = `width:${size.width}px;aspect-ratio:${size.width} / ${size.height}`;
    return out;
  });
  const result = await lib.convertToHtml(
    { arrayBuffer: prepared.bytes },
    { styleMap: [...STYLE_MAP, PAGE_BREAK_RULE], convertImage },
  );
  const html = disarmLinksInHtml(placePageBreaks(applyDirectFormatting(result.value, prepared.direct)));
  return { html, page: prepared.page };
}

/**
 * The layout library and mammoth unpack whole parts into memory and parse
 * them as XML: a package whose parts unpack past the bounds, or declare a
 * document type, fails here with a clear message. What is no package at
 * all is left to the layout library to report. The check runs also when
 * the bytes do not begin like a package: the libraries find a package
 * behind other bytes too.
 */
async function checkBounds(data) {
  const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  try {
    await openBoundedZip(bytes, { message: TOO_LARGE_MESSAGE });
  } catch (err) {
    if (err instanceof PackageRefusedError) throw err;
  }
}

let viewCount = 0; // names each view, so that a document's styles reach only its own

/** A copy of exactly the bytes, whether they come as a buffer or a view. */
const copyOf = (bytes) => new Uint8Array(bytes instanceof ArrayBuffer ? bytes.slice(0) : bytes);

/**
 * @param {import('../shell/kinds.js').ViewerOptions} options
 * @returns {Promise<import('../shell/kinds.js').DocumentViewer>}
 */
export async function createDocxViewer({ host, subbar, data, ext, name, ctx, startEditing }) {
  let current = data || null; // the DOCX that view mode shows
  let currentIsPlain = ext === 'docx'; // its main part is a plain document
  let editor = null;
  let editedHtml = null;
  let modified = false;
  let pages = 0;
  let zoomTarget;
  let lost = []; // what regenerating the opened file loses, for the warning
  let page = null; // the opened file's first page, which a regenerated file keeps
  const urls = new Set(); // object URLs of the pictures in the editor's HTML

  const view = el('div', 'docx-view');
  view.dataset.docxView = String((viewCount += 1));
  // Weightless, so that the stylesheet's overrides of the library's rules still win.
  const scope = `:where(.docx-view[data-docx-view="${view.dataset.docxView}"])`;
  host.append(view);
  zoomTarget = view;

  async function renderPreview() {
    view.replaceChildren();
    pages = 0;
    if (!current) {
      view.innerHTML = '<div class="empty-doc">（空白文件）</div>';
      return;
    }
    // Laid out apart from the page and attached only once the document's
    // styles are confined to this view (see scoped_css.js).
    const prepared = await prepareForLayout(current);
    const parsed = await parseAsync(prepared.bytes, PREVIEW_OPTIONS);
    liftTextBoxes(parsed, prepared.boxes);
    const sections = markSections(parsed);
    markSectionBreaks(parsed);
    markPageFields(parsed);
    const nodes = await renderDocument(parsed, PREVIEW_OPTIONS);
    // Headers and footers of every kind, for the pages that pagination makes.
    const variants = await renderVariants(parsed, sections, (doc) => renderDocument(doc, { ...PREVIEW_OPTIONS, ignoreFonts: true }));
    for (const v of variants?.variants.values() ?? []) {
      for (const part of [v.header, v.footer].filter(Boolean)) {
        cleanInlineStyles(part);
        floatTextBoxes(part, prepared.boxes);
      }
    }
    view.replaceChildren(...confineNodes(nodes, scope));
    floatTextBoxes(view, prepared.boxes);
    await document.fonts?.ready;
    const wrapper = view.querySelector('.docx-wrapper');
    if (wrapper) {
      const t0 = performance.now();
      paginate(wrapper, new PageChrome(parsed, sections, variants));
      // Read by the benchmark beside LibreOffice's layout of the same file.
      performance.measure?.('docx-paginate', { start: t0, end: performance.now() });
      placeTextBoxes(wrapper, prepared.boxes);
      numberPages(wrapper);
      mapSymbolText(wrapper);
    }
    disarmLinks(view);
    for (const a of view.querySelectorAll('a[href^="http"]')) a.target = '_blank';
    pages = view.querySelectorAll('section.docx').length;
  }

  async function enterEditing() {
    let html = editedHtml;
    if (html === null && current) ({ html, page } = await docxToHtml(current, urls));
    html ??= '<p><br></p>';
    if (data && !lost.length) lost = await lostInRegeneration(data);
    view.hidden = true;
    editor = new RichTextEditor({
      host,
      toolbarHost: subbar,
      html,
      onChange: () => {
        modified = true;
        ctx.setDirty(true);
      },
    });
    zoomTarget = editor.zoomTarget;
  }

  async function leaveEditing() {
    const html = editor.getHTML();
    if (modified) {
      // The editor stays open, unchangeable, until the new file exists: if
      // writing it fails the user still has the text in front of them.
      editor.page.contentEditable = 'false';
      try {
        current = await htmlToDocx(html, name, page);
        currentIsPlain = true;
      } catch (err) {
        editedHtml = html;
        editor.page.contentEditable = 'true';
        throw err;
      }
    }
    editedHtml = html;
    editor.destroy();
    editor = null;
    view.hidden = false;
    zoomTarget = view;
    await renderPreview();
  }

  async function currentHtml() {
    if (editor) return editor.getHTML();
    if (editedHtml !== null) return editedHtml;
    if (current) return (await docxToHtml(current, urls)).html;
    return '';
  }

  try {
    if (data) await checkBounds(data);
    await renderPreview();
  } catch (err) {
    view.remove();
    throw err;
  }

  const viewer = {
    label: 'Word 文件',
    canEdit: true,
    get editing() {
      return editor !== null;
    },
    get zoomTarget() {
      return zoomTarget;
    },
    info() {
      if (editor) return '編輯時以簡化版面顯示';
      return pages ? `${pages} 頁` : '';
    },
    async setEditing(on) {
      if (!!on === (editor !== null)) return;
      if (on) await enterEditing();
      else await leaveEditing();
    },
    saveFormats: wordSaveFormats,
    inPlaceWarning(fmt) {
      if (fmt !== 'docx' || !modified) return null;
      return lost.length ? `${REGENERATION_WARNING}\n這份文件中會遺失或簡化：${lost.join('、')}。` : REGENERATION_WARNING;
    },
    currentHtml,
    async exportAs(fmt) {
      const exported = await exportWordHtml(fmt, currentHtml, name, inlinePictures);
      if (exported) return exported;
      // Unchanged, the file keeps its own bytes, also while the editor is open.
      if (!modified && current) return currentIsPlain ? current : asPlainDocx(current);
      return htmlToDocx(editor ? editor.getHTML() : editedHtml ?? '<p><br></p>', fileStem(name), page);
    },
    async onSaved(bytes, fmt) {
      if (fmt !== 'docx' || editor) return;
      current = copyOf(bytes);
      currentIsPlain = true;
    },
    destroy() {
      if (editor) editor.destroy();
      editor = null;
      view.remove();
      releasePictures(urls);
      urls.clear();
    },
  };

  if (startEditing || !current) await viewer.setEditing(true);
  if (!current) modified = true;
  return viewer;
}
