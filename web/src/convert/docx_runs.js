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

// The order of a run's and of a paragraph's properties that Word requires.
const RPR_ORDER = ['rStyle', 'rFonts', 'b', 'bCs', 'i', 'iCs', 'caps', 'smallCaps', 'strike', 'dstrike', 'outline', 'shadow', 'emboss',
  'imprint', 'noProof', 'snapToGrid', 'vanish', 'webHidden', 'color', 'spacing', 'w', 'kern', 'position', 'sz', 'szCs', 'highlight',
  'u', 'effect', 'bdr', 'shd', 'fitText', 'vertAlign', 'rtl', 'cs', 'em', 'lang', 'eastAsianLayout', 'specVanish', 'oMath'];
const PPR_ORDER = ['pStyle', 'keepNext', 'keepLines', 'pageBreakBefore', 'framePr', 'widowControl', 'numPr', 'suppressLineNumbers', 'pBdr',
  'shd', 'tabs', 'suppressAutoHyphens', 'kinsoku', 'wordWrap', 'overflowPunct', 'topLinePunct', 'autoSpaceDE', 'autoSpaceDN', 'bidi',
  'adjustRightInd', 'snapToGrid', 'spacing', 'ind', 'contextualSpacing', 'mirrorIndents', 'suppressOverlap', 'jc', 'textDirection',
  'textAlignment', 'textboxTightWrap', 'outlineLvl', 'divId', 'cnfStyle', 'rPr', 'sectPr', 'pPrChange'];
const RUN_KEYS = new Set(['rFonts', 'b', 'bCs', 'i', 'iCs', 'strike', 'color', 'sz', 'szCs', 'highlight', 'u', 'shd', 'vertAlign']);

// The writer's XML is regular: its text runs are a property list and one
// text element, its paragraphs never nest. It is worked on as text, which
// for a long document is many times faster than a parsed tree.
const PARAGRAPH = /<w:p>([\s\S]*?)<\/w:p>/g;
const TEXT_RUN = /<w:r>\s*(<w:rPr\/>|<w:rPr>[\s\S]*?<\/w:rPr>)\s*<w:t xml:space="preserve">([^<]*)<\/w:t>\s*<\/w:r>/g;
const CHILD = /<w:(\w+)\b[^>]*?(?:\/>|>[\s\S]*?<\/w:\1>)/g;
const ANY_MARK = /[\uE0F2\uE0F4\uE0F6][\uE0E0-\uE0EF]+[\uE0F3\uE0F5\uE0F7]/g;

const xmlAttr = (v) => String(v).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;');
const xmlText = (v) => String(v).replace(/&(?:amp|lt|gt|quot|apos);/g, (e) => ({ '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&apos;': "'" })[e]);
const el = (name, attrs = {}) => `<w:${name}${Object.entries(attrs).map(([k, v]) => ` w:${k}="${xmlAttr(v)}"`).join('')}/>`;

/** The children of a property list, as [name, xml] pairs. */
const childrenOf = (xml) => [...xml.matchAll(CHILD)].map((m) => [m[1], m[0]]);

function ordered(children, order) {
  const rank = ([name]) => {
    const i = order.indexOf(name);
    return i < 0 ? order.length : i;
  };
  return [...children].sort((a, b) => rank(a) - rank(b)).map(([, xml]) => xml).join('');
}

