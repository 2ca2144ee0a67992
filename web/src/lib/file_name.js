// File names, as the titles of exports and suggested names need them.

/**
 * The name less its last extension: "報告.final.docx" → "報告.final". A name
 * that is all extension (".pdf") leaves nothing; callers supply their own
 * word for that.
 * @param {string} name
 */
export function fileStem(name) {
  return String(name ?? '').replace(/\.[^.]*$/, '');
}
