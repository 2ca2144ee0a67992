// OpenDocument bytes from a SheetJS workbook. SheetJS's writer is mended
// where its output would not read back: references to other sheets are
// written in a form that is not OpenFormula, the addresses of defined names
// are malformed, hidden sheets become visible, formulas whose result is an
// error are left out, date formats lose every separator that is not a
// slash or a colon, and number formats keep only their first section.
import * as XLSX from '@e965/xlsx';
import JSZip from 'jszip';
import { zipPackage } from './zip_write.js';

const unescapeXml = (s) => s.replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
const escapeXml = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

const SHEET = String.raw`(?:'((?:[^']|'')+)'|([^\s'"\[\]();=+\-*/&^<>,!:|~{}]+))`;
const CELL = String.raw`\$?[A-Z]{1,3}\$?\d+`;
const quoteSheet = (quoted, plain) => `'${quoted ?? plain.replace(/'/g, "''")}'`;

/** A formula of the workbook model (without "=") in OpenFormula, as a table:formula value. */
export function toOpenFormula(formula) {
  const parts = formula.split(/("(?:[^"]|"")*")/);
  const cellRef = new RegExp(String.raw`(^|[^A-Za-z0-9_.$!'\]])(${CELL})(?::(${CELL}))?(?![A-Za-z0-9_(])`, 'g');
  const sheetRef = new RegExp(String.raw`${SHEET}!(${CELL})(?::(${CELL}))?`, 'g');
  return 'of:=' + parts.map((p, i) => {
    if (i % 2) return p;
    return p
      .replace(sheetRef, (_, q, s, a, b) => `\u0000[$${quoteSheet(q, s)}.${a}${b ? `:.${b}` : ''}]\u0000`)
      .split('\u0000')
      .map((seg) => (seg.startsWith('[$') ? seg : seg.replace(cellRef, (_, pre, a, b) => `${pre}[.${a}${b ? `:.${b}` : ''}]`)))
      .join('')
      .replace(/;/g, '|')
      .replace(/,/g, ';');
  }).join('');
}

/** SheetJS's sheet-qualified references (Sheet![.A1:.B2]) in OpenFormula ([$'Sheet'.A1:.B2]). */
export function mendFormula(value) {
  const parts = value.split(/("(?:[^"]|"")*")/);
  const broken = new RegExp(String.raw`${SHEET}!\[\.`, 'g');
  return parts.map((p, i) => (i % 2 ? p : p.replace(broken, (_, q, s) => `[$${quoteSheet(q, s)}.`))).join('');
}

const RANGE = new RegExp(String.raw`^${SHEET}!(${CELL})(?::(${CELL}))?$`);

function namedExpression(name) {
  const m = String(name.Ref || '').replace(/^=/, '').match(RANGE);
  if (m) {
    const sheet = `$${quoteSheet(m[1], m[2])}`;
    return `<table:named-range table:name="${escapeXml(name.Name)}" table:cell-range-address="${escapeXml(`${sheet}.${m[3]}${m[4] ? `:.${m[4]}` : ''}`)}" table:base-cell-address="${escapeXml(`${sheet}.$A$1`)}"/>`;
  }
  return `<table:named-expression table:name="${escapeXml(name.Name)}" table:expression="${escapeXml(toOpenFormula(String(name.Ref || '').replace(/^=/, '')))}"/>`;
}

export const namesBlock = (names) => (names.length ? `<table:named-expressions>${names.map(namedExpression).join('')}</table:named-expressions>` : '');

/** Date formats with every literal quoted, the one form of literal that SheetJS's writer keeps in dates. */
export function quoteDateLiterals(fmt) {
  if (!XLSX.SSF.is_date(fmt) || fmt.includes(';')) return fmt;
  let out = '';
  for (let i = 0; i < fmt.length; i += 1) {
    const ch = fmt[i];
    if (ch === '"') {
      const end = fmt.indexOf('"', i + 1);
      const stop = end < 0 ? fmt.length : end;
      out += fmt.slice(i, stop + 1);
      i = stop;
    } else if (ch === '\\' && i + 1 < fmt.length) {
      out += `"${fmt[i + 1]}"`;
      i += 1;
    } else if (ch === '[') {
      const end = fmt.indexOf(']', i);
      const stop = end < 0 ? fmt.length : end;
      const tag = fmt.slice(i, stop + 1);
      if (/^\[[hms]+\]$/i.test(tag)) out += tag;
      i = stop;
    } else if (/^(am\/pm|a\/p)/i.test(fmt.slice(i))) {
      const ampm = fmt.slice(i).match(/^(am\/pm|a\/p)/i)[0];
      out += ampm;
      i += ampm.length - 1;
    } else if (/[ymdhsYMDHS/:]/.test(ch) || (/[.0]/.test(ch) && /[sS.0]/.test(fmt[i - 1] || ''))) {
      // fractions of a second (ss.00) stay as they are
      out += ch;
    } else out += `"${ch}"`;
  }
  return out;
}

