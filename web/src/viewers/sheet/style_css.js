// A cell style as CSS declarations, with a cache by style record.
import { resolveColor } from './colors.js';

const PLAIN_FONTS = new Set(['calibri', '新細明體', 'pmingliu']);

const H_ALIGN = {
  left: 'left', center: 'center', right: 'right', justify: 'justify',
  centerContinuous: 'center', distributed: 'justify', fill: 'left',
};
const V_ALIGN = { top: 'top', middle: 'middle', bottom: 'bottom', distributed: 'middle', justify: 'middle' };

const BORDER_WIDTH = {
  thin: 1, hair: 1, dotted: 1, dashed: 1,
  medium: 2, mediumDashed: 2, mediumDashDot: 2,
  thick: 3, double: 3,
};

function borderLine(style) {
  if (style === 'double') return 'double';
  const s = style.toLowerCase();
  if (s.includes('dot')) return 'dotted';
  if (s.includes('dash')) return 'dashed';
  return 'solid';
}

// A font name goes inside a CSS string: nothing in it may end the string,
// the declaration or the attribute it may be written into.
function fontNameText(name) {
  return name.replace(/["\\<>\u0000-\u001f\u007f]/g, '');
}

function fontCss(font) {
  let css = '';
  if (font.bold) css += 'font-weight:bold;';
  if (font.italic) css += 'font-style:italic;';
  const deco = [];
  if (font.underline) deco.push('underline');
  if (font.strike) deco.push('line-through');
  if (deco.length) css += `text-decoration:${deco.join(' ')};`;
  if (typeof font.size === 'number' && Number.isFinite(font.size) && font.size !== 11) css += `font-size:${font.size}pt;`;
  const color = resolveColor(font.color);
  if (color && color.toUpperCase() !== '#000000') css += `color:${color};`;
  if (font.name && !PLAIN_FONTS.has(String(font.name).toLowerCase())) {
    css += `font-family:"${fontNameText(String(font.name))}",var(--grid-font);`;
  }
  if (font.vertAlign === 'superscript') css += 'vertical-align:super;';
  return css;
}

/** Automatic text on a fill: black, or white on a dark fill, whatever the theme's own text colour. */
function textOn(fill) {
  const n = parseInt(fill.slice(1), 16);
  const luminance = 0.2126 * ((n >> 16) & 255) + 0.7152 * ((n >> 8) & 255) + 0.0722 * (n & 255);
  return luminance < 80 ? '#FFFFFF' : '#000000';
}

function fillCss(fill, font) {
  let color = null;
  if (fill.type === 'pattern' && fill.pattern && fill.pattern !== 'none') {
    color = resolveColor(fill.fgColor) || resolveColor(fill.bgColor);
  } else if (fill.type === 'gradient' && Array.isArray(fill.stops) && fill.stops.length) {
    color = resolveColor(fill.stops[0] && fill.stops[0].color);
  }
  if (!color) return '';
  const own = font && resolveColor(font.color);
  const automatic = !own || own.toUpperCase() === '#000000';
  return `background-color:${color};${automatic ? `color:${textOn(color)};` : ''}`;
}

function alignmentCss(al) {
  let css = '';
  const h = Object.hasOwn(H_ALIGN, al.horizontal) ? H_ALIGN[al.horizontal] : null;
  if (h) css += `text-align:${h};`;
  const v = Object.hasOwn(V_ALIGN, al.vertical) ? V_ALIGN[al.vertical] : null;
  if (v) css += `vertical-align:${v};`;
  if (al.wrapText) css += 'white-space:pre-wrap;word-break:break-word;';
  if (typeof al.indent === 'number' && Number.isFinite(al.indent) && al.indent) css += `padding-left:${al.indent * 9 + 3}px;`;
  return css;
}

function borderCss(border) {
  let css = '';
  for (const side of ['top', 'right', 'bottom', 'left']) {
    const b = border[side];
    if (!b || !b.style) continue;
    const style = String(b.style);
    const width = Object.hasOwn(BORDER_WIDTH, style) ? BORDER_WIDTH[style] : 1;
    css += `border-${side}:${width}px ${borderLine(style)} ${resolveColor(b.color) || '#000'};`;
  }
  return css;
}

/**
 * @param {object|null|undefined} style  a CellStyle
 * @returns {string}
 */
export function styleToCss(style) {
  if (!style) return '';
  return (style.font ? fontCss(style.font) : '')
    + (style.fill ? fillCss(style.fill, style.font) : '')
    + (style.alignment ? alignmentCss(style.alignment) : '')
    + (style.border ? borderCss(style.border) : '');
}

/**
 * Style record → CSS text. Whoever changes a record in place deletes its
 * entry; records copied before a change get their own entry.
 * @type {WeakMap<object, string>}
 */
export const styleCssCache = new WeakMap();

/** `styleToCss` through the cache. */
export function cachedStyleCss(style) {
  if (!style) return '';
  let css = styleCssCache.get(style);
  if (css === undefined) {
    css = styleToCss(style);
    styleCssCache.set(style, css);
  }
  return css;
}
