// The spreadsheet's formatting toolbar, merging, autosum, row and column
// commands and sheet tabs in headless Chromium, on workbooks written by
// openpyxl; what the viewer saves is read back by openpyxl and LibreOffice.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { open, TEST_DIST } from './harness.js';
import { workbookDir } from '../node/sheet_fixtures.js';
import { openSheet, cellBox } from './sheet_page.js';

const ROOT = process.env.ORVANTILE_ROOT || resolve(import.meta.dirname, '../..');
const BOOKS = join(ROOT, 'tests/fixtures/structure_books.py');

// Reads an XLSX file with openpyxl: per sheet, every cell's value (formulas
// as written), bold, font name and size, fill and horizontal alignment, and
// the merged ranges.
const READ_BACK = `
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {'sheets': wb.sheetnames}
for ws in wb.worksheets:
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is None and not c.font.b and not c.has_style:
                continue
            fill = c.fill.fgColor.rgb if c.fill and c.fill.fill_type == 'solid' else None
            cells[c.coordinate] = {'v': c.value if isinstance(c.value, (int, float, str, bool)) or c.value is None else str(c.value),
                'b': bool(c.font.b), 'font': c.font.name, 'size': c.font.sz, 'fill': fill,
                'h': c.alignment.horizontal, 'fmt': c.number_format}
    out[ws.title] = {'cells': cells, 'merged': sorted(str(r) for r in ws.merged_cells.ranges)}
print(json.dumps(out))
`;

let d;
let env;

before(async () => {
  d = workbookDir();
  const routes = {};
  for (const kind of ['styled', 'refs']) {
    const path = join(d.dir, `${kind}.xlsx`);
    execFileSync('/usr/bin/python3', [BOOKS, kind, path], { stdio: ['ignore', 'ignore', 'pipe'] });
    routes[`/f/${kind}.xlsx`] = { body: readFileSync(path) };
  }
  env = await open(TEST_DIST, routes);
});

after(async () => {
  await env?.close();
  d?.close();
});

const openBook = (name, extra = {}) => openSheet(env, { file: name, startEditing: true, ...extra });

const tool = (page, act) => page.click(`.sheet-toolbar button[data-act="${act}"]`);
/** Selects from (r1, c1) to (r2, c2) with the mouse: a click, then a Shift+click. */
async function select(page, r1, c1, r2 = r1, c2 = c1) {
  await cellBox(page, r1, c1).click();
  if (r2 !== r1 || c2 !== c1) await cellBox(page, r2, c2).click({ modifiers: ['Shift'] });
}
/** Sets the selection directly (for selections larger than the screen). */
const setSel = (page, sel) => page.evaluate((s) => {
  const v = window.sheetTest.viewer.view;
  v.sel = { r: s.r1, c: s.c1, ...s };
  v.applySel();
}, sel);
const typeInto = (page, entries) => page.evaluate((e) => window.sheetTest.viewer.view.setCells(e), entries);
const model = (page, fn, arg) => page.evaluate(`(${fn})(window.sheetTest.viewer.view, ${JSON.stringify(arg ?? null)})`);
const text = (page, r, c) => cellBox(page, r, c).textContent();
const toasts = (page) => page.evaluate(() => window.sheetTest.calls.toasts.map((t) => t.message));
const undoDepth = (page) => page.evaluate(() => window.sheetTest.viewer.view.undoStack.length);

/** The viewer's XLSX, read back by openpyxl. */
async function savedBook(page, name) {
  const bytes = await page.evaluate(async () => Array.from(await window.sheetTest.viewer.exportAs('xlsx')));
  const path = join(d.dir, name);
  writeFileSync(path, Buffer.from(bytes));
  return { path, book: JSON.parse(execFileSync('/usr/bin/python3', ['-c', READ_BACK, path], { encoding: 'utf8' })) };
}

