// Colours of the workbook model: the default Office theme, the legacy
// indexed palette, tints, and the one check that keeps a file's colour text
// out of the page unless it is plain hexadecimal.

/** The default Office theme, by theme index; a workbook's own theme is not read. */
export const THEME_COLORS = [
  'FFFFFF', '000000', 'E7E6E6', '44546A', '4472C4', 'ED7D31',
  'A5A5A5', 'FFC000', '5B9BD5', '70AD47', '0563C1', '954F72',
];

/** The default palette of the legacy indexed colours (0 to 63). */
export const INDEXED_COLORS = [
  '000000', 'FFFFFF', 'FF0000', '00FF00', '0000FF', 'FFFF00', 'FF00FF', '00FFFF',
  '000000', 'FFFFFF', 'FF0000', '00FF00', '0000FF', 'FFFF00', 'FF00FF', '00FFFF',
  '800000', '008000', '000080', '808000', '800080', '008080', 'C0C0C0', '808080',
  '9999FF', '993366', 'FFFFCC', 'CCFFFF', '660066', 'FF8080', '0066CC', 'CCCCFF',
  '000080', 'FF00FF', 'FFFF00', '00FFFF', '800080', '800000', '008080', '0000FF',
  '00CCFF', 'CCFFFF', 'CCFFCC', 'FFFF99', '99CCFF', 'FF99CC', 'CC99FF', 'FFCC99',
  '3366FF', '33CCCC', '99CC00', 'FFCC00', 'FF9900', 'FF6600', '666699', '969696',
  '003366', '339966', '003300', '333300', '993300', '993366', '333399', '333333',
];

const HEX6 = /^[0-9A-Fa-f]{6}$/;
const HEX8 = /^[0-9A-Fa-f]{8}$/;

/**
 * @param {string} hex  6 hexadecimal digits
 * @param {number} [tint]  -1 to 1
 * @returns {string} 6 hexadecimal digits
 */
export function applyTint(hex, tint) {
  if (!tint) return hex;
  let out = '';
  for (let i = 0; i < 6; i += 2) {
    const v = parseInt(hex.slice(i, i + 2), 16);
    const t = tint < 0 ? v * (1 + tint) : v + (255 - v) * tint;
    out += Math.round(Math.min(255, Math.max(0, t))).toString(16).padStart(2, '0');
  }
  return out;
}

/** A table entry by an integer index, or none (also for inherited names such as "length"). */
function entry(table, index) {
  return Number.isInteger(index) && index >= 0 && index < table.length ? table[index] : null;
}

/**
 * @typedef {object} ColorRef
 * @property {string} [argb]  AARRGGBB or RRGGBB
 * @property {number} [theme]
 * @property {number} [indexed]
 * @property {number} [tint]
 */

/**
 * A colour as "#RRGGBB", or null. Only hexadecimal digits ever come out, so a
 * file's colour text cannot carry anything else into the page.
 * @param {ColorRef|null|undefined} color
 * @returns {string|null}
 */
export function resolveColor(color) {
  if (!color || typeof color !== 'object') return null;
  let hex = null;
  if (color.argb != null) {
    const text = String(color.argb);
    if (HEX8.test(text)) hex = text.slice(2);
    else if (HEX6.test(text)) hex = text;
  } else if (color.theme != null) {
    hex = entry(THEME_COLORS, color.theme);
  } else if (color.indexed != null) {
    if (color.indexed === 64) hex = '000000';
    else if (color.indexed === 65) hex = 'FFFFFF';
    else hex = entry(INDEXED_COLORS, color.indexed);
  }
  if (!hex) return null;
  const tint = typeof color.tint === 'number' && Number.isFinite(color.tint) ? Math.max(-1, Math.min(1, color.tint)) : 0;
  return '#' + applyTint(hex, tint);
}
