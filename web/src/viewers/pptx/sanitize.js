// pptx-preview builds its markup from the file's texts and draws charts
// with ECharts, which builds tooltips as markup too. The page holds the
// user's files, so whatever it produced is made inert as it arrives:
// nothing of it may run or lead anywhere but to the web.

import { isSafeHref } from '../../convert/safe_links.js';

const ACTIVE = 'script, iframe, frame, frameset, object, embed, applet, link, meta, base, form, portal';
// Pictures and media of the package come as data: or blob: addresses.
const OWN_MEDIA = /^(?:data:|blob:)/i;
const MEDIA_ATTRS = ['src', 'poster', 'srcset', 'background'];
const LINK_ATTRS = ['href', 'xlink:href'];

function cleanElement(node) {
  for (const attr of [...node.attributes]) {
    const name = attr.name.toLowerCase();
    if (name.startsWith('on')) node.removeAttribute(attr.name);
    else if (MEDIA_ATTRS.includes(name) && !OWN_MEDIA.test(attr.value.trim())) node.removeAttribute(attr.name);
    else if (LINK_ATTRS.includes(name)) {
      const isLink = node.localName === 'a' || node.localName === 'area';
      const ok = isLink ? isSafeHref(attr.value) : OWN_MEDIA.test(attr.value.trim()) || attr.value.trim().startsWith('#');
      if (!ok) node.removeAttribute(attr.name);
    }
  }
  if (node.localName === 'a' && /^https?:/i.test(node.getAttribute('href') || '')) {
    node.target = '_blank';
    node.rel = 'noopener noreferrer';
  }
}

/** Makes everything under `root` (and `root` itself) inert, in place. */
export function sanitizeSlides(root) {
  if (root.nodeType !== Node.ELEMENT_NODE) return;
  for (const node of root.querySelectorAll(ACTIVE)) node.remove();
  if (root.matches(ACTIVE)) {
    root.remove();
    return;
  }
  cleanElement(root);
  for (const node of root.querySelectorAll('*')) cleanElement(node);
}

/**
 * Keeps `root` clean while the library and the chart engine add to it:
 * the observer runs before the browser paints or loads what was added.
 * @returns {() => void} stops watching
 */
export function watchSlides(root) {
  const observer = new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'attributes') {
        if (r.target.isConnected) cleanElement(r.target);
      } else {
        for (const node of r.addedNodes) if (node.isConnected) sanitizeSlides(node);
      }
    }
  });
  // Animated charts change their attributes every frame; only addresses matter.
  observer.observe(root, { childList: true, subtree: true, attributeFilter: [...MEDIA_ATTRS, 'href'] });
  return () => observer.disconnect();
}
