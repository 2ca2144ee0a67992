// Editing the grid in headless Chromium: typing, the cell editor and the
// formula bar, undo and redo, the clipboard and the edit keys, on workbooks
// written by openpyxl and LibreOffice; saved workbooks are read back by
// openpyxl and recalculated by LibreOffice.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { open, TEST_DIST } from './harness.js';
import { workbookDir, sameText } from '../node/sheet_fixtures.js';
import { openSheet, cellBox } from './sheet_page.js';

let d;
let env;
let editedShown; // LibreOffice's CSV of the functions table with the edited inputs

before(async () => {
  d = workbookDir();
  const [functions] = await d.libreOffice('xlsx', [d.make('functions', 'functions_src.xlsx')], () => 'functions.xlsx');
  const [loEdited] = await d.libreOffice('xlsx', [d.make('functions', 'edited_src.xlsx', 'edited')], () => 'lo_edited.xlsx');
  editedShown = (await d.csvSheets([loEdited])).get(loEdited);
  const routes = {};
  const serveFile = (name, path) => { routes[`/f/${name}`] = { body: readFileSync(path) }; };
  serveFile('editing.xlsx', d.make('editing', 'editing.xlsx'));
  serveFile('functions.xlsx', functions);
  serveFile('rows1000.xlsx', d.make('big', 'rows1000.xlsx', 1000, 4));
  env = await open(TEST_DIST, routes);
});

after(async () => {
  await env?.close();
  d?.close();
});

const openBook = (name, { startEditing = true, viewport } = {}) => openSheet(env, { file: name, startEditing, viewport });

const addr = (page) => page.evaluate(() => document.querySelector('.fb-addr').value);
const shown = (page, r, c) => cellBox(page, r, c).textContent();
const toasts = (page) => page.evaluate(() => window.sheetTest.calls.toasts.map((t) => t.message));
const stacks = (page) => page.evaluate(() => {
  const v = window.sheetTest.viewer.view;
  return [v.undoStack.length, v.redoStack.length];
});
/** The model's value, number format and editor text of a cell on the shown sheet. */
const model = (page, r, c) => page.evaluate(([row, col]) => {
  const v = window.sheetTest.viewer.view;
  const cell = v.ws().findCell(row, col);
  const value = cell ? cell.value : null;
  return { value: value instanceof Date ? value.toISOString() : value, numFmt: cell ? cell.numFmt ?? null : null, editor: !!v.editor };
}, [r, c]);

/** Moves the active cell with the grid's own method (cells out of view included) and focuses the grid. */
async function select(page, r, c, r2, c2) {
  await page.evaluate(([a, b, e, f]) => {
    const v = window.sheetTest.viewer.view;
    v.moveTo(a, b);
    if (e) v.moveTo(e, f, true);
    v.scroller.focus();
  }, [r, c, r2, c2]);
}

async function typeInto(page, r, c, text, key = 'Enter') {
  await select(page, r, c);
  await page.keyboard.type(text);
  if (key) await page.keyboard.press(key);
}

/** The workbook as saved, read back by openpyxl: per address value, number format, font and fill. */
async function savedCells(page, sheet, addresses, { dataOnly = false } = {}) {
  const b64 = await page.evaluate(async () => {
    const bytes = await window.sheetTest.viewer.exportAs('xlsx');
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(s);
  });
  const path = join(d.dir, `saved-${Math.random().toString(36).slice(2)}.xlsx`);
  writeFileSync(path, Buffer.from(b64, 'base64'));
  const code = `
import json, sys, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], data_only=sys.argv[2] == '1')
ws = wb[sys.argv[3]]
out = {}
for a in sys.argv[4:]:
    c = ws[a]
    v = c.value
    if isinstance(v, (datetime.date, datetime.datetime)): v = v.isoformat()
    fill = c.fill.fgColor.rgb if c.fill and c.fill.fill_type == 'solid' else None
    out[a] = {'value': v, 'numFmt': c.number_format, 'bold': bool(c.font.b), 'italic': bool(c.font.i), 'fill': fill}
print(json.dumps(out))
`;
  const out = execFileSync('/usr/bin/python3', ['-c', code, path, dataOnly ? '1' : '0', sheet, ...addresses], { encoding: 'utf8' });
  return { path, cells: JSON.parse(out) };
}

