// OpenDocument bytes from a SheetJS workbook. SheetJS's writer is mended
// where its output would not read back: references to other sheets are
// written in a form that is not OpenFormula, the addresses of defined names
// are malformed, hidden sheets, rows and columns become visible, a row of no
// height of its own gets an unreadable one, errors and formulas whose
// result is an error are left out, date formats lose every separator that
// is not a slash or a colon, number formats keep only their first section
// and lose their currency and locale tags, percentages get two decimals, a
// carriage return in a text becomes an escape read as text, and tabs are
// written in a form LibreOffice drops.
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
  // literals side by side go into one quoted run: the writer reads "a""b" as a"b
  let literal = '';
  const flush = (then) => {
    if (literal) out += `"${literal.replace(/"/g, '""')}"`;
    literal = '';
    out += then;
  };
  for (let i = 0; i < fmt.length; i += 1) {
    const ch = fmt[i];
    if (ch === '"') {
      const end = fmt.indexOf('"', i + 1);
      const stop = end < 0 ? fmt.length : end;
      literal += fmt.slice(i + 1, stop);
      i = stop;
    } else if (ch === '\\' && i + 1 < fmt.length) {
      literal += fmt[i + 1];
      i += 1;
    } else if (ch === '[') {
      const end = fmt.indexOf(']', i);
      const stop = end < 0 ? fmt.length : end;
      const tag = fmt.slice(i, stop + 1);
      if (/^\[[hms]+\]$/i.test(tag)) flush(tag);
      i = stop;
    } else if (/^(am\/pm|a\/p)/i.test(fmt.slice(i))) {
      const ampm = fmt.slice(i).match(/^(am\/pm|a\/p)/i)[0];
      flush(ampm);
      i += ampm.length - 1;
    } else if (/[ymdhsYMDHS/:]/.test(ch) || (/[.0]/.test(ch) && /[sS.0]/.test(fmt[i - 1] || ''))) {
      // fractions of a second (ss.00) stay as they are
      flush(ch);
    } else literal += ch;
  }
  flush('');
  return out;
}

// Number formats that SheetJS's writer cannot express (several sections,
// conditions, colours, scaling commas, text after or inside the number,
// percentages with decimals, currency and locale tags, dates and times) are
// written as our own number styles. The cell gets a stand-in format that the
// writer turns into a style we can find and replace.
const STAND_IN = '\u2063';
const COLOURS = { black: '#000000', blue: '#0000FF', cyan: '#00FFFF', green: '#00FF00', magenta: '#FF00FF', red: '#FF0000', white: '#FFFFFF', yellow: '#FFFF00' };

// locale identifiers of tags such as [$-409] and [$€-407]
const LOCALES = {
  0x401: 'ar-SA', 0x402: 'bg-BG', 0x404: 'zh-TW', 0x405: 'cs-CZ', 0x406: 'da-DK', 0x407: 'de-DE', 0x408: 'el-GR', 0x409: 'en-US',
  0x40a: 'es-ES', 0x40b: 'fi-FI', 0x40c: 'fr-FR', 0x40d: 'he-IL', 0x40e: 'hu-HU', 0x410: 'it-IT', 0x411: 'ja-JP', 0x412: 'ko-KR',
  0x413: 'nl-NL', 0x414: 'nb-NO', 0x415: 'pl-PL', 0x416: 'pt-BR', 0x418: 'ro-RO', 0x419: 'ru-RU', 0x41a: 'hr-HR', 0x41b: 'sk-SK',
  0x41d: 'sv-SE', 0x41e: 'th-TH', 0x41f: 'tr-TR', 0x421: 'id-ID', 0x422: 'uk-UA', 0x424: 'sl-SI', 0x42a: 'vi-VN', 0x439: 'hi-IN',
  0x804: 'zh-CN', 0x807: 'de-CH', 0x809: 'en-GB', 0x80a: 'es-MX', 0x80c: 'fr-BE', 0x813: 'nl-BE', 0x816: 'pt-PT', 0xc04: 'zh-HK',
  0xc07: 'de-AT', 0xc09: 'en-AU', 0xc0a: 'es-ES', 0xc0c: 'fr-CA', 0x1004: 'zh-SG', 0x1009: 'en-CA', 0x100c: 'fr-CH', 0x1404: 'zh-MO',
  0x1409: 'en-NZ', 0x1809: 'en-IE', 0x1c09: 'en-ZA', 0x4009: 'en-IN',
};
// the system's long date and its time
const SYSTEM_DATE = 0xf800;
const SYSTEM_TIME = 0xf400;

