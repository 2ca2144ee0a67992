// Pages in view mode against LibreOffice's own layout of the same files:
// long running text split into pages of the page size, continuous sections
// kept on their page, headers and footers on every page with each page's
// number where a page field stands, the page count in
// `info` within one page of LibreOffice's PDF.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { open, TEST_DIST } from './harness.js';
import { pdfInfo } from './text_tools.js';
import { fixtureDir, LIBREOFFICE_LAYOUTS, viewerPage } from './docx_fixtures.js';
import { execFileSync } from 'node:child_process';

let env;
let fx;
const docs = {}; // name → bytes
const loPages = {}; // name → LibreOffice's page count
const loText = {}; // name → the text of LibreOffice's PDF
const loWords = {}; // name → LibreOffice's words with their places, in points
const loPageText = {}; // name → the text of each page of LibreOffice's PDF
const PLACED = ['boxes.docx', 'Modern_business_letter_serif.docx', 'Businesscard-with-logo.docx'];

/** The words of a PDF with their page and box in points, as pdftotext -bbox reads them. */
function pdfWords(path) {
  const out = [];
  let page = 0;
  for (const line of execFileSync('pdftotext', ['-bbox', path, '-'], { encoding: 'utf8' }).split('\n')) {
    if (/<page\b/.test(line)) page += 1;
    const m = /<word xMin="([\d.-]+)" yMin="([\d.-]+)" xMax="([\d.-]+)" yMax="([\d.-]+)">([^<]*)<\/word>/.exec(line);
    if (m) out.push({ page, text: m[5], x: +m[1], y: +m[2], right: +m[3] });
  }
  return out;
}

before(async () => {
  fx = fixtureDir();
  docs['long.docx'] = fx.make('long', 'long.docx');
  docs['rich.docx'] = fx.make('rich', 'rich.docx');
  docs['boxes.docx'] = fx.make('boxes', 'boxes.docx');
  docs['sections.docx'] = fx.make('sections', 'sections.docx');
  for (const lo of fx.libreOffice()) docs[lo.name] = lo.bytes;
  for (const lo of fx.libreOffice(LIBREOFFICE_LAYOUTS)) docs[lo.name] = lo.bytes;
  for (const name of Object.keys(docs)) fx.put(name, docs[name]);
  const pdfs = fx.soffice(Object.keys(docs), 'pdf');
  Object.keys(docs).forEach((name, i) => {
    loPages[name] = pdfInfo(readFileSync(pdfs[i])).pages;
    loText[name] = execFileSync('pdftotext', [pdfs[i], '-'], { encoding: 'utf8' });
    if (PLACED.includes(name)) loWords[name] = pdfWords(pdfs[i]);
    if (name === 'sections.docx') loPageText[name] = loText[name].split('\f').filter((t) => t.trim());
  });
  env = await open(TEST_DIST);
});
after(async () => {
  await env?.close();
  fx?.close();
});

const openViewer = () => viewerPage(env, (path) => docs[path.slice('/doc/'.length)]);

const pagesOf = (page) => page.evaluate(() => [...document.querySelectorAll('.docx-view section.docx')].map((s) => ({
  height: s.getBoundingClientRect().height,
  size: parseFloat(getComputedStyle(s).minHeight),
  header: s.querySelector(':scope > header')?.textContent.trim() ?? '',
  footer: s.querySelector(':scope > footer')?.textContent.trim() ?? '',
  text: s.textContent,
})));

test('a long report is split into pages of its page size, within one page of LibreOffice', async () => {
  const page = await openViewer();
  const info = await page.evaluate(() => window.openDocx('/doc/long.docx', 'long.docx'));
  const pages = await pagesOf(page);
  assert.equal(info, `${pages.length} 頁`);
  assert.ok(loPages['long.docx'] > 90, `LibreOffice: ${loPages['long.docx']} pages`);
  assert.ok(Math.abs(pages.length - loPages['long.docx']) <= 1, `${pages.length} pages against LibreOffice's ${loPages['long.docx']}`);
  for (const [i, p] of pages.entries()) {
    assert.ok(p.height <= p.size + 4, `page ${i + 1} is ${p.height}px high for a ${p.size}px page`);
    assert.equal(p.header, 'Long report header', `page ${i + 1} header`);
    assert.equal(p.footer, `Long report footer, page ${i + 1}`, `page ${i + 1} footer with its number`);
  }
  // Nothing was lost or doubled on the way: every paragraph number once, in order.
  const numbers = pages.map((p) => p.text).join(' ').match(/\b\d+\.\d+ Orvantile/g);
  assert.equal(numbers.length, 26 * 14);
  assert.deepEqual(page.errors, []);
});

