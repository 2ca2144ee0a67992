// The workspace in the real shell (stub viewers behind every kind): split
// layouts and their slots, pane identity, the divider, focus by pointer,
// titles and status texts, document names made of markup.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { shellEnv, desktopQuery, waitTabs } from './shell_env.js';

let env;
before(async () => { env = await shellEnv(); });
after(() => env.close());

const FILES = { '/d/a.docx': 'AAA', '/d/b.xlsx': 'BBB', '/d/c.pdf': 'CCC' };

/** The shell with a.docx, b.xlsx and c.pdf open, their panes marked. */
async function threeDocs() {
  const page = await env.page(desktopQuery(FILES, Object.keys(FILES)));
  await waitTabs(page, 3);
  await page.evaluate(() => {
    for (const t of window.__orvantile.W.tabs) {
      t.paneEl.__mark = t.name;
      t.hostEl.firstElementChild.__mark = t.name;
    }
  });
  return page;
}

/** What the viewport shows: per visible slot the tab name or "card". */
function view(page) {
  return page.evaluate(() => {
    const W = window.__orvantile.W;
    const name = (id) => W.tabs.find((t) => t.id === id)?.name ?? null;
    const vp = document.getElementById('viewport');
    const slotEls = [...vp.querySelectorAll('.split-container > .split-slot')];
    const shown = (slotEls.length ? slotEls : [vp]).map((s) => {
      const pane = s.querySelector(':scope > .doc-pane');
      if (!pane) return s.querySelector('.empty-slot') ? 'card' : null;
      const tab = W.tabs.find((t) => t.paneEl === pane);
      // the pane and the viewer's content are the very elements made at open
      if (pane.__mark !== tab.name || tab.hostEl.firstElementChild.__mark !== tab.name) return `rebuilt:${tab.name}`;
      return tab.name;
    });
    return {
      layout: W.layout,
      shown,
      focused: W.focusedSlot,
      active: name(W.activeTabId),
      focusedEl: slotEls.findIndex((s) => s.classList.contains('focused')),
      heads: slotEls.map((s) => s.querySelector('.pane-head:not([hidden]) .ph-slot')?.textContent ?? null),
      inSplit: [...document.querySelectorAll('#tabbar .doc-tab.in-split .tab-title')].map((e) => e.textContent),
      viewers: window.__stubs.length,
    };
  });
}

const layout = (page, id) => page.click(`#tabbar [data-layout="${id}"]`);
const clickTab = (page, name) => page.locator('#tabbar .doc-tab', { hasText: name }).click();

