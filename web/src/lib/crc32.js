// CRC-32 (the ZIP and PNG one, polynomial 0xedb88320) over a run of byte chunks.

const TABLE = (() => {
  const table = new Int32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c;
  }
  return table;
})();

/**
 * @param {Iterable<Uint8Array>} chunks
 * @param {number} [before]  the checksum of the bytes before these, to go on from
 * @returns {number} the checksum as an unsigned 32-bit number
 */
export function crc32(chunks, before = 0) {
  let crc = before ^ -1;
  for (const bytes of chunks) {
    for (let i = 0; i < bytes.length; i += 1) crc = TABLE[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  }
  return (crc ^ -1) >>> 0;
}
