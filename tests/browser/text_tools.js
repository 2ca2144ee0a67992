// Checks on the files that the text converters write, made with tools
// that did not write them: poppler's pdfinfo and pdftoppm for PDF files,
// JSZip and mammoth (in Node) for DOCX packages.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import JSZip from 'jszip';
import mammoth from 'mammoth';

function withFile(bytes, name, fn) {
  const dir = mkdtempSync(join(tmpdir(), 'orv-text-'));
  try {
    const path = join(dir, name);
    writeFileSync(path, bytes);
    return fn(path, dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** Bytes that a page function returned as base64. */
export const fromBase64 = (b64) => new Uint8Array(Buffer.from(b64, 'base64'));

/** Page count and each page's size in points, as pdfinfo reads them. */
export function pdfInfo(bytes) {
  return withFile(bytes, 'in.pdf', (path) => {
    const out = execFileSync('pdfinfo', ['-f', '1', '-l', '100000', path], { encoding: 'utf8' });
    const pages = Number(/^Pages:\s+(\d+)/m.exec(out)[1]);
    const sizes = [...out.matchAll(/^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts/gm)].map((m) => [Number(m[1]), Number(m[2])]);
    return { pages, sizes, text: out };
  });
}

/**
 * One page rasterised by pdftoppm, as RGB pixels. At 72 dpi one pixel is
 * one point.
 * @returns {{width: number, height: number, px: (x: number, y: number) => [number, number, number]}}
 */
export function rasterize(bytes, page = 1, dpi = 72) {
  return withFile(bytes, 'in.pdf', (path, dir) => {
    execFileSync('pdftoppm', ['-f', String(page), '-l', String(page), '-r', String(dpi), '-singlefile', path, join(dir, 'out')]);
    const ppm = readFileSync(join(dir, 'out.ppm'));
    // "P6\n<w> <h>\n255\n" then RGB bytes
    const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 40).toString('latin1'));
    const width = Number(header[1]);
    const height = Number(header[2]);
    const data = ppm.subarray(header[0].length);
    const px = (x, y) => {
      const i = (y * width + x) * 3;
      return [data[i], data[i + 1], data[i + 2]];
    };
    return { width, height, data, px };
  });
}

/** Pixels that are clearly darker than the white page. */
export function ink(r, box = { x: 0, y: 0, w: r.width, h: r.height }) {
  let n = 0;
  for (let y = box.y; y < box.y + box.h; y += 1) {
    for (let x = box.x; x < box.x + box.w; x += 1) {
      const [red, g, b] = r.px(x, y);
      if (red + g + b < 600) n += 1;
    }
  }
  return n;
}

/** Pixels that differ between two rasters of one size. */
export function difference(a, b) {
  let n = 0;
  for (let i = 0; i < a.data.length; i += 3) {
    if (Math.abs(a.data[i] - b.data[i]) + Math.abs(a.data[i + 1] - b.data[i + 1]) + Math.abs(a.data[i + 2] - b.data[i + 2]) > 90) n += 1;
  }
  return n;
}

/** The parts of a DOCX package that the tests read. */
export async function readDocx(bytes) {
  const zip = await JSZip.loadAsync(bytes);
  const text = async (name) => (zip.file(name) ? zip.file(name).async('string') : null);
  return {
    zip,
    names: Object.keys(zip.files),
    document: await text('word/document.xml'),
    core: await text('docProps/core.xml'),
    contentTypes: await text('[Content_Types].xml'),
    rels: await text('word/_rels/document.xml.rels'),
  };
}

/** The DOCX read back by mammoth, as HTML. */
export async function docxHtml(bytes) {
  const result = await mammoth.convertToHtml({ buffer: Buffer.from(bytes) });
  return result.value;
}

/** The text of a DOCX's body, paragraph by paragraph, as Debian's python3-docx reads it. */
export function pythonDocxText(bytes) {
  return withFile(bytes, 'in.docx', (path) =>
    execFileSync('/usr/bin/python3', ['-c', [
      'import sys, docx',
      'd = docx.Document(sys.argv[1])',
      'print("\\n".join(p.text for p in d.paragraphs))',
      'for t in d.tables:',
      '  for r in t.rows:',
      '    print("|".join(c.text for c in r.cells))',
    ].join('\n'), path], { encoding: 'utf8' }));
}

/**
 * A DOCX as Debian's python3-docx reads it: each body paragraph's text
 * (links included, line breaks as line feeds, tabs as tabs, page breaks
 * left out), each table cell's text, the
 * content type of every picture that the body shows, and the number of
 * hard page breaks. Throws when python3-docx refuses the package.
 * @returns {{paragraphs: string[], cells: string[], pictures: string[], pageBreaks: number}}
 */
export function pythonDocxRead(bytes) {
  return withFile(bytes, 'in.docx', (path) => JSON.parse(execFileSync('/usr/bin/python3', ['-c', [
    'import sys, json, docx',
    'from docx.oxml.ns import qn',
    'd = docx.Document(sys.argv[1])',
    'pics = []',
    'for blip in d.element.body.iter(qn("a:blip")):',
    '  pics.append(d.part.related_parts[blip.get(qn("r:embed"))].content_type)',
    'breaks = sum(1 for b in d.element.body.iter(qn("w:br")) if b.get(qn("w:type")) == "page")',
    'breaks += sum(1 for b in d.element.body.iter(qn("w:pageBreakBefore")))',
    'cells = [c.text for t in d.tables for r in t.rows for c in r.cells]',
    'def text(p):',
    '  out = []',
    '  for e in p._p.iter(qn("w:t"), qn("w:tab"), qn("w:br"), qn("w:cr")):',
    '    if e.getparent().tag != qn("w:r"): continue',
    '    if e.tag == qn("w:t"): out.append(e.text or "")',
    '    elif e.tag == qn("w:tab"): out.append("\\t")',
    '    elif e.get(qn("w:type")) in (None, "textWrapping"): out.append("\\n")',
    '  return "".join(out)',
    'print(json.dumps({"paragraphs": [text(p) for p in d.paragraphs], "cells": cells, "pictures": pics, "pageBreaks": breaks}))',
  ].join('\n'), path], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] })));
}