/** A tag's locale: a language and country, 'system', or null for one we do not know. */
function localeOf(code) {
  let name = /^[a-z]{2,3}-[A-Z]{2}$/.test(code) ? code : null;
  if (!name && /^[\dA-Fa-f]{1,8}$/.test(code)) {
    const lcid = parseInt(code, 16) & 0xffff;
    if (lcid === SYSTEM_DATE || lcid === SYSTEM_TIME) return 'system';
    name = LOCALES[lcid] || null;
  }
  if (!name) return null;
  const [language, country] = name.split('-');
  return ` number:language="${language}" number:country="${country}"`;
}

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
  const out = { colour: null, condition: null, locale: null, percent: false, tokens: [] };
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
      const money = tag.match(/^\$([^-]*)(?:-(.*))?$/);
      if (cond) out.condition = `value()${cond[1] === '<>' ? '!=' : cond[1]}${Number(cond[2])}`;
      else if (COLOURS[tag.toLowerCase()]) out.colour = COLOURS[tag.toLowerCase()];
      else if (/^(h+|m+|s+)$/i.test(tag)) out.tokens.push({ code: tag[0].toLowerCase(), len: tag.length, elapsed: true });
      else if (money) {
        const locale = money[2] === undefined ? null : localeOf(money[2]);
        if (money[1]) out.tokens.push({ currency: money[1], locale: locale === 'system' ? null : locale });
        else out.locale = locale;
      } else return null;
      i = end;
    } else if (/[0#.,]/.test(ch)) out.tokens.push({ mark: ch });
    else if (/[ymdhs]/i.test(ch)) {
      let len = 1;
      while (section[i + len] && section[i + len].toLowerCase() === ch.toLowerCase()) len += 1;
      out.tokens.push({ code: ch.toLowerCase(), len });
      i += len - 1;
    } else if (/^am\/pm/i.test(section.slice(i, i + 5))) {
      out.tokens.push({ ampm: true });
      i += 4;
    } else if (ch === '%') {
      out.percent = true;
      literal('%');
    } else if (ch === '@') out.tokens.push({ content: true });
    else if (ch === '/') out.tokens.push({ slash: true });
    else if (/[A-Za-z*?]/.test(ch)) return null;
    else literal(ch);
  }
  return out;
}

const textXml = (t) => (t ? `<number:text>${escapeXml(t)}</number:text>` : '');
const colourXml = (colour) => (colour ? `<style:text-properties fo:color="${colour}"/>` : '');

/** Texts, currency symbols and a text's place, in order, with texts side by side as one; null for anything else. */
function runXml(tokens) {
  let out = '';
  let text = '';
  for (const t of tokens) {
    if (t.text != null) {
      text += t.text;
      continue;
    }
    out += textXml(text);
    text = '';
    if (t.currency != null) out += `<number:currency-symbol${t.locale || ''}>${escapeXml(t.currency)}</number:currency-symbol>`;
    else if (t.content) out += '<number:text-content/>';
    else return null;
  }
  return out + textXml(text);
}

/** The kind and children of one number style for a parsed number section, or null. */
function numberSection({ colour, percent, tokens }) {
  if (tokens.some((t) => t.slash || t.content)) return null;
  const kind = percent ? 'percentage' : tokens.some((t) => t.currency != null) ? 'currency' : 'number';
  const marks = tokens.map((t, i) => (t.mark ? i : -1)).filter((i) => i >= 0);
  const body = colourXml(colour);
  if (!marks.length) {
    const run = runXml(tokens);
    // (an empty section shows nothing, where a style without children shows the number)
    return run == null ? null : { kind, body: body + (run || '<number:text/>') };
  }
  const first = marks[0];
  const last = marks[marks.length - 1];
  const inner = tokens.slice(first, last + 1);
  if (inner.some((t) => t.currency != null)) return null;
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
  const before = runXml(tokens.slice(0, first));
  const after = runXml(tokens.slice(last + 1));
  if (before == null || after == null) return null;
  return { kind, body: `${body}${before}<number:number ${attrs.join(' ')}>${embedded.join('')}</number:number>${after}` };
}

const LONG = ' number:style="long"';

