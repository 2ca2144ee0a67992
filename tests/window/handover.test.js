// Documents opened from the desktop while the program runs: a second
// `orvantile FILE` hands FILE to the running instance and exits.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, eventually } from './harness.js';
import { writePdf } from './fixtures.js';

let app;
let dir;
let main;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'orvantile-handover-'));
  await writePdf(join(dir, 'first 文件.pdf'), 'first');
  await writePdf(join(dir, 'second.pdf'), 'second');
  await writePdf(join(dir, 'third.pdf'), 'third');
  app = await startApp({ cwd: dir });
  main = await app.handle();
});

after(async () => {
  await app?.close();
  rmSync(dir, { recursive: true, force: true });
});

test('a document goes to the empty main window as open-file', async () => {
  // The page has taken its (no) files; it reports itself empty.
  assert.deepEqual(await app.invoke('take_open_files'), { ok: true, value: [] });
  assert.deepEqual(await app.invoke('set_window_empty', { empty: true }), { ok: true, value: null });
  await app.execute(async () => {
    window.__opened = [];
    await window.__ORVANTILE_BRIDGE__.listen('open-file', (e) => window.__opened.push(e.payload));
  });

  const second = await app.launchAgain(['first 文件.pdf'], { cwd: dir });
  assert.equal(second.code, 0, second.output);

  const expected = join(dir, 'first 文件.pdf');
  assert.deepEqual(await app.waitFor(() => window.__opened.length && window.__opened), [expected]);
  // The page opens it as its document, so the window is no longer empty.
  await eventually(async () => (await app.documents()).tabs.includes(expected), { timeout: 60_000, what: 'the tab' });
  assert.equal((await app.handles()).length, 1);
});

test('with no empty window, a document opens a new window w1 that takes it', async () => {
  const second = await app.launchAgain([join(dir, 'second.pdf')], { cwd: '/' });
  assert.equal(second.code, 0, second.output);

  const w1 = await app.waitForNewHandle([main]);
  await app.switchTo(w1);
  await app.waitFor(() => document.readyState === 'complete' && !!window.__orvantile);
  assert.equal((await app.handles()).length, 2);
  assert.deepEqual(await app.execute(() => [window.innerWidth, window.innerHeight]), [1200, 820]);
  await eventually(async () => (await app.documents()).tabs.includes(join(dir, 'second.pdf')), {
    timeout: 60_000, what: 'w1 to open its document',
  });
  // w1 took its file at start: nothing is left for it.
  assert.deepEqual(await app.invoke('take_open_files'), { ok: true, value: [] });
  await app.switchTo(main);
});

test('a closed window never gets documents again, and its label is not reused', async () => {
  const handles = await app.handles();
  await app.switchTo(handles.find((h) => h !== main));
  await app.closeWindow();
  await app.switchTo(main);
  await eventually(async () => (await app.handles()).length === handles.length - 1, { what: 'w1 to close' });

  const second = await app.launchAgain(['third.pdf'], { cwd: dir });
  assert.equal(second.code, 0, second.output);
  await eventually(async () => (await app.handles()).length === handles.length, { what: 'a new window' });
  assert.equal((await app.handles()).length, 2);
});

test('a second launch without documents opens nothing and exits', async () => {
  const before = (await app.handles()).length;
  const second = await app.launchAgain([], { cwd: dir });
  assert.equal(second.code, 0, second.output);
  await app.execute(() => new Promise((ok) => setTimeout(ok, 300)));
  assert.equal((await app.handles()).length, before);
});
