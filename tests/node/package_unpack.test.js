// The bounds check of a package unpacks deflated parts with the platform's
// inflater and can keep their bytes for the reader: those bytes must be
// JSZip's own, and every bound, refusal and failure the same as on JSZip's
// inflater alone, on genuine packages and on crafted ones.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import JSZip from 'jszip';
import { PackageDoctypeError, PackageTooLargeError, openBoundedPackage } from '../../web/src/lib/zip_bounds.js';
import { workbookDir } from './sheet_fixtures.js';

let d;
let genuine;
before(async () => {
  d = workbookDir();
  const cells = d.make('cells', 'cells.xlsx');
  const big = d.make('big', 'big.xlsx', 2000, 10);
  const [loXlsx] = await d.libreOffice('xlsx', [cells], (n) => `lo-${n}`);
  const [loOds] = await d.libreOffice('ods', [big]);
  genuine = [cells, big, loXlsx, loOds, d.gnumeric(cells, 'gn.xlsx')];
});
after(() => d && d.close());

/** `run()` on JSZip's inflater alone, the platform's put back after. */
async function withoutPlatform(run) {
  const saved = globalThis.DecompressionStream;
  globalThis.DecompressionStream = undefined;
  try {
    return await run();
  } finally {
    globalThis.DecompressionStream = saved;
  }
}

/** What opening answers: the part names and kept bytes, or the error's kind, message and part. */
async function outcome(bytes, limits) {
  try {
    const { zip, unpacked } = await openBoundedPackage(bytes, limits);
    return { names: Object.keys(zip.files), kept: [...unpacked.keys()] };
  } catch (e) {
    return { error: e.name, message: e.message, part: e.part };
  }
}

async function deflated(parts) {
  const zip = new JSZip();
  for (const [name, body] of Object.entries(parts)) zip.file(name, body);
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
}

test('kept parts are the bytes JSZip unpacks, every deflated part that was asked for and no other', async () => {
  for (const file of genuine) {
    const bytes = new Uint8Array(readFileSync(file));
    const wanted = (name) => /\.xml$/.test(name);
    const { zip, unpacked } = await openBoundedPackage(bytes, { keep: wanted });
    const deflatedXml = Object.values(zip.files).filter((e) => !e.dir && wanted(e.name) && e._data.compression.magic === '\x08\x00');
    assert.ok(deflatedXml.length > 0, file);
    assert.deepEqual([...unpacked.keys()].sort(), deflatedXml.map((e) => e.name).sort(), file);
    for (const entry of deflatedXml) assert.deepEqual(unpacked.get(entry.name), await entry.async('uint8array'), `${file} ${entry.name}`);
    // nothing kept unless asked
    assert.equal((await openBoundedPackage(bytes)).unpacked.size, 0, file);
  }
});

test('bounds, document types and damaged data end as on JSZip\'s inflater alone', async () => {
  const src = new Uint8Array(readFileSync(genuine[1]));
  const sheet = (await JSZip.loadAsync(src)).files['xl/worksheets/sheet1.xml'];
  const sheetSize = sheet._data.uncompressedSize;
  // bytes flipped inside the sheet's deflated data
  const damaged = src.slice();
  const at = sheet._data.compressedContent.byteOffset + (sheet._data.compressedContent.length >> 1);
  for (let i = 0; i < 64; i += 1) damaged[at + i] ^= 0x5a;
  // a deflated part that unpacks to far more than its header says
  const lying = await deflated({ '[Content_Types].xml': '<Types/>', 'xl/worksheets/sheet1.xml': `<worksheet>${' '.repeat(8 << 20)}</worksheet>` });
  // every size of the sheet's headers (central and local) claims 1 KiB
  const view = new DataView(lying.buffer, lying.byteOffset, lying.byteLength);
  const eocd = lying.length - 22;
  assert.equal(view.getUint32(eocd, true), 0x06054b50);
  for (let n = 0, p = view.getUint32(eocd + 16, true); n < view.getUint16(eocd + 10, true); n += 1) {
    const nameLength = view.getUint16(p + 28, true);
    if (Buffer.from(lying.subarray(p + 46, p + 46 + nameLength)).toString() === 'xl/worksheets/sheet1.xml') {
      view.setUint32(p + 24, 1024, true);
      view.setUint32(view.getUint32(p + 42, true) + 22, 1024, true);
    }
    p += 46 + nameLength + view.getUint16(p + 30, true) + view.getUint16(p + 32, true);
  }
  assert.equal((await JSZip.loadAsync(lying)).files['xl/worksheets/sheet1.xml']._data.uncompressedSize, 1024);
  const cases = [
    ['a genuine package', src, {}, null],
    ['a part past the part bound', src, { part: sheetSize - 1 }, 'PackageTooLargeError'],
    ['the parts past the total bound, each within the part bound', src, { total: sheetSize + 10 }, 'PackageTooLargeError'],
    ['a part that unpacks past the bound its header hides', lying, { part: 4 << 20 }, 'PackageTooLargeError'],
    ['the same part within the bound: JSZip refuses its size', lying, {}, 'Error'],
    ['a deflated part with a document type', await deflated({ 'xl/workbook.xml': '<?xml version="1.0"?>\n<!DOCTYPE x [<!ENTITY a "aa">]><x>&a;</x>' }), {}, 'PackageDoctypeError'],
    ['a document type after a long comment', await deflated({ 'xl/styles.xml': `<!--${'-x'.repeat(1 << 17)}-->\n<!DOCTYPE x SYSTEM "x.dtd"><x/>` }), {}, 'PackageDoctypeError'],
    ['damaged deflated data', damaged, {}, 'Error'],
  ];
  for (const [what, bytes, limits, error] of cases) {
    for (const keep of [undefined, () => true]) {
      const platform = await outcome(bytes, { ...limits, keep });
      const own = await withoutPlatform(() => outcome(bytes, { ...limits, keep }));
      assert.equal(platform.error ?? null, error, `${what}: ${platform.message}`);
      // JSZip's road keeps nothing: it has no bytes to keep
      assert.deepEqual({ ...platform, kept: undefined }, { ...own, kept: undefined }, what);
      assert.deepEqual(own.kept ?? [], [], what);
    }
  }
});

test('a bound stops the platform\'s inflater early: a small file of 1200 MiB of zeros claiming 1 KiB never grows the heap by its size', async () => {
  const bomb = new Uint8Array(readFileSync(d.make('bomb', 'bomb.xlsx', 1200)));
  for (const keep of [undefined, () => true]) {
    const rss = process.memoryUsage().rss;
    await assert.rejects(openBoundedPackage(bomb, { keep }), (e) => e instanceof PackageTooLargeError);
    const grown = process.memoryUsage().rss - rss;
    assert.ok(grown < 512 * 1024 * 1024, `grew ${grown} bytes`);
  }
  await assert.rejects(openBoundedPackage(await deflated({ 'a.xml': '<!DOCTYPE a [<!ENTITY x "y">]><a/>' })), (e) => e instanceof PackageDoctypeError && e.part === 'a.xml');
});
