// Pages as the document's page size makes them. The layout library starts
// a page only at explicit breaks and section starts, so a long run of text
// becomes one tall page; after its layout, each page whose content runs
// past the bottom margin is split at block, table-row and line boundaries
// into pages of the page's size, each with its own header and footer.

import { inTextBox } from './text_boxes.js';
import { formatPageNumber } from './page_chrome.js';

const DOM_BREAK = { type: 'break', break: 'page' };

/**
 * Prepares the parsed document for the layout: a section that starts on a
 * new page (the default start) gets an explicit page break before it, a
 * continuous one none, and the page breaks that the last program to save
 * the file recorded are dropped (the measured layout replaces them).
 */
export function markSectionBreaks(document) {
  const body = document?.documentPart?.body;
  if (!body) return;
  const drop = (el) => {
    if (!el?.children) return;
    el.children = el.children.filter((c) => !(c.type === 'break' && c.break === 'lastRenderedPageBreak'));
    for (const c of el.children) drop(c);
  };
  drop(body);
  const items = body.children || [];
  const ends = items.filter((e) => e.type === 'paragraph' && e.sectionProps);
  ends.forEach((p, i) => {
    const next = ends[i + 1]?.sectionProps ?? body.props;
    if (next?.type === 'continuous') return;
    p.children = [...(p.children || []), { type: 'run', children: [{ ...DOM_BREAK }] }];
  });
}

const px = (v) => parseFloat(v) || 0;

/** The y below which content no longer fits on the page `section`. */
function contentLimit(section) {
  const cs = getComputedStyle(section);
  const box = section.getBoundingClientRect();
  // Rectangles are zoomed, computed lengths are not.
  const scale = section.offsetHeight ? box.height / section.offsetHeight : 1;
  const height = px(cs.minHeight) || section.offsetHeight;
  let room = height - px(cs.paddingBottom);
  const footer = section.querySelector(':scope > footer');
  if (footer) room -= Math.max(0, footer.offsetHeight + px(getComputedStyle(footer).marginBottom));
  return box.top + room * scale;
}

/** Moves `node` and everything after it inside `from` into `to`. */
function moveFrom(node, to) {
  while (node) {
    const next = node.nextSibling;
    to.append(node);
    node = next;
  }
}

/** The first place in `block`'s text that lies on a line below `limit`, as [text node, offset]. */
function firstLineBelow(block, limit) {
  const walker = block.ownerDocument.createTreeWalker(block, NodeFilter.SHOW_TEXT);
  const range = block.ownerDocument.createRange();
  const bottomOf = (t, i) => {
    range.setStart(t, i);
    range.setEnd(t, i + 1);
    const r = range.getClientRects()[0] || range.getBoundingClientRect();
    return r.bottom;
  };
  while (walker.nextNode()) {
    const t = walker.currentNode;
    if (!t.data.trim() || inTextBox(t)) continue;
    if (bottomOf(t, t.data.length - 1) <= limit) continue;
    let lo = 0;
    let hi = t.data.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (bottomOf(t, mid) > limit) hi = mid;
      else lo = mid + 1;
    }
    return [t, lo];
  }
  return null;
}

/** Splits `block` in two before the text position; answers the second half (not attached). */
function splitBlockAt(block, text, offset) {
  const tail = text.splitText(offset);
  let node = tail;
  let copy = null;
  while (node !== block) {
    const parent = node.parentNode;
    const clone = parent.cloneNode(false);
    if (copy) clone.append(copy);
    moveFrom(node === tail ? node : node.nextSibling, clone);
    copy = clone;
    node = parent;
  }
  // The second half continues the paragraph: no new list number, no first-line indent.
  copy.className = [...copy.classList].filter((c) => !/-num-/.test(c)).join(' ');
  copy.style.textIndent = '0';
  return copy;
}

/**
 * Where the page's content must break: the element to start the next page
 * with (possibly made by splitting a paragraph or a table), or null when
 * everything fits.
 */
function breakPoint(article, limit, firstOnPage) {
  for (const child of [...article.children]) {
    const box = child.getBoundingClientRect();
    if (box.bottom <= limit + 0.5) continue;
    const alone = firstOnPage && child === article.firstElementChild;
    if (child.tagName === 'TABLE') {
      const rows = [...child.rows];
      const at = rows.findIndex((r) => r.getBoundingClientRect().bottom > limit + 0.5);
      if (at > 0 || (alone && at === 0 && rows.length > 1)) {
        const cut = Math.max(at, 1);
        const rest = child.cloneNode(false);
        for (const part of child.children) {
          if (part.tagName === 'COLGROUP') rest.append(part.cloneNode(true));
        }
        const body = rows[cut].parentNode.cloneNode(false);
        rest.append(body);
        for (const row of rows.slice(cut)) body.append(row);
        child.after(rest);
        return rest;
      }
    } else if (box.top < limit && /^(?:P|H[1-6]|LI)$/.test(child.tagName)) {
      const at = firstLineBelow(child, limit);
      if (at) {
        const rest = splitBlockAt(child, at[0], at[1]);
        if (child.textContent.trim()) {
          child.after(rest);
          return rest;
        }
        // Nothing of it fits: put it back whole on the next page.
        while (rest.firstChild) child.append(rest.firstChild);
        child.normalize();
      }
    }
    if (alone) {
      // Taller than a page and not divisible: it stays, what follows moves on.
      return child.nextElementSibling;
    }
    return child;
  }
  return null;
}

/**
 * Splits every page of the laid-out wrapper that is taller than its page
 * size; `chrome` dresses each page before it is measured. Answers the
 * number of pages.
 * @param {HTMLElement} wrapper the library's `.docx-wrapper`
 */
