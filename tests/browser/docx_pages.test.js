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

before(async () => {
  fx = fixtureDir();
  docs['long.docx'] = fx.make('long', 'long.docx');
  docs['rich.docx'] = fx.make('rich', 'rich.docx');
  for (const lo of fx.libreOffice()) docs[lo.name] = lo.bytes;
  for (const lo of fx.libreOffice(LIBREOFFICE_LAYOUTS)) docs[lo.name] = lo.bytes;
  for (const name of Object.keys(docs)) fx.put(name, docs[name]);
  const pdfs = fx.soffice(Object.keys(docs), 'pdf');
  Object.keys(docs).forEach((name, i) => {
    loPages[name] = pdfInfo(readFileSync(pdfs[i])).pages;
    loText[name] = execFileSync('pdftotext', [pdfs[i], '-'], { encoding: 'utf8' });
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
