// Word documents and the rich-text editor in the real window (WebKitGTK):
// genuine documents open page by page, one is edited with the mouse and
// keyboard and saved onto its own file, the editor's dialogs keep the
// selection, and the exports come out as they should.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import mammoth from 'mammoth';
import { startApp, eventually } from './harness.js';
import { fixtureDir, WORD_TEMPLATE } from '../browser/docx_fixtures.js';

let fx;
let app;
let names;

before(async () => {
  fx = fixtureDir();
  fx.make('report', 'report.docx');
  fx.make('hostile', 'hostile.docx');
  copyFileSync(WORD_TEMPLATE, join(fx.dir, 'template.docx'));
  const lo = fx.libreOffice();
  names = ['report.docx', 'template.docx', ...lo.map((d) => d.name), 'hostile.docx'];
  app = await startApp({ cwd: fx.dir, args: names });
});

after(async () => {
  await app?.close();
  fx?.close();
});


/** Types text with the keyboard, as key presses. */
async function type(text) {
  const actions = [];
  for (const ch of text) actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch });
  await app.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
}

/** Presses keys together (WebDriver key codes, e.g. '\uE010' for End). */
async function press(...keys) {
  const actions = [...keys.map((k) => ({ type: 'keyDown', value: k })), ...keys.reverse().map((k) => ({ type: 'keyUp', value: k }))];
  await app.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
}
const END = '\uE010';

const click = async (css) => app.click(await app.find(css));

/** Marks the first element that matches `css` and holds `text`, and clicks it. */
async function clickOn(css, text) {
  const found = await app.execute((c, t) => {
    const node = [...document.querySelectorAll(c)].find((n) => n.textContent.includes(t));
    if (!node) return false;
    node.dataset.testTarget = '1';
    node.scrollIntoView({ block: 'center' });
    return true;
  }, css, text);
  assert.ok(found, `${css} holding ${text}`);
  await click('[data-test-target="1"]');
  await app.execute(() => document.querySelector('[data-test-target="1"]')?.removeAttribute('data-test-target'));
}

const activate = (name) => app.execute((n) => {
  const tab = window.__orvantile.W.tabs.find((t) => t.name === n);
  document.querySelector(`#tabbar [data-tid="${tab.id}"]`).click();
  return tab.id;
}, name);

const opened = () => eventually(async () => {
  const { tabs, failed } = await app.documents();
  return tabs.length + failed.length >= names.length && { tabs, failed };
}, { timeout: 120_000, what: 'every document' });

test('genuine documents open page by page in the real window', async () => {
  const { failed } = await opened();
  assert.deepEqual(failed, []);
  const shown = await app.execute(() => window.__orvantile.W.tabs.map((t) => ({
    name: t.name,
    pages: t.hostEl.querySelectorAll('.docx-view section.docx').length,
    info: t.viewer.info(),
  })));
  assert.deepEqual(shown.map((s) => s.name), names);
  for (const s of shown) {
    assert.ok(s.pages >= 1, `${s.name} shows pages`);
    assert.equal(s.info, `${s.pages} 頁`, s.name);
  }
  assert.equal(shown[0].pages, 3);
  assert.equal(shown[1].pages, 1);
  // The status bar carries the active tab's info.
  await activate('report.docx');
  await app.waitFor(() => document.getElementById('statusbar').textContent.includes('3 頁'));
});

test('a table cell edited in the window and saved onto the file reopens with the word, the table and the bold run', async () => {
  await opened();
  await activate('report.docx');
  await click('#toolbar [data-act="edit"]');
  await app.waitFor(() => window.__orvantile.W.tabs[0].viewer.editing && !!document.querySelector('.rt-page td'));
  await clickOn('.rt-page td', 'a2');
  await press(END);
  await type(' windowword');
  await app.waitFor(() => window.__orvantile.W.tabs[0].dirty);
  await click('#toolbar [data-act="edit"]');
  await app.waitFor(() => !window.__orvantile.W.tabs[0].viewer.editing
    && window.__orvantile.W.tabs[0].hostEl.querySelector('.docx-view').textContent.includes('windowword'), { timeout: 60_000 });

  await click('#toolbar [data-act="save"]');
  await app.waitFor(() => document.querySelector('.modal-title')?.textContent === '儲存提醒');
  await app.execute(() => [...document.querySelectorAll('.modal-foot .btn')].find((b) => b.textContent === '覆蓋原檔').click());
  await app.waitFor(() => [...document.querySelectorAll('#toast-root .toast')].some((t) => t.textContent === '已儲存：report.docx'), { timeout: 60_000 });

  const saved = readFileSync(join(fx.dir, 'report.docx'));
  const html = (await mammoth.convertToHtml({ buffer: saved })).value;
  assert.match(html, /<table>[\s\S]*a2 windowword[\s\S]*<\/table>/);
  assert.match(html, /<strong>B2 bold<\/strong>/);
  assert.equal(await app.execute(() => window.__orvantile.W.tabs[0].dirty), false);
});

