// Text boxes and frames where the document puts them. The layout library
// draws neither (it drops DrawingML shapes, and VML boxes and framed
// paragraphs it lays out as ordinary content), so their text went
// missing or landed in the flow. Three steps carry them through:
// before the layout each box's paragraphs are written after its anchoring
// paragraph between marker paragraphs, with a marker where the box stands
// (`extractBoxes`); in the parsed document they are lifted out of the flow
// into a box element at that marker (`liftTextBoxes`); and once the pages
// are laid out each floating box is placed against its page, margins or
// anchoring paragraph (`placeTextBoxes`). Text does not wrap around them.

const W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main';
const MC = 'http://schemas.openxmlformats.org/markup-compatibility/2006';
const WP = 'http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing';
const EMU_PER_PX = 9525;
const TWIPS_PER_PX = 15;

const START = '_orvBox';
const END = '_orvBoxEnd';
const ANCHOR = '_orvBoxAt';
const BOX_CLASS = 'orv-text-box';

/**
 * @typedef {{from: string, align: string|null, offset: number}} Axis
 * @typedef {{inline: boolean, width: number|null, height: number|null, grow: boolean,
 *   h: Axis, v: Axis, inset: number[], valign: string, fill: string|null, line: string|null, nowrap: boolean}} Placement
 */

const child = (el, name) => (el ? [...el.children].find((c) => c.localName === name) ?? null : null);
const num = (v, fallback = 0) => (v === null || v === undefined || v === '' || !Number.isFinite(Number(v)) ? fallback : Number(v));
const emu = (v, fallback = 0) => num(v, fallback * EMU_PER_PX) / EMU_PER_PX;
const hex = (v) => (/^[0-9a-f]{6}$/i.test(v || '') ? `#${v}` : null);

/** A CSS length of VML (pt, in, cm, mm, px; bare numbers are px) in px. */
function vmlLength(v) {
  const m = /^\s*(-?[\d.]+)\s*(pt|in|cm|mm|px|emu)?\s*$/i.exec(v || '');
  if (!m) return null;
  const n = Number(m[1]);
  switch ((m[2] || 'px').toLowerCase()) {
    case 'pt': return (n * 4) / 3;
    case 'in': return n * 96;
    case 'cm': return (n * 96) / 2.54;
    case 'mm': return (n * 96) / 25.4;
    case 'emu': return n / EMU_PER_PX;
    default: return n;
  }
}

