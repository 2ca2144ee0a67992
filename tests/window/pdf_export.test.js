// The PDF toolbar's convert select in the real window: the save dialog's
// answer is written through the host as it was answered, and the files
// read back in poppler, ImageMagick and python3-docx.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, eventually } from './harness.js';
import { MANUALS } from '../browser/pdf_fixtures.js';
import { pythonDocxRead } from '../browser/text_tools.js';

let app;
let dir;
let file;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'orvantile-pdf-export-'));
  file = join(dir, 'bzip2 manual.pdf');
  writeFileSync(file, gunzipSync(readFileSync(MANUALS.bzip2)));
  app = await startApp({ cwd: dir, args: [file] });
  await app.waitFor(() => !!document.querySelector('.pdf-page[data-page="1"][data-state="drawn"]'), { timeout: 90_000 });
  await app.waitFor(() => window.__orvantile?.W.tabs.length === 1 && document.getElementById('loading').hidden, { timeout: 90_000 });
});

after(async () => {
  await app?.close();
  rmSync(dir, { recursive: true, force: true });
});

/** Chooses `format` in the convert select with the save dialog answering `answer`; waits for the toast and `target`. */
async function convert(format, target, answer = target) {
  app.answerDialogs(answer);
  await app.execute((f) => {
    document.querySelectorAll('.toast').forEach((t) => t.remove());
    const select = document.querySelector('[data-sel="convert"]');
    select.value = f;
    select.dispatchEvent(new Event('change'));
  }, format);
  const toast = await app.waitFor(() => document.querySelector('.toast')?.textContent, { timeout: 120_000 });
  await eventually(() => existsSync(target), { what: `${target} written` });
  return toast;
}

test('text, PNG and DOCX exports from the convert select land where the dialog said, the tab untouched', async () => {
  const txt = join(dir, 'manual text.txt');
  assert.equal(await convert('txt', txt), '已轉檔輸出：manual text.txt');
  const text = readFileSync(txt, 'utf8');
  assert.ok(text.startsWith('\uFEFF── 第 1 頁 ──\n'), text.slice(0, 40));
  const words = execFileSync('pdftotext', ['-f', '2', '-l', '2', file, '-'], { encoding: 'utf8' }).split(/\s+/).filter(Boolean);
  const page2 = text.split('── 第 2 頁 ──\n')[1].split('\n\n── 第 3 頁')[0].replace(/\n/g, ' ');
  const missing = words.filter((w) => !page2.includes(w));
  assert.ok(missing.length <= words.length * 0.02, `page 2: ${missing.length} of ${words.length} words missing: ${missing.slice(0, 20)}`);

  // An answer without the format's extension gets it, as every save of the shell does.
  const png = join(dir, 'first page.png');
  assert.equal(await convert('png', png, join(dir, 'first page')), '已轉檔輸出：first page.png');
  const size = execFileSync('identify', ['-format', '%m %w %h', `png:${png}`], { encoding: 'utf8' });
  const canvas = await app.execute(() => { const c = document.querySelector('.pdf-page[data-page="1"] canvas'); return `PNG ${c.width} ${c.height}`; });
  assert.equal(size, canvas);

  const docx = join(dir, 'manual.docx');
  assert.equal(await convert('docx', docx), '已轉檔輸出：manual.docx');
  const read = pythonDocxRead(readFileSync(docx));
  assert.ok(read.paragraphs.some((p) => /bzip2 and libbzip2/.test(p)), read.paragraphs.slice(0, 5).join('\n'));
  assert.equal(read.pageBreaks, Number(/^Pages:\s+(\d+)/m.exec(execFileSync('pdfinfo', [file], { encoding: 'utf8' }))[1]) - 1);

  const tab = await app.execute(() => { const t = window.__orvantile.W.tabs[0]; return { path: t.path, dirty: !!t.dirty }; });
  assert.deepEqual(tab, { path: file, dirty: false });
});
