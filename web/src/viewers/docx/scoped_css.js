// The layout library writes the document's styles as CSS text with the
// document's own strings inside (font names, style names, list texts)
// unescaped, so a crafted name can end a rule early and add rules of its
// own: restyle the whole program or fetch addresses. Its output is parsed
// here before it is attached, every rule is rebuilt to match only inside
// the document's view, and whatever could reach outside it is dropped.

import { unicodeSymbols } from './symbols.js';

// Functions through which a value loads something.
const LOADING = /(?:^|[^\w-])(?:-webkit-)?(?:image-set|image|cross-fade|element|src|paint)\(/i;

/** True when the value may load nothing but data the document carries. */
export function safeCssValue(value) {
  if (LOADING.test(value)) return false;
  for (const m of value.matchAll(/url\(\s*(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'|([^)]*))\s*\)/gi)) {
    const target = (m[1] ?? m[2] ?? m[3] ?? '').trim();
    if (!/^data:/i.test(target)) return false;
  }
  return !/url\(/i.test(value.replace(/url\(\s*(?:"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[^)]*)\s*\)/gi, ''));
}

function declarations(style) {
  const out = [];
  const font = style.getPropertyValue('font-family');
  for (let i = 0; i < style.length; i++) {
    const prop = style[i];
    let value = style.getPropertyValue(prop);
    // List markers: a symbol font's bullet as the character it stands for.
    if (prop === 'content') value = unicodeSymbols(value, font);
    if (prop === 'font-family' && /symbol|wingdings|webdings/i.test(value) && style.getPropertyValue('content')) continue;
    if (!safeCssValue(value)) continue;
    const important = style.getPropertyPriority(prop) ? ' !important' : '';
    out.push(`${prop}:${value}${important}`);
  }
  return out.join(';');
}

/** The selector list split at its top-level commas. */
function selectors(text) {
  const out = [];
  let depth = 0;
  let quote = '';
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === '\\') i += 1;
      else if (c === quote) quote = '';
    } else if (c === '"' || c === "'") quote = c;
    else if (c === '(' || c === '[') depth += 1;
    else if (c === ')' || c === ']') depth -= 1;
    else if (c === ',' && depth === 0) {
      out.push(text.slice(start, i).trim());
      start = i + 1;
    }
  }
  out.push(text.slice(start).trim());
  return out.filter(Boolean);
}

function scopeSelector(sel, scope) {
  // Rules for the page itself cannot be confined to a part of it.
  if (/^(?::root|html|body)\b/i.test(sel)) return null;
  return `${scope} ${sel}`;
}

function rebuild(rules, scope) {
  const out = [];
  for (const rule of rules) {
    if (rule instanceof CSSStyleRule) {
      const list = selectors(rule.selectorText).map((s) => scopeSelector(s, scope)).filter(Boolean);
      const body = declarations(rule.style);
      if (list.length && body) out.push(`${list.join(',')}{${body}}`);
    } else if (rule instanceof CSSFontFaceRule) {
      const src = rule.style.getPropertyValue('src');
      if (src && safeCssValue(src)) out.push(`@font-face{${declarations(rule.style)}}`);
    } else if (rule instanceof CSSMediaRule) {
      const inner = rebuild(rule.cssRules, scope);
      if (inner) out.push(`@media ${rule.conditionText}{${inner}}`);
    } else if (typeof CSSSupportsRule !== 'undefined' && rule instanceof CSSSupportsRule) {
      const inner = rebuild(rule.cssRules, scope);
      if (inner) out.push(`@supports ${rule.conditionText}{${inner}}`);
    }
    // Anything else (@import, @namespace, @keyframes, @page, @layer, ...) is dropped.
  }
  return out.join('\n');
}

/** The CSS text rebuilt: every rule confined to `scope` (a selector), every load of an address gone. */
export function scopeCss(text, scope) {
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(String(text ?? '').replace(/@import[^;]*;?/gi, ''));
  return rebuild(sheet.cssRules, scope);
}

/** Drops each inline style property under `root` (itself included) that would load an address. */
export function cleanInlineStyles(root) {
  const all = root.querySelectorAll ? [root, ...root.querySelectorAll('[style]')] : [];
  for (const node of all) {
    const style = node.style;
    if (!style || !node.hasAttribute?.('style')) continue;
    for (let i = style.length - 1; i >= 0; i--) {
      const prop = style[i];
      if (!safeCssValue(style.getPropertyValue(prop))) style.removeProperty(prop);
    }
  }
}

/**
 * The nodes the layout library made, ready to attach inside the view
 * whose selector is `scope`: its style elements rebuilt, inline styles
 * cleaned.
 * @param {Node[]} nodes
 */
export function confineNodes(nodes, scope) {
  return nodes.map((n) => {
    if (n.nodeName === 'STYLE') {
      const style = document.createElement('style');
      style.textContent = scopeCss(n.textContent, scope);
      return style;
    }
    if (n.nodeType === 1) cleanInlineStyles(n);
    return n;
  });
}
