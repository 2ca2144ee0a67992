// The row scan of a worksheet part must give, for every form it reads, the
// very rows of the library's own sheet reader, and leave every other form
// to it: numbers in every notation, texts, types, formulas, styles and row
// settings, as written by openpyxl, LibreOffice and Gnumeric and as other
// writers may put them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import JSZip from 'jszip';
import { scanSheetRows } from '../../web/src/viewers/sheet/sheet_xml_rows.js';
import { workbookDir } from './sheet_fixtures.js';
import { libraryRows, scannedRows } from './sheet_models.js';

let d;
let packages;
before(async () => {
  d = workbookDir();
  const numbers = d.make('numbers', 'numbers.xlsx');
  const [lo] = await d.libreOffice('xlsx', [numbers], (n) => `lo-${n}`);
  packages = [numbers, lo, d.gnumeric(numbers, 'gn-numbers.xlsx')];
});
after(() => d && d.close());

const sheet = (rows) => `<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>${rows}</sheetData></worksheet>`;
const row = (cells, attrs = 'r="1"') => `<row ${attrs}>${cells}</row>`;
const values = (type, list) => row(list.map((v, k) => `<c r="${String.fromCharCode(65 + k)}1"${type ? ` t="${type}"` : ''}><v>${v}</v></c>`).join(''));

test('the scan reads genuine sheets of openpyxl, LibreOffice and Gnumeric as the library does', async () => {
  for (const file of packages) {
    const zip = await JSZip.loadAsync(readFileSync(file));
    const parts = Object.keys(zip.files).filter((n) => /^xl\/worksheets\/sheet\d+\.xml$/.test(n));
    assert.ok(parts.length > 0, file);
    for (const part of parts) {
      const text = await zip.files[part].async('string');
      const scanned = await scannedRows(text);
      assert.ok(scanned, `${file} ${part}: a genuine sheet is read by the scan`);
      assert.deepStrictEqual(scanned, await libraryRows(text), `${file} ${part}`);
    }
  }
});

