// The viewer of the kind `pptx` (pptx, ppsx, potx, pptm): every slide
// drawn by pptx-preview, stacked in the presentation's order, read-only.
// The package is opened here first, for its slide size and slide list;
// the PDF export writes the slides' texts.

import { init } from 'pptx-preview';
import { el } from '../../shell/kit.js';
import { textToPdf } from '../../convert/to_pdf.js';
import { openSlidePackage, allSlideParagraphs } from './package.js';
import { slidesText } from './outline.js';
import { sanitizeSlides, watchSlides } from './sanitize.js';
import { keepCharts } from './charts.js';
import { packageForDrawing } from './mend.js';
import { drawnSlides, orderDrawnSlides, showOutline } from './view.js';

const SLIDE_WIDTH = 960;
const PDF_TITLE = 'PowerPoint 簡報';
const SAVE_FORMATS = [{ ext: 'pdf', label: '匯出為 PDF 文件 (*.pdf)' }];

/**
 * @param {import('../../shell/kinds.js').ViewerOptions} options
 * @returns {Promise<import('../../shell/kinds.js').DocumentViewer>}
 */
export async function createPptxViewer({ host, data }) {
  const view = el('div', 'pptx-view');
  const inner = el('div', 'pptx-inner');
  view.append(inner);
  host.append(view);
  const stopWatching = watchSlides(inner);
  const stopKeeping = keepCharts(inner);
  let previewer = null;

  const release = () => {
    stopKeeping();
    stopWatching();
    try {
      previewer?.destroy();
    } catch {
      // the library's clean-up is best effort
    }
    view.remove();
  };

  let pkg;
  try {
    pkg = await openSlidePackage(data);
    previewer = init(inner, { width: SLIDE_WIDTH, height: Math.round(SLIDE_WIDTH * pkg.aspect), mode: 'list' });
    await previewer.preview(await packageForDrawing(pkg, data));
    sanitizeSlides(inner);
    if (pkg.slides.length && !drawnSlides(inner).length) showOutline(inner, await allSlideParagraphs(pkg));
    else orderDrawnSlides(inner, pkg);
  } catch (err) {
    release();
    throw err;
  }

  const count = pkg.slides.length;
  return {
    label: 'PowerPoint 簡報',
    canEdit: false,
    editing: false,
    zoomTarget: inner,
    info: () => (count ? `${count} 張投影片` : ''),
    saveFormats: () => SAVE_FORMATS.map((f) => ({ ...f })),
    async exportAs(fmt) {
      if (fmt !== 'pdf') throw new Error('PowerPoint 簡報只能匯出為 PDF 文件');
      return textToPdf(slidesText(await allSlideParagraphs(pkg)), PDF_TITLE);
    },
    destroy: release,
  };
}
