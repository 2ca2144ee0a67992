// The default-program dialog and the About box.

import { modal } from './kit.js';
import { isMac, assocApi } from './native.js';
import { appName, appVersion, modKey } from './toolbar.js';

/**
 * @typedef {{ext: string, desc: string}} AssocExtStatus
 * @typedef {{supported: boolean, platform: string, exts: AssocExtStatus[]}} AssocStatus
 */

/**
 * The home page's banner would ask a Windows host that registers file types
 * to become the default program. None of our hosts can, so the banner stays
 * hidden and nothing is asked.
 */
export async function assocBanner() {}

// Built when shown: the product name's module may not have run yet when this one loads.
const finderSteps = () => `<ol class="steps">
  <li>在 Finder 中選取一個 Word / Excel / PowerPoint / PDF 檔案，按 <kbd>⌘</kbd> + <kbd>I</kbd>（取得資訊）。</li>
  <li>在「打開檔案的應用程式」中選擇 <b>${appName}</b>。</li>
  <li>按下「<b>全部更改…</b>」，之後同類型檔案都會以 ${appName} 分頁開啟。</li>
</ol>
<p class="muted">每種副檔名（.docx、.xlsx、.pptx、.pdf…）各設定一次即可。</p>`;

const linuxNote = () => `<p>${appName} 安裝時附帶的桌面項目（desktop entry）已為 Word / Excel / PowerPoint / PDF 文件類型登記本程式。</p>
<p class="muted">預設開啟程式由桌面環境自己的設定決定：請在系統設定的「預設應用程式」中，或在檔案管理員對檔案選擇「以其他應用程式開啟」，選擇 ${appName}。</p>`;

/** Tells the user how to make the program the default one for office files. */
export async function assocDialog() {
  /** @type {AssocStatus} */
  let status;
  try {
    status = await assocApi.status();
  } catch {
    status = null;
  }
  if (!status || typeof status !== 'object') status = { supported: false, platform: 'unknown', exts: [] };
  // No host of ours registers file types itself, so every platform gets
  // instructions: Finder's on a Mac, the desktop's own settings on Linux,
  // a notice elsewhere.
  let body;
  if (status.platform === 'macos' || isMac) body = finderSteps();
  else if (status.platform === 'linux') body = linuxNote();
  else body = `<p>此功能需要在 ${appName} 桌面版（Windows）中使用。</p>`;
  modal({
    title: '設定預設開啟程式',
    body,
    wide: true,
    buttons: [{ label: '知道了', value: true, primary: true }],
  });
}

const features = [
  ['Word', '.docx 檢視與富文本編輯、.doc 文字擷取（可轉存 .docx）'],
  ['Excel', '.xlsx .xlsm .xls .xlsb .ods .csv 檢視與完整格式/公式編修'],
  ['PowerPoint', '.pptx 簡報檢視、.ppt 文字擷取'],
  ['PDF', '高解析閱讀、手寫簽名/印章精準放置、打勾填字、螢光筆/遮罩、旋轉刪頁合併、轉 Word/PNG/TXT'],
];

const shortcuts = ['O 開啟新分頁', 'W 關閉目前分頁', 'S 儲存', 'Shift+S 另存新檔', 'E 編輯模式', 'T 切換主題', 'P 列印'];

export function aboutDialog() {
  const rows = features.map(([k, v]) => `<tr><td>${k}</td><td>${v}</td></tr>`).join('');
  return modal({
    title: `${appName} ${appVersion}`,
    wide: true,
    body: '<p>超輕量跨平台 4 合 1 文件工作站（支援多分頁、PRYN 風格並排分割檢視、三主題切換）。</p>'
      + `<table class="kv">${rows}</table>`
      + '<h4>常用快速鍵</h4>'
      + `<p class="muted">${shortcuts.map((s) => modKey + s).join('\u3000')}</p>`,
    buttons: [{ label: '關閉', value: true, primary: true }],
  });
}
