// Saves of whole workbooks: the XLSX package holds, part for part, what the
// model's own writer writes; saved XLSX and ODS packages are sound ZIP files
// that LibreOffice and openpyxl read back as the originals.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import JSZip from 'jszip';
import * as XLSX from '@e965/xlsx';
import { loadWorkbook, loadWorkbookParts } from '../../web/src/viewers/sheet/load.js';
import { addRows, finishWorkbook, liveWorkbookParts, modelGatherer, workbookFromHead } from '../../web/src/viewers/sheet/model_transfer.js';
import { modelWriter } from '../../web/src/viewers/sheet/exceljs_internals.js';
import { workbookBytes, workbookBytesHere, workbookBytesOfGathered } from '../../web/src/viewers/sheet/save.js';
import { scanSheetRows } from '../../web/src/viewers/sheet/sheet_xml_rows.js';
import { xlsxBytes, xlsxParts } from '../../web/src/viewers/sheet/xlsx_write.js';
import { workbookDir } from './sheet_fixtures.js';

const ROOT = process.env.ORVANTILE_ROOT || resolve(import.meta.dirname, '../..');
const PYTHON = '/usr/bin/python3';

let d;
let corpus; // path of every workbook of the corpus
let big;

const fidelity = (kind, name) => {
  const path = join(d.dir, name);
  execFileSync(PYTHON, [join(ROOT, 'tests/fixtures/fidelity_books.py'), kind, path], { stdio: ['ignore', 'ignore', 'pipe'] });
  return path;
};

before(async () => {
  d = workbookDir();
  corpus = [
    ...['cells', 'chart', 'editing', 'hostile', 'functions', 'shown', 'opendoc'].map((k) => d.make(k, `${k}.xlsx`)),
    d.make('tall', 'tall.xlsx', 300),
    ...['report', 'merged', 'formats', 'numbers', 'date1904', 'latin'].map((k) => fidelity(k, `${k}.xlsx`)),
  ];
  // the same workbooks as LibreOffice writes them (its texts with escapes of
  // their own), and one through the conversion route
  corpus.push(...(await d.libreOffice('xlsx', [...corpus.slice(0, 3), corpus[6]], (n) => `lo_${n}`)));
  corpus.push(...(await d.libreOffice('ods', [corpus[0]])));
  big = d.make('big', 'big.xlsx', 3000, 10);
});

after(() => d && d.close());

const ext = (path) => path.slice(path.lastIndexOf('.') + 1);

/** name → text of every file of a package, less the parts that hold the time of writing. */
async function packageTexts(bytes) {
  const zip = await JSZip.loadAsync(bytes);
  const out = new Map();
  for (const [name, entry] of Object.entries(zip.files)) {
    if (!entry.dir && name !== 'docProps/core.xml') out.set(name, await entry.async('string'));
  }
  return out;
}

const DAY_MS = 24 * 3600 * 1000;
const VALUE_CELL = /<c r="([A-Z]+\d+)"([^>]*)>(<f[^>]*\/>|<f[^>]*>[^<]*<\/f>)?<v>([^<]*)<\/v>/g;

/**
 * A sheet part of the model writer with the serial of each date on the
 * millisecond, as ours writes it: the one way the two may part. (The
 * writer's sum can fall short of the time, which LibreOffice shows as a
 * second less.)
 */
function datesOnTheMillisecond(text, ws) {
  return text.replace(VALUE_CELL, (all, address, attrs, formula = '', v) => {
    const value = ws.getCell(address).value;
    if (!(value instanceof Date || (value && value.result instanceof Date))) return all;
    return `<c r="${address}"${attrs}>${formula}<v>${Math.round(Number(v) * DAY_MS) / DAY_MS}</v>`;
  });
}

/**
 * A part of the model writer with the texts written to read back as
 * themselves, as ours writes them: the other way the two may part. (The
 * model writer leaves a carriage return as it stands, which readers take
 * for a line break, and a text's _x000D_ as it stands, which they decode.)
 */
function textsAsTheyRead(text) {
  return text.replace(/\r/g, '&#13;').replace(/(<t(?:\s[^>]*)?>)([^<]*)(?=<\/t>)/g, (all, open, t) => open + t.replace(/_x(?=[0-9A-Fa-f]{4}_)/g, '_x005F_x'));
}

