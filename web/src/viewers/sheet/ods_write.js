// OpenDocument bytes from a SheetJS workbook. SheetJS's writer is mended
// where its output would not read back: references to other sheets are
// written in a form that is not OpenFormula, the addresses of defined names
// are malformed, hidden sheets become visible, formulas whose result is an
// error are left out, and date formats lose every separator that is not a
// slash or a colon.
import * as XLSX from '@e965/xlsx';
import JSZip from 'jszip';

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
function mendFormula(value) {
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

const namesBlock = (names) => (names.length ? `<table:named-expressions>${names.map(namedExpression).join('')}</table:named-expressions>` : '');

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

function prepare(book) {
  for (const name of book.SheetNames) {
    const ws = book.Sheets[name];
    for (const key of Object.keys(ws)) {
      const cell = ws[key];
      if (key[0] === '!' || !cell) continue;
      if (typeof cell.z === 'string') cell.z = quoteDateLiterals(cell.z);
      // the writer leaves out error cells and formulas without a result; such
      // a formula keeps its place as text, recalculated when the file opens
      if ((cell.t === 'e' || cell.t === 'z') && cell.f) {
        cell.t = 's';
        cell.v = cell.w || '';
      }
    }
  }
}

function mendContent(xml, book) {
  const sheets = (book.Workbook && book.Workbook.Sheets) || [];
  const names = ((book.Workbook && book.Workbook.Names) || []).filter((n) => n && n.Name && n.Ref);
  let out = xml.replace(/<table:named-expressions>[\s\S]*?<\/table:named-expressions>\s*/g, '');
  out = out.replace(/table:formula="([^"]*)"/g, (_, v) => `table:formula="${escapeXml(mendFormula(unescapeXml(v)))}"`);
  let index = -1;
  out = out.replace(/(<table:table [^>]*table:style-name=")ta1(")/g, (m, a, b) => {
    index += 1;
    return sheets[index] && sheets[index].Hidden ? `${a}ta_hidden${b}` : m;
  });
  out = out.replace(/(<style:style style:name="ta1"[\s\S]*?<\/style:style>)/, '$1<style:style style:name="ta_hidden" style:family="table" style:master-page-name="mp1"><style:table-properties table:display="false" style:writing-mode="lr-tb"/></style:style>');
  index = -1;
  out = out.replace(/<\/table:table>/g, (m) => {
    // (a function, so that "$'" in a sheet name is not read as a pattern)
    index += 1;
    return namesBlock(names.filter((n) => n.Sheet === index)) + m;
  });
  return out.replace('</office:spreadsheet>', () => namesBlock(names.filter((n) => n.Sheet == null)) + '</office:spreadsheet>');
}

/**
 * @param {object} book  a SheetJS workbook
 * @returns {Promise<Uint8Array>}
 */
export async function odsBytes(book) {
  prepare(book);
  const zip = await JSZip.loadAsync(XLSX.write(book, { type: 'array', bookType: 'ods', cellStyles: true }));
  // the package's first entry is its media type, stored uncompressed
  const out = new JSZip();
  out.file('mimetype', await zip.file('mimetype').async('uint8array'), { compression: 'STORE' });
  for (const [name, entry] of Object.entries(zip.files)) {
    if (entry.dir || name === 'mimetype') continue;
    out.file(name, name === 'content.xml' ? mendContent(await entry.async('string'), book) : await entry.async('uint8array'));
  }
  return out.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
}