test('sections: a new-page section starts a page, a continuous one stays on it; LibreOffice templates', async () => {
  const page = await openViewer();
  for (const name of Object.keys(docs).filter((n) => n !== 'long.docx')) {
    const info = await page.evaluate((n) => window.openDocx(`/doc/${n}`, n), name);
    const pages = await pagesOf(page);
    assert.equal(info, `${pages.length} 頁`, name);
    assert.ok(Math.abs(pages.length - loPages[name]) <= 1, `${name}: ${pages.length} pages against LibreOffice's ${loPages[name]}`);
    if (name === 'rich.docx') {
      assert.equal(pages.length, 5);
      assert.match(pages[4].text, /Page five, second section\.[\s\S]*Still page five, continuous section\./);
      // Symbol-font characters show as their Unicode equivalents, the list bullet too.
      const all = pages.map((p) => p.text).join('');
      assert.match(all, /Symbols: ✔•/);
      assert.doesNotMatch(all, /[\uF020-\uF0FF]/);
      const bullet = await page.evaluate(() => {
        const p = [...document.querySelectorAll('.docx-view p')].find((e) => e.textContent.includes('A bulleted item'));
        return getComputedStyle(p, '::before').content;
      });
      assert.match(bullet, /•/);
    }
  }
});

test('text boxes and frames show their text: business card, résumé, CV and letter against LibreOffice', async () => {
  const page = await openViewer();
  const words = (s) => s.split(/[^\p{L}\p{N}]+/u).filter((w) => w.length > 2);
  for (const name of [...LIBREOFFICE_LAYOUTS.map((p) => p.split('/').pop().replace(/\.ott$/, '.docx')), 'Modern_business_letter_serif.docx']) {
    await page.evaluate((n) => window.openDocx(`/doc/${n}`, n), name);
    const shown = await page.evaluate(() => document.querySelector('.docx-view').innerText);
    const theirs = words(loText[name]);
    const found = theirs.filter((w) => shown.includes(w)).length;
    assert.ok(theirs.length > 5, name);
    assert.ok(found / theirs.length >= 0.9, `${name}: ${found} of LibreOffice's ${theirs.length} words shown`);
    const pages = await page.locator('.docx-view section.docx').count();
    assert.ok(Math.abs(pages - loPages[name]) <= 1, `${name}: ${pages} pages against LibreOffice's ${loPages[name]}`);
  }
});

/** The words shown on the pages, each with its page and box in points from the page's corner. */
const shownWords = (page) => page.evaluate(() => {
  const out = [];
  const range = document.createRange();
  document.querySelectorAll('.docx-view section.docx').forEach((section, i) => {
    const origin = section.getBoundingClientRect();
    const scale = origin.width / section.offsetWidth;
    const walker = document.createTreeWalker(section, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) {
      const t = walker.currentNode;
      for (const m of t.data.matchAll(/\S+/g)) {
        range.setStart(t, m.index);
        range.setEnd(t, m.index + m[0].length);
        const r = range.getBoundingClientRect();
        const pt = (v) => (v / scale) * 0.75;
        out.push({ page: i + 1, text: m[0], x: pt(r.left - origin.left), y: pt(r.top - origin.top), right: pt(r.right - origin.left) });
      }
    }
  });
  return out;
});

/** The top left corner of the given words together, on one page. */
function corner(words, texts, page = 1) {
  const found = words.filter((w) => w.page === page && texts.includes(w.text));
  assert.ok(found.length, `${texts.join(' ')} on page ${page}`);
  return { x: Math.min(...found.map((w) => w.x)), y: Math.min(...found.map((w) => w.y)), right: Math.max(...found.map((w) => w.right)) };
}

const near = (a, b, tolerance, what) => {
  assert.ok(Math.abs(a.x - b.x) <= tolerance && Math.abs(a.y - b.y) <= tolerance,
    `${what}: at ${a.x.toFixed(1)}, ${a.y.toFixed(1)} pt, LibreOffice ${b.x.toFixed(1)}, ${b.y.toFixed(1)}`);
};

