// The grid keeps only the rows near the view and refills their elements as
// it scrolls: after wheel steps, scroll bar jumps, Ctrl+arrows and rows
// inserted or deleted near the top, every built row must show its own row's
// number, texts and styles, the same as a window built anew, and the texts
// must be those of LibreOffice's CSV of the file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { open, TEST_DIST } from './harness.js';
import { workbookDir, sameText } from '../node/sheet_fixtures.js';
import { openSheet } from './sheet_page.js';

const ROWS = 20000;
const ROW_H = 20;
let d;
let env;
let csv; // LibreOffice's CSV of the workbook, as shown

before(async () => {
  d = workbookDir();
  const file = d.make('striped', 'striped.xlsx', ROWS);
  csv = (await d.csvSheets([file])).get(file).get('Striped');
  assert.equal(csv.length, ROWS);
  env = await open(TEST_DIST, { '/f/striped.xlsx': { body: readFileSync(file) } });
});
after(async () => {
  await env?.close();
  d?.close();
});

/** Waits for the scroll to stand still for two frames: the margin of a jump is built by then. */
const settle = (page) => page.evaluate(async () => {
  const s = window.sheetTest.viewer.view.scroller;
  const frames = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0))));
  for (let last = -1; s.scrollTop !== last;) {
    last = s.scrollTop;
    await frames();
  }
});

/**
 * Each built row: its number, its head's text and place, and each cell's
 * row, column, text, inline style, classes, weight and fill; with `fresh`,
 * the same after the window is built anew where it is.
 */
const snapshot = (page, fresh = false) => page.evaluate((anew) => {
  const v = window.sheetTest.viewer.view;
  if (anew) {
    v.buildWindow(v.winStart, v.winEnd);
    v.markSel();
  }
  const top = v.table.querySelector('tbody').getBoundingClientRect().top;
  return [...v.table.querySelectorAll('tbody tr:not(.spacer)')].map((tr) => {
    const th = tr.querySelector('th.rh');
    return {
      r: Number(th.dataset.r),
      head: th.textContent,
      y: Math.round(th.getBoundingClientRect().top - top),
      cells: [...tr.querySelectorAll('td')].map((td) => {
        const cs = getComputedStyle(td);
        return {
          r: Number(td.dataset.r), c: Number(td.dataset.c), text: td.textContent, css: td.style.cssText,
          cls: td.className, weight: cs.fontWeight, fill: cs.backgroundColor, align: cs.textAlign,
        };
      }),
    };
  });
}, fresh);

/** `expect(r)`: the original row shown at r (0: an empty row), for the texts and styles. */
async function checkWindow(page, label, expect = (r) => r) {
  await settle(page);
  const shown = await page.evaluate(() => window.sheetTest.visibleRows());
  assert.ok(shown.length > 20, `${label}: ${shown.length} rows in view`);
  const scrollTop = await page.evaluate(() => window.sheetTest.viewer.view.scroller.scrollTop);
  assert.ok(Math.abs(shown[0] - (Math.floor(scrollTop / ROW_H) + 1)) <= 1, `${label}: first row ${shown[0]} at ${scrollTop} px`);
  const built = await snapshot(page);
  const first = built[0].r;
  for (const [i, row] of built.entries()) {
    assert.equal(row.r, first + i, `${label}: rows built in order`);
    assert.equal(row.head, String(row.r), `${label}: head of row ${row.r}`);
    // rows of the default height, so each stands where the whole sheet puts it
    assert.equal(row.y, (row.r - 1) * ROW_H, `${label}: place of row ${row.r}`);
    // the grid goes on for some empty rows below the last
    const orig = expect(row.r) <= ROWS ? expect(row.r) : 0;
    const want = orig ? csv[orig - 1] : [];
    for (const cell of row.cells) {
      assert.equal(cell.r, row.r, `${label}: row of a cell in row ${row.r}`);
      assert.ok(sameText(cell.text, want[cell.c - 1] ?? ''), `${label}: ${row.r},${cell.c} shows ${JSON.stringify(cell.text)}, LibreOffice ${JSON.stringify(want[cell.c - 1])}`);
    }
    const [a, b, c, dd, e] = row.cells;
    assert.equal(a.weight, orig && orig % 7 === 0 ? '700' : '400', `${label}: weight of A${row.r}`);
    assert.equal(b.fill !== 'rgba(0, 0, 0, 0)', !!orig && orig % 5 === 0, `${label}: fill of B${row.r} (${b.fill})`);
    assert.equal(b.align, orig ? 'right' : 'start', `${label}: B${row.r} aligned`);
    assert.equal(c.align, orig ? 'center' : 'start', `${label}: C${row.r} aligned`);
    assert.equal(dd.cls.split(' ').includes('ov'), !!orig && orig % 4 === 0, `${label}: D${row.r} spills`);
    assert.equal(e.text, '');
  }
  assert.ok(shown.every((r) => r >= first && r <= built.at(-1).r), `${label}: the rows in view are built`);
  assert.deepEqual(await snapshot(page, true), built, `${label}: the same as a window built anew`);
}

