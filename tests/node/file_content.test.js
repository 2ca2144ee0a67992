// What the bytes of a file say it is, and the start of each package part
// read for a document type declaration, in cases that the genuine files of
// the browser tests do not reach: encrypted Office packages, streams deep in
// a compound file, packages behind other bytes, prologs in UTF-16 and cut
// into small chunks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import JSZip from 'jszip';
import { sniffContent, misnamedMessage, openFailureText } from '../../web/src/lib/sniff.js';
import { PrologCheck, openBoundedZip, PackageDoctypeError } from '../../web/src/lib/zip_bounds.js';
import { compoundFile } from '../fixtures/legacy_files.js';

const bytes = (n) => new Uint8Array(n).fill(7);

test('compound files: told by the streams at their top', () => {
  const cases = [
    [{ '/EncryptionInfo': bytes(64), '/EncryptedPackage': bytes(4096) }, 'encrypted'],
    [{ '/WordDocument': bytes(4096), '/1Table': bytes(512) }, 'doc'],
    [{ '/Workbook': bytes(4096) }, 'xls'],
    [{ '/Book': bytes(4096) }, 'xls'],
    [{ '/PowerPoint Document': bytes(4096), '/Current User': bytes(64) }, 'ppt'],
    // a workbook with a Word document embedded in it is a workbook
    [{ '/Workbook': bytes(4096), '/MBD0001/WordDocument': bytes(4096) }, 'xls'],
    [{ '/Something': bytes(4096) }, undefined],
  ];
  for (const [streams, id] of cases) assert.equal(sniffContent(compoundFile(streams))?.id, id, Object.keys(streams).join(' '));
  // cut short before its directory: nothing to tell
  const cut = compoundFile({ '/WordDocument': bytes(8192) }).subarray(0, 600);
  assert.equal(sniffContent(cut), null);
});

test('an encrypted Office package says it is protected, except to the spreadsheet viewer, which tells it itself', () => {
  const encrypted = compoundFile({ '/EncryptionInfo': bytes(64), '/EncryptedPackage': bytes(4096) });
  const protectedText = '這個檔案受密碼保護（已加密），Orvantile 無法開啟加密的 Office 文件。請先在原本的程式中移除密碼再開啟。';
  assert.equal(misnamedMessage('docx', 'docx', encrypted), protectedText);
  assert.equal(misnamedMessage('pptx', 'pptx', encrypted), protectedText);
  assert.equal(misnamedMessage('sheet', 'xlsx', encrypted), null);
});

test('packages: by their folders, also behind other bytes; PDF by its header within the first kilobyte', async () => {
  const zip = new JSZip();
  zip.file('[Content_Types].xml', '<Types/>');
  zip.file('ppt/presentation.xml', '<p:presentation/>');
  const pptx = await zip.generateAsync({ type: 'uint8array' });
  assert.equal(sniffContent(pptx)?.id, 'pptx');
  const behind = new Uint8Array(300 + pptx.length);
  behind.set(pptx, 300);
  assert.equal(sniffContent(behind)?.id, 'pptx');
  assert.equal(sniffContent(new TextEncoder().encode(`${' '.repeat(500)}%PDF-1.7\n`))?.id, 'pdf');
  assert.equal(sniffContent(new TextEncoder().encode(`${' '.repeat(1100)}%PDF-1.7\n`)), null);
  assert.equal(sniffContent(new Uint8Array(0)), null);
  assert.equal(misnamedMessage('docx', 'docx', new TextEncoder().encode('not a document')), null);
});