test('split layouts fill their slots by the rules and move the panes, never rebuild them', async () => {
  const page = await threeDocs();
  const steps = [
    // [what to do, layout, slots shown, focused slot, active tab]
    [() => clickTab(page, 'b.xlsx'), 'single', ['b.xlsx'], 0, 'b.xlsx'],
    [() => layout(page, 'grid'), 'grid', ['b.xlsx', 'a.docx', 'c.pdf', 'card'], 0, 'b.xlsx'],
    [() => layout(page, 'hsplit'), 'hsplit', ['b.xlsx', 'a.docx'], 0, 'b.xlsx'],
    // choosing slot 0's tab in slot 1 swaps the two
    [() => page.selectOption('.split-slot[data-slot="1"] select.ph-sel', { label: 'b.xlsx' }), 'hsplit', ['a.docx', 'b.xlsx'], 1, 'b.xlsx'],
    // a hidden tab replaces the focused slot's tab, which stays open
    [() => clickTab(page, 'c.pdf'), 'hsplit', ['a.docx', 'c.pdf'], 1, 'c.pdf'],
    [() => clickTab(page, 'a.docx'), 'hsplit', ['a.docx', 'c.pdf'], 0, 'a.docx'],
    [() => layout(page, 'vsplit'), 'vsplit', ['a.docx', 'c.pdf'], 0, 'a.docx'],
    [() => page.click('.split-slot[data-slot="0"] [data-swap-panes]'), 'vsplit', ['c.pdf', 'a.docx'], 0, 'a.docx'],
    // collapsing slot 0 of two leaves the single layout with slot 1's tab
    [() => page.click('.split-slot[data-slot="0"] [data-collapse-slot="0"]'), 'single', ['a.docx'], 0, 'a.docx'],
    // slot 1 still names a.docx, now shown in slot 0: it takes the first tab not shown
    [() => layout(page, 'grid'), 'grid', ['a.docx', 'b.xlsx', 'c.pdf', 'card'], 0, 'a.docx'],
    // collapsing a grid slot (the press focuses it first) leaves the other panes in place and a card
    [() => page.click('.split-slot[data-slot="1"] [data-collapse-slot="1"]'), 'grid', ['a.docx', 'card', 'c.pdf', 'card'], 1, 'b.xlsx'],
    [() => page.click('.split-slot[data-slot="1"] [data-pick-tid]'), 'grid', ['a.docx', 'b.xlsx', 'c.pdf', 'card'], 1, 'b.xlsx'],
    [() => page.click('.split-slot[data-slot="3"] [data-exit-split]'), 'single', ['b.xlsx'], 0, 'b.xlsx'],
  ];
  for (const [i, [act, lay, shown, focused, active]] of steps.entries()) {
    await act();
    const v = await view(page);
    const at = `step ${i + 1}`;
    assert.equal(v.layout, lay, at);
    assert.deepEqual(v.shown, shown, at);
    assert.equal(v.focused, focused, at);
    assert.equal(v.active, active, at);
    assert.equal(v.viewers, 3, `${at}: no viewer made again`);
    if (shown.length > 1) {
      assert.equal(v.focusedEl, focused, `${at}: focus mark`);
      assert.deepEqual(v.heads, shown.map((s, n) => (s === 'card' ? null : String(n + 1))), `${at}: pane heads`);
      assert.deepEqual(v.inSplit.sort(), shown.filter((s) => s !== 'card').sort(), `${at}: tab marks`);
    }
  }
  // the grid's card offers the tab that no slot shows
  await layout(page, 'grid');
  assert.deepEqual(await page.$$eval('.split-slot[data-slot="3"] [data-pick-tid]', (b) => b.map((x) => x.textContent.trim())), []);
  assert.equal(await page.textContent('.split-slot[data-slot="3"] .es-title'), '窗格 4 — 選擇並排顯示的檔案');
  assert.deepEqual(page.errors, []);
});

test('a pointer press focuses its slot without rendering; one tab in two slots shows a bare card', async () => {
  const page = await threeDocs();
  await layout(page, 'hsplit');
  await page.evaluate(() => { document.querySelector('.split-container').__mark = 'kept'; });
  const before = await view(page);
  await page.mouse.click(1100, 500); // inside slot 1's document
  const after = await view(page);
  assert.equal(after.focused, 1);
  assert.equal(after.active, before.shown[1]);
  assert.equal(after.focusedEl, 1);
  assert.equal(await page.evaluate(() => document.querySelector('.split-container').__mark), 'kept', 'no render on a press');
  assert.equal(await page.$eval('.split-slot[data-slot="1"] .pane-head', (h) => h.classList.contains('focused')), true);
  assert.equal(await page.$eval('.split-slot[data-slot="0"] .pane-head', (h) => h.classList.contains('focused')), false);
  assert.equal(await page.$eval('#tabbar .doc-tab.active .tab-title', (e) => e.textContent), before.shown[1]);

  // down to one tab: slot 1 holds a card without a pick list
  for (const name of ['a.docx', 'b.xlsx']) await page.click(`#tabbar .doc-tab:has-text("${name}") .tab-x`);
  await waitTabs(page, 1);
  await layout(page, 'hsplit');
  assert.deepEqual((await view(page)).shown, ['c.pdf', 'card']);
  assert.equal(await page.$$eval('.split-slot[data-slot="1"] .es-list', (e) => e.length), 0);
});

