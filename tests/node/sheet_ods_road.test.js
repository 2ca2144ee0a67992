// OpenDocument workbooks read by the scan of content.xml must give the very
// workbook of the usual road (SheetJS, XLSX bytes, the model's loader):
// every cell's value and kind, every style record, merge, row, column, name
// and sheet setting, on genuine files written by LibreOffice and Gnumeric.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import JSZip from 'jszip';
import { loadWorkbook, loadWorkbookParts, odsSkeletonModel } from '../../web/src/viewers/sheet/load.js';
import { addRows, finishWorkbook, workbookFromHead } from '../../web/src/viewers/sheet/model_transfer.js';
import { openDocumentWorkbook, scanContent, takeUsualRoad } from '../../web/src/viewers/sheet/ods_read.js';
import { cellDisplayText } from '../../web/src/viewers/sheet/format.js';
import { dateToSerial } from '../../web/src/viewers/sheet/cells.js';
import { workbookDir } from './sheet_fixtures.js';
import { modelText, sameText } from './sheet_models.js';

let d;
let files;
before(async () => {
  d = workbookDir();
  const made = [
    d.make('opendoc', 'opendoc.xlsx'), d.make('cells', 'cells.xlsx'), d.make('functions', 'functions.xlsx'),
    d.make('big', 'big.xlsx', 2000, 10), d.make('editing', 'editing.xlsx'), d.make('hostile', 'hostile.xlsx'),
    d.make('shown', 'shown.xlsx'), d.make('broad', 'broad.xlsx'),
  ];
  const lo = await d.libreOffice('ods', made);
  files = [...lo, d.gnumeric(made[0], 'gn-opendoc.ods'), d.gnumeric(made[1], 'gn-cells.ods'), d.gnumeric(made[3], 'gn-big.ods')];
});
after(() => d && d.close());

/** Both roads' workbooks must agree member by member and cell by cell. */
function sameWorkbook(got, want, file) {
  sameText(modelText(got, false), modelText(want, false), file);
  assert.deepEqual(got.worksheets.map((ws) => ws.name), want.worksheets.map((ws) => ws.name), file);
  for (const ws of want.worksheets) {
    const other = got.getWorksheet(ws.id);
    assert.equal(other.rowCount, ws.rowCount, `${file} ${ws.name}`);
    assert.equal(other.columnCount, ws.columnCount, `${file} ${ws.name}`);
    ws.eachRow({ includeEmpty: true }, (row, r) => {
      const o = other.getRow(r);
      assert.equal(o.height, row.height);
      assert.equal(o.hidden, row.hidden);
      assert.equal(o.outlineLevel, row.outlineLevel);
      row.eachCell({ includeEmpty: true }, (cell, c) => {
        const oc = other.getCell(r, c);
        const at = `${file} ${ws.name}!${cell.address}`;
        assert.equal(oc.type, cell.type, at);
        assert.deepEqual(oc.value, cell.value, at);
        assert.equal(JSON.stringify(oc.style), JSON.stringify(cell.style), at);
        assert.equal(oc.numFmt, cell.numFmt, at);
      });
    });
  }
}

/** The workbook rebuilt from its parts, each part cloned as a message between threads is. */
function handedOver({ head, chunks }) {
  const { wb, merges, styles } = workbookFromHead(structuredClone(head));
  for (const chunk of chunks) addRows(wb, structuredClone(chunk), styles);
  return finishWorkbook(wb, merges);
}

/** The cells of one style record in `want` share one record in `got` too. */
function sameSharing(got, want, file) {
  const shared = new Map();
  for (const ws of want.worksheets) {
    const other = got.getWorksheet(ws.id);
    ws.eachRow((row, r) => {
      row.eachCell((cell, c) => {
        if (!Object.keys(cell.style).length) return;
        const style = other.getCell(r, c).style;
        if (!shared.has(cell.style)) shared.set(cell.style, style);
        assert.equal(style, shared.get(cell.style), `${file} ${ws.name}!${cell.address}: one style record for the cells of one style`);
      });
    });
  }
}

