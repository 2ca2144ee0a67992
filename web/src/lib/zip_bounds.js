// How far the parts of a ZIP package may grow when unpacked. The libraries
// that read office packages unpack the parts they read whole into memory,
// so a small crafted file (a zip bomb) could take the page's memory; every
// part is first streamed through the inflater (the platform's, where it
// can), counted and dropped, or kept for a reader that asks for it, and the
// load stops at the first bound. Each viewer names its own kind of file in
// the message.
//
// While a part streams through, its start is read as XML: no part of an
// office package has a document type declaration, and one is how a small
// file makes an XML parser expand entities until the page runs out of
// memory (some parsers do, others refuse). Such a package is refused
// before any parser sees a part of it.
import JSZip from 'jszip';

export const MAX_PART_BYTES = 256 * 1024 * 1024;
export const MAX_TOTAL_BYTES = 768 * 1024 * 1024;
export const TOO_LARGE_MESSAGE = '檔案解壓縮後的內容過大，可能已損毀，無法開啟。';
export const DOCTYPE_MESSAGE = '檔案中的 XML 內容帶有文件類型宣告（DTD），正常的 Office 文件不會有這種內容；為了安全，不予開啟。';

/** A package that no route may read, whatever reads it. */
export class PackageRefusedError extends Error {
  constructor(message) {
    super(message);
    this.name = 'PackageRefusedError';
  }
}

/** A package past the bounds. */
export class PackageTooLargeError extends PackageRefusedError {
  constructor(message = TOO_LARGE_MESSAGE) {
    super(message);
    this.name = 'PackageTooLargeError';
  }
}

/** A package with a part that declares a document type. */
export class PackageDoctypeError extends PackageRefusedError {
  constructor(part) {
    super(DOCTYPE_MESSAGE);
    this.name = 'PackageDoctypeError';
    this.part = part;
  }
}

/** How the first bytes of a part say its text is encoded. */
function partEncoding(b) {
  if (b[0] === 0xff && b[1] === 0xfe) return 'utf-16le';
  if (b[0] === 0xfe && b[1] === 0xff) return 'utf-16be';
  if (b[0] === 0x3c && b[1] === 0x00) return 'utf-16le';
  if (b[0] === 0x00 && b[1] === 0x3c) return 'utf-16be';
  return 'utf-8';
}

const MORE = 0;
const NO_DOCTYPE = 1;
const DOCTYPE = 2;

/**
 * Reads a part's prolog as its chunks arrive: declarations, processing
 * instructions, comments and white space, up to the first element. Answers
 * DOCTYPE as soon as a document type declaration begins there, NO_DOCTYPE
 * once the prolog has ended without one (or the part is no XML at all).
 */
export class PrologCheck {
  constructor() {
    this.decoder = null;
    this.head = new Uint8Array(0); // the first bytes, until they tell the encoding
    this.text = '';
    this.until = null; // the end of the comment or instruction being skipped
    this.verdict = MORE;
    this.subset = false; // the declaration has an internal subset (or was cut before telling)
  }

  /** @param {Uint8Array} chunk @returns {boolean} true once decided */
  push(chunk) {
    if (this.verdict !== MORE) return true;
    if (!this.decoder) {
      const head = new Uint8Array(this.head.length + chunk.length);
      head.set(this.head);
      head.set(chunk, this.head.length);
      if (head.length < 4) {
        this.head = head;
        return false;
      }
      this.decoder = new TextDecoder(partEncoding(head));
      chunk = head;
    }
    this.text += this.decoder.decode(chunk, { stream: true });
    this.verdict = this.scan();
    return this.verdict !== MORE;
  }

  /** @returns {boolean} true when the part declares a document type */
  end() {
    if (!this.decoder && this.head.length) {
      this.decoder = new TextDecoder(partEncoding(this.head));
      this.text = this.decoder.decode(this.head);
    }
    if (this.verdict === MORE) this.verdict = this.scan(true);
    return this.verdict === DOCTYPE;
  }