test('the divider drags to its limits and a double click restores 50/50', async () => {
  const page = await threeDocs();
  for (const [lay, axis] of [['hsplit', 'x'], ['vsplit', 'y']]) {
    await layout(page, lay);
    const container = await page.locator('.split-container').boundingBox();
    const drag = async (to) => {
      const d = await page.locator('.split-divider').boundingBox();
      await page.mouse.move(d.x + d.width / 2, d.y + d.height / 2);
      await page.mouse.down();
      const x = axis === 'x' ? to : d.x + d.width / 2;
      const y = axis === 'y' ? to : d.y + d.height / 2;
      await page.mouse.move(x, y, { steps: 4 });
      await page.mouse.up();
      return page.evaluate(() => ({
        ratio: window.__orvantile.W.splitRatio,
        flex: [...document.querySelectorAll('.split-container > .split-slot')].map((s) => s.style.flex),
        share: (() => {
          const [a] = document.querySelectorAll('.split-container > .split-slot');
          const c = document.querySelector('.split-container').getBoundingClientRect();
          const r = a.getBoundingClientRect();
          return Math.round((c.width > c.height && a.parentElement.classList.contains('mode-hsplit') ? r.width / c.width : r.height / c.height) * 100);
        })(),
      }));
    };
    const start = axis === 'x' ? container.x : container.y;
    const size = axis === 'x' ? container.width : container.height;
    const cases = [
      [start - 200, 18, ['0 0 calc(18% - 3px)', '0 0 calc(82% - 3px)']],
      [start + size + 200, 82, ['0 0 calc(82% - 3px)', '0 0 calc(18% - 3px)']],
      [start + size * 0.25, 25, null],
    ];
    for (const [to, ratio, flex] of cases) {
      const r = await drag(to);
      assert.ok(Math.abs(r.ratio - ratio) <= 0.2, `${lay}: ratio ${r.ratio}, wanted ${ratio}`);
      assert.ok(Math.abs(r.share - ratio) <= 1, `${lay}: first slot holds ${r.share}%`);
      if (flex) assert.deepEqual(r.flex, flex);
    }
    await page.dblclick('.split-divider');
    assert.equal(await page.evaluate(() => window.__orvantile.W.splitRatio), 50);
    assert.deepEqual(await page.$$eval('.split-container > .split-slot', (s) => s.map((x) => x.style.flex)),
      ['0 0 calc(50% - 3px)', '0 0 calc(50% - 3px)']);
  }
  assert.deepEqual((await view(page)).viewers, 3);
});

test('title and status texts follow the active tab, the host hears of emptiness', async () => {
  const page = await env.page(desktopQuery({}, []));
  await page.waitForFunction(() => window.__fake.titles.length > 0);
  const state = () => page.evaluate(() => ({
    title: document.title,
    native: window.__fake.titles.at(-1),
    empty: window.__fake.log.filter((c) => c.cmd === 'set_window_empty').at(-1)?.args.empty,
    left: document.getElementById('status-left').textContent,
    right: document.getElementById('status-right').textContent,
  }));
  const load = (name) => page.evaluate((n) => window.__orvantile.loadDocument(
    { name: n, path: `/docs/${n}`, data: new TextEncoder().encode('內容').buffer }), name);

  assert.deepEqual(await state(), {
    title: 'Orvantile', native: 'Orvantile', empty: true,
    left: '就緒　·　Word / Excel / PowerPoint / PDF 多分頁並排引擎',
    right: 'Orvantile 1.1.2　｜　賽博龐克模式',
  });
  await load('報告.docx');
  assert.deepEqual(await state(), {
    title: '報告.docx - Orvantile', native: '報告.docx - Orvantile', empty: false,
    left: 'Stub docx　·　檢視模式　·　2 字', right: '/docs/報告.docx　｜　賽博龐克',
  });
  await page.evaluate(() => window.__orvantile.W.tabs[0].viewer.edit('新內容'));
  assert.equal((await state()).title, '● 報告.docx - Orvantile');
  await load('b.pptx');
  assert.deepEqual(await state(), {
    title: 'b.pptx - Orvantile', native: 'b.pptx - Orvantile', empty: false,
    left: 'Stub pptx　·　唯讀　·　2 字　·　共 2 個分頁', right: '/docs/b.pptx　｜　賽博龐克',
  });
  await page.click('#tabbar [data-tact="home"]');
  assert.deepEqual(await state(), {
    title: 'Orvantile（2 個開啟分頁）', native: 'Orvantile（2 個開啟分頁）', empty: false,
    left: '就緒　·　Word / Excel / PowerPoint / PDF 多分頁並排引擎　·　共 2 個分頁',
    right: 'Orvantile 1.1.2　｜　賽博龐克模式',
  });
  await page.click('#toolbar .brand');
  assert.equal((await state()).title, 'b.pptx - Orvantile');
});

