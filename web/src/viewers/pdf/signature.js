// The signature studio: a drawing pad, typed signatures and seals, and
// uploaded pictures with their paper made transparent. What it makes is
// placed as an image mark.
import { SIG_STORAGE_KEY } from './constants.js';
import { pictureCanvas } from './text_png.js';

const PAD_W = 1040;
const PAD_H = 380;
/** Longest side of an uploaded picture, in pixels. */
const MAX_UPLOAD = 900;
const INKS = [['#111827', '簽字黑'], ['#1d4ed8', '鋼筆藍'], ['#dc2626', '印泥紅']];
const STAMP_STYLES = [
  ['sign-black', '手寫風簽名（黑）'],
  ['sign-blue', '手寫風簽名（藍）'],
  ['seal-box', '傳統方框印章（紅）'],
  ['seal-date', '職章＋今日日期（紅）'],
];
const SEAL_RED = '#dc2626';
const PLACE_HINT = '移動滑鼠預覽簽名位置，點擊 PDF 頁面即可精準放置（放置後仍可拖曳微調與縮放）';

const EMPTY_PAD = Symbol('empty pad');
const NO_UPLOAD = Symbol('no upload');

/** Only a PNG data URL is taken from storage; anything else there is foreign and ignored. */
const PNG_DATA_URL = /^data:image\/png;base64,[A-Za-z0-9+/]+={0,2}$/;

function readSavedSignature() {
  try {
    const value = localStorage.getItem(SIG_STORAGE_KEY);
    return value && PNG_DATA_URL.test(value) ? value : null;
  } catch {
    return null;
  }
}

