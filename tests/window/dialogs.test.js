// The real GTK dialogs, answered at the keyboard: the page's request waits
// for the user without blocking the program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp } from './harness.js';

let app;
let folder;

before(async () => {
  app = await startApp({ env: { ORVANTILE_TEST_DIALOG_ANSWERS: '' } });
  folder = join(app.tmp, 'docs');
  mkdirSync(folder);
  writeFileSync(join(folder, 'report.pdf'), '%PDF-1.7');
});

after(() => app?.close());

// Starts a dialog operation in the page without waiting for it.
async function start(cmd, args) {
  await app.execute((cmd, args) => {
    window.__answer = undefined;
    window.__ORVANTILE_BRIDGE__.invoke(cmd, args).then((value) => { window.__answer = { value }; },
      (error) => { window.__answer = { error }; });
  }, cmd, args);
}

// The request waits for the user while the page stays answerable; the
// user answers once the dialog is up.
async function answerWith(keys) {
  assert.deepEqual(await app.invoke('take_open_files'), { ok: true, value: [] });
  assert.equal(await app.execute(() => window.__answer), null);
  const typed = await app.typeIntoDialog(keys);
  assert.equal(typed.code, 0, typed.output);
  return app.waitFor(() => window.__answer);
}

test('the save dialog starts in the default path and answers the chosen path', async () => {
  await start('plugin:dialog|save', {
    options: { defaultPath: join(folder, 'new copy.pdf'), filters: [{ name: 'PDF 文件', extensions: ['pdf'] }] },
  });
  assert.deepEqual(await answerWith('\\n'), { value: join(folder, 'new copy.pdf') });
});

test('the open dialog answers the file the user names; a cancel answers null', async () => {
  const filters = [{ name: 'PDF 文件', extensions: ['pdf'] }, { name: '所有檔案', extensions: ['*'] }];
  await start('plugin:dialog|open', { options: { defaultPath: folder, filters } });
  assert.deepEqual(await answerWith(`${join(folder, 'report.pdf')}\\n`), { value: join(folder, 'report.pdf') });

  await start('plugin:dialog|open', { options: { multiple: true, defaultPath: folder, filters } });
  assert.deepEqual(await answerWith('\\e'), { value: null });
});


test("the page's alert and confirm are GTK message dialogs; confirm answers true for OK", async () => {
  // While such a dialog is up the page's script waits, so the answers are
  // collected in the page and read afterwards.
  await app.execute(() => {
    window.__script = [];
    setTimeout(() => {
      window.__script.push(confirm('要關閉嗎？'));
      window.__script.push(confirm('真的嗎？'));
      alert('完成');
      window.__script.push('after alert');
    }, 100);
  });
  let previous = null;
  for (const keys of ['\\n', '\\e', '\\n']) {
    const typed = await app.typeIntoDialog(keys, previous);
    assert.equal(typed.code, 0, typed.output);
    previous = typed.dialog;
  }
  assert.deepEqual(await app.waitFor(() => window.__script.length === 3 && window.__script), [true, false, 'after alert']);
});
