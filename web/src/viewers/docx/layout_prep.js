// What the layout library needs done to the package before it reads it:
// text boxes and frames marked for `liftTextBoxes` (it draws neither), and
// simple fields, which it drops with their text, written as complex ones.

import JSZip from 'jszip';
import { extractBoxes } from './text_boxes.js';

const W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';

/** Each simple field as the equivalent complex field: it keeps its text, and page numbers can be found. */
function expandSimpleFields(doc) {
  const fields = [...doc.getElementsByTagNameNS(W, 'fldSimple')];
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
  for (const field of fields) {
    const instr = () => {
      const t = doc.createElementNS(W, 'w:instrText');
      t.textContent = field.getAttributeNS(W, 'instr') || '';
      return t;
    };
    field.before(run(char('begin')), run(instr), run(char('separate')), ...field.childNodes);
    field.replaceWith(run(char('end')));
  }
  return fields.length > 0;
}

/**
 * The package prepared for the layout, and the placement of each text box
 * and frame by its number. The bytes are returned unchanged when there
 * was nothing to do.
 * @param {ArrayBuffer|Uint8Array} bytes
 * @returns {Promise<{bytes: ArrayBuffer|Uint8Array, boxes: Map<number, import('./text_boxes.js').Placement>}>}
 */
export async function prepareForLayout(bytes) {
  const boxes = new Map();
  let zip;
  try {
    zip = await JSZip.loadAsync(bytes);
  } catch {
    return { bytes, boxes }; // the layout library reports what is wrong with the file
  }
  let changed = false;
  for (const name of Object.keys(zip.files).filter((n) => /^word\/(?:document|header\d*|footer\d*)\.xml$/.test(n))) {
    const xml = await zip.file(name).async('string');
    if (!xml.includes('txbxContent') && !xml.includes('framePr') && !xml.includes('fldSimple')) continue;
    const doc = new DOMParser().parseFromString(xml, 'application/xml');
    if (doc.getElementsByTagName('parsererror').length) continue;
    const fields = expandSimpleFields(doc);
    if (!extractBoxes(doc, boxes) && !fields) continue;
    zip.file(name, new XMLSerializer().serializeToString(doc));
    changed = true;
  }
  if (!changed) return { bytes, boxes };
  return { bytes: await zip.generateAsync({ type: 'uint8array' }), boxes };
}
