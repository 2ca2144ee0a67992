// The viewer of Word 97-2003 documents (.doc, .dot): their text and tables,
// read-only on a page; editable in the rich-text editor and saved in the
// Word viewer's formats, never as .doc.

import { el } from '../../shell/kit.js';
import { RichTextEditor, htmlToDocx } from '../../convert/editor.js';
import { exportWordHtml, wordSaveFormats } from '../../convert/word_exports.js';
import { fileStem } from '../../lib/file_name.js';
import { readDocument } from './doc_text.js';
import { docTextToHtml } from './doc_html.js';

const NOTICE = '舊版 .doc 格式僅擷取文字與表格內容（不含圖片與原始排版）。按「編輯」可修改並另存為 .docx。';
const EMPTY = '<p class="muted">（文件沒有文字內容）</p>';

/**
 * @param {import('../../shell/kinds.js').ViewerOptions} options
 * @returns {Promise<import('../../shell/kinds.js').DocumentViewer>}
 */
export async function createDocViewer({ host, subbar, data, name, ctx, startEditing }) {
  const { text, marks } = readDocument(data);
  let html = docTextToHtml(text, marks);
  let editor = null;

  const notice = el('div', 'notice');
  notice.textContent = NOTICE;
  const scroll = el('div', 'rt-scroll');
  const page = el('div', 'rt-page readonly');
  page.contentEditable = 'false';
  const show = () => {
    page.innerHTML = html || EMPTY;
  };
  show();
  scroll.append(page);
  host.prepend(notice);
  host.append(scroll);
  let zoomTarget = page;

  function enterEditing() {
    scroll.hidden = true;
    editor = new RichTextEditor({ host, toolbarHost: subbar, html, onChange: () => ctx.setDirty(true) });
    zoomTarget = editor.zoomTarget;
  }

  function leaveEditing() {
    html = editor.getHTML();
    show();
    editor.destroy();
    editor = null;
    scroll.hidden = false;
    zoomTarget = page;
  }

  const currentHtml = () => (editor ? editor.getHTML() : html);

  const viewer = {
    label: 'Word 97-2003 文件',
    canEdit: true,
    get editing() {
      return editor !== null;
    },
    get zoomTarget() {
      return zoomTarget;
    },
    info: () => '文字擷取模式',
    async setEditing(on) {
      if (!!on === (editor !== null)) return;
      if (on) enterEditing();
      else leaveEditing();
    },
    saveFormats: wordSaveFormats,
    async exportAs(ext) {
      const current = currentHtml();
      return (await exportWordHtml(ext, () => current, name)) ?? htmlToDocx(current, fileStem(name));
    },
    destroy() {
      if (editor) editor.destroy();
      editor = null;
      scroll.remove();
      notice.remove();
    },
  };

  if (startEditing) await viewer.setEditing(true);
  return viewer;
}
