// In the page the loader's worker unpacks a package's parts with the
// browser's own inflater: a bomb, a document type and a damaged part must
// end there as they end in Node, with the loader's words, and the page
// must go on to open a genuine workbook after them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import JSZip from 'jszip';
import { open, TEST_DIST } from './harness.js';
import { zipBomb } from './zip_bomb.js';
import { workbookDir } from '../node/sheet_fixtures.js';
import { loadWorkbook } from '../../web/src/viewers/sheet/load.js';
import { TOO_LARGE_MESSAGE } from '../../web/src/viewers/sheet/zip_bounds.js';
import { DOCTYPE_MESSAGE } from '../../web/src/lib/zip_bounds.js';

let d;
let env;
const bodies = {};
before(async () => {
  d = workbookDir();
  const cells = readFileSync(d.make('cells', 'cells.xlsx'));
  bodies['bomb.xlsx'] = await zipBomb('xl/worksheets/sheet1.xml', 1200);
  const zip = await JSZip.loadAsync(cells);
  const sheet = await zip.files['xl/worksheets/sheet1.xml'].async('string');
  zip.file('xl/worksheets/sheet1.xml', sheet.replace(/^(<\?xml[^>]*\?>)?/, '$1<!DOCTYPE worksheet [<!ENTITY a "aaaaaaaa">]>'));
  bodies['doctype.xlsx'] = await zip.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' });
  // bytes flipped inside the sheet's deflated data
  const damaged = Buffer.from(cells);
  const entry = (await JSZip.loadAsync(cells)).files['xl/worksheets/sheet1.xml']._data.compressedContent;
  for (let i = 0; i < 32; i += 1) damaged[entry.byteOffset + (entry.length >> 1) + i] ^= 0x5a;
  bodies['damaged.xlsx'] = damaged;
  bodies['cells.xlsx'] = cells;
  const routes = {};
  for (const [name, body] of Object.entries(bodies)) routes[`/f/${name}`] = { body };
  env = await open(TEST_DIST, routes);
});
after(async () => {
  await env?.close();
  d?.close();
});

/** What Node's loader says of the bytes: null when it opens them. */
const nodeSays = (bytes) => loadWorkbook(bytes, 'xlsx').then(() => null, (e) => e.message);

test('a bomb, a document type and damaged data fail on the worker as in Node; a genuine workbook opens after them', async () => {
  const page = await env.page('/tests/pages/sheet_viewer.html');
  await page.waitForFunction(() => window.sheetTestReady);
  const cases = [['bomb.xlsx', TOO_LARGE_MESSAGE], ['doctype.xlsx', DOCTYPE_MESSAGE], ['damaged.xlsx', null], ['cells.xlsx', null]];
  for (const [name, message] of cases) {
    const opened = await page.evaluate((o) => window.sheetTest.open(o), { url: `/f/${name}`, name, ext: 'xlsx' });
    const inNode = await nodeSays(bodies[name]);
    if (message) assert.equal(inNode, message, `${name} in Node`);
    assert.equal(opened.ok ? null : opened.message, inNode, name);
  }
  const value = await page.evaluate(() => window.sheetTest.viewer.view.wb.worksheets[0].getCell('A1').value);
  assert.ok(value != null, 'the genuine workbook is in the viewer');
  await page.context().close();
});