/** The scan's road into the reader's model, handed over in parts: the usual road's workbook, with no cell built before. */
async function assertPartsRoad(bytes, file) {
  const usual = await loadWorkbook(takeUsualRoad(bytes.slice()), 'ods');
  const direct = await openDocumentWorkbook(bytes.slice(), odsSkeletonModel);
  assert.ok(direct && direct.parts, `${file}: the lifted cells go into the reader's model`);
  const rebuilt = handedOver(direct.parts);
  // before the walks below, which add empty cells where they look
  const text = modelText(rebuilt, false);
  assert.deepEqual([direct.lossy, direct.unresolved], [usual.lossy, usual.unresolved], file);
  sameWorkbook(rebuilt, usual.wb, `${file} (parts)`);
  sameSharing(rebuilt, usual.wb, file);
  return text;
}

test('the scan gives the workbook of the usual road, on files of LibreOffice and Gnumeric', async () => {
  for (const file of files) {
    const bytes = readFileSync(file);
    const failure = await loadWorkbook(takeUsualRoad(new Uint8Array(bytes)), 'ods').then(() => null, (e) => e);
    if (failure) {
      // a file the usual road refuses fails with the same words
      await assert.rejects(loadWorkbook(new Uint8Array(bytes), 'ods'), { message: failure.message });
      continue;
    }
    const usual = await loadWorkbook(takeUsualRoad(new Uint8Array(bytes)), 'ods');
    // before the walk below, which adds empty cells where it looks
    const usualText = modelText(usual.wb, false);
    // the scan's road itself, not a fallback to the usual one
    const direct = await openDocumentWorkbook(new Uint8Array(bytes), (skeleton) => loadWorkbook(skeleton, 'ods'));
    assert.ok(direct, `${file}: the scan knows the file`);
    const content = await (await JSZip.loadAsync(bytes)).file('content.xml').async('string');
    const lifted = scanContent(content).sheets.reduce((n, s) => n + s.cells.length, 0);
    assert.ok(lifted > 0, `${file}: the scan lifts cells`);
    sameWorkbook(direct.wb, usual.wb, file);
    assert.deepEqual(direct.lossy, usual.lossy, file);
    assert.equal(direct.unresolved, usual.unresolved, file);
    const loaded = await loadWorkbook(new Uint8Array(bytes), 'ods');
    sameText(modelText(loaded.wb, false), usualText, `${file} through loadWorkbook`);
  }
});

test('the skeleton keeps the cells the scan cannot lift and leaves out the plain ones', async () => {
  const file = files.find((f) => f.endsWith('/big.ods'));
  const text = await (await JSZip.loadAsync(readFileSync(file))).file('content.xml').async('string');
  const scan = scanContent(text);
  const [sheet] = scan.sheets;
  // 2000 rows of 10: all but one sample cell of each kind are lifted
  let lifted = 0;
  for (const block of sheet.cells) {
    for (let at = 0; at < block.length; at += 3 + 3 * block[at + 2]) lifted += block[at + 1] * block[at + 2];
  }
  assert.equal(lifted + scan.classes.size, 20000);
  assert.ok(scan.content.length < 10000, `skeleton of ${scan.content.length} characters`);
  assert.deepEqual(sheet.range, { sr: 0, sc: 0, er: 1999, ec: 9 });
});