test('the saved XLSX package holds, part for part and in order, what the model writer writes', async () => {
  let parted = 0; // sheet parts where a date's serial parts
  const mended = new Set(); // what a part's texts needed to read back
  for (const path of corpus) {
    const { wb } = await loadWorkbook(readFileSync(path), ext(path));
    // (the save sets the active sheet and the recalculation on open first)
    const ours = await packageTexts(await workbookBytes(wb, 'xlsx', 0));
    const theirs = await packageTexts(await wb.xlsx.writeBuffer());
    assert.deepEqual([...ours.keys()], [...theirs.keys()], path);
    for (const [name, text] of theirs) {
      const sheet = name.match(/^xl\/worksheets\/sheet(\d+)\.xml$/);
      const dated = sheet ? datesOnTheMillisecond(text, wb.getWorksheet(Number(sheet[1]))) : text;
      if (dated !== text) parted += 1;
      const want = textsAsTheyRead(dated);
      if (want.includes('&#13;') && !dated.includes('&#13;')) mended.add('a carriage return');
      if (want.includes('_x005F_') && !dated.includes('_x005F_')) mended.add('an escape-like sequence');
      assert.equal(ours.get(name), want, `${path}: ${name}`);
    }
    // and the parts as listed, before packing, in the writer's order
    const names = (await xlsxParts(wb)).map((p) => p.name);
    assert.deepEqual(names.filter((n) => n !== 'docProps/core.xml'), [...theirs.keys()], path);
  }
  assert.ok(parted > 0, 'the corpus has a time whose serial the model writer sums short');
  assert.deepEqual([...mended].sort(), ['a carriage return', 'an escape-like sequence'], 'the corpus has texts that the model writer changes');
});

test('the save worker\'s road, the model gathered from the live rows chunk by chunk, writes every part as the save on the page\'s thread', async () => {
  const notes = d.make('notes', 'gathered_notes.xlsx');
  const rowforms = d.make('rowforms', 'gathered_rowforms.xlsx');
  const books = [...corpus, big, notes, rowforms, d.make('linked', 'gathered_linked.xlsx')];
  books.push(...(await d.libreOffice('xlsx', [notes, big], (n) => `gathered_lo_${n}`)));
  let chunked = 0; // workbooks whose rows came in more than one chunk
  const same = async (bytes, want, what) => {
    const got = await packageTexts(bytes);
    assert.deepEqual([...got.keys()], [...want.keys()], what);
    for (const [name, text] of want) assert.equal(got.get(name), text, `${what}: ${name}`);
  };
  for (const path of books) {
    const { wb } = await loadWorkbook(readFileSync(path), ext(path));
    const before = await packageTexts(await workbookBytesHere(wb, 'xlsx'));
    for (const format of ['xlsx', 'ods', 'xls']) {
      // as the page hands the parts over: each one cloned, the rows taken as they are asked for
      const { head, chunks } = liveWorkbookParts(wb);
      const gathered = modelGatherer(structuredClone(head));
      let count = 0;
      for (const chunk of chunks) {
        chunk.handOver((message) => gathered.add(structuredClone(message)));
        count += 1;
      }
      if (format === 'xlsx') {
        if (count > wb.worksheets.length) chunked += 1;
        // a write (the OpenDocument save's first, before a longer road) leaves
        // the gathered model as it was for the next
        await same(await xlsxBytes(modelWriter(() => gathered.model())), before, `${path}: written before`);
      }
      const road = await workbookBytesOfGathered(gathered, format);
      const here = await workbookBytesHere(wb, format);
      if (format === 'xls') assert.deepEqual(Buffer.from(road), Buffer.from(here), `${path} as xls`);
      else await same(road, await packageTexts(here), `${path} as ${format}`);
    }
    // the rows were taken from the live sheets, which stay as they were
    assert.deepEqual(await packageTexts(await workbookBytesHere(wb, 'xlsx')), before, `${path}: after its saves`);
  }
  assert.ok(chunked >= 2, 'workbooks whose rows come in several chunks');

  // an OpenDocument save that its own road declines: no package from the
  // first hand-over, and from a second one the longer road's, as here
  const { wb } = await loadWorkbook(readFileSync(rowforms), 'xlsx');
  wb.worksheets[0].getCell('H2').value = { formula: 'B2*3', shareType: 'array', result: 4 };
  const gatheredFrom = () => {
    const { head, chunks } = liveWorkbookParts(wb);
    const gathered = modelGatherer(structuredClone(head));
    for (const chunk of chunks) chunk.handOver((message) => gathered.add(structuredClone(message)));
    return gathered;
  };
  assert.equal(await workbookBytesOfGathered(gatheredFrom(), 'ods'), null);
  const here = await workbookBytesHere(wb, 'ods').then(() => null, (e) => e.message);
  assert.ok(here, 'the longer road fails on it too');
  await assert.rejects(workbookBytesOfGathered(gatheredFrom(), 'ods', { direct: false }), { message: here });
});

