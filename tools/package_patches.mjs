// Mends to installed npm packages, applied after every install (the
// package's postinstall) and by scripts/setup.sh. Each mend replaces one
// exact text of a pinned version's file; a file that has neither the text
// nor its replacement is another version, and the install stops.
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const ROOT = resolve(import.meta.dirname, '..');

const MENDS = [
  {
    // A slide's background picture gets its size without units, which the
    // browser ignores: the picture shows at its own size from the corner.
    file: 'node_modules/pptx-preview/dist/pptx-preview.es.js',
    from: 'r.style.backgroundSize="".concat(g," ").concat(x)',
    to: 'r.style.backgroundSize="".concat(g,"px ").concat(x,"px")',
  },
  {
    // An OpenDocument date is the days since its null date, as LibreOffice
    // counts them; the reader took a day off those before March 1900, for
    // the 29th of February that Excel counts, which made a time of the
    // null date (a time under a format with the date) a day early.
    file: 'node_modules/@e965/xlsx/xlsx.mjs',
    from: "if(!opts.cellDates) { q.t = 'n'; q.v = datenum(q.v, WB.WBProps.date1904); }",
    to: "if(!opts.cellDates) { q.t = 'n'; q.v = (q.v.getTime() - dnthresh) / 864e5 - (WB.WBProps.date1904 ? 1462 : 0); }",
  },
  {
    // The OpenDocument writer writes a cell of no value as an empty one,
    // its note left out; with a note, the cell holds the note alone.
    file: 'node_modules/@e965/xlsx/xlsx.mjs',
    from: 'default: o.push(null_cell_xml); continue; // TODO: empty cell with comments',
    to: "default: if(cell.t != 'z' || !cell.c) { o.push(null_cell_xml); continue; } break;",
  },
  {
    file: 'node_modules/@e965/xlsx/xlsx.mjs',
    from: "var payload = writextag('text:p', text_p, {});",
    to: "var payload = ct['office:value-type'] ? writextag('text:p', text_p, {}) : \"\";",
  },
  {
    // pdf.js goes on drawing a page in the next frame. A page out of sight
    // (the hidden spare window, given a document) has no frames: its first
    // page would wait for the window to show, and then for a frame per
    // piece. There it goes on in a task.
    file: 'node_modules/pdfjs-dist/build/pdf.js',
    from: `    if (this._useRequestAnimationFrame) {
      window.requestAnimationFrame(() => {`,
    to: `    if (this._useRequestAnimationFrame) {
      (document.hidden ? setTimeout : window.requestAnimationFrame)(() => {`,
  },
  {
    // A render's first piece waited for the next frame even when its canvas
    // is out of the document (a page drawn before it is shown, a zoom's new
    // canvas, an export), where a frame shows nothing of it: that wait held
    // the first page back by a frame. Such a piece is drawn at once; the
    // pieces after it still wait for frames, so that a long page does not
    // hold the page's input.
    file: 'node_modules/pdfjs-dist/build/pdf.js',
    from: `    if (this.running) {
      return;
    }
    this._continue();`,
    to: `    if (this.running) {
      return;
    }
    if (this.operatorListIdx === 0 && !this._canvas?.isConnected && !this.task.onContinue && !this.cancelled) {
      this.running = true;
      Promise.resolve().then(this._nextBound).catch(this._cancelBound);
      return;
    }
    this._continue();`,
  },
  // The XFA form modules (a sixth of the worker side) were evaluated as the
  // library loaded, on the way to every first page, though XFA is off here
  // (enableXfa) and only an annotation's rich text uses them: they are
  // evaluated when first asked for.
  ...[`var _writer = __w_pdfjs_require__(73);
var _factory = __w_pdfjs_require__(77);
var _xref`, `var _writer = __w_pdfjs_require__(73);
var _factory = __w_pdfjs_require__(77);
class AnnotationFactory {`].map((from) => ({
    file: 'node_modules/pdfjs-dist/build/pdf.worker.js',
    from,
    to: from.replace('var _factory = __w_pdfjs_require__(77);', `var _factory = {
  get XFAFactory() {
    return __w_pdfjs_require__(77).XFAFactory;
  }
};`),
  })),
];

let failed = false;
for (const { file, from, to } of MENDS) {
  const path = join(ROOT, file);
  let text;
  try {
    text = readFileSync(path, 'utf8');
  } catch {
    console.error(`package_patches: ${file} is missing`);
    failed = true;
    continue;
  }
  if (text.includes(to)) continue;
  const at = text.indexOf(from);
  if (at < 0 || text.indexOf(from, at + 1) >= 0) {
    console.error(`package_patches: ${file} is not the version these mends are for`);
    failed = true;
    continue;
  }
  writeFileSync(path, text.replace(from, to));
}
if (failed) process.exit(1);