test('typing into cells: read like typed input, existing formats win, styles stay, formulas shown at once, saved as typed', async () => {
  const page = await openBook('editing.xlsx');
  // address, row, col, typed, shown, saved value, saved number format
  const cases = [
    ['G1', 1, 7, '1,234', '1,234', 1234, '#,##0'],
    ['E2', 2, 5, '1,234', '1234.00', 1234, '0.00'],
    ['G2', 2, 7, '007', '007', '007', 'General'],
    ['G3', 3, 7, '2024/2/30', '2024/2/30', '2024/2/30', 'General'],
    ['G4', 4, 7, '=A1*2', '2', '=A1*2', 'General'],
    ['G5', 5, 7, '50%', '50%', 0.5, '0%'],
    ['G6', 6, 7, 'true', 'TRUE', true, 'General'],
    ['G7', 7, 7, '2024-03-05', '2024/3/5', '2024-03-05T00:00:00', 'yyyy/m/d'],
    ['E3', 3, 5, 'bold cell', 'bold cell', 'bold cell', 'General'],
    ['F2', 2, 6, 'x', 'x', 'x', 'General'],
  ];
  for (const [a, r, c, typed, want] of cases) {
    await typeInto(page, r, c, typed);
    assert.equal(await shown(page, r, c), want, `${a} ← ${typed}`);
    assert.equal(await addr(page), `${a[0]}${r + 1}`, 'Enter moves down');
  }
  // an input read by a formula: its result is repainted at once
  assert.equal(await shown(page, 1, 3), '16');
  await typeInto(page, 1, 1, '5');
  assert.equal(await shown(page, 1, 3), '20');
  assert.deepEqual(await stacks(page), [cases.length + 1, 0], 'one undo entry per typed cell');

  const { cells } = await savedCells(page, 'Edit', [...cases.map((x) => x[0]), 'C1', 'F3']);
  for (const [a, , , typed, , value, numFmt] of cases) {
    assert.deepEqual([cells[a].value, cells[a].numFmt], [value, numFmt], `${a} ← ${typed} as saved`);
  }
  assert.deepEqual([cells.E3.bold, cells.E3.fill], [true, 'FFFFFF00'], 'typing keeps the cell style');
  assert.deepEqual([cells.F2.italic, cells.F3.italic, cells.F3.value], [true, true, null]);
  assert.equal(cells.C1.value, '=SUM(A1:A3)+B1');
  const { cells: results } = await savedCells(page, 'Edit', ['C1', 'G4'], { dataOnly: true });
  assert.deepEqual([results.C1.value, results.G4.value], [20, 10], 'results saved with the formulas');
  assert.deepEqual(page.errors, []);
});

