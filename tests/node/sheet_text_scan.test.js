// Our scan of a CSV or TSV text must give SheetJS's cells exactly (every
// field, every empty place) or leave the text to SheetJS; the text's parts
// for another thread must be the rows the XLSX reader gives for the same
// cells in a package, and rebuild today's workbook.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import ExcelJS from 'exceljs';
import * as XLSX from '@e965/xlsx';
import { guessSeparator, scanDelimited } from '../../web/src/viewers/sheet/text_scan.js';
import { decodeTextBytes } from '../../web/src/viewers/sheet/text_decode.js';
import { decodeEscapedChars, loadWorkbook, loadWorkbookParts } from '../../web/src/viewers/sheet/load.js';
import { readPackageModel } from '../../web/src/viewers/sheet/exceljs_internals.js';
import { addRows, finishWorkbook, workbookFromHead } from '../../web/src/viewers/sheet/model_transfer.js';
import { textBookToWorkbook } from '../../web/src/viewers/sheet/from_book.js';
import { workbookDir } from './sheet_fixtures.js';
import { modelText, sameText } from './sheet_models.js';

const readOptions = (sep) => ({ type: 'string', raw: true, dense: true, ...(sep ? { FS: sep } : {}) });

/** SheetJS's fields of the text, in the scan's form; null when it reads anything but one sheet of texts. */
function libraryRows(text, sep) {
  const book = XLSX.read(text, readOptions(sep));
  if (book.SheetNames.length !== 1 || book.Workbook) return null;
  const sheet = book.Sheets[book.SheetNames[0]];
  if (Object.keys(sheet).some((k) => k !== '!ref' && k !== '!data')) return null;
  const rows = [];
  (sheet['!data'] || []).forEach((row, r) => {
    if (!row) return;
    rows[r] = [];
    row.forEach((cell, c) => {
      assert.equal(cell.t, 's', 'with raw every field is a text');
      rows[r][c] = cell.v;
    });
  });
  return rows;
}

function assertScannedAsLibrary(text, sep, what) {
  const scanned = scanDelimited(text, sep);
  assert.ok(scanned, `${what}: read by the scan`);
  // holes stay holes: an empty field is no cell
  assert.deepStrictEqual(scanned, libraryRows(text, sep), what);
  return scanned;
}

const rowsOf = (text) => JSON.stringify(scanDelimited(text, null));

test('crafted texts: the scan reads the fields SheetJS reads', () => {
  const long = `${'a,b;c\n'.repeat(200)}${'x;y;z;w\n'.repeat(300)}`;
  const cases = [
    ['numbers, dates, booleans and formulas stay text', '007,1.50,2024-01-05\nTRUE,=1+2,#N/A\n', null],
    ['quoted separators and doubled quotes', '"a, ""q""",b\n"",x,""""\n', null],
    ['a quote inside an unquoted field, and a field that starts quoted and goes on', 'a"b,c\n"ab"c,d\n"x"y"z",e\n', null],
    ['a lone quote and a field of two quotes', '",a\n"",b\n', null],
    ['LF, CRLF, lone CR and a mix', 'a,b\nc,d\r\ne,f\rg,h\r\n\ri\n', null],
    ['line breaks inside quotes', '"two\nlines","cr\rand\r\ncrlf"\nnext,row\r\n', null],
    ['empty trailing fields, empty lines and ragged rows', 'a,,\n\n,b,,,c\n,\n,,,,,,z\nlast', null],
    ['a text ending in a separator, and one ending without a line break', 'a,b,', null],
    ['an unterminated quote runs to the end', 'a,"open\nstill, open\n', null],
    ['a carriage return before the end of an unterminated quote', 'x,"ab\r', null],
    ['spaces around fields are kept', 'x, 7 , x ,"  y  "\n', null],
    ['characters whose UTF-8 begins like a byte-order mark', '\u00ff\u00fea,b\n', null],
    ['a byte-order mark left in the text', '\ufeffa,b\n1,2\n', null],
    ['non-ASCII first fields', '中文,TRUE\n＃,ｘ\n𝐀,b\n', null],
    ['semicolons, pipes, and tabs under .csv', 'a;b;c\n1;2;3\n', null],
    ['pipes', 'a|b|c\n1|2\n', null],
    ['tabs guessed', 'a\tb,c\n1\t2\n', null],
    ['separators only inside quotes do not count', '"a,b,c";d\n', null],
    ['a tie goes to the heavier separator', 'a;b,c\n', null],
    ['no separator at all', 'one\ntwo\n', null],
    ['the guess reads the first 1024 characters only', long, null],
    ['texts starting with letters other readers claim elsewhere', 'Item,IDs\nTitle,Price\n', null],
    ['P, T and 0 or 1 with ordinary text after them', 'Price,1\n', null],
    ['', 'TAB,x\n', null],
    ['', '0,1,2\n', null],
    ['', 'Pb,PK\n', null],
    ['TSV: commas and semicolons are text', 'a,b\tc;d\n"x\ty"\t"q""q"\n\t\tend\n', '\t'],
    ['TSV: a first field empty', '\tb\n', '\t'],
    ['an empty text', '', null],
  ];
  for (const [what, text, sep] of cases) assertScannedAsLibrary(text, sep, what || JSON.stringify(text));
  // the guess itself, beside the fields it gives
  assert.equal(guessSeparator('a;b,c\n'), 0x2c);
  assert.equal(guessSeparator('a;b;c,d\n'), 0x3b);
  assert.equal(guessSeparator('"a;b;c",d\n'), 0x2c);
  assert.equal(guessSeparator('plain\n'), 0x2c);
  assert.equal(guessSeparator('a|b\tc|d\n'), 0x7c);
  assert.equal(rowsOf('"a,""b"""\r\n,x'), JSON.stringify([['a,"b"'], [null, 'x']]));
});

