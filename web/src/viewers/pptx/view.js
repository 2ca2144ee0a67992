// The drawn slides: the library's wrapper inside the slide container, the
// slides put in the presentation's order, and the outline in their place
// when the library drew none.

import { outlineHtml } from './outline.js';

const SLIDE = 'pptx-preview-slide-wrapper';

/** The slide elements that the library drew under `container`. */
export const drawnSlides = (container) => container.querySelectorAll(`.${SLIDE}`);

/**
 * The library draws the declared slides by the numbers in their part
 * names; a deck whose slides were moved lists them in another order.
 * Puts the drawn slides in the order of `pkg.slides`.
 * @param {HTMLElement} container
 * @param {import('./package.js').SlidePackage} pkg
 */
export function orderDrawnSlides(container, pkg) {
  const drawn = [...drawnSlides(container)];
  if (drawn.length !== pkg.drawnOrder.length || drawn.length < 2) return;
  const byPart = new Map();
  for (const node of drawn) {
    const index = [...node.classList].map((c) => /^pptx-preview-slide-wrapper-(\d+)$/.exec(c)).find(Boolean);
    if (!index || !pkg.drawnOrder[Number(index[1])]) return;
    byPart.set(pkg.drawnOrder[Number(index[1])], node);
  }
  const parent = drawn[0].parentNode;
  if (byPart.size !== drawn.length || drawn.some((node) => node.parentNode !== parent)) return;
  for (const part of pkg.slides) {
    const node = byPart.get(part);
    if (node) parent.append(node);
  }
}

/** Replaces what the library left by the slides' texts. */
export function showOutline(container, slides) {
  container.innerHTML = outlineHtml(slides);
  container.style.width = '100%';
}
