// The word-processing surface: an A4-like editable page with a formatting
// toolbar. Editing itself is the platform's (contentEditable and
// document.execCommand); the editor keeps the selection while the toolbar
// and its dialogs are used, writes font sizes in points, and inserts
// tables, images, links and page breaks. It knows nothing of files.

import { el, modal, toast } from '../shell/kit.js';
import { isSafeHref } from './safe_links.js';
import { TOOLBAR_SEP, selectOptions, toolButton } from '../lib/markup.js';

export { htmlDocument, htmlToDocx, htmlToText } from './html_convert.js';

/** Font choices: [CSS font-family list, label]; the empty value keeps the default. */
export const editorFonts = [
  ['', '預設字型'],
  ['PMingLiU, 新細明體, serif', '新細明體'],
  ['"Microsoft JhengHei", 微軟正黑體, sans-serif', '微軟正黑體'],
  ['DFKai-SB, 標楷體, BiauKai, serif', '標楷體'],
  ['Arial, sans-serif', 'Arial'],
  ['Calibri, sans-serif', 'Calibri'],
  ['"Times New Roman", serif', 'Times New Roman'],
  ['"Courier New", monospace', 'Courier New'],
];

/** Font sizes in points. */
export const editorSizes = [8, 9, 10, 10.5, 11, 12, 14, 16, 18, 20, 24, 28, 36, 48, 72];

const BLOCKS = [
  ['p', '內文'], ['h1', '標題 1'], ['h2', '標題 2'], ['h3', '標題 3'], ['h4', '標題 4'],
  ['blockquote', '引言'], ['pre', '程式碼'],
];

const SEP = TOOLBAR_SEP;
const cmd = (name, label, title) => toolButton('cmd', name, label, title);
const act = (name, label, title) => toolButton('act', name, label, title);
const options = selectOptions;

function toolbarMarkup() {
  return [
    cmd('undo', '↶', '復原 (Ctrl+Z)'),
    cmd('redo', '↷', '重做 (Ctrl+Y)'),
    SEP,
    `<select data-sel="block" title="段落樣式">${options(BLOCKS)}</select>`,
    `<select data-sel="font" title="字型">${options(editorFonts)}</select>`,
    `<select data-sel="size" title="字級"><option value="">字級</option>${options(editorSizes.map((s) => [s, s]))}</select>`,
    SEP,
    cmd('bold', '<b>B</b>', '粗體 (Ctrl+B)'),
    cmd('italic', '<i>I</i>', '斜體 (Ctrl+I)'),
    cmd('underline', '<u>U</u>', '底線 (Ctrl+U)'),
    cmd('strikeThrough', '<s>S</s>', '刪除線'),
    cmd('superscript', 'x²', '上標'),
    cmd('subscript', 'x₂', '下標'),
    '<label class="color" title="文字色彩"><span style="border-bottom:3px solid #d00">A</span>' +
      '<input type="color" data-color="foreColor" value="#dd0000"></label>',
    '<label class="color" title="醒目提示"><span style="background:#ff0">ab</span>' +
      '<input type="color" data-color="hiliteColor" value="#ffff00"></label>',
    cmd('removeFormat', '⌫', '清除格式'),
    SEP,
    cmd('justifyLeft', '⯇', '靠左'),
    cmd('justifyCenter', '≡', '置中'),
    cmd('justifyRight', '⯈', '靠右'),
    cmd('justifyFull', '☰', '左右對齊'),
    SEP,
    cmd('insertUnorderedList', '• 清單', '項目符號'),
    cmd('insertOrderedList', '1. 清單', '編號'),
    cmd('outdent', '⇤', '減少縮排'),
    cmd('indent', '⇥', '增加縮排'),
    SEP,
    act('table', '▦ 表格', '插入表格'),
    act('image', '🖼 圖片', '插入圖片'),
    act('link', '🔗', '插入連結'),
    cmd('insertHorizontalRule', '―', '水平線'),
    act('pagebreak', '⤓ 分頁', '分頁'),
  ].join('');
}

/** Runs a document command, answering false where the platform refuses or lacks it. */
function run(command, arg = null) {
  try {
    return document.execCommand(command, false, arg);
  } catch {
    return false;
  }
}

