// content.xml of an OpenDocument package written straight from the model's
// rows, in one pass, instead of writing the workbook as XLSX, reading that
// back with SheetJS and running SheetJS's OpenDocument writer over it. The
// result is the same text the longer road gives: every cell is taken as
// SheetJS would read it from the model's XLSX, and written as SheetJS's
// writer and our mends (ods_write.js) write it. What is not cells (columns,
// merges, links, names, sheet settings) still comes from SheetJS reading an
// XLSX of the workbook without its rows, so that its quirks stay the same.
//
// Forms not written here send the workbook down the longer road: array
// formulas without their range, notes that widen a sheet, formula results
// or texts of a kind the model's XLSX writer does not write itself, formats
// SheetJS only learns while it reads cells, and sheets whose extent the
// XLSX does not record.
import * as XLSX from '@e965/xlsx';
import { deflatingPart, zipPackage } from './zip_write.js';
import { BOOLEAN, DATE, ERROR, FORMULA, HYPERLINK, MERGE, NULL, NUMBER, RICH_TEXT, STRING } from './value_types.js';
import { dateToExcel, shareEmptyStyles } from './xlsx_write.js';
import { COLLAPSE, contentOfFlat, keepLeftOut, mendContent, mendFormula, namesBlock, numberStyleXml, onTheMillisecond, openingSheet, partsBesideContent, quoteDateLiterals, utf8Chunks } from './ods_write.js';

class Declined extends Error {}
const decline = (why) => {
  throw new Declined(why);
};

// --- the model's XLSX writer: what it writes for a text ---

const DROPPED = /[\x7F\x00-\x08\x0B-\x0C\x0E-\x1F]/g;

// --- SheetJS's reader: what it makes of that text again ---