test('a library\'s text becomes a sentence in the interface\'s language, its detail after it and no address', () => {
  const cases = [
    ['docx', "Can't find end of central directory : is this a zip file ? If it is, see https://stuk.github.io/jszip/documentation/howto/read_zip.html",
      '無法讀取這份 Word 文件的內容，檔案可能已損毀或不完整。（細節：Can\'t find end of central directory : is this a zip file ?）'],
    ['pdf', 'Invalid PDF structure.', '無法讀取這份 PDF 文件的內容，檔案可能已損毀或不完整。（細節：Invalid PDF structure.）'],
    ['sheet', '', '無法讀取這份試算表的內容，檔案可能已損毀或不完整。'],
    // the viewer's own words stay, less any address in them
    ['sheet', '檔案已損毀（Corrupted zip: see https://example.com/x）', '檔案已損毀（Corrupted zip:）'],
    ['pdf', '已取消輸入 PDF 密碼', '已取消輸入 PDF 密碼'],
  ];
  for (const [kind, message, shown] of cases) assert.equal(openFailureText(kind, message), shown, message);
});

test('a part\'s prolog is read for a document type, whatever its encoding and however it is cut', () => {
  const cases = [
    ['<?xml version="1.0"?>\n<!DOCTYPE r [<!ENTITY a "b">]><r/>', true],
    ['\uFEFF<!-- a comment --><?pi x?>\n <!doctype r SYSTEM "x"><r/>', true],
    ['<?xml version="1.0"?><r><!DOCTYPE in the text is no prolog/></r>', false],
    ['<!-- <!DOCTYPE r> --><r/>', false],
    ['<?xml version="1.0"?><p:sld xmlns:p="urn:x"/>', false],
    ['\x89PNG\r\n\x1a\n', false],
    ['', false],
  ];
  for (const [text, doctype] of cases) {
    for (const encoding of ['utf8', 'utf16le']) {
      for (const step of [1, 2, 5, 4096]) {
        const data = Buffer.from(text, encoding);
        const check = new PrologCheck();
        let decided = false;
        for (let i = 0; i < data.length && !decided; i += step) decided = check.push(data.subarray(i, i + step));
        assert.equal(check.end(), doctype, `${JSON.stringify(text)} in ${encoding} by ${step}`);
      }
    }
  }
});

test('a picture may name its document type, but not declare anything in it; no other part may have one, whatever its name', async () => {
  const svg = '<?xml version="1.0"?>\n<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">\n<svg xmlns="http://www.w3.org/2000/svg"/>';
  const cases = [
    ['word/media/image1.svg', svg, true],
    ['word/media/image1.svg', '<!DOCTYPE svg [<!ENTITY a "aaaa">]><svg>&a;</svg>', false],
    ['word/media/image1.svg', `<!DOCTYPE svg PUBLIC "${'x'.repeat(0x11000)}`, false],
    ['word/document.xml', '<!DOCTYPE w:document SYSTEM "w.dtd"><w:document/>', false],
    // a relationship can name any part as the document
    ['word/document.bin', '<!DOCTYPE w [<!ENTITY a "aaaa">]><w:document>&a;</w:document>', false],
  ];
  for (const [name, text, opens] of cases) {
    const zip = new JSZip();
    zip.file('[Content_Types].xml', '<?xml version="1.0"?><Types/>');
    zip.file(name, text);
    const result = openBoundedZip(await zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' }));
    if (opens) assert.ok(await result, name);
    else await assert.rejects(result, (e) => e instanceof PackageDoctypeError && e.part === name, `${name}: ${text.slice(0, 40)}`);
  }
});

test('a package with a document type in any part is refused, one without opens', async () => {
  const zip = new JSZip();
  zip.file('[Content_Types].xml', '<?xml version="1.0"?><Types/>');
  zip.file('word/document.xml', '<?xml version="1.0"?><w:document xmlns:w="urn:w"/>');
  assert.ok(await openBoundedZip(await zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' })));
  zip.file('customXml/item1.xml', '<?xml version="1.0"?>\n<!DOCTYPE x [<!ENTITY a "aaaa">]><x>&a;</x>');
  await assert.rejects(openBoundedZip(await zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' })),
    (e) => e instanceof PackageDoctypeError && e.part === 'customXml/item1.xml');
});