const TABLE_CELL = '<td style="border:1px solid #000;padding:4px 6px;min-width:40px"><br></td>';
const PAGE_BREAK = '<p class="page-break" style="page-break-after:always"><br></p><p><br></p>';

export class RichTextEditor {
  /**
   * @param {{host: HTMLElement, toolbarHost: HTMLElement, html: string, onChange?: () => void}} options
   */
  constructor({ host, toolbarHost, html, onChange }) {
    this.onChange = onChange || null;
    this.savedRange = null;

    this.toolbar = el('div', 'rt-toolbar', toolbarMarkup());
    toolbarHost.append(this.toolbar);

    this.scroll = el('div', 'rt-scroll');
    this.page = el('div', 'rt-page');
    this.page.contentEditable = 'true';
    this.page.spellcheck = false;
    this.page.innerHTML = /\S/.test(html ?? '') ? html : '<p><br></p>';
    this.scroll.append(this.page);
    host.append(this.scroll);
    this.zoomTarget = this.page;

    run('defaultParagraphSeparator', 'p');
    run('styleWithCSS', true);

    this.page.addEventListener('input', () => this.changed());
    this.page.addEventListener('keydown', (e) => {
      if (e.key !== 'Tab') return;
      e.preventDefault();
      this.saveRange(); // indent where the caret is now, not where the toolbar was last used
      this.exec(e.shiftKey ? 'outdent' : 'indent');
    });
    // Keeping the last range inside the page means keyboard commands and
    // dialogs act where the user last was, whatever took the focus since.
    // The buttons' states are asked of the platform once a frame, after it
    // is drawn: asked at once, they would hold up every key press.
    this.statePending = false;
    this.onSel = () => {
      this.saveRange();
      if (this.statePending) return;
      this.statePending = true;
      requestAnimationFrame(() => setTimeout(() => {
        this.statePending = false;
        this.updateState();
      }, 0));
    };
    document.addEventListener('selectionchange', this.onSel);

    this.toolbar.addEventListener('mousedown', (e) => {
      if (e.target.closest('button')) e.preventDefault(); // the page keeps focus and selection
      this.saveRange();
    });
    this.toolbar.addEventListener('click', (e) => this.onToolbarClick(e));
    this.toolbar.addEventListener('change', (e) => this.onToolbarChange(e));
    this.toolbar.addEventListener('input', (e) => {
      if (e.target.dataset?.color) this.applyColor(e.target);
    });

    setTimeout(() => this.page.focus(), 0);
  }

  changed() {
    if (this.onChange) this.onChange();
  }

  /** Remembers the current selection when it lies in the page. */
  saveRange() {
    const sel = document.getSelection();
    if (sel && sel.rangeCount && this.page.contains(sel.anchorNode)) {
      this.savedRange = sel.getRangeAt(0).cloneRange();
    }
  }

  /** Focuses the page and selects the saved range again. */
  restoreRange() {
    this.page.focus();
    const range = this.savedRange;
    // An undo may have taken the range's nodes out of the page.
    if (!range || !this.page.contains(range.startContainer) || !this.page.contains(range.endContainer)) return;
    const sel = document.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
  }

  /** One editing command on the saved selection; always counts as a change. */
  exec(command, arg = null) {
    this.restoreRange();
    run(command, arg);
    this.changed();
    this.updateState();
  }

  /** Text or highlight colour from a colour input, as it moves. */
  applyColor(input) {
    this.restoreRange();
    run('styleWithCSS', true);
    const command = input.dataset.color;
    if (!run(command, input.value) && command === 'hiliteColor') run('backColor', input.value);
    this.changed();
  }

  /**
   * The platform's command knows only the seven HTML sizes: mark the
   * selection with size 7 as a `font` element, then rewrite the marks as
   * spans in points.
   */
  setFontSize(size) {
    this.restoreRange();
    run('styleWithCSS', false);
    run('fontSize', '7');
    run('styleWithCSS', true);
    const pt = `${size}pt`;
    const spans = [];
    for (const font of this.page.querySelectorAll('font[size="7"]')) {
      const span = document.createElement('span');
      span.style.fontSize = pt;
      span.append(...font.childNodes);
      font.replaceWith(span);
      spans.push(span);
    }
    for (const span of this.page.querySelectorAll('span[style*="xxx-large"]')) span.style.fontSize = pt;
    // Moving the text out of the marks collapsed the selection; select it again.
    if (spans.length) {
      const range = document.createRange();
      range.setStartBefore(spans[0].firstChild || spans[0]);
      const last = spans[spans.length - 1];
      range.setEndAfter(last.lastChild || last);
      const sel = document.getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
      this.savedRange = range.cloneRange();
    }
    this.changed();
  }

