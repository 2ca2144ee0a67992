// The real page fetches a viewer's modules only with the first document of
// its kind, and never again for the next one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { open, TEST_DIST } from './harness.js';
import { writeDocx } from '../window/fixtures.js';

let env;
let dir;
before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'orvantile-loading-'));
  await writeDocx(join(dir, 'a.docx'), 'first');
  await writeDocx(join(dir, 'b.docx'), 'second');
  env = await open(TEST_DIST, {
    '/docs/a.docx': { body: readFileSync(join(dir, 'a.docx')) },
    '/docs/b.docx': { body: readFileSync(join(dir, 'b.docx')) },
  });
});
after(async () => {
  await env.close();
  rmSync(dir, { recursive: true, force: true });
});

test('viewer modules load with the first document of their kind only', async () => {
  const page = await env.page('/web/index.html');
  const scripts = [];
  page.on('request', (r) => { if (r.resourceType() === 'script' || r.url().endsWith('.js')) scripts.push(new URL(r.url()).pathname); });
  await page.waitForSelector('#viewport .welcome');
  // What the page itself names is all that a start fetches.
  const named = await page.evaluate(() => [...document.querySelectorAll('script[src], link[rel="modulepreload"]')]
    .map((e) => new URL(e.src || e.href).pathname));
  const atStart = await page.evaluate(() => performance.getEntriesByType('resource')
    .map((e) => new URL(e.name).pathname).filter((p) => p.endsWith('.js')));
  assert.deepEqual(atStart.filter((p) => !named.includes(p)), []);

  await page.evaluate(async () => {
    const data = await (await fetch('/docs/a.docx')).arrayBuffer();
    return window.__orvantile.loadDocument({ name: 'a.docx', path: null, data });
  });
  await page.waitForFunction(() => window.__orvantile.W.tabs.length === 1);
  const withFirst = scripts.length;
  assert.ok(withFirst > 0, 'the Word viewer came with the first document');

  const opened = await page.evaluate(async () => {
    const data = await (await fetch('/docs/b.docx')).arrayBuffer();
    return window.__orvantile.loadDocument({ name: 'b.docx', path: null, data });
  });
  assert.equal(opened, true);
  assert.equal(scripts.length, withFirst, 'nothing more for the second document');
  assert.deepEqual(await page.evaluate(() => window.__orvantile.W.tabs.map((t) => t.viewer.label)), ['Word 文件', 'Word 文件']);
});
