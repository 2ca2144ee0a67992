// The page's saves run on its save worker, from the model's rows handed
// over a chunk at a time: the packages hold, part for part, what the same
// save writes on the page's own thread, and the page keeps drawing while a
// large workbook is written.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import JSZip from 'jszip';
import { open, TEST_DIST } from './harness.js';
import { workbookDir } from '../node/sheet_fixtures.js';
import { openSheet } from './sheet_page.js';

let d;
let env;
const files = {};

before(async () => {
  d = workbookDir();
  // LibreOffice's copy: its formulas keep their results, which opening in the page would work out
  [files['cells.xlsx']] = await d.libreOffice('xlsx', [d.make('cells', 'cells_src.xlsx')], () => 'cells.xlsx');
  files['editing.xlsx'] = d.make('editing', 'editing.xlsx');
  files['rows.xlsx'] = d.make('big', 'rows.xlsx', 20000, 10);
  const routes = {};
  for (const [name, path] of Object.entries(files)) routes[`/f/${name}`] = { body: readFileSync(path) };
  env = await open(TEST_DIST, routes);
});

after(async () => {
  await env?.close();
  d?.close();
});

/** The bytes of the page's save of the open workbook. */
async function pageSave(page, ext) {
  const b64 = await page.evaluate(async (format) => {
    const bytes = await window.sheetTest.viewer.exportAs(format);
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }, ext);
  return Buffer.from(b64, 'base64');
}

/** name → text of every file of a package, less the part that holds the time of writing. */
async function packageTexts(bytes) {
  const zip = await JSZip.loadAsync(bytes);
  const out = new Map();
  for (const [name, entry] of Object.entries(zip.files)) {
    if (!entry.dir && name !== 'docProps/core.xml') out.set(name, await entry.async('string'));
  }
  return out;
}

test('the page saves through its worker the same XLSX and ODS parts as on its main thread', async () => {
  for (const name of ['cells.xlsx', 'editing.xlsx', 'rows.xlsx']) {
    const page = await openSheet(env, { file: name });
    // the worker is started for each save: count them
    await page.evaluate(() => {
      window.savesStarted = 0;
      window.RealWorker = window.Worker;
      window.Worker = class extends window.RealWorker {
        constructor(url, options) {
          super(url, options);
          if (String(url).includes('save_worker')) window.savesStarted += 1;
        }
      };
    });
    const onWorker = {};
    for (const ext of ['xlsx', 'ods']) onWorker[ext] = await packageTexts(await pageSave(page, ext));
    assert.equal(await page.evaluate(() => window.savesStarted), 2, `${name}: both saves ran on the save worker`);
    // without workers the same save runs on the page's thread
    await page.evaluate(() => { delete window.Worker; });
    for (const ext of ['xlsx', 'ods']) {
      const here = await packageTexts(await pageSave(page, ext));
      assert.deepEqual([...onWorker[ext].keys()], [...here.keys()], `${name} as ${ext}`);
      for (const [part, text] of here) assert.equal(onWorker[ext].get(part), text, `${name} as ${ext}: ${part}`);
    }
    await page.context().close();
  }
});

test('an ODS save that the direct writer declines is handed over again for the longer road, and fails there as on the main thread', async () => {
  const page = await openSheet(env, { file: 'editing.xlsx' });
  const failures = await page.evaluate(async () => {
    // an array formula that names no range: the longer road's reader fails on it too
    window.sheetTest.viewer.view.wb.worksheets[0].getCell('H2').value = { formula: 'B2*3', shareType: 'array', result: 4 };
    let heads = 0;
    const RealWorker = window.Worker;
    window.Worker = class extends RealWorker {
      postMessage(msg, ...rest) {
        if (msg && msg.kind === 'head') heads += 1;
        return super.postMessage(msg, ...rest);
      }
    };
    const failure = () => window.sheetTest.viewer.exportAs('ods').then(() => null, (e) => String(e.message));
    const onWorker = await failure();
    const handedOver = heads;
    delete window.Worker;
    return { onWorker, handedOver, here: await failure() };
  });
  assert.equal(failures.handedOver, 2, 'the rows went to the worker twice');
  assert.ok(failures.here, 'the save on the main thread fails');
  assert.equal(failures.onWorker, failures.here);
  await page.context().close();
});

test('the page keeps drawing frames while a 20,000-row workbook is saved as ODS', async () => {
  const page = await openSheet(env, { file: 'rows.xlsx' });
  const r = await page.evaluate(async () => {
    let frames = 0;
    let going = true;
    const tick = () => {
      frames += 1;
      if (going) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const t0 = performance.now();
    const bytes = await window.sheetTest.viewer.exportAs('ods');
    going = false;
    return { frames, ms: performance.now() - t0, size: bytes.length };
  });
  assert.ok(r.size > 0);
  // at one frame a second at the least the page painted through the save, not once at its end
  assert.ok(r.frames >= Math.floor(r.ms / 1000), `${r.frames} frames in ${Math.round(r.ms)} ms`);
  await page.context().close();
});
