// OpenDocument workbooks without reading every cell through SheetJS and
// XLSX bytes. One scan of content.xml lifts the plain cells (numbers,
// texts and booleans of a single paragraph, no formula, span or note) and
// leaves in their place empty cells that keep the sheet's extent; the
// rest of the file (a skeleton) takes the usual conversion road, so
// settings, merges, formulas and every cell the scan does not know come out
// as that road gives them. The plain cells then go into the loaded model
// with the value and style record that the road gave the first cell of their
// kind, which stays in the skeleton as a sample. Any form the scan is not
// sure of sends the whole file down the usual road.
import JSZip from 'jszip';
import * as XLSX from '@e965/xlsx';
import ExcelJS from 'exceljs';
import { dateToSerial } from './cells.js';
import { MAX_PART_BYTES, MAX_TOTAL_BYTES, openBoundedZip } from './zip_bounds.js';
import { readerModelParts } from './model_transfer.js';
import { floatAt } from './number_text.js';

// bytes that take the usual road: skeletons being loaded, and what a caller names
const usualRoad = new WeakSet();

// the extent of each sheet of the file a skeleton was made from, by skeleton
const skeletonExtents = new WeakMap();

/** The last row and column (from 0) of each sheet of the file that these skeleton bytes come from; null for other bytes. */
export const extentsOfSkeleton = (bytes) => skeletonExtents.get(bytes) || null;

/** Sends these bytes down the usual road (the tests compare both). */
export function takeUsualRoad(bytes) {
  usualRoad.add(bytes);
  return bytes;
}

const TAG = /<(\/?)([^\s<>:/"]*:|)(table-row-group|table-row|table-cell|covered-table-cell|table)(_[^\s/>]*)?(?=[\s/>])/g;
const ATTR = /\s([^\s=/>]+)\s*=\s*("[^"]*"|'[^']*')/g;
const TABLE_NS = 'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"';
const TEXT_NS = 'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"';
const CELL_END = '</table:table-cell>';
const ROW_END = '</table:table-row>';
const P_OPEN = '<text:p>';
const P_CLOSE = '</text:p>';
// the attributes a plain cell may carry; any other makes it a kept one
const PLAIN_ATTRS = new Set(['table:style-name', 'office:value-type', 'calcext:value-type', 'office:value', 'office:boolean-value', 'office:date-value', 'table:number-columns-repeated']);
const KINDS = { float: 'n', percentage: 'n', currency: 'n', string: 's', boolean: 'b', date: 'd' };
// the attribute that holds a kind's value
const VALUE_ATTR = { n: 'value', d: 'date' };
const ENTITIES = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&apos;': "'" };
// the largest sheet the XLSX bytes can hold
const MAX_ROW = 1048575;
const MAX_COL = 16383;

class Unknown extends Error {}
const unknown = (what) => {
  throw new Unknown(what);
};

/** Attributes by local name, as the converter reads them: a later one wins, an extension's never over another's. */
function localAttrs(tag) {
  const out = {};
  const names = [];
  for (const m of tag.matchAll(ATTR)) {
    const q = m[1];
    names.push(q);
    const at = q.indexOf(':');
    let k = at < 0 ? q : q.slice(at + 1);
    if (at < 0 && k.indexOf('_') > 0) k = k.slice(0, k.indexOf('_'));
    if (at >= 0 && out[k] !== undefined && q.slice(at - 3, at) === 'ext') continue;
    out[k] = m[2].slice(1, -1);
  }
  return { attrs: out, names };
}

const repeatOf = (v) => parseInt(v || '1', 10) || 1;

/** Where a tag that starts at `from` ends (its '>'), quotes respected. */
function tagEnd(str, from) {
  let quote = 0;
  for (let i = from; i < str.length; i += 1) {
    const ch = str.charCodeAt(i);
    if (quote) {
      if (ch === quote) quote = 0;
    } else if (ch === 62) return i;
    else if (ch === 34 || ch === 39) quote = ch;
  }
  return unknown('cut tag');
}

const DAY_MS = 24 * 60 * 60 * 1000;
const EPOCH_1899 = Date.UTC(1899, 11, 30, 0, 0, 0);

/**
 * The converter's serial number of an ISO date or date-time, the days since
 * 1899-12-30 as LibreOffice counts them; NaN for the forms it reads otherwise.
 */
function dateSerial(text) {
  let m = /^(\d+)-(\d+)-(\d+)$/.exec(text);
  let ms;
  if (m) ms = Date.UTC(+m[1], +m[2] - 1, +m[3], 0, 0, 0, 0);
  else {
    m = /^(\d+)-(\d+)-(\d+)[T ](\d+):(\d+)(:\d+)?(\.\d+)?$/.exec(text);
    if (!m) return NaN;
    ms = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], (m[6] && parseInt(m[6].slice(1), 10)) || 0, (m[7] && parseInt(`${m[7]}0000`.slice(1, 4), 10)) || 0);
  }
  return (new Date(ms).getTime() - EPOCH_1899) / DAY_MS;
}


