// The Word 97-2003 reader on genuine .doc files that LibreOffice wrote from
// documents python3-docx made, compared with what LibreOffice and antiword
// read back; byte-patched copies for the failures; and small compound files
// built with SheetJS's writer for what LibreOffice never writes (8-bit
// pieces, a piece table longer than the main text, an embedded Word object).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { CFB } from '@e965/xlsx';
import {
  readU16LE, readU32LE, openCompoundFile, streamBytes, docText, readDocument, docTextToHtml,
} from '../../web/src/viewers/legacy.js';
import { legacyFixtures, normalizeSpace, compoundStreams, compoundFile, antiwordTable, COVERED } from '../fixtures/legacy_files.js';
import { syntheticDoc, ansi, unicode, put16, put32, fcClxAt } from '../fixtures/legacy_synthetic.js';

let fx;
let doc; // path of the genuine document
let lo; // LibreOffice's text of it
let loTables;

before(async () => {
  fx = legacyFixtures();
  ({ 'tables.doc': doc } = fx.docs([{ kind: 'tables', name: 'tables.doc' }]));
  lo = fx.libreOfficeText([doc])[doc];
  loTables = (await fx.libreOfficeTables([doc]))[doc];
});
after(() => fx?.close());

const unescape = (s) => s.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, '&');
/** The text a reader sees in the fragment: tags as spaces, entities resolved. */
const visible = (html) => normalizeSpace(unescape(html.replace(/<[^>]+>/g, ' ')));

/** The fragment's tables as rows of cell texts, line breaks as line feeds. */
function htmlTables(html) {
  return (html.match(/<table[\s\S]*?<\/table>/g) || []).map((t) => (t.match(/<tr>[\s\S]*?<\/tr>/g) || []).map((row) =>
    (row.match(/<td[^>]*>[\s\S]*?<\/td>/g) || []).flatMap((cell) => [
      unescape(cell.replace(/^<td[^>]*>|<\/td>$/g, '').replace(/^<br>$/, '').replace(/<br>/g, '\n')),
      ...Array(Number(/^<td colspan="(\d+)"/.exec(cell)?.[1] ?? 1) - 1).fill(COVERED),
    ])));
}

/** Rows padded with empty cells to the widest row, as the reader writes them. */
const padded = (rows) => {
  const width = Math.max(...rows.map((r) => r.length));
  return rows.map((r) => [...r, ...Array(width - r.length).fill('')]);
};

test('a genuine .doc reads as LibreOffice and antiword read it: Chinese, curly quotes, fields, tables', () => {
  const html = docTextToHtml(...Object.values(readDocument(readFileSync(doc))));
  assert.equal(visible(html), normalizeSpace(lo));
  // antiword writes each paragraph of a cell on a line of its own, so only its words are compared.
  const words = (t) => normalizeSpace(t).split(' ').sort();
  assert.deepEqual(words(visible(html)), words(fx.antiword(doc).replace(/\|/g, ' ')));
  // catdoc keeps the field instructions as well: every word shown is among its words, in its order.
  const catdoc = normalizeSpace(fx.catdoc(doc)).split(' ');
  let from = 0;
  for (const word of visible(html).split(' ')) {
    const at = catdoc.indexOf(word, from);
    assert.ok(at >= 0, `catdoc has ${word} after word ${from}`);
    from = at + 1;
  }
  for (const want of ['他說：“你好”，然後‘再見’。', 'See the example site now.', 'Page 1 of the report.', 'The end 結束。']) {
    assert.ok(html.includes(want), want);
  }
  assert.doesNotMatch(html, /HYPERLINK|PAGE |[\x00-\x08\x0b-\x1f]/, 'field instructions and control characters are gone');
  assert.match(html, /<p>Tab\there, line<br>break\.<\/p>/);
});