  scan(atEnd = false) {
    let t = this.text;
    let pos = 0;
    for (;;) {
      if (this.until) {
        const at = t.indexOf(this.until, pos);
        if (at < 0) {
          // keep only what could be the start of the terminator
          this.text = t.slice(Math.max(pos, t.length - this.until.length + 1));
          return atEnd ? NO_DOCTYPE : MORE;
        }
        pos = at + this.until.length;
        this.until = null;
      }
      while (pos < t.length && /[\s\uFEFF]/.test(t[pos])) pos += 1;
      const rest = t.length - pos;
      if (rest === 0 || (t[pos] === '<' && rest < 9)) {
        this.text = t.slice(pos);
        return atEnd ? NO_DOCTYPE : MORE;
      }
      if (t[pos] !== '<') return NO_DOCTYPE;
      if (t.startsWith('<?', pos)) {
        this.until = '?>';
        pos += 2;
      } else if (t.startsWith('<!--', pos)) {
        this.until = '-->';
        pos += 4;
      } else {
        if (t.slice(pos, pos + 9).toUpperCase() !== '<!DOCTYPE') return NO_DOCTYPE;
        // Whether it declares anything itself: entities live in the internal subset.
        const end = t.slice(pos + 9).search(/[[>]/);
        if (end < 0 && !atEnd && t.length - pos < 0x10000) {
          this.text = t.slice(pos);
          return MORE;
        }
        this.subset = end < 0 || t[pos + 9 + end] === '[';
        return DOCTYPE;
      }
      t = this.text = t.slice(pos);
      pos = 0;
    }
  }
}

/** True for bytes that begin like a ZIP package. */
export function looksLikeZip(bytes) {
  return bytes.length >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4b && bytes[2] === 0x03 && bytes[3] === 0x04;
}

// An SVG picture may name its document type; the libraries read parts by
// the names that relationships give, whatever their extension, so every
// other part is checked, and a picture's declaration may not declare
// anything itself.
const SVG_PART = /\.svg$/i;

const refused = (name, prolog) => prolog.end() && (!SVG_PART.test(name) || prolog.subset);

// JSZip's own inflater (and the stored parts): chunks counted, then dropped.
function countPart(entry, budget, message) {
  return new Promise((resolve, reject) => {
    let size = 0;
    const prolog = new PrologCheck();
    let decided = false;
    const stream = entry.internalStream('uint8array');
    const refuse = (err) => {
      stream.pause();
      reject(err);
    };
    stream
      .on('data', (chunk) => {
        size += chunk.length;
        if (size > budget.part || size > budget.total) return refuse(new PackageTooLargeError(message));
        if (!decided) {
          decided = prolog.push(chunk);
          if (decided && refused(entry.name, prolog)) refuse(new PackageDoctypeError(entry.name));
        }
      })
      .on('error', reject)
      .on('end', () => {
        if (!decided && refused(entry.name, prolog)) reject(new PackageDoctypeError(entry.name));
        else resolve(size);
      })
      .resume();
  });
}

const DEFLATE = '\x08\x00';
// Compressed bytes go to the platform's inflater in slices: one slice can
// unpack to at most about a thousand times itself, so a bound is noticed
// within some tens of MB past it, whatever the platform's own chunks.
const SLICE = 64 * 1024;

/** A deflated entry's compressed bytes, where the platform can unpack them. */
function deflatedBytes(entry) {
  const data = entry._data;
  if (typeof DecompressionStream === 'undefined' || !data || !data.compression) return null;
  if (data.compression.magic !== DEFLATE || !(data.compressedContent instanceof Uint8Array)) return null;
  return data.compressedContent;
}

/**
 * The platform's inflater on one part, with the bounds and the prolog check
 * of countPart. Answers {size, bytes} (bytes when `keep`), or null when the
 * data is damaged or of another size than declared: JSZip's inflater then
 * says what it is.
 */
async function inflatePart(entry, packed, budget, message, keep) {
  let at = 0;
  const source = new ReadableStream({
    pull(controller) {
      if (at >= packed.length) {
        controller.close();
        return;
      }
      controller.enqueue(packed.subarray(at, at + SLICE));
      at += SLICE;
    },
  });
  const reader = source.pipeThrough(new DecompressionStream('deflate-raw')).getReader();
  const prolog = new PrologCheck();
  let decided = false;
  let size = 0;
  const declared = entry._data.uncompressedSize;
  let out = keep ? new Uint8Array(declared > 0 && declared <= budget.part ? declared : SLICE) : null;
  const fail = (err) => {
    reader.cancel().catch(() => {});
    throw err;
  };
  for (;;) {
    let step;
    try {
      step = await reader.read();
    } catch {
      return null;
    }
    if (step.done) break;
    const chunk = step.value;
    if (size + chunk.length > budget.part || size + chunk.length > budget.total) fail(new PackageTooLargeError(message));
    if (!decided) {
      decided = prolog.push(chunk);
      if (decided && refused(entry.name, prolog)) fail(new PackageDoctypeError(entry.name));
    }
    if (out) {
      if (size + chunk.length > out.length) {
        // more than it declares: grown, still within the bounds above
        const grown = new Uint8Array(Math.min(budget.part, Math.max(out.length * 2, size + chunk.length)));
        grown.set(out.subarray(0, size));
        out = grown;
      }
      out.set(chunk, size);
    }
    size += chunk.length;
  }
  // JSZip refuses a part of another size than its header says
  if (size !== declared) return null;
  if (!decided && refused(entry.name, prolog)) throw new PackageDoctypeError(entry.name);
  return { size, bytes: out && (size === out.length ? out : out.slice(0, size)) };
}

/**
 * Lists the package (or fails as JSZip does for a broken one) and checks
 * every part against the bounds; a part past them fails with a
 * PackageTooLargeError with `limits.message` (TOO_LARGE_MESSAGE by default),
 * a part that declares a document type with a PackageDoctypeError. The
 * unpacked bytes of the parts whose names pass `limits.keep` are kept, so
 * that a reader of the package need not unpack them again.
 * @param {Uint8Array|ArrayBuffer} bytes
 * @param {{part?: number, total?: number, message?: string, keep?: (name: string) => boolean}} [limits]
 * @returns {Promise<{zip: JSZip, unpacked: Map<string, Uint8Array>}>}
 */
export async function openBoundedPackage(bytes, limits = {}) {
  const zip = await JSZip.loadAsync(bytes);
  let total = limits.total ?? MAX_TOTAL_BYTES;
  const part = limits.part ?? MAX_PART_BYTES;
  const message = limits.message ?? TOO_LARGE_MESSAGE;
  const keep = limits.keep ?? (() => false);
  const unpacked = new Map();
  for (const entry of Object.values(zip.files)) {
    if (entry.dir) continue;
    // the sizes a package declares may be honest: reject those before unpacking
    const declared = entry._data && entry._data.uncompressedSize;
    if (declared > part || declared > total) throw new PackageTooLargeError(message);
    const packed = deflatedBytes(entry);
    const kept = keep(entry.name);
    const done = packed && (await inflatePart(entry, packed, { part, total }, message, kept));
    if (done) {
      total -= done.size;
      if (kept) unpacked.set(entry.name, done.bytes);
    } else {
      total -= await countPart(entry, { part, total }, message);
    }
  }
  return { zip, unpacked };
}

/**
 * openBoundedPackage's check alone.
 * @param {Uint8Array|ArrayBuffer} bytes
 * @param {{part?: number, total?: number, message?: string}} [limits]
 * @returns {Promise<JSZip>}
 */
export async function openBoundedZip(bytes, limits = {}) {
  return (await openBoundedPackage(bytes, limits)).zip;
}