test('the cell editor and the formula bar: keys that commit, move or cancel', async () => {
  const page = await openBook('editing.xlsx');
  const at = async () => [await addr(page), (await model(page, 1, 1)).editor];
  // Escape leaves the cell as it was
  await typeInto(page, 10, 7, 'abc', 'Escape');
  assert.deepEqual(await at(), ['G10', false]);
  assert.equal((await model(page, 10, 7)).value, null);
  assert.deepEqual(await stacks(page), [0, 0]);
  // key, start, final active cell
  const moves = [
    ['Enter', [11, 7], 'G12'],
    ['Shift+Enter', [13, 7], 'G12'],
    ['Tab', [12, 3], 'E12'], // D is hidden
    ['Shift+Tab', [13, 5], 'C13'],
  ];
  for (const [key, [r, c], want] of moves) {
    await typeInto(page, r, c, 'v', key);
    assert.deepEqual(await at(), [want, false], key);
    assert.equal((await model(page, r, c)).value, 'v', `${key} commits`);
  }
  // Alt+Enter: a line break at the caret; the editor shows the typed text in the formula bar as it goes
  await typeInto(page, 14, 7, 'x', null);
  await page.keyboard.press('Alt+Enter');
  await page.keyboard.type('y');
  assert.equal(await page.evaluate(() => document.querySelector('.cell-editor').value), 'x\ny');
  assert.equal(await page.evaluate(() => document.querySelector('.fb-input').value), 'xy', 'the one-line formula bar follows');
  await page.keyboard.press('Enter');
  assert.equal((await model(page, 14, 7)).value, 'x\ny');
  // a press on another cell commits
  await typeInto(page, 15, 7, 'z', null);
  await cellBox(page, 20, 1).click();
  assert.deepEqual(await at(), ['A20', false]);
  assert.equal((await model(page, 15, 7)).value, 'z');
  // F2 and Enter with the text unchanged make no entry
  const before = await stacks(page);
  await select(page, 1, 2);
  await page.keyboard.press('F2');
  assert.equal(await page.evaluate(() => document.querySelector('.cell-editor').value), '10');
  await page.keyboard.press('Enter');
  assert.deepEqual(await stacks(page), before);
  // the editor sits over its cell, in the edit ring's colour
  await select(page, 2, 2);
  await page.keyboard.press('F2');
  const look = await page.evaluate(() => {
    const ed = document.querySelector('.cell-editor').getBoundingClientRect();
    const td = document.querySelector('table.grid td[data-r="2"][data-c="2"]').getBoundingClientRect();
    const cs = getComputedStyle(document.querySelector('.cell-editor'));
    return { dx: Math.round(ed.left - td.left), dy: Math.round(ed.top - td.top), wide: ed.width >= td.width - 1, border: cs.borderTopWidth, pos: cs.position };
  });
  assert.deepEqual(look, { dx: 0, dy: 0, wide: true, border: '2px', pos: 'absolute' });
  await page.keyboard.press('Escape');
  // the formula bar: Enter writes the active cell and moves down; Escape puts the cell's text back
  await select(page, 16, 7);
  await page.locator('.fb-input').fill('42');
  await page.locator('.fb-input').press('Enter');
  assert.equal(await addr(page), 'G17');
  assert.equal(await shown(page, 16, 7), '42');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'grid-scroll');
  await select(page, 1, 2);
  await page.locator('.fb-input').fill('zzz');
  await page.locator('.fb-input').press('Escape');
  assert.equal(await page.evaluate(() => document.querySelector('.fb-input').value), '10');
  assert.equal((await model(page, 1, 2)).value, 10);
  assert.deepEqual(page.errors, []);
});

test('view mode: typing and Delete do nothing; F2, a double click on a cell or on the formula input switch edit mode on', async () => {
  const page = await openBook('editing.xlsx', { startEditing: false });
  const mode = () => page.evaluate(() => {
    const v = window.sheetTest.viewer;
    return { editing: v.editing, readOnly: document.querySelector('.fb-input').readOnly, cls: v.view.root.classList.contains('editing'), bar: v.view.sbar.hidden, add: !!document.querySelector('.sheet-tabs .tab.add') };
  });
  assert.deepEqual(await mode(), { editing: false, readOnly: true, cls: false, bar: true, add: false });
  assert.equal(await page.evaluate(() => window.sheetTest.viewer.canEdit), true);
  await select(page, 1, 1);
  await page.keyboard.type('9');
  await page.keyboard.press('Delete');
  await page.keyboard.press('Control+z');
  assert.deepEqual(await model(page, 1, 1), { value: 1, numFmt: null, editor: false });
  await cellBox(page, 1, 2).dblclick();
  assert.deepEqual(await mode(), { editing: true, readOnly: false, cls: true, bar: false, add: true });
  assert.equal((await model(page, 1, 1)).editor, true);
  const refreshes = await page.evaluate(() => window.sheetTest.calls.refresh);
  assert.ok(refreshes > 0, 'the shell was told');
  // edit mode builds 50 rows past the used ones
  assert.ok(await page.evaluate(() => window.sheetTest.viewer.view.totalRows) >= 3 + 50);
  await page.keyboard.press('Escape');

  const second = await openBook('editing.xlsx', { startEditing: false });
  await second.locator('.fb-input').dblclick();
  assert.equal(await second.evaluate(() => [window.sheetTest.viewer.editing, document.activeElement.className].join()), 'true,fb-input');
  const third = await openBook('editing.xlsx', { startEditing: false });
  await select(third, 2, 1);
  await third.keyboard.press('F2');
  assert.equal(await third.evaluate(() => [window.sheetTest.viewer.editing, document.querySelector('.cell-editor').value].join()), 'true,2');
});

