// The viewer of PowerPoint 97-2003 presentations (.ppt, .pps): the slide
// texts, one card a slide, read-only; exported as PDF or plain text.

import { el, esc } from '../../shell/kit.js';
import { textToPdf } from '../../convert/to_pdf.js';
import { fileStem } from '../../lib/file_name.js';
import { pptSlides, slidesPlainText } from './ppt_records.js';

const NOTICE = '舊版 .ppt 格式僅顯示投影片文字內容（不含圖片與版面）。';

const SAVE_FORMATS = [
  { ext: 'pdf', label: '匯出為 PDF 文件 (*.pdf)' },
  { ext: 'txt', label: '純文字 (*.txt)' },
];

const withBreaks = (text) => esc(text).replace(/\n/g, '<br>');

function slideHtml(slide, number) {
  const [heading, ...rest] = slide.texts;
  let html = `<section class="ppt-slide"><div class="ppt-no">投影片 ${number}</div>`;
  if (heading !== undefined) html += `<h2>${withBreaks(heading)}</h2>`;
  for (const text of rest) html += `<p>${withBreaks(text)}</p>`;
  return `${html}</section>`;
}

/**
 * @param {import('../../shell/kinds.js').ViewerOptions} options
 * @returns {Promise<import('../../shell/kinds.js').DocumentViewer>}
 */
export async function createPptViewer({ host, data, name }) {
  const slides = pptSlides(data);
  const box = el('div', 'ppt-text');
  const cards = slides.length ? slides.map((s, i) => slideHtml(s, i + 1)).join('') : '<p class="muted">找不到文字內容。</p>';
  box.innerHTML = `<div class="notice">${esc(NOTICE)}</div>${cards}`;
  host.append(box);

  return {
    label: 'PowerPoint 97-2003 簡報',
    canEdit: false,
    editing: false,
    zoomTarget: box,
    info: () => `${slides.length} 張投影片`,
    saveFormats: () => SAVE_FORMATS.map((f) => ({ ...f })),
    async exportAs(ext) {
      const text = slidesPlainText(slides);
      if (ext === 'pdf') return textToPdf(text, fileStem(name));
      return new TextEncoder().encode(`\uFEFF${text}`);
    },
    destroy() {
      box.remove();
    },
  };
}