test('forms the scan does not know send the file down the usual road', async () => {
  const file = files.find((f) => f.endsWith('/opendoc.ods'));
  const zip = await JSZip.loadAsync(readFileSync(file));
  const content = await zip.file('content.xml').async('string');
  const variants = [
    // a comment, which the converter drops before it reads
    content.replace('<office:body>', '<office:body><!-- note -->'),
    // an array formula gives the cells of its range a formula of their own
    content.replace('<table:table-cell office:value-type="float"', '<table:table-cell table:number-matrix-columns-spanned="2" table:number-matrix-rows-spanned="1" office:value-type="float"'),
    // a row element without content
    content.replace('<table:table-row ', '<table:table-row table:style-name="x"/><table:table-row '),
    // a table prefix of another name
    content.replace(/table:table-cell/g, 'tbl:table-cell'),
    // bytes that are no UTF-8 (a Latin-1 é in a text)
    Buffer.from(content.replace('>kind<', '>k\u00e9<'), 'latin1'),
  ];
  const usual = await loadWorkbook(takeUsualRoad(new Uint8Array(readFileSync(file))), 'ods');
  for (const [i, variant] of variants.entries()) {
    assert.notEqual(String(variant), content, `variant ${i} changes the file`);
    zip.file('content.xml', variant);
    const bytes = await zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
    const direct = await openDocumentWorkbook(bytes, (skeleton) => loadWorkbook(skeleton, 'ods'));
    assert.equal(direct, null, `variant ${i}`);
  }
  // a document type, in content.xml or in another part, is refused on either road
  const doctype = (text) => text.replace('?>', '?><!DOCTYPE x [<!ENTITY a "b">]>');
  for (const part of ['content.xml', 'styles.xml']) {
    const original = await zip.file(part).async('string');
    zip.file('content.xml', content);
    zip.file(part, doctype(original));
    const bytes = await zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
    const refused = await loadWorkbook(takeUsualRoad(bytes.slice()), 'ods').then(() => null, (e) => e);
    assert.ok(refused, `${part}: the usual road refuses a document type`);
    await assert.rejects(loadWorkbook(bytes, 'ods'), { name: refused.name, message: refused.message });
    zip.file(part, original);
  }
  // and the unchanged file is read by the scan, as the usual road reads it
  zip.file('content.xml', content);
  const again = await zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
  const direct = await openDocumentWorkbook(again, (skeleton) => loadWorkbook(skeleton, 'ods'));
  sameWorkbook(direct.wb, usual.wb, file);
});

test('the scan\'s parts rebuild the workbook of the usual road, on files of LibreOffice and Gnumeric', async () => {
  for (const file of files) {
    const bytes = new Uint8Array(readFileSync(file));
    if (await loadWorkbook(takeUsualRoad(bytes.slice()), 'ods').then(() => false, () => true)) continue;
    const rebuilt = await assertPartsRoad(bytes, file);
    // the loader's parts, on the same road
    const loaded = await loadWorkbookParts(bytes.slice(), 'ods');
    sameText(modelText(handedOver(loaded.parts), false), rebuilt, `${file} through loadWorkbookParts`);
  }
});