const vmlColor = (v) => {
  const c = String(v || '').trim().replace(/\s*\[.*\]$/, '');
  if (/^#[0-9a-f]{3}(?:[0-9a-f]{3})?$/i.test(c) || /^[a-z]{3,20}$/i.test(c)) return c;
  return null;
};

const axis = (from, align = null, offset = 0) => ({ from, align, offset });

/** Where a DrawingML shape (wps:wsp) inside an inline or anchored drawing stands. */
function drawingPlacement(wrapper, shape) {
  const extent = child(wrapper, 'extent');
  let width = emu(extent?.getAttribute('cx'), NaN);
  let height = emu(extent?.getAttribute('cy'), NaN);
  const inline = wrapper.localName === 'inline';
  let h = axis('margin');
  let v = axis('margin');
  if (!inline) {
    if (/^(?:1|true|on)$/i.test(wrapper.getAttribute('simplePos') || '')) {
      const at = child(wrapper, 'simplePos');
      h = axis('page', null, emu(at?.getAttribute('x')));
      v = axis('page', null, emu(at?.getAttribute('y')));
    } else {
      for (const [name, fallback] of [['positionH', 'column'], ['positionV', 'paragraph']]) {
        const pos = child(wrapper, name);
        const a = axis(pos?.getAttribute('relativeFrom') || fallback, child(pos, 'align')?.textContent.trim() || null, emu(child(pos, 'posOffset')?.textContent));
        if (name === 'positionH') h = a;
        else v = a;
      }
    }
  }
  // A member of a group: its own rectangle, scaled from the group's coordinates.
  const xfrm = child(child(shape, 'spPr'), 'xfrm');
  const group = shape.parentNode;
  if (group && /^(?:wgp|grpSp)$/.test(group.localName) && xfrm) {
    const gx = child(child(group, 'grpSpPr'), 'xfrm');
    const gExt = child(gx, 'ext');
    const chOff = child(gx, 'chOff');
    const chExt = child(gx, 'chExt');
    const sx = num(gExt?.getAttribute('cx'), 1) / num(chExt?.getAttribute('cx'), num(gExt?.getAttribute('cx'), 1)) || 1;
    const sy = num(gExt?.getAttribute('cy'), 1) / num(chExt?.getAttribute('cy'), num(gExt?.getAttribute('cy'), 1)) || 1;
    const off = child(xfrm, 'off');
    const ext = child(xfrm, 'ext');
    h.offset += emu((num(off?.getAttribute('x')) - num(chOff?.getAttribute('x'))) * sx);
    v.offset += emu((num(off?.getAttribute('y')) - num(chOff?.getAttribute('y'))) * sy);
    width = emu(num(ext?.getAttribute('cx')) * sx, width);
    height = emu(num(ext?.getAttribute('cy')) * sy, height);
  }
  const body = child(shape, 'bodyPr');
  const inset = [['tIns', 45720], ['rIns', 91440], ['bIns', 45720], ['lIns', 91440]].map(([k, d]) => emu(body?.getAttribute(k) ?? d));
  const spPr = child(shape, 'spPr');
  const fill = hex(child(child(spPr, 'solidFill'), 'srgbClr')?.getAttribute('val'));
  const ln = child(spPr, 'ln');
  const lineColor = hex(child(child(ln, 'solidFill'), 'srgbClr')?.getAttribute('val'));
  const line = lineColor ? `${Math.max(1, emu(ln.getAttribute('w'), 1))}px solid ${lineColor}` : null;
  return {
    inline,
    width: Number.isFinite(width) ? width : null,
    height: Number.isFinite(height) ? height : null,
    grow: !!child(body, 'spAutoFit'),
    h,
    v,
    inset,
    valign: body?.getAttribute('anchor') || 't',
    fill,
    line,
    nowrap: body?.getAttribute('wrap') === 'none',
  };
}

const VML_FROM_H = { page: 'page', margin: 'margin', text: 'column', char: 'character', 'left-margin-area': 'leftMargin', 'right-margin-area': 'rightMargin', 'inner-margin-area': 'insideMargin', 'outer-margin-area': 'outsideMargin' };
const VML_FROM_V = { page: 'page', margin: 'margin', text: 'paragraph', line: 'line', 'top-margin-area': 'topMargin', 'bottom-margin-area': 'bottomMargin', 'inner-margin-area': 'insideMargin', 'outer-margin-area': 'outsideMargin' };

/** Where a VML shape holding a v:textbox stands, from its style attribute. */
function vmlPlacement(shape, textbox) {
  const style = {};
  for (const part of (shape.getAttribute('style') || '').split(';')) {
    const at = part.indexOf(':');
    if (at > 0) style[part.slice(0, at).trim().toLowerCase()] = part.slice(at + 1).trim();
  }
  const inline = style.position !== 'absolute';
  const align = (v) => (v && v !== 'absolute' ? v : null);
  const h = axis(VML_FROM_H[style['mso-position-horizontal-relative']] || 'column', align(style['mso-position-horizontal']),
    (vmlLength(style['margin-left']) ?? 0) + (vmlLength(style.left) ?? 0));
  const v = axis(VML_FROM_V[style['mso-position-vertical-relative']] || 'paragraph', align(style['mso-position-vertical']),
    (vmlLength(style['margin-top']) ?? 0) + (vmlLength(style.top) ?? 0));
  const insets = (textbox.getAttribute('inset') || '').split(',');
  const inset = [[1, 4.8], [2, 9.6], [3, 4.8], [0, 9.6]].map(([i, d]) => vmlLength(insets[i]) ?? d);
  const filled = !/^(?:f|false)$/i.test(shape.getAttribute('filled') || '');
  const stroked = !/^(?:f|false)$/i.test(shape.getAttribute('stroked') || '');
  const strokeColor = vmlColor(shape.getAttribute('strokecolor') || 'black');
  return {
    inline,
    width: vmlLength(style.width),
    height: vmlLength(style.height),
    grow: /^t/i.test(style['mso-fit-shape-to-text'] || ''),
    h,
    v,
    inset,
    valign: { middle: 'ctr', bottom: 'b' }[style['v-text-anchor']] || 't',
    fill: filled ? vmlColor(shape.getAttribute('fillcolor') || 'white') : null,
    line: stroked && strokeColor && shape.localName !== 'rect' ? `${Math.max(1, vmlLength(shape.getAttribute('strokeweight')) ?? 1)}px solid ${strokeColor}` : null,
    nowrap: false,
  };
}

/** Where the frame of a w:framePr stands. */
function framePlacement(frame) {
  const a = (name) => frame.getAttributeNS(W, name);
  const rule = a('hRule') || 'auto';
  const height = a('h') && rule !== 'auto' ? num(a('h')) / TWIPS_PER_PX : null;
  const from = { page: 'page', margin: 'margin', text: 'column' };
  return {
    inline: false,
    width: a('w') ? num(a('w')) / TWIPS_PER_PX : null,
    height,
    grow: rule === 'atLeast',
    h: axis(from[a('hAnchor')] || 'page', a('xAlign') || null, num(a('x')) / TWIPS_PER_PX),
    v: axis(({ ...from, text: 'paragraph' })[a('vAnchor')] || 'margin', a('yAlign') && a('yAlign') !== 'inline' ? a('yAlign') : null, num(a('y')) / TWIPS_PER_PX),
    inset: [0, 0, 0, 0],
    valign: 't',
    fill: null,
    line: null,
    nowrap: false,
  };
}

/** The placement of the box holding `content` (a w:txbxContent). */
function placementOf(content) {
  let shape = content.parentNode;
  if (shape?.localName === 'txbx') {
    shape = shape.parentNode; // wps:wsp
    let wrapper = shape.parentNode;
    while (wrapper && !(wrapper.namespaceURI === WP && /^(?:inline|anchor)$/.test(wrapper.localName))) wrapper = wrapper.parentNode;
    return wrapper ? drawingPlacement(wrapper, shape) : null;
  }
  if (shape?.localName === 'textbox') return vmlPlacement(shape.parentNode, shape);
  return null;
}

/** A box of unknown shape: its text where it stands. */
const INLINE_BOX = {
  inline: true, width: null, height: null, grow: true, h: axis('column'), v: axis('paragraph'),
  inset: [0, 0, 0, 0], valign: 't', fill: null, line: null, nowrap: false,
};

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

function bookmark(doc, name) {
  const b = doc.createElementNS(W, 'w:bookmarkStart');
  b.setAttributeNS(W, 'w:id', name);
  b.setAttributeNS(W, 'w:name', name);
  return b;
}

function markerParagraph(doc, name) {
  const p = doc.createElementNS(W, 'w:p');
  p.append(bookmark(doc, name));
  return p;
}

const closestParagraph = (node) => {
  let p = node.parentNode;
  while (p && !(p.namespaceURI === W && p.localName === 'p')) p = p.parentNode;
  return p;
};

/**
 * Writes each text box and frame of the part as marked paragraphs after
 * its anchoring paragraph, with an anchor marker where it stands; adds
 * each box's placement to `boxes` under its number. Answers whether the
 * part changed.
 * @param {Document} doc a document, header or footer part
 * @param {Map<number, Placement>} boxes
 */
export function extractBoxes(doc, boxes) {
  let changed = false;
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
    const anchor = closestParagraph(holder);
    if (!anchor) continue;
    const anchors = [];
    let at = anchor;
    for (const content of contentsOf(holder)) {
      const n = boxes.size + 1;
      boxes.set(n, placementOf(content) ?? INLINE_BOX);
      anchors.push(bookmark(doc, `${ANCHOR}${n}`));
      const blocks = [markerParagraph(doc, `${START}${n}`), ...content.children, markerParagraph(doc, `${END}${n}`)];
      for (const block of blocks) {
        at.after(block);
        at = block;
      }
    }
    // The anchor markers go where the holder stood, at the paragraph's level.
    let top = holder;
    while (top.parentNode !== anchor) top = top.parentNode;
    if (top !== holder && holder.parentNode === top && top.localName === 'r') {
      const rest = [];
      for (let n = holder.nextSibling; n; n = n.nextSibling) rest.push(n);
      top.after(...anchors);
      if (rest.some((n) => n.nodeType === 1)) {
        const run = doc.createElementNS(W, 'w:r');
        const props = child(top, 'rPr');
        if (props) run.append(props.cloneNode(true));
        run.append(...rest);
        anchors[anchors.length - 1].after(run);
      }
    } else {
      top.after(...anchors);
    }
    holder.remove();
    changed = true;
  }
  changed = extractFrames(doc, boxes) || changed;
  return changed;
}

