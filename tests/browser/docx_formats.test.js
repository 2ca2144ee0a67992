// Every format the editor shows survives the whole road: a document made
// by python3-docx (and the same document as LibreOffice writes it) is
// opened, edited, left and saved, and python3-docx and LibreOffice read
// the saved file back; formatting made with the editor's own toolbar and
// keys likewise. Also: a picture shown 40 times is written once, and the
// page of the first section stays as it was.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { open, TEST_DIST } from './harness.js';
import { fromBase64, readDocx } from './text_tools.js';
import { fixtureDir, viewerPage } from './docx_fixtures.js';

const READER = join(process.env.ORVANTILE_ROOT || resolve(import.meta.dirname, '../..'), 'tests/fixtures/docx_readback.py');

let env;
let fx;
const docs = {};

before(async () => {
  fx = fixtureDir();
  execFileSync('convert', ['-size', '120x80', 'gradient:#3060c0-#c06030', join(fx.dir, 'pic.png')]);
  docs['formats.docx'] = fx.make('formats', 'formats.docx', 'pic.png');
  docs['repeated.docx'] = fx.make('repeated', 'repeated.docx', 'pic.png');
  fx.put('formats-lo.docx', docs['formats.docx']);
  const [lo] = fx.soffice(['formats-lo.docx'], 'docx', 'lo');
  docs['lo-formats.docx'] = readFileSync(lo);
  env = await open(TEST_DIST);
});
after(async () => {
  await env?.close();
  fx?.close();
});

const openViewer = () => viewerPage(env, (path) => docs[path.slice('/doc/'.length)]);

/** The document as python3-docx and as LibreOffice read it. */
function readBack(name, bytes) {
  fx.put(name, bytes);
  const [fodt] = fx.soffice([name], 'fodt', `fodt-${name}`);
  const read = (kind, path) => JSON.parse(execFileSync('/usr/bin/python3', [READER, kind, path], { encoding: 'utf8' }));
  return { 'python-docx': read('docx', join(fx.dir, name)), LibreOffice: read('fodt', fodt) };
}

async function leaveAndSave(page) {
  await page.evaluate(() => window.viewer.setEditing(false));
  return fromBase64(await page.evaluate(() => window.exportB64('docx')));
}

const A4 = { width: 21, height: 29.7, landscape: false, margins: [2, 2, 2, 2] };
const near = (a, b) => Math.abs(a - b) < 0.05;
const samePage = (got, want) => near(got.width, want.width) && near(got.height, want.height) && got.landscape === want.landscape &&
  got.margins.every((m, i) => near(m, want.margins[i]));

// word in the document → what its run must show
const RUNS = [
  ['italicword', { i: true }],
  ['boldword', { b: true }],
  ['bolditalicword', { b: true, i: true }],
  ['underlineword', { u: true }],
  ['strikeword', { strike: true }],
  ['superscriptword', { sup: true }],
  ['subscriptword', { sub: true }],
  ['fontnameword', { font: 'Times New Roman' }],
  ['fontsizeword', { size: 18 }],
  ['colourword', { color: 'C01020' }],
];
const HIGHLIGHT = { 'python-docx': 'yellow', LibreOffice: 'FFFF00' };

function checkRuns(read, reader, cases, label) {
  for (const [word, want] of cases) {
    const run = read.runs.find((r) => r.text.includes(word));
    assert.ok(run, `${label}, ${reader}: a run holds ${word}`);
    for (const [key, value] of Object.entries(want)) assert.equal(run[key], value, `${label}, ${reader}: ${word} ${key}`);
    // Only the word carries it: the plain text after it does not.
    assert.ok(!run.text.includes('plain'), `${label}, ${reader}: ${word} ends with its run`);
  }
}

test('a document edited and saved keeps every format the editor shows (python-docx and LibreOffice files, read back by both)', async () => {
  const page = await openViewer();
  for (const name of ['formats.docx', 'lo-formats.docx']) {
    await page.evaluate((n) => window.openDocx(`/doc/${n}`, n), name);
    await page.evaluate(() => window.viewer.setEditing(true));
    const first = page.locator('.rt-page p', { hasText: 'Format italic' });
    await first.click();
    await page.keyboard.press('End');
    await page.keyboard.type('Q');
    const saved = await leaveAndSave(page);
    // What the view shows after leaving edit mode is the regenerated file.
    const shown = await page.evaluate(() => [...document.querySelectorAll('.docx-view span')]
      .filter((e) => e.textContent === 'italicword').map((e) => getComputedStyle(e).fontStyle));
    assert.deepEqual(shown, ['italic'], `${name}: the view shows the word in italic`);

    for (const [reader, read] of Object.entries(readBack(`saved-${name}`, saved))) {
      const label = name;
      checkRuns(read, reader, [...RUNS, ['highlightword', { highlight: HIGHLIGHT[reader] }]], label);
      const para = (text) => read.paragraphs.find((p) => p.text.startsWith(text));
      assert.equal(para('Centred paragraph')?.align, 'center', `${label}, ${reader}: centred`);
      assert.equal(para('Right paragraph')?.align, 'right', `${label}, ${reader}: right`);
      assert.equal(para('Format italic')?.align ?? null, null, `${label}, ${reader}: no alignment where there was none`);
      assert.ok(para('Bullet item')?.list && para('Number item')?.list, `${label}, ${reader}: list items`);
      assert.ok(para('Heading text')?.heading, `${label}, ${reader}: heading`);
      assert.deepEqual(read.links, [
        { text: 'weblink', target: 'https://example.org/formats' },
        { text: 'innerlink', target: '#target_mark' },
      ], `${label}, ${reader}: links`);
      assert.ok(read.bookmarks.includes('target_mark'), `${label}, ${reader}: the link's bookmark`);
      assert.deepEqual(read.cells, ['cell1', 'cell2', 'cell3', 'cell4'], `${label}, ${reader}: table`);
      assert.equal(read.pictures, 1, `${label}, ${reader}: picture`);
      assert.ok(read.pageBreaks >= 1, `${label}, ${reader}: page break`);
      assert.ok(samePage(read.page, A4), `${label}, ${reader}: A4 with 2 cm margins, not ${JSON.stringify(read.page)}`);
    }
  }
  assert.deepEqual(page.errors, []);
});