/** The text of a paragraph as the converter reads it, or null where it does more than plain reading. */
function plainText(raw) {
  let t = raw;
  if (/[\t\r\n]|^ | $| {2}/.test(t)) t = t.replace(/[\t\r\n]/g, ' ').trim().replace(/ +/g, ' ');
  if (t.indexOf('_x') >= 0 || t.indexOf('_X') >= 0 || /[\u0000-\u001f\ufffe\uffff]/.test(t)) return null;
  if (t.indexOf('&') >= 0) {
    let bad = false;
    t = t.replace(/&[^;&]*;?/g, (e) => {
      const c = ENTITIES[e];
      if (c === undefined) bad = true;
      return c;
    });
    if (bad) return null;
  }
  if (t === '' || t.length > 32767) return null;
  return t;
}

// the number of the last tag given to cellInfo or knownCell: a text, or
// null when it lies at [valueAt, valueEnd) of the scanned text
let cellValue = '';
let valueAt = 0;
let valueEnd = 0;
const VALUE_MARK = ' office:value="';
const DATE_MARK = ' office:date-value="';
// cell tags last learnt, tried in place before a tag is cut out of the text
const MEMO_SIZE = 16;
const PLAIN_TAG = /^<\/?[^\s<>"']+(?:\s+[^\s=<>"']+="[^"<>]*")*\s*\/?>$/;
const STRICT_CELL = /^<table:table-cell(?:\s+[^\s=<>"']+="[^"<>]*")*\s*\/?>$/;

function describeCell(key, valued) {
  // an array formula gives later cells in its range a formula of their own
  if (key.includes('number-matrix')) unknown('array formula');
  const { attrs, names } = localAttrs(key);
  const type = attrs['value-type'];
  let kind = KINDS[type] || null;
  if (kind && !names.every((n) => PLAIN_ATTRS.has(n))) kind = null;
  const calc = /\scalcext:value-type="([^"]*)"/.exec(key);
  if (calc && calc[1] !== type) kind = null;
  if ((VALUE_ATTR[kind] || '') !== valued) kind = null;
  let bool = null;
  if (kind === 'b') {
    const b = attrs['boolean-value'];
    bool = b === '1' || b === 'true' || +b >= 1;
  }
  return { kind, style: attrs['style-name'] || '', cols: repeatOf(attrs['number-columns-repeated']), bool, stored: type === 'string' };
}

/**
 * What a cell tag is: `kind` (n, s or b) for a plain cell's tag, else null;
 * its style and columns; its number goes to `cellValue`. Tags are cached
 * without their number, the part that changes from cell to cell.
 */
function cellInfo(tag, cache, memo) {
  let at = tag.indexOf(VALUE_MARK);
  let mark = VALUE_MARK;
  let valued = 'value';
  if (at < 0) {
    at = tag.indexOf(DATE_MARK);
    mark = DATE_MARK;
    valued = 'date';
  }
  if (at < 0) {
    cellValue = '';
    let info = cache.get(tag);
    if (!info) {
      if (!STRICT_CELL.test(tag)) return null;
      info = describeCell(tag, '');
      cache.set(tag, info);
    }
    remember(memo, { head: tag, mark: null, tail: '', info });
    return info;
  }
  const len = mark.length;
  const end = tag.indexOf('"', at + len);
  cellValue = tag.slice(at + len, end);
  const head = tag.slice(0, at);
  let tails = cache.get(head);
  if (!tails) cache.set(head, (tails = new Map()));
  const tail = tag.slice(end + 1);
  let info = tails.get(tail);
  if (!info) {
    const key = head + tail;
    if (!STRICT_CELL.test(key)) return null;
    info = describeCell(key, valued);
    tails.set(tail, info);
  }
  if (end > at) remember(memo, { head, mark, tail, info });
  return info;
}

// texts of their own, not views into the scanned text, which compare faster
const own = (text) => text.split('').join('');

// a cell's text of its own: a slice of the scanned text keeps the whole
// piece it was cut from alive for as long as the cell's value lives
const copied = (text) => ' '.concat(text).slice(1);

// The lifted cells are kept in a few large lists rather than a list of
// each row's: fewer and smaller records, all alive until the rows are
// made, and the less a worker holds the less room its heap takes.
// entries of a block of a sheet's lifted cells (a row's record does not cross blocks)
const LIFT_BLOCK = 1 << 15;
// distinct texts of cells kept for the cells of the same text to share
const TEXTS_SHARED = 1 << 16;

function remember(memo, { head, mark, tail, info }) {
  if (memo.length >= MEMO_SIZE) memo.shift();
  memo.push({ head: own(head), mark, tail: own(tail), info });
}

/**
 * cellInfo of the cell tag at [start, end] of `str` (end at its '>'), read
 * in place where it is a tag cellInfo has seen but for its number: the
 * tag's head and tail are compared, the number is not cut out. A number
 * with a space (where a value mark could hide) or none of the tags seen:
 * null, and cellInfo reads the tag.
 */
function knownCell(str, start, end, memo) {
  for (let k = memo.length - 1; k >= 0; k -= 1) {
    const { head, mark, tail, info } = memo[k];
    if (!str.startsWith(head, start)) continue;
    if (mark === null) {
      if (start + head.length !== end + 1) continue;
      cellValue = '';
      return info;
    }
    const from = start + head.length + mark.length;
    if (from + tail.length > end + 1 || !str.startsWith(mark, start + head.length)) continue;
    let q = from;
    for (let c = str.charCodeAt(q); q < end && c !== 0x22 && c !== 0x20; c = str.charCodeAt(q)) q += 1;
    if (str.charCodeAt(q) !== 0x22 || q + tail.length !== end || !str.startsWith(tail, q + 1)) continue;
    cellValue = null;
    valueAt = from;
    valueEnd = q;
    return info;
  }
  return null;
}



const NOT_PLAIN = 0;
const ODD = 1;
const PLAIN = 2;

/**
 * What the paragraph text at [from, to) is: NOT_PLAIN with markup, ODD
 * where it needs more than taking as it is (control characters, '_', '&',
 * non-characters, spaces at an end or two together), else PLAIN.
 */
function paragraphAt(str, from, to) {
  let odd = str.charCodeAt(from) === 0x20 || str.charCodeAt(to - 1) === 0x20;
  let before = 0;
  for (let i = from; i < to; i += 1) {
    const c = str.charCodeAt(i);
    if (c === 0x3C) return NOT_PLAIN;
    if (c < 0x20 || c === 0x5F || c === 0x26 || c >= 0xFFFE || (c === 0x20 && before === 0x20)) odd = true;
    before = c;
  }
  return odd ? ODD : PLAIN;
}

/** Where the one entry's data lies: its method, packed bytes and size; null where it is not plainly there. */
function entryData(bytes, name) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let eocd = -1;
  for (let i = bytes.length - 22; i >= Math.max(0, bytes.length - 65557); i -= 1) {
    if (view.getUint32(i, true) === 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) return null;
  const count = view.getUint16(eocd + 10, true);
  let p = view.getUint32(eocd + 16, true);
  const want = new TextEncoder().encode(name);
  for (let n = 0; n < count && p + 46 <= bytes.length; n += 1) {
    if (view.getUint32(p, true) !== 0x02014b50) return null;
    const method = view.getUint16(p + 10, true);
    const packed = view.getUint32(p + 20, true);
    const size = view.getUint32(p + 24, true);
    const nameLen = view.getUint16(p + 28, true);
    const next = p + 46 + nameLen + view.getUint16(p + 30, true) + view.getUint16(p + 32, true);
    const entryName = bytes.subarray(p + 46, p + 46 + nameLen);
    if (entryName.length === want.length && entryName.every((b, i) => b === want[i])) {
      const local = view.getUint32(p + 42, true);
      if (packed === 0xffffffff || size > MAX_PART_BYTES || local + 30 > bytes.length) return null;
      if (view.getUint32(local, true) !== 0x04034b50) return null;
      const start = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
      const data = bytes.subarray(start, start + packed);
      if (method === 0) return data.length === size ? { data, size, method } : null;
      if (method !== 8 || typeof DecompressionStream === 'undefined') return null;
      return { data, size, method };
    }
    p = next;
  }
  return null;
}

// packed bytes handed to the platform's unpacking at once
const INFLATE_PIECE = 1 << 16;

/** The entry's bytes a piece at a time, unpacked by the platform; Unknown where they are not the size the entry declares. */
async function* entryPieces({ data, size, method }) {
  if (method === 0) {
    yield data;
    return;
  }
  let filled = 0;
  // in pieces: the platform's stream takes far longer over one large piece than over many small ones
  const source = new ReadableStream({
    start(controller) {
      for (let at = 0; at < data.length; at += INFLATE_PIECE) controller.enqueue(data.subarray(at, at + INFLATE_PIECE));
      controller.close();
    },
  });
  const reader = source.pipeThrough(new DecompressionStream('deflate-raw')).getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      filled += value.length;
      // more than it declares: the usual road's bounds say what it is
      if (filled > size) unknown('entry size');
      yield value;
    }
  } finally {
    reader.cancel().catch(() => {});
  }
  if (filled !== size) unknown('entry size');
}