/** The run properties: the writer's own (a link's style) with the record's formatting in place of its guesses. */
function runProperties(own, record) {
  const kids = childrenOf(own.replace(/^<w:rPr\/?>|<\/w:rPr>$/g, '')).filter(([name]) => !RUN_KEYS.has(name));
  const add = (...names) => {
    const attrs = typeof names.at(-1) === 'object' ? names.pop() : {};
    for (const name of names) kids.push([name, el(name, attrs)]);
  };
  if (record.fonts) {
    const [latin, eastAsia = latin] = record.fonts;
    add('rFonts', { ascii: latin, hAnsi: latin, eastAsia, cs: latin });
  }
  if (record.b) add('b', 'bCs');
  if (record.i) add('i', 'iCs');
  if (record.strike) add('strike');
  if (record.color) add('color', { val: record.color });
  if (record.size) add('sz', 'szCs', { val: record.size });
  if (record.highlight) {
    const named = Object.keys(HIGHLIGHTS).find((k) => HIGHLIGHTS[k] === record.highlight);
    if (named) add('highlight', { val: named });
    else add('shd', { val: 'clear', color: 'auto', fill: record.highlight });
  }
  if (record.u) add('u', { val: 'single' });
  if (record.vertAlign) add('vertAlign', { val: record.vertAlign });
  return `<w:rPr>${ordered(kids, RPR_ORDER)}</w:rPr>`;
}

/** The paragraph's inner XML with the record's alignment and indentation in its properties. */
function withParagraph(inner, record) {
  const m = /^\s*(<w:pPr\/>|<w:pPr>[\s\S]*?<\/w:pPr>)/.exec(inner);
  const own = m ? m[1].replace(/^<w:pPr\/?>|<\/w:pPr>$/g, '') : '';
  const kids = childrenOf(own).filter(([name]) => name !== 'jc' && (record.indent === null || name !== 'ind'));
  if (record.align) kids.push(['jc', el('jc', { val: record.align })]);
  if (record.indent !== null) kids.push(['ind', el('ind', { left: record.indent })]);
  const pPr = `<w:pPr>${ordered(kids, PPR_ORDER)}</w:pPr>`;
  return m ? pPr + inner.slice(m[0].length) : pPr + inner;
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
  const used = new Set();
  let bookmarkId = 0;
  let out = xml.replace(PARAGRAPH, (whole, inner) => {
    if (!hasMarks(inner)) return whole;
    let para = null;
    const body = inner.replace(TEXT_RUN, (run, own, text) => {
      if (!hasMarks(text)) return run;
      let record = null;
      let result = '';
      for (const piece of splitMarks(text)) {
        if ('text' in piece) {
          if (piece.text) result += `<w:r>${record ? runProperties(own, record) : own}<w:t xml:space="preserve">${piece.text}</w:t></w:r>`;
        } else if (piece.kind === 'run') record = runs[piece.index] ?? null;
        else if (piece.kind === 'paragraph') para = paragraphs[piece.index] ?? para;
        else if (piece.kind === 'bookmark' && bookmarks[piece.index] !== undefined) {
          const name = bookmarks[piece.index];
          used.add(name);
          const id = bookmarkId++;
          result += `<w:bookmarkStart w:id="${id}" w:name="${xmlAttr(name)}"/><w:bookmarkEnd w:id="${id}"/>`;
        }
      }
      return result;
    });
    return `<w:p>${para ? withParagraph(body, para) : body}</w:p>`;
  });
  out = out.replace(ANY_MARK, ''); // none is left where the writer put text in a shape of its own

  const targets = new Map([...relsXml.matchAll(/<Relationship\b[^>]*\/>/g)].map((m) => [/\bId="([^"]*)"/.exec(m[0])?.[1], m[0]]));
  let rels = relsXml;
  out = out.replace(/<w:hyperlink r:id="([^"]*)">([\s\S]*?)<\/w:hyperlink>/g, (whole, id, inner) => {
    const rel = targets.get(id);
    const target = xmlText(/\bTarget="([^"]*)"/.exec(rel ?? '')?.[1] ?? '');
    if (!target.startsWith('#')) return whole;
    rels = rels.replace(rel, '');
    let name = target.slice(1);
    try {
      name = decodeURIComponent(name);
    } catch {
      // left as written
    }
    if (name && used.has(name)) return `<w:hyperlink w:anchor="${xmlAttr(name)}">${inner}</w:hyperlink>`;
    // Nowhere to go: the text stays, without the link and its look.
    return inner.replace(/<w:rStyle w:val="Hyperlink"\/>/g, '');
  });
  return { xml: out, rels };
}
