// XLSX bytes of the workbook model. The model's writer builds each sheet's
// XML from several small strings per cell and then packs it with a deflate
// in JS: on 100,000 rows most of a save. Here the writer still prepares the
// workbook (style ids, shared strings, merges, hyperlinks, comments) and
// writes every part but the rows, whose XML is written here in the same form
// from the prepared rows, a sheet's rows deflated as they are written, and
// the parts are packed by zipPackage.
import { packedPart, zipPackage } from './zip_write.js';
import { BOOLEAN, DATE, ERROR, FORMULA, HYPERLINK, MERGE, NULL, NUMBER, RICH_TEXT, STRING } from './value_types.js';

class Unwritten extends Error {}

// The characters the model's writer escapes, and those it leaves out; and
// the carriage return, which it leaves as it is and every reader takes for
// a line break, as a reference that reads back as itself.
const ESCAPED_ALL = /[<>&'"\r\x7F\x00-\x08\x0B-\x0C\x0E-\x1F]/g;
const ESCAPED = new RegExp(ESCAPED_ALL.source);
const ESCAPES = { '"': '&quot;', '&': '&amp;', "'": '&apos;', '<': '&lt;', '>': '&gt;', '\r': '&#13;' };
const escapeText = (value) => {
  const text = String(value);
  return ESCAPED.test(text) ? text.replace(ESCAPED_ALL, (c) => ESCAPES[c] || '') : text;
};

// Readers decode _xHHHH_ in the text of a <t> as the character of that
// code. The control characters that XML cannot hold, which the model's
// writer leaves out, are written so (LibreOffice and the model's reader
// decode them; the delete, which XML holds, goes in as itself), and the
// underscore of a text's own such sequence as _x005F_; the model's writer
// writes sequences and returns as they are.
const CONTROLS = '\\x00-\\x08\\x0B\\x0C\\x0E-\\x1F\\x7F';
const CONTROL = new RegExp(`[${CONTROLS}]`, 'g');
const NEEDS_ESCAPE = new RegExp(`[${CONTROLS}]|_x`);
// (an escape written for a control character starts with an underscore too)
const CODE_BEFORE_ESCAPE = new RegExp(`_x(?=[0-9A-Fa-f]{4}(?:_|[${CONTROLS}]))`, 'g');
const CODE = /_x(?=[0-9A-Fa-f]{4}_)/g;
const T_TEXT = /(<t(?:\s[^>]*)?>)([^<]*)(?=<\/t>)/g;
const ESCAPE = /_x([0-9A-Fa-f]{4})_/g;
const DELETE_ESCAPE = '_x007F_';
const hex4 = (c) => c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0');

/**
 * The text of a <t> as the model's writer is to get it, so that readers
 * read it back as itself; with `controls` false, its control characters
 * as the writer leaves them out.
 */
export function escapedText(text, controls = true) {
  if (!NEEDS_ESCAPE.test(text)) return text;
  if (!controls) return text.replace(CODE, '_x005F_x');
  return text.replace(CODE_BEFORE_ESCAPE, '_x005F_x').replace(CONTROL, (c) => `_x${hex4(c)}_`);
}

const escapedRuns = (runs, controls) => (runs.some((run) => typeof run.text === 'string' && NEEDS_ESCAPE.test(run.text))
  ? runs.map((run) => (typeof run.text === 'string' ? { ...run, text: escapedText(run.text, controls) } : run))
  : runs);

/**
 * The texts of the prepared model that the writer puts into a <t>, the
 * shared texts and the notes, escaped (see escapedText); the records of
 * the workbook's own cells are copied, not changed.
 */
function escapeTexts(model, controls) {
  const values = model.sharedStrings ? model.sharedStrings.values : [];
  for (let i = 0; i < values.length; i += 1) {
    const v = values[i];
    if (typeof v === 'string') values[i] = escapedText(v, controls);
    else if (v && Array.isArray(v.richText)) {
      const runs = escapedRuns(v.richText, controls);
      if (runs !== v.richText) values[i] = { ...v, richText: runs };
    }
  }
  for (const ws of model.worksheets) {
    for (const comment of ws.comments || []) {
      const note = comment.note;
      if (note && Array.isArray(note.texts)) {
        const texts = escapedRuns(note.texts, controls);
        if (texts !== note.texts) comment.note = { ...note, texts };
      }
    }
  }
}

/** A part of the model's writer with the returns and deletes of its texts written so that they read back. */
export function mendPartText(xml) {
  let out = xml.includes('\r') ? xml.replace(/\r/g, '&#13;') : xml;
  // (read from the left, as readers do: the escaped underscore of a text's own _x007F_ comes first)
  if (out.includes(DELETE_ESCAPE)) out = out.replace(T_TEXT, (all, open, text) => open + text.replace(ESCAPE, (e, code) => (code === '007F' ? '\x7F' : e)));
  return out;
}

const DAY_MS = 24 * 3600 * 1000;

/**
 * A date's serial, on the millisecond as the model holds dates. The days
 * since 1970 plus the time's fraction, as the model's writer adds them, can
 * fall short by a little, which a reader that cuts off the seconds shows as
 * a second less; the whole milliseconds over a day's give the nearest serial.
 */
export const dateToExcel = (d, date1904) => (d.getTime() + (25569 - (date1904 ? 1462 : 0)) * DAY_MS) / DAY_MS;

function resultType(v) {
  if (v === null || v === undefined) return NULL;
  if (typeof v === 'string' || v instanceof String) return STRING;
  if (typeof v === 'number') return NUMBER;
  if (typeof v === 'boolean') return BOOLEAN;
  if (v instanceof Date) return DATE;
  if (v.error) return ERROR;
  throw new Unwritten();
}

const leaf = (tag, text) => `<${tag}>${escapeText(text)}</${tag}>`;

function formulaXml(cell) {
  let attrs = '';
  if (cell.shareType === 'shared') attrs = ` t="shared" ref="${escapeText(cell.ref || cell.range.range)}" si="${cell.si}"`;
  else if (cell.shareType === 'array') attrs = cell.ref === undefined ? ' t="array"' : ` t="array" ref="${escapeText(cell.ref)}"`;
  else if (cell.si !== undefined) attrs = ` t="shared" si="${cell.si}"`;
  const f = cell.formula === undefined ? `<f${attrs}/>` : `<f${attrs}>${escapeText(cell.formula)}</f>`;
  const r = cell.result;
  switch (resultType(r)) {
    case NULL: return ['', f];
    case STRING: return [' t="str"', f + leaf('v', r)];
    case NUMBER: return ['', f + leaf('v', r)];
    case BOOLEAN: return [' t="b"', f + leaf('v', r ? 1 : 0)];
    case ERROR: return [' t="e"', f + leaf('v', r.error)];
    case DATE: return ['', f + leaf('v', dateToExcel(r, cell.date1904))];
    default: throw new Unwritten();
  }
}

function cellXml(cell) {
  if (cell.type === NULL && !cell.styleId) return '';
  let type = '';
  let body = '';
  switch (cell.type) {
    case NULL:
    case MERGE:
      break;
    case NUMBER:
      body = leaf('v', cell.value);
      break;
    case BOOLEAN:
      type = ' t="b"';
      body = cell.value ? '<v>1</v>' : '<v>0</v>';
      break;
    case ERROR:
      type = ' t="e"';
      body = leaf('v', cell.value.error);
      break;
    case STRING:
    case RICH_TEXT:
    case HYPERLINK:
      // the writer puts every text into the shared strings
      if (cell.ssId === undefined) throw new Unwritten();
      type = ' t="s"';
      body = `<v>${cell.ssId}</v>`;
      break;
    case DATE:
      body = leaf('v', dateToExcel(cell.value, cell.date1904));
      break;
    case FORMULA:
      [type, body] = formulaXml(cell);
      break;
    default:
      // a type the model's writer writes as an empty cell
      break;
  }
  const style = cell.styleId ? ` s="${cell.styleId}"` : '';
  const open = `<c r="${escapeText(cell.address)}"${style}${type}`;
  return body ? `${open}>${body}</c>` : `${open}/>`;
}

function rowXml(row) {
  let open = `<row r="${row.number}"`;
  if (row.height) open += ` ht="${row.height}" customHeight="1"`;
  if (row.hidden) open += ' hidden="1"';
  if (row.min > 0 && row.max > 0 && row.min <= row.max) open += ` spans="${row.min}:${row.max}"`;
  if (row.styleId) open += ` s="${row.styleId}" customFormat="1"`;
  open += ' x14ac:dyDescent="0.25"';
  if (row.outlineLevel) open += ` outlineLevel="${row.outlineLevel}"`;
  if (row.collapsed) open += ' collapsed="1"';
  let cells = '';
  for (const cell of row.cells) cells += cellXml(cell);
  return cells ? `${open}>${cells}</row>` : `${open}/>`;
}

// The writer gives each style object it has seen the id it worked out for
// it; an unstyled cell has an empty style of its own, worked out again for
// every cell. Such cells share one empty style per kind of value (the kind
// picks the number format), which gives them the same ids with one lookup.
export function shareEmptyStyles(worksheets) {
  const empty = new Map();
  const shared = (kind) => {
    if (!empty.has(kind)) empty.set(kind, {});
    return empty.get(kind);
  };
  const isEmpty = (style) => {
    if (!style || typeof style !== 'object') return false;
    for (const key in style) if (Object.hasOwn(style, key)) return false;
    return true;
  };
  for (const ws of worksheets) {
    for (const row of ws.rows || []) {
      if (!row) continue;
      if (isEmpty(row.style)) row.style = shared('row');
      for (const cell of row.cells) {
        // (the writer takes a cell without a style as one with an empty style)
        if (cell.style !== undefined && !isEmpty(cell.style)) continue;
        let kind = cell.type;
        if (kind === FORMULA) {
          try {
            kind = resultType(cell.result);
          } catch {
            continue;
          }
        }
        cell.style = shared(kind);
      }
    }
  }
}

const CHUNK_BYTES = 1 << 20;

/** Whether every cell of the prepared rows is of a kind written here (see cellXml). */
function writable(rows) {
  for (const row of rows) {
    for (const cell of row.cells) {
      if ((cell.type === STRING || cell.type === RICH_TEXT || cell.type === HYPERLINK) && cell.ssId === undefined) return false;
      if (cell.type === FORMULA) {
        try {
          resultType(cell.result);
        } catch {
          return false;
        }
      }
    }
  }
  return true;
}

/**
 * The rows of a prepared sheet as UTF-8 chunks of about 1 MB each, made
 * as they are asked for; each row let go once written, so that the
 * records and their text do not both stay whole.
 */
function* rowsChunks(rows) {
  const enc = new TextEncoder();
  let buf = new Uint8Array(CHUNK_BYTES);
  let at = 0;
  for (let i = 0; i < rows.length; i += 1) {
    const row = rows[i];
    rows[i] = null;
    // each row's text encoded as it comes, rather than joined into a long one first
    const text = rowXml(row);
    if (at + text.length * 3 > buf.length) {
      if (at) yield buf.subarray(0, at);
      buf = new Uint8Array(Math.max(CHUNK_BYTES, text.length * 3));
      at = 0;
    }
    at += enc.encodeInto(text, buf.subarray(at)).written;
  }
  if (at) yield buf.subarray(0, at);
}

const SHEET_DATA = new TextEncoder().encode('<sheetData/>');

/** The chunks of a sheet's part: the part as written without rows, its rows put in place of the empty <sheetData/>. */
function* sheetChunks(name, bytes, rows) {
  const at = indexOfBytes(bytes, SHEET_DATA);
  if (at < 0) throw new Error(`no rows' place in ${name}`);
  const enc = new TextEncoder();
  yield bytes.subarray(0, at);
  yield enc.encode('<sheetData>');
  yield* rowsChunks(rows);
  yield enc.encode('</sheetData>');
  yield bytes.subarray(at + SHEET_DATA.length);
}

function indexOfBytes(hay, needle) {
  const first = needle[0];
  for (let i = hay.indexOf(first); i >= 0 && i <= hay.length - needle.length; i = hay.indexOf(first, i + 1)) {
    let j = 1;
    while (j < needle.length && hay[i + j] === needle[j]) j += 1;
    if (j === needle.length) return i;
  }
  return -1;
}

function partBytes(data, base64) {
  if (base64) return Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
  if (typeof data === 'string') return new TextEncoder().encode(mendPartText(data));
  if (data instanceof Uint8Array) return data;
  return new Uint8Array(data);
}

/**
 * The parts of the workbook's XLSX package, in the writer's order, as
 * {name, chunks}; what the model's writer would write, part for part, but
 * for the texts (see escapedText). `controls` false: the control
 * characters of texts left out, as the model's writer leaves them.
 * `packed`: the sheets whose rows are written here come as {name, packed}
 * (see zipPackage), deflated as their rows are written.
 * @param {import('exceljs').Workbook} wb
 * @param {{controls?: boolean, packed?: boolean}} [options]
 */
export async function xlsxParts(wb, { controls = true, packed = false } = {}) {
  const base = wb.xlsx;
  const writer = Object.create(base);
  const parts = [];
  const rowsBySheet = new Map();
  writer.prepareModel = function prepareModel(model, options) {
    shareEmptyStyles(model.worksheets);
    base.prepareModel.call(this, model, options);
    escapeTexts(model, controls);
    for (const ws of model.worksheets) {
      // a cell of a kind not written here: the model writes this sheet
      if (!ws.rows || !ws.rows.length || !writable(ws.rows)) continue;
      rowsBySheet.set(`xl/worksheets/sheet${ws.id}.xml`, ws.rows);
      ws.rows = [];
    }
  };
  // the rows are written as soon as their sheets' parts are, before the
  // larger parts that follow
  writer.addWorksheets = async function addWorksheets(zip, model) {
    await base.addWorksheets.call(this, zip, model);
    for (const part of parts) {
      const rows = rowsBySheet.get(part.name);
      if (!rows) continue;
      rowsBySheet.delete(part.name);
      const chunks = sheetChunks(part.name, part.chunks[0], rows);
      if (!packed) part.chunks = [...chunks];
      else {
        delete part.chunks;
        part.packed = await packedPart(chunks);
      }
    }
  };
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
  return parts;
}

/**
 * @param {import('exceljs').Workbook} wb
 * @param {{compress?: boolean, controls?: boolean}} [options]  compress
 * false: every part stored; controls: see xlsxParts
 * @returns {Promise<Uint8Array>}
 */
export async function xlsxBytes(wb, { compress = true, controls = true } = {}) {
  return zipPackage(await xlsxParts(wb, { controls, packed: compress }), { compress });
}