test('tables keep their rows and cells: empty cells, a paragraph in a first cell, merged cells', () => {
  const { text, marks } = readDocument(readFileSync(doc));
  assert.ok(marks, 'the row ends are read from the paragraph properties');
  const tables = htmlTables(docTextToHtml(text, marks));
  assert.equal(tables.length, 3);
  assert.deepEqual(tables, loTables.map(padded));
  assert.deepEqual(tables[0], [['A', '', 'B'], ['', '中', ''], ['x', 'y', 'z']]);
  assert.deepEqual(tables[1], [['first\nmore of first', 'second'], ['third', 'fourth']]);
  // A merged cell spans its columns; the cells after it stay under their own, as antiword draws them.
  assert.deepEqual(tables[2], [['wide', COVERED, 'c'], ['tall', 'm', 'n'], ['', 'p', 'q']]);
  assert.deepEqual(tables[2], antiwordTable(fx.antiword(doc), 'Merged cells follow.'));

  // The text alone gets these wrong, which is why the properties are read.
  const byText = htmlTables(docTextToHtml(text));
  assert.notDeepEqual(byText[0], tables[0]);
  assert.equal(byText.length, 3);
  assert.match(docTextToHtml(text), /<p>first<\/p>/);
});

/** The genuine file with its streams changed: `edit(streams)` gets path → bytes of the root's streams. */
function rebuilt(path, edit) {
  const streams = compoundStreams(readFileSync(path));
  edit(streams);
  return compoundFile(streams);
}

test('damaged and unsupported files fail with their own messages', () => {
  const genuine = readFileSync(doc);
  const random = new Uint8Array(4096).map((_, i) => (i * 7919 + 13) % 251);
  const cases = [
    ['random bytes', random, '不是有效的 Office 97-2003 檔案'],
    ['too short', genuine.subarray(0, 300), '不是有效的 Office 97-2003 檔案'],
    ['no WordDocument stream', rebuilt(doc, (s) => { delete s['/WordDocument']; }), '找不到 WordDocument 資料流（可能不是 Word 檔）'],
    ['wIdent', rebuilt(doc, (s) => put16(s['/WordDocument'], 0, 0xa5dc)), '不支援的 Word 檔案版本'],
    ['encrypted', rebuilt(doc, (s) => { s['/WordDocument'][11] |= 0x01; }), '此文件受密碼保護（已加密），無法開啟'],
    ['table stream missing', rebuilt(doc, (s) => { delete s['/1Table']; }), '找不到 Table 資料流'],
    ['1Table named, only 0Table there', rebuilt(doc, (s) => { s['/0Table'] = s['/1Table']; delete s['/1Table']; }), '找不到 Table 資料流'],
    ['empty Clx', rebuilt(doc, (s) => put32(s['/WordDocument'], fcClxAt(s['/WordDocument']) + 4, 0)), '文件結構不完整'],
    ['Clx past the table stream', rebuilt(doc, (s) => put32(s['/WordDocument'], fcClxAt(s['/WordDocument']) + 4, 1 << 24)), '文件結構不完整'],
    ['no Pcdt', rebuilt(doc, (s) => { s['/1Table'][readU32LE(s['/WordDocument'], fcClxAt(s['/WordDocument']))] = 0x05; }), '無法解析文件內容 (Clx)'],
  ];
  assert.equal(docText(rebuilt(doc, () => {})), docText(genuine), 'rebuilding alone changes nothing');
  for (const [what, bytes, message] of cases) {
    assert.throws(() => docText(bytes), { message }, what);
  }
});

test('pieces: 8-bit text as windows-1252, UTF-16 text, cut at the end of the main text', () => {
  const cases = [
    ['a compressed piece', [ansi([0x93, 0x48, 0x69, 0x94, 0x0d])], 5, 0, '\u201cHi\u201d\r'],
    ['after property modifiers', [ansi([0x93, 0x48, 0x69, 0x94, 0x0d])], 5, 2, '\u201cHi\u201d\r'],
    ['mixed pieces', [unicode('中文'), ansi([0x97, 0x0d])], 4, 0, '中文\u2014\r'],
    ['a piece crossing the main text end', [unicode('main\rfootnote'), unicode('header')], 5, 0, 'main\r'],
    ['pieces after the end are not read', [unicode('ab'), unicode('cd'), unicode('ef')], 4, 0, 'abcd'],
    ['no main text', [unicode('note')], 0, 0, ''],
  ];
  for (const [what, pieces, ccpText, prc, want] of cases) {
    assert.equal(docText(syntheticDoc({ pieces, ccpText, prc }).bytes), want, what);
  }
});

