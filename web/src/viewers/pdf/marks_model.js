// The geometry of marks. Positions and sizes are fractions of the page as it
// is shown (its own rotation applied), origin top left, so they hold at any
// zoom. Pure functions: the view applies what they return.

/**
 * @typedef {object} PdfItem  one mark, in drawing order within PdfView.items
 * @property {number} id
 * @property {number} pageIndex  0-based
 * @property {'image'|'text'|'rect'} kind
 * @property {number} xPct @property {number} yPct  left and top edge
 * @property {number} wPct @property {number} hPct  width and height
 * @property {string} [dataUrl]  image and text: the PNG shown
 * @property {string} [text] @property {number} [fontSize] @property {string} [color]  text marks
 * @property {string} [fill] @property {number[]} [pdfRgb] @property {number} [pdfAlpha]  rect marks
 */

/**
 * @typedef {object} RenderedPng  a picture ready to be placed
 * @property {string} dataUrl  PNG data URL
 * @property {number} wCss @property {number} hCss  its size on a page at zoom 1
 */

/** Smallest side of a dragged rectangle. */
export const MIN_RECT = 0.008;
/** Side of the rectangle that a click without a drag leaves. */
export const CLICK_RECT = 0.005;
/** Largest share of the page that a placed picture takes on either side. */
const MAX_PICTURE = 0.9;
/** Largest share of the page that a placed text takes on either side. */
const MAX_TEXT = 0.95;

export function clamp(value, lo, hi) {
  return Math.min(Math.max(value, lo), hi);
}

/** @param {PdfItem[]} items @returns {PdfItem[]} a deep copy */
export function copyItems(items) {
  return items.map((item) => ({ ...item, ...(item.pdfRgb ? { pdfRgb: [...item.pdfRgb] } : {}) }));
}

/**
 * Where a picture lands when placed at the press point (fx, fy): centred on
 * it, each side at most 0.9 of the page, and wholly on the page.
 * @param {RenderedPng} png @param {{wCss: number, hCss: number}} pv
 */
export function placePicture(png, pv, fx, fy) {
  const wPct = Math.min(MAX_PICTURE, png.wCss / pv.wCss);
  const hPct = Math.min(MAX_PICTURE, png.hCss / pv.hCss);
  return { xPct: clamp(fx - wPct / 2, 0, 1 - wPct), yPct: clamp(fy - hPct / 2, 0, 1 - hPct), wPct, hPct };
}

/** Where a text lands: starting at the press point, centred on it vertically, on the page. */
export function placeText(png, pv, fx, fy) {
  const wPct = Math.min(MAX_TEXT, png.wCss / pv.wCss);
  const hPct = Math.min(MAX_TEXT, png.hCss / pv.hCss);
  return { xPct: clamp(fx, 0, 1 - wPct), yPct: clamp(fy - hPct / 2, 0, 1 - hPct), wPct, hPct };
}

/**
 * The mark's new fractions during a gesture.
 * @param {object} drag  the gesture: mode, item, rect, startX, startY, origX, origY, origW, origH, aspect, pv
 * @param {number} clientX @param {number} clientY  the pointer on screen
 * @returns {{xPct: number, yPct: number, wPct: number, hPct: number}|null} null: keep the last size
 */
export function gestureGeometry(drag, clientX, clientY) {
  const { item, rect } = drag;
  if (drag.mode === 'draw-rect') {
    const px = clamp((clientX - rect.left) / rect.width, 0, 1);
    const py = clamp((clientY - rect.top) / rect.height, 0, 1);
    return {
      xPct: Math.min(drag.startX, px), yPct: Math.min(drag.startY, py),
      wPct: Math.max(Math.abs(px - drag.startX), MIN_RECT), hPct: Math.max(Math.abs(py - drag.startY), MIN_RECT),
    };
  }
  const dx = (clientX - drag.startX) / rect.width;
  const dy = (clientY - drag.startY) / rect.height;
  if (drag.mode === 'move') {
    return {
      xPct: clamp(drag.origX + dx, 0, 1 - item.wPct), yPct: clamp(drag.origY + dy, 0, 1 - item.hPct),
      wPct: item.wPct, hPct: item.hPct,
    };
  }
  if (item.kind === 'rect') {
    return {
      xPct: item.xPct, yPct: item.yPct,
      wPct: clamp(drag.origW + dx, 0.01, 1 - item.xPct), hPct: clamp(drag.origH + dy, MIN_RECT, 1 - item.yPct),
    };
  }
  const wPct = clamp(drag.origW + dx, 0.025, 1 - item.xPct);
  const hPct = (wPct * drag.pv.wCss) / drag.aspect / drag.pv.hCss;
  if (item.yPct + hPct > 1) return null;
  return { xPct: item.xPct, yPct: item.yPct, wPct, hPct };
}

/** The screen aspect of a mark at the start of a resize (its height counted as at least a pixel). */
export function screenAspect(item, pv) {
  return (item.wPct * pv.wCss) / Math.max(1, item.hPct * pv.hCss);
}
