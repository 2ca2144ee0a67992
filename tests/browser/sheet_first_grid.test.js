// The first grid of a workbook: it fills the view and has its margin of
// built rows when the viewer is handed over; whether the
// workbook holds a formula is found after it, and edits in the meantime
// keep formulas following the cells they read.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { open, TEST_DIST } from './harness.js';
import { workbookDir } from '../node/sheet_fixtures.js';
import { openSheet } from './sheet_page.js';

const ROWS = 20000;
const LONG_ROWS = 100000;
// what comes in after the first grid, and whether its rows can stay as they were built
const GROWN = [['plain', true], ['merge', false], ['wide', false]];
let d;
let env;
before(async () => {
  d = workbookDir();
  // LibreOffice stores the formulas' results, as most writers do: the viewer then leaves them unevaluated
  const [aside, small] = await d.libreOffice('xlsx', [d.make('aside', 'aside_src.xlsx', ROWS), d.make('aside', 'small_src.xlsx', 5)], (f) => f.replace('_src', ''));
  const plain = d.make('big', 'plain.xlsx', ROWS, 3);
  const long = d.make('long', 'long.xlsx', LONG_ROWS);
  const grown = Object.fromEntries(GROWN.map(([late]) => [late, d.make('grown', `grown_${late}.xlsx`, LONG_ROWS, late)]));
  env = await open(TEST_DIST, {
    '/f/aside.xlsx': { body: readFileSync(aside) },
    '/f/small.xlsx': { body: readFileSync(small) },
    '/f/plain.xlsx': { body: readFileSync(plain) },
    '/f/long.xlsx': { body: readFileSync(long) },
    ...Object.fromEntries(GROWN.map(([late]) => [`/f/grown_${late}.xlsx`, { body: readFileSync(grown[late]) }])),
  });
});
after(async () => {
  await env?.close();
  d?.close();
});

const frames = (page, n = 2) => page.evaluate((count) => new Promise((done) => {
  const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : setTimeout(done, 0));
  step(count);
}), n);