test('undo and redo: formats kept, limits, entries that follow their sheet', async () => {
  const page = await openBook('editing.xlsx');
  // undoing a typed entry empties the cell but keeps the format the entry gave it
  await typeInto(page, 1, 7, '1,234');
  await page.keyboard.press('Control+z');
  assert.deepEqual(await model(page, 1, 7), { value: null, numFmt: '#,##0', editor: false });
  assert.equal(await addr(page), 'G1', 'the undone cell is selected');
  await page.keyboard.press('Control+y');
  assert.equal(await shown(page, 1, 7), '1,234');
  await page.keyboard.press('Control+Shift+z');
  assert.deepEqual(await stacks(page), [1, 0], 'nothing left to redo');

  // Delete over five cells of which three hold values: one entry of three changes
  await select(page, 1, 1, 5, 1);
  await page.keyboard.press('Delete');
  assert.deepEqual([await shown(page, 1, 1), await shown(page, 3, 1), await shown(page, 1, 3)], ['', '', '10']);
  assert.equal(await page.evaluate(() => window.sheetTest.viewer.view.undoStack.at(-1).changes.length), 3);
  await page.keyboard.press('Control+z');
  assert.deepEqual([await shown(page, 1, 1), await shown(page, 3, 1), await shown(page, 1, 3)], ['1', '3', '16']);

  // 201 entries: 200 undos; a new entry after an undo empties redo
  const counts = await page.evaluate(() => {
    const v = window.sheetTest.viewer.view;
    v.undoStack = [];
    v.redoStack = [];
    for (let i = 1; i <= 201; i += 1) v.setCells([{ r: 30, c: 1, text: String(i) }]);
    const full = v.undoStack.length;
    let undone = 0;
    while (v.undoStack.length) { v.undo(); undone += 1; }
    const left = v.ws().findCell(30, 1).value;
    v.redo();
    v.setCells([{ r: 31, c: 1, text: 'new' }]);
    return { full, undone, left, redo: v.redoStack.length, undo: v.undoStack.length };
  });
  assert.deepEqual(counts, { full: 200, undone: 200, left: 1, redo: 0, undo: 2 });

  // an entry stays with its sheet when the sheet is renamed and another takes its old name
  const renamed = await page.evaluate(() => {
    const v = window.sheetTest.viewer.view;
    v.wsIndex = 1;
    v.renderTabs();
    v.renderSheet();
    v.setCells([{ r: 2, c: 1, text: 'typed on Other' }]);
    const other = v.ws();
    other.name = 'Renamed';
    v.wb.addWorksheet('Other').getCell('A2').value = 'newcomer';
    v.wsIndex = 0;
    v.renderTabs();
    v.renderSheet();
    v.undo();
    return { a2: other.getCell('A2').value, newcomer: v.wb.getWorksheet('Other').getCell('A2').value, shown: v.ws().name };
  });
  assert.deepEqual(renamed, { a2: null, newcomer: 'newcomer', shown: 'Renamed' });
  // an entry whose sheet was deleted is dropped, and the next one still applies
  const dropped = await page.evaluate(() => {
    const v = window.sheetTest.viewer.view;
    v.undoStack = [];
    v.wsIndex = 0;
    v.renderSheet();
    v.setCells([{ r: 5, c: 1, text: 'kept' }]);
    v.setCells([{ r: 5, c: 1, text: 'kept twice' }]);
    const doomed = v.wb.getWorksheet('Other');
    v.wsIndex = v.visibleSheets().indexOf(doomed);
    v.renderSheet();
    v.setCells([{ r: 1, c: 1, text: 'gone' }]);
    v.wb.removeWorksheet(doomed.id);
    v.wsIndex = 0;
    v.renderTabs();
    v.renderSheet();
    v.undo();
    const afterDrop = v.undoStack.length;
    v.undo();
    return { afterDrop, a5: v.ws().getCell('A5').value, redo: v.redoStack.length };
  });
  assert.deepEqual(dropped, { afterDrop: 2, a5: 'kept', redo: 1 });
  assert.deepEqual(page.errors, []);
});

