// Toolbar, themes and keyboard shortcuts in the real shell (stub viewers).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serve, launch, TEST_DIST } from './harness.js';
import { shellEnv, desktopQuery, waitTabs, waitToast } from './shell_env.js';

let env;
before(async () => { env = await shellEnv(); });
after(() => env.close());

const zoomText = (page) => page.textContent('#toolbar [data-act="zoom-reset"]');
const theme = (page) => page.evaluate(() => [document.documentElement.dataset.theme, localStorage.getItem('orvantile.theme')]);

/** Keys that reached the page's own listeners. */
async function watchKeys(page) {
  await page.evaluate(() => {
    window.__keys = [];
    document.addEventListener('keydown', (e) => {
      if (!['Control', 'Shift', 'Alt', 'Meta'].includes(e.key)) window.__keys.push(e.key);
    });
  });
  return () => page.evaluate(() => window.__keys.slice());
}

test('zoom shortcuts step by 0.1 within 30% and 300%; Ctrl+W closes the tab', async () => {
  const page = await env.page(desktopQuery({ '/d/a.docx': 'A', '/d/b.pdf': 'B' }, ['/d/a.docx', '/d/b.pdf']));
  await waitTabs(page, 2);
  const keys = await watchKeys(page);
  const zoom = () => page.evaluate(() => {
    const t = window.__orvantile.W.tabs.find((x) => x.name === 'b.pdf');
    return [t.zoom, t.viewer.zoomTarget.style.zoom];
  });
  const steps = [
    // [key, times, label, zoom]
    ['Control+=', 10, '200%', 2],
    ['Control+Shift+=', 15, '300%', 3],
    ['Control+=', 1, '300%', 3],
    ['Control+0', 1, '100%', 1],
    ['Control+-', 12, '30%', 0.3],
    ['Control+-', 1, '30%', 0.3],
    ['Control+0', 1, '100%', 1],
  ];
  for (const [key, times, label, z] of steps) {
    for (let i = 0; i < times; i++) await page.keyboard.press(key);
    assert.equal(await zoomText(page), label, `${key} x${times}`);
    assert.deepEqual(await zoom(page), [z, String(z)]);
  }
  assert.deepEqual(await keys(), [], 'handled keys do not reach the page');
  // the toolbar buttons do the same
  await page.click('#toolbar [data-act="zoom-in"]');
  assert.equal(await zoomText(page), '110%');
  await page.keyboard.press('Control+w');
  await waitTabs(page, 1);
  assert.deepEqual(await page.evaluate(() => window.__orvantile.W.tabs.map((t) => t.name)), ['a.docx']);
  assert.equal(await zoomText(page), '100%', 'each tab has its own zoom');
});

test('Ctrl+T cycles the themes with a toast; no shortcut acts while a dialog is open', async () => {
  const page = await env.page(desktopQuery());
  assert.deepEqual(await theme(page), ['cyberpunk', null]);
  for (const [id, label] of [['classic', '經典'], ['midnight', '夜幕藍'], ['cyberpunk', '賽博龐克']]) {
    await page.keyboard.press('Control+t');
    await waitToast(page, `已切換介面主題：${label}`);
    assert.deepEqual(await theme(page), [id, id]);
    assert.deepEqual(await page.$$eval('#toolbar .ts-btn.on', (b) => b.map((x) => x.dataset.themeBtn)), [id]);
    assert.match(await page.textContent('#status-right'), new RegExp(`${label}模式$`));
  }
  await page.click('#toolbar [data-theme-btn="midnight"]');
  assert.deepEqual(await theme(page), ['midnight', 'midnight']);

  await page.click('#toolbar [data-act="about"]');
  await page.waitForSelector('#modal-root .modal');
  const keys = await watchKeys(page);
  await page.keyboard.press('Control+t');
  await page.keyboard.press('Control+o');
  assert.deepEqual(await theme(page), ['midnight', 'midnight']);
  assert.equal(await page.evaluate(() => window.__fake.log.filter((c) => c.cmd === 'plugin:dialog|open').length), 0);
  assert.deepEqual(await keys(), ['t', 'o'], 'with a dialog open the keys pass');
  await page.keyboard.press('Escape');
  assert.equal(await page.$$eval('#modal-root .modal-back', (e) => e.length), 0);
  await page.keyboard.press('Control+o');
  await page.waitForFunction(() => window.__fake.log.some((c) => c.cmd === 'plugin:dialog|open'));
});

