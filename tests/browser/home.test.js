// The home page, the recent list, and the default-program and About dialogs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { shellEnv, desktopQuery, tabNames, waitTabs, waitToast, topModal, answerModal, text } from './shell_env.js';

let env;
before(async () => {
  env = await shellEnv({ '/d/a.docx': text('A'), '/d/b.xlsx': text('B') });
});
after(() => env.close());

const stored = (page) => page.evaluate(() => ({
  recent: localStorage.getItem('orvantile.recent'), older: localStorage.getItem('marbolt.recent'),
}));
const listed = (page) => page.$$eval('#viewport .welcome .recent .recent-item', (items) => items.map((i) => i.dataset.recent));
const openFile = async (page, path) => {
  const before = await page.evaluate(() => window.__stubs.length);
  await page.evaluate((p) => window.__fake.emit('open-file', p), path);
  await page.waitForFunction((n) => window.__stubs.length > n && document.getElementById('loading').hidden, before);
};
const closeAll = (page) => page.evaluate(async () => {
  for (const t of [...window.__orvantile.W.tabs]) await window.__orvantile.closeTab(t.id);
});

test('the home page: hero, drop card, quick cards, and the return button while documents are open', async () => {
  const page = await env.page('open=/d/a.docx&open=/d/b.xlsx');
  await waitTabs(page, 2);
  assert.equal(await page.$('#viewport .welcome'), null);
  await page.click('#tabbar [data-tact="home"]');
  const home = await page.$eval('#viewport .welcome', (w) => ({
    title: w.querySelector('.hero h1').textContent,
    pill: w.querySelector('.hero-pill').textContent,
    alt: w.querySelector('.hero-icon-wrap img').alt,
    line: w.querySelector('.hero-copy p').textContent,
    drop: [w.querySelector('#drop-card .drop-title').textContent, w.querySelector('#drop-card .drop-text').textContent],
    buttons: [...w.querySelectorAll('#drop-card .btn')].map((b) => [b.className, b.textContent.trim()]),
    chips: [...w.querySelectorAll('.formats .fmt-chip')].map((c) => [c.className, c.textContent.trim(), c.querySelector('b').textContent]),
    cards: [...w.querySelectorAll('.quick-grid.four .quick-card')].map((c) => [c.className, c.dataset.w, c.querySelector('b').textContent, c.querySelector('.qc-text span').textContent]),
    banner: w.querySelector('#assoc-banner').hidden,
    recent: !!w.querySelector('.recent'),
  }));
  assert.deepEqual(home, {
    title: 'Orvantile',
    pill: '4-IN-1 · MULTI-TAB · SPLIT VIEW',
    alt: 'Orvantile',
    line: '超輕量 Word · Excel · PowerPoint · PDF 多分頁並排工作站 — 支援精準簽名與轉檔',
    drop: ['拖放多個 Office / PDF 檔案到視窗，自動以獨立分頁開啟', '支援 PRYN 風格「左右 / 上下 / 網格並排檢視」與 PDF 手寫簽名蓋章'],
    buttons: [['btn primary big', '開啟檔案（可多選）…'], ['btn big', '返回開啟中的分頁 (2)']],
    chips: [
      ['fmt-chip word', 'Word .docx .doc', '.docx .doc'],
      ['fmt-chip sheet', 'Excel .xlsx .xls .csv .ods', '.xlsx .xls .csv .ods'],
      ['fmt-chip slides', 'PowerPoint .pptx .ppt', '.pptx .ppt'],
      ['fmt-chip pdf', 'PDF 簽名 · 編修 · 轉 Word', '簽名 · 編修 · 轉 Word'],
    ],
    cards: [
      ['quick-card q-word', 'new-docx', '新增 Word 文件', '建立 .docx 富文本文件分頁'],
      ['quick-card q-sheet', 'new-xlsx', '新增 Excel 活頁簿', '建立 .xlsx 試算表與公式分頁'],
      ['quick-card q-pdf', 'new-pdf', 'PDF 簽名與編修', '手寫/印章精準簽署、旋轉與轉檔'],
      ['quick-card q-assoc', 'assoc', '設為預設開啟程式', '雙擊檔案直接秒開、不跳付費窗'],
    ],
    banner: true,
    recent: false,
  });
  assert.equal(await page.title(), 'Orvantile（2 個開啟分頁）');
  await page.click('#viewport .welcome [data-return-tabs]');
  assert.equal(await page.$('#viewport .welcome'), null);
  assert.equal(await page.title(), 'b.xlsx - Orvantile');

  // The quick cards run the toolbar's actions.
  await page.click('#tabbar [data-tact="home"]');
  await page.click('#viewport .welcome [data-w="new-xlsx"]');
  await waitTabs(page, 3);
  assert.equal((await tabNames(page))[2], '未命名活頁簿.xlsx');
});