test('undo of style changes and of custom entries: whole styles back, inverses on the other stack', async () => {
  const page = await openBook('editing.xlsx');
  const result = await page.evaluate(() => {
    const v = window.sheetTest.viewer.view;
    const ws = v.ws();
    const f2 = ws.getCell('F2');
    // what a style change records: value, number format and the whole style
    v.pushUndo({ sheet: ws, changes: [{ r: 2, c: 6, value: null, numFmt: f2.numFmt, style: structuredClone(f2.style) }] });
    f2.style = { ...f2.style, font: { bold: true }, numFmt: '0.0' };
    v.undo();
    const undone = { italic: !!f2.font.italic, bold: !!f2.font.bold, numFmt: f2.numFmt, shared: !!ws.getCell('F3').font.italic };
    v.redo();
    const redone = { italic: !!f2.font.italic, bold: !!f2.font.bold, numFmt: f2.numFmt };
    // a custom entry: apply answers its inverse
    const log = [];
    const entry = (name) => ({ sheet: null, apply: () => { log.push(name); return entry(name === 'undo' ? 'redo' : 'undo'); } });
    v.pushUndo(entry('undo'));
    v.undo();
    v.redo();
    v.undo();
    return { undone, redone, log, stacks: [v.undoStack.length, v.redoStack.length] };
  });
  assert.deepEqual(result, {
    undone: { italic: true, bold: false, numFmt: undefined, shared: true },
    redone: { italic: false, bold: true, numFmt: '0.0' },
    log: ['undo', 'redo', 'undo'],
    stacks: [1, 1],
  });
  // keyboard undo reaches custom entries, and stacks of both shapes keep their limit
  const limits = await page.evaluate(() => {
    const v = window.sheetTest.viewer.view;
    for (let i = 0; i < 250; i += 1) v.pushUndo(i % 2 ? { sheet: v.ws(), apply: () => null } : { sheet: v.ws(), changes: [] });
    return v.undoStack.length + v.redoStack.length;
  });
  assert.equal(limits, 200);
  assert.deepEqual(page.errors, []);
});

test('a formula the engine cannot read is refused with a message and the cell kept', async () => {
  const page = await openBook('editing.xlsx');
  for (const bad of ['=SUM(', '=A1+', '="abc', '=1+#', '=(1', '=SUM(A1:A3))']) {
    // in the cell editor: Enter keeps the editor open for mending
    await typeInto(page, 1, 1, bad);
    assert.deepEqual(await model(page, 1, 1), { value: 1, numFmt: null, editor: true }, bad);
    assert.match((await toasts(page)).at(-1), /^公式無法解讀：/, bad);
    await page.keyboard.press('Escape');
    // in the formula bar
    await select(page, 1, 1);
    await page.locator('.fb-input').fill(bad);
    await page.locator('.fb-input').press('Enter');
    assert.equal((await model(page, 1, 1)).value, 1, `${bad} in the formula bar`);
    assert.equal(await addr(page), 'A1', 'the formula bar keeps its text and place');
  }
  // leaving the editor by a press elsewhere also refuses it
  const told = (await toasts(page)).length;
  await typeInto(page, 1, 1, '=SUM(', null);
  await cellBox(page, 5, 5).click();
  assert.deepEqual(await model(page, 1, 1), { value: 1, numFmt: null, editor: false });
  assert.equal((await toasts(page)).length, told + 1);
  assert.deepEqual(await stacks(page), [0, 0]);
  // unknown functions and sheets are results, not faults of the text
  await typeInto(page, 8, 1, '=NOSUCHFN(1)');
  await typeInto(page, 9, 1, "='No sheet'!A1+1");
  assert.deepEqual([await shown(page, 8, 1), await shown(page, 9, 1)], ['#NAME?', '1']);
  assert.deepEqual(page.errors, []);
});

