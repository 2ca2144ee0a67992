// Closing tabs and the window, and printing one tab of a split layout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { shellEnv, desktopQuery, tabs, tabNames, waitTabs, topModal, answerModal, modalCount, edit, text, json } from './shell_env.js';

let env;
before(async () => {
  env = await shellEnv({
    '/d/a.docx': text('A'), '/d/b.docx': text('B'), '/d/c.docx': text('C'), '/d/e.xlsx': text('E'),
    '/d/boom.docx': json({ text: 'boom', destroyFail: 'destroy broke' }),
    '/d/f.docx': text('F'), '/d/g.docx': text('G'),
  });
});
after(() => env.close());

const W = (page) => page.evaluate(() => {
  const w = window.__orvantile.W;
  return { layout: w.layout, slots: [...w.slots], active: w.activeTabId, showHome: w.showHome, focused: w.focusedSlot };
});

test('closing picks the next tab by the slot rules and ends on the home page', async () => {
  const page = await env.page('open=/d/a.docx&open=/d/b.docx&open=/d/c.docx');
  await waitTabs(page, 3);
  // C is active in the single layout: the first tab no other slot shows is A, not B.
  await page.keyboard.press('Control+w');
  await waitTabs(page, 2);
  assert.deepEqual(await W(page), { layout: 'single', slots: ['t1', null, null, null], active: 't1', showHome: false, focused: 0 });
  assert.equal(await page.title(), 'a.docx - Orvantile');
  // A close button closes its tab without making it active first.
  await page.click('#tabbar [data-close-tid="t2"]');
  await waitTabs(page, 1);
  assert.equal((await W(page)).active, 't1');
  await page.evaluate(() => window.__orvantile.setLayout('hsplit'));
  await page.click('#toolbar [data-act="close-tab"]');
  await waitTabs(page, 0);
  assert.deepEqual(await W(page), { layout: 'single', slots: [null, null, null, null], active: null, showHome: true, focused: 0 });
  assert.ok(await page.$('#viewport .welcome'));
  assert.equal(await page.$('#viewport .doc-pane'), null);
  assert.equal(await page.$eval('#tabbar', (t) => t.hidden), true);
  assert.equal(await page.title(), 'Orvantile');
  const destroyed = await page.evaluate(() => window.__stubs.map((s) => s.calls.filter((c) => c === 'destroy').length));
  assert.deepEqual(destroyed, [1, 1, 1]);
});

test('in the grid, the closed slot takes the first tab that no slot shows, or stays empty', async () => {
  const page = await env.page('open=/d/a.docx&open=/d/b.docx&open=/d/c.docx&open=/d/e.xlsx&layout=grid');
  await waitTabs(page, 4);
  await page.waitForFunction(() => window.__orvantile.W.layout === 'grid');
  await page.evaluate(() => window.__orvantile.loadDocument({ name: 'f.docx', path: null, data: new TextEncoder().encode('F').buffer }));
  await waitTabs(page, 5);
  const before = await W(page);
  const victim = before.slots[2];
  await page.evaluate((id) => window.__orvantile.closeTab(id), victim);
  const afterFirst = await W(page);
  const shown = new Set(afterFirst.slots.filter(Boolean));
  assert.equal(shown.size, 4, 'the hidden tab filled the slot');
  assert.ok(!afterFirst.slots.includes(victim));
  await page.evaluate((id) => window.__orvantile.closeTab(id), afterFirst.slots[2]);
  const afterSecond = await W(page);
  assert.equal(afterSecond.slots[2], null);
  assert.equal(await page.$$eval('#viewport .split-slot .empty-slot', (e) => e.length), 1);
});

test('after the grid and back to single, closing the active tab goes by the slots shown, not by what the grid left', async () => {
  const names = ['a.docx', 'b.docx', 'c.docx', 'e.xlsx', 'f.docx', 'g.docx'];
  const page = await env.page(`${names.map((n) => `open=/d/${n}`).join('&')}&layout=grid`);
  await waitTabs(page, 6);
  await page.waitForFunction(() => window.__orvantile.W.layout === 'grid');
  await page.evaluate(() => window.__orvantile.setLayout('single'));
  assert.equal((await W(page)).active, 't6');
  await page.keyboard.press('Control+w');
  await waitTabs(page, 5);
  // As in a single layout that never was a grid: the first tab that no shown slot holds.
  const after = await W(page);
  assert.deepEqual([after.layout, after.slots[0], after.active, after.focused], ['single', 't1', 't1', 0]);
});

