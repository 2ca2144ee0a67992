// The symbols that the interface draws (toolbars, marks, dialogs), read
// from the page's sources, and a page-side check that each of them draws
// as itself: neither blank nor the box of a missing glyph.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

const ROOT = join(import.meta.dirname, '../..');
// The Symbol and Wingdings tables stand for documents' own characters.
const SKIP = new Set(['web/src/viewers/docx/symbols.js']);
const RANGES = [[0x2190, 0x24ff], [0x25a0, 0x2bff], [0x1f000, 0x1faff]];

function* sources(folder) {
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) yield* sources(path);
    else if (/\.(js|css|html)$/.test(name) && !SKIP.has(relative(ROOT, path))) yield path;
  }
}

/** Every symbol of the interface, once, in code point order. */
export function interfaceSymbols() {
  const found = new Set();
  for (const path of sources(join(ROOT, 'web/src'))) {
    for (const ch of readFileSync(path, 'utf8')) {
      const cp = ch.codePointAt(0);
      if (RANGES.some(([a, b]) => cp >= a && cp <= b)) found.add(cp);
    }
  }
  return [...found].sort((a, b) => a - b).map((cp) => String.fromCodePoint(cp));
}

/**
 * Runs in the page: draws each symbol in the interface's font (the body's)
 * and answers those that come out blank or as the missing-glyph box, which
 * an unassigned code point draws.
 */
export async function undrawnSymbols(symbols) {
  const family = getComputedStyle(document.body).fontFamily;
  const font = `32px ${family}`;
  await Promise.all(symbols.map((s) => document.fonts.load(font, s)));
  const canvas = document.createElement('canvas');
  canvas.width = 48;
  canvas.height = 48;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const draw = (text) => {
    ctx.clearRect(0, 0, 48, 48);
    ctx.font = font;
    ctx.fillStyle = '#000';
    ctx.textBaseline = 'middle';
    ctx.fillText(text, 4, 24);
    return ctx.getImageData(0, 0, 48, 48).data;
  };
  const same = (a, b) => a.every((v, i) => v === b[i]);
  const box = draw('\u0378');
  return symbols.filter((s) => {
    const drawn = draw(s);
    return same(drawn, box) || drawn.every((v, i) => i % 4 !== 3 || v === 0);
  });
}

/** Runs in the page: the states of the page's own symbol fonts. */
export function symbolFaces() {
  return [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Orvantile Symbols').map((f) => f.status);
}
