// A Word package's own bytes under a .docx name. Documents with macros
// (.docm), templates (.dotx) and macro templates (.dotm) declare another
// main content type, and Word refuses such a package as a .docx; it gets
// the plain document type, and the macro project is left out as Word does
// when it saves as .docx.

import JSZip from 'jszip';

const PLAIN_MAIN = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml';
const OTHER_MAINS = [
  'application/vnd.ms-word.document.macroEnabled.main+xml',
  'application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml',
  'application/vnd.ms-word.template.macroEnabledTemplate.main+xml',
];
const MACRO_RELATION = /\/(?:vbaProject|wordVbaData|keyMapCustomizations)$/;

const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The part a relationship points at, as a package path without the leading slash. */
function targetPath(relsPath, target) {
  if (target.startsWith('/')) return target.slice(1);
  const base = relsPath.replace(/_rels\/[^/]+\.rels$/, '');
  const parts = (base + target).split('/');
  const out = [];
  for (const p of parts) {
    if (p === '..') out.pop();
    else if (p && p !== '.') out.push(p);
  }
  return out.join('/');
}

/**
 * The package with a plain document as its main part. Answers the bytes
 * unchanged when they already are one.
 * @param {ArrayBuffer|Uint8Array} bytes
 * @returns {Promise<ArrayBuffer|Uint8Array>}
 */
export async function asPlainDocx(bytes) {
  const zip = await JSZip.loadAsync(bytes);
  const typesFile = zip.file('[Content_Types].xml');
  if (!typesFile) return bytes;
  let types = await typesFile.async('string');
  if (!OTHER_MAINS.some((t) => types.includes(t))) return bytes;
  for (const t of OTHER_MAINS) types = types.split(t).join(PLAIN_MAIN);

  // Take the macro project out: its relationships, its parts and their declarations.
  const removed = new Set();
  for (const relsPath of Object.keys(zip.files).filter((n) => n.endsWith('.rels'))) {
    const rels = await zip.file(relsPath).async('string');
    let kept = rels;
    for (const m of rels.matchAll(/<Relationship\b[^>]*\/>/g)) {
      const type = /\bType="([^"]*)"/.exec(m[0])?.[1] || '';
      if (!MACRO_RELATION.test(type)) continue;
      const target = /\bTarget="([^"]*)"/.exec(m[0])?.[1];
      if (target) removed.add(targetPath(relsPath, target));
      kept = kept.replace(m[0], '');
    }
    if (kept !== rels) zip.file(relsPath, kept);
  }
  for (const part of [...removed]) {
    const own = part.replace(/([^/]+)$/, '_rels/$1.rels');
    if (zip.file(own)) {
      // vbaProject.bin's own relationships point at its data part.
      const rels = await zip.file(own).async('string');
      for (const m of rels.matchAll(/\bTarget="([^"]*)"/g)) removed.add(targetPath(own, m[1]));
      zip.remove(own);
    }
  }
  for (const part of removed) {
    zip.remove(part);
    types = types.replace(new RegExp(`<Override\\b[^>]*PartName="/${escapeRe(part)}"[^>]*/>`), '');
  }
  zip.file('[Content_Types].xml', types);
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
}