test('texts SheetJS reads as another format, or with a separator line, are left to it', () => {
  const left = [
    ['an HTML table', '<table><tr><td>1</td></tr></table>'],
    ['XML spreadsheet', '<?xml version="1.0"?><Workbook/>'],
    ['SYLK', 'ID;PWXL;N;E\nC;Y1;X1;K1\nE\n'],
    ['DIF', 'TABLE\n0,1\n""\n'],
    ['RTF', '{\\rtf1 a}'],
    ['leading spaces or line breaks', ' a,b\n'],
    ['', '\na,b\n'],
    ['', '\r\na,b\n'],
    ['a separator line', 'sep=;\na;b\n'],
    ['', 'sep=|\r\na|b\n'],
    ['SocialCalc', 'socialcalc:version:1.5\ncell:A1:t:x\n'],
    ['a record file\'s first bytes', '0\u0001\u0001\u0001,b'],
    ['', '10\t\n'],
    ['a control character first', '\u0003,a\n'],
  ];
  for (const [what, text] of left) assert.equal(scanDelimited(text, null), null, what || JSON.stringify(text));
  assert.equal(scanDelimited('sep=;\na;b\n', '\t'), null, 'a separator line wins over the tab of .tsv');
});

let d;
let files;
before(async () => {
  d = workbookDir();
  const src = d.make('cells', 'cells.xlsx');
  const big = d.make('big', 'big.xlsx', 2000, 10);
  const [loCsv, loBig] = await d.libreOffice('csv', [src, big]);
  const write = (name, body) => {
    writeFileSync(join(d.dir, name), body);
    return join(d.dir, name);
  };
  // Python's csv module in its dialects, with the fields that need quoting
  const python = (name, args) => {
    const path = join(d.dir, name);
    execFileSync('/usr/bin/python3', ['-c', `
import csv, sys
rows = [['id', 'name', 'note'], ['1', 'a, b', 'say "hi"'], ['2', 'two\\nlines', ''], ['', '', 'x'],
        ['3', ' spaced ', 'cr\\rin'], ['4', '中文', 'tab\\there'], ['5', '=1+2', 'TRUE'], ['6']]
with open(sys.argv[1], 'w', newline='', encoding=sys.argv[2]) as f:
    w = csv.writer(f, dialect=sys.argv[3], **eval(sys.argv[4]))
    w.writerows(rows)
`, path, ...args]);
    return path;
  };
  files = [
    loCsv, loBig, d.gnumeric(src, 'gn-cells.csv'), d.gnumeric(big, 'gn-big.csv'),
    python('py-excel.csv', ['utf-8', 'excel', '{}']),
    python('py-all.csv', ['utf-8', 'excel', '{"quoting": csv.QUOTE_ALL, "lineterminator": "\\n"}']),
    python('py-semicolon.csv', ['utf-8-sig', 'excel', '{"delimiter": ";"}']),
    python('py-tab.tsv', ['utf-8', 'excel-tab', '{}']),
    python('py-utf16.csv', ['utf-16', 'excel', '{}']),
    python('py-big5.csv', ['big5', 'excel', '{"quoting": csv.QUOTE_NONNUMERIC}']),
    write('crlf-ragged.csv', 'a,b,c\r\n1,,\r\n\r\n,,,,x\r\n"q""uote","multi\r\nline",end'),
    write('id-first.csv', 'ID,Name\n1,x\n'),
    write('sep-line.csv', 'sep=;\r\na;b\r\n1;2\r\n'),
  ];
});
after(() => d && d.close());