test('saved packages are sound ZIP files: every entry inflates to its recorded size and checksum', async () => {
  const { wb } = await loadWorkbook(readFileSync(big), 'xlsx');
  for (const format of ['xlsx', 'ods']) {
    const out = join(d.dir, `sound.${format}`);
    writeFileSync(out, await workbookBytes(wb, format, 0));
    const report = execFileSync(PYTHON, ['-c', `import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(z.testzip(), z.namelist()[0], z.infolist()[0].compress_type, len(z.namelist()))`, out], { encoding: 'utf8' }).trim().split(' ');
    assert.equal(report[0], 'None', `${format}: the first damaged entry`);
    if (format === 'ods') assert.deepEqual(report.slice(1, 3), ['mimetype', '0'], 'the media type first, stored');
  }
});

test('a 3,000-row workbook saved as XLSX and ODS reads back in LibreOffice and openpyxl as the original', async () => {
  const { wb } = await loadWorkbook(readFileSync(big), 'xlsx');
  const xlsx = join(d.dir, 'saved_big.xlsx');
  const ods = join(d.dir, 'saved_big.ods');
  writeFileSync(xlsx, await workbookBytes(wb, 'xlsx', 0));
  writeFileSync(ods, await workbookBytes(wb, 'ods', 0));
  const shown = await d.csvSheets([big, xlsx, ods]);
  const want = shown.get(big).get('Big');
  assert.equal(want.length, 3000);
  assert.deepEqual(shown.get(xlsx).get('Big'), want, 'LibreOffice reads the saved XLSX');
  assert.deepEqual(shown.get(ods).get('Big'), want, 'LibreOffice reads the saved ODS');
  // openpyxl: the cells' values with their types
  const values = (path) => JSON.parse(execFileSync(PYTHON, ['-c', `import sys, json, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
print(json.dumps([[c for c in row] for row in ws.iter_rows(values_only=True)]))`, path], { encoding: 'utf8', maxBuffer: 1 << 28 }));
  assert.deepEqual(values(xlsx), values(big));
});

/** Every text of the workbook's sheets (rich ones as their runs' text, links as theirs), by sheet and address. */
function textsOf(wb) {
  const texts = [];
  for (const ws of wb.worksheets) {
    ws.eachRow((row, r) => row.eachCell((cell, c) => {
      // (a merged range's text is its first cell's)
      if (cell.isMerged && cell.master !== cell) return;
      const v = cell.value;
      let text = null;
      if (typeof v === 'string') text = v;
      else if (v && Array.isArray(v.richText)) text = v.richText.map((run) => run.text).join('');
      else if (v && v.hyperlink && typeof v.text === 'string') text = v.text;
      if (text !== null) texts.push([ws.name, r, c, text]);
    }));
  }
  return texts;
}

/** The workbook of a package as the loader hands it to the page in parts, rebuilt. */
async function handedOver(bytes, kind = 'xlsx') {
  const { parts } = await loadWorkbookParts(bytes, kind);
  let { wb, merges, styles } = workbookFromHead(structuredClone(parts.head));
  for await (const chunk of parts.chunks) {
    if (chunk.head) ({ wb, merges, styles } = workbookFromHead(structuredClone(chunk.head)));
    else addRows(wb, structuredClone(chunk), styles);
  }
  return finishWorkbook(wb, merges);
}

/** The package with its sheets' rows left to the library's reader: a comment before them turns the scan away. */
async function rowsForTheLibrary(bytes) {
  const zip = await JSZip.loadAsync(bytes);
  for (const name of Object.keys(zip.files).filter((n) => /^xl\/worksheets\/sheet\d+\.xml$/.test(n))) {
    const text = (await zip.file(name).async('string')).replace(/<worksheet[\s>]/, (tag) => `<!-- rows for the library -->${tag}`);
    assert.equal(scanSheetRows(text), null, name);
    zip.file(name, text);
  }
  return zip.generateAsync({ type: 'uint8array' });
}

// The control characters that XML cannot hold, other than returns, line breaks and tabs.
const CONTROL = /[\x00-\x08\x0B\x0C\x0E-\x1F]/;