const sameFrame = (a, b) => {
  if (!a || !b || a.attributes.length !== b.attributes.length) return false;
  return [...a.attributes].every((at) => b.getAttributeNS(at.namespaceURI, at.localName) === at.value);
};
const frameOf = (p) => child(child(p, 'pPr'), 'framePr');

/** Framed paragraphs (runs of them with the same frame) become boxes anchored at the next paragraph. */
function extractFrames(doc, boxes) {
  let changed = false;
  const frames = [...doc.getElementsByTagNameNS(W, 'framePr')];
  const done = new Set();
  for (const frame of frames) {
    const first = frame.parentNode?.parentNode;
    if (done.has(frame) || first?.localName !== 'p') continue;
    const group = [first];
    for (let p = first.nextElementSibling; p?.localName === 'p' && sameFrame(frameOf(p), frame); p = p.nextElementSibling) group.push(p);
    for (const p of group) done.add(frameOf(p));
    const dropCap = /^(?:drop|margin)$/.test(frame.getAttributeNS(W, 'dropCap') || '');
    const holdsSection = group.some((p) => child(child(p, 'pPr'), 'sectPr'));
    const next = group[group.length - 1].nextElementSibling;
    const prev = first.previousElementSibling;
    const anchor = next?.localName === 'p' ? next : prev?.localName === 'p' ? prev : null;
    if (dropCap) continue; // the library floats drop capitals itself
    changed = true;
    for (const p of group) frameOf(p)?.remove();
    if (holdsSection || !anchor) continue; // left in the flow
    const n = boxes.size + 1;
    boxes.set(n, framePlacement(frame));
    first.before(markerParagraph(doc, `${START}${n}`));
    group[group.length - 1].after(markerParagraph(doc, `${END}${n}`));
    const mark = bookmark(doc, `${ANCHOR}${n}`);
    const props = child(anchor, 'pPr');
    if (anchor === next) {
      if (props) props.after(mark);
      else anchor.prepend(mark);
    } else anchor.append(mark);
  }
  return changed;
}