export function paginate(wrapper, chrome = null) {
  const sections = [...wrapper.querySelectorAll(':scope > section.docx')];
  let pages = 0;
  let guard = 0;
  for (let section of sections) {
    while (section && guard++ < 20000) {
      chrome?.dress(section);
      pages += 1;
      const limit = contentLimit(section);
      const articles = [...section.querySelectorAll(':scope > article')];
      let start = null;
      let where = null;
      for (let i = 0; i < articles.length && !start; i++) {
        const at = breakPoint(articles[i], limit, i === 0);
        if (at) {
          start = at;
          where = i;
        }
      }
      if (!start) break;
      const next = section.cloneNode(false);
      const header = section.querySelector(':scope > header');
      const footer = section.querySelector(':scope > footer');
      if (header) next.append(header.cloneNode(true));
      const article = articles[where].cloneNode(false);
      next.append(article);
      moveFrom(start, article);
      // The rest of the page's content (later sections, notes) follows.
      let after = articles[where].nextSibling;
      while (after && after !== footer) {
        const n = after.nextSibling;
        next.append(after);
        after = n;
      }
      if (footer) next.append(footer.cloneNode(true));
      section.after(next);
      section = next;
    }
  }
  return pages;
}

// Stand-ins for the page-number fields, replaced page by page after the
// split: one private-use character for each field and number format.
const MARK_BASE = 0xe0a0;
const FIELDS = ['PAGE', 'NUMPAGES', 'SECTIONPAGES'];
// The formats of the \* switch; the first, none, is the section's own for PAGE and digits for the counts.
const SWITCHES = [null, ['Arabic', 'decimal'], ['roman', 'lowerRoman'], ['ROMAN', 'upperRoman'], ['alphabetic', 'lowerLetter'], ['ALPHABETIC', 'upperLetter']];
const MARKS = new RegExp(`[\\u${MARK_BASE.toString(16)}-\\u${(MARK_BASE + FIELDS.length * 16 - 1).toString(16)}]`, 'g');

function fieldMark(instruction) {
  const m = /^\s*(PAGE|NUMPAGES|SECTIONPAGES)\b(.*)$/is.exec(instruction);
  if (!m) return null;
  const kind = FIELDS.indexOf(m[1].toUpperCase());
  const format = /\\\*\s*(\w+)/.exec(m[2])?.[1];
  const at = Math.max(0, SWITCHES.findIndex((f) => f && f[0] === format));
  return String.fromCharCode(MARK_BASE + kind * 16 + at);
}

function markFieldsIn(el) {
  if (!el?.children) return;
  let instr = null; // the instruction being read, between begin and separate
  let mark = null; // set while the cached result of a page field is skipped
  const out = [];
  for (const c of el.children) {
    if (c.type === 'simpleField') {
      const m = fieldMark(c.instruction || '');
      if (m) out.push({ type: 'run', children: [{ type: 'text', text: m }] });
      continue;
    }
    if (c.type === 'run' && c.children?.some((k) => k.type === 'complexField' || k.type === 'instruction')) {
      const kept = [];
      let placed = null;
      for (const k of c.children) {
        if (k.type === 'complexField' && k.charType === 'begin') instr = '';
        else if (k.type === 'instruction' && instr !== null) instr += k.text || '';
        else if (k.type === 'complexField' && (k.charType === 'separate' || k.charType === 'end')) {
          if (instr !== null) {
            mark = fieldMark(instr);
            if (mark) placed = mark;
            instr = null;
          }
          if (k.charType === 'end') mark = null;
        } else if (!(mark && k.type === 'text')) kept.push(k);
      }
      out.push({ ...c, children: kept });
      // The library draws nothing of a run that carries field characters.
      if (placed) out.push({ type: 'run', children: [{ type: 'text', text: placed }] });
      continue;
    }
    if (mark && c.type === 'run') {
      out.push({ ...c, children: (c.children || []).filter((k) => k.type !== 'text') });
      continue;
    }
    out.push(c);
    markFieldsIn(c);
  }
  el.children = out;
}

/** Marks the page-number fields of the body, headers and footers for `numberPages`. */
export function markPageFields(document) {
  markFieldsIn(document?.documentPart?.body);
  for (const part of document?.parts || []) {
    if (/^(?:header|footer)$/.test(part.rootElement?.type)) markFieldsIn(part.rootElement);
  }
}

/**
 * Writes each page's number, the page count and the section's page count
 * where the fields stand, from what `PageChrome.dress` noted on each page.
 */
export function numberPages(wrapper) {
  const pages = [...wrapper.querySelectorAll(':scope > section.docx')];
  const perSection = new Map();
  for (const p of pages) perSection.set(p.dataset.section, (perSection.get(p.dataset.section) || 0) + 1);
  pages.forEach((page, i) => {
    const walker = page.ownerDocument.createTreeWalker(page, NodeFilter.SHOW_TEXT);
    const number = Number(page.dataset.pageNumber) || i + 1;
    const counts = [number, pages.length, perSection.get(page.dataset.section) || pages.length];
    while (walker.nextNode()) {
      const t = walker.currentNode;
      if (t.data.search(MARKS) < 0) continue;
      t.data = t.data.replace(MARKS, (c) => {
        const code = c.charCodeAt(0) - MARK_BASE;
        const kind = Math.floor(code / 16);
        const format = SWITCHES[code % 16]?.[1] ?? (kind === 0 ? page.dataset.pageFormat : 'decimal');
        return formatPageNumber(counts[kind], format);
      });
    }
  });
}
