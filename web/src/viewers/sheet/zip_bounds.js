// The shared bounds on unpacking, with the spreadsheet's own message.
import { openBoundedPackage as packageWithin, openBoundedZip as openWithin } from '../../lib/zip_bounds.js';

export { MAX_PART_BYTES, MAX_TOTAL_BYTES, PackageRefusedError, PackageTooLargeError, looksLikeZip } from '../../lib/zip_bounds.js';
export const TOO_LARGE_MESSAGE = '檔案解壓縮後的內容過大，可能已損毀或並非真正的試算表，無法開啟。';

/** @param {Uint8Array} bytes @param {{part?: number, total?: number}} [limits] */
export const openBoundedZip = (bytes, limits = {}) => openWithin(bytes, { message: TOO_LARGE_MESSAGE, ...limits });

/** @param {Uint8Array} bytes @param {{part?: number, total?: number, keep?: (name: string) => boolean}} [limits] */
export const openBoundedPackage = (bytes, limits = {}) => packageWithin(bytes, { message: TOO_LARGE_MESSAGE, ...limits });