test('the toolbar: every control with its key, title and face; hidden outside edit mode', async () => {
  const page = await openBook('styled.xlsx', { startEditing: false });
  assert.equal(await page.locator('.sheet-toolbar').isHidden(), true);
  await page.evaluate(() => window.sheetTest.viewer.setEditing(true));
  assert.equal(await page.locator('.sheet-toolbar').isVisible(), true);
  const controls = await page.evaluate(() => [...document.querySelector('.sheet-toolbar').children].map((n) => {
    if (n.classList.contains('sep')) return 'sep';
    if (n.tagName === 'SELECT') return `${n.dataset.sel}|${n.title}|${[...n.options].map((o) => `${o.value}=${o.text}`).join(',')}`;
    if (n.tagName === 'LABEL') { const i = n.querySelector('input'); return `${i.dataset.color}|${n.title}|${i.value}|${n.className}`; }
    return `${n.dataset.act}|${n.title}|${n.textContent}`;
  }));
  assert.deepEqual(controls, [
    'undo|復原 (Ctrl+Z)|↶', 'redo|重做 (Ctrl+Y)|↷', 'sep',
    'size|字級|=字級,9=9,10=10,11=11,12=12,14=14,16=16,18=18,20=20,24=24',
    'bold|粗體 (Ctrl+B)|B', 'italic|斜體 (Ctrl+I)|I', 'underline|底線 (Ctrl+U)|U',
    'fg|文字色彩|#dc2626|color', 'bg|儲存格底色|#fef08a|color', 'clear-bg|清除底色|⊘', 'sep',
    'align-left|靠左|⯇', 'align-center|置中|≡', 'align-right|靠右|⯈', 'wrap|自動換行|↵ 換行', 'sep',
    'border-all|所有框線|田 框線', 'border-none|清除框線|□ 無框', 'merge|合併 / 取消合併儲存格|⊞ 合併', 'sep',
    'numfmt|數值格式|=數值格式,General=通用格式,#,##0=千分位 (#,##0),#,##0.00=小數兩位 (#,##0.00),0.00%=百分比 (0.00%),"NT$"#,##0=新台幣 (NT$#,##0),yyyy/mm/dd=日期 (yyyy/mm/dd)',
    'autosum|自動加總 (SUM)|Σ 加總', 'sep',
    'ins-row|在上方插入一列|＋列', 'del-row|刪除選取列|－列', 'ins-col|在左側插入一欄|＋欄', 'del-col|刪除選取欄|－欄',
  ]);
  assert.deepEqual(page.errors, []);
});

test('bold follows the active cell, changes only the selected cells, and undo gives back the whole style', async () => {
  const page = await openBook('styled.xlsx');
  const bold = (r, c) => model(page, (v, [r, c]) => !!(v.ws().findCell(r, c)?.style?.font?.bold), [r, c]);
  await select(page, 1, 1);
  await tool(page, 'bold');
  assert.deepEqual([await bold(1, 1), await bold(2, 1), await bold(3, 1)], [true, false, false], 'A2 and A3 shared the style of A1 in the file');
  assert.equal(await page.locator('.sheet-toolbar button[data-act="bold"]').getAttribute('class'), 'on');
  assert.equal(await cellBox(page, 1, 1).evaluate((e) => getComputedStyle(e).fontWeight), '700');
  assert.equal(await cellBox(page, 2, 1).evaluate((e) => getComputedStyle(e).fontWeight), '400');

  // A1 bold and A2 not: with A1 active both go plain, with A2 active both go bold
  await select(page, 1, 1, 2, 1);
  await tool(page, 'bold');
  assert.deepEqual([await bold(1, 1), await bold(2, 1)], [false, false]);
  await tool(page, 'undo');
  await select(page, 2, 1, 1, 1);
  await tool(page, 'bold');
  assert.deepEqual([await bold(1, 1), await bold(2, 1)], [true, true]);
  assert.equal(await page.locator('.sheet-toolbar button[data-act="bold"]').getAttribute('class'), 'on');

  const { book } = await savedBook(page, 'bold.xlsx');
  const cells = book.S.cells;
  assert.deepEqual([cells.A1.b, cells.A2.b, cells.A3.b], [true, true, false]);
  for (const a of ['A1', 'A2', 'A3']) assert.deepEqual([cells[a].font, cells[a].size, cells[a].fill], ['Arial', 12, 'FFDDEEFF'], `${a} keeps its font and fill`);

  await tool(page, 'undo');
  await tool(page, 'undo');
  const a1 = await model(page, (v) => v.ws().findCell(1, 1).style);
  assert.deepEqual([a1.font.bold, a1.font.name, a1.font.size, a1.fill.fgColor.argb], [undefined, 'Arial', 12, 'FFDDEEFF']);
  // the keyboard toggles too, and the pressed state follows the selection
  await select(page, 3, 1);
  await page.keyboard.press('Control+b');
  assert.equal(await bold(3, 1), true);
  await select(page, 2, 1);
  assert.equal(await page.locator('.sheet-toolbar button[data-act="bold"]').getAttribute('class'), '');
  assert.deepEqual(page.errors, []);
});

