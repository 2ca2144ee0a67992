// Marks drawn into page pictures (the PNG export and the image-only copy).
// On paper the marks are PDF objects; here they are painted over a canvas
// that already holds the page, at the canvas's own scale.

/**
 * Decodes a picture from a data URL; null when it cannot be decoded.
 * @param {string} dataUrl
 * @returns {Promise<HTMLImageElement|null>}
 */
async function decodePicture(dataUrl) {
  if (!dataUrl) return null;
  const img = new Image();
  img.src = dataUrl;
  try {
    await img.decode();
  } catch {
    return null;
  }
  return img.naturalWidth && img.naturalHeight ? img : null;
}

/**
 * Paints the marks of page `pageIndex` over `canvas`, in list order:
 * rectangles in their screen colour `fill`, pictures stretched to their box.
 * A picture that fails to decode is left out.
 * @param {HTMLCanvasElement} canvas  holds the page as displayed (rotation applied)
 * @param {object[]} items  PdfItem list; marks of other pages are ignored
 * @param {number} pageIndex  0-based
 */
export async function drawMarksOnCanvas(canvas, items, pageIndex) {
  const marks = items.filter((item) => item.pageIndex === pageIndex);
  // Decoded first, so that the drawing order is the list order however long each decode takes.
  const pictures = await Promise.all(marks.map((item) => (item.kind === 'rect' ? null : decodePicture(item.dataUrl))));
  const context = canvas.getContext('2d');
  const { width, height } = canvas;
  context.save();
  context.setTransform(1, 0, 0, 1, 0, 0);
  marks.forEach((item, i) => {
    const x = item.xPct * width;
    const y = item.yPct * height;
    const w = item.wPct * width;
    const h = item.hPct * height;
    if (item.kind === 'rect') {
      context.fillStyle = item.fill;
      context.fillRect(x, y, w, h);
    } else if (pictures[i]) {
      context.drawImage(pictures[i], x, y, w, h);
    }
  });
  context.restore();
}

/**
 * A copy of `source` of the same pixel size, for drawing on without
 * touching the page on screen.
 * @param {HTMLCanvasElement} source
 * @returns {HTMLCanvasElement}
 */
export function copyCanvas(source) {
  const canvas = document.createElement('canvas');
  canvas.width = source.width;
  canvas.height = source.height;
  canvas.getContext('2d').drawImage(source, 0, 0);
  return canvas;
}

/**
 * The canvas's pixels as image bytes.
 * @param {HTMLCanvasElement} canvas
 * @param {string} type  'image/png' or 'image/jpeg'
 * @param {number} [quality]  JPEG quality
 * @returns {Promise<Uint8Array>}
 */
export function canvasBytes(canvas, type, quality) {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      if (!blob) {
        reject(new Error('無法將頁面編碼為圖片'));
        return;
      }
      blob.arrayBuffer().then((buf) => resolve(new Uint8Array(buf)), reject);
    }, type, quality);
  });
}