/** The kind and children of one date or time style for a parsed section, or null. */
function dateSection({ colour, tokens }) {
  const codes = tokens.map((t, i) => (t.code ? i : -1)).filter((i) => i >= 0);
  // m and mm are minutes after hours or before seconds
  const minutes = (i) => {
    const at = codes.indexOf(i);
    return (at > 0 && tokens[codes[at - 1]].code === 'h') || (at + 1 < codes.length && tokens[codes[at + 1]].code === 's');
  };
  let body = colourXml(colour);
  let text = '';
  let date = false;
  let elapsed = false;
  for (let i = 0; i < tokens.length; i += 1) {
    const t = tokens[i];
    if (t.text != null || t.slash || t.mark === '.' || t.mark === ',') {
      text += t.text ?? (t.slash ? '/' : t.mark);
      continue;
    }
    if (!t.code && !t.ampm) return null;
    body += textXml(text);
    text = '';
    if (t.ampm) {
      body += '<number:am-pm/>';
      continue;
    }
    const long = t.len > 1 ? LONG : '';
    elapsed = elapsed || !!t.elapsed;
    if (t.code === 'y') {
      date = true;
      body += `<number:year${t.len > 2 ? LONG : ''}/>`;
    } else if (t.code === 'd') {
      date = true;
      body += t.len > 2 ? `<number:day-of-week${t.len > 3 ? LONG : ''}/>` : `<number:day${long}/>`;
    } else if (t.code === 'h') body += `<number:hours${long}/>`;
    else if (t.code === 'm' && (t.elapsed || (t.len < 3 && minutes(i)))) body += `<number:minutes${long}/>`;
    else if (t.code === 'm') {
      if (t.len > 4) return null;
      date = true;
      body += t.len > 2 ? `<number:month${t.len > 3 ? LONG : ''} number:textual="true"/>` : `<number:month${long}/>`;
    } else {
      // seconds, with the decimals that follow them
      let places = 0;
      if (tokens[i + 1] && tokens[i + 1].mark === '.' && tokens[i + 2] && tokens[i + 2].mark === '0') {
        i += 1;
        while (tokens[i + 1] && tokens[i + 1].mark === '0') {
          places += 1;
          i += 1;
        }
      }
      body += `<number:seconds${long}${places ? ` number:decimal-places="${places}"` : ''}/>`;
    }
  }
  return { kind: date ? 'date' : 'time', body: body + textXml(text), elapsed };
}

/** The kind and children of a text section's style, or null. */
function textSection({ colour, tokens }) {
  const run = runXml(tokens);
  // (one without its text shows none)
  return run == null || tokens.some((t) => t.currency != null) ? null : { kind: 'text', body: colourXml(colour) + (run || '<number:text/>') };
}

function sectionStyle(parsed) {
  const style = parsed.tokens.some((t) => t.code || t.ampm) ? dateSection(parsed) : numberSection(parsed);
  if (!style) return null;
  let attrs = '';
  if (parsed.locale === 'system') attrs = style.kind === 'date' ? ' number:automatic-order="true" number:format-source="language"' : ' number:format-source="language"';
  else if (parsed.locale) attrs = parsed.locale;
  if (style.elapsed) attrs += ' number:truncate-on-overflow="false"';
  return { ...style, attrs };
}

// the conditions of the sections before a text section, by their count
const WITH_TEXT = [[], ['value()<=1.7976931348623157E+308'], ['value()>=0', 'value()<0'], ['value()>0', 'value()<0', 'value()=0']];

/**
 * The number style `name` for `fmt` as ODF, with one style per section and
 * maps for their conditions; null where the library's writer is to be used.
 */