test('copy and cut: shown texts, quoted fields, CR LF between rows, hidden columns included', async () => {
  const page = await openBook('editing.xlsx');
  await page.evaluate(() => {
    window.copied = [];
    // after the grid's own handler: what it put on the clipboard
    window.addEventListener('copy', (e) => window.copied.push(e.clipboardData.getData('text/plain')));
    window.addEventListener('cut', (e) => window.copied.push(e.clipboardData.getData('text/plain')));
    window.sheetTest.viewer.view.setCells([{ r: 2, c: 2, text: 'a\tb' }, { r: 3, c: 2, text: 'say "hi"' }, { r: 1, c: 4, text: 'in D' }]);
  });
  const copy = async (r1, c1, r2, c2, key = 'Control+c') => {
    await select(page, r1, c1, r2, c2);
    await page.keyboard.press(key);
    return page.evaluate(() => window.copied.at(-1));
  };
  const cases = [
    [[1, 1, 3, 3], '1\t10\t16\r\n2\t"a\tb"\t\r\n3\t"say ""hi"""\t'],
    [[1, 3, 1, 5], '16\tin D\t'],
    [[1, 1, 100, 1], '1\r\n2\r\n3'],
    [[40, 1, 40, 2], '\t'],
  ];
  for (const [range, want] of cases) assert.equal(await copy(...range), want, range.join());
  // cut in edit mode empties the cells with one undo entry
  assert.equal(await copy(1, 1, 1, 2, 'Control+x'), '1\t10');
  assert.deepEqual([await shown(page, 1, 1), await shown(page, 1, 2)], ['', '']);
  // a focused formula input keeps the platform's copy
  await page.locator('.fb-input').focus();
  await page.keyboard.press('Control+c');
  assert.equal(await page.evaluate(() => window.copied.at(-1)), '');

  const viewing = await openBook('editing.xlsx', { startEditing: false });
  await viewing.evaluate(() => {
    window.copied = [];
    window.addEventListener('cut', (e) => window.copied.push(e.clipboardData.getData('text/plain')));
  });
  await select(viewing, 1, 1, 1, 2);
  await viewing.keyboard.press('Control+x');
  assert.equal(await viewing.evaluate(() => window.copied.at(-1)), '1\t10');
  assert.equal(await shown(viewing, 1, 1), '1', 'cut in view mode only copies');
  assert.deepEqual(page.errors, []);
});

/** Pastes text through a clipboard event on the focused element. */
const paste = (page, text) => page.evaluate((t) => {
  const data = new DataTransfer();
  data.setData('text/plain', t);
  const e = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
  document.activeElement.dispatchEvent(e);
  return e.defaultPrevented;
}, text);

