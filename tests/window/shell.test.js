// The workspace shell in the real window: the native title follows the
// active tab, files dragged from another program arrive with their paths,
// and the close guard keeps the window while the user says no.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, eventually } from './harness.js';
import { writePdf } from './fixtures.js';

let app;
let dir;
let startAddress;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'orvantile-shell-'));
  await writePdf(join(dir, 'a.pdf'), 'first');
  await writePdf(join(dir, 'b.pdf'), 'second');
  await writePdf(join(dir, 'dropped 報告.pdf'), 'dropped');
  // a stand-in for a file manager that drags files with real pointer events
  execFileSync('sh', ['-c', `cc -O1 -o "$0" "$1" $(pkg-config --cflags --libs gtk+-3.0 xtst x11)`,
    join(dir, 'drag_source'), join(import.meta.dirname, 'drag_source.c')], { stdio: 'pipe' });
  app = await startApp({ cwd: dir, args: ['a.pdf', 'b.pdf'] });
  startAddress = await app.execute(() => location.href);
  await eventually(async () => (await app.documents()).tabs.length === 2, { timeout: 60_000, what: 'two tabs' });
});

after(async () => {
  await app?.close();
  rmSync(dir, { recursive: true, force: true });
});

const nativeTitle = () => app.nativeTitle();

async function clickIn(css) {
  await app.click(await app.find(css));
}

test('the window title follows the active tab', async () => {
  await eventually(async () => (await nativeTitle()) === 'b.pdf - Orvantile', { what: 'the title of the last opened tab' });
  const steps = [
    // [what to click, title]
    ['#tabbar .doc-tab[data-tid="t1"]', 'a.pdf - Orvantile'],
    ['#tabbar [data-tact="home"]', 'Orvantile（2 個開啟分頁）'],
    ['#tabbar [data-tact="home"]', 'a.pdf - Orvantile'],
    ['#tabbar .doc-tab[data-tid="t2"]', 'b.pdf - Orvantile'],
  ];
  for (const [css, title] of steps) {
    await clickIn(css);
    await eventually(async () => (await nativeTitle()) === title, { what: title });
    assert.equal(await app.execute(() => document.title), title);
  }
});

test('files dragged from another program open with their paths', async () => {
  const seen = await app.execute(() => {
    window.__overlaySeen = false;
    const overlay = document.getElementById('drop-overlay');
    new MutationObserver(() => { if (!overlay.hidden) window.__overlaySeen = true; }).observe(overlay, { attributes: true });
    return true;
  });
  assert.equal(seen, true);
  const rect = await app.windowRect();
  const [x, y] = [Math.round(rect.x + rect.width / 2), Math.round(rect.y + rect.height / 2)];
  const dropped = join(dir, 'dropped 報告.pdf');
  const source = spawn(join(dir, 'drag_source'), [String(x), String(y), dropped], {
    env: { ...process.env, ...app.desktopEnv() }, stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  source.stdout.on('data', (d) => (out += d));
  source.stderr.on('data', (d) => (out += d));
  const ended = await new Promise((ok) => source.on('exit', ok));
  assert.equal(ended, 0, `the drag source: ${out}`);
  const tabs = await eventually(async () => {
    const { tabs: t } = await app.documents();
    return t.length === 3 && t;
  }, { timeout: 60_000, what: 'the dropped file as a third tab' });
  assert.equal(tabs[2], dropped);
  assert.equal(await app.execute(() => window.__overlaySeen), true, 'the overlay showed during the drag');
  assert.equal(await app.execute(() => document.getElementById('drop-overlay').hidden), true);
  assert.equal(await app.execute(() => location.href), startAddress, 'no navigation to the file');
  await eventually(async () => (await nativeTitle()) === 'dropped 報告.pdf - Orvantile', { what: 'the title of the dropped tab' });
});

test('Tab in a dialog stays in the dialog; the toolbar beneath is out of reach', async () => {
  await clickIn('#toolbar [data-act="about"]');
  await app.waitFor(() => !!document.querySelector('#modal-root .modal'));
  const inDialog = () => app.execute(() => {
    const m = document.querySelector('#modal-root .modal');
    return !!m && m.contains(document.activeElement) && document.activeElement.textContent;
  });
  const TAB = '\uE004';
  const SHIFT = '\uE008';
  for (const keys of [[TAB], [TAB], [SHIFT, TAB], [TAB]]) {
    const actions = [...keys.map((k) => ({ type: 'keyDown', value: k })), ...[...keys].reverse().map((k) => ({ type: 'keyUp', value: k }))];
    await app.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    assert.equal(await inDialog(), '關閉', JSON.stringify(keys));
  }
  await app.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }] });
  await app.waitFor(() => !document.querySelector('#modal-root .modal'));
});

test('at the smallest window size every toolbar command is on screen and clickable', async () => {
  const before = await app.windowRect();
  await app.setWindowRect({ width: 680, height: 440 });
  await app.waitFor(() => innerWidth <= 700);
  const missing = await app.execute(() => [...document.querySelectorAll('#toolbar [data-act], #toolbar [data-theme-btn]')]
    .filter((el) => !el.closest('.menu'))
    .filter((el) => {
      const r = el.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !(r.width > 0 && r.left >= 0 && r.right <= innerWidth && hit && el.contains(hit));
    })
    .map((el) => el.dataset.act || el.dataset.themeBtn));
  assert.deepEqual(missing, []);
  // The last one, About, works from where it is.
  await clickIn('#toolbar [data-act="about"]');
  await app.waitFor(() => document.querySelector('#modal-root .modal-title')?.textContent === 'Orvantile 1.1.2');
  await app.execute(() => document.querySelector('#modal-root .modal-foot .btn').click());
  await app.setWindowRect({ width: before.width, height: before.height });
});

test('the close guard keeps the window while the user says no, and lets it go on yes', async () => {
  await app.execute(() => { window.__orvantile.W.tabs[0].dirty = true; });
  await app.closeWindow();
  await app.waitFor(() => document.querySelector('#modal-root .modal-title')?.textContent === '尚未儲存變更');
  // a second request while the first is still asking starts no second round
  await app.closeWindow();
  await new Promise((ok) => setTimeout(ok, 500));
  assert.equal(await app.execute(() => document.querySelectorAll('#modal-root .modal-back').length), 1);
  await clickIn('#modal-root .modal-foot .btn:first-child'); // 取消
  await app.waitFor(() => !document.querySelector('#modal-root .modal-back'));
  await new Promise((ok) => setTimeout(ok, 500));
  assert.equal((await app.handles()).length, 1, 'the window stays');
  assert.deepEqual((await app.documents()).tabs.length, 3);

  await app.closeWindow();
  await app.waitFor(() => document.querySelector('#modal-root .modal-title')?.textContent === '尚未儲存變更');
  // 不儲存並關閉: the window may be gone before the driver answers the click,
  // which it then reports as a missing window or as an error with no text
  await clickIn('#modal-root .modal-foot .btn.danger').catch((e) => assert.match(e.message, /no such window|unknown error: $/));
  await eventually(async () => {
    try {
      return (await app.handles()).length === 0;
    } catch {
      return true; // the last window took the program with it
    }
  }, { what: 'the window to close' });
});