// bytes decoded and handed to the scan at once
const SCAN_PIECE = 1 << 20;

const ROW_END_BYTES = new TextEncoder().encode('</table:table-row>');

/** Where the last row end among the bytes [from, to) ends; 0 where they hold none. */
function afterLastRowEnd(bytes, from, to) {
  const n = ROW_END_BYTES.length;
  for (let i = to - n; i >= from; i -= 1) {
    if (bytes[i] !== 0x3C) continue;
    let k = 1;
    while (k < n && bytes[i + k] === ROW_END_BYTES[k]) k += 1;
    if (k === n) return i + n;
  }
  return 0;
}

/**
 * The scan of the entry's text, decoded and scanned a piece at a time as it
 * unpacks. A piece ends where a row ends, so the scan takes it as it is:
 * the bytes of a row cut short wait for the next piece, rather than its
 * text being joined to the next piece's (each join a copy of the piece).
 */
async function scanEntry(entry) {
  let settings = {};
  for (;;) {
    try {
      const scanner = contentScanner(settings);
      // the lenient decoder is the faster; without a replacement character its text is the strict one's
      const decoder = new TextDecoder('utf-8', { fatal: !!settings.fatal });
      const give = (text) => {
        if (!settings.fatal && text.indexOf('\ufffd') >= 0) throw new Restart({ ...settings, fatal: true });
        scanner.feed(text);
      };
      // the bytes not yet decoded, in one buffer used again
      const held = new Uint8Array(2 * SCAN_PIECE);
      let filled = 0;
      for await (const bytes of entryPieces(entry)) {
        for (let at = 0; at < bytes.length; at += SCAN_PIECE) {
          const part = bytes.subarray(at, at + SCAN_PIECE);
          held.set(part, filled);
          filled += part.length;
          if (filled < SCAN_PIECE) continue;
          // (an ASCII tag: the cut falls between two characters; what is
          // left is less than a piece, so the buffer holds it and the next)
          const cut = afterLastRowEnd(held, filled - SCAN_PIECE, filled) || filled;
          give(decoder.decode(held.subarray(0, cut), { stream: true }));
          held.copyWithin(0, cut, filled);
          filled -= cut;
        }
      }
      give(decoder.decode(held.subarray(0, filled)));
      return scanner.end();
    } catch (e) {
      if (!(e instanceof Restart)) throw e;
      settings = e.settings;
    }
  }
}