test('paste: hidden columns skipped, quoted line breaks, one undo entry, the grid grows, limits told', async () => {
  const page = await openBook('editing.xlsx');
  await select(page, 5, 3);
  assert.equal(await paste(page, '1\t2\t3\r\n4,000\t"two\nlines"\tx\r\n'), true);
  assert.equal(await addr(page), 'C5:E6');
  const grid = [];
  for (const r of [5, 6]) grid.push(await Promise.all([3, 5, 6].map((c) => shown(page, r, c))));
  assert.deepEqual(grid, [['1', '2', '3'], ['4,000', 'two\nlines', 'x']], 'columns C, E and F: D is hidden');
  assert.equal((await model(page, 5, 4)).value, null);
  assert.deepEqual(await stacks(page), [1, 0]);
  await page.keyboard.press('Control+z');
  assert.equal(await shown(page, 6, 3), '');

  // a paste wider than the grid's columns widens the grid
  await select(page, 10, 1);
  await paste(page, Array.from({ length: 30 }, (_, i) => `w${i + 1}`).join('\t'));
  assert.equal(await shown(page, 10, 31), 'w30', 'D is hidden');
  assert.equal(await page.locator('th.ch[data-c="31"]').textContent(), 'AE');
  // past the widest grid the surplus is dropped, never piled into the last column
  await select(page, 11, 1);
  await paste(page, Array.from({ length: 1005 }, (_, i) => `f${i + 1}`).join('\t'));
  const wide = await page.evaluate(() => {
    const ws = window.sheetTest.viewer.view.ws();
    return [ws.getCell(11, 999).value, ws.getCell(11, 1000).value, ws.getCell(11, 1001).value];
  });
  assert.deepEqual(wide, ['f998', 'f999', null], 'D is hidden: 999 columns take fields');
  assert.match((await toasts(page)).at(-1), /已略過 6 個欄位/);
  // more than a million cells: refused, nothing changes
  const entries = (await stacks(page))[0];
  await select(page, 20, 1);
  const huge = Array.from({ length: 1001 }, () => '1\t'.repeat(999) + '1').join('\n');
  await paste(page, huge);
  assert.match((await toasts(page)).at(-1), /1,001,000 個儲存格，超過上限 1,000,000 個/);
  assert.equal((await stacks(page))[0], entries);
  assert.equal((await model(page, 20, 1)).value, null);
  // a million exactly is taken
  await select(page, 20, 1);
  await paste(page, Array.from({ length: 1000 }, () => '1\t'.repeat(999) + '1').join('\n'));
  assert.equal((await model(page, 1019, 1000)).value, 1);

  const viewing = await openBook('editing.xlsx', { startEditing: false });
  await select(viewing, 5, 3);
  await paste(viewing, 'x');
  assert.deepEqual(await toasts(viewing), ['請先進入編輯模式再貼上']);
  assert.equal((await model(viewing, 5, 3)).value, null);
  assert.deepEqual(page.errors, []);
});

test('keys of the grid in edit mode: page size, select all, typing, delete, font keys', async () => {
  const page = await openBook('rows1000.xlsx');
  // a scroller 600 pixels high over 20-pixel rows: a page is 28 rows
  await page.evaluate(() => {
    const s = document.querySelector('.grid-scroll');
    s.style.flex = 'none';
    s.style.height = '600px';
    s.style.height = `${600 + 600 - s.clientHeight}px`;
  });
  assert.equal(await page.evaluate(() => document.querySelector('.grid-scroll').clientHeight), 600);
  await select(page, 1, 1);
  await page.keyboard.press('PageDown');
  assert.equal(await addr(page), 'A29');
  await page.keyboard.press('Shift+PageDown');
  assert.equal(await addr(page), 'A29:A57');
  await page.keyboard.press('PageUp');
  assert.equal(await addr(page), 'A1');
  await page.keyboard.press('Control+ArrowDown');
  assert.equal(await addr(page), 'A1000');
  await page.keyboard.press('Control+a');
  assert.equal(await addr(page), 'A1:D1000');

  // a typed character opens the editor holding just that character
  await select(page, 2, 2);
  await page.keyboard.press('q');
  assert.equal(await page.evaluate(() => document.querySelector('.cell-editor').value), 'q');
  await page.keyboard.press('Escape');
  // mod+B, I, U call the toolbar's toggle in edit mode only
  const calls = await page.evaluate(async () => {
    const v = window.sheetTest.viewer.view;
    const seen = [];
    const own = v.toggleFontProp;
    v.toggleFontProp = (name) => seen.push(name);
    const press = (key, extra = {}) => {
      const e = new KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true, cancelable: true, ...extra });
      v.scroller.dispatchEvent(e);
      return e.defaultPrevented;
    };
    const prevented = [press('b'), press('I'), press('u', { ctrlKey: false, metaKey: true }), press('b', { altKey: true })];
    await window.sheetTest.viewer.setEditing(false);
    prevented.push(press('b'));
    v.toggleFontProp = own;
    return { seen, prevented };
  });
  assert.deepEqual(calls, { seen: ['bold', 'italic', 'underline'], prevented: [true, true, true, false, false] });
  assert.deepEqual(page.errors, []);
});

