// A .doc and a .ppt named on the command line open in the real window
// (WebKitGTK) and show their text: the tables of the document and the
// slide cards of the deck, under their notices, with the status bar's info.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.js';
import { legacyFixtures } from '../fixtures/legacy_files.js';

let fx;
let app;

before(async () => {
  fx = legacyFixtures();
  fx.docs([{ kind: 'tables', name: 'tables.doc' }]);
  fx.decks([{ name: 'slides.ppt', slides: [{ title: 'Window deck 視窗', body: ['First point', 'Second point'] }, { box: ['Boxed'] }] }]);
  app = await startApp({ cwd: fx.dir, args: ['tables.doc', 'slides.ppt'] });
});

after(async () => {
  await app?.close();
  fx?.close();
});

/** Brings the tab of `name` forward and answers what its visible host shows. */
async function show(name) {
  await app.waitFor((n) => [...document.querySelectorAll('.doc-tab .tab-title')].some((t) => t.textContent === n), { args: [name] });
  await app.execute((n) => {
    const title = [...document.querySelectorAll('.doc-tab .tab-title')].find((t) => t.textContent === n);
    title.closest('.doc-tab').dataset.testTarget = n;
  }, name);
  await app.click(await app.find(`.doc-tab[data-test-target="${name}"]`));
  return app.waitFor(() => {
    const host = [...document.querySelectorAll('.doc-host')].find((h) => h.offsetParent && h.querySelector('.notice'));
    if (!host) return null;
    const page = host.querySelector('.rt-page.readonly');
    return {
      notice: host.querySelector('.notice').innerText,
      text: page ? page.innerText : null,
      rows: page ? [...page.querySelectorAll('table')].map((t) => [...t.rows].map((r) => [...r.cells].map((c) => c.innerText.trim()))) : null,
      cards: [...host.querySelectorAll('.ppt-slide')].map((s) => [...s.children].map((c) => c.innerText)),
      status: document.getElementById('statusbar').textContent,
    };
  }, { timeout: 60_000 });
}

test('the document and the deck from the command line show their text', async () => {
  await app.waitFor(() => window.__orvantile?.W.tabs.length === 2, { timeout: 90_000 });
  const { failed } = await app.documents();
  assert.deepEqual(failed, []);

  const doc = await show('tables.doc');
  assert.match(doc.notice, /^舊版 \.doc 格式僅擷取文字與表格內容/);
  assert.match(doc.text, /他說：“你好”，然後‘再見’。/);
  assert.match(doc.text, /The end 結束。/);
  assert.deepEqual(doc.rows[0], [['A', '', 'B'], ['', '中', ''], ['x', 'y', 'z']]);
  assert.match(doc.status, /文字擷取模式/);

  const deck = await show('slides.ppt');
  assert.match(deck.notice, /^舊版 \.ppt 格式僅顯示投影片文字內容/);
  assert.deepEqual(deck.cards, [['投影片 1', 'Window deck 視窗', 'First point\nSecond point'], ['投影片 2', 'Boxed']]);
  assert.match(deck.status, /2 張投影片/);
});