test('the document\'s own streams win over an embedded Word object\'s', () => {
  const inner = syntheticDoc({ pieces: [unicode('embedded\r')], ccpText: 9 });
  const { bytes } = syntheticDoc({ pieces: [unicode('own text\r')], ccpText: 9, embedded: inner });
  const cfb = openCompoundFile(bytes);
  assert.equal(CFB.find(cfb, 'WordDocument'), cfb.FileIndex[cfb.FullPaths.indexOf('Root Entry/ObjectPool/_1/WordDocument')], 'the fixture does hide the root stream');
  assert.equal(docText(bytes), 'own text\r');
  assert.deepEqual(streamBytes(cfb, 'worddocument'), streamBytes(cfb, 'WordDocument'));
  assert.equal(streamBytes(cfb, 'NoSuchStream'), null);
});

test('readU16LE and readU32LE are unsigned, little-endian', () => {
  const b = Uint8Array.from([0xff, 0xfe, 0xfd, 0xfc, 0x01]);
  assert.equal(readU16LE(b, 0), 0xfeff);
  assert.equal(readU32LE(b, 0), 0xfcfdfeff);
  assert.equal(readU32LE(b, 1), 0x01fcfdfe);
  assert.equal(readU32LE(b, 3), 0x01fc, 'bytes past the end read as 0');
});

const CELL = 'border:1px solid #000;padding:4px 6px';
const td = (t) => `<td style="${CELL}">${t}</td>`;
const table = (rows) => `<table style="border-collapse:collapse;width:100%"><tbody>${rows.map((r) => `<tr>${r.map(td).join('')}</tr>`).join('')}</tbody></table>`;

test('docTextToHtml by the text alone: paragraphs, breaks, fields, tables, escaping', () => {
  const cases = [
    ['A\x07B\x07\x07C\x07D\x07\x07\r', table([['A', 'B'], ['C', 'D']]) + '<p><br></p>'],
    ['A\x07\x07B\x07\x07\r', table([['A'], ['B']]) + '<p><br></p>'],
    ['x\rA\rB\x07C\x07\x07', '<p>x</p><p>A</p>' + table([['B', 'C']])],
    ['\x13 HYPERLINK "https://e.org" \x14site\x15 and \x13 AUTHOR \x15end\r', '<p>site and end</p>'],
    ['\x13 IF \x13 PAGE \x141\x15 = 1 \x14yes\x15\r', '<p>yes</p>'],
    ['a\x0bb\x1ec\td\x01\x02e\x0cnext\r', '<p>a<br>b-c\td\u0001e</p><p>next</p>'.replace('\u0001', '')],
    ['<b>&"\'\r', '<p>&lt;b&gt;&amp;&quot;&#39;</p>'],
    ['\r', '<p><br></p>'],
    ['  \r', '<p><br></p>'],
    ['', ''],
    ['tail', '<p>tail</p>'],
    ['A\x07B\rC\x07\x07', table([['A', 'B<br>C']])],
    ['A\x07\x07B\x07C', table([['A'], ['B']]) + '<p>C</p>'],
    ['😀\r', '<p>😀</p>'],
  ];
  for (const [text, want] of cases) assert.equal(docTextToHtml(text), want, JSON.stringify(text));
});

test('docTextToHtml with the row ends and in-table paragraphs of the properties', () => {
  // "A", empty, "B" in one row; a first cell of two paragraphs; then a paragraph after the table.
  const text = 'A\x07\x07B\x07\x07one\rtwo\x07x\x07\x07after\r';
  const marks = { rowEnds: new Set([5, 16]), inTable: new Set([9]) };
  assert.equal(docTextToHtml(text, marks), table([['A', '<br>', 'B'], ['one<br>two', 'x', '<br>']]) + '<p>after</p>');
});

test('text that tracked changes deleted is not live text; inserted text is', async () => {
  const { 'revisions.doc': path } = fx.docs([{ kind: 'revisions', name: 'revisions.doc' }]);
  // LibreOffice itself reads those words as deleted changes.
  const [lo] = Object.values(await fx.libreOfficeDocx([path]));
  assert.match(lo, /<w:del\b[\s\S]*?<w:delText[^>]*>removedword /);
  assert.match(lo, /<w:delText[^>]*>Whole removed paragraph\.</);
  const html = docTextToHtml(...Object.values(readDocument(readFileSync(path))));
  assert.match(html, /<p>Sentence with addedword ending\.<\/p>/);
  assert.doesNotMatch(html, /removed/);
  assert.doesNotMatch(docText(readFileSync(path)), /removed|\0/);
  assert.match(html, /<p>Kept before\.<\/p>[\s\S]*<p>Kept after\.<\/p>/);
});
