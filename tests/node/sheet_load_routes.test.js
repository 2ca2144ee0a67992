// The faster roads to a loaded workbook must give the very workbook of the
// plain ones: every cell, style, result, merge, column, row, name and sheet
// setting, on genuine files of every format. The off-thread road hands the
// loaded workbook over in parts (the model without rows, then rows as JSON
// texts); text files go into the model without a round through XLSX bytes;
// the rows of a package's sheets are read by our own scan, not by the
// library's XML reader.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import ExcelJS from 'exceljs';
import JSZip from 'jszip';
import * as XLSX from '@e965/xlsx';
import { decodeRowTexts, loadWorkbook, loadWorkbookParts, xlsxReaderModel } from '../../web/src/viewers/sheet/load.js';
import { decodeOwnTexts, keepNotesOfEmptyCells } from '../../web/src/viewers/sheet/exceljs_internals.js';
import { addRows, finishWorkbook, workbookFromHead, workbookParts } from '../../web/src/viewers/sheet/model_transfer.js';
import { loadWorkbookOffThread } from '../../web/src/viewers/sheet/load_offthread.js';
import { workbookBytes } from '../../web/src/viewers/sheet/save.js';
import { decodeTextBytes } from '../../web/src/viewers/sheet/text_decode.js';
import { scanSheetRows } from '../../web/src/viewers/sheet/sheet_xml_rows.js';
import { workbookDir } from './sheet_fixtures.js';
import { libraryRows, modelText, sameText, scannedRows } from './sheet_models.js';

