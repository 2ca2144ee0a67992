// Browser stand-ins for the Node built-ins that the DOCX writer library
// (html-to-docx) imports. The build binds them to that library only (see
// vite.config.js); nothing else in the page sees them, so other libraries
// still detect a browser.
//
// What the library needs at run time in the page is small: module
// evaluation touches `Stream.Readable.prototype` and subclasses
// `events.EventEmitter`; embedding a data-URL image decodes base64 into a
// `Buffer`, names the part with random bytes and reads the image's size
// from its header. Its network and file fallbacks (fetching an image by
// URL, reading one from disk) are left without a stand-in on purpose: in
// the page they fail, and the library then skips that image.

const latin1 = new TextDecoder('latin1');
const utf8 = new TextDecoder('utf-8');

function hex(bytes) {
  let s = '';
  for (const b of bytes) s += b.toString(16).padStart(2, '0');
  return s;
}

function base64(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

function fromBase64(text) {
  // Node's decoder ignores whitespace and accepts the URL-safe alphabet.
  const clean = text.replace(/[^A-Za-z0-9+/\-_]/g, '').replace(/-/g, '+').replace(/_/g, '/');
  const bin = atob(clean + '='.repeat((4 - (clean.length % 4)) % 4));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i += 1) out[i] = bin.charCodeAt(i);
  return out;
}

/** The part of Node's Buffer that the library uses: a Uint8Array with readers. */
export class Buffer extends Uint8Array {
  static from(value, encodingOrOffset, length) {
    if (typeof value === 'string') {
      const enc = String(encodingOrOffset || 'utf8').toLowerCase();
      let bytes;
      if (enc === 'base64' || enc === 'base64url') bytes = fromBase64(value);
      else if (enc === 'hex') bytes = Uint8Array.from(value.match(/[0-9a-f]{2}/gi) || [], (h) => parseInt(h, 16));
      else if (enc === 'latin1' || enc === 'binary' || enc === 'ascii') bytes = Uint8Array.from(value, (c) => c.charCodeAt(0) & 0xff);
      else bytes = new TextEncoder().encode(value);
      return new Buffer(bytes.buffer, bytes.byteOffset, bytes.length);
    }
    if (value instanceof ArrayBuffer) {
      const offset = encodingOrOffset || 0;
      return new Buffer(value, offset, length ?? value.byteLength - offset);
    }
    const copy = new Buffer(value.length);
    copy.set(value);
    return copy;
  }

  static alloc(size, fill = 0) {
    const b = new Buffer(size);
    if (fill) b.fill(typeof fill === 'string' ? fill.charCodeAt(0) : fill);
    return b;
  }

  static allocUnsafe(size) {
    return new Buffer(size);
  }

  static isBuffer(value) {
    return value instanceof Buffer;
  }

  static byteLength(value, encoding) {
    return typeof value === 'string' ? Buffer.from(value, encoding).length : value.byteLength;
  }

  static concat(list, total) {
    const size = total ?? list.reduce((n, b) => n + b.length, 0);
    const out = new Buffer(size);
    let at = 0;
    for (const b of list) {
      if (at >= size) break;
      out.set(b.subarray(0, size - at), at);
      at += b.length;
    }
    return out;
  }

  toString(encoding = 'utf8', start = 0, end = this.length) {
    const part = this.subarray(Math.max(0, start), Math.min(this.length, end));
    switch (String(encoding).toLowerCase()) {
      case 'hex': return hex(part);
      case 'base64': return base64(part);
      case 'ascii': return latin1.decode(part.map((b) => b & 0x7f));
      case 'latin1': case 'binary': return latin1.decode(part);
      default: return utf8.decode(part);
    }
  }

  // Node's slice is a view, not a copy.
  slice(start, end) {
    return this.subarray(start, end);
  }

  #view() {
    return new DataView(this.buffer, this.byteOffset, this.byteLength);
  }

  readUInt8(o = 0) { return this.#view().getUint8(o); }
  readUInt16LE(o = 0) { return this.#view().getUint16(o, true); }
  readUInt16BE(o = 0) { return this.#view().getUint16(o, false); }
  readUInt32LE(o = 0) { return this.#view().getUint32(o, true); }
  readUInt32BE(o = 0) { return this.#view().getUint32(o, false); }
  readInt16LE(o = 0) { return this.#view().getInt16(o, true); }
  readInt32LE(o = 0) { return this.#view().getInt32(o, true); }
  readUIntLE(o, byteLength) {
    let v = 0;
    for (let i = byteLength - 1; i >= 0; i -= 1) v = v * 256 + this[o + i];
    return v;
  }
}

/** The library's `global`: the page's own global object. */
export const global = globalThis;

export const crypto = {
  randomFillSync(bytes) {
    return globalThis.crypto.getRandomValues(bytes);
  },
};

// A plain function: htmlparser2 calls it the ES5 way, xmlbuilder2 extends it.
function EventEmitter() {}
function Stream() {}
Stream.Readable = class Readable {};
Stream.PassThrough = class PassThrough {};

/** Default export of each built-in, by the name the library imports. */
export const builtins = {
  crypto,
  events: { EventEmitter },
  stream: Stream,
  fs: {},
  path: {},
  util: {},
  http: {},
  https: {},
  url: {},
  punycode: {},
  zlib: {},
};