const ENTITIES = { '&quot;': '"', '&apos;': "'", '&gt;': '>', '&lt;': '<', '&amp;': '&' };
const ENTITY = /&(?:quot|apos|gt|lt|amp|#x?([\da-fA-F]+));/gi;
const CODE = /_x([\da-fA-F]{4})_/gi;
const unescapeRead = (s, crlf) => {
  const out = s.replace(ENTITY, (m, n) => ENTITIES[m] || String.fromCharCode(parseInt(n, m.indexOf('x') > -1 ? 16 : 10)) || m)
    .replace(CODE, (m, c) => String.fromCharCode(parseInt(c, 16)));
  return crlf ? out.replace(/\r\n/g, '\n') : out;
};
const PLAIN = /[<>&'"\x00-\x1F\x7F_]/;
const ESCAPES = { '"': '&quot;', '&': '&amp;', "'": '&apos;', '<': '&lt;', '>': '&gt;', '\r': '&#13;' };
const xmlOf = (s) => s.replace(/[<>&'"\r]/g, (c) => ESCAPES[c]).replace(DROPPED, '');
// (in a shared text, the underscore of an escape-like sequence as an escape)
const sharedXmlOf = (s) => xmlOf(s).replace(/_x(?=[0-9A-Fa-f]{4}_)/g, '_x005F_x');

/** A text as written into the model's XLSX and read back once (twice: a formula's text result). */
function readBack(value, { crlf = false, twice = false } = {}) {
  const text = String(value);
  if (!PLAIN.test(text)) return text;
  const once = unescapeRead(xmlOf(text), crlf && !twice);
  return twice ? unescapeRead(once, crlf) : once;
}

const RBERR = { '#NULL!': 0x00, '#DIV/0!': 0x07, '#VALUE!': 0x0f, '#REF!': 0x17, '#NAME?': 0x1d, '#NUM!': 0x24, '#N/A': 0x2a, '#GETTING_DATA': 0x2b, '#WAITING!': 0xff };
const BERR = Object.fromEntries(Object.entries(RBERR).map(([k, v]) => [v, k]));

const CREF = /(^|[^._A-Z0-9])([$]?)([A-Z]{1,2}|[A-W][A-Z]{2}|X[A-E][A-Z]|XF[A-D])([$]?)(10[0-3]\d{4}|104[0-7]\d{3}|1048[0-4]\d{2}|10485[0-6]\d|104857[0-6]|[1-9]\d{0,5})(?![_.(A-Za-z0-9])/g;

const decodeCol = (s) => {
  let n = 0;
  for (let i = 0; i < s.length; i += 1) n = 26 * n + s.charCodeAt(i) - 64;
  return n - 1;
};
const encodeCol = (c) => {
  let s = '';
  for (let n = c + 1; n; n = Math.floor((n - 1) / 26)) s = String.fromCharCode(((n - 1) % 26) + 65) + s;
  return s;
};
function colOf(address) {
  let c = 0;
  for (let i = 0; i < address.length; i += 1) {
    const cc = address.charCodeAt(i) - 64;
    if (cc < 1 || cc > 26) break;
    c = 26 * c + cc;
  }
  return c - 1;
}
function decodeCell(address) {
  let i = 0;
  let c = 0;
  for (; i < address.length; i += 1) {
    const cc = address.charCodeAt(i) - 64;
    if (cc < 1 || cc > 26) break;
    c = 26 * c + cc;
  }
  return { r: parseInt(address.slice(i), 10) - 1, c: c - 1 };
}

/** A shared formula of the master at `from` as the reader writes it out for the cell at `to`. */
function shiftFormula(f, from, to) {
  const s = decodeCell(from);
  const t = decodeCell(to);
  const dr = t.r - s.r;
  const dc = t.c - s.c;
  return f.replace(CREF, (_, pre, cAbs, col, rAbs, row) => pre + (cAbs === '$' ? cAbs + col : encodeCol(decodeCol(col) + dc)) + (rAbs === '$' ? rAbs + row : String(parseInt(row, 10) + dr)));
}

const xmlBool = (v) => v === true || v === 1 || v === '1' || v === 'true';

/** The text of a shared string of the model, as the reader gives it back. */
function sharedText(value) {
  // (a plain text, most cells' own: as it is)
  if (typeof value === 'string' && !PLAIN.test(value)) return value;
  const runs = value && typeof value === 'object' && value.richText ? value.richText.map((r) => r.text) : [value];
  const text = runs.join('');
  if (!PLAIN.test(text)) return text;
  // each run written on its own, the runs read as one
  return unescapeRead(runs.map((t) => sharedXmlOf(t === undefined || t === null ? '' : String(t))).join(''), true);
}

function resultOf(r) {
  if (r === null || r === undefined) return NULL;
  if (typeof r === 'string' || r instanceof String) return STRING;
  if (typeof r === 'number') return NUMBER;
  if (typeof r === 'boolean') return BOOLEAN;
  if (r instanceof Date) return DATE;
  if (r.error) return ERROR;
  return decline('a formula result of another kind');
}

/**
 * One prepared cell of the model as SheetJS reads it from the model's XLSX:
 * {t, v, w, z, f}, or null where the XLSX holds no cell.
 */
function readCell(cm, r, c, sheet, book) {
  let type = null; // the cell's t attribute
  let v; // its <v>, as read
  let f;
  const p = {};
  switch (cm.type) {
    case NULL:
      if (!cm.styleId) return null;
      break;
    case MERGE:
      break;
    case NUMBER:
      v = cm.value;
      if (typeof v !== 'number') decline('a number that is not one');
      break;
    case BOOLEAN:
      type = 'b';
      v = !!cm.value;
      break;
    case ERROR:
      type = 'e';
      v = xmlOf(String(cm.value.error)) === '' ? undefined : readBack(cm.value.error);
      break;
    case STRING:
    case RICH_TEXT:
    case HYPERLINK:
      if (cm.ssId === undefined) decline('a text outside the shared strings');
      type = 's';
      v = sharedText(cm.type === HYPERLINK ? cm.text : cm.value);
      break;
    case DATE:
      v = dateToExcel(cm.value, cm.date1904);
      break;
    case FORMULA: {
      const array = cm.shareType === 'array';
      const shared = !array && (cm.shareType === 'shared' || cm.si !== undefined);
      if (cm.formula !== undefined && xmlOf(String(cm.formula)) !== '') {
        const text = readBack(cm.formula);
        f = readBack(cm.formula, { crlf: true }).replace(/_xlfn\./g, '');
        if (array) {
          // (a range the reader cannot take makes it fail)
          if (cm.ref === undefined) decline('an array formula without its range');
          p.F = xmlOf(String(cm.ref));
          if (p.F.includes(':')) sheet.arrays.push([XLSX.utils.decode_range(p.F), p.F]);
        } else if (shared) sheet.sharedf.set(String(parseInt(cm.si, 10)), [text.replace(/_xlfn\./g, ''), cm.address]);
      } else if (shared) {
        const master = sheet.sharedf.get(String(cm.si));
        if (master) f = shiftFormula(master[0], master[1], cm.address);
      }
      const r = cm.result;
      switch (resultOf(r)) {
        case NULL: break;
        case STRING:
          type = 'str';
          v = xmlOf(String(r)) === '' ? undefined : readBack(r, { crlf: true, twice: true });
          break;
        case NUMBER: v = r; break;
        case BOOLEAN: type = 'b'; v = !!r; break;
        case ERROR: type = 'e'; v = xmlOf(String(r.error)) === '' ? undefined : readBack(r.error); break;
        case DATE: v = dateToExcel(r, cm.date1904); break;
        default: decline('a formula result of another kind');
      }
      break;
    }
    default:
      // a type the model's writer writes as an empty cell
      break;
  }
  if (f !== undefined) p.f = f;
  for (const [range, ref] of sheet.arrays) {
    if (r >= range.s.r && r <= range.e.r && c >= range.s.c && c <= range.e.c) p.F = ref;
  }
  if (type === null && v === undefined) {
    // (a formula without a result is read as 0, which the reader then takes for an empty value)
    if (f || p.F) p.v = 0;
    p.t = 'z';
  } else {
    p.t = type || 'n';
    switch (p.t) {
      case 'n':
        // (a number read back from its text: itself, but for -0)
        if (typeof v === 'number') p.v = v === 0 ? 0 : v;
        else if (v === undefined || v === '') p.t = 'z';
        else p.v = parseFloat(v);
        break;
      case 's': p.v = v; break;
      case 'str': p.t = 's'; p.v = v === undefined ? '' : v; break;
      case 'b': p.v = v; break;
      case 'e': p.w = v; p.v = RBERR[v]; break;
      default: break;
    }
  }
  const fmtid = formatId(cm, book);
  p.z = book.table[fmtid];
  if (p.t === 'z') return p;
  if (book.table[fmtid] == null) decline('a format the reader learns from the cells');
  try {
    if (p.t === 'e') p.w = p.w || BERR[p.v];
    else if (p.t === 'n') {
      if (fmtid === 0) p.w = (p.v | 0) === p.v ? p.v.toString(10) : XLSX.SSF.format('General', p.v);
      else p.w = XLSX.SSF.format(p.z, p.v, book.ssfOptions);
    }
  } catch {
    // the reader keeps such a cell without its text
  }
  return p;
}

// --- SheetJS's OpenDocument writer, reproduced for the cells ---

const ESC = /[&<>'"]/g;
const CTL = /[\u0000-\u0008\u000b-\u001f\uFFFE-\uFFFF]/g;
const OWN_ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', "'": '&apos;', '"': '&quot;' };
const NEEDS_ESC = /[&<>'"\u0000-\u001f\uFFFE\uFFFF]/;
const escapeWrite = (text) => {
  const s = String(text);
  if (!NEEDS_ESC.test(s)) return s;
  return s.replace(ESC, (c) => OWN_ESC[c]).replace(CTL, (c) => `_x${`000${c.charCodeAt(0).toString(16)}`.slice(-4)}_`);
};
// (a carriage return as a reference, where the writer's escape would be read as text)
const escapeText = (text) => {
  const s = String(text);
  if (!NEEDS_ESC.test(s)) return s;
  return s.replace(ESC, (c) => OWN_ESC[c]).replace(CTL, (c) => (c === '\r' ? '&#x0d;' : `_x${`000${c.charCodeAt(0).toString(16)}`.slice(-4)}_`));
};
const SPACE = /[ \t\n]/;
// a tab as a character: LibreOffice reads no tab element in a cell
function textP(text) {
  const esc = escapeText(text);
  if (!SPACE.test(esc)) return esc;
  return esc
    .replace(/ {2,}/g, (m) => `<text:s text:c="${m.length}"/>`)
    .replace(/\t/g, '&#x9;')
    .replace(/\n/g, '</text:p><text:p>')
    .replace(/^ /, '<text:s/>')
    .replace(/ $/, '<text:s/>');
}
const WT = /(^\s|\s$|\n)/;
const WS = /\s/;
const tag = (name, body, attrs = '') => `<${name}${attrs}${body != null ? `${WT.test(body) ? ' xml:space="preserve"' : ''}>${body}</${name}` : '/'}>`;

const unescapeXml = (s) => s.replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
const escapeXml = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
const CREF_ODS = /(^|[^._A-Z0-9])([$]?)([A-Z]{1,2}|[A-W][A-Z]{2}|X[A-E][A-Z]|XF[A-D])([$]?)(10[0-3]\d{4}|104[0-7]\d{3}|1048[0-4]\d{2}|10485[0-6]\d|104857[0-6]|[1-9]\d{0,5})(?![_.(A-Za-z0-9])/g;
const odsFormula = (f) => `of:=${f.replace(CREF_ODS, '$1[.$2$3$4$5]').replace(/\]:\[/g, ':')}`.replace(/;/g, '|').replace(/,/g, ';');
const formulaAttr = (f) => escapeXml(mendFormula(unescapeXml(escapeWrite(odsFormula(f)))));
const ods3D = (r) => r.replace(/!/, '.').replace(/:/, ':.');

const NULL_CELL = '          <table:table-cell />\n';
const COVERED = '          <table:covered-table-cell/>\n';

/** One cell of the body, as the writer writes it; `spans` is the merge's attributes for its first cell. */
function cellXml(cell, address, spans, nfs) {
  if (!cell) return NULL_CELL;
  let formula = cell.f ? formulaAttr(cell.f) : null;
  let matrix = '';
  if (cell.f && cell.F && cell.F.slice(0, address.length) === address) {
    const m = XLSX.utils.decode_range(cell.F);
    matrix = ` table:number-matrix-columns-spanned="${m.e.c - m.s.c + 1}" table:number-matrix-rows-spanned="${m.e.r - m.s.r + 1}"`;
  }
  let rest;
  let text;
  switch (cell.t) {
    case 'b':
      text = cell.v ? 'TRUE' : 'FALSE';
      rest = ` office:value-type="boolean" office:boolean-value="${cell.v ? 'true' : 'false'}"`;
      break;
    case 'n':
      if (!Number.isFinite(cell.v)) {
        if (Number.isNaN(cell.v)) {
          text = '#NUM!';
          formula = 'of:=#NUM!';
        } else {
          text = '#DIV/0!';
          formula = `of:=${cell.v < 0 ? '-' : ''}1/0`;
        }
        rest = ' office:string-value="" office:value-type="string" calcext:value-type="error"';
      } else {
        text = cell.w || String(cell.v || 0);
        rest = ` office:value-type="float" office:value="${cell.v || 0}"`;
      }
      break;
    case 's':
      text = cell.v == null ? '' : cell.v;
      rest = ' office:value-type="string"';
      break;
    case 'z':
      // a note on a cell of no value: the note alone
      if (!cell.c) return NULL_CELL;
      text = '';
      rest = '';
      break;
    default:
      return NULL_CELL;
  }
  let p = textP(text);
  if (cell.l && cell.l.Target) {
    let target = cell.l.Target;
    target = target.charAt(0) === '#' ? `#${ods3D(target.slice(1))}` : target;
    if (target.charAt(0) !== '#' && !target.match(/^\w+:/)) target = `../${target}`;
    p = tag('text:a', p, ` xlink:href="${target.replace(/&/g, '&amp;')}"`);
  }
  const n = nfs.get(cell.z);
  if (n) rest += ` table:style-name="ce${n}"`;
  const attrs = spans + (formula != null ? ` table:formula="${formula}"` : '') + matrix + rest;
  // (the common cell: nothing in its text that asks for kept spaces)
  if (!cell.c && !cell.l && !WS.test(p)) return `          <table:table-cell${attrs}><text:p>${p}</text:p></table:table-cell>\n`;
  let payload = cell.t === 'z' ? '' : tag('text:p', p);
  if (cell.c) {
    let notes = '';
    for (const note of cell.c) notes += `<text:p>${textP(note.t)}</text:p>`;
    payload = tag('office:annotation', notes, cell.c.hidden ? '' : ' office:display="true"') + payload;
  }
  return `          ${tag('table:table-cell', payload, attrs)}\n`;
}

// --- the workbook without its rows, as SheetJS reads it ---

function partBytes(data, base64) {
  if (base64) return Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
  if (typeof data === 'string') return new TextEncoder().encode(data);
  if (data instanceof Uint8Array) return data;
  return new Uint8Array(data);
}

/** The model prepared by its XLSX writer, its rows by sheet name, and SheetJS's reading of the rest. */
async function preparedWorkbook(wb) {
  const base = wb.xlsx;
  const writer = Object.create(base);
  const parts = [];
  const rows = new Map();
  const extents = new Map();
  writer.prepareModel = function prepareModel(model, options) {
    shareEmptyStyles(model.worksheets);
    base.prepareModel.call(this, model, options);
    for (const ws of model.worksheets) {
      rows.set(ws.name, ws.rows || []);
      extents.set(ws.name, ws.dimensions);
      ws.rows = [];
    }
  };
  // the reader gives each text its value from the cells themselves
  writer.addSharedStrings = async function addSharedStrings() {};
  writer.addContentTypes = function addContentTypes(zip, model) {
    zip.append = (data, options) => {
      parts.push({ name: options.name, chunks: [partBytes(data, options.base64)] });
    };
    return base.addContentTypes.call(this, zip, model);
  };
  writer._finalize = async function finalize() {
    return this;
  };
  await writer.writeBuffer();
  const skeleton = XLSX.read(await zipPackage(parts, { compress: false }), { type: 'array', cellStyles: true, cellFormula: true, cellNF: true, sheetStubs: true, dense: true });
  return { rows, extents, skeleton };
}

// --- the columns and rows of the automatic styles ---

function widthToPx(width, mdw) {
  return Math.floor((width + Math.round(128 / mdw) / 256) * mdw);
}
const pxToChar = (px, mdw) => Math.floor(((px - 5) / mdw) * 100 + 0.5) / 100;
const charToWidth = (chr, mdw) => Math.round(((chr * mdw + 5) / mdw) * 256) / 256;

/** Column widths in pixels as the writer works them out again, with the digit width the reader settled on last. */
function columnStyles(sheets) {
  let mdw = null;
  for (const s of sheets) for (const col of s.ws['!cols'] || []) if (col && col.MDW !== undefined) mdw = col.MDW;
  let out = '';
  let index = 0;
  for (const s of sheets) {
    const cols = s.ws['!cols'];
    s.colStyle = [];
    if (!cols) continue;
    for (let c = 0; c < cols.length; c += 1) {
      const col = cols[c];
      if (!col) continue;
      if (col.width == null && col.wpx == null && col.wch == null) continue;
      let { wpx } = col;
      if (col.width) {
        if (mdw === null) decline('widths without a digit width');
        wpx = widthToPx(col.width, mdw);
      } else if (col.wpx) {
        if (mdw === null) decline('widths without a digit width');
        charToWidth(pxToChar(col.wpx, mdw), mdw);
      } else if (typeof col.wch === 'number') {
        if (mdw === null) decline('widths without a digit width');
        wpx = widthToPx(charToWidth(col.wch, mdw), mdw);
      }
      s.colStyle[c] = index;
      out += `  <style:style style:name="co${index}" style:family="table-column">\n   <style:table-column-properties fo:break-before="auto" style:column-width="${wpx}px"/>\n  </style:style>\n`;
      index += 1;
    }
  }
  return out;
}

function rowStyles(sheets) {
  let out = '';
  let index = 0;
  for (const s of sheets) {
    s.rowStyle = new Map();
    s.rowHidden = new Set();
    for (const row of s.rows) {
      if (!row.height && !row.hidden && !row.outlineLevel) continue;
      // a row of no height of its own keeps the sheet's
      const height = row.height ? ` style:row-height="${(parseFloat(String(row.height)) * 96) / 96}px"` : '';
      s.rowStyle.set(row.number - 1, index);
      if (row.hidden) s.rowHidden.add(row.number - 1);
      out += `  <style:style style:name="ro${index}" style:family="table-row">\n   <style:table-row-properties fo:break-before="auto"${height}/>\n  </style:style>\n`;
      index += 1;
    }
  }
  return out;
}

// --- number formats ---

const STAND_IN = '\u2063';

/**
 * The number styles of the formats in `order` (as the writer first meets
 * them), their style numbers, and the automatic styles around them, from
 * SheetJS's writer on a sheet of one cell per format.
 */
function formatStyles(order, own) {
  const stub = XLSX.utils.book_new();
  const data = order.map((z) => [{ t: 'n', v: 0, z }]);
  XLSX.utils.book_append_sheet(stub, { '!data': data, '!ref': order.length ? `A1:A${order.length}` : 'A1' }, 'Sheet1');
  const [head, body] = contentOfFlat(XLSX.write(stub, { type: 'string', bookType: 'fods', cellStyles: true }));
  const nfs = new Map();
  body.split('<table:table-row').slice(1).forEach((row, i) => {
    const m = row.match(/table:style-name="ce(\d+)"/);
    if (m && i < order.length) nfs.set(order[i], m[1]);
  });
  const [mended] = mendContent([head, ''], { Workbook: {} }, { styles: own, hasFormulas: false });
  return { head: mended, nfs };
}

// --- the body ---

function noteInside(s, r, c) {
  if (!s.extent) return false;
  const e = XLSX.utils.decode_range(String(s.extent));
  return r >= e.s.r && r <= e.e.r && c >= e.s.c && c <= e.e.c;
}

const CHUNK_BYTES = 1 << 20;

function mergeLookup(merges, range) {
  const at = new Map();
  merges.forEach((m, i) => {
    const r0 = Math.max(m.s.r, 0);
    const r1 = Math.min(m.e.r, range.e.r);
    const c0 = Math.max(m.s.c, 0);
    const c1 = Math.min(m.e.c, range.e.c);
    for (let r = r0; r <= r1; r += 1) {
      for (let c = c0; c <= c1; c += 1) {
        const key = r * 16384 + c;
        if (!at.has(key)) at.set(key, i);
      }
    }
  });
  return at;
}

/** Names of the workbook by where the mend puts them, and whether the writer's own list ends the body. */
function namesOf(book) {
  const all = (book.Workbook && book.Workbook.Names) || [];
  for (const n of all) if (n && typeof n.Ref !== 'string') decline('a name without a reference');
  return {
    names: all.filter((n) => n && n.Name && n.Ref),
    writerEnds: !!(book.Workbook && book.Workbook.Names) && all.some((n) => n && n.Sheet == null),
  };
}

/**
 * content.xml of the workbook: its head as text and its body as UTF-8
 * chunks of about a megabyte each, and the name of the sheet the package
 * opens on (see openingSheet); null for a workbook whose forms are not
 * all written here (`declined` is told why). `packed`: the whole part
 * deflated as it is written (see zipPackage) in place of head and body.
 * @param {import('exceljs').Workbook} wb
 * @param {{declined?: (why: string) => void, packed?: boolean}} [options]
 * @returns {Promise<{head?: string, body?: Uint8Array[], packed?: object, opensOn: string|null}|null>}
 */
export async function directContent(wb, { declined, packed = false } = {}) {
  try {
    return await writeContent(wb, packed);
  } catch (e) {
    // anything else that fails here is left to the longer road to meet again
    if (declined) declined(e instanceof Declined ? e.message : `a failure: ${e && e.message}`);
    return null;
  }
}

/**
 * The OpenDocument package of the workbook from its rows, or null where the
 * longer road is to be taken.
 * @param {import('exceljs').Workbook} wb
 * @returns {Promise<Uint8Array|null>}
 */
export async function odsBytesOfModel(wb) {
  const content = await directContent(wb, { packed: true });
  if (!content) return null;
  const enc = new TextEncoder();
  return zipPackage([
    { name: 'mimetype', chunks: [enc.encode('application/vnd.oasis.opendocument.spreadsheet')], store: true },
    { name: 'content.xml', packed: content.packed },
    ...(await partsBesideContent(content.opensOn)).map(({ name, bytes }) => ({ name, chunks: [bytes] })),
  ]);
}

/** UTF-8 chunks of about a megabyte, each text encoded as it comes rather than a long text at the end. */
class ByteChunks {
  constructor() {
    this.enc = new TextEncoder();
    this.chunks = [];
    this.buf = new Uint8Array(CHUNK_BYTES);
    this.at = 0;
  }

  write(text) {
    if (this.at + text.length * 3 > this.buf.length) {
      this.flush();
      if (text.length * 3 > this.buf.length) {
        this.chunks.push(this.enc.encode(text));
        return;
      }
    }
    this.at += this.enc.encodeInto(text, this.buf.subarray(this.at)).written;
  }

  /** The chunks filled so far, handed on and no longer kept. */
  take() {
    return this.chunks.splice(0);
  }

  flush() {
    if (this.at) this.chunks.push(this.buf.subarray(0, this.at));
    this.buf = new Uint8Array(CHUNK_BYTES);
    this.at = 0;
  }

  done() {
    this.flush();
    return this.chunks;
  }
}

// whether SheetJS's writer makes a number style of a format, by format
const formatWritten = new Map();

function writesStyle(z) {
  if (!formatWritten.has(z)) formatWritten.set(z, formatStyles([z], []).nfs.has(z));
  return formatWritten.get(z);
}

/** The number of a cell's format in the reader's table, from its style (General where it names none). */
function formatId(cm, book) {
  const xf = cm.styleId ? book.cellXf[cm.styleId] : undefined;
  return xf && xf.numFmtId != null ? xf.numFmtId : 0;
}

// The format of a cell as the reader gives it (see readCell), from its style alone.
function formatOf(cm, book) {
  return book.table[formatId(cm, book)];
}

async function writeContent(wb, packed) {
  const { rows, extents, skeleton } = await preparedWorkbook(wb);
  const wbProps = (skeleton.Workbook && skeleton.Workbook.WBProps) || {};
  const book = {
    cellXf: (skeleton.Styles && skeleton.Styles.CellXf) || [],
    table: skeleton.SSF,
    ssfOptions: { date1904: xmlBool(wbProps.date1904) },
  };
  if (!Array.isArray(book.cellXf) || !book.table) decline('no styles');
  const sheets = skeleton.SheetNames.map((name) => {
    const ws = skeleton.Sheets[name];
    if (!ws || !rows.has(name)) decline('a sheet of another name');
    const sheetRows = rows.get(name);
    if (!ws['!ref'] && sheetRows.length) decline('a sheet without its extent');
    return { name, ws, rows: sheetRows, sharedf: new Map(), arrays: [], extent: extents.get(name) };
  });
  const coStyles = columnStyles(sheets);
  const roStyles = rowStyles(sheets);
  const { names, writerEnds } = namesOf(skeleton);
  const wbSheets = (skeleton.Workbook && skeleton.Workbook.Sheets) || [];

  // formats (as the mend gives them to the writer) in the order the writer
  // first meets them, each with its style number where it makes a style
  const own = [];
  const ownIndex = new Map();
  const formatKey = (z) => {
    if (!ownIndex.has(z)) {
      const xml = numberStyleXml(z, '\u0000');
      ownIndex.set(z, xml ? `"${STAND_IN}${own.push(xml) - 1}"0` : quoteDateLiterals(z));
    }
    return ownIndex.get(z);
  };
  const order = [];
  const nfs = new Map();
  let next = 69;
  const meet = (z) => {
    if (!z || nfs.has(z) || z.toLowerCase() === 'general') return;
    order.push(z);
    nfs.set(z, z.startsWith(`"${STAND_IN}`) || writesStyle(z) ? String(next++) : null);
  };

  // The number styles go before the rows, in the order the rows meet their
  // formats: the formats are met first from the cells' styles, the way the
  // rows are gone through below, and the rows then meet the same ones in
  // the same order, or the workbook is declined.
  // (a cell's format is its style's: worked out once for each style, which
  // keys the formats in the order the rows first meet them)
  const styleFormats = new Map();
  const formatOfStyle = (cm) => {
    const id = cm.styleId || 0;
    let z = styleFormats.get(id);
    if (z === undefined) {
      z = formatOf(cm, book);
      z = typeof z === 'string' ? formatKey(z) : (z ?? null);
      styleFormats.set(id, z);
    }
    return z;
  };
  const general = new Map();
  const unmet = (z) => {
    if (!z || nfs.has(z)) return false;
    if (!general.has(z)) general.set(z, z.toLowerCase() === 'general');
    return !general.get(z);
  };
  const formats = [];
  for (const s of sheets) {
    const range = XLSX.utils.decode_range(s.ws['!ref'] || 'A1');
    const stubs = s.ws['!data'] || [];
    s.byIndex = new Map();
    for (const row of s.rows) s.byIndex.set(row.number - 1, row);
    for (let r = 0; r <= range.e.r; r += 1) {
      const row = s.byIndex.get(r);
      const stubRow = stubs[r];
      if (!row && !stubRow) continue;
      // (most rows meet no format for the first time: then their order does not matter)
      let fresh = !!stubRow;
      for (let i = 0; !fresh && i < row.cells.length; i += 1) {
        const cm = row.cells[i];
        if (cm.type !== NULL || cm.styleId) fresh = unmet(formatOfStyle(cm));
      }
      if (!fresh) continue;
      // the format of each cell by column, null for a cell of none
      formats.length = 0;
      if (row) {
        for (const cm of row.cells) {
          // (no cell of a value of no style)
          if (cm.type === NULL && !cm.styleId) continue;
          formats[colOf(cm.address)] = formatOfStyle(cm);
        }
      }
      if (stubRow) stubRow.forEach((stub, c) => { if (stub && formats[c] === undefined) formats[c] = stub.z ?? null; });
      for (let c = 0; c <= range.e.c; c += 1) meet(formats[c]);
    }
  }
  const styles = formatStyles(order, own);
  for (const z of order) if ((styles.nfs.get(z) || null) !== nfs.get(z)) decline('a format numbered otherwise');
  const { head } = styles;
  const start = head.indexOf(' <office:automatic-styles>\n') + ' <office:automatic-styles>\n'.length;
  const contentHead = head.slice(0, start) + coStyles + roStyles + head.slice(start);
  const seen = new Set();
  let met = 0;
  const meetAgain = (cell) => {
    const { z } = cell;
    if (!z || seen.has(z)) return;
    seen.add(z);
    if (z.toLowerCase() === 'general') return;
    if (order[met] !== z) decline('a format met otherwise');
    met += 1;
  };

  const out = new ByteChunks();
  const part = packed ? deflatingPart() : null;
  if (part) for (const chunk of utf8Chunks([contentHead])) await part.write(chunk);
  let text = '<office:body>\n    <office:spreadsheet>\n';
  if (wbProps.date1904) text += '      <table:calculation-settings table:case-sensitive="false" table:search-criteria-must-apply-to-whole-cell="true" table:use-wildcards="true" table:use-regular-expressions="false" table:automatic-find-labels="false">\n        <table:null-date table:date-value="1904-01-01"/>\n      </table:calculation-settings>\n';
  for (const [index, s] of sheets.entries()) {
    const range = XLSX.utils.decode_range(s.ws['!ref'] || 'A1');
    const stubs = s.ws['!data'] || [];
    // each row let go once written, the model's rows being the writer's own
    // (a save that declines on the way reads the workbook's model again)
    const { byIndex } = s;
    s.byIndex = null;
    s.rows = null;
    rows.delete(s.name);
    // the cells of one row as the reader has them: the row's own, and the
    // reader's stand-ins for links and notes on cells the row does not have
    const rowCells = (r) => {
      const row = byIndex.get(r);
      byIndex.delete(r);
      const stubRow = stubs[r];
      if (!row && !stubRow) return null;
      const cells = [];
      if (row) {
        for (const cm of row.cells) {
          const c = colOf(cm.address);
          const cell = readCell(cm, r, c, s, book);
          if (!cell) continue;
          onTheMillisecond(cell);
          if (typeof cell.z === 'string') cell.z = formatKey(cell.z);
          keepLeftOut(cell);
          cells[c] = cell;
        }
      }
      if (stubRow) {
        stubRow.forEach((stub, c) => {
          if (!stub) return;
          // a note outside the sheet's extent widens it only where the sheet has no cell
          if (stub.c && !noteInside(s, r, c)) decline('a note outside the extent');
          if (cells[c]) {
            if (stub.l) cells[c].l = stub.l;
            if (stub.c) cells[c].c = stub.c;
          } else cells[c] = stub;
        });
      }
      return cells;
    };
    // the cells of rows the writer passes over still name formats in the writer's order
    const meetRow = (cells) => {
      if (!cells) return;
      for (let c = 0; c <= range.e.c; c += 1) if (cells[c]) meetAgain(cells[c]);
    };

    const hidden = wbSheets[index] && wbSheets[index].Hidden;
    text += `      <table:table table:name="${escapeWrite(s.name)}" table:style-name="${hidden ? 'ta_hidden' : 'ta1'}">\n`;
    if (s.ws['!cols']) {
      for (let c = 0; c <= range.e.c; c += 1) {
        const col = s.ws['!cols'][c];
        text += `        <table:table-column${col && col.hidden ? COLLAPSE : ''}${col ? ` table:style-name="co${s.colStyle[c]}"` : ''}></table:table-column>\n`;
      }
    }
    const merges = s.ws['!merges'] || [];
    const mergeAt = merges.length ? mergeLookup(merges, range) : null;
    const rowOpen = (r) => (s.rowStyle.has(r) ? `        <table:table-row table:style-name="ro${s.rowStyle.get(r)}"${s.rowHidden.has(r) ? COLLAPSE : ''}>` : '        <table:table-row>');
    let r = 0;
    for (; r < range.s.r; r += 1) {
      meetRow(rowCells(r));
      text += `${rowOpen(r)}</table:table-row>\n`;
    }
    for (; r <= range.e.r; r += 1) {
      const cells = rowCells(r);
      text += `${rowOpen(r)}\n`;
      let c = 0;
      for (; c < range.s.c; c += 1) {
        if (cells && cells[c]) meetAgain(cells[c]);
        text += NULL_CELL;
      }
      for (; c <= range.e.c; c += 1) {
        const cell = cells && cells[c];
        if (cell) meetAgain(cell);
        let spans = '';
        if (mergeAt) {
          const m = mergeAt.get(r * 16384 + c);
          if (m !== undefined) {
            const mr = merges[m];
            if (mr.s.c !== c || mr.s.r !== r) {
              text += COVERED;
              continue;
            }
            spans = ` table:number-columns-spanned="${mr.e.c - mr.s.c + 1}" table:number-rows-spanned="${mr.e.r - mr.s.r + 1}"`;
          }
        }
        text += cell ? cellXml(cell, cell.F ? encodeCol(c) + (r + 1) : '', spans, nfs) : NULL_CELL;
      }
      text += '        </table:table-row>\n';
      out.write(text);
      text = '';
      if (part) for (const chunk of out.take()) await part.write(chunk);
    }
    if (names.length) text += `      ${namesBlock(names.filter((n) => n.Sheet === index))}</table:table>\n`;
    else text += '      </table:table>\n';
  }
  text += writerEnds ? '      ' : '    ';
  if (names.length) text += namesBlock(names.filter((n) => n.Sheet == null));
  text += '</office:spreadsheet>\n  </office:body>\n';
  if (met !== order.length) decline('a format met otherwise');
  const opensOn = openingSheet(skeleton);
  if (!part) {
    out.write(text);
    return { head: contentHead, body: out.done(), opensOn };
  }
  out.write(`${text}</office:document-content>`);
  for (const chunk of out.done()) await part.write(chunk);
  return { packed: await part.end(), opensOn };
}