// Parsed-document side.

const markerName = (el) => {
  if (el?.type !== 'paragraph' || el.children?.length !== 1) return null;
  const b = el.children[0];
  return b.type === 'bookmarkStart' ? b.name : null;
};

function boxStyle(p) {
  const style = {
    'box-sizing': 'border-box',
    padding: p.inset.map((v) => `${v}px`).join(' '),
    display: 'flex',
    'flex-direction': 'column',
    'justify-content': { ctr: 'center', b: 'flex-end' }[p.valign] || 'flex-start',
    'text-align': 'left',
  };
  if (p.width) style.width = `${p.width}px`;
  else style.width = 'max-content';
  if (p.height) style[p.grow ? 'min-height' : 'height'] = `${p.height}px`;
  if (p.fill) style['background-color'] = p.fill;
  if (p.line) style.border = p.line;
  if (p.nowrap) style['white-space'] = 'nowrap';
  return style;
}

function walk(list, visit) {
  if (!Array.isArray(list)) return;
  visit(list);
  for (const el of list) walk(el?.children, visit);
}

/**
 * Lifts the marked box contents out of the flow of the parsed document
 * into box elements at their anchors.
 * @param {object} document docx-preview's parsed document
 * @param {Map<number, Placement>} boxes
 */
export function liftTextBoxes(document, boxes) {
  if (!boxes.size) return;
  const roots = [document?.documentPart?.body, ...(document?.parts || []).map((p) => p.rootElement).filter((r) => /^(?:header|footer)$/.test(r?.type))];
  const anchors = new Map(); // number → [list, index]
  const contents = new Map();
  for (const root of roots) {
    walk(root?.children, (list) => {
      for (let i = 0; i < list.length; i++) {
        const el = list[i];
        if (el?.type === 'bookmarkStart' && el.name?.startsWith(ANCHOR)) anchors.set(Number(el.name.slice(ANCHOR.length)), list);
        const name = markerName(el);
        if (!name?.startsWith(START) || name.startsWith(END)) continue;
        const n = name.slice(START.length);
        const end = list.findIndex((e, j) => j > i && markerName(e) === `${END}${n}`);
        if (end < 0) continue;
        contents.set(Number(n), list.splice(i, end - i + 1).slice(1, -1));
        i -= 1;
      }
    });
  }
  for (const [n, content] of contents) {
    const list = anchors.get(n);
    const at = list?.findIndex((e) => e?.type === 'bookmarkStart' && e.name === `${ANCHOR}${n}`);
    if (!list || at < 0 || !boxes.get(n)) continue;
    list[at] = { type: 'drawing', className: `${BOX_CLASS} ${BOX_CLASS}-${n}`, cssStyle: boxStyle(boxes.get(n)), children: content };
  }
}

