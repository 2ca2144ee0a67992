// Pictures as the DOCX writer meets them: what type a picture's bytes are,
// the size it declares in its own header, and a stand-in PNG of that size
// for pictures the writer cannot measure itself (it throws on WMF, EMF and
// TIFF, and the whole save would fail).
import { crc32 } from '../lib/crc32.js';

/** Package extension and content type of each picture type we keep. */
export const PICTURE_TYPES = {
  png: 'image/png',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  bmp: 'image/bmp',
  tiff: 'image/tiff',
  wmf: 'image/x-wmf',
  emf: 'image/x-emf',
  svg: 'image/svg+xml',
  webp: 'image/webp',
};

const u16le = (b, i) => b[i] | (b[i + 1] << 8);
const i16le = (b, i) => (u16le(b, i) << 16) >> 16;
const u32le = (b, i) => (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24)) >>> 0;
const i32le = (b, i) => u32le(b, i) | 0;
const u16be = (b, i) => (b[i] << 8) | b[i + 1];
const u32be = (b, i) => ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;

/** The picture type of the bytes, from their signature; null when unknown. */
export function sniffPicture(b) {
  if (b.length < 12) return null;
  if (b[0] === 0x89 && b[1] === 0x50 && b[2] === 0x4e && b[3] === 0x47) return 'png';
  if (b[0] === 0xff && b[1] === 0xd8) return 'jpeg';
  if (b[0] === 0x47 && b[1] === 0x49 && b[2] === 0x46) return 'gif';
  if (b[0] === 0x42 && b[1] === 0x4d) return 'bmp';
  if ((b[0] === 0x49 && b[1] === 0x49 && b[2] === 42 && b[3] === 0) || (b[0] === 0x4d && b[1] === 0x4d && b[2] === 0 && b[3] === 42)) return 'tiff';
  if (u32le(b, 0) === 0x9ac6cdd7 || (u16le(b, 0) <= 2 && u16le(b, 2) === 9)) return 'wmf';
  if (u32le(b, 0) === 1 && u32le(b, 40) === 0x464d4520) return 'emf';
  if (b[0] === 0x52 && b[1] === 0x49 && b[2] === 0x46 && b[3] === 0x46 && b[8] === 0x57 && b[9] === 0x45) return 'webp';
  const head = new TextDecoder().decode(b.subarray(0, 512));
  if (/<svg[\s>]/i.test(head)) return 'svg';
  return null;
}

function tiffSize(b) {
  const le = b[0] === 0x49;
  const r16 = (i) => (le ? u16le(b, i) : u16be(b, i));
  const r32 = (i) => (le ? u32le(b, i) : u32be(b, i));
  const ifd = r32(4);
  const n = r16(ifd);
  let width = 0;
  let height = 0;
  for (let k = 0; k < n; k++) {
    const e = ifd + 2 + k * 12;
    const tag = r16(e);
    const value = r16(e + 2) === 3 ? r16(e + 8) : r32(e + 8);
    if (tag === 256) width = value;
    if (tag === 257) height = value;
  }
  return { width, height };
}

function jpegSize(b) {
  for (let i = 2; i + 9 < b.length;) {
    if (b[i] !== 0xff) return null;
    const marker = b[i + 1];
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return { width: u16be(b, i + 7), height: u16be(b, i + 5) };
    }
    i += 2 + u16be(b, i + 2);
  }
  return null;
}

function svgSize(b) {
  const text = new TextDecoder().decode(b);
  const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
  const svg = doc.documentElement;
  if (!svg || svg.localName !== 'svg') return null;
  const px = (v) => {
    const m = /^\s*([\d.]+)\s*(px|pt|mm|cm|in)?\s*$/.exec(v || '');
    if (!m) return 0;
    return Number(m[1]) * ({ pt: 96 / 72, mm: 96 / 25.4, cm: 96 / 2.54, in: 96 }[m[2]] || 1);
  };
  let width = px(svg.getAttribute('width'));
  let height = px(svg.getAttribute('height'));
  const box = (svg.getAttribute('viewBox') || '').trim().split(/[\s,]+/).map(Number);
  if ((!width || !height) && box.length === 4 && box[2] > 0 && box[3] > 0) {
    if (width) height = (width * box[3]) / box[2];
    else if (height) width = (height * box[2]) / box[3];
    else [width, height] = [box[2], box[3]];
  }
  return { width, height };
}

