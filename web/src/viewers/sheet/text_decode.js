// The text of a CSV or TSV file, whatever encoding it was saved in.
import { decodeWindows1252 } from '../../lib/windows_1252.js';

function big5Decoder() {
  try {
    return new TextDecoder('big5');
  } catch {
    return null;
  }
}

/**
 * UTF-8 with a byte-order mark, UTF-16 LE with one, strict UTF-8, then Big5
 * (windows-1252 where the platform has no Big5 decoder).
 * @param {Uint8Array} bytes
 * @returns {string}
 */
export function decodeTextBytes(bytes) {
  if (bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) {
    return new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes.subarray(3));
  }
  if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe) {
    return new TextDecoder('utf-16le', { ignoreBOM: true }).decode(bytes.subarray(2));
  }
  try {
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    const big5 = big5Decoder();
    return big5 ? big5.decode(bytes) : decodeWindows1252(bytes);
  }
}
