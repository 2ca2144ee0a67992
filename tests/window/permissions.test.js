// Saves that the user may not make, with the program run as an ordinary
// user (root would pass every permission check): a read-only document and
// another user's document in the user's own folder are refused untouched,
// the save-failed dialog names the file and the cause, the tab stays changed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, statSync, chmodSync, chownSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, eventually } from './harness.js';
import { writeDocx } from './fixtures.js';

const USER = 65534;
let dir;
let docs;
let app;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'orvantile-permissions-'));
  chmodSync(dir, 0o755);
  docs = join(dir, 'docs');
  mkdirSync(docs);
  chownSync(docs, USER, USER);  // the user's own folder
  await writeDocx(join(docs, 'locked.docx'), 'read only');
  chownSync(join(docs, 'locked.docx'), USER, USER);
  chmodSync(join(docs, 'locked.docx'), 0o444);
  await writeDocx(join(docs, 'theirs.docx'), 'another user');  // root's, 0644
  chmodSync(join(docs, 'theirs.docx'), 0o644);
});

after(async () => {
  await app?.close();
  rmSync(dir, { recursive: true, force: true });
});

const modalTitle = () => app.execute(() => document.querySelector('#modal-root .modal-title')?.textContent || null);
// Presses a button of the dialog on top, once it is there (once only: the
// answer of the call that pressed it may be lost to the work it starts).
const pressButton = (label) => app.waitFor((l) => {
  if (window.__pressed === l) return !(window.__pressed = null);
  const backs = document.querySelectorAll('#modal-root .modal-back');
  const button = backs.length && [...backs[backs.length - 1].querySelectorAll('button')].find((b) => b.textContent === l);
  if (!button) return false;
  window.__pressed = l;
  setTimeout(() => button.click(), 0);
  return false;
}, { args: [label], timeout: 280_000 });

const idle = () => app.waitFor(() => document.getElementById('loading').hidden);

// One program per document, as the user, with that document open.
async function openAsUser(name) {
  await app?.close();
  app = await startApp({ user: USER, cwd: docs, args: [name] });
  await eventually(async () => (await app.documents()).tabs.length === 1, { timeout: 90_000, what: name });
  await app.waitFor((n) => document.title === `${n} - Orvantile`, { args: [name] });
  await idle();
}

test('the program runs as the ordinary user', async () => {
  await openAsUser('theirs.docx');
  const folder = await app.execute(() => window.__orvantile.W.tabs[0].path.replace(/[^/]+$/, ''));
  const probe = await app.invoke('write_file', { bytes: Buffer.from('probe').toString('base64') },
    { headers: { 'x-path': encodeURIComponent(`${folder}probe.txt`) } });
  assert.deepEqual(probe, { ok: true, value: null });
  assert.equal(statSync(join(docs, 'probe.txt')).uid, USER);
});

for (const name of ['locked.docx', 'theirs.docx']) {
  test(`${name}: a save is refused, the file is untouched and the tab stays changed`, async () => {
    const path = join(docs, name);
    const before = { bytes: readFileSync(path), ...(({ ino, mode, uid }) => ({ ino, mode, uid }))(statSync(path)) };
    await openAsUser(name);
    await app.execute(() => document.querySelector('#toolbar [data-act="edit"]').click());
    await app.waitFor(() => {
      const t = window.__orvantile.W.tabs[0];
      const page = t.viewer.editing && t.hostEl.querySelector('.rt-page');
      if (page) page.focus();
      return page && document.activeElement === page;
    }, { timeout: 60_000 });
    const typed = await app.typeKeys('changed ');
    assert.equal(typed.code, 0, typed.output);
    await app.waitFor(() => window.__orvantile.W.tabs[0].dirty);

    // Save from the toolbar, once its button takes clicks again after the edit.
    await app.waitFor(() => {
      if (document.querySelector('#modal-root .modal-title')?.textContent === '儲存提醒') return true;
      const save = document.querySelector('#toolbar [data-act="save"]');
      if (!save.disabled && !document.querySelector('#modal-root .modal-back')) save.click();
      return false;
    }, { timeout: 60_000 });
    await pressButton('覆蓋原檔');
    await app.waitFor(() => document.querySelector('#modal-root .modal-title')?.textContent === '儲存失敗', { timeout: 60_000 });
    const text = await app.execute(() => document.querySelector('#modal-root .modal-body').textContent);
    assert.equal(text, `儲存失敗：「${path}」沒有寫入權限`);
    await pressButton('確定');
    await eventually(async () => (await modalTitle()) === null, { what: 'the dialog to close' });

    const now = statSync(path);
    assert.ok(readFileSync(path).equals(before.bytes), 'the file keeps its bytes');
    assert.deepEqual({ ino: now.ino, mode: now.mode, uid: now.uid }, { ino: before.ino, mode: before.mode, uid: before.uid });
    assert.equal(await app.execute(() => window.__orvantile.W.tabs[0].dirty), true);
  });
}
