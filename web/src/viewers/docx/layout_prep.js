// The layout library draws neither text boxes (DrawingML shapes and VML
// boxes holding w:txbxContent) nor the paragraphs of frames, so their text
// went missing: a letter's sender block, a card's name and address. Before
// the layout, each text box's paragraphs are put into the flow right after
// the paragraph that anchors it (near where the box stands, though not at
// its exact offset), and framed paragraphs become ordinary ones. Simple
// fields, which the library drops with their text, become complex ones.

import JSZip from 'jszip';

const W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
const MC = 'http://schemas.openxmlformats.org/markup-compatibility/2006';

const isTextBoxHolder = (el) => el.getElementsByTagNameNS(W, 'txbxContent').length > 0;

/** The text box contents of one drawing, picture or alternate-content element, once each. */
function contentsOf(holder) {
  if (holder.namespaceURI === MC) {
    // The choice and its fallback hold the same box twice.
    const choice = [...holder.children].find((c) => c.localName === 'Choice' && isTextBoxHolder(c));
    holder = choice || [...holder.children].find((c) => c.localName === 'Fallback') || holder;
  }
  const all = [...holder.getElementsByTagNameNS(W, 'txbxContent')];
  return all.filter((t) => !all.some((o) => o !== t && o.contains(t)));
}

/**
 * The package with its text boxes' paragraphs in the flow and its simple
 * fields written out, or the bytes unchanged when it has neither.
 * @param {ArrayBuffer|Uint8Array} bytes
 */
export async function prepareForLayout(bytes) {
  let zip;
  try {
    zip = await JSZip.loadAsync(bytes);
  } catch {
    return bytes; // the layout library reports what is wrong with the file
  }
  let changed = false;
  for (const name of Object.keys(zip.files).filter((n) => /^word\/(?:document|header\d*|footer\d*)\.xml$/.test(n))) {
    const xml = await zip.file(name).async('string');
    if (!xml.includes('txbxContent') && !xml.includes('framePr') && !xml.includes('fldSimple')) continue;
    const doc = new DOMParser().parseFromString(xml, 'application/xml');
    if (doc.getElementsByTagName('parsererror').length) continue;

    // The library drops simple fields with their text; written out as the
    // equivalent complex field they keep it, and page numbers can be found.
    for (const field of [...doc.getElementsByTagNameNS(W, 'fldSimple')]) {
      const run = (make) => {
        const r = doc.createElementNS(W, 'w:r');
        r.append(make());
        return r;
      };
      const char = (type) => () => {
        const c = doc.createElementNS(W, 'w:fldChar');
        c.setAttributeNS(W, 'w:fldCharType', type);
        return c;
      };
      const instr = () => {
        const t = doc.createElementNS(W, 'w:instrText');
        t.textContent = field.getAttributeNS(W, 'instr') || '';
        return t;
      };
      field.before(run(char('begin')), run(instr), run(char('separate')), ...field.childNodes);
      field.replaceWith(run(char('end')));
      changed = true;
    }
    for (const frame of [...doc.getElementsByTagNameNS(W, 'framePr')]) {
      frame.remove();
      changed = true;
    }
    const holders = [];
    for (const t of doc.getElementsByTagNameNS(W, 'txbxContent')) {
      // The outermost drawing, picture or alternate content around the box.
      let h = null;
      for (let n = t.parentNode; n && n.localName !== 'p'; n = n.parentNode) {
        if ((n.namespaceURI === MC && n.localName === 'AlternateContent') || (n.namespaceURI === W && /^(?:drawing|pict)$/.test(n.localName))) h = n;
      }
      if (h && !holders.includes(h)) holders.push(h);
    }
    for (const holder of holders.filter((h) => !holders.some((o) => o !== h && o.contains(h)))) {
      let anchor = holder.parentNode;
      while (anchor && !(anchor.namespaceURI === W && anchor.localName === 'p')) anchor = anchor.parentNode;
      if (!anchor) continue;
      let at = anchor;
      for (const content of contentsOf(holder)) {
        for (const block of [...content.children]) {
          at.after(block);
          at = block;
        }
      }
      holder.remove();
      changed = true;
    }
    zip.file(name, new XMLSerializer().serializeToString(doc));
  }
  if (!changed) return bytes;
  return zip.generateAsync({ type: 'uint8array' });
}