test('style limits: 100 × 100 cells in one entry, 100 × 101 refused, hidden columns untouched', async () => {
  const page = await openBook(null);
  // a grid wide enough for the selection
  await typeInto(page, [{ r: 1, c: 110, text: 'far' }]);
  await model(page, (v) => v.renderSheet());
  await setSel(page, { r1: 1, c1: 1, r2: 100, c2: 100 });
  const depth = await undoDepth(page);
  await tool(page, 'italic');
  assert.equal(await undoDepth(page), depth + 1);
  assert.equal(await model(page, (v) => v.ws().findCell(100, 100).style.font.italic), true);
  await setSel(page, { r1: 1, c1: 1, r2: 100, c2: 101 });
  await tool(page, 'underline');
  assert.equal(await undoDepth(page), depth + 1, 'no entry');
  assert.deepEqual((await toasts(page)).slice(-1), ['選取範圍過大，請縮小選取範圍再套用格式']);
  assert.equal(await model(page, (v) => !!v.ws().findCell(1, 1).style.font.underline), false);

  await model(page, (v) => { v.ws().getColumn(3).hidden = true; v.renderSheet(); });
  await setSel(page, { r1: 1, c1: 2, r2: 2, c2: 4 });
  await tool(page, 'align-center');
  const h = await model(page, (v) => [2, 3, 4].map((c) => v.ws().findCell(1, c).style.alignment?.horizontal ?? null));
  assert.deepEqual(h, ['center', null, 'center']);
  assert.equal(await page.locator('.sheet-toolbar button[data-act="align-center"]').getAttribute('class'), 'on');
  await setSel(page, { r1: 5, c1: 5 });
  assert.equal(await page.locator('.sheet-toolbar button[data-act="align-center"]').getAttribute('class'), '');
  assert.deepEqual(page.errors, []);
});