test('a hostile document in the window: nothing of it runs, only its web link leaves the program', async () => {
  await opened();
  await activate('hostile.docx');
  const view = '.doc-pane:not([style*="display: none"]) .docx-view';
  const state = await app.execute((css) => {
    const v = document.querySelector(css);
    return {
      links: [...v.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href')]),
      frames: v.querySelectorAll('iframe, script, object, embed, img').length,
    };
  }, view);
  assert.deepEqual(state, { links: [['here', null], ['there', null], ['web', 'https://example.com/']], frames: 0 });
  const address = await app.execute(() => location.href);
  for (const text of ['here', 'there']) await clickOn(`${view} a`, text);
  await clickOn(`${view} a`, 'web');
  await eventually(() => app.openedExternally().includes('https://example.com/'), { what: 'the web link handed to the desktop' });
  assert.deepEqual(app.openedExternally(), ['https://example.com/']);
  assert.equal(await app.execute(() => location.href), address, 'the page did not navigate');
  assert.equal(await app.execute(() => window.__pwned ?? 0), 0);
});

test('exports in the real window: text with a byte-order mark, PDF pages', async () => {
  await opened();
  const out = await app.execute(async () => {
    const viewer = window.__orvantile.W.tabs.find((t) => t.name === 'template.docx').viewer;
    const txt = new Uint8Array(await viewer.exportAs('txt'));
    const pdf = new Uint8Array(await viewer.exportAs('pdf'));
    return { bom: [...txt.slice(0, 3)], pdfHead: String.fromCharCode(...pdf.slice(0, 5)), pdfLength: pdf.length };
  });
  assert.deepEqual(out.bom, [0xef, 0xbb, 0xbf]);
  assert.equal(out.pdfHead, '%PDF-');
  assert.ok(out.pdfLength > 1000);
});

test('the editor in the window: table dialog, size 10.5, a link, the selection kept across the dialog', async () => {
  await opened();
  await app.execute(() => window.__orvantile.loadDocument({ name: '編輯器.docx', path: null, data: null }, { startEditing: true }));
  await app.waitFor(() => {
    const t = window.__orvantile.W.tabs.find((x) => x.name === '編輯器.docx');
    return t && t.viewer && t.viewer.editing && document.activeElement === t.hostEl.querySelector('.rt-page');
  });
  const page = '.doc-pane:not([style*="display: none"]) .rt-page';
  const bar = (css) => `#viewport .pane-subbar .rt-toolbar ${css}`;
  await type('alpha beta gamma');

  // Size 10.5 on a selected word.
  const select = (word) => app.execute((w) => {
    const pageEl = [...document.querySelectorAll('.rt-page')].find((p) => p.offsetParent !== null);
    const walker = document.createTreeWalker(pageEl, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const at = n.data.indexOf(w);
      if (at < 0) continue;
      const r = document.createRange();
      r.setStart(n, at);
      r.setEnd(n, at + w.length);
      getSelection().removeAllRanges();
      getSelection().addRange(r);
      return true;
    }
    return false;
  }, word);
  assert.ok(await select('beta'));
  const size = await app.find(bar('select[data-sel="size"]'));
  await app.click(size);
  await app.execute((el) => {
    el.value = '10.5';
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }, size);
  const sized = await app.execute((css) => {
    const p = document.querySelector(css);
    const span = [...p.querySelectorAll('span')].find((s) => s.style.fontSize === '10.5pt');
    return { text: span?.textContent, fonts: p.querySelectorAll('font').length, select: document.querySelector('.pane-subbar select[data-sel="size"]').selectedIndex };
  }, page);
  assert.deepEqual(sized, { text: 'beta', fonts: 0, select: 0 });

  // A link on a selected word through the dialog: the selection comes back.
  assert.ok(await select('gamma'));
  await click(bar('[data-act="link"]'));
  await app.waitFor(() => document.activeElement?.id === 'l-url');
  await type('https://example.org/x');
  await app.execute(() => [...document.querySelectorAll('.modal-foot .btn')].find((b) => b.textContent === '插入').click());
  const link = await app.waitFor((css) => {
    const a = document.querySelector(`${css} a`);
    return a && { href: a.getAttribute('href'), text: a.textContent };
  }, { args: [page] });
  assert.deepEqual(link, { href: 'https://example.org/x', text: 'gamma' });

  // A table through the dialog at the caret after "alpha".
  assert.ok(await select('alpha'));
  await app.execute(() => getSelection().collapseToEnd());
  await click(bar('[data-act="table"]'));
  await app.waitFor(() => document.querySelector('.modal-title')?.textContent === '插入表格');
  await app.execute(() => {
    document.getElementById('t-rows').value = '2';
    document.getElementById('t-cols').value = '4';
  });
  await app.execute(() => [...document.querySelectorAll('.modal-foot .btn')].find((b) => b.textContent === '插入').click());
  const table = await app.waitFor((css) => {
    const t = document.querySelector(`${css} table`);
    return t && { rows: [...t.rows].map((r) => r.cells.length), after: t.nextElementSibling?.outerHTML, before: t.previousSibling?.textContent ?? t.parentNode.textContent };
  }, { args: [page] });
  assert.deepEqual(table.rows, [4, 4]);
  assert.equal(table.after, '<p><br></p>');
  assert.match(table.before, /alpha/);
});

test('a long document typed into during a save, then closed: the keys stop at the loading layer, the file has every word typed before', async () => {
  await opened();
  const path = join(fx.dir, 'long.docx');
  fx.make('big', 'long.docx', 30);
  const opening = await app.execute(async (p) => {
    const data = await window.__ORVANTILE_BRIDGE__.invoke('read_file', { path: p });
    return window.__orvantile.loadDocument({ name: 'long.docx', path: p, data: data.buffer });
  }, path);
  assert.equal(opening, true);
  // The opened document has the keyboard: PageDown scrolls its pages.
  await app.waitFor(() => document.getElementById('loading').hidden);
  const view = '.doc-pane:not([style*="display: none"]) .docx-view';
  assert.equal(await app.execute((css) => document.querySelector(css).scrollTop, view), 0);
  await press('\uE00F');
  await app.waitFor((css) => document.querySelector(css).scrollTop > 0, { args: [view] });
  const tabOf = () => app.execute(() => {
    const t = window.__orvantile.W.tabs.find((x) => x.name === 'long.docx');
    return t && { dirty: t.dirty, editing: t.viewer.editing };
  });
  await click('#toolbar [data-act="edit"]');
  await app.waitFor(() => window.__orvantile.W.tabs.find((x) => x.name === 'long.docx').viewer.editing
    && document.getElementById('loading').hidden && document.activeElement?.classList.contains('rt-page'), { timeout: 60_000 });
  await press('\uE009', END);
  await type(' beforesave');
  assert.equal((await tabOf()).dirty, true);

  // The save waits in the viewer's export until the keys below have been sent.
  await app.execute(() => {
    const viewer = window.__orvantile.W.tabs.find((x) => x.name === 'long.docx').viewer;
    const exportAs = viewer.exportAs.bind(viewer);
    viewer.exportAs = async (ext) => {
      viewer.exportAs = exportAs;
      await new Promise((ok) => { window.__releaseSave = ok; });
      return exportAs(ext);
    };
  });
  await press('\uE009', 's');
  await app.waitFor(() => document.querySelector('.modal-title')?.textContent === '儲存提醒');
  await app.execute(() => [...document.querySelectorAll('.modal-foot .btn')].find((b) => b.textContent === '覆蓋原檔').click());
  await app.waitFor(() => !!window.__releaseSave && !document.getElementById('loading').hidden);
  await type(' duringsave');
  await press('\uE009', 'w');
  assert.equal(await app.execute(() => document.querySelector('.rt-page').textContent.includes('duringsave')), false);
  await app.execute(() => window.__releaseSave());
  await app.waitFor(() => [...document.querySelectorAll('#toast-root .toast')].some((t) => t.textContent === '已儲存：long.docx'), { timeout: 60_000 });

  const text = (await mammoth.extractRawText({ buffer: readFileSync(path) })).value;
  assert.match(text, /beforesave/);
  assert.doesNotMatch(text, /duringsave/);
  assert.deepEqual(await tabOf(), { dirty: false, editing: true });
  assert.equal(await app.execute(() => document.querySelectorAll('#modal-root .modal-back').length), 0, 'Ctrl+W under the layer asked nothing');

  // The focus is back in the editor: what is typed now counts, and closing asks.
  await type(' aftersave');
  await app.waitFor(() => window.__orvantile.W.tabs.find((x) => x.name === 'long.docx').dirty);
  await press('\uE009', 'w');
  await app.waitFor(() => document.querySelector('.modal-title')?.textContent === '尚未儲存變更');
  await app.execute(() => [...document.querySelectorAll('.modal-foot .btn')].find((b) => b.textContent === '不儲存並關閉').click());
  await app.waitFor(() => !window.__orvantile.W.tabs.some((x) => x.name === 'long.docx'));
});