test('sections: title page, even and odd headers, inherited headers, page numbers restarted and formatted', async () => {
  const page = await openViewer();
  const info = await page.evaluate(() => window.openDocx('/doc/sections.docx', 'sections.docx'));
  const pages = await pagesOf(page);
  assert.equal(info, `${pages.length} 頁`);
  const n = pages.length;
  assert.deepEqual(pages.map((p) => [p.header, p.footer]), [
    ['First header', `First footer i of ${n}`],
    ['Even header one', `Even footer ii of ${n}`],
    ['Odd header one', `Odd footer iii of ${n}`],
    // Numbering starts again at 1: odd, even, odd.
    ['Odd header two', `Odd footer 1 of ${n}`],
    ['Even header two', `Even footer 2 of ${n}`],
    ['Odd header two', `Odd footer 3 of ${n}`],
    // From C, with the headers of the section before.
    ['Odd header two', `Odd footer C of ${n}`],
    ['Even header two', `Even footer D of ${n}`],
  ]);
  // LibreOffice shows the same header and page number on each page (its page count differs:
  // it counts the blank pages a printer would add and writes the count in the section's format).
  const theirs = loPageText['sections.docx'];
  assert.equal(theirs.length, n);
  pages.forEach((p, i) => {
    const lines = theirs[i].split('\n').map((l) => l.trim()).filter(Boolean);
    assert.equal(lines[0], p.header, `page ${i + 1} header`);
    assert.equal(lines[lines.length - 1].replace(/ of \S+$/, ''), p.footer.replace(/ of \d+$/, ''), `page ${i + 1} footer`);
  });
  // A format switch of the field wins over the section's format; the section has two pages.
  assert.match(pages[n - 1].text, /Switches: IV 2/);
  assert.deepEqual(page.errors, []);
});

test('text boxes and frames stand where LibreOffice puts them: page, margins, paragraph, VML, frame, header', async () => {
  const page = await openViewer();
  await page.evaluate(() => window.openDocx('/doc/boxes.docx', 'boxes.docx'));
  const ours = await shownWords(page);
  const theirs = loWords['boxes.docx'];
  // (LibreOffice keeps an inner margin of a few points of its own in a VML box.)
  for (const [word, tolerance] of [['PageBox', 6], ['MarginBox', 6], ['VmlBox', 8], ['FrameBox', 6], ['HeaderBox', 6]]) {
    near(corner(ours, [word]), corner(theirs, [word]), tolerance, word);
  }
  // The header's box is on every page; the body's boxes only on the first.
  near(corner(ours, ['HeaderBox'], 2), corner(theirs, ['HeaderBox'], 2), 6, 'HeaderBox on page 2');
  assert.equal(ours.filter((w) => w.text === 'PageBox').length, 1);
  // Against its paragraph: the same distance below the paragraph's first line as LibreOffice.
  const below = (words) => {
    const box = corner(words, ['ParaBox']);
    const anchor = corner(words, ['Anchor']);
    return { x: box.x, y: box.y - anchor.y };
  };
  near(below(ours), below(theirs), 3, 'ParaBox against its paragraph');
  // The inline box stands in its line, between the text around it.
  const [before, inline, after] = ['Before', 'InlineBox', 'after.'].map((w) => corner(ours, [w]));
  assert.ok(before.right <= inline.x && inline.right <= after.x, 'the inline box between the words around it');
  assert.ok(Math.abs(inline.y - before.y) < 24, 'the inline box on the line of its paragraph');
  assert.deepEqual(page.errors, []);
});

test('the text boxes of the letter and business card templates stand where LibreOffice puts them', async () => {
  const page = await openViewer();
  const cases = [
    // An anchored box beside the sender block, against its column and paragraph.
    ['Modern_business_letter_serif.docx', ['Put', 'your', 'LOGO', 'here'], 8],
    // An anchored box centred at the top of the page.
    ['Businesscard-with-logo.docx', ['Designed', 'by', 'Edmund', 'Laugasson'], 8],
  ];
  for (const [name, texts, tolerance] of cases) {
    await page.evaluate((n) => window.openDocx(`/doc/${n}`, n), name);
    const ours = await shownWords(page);
    near(corner(ours, texts), corner(loWords[name], texts), tolerance, `${name}: ${texts.join(' ')}`);
  }
  // The card itself is a box in the line: its right-aligned labels end where LibreOffice's do
  // (lines are a little shorter here, so only the horizontal place is compared).
  const ours = await shownWords(page);
  for (const label of ['Work:', 'GSM:', 'phone:']) {
    const [a, b] = [corner(ours, [label]), corner(loWords['Businesscard-with-logo.docx'], [label])];
    assert.ok(Math.abs(a.right - b.right) <= 6, `${label} ends at ${a.right.toFixed(1)} pt, LibreOffice ${b.right.toFixed(1)}`);
  }
  assert.deepEqual(page.errors, []);
});