test('number formats, sizes and colours from the toolbar', async () => {
  const page = await openBook(null);
  await typeInto(page, [{ r: 1, c: 1, text: '1234.5' }, { r: 2, c: 1, text: '0.256' }]);
  await select(page, 1, 1, 2, 1);
  const depth = await undoDepth(page);
  await page.selectOption('.sheet-toolbar select[data-sel="numfmt"]', '#,##0.00');
  assert.deepEqual([await text(page, 1, 1), await text(page, 2, 1)], ['1,234.50', '0.26']);
  assert.equal(await page.inputValue('.sheet-toolbar select[data-sel="numfmt"]'), '');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'grid-scroll');
  await page.selectOption('.sheet-toolbar select[data-sel="numfmt"]', '#,##0.00');
  assert.equal(await undoDepth(page), depth + 2, 'the same format again is another entry');
  await page.selectOption('.sheet-toolbar select[data-sel="numfmt"]', '"NT$"#,##0');
  assert.equal(await text(page, 1, 1), 'NT$1,235');
  await page.selectOption('.sheet-toolbar select[data-sel="size"]', '18');
  assert.equal(await model(page, (v) => v.ws().findCell(2, 1).style.font.size), 18);
  assert.equal(await page.inputValue('.sheet-toolbar select[data-sel="size"]'), '');

  // each colour the picker reports is one entry
  const before = await undoDepth(page);
  await page.evaluate(() => {
    const input = document.querySelector('.sheet-toolbar input[data-color="bg"]');
    for (const value of ['#112233', '#445566', '#a1b2c3']) {
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
    const fg = document.querySelector('.sheet-toolbar input[data-color="fg"]');
    fg.value = '#00ff00';
    fg.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.equal(await undoDepth(page), before + 4);
  assert.deepEqual(await model(page, (v) => [v.ws().findCell(1, 1).style.fill, v.ws().findCell(1, 1).style.font.color]),
    [{ type: 'pattern', pattern: 'solid', fgColor: { argb: 'FFA1B2C3' } }, { argb: 'FF00FF00' }]);
  await tool(page, 'clear-bg');
  assert.deepEqual(await model(page, (v) => v.ws().findCell(2, 1).style.fill), { type: 'pattern', pattern: 'none' });
  await tool(page, 'border-all');
  assert.deepEqual(await model(page, (v) => v.ws().findCell(1, 1).style.border.left), { style: 'thin', color: { argb: 'FF000000' } });
  await tool(page, 'border-none');
  assert.deepEqual(await model(page, (v) => v.ws().findCell(1, 1).style.border), {});
  assert.deepEqual(page.errors, []);
});

test('merge asks before dropping values, unmerges what a selection touches, and both undo', async () => {
  const page = await openBook(null);
  await typeInto(page, [{ r: 1, c: 1, text: 'keep' }, { r: 2, c: 2, text: 'lost' }]);
  await select(page, 1, 1, 2, 2);
  await tool(page, 'merge');
  await page.waitForSelector('.modal');
  assert.match(await page.textContent('.modal-body'), /1 個儲存格的內容會被清除/);
  await page.click('.modal-foot .btn:has-text("取消")');
  assert.equal(await model(page, (v) => Object.keys(v.ws()._merges).length), 0, 'cancelled');

  await tool(page, 'merge');
  await page.click('.modal-foot .btn.primary');
  await page.waitForFunction(() => document.querySelector('table.grid td[data-r="1"][data-c="1"]').colSpan === 2);
  assert.deepEqual(await cellBox(page, 1, 1).evaluate((e) => [e.colSpan, e.rowSpan, e.textContent]), [2, 2, 'keep']);
  assert.equal(await page.locator('table.grid td[data-r="2"][data-c="2"]').count(), 0);
  assert.equal(await model(page, (v) => v.ws().findCell(2, 2).value), 'keep', 'a covered cell reads the anchor');
  assert.equal(await page.evaluate(() => document.querySelector('.grid-scroll').scrollTop), 0);

  await page.keyboard.press('Control+z');
  assert.equal(await model(page, (v) => Object.keys(v.ws()._merges).length), 0);
  assert.equal(await text(page, 2, 2), 'lost');
  await page.keyboard.press('Control+y');
  assert.deepEqual(await cellBox(page, 1, 1).evaluate((e) => [e.colSpan, e.rowSpan]), [2, 2]);

  let { book } = await savedBook(page, 'merged.xlsx');
  assert.deepEqual(book['工作表1'].merged, ['A1:B2']);
  assert.equal(book['工作表1'].cells.A1.v, 'keep');

  // a selection overlapping the range unmerges it and merges nothing
  await select(page, 2, 3, 3, 3);
  await page.keyboard.press('Shift+ArrowLeft');
  await tool(page, 'merge');
  assert.equal(await model(page, (v) => Object.keys(v.ws()._merges).length), 0);
  assert.deepEqual(await cellBox(page, 1, 1).evaluate((e) => [e.colSpan, e.rowSpan]), [1, 1]);
  assert.equal(await text(page, 2, 2), '', 'the formerly covered cell is empty');
  await page.keyboard.press('Control+z');
  assert.deepEqual(await cellBox(page, 1, 1).evaluate((e) => [e.colSpan, e.rowSpan]), [2, 2]);
  // merge on any cell of a range unmerges it; on a single plain cell, the toast
  await cellBox(page, 1, 1).click();
  await tool(page, 'merge');
  assert.equal(await model(page, (v) => Object.keys(v.ws()._merges).length), 0);
  await select(page, 5, 5);
  await tool(page, 'merge');
  assert.deepEqual((await toasts(page)).slice(-1), ['請先拖曳選取多個儲存格再合併']);
  // merging empty cells asks nothing
  await select(page, 6, 1, 6, 3);
  await tool(page, 'merge');
  assert.equal(await page.locator('.modal').count(), 0);
  ({ book } = await savedBook(page, 'merged2.xlsx'));
  assert.deepEqual(book['工作表1'].merged, ['A6:C6']);
  assert.deepEqual(page.errors, []);
});

test('autosum: the numbers above, else those to the left, else an editor with =SUM()', async () => {
  const cases = [
    // inputs, active cell, expected formula (or the editor's text)
    [[[1, 1, '1'], [2, 1, '2'], [3, 1, '3']], [4, 1], '=SUM(A1:A3)'],
    [[[1, 1, '1'], [2, 1, 'x'], [3, 1, '3']], [4, 1], '=SUM(A3:A3)'],
    [[[5, 2, '4'], [5, 3, '5']], [5, 4], '=SUM(B5:C5)'],
    [[[1, 1, '2024/1/5'], [2, 1, '7']], [3, 1], '=SUM(A1:A2)'],
    [[[1, 3, 'text']], [2, 3], 'editor =SUM()'],
  ];
  for (const [inputs, [r, c], want] of cases) {
    const page = await openBook(null);
    await typeInto(page, inputs.map(([rr, cc, t]) => ({ r: rr, c: cc, text: t })));
    await select(page, r, c);
    await tool(page, 'autosum');
    if (want.startsWith('editor')) {
      const ed = await page.evaluate(() => {
        const e = document.querySelector('.cell-editor');
        return e && [e.value, e.selectionStart, document.activeElement === e];
      });
      assert.deepEqual(ed, ['=SUM()', 6, true]);
    } else {
      assert.equal(await model(page, (v, [rr, cc]) => `=${v.ws().findCell(rr, cc).formula}`, [r, c]), want);
      assert.notEqual(await text(page, r, c), '', 'calculated at once');
    }
    await page.close();
  }
});

test('rows and columns: inserted and deleted with the formulas moved, undone and redone, saved for LibreOffice', async () => {
  const page = await openBook('refs.xlsx');
  // a typed entry first: it must still undo after the structure edits are undone
  await typeInto(page, [{ r: 1, c: 7, text: 'typed' }]);
  await select(page, 3, 2, 5, 4);
  await tool(page, 'ins-row');
  assert.deepEqual(await model(page, (v) => [v.ws().findCell(3, 1)?.value ?? null, v.ws().findCell(4, 1).value, v.ws().findCell(33, 5).formula]), [null, 3, 'A11']);
  assert.equal(await text(page, 4, 1), '3');
  assert.equal(await page.evaluate(() => document.querySelector('.fb-addr').value), 'B3');
  const { path, book } = await savedBook(page, 'inserted.xlsx');
  assert.equal(book.S.cells.E33.v, '=A11');
  assert.equal(book.S.cells.E23.v, '=SUM(A1:A11)');
  assert.equal(book['Other Sheet'].cells.A3.v, '=SUM(S!A1:A11)');
  assert.deepEqual(book.S.merged, ['B13:C14']);
  // LibreOffice reads the totals of what we saved as before the edit
  const [lo] = await d.libreOffice('csv', [path], () => 'inserted.csv');
  const rows = readFileSync(lo, 'utf8').split(/\r?\n/);
  assert.equal(rows[22].split(',')[4], '55', 'S!E23 is still the sum of the ten numbers');

  await select(page, 3, 2, 5, 4);
  await tool(page, 'del-row');
  assert.deepEqual(await model(page, (v) => [v.ws().findCell(3, 1).value, v.ws().findCell(30, 5).formula]), [5, 'A8']);

  // a column header selects the used rows of a column: no choice of rows to delete
  await page.click('table.grid th.ch[data-c="2"]');
  const before = await model(page, (v) => v.ws().rowCount);
  await tool(page, 'del-row');
  assert.equal(await model(page, (v) => v.ws().rowCount), before);
  assert.deepEqual((await toasts(page)).slice(-1), ['已選取整欄：要刪除列，請先選取那些列']);
  await tool(page, 'del-col');
  assert.deepEqual(await model(page, (v) => [v.ws().findCell(1, 2).value, v.ws().findCell(35, 4).formula]), [100, 'SUM(B1:B1)']);

  for (let i = 0; i < 3; i += 1) await page.keyboard.press('Control+z');
  assert.deepEqual(await model(page, (v) => [v.ws().findCell(3, 1).value, v.ws().findCell(32, 5).formula, v.ws().findCell(1, 2).value]), [3, 'A10', 10]);
  await page.keyboard.press('Control+z');
  assert.equal(await model(page, (v) => v.ws().findCell(1, 7)?.value ?? null), null, 'the typed entry undone last');
  await page.keyboard.press('Control+y');
  await page.keyboard.press('Control+y');
  assert.equal(await model(page, (v) => v.ws().findCell(33, 5).formula), 'A11', 'redo inserts the row again');
  assert.deepEqual(page.errors, []);
});

test('a workbook without formulas: a typed formula moves with rows, and so does one deleted and undone', async () => {
  const page = await openSheet(env, { startEditing: true });
  await typeInto(page, [{ r: 1, c: 1, text: '5' }, { r: 2, c: 1, text: 'x' }]);
  await setSel(page, { r1: 1, c1: 1, r2: 1, c2: 1 });
  await tool(page, 'ins-row');
  assert.equal(await model(page, (v) => v.mayHaveFormulas()), false);
  await typeInto(page, [{ r: 4, c: 2, text: '=A2*2' }]);
  await setSel(page, { r1: 1, c1: 1, r2: 1, c2: 1 });
  await tool(page, 'ins-row');
  assert.deepEqual(await model(page, (v) => [v.ws().findCell(5, 2).formula, v.ws().findCell(3, 1).value]), ['A3*2', 5]);
  assert.equal(await text(page, 5, 2), '10');
  await setSel(page, { r1: 5, c1: 1, r2: 5, c2: 1 });
  await tool(page, 'del-row');
  assert.equal(await model(page, (v) => v.ws().findCell(5, 2)?.value ?? null), null);
  await page.focus('.grid-scroll');
  await page.keyboard.press('Control+z');
  await setSel(page, { r1: 1, c1: 1, r2: 1, c2: 1 });
  await tool(page, 'ins-row');
  assert.equal(await model(page, (v) => v.ws().findCell(6, 2).formula), 'A4*2');
  await typeInto(page, [{ r: 4, c: 1, text: '7' }]);
  assert.equal(await text(page, 6, 2), '14');
  assert.deepEqual(page.errors, []);
});

test('sheet tabs: rename rules, formulas follow a rename, delete with undo, new sheet names', async () => {
  const page = await openBook('styled.xlsx');
  const tabs = () => page.evaluate(() => [...document.querySelectorAll('.sheet-tabs .tab:not(.add)')].map((b) => b.textContent));
  async function dialog(i) {
    await page.dblclick(`.sheet-tabs .tab[data-i="${i}"]`);
    await page.waitForSelector('#sh-name');
    assert.equal(await page.textContent('.modal-title'), '工作表設定');
    assert.equal(await page.textContent('.modal-body label'), '工作表名稱');
  }
  async function rename(i, name) {
    await dialog(i);
    await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'sh-name');
    assert.deepEqual(await page.evaluate(() => { const f = document.activeElement; return [f.selectionStart, f.selectionEnd === f.value.length]; }), [0, true]);
    await page.fill('#sh-name', name);
    await page.click('.modal-foot .btn.primary');
    await page.waitForSelector('.modal', { state: 'detached' });
  }
  const cases = [
    // typed, expected tabs, expected last toast (or none)
    ['a:b/c', ['a_b_c', 'Second'], null],
    ['x'.repeat(40), ['x'.repeat(31), 'Second'], null],
    ['SECOND', ['x'.repeat(31), 'Second'], '已有同名工作表'],
    ["'quoted", ['x'.repeat(31), 'Second'], null],
    ['Sales [2024]', ['Sales _2024_', 'Second'], null],
  ];
  for (const [typed, want, toast] of cases) {
    const count = (await toasts(page)).length;
    await rename(0, typed);
    assert.deepEqual(await tabs(), want, typed);
    const shown = (await toasts(page)).slice(count);
    assert.deepEqual(shown, toast ? [toast] : [], typed);
  }
  assert.equal(await page.evaluate(() => window.sheetTest.viewer.info()), '工作表「Sales _2024_」');
  assert.equal(await model(page, (v) => v.sheetByName('Second').getCell(1, 1).formula), "'Sales _2024_'!A1*2");

  // delete: offered while two sheets show; the formulas that read it break, undo brings all back
  await dialog(0);
  await page.click('.modal-foot .btn.danger');
  assert.deepEqual(await tabs(), ['Second']);
  assert.equal(await model(page, (v) => v.sheetByName('Second').getCell(1, 1).formula), '#REF!*2');
  assert.equal(await text(page, 1, 1), '#REF!');
  await dialog(0);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.modal-foot .btn')].map((b) => b.textContent)), ['取消', '儲存名稱']);
  await page.keyboard.press('Escape');
  await page.locator('.grid-scroll').focus();
  await page.keyboard.press('Control+z');
  assert.deepEqual(await tabs(), ['Sales _2024_', 'Second']);
  assert.equal(await model(page, (v) => v.sheetByName('Second').getCell(1, 1).formula), "'Sales _2024_'!A1*2");
  assert.equal(await model(page, (v) => Number(v.sheetByName('Second').getCell(1, 1).result)), 2);

  // new sheets: the count plus one, past names taken
  await page.click('.sheet-tabs .tab.add');
  assert.deepEqual(await tabs(), ['Sales _2024_', 'Second', '工作表3']);
  assert.equal(await page.evaluate(() => window.sheetTest.viewer.info()), '工作表「工作表3」');
  await rename(1, '工作表4');
  await page.click('.sheet-tabs .tab[data-i="0"]');
  await page.click('.sheet-tabs .tab.add');
  assert.deepEqual(await tabs(), ['Sales _2024_', '工作表4', '工作表3', '工作表5']);
  // deleting the last tab shows the one before it
  await dialog(3);
  await page.click('.modal-foot .btn.danger');
  assert.equal(await page.evaluate(() => window.sheetTest.viewer.info()), '工作表「工作表3」');
  const { book } = await savedBook(page, 'tabs.xlsx');
  assert.deepEqual(book.sheets, ['Sales _2024_', '工作表4', '工作表3']);
  assert.equal(book['工作表4'].cells.A1.v, "='Sales _2024_'!A1*2");
  assert.deepEqual(page.errors, []);
});

test('a new workbook adds 工作表2 first', async () => {
  const page = await openBook(null);
  await page.click('.sheet-tabs .tab.add');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.sheet-tabs .tab:not(.add)')].map((b) => b.textContent)), ['工作表1', '工作表2']);
});