test('forms of values, attributes and rows: the scan reads them as the library does', async () => {
  const read = [
    ['integers, signs and leading zeros', values('', ['0', '-0', '7', '-42', '007', '2147483648', '999999999999999', '9007199254740993', '12345678901234567890'])],
    ['decimals, short and long', values('n', ['0.5', '-0.25', '.5', '-.5', '5.', '0.30000000000000004', '123456789.12345679', '0.000123456789012345', '99999999999999.99'])],
    ['exponents of every case and sign', values('', ['1e-05', '1E-5', '1.5E+20', '6.02214076e23', '1e300', '-1e-300', '5e-324', '1.7976931348623157e308', '2e308', '1E0'])],
    ['texts that parseFloat reads in part or not at all', values('', ['+5', ' 5', '5 ', '1.2.3', '0x10', 'Infinity', '-Infinity', 'NaN', '1,5', '-', '.', 'e5', '12abc'])],
    ['numbers written with character references', values('', ['&#49;2', '1&#46;5', '&#x31;e3'])],
    ['shared string indices', values('s', ['0', '3', '007', ' 4', '2.7', '-1', '1e2', 'x', '123456789012345678'])],
    ['booleans', values('b', ['0', '1', '2', '-1', 'true', 'x', ' 1'])],
    ['errors', values('e', ['#N/A', '#DIV/0!', '#REF!', '#NAME?', '#NULL!', '#NUM!', '#VALUE!'])],
    ['text results, decoded twice', values('str', ['plain', '&amp;amp;', '&lt;b&gt;', '&amp;nbsp;', 'a &amp; b', '&amp;#49;'])],
    ['inline strings: one text, several, a text straight in the cell, an empty one', row('<c r="A1" t="inlineStr"><is><t>one</t></is></c><c r="B1" t="inlineStr"><is><t>a</t><t xml:space="preserve"> b </t></is></c><c r="C1" t="inlineStr"><t>bare</t></c><c r="D1" t="inlineStr"><is><t></t></is></c><c r="E1" t="inlineStr"><is><t/></is></c><c r="F1" t="inlineStr"><is/></c>')],
    ['values in more than one element, with and without entities', row('<c r="A1"><v>1</v><v>2</v></c><c r="B1" t="s"><v>1</v><v>&#50;</v></c><c r="C1" t="inlineStr"><is><t>&lt;</t><t>x</t></is></c><c r="D1"><v></v><v>3</v></c>')],
    ['formulas with results of every type', row('<c r="A1"><f>1+1</f><v>2</v></c><c r="B1" t="str"><f>"a"&amp;"b"</f><v>ab</v></c><c r="C1" t="b"><f>TRUE()</f><v>1</v></c><c r="D1" t="e"><f>1/0</f><v>#DIV/0!</v></c><c r="E1"><f>A1</f><v>1.5E-3</v></c><c r="F1"><f aca="false">A1</f><v></v></c><c r="G1"><f>A1</f></c><c r="H1" t="n"><v>3</v><f>A1+1</f></c>')],
    ['shared and array formulas', `${row('<c r="A1"><f t="shared" ref="A1:A3" si="0">B1*2</f><v>4</v></c><c r="B1"><f t="array" ref="B1:B2" aca="false">C1:C2*3</f><v>3</v></c><c r="C1"><f t="shared" si="1" ref="C1:D1">1</f><v>1</v></c><c r="D1"><f t="shared" si="1"/><v>1</v></c>')}${row('<c r="A2"><f t="shared" si="0"/><v>6</v></c><c r="B2"><v>6</v></c>', 'r="2"')}`],
    ['styles of every form', row('<c r="A1" s="0"><v>1</v></c><c r="B1" s="12"/><c r="C1" s="007"><v>1</v></c><c r="D1" s=""><v>1</v></c><c r="E1" s="1.5"/><c r="F1" s="x"/><c r="G1" s="&#51;"/><c r="H1" s="0"/><c r="I1" s=" 2"/>')],
    ['cell addresses and types as written', row('<c r="A1" t="n"><v>1</v></c><c r="B1" t="d"><v>2024-01-01</v></c><c r="C1" t="x"><v>1</v></c><c r="D1" t=""><v>1</v></c><c r="&#69;1"><v>1</v></c><c><v>1</v></c><c r="G1" t="&#115;"><v>0</v></c>')],
    ['row numbers, spans and heights', ['r="1" spans="1:10"', 'r="2" spans="3"', 'r="3" spans="1:2:3"', 'r="4" spans=":5"', 'r="5" spans="a:b"', 'r="6" spans=""', 'r="7" spans="&#49;:2"', 'r="8" ht="15"', 'r="9" ht="12.75"', 'r="10" ht="1e1"', 'r="11" ht=""', 'r="012"', 'r=""', 'r="x"', 'spans="1:1"'].map((attrs) => row('<c><v>1</v></c>', attrs)).join('')],
    ['row flags and levels', ['hidden="1"', 'hidden="true"', 'hidden="0"', 'hidden="TRUE"', 'hidden=""', 'bestFit="1"', 'collapsed="true"', 'collapsed="yes"', 'outlineLevel="3"', 'outlineLevel="0"', 'outlineLevel=""', 's="5" customFormat="1"', 's="0"', 's=""', 'hidden="&#49;"'].map((attrs, k) => row('', `r="${k + 1}" ${attrs}`)).join('')],
    ['empty rows and cells, self-closed and not', `<row r="1"/><row r="2"></row>${row('<c r="A3"/><c r="B3"></c><c r="C3" t="s"/><c r="D3"><v/></c><c r="E3" t="b"><v></v></c>', 'r="3"')}`],
    ['entities and character references in texts and attributes', row('<c r="A1" t="inlineStr"><is><t>&lt;&gt;&amp;&quot;&apos;&#20013;&#x6587;&#128512;&#x1F600;</t></is></c><c r="B1" t="e"><v>&#35;N/A</v></c><c r="C1" t="str"><f>"&lt;"</f><v>&lt;</v></c>', 'r="1" x="&amp;&#x3C;"')],
    ['white space between and inside tags, tabs and line breaks in texts', "\n\t<row\tr='1'\n spans='1:2'  >\n<c\nr='A1' t='inlineStr'\t><is>\n<t>a\tb\nc</t>\n</is></c>\n<c r='B1'  ><v>1</v\t></c >\n</row\n>\n"],
    ['text between elements, skipped as the library skips it', row('x<c r="A1">y<v>1</v>z</c>w')],
    ['texts of other scripts and of every length', row(`<c r="A1" t="inlineStr"><is><t>中文字 ελληνικά עברית</t></is></c><c r="B1" t="inlineStr"><is><t>${'長'.repeat(5000)}</t></is></c>`)],
  ];
  for (const [what, rows] of read) {
    const text = sheet(rows);
    const scanned = await scannedRows(text);
    assert.ok(scanned, what);
    assert.deepStrictEqual(scanned, await libraryRows(text), what);
    // the rows as they go between threads: members in the library's order too
    assert.equal(JSON.stringify(scanned.rows), JSON.stringify((await libraryRows(text)).rows), what);
  }
});