test('cells the scan lifts where the file merges, repeats and groups rows: the usual road\'s workbook on both roads', async () => {
  const file = files.find((f) => f.endsWith('/opendoc.ods'));
  const zip = await JSZip.loadAsync(readFileSync(file));
  const content = await zip.file('content.xml').async('string');
  const float = (v) => `<table:table-cell office:value-type="float" office:value="${v}" calcext:value-type="float"><text:p>${v}</text:p></table:table-cell>`;
  const text = (t) => `<table:table-cell office:value-type="string" calcext:value-type="string"><text:p>${t}</text:p></table:table-cell>`;
  const shown = (v, t) => `<table:table-cell office:value-type="float" office:value="${v}" calcext:value-type="float"><text:p>${t}</text:p></table:table-cell>`;
  const row = (...cells) => `<table:table-row table:style-name="ro1">${cells.join('')}</table:table-row>`;
  // rows put before the first ones of the second sheet
  const other = (c, rows) => {
    const at = c.indexOf('<table:table-row', c.indexOf('<table:table table:name="Other"'));
    return `${c.slice(0, at)}${rows}${c.slice(at)}`;
  };
  const cases = [
    // a writer that puts plain cells where a merged range covers them: the range keeps its first cell's value
    ['plain cells under a merged range', (c) => c.replace('<text:p>merged</text:p></table:table-cell><table:covered-table-cell/>', `<text:p>merged</text:p></table:table-cell>${float(41)}`)],
    ['a repeated row of plain cells, and rows of plain cells only', (c) => other(c, `${row(float(7), text('seven'))}<table:table-row table:style-name="ro1" table:number-rows-repeated="3">${float(8)}${text('eight')}${float(9)}</table:table-row>${row('<table:table-cell/>', float(10))}`)],
    ['plain cells in grouped rows', (c) => other(c, `<table:table-row-group>${row(float(1), text('one'), float(2))}${row(text('two'), '<table:table-cell table:number-columns-repeated="2"/>', float(3))}</table:table-row-group>`)],
    // values read where they lie, and shown texts that need more than taking as they are
    ['numbers in every notation', (c) => other(c, row(...['1E-05', '-0.25', '.5', '5.', '1.5E+20', '123456789012345678', '0.30000000000000004', '-0', '1e400', 'x1'].map((v) => shown(v, '1'))))],
    ['shown texts with spaces, marks and booleans', (c) => other(c, row(...[' 7', '7 ', 'a  b', 'a\tb', 'TRUE', 'FALSE', 'true', '', 'x_x0041_', '&amp;', '&lt;b&gt;'].map((t) => shown('7', t)), text(' padded '), text('a  b'), text('&amp;&lt;')))],
    ['dates and times', (c) => other(c, row(...['2024-02-29', '1900-02-28', '1899-12-30', '1899-12-30T12:34:56', '1900-01-15T06:00:00', '2024-02-29T12:30:15', '2024-02-29T12:30:15.25', '2024-02-29 08:00'].map((v) => `<table:table-cell office:value-type="date" office:date-value="${v}" calcext:value-type="date"><text:p>${v}</text:p></table:table-cell>`)))],
    ['cell tags of one kind with values of several lengths, and with other attributes', (c) => other(c, row(float(1), float(22.5), float(-333.25), '<table:table-cell office:value-type="float" office:value="4" calcext:value-type="float" table:number-columns-repeated="2"><text:p>4</text:p></table:table-cell>', '<table:table-cell office:value="5" office:value-type="float" calcext:value-type="float"><text:p>5</text:p></table:table-cell>', '<table:table-cell office:value-type="float" office:value="6 " calcext:value-type="float"><text:p>6</text:p></table:table-cell>', float(7)))],
  ];
  for (const [what, change] of cases) {
    const changed = change(content);
    assert.notEqual(changed, content, what);
    zip.file('content.xml', changed);
    const bytes = await zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
    await assertPartsRoad(bytes, what);
    const direct = await openDocumentWorkbook(bytes.slice(), (skeleton) => loadWorkbook(skeleton, 'ods'));
    assert.ok(direct, what);
    sameWorkbook(direct.wb, (await loadWorkbook(takeUsualRoad(bytes.slice()), 'ods')).wb, `${what} (workbook)`);
  }
});

/** The text cut into pieces of `size` characters. */
const cut = (text, size) => Array.from({ length: Math.ceil(text.length / size) }, (_, i) => text.slice(i * size, (i + 1) * size));

