// Typed text and the check mark as pictures: PNGs at three device pixels per
// CSS pixel, sized as they show on a page at zoom 1; a longer text is drawn
// at a lower resolution, within the pixels a page canvas may have.
import { MAX_CANVAS_PIXELS } from './page_views.js';

/** Device pixels per CSS pixel of text and stamp pictures. */
export const PICTURE_RATIO = 3;
/** Text sizes, in points, that a text mark may have. */
export const MIN_TEXT_PT = 6;
export const MAX_TEXT_PT = 144;

const TEXT_FAMILIES = '"Microsoft JhengHei", "PingFang TC", "Noto Sans TC", Calibri, sans-serif';

/**
 * A canvas for a picture of `wCss` x `hCss` CSS pixels, its context scaled
 * so that drawing is in CSS pixels.
 * @returns {{canvas: HTMLCanvasElement, ctx: CanvasRenderingContext2D}}
 */
export function pictureCanvas(wCss, hCss) {
  const ratio = Math.min(PICTURE_RATIO, Math.sqrt(MAX_CANVAS_PIXELS / (wCss * hCss)));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.floor(wCss * ratio));
  canvas.height = Math.max(1, Math.floor(hCss * ratio));
  const ctx = canvas.getContext('2d');
  ctx.scale(ratio, ratio);
  return { canvas, ctx };
}

/** A text size as a text mark takes it: a number of points within the limits, 14 when there is none. */
export function clampTextSize(size) {
  const n = Number(size);
  if (!Number.isFinite(n) || n === 0 || size === '' || size === null) return 14;
  return Math.min(Math.max(n, MIN_TEXT_PT), MAX_TEXT_PT);
}

/**
 * @param {string} text  lines separated by line breaks
 * @param {number} [size]  points
 * @param {string} [color]
 * @param {boolean} [bold]
 * @returns {import('./marks_model.js').RenderedPng}
 */
export function renderTextToPng(text, size = 14, color = '#111827', bold = false) {
  const lines = String(text).split('\n').map((line) => line.replace(/\r$/, ''));
  const fontPx = Math.max(10, (size * 4) / 3);
  const lineHeight = Math.round(fontPx * 1.32);
  const margin = Math.ceil(fontPx * 0.25);
  const font = `${bold ? 700 : 500} ${fontPx}px ${TEXT_FAMILIES}`;
  const measure = document.createElement('canvas').getContext('2d');
  measure.font = font;
  const textWidth = Math.max(12, ...lines.map((line) => measure.measureText(line || ' ').width));
  const wCss = Math.ceil(textWidth + 2 * margin);
  const hCss = Math.ceil(lines.length * lineHeight + 2 * margin);
  const { canvas, ctx } = pictureCanvas(wCss, hCss);
  ctx.font = font;
  ctx.fillStyle = color;
  ctx.textBaseline = 'top';
  lines.forEach((line, i) => ctx.fillText(line, margin, margin + i * lineHeight));
  return { dataUrl: canvas.toDataURL('image/png'), wCss, hCss };
}
