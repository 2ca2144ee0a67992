// The document lifecycle in the real window: documents named on the command
// line, a save through the save dialog onto disk, and the recent list across
// a restart of the program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, eventually } from './harness.js';
import { writePdf, writeDocx } from './fixtures.js';

let dir;
let profile;
let app;

// Local storage lives under the XDG data folder: keep one across launches.
const profileEnv = () => ({
  XDG_DATA_HOME: join(profile, 'data'), XDG_CONFIG_HOME: join(profile, 'config'), XDG_CACHE_HOME: join(profile, 'cache'),
});

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'orvantile-lifecycle-'));
  profile = join(dir, 'profile');
  mkdirSync(join(dir, 'docs'));
  await writeDocx(join(dir, 'docs/報告 一.docx'), 'first document');
  await writePdf(join(dir, 'docs/second.pdf'), 'second document');
  app = await startApp({ cwd: join(dir, 'docs'), args: ['報告 一.docx', 'second.pdf'], env: profileEnv() });
});

after(async () => {
  await app?.close();
  rmSync(dir, { recursive: true, force: true });
});

const shown = () => eventually(async () => {
  const { tabs, failed } = await app.documents();
  return tabs.length + failed.length >= 2 && { tabs, failed };
}, { timeout: 90_000, what: 'both documents' });

test('two documents on the command line open in turn, by their paths from the root; the title names the second', async () => {
  const { tabs, failed } = await shown();
  const first = join(dir, 'docs/報告 一.docx');
  const second = join(dir, 'docs/second.pdf');
  assert.deepEqual(failed, []);
  assert.deepEqual(tabs, [first, second]);
  await app.waitFor(() => document.getElementById('loading').hidden);
  assert.equal(await app.execute(() => document.title), 'second.pdf - Orvantile');
  assert.equal(await app.nativeTitle(), 'second.pdf - Orvantile');
  const names = await app.execute(() => [...document.querySelectorAll('#tabbar .doc-tab .tab-title')].map((t) => t.textContent));
  assert.deepEqual(names, ['報告 一.docx', 'second.pdf']);
  assert.deepEqual(await app.execute(() => JSON.parse(localStorage.getItem('orvantile.recent'))), [second, first]);
});

test('save as through the save dialog writes what the viewer exported, byte for byte', async () => {
  await shown();
  const target = join(dir, 'out', '存檔 copy.docx');
  mkdirSync(join(dir, 'out'), { recursive: true });
  // Remember what the viewer hands the shell, then save as from the toolbar.
  await app.execute(() => {
    const viewer = window.__orvantile.W.tabs.find((t) => t.name === '報告 一.docx').viewer;
    const exportAs = viewer.exportAs.bind(viewer);
    viewer.exportAs = async (ext) => {
      const bytes = new Uint8Array(await exportAs(ext));
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      window.__exported = { ext, base64: btoa(text) };
      return bytes;
    };
  });
  app.answerDialogs(target);
  await app.click(await app.find('#tabbar .doc-tab[data-tid="t1"]'));
  await app.click(await app.find('#toolbar [data-act="saveas"]'));
  await app.waitFor(() => [...document.querySelectorAll('#toast-root .toast')].some((t) => t.textContent === '已儲存：存檔 copy.docx'), { timeout: 60_000 });
  const exported = await app.execute(() => window.__exported);
  assert.equal(exported.ext, 'docx');
  const onDisk = readFileSync(target);
  assert.ok(onDisk.length > 0);
  assert.ok(onDisk.equals(Buffer.from(exported.base64, 'base64')), 'the file on disk is what the viewer exported');
  const tab = await app.execute(() => {
    const t = window.__orvantile.W.tabs.find((x) => x.viewer && x.name === '存檔 copy.docx');
    return t && { path: t.path, dirty: t.dirty };
  });
  assert.deepEqual(tab, { path: target, dirty: false });
  assert.equal(await app.execute(() => document.title), '存檔 copy.docx - Orvantile');
  assert.equal((await app.execute(() => JSON.parse(localStorage.getItem('orvantile.recent'))))[0], target);
});

test('the recent list survives a restart of the program', async () => {
  await shown();
  const before = await app.execute(() => JSON.parse(localStorage.getItem('orvantile.recent')));
  assert.equal(before.length, 3);
  // Closing the window ends the program, as a user would.
  // (The answer may never come back: the window is gone.)
  await app.closeWindow().catch(() => {});
  await eventually(async () => (await app.handles().then((h) => h.length === 0, () => true)), { what: 'the window to close' });
  await app.close();

  app = await startApp({ cwd: join(dir, 'docs'), env: profileEnv() });
  await app.waitFor(() => !!document.querySelector('#viewport .welcome'));
  const listed = await app.waitFor(() => {
    const items = [...document.querySelectorAll('#viewport .recent .recent-item')];
    return items.length && items.map((i) => i.dataset.recent);
  }, { timeout: 30_000 });
  assert.deepEqual(listed, before);
  // An entry opens its document again.
  await app.click(await app.find(`#viewport .recent-item[data-recent="${before[0].replace(/"/g, '\\"')}"]`));
  await eventually(async () => (await app.documents()).tabs.includes(before[0]), { timeout: 60_000, what: 'the reopened document' });
});
