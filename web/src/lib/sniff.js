// What a file holds, read from its first and last bytes, apart from what
// its name says: a Word, PowerPoint or Excel package, an OpenDocument
// spreadsheet, an Office 97-2003 compound file (Word, Excel, PowerPoint, or
// an encrypted Office package), a PDF. Nothing here unpacks or parses a
// document: it reads the ZIP central directory and the compound file's
// directory only, so it costs next to nothing before a viewer starts.

/**
 * @typedef {object} Content
 * @property {string} id  docx, pptx, xlsx, ods, doc, xls, ppt, encrypted, pdf
 * @property {string|null} kind  the document kind that reads it; null for encrypted packages
 * @property {string} label  what it is, for the user
 * @property {string} ext  the extension it usually has, with the dot
 */

/** @type {Record<string, Content>} */
export const CONTENTS = {
  docx: { id: 'docx', kind: 'docx', label: 'Word 文件', ext: '.docx' },
  pptx: { id: 'pptx', kind: 'pptx', label: 'PowerPoint 簡報', ext: '.pptx' },
  xlsx: { id: 'xlsx', kind: 'sheet', label: 'Excel 活頁簿', ext: '.xlsx' },
  ods: { id: 'ods', kind: 'sheet', label: 'OpenDocument 試算表', ext: '.ods' },
  doc: { id: 'doc', kind: 'doc', label: 'Word 97-2003 文件', ext: '.doc' },
  xls: { id: 'xls', kind: 'sheet', label: 'Excel 97-2003 活頁簿', ext: '.xls' },
  ppt: { id: 'ppt', kind: 'ppt', label: 'PowerPoint 97-2003 簡報', ext: '.ppt' },
  encrypted: { id: 'encrypted', kind: null, label: '受密碼保護（已加密）的 Office 文件', ext: '' },
  pdf: { id: 'pdf', kind: 'pdf', label: 'PDF 文件', ext: '.pdf' },
};

/** What each document kind is called, for the user. */
export const KIND_LABELS = {
  pdf: 'PDF 文件',
  docx: 'Word 文件',
  doc: 'Word 97-2003 文件',
  sheet: '試算表',
  pptx: 'PowerPoint 簡報',
  ppt: 'PowerPoint 97-2003 簡報',
};

/** A name as it stands after a Chinese word: a space before a Latin one. */
const spaced = (label) => (/^[A-Za-z]/.test(label) ? ` ${label}` : label);

/** The kind's name as it stands after a Chinese word. */
export const kindPhrase = (kind) => spaced(KIND_LABELS[kind] ?? '文件');

const asBytes = (data) => (data instanceof Uint8Array ? data : new Uint8Array(data));
const latin1 = (bytes) => String.fromCharCode(...bytes);
const utf8 = new TextDecoder();

// ── ZIP ──────────────────────────────────────────────────────────────

const LOCAL = 0x04034b50;
const CENTRAL = 0x02014b50;
const END = 0x06054b50;
const END64 = 0x06064b50;
const END64_LOCATOR = 0x07064b50;
const MAX_NAMES = 100000;

/** Entry names from the central directory, or null when there is none to find. */
function centralNames(b, dv) {
  const last = b.length - 22;
  for (let i = last; i >= 0 && i >= last - 0xffff; i -= 1) {
    if (b[i] !== 0x50 || dv.getUint32(i, true) !== END) continue;
    let count = dv.getUint16(i + 10, true);
    let size = dv.getUint32(i + 12, true);
    let offset = dv.getUint32(i + 16, true);
    if (i >= 20 && dv.getUint32(i - 20, true) === END64_LOCATOR) {
      const at = Number(dv.getBigUint64(i - 12, true));
      if (at + 56 <= b.length && dv.getUint32(at, true) === END64) {
        count = Number(dv.getBigUint64(at + 32, true));
        size = Number(dv.getBigUint64(at + 40, true));
        offset = Number(dv.getBigUint64(at + 48, true));
      }
    }
    // Bytes before the package shift every offset: the directory then ends where the end record starts.
    let p = offset;
    if (p + 4 > b.length || dv.getUint32(p, true) !== CENTRAL) p = i - size;
    const names = [];
    while (names.length < Math.min(count, MAX_NAMES) && p >= 0 && p + 46 <= b.length && dv.getUint32(p, true) === CENTRAL) {
      const n = dv.getUint16(p + 28, true);
      names.push(utf8.decode(b.subarray(p + 46, p + 46 + n)));
      p += 46 + n + dv.getUint16(p + 30, true) + dv.getUint16(p + 32, true);
    }
    if (names.length) return names;
  }
  return null;
}