// Number formats that SheetJS's writer cannot express (several sections,
// conditions, colours, scaling commas, text after or inside the number) are
// written as our own number styles. The cell gets a stand-in format that the
// writer turns into a style we can find and replace.
const STAND_IN = '\u2063';
const COLOURS = { black: '#000000', blue: '#0000FF', cyan: '#00FFFF', green: '#00FF00', magenta: '#FF00FF', red: '#FF0000', white: '#FFFFFF', yellow: '#FFFF00' };

/** The sections of a format, split at semicolons outside quotes, brackets and escapes. */
function splitSections(fmt) {
  const sections = [''];
  for (let i = 0; i < fmt.length; i += 1) {
    const ch = fmt[i];
    if (ch === '"' || ch === '[') {
      const end = fmt.indexOf(ch === '"' ? '"' : ']', i + 1);
      const stop = end < 0 ? fmt.length : end;
      sections[sections.length - 1] += fmt.slice(i, stop + 1);
      i = stop;
    } else if (ch === '\\') {
      sections[sections.length - 1] += fmt.slice(i, i + 2);
      i += 1;
    } else if (ch === ';') sections.push('');
    else sections[sections.length - 1] += ch;
  }
  return sections;
}

/** One section as tokens, or null where it holds something only the library's writer knows. */
function parseSection(section) {
  const out = { colour: null, condition: null, tokens: [] };
  const literal = (text) => out.tokens.push({ text });
  for (let i = 0; i < section.length; i += 1) {
    const ch = section[i];
    if (ch === '"') {
      const end = section.indexOf('"', i + 1);
      if (end < 0) return null;
      literal(section.slice(i + 1, end));
      i = end;
    } else if (ch === '\\') {
      if (i + 1 < section.length) literal(section[i + 1]);
      i += 1;
    } else if (ch === '_') {
      literal(' ');
      i += 1;
    } else if (ch === '[') {
      const end = section.indexOf(']', i);
      if (end < 0) return null;
      const tag = section.slice(i + 1, end);
      const cond = tag.match(/^(<=|>=|<>|<|>|=)\s*(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)$/);
      if (cond) out.condition = `value()${cond[1] === '<>' ? '!=' : cond[1]}${Number(cond[2])}`;
      else if (COLOURS[tag.toLowerCase()]) out.colour = COLOURS[tag.toLowerCase()];
      else return null;
      i = end;
    } else if (/[0#.,]/.test(ch)) out.tokens.push({ mark: ch });
    else if (/[A-Za-z%@*/?]/.test(ch)) return null;
    else literal(ch);
  }
  return out;
}

const textXml = (t) => (t ? `<number:text>${escapeXml(t)}</number:text>` : '');

/** The children of one number style for a parsed section, or null. */
function sectionXml({ colour, tokens }) {
  const marks = tokens.map((t, i) => (t.mark ? i : -1)).filter((i) => i >= 0);
  let body = colour ? `<style:text-properties fo:color="${colour}"/>` : '';
  if (!marks.length) return body + textXml(tokens.map((t) => t.text).join(''));
  const first = marks[0];
  const last = marks[marks.length - 1];
  const inner = tokens.slice(first, last + 1);
  const digitAt = inner.map((t, i) => (t.mark && /[0#]/.test(t.mark) ? i : -1)).filter((i) => i >= 0);
  if (!digitAt.length) return null;
  const lastDigit = digitAt[digitAt.length - 1];
  // commas after the last digit divide by a thousand each
  const scale = inner.slice(lastDigit + 1).filter((t) => t.mark === ',').length;
  if (inner.slice(lastDigit + 1).some((t) => t.mark !== ',')) return null;
  const point = inner.findIndex((t) => t.mark === '.');
  const intPart = point < 0 ? inner.slice(0, lastDigit + 1) : inner.slice(0, point);
  const fracPart = point < 0 ? [] : inner.slice(point + 1, lastDigit + 1);
  if (fracPart.some((t) => !t.mark || !/[0#]/.test(t.mark))) return null;
  const intDigits = intPart.filter((t) => t.mark && /[0#]/.test(t.mark)).map((t) => t.mark);
  const zero = intDigits.indexOf('0');
  const embedded = [];
  intPart.forEach((t, i) => {
    if (t.text == null) return;
    const right = intPart.slice(i + 1).filter((u) => u.mark && /[0#]/.test(u.mark)).length;
    embedded.push(`<number:embedded-text number:position="${right}">${escapeXml(t.text)}</number:embedded-text>`);
  });
  const attrs = [
    `number:decimal-places="${fracPart.length}"`,
    `number:min-decimal-places="${fracPart.filter((t) => t.mark === '0').length}"`,
    `number:min-integer-digits="${zero < 0 ? 0 : intDigits.length - zero}"`,
  ];
  if (intPart.some((t) => t.mark === ',')) attrs.push('number:grouping="true"');
  if (scale) attrs.push(`number:display-factor="${1000 ** scale}"`);
  body += textXml(tokens.slice(0, first).map((t) => t.text).join(''));
  body += `<number:number ${attrs.join(' ')}>${embedded.join('')}</number:number>`;
  return body + textXml(tokens.slice(last + 1).map((t) => t.text).join(''));
}

/**
 * The number style `name` for `fmt` as ODF, with one style per section and
 * maps for their conditions; null where the library's writer is to be used.
 */
export function numberStyleXml(fmt, name) {
  if (XLSX.SSF.is_date(fmt) || /^[#0,]*(\.0+)?$/.test(fmt) || /^general$/i.test(fmt)) return null;
  const sections = splitSections(fmt);
  if (sections.length > 3) return null;
  const parsed = sections.map(parseSection);
  if (parsed.some((s) => !s) || (parsed.length === 1 && parsed[0].condition)) return null;
  const bodies = parsed.map(sectionXml);
  if (bodies.some((b) => b == null)) return null;
  const defaults = sections.length === 3 ? ['value()>0', 'value()<0'] : ['value()>=0'];
  const style = (n, body, maps = '', extra = '') => `<number:number-style style:name="${n}"${extra}>${body}${maps}</number:number-style>`;
  let out = '';
  let maps = '';
  for (let i = 0; i < bodies.length - 1; i += 1) {
    out += style(`${name}P${i}`, bodies[i], '', ' style:volatile="true"');
    maps += `<style:map style:condition="${escapeXml(parsed[i].condition || defaults[i])}" style:apply-style-name="${name}P${i}"/>`;
  }
  return out + style(name, bodies[bodies.length - 1], maps);
}

/** Every cell of a SheetJS sheet, dense (rows of cells) or keyed by address. */
function* sheetCells(ws) {
  if (ws['!data']) {
    for (const row of ws['!data']) if (row) for (const cell of row) if (cell) yield cell;
    return;
  }
  for (const key of Object.keys(ws)) if (key[0] !== '!' && ws[key]) yield ws[key];
}

/** Readies the cells for the writer; answers our own number styles by stand-in index, and whether any cell has a formula. */
function prepare(book) {
  const own = new Map(); // format → index
  const styles = [];
  let hasFormulas = false;
  for (const name of book.SheetNames) {
    for (const cell of sheetCells(book.Sheets[name])) {
      if (typeof cell.z === 'string') {
        if (!own.has(cell.z)) {
          const xml = numberStyleXml(cell.z, '\u0000');
          own.set(cell.z, xml ? styles.push(xml) - 1 : -1);
        }
        const k = own.get(cell.z);
        cell.z = k < 0 ? quoteDateLiterals(cell.z) : `"${STAND_IN}${k}"0`;
      }
      if (cell.f) hasFormulas = true;
      // the writer leaves out error cells and formulas without a result; such
      // a formula keeps its place as text, recalculated when the file opens
      if ((cell.t === 'e' || cell.t === 'z') && cell.f) {
        cell.t = 's';
        cell.v = cell.w || '';
      }
    }
  }
  return { styles, hasFormulas };
}

/**
 * The mended content.xml in two pieces: the automatic styles, which hold
 * the number styles, and the body. A mend that finds nothing to do is not
 * run over the body, many times the size of the rest on a large workbook.
 */
export function mendContent([head, body], book, styles, hasFormulas) {
  const sheets = (book.Workbook && book.Workbook.Sheets) || [];
  const names = ((book.Workbook && book.Workbook.Names) || []).filter((n) => n && n.Name && n.Ref);
  let out = head.replace(new RegExp(String.raw`<number:number-style style:name="(N\d+)">\s*<number:text>${STAND_IN}(\d+)</number:text>[\s\S]*?</number:number-style>`, 'g'),
    (_, name, k) => styles[k].replace(/\u0000/g, name));
  out = out.replace(/(<style:style style:name="ta1"[\s\S]*?<\/style:style>)/, '$1<style:style style:name="ta_hidden" style:family="table" style:master-page-name="mp1"><style:table-properties table:display="false" style:writing-mode="lr-tb"/></style:style>');
  let rest = body;
  if (rest.includes('<table:named-expressions>')) rest = rest.replace(/<table:named-expressions>[\s\S]*?<\/table:named-expressions>\s*/g, '');
  if (hasFormulas) rest = rest.replace(/table:formula="([^"]*)"/g, (_, v) => `table:formula="${escapeXml(mendFormula(unescapeXml(v)))}"`);
  if (sheets.some((s) => s && s.Hidden)) {
    let index = -1;
    rest = rest.replace(/(<table:table [^>]*table:style-name=")ta1(")/g, (m, a, b) => {
      index += 1;
      return sheets[index] && sheets[index].Hidden ? `${a}ta_hidden${b}` : m;
    });
  }
  if (names.length) {
    let index = -1;
    rest = rest.replace(/<\/table:table>/g, (m) => {
      // (a function, so that "$'" in a sheet name is not read as a pattern)
      index += 1;
      return namesBlock(names.filter((n) => n.Sheet === index)) + m;
    });
    rest = rest.replace('</office:spreadsheet>', () => namesBlock(names.filter((n) => n.Sheet == null)) + '</office:spreadsheet>');
  }
  return [out, rest];
}

// The package's parts besides content.xml do not depend on the workbook.
let otherParts = null;

export async function partsBesideContent() {
  if (!otherParts) {
    const stub = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(stub, XLSX.utils.aoa_to_sheet([]), 'Sheet1');
    const zip = await JSZip.loadAsync(XLSX.write(stub, { type: 'array', bookType: 'ods' }));
    otherParts = [];
    for (const [name, entry] of Object.entries(zip.files)) {
      if (!entry.dir && name !== 'mimetype' && name !== 'content.xml') otherParts.push({ name, bytes: await entry.async('uint8array') });
    }
  }
  return otherParts;
}

/**
 * content.xml from the writer's flat document, the same body under the
 * package's root element, as its automatic styles and its body (less the
 * root's end).
 */
export function contentOfFlat(flat) {
  const meta = '</office:meta>\n';
  const root = flat.indexOf('<office:document ');
  const rootEnd = flat.indexOf('>', root);
  const styles = flat.indexOf(meta, rootEnd) + meta.length;
  const body = flat.indexOf('<office:body>', styles);
  const attrs = flat.slice(root + '<office:document'.length, rootEnd).replace(/ xmlns:config="[^"]*" office:mimetype="[^"]*"$/, '');
  const close = '</office:document>';
  return [
    `${flat.slice(0, root)}<office:document-content${attrs}>\n${flat.slice(styles, body)}`,
    flat.slice(body, flat.length - close.length),
  ];
}

const SLICE_CHARS = 1 << 22;

export function utf8Chunks(texts) {
  const enc = new TextEncoder();
  const chunks = [];
  for (const text of texts) {
    let at = 0;
    while (at < text.length) {
      let end = Math.min(at + SLICE_CHARS, text.length);
      // never between the two halves of a surrogate pair
      if (end < text.length && /[\uD800-\uDBFF]/.test(text[end - 1])) end += 1;
      chunks.push(enc.encode(text.slice(at, end)));
      at = end;
    }
  }
  return chunks;
}

/**
 * @param {object} book  a SheetJS workbook
 * @returns {Promise<Uint8Array>}
 */
export async function odsBytes(book) {
  const { styles, hasFormulas } = prepare(book);
  const content = mendContent(contentOfFlat(XLSX.write(book, { type: 'string', bookType: 'fods', cellStyles: true })), book, styles, hasFormulas);
  // the package's first entry is its media type, stored uncompressed
  const entries = [
    { name: 'mimetype', chunks: [new TextEncoder().encode('application/vnd.oasis.opendocument.spreadsheet')], store: true },
    { name: 'content.xml', chunks: utf8Chunks([...content, '</office:document-content>']) },
    ...(await partsBesideContent()).map(({ name, bytes }) => ({ name, chunks: [bytes] })),
  ];
  return zipPackage(entries);
}
