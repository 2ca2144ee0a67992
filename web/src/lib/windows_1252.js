// 8-bit text in windows-1252, mapped here rather than by TextDecoder, which
// some engines (Node 20 among them) treat as Latin-1, turning 0x93 into a
// control character instead of a quotation mark.

// 0x80 to 0x9F; the five unassigned bytes keep their own code points, as the web's decoders do.
const HIGH = [
  0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039, 0x152, 0x8d, 0x17d, 0x8f,
  0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc, 0x2122, 0x161, 0x203a, 0x153, 0x9d, 0x17e, 0x178,
];
const CHUNK = 0x2000;

/**
 * One character per byte.
 * @param {Uint8Array} bytes
 */
export function decodeWindows1252(bytes) {
  let out = '';
  for (let start = 0; start < bytes.length; start += CHUNK) {
    const part = bytes.subarray(start, start + CHUNK);
    const units = new Uint16Array(part.length);
    for (let i = 0; i < part.length; i++) {
      const b = part[i];
      units[i] = b >= 0x80 && b < 0xa0 ? HIGH[b - 0x80] : b;
    }
    out += String.fromCharCode(...units);
  }
  return out;
}