/**
 * Entry names from the local headers, for a package cut short before its
 * directory. Sizes can follow the data, so every header is looked for.
 */
function localNames(b, dv) {
  const names = [];
  for (let p = b.indexOf(0x50); p >= 0 && p + 30 <= b.length && names.length < MAX_NAMES; p = b.indexOf(0x50, p + 1)) {
    if (dv.getUint32(p, true) !== LOCAL) continue;
    const n = dv.getUint16(p + 26, true);
    names.push(utf8.decode(b.subarray(p + 30, p + 30 + n)));
  }
  return names;
}

function zipContent(b, dv) {
  // An OpenDocument package names its type first, stored as it is.
  if (latin1(b.subarray(30, 38)) === 'mimetype') {
    const type = latin1(b.subarray(38, 38 + 80));
    if (type.startsWith('application/vnd.oasis.opendocument.spreadsheet')) return CONTENTS.ods;
  }
  const names = centralNames(b, dv) ?? localNames(b, dv);
  // LibreOffice writes the content types last: a package cut short may lack them
  if (!names.includes('[Content_Types].xml') && !names.includes('_rels/.rels')) return null;
  const under = (dir) => names.some((n) => n.startsWith(dir));
  if (under('word/')) return CONTENTS.docx;
  if (under('ppt/')) return CONTENTS.pptx;
  if (under('xl/')) return CONTENTS.xlsx;
  return null;
}

// ── Compound file ────────────────────────────────────────────────────

const FREE = 0xffffffff;
const END_OF_CHAIN = 0xfffffffe;
const MAX_SECTORS = 1 << 20;

/** The names of the entries at the top of a compound file, or null when its directory cannot be read. */
function compoundTopNames(b, dv) {
  if (b.length < 512) return null;
  const shift = dv.getUint16(0x1e, true);
  if (shift !== 9 && shift !== 12) return null;
  const size = 1 << shift;
  const sector = (s) => (s + 1) * size;
  const fatSectors = [];
  for (let i = 0; i < 109; i += 1) {
    const s = dv.getUint32(0x4c + i * 4, true);
    if (s !== FREE) fatSectors.push(s);
  }
  let difat = dv.getUint32(0x44, true);
  for (let n = 0; difat < END_OF_CHAIN && n < MAX_SECTORS && sector(difat) + size <= b.length; n += 1) {
    for (let i = 0; i < size / 4 - 1; i += 1) {
      const s = dv.getUint32(sector(difat) + i * 4, true);
      if (s !== FREE) fatSectors.push(s);
    }
    difat = dv.getUint32(sector(difat) + size - 4, true);
  }
  const next = (s) => {
    const at = s * 4;
    const fs = fatSectors[Math.floor(at / size)];
    if (fs === undefined || sector(fs) + size > b.length) return END_OF_CHAIN;
    return dv.getUint32(sector(fs) + (at % size), true);
  };
  // The directory's sectors, one entry of 128 bytes after the other.
  const entries = [];
  const seen = new Set();
  for (let s = dv.getUint32(0x30, true); s < END_OF_CHAIN && !seen.has(s) && seen.size < MAX_SECTORS; s = next(s)) {
    seen.add(s);
    if (sector(s) + size > b.length) break;
    for (let at = sector(s); at < sector(s) + size; at += 128) entries.push(at);
  }
  if (!entries.length) return null;
  const name = (at) => {
    const len = Math.min(dv.getUint16(at + 0x40, true), 64);
    let out = '';
    for (let i = 0; i + 1 < len - 1; i += 2) out += String.fromCharCode(dv.getUint16(at + i, true));
    return out;
  };
  // The root's children form a tree through their left and right siblings.
  const names = [];
  const stack = [dv.getUint32(entries[0] + 0x4c, true)];
  const visited = new Set();
  while (stack.length && visited.size < entries.length) {
    const id = stack.pop();
    if (id >= entries.length || visited.has(id)) continue;
    visited.add(id);
    const at = entries[id];
    names.push(name(at));
    stack.push(dv.getUint32(at + 0x44, true), dv.getUint32(at + 0x48, true));
  }
  return names;
}

