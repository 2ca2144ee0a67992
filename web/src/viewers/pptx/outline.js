// The slides as text, for a package whose slides the library could not
// draw.

import { esc } from '../../shell/kit.js';

/** @param {string[][]} slides  each slide's paragraphs */
export function outlineHtml(slides) {
  return slides.map((paragraphs, i) => {
    const [first, ...rest] = paragraphs;
    const body = first === undefined
      ? '<p class="muted">（空白投影片）</p>'
      : `<h2>${esc(first)}</h2>${rest.map((p) => `<p>${esc(p)}</p>`).join('')}`;
    return `<section class="ppt-slide"><div class="ppt-no">投影片 ${i + 1}</div>${body}</section>`;
  }).join('');
}

/** The text that the PDF export writes: one block a slide. */
export function slidesText(slides) {
  return slides
    .map((paragraphs, i) => `── 投影片 ${i + 1} ──\n${paragraphs.length ? paragraphs.join('\n') : '（無文字內容）'}`)
    .join('\n\n');
}
