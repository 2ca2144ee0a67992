// Each page's header, footer and number as the document's sections ask.
// The layout library picks a header once for each page it makes and the
// height pagination copies it to the pages it splits off, so a title
// page's header ended up on every page, even and odd headers fell on the
// wrong pages and a section without headers of its own showed none. Here
// every page is dressed in turn: its section (marked on each section's
// first block), whether it is the section's first page, and its number
// (restarted and formatted as the section says) choose the header and
// footer, taken from a rendering of every header and footer variant the
// document has.

const SECTION_CLASS = 'orv-sect';

/**
 * The section properties of the parsed document, in order, and each
 * section's first block marked with its index.
 * @param {object} document docx-preview's parsed document
 * @returns {object[]}
 */
export function markSections(document) {
  const body = document?.documentPart?.body;
  if (!body) return [];
  const items = body.children || [];
  const out = [];
  let start = 0;
  const close = (end, props) => {
    const first = items.slice(start, end + 1).find((e) => e?.type === 'paragraph' || e?.type === 'table');
    if (first) first.className = [first.className, SECTION_CLASS, `${SECTION_CLASS}-${out.length}`].filter(Boolean).join(' ');
    out.push(props || {});
    start = end + 1;
  };
  items.forEach((e, i) => {
    if (e?.type === 'paragraph' && e.sectionProps) close(i, e.sectionProps);
  });
  if (start < items.length || !out.length) close(items.length - 1, body.props);
  return out;
}

const KINDS = ['first', 'even', 'default'];

/** Each section's header and footer ids by kind, a section without its own inheriting the previous one's. */
function resolveRefs(sections) {
  let prev = { header: {}, footer: {} };
  return sections.map((s) => {
    const own = { header: { ...prev.header }, footer: { ...prev.footer } };
    for (const [part, refs] of [['header', s.headerRefs], ['footer', s.footerRefs]]) {
      for (const r of refs || []) if (KINDS.includes(r.type) && r.id) own[part][r.type] = r.id;
    }
    prev = own;
    return own;
  });
}

/**
 * Renders every header and footer variant that the pages can need, once
 * each, with the same renderer as the document. Answers null when the
 * library's own choice is right for every page (one section, no title
 * page, no even pages of their own).
 * @param {object} document docx-preview's parsed document
 * @param {object[]} sections from `markSections`
 * @param {(doc: object) => Promise<Node[]>} render the library's renderDocument with the view's options
 * @returns {Promise<{refs: object[], variants: Map<string, {header: Element|null, footer: Element|null}>}|null>}
 */
export async function renderVariants(document, sections, render) {
  const evenAndOdd = !!document?.settingsPart?.settings?.evenAndOddHeaders;
  if (sections.length < 2 && !evenAndOdd && !sections.some((s) => s.titlePage)) return null;
  const refs = resolveRefs(sections);
  const wanted = new Map(); // key → section properties to render it with
  refs.forEach((r, i) => {
    for (const kind of KINDS) {
      const key = variantKey(r, i, kind, sections);
      if (!wanted.has(key)) {
        const props = { ...sections[i], titlePage: false, headerRefs: [], footerRefs: [] };
        if (r.header[kind]) props.headerRefs = [{ id: r.header[kind], type: 'default' }];
        if (r.footer[kind]) props.footerRefs = [{ id: r.footer[kind], type: 'default' }];
        wanted.set(key, props);
      }
    }
  });
  const pageBreak = () => ({ type: 'run', children: [{ type: 'break', break: 'page' }] });
  const list = [...wanted.values()];
  const body = {
    ...document.documentPart.body,
    children: list.map((props) => ({ type: 'paragraph', children: [pageBreak()], sectionProps: props })),
    props: list[list.length - 1],
  };
  const copy = Object.create(document);
  copy.documentPart = Object.create(document.documentPart);
  copy.documentPart.body = body;
  const nodes = await render(copy);
  const pages = nodes.flatMap((n) => (n.querySelectorAll ? [...n.querySelectorAll('section')] : []));
  const variants = new Map();
  [...wanted.keys()].forEach((key, i) => {
    const page = pages[i];
    variants.set(key, {
      header: page?.querySelector(':scope > header') ?? null,
      footer: page?.querySelector(':scope > footer') ?? null,
    });
  });
  return { refs, variants };
}

function variantKey(refs, i, kind, sections) {
  const m = sections[i].pageMargins;
  const margins = m ? [m.top, m.bottom, m.header, m.footer].join() : '';
  return `${refs.header[kind] ?? ''}|${refs.footer[kind] ?? ''}|${margins}`;
}

// Page numbers.

const ROMAN = [[1000, 'm'], [900, 'cm'], [500, 'd'], [400, 'cd'], [100, 'c'], [90, 'xc'], [50, 'l'], [40, 'xl'], [10, 'x'], [9, 'ix'], [5, 'v'], [4, 'iv'], [1, 'i']];
const CJK_DIGITS = '〇一二三四五六七八九';

