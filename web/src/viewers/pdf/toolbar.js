// The PDF toolbar and the two banners under it. Markup only; PdfView wires
// the actions.
import { el } from '../../shell/kit.js';
import { TOOLBAR_SEP, toolButton } from '../../lib/markup.js';

const BUTTONS = {
  'prev-page': ['上一頁', '◀'],
  'next-page': ['下一頁', '▶'],
  'unlock-save': ['永久移除此 PDF 的密碼保護並另存乾淨的無密碼版本', '🔓 解除密碼另存', 'pdf-unlock-cta'],
  sign: ['手寫簽名、印章或匯入簽名圖檔，並精準點擊位置放置', '✍ 簽名 / 蓋章', 'pdf-sign-cta'],
  'check-stamp': ['點擊頁面精準打勾 (✓)', '✓ 打勾'],
  'add-text': ['點擊頁面任意位置填寫文字', 'T 填字'],
  highlight: ['在頁面上拖曳框選區域畫螢光筆', '🖍 螢光筆'],
  whiteout: ['在頁面上拖曳白色遮罩蓋住舊內容', '▭ 遮罩貼'],
  undo: ['復原標記 (Ctrl+Z)', '↶'],
  redo: ['重做標記 (Ctrl+Y)', '↷'],
  'rot-right': ['順時針旋轉目前頁面 90°', '↻ 旋轉頁'],
  'del-page': ['刪除目前頁面', '🗑 刪頁'],
  'merge-pdf': ['將另一份 PDF 合併附加至末尾', '➕ 合併 PDF'],
};

function button(act) {
  const [title, text, cls] = BUTTONS[act];
  return toolButton('act', act, text, title, cls);
}

const SEP = TOOLBAR_SEP;

/** @returns {HTMLDivElement} the toolbar `div.rt-toolbar.pdf-toolbar` */
export function buildToolbar() {
  const bar = el('div', 'rt-toolbar pdf-toolbar');
  bar.innerHTML = [
    button('prev-page'),
    '<span class="pdf-page-ind"><input type="number" class="pdf-page-in" value="1" min="1" max="1"> / <span class="pdf-page-cnt">0</span> 頁</span>',
    button('next-page'),
    SEP,
    button('unlock-save'), button('sign'), button('check-stamp'), button('add-text'), button('highlight'), button('whiteout'),
    SEP,
    button('undo'), button('redo'),
    SEP,
    button('rot-right'), button('del-page'), button('merge-pdf'),
    SEP,
    `<select data-sel="convert" title="將 PDF 轉檔匯出為其他格式">
      <option value="">⇄ 轉檔匯出…</option>
      <option value="docx">轉為 Word (.docx)</option>
      <option value="png">本頁轉圖片 (.png)</option>
      <option value="txt">擷取純文字 (.txt)</option>
      <option value="html">轉為網頁 (.html)</option>
    </select>`,
  ].join('');
  bar.querySelector('[data-act="unlock-save"]').hidden = true;
  return bar;
}

/** @returns {HTMLDivElement} the hidden offer to save a copy without the password */
export function buildUnlockBanner() {
  const banner = el('div', 'pdf-unlock-banner',
    '<span>🔓 此 PDF 受密碼保護（已成功解鎖閱讀）。可一鍵永久移除密碼保護，日後開啟免再輸入密碼！</span>'
    + '<button type="button" class="btn small primary" data-unlock-now>🔓 另存無密碼版 PDF…</button>');
  banner.hidden = true;
  return banner;
}

/** @returns {HTMLDivElement} the hidden hint of the armed tool */
export function buildToolBanner() {
  const banner = el('div', 'pdf-tool-banner');
  banner.hidden = true;
  return banner;
}
