// Pure parts of the text converters: the HTML page, the line layout of the
// text-to-PDF writer, and the Buffer stand-in the DOCX writer runs on in the
// page, checked against Node's own Buffer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { htmlDocument } from '../../web/src/convert/editor.js';
import { textLines } from '../../web/src/convert/to_pdf.js';
import { isSafeHref } from '../../web/src/convert/safe_links.js';
import { Buffer as Stand } from '../../web/src/convert/node_shims.js';

const decode = (bytes) => new TextDecoder().decode(bytes);

test('htmlDocument writes the page exactly, title escaped, no byte-order mark', () => {
  const golden =
    '<!DOCTYPE html><html lang="zh-Hant"><head><meta charset="UTF-8"><title>報告 a&lt;b &amp; &quot;c&quot;</title>\n' +
    '<style>body{max-width:800px;margin:40px auto;padding:0 20px;font-family:Calibri,"Microsoft JhengHei","PingFang TC",sans-serif;line-height:1.6}\n' +
    'table{border-collapse:collapse}td,th{border:1px solid #999;padding:4px 6px}img{max-width:100%}</style>' +
    '</head><body><p>甲 <b>乙</b></p></body></html>';
  const bytes = htmlDocument('<p>甲 <b>乙</b></p>', '報告 a<b & "c"');
  assert.ok(bytes instanceof Uint8Array);
  assert.equal(decode(bytes), golden);
  assert.deepEqual([...bytes.slice(0, 3)], [...new TextEncoder().encode('<!D')]);

  const empty = decode(htmlDocument('', 'a<b'));
  assert.match(empty, /<title>a&lt;b<\/title>/);
  assert.match(empty, /<body><\/body><\/html>$/);
  assert.match(decode(htmlDocument('', undefined)), /<title><\/title>/);
});

// One unit per character, so the wrap limit of 499.28 holds 499 of them.
const units = (s) => [...s].length;

test('textLines: title, empty lines, line ends and the empty document', () => {
  const cases = [
    { text: '', title: '', want: ['（空白文件）'] },
    { text: '', title: 'T', want: ['T', '', ''] },
    { text: 'a\r\nb\n\nc', title: '', want: ['a', 'b', '', 'c'] },
    { text: 'a\rb', title: '', want: ['a\rb'] },
    { text: 'x\n', title: 'T', want: ['T', '', 'x', ''] },
  ];
  for (const { text, title, want } of cases) {
    const lines = textLines(text, title, units);
    assert.deepEqual(lines.map((l) => l.text), want, JSON.stringify(text));
    assert.equal(lines[0].heading === true, !!title);
  }
});

test('textLines wraps at the last character that fits, by code point, never a heading', () => {
  const long = '字'.repeat(1200);
  const lines = textLines(long, '標'.repeat(900), units);
  assert.equal(lines[0].text.length, 900, 'the heading is not wrapped');
  assert.deepEqual(lines.slice(2).map((l) => l.text.length), [499, 499, 202]);

  // A character outside the BMP is one character, not two halves.
  const astral = '😀'.repeat(500);
  const parts = textLines(astral, '', units).map((l) => [...l.text].length);
  assert.deepEqual(parts, [499, 1]);

  // A single character wider than the limit stands alone.
  const wide = (s) => [...s].reduce((n, c) => n + (c === 'W' ? 600 : 1), 0);
  assert.deepEqual(textLines('aWb', '', wide).map((l) => l.text), ['a', 'W', 'b']);
});

test('isSafeHref lets only web, mail and in-document links through', () => {
  const safe = ['https://example.com', 'HTTP://x', 'mailto:a@b.c', '#_Toc1', ' https://x'];
  const unsafe = ['javascript:alert(1)', 'JaVa\tScRiPt:alert(1)', 'java\nscript:x', 'data:text/html,<script>', 'file:///etc/passwd',
    'vbscript:x', '', null, undefined, 'index.html', '/web/index.html', '//evil.example/x', 'orvantile://localhost/'];
  for (const href of safe) assert.equal(isSafeHref(href), true, href);
  for (const href of unsafe) assert.equal(isSafeHref(href), false, String(href));
});

test('the Buffer stand-in reads like Node\'s Buffer where the DOCX writer uses it', () => {
  const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
  for (const [value, enc] of [[png, 'base64'], ['héllo 中文', 'utf8'], ['héllo', 'latin1'], ['00ff10', 'hex'], [' aGk= \n', 'base64']]) {
    const ours = Stand.from(value, enc);
    const node = Buffer.from(value, enc);
    assert.deepEqual([...ours], [...node], `${enc} ${value}`);
    for (const out of ['hex', 'base64', 'ascii', 'latin1', 'utf8']) {
      assert.equal(ours.toString(out), node.toString(out), `${enc} → ${out}`);
      assert.equal(ours.toString(out, 1, 5), node.toString(out, 1, 5), `${enc} → ${out} 1..5`);
    }
  }
  const bytes = Stand.from(png, 'base64');
  const node = Buffer.from(png, 'base64');
  for (const read of ['readUInt8', 'readUInt16LE', 'readUInt16BE', 'readUInt32LE', 'readUInt32BE', 'readInt16LE', 'readInt32LE']) {
    for (const at of [0, 3, 16, 20]) assert.equal(bytes[read](at), node[read](at), `${read}(${at})`);
  }
  assert.equal(bytes.readUIntLE(16, 3), node.readUIntLE(16, 3));
  const view = bytes.slice(8, 16);
  view[0] = 0xaa;
  assert.equal(bytes[8], 0xaa, 'slice is a view, as in Node');
  assert.equal(String(Stand.from('<svg/>')), '<svg/>');
  assert.equal(Stand.isBuffer(view), true);
  assert.equal(Stand.isBuffer(new Uint8Array(2)), false);
  assert.deepEqual([...Stand.concat([Stand.from('ab'), Stand.from('cd')])], [...Buffer.from('abcd')]);
  assert.equal(Stand.allocUnsafe(5).length, 5);
});