test('the recent list keeps the 12 newest, moves a reopened path to the front, and is shown in the desktop only', async () => {
  const files = {};
  for (let i = 1; i <= 13; i++) files[`/w/f${i}.docx`] = `file ${i}`;
  const page = await env.page(desktopQuery(files));
  for (let i = 1; i <= 13; i++) await openFile(page, `/w/f${i}.docx`);
  const expected = Array.from({ length: 12 }, (_, i) => `/w/f${13 - i}.docx`);
  assert.deepEqual(JSON.parse((await stored(page)).recent), expected);

  await closeAll(page);
  assert.deepEqual(await listed(page), expected);
  const entry = await page.$eval('#viewport .recent li', (li) => ({
    title: li.querySelector('.recent-item').title,
    badge: li.querySelector('.doc-badge').textContent,
    name: li.querySelector('.r-name').textContent,
    dir: li.querySelector('.r-path').textContent,
    del: li.querySelector('.recent-del').title,
  }));
  assert.deepEqual(entry, { title: '/w/f13.docx', badge: 'WORD', name: 'f13.docx', dir: '/w', del: '從紀錄移除' });
  assert.equal(await page.$eval('#viewport .recent-head h3', (h) => h.textContent), '最近開啟的檔案');

  // The fifth entry, reopened from the list, moves to the front and is listed once.
  await page.click('#viewport .recent-item[data-recent="/w/f9.docx"]');
  await waitTabs(page, 1);
  const after = JSON.parse((await stored(page)).recent);
  assert.deepEqual(after, ['/w/f9.docx', ...expected.filter((p) => p !== '/w/f9.docx')]);

  // The same storage in a plain browser shows no recent section.
  const browser = await env.page('', { storage: { 'orvantile.recent': JSON.stringify(after) } });
  await browser.waitForSelector('#viewport .welcome');
  assert.equal(await browser.$('#viewport .welcome .recent'), null);
});

test('a recent entry that cannot be read shows the error and leaves the list', async () => {
  const storage = { 'orvantile.recent': JSON.stringify(['/w/gone.docx', '/w/here.docx']) };
  const page = await env.page(desktopQuery({ '/w/here.docx': 'h' }), { storage });
  await page.click('#viewport .recent-item[data-recent="/w/gone.docx"]');
  await waitToast(page, '無法讀取檔案：/w/gone.docx: No such file or directory (os error 2)');
  await page.waitForFunction(() => document.querySelectorAll('#viewport .recent-item').length === 1);
  assert.deepEqual(await listed(page), ['/w/here.docx']);
  assert.equal((await stored(page)).recent, JSON.stringify(['/w/here.docx']));
});

test('the older key is read while the current one holds nothing; clearing removes both', async () => {
  const older = JSON.stringify(['/old/a.docx', '/old/notes.txt', '/old/<img src=x onerror=alert(1)>.pdf']);
  const page = await env.page(desktopQuery({ '/w/new.docx': 'n' }), { storage: { 'marbolt.recent': older, 'orvantile.recent': '' } });
  assert.deepEqual(await listed(page), ['/old/a.docx', '/old/notes.txt', '/old/<img src=x onerror=alert(1)>.pdf']);
  // A path of no known kind shows the plus icon in place of a badge; markup in a path is text.
  const marks = await page.$$eval('#viewport .recent-item', (items) => items.map((i) => (i.querySelector('.doc-badge') ? 'badge' : i.querySelector('svg.ico') ? 'icon' : 'none')));
  assert.deepEqual(marks, ['badge', 'icon', 'badge']);
  assert.equal(await page.$eval('#viewport .recent-item[data-recent="/old/<img src=x onerror=alert(1)>.pdf"] .r-name', (n) => n.textContent), '<img src=x onerror=alert(1)>.pdf');
  assert.equal(await page.$('#viewport .recent img'), null);

  await openFile(page, '/w/new.docx');
  assert.deepEqual(await stored(page), { recent: JSON.stringify(['/w/new.docx', '/old/a.docx', '/old/notes.txt', '/old/<img src=x onerror=alert(1)>.pdf']), older });
  await closeAll(page);
  await page.click('#viewport [data-clear-recent]');
  assert.deepEqual(await stored(page), { recent: null, older: null });
  assert.equal(await page.$('#viewport .recent'), null);
});

