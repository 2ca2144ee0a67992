// Files that are not documents, handed to the running program through the
// desktop's own interface (the application's D-Bus Open call, as a file
// manager makes it), and a hand-over of a hundred documents at once.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { startApp, eventually } from './harness.js';
import { writePdf } from './fixtures.js';

let app;
let dir;
let main;
let fifo;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'orvantile-special-'));
  fifo = join(dir, 'pipe.docx');
  execFileSync('mkfifo', [fifo]);
  await writePdf(join(dir, 'real.pdf'), 'real');
  app = await startApp({ cwd: dir });
  main = await app.handle();
  // The page has started and shows its home page: it is an empty window.
  await app.waitFor(() => !!window.__orvantile);
});

after(async () => {
  await app?.close();
  rmSync(dir, { recursive: true, force: true });
});

/** Opens files as the desktop does: org.gtk.Application.Open on the session bus. */
async function openThroughDesktop(paths) {
  const uris = paths.map((p) => `'${pathToFileURL(p).href}'`).join(',');
  const run = await app.runOnDesktop('gdbus', ['call', '--session', '--dest', 'app.orvantile.Orvantile',
    '--object-path', '/app/orvantile/Orvantile', '--method', 'org.gtk.Application.Open', `[${uris}]`, '', '{}']);
  assert.equal(run.code, 0, run.output);
}

test('a device and a named pipe handed over are refused; the windows stay answerable', async () => {
  await app.execute(async () => {
    window.__opened = [];
    await window.__ORVANTILE_BRIDGE__.listen('open-file', (e) => window.__opened.push(e.payload));
  });
  await openThroughDesktop(['/dev/zero', fifo]);
  await openThroughDesktop([join(dir, 'real.pdf')]);
  // Only the document arrives, and the window that got nothing else is answerable at once.
  assert.deepEqual((await app.waitFor(() => window.__opened.length && window.__opened)).map((f) => f.path), [join(dir, 'real.pdf')]);
  assert.deepEqual(await app.handles(), [main]);

  // Asked for directly, they are refused with a text that names them, at once.
  for (const path of ['/dev/zero', fifo]) {
    assert.deepEqual(await app.invoke('read_file', { path }),
      { ok: false, error: `無法讀取檔案：「${path}」不是一般檔案，無法開啟` });
  }
});

test('a hundred documents at once open at most eight new windows; the rest go to the last, in order', async () => {
  await eventually(async () => (await app.documents()).tabs.length === 1, { timeout: 60_000, what: 'real.pdf to open' });
  const paths = [];
  for (let i = 0; i < 100; i++) {
    const path = join(dir, `doc ${String(i).padStart(3, '0')}.pdf`);
    await writePdf(path, `document ${i}`);
    paths.push(path);
  }
  await openThroughDesktop(paths);

  const handles = await eventually(async () => {
    const h = await app.handles();
    return h.length === 9 && h;
  }, { timeout: 120_000, what: 'eight new windows' });

  // Every document is open exactly once; the last new window holds the
  // eighth and every one after it, in their order.
  const others = handles.filter((h) => h !== main);
  const perWindow = await eventually(async () => {
    const tabs = [];
    for (const handle of others) {
      await app.switchTo(handle);
      const shown = await app.documents();
      assert.deepEqual(shown.failed, []);
      tabs.push(shown.tabs);
    }
    return tabs.flat().length === paths.length && tabs;
  }, { timeout: 600_000, what: 'the windows to open all hundred documents' });
  const all = perWindow.flat();
  const longest = perWindow.reduce((a, b) => (b.length > a.length ? b : a));
  assert.deepEqual(longest, paths.slice(7));
  assert.deepEqual(all.sort(), paths.slice().sort());
  await app.switchTo(main);
  assert.deepEqual((await app.documents()).tabs, [join(dir, 'real.pdf')]);
});