test('genuine files: the scan reads what SheetJS reads, in every decoding', () => {
  for (const file of files) {
    const ext = file.split('.').pop();
    const text = decodeTextBytes(readFileSync(file));
    const sep = ext === 'tsv' ? '\t' : null;
    const scanned = scanDelimited(text, sep);
    if (file.endsWith('sep-line.csv') || file.endsWith('id-first.csv')) {
      assert.equal(scanned, null, `${file} is left to SheetJS`);
      continue;
    }
    const rows = assertScannedAsLibrary(text, sep, file);
    assert.ok(rows.length > 2, file);
  }
  const big5 = decodeTextBytes(readFileSync(files.find((f) => f.endsWith('py-big5.csv'))));
  assert.ok(big5.includes('中文'), 'Big5 decoded');
});

/** The workbook rebuilt from the parts, each part cloned as a message between threads is. */
function rebuilt({ head, chunks }) {
  const { wb, merges, styles } = workbookFromHead(structuredClone(head));
  const rows = [];
  for (const chunk of chunks) {
    for (const row of JSON.parse(chunk.json)) rows.push(row);
    addRows(wb, structuredClone(chunk), styles);
  }
  return { wb: finishWorkbook(wb, merges), rows };
}

test('genuine files: the parts are the XLSX reader\'s rows for the same cells, and rebuild the loaded workbook', async () => {
  for (const file of files) {
    const ext = file.split('.').pop();
    const bytes = readFileSync(file);
    const parts = await loadWorkbookParts(bytes, ext);
    const { wb, rows } = rebuilt(parts.parts);
    assert.deepEqual([parts.lossy, parts.unresolved], [[], false], file);
    // the reader's own rows, from the package SheetJS writes of its book of the text
    const book = XLSX.read(decodeTextBytes(bytes), { type: 'string', raw: true, ...(ext === 'tsv' ? { FS: '\t' } : {}) });
    const model = await readPackageModel(new ExcelJS.Workbook(), XLSX.write(book, { type: 'array', bookType: 'xlsx', cellStyles: true }));
    // (with the package's escapes of characters decoded, as the XLSX road does)
    const want = JSON.parse(JSON.stringify(model.worksheets[0].rows));
    for (const row of want) for (const cell of row.cells) cell.value = decodeEscapedChars(cell.value);
    assert.deepStrictEqual(rows, want, `${file}: the reader's rows`);
    // the workbook of SheetJS's cells put in one by one, cell by cell (values,
    // types, styles, widths, sheet names), and the one loaded in place
    const loaded = await textBookToWorkbook(XLSX.read(decodeTextBytes(bytes), readOptions(ext === 'tsv' ? '\t' : null)));
    sameText(modelText(wb, false), modelText(loaded, false), file);
    sameText(modelText((await loadWorkbook(bytes, ext)).wb, false), modelText(loaded, false), `${file} in place`);
    assert.deepEqual(wb.worksheets.map((ws) => ws.name), loaded.worksheets.map((ws) => ws.name));
    const ws = wb.worksheets[0];
    const other = loaded.worksheets[0];
    assert.deepEqual(ws.columns?.map((c) => c.width), other.columns?.map((c) => c.width), file);
    other.eachRow({ includeEmpty: true }, (row, r) => {
      row.eachCell({ includeEmpty: true }, (cell, c) => {
        const at = `${file} ${cell.address}`;
        const mine = ws.getCell(r, c);
        assert.equal(mine.type, cell.type, at);
        assert.equal(mine.value, cell.value, at);
        assert.equal(JSON.stringify(mine.style), JSON.stringify(cell.style), at);
      });
    });
    assert.equal(ws.actualCellCount, other.actualCellCount, file);
  }
});