test('a document name made of markup shows as text and runs nothing', async () => {
  const name = '<img src=x onerror="window.__pwned=1">&amp;<b>粗.docx';
  const path = `/d/${name}`;
  const page = await env.page(desktopQuery({ [path]: 'x', '/d/b.pdf': 'y' }, [path, '/d/b.pdf']));
  await waitTabs(page, 2);
  await layout(page, 'hsplit');
  await clickTab(page, '粗');
  const r = await page.evaluate(() => ({
    tab: [...document.querySelectorAll('#tabbar .tab-title')].map((e) => e.textContent),
    tip: document.querySelector('#tabbar .doc-tab[data-tid]').title,
    options: [...document.querySelectorAll('.split-slot[data-slot="0"] .ph-sel option')].map((o) => o.textContent),
    title: document.title,
    status: document.getElementById('status-right').textContent,
    injected: document.querySelectorAll('#tabbar img, #tabbar b, .pane-head img, .pane-head b, #statusbar img').length,
    pwned: window.__pwned,
  }));
  assert.deepEqual(r.tab, [name, 'b.pdf']);
  assert.equal(r.tip, path);
  assert.deepEqual(r.options, [name, 'b.pdf']);
  assert.equal(r.title, `${name} - Orvantile`);
  assert.equal(r.status, `${path}　｜　賽博龐克`);
  assert.equal(r.injected, 0);
  assert.equal(r.pwned, undefined);
  await layout(page, 'grid');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test('tab bar: middle click and the close button close without activating', async () => {
  const page = await threeDocs();
  await page.locator('#tabbar .doc-tab', { hasText: 'a.docx' }).click({ button: 'middle' });
  await waitTabs(page, 2);
  await page.click('#tabbar .doc-tab:has-text("b.xlsx") .tab-x');
  await waitTabs(page, 1);
  const r = await page.evaluate(() => window.__stubs.map((s) => [s.name, s.calls.filter((c) => c === 'destroy').length]));
  assert.deepEqual(r, [['a.docx', 1], ['b.xlsx', 1], ['c.pdf', 0]]);
  assert.equal((await view(page)).active, 'c.pdf');
});

test('printing one tab of a grid prints that tab alone, at zoom 1, without the chrome', async () => {
  const page = await threeDocs();
  await layout(page, 'grid');
  await page.evaluate(() => {
    const t = window.__orvantile.W.tabs.find((x) => x.name === 'b.xlsx');
    t.viewer.zoomTarget.style.zoom = '2.5';
    t.paneEl.classList.add('print-target');
  });
  const pdf = await page.pdf({ format: 'A4' });
  const { execFileSync } = await import('node:child_process');
  const text = execFileSync('pdftotext', ['-', '-'], { input: pdf }).toString();
  assert.match(text, /BBB/);
  for (const absent of ['AAA', 'CCC', '開啟', '並排檢視', 'Stub', '窗格']) assert.doesNotMatch(text, new RegExp(absent), absent);
  const zoom = await page.evaluate(() => {
    const t = window.__orvantile.W.tabs.find((x) => x.name === 'b.xlsx');
    return getComputedStyle(t.viewer.zoomTarget).zoom;
  });
  assert.equal(zoom, '2.5', 'the screen keeps its zoom');
  await page.emulateMedia({ media: 'print' });
  const printed = await page.evaluate(() => {
    const t = window.__orvantile.W.tabs.find((x) => x.name === 'b.xlsx');
    const shown = (css) => [...document.querySelectorAll(css)].filter((e) => getComputedStyle(e).display !== 'none').length;
    return {
      zoom: getComputedStyle(t.viewer.zoomTarget).zoom,
      chrome: shown('#toolbar, #tabbar, #statusbar, .pane-head, .split-divider'),
      slots: shown('.split-slot'),
    };
  });
  assert.deepEqual(printed, { zoom: '1', chrome: 0, slots: 1 });
});

/** Whether the element is on screen and not covered where its middle is. */
const reachable = (page, css) => page.$$eval(css, (els) => els.map((el) => {
  const r = el.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return r.width > 0 && r.left >= 0 && r.right <= innerWidth && !!hit && el.contains(hit);
}));

test('at the smallest window every toolbar command is reachable; many tabs scroll with the wheel, the active one in view', async () => {
  const files = {};
  for (let i = 1; i <= 14; i++) files[`/d/第 ${i} 份很長的報告名稱.docx`] = `doc ${i}`;
  const page = await env.page(desktopQuery(files, Object.keys(files)));
  await waitTabs(page, 14);
  await page.setViewportSize({ width: 680, height: 440 });
  const commands = '#toolbar [data-act], #toolbar [data-theme-btn]';
  const count = await page.$$eval(commands, (els) => els.filter((e) => !e.closest('.menu')).length);
  const shown = await reachable(page, `${commands.split(', ').map((c) => `${c}:not(.menu *)`).join(', ')}`);
  assert.equal(shown.length, count);
  assert.deepEqual(shown, shown.map(() => true), 'every command is on screen');
  assert.equal(await page.$eval('#toolbar', (t) => t.scrollWidth <= t.clientWidth), true);

  // The last opened tab is active and in view; the home tab and ＋ stay at the strip's ends.
  const strip = '#tabbar .tab-strip';
  assert.deepEqual(await reachable(page, `${strip} .doc-tab.active, ${strip} .home-tab, ${strip} .tab-plus`), [true, true, true]);
  const scrolled = () => page.$eval(strip, (s) => s.scrollLeft);
  const start = await scrolled();
  assert.ok(start > 0);
  const box = await page.locator(strip).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, -400);
  await page.waitForFunction(([css, s]) => document.querySelector(css).scrollLeft < s, [strip, start]);
  // A change of the dirty mark rebuilds the strip but leaves it where the user put it.
  const there = await scrolled();
  await page.evaluate(() => window.__stubs.at(-1).viewer.edit('changed'));
  assert.equal(await scrolled(), there);
  // Activating the first tab brings it into view; the home tab and ＋ are still there.
  await page.evaluate(() => window.__orvantile.W.tabs[0].id).then((id) => page.evaluate((i) => {
    document.querySelector(`#tabbar [data-tid="${i}"]`).click();
  }, id));
  assert.deepEqual(await reachable(page, `${strip} .doc-tab.active, ${strip} .home-tab, ${strip} .tab-plus`), [true, true, true]);
  assert.deepEqual(page.errors, []);
});

test('the shown document has the keyboard when its tab becomes active, unless a dialog is open', async () => {
  const page = await threeDocs();
  const focusIn = () => page.evaluate(() => {
    const tab = window.__orvantile.W.tabs.find((t) => t.paneEl.contains(document.activeElement));
    return tab ? tab.name : document.activeElement?.tagName;
  });
  assert.equal(await focusIn(), 'c.pdf');
  await page.click('#tabbar [data-tid="t1"]');
  assert.equal(await focusIn(), 'a.docx');
  await page.click('#tabbar [data-tact="home"]');
  await page.click('#tabbar [data-tact="home"]');
  assert.equal(await focusIn(), 'a.docx');
  await page.click('#toolbar [data-act="about"]');
  await page.waitForSelector('#modal-root .modal');
  await page.evaluate(() => window.__orvantile.W.tabs[1].id).then((id) => page.evaluate((i) => {
    window.__orvantile.loadDocument({ name: 'x.docx', path: null, data: null });
  }, id));
  await waitTabs(page, 4);
  assert.equal(await focusIn(), 'BUTTON', 'the dialog keeps the focus');
});