test('Tab and Shift+Tab go round inside the topmost dialog, never to the toolbar beneath', async () => {
  const page = await env.page(desktopQuery({ '/w/a.docx': 'a' }, ['/w/a.docx']));
  await waitTabs(page, 1);
  const focused = () => page.evaluate(() => {
    const a = document.activeElement;
    const top = document.querySelector('#modal-root .modal-back:last-child .modal');
    return { inTop: !!top && top.contains(a) && a !== top, what: a.textContent || a.tagName };
  });
  await page.click('#toolbar [data-act="about"]');
  await page.waitForSelector('#modal-root .modal');
  for (const key of ['Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    assert.deepEqual(await focused(), { inTop: true, what: '關閉' }, key);
  }

  // A dialog with several controls over it: Tab runs through them in order and wraps.
  await page.evaluate(() => {
    window.__stubs[0].ctx.modal({
      title: '名稱', body: '<input id="f1"><select id="f2"><option>x</option></select>',
      buttons: [{ label: '取消', value: null }, { label: '好', value: true, primary: true }],
    });
  });
  await page.waitForFunction(() => document.querySelectorAll('#modal-root .modal-back').length === 2);
  const order = [];
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press('Tab');
    const f = await focused();
    assert.equal(f.inTop, true);
    order.push(f.what);
  }
  assert.deepEqual(order, ['INPUT', 'x', '取消', '好', 'INPUT']);
  await page.keyboard.press('Shift+Tab');
  assert.deepEqual(await focused(), { inTop: true, what: '好' });
  // Focus that left the dialog some other way comes back in at the next Tab.
  await page.evaluate(() => document.querySelector('#toolbar [data-act="open"]').focus());
  await page.keyboard.press('Tab');
  assert.deepEqual(await focused(), { inTop: true, what: 'INPUT' });
  await page.keyboard.press('Escape');
  await page.keyboard.press('Tab');
  assert.deepEqual(await focused(), { inTop: true, what: '關閉' });
});

test('shortcuts without a document: caught but idle; Ctrl+N only in the desktop', async () => {
  const desk = await env.page(desktopQuery());
  const keys = await watchKeys(desk);
  for (const k of ['Control+s', 'Control+Shift+S', 'Control+e', 'Control+p', 'Control+w', 'Control+=']) await desk.keyboard.press(k);
  assert.deepEqual(await keys(), []);
  assert.deepEqual(await desk.evaluate(() => window.__fake.log.map((c) => c.cmd).filter((c) => !['take_open_files', 'set_window_empty', 'plugin:window|set_title', 'assoc_status'].includes(c))), []);
  await desk.keyboard.press('Control+n');
  await desk.waitForFunction(() => window.__fake.log.some((c) => c.cmd === 'open_new_window'));
  // the host refuses: the failure's text shows
  await waitToast(desk, 'Command open_new_window not allowed by ACL');
  assert.equal(await desk.$$eval('#toolbar [data-act="new-window"]', (b) => b.length), 1);

  const web = await env.page('');
  const webKeys = await watchKeys(web);
  await web.keyboard.press('Control+n');
  assert.deepEqual(await webKeys(), ['n'], 'Ctrl+N is left to the browser');
  assert.equal(await web.$$eval('#toolbar [data-act="new-window"]', (b) => b.length), 0);
});