test('the scan of the text in pieces, as it unpacks, is the scan of the whole text', async () => {
  for (const file of files) {
    const text = await (await JSZip.loadAsync(readFileSync(file))).file('content.xml').async('string');
    const whole = scanContent(text);
    // cuts inside names, tags, texts and between rows; the large file only in larger pieces
    const sizes = text.length > 1e6 ? [4093, 65536] : [1, 17, 1000, 65536];
    for (const size of sizes) assert.deepEqual(scanContent(cut(text, size)), whole, `${file} in pieces of ${size}`);
  }
  // what the text says late: grouped rows after plain cells, a 1904 calendar's name after plain dates, a comment at the end
  const file = files.find((f) => f.endsWith('/opendoc.ods'));
  const zip = await JSZip.loadAsync(readFileSync(file));
  const content = await zip.file('content.xml').async('string');
  const late = content.replace('</office:spreadsheet>', '<table:table table:name="Late"><table:table-row><table:table-cell office:value-type="string" calcext:value-type="string"><text:p>null-date</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet>');
  assert.ok(content.indexOf('table-row-group') > content.indexOf('office:value="'), 'the file groups rows after its first plain cell');
  assert.ok(content.indexOf('office:date-value') > 0 && content.indexOf('null-date') < 0, 'the file has dates and no calendar of its own');
  for (const size of [1000, 65536]) assert.deepEqual(scanContent(cut(late, size)), scanContent(late), `late names in pieces of ${size}`);
  zip.file('content.xml', late);
  await assertPartsRoad(await zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' }), 'a calendar named late');
  assert.throws(() => scanContent(cut(`${content}<!-- end -->`, 1000)), /markup/);
});

// Where the model parts from what LibreOffice shows: the date of the
// system's long format and the month names of a locale; where the usual road
// reads less: the tenths of a second of a time; where LibreOffice shows
// a plain number for the dollars of its own default locale, which the file
// it wrote keeps as such; and the dates of serials before March 1900, where
// the model's calendar has the 29th of February 1900 and LibreOffice's does
// not (the serials are LibreOffice's).
const SHOWN_GAPS = new Set(['system date', 'de-DE date', 'tenths', 'dollar', 'time with date', 'early date']);
const SERIAL_GAPS = new Set(['tenths']);
const serialOf = (v) => (v instanceof Date ? dateToSerial(v) : v);

test('rows longer than a piece of the unpacked text, the text deflated or stored: the usual road\'s workbook on both roads', async () => {
  const file = files.find((f) => f.endsWith('/broad.ods'));
  const bytes = new Uint8Array(readFileSync(file));
  const zip = await JSZip.loadAsync(bytes);
  const content = await zip.file('content.xml').async('string');
  const rows = content.split('</table:table-row>');
  assert.ok(rows.some((row) => row.length > 1 << 20), 'a row longer than a piece of the scan');
  const stored = await zip.generateAsync({ type: 'uint8array', compression: 'STORE' });
  for (const [what, form] of [['deflated', bytes], ['stored', stored]]) {
    const usual = await loadWorkbook(takeUsualRoad(form.slice()), 'ods');
    const direct = await openDocumentWorkbook(form.slice(), (skeleton) => loadWorkbook(skeleton, 'ods'));
    assert.ok(direct, `${what}: the scan knows the file`);
    sameWorkbook(direct.wb, usual.wb, what);
    await assertPartsRoad(form, what);
  }
});

test('the number formats and hidden rows and columns of an ODS are those LibreOffice reads in it, on both roads', async () => {
  // (a sheet name the converter refuses leaves out the hostile workbook)
  const ods = files.filter((f) => !f.includes('/gn-') && !f.endsWith('/hostile.ods'));
  const books = await d.libreOffice('xlsx', ods, (n) => `lo-${n}`);
  const shown = await d.csvSheets(ods);
  for (const [i, file] of ods.entries()) {
    const { wb: want } = await loadWorkbook(readFileSync(books[i]), 'xlsx');
    for (const [road, bytes] of [['scan', new Uint8Array(readFileSync(file))], ['usual', takeUsualRoad(new Uint8Array(readFileSync(file)))]]) {
      const { wb } = await loadWorkbook(bytes, 'ods');
      for (const ws of want.worksheets) {
        const got = wb.getWorksheet(ws.name);
        const at = `${file} (${road}) ${ws.name}`;
        const rows = Math.max(got.rowCount, ws.rowCount);
        const cols = Math.max(got.columnCount, ws.columnCount, ...ws.columns.map((col) => col.number));
        const hidden = (sheet) => [
          Array.from({ length: rows }, (_, r) => r + 1).filter((r) => sheet.getRow(r).hidden),
          Array.from({ length: cols }, (_, c) => c + 1).filter((c) => sheet.getColumn(c).hidden),
        ];
        assert.deepEqual(hidden(got), hidden(ws), `${at}: hidden rows and columns as in LibreOffice's XLSX`);
        // the numbers and dates under a format of their own
        const csv = shown.get(file).get(ws.name);
        const bad = [];
        got.eachRow((row, r) => {
          row.eachCell((cell, c) => {
            if ((typeof cell.value !== 'number' && !(cell.value instanceof Date)) || !cell.numFmt || cell.numFmt === 'General') return;
            if (ws.name === 'Cases' && SHOWN_GAPS.has(got.getCell(1, c).value)) return;
            const text = cellDisplayText(cell);
            const field = (csv[r - 1] && csv[r - 1][c - 1]) || '';
            if (text !== field) bad.push(`${cell.address}: ${JSON.stringify(text)} ≠ ${JSON.stringify(field)} (${cell.numFmt})`);
          });
        });
        assert.deepEqual(bad, [], `${at}: as LibreOffice shows it`);
        // and every number and date is the serial of LibreOffice's XLSX of the file
        const off = [];
        ws.eachRow((row, r) => {
          row.eachCell((cell, c) => {
            const want = serialOf(cell.value);
            if (typeof want !== 'number' || (ws.name === 'Cases' && SERIAL_GAPS.has(ws.getCell(1, c).value))) return;
            const have = serialOf(got.getCell(r, c).value);
            if (!(Math.abs(have - want) <= 1e-9 * Math.max(1, Math.abs(want)))) off.push(`${cell.address}: ${have} ≠ ${want}`);
          });
        });
        assert.deepEqual(off, [], `${at}: serials of LibreOffice's XLSX`);
      }
    }
  }
});

/** LibreOffice's cells.ods with its settings or its first table's style changed. */
async function cellsVariant(file, { active = null, firstHidden = false }) {
  const zip = await JSZip.loadAsync(readFileSync(file));
  if (active !== null) {
    const settings = await zip.file('settings.xml').async('string');
    const views = `<config:config-item-map-indexed config:name="Views"><config:config-item-map-entry><config:config-item config:name="ViewId" config:type="string">view1</config:config-item><config:config-item config:name="ActiveTable" config:type="string">${active}</config:config-item></config:config-item-map-entry></config:config-item-map-indexed>`;
    const open = '<config:config-item-set config:name="ooo:view-settings">';
    assert.ok(settings.includes(open) && !settings.includes('ActiveTable'), 'LibreOffice\'s settings name no sheet of their own');
    zip.file('settings.xml', settings.replace(open, open + views));
  }
  if (firstHidden) {
    const content = await zip.file('content.xml').async('string');
    const first = /(<style:style style:name="ta1" style:family="table"[^>]*><style:table-properties table:display=")true"/;
    assert.match(content, first);
    zip.file('content.xml', content.replace(first, '$1false"'));
  }
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
}

test('an ODS opens on the sheet LibreOffice opens it on and hides the sheets it hides, on both roads', async () => {
  const lo = files.find((f) => f.endsWith('/cells.ods'));
  const gn = files.find((f) => f.endsWith('/gn-cells.ods'));
  // LibreOffice (headless) writes no view settings of its own: Gnumeric's file names its active sheet
  const cases = [
    ['LibreOffice', readFileSync(lo)],
    ['Gnumeric', readFileSync(gn)],
    ['the second sheet active', await cellsVariant(lo, { active: '第二頁' })],
    ['the hidden sheet active', await cellsVariant(lo, { active: 'Hidden' })],
    ['an unknown sheet active', await cellsVariant(lo, { active: 'Nowhere' })],
    ['the first sheet hidden', await cellsVariant(lo, { firstHidden: true })],
    ['the first sheet hidden, the second active', await cellsVariant(lo, { active: '第二頁', firstHidden: true })],
    ['the first sheet hidden, the hidden one active', await cellsVariant(lo, { active: 'Hidden', firstHidden: true })],
  ];
  const paths = cases.map(([, bytes], i) => {
    const path = join(d.dir, `opens-${i}.ods`);
    writeFileSync(path, bytes);
    return path;
  });
  const books = await d.libreOffice('xlsx', paths, (n) => `lo-${n}`);
  const opening = (wb) => ({ active: (wb.views && wb.views[0] && wb.views[0].activeTab) || 0, states: wb.worksheets.map((ws) => ws.state) });
  for (const [i, [what]] of cases.entries()) {
    const want = opening((await loadWorkbook(readFileSync(books[i]), 'xlsx')).wb);
    // the genuine files: a hidden sheet, and in Gnumeric's the second one active
    if (i < 2) assert.deepEqual(want, { active: i, states: ['visible', 'visible', 'hidden'] }, what);
    const bytes = () => new Uint8Array(readFileSync(paths[i]));
    assert.ok(await openDocumentWorkbook(bytes(), (skeleton) => loadWorkbook(skeleton, 'ods')), `${what}: the scan knows the file`);
    assert.deepEqual(opening((await loadWorkbook(bytes(), 'ods')).wb), want, `${what} (scan)`);
    assert.deepEqual(opening((await loadWorkbook(takeUsualRoad(bytes()), 'ods')).wb), want, `${what} (usual)`);
    assert.deepEqual(opening(handedOver((await loadWorkbookParts(bytes(), 'ods')).parts)), want, `${what} (parts)`);
  }
});
