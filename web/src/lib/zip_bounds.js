// How far the parts of a ZIP package may grow when unpacked. The libraries
// that read office packages unpack the parts they read whole into memory,
// so a small crafted file (a zip bomb) could take the page's memory; every
// part is first streamed through the inflater, counted and dropped, and the
// load stops at the first bound. Each viewer names its own kind of file in
// the message.
import JSZip from 'jszip';

export const MAX_PART_BYTES = 256 * 1024 * 1024;
export const MAX_TOTAL_BYTES = 768 * 1024 * 1024;
export const TOO_LARGE_MESSAGE = '檔案解壓縮後的內容過大，可能已損毀，無法開啟。';

/** A package past the bounds; no other route may read it either. */
export class PackageTooLargeError extends Error {
  constructor(message = TOO_LARGE_MESSAGE) {
    super(message);
    this.name = 'PackageTooLargeError';
  }
}

/** True for bytes that begin like a ZIP package. */
export function looksLikeZip(bytes) {
  return bytes.length >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4b && bytes[2] === 0x03 && bytes[3] === 0x04;
}

function countPart(entry, budget, message) {
  return new Promise((resolve, reject) => {
    let size = 0;
    const stream = entry.internalStream('uint8array');
    stream
      .on('data', (chunk) => {
        size += chunk.length;
        if (size > budget.part || size > budget.total) {
          stream.pause();
          reject(new PackageTooLargeError(message));
        }
      })
      .on('error', reject)
      .on('end', () => resolve(size))
      .resume();
  });
}

/**
 * Lists the package (or fails as JSZip does for a broken one) and checks
 * every part against the bounds; a part past them fails with a
 * PackageTooLargeError with `limits.message` (TOO_LARGE_MESSAGE by default).
 * @param {Uint8Array|ArrayBuffer} bytes
 * @param {{part?: number, total?: number, message?: string}} [limits]
 * @returns {Promise<JSZip>}
 */
export async function openBoundedZip(bytes, limits = {}) {
  const zip = await JSZip.loadAsync(bytes);
  let total = limits.total ?? MAX_TOTAL_BYTES;
  const part = limits.part ?? MAX_PART_BYTES;
  const message = limits.message ?? TOO_LARGE_MESSAGE;
  for (const entry of Object.values(zip.files)) {
    if (entry.dir) continue;
    // the sizes a package declares may be honest: reject those before unpacking
    const declared = entry._data && entry._data.uncompressedSize;
    if (declared > part || declared > total) throw new PackageTooLargeError(message);
    total -= await countPart(entry, { part, total }, message);
  }
  return zip;
}