test('toolbar: the menu, disabled buttons, the brand, captions and tooltips', async () => {
  const page = await env.page(desktopQuery({ '/d/a.docx': 'A' }));
  const menuHidden = () => page.$eval('#toolbar .menu', (m) => m.hidden);
  assert.equal(await menuHidden(), true);
  await page.click('#toolbar [data-act="new-menu"]');
  assert.equal(await menuHidden(), false);
  assert.deepEqual(await page.$$eval('#toolbar .menu button', (b) => b.map((x) => x.textContent.trim())),
    ['新增 Word 文件 (.docx)', '新增 Excel 活頁簿 (.xlsx)', '新增空白 PDF (.pdf)', '開新獨立視窗 (Ctrl+N)']);
  await page.mouse.click(640, 850); // the status bar
  assert.equal(await menuHidden(), true, 'a press outside closes the menu');
  await page.click('#toolbar [data-act="new-menu"]');
  await page.click('#toolbar [data-act="new-docx"]');
  await waitTabs(page, 1);
  assert.equal(await menuHidden(), true, 'choosing an entry closes the menu');
  assert.equal(await page.textContent('#tabbar .doc-tab.active .tab-title'), '未命名文件.docx');
  assert.deepEqual(await page.$eval('#toolbar [data-act="edit"]', (b) => [b.classList.contains('on'), b.textContent]), [true, '編輯中']);

  // the brand toggles the home page while tabs are open
  await page.click('#toolbar .brand');
  assert.equal(await page.$$eval('#viewport .welcome', (e) => e.length), 1);
  assert.equal(await page.$eval('#toolbar [data-act="save"]', (b) => b.disabled), true, 'nothing to save on the home page');
  await page.click('#toolbar [data-act="save"]', { force: true });
  assert.equal(await page.evaluate(() => window.__fake.log.some((c) => c.cmd === 'plugin:dialog|save')), false);
  await page.click('#toolbar .brand');
  assert.equal(await page.$$eval('#viewport .welcome', (e) => e.length), 0);

  const tips = await page.$$eval('#toolbar [title]', (els) => els.map((e) => [e.dataset.act || e.dataset.themeBtn || e.className, e.title]));
  assert.deepEqual(tips, [
    ['go-home', 'Orvantile 1.1.2（點擊切換首頁）'],
    ['open', '開啟檔案至新分頁 (Ctrl+O)'],
    ['new-menu', '新增空白文件至新分頁'],
    ['save', '儲存目前分頁 (Ctrl+S)'],
    ['saveas', '另存新檔 / 轉檔 (Ctrl+Shift+S)'],
    ['close-tab', '關閉目前檔案分頁 (Ctrl+W)'],
    ['edit', '切換編輯模式 (Ctrl+E)'],
    ['export-pdf', '直接指定檔名並匯出為 PDF（免印表機）'],
    ['print', '呼叫系統列印 (Ctrl+P)'],
    ['zoom-out', '縮小 (Ctrl+-)'],
    ['zoom-reset', '重設縮放 (Ctrl+0)'],
    ['zoom-in', '放大 (Ctrl++)'],
    ['theme-switch', '切換介面風格 (Ctrl+T)'],
    ['classic', '經典模式'],
    ['midnight', '夜幕藍模式'],
    ['cyberpunk', '賽博龐克模式'],
    ['assoc', '設定為 Office / PDF 檔案的預設開啟程式'],
    ['about', '關於 Orvantile'],
  ]);
  assert.deepEqual(await page.$$eval('#toolbar > *', (els) => els.map((e) => e.dataset.act || e.className)), [
    'go-home', 'open', 'dropdown', 'save', 'saveas', 'close-tab', 'sep', 'edit', 'export-pdf', 'print', 'sep',
    'zoom', 'tb-spacer', 'theme-switch', 'assoc', 'about',
  ]);
  assert.equal(await page.$eval('#toolbar .theme-switch', (e) => e.getAttribute('aria-label')), '切換介面風格');
});

test('the starting theme: address, then a stored theme the page knows, else cyberpunk; bad storage never stops the page', async () => {
  const cases = [
    // [address query, stored value, expected theme]
    ['theme=midnight', 'classic', 'midnight'],
    ['theme=neon', 'classic', 'classic'],
    ['', 'neon', 'cyberpunk'],
    ['', '{"theme":"classic"}', 'cyberpunk'],
    ['theme=classic', null, 'classic'],
  ];
  for (const [query, stored, expected] of cases) {
    const page = await env.page(query, stored == null ? {} : { storage: { 'orvantile.theme': stored } });
    assert.deepEqual(await theme(page), [expected, stored], `${query} / ${stored}`);
    assert.deepEqual(page.errors, []);
  }

  // storage that throws on every use, and a recent list that is not a list
  const server = await serve(TEST_DIST);
  const browser = await launch();
  try {
    for (const script of [
      () => Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('denied', 'SecurityError'); } }),
      () => { localStorage.setItem('orvantile.recent', '{"not":"a list"}'); localStorage.setItem('orvantile.theme', '"cyberpunk"'); },
    ]) {
      const context = await browser.newContext();
      await context.addInitScript(script);
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e));
      await page.goto(`${server.url}/tests/pages/shell.html?desktop=1`);
      await page.waitForFunction(() => window.__stubReady === true && !!document.querySelector('#viewport .welcome'));
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'cyberpunk');
      await page.keyboard.press('Control+t');
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'classic');
      assert.deepEqual(errors, []);
      await context.close();
    }
  } finally {
    await browser.close();
    await server.close();
  }
});