test('a viewer whose destroy throws still has its tab closed', async () => {
  const page = await env.page('open=/d/boom.docx&open=/d/a.docx');
  await waitTabs(page, 2);
  assert.equal(await page.evaluate(() => window.__orvantile.closeTab('t1')), true);
  assert.deepEqual(await tabNames(page), ['a.docx']);
  assert.equal(await page.$$eval('#viewport .doc-pane', (p) => p.length), 1);
  assert.deepEqual(page.errors, []);
});

test('closing a dirty tab asks; a cancelled or failed save keeps it', async () => {
  const page = await env.page(desktopQuery({ '/w/a.docx': 'a', '/w/b.docx': 'b' }, ['/w/a.docx', '/w/b.docx']));
  await waitTabs(page, 2);
  await edit(page, 'a.docx', 'a2');
  // Closing the inactive dirty tab first shows it.
  await page.click('#tabbar [data-close-tid="t1"]');
  const dialog = await topModal(page);
  assert.equal(dialog.title, '尚未儲存變更');
  assert.equal(dialog.html, '<p>分頁「<b>a.docx</b>」有尚未儲存的變更，關閉前要先儲存嗎？</p>');
  assert.deepEqual(dialog.buttons, [
    { label: '取消', primary: false, danger: false },
    { label: '不儲存並關閉', primary: false, danger: true },
    { label: '儲存並關閉', primary: true, danger: false },
  ]);
  assert.equal(await page.title(), '● a.docx - Orvantile');
  await page.mouse.click(5, 5); // the backdrop
  assert.equal(await modalCount(page), 0);
  assert.equal((await tabs(page)).length, 2);

  await page.evaluate(() => { window.__fake.writeFails = '磁碟已滿'; });
  await page.keyboard.press('Control+w');
  await topModal(page);
  await answerModal(page, '儲存並關閉');
  assert.equal((await topModal(page)).title, '儲存失敗');
  await answerModal(page, '確定');
  assert.deepEqual((await tabs(page)).map((t) => t.dirty), [true, false]);

  await page.evaluate(() => { window.__fake.writeFails = null; });
  await page.keyboard.press('Control+w');
  await topModal(page);
  await answerModal(page, '儲存並關閉');
  await waitTabs(page, 1);
  assert.equal(await page.evaluate(() => new TextDecoder().decode(window.__fake.files.get('/w/a.docx'))), 'STUB:docx:a2');
});

test('closing the window with two dirty tabs: discard one, cancel at the second, and the window stays', async () => {
  const files = { '/w/a.docx': 'a', '/w/b.docx': 'b', '/w/c.docx': 'c' };
  const page = await env.page(desktopQuery(files, Object.keys(files)));
  await waitTabs(page, 3);
  await edit(page, 'a.docx', 'a2');
  await edit(page, 'c.docx', 'c2');
  await page.evaluate(() => window.__fake.emit('orvantile://close-requested', null));
  const dialog = await topModal(page);
  assert.ok(dialog.html.includes('<b>a.docx</b>'));
  assert.equal(await page.title(), '● a.docx - Orvantile');
  await answerModal(page, '不儲存並關閉');
  await page.waitForFunction(() => document.querySelector('#modal-root .modal b')?.textContent === 'c.docx');
  assert.equal(await page.title(), '● c.docx - Orvantile');
  await answerModal(page, '取消');
  await page.waitForFunction(() => !document.querySelector('#modal-root .modal'));
  assert.equal(await page.evaluate(() => !!window.__fake.destroyed), false);
  assert.deepEqual((await tabs(page)).map((t) => [t.name, t.dirty]), [['a.docx', true], ['b.docx', false], ['c.docx', true]]);

  // Discarding both lets the window go.
  await page.evaluate(() => window.__fake.emit('orvantile://close-requested', null));
  await topModal(page);
  await answerModal(page, '不儲存並關閉');
  await page.waitForFunction(() => document.querySelector('#modal-root .modal b')?.textContent === 'c.docx');
  await answerModal(page, '不儲存並關閉');
  await page.waitForFunction(() => window.__fake.destroyed === true);
  assert.equal((await tabs(page)).length, 3, 'the guard closes no tab itself');
});

test('the window waits for a running save before it goes', async () => {
  const page = await env.page(desktopQuery({ '/w/a.docx': 'a' }, ['/w/a.docx']));
  await waitTabs(page, 1);
  await edit(page, 'a.docx', 'a2');
  await page.evaluate(() => { window.__fake.writeDelay = 500; });
  await page.keyboard.press('Control+s');
  await page.waitForFunction(() => !document.getElementById('loading').hidden);
  await page.evaluate(() => window.__fake.emit('orvantile://close-requested', null));
  await page.waitForFunction(() => window.__fake.destroyed === true);
  assert.equal(await modalCount(page), 0, 'the save made the tab clean before the guard looked');
  assert.equal(await page.evaluate(() => new TextDecoder().decode(window.__fake.files.get('/w/a.docx'))), 'STUB:docx:a2');
});

