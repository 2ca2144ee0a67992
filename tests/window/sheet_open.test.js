// A workbook named on the command line opens in the real window on the sheet
// it was saved with, shows LibreOffice's texts, and switches sheets by its
// tabs; a large one shows its first grid before its tab comes, and an
// OpenDocument one opens too (its reader loads on the worker's own road).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.js';
import { workbookDir } from '../node/sheet_fixtures.js';

let app;
let d;

before(async () => {
  d = workbookDir();
  const [file] = await d.libreOffice('xlsx', [d.make('cells', 'src.xlsx')], () => '預算 book.xlsx');
  app = await startApp({ cwd: d.dir, args: [file] });
});

after(async () => {
  await app?.close();
  d?.close();
});

test('the workbook shows its saved sheet, then another sheet from its tab', async () => {
  await app.waitFor(() => !!document.querySelector('table.grid td[data-r="2"][data-c="1"]'), { timeout: 120_000 });
  const shown = await app.execute(() => ({
    tabs: [...document.querySelectorAll('.sheet-tabs .tab')].map((b) => b.textContent),
    on: document.querySelector('.sheet-tabs .tab.on').textContent,
    a2: document.querySelector('table.grid td[data-r="2"][data-c="1"]').textContent,
    b4: document.querySelector('table.grid td[data-r="4"][data-c="2"]').textContent,
    status: document.getElementById('statusbar').textContent,
  }));
  assert.deepEqual(shown.tabs, ['Data', '第二頁']);
  assert.equal(shown.on, '第二頁');
  assert.equal(shown.a2, '蘋果');
  assert.equal(shown.b4, '8', 'the stored result of =SUM(B2:B3)');
  assert.match(shown.status, /工作表「第二頁」/);

  await app.click(await app.find('.sheet-tabs .tab[data-i="0"]'));
  await app.waitFor(() => document.querySelector('.sheet-tabs .tab.on')?.textContent === 'Data');
  const data = await app.execute(() => ({
    a1: document.querySelector('table.grid td[data-r="1"][data-c="1"]').textContent,
    f4: document.querySelector('table.grid td[data-r="4"][data-c="6"]').textContent,
    merged: document.querySelector('table.grid td[data-r="10"][data-c="1"]').colSpan,
    status: document.getElementById('statusbar').textContent,
  }));
  assert.deepEqual([data.a1, data.f4, data.merged], ['Name', '#DIV/0!', 3]);
  assert.match(data.status, /工作表「Data」/);
});

test('a large workbook\'s first grid shows under the loading layer, and its tab comes once the whole workbook is in', async () => {
  const rows = 100000;
  const long = await startApp({ cwd: d.dir, args: [d.make('long', 'long.xlsx', rows)] });
  try {
    const mark = (name) => performance.getEntriesByName(`orvantile:${name}`).length > 0;
    const early = await long.waitFor((m) => {
      const seen = (name) => performance.getEntriesByName(`orvantile:${name}`).length > 0;
      if (!seen('viewer-first-content')) return null;
      const pane = document.querySelector('.doc-pane[data-loading]');
      return {
        ready: seen(m),
        loading: !document.getElementById('loading').hidden,
        a1: document.querySelector('table.grid td[data-r="1"][data-c="1"]')?.textContent,
        shown: !!pane && getComputedStyle(pane).visibility === 'visible',
        tabs: document.querySelectorAll('#tabbar .doc-tab:not(.home-tab)').length,
      };
    }, { timeout: 120_000, args: ['viewer-ready'] });
    assert.deepEqual(early, { ready: false, loading: true, a1: 'row 1', shown: true, tabs: 0 });
    await long.waitFor(mark, { timeout: 120_000, args: ['viewer-ready'] });
    const done = await long.waitFor(() => document.getElementById('loading').hidden && {
      tabs: document.querySelectorAll('#tabbar .doc-tab:not(.home-tab)').length,
      sheet: document.querySelector('.sheet-tabs .tab.on')?.textContent,
    }, { timeout: 30_000 });
    assert.deepEqual(done, { tabs: 1, sheet: 'Long' });
  } finally {
    await long.close();
  }
});

test('an OpenDocument workbook opens in the window, its cells as LibreOffice wrote them', async () => {
  const [ods] = await d.libreOffice('ods', [d.make('cells', 'src.xlsx')]);
  const other = await startApp({ cwd: d.dir, args: [ods] });
  try {
    const tabs = await other.waitFor(() => document.getElementById('loading').hidden && document.querySelector('table.grid td[data-r="2"][data-c="1"]')
      && [...document.querySelectorAll('.sheet-tabs .tab')].map((b) => b.textContent), { timeout: 120_000 });
    assert.ok(tabs.includes('第二頁'), tabs.join(' '));
    await other.click(await other.find(`.sheet-tabs .tab[data-i="${tabs.indexOf('Data')}"]`));
    const a2 = await other.waitFor(() => document.querySelector('.sheet-tabs .tab.on')?.textContent === 'Data'
      && document.querySelector('table.grid td[data-r="2"][data-c="1"]').textContent);
    assert.equal(a2, 'alpha');
  } finally {
    await other.close();
  }
});