/** Selects `word` in the editor's page, as a user's drag would. */
async function pick(page, word) {
  await page.evaluate((w) => {
    const pageEl = document.querySelector('.rt-page');
    const walker = document.createTreeWalker(pageEl, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) {
      const at = walker.currentNode.data.indexOf(w);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(walker.currentNode, at);
      range.setEnd(walker.currentNode, at + w.length);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      return;
    }
    throw new Error(`no ${w}`);
  }, word);
  await page.waitForTimeout(50); // the selection-change listener keeps the range
}

test('formatting made with the editor\'s toolbar and keys is saved', async () => {
  const page = await openViewer();
  await page.evaluate(() => window.openDocx(null, 'new.docx'));
  const words = ['ctrlword', 'slantword', 'struckword', 'superword', 'subword', 'fontword', 'sizeword', 'colourword', 'markword', 'boldword', 'underword'];
  await page.locator('.rt-page').click();
  await page.keyboard.type(`${words.join(' ')} end`);
  const tb = (sel) => page.locator(`.rt-toolbar ${sel}`);
  await pick(page, 'ctrlword');
  await page.keyboard.press('Control+i');
  const steps = [
    ['slantword', () => tb('[data-cmd="italic"]').click()],
    ['struckword', () => tb('[data-cmd="strikeThrough"]').click()],
    ['superword', () => tb('[data-cmd="superscript"]').click()],
    ['subword', () => tb('[data-cmd="subscript"]').click()],
    ['fontword', () => tb('select[data-sel="font"]').selectOption({ label: 'Times New Roman' })],
    ['sizeword', () => tb('select[data-sel="size"]').selectOption('18')],
    ['colourword', () => tb('input[data-color="foreColor"]').evaluate((i) => { i.value = '#c01020'; i.dispatchEvent(new Event('input', { bubbles: true })); })],
    ['markword', () => tb('input[data-color="hiliteColor"]').evaluate((i) => { i.value = '#ffff00'; i.dispatchEvent(new Event('input', { bubbles: true })); })],
    ['boldword', () => tb('[data-cmd="bold"]').click()],
    ['underword', () => tb('[data-cmd="underline"]').click()],
  ];
  for (const [word, act] of steps) {
    await pick(page, word);
    await act();
  }
  const saved = await leaveAndSave(page);
  const cases = [
    ['ctrlword', { i: true }], ['slantword', { i: true }], ['struckword', { strike: true }], ['superword', { sup: true }],
    ['subword', { sub: true }], ['fontword', { font: 'Times New Roman' }], ['sizeword', { size: 18 }],
    ['colourword', { color: 'C01020' }], ['boldword', { b: true }], ['underword', { u: true }],
  ];
  for (const [reader, read] of Object.entries(readBack('toolbar.docx', saved))) {
    for (const [word, want] of [...cases, ['markword', { highlight: HIGHLIGHT[reader] }]]) {
      const run = read.runs.find((r) => r.text.trim() === word);
      assert.ok(run, `${reader}: ${word} is a run of its own`);
      for (const [key, value] of Object.entries(want)) assert.equal(run[key], value, `${reader}: ${word} ${key}`);
    }
    const end = read.runs.find((r) => r.text.includes('end'));
    assert.ok(!end.i && !end.b && !end.strike && !end.font, `${reader}: the text after them is plain`);
  }
  assert.deepEqual(page.errors, []);
});

test('a picture shown 40 times is written once; a landscape A4 page stays landscape A4', async () => {
  const page = await openViewer();
  await page.evaluate(() => window.openDocx('/doc/repeated.docx', 'repeated.docx'));
  await page.evaluate(() => window.viewer.setEditing(true));
  await page.locator('.rt-page p', { hasText: 'Repeated pictures' }).click();
  await page.keyboard.press('End');
  await page.keyboard.type('Q');
  // The editor shows one copy of the picture for all its uses; a page saved as HTML stands alone.
  assert.equal(await page.evaluate(() => new Set([...document.querySelectorAll('.rt-page img')].map((i) => i.src)).size), 1);
  const html = Buffer.from(fromBase64(await page.evaluate(() => window.exportB64('html')))).toString('utf8');
  assert.equal((html.match(/<img [^>]*src="data:image\/png;base64,/g) || []).length, 40);
  assert.doesNotMatch(html, /blob:/);
  const saved = await leaveAndSave(page);
  const pkg = await readDocx(saved);
  const media = pkg.names.filter((n) => n.startsWith('word/media/') && !n.endsWith('/'));
  assert.equal(media.length, 1, `one picture part, not ${media.length}`);
  assert.ok(saved.length <= 1.5 * docs['repeated.docx'].length, `${saved.length} bytes against ${docs['repeated.docx'].length}`);
  for (const [reader, read] of Object.entries(readBack('repeated-saved.docx', saved))) {
    assert.equal(read.pictures, 40, `${reader}: every use is shown`);
    assert.ok(samePage(read.page, { width: 29.7, height: 21, landscape: true, margins: [2, 2, 2, 2] }), `${reader}: ${JSON.stringify(read.page)}`);
  }
});
