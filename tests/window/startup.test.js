// Start-up: the command-line documents reach the first window, which opens
// at its configured size and cannot be made smaller than its minimum.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, eventually, DIST } from './harness.js';
import { writePdf, writeDocx } from './fixtures.js';

let app;
let dir;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'orvantile-startup-'));
  await writePdf(join(dir, 'a.pdf'), 'first');
  await writeDocx(join(dir, 'b.docx'), 'second');
  mkdirSync(join(dir, 'somefolder'));
  // Relative paths, a folder and a missing file, as a user would type them.
  app = await startApp({ cwd: dir, args: ['a.pdf', 'somefolder', 'missing.docx', 'b.docx'] });
});

after(async () => {
  await app?.close();
  rmSync(dir, { recursive: true, force: true });
});

test('one window opens at 1220 x 840 inner size', async () => {
  assert.equal((await app.handles()).length, 1);
  const size = await app.execute(() => [window.innerWidth, window.innerHeight]);
  assert.deepEqual(size, [1220, 840]);
});

test('the page takes exactly the existing documents, in the order given, by their paths from the root', async () => {
  // The page takes its files once at start and opens each in turn.
  const shown = await eventually(async () => {
    const { tabs, failed } = await app.documents();
    return tabs.length + failed.length >= 2 && [...tabs, ...failed];
  }, { timeout: 60_000, what: 'both documents to be shown' });
  assert.deepEqual(shown, [join(dir, 'a.pdf'), join(dir, 'b.docx')]);
  // Taken once: a second call finds nothing left.
  assert.deepEqual(await app.invoke('take_open_files'), { ok: true, value: [] });
  // The page's address named them before it asked; each came with the
  // stamp that stat_file gives, as the file has not changed since.
  assert.equal(await app.execute(() => location.search), '?launch=a.pdf&launch=b.docx');
  const stamps = await app.execute(() => window.__orvantile.W.tabs.map((t) => [t.path, t.stamp]));
  assert.equal(stamps.length, 2);
  for (const [path, stamp] of stamps) assert.deepEqual(stamp, (await app.invoke('stat_file', { path })).value, path);
  assert.ok(stamps.every(([, stamp]) => stamp && stamp.file), 'every tab has a stamp');
});

test('the page came with preloads of the chunks and symbol fonts of both documents\' viewers, and Vite\'s loader added none of its own for them', async () => {
  const listed = JSON.parse(readFileSync(join(DIST, 'launch_preloads.json'), 'utf8'));
  const links = await app.execute(() => [...document.querySelectorAll('link[rel=modulepreload], link[rel=preload]')]
    .map((l) => [l.getAttribute('href'), l.getAttribute('rel'), l.getAttribute('as'), l.getAttribute('crossorigin')]));
  const files = new Set([...listed.pdf, ...listed.docx]);
  assert.ok([...files].some((f) => f.endsWith('.woff2')), 'the viewers draw symbols of the page\'s own fonts');
  for (const file of files) {
    const want = file.endsWith('.woff2') ? ['preload', 'font'] : ['modulepreload', null];
    // Vite's own loader adds a link of its own for a chunk it finds none for
    assert.deepEqual(links.filter(([href]) => href.endsWith(file)), [[`./${file}`, ...want, '']], file);
  }
});

test('the window cannot be made smaller than 680 x 440, and resizes above it', async () => {
  await app.setWindowRect({ width: 300, height: 200 });
  const small = await app.waitFor(() => window.innerWidth <= 700 && [window.innerWidth, window.innerHeight]);
  assert.deepEqual(small, [680, 440]);
  const shown = await app.nativeWindow();
  assert.deepEqual([shown.width, shown.height], [680, 440]);

  await app.setWindowRect({ width: 1000, height: 700 });
  const larger = await app.waitFor(() => window.innerWidth === 1000 && [window.innerWidth, window.innerHeight]);
  assert.deepEqual(larger, [1000, 700]);
});