test('forms the scan leaves to the library', () => {
  const left = [
    ['a character reference to a character XML refuses', row('<c r="A1"><v>&#0;</v></c>')],
    ['a character reference past the last character', row('<c r="A1" t="inlineStr"><is><t>&#x110000;</t></is></c>')],
    ['an ampersand that starts no entity, in an attribute', row('<c r="A1" t="s&x"><v>1</v></c>')],
    ['an ampersand that starts no entity, in text between elements', row('&bad;<c r="A1"><v>1</v></c>')],
    ['an entity without its semicolon', row('<c r="A1"><v>&amp</v></c>')],
    ['an upper-case hexadecimal mark', row('<c r="A1"><v>&#X31;</v></c>')],
    ['a character XML refuses in text between elements', row('\u0002<c r="A1"><v>1</v></c>')],
    ['a non-character in a value', row('<c r="A1" t="inlineStr"><is><t>a\uffffb</t></is></c>')],
    ['a carriage return between elements', row('\r\n<c r="A1"><v>1</v></c>')],
    ['a carriage return in an end tag', row('<c r="A1"><v>1</v\r></c>')],
    ['an end tag with more than its name', row('<c r="A1"><v>1</v x></c>')],
    ['an attribute without white space before it', row('<c r="A1"t="s"><v>1</v></c>')],
    ['an attribute name that starts with a digit', row('<c r="A1" 1a="x"><v>1</v></c>')],
    ['white space around an equals sign', row('<c r = "A1"><v>1</v></c>')],
    ['a value without its closing quote', row('<c r="A1><v>1</v></c>')],
    ['a stray end tag in a cell', row('<c r="A1"><v>1</v></v></c>')],
    ['a row in a row', row(row(''))],
    ['an end of the sheet data with white space', `${row('')}</sheetData >`],
  ];
  for (const [what, rows] of left) assert.equal(scanSheetRows(sheet(rows)), null, what);
  const whole = [
    ['a comment before the sheet data', (t) => t.replace('<worksheet', '<!-- note --><worksheet')],
    ['a comment after it', (t) => t.replace('</worksheet>', '<!-- note --></worksheet>')],
    ['CDATA after it', (t) => t.replace('</worksheet>', '<x><![CDATA[y]]></x></worksheet>')],
    ['a second sheet data after it', (t) => t.replace('</worksheet>', '<sheetData/></worksheet>')],
    ['a second end of it', (t) => t.replace('</worksheet>', '</sheetData></worksheet>')],
    ['sheet data that closes itself', (t) => t.replace(/<sheetData>.*<\/sheetData>/, '<sheetData/>')],
    ['a longer name that begins like it', (t) => t.replace('<sheetData>', '<sheetDataX>')],
  ];
  for (const [what, change] of whole) assert.equal(scanSheetRows(change(sheet(row('<c r="A1"><v>1</v></c>')))), null, what);
});
