// Documents opened from the desktop while the program runs: a second
// `orvantile FILE` hands FILE to the running instance and exits.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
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

  // The path comes with the stamp that the page would otherwise ask for.
  const expected = join(dir, 'first 文件.pdf');
  const stamp = (await app.invoke('stat_file', { path: expected })).value;
  assert.ok(stamp?.file, JSON.stringify(stamp));
  assert.deepEqual(await app.waitFor(() => window.__opened.length && window.__opened), [{ path: expected, stamp }]);
  // The page opens it as its document, so the window is no longer empty.
  await eventually(async () => (await app.documents()).tabs.includes(expected), { timeout: 60_000, what: 'the tab' });
  assert.equal((await app.handles()).length, 1);
});

test('with no empty window, a document opens a new window w1 that takes it', async () => {
  // The dynamic loader lists what the launch loads: the hand-over needs neither GTK nor WebKit.
  const second = await app.launchAgain([join(dir, 'second.pdf')], { cwd: '/', env: { LD_DEBUG: 'files' } });
  assert.equal(second.code, 0, second.output);
  assert.match(second.output, /file=libgio-2\.0\.so/);
  assert.doesNotMatch(second.output, /file=lib(gtk-3|gdk-3|webkit2gtk|javascriptcoregtk)/);

  const w1 = await app.waitForNewHandle([main]);
  await app.switchTo(w1);
  await app.waitFor(() => document.readyState === 'complete' && !!window.__orvantile);
  assert.equal((await app.handles()).length, 2);
  assert.deepEqual(await app.execute(() => [window.innerWidth, window.innerHeight]), [1200, 820]);
  await eventually(async () => (await app.documents()).tabs.includes(join(dir, 'second.pdf')), {
    timeout: 60_000, what: 'w1 to open its document',
  });
  // w1 took its file at start: nothing is left for it. Its address named it before.
  assert.deepEqual(await app.invoke('take_open_files'), { ok: true, value: [] });
  assert.equal(await app.execute(() => location.search), '?launch=second.pdf');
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

// The WebKit web processes under the program's process group.
function webProcesses(root) {
  const parent = new Map();
  const name = new Map();
  for (const entry of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      name.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
      parent.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]));
    } catch {
      // ended meanwhile
    }
  }
  const below = (pid) => {
    for (let p = parent.get(pid); p; p = parent.get(p)) if (p === root) return true;
    return false;
  };
  return [...name].filter(([pid, n]) => n.startsWith('WebKitWebProces') && below(pid)).length;
}

test('two windows get a web process each; later ones share, and each request still counts for its own window', async () => {
  await app.switchTo(main);
  assert.equal((await app.handles()).length, 2);
  // A closed window's process may take a moment to end.
  await eventually(() => webProcesses(app.group.pid) === 2, { what: 'a web process for each of two windows' });
  let newest;
  for (let i = 0; i < 4; i++) {
    const known = await app.handles();
    assert.deepEqual(await app.invoke('open_new_window', {}), { ok: true, value: null });
    newest = await app.waitForNewHandle(known);
    await app.switchTo(newest);
    await app.waitFor(() => document.readyState === 'complete' && !!window.__orvantile);
  }
  // Every page has loaded, in the two processes there were.
  assert.equal(webProcesses(app.group.pid), 2, 'two web processes for six windows');
  await app.switchTo(newest);
  await app.waitFor(() => document.readyState === 'complete' && !!window.__orvantile);
  assert.deepEqual(await app.invoke('plugin:window|set_title', { value: 'the newest only' }), { ok: true, value: null });
  assert.deepEqual(await app.invoke('take_open_files'), { ok: true, value: [] });
  // Only the window that asked has the title.
  await eventually(async () => (await app.nativeWindows()).some((w) => w.title === 'the newest only'), { what: 'the title' });
  assert.equal((await app.nativeWindows()).filter((w) => w.title === 'the newest only').length, 1);
  await app.switchTo(main);
});