test('the first grid fills the view when the viewer is handed over, with a margin of rows below it', async () => {
  for (const viewport of [{ width: 1000, height: 500 }, { width: 1280, height: 1000 }]) {
    const page = await env.page('/tests/pages/sheet_viewer.html', { viewport });
    await page.waitForFunction(() => window.sheetTestReady);
    const first = await page.evaluate(async () => {
      const res = await window.sheetTest.open({ url: '/f/aside.xlsx', name: 'aside.xlsx' });
      const s = document.querySelector('.grid-scroll').getBoundingClientRect();
      const built = window.sheetTest.rows();
      const lastBox = [...document.querySelectorAll('table.grid tbody tr:not(.spacer)')].at(-1).getBoundingClientRect();
      return { ok: res.ok, viewBottom: s.bottom, lastBottom: lastBox.bottom, built: built.map((r) => [r.r, r.cells[0].text, r.cells[1].text]) };
    });
    assert.equal(first.ok, true);
    assert.ok(first.lastBottom >= first.viewBottom, `${viewport.height} px: the built rows reach the view's bottom (${first.lastBottom} ≥ ${first.viewBottom})`);
    const shown = await page.evaluate(() => window.sheetTest.visibleRows());
    assert.equal(shown[0], 1);
    assert.deepEqual(first.built.slice(0, shown.length), shown.map((r) => [r, String(r), `n${r}`]), 'each row in view with its cells');
    const below = first.built.filter(([r]) => r > shown.at(-1)).length;
    assert.ok(below >= 10, `${viewport.height} px: a margin of rows built below the view (${below})`);
    await frames(page);
    assert.deepEqual(await page.evaluate(() => window.sheetTest.rows().map((r) => r.r)), first.built.map(([r]) => r), 'no rows come or go after the hand-over');
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

test('whether a workbook holds a formula is found after the first grid, on every sheet to the last row', async () => {
  for (const [file, expected] of [['aside.xlsx', true], ['plain.xlsx', false], ['small.xlsx', true]]) {
    const page = await openSheet(env, { file });
    const found = await page.evaluate(() => new Promise((done) => {
      const v = window.sheetTest.viewer.view;
      const wait = () => (v.recalculator.formulas === null ? setTimeout(wait, 10) : done(v.recalculator.formulas));
      wait();
    }));
    assert.equal(found, expected, file);
    await page.context().close();
  }
});

test('a sheet that holds the only formulas, deleted at once after the open and its deletion undone: its formulas follow the cells they read', async () => {
  for (const file of ['aside.xlsx', 'small.xlsx']) {
    const page = await env.page('/tests/pages/sheet_viewer.html');
    await page.waitForFunction(() => window.sheetTestReady);
    const r = await page.evaluate(async (url) => {
      const res = await window.sheetTest.open({ url, name: 'aside.xlsx', startEditing: true });
      const v = window.sheetTest.viewer.view;
      // still unknown: the walk after the first grid has not run
      const unknown = v.recalculator.formulas === null;
      const sums = v.wb.getWorksheet('Sums');
      v.deleteSheet(sums);
      const gone = v.wb.worksheets.map((s) => s.name);
      v.undo();
      const numbers = v.visibleSheets().findIndex((s) => s.name === 'Numbers');
      document.querySelector(`.sheet-tabs button[data-i="${numbers}"]`).click();
      v.setCells([{ r: 1, c: 1, text: '100' }, { r: 2, c: 1, text: '7' }]);
      document.querySelector(`.sheet-tabs button[data-i="${v.visibleSheets().findIndex((s) => s.name === 'Sums')}"]`).click();
      const shown = (addr) => document.querySelector(`table.grid td[data-r="${addr[0]}"][data-c="${addr[1]}"]`).textContent;
      return { ok: res.ok, unknown, gone, b1: shown([1, 2]), b2: shown([2, 2]) };
    }, `/f/${file}`);
    assert.equal(r.ok, true);
    assert.equal(r.unknown, true, `${file}: the deletion comes before the walk`);
    assert.deepEqual(r.gone, ['Numbers']);
    // 100 + 7 + 3 and 7 × 2
    assert.deepEqual([r.b1, r.b2], ['110', '14'], file);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

test('a large workbook shows its first grid before the rest is in, and takes edits only once all of it is', async () => {
  const page = await env.page('/tests/pages/sheet_viewer.html', { viewport: { width: 1000, height: 500 } });
  await page.waitForFunction(() => window.sheetTestReady);
  await page.evaluate(() => {
    window.opening = window.sheetTest.open({ url: '/f/long.xlsx', name: 'long.xlsx', startEditing: true });
  });
  await page.waitForFunction(() => window.sheetTest.revealedAt !== null, null, { timeout: 60_000 });
  const cell = (r, c) => `table.grid td[data-r="${r}"][data-c="${c}"]`;
  const early = await page.evaluate(() => ({ handed: window.sheetTest.handedOverAt !== null, shown: window.sheetTest.visibleRows() }));
  assert.equal(early.handed, false, 'shown before the viewer is handed over');
  assert.equal(early.shown[0], 1);
  const texts = (rows) => page.evaluate(([rs, at]) => rs.map((r) => document.querySelector(at.replace('R', r)).textContent), [rows, cell('R', 1)]);
  const before = await texts(early.shown);
  assert.deepEqual(before, early.shown.map((r) => `row ${r}`), 'the rows in view with their cells');
  assert.equal(await page.textContent(cell(2, 7)), 'near the top', 'a merged range among them');
  // a double click and typing, as a user would: neither edits yet
  const box = await page.locator(cell(2, 1)).boundingBox();
  await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
  await page.keyboard.type('9');
  await page.keyboard.press('Enter');
  const meanwhile = await page.evaluate(() => ({ handed: window.sheetTest.handedOverAt !== null, editor: !!document.querySelector('.cell-editor') }));
  assert.deepEqual(meanwhile, { handed: false, editor: false }, 'no editor while the rest comes in');
  const opened = await page.evaluate(() => window.opening);
  assert.equal(opened.ok, true, opened.message);
  const after = await page.evaluate(([rows]) => {
    const v = window.sheetTest.viewer.view;
    const ws = v.wb.getWorksheet('Long');
    return { editing: v.editing, count: ws.rowCount, last: ws.getCell(rows, 1).value, a2: ws.getCell(2, 1).value, f1: document.querySelector('table.grid td[data-r="1"][data-c="6"]').textContent };
  }, [LONG_ROWS]);
  // the formulas saved without results worked out once all is in
  assert.deepEqual(after, { editing: true, count: LONG_ROWS, last: `row ${LONG_ROWS}`, a2: 'row 2', f1: '2' });
  assert.deepEqual(await texts(early.shown), before, 'the same rows where they were');
  // and now the grid takes edits
  await page.dblclick(cell(2, 1));
  assert.ok(await page.$('.cell-editor'), 'an editor once the workbook is in');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('at the hand-over the rows of the first grid stay where nothing they show came later, and the grid reaches the last row either way', async () => {
  for (const [late, kept] of GROWN) {
    const page = await env.page('/tests/pages/sheet_viewer.html', { viewport: { width: 1000, height: 500 } });
    await page.waitForFunction(() => window.sheetTestReady);
    await page.evaluate((url) => {
      window.opening = window.sheetTest.open({ url, name: 'grown.xlsx' });
    }, `/f/grown_${late}.xlsx`);
    await page.waitForFunction(() => window.sheetTest.revealedAt !== null, null, { timeout: 60_000 });
    await page.evaluate(() => {
      window.earlyRow = document.querySelector('table.grid td[data-r="2"][data-c="1"]').parentElement;
    });
    const opened = await page.evaluate(() => window.opening);
    assert.equal(opened.ok, true, opened.message);
    const shown = await page.evaluate(() => {
      const at = (r, c) => document.querySelector(`table.grid td[data-r="${r}"][data-c="${c}"]`);
      return {
        kept: window.earlyRow.isConnected, a2: at(2, 1).textContent, e5: at(5, 5).textContent, e6: !!at(6, 5),
        far: !!document.querySelector('table.grid th.ch[data-c="30"]'),
      };
    });
    assert.deepEqual(shown, { kept, a2: 'row 2', e5: late === 'merge' ? 'tall' : '', e6: late !== 'merge', far: late === 'wide' }, late);
    // the last row is laid out where it belongs: scrolled to, it shows
    const top = await page.evaluate((last) => window.sheetTest.viewer.view.layout.top(last), LONG_ROWS);
    assert.equal(top, (LONG_ROWS - 1) * (await page.evaluate(() => window.sheetTest.viewer.view.defRowH)), late);
    await page.evaluate((y) => {
      document.querySelector('.grid-scroll').scrollTop = y - 100;
    }, top);
    await frames(page, 3);
    const end = await page.evaluate((last) => ({
      shown: window.sheetTest.visibleRows().includes(last),
      text: document.querySelector(`table.grid td[data-r="${last}"][data-c="1"]`)?.textContent,
    }), LONG_ROWS);
    assert.deepEqual(end, { shown: true, text: `row ${LONG_ROWS}` }, `${late}: the last row at the end of the scroll`);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});
