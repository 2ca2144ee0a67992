// Saves of whole workbooks: the XLSX package holds, part for part, what the
// model's own writer writes; saved XLSX and ODS packages are sound ZIP files
// that LibreOffice and openpyxl read back as the originals.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import JSZip from 'jszip';
import { loadWorkbook } from '../../web/src/viewers/sheet/load.js';
import { workbookBytes } from '../../web/src/viewers/sheet/save.js';
import { xlsxParts } from '../../web/src/viewers/sheet/xlsx_write.js';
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
    ...['cells', 'chart', 'editing', 'hostile', 'functions', 'shown'].map((k) => d.make(k, `${k}.xlsx`)),
    d.make('tall', 'tall.xlsx', 300),
    ...['report', 'merged', 'formats', 'numbers', 'date1904', 'latin'].map((k) => fidelity(k, `${k}.xlsx`)),
  ];
  // the same workbooks as LibreOffice writes them, and one through the conversion route
  corpus.push(...(await d.libreOffice('xlsx', corpus.slice(0, 3), (n) => `lo_${n}`)));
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

test('the saved XLSX package holds, part for part and in order, what the model writer writes', async () => {
  let parted = 0; // sheet parts where a date's serial parts
  for (const path of corpus) {
    const { wb } = await loadWorkbook(readFileSync(path), ext(path));
    // (the save sets the active sheet and the recalculation on open first)
    const ours = await packageTexts(await workbookBytes(wb, 'xlsx', 0));
    const theirs = await packageTexts(await wb.xlsx.writeBuffer());
    assert.deepEqual([...ours.keys()], [...theirs.keys()], path);
    for (const [name, text] of theirs) {
      const sheet = name.match(/^xl\/worksheets\/sheet(\d+)\.xml$/);
      const want = sheet ? datesOnTheMillisecond(text, wb.getWorksheet(Number(sheet[1]))) : text;
      if (want !== text) parted += 1;
      assert.equal(ours.get(name), want, `${path}: ${name}`);
    }
    // and the parts as listed, before packing, in the writer's order
    const names = (await xlsxParts(wb)).map((p) => p.name);
    assert.deepEqual(names.filter((n) => n !== 'docProps/core.xml'), [...theirs.keys()], path);
  }
  assert.ok(parted > 0, 'the corpus has a time whose serial the model writer sums short');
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