test('a browser asks before unloading only while a tab is dirty', async () => {
  const page = await env.page('open=/d/a.docx');
  await waitTabs(page, 1);
  const cancelled = () => page.evaluate(() => {
    const e = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(await cancelled(), false);
  await edit(page, 'a.docx', 'x');
  assert.equal(await cancelled(), true);
});

test('printing marks the active pane alone, which is all that prints in a grid', async () => {
  const page = await env.page('open=/d/a.docx&open=/d/b.docx&open=/d/c.docx&layout=grid');
  await waitTabs(page, 3);
  await page.waitForFunction(() => window.__orvantile.W.layout === 'grid');
  await page.click('#viewport .split-slot[data-slot="1"] .doc-host');
  const active = (await W(page)).active;
  await page.evaluate(() => {
    window.__printCalls = 0;
    window.print = () => {
      window.__printCalls++;
      window.__atPrint = [...document.querySelectorAll('.print-target')].map((p) => p.closest('.split-slot')?.dataset.slot);
    };
  });
  await page.keyboard.press('Control+p');
  await page.waitForFunction(() => window.__printCalls === 1);
  assert.deepEqual(await page.evaluate(() => window.__atPrint), ['1']);
  const calls = await page.evaluate((id) => window.__orvantile.W.tabs.find((t) => t.id === id).viewer && window.__stubs.find((s) => s.viewer === window.__orvantile.W.tabs.find((t) => t.id === id).viewer).calls, active);
  assert.ok(calls.includes('beforePrint'));

  // The mark goes soon after printing.
  await page.waitForFunction(() => !document.querySelector('.print-target'));

  // While the viewer prepares its pages the loading layer says so, and a
  // second request meanwhile prints nothing more.
  await page.evaluate((id) => {
    const viewer = window.__orvantile.W.tabs.find((t) => t.id === id).viewer;
    const own = viewer.beforePrint;
    viewer.beforePrint = () => {
      viewer.beforePrint = own;
      return new Promise((ok) => { window.__pagesReady = ok; });
    };
  }, active);
  await page.keyboard.press('Control+p');
  await page.waitForFunction(() => !!window.__pagesReady);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('loading').hidden, document.getElementById('loading-text').textContent]), [false, '正在準備列印…']);
  await page.evaluate(() => document.querySelector('#toolbar [data-act="print"]').click());
  await page.evaluate(() => window.__pagesReady());
  await page.waitForFunction(() => window.__printCalls === 2 && document.getElementById('loading').hidden);
  await page.keyboard.press('Control+p');
  await page.waitForFunction(() => window.__printCalls === 3);
  await page.waitForFunction(() => !document.querySelector('.print-target'));

  // What the mark does to a printout of the grid.
  await page.evaluate(() => document.querySelector('.split-slot[data-slot="1"] .doc-pane').classList.add('print-target'));
  await page.emulateMedia({ media: 'print' });
  const shown = await page.$$eval('#viewport .split-slot', (slots) => slots.map((s) => getComputedStyle(s).display !== 'none'));
  assert.deepEqual(shown, [false, true, false, false]);
  const chrome = await page.$$eval('#toolbar, #tabbar, #statusbar, .pane-head', (els) => els.map((e) => getComputedStyle(e).display));
  assert.ok(chrome.every((d) => d === 'none'), JSON.stringify(chrome));
});

test('"save and close" of a .doc writes a .docx and closes the tab: the save leaves it clean', async () => {
  const page = await env.page(desktopQuery({ '/w/old.doc': 'old' }, ['/w/old.doc']));
  await waitTabs(page, 1);
  await edit(page, 'old.doc', 'new');
  await page.evaluate(() => window.__fake.saveAnswers.push('/w/old.docx'));
  await page.keyboard.press('Control+w');
  await topModal(page);
  await answerModal(page, '儲存並關閉');
  await waitTabs(page, 0);
  assert.equal(await page.evaluate(() => new TextDecoder().decode(window.__fake.files.get('/w/old.docx'))), 'STUB:docx:new');
  assert.equal(await page.evaluate(() => window.__fake.log.filter((l) => l.cmd === 'plugin:dialog|save').length), 1);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#modal-root .modal-back').length), 0);
});