/** @param {Date} date @returns {string} the local date as 2024.03.07 */
export function stampDate(date = new Date()) {
  const two = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}.${two(date.getMonth() + 1)}.${two(date.getDate())}`;
}

/**
 * @param {string} text
 * @param {string} [style]  sign-black, sign-blue, seal-box or seal-date
 * @returns {import('./marks_model.js').RenderedPng}
 */
export function renderStampToPng(text, style = 'sign-black') {
  const words = String(text ?? '').trim() || '已審核';
  const measure = document.createElement('canvas').getContext('2d');
  if (style === 'seal-box') {
    const font = '700 28px "DFKai-SB", "BiauKai", "標楷體", "Microsoft JhengHei", serif';
    measure.font = font;
    const wCss = Math.ceil(Math.max(64, measure.measureText(words).width) + 32);
    const hCss = 58;
    const { canvas, ctx } = pictureCanvas(wCss, hCss);
    ctx.strokeStyle = SEAL_RED;
    ctx.lineWidth = 3.2;
    ctx.strokeRect(3, 3, wCss - 6, 52);
    ctx.font = font;
    ctx.fillStyle = SEAL_RED;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText(words, wCss / 2, 30);
    return { dataUrl: canvas.toDataURL('image/png'), wCss, hCss };
  }
  if (style === 'seal-date') {
    const wCss = 156;
    const hCss = 68;
    const { canvas, ctx } = pictureCanvas(wCss, hCss);
    ctx.strokeStyle = SEAL_RED;
    ctx.lineWidth = 2.6;
    ctx.beginPath();
    ctx.roundRect(3, 3, 150, 62, 8);
    ctx.moveTo(3, 36);
    ctx.lineTo(153, 36);
    ctx.stroke();
    ctx.fillStyle = SEAL_RED;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.font = '700 18px "Microsoft JhengHei", "PingFang TC", sans-serif';
    ctx.fillText([...words].slice(0, 8).join(''), 78, 20);
    ctx.font = '600 14px Consolas, Menlo, monospace';
    ctx.fillText(stampDate(), 78, 52);
    return { dataUrl: canvas.toDataURL('image/png'), wCss, hCss };
  }
  const font = 'italic 600 36px "DFKai-SB", "BiauKai", "標楷體", "Snell Roundhand", "Segoe Script", Georgia, serif';
  measure.font = font;
  const wCss = Math.ceil(Math.max(90, measure.measureText(words).width + 28));
  const hCss = 62;
  const { canvas, ctx } = pictureCanvas(wCss, hCss);
  ctx.font = font;
  ctx.fillStyle = style === 'sign-blue' ? '#1d4ed8' : '#111827';
  ctx.textBaseline = 'middle';
  ctx.fillText(words, 12, 31);
  return { dataUrl: canvas.toDataURL('image/png'), wCss, hCss };
}

/**
 * An uploaded picture at most 900 pixels a side, its light pixels made
 * transparent when `strip` is set.
 * @param {HTMLImageElement} img  decoded
 * @param {boolean} strip
 * @returns {import('./marks_model.js').RenderedPng}
 */
export function processUploadedImage(img, strip) {
  let width = img.naturalWidth || img.width;
  let height = img.naturalHeight || img.height;
  if (width > MAX_UPLOAD || height > MAX_UPLOAD) {
    const scale = Math.min(MAX_UPLOAD / width, MAX_UPLOAD / height);
    width = Math.round(width * scale);
    height = Math.round(height * scale);
  }
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  ctx.drawImage(img, 0, 0, width, height);
  if (strip) {
    const pixels = ctx.getImageData(0, 0, width, height);
    const d = pixels.data;
    for (let i = 0; i < d.length; i += 4) {
      const lum = 0.299 * d[i] + 0.587 * d[i + 1] + 0.114 * d[i + 2];
      if (lum > 236) d[i + 3] = 0;
      else if (lum > 205) d[i + 3] = Math.round((d[i + 3] * (236 - lum)) / 31);
    }
    ctx.putImageData(pixels, 0, 0);
  }
  const wCss = Math.min(200, Math.max(60, Math.round(0.45 * width)));
  return { dataUrl: canvas.toDataURL('image/png'), wCss, hCss: Math.round((wCss * height) / width) };
}

/**
 * The pad's ink, cropped with a margin of 12 pixels, saved as the last
 * signature; null when the pad holds no visible ink.
 * @param {HTMLCanvasElement} pad
 * @returns {import('./marks_model.js').RenderedPng|null}
 */
export function cropSignaturePad(pad) {
  const { data } = pad.getContext('2d').getImageData(0, 0, PAD_W, PAD_H);
  let minX = PAD_W; let minY = PAD_H; let maxX = -1; let maxY = -1;
  for (let y = 0; y < PAD_H; y++) {
    for (let x = 0; x < PAD_W; x++) {
      if (data[(y * PAD_W + x) * 4 + 3] > 15) {
        if (x < minX) minX = x;
        if (x > maxX) maxX = x;
        if (y < minY) minY = y;
        if (y > maxY) maxY = y;
      }
    }
  }
  if (maxX <= minX || maxY <= minY) return null;
  minX = Math.max(0, minX - 12);
  minY = Math.max(0, minY - 12);
  maxX = Math.min(PAD_W - 1, maxX + 12);
  maxY = Math.min(PAD_H - 1, maxY + 12);
  const w = maxX - minX + 1;
  const h = maxY - minY + 1;
  const out = document.createElement('canvas');
  out.width = w;
  out.height = h;
  out.getContext('2d').drawImage(pad, minX, minY, w, h, 0, 0, w, h);
  const dataUrl = out.toDataURL('image/png');
  try {
    localStorage.setItem(SIG_STORAGE_KEY, dataUrl);
  } catch { /* storage refused: the signature is still placed */ }
  const wCss = Math.min(220, Math.max(70, Math.round(w / 2.6)));
  return { dataUrl, wCss, hCss: Math.max(24, Math.round((wCss * h) / w)) };
}

function studioBody(saved) {
  const inks = INKS.map(([color, title], i) => `<button type="button" class="ink-dot${i ? '' : ' on'}" data-ink="${color}" title="${title}" style="background:${color}"></button>`).join('');
  const styles = STAMP_STYLES.map(([value, label]) => `<option value="${value}">${label}</option>`).join('');
  return `<div class="sig-studio">
    <div class="sig-tabs">
      <button type="button" class="btn small primary" data-stab="draw">✍ 手寫簽名板</button>
      <button type="button" class="btn small" data-stab="stamp">印 文字簽名 / 印鑑章</button>
      <button type="button" class="btn small" data-stab="upload">🖼 匯入簽名圖檔 (自動去背)</button>
    </div>
    <div class="sig-pane" data-spane="draw">
      <div class="sig-canvas-wrap"><canvas class="sig-pad" width="${PAD_W}" height="${PAD_H}"></canvas><div class="sig-guide">請在上方空白處使用滑鼠或觸控板簽名</div></div>
      <div class="sig-controls">
        <span>墨水顏色：</span>${inks}<span class="sep"></span>
        <span>粗細</span><input type="range" class="sig-width" min="1.5" max="7" step="0.5" value="3.2">
        <span class="grow"></span>
        ${saved ? '<button type="button" class="btn small sig-load-saved">載入上次簽名</button>' : ''}
        <button type="button" class="btn small sig-clear">清除重簽</button>
      </div>
    </div>
    <div class="sig-pane" data-spane="stamp" hidden>
      <div class="form-row">
        <label>文字內容</label><input type="text" class="st-text" value="簽署人">
        <label>樣式</label><select class="st-style">${styles}</select>
      </div>
      <div class="sig-preview-box"><img class="st-preview" alt="預覽"></div>
    </div>
    <div class="sig-pane" data-spane="upload" hidden>
      <button type="button" class="btn up-pick">選擇簽名或印章圖片…</button>
      <input type="file" class="up-file" accept="image/*" hidden>
      <label><input type="checkbox" class="up-strip" checked> 智慧去除白紙背景（轉為透明底）</label>
      <div class="sig-preview-box up-preview-box"><span class="muted">尚未選擇圖片（支援 PNG / JPG / WebP）</span></div>
    </div>
  </div>`;
}

/** Wires the pad: strokes under pointer capture, ink colour and width, clear and the saved signature. */
function wirePad(bodyEl, state, saved) {
  const pad = bodyEl.querySelector('.sig-pad');
  const ctx = pad.getContext('2d');
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  let drawing = false;
  let last = null;
  const point = (e) => {
    const box = pad.getBoundingClientRect();
    return { x: ((e.clientX - box.left) / box.width) * PAD_W, y: ((e.clientY - box.top) / box.height) * PAD_H };
  };
  pad.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    pad.setPointerCapture(e.pointerId);
    drawing = true;
    state.hasInk = true;
    last = point(e);
    ctx.fillStyle = state.ink;
    ctx.beginPath();
    ctx.arc(last.x, last.y, state.width, 0, Math.PI * 2);
    ctx.fill();
  });
  pad.addEventListener('pointermove', (e) => {
    if (!drawing) return;
    const next = point(e);
    ctx.strokeStyle = state.ink;
    ctx.lineWidth = state.width * 2;
    ctx.beginPath();
    ctx.moveTo(last.x, last.y);
    ctx.lineTo(next.x, next.y);
    ctx.stroke();
    last = next;
  });
  const stop = () => { drawing = false; };
  pad.addEventListener('pointerup', stop);
  pad.addEventListener('pointercancel', stop);
  for (const dot of bodyEl.querySelectorAll('.ink-dot')) {
    dot.addEventListener('click', () => {
      state.ink = dot.dataset.ink;
      for (const other of bodyEl.querySelectorAll('.ink-dot')) other.classList.toggle('on', other === dot);
    });
  }
  bodyEl.querySelector('.sig-width').addEventListener('input', (e) => { state.width = Number(e.target.value); });
  bodyEl.querySelector('.sig-clear').addEventListener('click', () => {
    ctx.clearRect(0, 0, PAD_W, PAD_H);
    state.hasInk = false;
  });
  bodyEl.querySelector('.sig-load-saved')?.addEventListener('click', () => {
    const img = new Image();
    img.onload = () => {
      const scale = Math.min((0.8 * PAD_W) / img.width, (0.8 * PAD_H) / img.height, 1);
      const w = img.width * scale;
      const h = img.height * scale;
      ctx.clearRect(0, 0, PAD_W, PAD_H);
      ctx.drawImage(img, (PAD_W - w) / 2, (PAD_H - h) / 2, w, h);
      state.hasInk = true;
    };
    img.src = saved;
  });
  return pad;
}

function wireStamp(bodyEl) {
  const text = bodyEl.querySelector('.st-text');
  const style = bodyEl.querySelector('.st-style');
  const preview = bodyEl.querySelector('.st-preview');
  const draw = () => { preview.src = renderStampToPng(text.value, style.value).dataUrl; };
  text.addEventListener('input', draw);
  style.addEventListener('change', draw);
  draw();
  return () => renderStampToPng(text.value, style.value);
}

function wireUpload(bodyEl, state) {
  const file = bodyEl.querySelector('.up-file');
  const strip = bodyEl.querySelector('.up-strip');
  const box = bodyEl.querySelector('.up-preview-box');
  const process = () => {
    if (!state.image) return;
    state.processed = processUploadedImage(state.image, strip.checked);
    const img = document.createElement('img');
    img.src = state.processed.dataUrl;
    img.alt = '簽名預覽';
    box.replaceChildren(img);
  };
  bodyEl.querySelector('.up-pick').addEventListener('click', () => file.click());
  file.addEventListener('change', () => {
    const chosen = file.files?.[0];
    if (!chosen) return;
    const reader = new FileReader();
    reader.onload = () => {
      const img = new Image();
      img.onload = () => {
        state.image = img;
        process();
      };
      img.src = String(reader.result);
    };
    reader.readAsDataURL(chosen);
  });
  strip.addEventListener('change', process);
}

/**
 * Opens the studio.
 * @param {object} ctx  the tab's TabContext
 * @returns {Promise<object|null>} the placing tool (a PendingTool) for what it made, or null
 */
export async function openSignatureStudio(ctx) {
  const saved = readSavedSignature();
  const state = { tab: 'draw', ink: INKS[0][0], width: 3.2, hasInk: false, image: null, processed: null };
  let pad = null;
  let stamp = null;
  const picked = await ctx.modal({
    title: '建立簽名 / 印章（完成後點擊 PDF 精準位置放置）',
    body: studioBody(saved),
    wide: true,
    dismissValue: null,
    buttons: [
      { label: '取消', value: null },
      {
        label: '下一步：點選 PDF 位置放置',
        primary: true,
        value: () => {
          if (state.tab === 'draw') return state.hasInk ? cropSignaturePad(pad) : EMPTY_PAD;
          if (state.tab === 'stamp') return stamp();
          return state.processed || NO_UPLOAD;
        },
      },
    ],
    onMount: (bodyEl) => {
      bodyEl.querySelector('.sig-tabs').addEventListener('click', (e) => {
        const button = e.target.closest('[data-stab]');
        if (!button) return;
        state.tab = button.dataset.stab;
        for (const b of bodyEl.querySelectorAll('[data-stab]')) b.classList.toggle('primary', b === button);
        for (const pane of bodyEl.querySelectorAll('.sig-pane')) pane.hidden = pane.dataset.spane !== state.tab;
      });
      pad = wirePad(bodyEl, state, saved);
      stamp = wireStamp(bodyEl);
      wireUpload(bodyEl, state);
    },
  });
  if (picked === EMPTY_PAD) ctx.toast('請先在手寫板上簽名', 'info');
  else if (picked === NO_UPLOAD) ctx.toast('請先選擇一張簽名或印章圖片', 'info');
  else if (picked) return { type: 'place-item', hint: PLACE_HINT, payload: { kind: 'image', ...picked } };
  return null;
}