// Laid-out side.

const numberOf = (el) => Number(/(?:^|\s)orv-text-box-(\d+)(?:\s|$)/.exec(el.className)?.[1]);

/**
 * Takes the floating boxes out of the flow, before the pages are measured;
 * inline ones keep their size in the line.
 * @param {ParentNode} root
 * @param {Map<number, Placement>} boxes
 */
export function floatTextBoxes(root, boxes) {
  for (const el of root.querySelectorAll(`.${BOX_CLASS}`)) {
    const p = boxes.get(numberOf(el));
    if (!p) continue;
    el.style.display = p.inline ? 'inline-flex' : 'flex';
    el.style.verticalAlign = 'bottom';
    el.style.textIndent = '0';
    if (p.inline) {
      el.style.position = 'relative';
      el.style.overflow = p.height && !p.grow ? 'hidden' : 'visible';
    } else {
      el.style.position = 'absolute';
      el.style.zIndex = '1';
    }
  }
}

/** True when `node` is inside a box of this module: pagination leaves those whole. */
export const inTextBox = (node) => !!node.parentElement?.closest(`.${BOX_CLASS}`);

const px = (v) => parseFloat(v) || 0;

function along(a, [start, end], size) {
  switch (a.align) {
    case 'left': case 'top': case 'inside': return start;
    case 'right': case 'bottom': case 'outside': return end - size;
    case 'center': return start + (end - start - size) / 2;
    default: return start + a.offset;
  }
}

/**
 * Places every floating box of the laid-out pages against its page, its
 * page's margins or its anchoring paragraph.
 * @param {HTMLElement} wrapper the library's `.docx-wrapper`
 * @param {Map<number, Placement>} boxes
 */
export function placeTextBoxes(wrapper, boxes) {
  const moves = [];
  for (const el of wrapper.querySelectorAll(`.${BOX_CLASS}`)) {
    const p = boxes.get(numberOf(el));
    const page = el.closest('section.docx');
    const holder = el.offsetParent;
    if (!p || p.inline || !page || !holder) continue;
    const pageBox = page.getBoundingClientRect();
    const scale = page.offsetWidth ? pageBox.width / page.offsetWidth : 1;
    const cs = getComputedStyle(page);
    const width = page.offsetWidth;
    const height = px(cs.minHeight) || page.offsetHeight;
    const left = px(cs.paddingLeft);
    const right = width - px(cs.paddingRight);
    const top = px(cs.paddingTop);
    const bottom = height - px(cs.paddingBottom);
    // The box's place in the line (where it stands when not moved) and its paragraph's top.
    const own = el.getBoundingClientRect();
    const x0 = (own.left - pageBox.left) / scale;
    const y0 = (own.top - pageBox.top) / scale;
    const para = el.parentElement?.closest('p');
    const paraTop = para ? (para.getBoundingClientRect().top - pageBox.top) / scale : y0;
    const hRange = {
      page: [0, width], leftMargin: [0, left], insideMargin: [0, left], rightMargin: [right, width], outsideMargin: [right, width],
      character: [x0, x0],
    }[p.h.from] ?? [left, right];
    const vRange = {
      page: [0, height], topMargin: [0, top], insideMargin: [0, top], bottomMargin: [bottom, height], outsideMargin: [bottom, height],
      paragraph: [paraTop, paraTop], line: [y0, y0],
    }[p.v.from] ?? [top, bottom];
    const x = along(p.h, hRange, el.offsetWidth);
    const y = along(p.v, vRange, el.offsetHeight);
    const base = holder.getBoundingClientRect();
    moves.push([el, x - (base.left - pageBox.left) / scale - holder.clientLeft, y - (base.top - pageBox.top) / scale - holder.clientTop]);
  }
  for (const [el, x, y] of moves) {
    el.style.left = `${x}px`;
    el.style.top = `${y}px`;
  }
}