/**
 * The scan: the skeleton's content.xml and the plain cells, by sheet.
 * A sheet's `cells` is a list of blocks, flat lists that hold, row by row,
 * the row (from 0), its repeat and its number of cells, then each cell's
 * column (from 0), class and value; a class names its sample cell.
 * `text` is the whole text or its pieces in order.
 */
export function scanContent(text) {
  const pieces = typeof text === 'string' ? [text] : text;
  let settings = {};
  for (;;) {
    try {
      const scanner = contentScanner(settings);
      for (const piece of pieces) scanner.feed(piece);
      return scanner.end();
    } catch (e) {
      if (!(e instanceof Restart)) throw e;
      settings = e.settings;
    }
  }
}

/** Whether the text holds '<!--': looked for by its rare '!', not by the '<' of every tag. */
function hasComment(text) {
  for (let at = text.indexOf('!--'); at >= 0; at = text.indexOf('!--', at + 1)) if (at > 0 && text.charCodeAt(at - 1) === 0x3C) return true;
  return false;
}

/** A scan that learnt late that it needs other settings, and starts again with these. */
class Restart extends Error {
  constructor(settings) {
    super('restart');
    this.settings = settings;
  }
}

/**
 * The scan of `scanContent` fed the text a piece at a time (`feed`), so
 * that the whole text never has to be held; `end()` answers. `stubs` and
 * `datesPlain` are what the whole text says (see below): a scan that finds
 * out otherwise late throws a Restart with the settings to scan again with.
 */