  async onToolbarClick(e) {
    const button = e.target.closest?.('button');
    if (!button || !this.toolbar.contains(button)) return;
    if (button.dataset.cmd) {
      this.exec(button.dataset.cmd);
      return;
    }
    switch (button.dataset.act) {
      case 'table': await this.insertTable(); break;
      case 'image': this.insertImage(); break;
      case 'link': await this.insertLink(); break;
      case 'pagebreak': this.exec('insertHTML', PAGE_BREAK); break;
      default: break;
    }
  }

  onToolbarChange(e) {
    const select = e.target;
    switch (select.dataset?.sel) {
      case 'block':
        this.exec('formatBlock', select.value.toUpperCase());
        break;
      case 'font':
        if (select.value) this.exec('fontName', select.value);
        break;
      case 'size':
        if (select.value) this.setFontSize(select.value);
        select.selectedIndex = 0;
        break;
      default:
        break;
    }
  }

  async insertTable() {
    const size = await modal({
      title: '插入表格',
      body:
        '<div class="form-row">' +
        '<label>列數 <input id="t-rows" type="number" value="3" min="1" max="100"></label>' +
        '<label>欄數 <input id="t-cols" type="number" value="3" min="1" max="30"></label>' +
        '</div>',
      buttons: [
        { label: '取消', value: null },
        {
          label: '插入',
          primary: true,
          value: (body) => ({
            rows: parseFloat(body.querySelector('#t-rows').value),
            cols: parseFloat(body.querySelector('#t-cols').value),
          }),
        },
      ],
    });
    if (!size) return;
    // Typed by hand, a count may be fractional or negative: whole rows only.
    const rows = Math.floor(size.rows);
    const cols = Math.floor(size.cols);
    if (!(rows >= 1) || !(cols >= 1)) return;
    const row = `<tr>${TABLE_CELL.repeat(cols)}</tr>`;
    this.exec('insertHTML', `<table style="border-collapse:collapse;width:100%">${row.repeat(rows)}</table><p><br></p>`);
  }

  insertImage() {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = 'image/*';
    input.addEventListener('change', () => {
      const file = input.files && input.files[0];
      if (!file) return;
      const reader = new FileReader();
      reader.onload = () => this.exec('insertHTML', `<img src="${reader.result}" style="max-width:100%">`);
      reader.readAsDataURL(file);
    });
    input.click();
  }

  async insertLink() {
    const url = await modal({
      title: '插入連結',
      body: '<input id="l-url" type="url" placeholder="https://" style="width:100%">',
      buttons: [
        { label: '取消', value: null },
        { label: '插入', primary: true, value: (body) => body.querySelector('#l-url').value.trim() },
      ],
      onMount: (body) => setTimeout(() => body.querySelector('#l-url')?.focus(), 0),
    });
    if (!url) return;
    if (!isSafeHref(url)) {
      toast('連結只能使用 http://、https://、mailto: 或 # 開頭的網址', 'error');
      return;
    }
    this.exec('createLink', url);
  }

  /** Pressed states of the command buttons and the current paragraph style. */
  updateState() {
    const sel = document.getSelection();
    if (!sel || !sel.rangeCount || !this.page.contains(sel.anchorNode)) return;
    for (const button of this.toolbar.querySelectorAll('button[data-cmd]')) {
      try {
        button.classList.toggle('on', document.queryCommandState(button.dataset.cmd));
      } catch {
        // this platform cannot tell; leave the button as it is
      }
    }
    const block = this.toolbar.querySelector('select[data-sel="block"]');
    try {
      let value = String(document.queryCommandValue('formatBlock') || '').toLowerCase().replace(/[<>]/g, '') || 'p';
      if (!BLOCKS.some(([v]) => v === value)) value = 'p';
      block.value = value;
    } catch {
      // as above
    }
  }

  getHTML() {
    return this.page.innerHTML;
  }

  destroy() {
    document.removeEventListener('selectionchange', this.onSel);
    this.toolbar.remove();
    this.scroll.remove();
  }
}
