// The rows of a worksheet part read straight from its text. The library's
// reader sends every tag of sheetData through a general XML parser and a
// chain of per-element handlers, most of its load time on a large sheet;
// this scan gives the very row and cell records those handlers build
// (before styles and shared strings are looked up) for the forms that
// writers put there. Any other form answers null, and the whole part goes
// through the library's reader as before.

import { floatAt } from './number_text.js';

const SHEET_DATA_OPEN = '<sheetData';
const SHEET_DATA_CLOSE = '</sheetData>';
const ENTITY = /&(?:(lt|gt|amp|quot|apos)|#([0-9]+)|#x([0-9a-fA-F]+));/g;
const NAMED = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };
// an ampersand that starts no entity the XML parser knows
const BAD_ENTITY = /&(?!(?:lt|gt|amp|quot|apos|#[0-9]+|#x[0-9a-fA-F]+);)/;

class Unknown extends Error {}

// the elements read here; any other name is OTHER
const OTHER = 0;
const SHEET_DATA = 1;
const ROW = 2;
const C = 3;
const V = 4;
const F = 5;
const T = 6;
const IS = 7;
const CLOSE = 16;

// the attributes read here, by slot
const R = 0;
const S = 1;
const TYPE = 2;
const SPANS = 3;
const HIDDEN = 4;
const BEST_FIT = 5;
const HT = 6;
const OUTLINE = 7;
const COLLAPSED = 8;
const SI = 9;
const REF = 10;
const SLOTS = 11;

// the characters of an attribute's name: 1 may start it, 2 may follow
const NAME_CHARS = new Uint8Array(128);
for (let c = 0; c < 128; c += 1) {
  const ch = String.fromCharCode(c);
  if (/[A-Za-z_]/.test(ch)) NAME_CHARS[c] = 1;
  else if (/[0-9.:-]/.test(ch)) NAME_CHARS[c] = 2;
}


function validChar(code) {
  return code === 0x9 || code === 0xA || code === 0xD || (code >= 0x20 && code <= 0xD7FF) || (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

/** Text with the entities of XML decoded, as the XML parser hands it on. */
function decode(text) {
  if (BAD_ENTITY.test(text)) throw new Unknown();
  return text.replace(ENTITY, (_, named, dec, hex) => {
    if (named) return NAMED[named];
    const code = dec ? parseInt(dec, 10) : parseInt(hex, 16);
    if (!validChar(code)) throw new Unknown();
    return String.fromCodePoint(code);
  });
}

// the library's own second decoding of the text of a formula result or a str cell
function libraryXmlDecode(text) {
  if (!text.includes('&')) return text;
  return text.replace(/&([a-z]*);/g, (c) => {
    switch (c) {
      case '&lt;': return '<';
      case '&gt;': return '>';
      case '&amp;': return '&';
      case '&apos;': return "'";
      case '&quot;': return '"';
      default: return c;
    }
  });
}


/** parseInt(s.slice(from, to), 10), without the slice for plain digits. */
function intAt(s, from, to) {
  if (to <= from || to - from > 15) return parseInt(s.slice(from, to), 10);
  let m = 0;
  for (let i = from; i < to; i += 1) {
    const c = s.charCodeAt(i);
    if (c < 0x30 || c > 0x39) return parseInt(s.slice(from, to), 10);
    m = m * 10 + (c - 0x30);
  }
  return m;
}

/** The slot of an attribute's name, or -1 for a name not read. */
function slotOf(s, from, length) {
  switch (length) {
    case 1: {
      const c = s.charCodeAt(from);
      return c === 0x72 ? R : c === 0x73 ? S : c === 0x74 ? TYPE : -1;
    }
    case 2:
      return s.startsWith('ht', from) ? HT : s.startsWith('si', from) ? SI : -1;
    case 3:
      return s.startsWith('ref', from) ? REF : -1;
    case 5:
      return s.startsWith('spans', from) ? SPANS : -1;
    case 6:
      return s.startsWith('hidden', from) ? HIDDEN : -1;
    case 7:
      return s.startsWith('bestFit', from) ? BEST_FIT : -1;
    case 9:
      return s.startsWith('collapsed', from) ? COLLAPSED : -1;
    case 12:
      return s.startsWith('outlineLevel', from) ? OUTLINE : -1;
    default:
      return -1;
  }
}

/**
 * Reads the sheet data a character at a time, each character once, and
 * refuses what the XML parser would read otherwise than plainly: characters
 * it refuses, carriage returns (it turns them into line breaks), ampersands
 * that start no entity, tabs and line breaks in attribute values (it turns
 * them into spaces). Numbers and attributes are read in place, so that the
 * millions of tags and values of a sheet make no strings but the ones kept.
 */
class Scanner {
  constructor(text, from) {
    this.s = text;
    this.i = from;
    // where the last element named by next() starts
    this.at = -1;
    // the attributes of the last tag read, by slot: first one of a name wins
    this.seen = 0;
    this.from = new Int32Array(SLOTS);
    this.to = new Int32Array(SLOTS);
    this.decoded = new Array(SLOTS).fill(undefined);
    // the text read by textUntil
    this.textFrom = 0;
    this.textTo = 0;
    this.textAmp = false;
    // the value of the cell being read: a text of its own, or, while it is
    // one piece without entities, where it lies in the sheet's text
    this.valueFrom = -1;
    this.valueTo = -1;
    this.valueText = undefined;
  }

  /**
   * Reads the attributes of the tag whose name ends at this.i; answers
   * whether the tag closes itself.
   */
  tag() {
    const { s, from, to, decoded } = this;
    const n = s.length;
    let i = this.i;
    this.seen = 0;
    for (;;) {
      let c = s.charCodeAt(i);
      const before = i;
      while (c === 0x20 || c === 0x09 || c === 0x0A) c = s.charCodeAt((i += 1));
      if (c === 0x3E) {
        this.i = i + 1;
        return false;
      }
      if (c === 0x2F && s.charCodeAt(i + 1) === 0x3E) {
        this.i = i + 2;
        return true;
      }
      if (i === before || !(NAME_CHARS[c] === 1)) throw new Unknown();
      const nameAt = i;
      do c = s.charCodeAt((i += 1));
      while (NAME_CHARS[c] > 0);
      const quote = s.charCodeAt(i + 1);
      if (c !== 0x3D || (quote !== 0x22 && quote !== 0x27)) throw new Unknown();
      const slot = slotOf(s, nameAt, i - nameAt);
      const valueAt = i + 2;
      let amp = false;
      // a value with a tab or line break would be normalized by the XML parser
      for (i = valueAt; ; i += 1) {
        if (i >= n) throw new Unknown();
        c = s.charCodeAt(i);
        if (c === quote) break;
        if (c < 0x20 || c === 0x3C || c >= 0xFFFE) throw new Unknown();
        if (c === 0x26) amp = true;
      }
      const value = amp ? decode(s.slice(valueAt, i)) : undefined;
      if (slot >= 0 && !(this.seen & (1 << slot))) {
        this.seen |= 1 << slot;
        from[slot] = valueAt;
        to[slot] = i;
        decoded[slot] = value;
      }
      i += 1;
    }
  }

  has(slot) {
    return (this.seen & (1 << slot)) !== 0;
  }

  /** The value of an attribute of the last tag read, as a text; undefined where the tag has none. */
  text(slot) {
    if (!this.has(slot)) return undefined;
    const value = this.decoded[slot];
    return value !== undefined ? value : this.s.slice(this.from[slot], this.to[slot]);
  }

  /** Whether the attribute is there with a value that is not empty. */
  filled(slot) {
    return this.has(slot) && this.to[slot] > this.from[slot];
  }

  /** parseInt of the attribute's value. */
  int(slot) {
    if (!this.has(slot)) return NaN;
    const value = this.decoded[slot];
    return value !== undefined ? parseInt(value, 10) : intAt(this.s, this.from[slot], this.to[slot]);
  }

  float(slot) {
    const value = this.decoded[slot];
    return value !== undefined ? parseFloat(value) : floatAt(this.s, this.from[slot], this.to[slot]);
  }

  /** The library's reading of a boolean attribute: 'true' or '1'. */
  isTrue(slot) {
    if (!this.has(slot)) return false;
    const value = this.decoded[slot];
    if (value !== undefined) return value === 'true' || value === '1';
    const at = this.from[slot];
    const length = this.to[slot] - at;
    return length === 1 ? this.s.charCodeAt(at) === 0x31 : length === 4 && this.s.startsWith('true', at);
  }

  /** The cell type, without a new string for the types there are. */
  type(slot) {
    if (!this.has(slot) || this.decoded[slot] !== undefined) return this.text(slot);
    const { s } = this;
    const at = this.from[slot];
    const length = this.to[slot] - at;
    const c = s.charCodeAt(at);
    if (length === 1) {
      if (c === 0x73) return 's';
      if (c === 0x6E) return 'n';
      if (c === 0x62) return 'b';
      if (c === 0x65) return 'e';
    } else if (length === 3 && c === 0x73 && s.charCodeAt(at + 1) === 0x74 && s.charCodeAt(at + 2) === 0x72) {
      return 'str';
    } else if (length === 9 && s.startsWith('inlineStr', at)) {
      return 'inlineStr';
    }
    return s.slice(at, this.to[slot]);
  }

  /** The row's spans as the library reads them, [min, max]. */
  spans() {
    if (this.decoded[SPANS] === undefined) {
      const { s } = this;
      const from = this.from[SPANS];
      const to = this.to[SPANS];
      let colon = -1;
      for (let i = from; i < to; i += 1) {
        if (s.charCodeAt(i) !== 0x3A) continue;
        if (colon >= 0) colon = to;
        else colon = i;
      }
      // two plain numbers
      if (colon > from && colon < to - 1) {
        const min = intAt(s, from, colon);
        const max = intAt(s, colon + 1, to);
        if (min === min && max === max) return [min, max];
      }
    }
    return this.text(SPANS).split(':').map((v) => parseInt(v, 10));
  }

  /**
   * Skips text, checked as the rest, to the next '<', and answers the
   * element that starts or ends there: one of the names below, plus CLOSE
   * for an end tag. Names are compared in place.
   */
  next() {
    const { s } = this;
    const n = s.length;
    const from = this.i;
    let i = from;
    let amp = false;
    for (; i < n; i += 1) {
      const c = s.charCodeAt(i);
      if (c === 0x3C) break;
      if (c < 0x20 ? c !== 0x09 && c !== 0x0A : c >= 0xFFFE) throw new Unknown();
      if (c === 0x26) amp = true;
    }
    if (i >= n || (amp && BAD_ENTITY.test(s.slice(from, i)))) throw new Unknown();
    const at = i;
    this.at = at;
    if (s.charCodeAt(at + 1) === 0x2F) {
      // the name, then white space up to '>'
      let end = at + 2;
      let c = s.charCodeAt(end);
      while (c > 0x20 && c !== 0x3E) c = s.charCodeAt((end += 1));
      const nameEnd = end;
      while (c === 0x20 || c === 0x09 || c === 0x0A) c = s.charCodeAt((end += 1));
      if (c !== 0x3E) throw new Unknown();
      this.i = end + 1;
      return this.nameAt(at + 2, nameEnd) + CLOSE;
    }
    // the name ends at white space, '/' or '>'
    let end = at + 1;
    for (let c = s.charCodeAt(end); end < n && c !== 0x3E && c !== 0x2F && c > 0x20; c = s.charCodeAt(end)) end += 1;
    this.i = end;
    return this.nameAt(at + 1, end);
  }

  nameAt(from, to) {
    const { s } = this;
    const c = s.charCodeAt(from);
    switch (to - from) {
      case 1:
        return c === 0x63 ? C : c === 0x76 ? V : c === 0x66 ? F : c === 0x74 ? T : OTHER;
      case 2:
        return c === 0x69 && s.charCodeAt(from + 1) === 0x73 ? IS : OTHER;
      case 3:
        return s.startsWith('row', from) ? ROW : OTHER;
      case 9:
        return s.startsWith('sheetData', from) ? SHEET_DATA : OTHER;
      default:
        return OTHER;
    }
  }

  /** Reads the text up to the end tag of `name`, which must come next, into textFrom, textTo and textAmp. */
  textUntil(name) {
    const { s } = this;
    const n = s.length;
    let i = this.i;
    let amp = false;
    for (; i < n; i += 1) {
      const c = s.charCodeAt(i);
      if (c === 0x3C) break;
      if (c < 0x20 ? c !== 0x09 && c !== 0x0A : c >= 0xFFFE) throw new Unknown();
      if (c === 0x26) amp = true;
    }
    if (i >= n || s.charCodeAt(i + 1) !== 0x2F) throw new Unknown();
    this.textFrom = this.i;
    this.textTo = i;
    this.textAmp = amp;
    this.i = i;
    if (this.next() !== name + CLOSE) throw new Unknown();
  }

  /** The text last read by textUntil, decoded; undefined when it is empty. */
  textRead() {
    if (this.textTo === this.textFrom) return undefined;
    const raw = this.s.slice(this.textFrom, this.textTo);
    return this.textAmp ? decode(raw) : raw;
  }

  rows() {
    const rows = [];
    for (;;) {
      const name = this.next();
      if (name === SHEET_DATA + CLOSE) return rows;
      if (name !== ROW) throw new Unknown();
      rows.push(this.row());
    }
  }

  row() {
    const empty = this.tag();
    const span = this.filled(SPANS) ? this.spans() : [undefined, undefined];
    const model = { number: this.int(R), min: span[0], max: span[1], cells: [] };
    if (this.filled(S)) model.styleId = this.int(S);
    if (this.isTrue(HIDDEN)) model.hidden = true;
    if (this.isTrue(BEST_FIT)) model.bestFit = true;
    if (this.filled(HT)) model.height = this.float(HT);
    if (this.filled(OUTLINE)) model.outlineLevel = this.int(OUTLINE);
    if (this.isTrue(COLLAPSED)) model.collapsed = true;
    if (empty) return model;
    for (;;) {
      const name = this.next();
      if (name === ROW + CLOSE) return model;
      if (name !== C) throw new Unknown();
      model.cells.push(this.cell());
    }
  }

  cell() {
    const empty = this.tag();
    const model = { address: this.text(R) };
    const t = this.type(TYPE);
    if (this.filled(S)) model.styleId = this.int(S);
    this.valueFrom = -1;
    this.valueText = undefined;
    if (!empty) {
      for (let name = this.next(); name !== C + CLOSE; name = this.next()) {
        if (name === V || name === T) {
          if (this.tag()) continue;
          this.textUntil(name);
          if (this.textTo === this.textFrom) continue;
          if (model.value === undefined && !this.textAmp) {
            this.valueFrom = this.textFrom;
            this.valueTo = this.textTo;
          } else {
            this.valueText = (model.value === undefined ? '' : this.valueString()) + this.textRead();
            this.valueFrom = -1;
          }
          // the member where the library puts it; what it holds comes at the cell's end
          model.value = '';
        } else if (name === F) {
          const self = this.tag();
          model.si = this.text(SI);
          model.shareType = this.text(TYPE);
          model.ref = this.text(REF);
          if (self) continue;
          this.textUntil(F);
          const text = this.textRead();
          if (text !== undefined) model.formula = model.formula ? model.formula + text : text;
        } else if (name === IS) {
          this.tag();
        } else if (name !== IS + CLOSE) {
          throw new Unknown();
        }
      }
    }
    return closeCell(model, t, this);
  }

  valueString() {
    return this.valueFrom >= 0 ? this.s.slice(this.valueFrom, this.valueTo) : this.valueText;
  }

  valueFloat() {
    return this.valueFrom >= 0 ? floatAt(this.s, this.valueFrom, this.valueTo) : parseFloat(this.valueText);
  }

  valueInt() {
    return this.valueFrom >= 0 ? intAt(this.s, this.valueFrom, this.valueTo) : parseInt(this.valueText, 10);
  }
}

// the library's first guess at a cell's type once its element ends; `model.value`, when set, stands for the scanner's value
function closeCell(model, t, value) {
  if (model.formula || model.shareType) {
    model.type = 6;
    if (model.value !== undefined) {
      if (t === 'str') model.result = libraryXmlDecode(value.valueString());
      else if (t === 'b') model.result = value.valueInt() !== 0;
      else if (t === 'e') model.result = { error: value.valueString() };
      else model.result = value.valueFloat();
      model.value = undefined;
    }
  } else if (model.value !== undefined) {
    switch (t) {
      case 's':
        model.type = 3;
        model.value = value.valueInt();
        break;
      case 'str':
        model.type = 3;
        model.value = libraryXmlDecode(value.valueString());
        break;
      case 'inlineStr':
        model.type = 3;
        model.value = value.valueString();
        break;
      case 'b':
        model.type = 9;
        model.value = value.valueInt() !== 0;
        break;
      case 'e':
        model.type = 10;
        model.value = { error: value.valueString() };
        break;
      default:
        model.type = 2;
        model.value = value.valueFloat();
        break;
    }
  } else if (model.styleId) {
    model.type = 0;
  } else {
    model.type = 1;
  }
  return model;
}

/**
 * The rows of a worksheet part and the part's text without them, or null
 * when the sheet data holds a form the scan does not read.
 * @param {string} text  the worksheet part
 * @returns {{rows: object[], rest: string}|null}
 */
export function scanSheetRows(text) {
  const start = text.indexOf(SHEET_DATA_OPEN);
  if (start < 0) return null;
  const after = text[start + SHEET_DATA_OPEN.length];
  if (after !== '>' && !/\s/.test(after)) return null;
  // comments and CDATA could hide or fake the tags looked for; in the
  // sheet data, the scan refuses any '<' that starts neither
  const head = text.slice(0, start);
  if (head.includes('<!--') || head.includes('<![CDATA[')) return null;
  const scanner = new Scanner(text, start + SHEET_DATA_OPEN.length);
  try {
    if (scanner.tag()) return null;
    const rows = scanner.rows();
    // the first end of the sheet data, as it is written, and the only one
    const close = scanner.at;
    if (scanner.i !== close + SHEET_DATA_CLOSE.length) return null;
    for (const mark of [SHEET_DATA_OPEN, SHEET_DATA_CLOSE, '<!--', '<![CDATA[']) if (text.indexOf(mark, close + 1) >= 0) return null;
    return { rows, rest: `${head}<sheetData/>${text.slice(scanner.i)}` };
  } catch (e) {
    if (e instanceof Unknown) return null;
    throw e;
  }
}

// the library's test of a number format for a date, and its date of a serial number
function isDateFormat(fmt) {
  if (!fmt) return false;
  return /[ymdhMsb]+/.test(fmt.replace(/\[[^\]]*]/g, '').replace(/"[^"]*"/g, ''));
}
const serialDate = (v, date1904) => new Date(Math.round((v - 25569 + (date1904 ? 1462 : 0)) * 24 * 3600 * 1000));

/**
 * What the library's reader does to the scanned rows of a sheet without
 * hyperlinks and comments once styles and shared strings are read: style
 * records by id (one record per id, shared), texts by index, dates from
 * numbers in date formats, shared formulas tied to their first cell.
 * @param {object[]} rows  from scanSheetRows, changed in place
 * @param {{styleOf: (id: number) => object|null, text: (index: number) => any, date1904: boolean}} book
 */
export function resolveRows(rows, { styleOf, text, date1904 }) {
  const dates = new Map();
  const isDate = (style) => {
    let known = dates.get(style);
    if (known === undefined) dates.set(style, (known = isDateFormat(style.numFmt)));
    return known;
  };
  const masters = {};
  for (const row of rows) {
    row.style = row.styleId ? styleOf(row.styleId) : {};
    if (row.styleId !== undefined) row.styleId = undefined;
    for (const cell of row.cells) {
      const style = cell.styleId && styleOf(cell.styleId);
      if (style) cell.style = style;
      if (cell.styleId !== undefined) cell.styleId = undefined;
      if (cell.type === 3) {
        if (typeof cell.value === 'number') cell.value = text(cell.value);
        if (cell.value.richText) cell.type = 8;
      } else if (cell.type === 2) {
        if (style && isDate(style)) {
          cell.type = 4;
          cell.value = serialDate(cell.value, date1904);
        }
      } else if (cell.type === 6) {
        if (cell.result !== undefined && style && isDate(style)) cell.result = serialDate(cell.result, date1904);
        if (cell.shareType === 'shared') {
          if (cell.ref) {
            masters[cell.si] = cell.address;
          } else {
            cell.sharedFormula = masters[cell.si];
            delete cell.shareType;
          }
          delete cell.si;
        }
      }
    }
  }
}