function compoundContent(b, dv) {
  const names = compoundTopNames(b, dv);
  if (!names) return null;
  if (names.includes('EncryptedPackage')) return CONTENTS.encrypted;
  if (names.includes('WordDocument')) return CONTENTS.doc;
  if (names.includes('PowerPoint Document')) return CONTENTS.ppt;
  if (names.includes('Workbook') || names.includes('Book')) return CONTENTS.xls;
  return null;
}

const OLE = [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1];

/** The bytes begin with the signature of a compound file (Office 97-2003). */
export const looksLikeCompoundFile = (b) => b.length >= 8 && OLE.every((v, i) => b[i] === v);

/**
 * What the bytes hold, or null when they are none of the kinds above (or
 * too damaged to tell).
 * @param {ArrayBuffer|Uint8Array|null} data
 * @returns {Content|null}
 */
export function sniffContent(data) {
  if (!data) return null;
  const b = asBytes(data);
  const dv = new DataView(b.buffer, b.byteOffset, b.byteLength);
  try {
    if (looksLikeCompoundFile(b)) return compoundContent(b, dv);
    // The PDF renderer looks for its header within the first kilobyte.
    if (latin1(b.subarray(0, 1024)).includes('%PDF-')) return CONTENTS.pdf;
    // A package can sit behind other bytes; its end record tells.
    if (b.length >= 22) return zipContent(b, dv);
  } catch {
    // a structure that points outside the file tells nothing
  }
  return null;
}

/**
 * The message for a file whose content is another kind than its name's,
 * or null when the viewer of the name's kind is the one to read it.
 * @param {string} kind  the kind of the file's extension
 * @param {string} ext  the file's extension, lower case, without the dot
 * @param {ArrayBuffer|Uint8Array|null} data
 * @returns {string|null}
 */
export function misnamedMessage(kind, ext, data) {
  const found = sniffContent(data);
  if (!found || found.kind === kind) return null;
  if (found.id === 'encrypted') {
    // The spreadsheet viewer tells password-protected workbooks apart itself.
    if (kind === 'sheet') return null;
    return '這個檔案受密碼保護（已加密），Orvantile 無法開啟加密的 Office 文件。請先在原本的程式中移除密碼再開啟。';
  }
  return `這個檔案的內容其實是${spaced(found.label)}，不是${kindPhrase(kind)}，無法以「.${ext}」的名稱開啟。`
    + `請將副檔名改為「${found.ext}」後再開啟。`;
}

const HAN = /\p{Script=Han}/u;
const ADDRESS = /\b(?:https?|file|blob|data):[^\s（）「」]*/gi;
// "… is this a zip file ? If it is, see https://…": the pointer goes with its address
const SEE_ADDRESS = /(?:[.,:;]?\s*if it is,)?\s*see\s+\b(?:https?|file):[^\s（）「」]*/gi;

const withoutAddresses = (text) => text.replace(SEE_ADDRESS, '').replace(ADDRESS, '');

/**
 * A library's own error text, short and without addresses: the parser's
 * frame text and every address are dropped, and only the first line kept.
 * @param {string} text
 */
export function libraryDetail(text) {
  const line = String(text)
    .replace(/This page contains the following errors:/gi, '')
    .replace(/Below is a rendering of the page up to the first error\.?/gi, '')
    .split('\n').map((l) => l.trim()).find(Boolean) ?? '';
  const clean = withoutAddresses(line).replace(/\s+/g, ' ').trim();
  return clean.length > 200 ? `${clean.slice(0, 199)}…` : clean;
}

/**
 * The text to show for a viewer's failure: its own message when that is
 * already written for the user (without any address in it); otherwise a
 * sentence in the interface's language with the library's detail after it.
 * @param {string} kind
 * @param {string} message
 */
export function openFailureText(kind, message) {
  if (HAN.test(message)) {
    // a library's text after the viewer's own words can still carry an address
    return withoutAddresses(message).trim();
  }
  const detail = libraryDetail(message);
  return `無法讀取這份${kindPhrase(kind)}的內容，檔案可能已損毀或不完整。${detail ? `（細節：${detail}）` : ''}`;
}