/** Sets the scroll bar to a fraction of its height, as a drag of its thumb does. */
const jump = (page, f) => page.evaluate((x) => {
  const s = window.sheetTest.viewer.view.scroller;
  s.scrollTop = Math.round((s.scrollHeight - s.clientHeight) * x);
}, f);

const ctrl = (page, key) => page.evaluate((k) => {
  document.querySelector('.grid-scroll').dispatchEvent(new KeyboardEvent('keydown', { key: k, ctrlKey: true, bubbles: true, cancelable: true }));
}, key);

test('wheel steps, scroll bar jumps and Ctrl+arrows show each row\'s own number, texts and styles', async () => {
  const page = await openSheet(env, { file: 'striped.xlsx', viewport: { width: 1000, height: 700 } });
  await checkWindow(page, 'opened');
  const box = await page.locator('.grid-scroll').boundingBox();
  await page.mouse.move(box.x + 300, box.y + 300);
  for (let i = 0; i < 12; i += 1) {
    await page.mouse.wheel(0, 60);
    await page.waitForFunction((n) => window.sheetTest.viewer.view.scroller.scrollTop >= n * 60, i + 1);
  }
  await checkWindow(page, '12 wheel steps down');
  for (let i = 0; i < 5; i += 1) await page.mouse.wheel(0, -60);
  await checkWindow(page, '5 wheel steps up');
  const stops = [0.5, 0.5004, 0.93, 0.2, 0.2003, 0.1997, 1, 0];
  for (const f of stops) {
    await jump(page, f);
    await checkWindow(page, `jump to ${f}`);
  }
  await jump(page, 0.7);
  // a wheel step right after a jump, before the margin is built
  await page.mouse.wheel(0, 60);
  await checkWindow(page, 'wheel step after a jump');
  await ctrl(page, 'ArrowDown');
  await checkWindow(page, 'Ctrl+Down');
  assert.ok((await page.evaluate(() => window.sheetTest.visibleRows())).includes(ROWS));
  await ctrl(page, 'ArrowUp');
  await checkWindow(page, 'Ctrl+Up');
  assert.equal((await page.evaluate(() => window.sheetTest.visibleRows()))[0], 1);
  assert.deepEqual(page.errors, []);
});

test('rows inserted and deleted near the top of a large styled sheet: the rows after a jump move with them', async () => {
  const page = await openSheet(env, { file: 'striped.xlsx', viewport: { width: 1000, height: 700 }, startEditing: true });
  const splice = (kind, r1, r2 = r1) => page.evaluate(({ k, a, b }) => {
    const v = window.sheetTest.viewer.view;
    v.moveTo(a, 1);
    if (b !== a) v.moveTo(b, 1, true);
    v.spliceStructure(k);
  }, { k: kind, a: r1, b: r2 });
  await jump(page, 0.001);
  await splice('ins-row', 3);
  await checkWindow(page, 'a row inserted at 3', (r) => (r < 3 ? r : r === 3 ? 0 : r - 1));
  await jump(page, 0.6);
  await checkWindow(page, 'a row inserted at 3, then a jump', (r) => r - 1);
  await jump(page, 0);
  await checkWindow(page, 'a row inserted at 3, back at the top', (r) => (r < 3 ? r : r === 3 ? 0 : r - 1));
  await splice('del-row', 2, 5);
  await checkWindow(page, 'rows 2 to 5 deleted', (r) => (r < 2 ? r : r + 3));
  await jump(page, 0.45);
  await checkWindow(page, 'rows 2 to 5 deleted, then a jump', (r) => r + 3);
  await page.evaluate(() => window.sheetTest.viewer.view.undo());
  await checkWindow(page, 'the deletion undone', (r) => (r < 3 ? r : r === 3 ? 0 : r - 1));
  await page.evaluate(() => window.sheetTest.viewer.view.undo());
  await jump(page, 0.8);
  await checkWindow(page, 'both undone, then a jump');
  assert.deepEqual(page.errors, []);
});
