// Editing a workbook in the real window with the real keyboard and the
// desktop's clipboard: typing, undo and redo, copying into another program,
// pasting from one, saving, and LibreOffice reading back what the grid showed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { INPUT_TOOL, startApp } from './harness.js';
import { workbookDir } from '../node/sheet_fixtures.js';

let app;
let d;
let file;

before(async () => {
  d = workbookDir();
  file = d.make('editing', '編輯 book.xlsx');
  app = await startApp({ cwd: d.dir, args: [file] });
});

after(async () => {
  await app?.close();
  d?.close();
});

const cellText = (r, c) => app.execute((row, col) => document.querySelector(`table.grid td[data-r="${row}"][data-c="${col}"]`)?.textContent ?? null, r, c);
const waitText = (r, c, want) => app.waitFor((row, col, text) => document.querySelector(`table.grid td[data-r="${row}"][data-c="${col}"]`)?.textContent === text, { args: [r, c, want] });
/** Selects a range with the grid's own method and gives the grid the focus. */
const select = (r1, c1, r2 = r1, c2 = c1) => app.execute((a, b, e, f) => {
  const v = window.__orvantile.W.tabs.find((t) => t.viewer).viewer.view;
  v.moveTo(a, b);
  v.moveTo(e, f, true);
  v.scroller.focus();
}, r1, c1, r2, c2);

test('type, undo and redo with the keyboard; copy to and paste from the desktop clipboard; save', async () => {
  await app.waitFor(() => !!document.querySelector('table.grid td[data-r="1"][data-c="1"]'), { timeout: 120_000 });
  await app.click(await app.find('#toolbar [data-act="edit"]'));
  await app.waitFor(() => window.__orvantile.W.tabs.find((t) => t.viewer).viewer.editing);

  await app.click(await app.find('table.grid td[data-r="1"][data-c="7"]'));
  await app.typeKeys('1234.5\\n');
  await waitText(1, 7, '1234.5');
  await app.typeKeys('=G1*2\\n');
  await waitText(2, 7, '2469');
  await app.typeKeys('\\^z');
  await waitText(2, 7, '');
  await app.typeKeys('\\^y');
  await waitText(2, 7, '2469');

  // another program's text pasted into the grid: two rows, D hidden
  const offer = app.runOnDesktop(INPUT_TOOL, ['offer', 'p1\tp2\np3\t4,000'], { timeout: 90_000 });
  for (let tries = 0; ; tries += 1) {
    const read = await app.runOnDesktop(INPUT_TOOL, ['clipboard']);
    if (read.output === 'p1\tp2\np3\t4,000') break;
    assert.ok(tries < 100, `the offered text is not on the clipboard: ${read.output}`);
  }
  await select(5, 3);
  await app.typeKeys('\\^v');
  await waitText(6, 5, '4,000');
  assert.deepEqual([await cellText(5, 3), await cellText(5, 5), await cellText(6, 3)], ['p1', 'p2', 'p3']);

  // the grid's range copied and read by another program
  await select(1, 1, 3, 3);
  await app.typeKeys('\\^c');
  await offer; // it gives the clipboard up when the grid takes it
  const copied = await app.runOnDesktop(INPUT_TOOL, ['clipboard']);
  // the page hands over CR LF; WebKitGTK gives the desktop plain line feeds
  assert.equal(copied.output.replace(/\r\n/g, '\n'), '1\t10\t16\n2\ttext\t\n3\t30\t');

  app.answerDialogs();
  await app.click(await app.find('#toolbar [data-act="save"]'));
  await app.waitFor(() => [...document.querySelectorAll('#toast-root .toast')].some((t) => t.textContent.startsWith('已儲存')), { timeout: 60_000 });
  const shown = await app.execute(() => [...document.querySelectorAll('table.grid tbody tr:not(.spacer)')].slice(0, 6)
    .map((tr) => [...tr.querySelectorAll('td')].slice(0, 7).map((td) => td.textContent)));
  const csv = (await d.csvSheets([file])).get(file).get('Edit');
  // the grid's shown columns are A, B, C, E, F, G (D is hidden)
  const fromCsv = csv.slice(0, 6).map((row) => [0, 1, 2, 4, 5, 6].map((c) => row[c] ?? ''));
  while (fromCsv.length < 6) fromCsv.push(['', '', '', '', '', '']);
  assert.deepEqual(fromCsv, shown.map((row) => row.slice(0, 6)));
  assert.equal(csv[0][6], '1234.5');
});