test('texts with carriage returns, control characters and sequences like _x000D_ read back from a saved XLSX as they were, here on every road, in openpyxl and in LibreOffice', async () => {
  // LibreOffice's XLSX of a CSV holds such sequences as texts, escaped, and
  // control characters as escapes (the delete as it is)
  const csv = join(d.dir, 'sequences.csv');
  writeFileSync(csv, 'sequence,next\r\nx_x000D_y,x_x0041_y\r\nx_x000d_y,_x0009_ at the start\r\na\x01b,vt\x0Bff\x0C\r\nus\x1F,del\x7Fx\r\n\x1B[0m,_x0001_\x02\r\n');
  const [sequences] = await d.libreOffice('xlsx', [csv], () => 'lo_sequences.xlsx');
  const forms = d.make('rowforms', 'rowforms.xlsx');
  const [loForms] = await d.libreOffice('xlsx', [forms], () => 'lo_rowforms.xlsx');
  // returns alone, at the ends, before line breaks and tabs; an escaped return in an inline text
  // and SheetJS writes the escapes of its shared texts with lower-case digits
  const book = XLSX.utils.book_new();
  XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet([['lower\rcase', 'tab\tand\r\nbreak']]), 'Lower');
  const lower = join(d.dir, 'lower.xlsx');
  writeFileSync(lower, XLSX.write(book, { type: 'buffer', bookType: 'xlsx', bookSST: true }));
  const sources = [corpus[5], forms, loForms, d.make('linked', 'linked.xlsx'), sequences, lower];
  // and, as an edit would put them, control characters in a note and in the runs of a rich text
  const edited = (wb) => {
    const ws = wb.worksheets[0];
    ws.getCell('D1').value = { richText: [{ text: 'bold\x02', font: { bold: true } }, { text: '_x0003\x03' }] };
    ws.getCell('B2').note = 'note\x04_x0041_';
  };
  const saved = [];
  const wanted = [];
  for (const [i, src] of [...sources, sequences].entries()) {
    const { wb } = await loadWorkbook(readFileSync(src), 'xlsx');
    if (i === sources.length) edited(wb);
    const out = join(d.dir, `texts_${i}.xlsx`);
    const bytes = await workbookBytes(wb, 'xlsx', 0);
    writeFileSync(out, bytes);
    saved.push(out);
    const texts = textsOf(wb);
    wanted.push(texts);
    const library = await rowsForTheLibrary(bytes);
    for (const [road, pkg] of [['scanned', bytes], ['the library\'s', library]]) {
      const back = (await loadWorkbook(pkg, 'xlsx')).wb;
      assert.deepEqual(textsOf(back), texts, `${src}: read back, rows ${road}`);
      assert.deepEqual(textsOf(await handedOver(pkg)), texts, `${src}: read back in parts, rows ${road}`);
      if (i === sources.length) assert.equal(back.worksheets[0].getCell('B2').note, 'note\x04_x0041_', `the note, rows ${road}`);
    }
  }
  const all = wanted.flat().map((t) => t[3]);
  for (const text of ['one\rtwo', '\tlead\r\ttail\r', 'x\ry', 'cr\rhere', 'x_x000D_y', 'x_x0041_y', 'x_x000d_y', 'lower\rcase', 'a\x01b', 'vt\x0Bff\x0C', 'del\x7Fx', '_x0001_\x02', 'bold\x02_x0003\x03']) {
    assert.ok(all.includes(text), JSON.stringify(text));
  }
  // openpyxl: the texts of the saved files
  const read = JSON.parse(execFileSync(PYTHON, ['-c', `import sys, json, openpyxl
out = []
for path in sys.argv[1:]:
    wb = openpyxl.load_workbook(path)
    out.append([[ws.title, c.row, c.column, c.value] for ws in wb for row in ws.iter_rows() for c in row if isinstance(c.value, str) and c.data_type == 's'])
print(json.dumps(out))`, sequences, ...saved], { encoding: 'utf8' }));
  // openpyxl 3.0.9 reads the escapes of control characters as they stand,
  // as it reads them in LibreOffice's own file (which writes their digits in
  // lower case); every other text as it was
  const peer = new Map(read[0].map(([sheet, r, c, text]) => [`${sheet}!${r},${c}`, text.toLowerCase()]));
  saved.forEach((out, i) => {
    const from = [...sources, sequences][i];
    const at = ([sheet, r, c]) => `${sheet}!${r},${c}`;
    assert.deepEqual(read[i + 1].map(at), wanted[i].map(at), `openpyxl: ${from}`);
    read[i + 1].forEach((cell, k) => {
      const want = wanted[i][k][3];
      if (!CONTROL.test(want)) assert.equal(cell[3], want, `openpyxl: ${from} ${at(cell)}`);
      else if (from === sequences && peer.has(at(cell))) assert.equal(cell[3].toLowerCase(), peer.get(at(cell)), `openpyxl: ${from} ${at(cell)} as in LibreOffice's file`);
    });
  });
  // LibreOffice shows each text of a saved file as it shows the original's
  const shown = await d.csvSheets([...sources, ...saved]);
  [...sources, sequences].forEach((src, i) => {
    for (const [sheet, r, c, text] of wanted[i]) {
      const field = (path) => (shown.get(path).get(sheet)[r - 1] || [])[c - 1];
      // (the edited texts as they are)
      assert.equal(field(saved[i]), i === sources.length && r === 1 && c === 4 ? text : field(src), `LibreOffice: ${src} ${sheet} row ${r} column ${c}`);
    }
  });
});

