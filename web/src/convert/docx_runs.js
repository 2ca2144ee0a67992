// Character formatting, paragraph alignment and bookmarks for the DOCX
// writer. The writer keeps the structure of the HTML (paragraphs, lists,
// tables, pictures, links) but not its formatting: it drops italic,
// strike-through and most inline CSS, keeps one of two nested tags, and
// writes a quoted font name as `&quot`. So before the writer runs, each
// piece of text is marked with the formatting it shows (run_marks.js) and
// the inline elements are taken away; afterwards `applyMarks` writes the
// runs' properties, the alignment and the bookmarks into document.xml.

import { HIGHLIGHTS, RecordTable, hasMarks, mark, splitMarks } from './run_marks.js';

const FORMATTING = new Set(['ABBR', 'B', 'BDI', 'BDO', 'BIG', 'CITE', 'CODE', 'DEL', 'DFN', 'EM', 'FONT', 'I', 'INS', 'KBD', 'MARK',
  'Q', 'S', 'SAMP', 'SMALL', 'SPAN', 'STRIKE', 'STRONG', 'SUB', 'SUP', 'TIME', 'TT', 'U', 'VAR']);
const LEAF_BLOCKS = new Set(['P', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'LI', 'DIV', 'TD', 'TH', 'BLOCKQUOTE']);
const MONOSPACE = new Set(['CODE', 'KBD', 'SAMP', 'TT']);
const FONT_SIZES = [0, 8, 10, 12, 14, 18, 24, 36]; // points of <font size=1..7>
const KEYWORD_SIZES = { 'xx-small': 7, 'x-small': 7.5, small: 10, medium: 12, large: 13.5, 'x-large': 18, 'xx-large': 24, 'xxx-large': 36 };
const GENERIC = new Set(['serif', 'sans-serif', 'monospace', 'cursive', 'fantasy', 'system-ui', 'ui-serif', 'ui-sans-serif', 'ui-monospace']);
const NAMED = { black: '000000', white: 'FFFFFF', red: 'FF0000', green: '008000', blue: '0000FF', yellow: 'FFFF00', gray: '808080', grey: '808080', orange: 'FFA500', purple: '800080', lime: '00FF00', aqua: '00FFFF', cyan: '00FFFF', fuchsia: 'FF00FF', magenta: 'FF00FF', navy: '000080', maroon: '800000', olive: '808000', teal: '008080', silver: 'C0C0C0' };
const ALIGN = { left: 'left', start: 'left', center: 'center', right: 'right', end: 'right', justify: 'both' };
const TWIPS_PER_PX = 15;

/** A CSS colour as six hex digits, or null for none, transparent or what cannot be read. */
export function hexColor(value) {
  const v = String(value ?? '').trim().toLowerCase();
  let m = /^#([0-9a-f]{6})$/.exec(v);
  if (m) return m[1].toUpperCase();
  m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/.exec(v);
  if (m) return (m[1] + m[1] + m[2] + m[2] + m[3] + m[3]).toUpperCase();
  m = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*(?:,\s*([\d.]+)\s*)?\)$/.exec(v);
  if (m) {
    if (m[4] !== undefined && Number(m[4]) === 0) return null;
    return [m[1], m[2], m[3]].map((n) => Math.min(255, Number(n)).toString(16).padStart(2, '0')).join('').toUpperCase();
  }
  return NAMED[v] ?? null;
}

