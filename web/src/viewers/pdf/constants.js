// Values shared by the PDF workbench's modules.

/** CSS pixels per PDF point for on-screen pages. */
export const RENDER_SCALE = 1.45;

/** Local-storage key of the last drawn signature. */
export const SIG_STORAGE_KEY = 'orvantile.saved_sig';

/** The message of the PasswordCancelledError with which opening fails when the user cancels the password prompt. */
export const PASSWORD_CANCELLED_MESSAGE = '已取消輸入 PDF 密碼';

/** A4 portrait in points, the page of a new document. */
export const A4_POINTS = [595.28, 841.89];

/** Device pixels per CSS pixel of the page canvases: the screen's ratio, at most 2. */
export function pixelRatio() {
  return Math.min(globalThis.devicePixelRatio || 1, 2);
}

/** @param {ArrayBuffer|Uint8Array} bytes @returns {Uint8Array} a copy that shares nothing with `bytes` */
export function copyBytes(bytes) {
  return bytes instanceof ArrayBuffer ? new Uint8Array(bytes.slice(0)) : new Uint8Array(bytes);
}
