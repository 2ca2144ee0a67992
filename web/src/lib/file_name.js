// File names, as the titles of exports and suggested names need them.

/**
 * The name less its last extension: "報告.final.docx" → "報告.final". A name
 * whose only dot is its first character (".profile") has no extension.
 * @param {string} name
 */
export function fileStem(name) {
  const text = String(name ?? '');
  const dot = text.lastIndexOf('.');
  return dot > 0 ? text.slice(0, dot) : text;
}
