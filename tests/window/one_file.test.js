// One file, one tab, in the real program: spellings of one file on the
// command line, a second launch with a file that is open, a name that is
// not UTF-8; and the saves that must not lose what is on the disk: the type
// chosen in the save dialog, and a file another program changed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, rmSync, symlinkSync, statSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, eventually, BIN } from './harness.js';
import { writeDocx } from './fixtures.js';

let dir;
let app;
let main;
const latin1 = Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x2e, 0x64, 0x6f, 0x63, 0x78]);  // café.docx in Latin-1

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'orvantile-one-file-'));
  mkdirSync(join(dir, 'work'));
  mkdirSync(join(dir, 'other'));
  await writeDocx(join(dir, 'work/book.docx'), 'the book');
  await writeDocx(join(dir, 'work/features.docx'), 'features');
  symlinkSync(join(dir, 'work/book.docx'), join(dir, 'work/alias.docx'));
  // A name in Latin-1, as an older system or a copied archive leaves it.
  await writeDocx(join(dir, 'work/latin.docx'), 'latin one');
  writeFileSync(Buffer.concat([Buffer.from(join(dir, 'work') + '/'), latin1]), readFileSync(join(dir, 'work/latin.docx')));
  app = await startApp({ cwd: join(dir, 'other'), args: ['../work/book.docx', join(dir, 'work/../work/book.docx'), '../work/alias.docx'] });
  main = await app.handle();
});

after(async () => {
  await app?.close();
  rmSync(dir, { recursive: true, force: true });
});

const tabsOf = async () => (await app.documents()).tabs;
const toast = (text) => app.waitFor((t) => [...document.querySelectorAll('#toast-root .toast')].some((x) => x.textContent === t),
  { args: [text], timeout: 60_000 });
const idle = () => app.waitFor(() => document.getElementById('loading').hidden && !window.__orvantile.W.tabs.some((t) => !t.viewer));

test('relative, "../" and linked spellings of one file open one tab, by its path from the root', async () => {
  const book = join(dir, 'work/book.docx');
  await eventually(async () => (await tabsOf()).length >= 1, { timeout: 90_000, what: 'the document' });
  await idle();
  await app.execute(() => new Promise((ok) => setTimeout(ok, 500)));
  assert.deepEqual(await tabsOf(), [book]);
  assert.deepEqual(await app.execute(() => JSON.parse(localStorage.getItem('orvantile.recent'))), [book]);
});

test('a second launch with a file that is open shows its tab instead of opening a window', async () => {
  const again = await app.launchAgain(['alias.docx'], { cwd: join(dir, 'work') });
  assert.equal(again.code, 0, again.output);
  await app.execute(() => new Promise((ok) => setTimeout(ok, 1500)));
  assert.deepEqual(await app.handles(), [main]);
  assert.deepEqual(await tabsOf(), [join(dir, 'work/book.docx')]);
});

test('a file name that is not UTF-8 opens, shown as the desktop shows it', async () => {
  // Handed over by a second launch, whose argument carries the raw byte.
  const again = await app.runOnDesktop('sh', ['-c', 'exec "$0" "$(printf \'caf\\351.docx\')"', BIN], { cwd: join(dir, 'work') });
  assert.equal(again.code, 0, again.output);
  // The main window shows a document: a window of its own takes it.
  const w1 = await app.waitForNewHandle([main]);
  await app.switchTo(w1);
  await app.waitFor(() => document.readyState === 'complete' && !!window.__orvantile);
  const shown = join(dir, 'work', 'caf\ufffd.docx');
  await eventually(async () => (await tabsOf()).includes(shown), { timeout: 60_000, what: 'the Latin-1 named document' });
  await idle();
  assert.equal(await app.execute(() => window.__orvantile.W.tabs[0].name), 'caf\ufffd.docx');
  assert.deepEqual((await app.documents()).failed, []);
  await app.closeWindow();
  await eventually(async () => (await app.handles()).length === 1, { what: 'w1 to close' });
  await app.switchTo(main);
});

test('save as with the PDF type chosen and the name kept writes a PDF beside the document, which stays as it was', async () => {
  const features = join(dir, 'work/features.docx');
  const before = readFileSync(features);
  app.answerDialogs(features);  // opened through the open dialog
  await app.click(await app.find('#toolbar [data-act="open"]'));
  await eventually(async () => (await tabsOf()).includes(features), { timeout: 60_000, what: 'features.docx' });
  await idle();
  app.answerDialogs({ path: features, type: '匯出為 PDF 文件 (*.pdf)' });
  await app.click(await app.find('#toolbar [data-act="saveas"]'));
  await toast('已儲存：features.pdf');
  assert.equal(readFileSync(join(dir, 'work/features.pdf')).subarray(0, 5).toString(), '%PDF-');
  assert.ok(readFileSync(features).equals(before), 'the document itself is untouched');
  const tab = await app.execute(() => window.__orvantile.W.tabs.find((t) => t.name.startsWith('features')));
  assert.equal(tab.path, features, 'the tab keeps its own file');
});

test('a document changed on the disk since it was read is not overwritten without asking', async () => {
  const features = join(dir, 'work/features.docx');
  const theirs = Buffer.from('another program wrote this');
  writeFileSync(features, theirs);
  const later = new Date(Date.now() + 5000);
  utimesSync(features, later, later);
  await app.click(await app.find('#toolbar [data-act="save"]'));
  const title = await app.waitFor(() => document.querySelector('#modal-root .modal-back .modal-title')?.textContent);
  assert.equal(title, '檔案已在其他地方變更');
  const [cancel] = await app.findAll('#modal-root .modal-back button');
  assert.equal(await app.text(cancel), '取消');
  await app.click(cancel);
  await idle();
  assert.ok(readFileSync(features).equals(theirs), 'cancelled: their bytes stay');
  assert.equal(statSync(features).size, theirs.length);
});