export function numberStyleXml(fmt, name) {
  if (fmt === '@' || /^[#0,]*(\.0+)?$/.test(fmt) || /^general$/i.test(fmt)) return null;
  const sections = splitSections(fmt);
  if (sections.length > 4) return null;
  const parsed = sections.map(parseSection);
  if (parsed.some((s) => !s)) return null;
  // a text section comes last, the fourth section always is one
  const hasText = sections.length === 4 || parsed[parsed.length - 1].tokens.some((t) => t.content);
  if (parsed.slice(0, -1).some((s) => s.tokens.some((t) => t.content))) return null;
  const numeric = hasText ? parsed.slice(0, -1) : parsed;
  if (!hasText && numeric.length === 1 && numeric[0].condition) return null;
  const styles = numeric.map(sectionStyle);
  const main = hasText ? textSection(parsed[parsed.length - 1]) : styles[styles.length - 1];
  if (!main || styles.some((s) => !s)) return null;
  const mapped = hasText ? styles : styles.slice(0, -1);
  const defaults = hasText ? WITH_TEXT[numeric.length] : numeric.length === 3 ? ['value()>0', 'value()<0'] : ['value()>=0'];
  const style = (n, s, maps = '', extra = '') => `<number:${s.kind}-style style:name="${n}"${extra}${s.attrs || ''}>${s.body}${maps}</number:${s.kind}-style>`;
  let out = '';
  let maps = '';
  mapped.forEach((s, i) => {
    out += style(`${name}P${i}`, s, '', ' style:volatile="true"');
    maps += `<style:map style:condition="${escapeXml(numeric[i].condition || defaults[i])}" style:apply-style-name="${name}P${i}"/>`;
  });
  return out + style(name, main, maps);
}

/** Every cell of a SheetJS sheet, dense (rows of cells) or keyed by address. */
function* sheetCells(ws) {
  if (ws['!data']) {
    for (const row of ws['!data']) if (row) for (const cell of row) if (cell) yield cell;
    return;
  }
  for (const key of Object.keys(ws)) if (key[0] !== '!' && ws[key]) yield ws[key];
}

const DAY_MS = 24 * 3600 * 1000;
const dateFormats = new Map();

/**
 * A date's serial on the millisecond, as the model holds dates: worked out
 * from the time of day it can fall short by a little, which a reader that
 * cuts off the seconds shows as a second less.
 */
export function onTheMillisecond(cell) {
  if (cell.t !== 'n' || typeof cell.z !== 'string' || !Number.isFinite(cell.v)) return;
  if (!dateFormats.has(cell.z)) dateFormats.set(cell.z, XLSX.SSF.is_date(cell.z));
  if (dateFormats.get(cell.z)) cell.v = Math.round(cell.v * DAY_MS) / DAY_MS;
}

// The errors that OpenFormula names.
const ERROR_LITERALS = new Set(['#NULL!', '#DIV/0!', '#VALUE!', '#REF!', '#NAME?', '#NUM!', '#N/A']);

/**
 * The writer leaves out error cells and formulas without a result. Such a
 * formula keeps its place as text, recalculated when the file opens; an
 * error of a cell of no formula becomes the formula of that error, the form
 * in which LibreOffice saves one.
 */
export function keepLeftOut(cell) {
  if (cell.t === 'e' && !cell.f && ERROR_LITERALS.has(cell.w)) cell.f = cell.w;
  if ((cell.t === 'e' || cell.t === 'z') && cell.f) {
    cell.t = 's';
    cell.v = cell.w || '';
  }
}

// A carriage return in a text is written as a reference, which the writer
// cannot: it writes the character as an escape of its own that readers show
// as it stands. The writer gets a character that no text of the workbook
// holds in its place.
const NONCHARACTER = /[\uFDD0-\uFDEF]/;

function unusedCharacter(book) {
  const used = new Set();
  const look = (s) => {
    if (typeof s === 'string' && NONCHARACTER.test(s)) for (const ch of s) if (NONCHARACTER.test(ch)) used.add(ch);
  };
  for (const name of book.SheetNames) {
    look(name);
    for (const cell of sheetCells(book.Sheets[name])) {
      look(cell.v);
      look(cell.w);
      look(cell.f);
      if (cell.l) look(cell.l.Target);
      if (cell.c) for (const note of cell.c) look(note.t);
    }
  }
  for (let code = 0xfdd0; code <= 0xfdef; code += 1) if (!used.has(String.fromCharCode(code))) return String.fromCharCode(code);
  return null;
}

/**
 * Readies the cells for the writer; answers our own number styles by
 * stand-in index, whether any cell has a formula, whether any text has a
 * tab, and the stand-in of a carriage return where a text has one.
 */
function prepare(book) {
  const own = new Map(); // format → index
  const styles = [];
  let hasFormulas = false;
  let tabs = false;
  const returns = []; // [object, key] of each text with a carriage return
  const text = (holder, key) => {
    const t = holder[key];
    if (typeof t !== 'string') return;
    if (t.includes('\t')) tabs = true;
    if (t.includes('\r')) returns.push([holder, key]);
  };
  for (const name of book.SheetNames) {
    for (const cell of sheetCells(book.Sheets[name])) {
      onTheMillisecond(cell);
      if (typeof cell.z === 'string') {
        if (!own.has(cell.z)) {
          const xml = numberStyleXml(cell.z, '\u0000');
          own.set(cell.z, xml ? styles.push(xml) - 1 : -1);
        }
        const k = own.get(cell.z);
        cell.z = k < 0 ? quoteDateLiterals(cell.z) : `"${STAND_IN}${k}"0`;
      }
      keepLeftOut(cell);
      if (cell.f) hasFormulas = true;
      // (the writer writes a number as the text it shows)
      if (cell.t === 's') text(cell, 'v');
      else if (cell.t === 'n') text(cell, 'w');
      if (cell.c) for (const note of cell.c) text(note, 't');
    }
  }
  const cr = returns.length ? unusedCharacter(book) : null;
  if (cr) for (const [holder, key] of returns) holder[key] = holder[key].replace(/\r/g, cr);
  return { styles, hasFormulas, tabs, cr };
}

/** The rows and columns that the writer numbers, by sheet, with those that are hidden. */
function hiddenParts(book) {
  const rows = new Set(); // the writer's row style numbers
  const cols = [];
  let ro = 0;
  book.SheetNames.forEach((name, index) => {
    const ws = book.Sheets[name];
    if (!ws) return;
    for (const row of ws['!rows'] || []) {
      if (!row) continue;
      if (row.hidden) rows.add(ro);
      ro += 1;
    }
    const hidden = (ws['!cols'] || []).map((col) => !!(col && col.hidden));
    if (hidden.some(Boolean)) cols[index] = hidden;
  });
  return { rows, cols };
}

export const COLLAPSE = ' table:visibility="collapse"';

/** The columns of each sheet hidden, by their place after the table's start. */
function hideColumns(body, cols) {
  let out = '';
  let from = 0;
  let sheet = -1;
  for (let at = body.indexOf('<table:table '); at >= 0; at = body.indexOf('<table:table ', at + 1)) {
    sheet += 1;
    const hidden = cols[sheet];
    if (!hidden) continue;
    const end = body.indexOf('<table:table-row', at);
    let c = -1;
    out += body.slice(from, at) + body.slice(at, end < 0 ? body.length : end).replace(/<table:table-column(?=[ >])/g, (m) => {
      c += 1;
      return hidden[c] ? m + COLLAPSE : m;
    });
    from = end < 0 ? body.length : end;
  }
  return out + body.slice(from);
}

/**
 * The mended content.xml in two pieces: the automatic styles, which hold
 * the number styles, and the body. A mend that finds nothing to do is not
 * run over the body, many times the size of the rest on a large workbook.
 */
export function mendContent([head, body], book, { styles, hasFormulas, tabs = false, cr = null }) {
  const sheets = (book.Workbook && book.Workbook.Sheets) || [];
  const names = ((book.Workbook && book.Workbook.Names) || []).filter((n) => n && n.Name && n.Ref);
  let out = head.replace(new RegExp(String.raw`<number:number-style style:name="(N\d+)">\s*<number:text>${STAND_IN}(\d+)</number:text>[\s\S]*?</number:number-style>`, 'g'),
    (_, name, k) => styles[k].replace(/\u0000/g, name));
  out = out.replace(/(<style:style style:name="ta1"[\s\S]*?<\/style:style>)/, '$1<style:style style:name="ta_hidden" style:family="table" style:master-page-name="mp1"><style:table-properties table:display="false" style:writing-mode="lr-tb"/></style:style>');
  // a row of no height of its own keeps the sheet's
  out = out.replace(/ style:row-height="undefinedpx"/g, '');
  let rest = body;
  if (rest.includes('<table:named-expressions>')) rest = rest.replace(/<table:named-expressions>[\s\S]*?<\/table:named-expressions>\s*/g, '');
  if (hasFormulas) rest = rest.replace(/table:formula="([^"]*)"/g, (_, v) => `table:formula="${escapeXml(mendFormula(unescapeXml(v)))}"`);
  // a tab as a character: LibreOffice reads no tab element in a cell
  if (tabs) rest = rest.replace(/<text:tab\/>/g, '&#x9;');
  if (cr) rest = rest.split(cr).join('&#x0d;');
  if (sheets.some((s) => s && s.Hidden)) {
    let index = -1;
    rest = rest.replace(/(<table:table [^>]*table:style-name=")ta1(")/g, (m, a, b) => {
      index += 1;
      return sheets[index] && sheets[index].Hidden ? `${a}ta_hidden${b}` : m;
    });
  }
  const hidden = book.SheetNames ? hiddenParts(book) : { rows: new Set(), cols: [] };
  if (hidden.rows.size) rest = rest.replace(/(<table:table-row table:style-name="ro(\d+)")/g, (m, a, n) => (hidden.rows.has(Number(n)) ? a + COLLAPSE : m));
  if (hidden.cols.length) rest = hideColumns(rest, hidden.cols);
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

/**
 * The name of the sheet a saved package opens on: the one the workbook's
 * view names, else the first that is not hidden (LibreOffice shows the
 * sheet it opens on even where the file hides it); null where every sheet
 * is hidden.
 */
export function openingSheet(book) {
  const names = book.SheetNames || [];
  const states = (book.Workbook && book.Workbook.Sheets) || [];
  const shown = (i) => i >= 0 && i < names.length && !(states[i] && states[i].Hidden);
  const view = ((book.Workbook && book.Workbook.WBView) || [])[0];
  const active = view ? Number(view.activeTab) || 0 : 0;
  if (shown(active)) return names[active];
  const first = names.findIndex((_, i) => shown(i));
  return first < 0 ? null : names[first];
}

// (LibreOffice reads the set's name "ooo:view-settings" with its namespace)
const settingsXml = (sheet) => '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
  + '<office:document-settings xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:config="urn:oasis:names:tc:opendocument:xmlns:config:1.0" xmlns:ooo="http://openoffice.org/2004/office" office:version="1.2">'
  + '<office:settings><config:config-item-set config:name="ooo:view-settings"><config:config-item-map-indexed config:name="Views"><config:config-item-map-entry>'
  + '<config:config-item config:name="ViewId" config:type="string">view1</config:config-item>'
  + `<config:config-item config:name="ActiveTable" config:type="string">${escapeXml(sheet)}</config:config-item>`
  + '</config:config-item-map-entry></config:config-item-map-indexed></config:config-item-set></office:settings></office:document-settings>';

// The package's parts besides content.xml and settings.xml do not depend on the workbook.
let otherParts = null;

/** The package's parts besides content.xml; with settings.xml opening it on sheet `opensOn` where named. */
export async function partsBesideContent(opensOn = null) {
  if (!otherParts) {
    const stub = XLSX.utils.book_new();
    XLSX.utils.book_append_sheet(stub, XLSX.utils.aoa_to_sheet([]), 'Sheet1');
    const zip = await JSZip.loadAsync(XLSX.write(stub, { type: 'array', bookType: 'ods' }));
    otherParts = [];
    for (const [name, entry] of Object.entries(zip.files)) {
      if (!entry.dir && name !== 'mimetype' && name !== 'content.xml') otherParts.push({ name, bytes: await entry.async('uint8array') });
    }
  }
  if (opensOn === null) return otherParts;
  const enc = new TextEncoder();
  const settings = { name: 'settings.xml', bytes: enc.encode(settingsXml(opensOn)) };
  return [...otherParts.map((part) => {
    if (part.name !== 'META-INF/manifest.xml') return part;
    const listed = new TextDecoder().decode(part.bytes).replace('</manifest:manifest>', '  <manifest:file-entry manifest:full-path="settings.xml" manifest:media-type="text/xml"/>\n</manifest:manifest>');
    return { name: part.name, bytes: enc.encode(listed) };
  }), settings];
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
  const prepared = prepare(book);
  const content = mendContent(contentOfFlat(XLSX.write(book, { type: 'string', bookType: 'fods', cellStyles: true })), book, prepared);
  // the package's first entry is its media type, stored uncompressed
  const entries = [
    { name: 'mimetype', chunks: [new TextEncoder().encode('application/vnd.oasis.opendocument.spreadsheet')], store: true },
    { name: 'content.xml', chunks: utf8Chunks([...content, '</office:document-content>']) },
    ...(await partsBesideContent(openingSheet(book))).map(({ name, bytes }) => ({ name, chunks: [bytes] })),
  ];
  return zipPackage(entries);
}
