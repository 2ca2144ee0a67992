// The two text encodings of Office 97-2003 files: 8-bit text in
// windows-1252 and UTF-16LE.
export { decodeWindows1252 } from '../../lib/windows_1252.js';

const utf16 = new TextDecoder('utf-16le');

/** One UTF-16 unit per two bytes; a lone surrogate or odd last byte becomes U+FFFD. */
export function decodeUtf16le(bytes) {
  return utf16.decode(bytes);
}