function roman(n) {
  let out = '';
  for (const [v, s] of ROMAN) for (; n >= v; n -= v) out += s;
  return out;
}

function chineseCounting(n) {
  if (n < 10) return CJK_DIGITS[n];
  if (n < 20) return `十${n % 10 ? CJK_DIGITS[n % 10] : ''}`;
  const units = ['', '十', '百', '千', '萬'];
  const digits = String(n).split('').map(Number);
  let out = '';
  let zero = false;
  digits.forEach((d, i) => {
    const unit = units[digits.length - 1 - i] ?? '';
    if (d === 0) {
      zero = out !== '';
      return;
    }
    if (zero) out += '〇';
    zero = false;
    out += CJK_DIGITS[d] + unit;
  });
  return out;
}

/**
 * A page number in one of the section's number formats; unknown formats
 * and numbers below 1 in formats without them are written in digits.
 */
export function formatPageNumber(n, format) {
  const letters = (base) => {
    const count = Math.floor((n - 1) / 26) + 1;
    return String.fromCharCode(base + ((n - 1) % 26)).repeat(count);
  };
  if (n < 1 && !/^(?:decimal|decimalZero|numberInDash)?$/.test(format || '')) return String(n);
  switch (format) {
    case 'lowerRoman': return roman(n);
    case 'upperRoman': return roman(n).toUpperCase();
    case 'lowerLetter': return letters(97);
    case 'upperLetter': return letters(65);
    case 'decimalZero': return n < 10 ? `0${n}` : String(n);
    case 'numberInDash': return `- ${n} -`;
    case 'decimalFullWidth': return String(n).replace(/\d/g, (d) => String.fromCharCode(0xff10 + Number(d)));
    case 'chineseCounting': case 'taiwaneseCounting': case 'chineseCountingThousand': case 'japaneseCounting':
      return chineseCounting(n);
    case 'ideographDigital': case 'taiwaneseDigital': case 'chineseLegalSimplified':
      return String(n).replace(/\d/g, (d) => CJK_DIGITS[Number(d)]);
    default: return String(n);
  }
}

const sectionOf = (el) => Number(/(?:^|\s)orv-sect-(\d+)(?:\s|$)/.exec(el?.className || '')?.[1] ?? NaN);

/**
 * Dresses the pages one by one, in order, before each is measured: its
 * number, and with variants its header and footer.
 */
export class PageChrome {
  /**
   * @param {object} document docx-preview's parsed document
   * @param {object[]} sections from `markSections`
   * @param {Awaited<ReturnType<typeof renderVariants>>} rendered
   */
  constructor(document, sections, rendered) {
    this.sections = sections;
    this.rendered = rendered;
    this.evenAndOdd = !!document?.settingsPart?.settings?.evenAndOddHeaders;
    this.previous = null;
    this.seen = new Set();
    this.number = 0;
  }

  /** The section at the top of the page: its first block's mark, else where the previous page ended. */
  sectionAtTop(page) {
    const first = page.querySelector(':scope > article')?.firstElementChild;
    const own = sectionOf(first);
    if (Number.isFinite(own)) return own;
    if (!this.previous) return 0;
    const marks = this.previous.querySelectorAll(`:scope > article > .${SECTION_CLASS}`);
    const last = sectionOf(marks[marks.length - 1]);
    return Number.isFinite(last) ? last : Number(this.previous.dataset.section) || 0;
  }

  /** @param {HTMLElement} page a `section.docx` */
  dress(page) {
    const s = Math.min(this.sectionAtTop(page), this.sections.length - 1);
    const props = this.sections[s] || {};
    const first = !this.seen.has(s);
    const start = props.pageNumber?.start;
    this.number = first && Number.isFinite(start) ? start : this.number + 1;
    this.seen.add(s);
    for (const mark of page.querySelectorAll(`:scope > article > .${SECTION_CLASS}`)) this.seen.add(sectionOf(mark));
    page.dataset.section = String(s);
    page.dataset.pageNumber = String(this.number);
    page.dataset.pageFormat = props.pageNumber?.format || 'decimal';
    this.previous = page;
    if (!this.rendered) return;
    const kind = first && props.titlePage ? 'first' : this.evenAndOdd && this.number % 2 === 0 ? 'even' : 'default';
    const variant = this.rendered.variants.get(variantKey(this.rendered.refs[s], s, kind, this.sections));
    if (!variant) return;
    const header = page.querySelector(':scope > header');
    const footer = page.querySelector(':scope > footer');
    header?.remove();
    footer?.remove();
    if (variant.header) page.prepend(variant.header.cloneNode(true));
    if (variant.footer) page.append(variant.footer.cloneNode(true));
  }
}