/** The families of a CSS font-family list that name real fonts, without their quotes. */
export function fontFamilies(list) {
  const out = [];
  for (const part of String(list ?? '').match(/"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[^,]+/g) || []) {
    const name = part.trim().replace(/^(["'])([\s\S]*)\1$/, '$2').replace(/\\(.)/g, '$1').trim();
    if (name && !GENERIC.has(name.toLowerCase())) out.push(name);
  }
  return out.length ? out : null;
}

function sizeInPoints(value) {
  const v = String(value ?? '').trim().toLowerCase();
  const m = /^([\d.]+)(pt|px)$/.exec(v);
  if (m) return m[2] === 'pt' ? Number(m[1]) : Number(m[1]) * 0.75;
  return KEYWORD_SIZES[v.replace(/^-webkit-/, '')] ?? null;
}

/**
 * The formatting that the text node shows, from the tags and inline styles
 * of the elements around it: b, i, u, strike, vertAlign, fonts (the
 * family list: Latin text takes the first, East Asian text the second when
 * there is one), size (half points), color and highlight (hex), each only
 * when set.
 */
function runRecord(node, stop) {
  const r = {};
  const first = (key, value) => {
    if (value !== null && value !== undefined && !(key in r)) r[key] = value;
  };
  for (let el = node.parentNode; el && el !== stop; el = el.parentNode) {
    const tag = el.nodeName;
    const s = el.style;
    if (!s) continue;
    const weight = s.fontWeight;
    if (weight) first('b', weight === 'bold' || weight === 'bolder' || Number(weight) >= 600);
    if (tag === 'B' || tag === 'STRONG') first('b', true);
    if (s.fontStyle) first('i', s.fontStyle === 'italic' || s.fontStyle.startsWith('oblique'));
    if (tag === 'I' || tag === 'EM' || tag === 'CITE' || tag === 'VAR' || tag === 'DFN') first('i', true);
    // Decorations are drawn by every element that has them, whatever its children say.
    const decoration = `${s.textDecorationLine || ''} ${s.textDecoration || ''}`;
    if (tag === 'U' || tag === 'INS' || /underline/.test(decoration)) r.u = true;
    if (tag === 'S' || tag === 'STRIKE' || tag === 'DEL' || /line-through/.test(decoration)) r.strike = true;
    const va = s.verticalAlign;
    if (va) first('vertAlign', va === 'super' ? 'superscript' : va === 'sub' ? 'subscript' : '');
    if (tag === 'SUP') first('vertAlign', 'superscript');
    if (tag === 'SUB') first('vertAlign', 'subscript');
    first('fonts', fontFamilies(s.fontFamily) ?? (tag === 'FONT' ? fontFamilies(el.getAttribute('face')) : null));
    if (MONOSPACE.has(tag)) first('fonts', ['Courier New']);
    let pt = sizeInPoints(s.fontSize);
    if (pt === null && tag === 'FONT' && /^[1-7]$/.test(el.getAttribute('size') || '')) pt = FONT_SIZES[Number(el.getAttribute('size'))];
    if (pt) first('size', Math.round(pt * 2));
    first('color', hexColor(s.color) ?? (tag === 'FONT' ? hexColor(el.getAttribute('color')) : null));
    if (!LEAF_BLOCKS.has(tag)) first('highlight', hexColor(s.backgroundColor));
    if (tag === 'MARK') first('highlight', 'FFFF00');
  }
  if (r.vertAlign === '') delete r.vertAlign;
  for (const key of ['b', 'i']) if (r[key] === false) delete r[key];
  return r;
}

/** Alignment and indentation of a paragraph-making block, from it and the blocks around it. */
function paragraphRecord(block, stop) {
  let align = null;
  let quoted = false;
  let indent = 0;
  for (let el = block; el && el !== stop; el = el.parentNode) {
    if (!el.style) continue;
    if (align === null && el.style.textAlign) align = ALIGN[el.style.textAlign] ?? null;
    if (el.nodeName === 'BLOCKQUOTE') {
      quoted = true;
      const left = /^([\d.]+)px$/.exec(el.style.marginLeft || '');
      indent += left ? Number(left[1]) * TWIPS_PER_PX : 0;
    }
  }
  if (align === null && !quoted) return null;
  // The writer justifies and indents every quotation; the editor's indent is a quotation with a margin.
  return { align, indent: quoted && indent ? Math.round(indent) : null, quoted };
}

/**
 * Marks the fragment in `box` for the writer, in place, and answers the
 * tables that `applyMarks` needs.
 * @param {HTMLElement} box
 */
export function markForWriter(box) {
  const doc = box.ownerDocument;
  const runs = new RecordTable();
  const paragraphs = new RecordTable();
  const bookmarks = [];

  // A bookmark is an anchor without an address (mammoth writes one per bookmark).
  for (const a of box.querySelectorAll('a[id]:not([href]), a[name]:not([href])')) {
    const name = a.getAttribute('id') || a.getAttribute('name');
    bookmarks.push(name);
    a.before(doc.createTextNode(mark('bookmark', bookmarks.length - 1)));
    a.replaceWith(...a.childNodes);
  }

  const walker = doc.createTreeWalker(box, NodeFilter.SHOW_TEXT);
  const texts = [];
  while (walker.nextNode()) texts.push(walker.currentNode);
  for (const t of texts) {
    // Whitespace between blocks is dropped by the writer; marked, it would become text.
    if (/^[ \t\n\r\f]*$/.test(t.data) || t.data.startsWith('\uE0F6')) continue;
    t.data = mark('run', runs.add(runRecord(t, box))) + t.data;
  }

  for (const block of box.querySelectorAll([...LEAF_BLOCKS].join(','))) {
    if ([...block.children].some((c) => LEAF_BLOCKS.has(c.nodeName) || c.nodeName === 'UL' || c.nodeName === 'OL' || c.nodeName === 'TABLE')) continue;
    const record = paragraphRecord(block, box);
    if (record) block.prepend(doc.createTextNode(mark('paragraph', paragraphs.add(record))));
  }

  for (const el of [...box.querySelectorAll([...FORMATTING].join(','))]) el.replaceWith(...el.childNodes);
  box.normalize();
  return { runs: runs.list, paragraphs: paragraphs.list, bookmarks };
}

const W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
const R = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';

// The order of a run's properties that Word requires.
const RPR_ORDER = ['rStyle', 'rFonts', 'b', 'bCs', 'i', 'iCs', 'caps', 'smallCaps', 'strike', 'dstrike', 'outline', 'shadow', 'emboss',
  'imprint', 'noProof', 'snapToGrid', 'vanish', 'webHidden', 'color', 'spacing', 'w', 'kern', 'position', 'sz', 'szCs', 'highlight',
  'u', 'effect', 'bdr', 'shd', 'fitText', 'vertAlign', 'rtl', 'cs', 'em', 'lang', 'eastAsianLayout', 'specVanish', 'oMath'];
const PPR_ORDER = ['pStyle', 'keepNext', 'keepLines', 'pageBreakBefore', 'framePr', 'widowControl', 'numPr', 'suppressLineNumbers', 'pBdr',
  'shd', 'tabs', 'suppressAutoHyphens', 'kinsoku', 'wordWrap', 'overflowPunct', 'topLinePunct', 'autoSpaceDE', 'autoSpaceDN', 'bidi',
  'adjustRightInd', 'snapToGrid', 'spacing', 'ind', 'contextualSpacing', 'mirrorIndents', 'suppressOverlap', 'jc', 'textDirection',
  'textAlignment', 'textboxTightWrap', 'outlineLvl', 'divId', 'cnfStyle', 'rPr', 'sectPr', 'pPrChange'];
const RUN_KEYS = new Set(['rFonts', 'b', 'bCs', 'i', 'iCs', 'strike', 'color', 'sz', 'szCs', 'highlight', 'u', 'shd', 'vertAlign']);

function sortChildren(parent, order) {
  const rank = (n) => {
    const i = order.indexOf(n.localName);
    return i < 0 ? order.length : i;
  };
  const kids = [...parent.childNodes].filter((n) => n.nodeType === 1);
  kids.sort((a, b) => rank(a) - rank(b));
  for (const k of kids) parent.append(k);
}

function wEl(doc, name, attrs = {}) {
  const el = doc.createElementNS(W, `w:${name}`);
  for (const [k, v] of Object.entries(attrs)) el.setAttributeNS(W, `w:${k}`, String(v));
  return el;
}

/** The run properties: the writer's own (a link's style) with the record's formatting in place of its guesses. */
function runProperties(doc, own, record) {
  const rPr = own ? own.cloneNode(true) : wEl(doc, 'rPr');
  for (const child of [...rPr.childNodes]) if (child.nodeType === 1 && RUN_KEYS.has(child.localName)) child.remove();
  if (record.fonts) {
    const [latin, eastAsia = latin] = record.fonts;
    rPr.append(wEl(doc, 'rFonts', { ascii: latin, hAnsi: latin, eastAsia, cs: latin }));
  }
  if (record.b) rPr.append(wEl(doc, 'b'), wEl(doc, 'bCs'));
  if (record.i) rPr.append(wEl(doc, 'i'), wEl(doc, 'iCs'));
  if (record.strike) rPr.append(wEl(doc, 'strike'));
  if (record.color) rPr.append(wEl(doc, 'color', { val: record.color }));
  if (record.size) rPr.append(wEl(doc, 'sz', { val: record.size }), wEl(doc, 'szCs', { val: record.size }));
  if (record.highlight) {
    const named = Object.keys(HIGHLIGHTS).find((k) => HIGHLIGHTS[k] === record.highlight);
    rPr.append(named ? wEl(doc, 'highlight', { val: named }) : wEl(doc, 'shd', { val: 'clear', color: 'auto', fill: record.highlight }));
  }
  if (record.u) rPr.append(wEl(doc, 'u', { val: 'single' }));
  if (record.vertAlign) rPr.append(wEl(doc, 'vertAlign', { val: record.vertAlign }));
  sortChildren(rPr, RPR_ORDER);
  return rPr;
}

function setParagraph(doc, p, record) {
  let pPr = [...p.childNodes].find((n) => n.localName === 'pPr');
  if (!pPr) {
    pPr = wEl(doc, 'pPr');
    p.prepend(pPr);
  }
  for (const child of [...pPr.childNodes]) {
    if (child.localName === 'jc' || (record.indent !== null && child.localName === 'ind')) child.remove();
  }
  if (record.align) pPr.append(wEl(doc, 'jc', { val: record.align }));
  if (record.indent !== null) pPr.append(wEl(doc, 'ind', { left: record.indent }));
  sortChildren(pPr, PPR_ORDER);
}

/**
 * The writer's document.xml with the marks turned into run properties,
 * paragraph properties and bookmarks; links to a place in the document
 * point at its bookmark, or become plain text when there is none.
 * @param {string} xml
 * @param {string} relsXml the document's relationships
 * @param {{runs: object[], paragraphs: object[], bookmarks: string[]}} marks
 * @returns {{xml: string, rels: string}}
 */
export function applyMarks(xml, relsXml, { runs, paragraphs, bookmarks }) {
  const doc = new DOMParser().parseFromString(xml, 'application/xml');
  const used = new Set();
  let bookmarkId = 0;
  for (const r of [...doc.getElementsByTagNameNS(W, 'r')]) {
    const texts = [...r.childNodes].filter((n) => n.localName === 't');
    if (!texts.some((t) => hasMarks(t.textContent))) continue;
    const own = [...r.childNodes].find((n) => n.localName === 'rPr') || null;
    let p = r.parentNode;
    while (p && p.localName !== 'p') p = p.parentNode;
    let record = null;
    const out = [];
    const newRun = (text) => {
      const run = wEl(doc, 'r');
      run.append(record ? runProperties(doc, own, record) : own ? own.cloneNode(true) : wEl(doc, 'rPr'));
      const t = wEl(doc, 't');
      t.setAttributeNS('http://www.w3.org/XML/1998/namespace', 'xml:space', 'preserve');
      t.textContent = text;
      run.append(t);
      out.push(run);
    };
    for (const child of [...r.childNodes]) {
      if (child.localName === 'rPr') continue;
      if (child.localName !== 't') {
        const run = wEl(doc, 'r');
        run.append(record ? runProperties(doc, own, record) : own ? own.cloneNode(true) : wEl(doc, 'rPr'), child);
        out.push(run);
        continue;
      }
      for (const piece of splitMarks(child.textContent)) {
        if ('text' in piece) newRun(piece.text);
        else if (piece.kind === 'run') record = runs[piece.index] ?? null;
        else if (piece.kind === 'paragraph' && p && paragraphs[piece.index]) setParagraph(doc, p, paragraphs[piece.index]);
        else if (piece.kind === 'bookmark' && bookmarks[piece.index] !== undefined) {
          const name = bookmarks[piece.index];
          used.add(name);
          const id = String(bookmarkId++);
          const start = wEl(doc, 'bookmarkStart', { id, name });
          out.push(start, wEl(doc, 'bookmarkEnd', { id }));
        }
      }
    }
    const holder = r.parentNode;
    for (const node of out) holder.insertBefore(node, r);
    r.remove();
  }
  // Runs left without text (a mark was all they held) are dropped.
  for (const r of [...doc.getElementsByTagNameNS(W, 'r')]) {
    if (![...r.childNodes].some((n) => n.nodeType === 1 && n.localName !== 'rPr')) r.remove();
  }

  const rels = new DOMParser().parseFromString(relsXml, 'application/xml');
  const relById = new Map([...rels.getElementsByTagName('Relationship')].map((rel) => [rel.getAttribute('Id'), rel]));
  for (const link of [...doc.getElementsByTagNameNS(W, 'hyperlink')]) {
    const id = link.getAttributeNS(R, 'id');
    const rel = id ? relById.get(id) : null;
    const target = rel?.getAttribute('Target') ?? '';
    if (!rel || !target.startsWith('#')) continue;
    rel.remove();
    link.removeAttributeNS(R, 'id');
    const name = decodeURIComponent(target.slice(1));
    if (name && used.has(name)) {
      link.setAttributeNS(W, 'w:anchor', name);
      continue;
    }
    // Nowhere to go: the text stays, without the link and its look.
    for (const style of [...link.getElementsByTagNameNS(W, 'rStyle')]) if (style.getAttributeNS(W, 'val') === 'Hyperlink') style.remove();
    link.replaceWith(...link.childNodes);
  }
  return { xml: new XMLSerializer().serializeToString(doc), rels: new XMLSerializer().serializeToString(rels) };
}
