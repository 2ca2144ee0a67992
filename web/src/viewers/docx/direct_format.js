// What mammoth leaves out of the editor's HTML although the editor can
// show it and the regenerated file can keep it: the font, size, colour and
// highlight of runs and the alignment of paragraphs, as the document sets
// them directly. They are marked in the text of document.xml before mammoth
// reads it (../../convert/run_marks.js) and put back as inline styles into
// mammoth's HTML. Also the page of the first section, which the
// regenerated file keeps.

import { HIGHLIGHTS, RecordTable, cssFamily, hasMarks, mark, splitMarks } from '../../convert/run_marks.js';

const W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
const ALIGN = { left: 'left', start: 'left', center: 'center', right: 'right', end: 'right', both: 'justify', distribute: 'justify' };
const BLOCK = /^(?:P|H[1-6]|LI|TD|TH)$/;

const child = (el, name) => (el ? [...el.childNodes].find((n) => n.localName === name) ?? null : null);
const val = (el) => el?.getAttributeNS(W, 'val') ?? el?.getAttribute('w:val') ?? null;
const attr = (el, name) => el?.getAttributeNS(W, name) || el?.getAttribute(`w:${name}`) || null;

function runRecord(rPr) {
  const r = {};
  const fonts = child(rPr, 'rFonts');
  const latin = attr(fonts, 'ascii') || attr(fonts, 'hAnsi');
  const eastAsia = attr(fonts, 'eastAsia');
  if (latin || eastAsia) r.fonts = [...new Set([latin, eastAsia].filter(Boolean))];
  const size = Number(val(child(rPr, 'sz')));
  if (size > 0) r.size = size / 2;
  const color = val(child(rPr, 'color'));
  if (color && /^[0-9a-f]{6}$/i.test(color)) r.color = color.toUpperCase();
  const highlight = HIGHLIGHTS[val(child(rPr, 'highlight'))];
  const fill = attr(child(rPr, 'shd'), 'fill');
  if (highlight) r.highlight = highlight;
  else if (fill && /^[0-9a-f]{6}$/i.test(fill)) r.highlight = fill.toUpperCase();
  return Object.keys(r).length ? r : null;
}

/** The paragraph's own text elements, not those of text boxes inside it. */
function ownTexts(p) {
  return [...p.getElementsByTagNameNS(W, 't')].filter((t) => {
    let up = t.parentNode;
    while (up && up.localName !== 'p') up = up.parentNode;
    return up === p;
  });
}

/**
 * Marks the direct formatting in the parsed document.xml, in place.
 * @returns {{runs: object[], paragraphs: object[]}|null} the records, or null when nothing was marked
 */
export function markDirectFormatting(doc) {
  const runs = new RecordTable();
  const paragraphs = new RecordTable();
  const all = [...doc.getElementsByTagNameNS(W, 'r')].map((r) => [r, runRecord(child(r, 'rPr'))]);
  if (all.some(([, record]) => record)) {
    // mammoth joins the text of neighbouring runs: a run without formatting of its own says so.
    for (const [r, record] of all) {
      const texts = [...r.childNodes].filter((n) => n.localName === 't');
      if (!texts.length) continue;
      const m = mark('run', runs.add(record ?? {}));
      for (const t of texts) t.textContent = m + t.textContent;
    }
  }
  for (const p of [...doc.getElementsByTagNameNS(W, 'p')]) {
    const align = ALIGN[val(child(child(p, 'pPr'), 'jc'))];
    if (!align || align === 'left') continue;
    const [first] = ownTexts(p);
    if (first) first.textContent = mark('paragraph', paragraphs.add({ align })) + first.textContent;
  }
  if (!runs.list.length && !paragraphs.list.length) return null;
  return { runs: runs.list, paragraphs: paragraphs.list };
}

function runStyle(record) {
  const css = [];
  if (record.fonts) css.push(`font-family:${record.fonts.map(cssFamily).join(', ')}`);
  if (record.size) css.push(`font-size:${record.size}pt`);
  if (record.color) css.push(`color:#${record.color}`);
  if (record.highlight) css.push(`background-color:#${record.highlight}`);
  return css.join(';');
}

/** mammoth's HTML with the marks made by `markDirectFormatting` turned into inline styles. */
export function applyDirectFormatting(html, records) {
  if (!records || !hasMarks(html)) return html;
  const doc = document.implementation.createHTMLDocument('');
  const box = doc.createElement('div');
  box.innerHTML = html;
  const walker = doc.createTreeWalker(box, NodeFilter.SHOW_TEXT);
  const texts = [];
  while (walker.nextNode()) if (hasMarks(walker.currentNode.data)) texts.push(walker.currentNode);
  for (const t of texts) {
    let record = null;
    const out = [];
    for (const piece of splitMarks(t.data)) {
      if ('text' in piece) {
        if (!record || !Object.keys(record).length) {
          out.push(doc.createTextNode(piece.text));
          continue;
        }
        const span = doc.createElement('span');
        span.setAttribute('style', runStyle(record));
        span.textContent = piece.text;
        out.push(span);
      } else if (piece.kind === 'run') record = records.runs[piece.index] ?? null;
      else if (piece.kind === 'paragraph') {
        let block = t.parentNode;
        while (block && block !== box && !BLOCK.test(block.nodeName)) block = block.parentNode;
        const p = records.paragraphs[piece.index];
        if (block && block !== box && p) block.style.textAlign = p.align;
      }
    }
    t.replaceWith(...out);
  }
  return box.innerHTML;
}

const twips = (v, fallback) => (Number.isFinite(Number(v)) && v !== null ? Math.round(Number(v)) : fallback);

/**
 * The page size, orientation and margins of the document's first section,
 * or null when it names none.
 * @returns {import('../../convert/html_convert.js').PageSetup|null}
 */
export function firstPageSetup(doc) {
  const sect = doc.getElementsByTagNameNS(W, 'sectPr')[0];
  const size = child(sect, 'pgSz');
  const width = Number(attr(size, 'w'));
  const height = Number(attr(size, 'h'));
  if (!(width > 0 && height > 0)) return null;
  const m = child(sect, 'pgMar');
  const orientation = attr(size, 'orient') === 'landscape' || (attr(size, 'orient') === null && width > height) ? 'landscape' : 'portrait';
  return {
    width: Math.round(width),
    height: Math.round(height),
    orientation,
    margins: {
      top: twips(attr(m, 'top'), 1440),
      right: twips(attr(m, 'right'), 1440),
      bottom: twips(attr(m, 'bottom'), 1440),
      left: twips(attr(m, 'left'), 1440),
      header: twips(attr(m, 'header'), 720),
      footer: twips(attr(m, 'footer'), 720),
      gutter: twips(attr(m, 'gutter'), 0),
    },
  };
}