/** The size in CSS pixels that the picture declares itself; null when it declares none. */
export function pictureSize(b, type = sniffPicture(b)) {
  let size = null;
  try {
    switch (type) {
      case 'png': size = { width: u32be(b, 16), height: u32be(b, 20) }; break;
      case 'gif': size = { width: u16le(b, 6), height: u16le(b, 8) }; break;
      case 'bmp': size = { width: Math.abs(i32le(b, 18)), height: Math.abs(i32le(b, 22)) }; break;
      case 'jpeg': size = jpegSize(b); break;
      case 'tiff': size = tiffSize(b); break;
      case 'wmf': {
        // Only a placeable metafile says how large it is (its frame in units per inch).
        if (u32le(b, 0) !== 0x9ac6cdd7) break;
        const perInch = u16le(b, 14) || 1440;
        size = { width: ((i16le(b, 10) - i16le(b, 6)) * 96) / perInch, height: ((i16le(b, 12) - i16le(b, 8)) * 96) / perInch };
        break;
      }
      case 'emf': // the frame, in hundredths of a millimetre
        size = { width: ((i32le(b, 32) - i32le(b, 24)) * 96) / 2540, height: ((i32le(b, 36) - i32le(b, 28)) * 96) / 2540 };
        break;
      case 'svg': size = svgSize(b); break;
      default: break;
    }
  } catch {
    size = null;
  }
  if (!size || !(size.width > 0) || !(size.height > 0)) return null;
  return { width: Math.max(1, Math.round(size.width)), height: Math.max(1, Math.round(size.height)) };
}

function chunk(kind, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  const body = new Uint8Array(4 + data.length);
  body.set(new TextEncoder().encode(kind));
  body.set(data, 4);
  out.set(body, 4);
  view.setUint32(8 + data.length, crc32([body]));
  return out;
}

/**
 * A PNG whose header gives the size and whose text chunk carries the tag,
 * so that the part the writer makes of it can be found again. Its pixels
 * are never looked at: the part is replaced by the real picture.
 */
export function standInPng(width, height, tag) {
  const ihdr = new Uint8Array(13);
  const v = new DataView(ihdr.buffer);
  v.setUint32(0, width);
  v.setUint32(4, height);
  ihdr.set([1, 0, 0, 0, 0], 8); // one-bit greyscale
  const parts = [
    new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('tEXt', new TextEncoder().encode(`orvantile\0${tag};`)),
    // an empty zlib stream: enough for a header reader
    chunk('IDAT', new Uint8Array([0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01])),
    chunk('IEND', new Uint8Array(0)),
  ];
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export function base64ToBytes(b64) {
  const bin = atob(b64.replace(/\s+/g, ''));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

/** The bytes of a base64 data URL (empty when it has no comma). */
export function dataUrlToUint8(dataUrl) {
  const s = String(dataUrl ?? '');
  const comma = s.indexOf(',');
  return comma < 0 ? new Uint8Array(0) : base64ToBytes(s.slice(comma + 1));
}

export function bytesToBase64(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

/** A short key for the bytes: equal bytes have equal keys, different ones almost never. */
export function bytesKey(bytes) {
  let h1 = 0x811c9dc5;
  let h2 = 0x01000193;
  for (let i = 0; i < bytes.length; i++) {
    h1 = Math.imul(h1 ^ bytes[i], 0x01000193);
    h2 = Math.imul(h2 ^ bytes[i], 0x5bd1e995);
  }
  return `${bytes.length}:${(h1 >>> 0).toString(36)}:${(h2 >>> 0).toString(36)}`;
}

// Pictures of a document shown through object URLs: one copy of the bytes
// however often the picture is used, where data URLs would put a copy of
// its text into the markup for every use. The converters read the bytes
// back from here.
const byUrl = new Map(); // object URL → {bytes, type}

/** An object URL that shows the picture; `pictureAt` answers its bytes. */
export function pictureUrl(bytes, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type: PICTURE_TYPES[type] || 'application/octet-stream' }));
  byUrl.set(url, { bytes, type });
  return url;
}

/** The picture behind an object URL made by `pictureUrl`, or null. */
export const pictureAt = (url) => byUrl.get(url) ?? null;

/** Gives up the object URLs; the pictures no longer show and their bytes are let go. */
export function releasePictures(urls) {
  for (const url of urls) {
    byUrl.delete(url);
    URL.revokeObjectURL(url);
  }
}

/** The markup with each picture of an object URL made by `pictureUrl` as a data URL, for files that stand alone. */
export function inlinePictures(html) {
  return String(html ?? '').replace(/(<img\b[^>]*?\bsrc=")(blob:[^"]+)"/g, (whole, head, url) => {
    const picture = byUrl.get(url);
    return picture ? `${head}data:${PICTURE_TYPES[picture.type] || 'application/octet-stream'};base64,${bytesToBase64(picture.bytes)}"` : whole;
  });
}