let d;
let files;
let texts;
let packages;
before(async () => {
  d = workbookDir();
  const src = d.make('cells', 'cells.xlsx');
  const functions = d.make('functions', 'functions.xlsx');
  const big = d.make('big', 'big.xlsx', 3000, 10);
  const [[loXls, fnXls], [loOds, fnOds, bigOds], [loCsv, bigCsv]] = await Promise.all([
    d.libreOffice('xls', [src, functions]),
    d.libreOffice('ods', [src, functions, big]),
    d.libreOffice('csv', [src, big]),
  ]);
  const text = (name, body) => {
    writeFileSync(join(d.dir, name), body);
    return join(d.dir, name);
  };
  texts = [
    text('text.csv', '007,1.50,2024-01-05\n"a, ""q""",=1+2\n\n中文,TRUE\n'),
    text('text.tsv', 'a\tb,c\n1\t"x"\n'),
    text('odd.csv', '\ufeff"",  x ,"two\nlines"\n,,last\n 7 ,=A1,"say ""hi"""\r\n'),
    text('big5.csv', Buffer.from([0xa4, 0xa4, 0xa4, 0xe5, 0x2c, 0x31, 0x0a])),
    loCsv, bigCsv,
  ];
  const forms = d.make('rowforms', 'rowforms.xlsx');
  // notes on cells of no value, which LibreOffice writes without a cell
  const notes = d.make('notes', 'notes.xlsx');
  const [loXlsx, loForms, loFns, loNotes] = await d.libreOffice('xlsx', [src, forms, functions, notes], (n) => `lo-${n}`);
  const [loNotesOds] = await d.libreOffice('ods', [notes], (n) => `lo-${n}`);
  packages = [src, forms, functions, big, loXlsx, loForms, loFns, loNotes, d.gnumeric(src, 'gn-cells.xlsx'), d.gnumeric(forms, 'gn-rowforms.xlsx')];
  // a line break the scan does not read, between two of the last rows: met
  // once the rows before it are handed on
  const late = await JSZip.loadAsync(readFileSync(big));
  const sheet = await late.files['xl/worksheets/sheet1.xml'].async('string');
  const at = sheet.lastIndexOf('</row><row');
  late.file('xl/worksheets/sheet1.xml', `${sheet.slice(0, at)}</row>\r\n${sheet.slice(at + 6)}`);
  const lateBreak = text('late-break.xlsx', await late.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' }));
  files = [src, forms, loForms, functions, big, lateBreak, notes, loNotes, loNotesOds, d.make('far', 'far.xlsx'), d.make('editing', 'editing.xlsx'), d.make('chart', 'chart.xlsx'),
    loXls, fnXls, loOds, fnOds, bigOds, d.gnumeric(src, 'gn.ods'), d.gnumeric(src, 'gn.xls'), ...texts];
});
after(() => d && d.close());

/**
 * The workbook rebuilt from its parts, each part cloned as a message
 * between threads is; a chunk with a head starts it over.
 */
async function handedOver({ head, chunks }) {
  let { wb: rebuilt, merges, styles } = workbookFromHead(structuredClone(head));
  let count = 0;
  for await (const chunk of chunks) {
    if (chunk.head) {
      ({ wb: rebuilt, merges, styles } = workbookFromHead(structuredClone(chunk.head)));
      count = 0;
      continue;
    }
    addRows(rebuilt, structuredClone(chunk), styles);
    count += 1;
  }
  return { wb: finishWorkbook(rebuilt, merges), count };
}

/** The rebuilt workbook holds every sheet, merge, row, cell and style of `wb`, styles shared as in `wb`. */
function assertSameWorkbook(rebuilt, wb, file) {
  sameText(modelText(rebuilt), modelText(wb), file);
  const shared = new Map();
  // cell by cell, the kinds of value too (a date stays a Date, not its text)
  for (const ws of wb.worksheets) {
    const other = rebuilt.getWorksheet(ws.id);
    assert.equal(other.name, ws.name);
    assert.deepEqual(other.model.merges, ws.model.merges, `${file} ${ws.name}`);
    ws.eachRow({ includeEmpty: true }, (row, r) => {
      assert.equal(other.getRow(r).height, row.height);
      row.eachCell({ includeEmpty: true }, (cell, c) => {
        const o = other.getCell(r, c);
        const at = `${file} ${ws.name}!${cell.address}`;
        assert.equal(o.type, cell.type, at);
        assert.deepEqual(o.value, cell.value, at);
        // a member held as undefined reads as one left out
        assert.equal(JSON.stringify(o.style), JSON.stringify(cell.style), at);
        if (!Object.keys(cell.style).length) return;
        if (!shared.has(cell.style)) shared.set(cell.style, o.style);
        assert.equal(o.style, shared.get(cell.style), `${at}: one style record for the cells of one style`);
      });
    });
  }
}

test('the handed-over workbook is the loaded one, on every format of the corpus', async () => {
  for (const file of files) {
    const ext = file.split('.').pop();
    const loaded = await loadWorkbook(readFileSync(file), ext);
    // the loader's own parts, and those of the loaded workbook
    const direct = await loadWorkbookParts(readFileSync(file), ext);
    const routes = [['parts', direct.parts], ['workbook', workbookParts((await loadWorkbook(readFileSync(file), ext)).wb)]];
    for (const [route, parts] of routes) {
      // a save changes the workbook's settings: each route has a loaded workbook of its own
      const { wb } = route === 'parts' ? loaded : await loadWorkbook(readFileSync(file), ext);
      const { wb: rebuilt, count } = await handedOver(parts);
      // (known once the rows are through, where they are read as they go)
      if (route === 'parts') assert.deepEqual([direct.lossy, direct.unresolved], [loaded.lossy, loaded.unresolved], file);
      assertSameWorkbook(rebuilt, wb, `${file} (${route})`);
      if (file.endsWith('big.xlsx')) assert.ok(count > 1, 'a large sheet comes in more than one part');
      // and both save the same workbook
      const again = await loadWorkbook(await workbookBytes(wb, 'xlsx', 0), 'xlsx');
      const againRebuilt = await loadWorkbook(await workbookBytes(rebuilt, 'xlsx', 0), 'xlsx');
      sameText(modelText(againRebuilt.wb, false), modelText(again.wb, false), `${file} (${route}) saved`);
    }
  }
});

test('the scan reads the rows that the library reads, on packages of openpyxl, LibreOffice and Gnumeric', async () => {
  for (const file of packages) {
    const zip = await JSZip.loadAsync(readFileSync(file));
    const parts = Object.keys(zip.files).filter((n) => /^xl\/worksheets\/sheet\d+\.xml$/.test(n));
    assert.ok(parts.length > 0, file);
    for (const part of parts) {
      const text = await zip.files[part].async('string');
      // (a sheet of no rows is the library's: see the forms below)
      if (text.includes('<sheetData/>')) continue;
      const scanned = await scannedRows(text);
      assert.ok(scanned, `${file} ${part}: a genuine sheet is read by the scan`);
      assert.deepStrictEqual(scanned, await libraryRows(text), `${file} ${part}`);
    }
    // the whole workbook, styles and shared strings looked up, is the
    // library's own (with the escapes in the cells' own texts decoded, as
    // the library decodes those of shared texts, and the notes of cells of
    // no value kept)
    const plain = new ExcelJS.Workbook();
    decodeOwnTexts(plain, decodeRowTexts);
    keepNotesOfEmptyCells(plain);
    await plain.xlsx.load(readFileSync(file));
    const fast = new ExcelJS.Workbook();
    fast.model = await xlsxReaderModel(readFileSync(file));
    assertSameWorkbook(fast, plain, `${file} scanned`);
  }
});

test('the scan and its lookups give the library\'s workbook where ExcelJS wrote shared formulas, links, notes and a 1904 calendar', async () => {
  const book = new ExcelJS.Workbook();
  book.properties.date1904 = true;
  const ws = book.addWorksheet('Shared');
  for (let r = 1; r <= 6; r += 1) ws.getCell(r, 1).value = r;
  ws.getCell('B1').value = { formula: 'A1*2', result: 2, shareType: 'shared', ref: 'B1:B6' };
  for (let r = 2; r <= 6; r += 1) ws.getCell(r, 2).value = { sharedFormula: 'B1', result: r * 2 };
  ws.getCell('C1').value = new Date(Date.UTC(2024, 1, 29));
  ws.getCell('C1').numFmt = 'yyyy-mm-dd';
  ws.getCell('C2').value = { formula: 'C1+1', result: new Date(Date.UTC(2024, 2, 1)) };
  ws.getCell('C2').numFmt = 'd mmm';
  ws.getCell('D1').value = { richText: [{ text: 'bold', font: { bold: true } }, { text: ' plain' }] };
  ws.getCell('D2').value = 'shared text';
  ws.getCell('D3').value = 'shared text';
  ws.getRow(4).font = { italic: true };
  const linked = book.addWorksheet('Links');
  linked.getCell('A1').value = { text: 'site', hyperlink: 'https://example.org/' };
  linked.getCell('A2').value = 7;
  const noted = book.addWorksheet('Notes');
  noted.getCell('A1').value = 'noted';
  noted.getCell('A1').note = 'a note';
  const bytes = new Uint8Array(await book.xlsx.writeBuffer());
  const zip = await JSZip.loadAsync(bytes);
  for (const part of ['xl/worksheets/sheet1.xml', 'xl/worksheets/sheet2.xml', 'xl/worksheets/sheet3.xml']) {
    assert.ok(scanSheetRows(await zip.files[part].async('string')), `${part} is read by the scan`);
  }
  const plain = new ExcelJS.Workbook();
  await plain.xlsx.load(bytes);
  const fast = new ExcelJS.Workbook();
  fast.model = await xlsxReaderModel(bytes);
  assertSameWorkbook(fast, plain, 'ExcelJS package');
  assert.equal(fast.getWorksheet('Shared').getCell('B4').value.sharedFormula, 'B1', 'the follower names its master');
  assert.ok(fast.getWorksheet('Shared').getCell('C1').value instanceof Date);
});

const sheet = (rows) => `<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>${rows}</sheetData><mergeCells count="1"><mergeCell ref="A1:B1"/></mergeCells></worksheet>`;

test('forms of rows and cells: read as the library reads them, or left to the library', async () => {
  const read = [
    ['entities and character references', '<row r="1"><c r="A1" t="inlineStr"><is><t>&lt;&amp;amp;&gt;&quot;&apos;&#20013;&#x6587;</t></is></c></row>'],
    ['str and formula text results decoded once more, as the library does', '<row r="1"><c r="A1" t="str"><v>&amp;amp; &amp;lt;</v></c><c r="B1" t="str"><f>"&amp;"&amp;"x"</f><v>&amp;amp;</v></c></row>'],
    ['shared strings, booleans, errors, numbers', '<row r="2" spans="1:4"><c r="A2" t="s"><v>3</v></c><c r="B2" t="b"><v>1</v></c><c r="C2" t="e"><v>#REF!</v></c><c r="D2" s="2"><v>-1.5E-3</v></c></row>'],
    ['formulas: shared master and follower, array, no result, error and boolean results', '<row r="1"><c r="A1"><f t="shared" ref="A1:A3" si="0">B1*2</f><v>4</v></c><c r="B1"><f t="array" ref="B1:B2">C1:C2</f><v>1</v></c><c r="C1"><f>1/0</f></c><c r="D1" t="e"><f>NA()</f><v>#N/A</v></c><c r="E1" t="b"><f>TRUE</f><v>0</v></c></row><row r="2"><c r="A2"><f t="shared" si="0"/><v>6</v></c></row>'],
    ['empty values, styled and unstyled empty cells, a cell without an address', '<row r="1"><c r="A1"><v></v></c><c r="B1" s="3"/><c r="C1" s="0"/><c r="D1" t="s"><v/></c><c s="1"><v>5</v></c></row>'],
    ['row settings', '<row r="3" s="4" customFormat="1" ht="30.5" customHeight="1" hidden="1" outlineLevel="2" collapsed="true" bestFit="1"><c r="A3"><v>1</v></c></row><row r="4" hidden="false" outlineLevel="0" collapsed="false"/>'],
    ['single quotes, spaces around attributes and between elements', "\n  <row  r='1'  >\n    <c r='A1' t='inlineStr'>\n      <is>\n        <t xml:space='preserve'> a  b </t>\n      </is>\n    </c>\n  </row >\n"],
    ['a text over several elements and a line break', '<row r="1"><c r="A1" t="inlineStr"><is><t>one\ntwo</t><t>three</t></is></c></row>'],
    ['attributes of other names, of one letter and more, upper case too', '<row r="1" x="2" X="3"><c r="A1" q="x" R="B1" Tt="s"><v>1</v></c></row>'],
  ];
  for (const [what, rows] of read) {
    const text = sheet(rows);
    const scanned = await scannedRows(text);
    assert.ok(scanned, what);
    assert.deepStrictEqual(scanned, await libraryRows(text), what);
  }
  const left = [
    ['rich text runs in an inline string', '<row r="1"><c r="A1" t="inlineStr"><is><r><rPr><b/></rPr><t>bold</t></r></is></c></row>'],
    ['a comment', '<row r="1"><!-- note --><c r="A1"><v>1</v></c></row>'],
    ['CDATA', '<row r="1"><c r="A1" t="inlineStr"><is><t><![CDATA[<x>]]></t></is></c></row>'],
    ['prefixed names', '<x:row r="1"><x:c r="A1"><x:v>1</x:v></x:c></x:row>'],
    ['an element the scan does not know', '<row r="1"><c r="A1"><v>1</v><extLst/></c></row>'],
    ['a carriage return in a text', '<row r="1"><c r="A1" t="inlineStr"><is><t>a\r\nb</t></is></c></row>'],
    ['an entity XML does not define', '<row r="1"><c r="A1" t="inlineStr"><is><t>a&nbsp;b</t></is></c></row>'],
    ['a line break inside an attribute', '<row r="1"><c r="A1" t="inlineStr\n"><is><t>a</t></is></c></row>'],
    ['a tab inside an attribute', '<row r="1"><c r="A1" s="1\t"><v>1</v></c></row>'],
    ['a < inside an attribute, the data without tabs and line breaks', '<row r="1"><c r="A1" t="s<"><v>1</v></c></row>'],
    ['a character XML refuses', '<row r="1"><c r="A1" t="inlineStr"><is><t>a\u0001b</t></is></c></row>'],
    ['text where a tag should end', '<row r="1"><c r="A1" junk><v>1</v></c></row>'],
  ];
  for (const [what, rows] of left) assert.equal(scanSheetRows(sheet(rows)), null, what);
  assert.equal(scanSheetRows(sheet('').replace('<sheetData></sheetData>', '<sheetData/>')), null, 'an empty sheet is left to the library');
});

test('a text file goes into the model as the XLSX bytes of its sheet would have put it', async () => {
  for (const file of texts) {
    const ext = file.split('.').pop();
    const bytes = readFileSync(file);
    const opts = { type: 'string', raw: true };
    if (ext === 'tsv') opts.FS = '\t';
    const viaXlsx = new ExcelJS.Workbook();
    await viaXlsx.xlsx.load(XLSX.write(XLSX.read(decodeTextBytes(bytes), opts), { type: 'array', bookType: 'xlsx', cellStyles: true }));
    const { wb, lossy } = await loadWorkbook(bytes, ext);
    assert.deepEqual(lossy, []);
    sameText(modelText(wb, false), modelText(viaXlsx, false), file);
    assert.ok(wb.worksheets[0].rowCount > 0, file);
  }
});

test('where no worker can start the loader runs in place, with the same result and errors', async () => {
  const file = files[0];
  const direct = await loadWorkbook(readFileSync(file), 'xlsx');
  const here = await loadWorkbookOffThread(readFileSync(file), 'xlsx');
  sameText(modelText(here.wb, false), modelText(direct.wb, false), file);
  assert.deepEqual(here.lossy, direct.lossy);
  const empty = await loadWorkbookOffThread(null, 'xlsx');
  assert.deepEqual(empty.wb.worksheets.map((ws) => ws.name), ['工作表1']);
  await assert.rejects(loadWorkbookOffThread(readFileSync(file).subarray(0, 100), 'ods'));
});