test('removing the last entry stores an empty list, after which the older key is no longer read', async () => {
  const page = await env.page(desktopQuery(), { storage: { 'marbolt.recent': JSON.stringify(['/old/a.docx']) } });
  await page.click('#viewport .recent-del[data-del-recent="/old/a.docx"]');
  assert.equal(await page.$('#viewport .recent'), null);
  assert.deepEqual(await stored(page), { recent: '[]', older: JSON.stringify(['/old/a.docx']) });
  assert.equal(await page.evaluate(() => window.__stubs.length), 0, 'the remove button opens nothing');
});

test('a damaged recent list reads as empty or keeps its text entries; the older key never stands in for it', async () => {
  const cases = [
    // [stored under orvantile.recent, listed, stored after an opening]
    ['not json', [], ['/w/n.docx']],
    ['{"a":1}', [], ['/w/n.docx']],
    ['"text"', [], ['/w/n.docx']],
    ['null', [], ['/w/n.docx']],
    ['[]', [], ['/w/n.docx']],
    ['[1,2]', [], ['/w/n.docx']],
    ['[""]', [], ['/w/n.docx']],
    ['["/w/a.docx", null, 7, "/w/b.pdf"]', ['/w/a.docx', '/w/b.pdf'], ['/w/n.docx', '/w/a.docx', '/w/b.pdf']],
  ];
  for (const [bad, shown, after] of cases) {
    const page = await env.page(desktopQuery({ '/w/n.docx': 'n' }), {
      storage: { 'orvantile.recent': bad, 'marbolt.recent': JSON.stringify(['/old/stale.docx']), 'orvantile.theme': 'neon' },
    });
    assert.deepEqual(await listed(page), shown, bad);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'cyberpunk');
    await openFile(page, '/w/n.docx');
    assert.deepEqual(JSON.parse((await stored(page)).recent), after, bad);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

test('the default-program dialog: the desktop settings on Linux, a notice in a browser, Finder steps on a Mac', async () => {
  const cases = [
    ['desktop (linux host)', desktopQuery(), undefined, 'linux'],
    ['browser', '', undefined, 'notice'],
    ['browser on a Mac', '', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/537.36 Chrome/120 Safari/537.36', 'finder'],
  ];
  for (const [label, query, userAgent, expected] of cases) {
    const page = await env.page(query, { userAgent });
    await page.click('#toolbar [data-act="assoc"]');
    const dialog = await topModal(page);
    assert.equal(dialog.title, '設定預設開啟程式', label);
    assert.deepEqual(dialog.buttons.map((b) => [b.label, b.primary]), [['知道了', true]], label);
    assert.equal(await page.$eval('#modal-root .modal', (m) => m.classList.contains('wide')), true);
    if (expected === 'linux') {
      assert.deepEqual(dialog.paragraphs, [
        { text: 'Orvantile 安裝時附帶的桌面項目（desktop entry）已為 Word / Excel / PowerPoint / PDF 文件類型登記本程式。', muted: false },
        { text: '預設開啟程式由桌面環境自己的設定決定：請在系統設定的「預設應用程式」中，或在檔案管理員對檔案選擇「以其他應用程式開啟」，選擇 Orvantile。', muted: true },
      ], label);
      assert.doesNotMatch(dialog.html, /Windows/);
    } else if (expected === 'notice') {
      assert.deepEqual(dialog.paragraphs, [{ text: '此功能需要在 Orvantile 桌面版（Windows）中使用。', muted: false }], label);
    } else {
      const steps = await page.$$eval('#modal-root ol.steps li', (li) => li.map((x) => x.innerHTML));
      assert.deepEqual(steps, [
        '在 Finder 中選取一個 Word / Excel / PowerPoint / PDF 檔案，按 <kbd>⌘</kbd> + <kbd>I</kbd>（取得資訊）。',
        '在「打開檔案的應用程式」中選擇 <b>Orvantile</b>。',
        '按下「<b>全部更改…</b>」，之後同類型檔案都會以 Orvantile 分頁開啟。',
      ], label);
      assert.deepEqual(dialog.paragraphs, [{ text: '每種副檔名（.docx、.xlsx、.pptx、.pdf…）各設定一次即可。', muted: true }]);
    }
    await answerModal(page, '知道了');
    // The home page's card opens the same dialog.
    await page.click('#viewport .welcome [data-w="assoc"]');
    assert.equal((await topModal(page)).title, '設定預設開啟程式');
    await page.context().close();
  }
});

test('the About box names the version, the features and the shortcuts', async () => {
  for (const [userAgent, mod] of [[undefined, 'Ctrl+'], ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/537.36 Chrome/120 Safari/537.36', '⌘']]) {
    const page = await env.page('', { userAgent });
    await page.click('#toolbar [data-act="about"]');
    const dialog = await topModal(page);
    assert.equal(dialog.title, 'Orvantile 1.1.2');
    assert.deepEqual(dialog.buttons.map((b) => [b.label, b.primary]), [['關閉', true]]);
    const body = await page.$eval('#modal-root .modal-body', (b) => ({
      intro: b.querySelector('p').textContent,
      rows: [...b.querySelectorAll('table.kv tr')].map((r) => [...r.cells].map((c) => c.textContent)),
      heading: b.querySelector('h4').textContent,
      keys: b.querySelector('p.muted').textContent,
    }));
    assert.deepEqual(body, {
      intro: '超輕量跨平台 4 合 1 文件工作站（支援多分頁、PRYN 風格並排分割檢視、三主題切換）。',
      rows: [
        ['Word', '.docx 檢視與富文本編輯、.doc 文字擷取（可轉存 .docx）'],
        ['Excel', '.xlsx .xlsm .xls .xlsb .ods .csv 檢視與完整格式/公式編修'],
        ['PowerPoint', '.pptx 簡報檢視、.ppt 文字擷取'],
        ['PDF', '高解析閱讀、手寫簽名/印章精準放置、打勾填字、螢光筆/遮罩、旋轉刪頁合併、轉 Word/PNG/TXT'],
      ],
      heading: '常用快速鍵',
      keys: ['O 開啟新分頁', 'W 關閉目前分頁', 'S 儲存', 'Shift+S 另存新檔', 'E 編輯模式', 'T 切換主題', 'P 列印'].map((k) => mod + k).join('\u3000'),
    });
    await answerModal(page, '關閉');
    await page.context().close();
  }
});

test('a long folder in the recent list loses its beginning, not the end that tells entries apart', async () => {
  const path = '/home/user/projects/archive/2026/quarterly reports/department of finance/final/報告.docx';
  const page = await env.page(desktopQuery(), { storage: { 'orvantile.recent': JSON.stringify([path]) } });
  await page.setViewportSize({ width: 680, height: 600 });
  const seen = await page.$eval('#viewport .recent .r-path', (span) => {
    const text = span.firstChild;
    const box = span.getBoundingClientRect();
    const at = (i) => {
      const r = document.createRange();
      r.setStart(text, i);
      r.setEnd(text, i + 1);
      return r.getBoundingClientRect();
    };
    const last = at(text.length - 1);
    return { text: span.textContent, cut: span.scrollWidth > span.clientWidth, firstHidden: at(0).left < box.left, lastShown: last.right <= box.right + 1 && last.left >= box.left };
  });
  assert.deepEqual(seen, { text: path.slice(0, path.lastIndexOf('/')), cut: true, firstHidden: true, lastShown: true });
});
