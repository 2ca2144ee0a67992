// The small shared helpers of web/src/lib.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileStem } from '../../web/src/lib/file_name.js';
import { decodeWindows1252 } from '../../web/src/lib/windows_1252.js';
import { esc, selectOptions, toolButton, TOOLBAR_SEP } from '../../web/src/lib/markup.js';
import { saveFormatsOf } from '../../web/src/lib/save_formats.js';

test('fileStem drops the last extension only', () => {
  const cases = [
    ['報告.docx', '報告'],
    ['a.b.final.xlsx', 'a.b.final'],
    ['noext', 'noext'],
    ['.pdf', ''],
    ['trailing.', 'trailing'],
    ['', ''],
    [null, ''],
  ];
  for (const [name, stem] of cases) assert.equal(fileStem(name), stem, String(name));
});

test('windows-1252 maps 0x80 to 0x9F to their letters, other bytes to themselves', () => {
  const bytes = Uint8Array.from([0x41, 0x80, 0x93, 0x94, 0x96, 0x81, 0x9f, 0xa0, 0xe9, 0xff]);
  assert.equal(decodeWindows1252(bytes), 'A€“”–\u0081Ÿ\u00a0éÿ');
  // Long input goes in pieces; nothing is lost at their seams.
  const long = new Uint8Array(50_000).fill(0x93);
  assert.equal(decodeWindows1252(long), '“'.repeat(50_000));
});

test('markup helpers escape what is text and keep what is markup', () => {
  assert.equal(esc(`<a href="x">'&'</a>`), '&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;');
  assert.equal(esc(null), '');
  assert.equal(toolButton('act', 'bold', '<b>B</b>', '粗體 "B"'),
    '<button type="button" data-act="bold" title="粗體 &quot;B&quot;"><b>B</b></button>');
  assert.equal(toolButton('cmd', 'x', 'X', 't', 'pdf-sign-cta'),
    '<button type="button" class="pdf-sign-cta" data-cmd="x" title="t">X</button>');
  assert.equal(selectOptions([['#,##0', '<千分位>'], [9, 9]]),
    '<option value="#,##0">&lt;千分位&gt;</option><option value="9">9</option>');
  assert.equal(TOOLBAR_SEP, '<span class="sep"></span>');
});

test('saveFormatsOf answers a list whatever the viewer does', () => {
  const list = [{ ext: 'pdf', label: 'PDF' }];
  const quiet = console.error;
  console.error = () => {};
  try {
    const cases = [
      [null, []],
      [{}, []],
      [{ saveFormats: () => list }, list],
      [{ saveFormats: () => 'pdf' }, []],
      [{ saveFormats: () => { throw new Error('broken'); } }, []],
    ];
    for (const [viewer, expected] of cases) assert.deepEqual(saveFormatsOf(viewer), expected);
  } finally {
    console.error = quiet;
  }
});