function contentScanner({ stubs = false, datesPlain: datesGiven, fatal = false } = {}) {
  let str = '';
  // the end of the last piece, for a name cut between two pieces
  let seam = '';
  let nullDate = false;
  let started = false;
  // where the last row end in `str` starts: rows are read only up to it, till the end
  let bound = -1;
  let out;
  let last = 0;
  const sheets = [];
  const classes = new Map();
  const cache = new Map();
  const memo = [];
  const names = new Set();
  let sheet = null;
  let R = -1;
  let C = -1;
  let rowpeat = 1;
  let rowOpen = false;
  let groups = 0;
  // the row being read: its tag, and its cells as gaps, kept text and plain runs
  let rowTag = '';
  let rowKey = '';
  let tokens = [];
  let kept = false;
  let plains = 0;
  // the sheet's block of lifted cells, and where the row's record starts in it (-1: none yet)
  let block = null;
  let rowAt = -1;
  // texts of lifted cells by their text, shared
  const texts = new Map();
  const sharedText = (text) => {
    let own = texts.get(text);
    if (own === undefined) {
      if (texts.size >= TEXTS_SHARED) texts.clear();
      own = copied(text);
      texts.set(own, own);
    }
    return own;
  };
  // a run of like rows waiting to be written as one repeated row
  let pending = null;

  // what a row tag says, by its text: most rows of a sheet have the same tag
  const rowForms = new Map();
  const rowForm = (tag) => {
    let form = rowForms.get(tag);
    if (!form) {
      const { attrs } = localAttrs(tag);
      form = {
        numbered: attrs['行号'] !== undefined,
        repeat: +attrs['number-rows-repeated'] || 1,
        key: tag.slice(0, -1).replace(/\s[^\s=]*:number-rows-repeated\s*=\s*("[^"]*"|'[^']*')/g, ''),
      };
      if (rowForms.size < 1024) rowForms.set(tag, form);
    }
    return form;
  };

  const flushPending = () => {
    if (!pending) return;
    const repeat = pending.count > 1 ? ` table:number-rows-repeated="${pending.count}"` : '';
    out.push(`${pending.key}${repeat}>${pending.inner}${ROW_END}`);
    pending = null;
  };
  const between = (to) => {
    const text = str.slice(last, to);
    if (/\S/.test(text)) {
      if (rowOpen) unknown('text in a row');
      flushPending();
      out.push(text);
    }
  };
  const noTableIn = (content) => {
    if (/:(table|table-row|table-cell|covered-table-cell)[\s/>]/.test(content)) unknown('table in a cell');
  };

  // The XLSX bytes hold the rows within a sheet's extent; only the outline
  // levels of grouped rows depend on it beyond the cells the skeleton keeps.
  // Where the file groups rows (`stubs`), the first and the last plain cell
  // of each row stay as empty cells, which keep the extent; the others are
  // left out.
  // Dates are plain in the 1900 system, unless the file names another.
  let datesPlain = datesGiven;

  /** The number of a plain number or date cell whose value is `value` (null: in place in `str`); null where it is not plain. */
  function plainNumber(info, value) {
    // a date is its serial number, in the 1900 system unless the file names another
    if (info.kind === 'd' && datesPlain === undefined) datesPlain = !nullDate;
    let n = NaN;
    if (info.kind === 'n') n = value === null ? floatAt(str, valueAt, valueEnd) : parseFloat(value);
    else if (datesPlain) n = dateSerial(value === null ? str.slice(valueAt, valueEnd) : value);
    return Number.isFinite(n) && !Object.is(n, -0) ? n : null;
  }

  /** The checks of the text before the body, once the body has come. */
  function begin(final) {
    const rootAt = str.indexOf('<office:document-content');
    if (rootAt < 0 && !final) return false;
    if (rootAt < 0) unknown('no root');
    // nothing but declarations before the root: the package's bounds refuse a document type there
    if (!/^\uFEFF?\s*(?:<\?[\s\S]*?\?>\s*)*$/.test(str.slice(0, rootAt))) unknown('prolog');
    const body = str.indexOf('<office:body>');
    if (body < 0 && !final) return false;
    const root = str.slice(rootAt, str.indexOf('>', rootAt));
    if (!root.includes(TABLE_NS) || !root.includes(TEXT_NS)) unknown('namespaces');
    if (body < 0) unknown('no body');
    out = [str.slice(0, body)];
    last = body;
    started = true;
    return true;
  }

  function feed(piece) {
    // the converter drops comments and a leading document type before it reads
    const around = seam + piece.slice(0, 16);
    if (hasComment(around) || hasComment(piece)) unknown('markup');
    if (!nullDate && (around.indexOf('null-date') >= 0 || piece.indexOf('null-date') >= 0)) {
      nullDate = true;
      if (datesPlain) throw new Restart({ stubs, datesPlain: false, fatal });
    }
    // not from seam + piece, which would copy the piece
    seam = piece.length >= 16 ? piece.slice(-16) : (seam + piece).slice(-16);
    str = last >= str.length ? piece : str.slice(last) + piece;
    last = 0;
    if (!started && !begin(false)) return;
    // the last row end lies in the new piece, unless the piece holds none
    const at = piece.lastIndexOf(ROW_END);
    bound = at >= 0 ? str.length - piece.length + at : str.lastIndexOf(ROW_END);
    run(false);
  }

  function end() {
    if (!started) begin(true);
    run(true);
    if (rowOpen || sheet) unknown('cut table');
    flushPending();
    out.push(str.slice(last));
    return { content: out.join(''), sheets, classes };
  }

  function finishRow() {
    const parts = [];
    let gap = 0;
    let seen = 0;
    const flushGap = () => {
      if (gap > 0) parts.push(gap > 1 ? `<table:table-cell table:number-columns-repeated="${gap}"/>` : '<table:table-cell/>');
      gap = 0;
    };
    for (const t of tokens) {
      if (typeof t === 'string') {
        flushGap();
        parts.push(t);
      } else if (t > 0) gap += t;
      else {
        seen += 1;
        if (stubs && (seen === 1 || seen === plains)) {
          flushGap();
          parts.push('<table:table-cell></table:table-cell>');
          gap += -t - 1;
        } else gap += -t;
      }
    }
    flushGap();
    const text = parts.join('');
    if (!kept && groups === 0) {
      if (pending && pending.key === rowKey && pending.inner === text) {
        pending.count += rowpeat;
        return;
      }
      flushPending();
      pending = { key: rowKey, inner: text, count: rowpeat };
      return;
    }
    flushPending();
    out.push(`${rowTag}${text}${ROW_END}`);
  }

  /** Reads on from `last`: to the end when `final`, else up to the last row end. */
  function run(final) {
    for (;;) {
      // a row in the text is read only once the text holds its end
      if (!final && !rowOpen && last > bound) return;
      // in a row, the next cell or the row's end most often follows at once
      let start;
      let closing = false;
      let name;
      let nameEnd;
      const after = str.charCodeAt(last + 17);
      if (rowOpen && str.startsWith('<table:table-cell', last) && (after === 32 || after === 62 || after === 47)) {
        start = last;
        name = 'table-cell';
        nameEnd = last + 17;
      } else if (rowOpen && str.startsWith(ROW_END, last)) {
        start = last;
        closing = true;
        name = 'table-row';
        nameEnd = last + 17;
      } else {
        TAG.lastIndex = last;
        const m = TAG.exec(str);
        if (!m) break;
        if (m[2] !== 'table:' || m[4]) unknown(`tag ${m[0]}`);
        start = m.index;
        closing = m[1] === '/';
        name = m[3];
        nameEnd = start + m[0].length;
      }
      let end = str.indexOf('>', start);
      let info = name === 'table-cell' ? knownCell(str, start, end, memo) : null;
      let tag = null;
      if (!info) {
        tag = str.slice(start, end + 1);
        // a cached cell tag is a well-formed one; any other is checked
        info = name === 'table-cell' ? cellInfo(tag, cache, memo) : null;
        if (!info && !PLAIN_TAG.test(tag)) {
          end = tagEnd(str, nameEnd);
          tag = str.slice(start, end + 1);
        }
        if (!info && name === 'table-cell') info = cellInfo(tag, cache, memo) || describeCell(tag, null);
      }
      const selfClosing = str.charCodeAt(end - 1) === 47;
      TAG.lastIndex = end + 1;
      if (name === 'table-cell' || name === 'covered-table-cell') {
        if (!rowOpen || closing) unknown('cell outside a row');
        if (start !== last && /\S/.test(str.slice(last, start))) unknown('text in a row');
        C += 1;
        if (name === 'covered-table-cell') {
          const cols = repeatOf(localAttrs(tag).attrs['number-columns-repeated']);
          if (selfClosing) tokens.push(cols);
          else {
            const close = str.indexOf('</table:covered-table-cell>', end);
            if (close < 0) unknown('cut cell');
            noTableIn(str.slice(end + 1, close));
            tokens.push(str.slice(start, close + 27));
            kept = true;
            TAG.lastIndex = close + 27;
          }
          C += cols - 1;
          last = TAG.lastIndex;
          continue;
        }
        const value = cellValue;
        if (selfClosing) {
          if (info.stored) unknown('text cell without content');
          tokens.push(info.cols);
          C += info.cols - 1;
          last = TAG.lastIndex;
          continue;
        }
        const close = str.indexOf(CELL_END, end);
        if (close < 0) unknown('cut cell');
        const range = sheet.range;
        if (C < range.sc) range.sc = C;
        if (R < range.sr) range.sr = R;
        if (C > range.ec) range.ec = C;
        if (R + rowpeat - 1 > range.er) range.er = R + rowpeat - 1;
        // a plain cell: one paragraph of text and nothing else
        let plain = null;
        if (info.kind && str.startsWith(P_OPEN, end + 1) && str.lastIndexOf(P_CLOSE, close) === close - 9) {
          const form = paragraphAt(str, end + 9, close - 9);
          if (form !== NOT_PLAIN && (info.kind === 's' || form === ODD)) {
            const raw = str.slice(end + 9, close - 9);
            const text = form === ODD ? plainText(raw) : raw || null;
            if (info.kind === 's') plain = text === null ? null : sharedText(text);
            else if (info.kind === 'b') plain = text === null ? null : info.bool;
            else if (text !== null && text !== 'TRUE' && text !== 'FALSE') plain = plainNumber(info, value);
          } else if (form === PLAIN) {
            // the shown text as it is: only whether it is there, and not a boolean's
            const length = close - 9 - (end + 9);
            const shownBoolean = (length === 4 && str.startsWith('TRUE', end + 9)) || (length === 5 && str.startsWith('FALSE', end + 9));
            if (info.kind === 'b') plain = length ? info.bool : null;
            else if (length && !shownBoolean) plain = plainNumber(info, value);
          }
        }
        if (plain !== null && !info.klass) info.klass = classes.get(`${info.kind}|${info.style}`);
        if (plain !== null && info.klass) {
          const klass = info.klass;
          plains += 1;
          // plain columns are negative
          tokens.push(-info.cols);
          if (rowAt < 0) {
            if (!block || block.length >= LIFT_BLOCK) sheet.cells.push((block = []));
            rowAt = block.length;
            block.push(R, rowpeat, 0);
          }
          for (let k = 0; k < info.cols; k += 1) block.push(C + k, klass, plain);
          block[rowAt + 2] += info.cols;
        } else {
          // the first plain cell of its kind stays, as the sample of its kind
          if (plain !== null) classes.set(`${info.kind}|${info.style}`, { sheet: sheets.length - 1, r: R, c: C, value: plain, kind: info.kind });
          noTableIn(str.slice(end + 1, close));
          tokens.push(str.slice(start, close + CELL_END.length));
          kept = true;
        }
        C += info.cols - 1;
        TAG.lastIndex = close + CELL_END.length;
        last = TAG.lastIndex;
        continue;
      }
      between(start);
      last = TAG.lastIndex;
      if (name === 'table-row') {
        if (closing) {
          if (!rowOpen) unknown('row end');
          finishRow();
          R += rowpeat;
          rowpeat = 1;
          rowOpen = false;
          continue;
        }
        if (!sheet || rowOpen) unknown('row outside a table');
        if (selfClosing) unknown('empty row element');
        const form = rowForm(tag);
        if (form.numbered) unknown('row number');
        if (R === -1) R = 0;
        rowpeat = form.repeat;
        rowTag = tag;
        rowKey = form.key;
        C = -1;
        rowOpen = true;
        tokens = [];
        kept = false;
        plains = 0;
        rowAt = -1;
        continue;
      }
      flushPending();
      out.push(tag);
      if (name === 'table-row-group') {
        if (!stubs) throw new Restart({ stubs: true, datesPlain: datesGiven, fatal });
        if (closing) groups -= 1;
        else if (!selfClosing) groups += 1;
        continue;
      }
      // a table
      if (closing) {
        if (!sheet) unknown('table end');
        if (sheet.range.er > MAX_ROW || sheet.range.ec > MAX_COL) unknown('sheet too large');
        sheet = null;
        continue;
      }
      if (sheet || selfClosing) unknown('table in a table');
      const { attrs } = localAttrs(tag);
      const sheetName = attrs['名称'] || attrs.name;
      if (names.has(sheetName)) unknown('two sheets of one name');
      names.add(sheetName);
      R = -1;
      C = -1;
      sheet = { cells: [], range: { sr: 1e7, sc: 1e7, er: 0, ec: 0 } };
      sheets.push(sheet);
      block = null;
    }
  }

  return { feed, end };
}

const excelToDate = (v, date1904) => new Date(Math.round((v - 25569 + (date1904 ? 1462 : 0)) * 24 * 3600 * 1000));

// a number format the model's reader turns numbers into dates for
function readsAsDate(fmt) {
  if (!fmt) return false;
  return /[ymdhMsb]+/.test(fmt.replace(/\[[^\]]*]/g, '').replace(/"[^"]*"/g, ''));
}

/** How the usual road turned its sample into a cell value; null where the sample says otherwise. */
function valueRoad(klass, cell, date1904) {
  const got = cell.value;
  const fmt = cell.style && cell.style.numFmt;
  if (klass.kind !== 'n' && klass.kind !== 'd') return got === klass.value ? (v) => v : null;
  let road = (v) => v;
  if (readsAsDate(fmt)) {
    // the loader keeps numbers under a format only the model takes for a date
    road = XLSX.SSF.is_date(fmt) ? (v) => excelToDate(v, date1904) : (v) => dateToSerial(excelToDate(v, date1904));
  }
  const want = road(klass.value);
  const same = want instanceof Date ? got instanceof Date && got.getTime() === want.getTime() : got === want;
  return same ? road : null;
}

// the model's types of cell value
const NUMBER = 2;
const STRING = 3;
const DATE = 4;
const BOOLEAN = 9;
const MERGED = 1;

/** The cell type the workbook gives a value of this kind (strings, numbers, booleans and dates only). */
function valueType(v) {
  if (typeof v === 'number') return NUMBER;
  if (typeof v === 'string') return STRING;
  if (typeof v === 'boolean') return BOOLEAN;
  return DATE;
}

const ADDRESS = /^([A-Z]+)(\d+)$/;

function columnOf(address) {
  const m = ADDRESS.exec(address || '');
  if (!m) return -1;
  let n = 0;
  for (let i = 0; i < m[1].length; i += 1) n = n * 26 + m[1].charCodeAt(i) - 64;
  return n;
}

function letters(n) {
  let s = '';
  for (let k = n; k > 0; k = Math.floor((k - 1) / 26)) s = String.fromCharCode(65 + ((k - 1) % 26)) + s;
  return s;
}

/** The reader's sheets in the order of the workbook's tabs; null where ids are missing or repeated. */
function sheetsInOrder(model) {
  const order = new Map((model.sheets || []).map((s, i) => [s.id, i]));
  const ids = new Set();
  for (const ws of model.worksheets) {
    if (!order.has(ws.id) || ids.has(ws.id)) return null;
    ids.add(ws.id);
  }
  return model.worksheets.slice().sort((a, b) => order.get(a.id) - order.get(b.id));
}

/** Whether the rows' numbers rise from one row to the next. */
function rising(rows) {
  for (let i = 1; i < rows.length; i += 1) if (!(rows[i].number > rows[i - 1].number)) return false;
  return true;
}

/**
 * The rows of one sheet of the model with its lifted cells, in order, each
 * made as it is asked for: the skeleton's rows (`own`, rising) with the
 * lifted cells of their row in the place of the empty ones that kept the
 * extent, and a new row for each other row of lifted cells. The scan's
 * list of the sheet's cells is let go as it is read.
 */
function* liftedRows(own, sheet, roads, names) {
  const lastCol = sheet.range.ec;
  const blocks = sheet.cells;
  let next = 0;
  for (let b = 0; b < blocks.length; b += 1) {
    const list = blocks[b];
    blocks[b] = null;
    for (let at = 0; at < list.length;) {
      const r0 = list[at] + 1;
      const repeat = list[at + 1];
      const from = at + 3;
      at = from + 3 * list[at + 2];
      for (let r = r0; r < r0 + repeat; r += 1) {
        while (next < own.length && own[next].number < r) yield own[next++];
        const cells = [];
        for (let k = from; k < at; k += 3) {
          const c = list[k] + 1;
          // the XLSX bytes hold only the cells within the sheet's extent
          if (c > lastCol + 1) continue;
          const { style, road } = roads.get(list[k + 1]);
          const value = road(list[k + 2]);
          const cell = { address: (names[c] || (names[c] = letters(c))) + r, type: valueType(value), value };
          if (style) cell.style = style;
          cells.push(cell);
        }
        const row = next < own.length && own[next].number === r ? own[next++] : null;
        if (!cells.length) {
          if (row) yield row;
          continue;
        }
        if (!row) yield { number: r, cells, style: {} };
        else {
          if (!row.cells.length) row.cells = cells;
          else {
            // by column, a lifted cell in the place of the empty one that kept the extent
            const slots = [];
            for (const cell of row.cells) slots[columnOf(cell.address)] = cell;
            for (const cell of cells) slots[columnOf(cell.address)] = cell;
            row.cells = slots.filter(Boolean);
          }
          yield row;
        }
      }
    }
  }
  while (next < own.length) yield own[next++];
}

/**
 * Puts the lifted cells into the reader's model of the skeleton as row
 * records, each with the value and the style record the reader gave its
 * class's sample, and answers the model's parts; null, with the model
 * untouched, where the model does not say how (the cells then go into a
 * workbook built from it). Merged ranges cover them later, as they cover
 * the cells the reader read. The rows are made as the parts' chunks are
 * asked for, not all before the first.
 */
function liftIntoModel(model, scan) {
  const sheets = sheetsInOrder(model);
  if (!sheets || !sheets.every((ws) => rising(ws.rows))) return null;
  const date1904 = !!(model.properties && model.properties.date1904);
  const byNumber = sheets.map((ws) => new Map(ws.rows.map((row) => [row.number, row])));
  const roads = new Map();
  for (const klass of scan.classes.values()) {
    const rows = byNumber[klass.sheet];
    const row = rows && rows.get(klass.r + 1);
    const address = letters(klass.c + 1) + (klass.r + 1);
    const cell = row && row.cells.find((c) => c.address === address);
    if (!cell) return null;
    const road = valueRoad(klass, cell, date1904);
    if (!road) return null;
    roads.set(klass, { style: cell.style, road });
  }
  if (scan.sheets.some((sheet, i) => sheet.cells.length && !sheets[i])) return null;
  const names = [];
  const lifted = new Map(scan.sheets.map((sheet, i) => [sheets[i], sheet]));
  const rows = model.worksheets.map((ws) => ({
    id: ws.id,
    rows: lifted.has(ws) ? liftedRows(ws.rows, lifted.get(ws), roads, names) : ws.rows,
  }));
  return readerModelParts(model, rows);
}

/**
 * The loaded workbook of an OpenDocument file, or null where this road does
 * not know the file (the caller then takes the usual road). Where
 * `loadSkeleton` answers the reader's model of the skeleton (`model` in
 * place of `wb`), the answer is the workbook's parts (see model_transfer.js)
 * with no cell of the workbook built.
 * @param {Uint8Array} bytes
 * @param {(skeleton: Uint8Array) => Promise<import('./load.js').LoadedWorkbook|{model: object, lossy: string[], unresolved: boolean}>} loadSkeleton  the usual road
 * @returns {Promise<import('./load.js').LoadedWorkbook|{parts: object, lossy: string[], unresolved: boolean}|null>}
 */
export async function openDocumentWorkbook(bytes, loadSkeleton) {
  if (usualRoad.has(bytes)) return null;
  let scan;
  let zip;
  let contentSize;
  try {
    const entry = entryData(bytes, 'content.xml');
    if (!entry) return null;
    contentSize = entry.size;
    scan = await scanEntry(entry);
    if (!scan.sheets.some((s) => s.cells.length)) return null;
    zip = await JSZip.loadAsync(bytes);
    if (!zip.files['content.xml']) return null;
  } catch {
    // a form the scan does not know, or bytes that are no UTF-8
    return null;
  }
  zip.file('content.xml', scan.content);
  const skeleton = await zip.generateAsync({ type: 'uint8array', compression: 'STORE' });
  const skeletonSize = new TextEncoder().encode(scan.content).length;
  scan.content = null;
  usualRoad.add(skeleton);
  skeletonExtents.set(skeleton, scan.sheets.map((s) => ({ r: s.range.er, c: s.range.ec })));
  let loaded;
  try {
    // the package's bounds, as for the file itself: the other parts are the
    // file's own, content.xml counts with the size it unpacked to
    await openBoundedZip(skeleton, { total: MAX_TOTAL_BYTES - contentSize + skeletonSize });
    loaded = await loadSkeleton(skeleton);
  } catch {
    return null;
  }
  if (loaded.model) {
    const parts = liftIntoModel(loaded.model, scan);
    if (parts) return { parts, lossy: loaded.lossy, unresolved: loaded.unresolved };
    const wb = new ExcelJS.Workbook();
    wb.model = loaded.model;
    loaded = { wb, lossy: loaded.lossy, unresolved: loaded.unresolved };
  }
  return liftIntoWorkbook(loaded, scan);
}

/** The lifted cells set into the loaded skeleton's workbook; null where a sample says otherwise. */
function liftIntoWorkbook(loaded, scan) {
  const { wb } = loaded;
  const date1904 = !!(wb.properties && wb.properties.date1904);
  // each class as the road gave its sample: a style record and a value
  const roads = new Map();
  for (const klass of scan.classes.values()) {
    const ws = wb.worksheets[klass.sheet];
    if (!ws) return null;
    const cell = ws.getCell(klass.r + 1, klass.c + 1);
    const road = valueRoad(klass, cell, date1904);
    if (!road) return null;
    roads.set(klass, { style: cell.style, road });
  }
  scan.sheets.forEach((sheet, i) => {
    const ws = wb.worksheets[i];
    const lastCol = sheet.range.ec;
    for (const list of sheet.cells) {
      for (let at = 0; at < list.length;) {
        const r0 = list[at];
        const repeat = list[at + 1];
        const from = at + 3;
        at = from + 3 * list[at + 2];
        for (let rr = 0; rr < repeat; rr += 1) {
          const wsRow = ws.getRow(r0 + rr + 1);
          for (let k = from; k < at; k += 3) {
            const c = list[k];
            // the XLSX bytes hold only the cells within the sheet's extent
            if (c > lastCol) continue;
            const { style, road } = roads.get(list[k + 1]);
            const cell = wsRow.getCell(c + 1);
            // under a merged range the value is the first cell's, as when the model's loader merges
            if (cell.type !== MERGED) cell.value = road(list[k + 2]);
            cell.style = style;
          }
        }
      }
    }
  });
  return loaded;
}