/**
 * A stored result against LibreOffice's text of it: LibreOffice shows the
 * results of financial functions it calculated itself as currency or percent.
 */
function sameShown(stored, shown) {
  if (sameText(stored, shown)) return true;
  const m = /^(-?)\$?([\d,]*\.?(\d*))(%?)$/.exec(shown);
  if (!m || stored.trim() === '') return false;
  const decimals = m[3].length + (m[4] ? 2 : 0);
  const value = Number(m[1] + m[2].replace(/,/g, '')) / (m[4] ? 100 : 1);
  return Math.abs(Number(stored) - value) <= 0.5 * 10 ** -decimals + 1e-12;
}

test('recalculation after edits in the grid agrees with LibreOffice, in the grid and in the saved file', async () => {
  const page = await openBook('functions.xlsx');
  await typeInto(page, 2, 2, '17');
  await typeInto(page, 21, 11, '5');

  const circle = new Set(['13,1', '14,1']);
  const differences = async (sheet, want) => {
    const rows = await page.evaluate(() => window.sheetTest.rows());
    const bad = [];
    for (const row of rows) {
      for (const cell of row.cells) {
        if (cell.r !== row.r || circle.has(`${cell.c},${cell.r}`)) continue;
        const expected = (want[row.r - 1] && want[row.r - 1][cell.c - 1]) || '';
        if (!sameText(cell.text, expected)) bad.push(`${sheet} ${row.r},${cell.c}: ${JSON.stringify(cell.text)} ≠ ${JSON.stringify(expected)}`);
      }
    }
    return bad;
  };
  assert.deepEqual(await differences('Inputs', editedShown.get('Inputs')), []);
  await page.click('.sheet-tabs .tab[data-i="1"]');
  assert.deepEqual(await differences('Report', editedShown.get('Report')), []);

  // the saved file, its stored results dropped by openpyxl, recalculated by LibreOffice
  const { path } = await savedCells(page, 'Inputs', ['B2']);
  const stripped = join(d.dir, 'stripped.xlsx');
  execFileSync('/usr/bin/python3', ['-c', 'import sys, openpyxl; openpyxl.load_workbook(sys.argv[1]).save(sys.argv[2])', path, stripped]);
  const recalculated = (await d.csvSheets([stripped])).get(stripped);
  const stored = (await d.csvSheets([path])).get(path);
  for (const sheet of ['Inputs', 'Report']) {
    const a = recalculated.get(sheet);
    const b = stored.get(sheet);
    const bad = [];
    for (let r = 0; r < a.length; r += 1) {
      for (let c = 0; c < a[r].length; c += 1) {
        if (circle.has(`${c + 1},${r + 1}`) && sheet === 'Inputs') continue;
        if (!sameShown((b[r] && b[r][c]) || '', a[r][c])) bad.push(`${sheet} ${r + 1},${c + 1}: stored ${JSON.stringify(b[r] && b[r][c])}, LibreOffice ${JSON.stringify(a[r][c])}`);
      }
    }
    assert.deepEqual(bad, [], sheet);
  }
  // an edit that reaches the circular pair: an error shown, the user told once
  await page.click('.sheet-tabs .tab[data-i="0"]');
  await typeInto(page, 1, 14, '=M1+2');
  const circular = (await toasts(page)).filter((t) => t.includes('循環參照'));
  assert.equal(circular.length, 1);
  assert.match(circular[0], /Inputs!M1/);
  await typeInto(page, 1, 14, '=M1+3');
  assert.equal((await toasts(page)).filter((t) => t.includes('循環參照')).length, 1);
  assert.deepEqual([await shown(page, 1, 13), await shown(page, 1, 14)], ['#VALUE!', '#VALUE!']);
  assert.deepEqual(page.errors, []);
});
