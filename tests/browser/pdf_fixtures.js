// PDF files for the viewer's tests, made from manuals that Debian ships
// (bzip2-doc, fontconfig): mixed page sizes, a rotated page, encrypted
// variants from qpdf, and a probe for pdf.js's code generation. Reference
// pictures come from poppler's pdftoppm.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';

export const MANUALS = {
  bzip2: '/usr/share/doc/bzip2/manual.pdf.gz', // 38 letter pages
  fontconfig: '/usr/share/doc/fontconfig/fontconfig-user.pdf.gz', // 15 pages of 593.051 x 838.744 pt
};

/** The passwords of the encrypted variants. */
export const USER_PASSWORD = '密碼123';
export const OWNER_PASSWORD = 'owner-secret';
export const RC4_PASSWORD = 'user-rc4';

function manual(name) {
  const path = MANUALS[name];
  if (!existsSync(path)) throw new Error(`${path} is missing: install the package that ships it (scripts/setup.sh)`);
  const bytes = readFileSync(path);
  return path.endsWith('.gz') ? gunzipSync(bytes) : bytes;
}

function qpdf(...args) {
  try {
    execFileSync('qpdf', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (err) {
    if (err.status !== 3) throw err; // 3: done, with warnings
  }
}

/**
 * A probe for pdf.js's code generation: page 1 of the bzip2 manual with a
 * square in a spot colour whose tint is a PostScript calculator function,
 * and its text drawn as a clipping path, so that glyphs go through pdf.js's
 * outline paths. With eval allowed pdf.js compiles both into functions.
 */
function evalProbe(dir, source) {
  const qdf = join(dir, 'probe.qdf');
  qpdf('--qdf', '--object-streams=disable', '--empty', '--pages', source, '1', '--', qdf);
  let text = readFileSync(qdf, 'latin1');
  const resources = text.match(/\/Resources (\d+) 0 R/)[1];
  const fn = Math.max(...[...text.matchAll(/^(\d+) 0 obj/gm)].map((m) => Number(m[1]))) + 1;
  const tint = '{ dup 0 exch }'; // t -> (t, 0, t)
  text = text.replace(/(%% Contents for page 1\n[\s\S]*?stream\n)/, '$1q /CSprobe cs 0.5 scn 0 0 100 100 re f Q\n7 Tr\n');
  text = text.replace(new RegExp(`^${resources} 0 obj\\n<<`, 'm'),
    `${resources} 0 obj\n<<\n  /ColorSpace << /CSprobe [/Separation /Probe /DeviceRGB ${fn} 0 R] >>`);
  text = text.replace(/^xref$/m, `${fn} 0 obj\n<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1] /Length ${tint.length} >>\nstream\n${tint}\nendstream\nendobj\n\nxref`);
  writeFileSync(qdf, text, 'latin1');
  const out = join(dir, 'probe.pdf');
  qpdf(qdf, out); // rebuilds the cross-reference table and stream lengths
  return out;
}

/**
 * Page 1 of `source` on a page of 14,400 x 14,400 points (the largest that
 * PDF allows), its content scaled up to fill it.
 */
function hugePage(dir, source) {
  const qdf = join(dir, 'huge.qdf');
  qpdf('--qdf', '--object-streams=disable', '--empty', '--pages', source, '1', '--', qdf);
  let text = readFileSync(qdf, 'latin1');
  const box = /\/MediaBox \[\s*0\s+0\s+612\s+792\s*\]/;
  if (!box.test(text)) throw new Error('page 1 of the bzip2 manual is no longer a letter page');
  text = text.replace(box, '/MediaBox [0 0 14400 14400]');
  text = text.replace(/(%% Contents for page 1\n[\s\S]*?stream\n)/, `$1q ${14400 / 612} 0 0 ${14400 / 792} 0 0 cm\n`);
  writeFileSync(qdf, text, 'latin1');
  const out = join(dir, 'huge.pdf');
  qpdf(qdf, out);
  return out;
}

/**
 * Page 1 of `source` with a square note whose text is rich text (XHTML in
 * /RC, which pdf.js reads with its XFA modules) and whose appearance is a
 * dark blue box of 140 x 80 points at (60, 60) from the lower left.
 */
function richNote(dir, source) {
  const qdf = join(dir, 'rich-note.qdf');
  qpdf('--qdf', '--object-streams=disable', '--empty', '--pages', source, '1', '--', qdf);
  let text = readFileSync(qdf, 'latin1');
  const note = Math.max(...[...text.matchAll(/^(\d+) 0 obj/gm)].map((m) => Number(m[1]))) + 1;
  const look = '0 0 0.6 rg 0 0 140 80 re f';
  const rich = '<?xml version="1.0"?><body xmlns="http://www.w3.org/1999/xhtml"><p>A <b>rich</b> note</p></body>';
  text = text.replace(/^ {2}\/Type \/Page\n>>/m, `  /Type /Page\n  /Annots [${note} 0 R]\n>>`);
  text = text.replace(/^xref$/m, `${note} 0 obj\n<< /Type /Annot /Subtype /Square /Rect [60 60 200 140] /F 4 /Contents (A rich note) /RC (${rich})`
    + ` /AP << /N ${note + 1} 0 R >> >>\nendobj\n\n${note + 1} 0 obj\n<< /Type /XObject /Subtype /Form /BBox [0 0 140 80] /Length ${look.length} >>\n`
    + `stream\n${look}\nendstream\nendobj\n\nxref`);
  writeFileSync(qdf, text, 'latin1');
  const out = join(dir, 'rich-note.pdf');
  qpdf(qdf, out);
  return out;
}

/**
 * Builds every fixture in a fresh temporary folder.
 * @returns {{dir: string, files: Record<string, string>, routes: Record<string, {body: Buffer, type: string}>, cleanup: () => void}}
 */
export function buildFixtures() {
  const dir = mkdtempSync(join(tmpdir(), 'orvantile-pdf-'));
  const bzip2 = join(dir, 'bzip2.pdf');
  const fontconfig = join(dir, 'fontconfig.pdf');
  writeFileSync(bzip2, manual('bzip2'));
  writeFileSync(fontconfig, manual('fontconfig'));
  const files = { bzip2, fontconfig };

  // Four pages: three letter pages and an A4-like page turned a quarter clockwise.
  const joined = join(dir, 'joined.pdf');
  qpdf('--empty', '--pages', bzip2, '1-3', fontconfig, '1', '--', joined);
  files.mixed = join(dir, 'mixed.pdf');
  qpdf(joined, '--rotate=+90:4', files.mixed);
  files.three = join(dir, 'three.pdf');
  qpdf('--empty', '--pages', files.mixed, '1-3', '--', files.three);

  const encrypt = (name, user, owner, bits, ...extra) => {
    files[name] = join(dir, `${name}.pdf`);
    qpdf(...extra, '--encrypt', user, owner, bits, ...(bits === '128' ? ['--use-aes=n'] : []), '--', files.mixed, files[name]);
  };
  encrypt('aes256', USER_PASSWORD, OWNER_PASSWORD, '256');
  encrypt('ownerOnly', '', OWNER_PASSWORD, '256');
  encrypt('rc4_128', RC4_PASSWORD, OWNER_PASSWORD, '128', '--allow-weak-crypto');
  encrypt('rc4_40', RC4_PASSWORD, OWNER_PASSWORD, '40', '--allow-weak-crypto');

  files.probe = evalProbe(dir, bzip2);
  files.huge = hugePage(dir, bzip2);
  files.richNote = richNote(dir, bzip2);
  files.broken = join(dir, 'broken.pdf');
  writeFileSync(files.broken, readFileSync(bzip2).subarray(0, 400));

  const routes = {};
  for (const [name, path] of Object.entries(files)) routes[`/f/${name}.pdf`] = { body: readFileSync(path), type: 'application/pdf' };
  return { dir, files, routes, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

/**
 * Page sizes as poppler reports them, with each page's rotation.
 * @returns {{w: number, h: number, rot: number}[]}
 */
export function popplerPages(file) {
  const out = execFileSync('pdfinfo', ['-f', '1', '-l', '100000', file], { encoding: 'utf8' });
  const pages = [];
  for (const m of out.matchAll(/^Page\s+(\d+) size:\s+([\d.]+) x ([\d.]+) pts/gm)) pages[m[1] - 1] = { w: Number(m[2]), h: Number(m[3]) };
  for (const m of out.matchAll(/^Page\s+(\d+) rot:\s+(\d+)/gm)) pages[m[1] - 1].rot = Number(m[2]);
  return pages;
}

/**
 * Page `page` of `file` drawn by poppler as 8-bit grey pixels, scaled to exactly `width` x `height`.
 * @returns {{width: number, height: number, data: Buffer}}
 */
export function popplerGray(file, page, width, height) {
  const pgm = execFileSync('pdftoppm', [
    '-gray', '-f', String(page), '-l', String(page), '-scale-to-x', String(width), '-scale-to-y', String(height), file,
  ], { maxBuffer: 256 * 1024 * 1024 });
  const picture = readNetpbm(pgm);
  if (picture.magic !== 'P5') throw new Error(`pdftoppm gave ${picture.magic}`);
  return { width: picture.width, height: picture.height, data: picture.data.subarray(0, picture.width * picture.height) };
}

/** A binary PGM or PPM: magic, width, height, maxval, one whitespace, then the rows. */
export function readNetpbm(bytes) {
  let pos = 0;
  const fields = [];
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(bytes[pos]))) pos++;
    let token = '';
    while (!/\s/.test(String.fromCharCode(bytes[pos]))) token += String.fromCharCode(bytes[pos++]);
    fields.push(token);
  }
  const [magic, w, h] = fields;
  return { magic, width: Number(w), height: Number(h), data: bytes.subarray(pos + 1) };
}

/** RGBA (base64, as the test page sends it) to grey, with the canvas's transparent parts on white. */
export function rgbaToGray({ width, height, rgba }) {
  const src = Buffer.from(rgba, 'base64');
  const out = Buffer.alloc(width * height);
  for (let i = 0; i < out.length; i++) {
    const a = src[i * 4 + 3] / 255;
    const lum = 0.299 * src[i * 4] + 0.587 * src[i * 4 + 1] + 0.114 * src[i * 4 + 2];
    out[i] = Math.round(lum * a + 255 * (1 - a));
  }
  return { width, height, data: out };
}

/**
 * How alike two grey pictures of one size are: the correlation of their
 * 8 x 8 block averages (1 = same layout of ink), which forgives the two
 * renderers' different anti-aliasing but not a missing or shifted line.
 */
export function likeness(a, b, block = 8) {
  if (a.width !== b.width || a.height !== b.height) throw new Error(`sizes differ: ${a.width}x${a.height} and ${b.width}x${b.height}`);
  const bw = Math.floor(a.width / block);
  const bh = Math.floor(a.height / block);
  const avg = (img) => {
    const out = new Float64Array(bw * bh);
    for (let y = 0; y < bh * block; y++) {
      for (let x = 0; x < bw * block; x++) out[Math.floor(y / block) * bw + Math.floor(x / block)] += img.data[y * img.width + x];
    }
    return out;
  };
  const p = avg(a);
  const q = avg(b);
  const mean = (v) => v.reduce((s, x) => s + x, 0) / v.length;
  const mp = mean(p);
  const mq = mean(q);
  let num = 0; let dp = 0; let dq = 0;
  for (let i = 0; i < p.length; i++) {
    num += (p[i] - mp) * (q[i] - mq);
    dp += (p[i] - mp) ** 2;
    dq += (q[i] - mq) ** 2;
  }
  return num / Math.sqrt(dp * dq);
}

/**
 * Page `page` of `file` drawn by poppler at 20 dpi as RGB: the colour at
 * each point, given as fractions of the displayed page.
 * @param {string} file @param {[number, number][]} points @param {number} [page]
 * @returns {number[][]}
 */
export function colourAt(file, points, page = 1) {
  const ppm = execFileSync('pdftoppm', ['-r', '20', '-f', String(page), '-l', String(page), file]);
  const header = ppm.subarray(0, 20).toString('latin1').match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  const [w, h] = [Number(header[1]), Number(header[2])];
  const data = ppm.subarray(header[0].length);
  return points.map(([fx, fy]) => {
    const i = (Math.floor(fy * h) * w + Math.floor(fx * w)) * 3;
    return [data[i], data[i + 1], data[i + 2]];
  });
}

/** The highlighter at 40 % over white paper: about (253, 237, 161). */
export const yellow = ([r, g, b]) => r > 220 && g > 200 && b < 200;

/**
 * Opens fixture `file` in a fresh viewer page at `path`, answering the
 * password prompt when a password is given; fails the test unless it opens.
 */
export async function openPdfPage(env, path, { file, name = `${file}.pdf`, password = '', timeout = 0 }) {
  const page = await env.page(path);
  if (timeout) page.setDefaultTimeout(timeout);
  await page.waitForFunction(() => window.pdfTestReady);
  const opening = page.evaluate((o) => window.pdfTest.open(o), { url: `/f/${file}.pdf`, name });
  if (password) {
    await page.waitForSelector('.pdf-pw-in');
    await page.fill('.pdf-pw-in', password);
    await page.press('.pdf-pw-in', 'Enter');
  }
  const result = await opening;
  assert.equal(result.ok, true, result.message);
  return page;
}