/** Every note of the workbook's sheets as sheet, address and text. */
function notesOf(wb) {
  const notes = [];
  for (const ws of wb.worksheets) {
    ws.eachRow({ includeEmpty: true }, (row) => row.eachCell({ includeEmpty: true }, (cell) => {
      const { note } = cell;
      if (!note) return;
      const text = typeof note === 'string' ? note : (note.texts || []).map((run) => run.text).join('');
      notes.push([ws.name, cell.address, text]);
    }));
  }
  return notes.sort((a, b) => (a.join('\n') < b.join('\n') ? -1 : 1));
}

/** The notes of each package as openpyxl reads them: sheet, address, text and author. */
function openpyxlNotes(paths) {
  return JSON.parse(execFileSync(PYTHON, ['-c', `import sys, json, openpyxl
out = []
for path in sys.argv[1:]:
    wb = openpyxl.load_workbook(path)
    notes = [[ws.title, c.coordinate, c.comment.text, c.comment.author] for ws in wb for row in ws.iter_rows() for c in row if c.comment]
    out.append(sorted(notes, key=lambda n: '\\n'.join(n[:3])))
print(json.dumps(out))`, ...paths], { encoding: 'utf8' }));
}

test('notes on cells without a value, below the last row with cells and on a sheet of no cells: in the model on every road, and kept by XLSX and ODS saves', async () => {
  const own = d.make('notes', 'notes.xlsx');
  const [lo] = await d.libreOffice('xlsx', [own], () => 'lo_notes.xlsx');
  const [loOds] = await d.libreOffice('ods', [own], () => 'lo_notes.ods');
  const peer = openpyxlNotes([own, lo]);
  // LibreOffice's package names no author; openpyxl's keeps each
  assert.deepEqual(peer[0].map((n) => n[3]), ['Bare', 'Valued', 'Below', 'Empty']);
  const want = peer[0].map(([sheet, address, text]) => [sheet, address, text]);
  assert.equal(want.length, 4);
  assert.deepEqual(peer[1].map(([sheet, address, text]) => [sheet, address, text]), want, 'openpyxl: LibreOffice\'s package');
  const saved = [];
  for (const [i, src] of [own, lo, loOds].entries()) {
    const kind = ext(src);
    const bytes = readFileSync(src);
    const roads = [
      ['whole', (await loadWorkbook(bytes, kind)).wb],
      ['in parts', await handedOver(bytes, kind)],
    ];
    if (kind === 'xlsx') roads.push(['rows by the library', (await loadWorkbook(await rowsForTheLibrary(bytes), 'xlsx')).wb]);
    for (const [road, wb] of roads) assert.deepEqual(notesOf(wb), want, `${src}: ${road}`);
    for (const format of ['xlsx', 'ods']) {
      const out = join(d.dir, `notes_saved_${i}.${format}`);
      writeFileSync(out, await workbookBytes((await loadWorkbook(bytes, kind)).wb, format, 0));
      assert.deepEqual(notesOf((await loadWorkbook(readFileSync(out), format)).wb), want, `${out}: read back`);
      saved.push(format === 'xlsx' ? out : (await d.libreOffice('xlsx', [out], () => `notes_saved_${i}_ods.xlsx`))[0]);
    }
  }
  // openpyxl reads the saves' notes, the ODS ones through LibreOffice, as the original's
  openpyxlNotes(saved).forEach((notes, k) => assert.deepEqual(notes.map(([sheet, address, text]) => [sheet, address, text]), want, saved[k]));
});
