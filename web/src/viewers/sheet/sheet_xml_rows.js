// The rows of a worksheet part read straight from its text. The library's
// reader sends every tag of sheetData through a general XML parser and a
// chain of per-element handlers, most of its load time on a large sheet;
// this scan gives the very row and cell records those handlers build
// (before styles and shared strings are looked up) for the forms that
// writers put there. Any other form answers null, and the whole part goes
// through the library's reader as before.

const SHEET_DATA_OPEN = '<sheetData';
const SHEET_DATA_CLOSE = '</sheetData>';
const NAME = /^[A-Za-z_][\w.:-]*$/;
const BAD_VALUE = /[<\t\n]/;
const ENTITY = /&(?:(lt|gt|amp|quot|apos)|#([0-9]+)|#x([0-9a-fA-F]+));/g;
const NAMED = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };
// an ampersand that starts no entity the XML parser knows, or a character it refuses
const BAD_ENTITY = /&(?!(?:lt|gt|amp|quot|apos|#[0-9]+|#x[0-9a-fA-F]+);)/;
const BAD_CHAR = /[\x00-\x08\x0B\x0C\x0E-\x1F\uFFFE\uFFFF]/;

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

function validChar(code) {
  return code === 0x9 || code === 0xA || code === 0xD || (code >= 0x20 && code <= 0xD7FF) || (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

/** Text with the entities of XML decoded, as the XML parser hands it on. */
function decode(text) {
  if (!text.includes('&')) return text;
  return text.replace(ENTITY, (_, named, dec, hex) => {
    if (named) return NAMED[named];
    const code = dec ? parseInt(dec, 10) : parseInt(hex, 16);
    if (!validChar(code)) throw new Unknown();
    return String.fromCodePoint(code);
  });
}

// the library's own second decoding of the text of a formula result or a str cell
function libraryXmlDecode(text) {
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

const parseBoolean = (v) => v === 'true' || v === '1';

class Scanner {
  constructor(text, from, to) {
    this.s = text;
    this.i = from;
    this.to = to;
    this.names = [];
    this.values = [];
    this.count = 0;
  }

  /**
   * Reads the attributes of the tag whose name ends at this.i into
   * this.names and this.values (kept from tag to tag: a cell's record is
   * all that a cell should cost); answers whether the tag closes itself.
   */
  tag() {
    const { s, names, values } = this;
    let i = this.i;
    let n = 0;
    for (;;) {
      let c = s.charCodeAt(i);
      const before = i;
      while (c === 0x20 || c === 0x09 || c === 0x0A) c = s.charCodeAt((i += 1));
      if (c === 0x3E || (c === 0x2F && s.charCodeAt(i + 1) === 0x3E)) {
        this.i = c === 0x3E ? i + 1 : i + 2;
        this.count = n;
        return c === 0x2F;
      }
      const eq = s.indexOf('=', i);
      const quote = s.charCodeAt(eq + 1);
      if (i === before || eq < 0 || (quote !== 0x22 && quote !== 0x27)) throw new Unknown();
      const end = s.indexOf(quote === 0x22 ? '"' : "'", eq + 2);
      if (end < 0) throw new Unknown();
      const name = s.slice(i, eq);
      const value = s.slice(eq + 2, end);
      // a value with a tab or line break would be normalized by the XML parser
      if (!NAME.test(name) || BAD_VALUE.test(value)) throw new Unknown();
      names[n] = name;
      values[n] = decode(value);
      n += 1;
      i = end + 1;
    }
  }

  /** The value of the attribute `name` of the last tag read. */
  attr(name) {
    for (let k = 0; k < this.count; k += 1) if (this.names[k] === name) return this.values[k];
    return undefined;
  }

  /**
   * The element that starts or ends at the next '<', after text that is
   * skipped: one of the names below, plus CLOSE for an end tag. Names are
   * compared in place, so that the millions of tags of a sheet make no strings.
   */
  next() {
    const { s } = this;
    const at = s.indexOf('<', this.i);
    if (at < 0 || at >= this.to) throw new Unknown();
    if (s.charCodeAt(at + 1) === 0x2F) {
      const end = s.indexOf('>', at);
      if (end < 0) throw new Unknown();
      let last = end;
      while (last > at + 2 && s.charCodeAt(last - 1) <= 0x20) last -= 1;
      this.i = end + 1;
      return this.nameAt(at + 2, last) + CLOSE;
    }
    // the name ends at white space, '/' or '>'
    let end = at + 1;
    for (let c = s.charCodeAt(end); end < this.to && c !== 0x3E && c !== 0x2F && c > 0x20; c = s.charCodeAt(end)) end += 1;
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

  /** The text up to the end tag of `name`, which must come next. */
  textUntil(name) {
    const { s } = this;
    const at = s.indexOf('<', this.i);
    if (at < 0 || s.charCodeAt(at + 1) !== 0x2F) throw new Unknown();
    const text = s.slice(this.i, at);
    this.i = at;
    if (this.next() !== name + CLOSE) throw new Unknown();
    return text === '' ? undefined : decode(text);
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
    const spans = this.attr('spans');
    const span = spans ? spans.split(':').map((v) => parseInt(v, 10)) : [undefined, undefined];
    const model = { number: parseInt(this.attr('r'), 10), min: span[0], max: span[1], cells: [] };
    const style = this.attr('s');
    if (style) model.styleId = parseInt(style, 10);
    if (parseBoolean(this.attr('hidden'))) model.hidden = true;
    if (parseBoolean(this.attr('bestFit'))) model.bestFit = true;
    const height = this.attr('ht');
    if (height) model.height = parseFloat(height);
    const outline = this.attr('outlineLevel');
    if (outline) model.outlineLevel = parseInt(outline, 10);
    if (parseBoolean(this.attr('collapsed'))) model.collapsed = true;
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
    const model = { address: this.attr('r') };
    const t = this.attr('t');
    const style = this.attr('s');
    if (style) model.styleId = parseInt(style, 10);
    if (empty) return closeCell(model, t);
    for (let name = this.next(); name !== C + CLOSE; name = this.next()) {
      if (name === V || name === T) {
        const text = this.tag() ? undefined : this.textUntil(name);
        if (text !== undefined) model.value = model.value ? model.value + text : text;
      } else if (name === F) {
        const self = this.tag();
        model.si = this.attr('si');
        model.shareType = this.attr('t');
        model.ref = this.attr('ref');
        const text = self ? undefined : this.textUntil(F);
        if (text !== undefined) model.formula = model.formula ? model.formula + text : text;
      } else if (name === IS) {
        this.tag();
      } else if (name !== IS + CLOSE) {
        throw new Unknown();
      }
    }
    return closeCell(model, t);
  }
}

// the library's first guess at a cell's type once its element ends
function closeCell(model, t) {
  if (model.formula || model.shareType) {
    model.type = 6;
    if (model.value) {
      if (t === 'str') model.result = libraryXmlDecode(model.value);
      else if (t === 'b') model.result = parseInt(model.value, 10) !== 0;
      else if (t === 'e') model.result = { error: model.value };
      else model.result = parseFloat(model.value);
      model.value = undefined;
    }
  } else if (model.value !== undefined) {
    switch (t) {
      case 's':
        model.type = 3;
        model.value = parseInt(model.value, 10);
        break;
      case 'str':
        model.type = 3;
        model.value = libraryXmlDecode(model.value);
        break;
      case 'inlineStr':
        model.type = 3;
        break;
      case 'b':
        model.type = 9;
        model.value = parseInt(model.value, 10) !== 0;
        break;
      case 'e':
        model.type = 10;
        model.value = { error: model.value };
        break;
      default:
        model.type = 2;
        model.value = parseFloat(model.value);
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
  if (start < 0 || text.indexOf(SHEET_DATA_OPEN, start + 1) >= 0) return null;
  const after = text[start + SHEET_DATA_OPEN.length];
  if (after !== '>' && !/\s/.test(after)) return null;
  const close = text.indexOf(SHEET_DATA_CLOSE, start);
  if (close < 0 || text.indexOf(SHEET_DATA_CLOSE, close + 1) >= 0) return null;
  // comments and CDATA could hide or fake the tags looked for
  if (text.includes('<!--') || text.includes('<![CDATA[')) return null;
  const data = text.slice(start, close);
  if (BAD_CHAR.test(data) || BAD_ENTITY.test(data) || data.includes('\r')) return null;
  const scanner = new Scanner(text, start + SHEET_DATA_OPEN.length, close + SHEET_DATA_CLOSE.length);
  try {
    if (scanner.tag()) return null;
    const rows = scanner.rows();
    if (scanner.i !== close + SHEET_DATA_CLOSE.length) return null;
    return { rows, rest: `${text.slice(0, start)}<sheetData/>${text.slice(scanner.i)}` };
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
