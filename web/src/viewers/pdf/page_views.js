// One page of the document on screen: a box of the page's exact size with an
// overlay for marks and a page-number badge, and a canvas that exists only
// while the page is near the visible area.
import { el } from '../../shell/kit.js';
import { RENDER_SCALE } from './constants.js';

/**
 * @typedef {object} PdfPageView
 * @property {HTMLDivElement} pageEl  div.pdf-page, attribute data-page = page number
 * @property {HTMLDivElement} overlayEl  div.pdf-overlay covering the page; holds the marks
 * @property {HTMLCanvasElement|null} canvas  the drawn page at device resolution; null while not drawn
 * @property {number} wCss  the page's CSS width: viewport width at RENDER_SCALE, rounded
 * @property {number} hCss  the page's CSS height, likewise
 * @property {number} pageNumber  1-based
 * @property {object} page  pdf.js page
 * @property {object} viewport  pdf.js viewport at RENDER_SCALE, the page's own rotation applied
 * @property {object|null} task  the render in progress on `canvas`
 * @property {boolean} drawn  `canvas` holds the whole page
 * @property {number} ratio  device pixels per CSS pixel that `canvas` is (being) drawn at; 0 without a canvas
 */

/**
 * Builds the view of one page, not yet drawn.
 * @param {object} page  pdf.js page
 * @param {number} count  page count, for the badge
 * @returns {PdfPageView}
 */
export function buildPageView(page, count) {
  const viewport = page.getViewport({ scale: RENDER_SCALE });
  const wCss = Math.round(viewport.width);
  const hCss = Math.round(viewport.height);
  const pageNumber = page.pageNumber;
  const pageEl = el('div', 'pdf-page');
  pageEl.dataset.page = String(pageNumber);
  pageEl.style.width = `${wCss}px`;
  pageEl.style.height = `${hCss}px`;
  const overlayEl = el('div', 'pdf-overlay');
  const badge = el('div', 'pdf-pno');
  badge.textContent = `${pageNumber} / ${count}`;
  pageEl.append(overlayEl, badge);
  return { pageEl, overlayEl, canvas: null, wCss, hCss, pageNumber, page, viewport, task: null, drawn: false, ratio: 0 };
}

// Browsers draw nothing into a canvas beyond their size limits (Chromium
// about 268 million pixels or 32,767 a side, WebKit less), and a page of
// 200 x 200 inches would need 435 million. Such a page is drawn at a lower
// resolution and stretched to its size on screen.
/** Most pixels a page canvas may have: 64 MiB of memory. */
export const MAX_CANVAS_PIXELS = 4096 * 4096;
/** Most pixels a page canvas may have on either side. */
export const MAX_CANVAS_SIDE = 16384;

/** Device pixels per CSS pixel for a page's canvas: `ratio`, lowered until the canvas fits the limits. */
export function canvasRatio(viewport, ratio) {
  const { width, height } = viewport;
  return Math.min(ratio, Math.sqrt(MAX_CANVAS_PIXELS / (width * height)), MAX_CANVAS_SIDE / width, MAX_CANVAS_SIDE / height);
}

/** A canvas of the page's pixel size at `ratio` device pixels per CSS pixel (as the limits allow), shown at its CSS size. */
function pageCanvasFor(pv, ratio) {
  const fit = canvasRatio(pv.viewport, ratio);
  const canvas = document.createElement('canvas');
  // Rounded down when lowered, so that rounding cannot cross the limits.
  const round = fit < ratio ? Math.floor : Math.round;
  canvas.width = Math.max(1, round(pv.viewport.width * fit));
  canvas.height = Math.max(1, round(pv.viewport.height * fit));
  canvas.style.width = `${pv.wCss}px`;
  canvas.style.height = `${pv.hCss}px`;
  return { canvas, fit };
}

function renderInto(pv, canvas, ratio) {
  const context = canvas.getContext('2d');
  // pdf.js paints the paper white under the scale, so a lowered ratio left
  // the rest transparent: black in a JPEG, see-through in a PNG.
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.scale(ratio, ratio);
  return pv.page.render({ canvasContext: context, viewport: pv.viewport });
}

/** Gives a canvas's memory back at once rather than at the next collection. */
function releaseCanvas(canvas) {
  canvas.width = 0;
  canvas.height = 0;
  canvas.remove();
}

/**
 * Draws the page at `ratio` device pixels per CSS pixel (the screen's ratio
 * times the zoom) into a canvas under its overlay. A page already drawn at
 * another ratio keeps its canvas on screen until the new one is ready, so a
 * zoom never blanks a page. Rejects with a RenderingCancelledException when
 * `dropCanvas` or a newer draw stops it.
 * @param {PdfPageView} pv
 * @param {number} ratio
 */
export async function drawPage(pv, ratio) {
  if (pv.canvas && pv.ratio === ratio) return;
  if (pv.canvas && !pv.drawn) dropCanvas(pv);
  const replacing = !!pv.canvas;
  pv.task?.cancel();
  const { canvas, fit } = pageCanvasFor(pv, ratio);
  pv.ratio = ratio;
  if (!replacing) {
    pv.canvas = canvas;
    pv.drawn = false;
    pv.pageEl.prepend(canvas);
    pv.pageEl.dataset.state = 'drawing';
  }
  const task = renderInto(pv, canvas, fit);
  pv.task = task;
  try {
    await task.promise;
  } catch (err) {
    if (replacing) releaseCanvas(canvas);
    throw err;
  } finally {
    if (pv.task === task) pv.task = null;
  }
  if (replacing) {
    // Dropped, or overtaken by a draw at yet another ratio, meanwhile.
    if (!pv.canvas || pv.ratio !== ratio || pv.task) {
      releaseCanvas(canvas);
      return;
    }
    const old = pv.canvas;
    old.replaceWith(canvas);
    releaseCanvas(old);
    pv.canvas = canvas;
  } else if (pv.canvas === canvas) {
    pv.drawn = true;
    pv.pageEl.dataset.state = 'drawn';
  }
}

/** Stops a render in progress and gives the canvas's memory back at once. */
export function dropCanvas(pv) {
  pv.task?.cancel();
  pv.task = null;
  const canvas = pv.canvas;
  if (!canvas) return;
  pv.canvas = null;
  pv.drawn = false;
  pv.ratio = 0;
  releaseCanvas(canvas);
  delete pv.pageEl.dataset.state;
  // Frees the page's drawing instructions too; pdf.js declines while a cancelled render winds down.
  pv.page.cleanup();
}

/**
 * The page at `ratio`: its canvas when it is drawn at that ratio, else a
 * fresh canvas of that pixel size, drawn now and not placed in the page.
 * @param {PdfPageView} pv
 * @param {number} ratio
 * @returns {Promise<HTMLCanvasElement>}
 */
export async function pageImage(pv, ratio) {
  if (pv.canvas && pv.drawn && pv.ratio === ratio) return pv.canvas;
  const { canvas, fit } = pageCanvasFor(pv, ratio);
  await renderInto(pv, canvas, fit).promise;
  return canvas;
}
