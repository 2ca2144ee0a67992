// The command channel and the framework operations, from the real page:
// answers, refusals, events, files, dialogs and the window's own life.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startApp, eventually } from './harness.js';

let app;
let main;

before(async () => {
  app = await startApp();
  main = await app.handle();
});

after(() => app?.close());

test('the first window is titled "Orvantile" and its title can be set from the page', async () => {
  assert.deepEqual(await app.invoke('plugin:window|title'), { ok: true, value: 'Orvantile' });
  const title = 'Orvantile 報告 — “草稿”';
  assert.deepEqual(await app.invoke('plugin:window|set_title', { value: title }), { ok: true, value: null });
  assert.deepEqual(await app.invoke('plugin:window|title'), { ok: true, value: title });
  await app.invoke('plugin:window|set_title', { value: 'Orvantile' });
});

test('operations outside the table are refused, granted ones not carried out say so', async () => {
  const cases = [
    ['plugin:window|show', 'Command plugin:window|show not allowed by ACL'],
    ['plugin:window|set_size', 'Command plugin:window|set_size not allowed by ACL'],
    ['plugin:webview|print', 'Command plugin:webview|print not allowed by ACL'],
    ['plugin:webview|create_webview_window', 'Command plugin:webview|create_webview_window not allowed by ACL'],
    ['plugin:path|join', 'plugin:path|join is not supported on this platform'],
  ];
  for (const [cmd, text] of cases) assert.deepEqual(await app.invoke(cmd, {}), { ok: false, error: text }, cmd);
  // Granted queries answer.
  assert.deepEqual(await app.invoke('plugin:app|name'), { ok: true, value: 'Orvantile' });
  assert.deepEqual(await app.invoke('plugin:app|version'), { ok: true, value: '1.1.2' });
  assert.deepEqual(await app.invoke('plugin:window|is_maximized'), { ok: true, value: false });
});

test('an unknown command is rejected with a text that names it', async () => {
  const answer = await app.invoke('Read_file', { path: '/etc/hostname' });
  assert.equal(answer.ok, false);
  assert.equal(typeof answer.error, 'string');
  assert.match(answer.error, /Read_file/);
});

test('events reach the listening page with their payload intact, until it stops listening', async () => {
  const payload = { text: 'é 中文 \u2028 </script> 😀', n: [1, null, true] };
  await app.execute(async () => {
    window.__got = [];
    window.__ids = [
      await window.__ORVANTILE_BRIDGE__.listen('test-ping', (e) => window.__got.push(['all', e.payload])),
      await window.__ORVANTILE_BRIDGE__.listen('test-to', (e) => window.__got.push(['to', e.payload, e.event])),
    ];
  });
  assert.deepEqual(await app.invoke('plugin:event|emit', { event: 'test-ping', payload }), { ok: true, value: null });
  assert.deepEqual(await app.invoke('plugin:event|emit_to', { target: 'main', event: 'test-to', payload: 'only main' }),
    { ok: true, value: null });
  const got = await app.waitFor(() => window.__got.length >= 2 && window.__got);
  assert.deepEqual(got, [['all', payload], ['to', 'only main', 'test-to']]);

  await app.execute(() => window.__ORVANTILE_BRIDGE__.unlisten('test-ping', window.__ids[0]));
  await app.invoke('plugin:event|emit', { event: 'test-ping', payload: 'late' });
  await app.invoke('plugin:event|emit_to', { target: 'main', event: 'test-to', payload: 'still here' });
  const after = await app.waitFor(() => window.__got.length >= 3 && window.__got);
  assert.deepEqual(after.slice(2), [['to', 'still here', 'test-to']]);
});

test('read_file answers every byte, zeros and non-ASCII included', async () => {
  const cases = [
    Buffer.from([0x00, 0x41, 0xff, 0x00, 0xc3, 0xa9, 0xe4, 0xb8, 0xad, 0x00]),
    Buffer.alloc(0),
    // Around the size from which answers travel as one message, around the
    // size from which the page's array gets its memory in advance, and far
    // above both; odd sizes, which end inside a memory page.
    randomBytes(64 * 1024 - 1),
    randomBytes(64 * 1024),
    randomBytes(512 * 1024 - 1),
    randomBytes(512 * 1024),
    randomBytes(512 * 1024 + 1),
    randomBytes(2 * 1024 * 1024 - 1),
    randomBytes(2 * 1024 * 1024 + 4097),
    randomBytes(5 * 1024 * 1024 + 17),
  ];
  for (const [i, bytes] of cases.entries()) {
    const path = join(app.tmp, `read-${i}.bin`);
    writeFileSync(path, bytes);
    const answer = await app.invoke('read_file', { path });
    assert.equal(answer.ok, true, JSON.stringify(answer.error));
    assert.ok(Buffer.isBuffer(answer.value) && answer.value.equals(bytes), `case ${i}: ${bytes.length} bytes`);
  }
});

test('a document handed to the window reaches its viewer byte for byte', async () => {
  // A Word document of python3-docx with a stored part of odd size, so that
  // the file is large and ends inside a memory page.
  const path = join(app.tmp, 'handed 文件.docx');
  execFileSync('/usr/bin/python3', ['-c', `
import sys, zipfile, os, docx
d = docx.Document(); d.add_paragraph('handed over'); d.save(sys.argv[1])
with zipfile.ZipFile(sys.argv[1], 'a', zipfile.ZIP_STORED) as z: z.writestr('customXml/blob.bin', os.urandom(3 * 1024 * 1024 + 333))
`, path]);
  const bytes = readFileSync(path);
  await app.launchAgain([path], { cwd: '/' });
  await app.waitFor((p) => window.__orvantile.W.tabs.some((t) => t.path === p && t.viewer), { args: [path] });
  const exported = await app.executeAsync(`const [p, done] = arguments;
    const tab = window.__orvantile.W.tabs.find((t) => t.path === p);
    Promise.resolve(tab.viewer.exportAs('docx')).then((b) => {
      const u = b instanceof Uint8Array ? b : new Uint8Array(b);
      let s = '';
      for (let i = 0; i < u.length; i += 0x8000) s += String.fromCharCode.apply(null, u.subarray(i, i + 0x8000));
      window.__orvantile.closeTab(tab.id);
      done(btoa(s));
    }, (e) => done({ error: String(e) }));`, path);
  assert.equal(typeof exported, 'string', JSON.stringify(exported));
  assert.ok(Buffer.from(exported, 'base64').equals(bytes), 'the unchanged document saves with the bytes it was read with');
});

test('write_file saves to a path with blanks and Chinese letters, byte for byte', async () => {
  const folder = join(app.tmp, '我的 文件');
  mkdirSync(folder);
  const path = join(folder, '年度 報告.docx');
  // Small bodies, read in pieces into room that starts at 16 KiB and
  // doubles (these end on its edge, past it, and many doublings on), and
  // bodies large enough to travel as a message of their own.
  for (const size of [16 * 1024 - 256, 16 * 1024 - 255, 300_000, 512 * 1024 + 1, 3 * 1024 * 1024]) {
    const bytes = Buffer.concat([Buffer.from([...Array(256).keys()]), randomBytes(size)]);
    const answer = await app.invoke('write_file', { bytes: bytes.toString('base64') },
      { headers: { 'x-path': encodeURIComponent(path) } });
    assert.deepEqual(answer, { ok: true, value: null });
    assert.ok(readFileSync(path).equals(bytes), `${bytes.length} bytes`);
    assert.deepEqual(readdirSync(folder), ['年度 報告.docx'], 'no temporary file stays');
  }
  // A large body whose save fails answers the failure like any other.
  const missing = join(app.tmp, 'no such folder', 'x.bin');
  const failed = await app.invoke('write_file', { bytes: randomBytes(1024 * 1024).toString('base64') },
    { headers: { 'x-path': encodeURIComponent(missing) } });
  assert.equal(failed.ok, false);
  assert.equal(failed.error, `儲存失敗：「${missing}」所在的資料夾不存在（可能已移動、改名或刪除）`);
});

test('the open and save dialogs answer through the test setting', async () => {
  const target = join(app.tmp, '另存 新檔.pdf');
  app.answerDialogs(target, [join(app.tmp, 'a.pdf'), join(app.tmp, 'b 文件.docx')], null);
  const filters = [{ name: 'PDF 文件', extensions: ['pdf'] }, { name: '所有檔案', extensions: ['*'] }];
  assert.deepEqual(await app.invoke('plugin:dialog|save', { options: { defaultPath: 'x.pdf', filters } }),
    { ok: true, value: target });
  assert.deepEqual(await app.invoke('plugin:dialog|open', { options: { multiple: true, filters } }),
    { ok: true, value: [join(app.tmp, 'a.pdf'), join(app.tmp, 'b 文件.docx')] });
  assert.deepEqual(await app.invoke('plugin:dialog|open', { options: {} }), { ok: true, value: null });
  // A save driven this way: the path the dialog gave, written by write_file.
  app.answerDialogs(target);
  const saved = await app.execute(async () => {
    const b = window.__ORVANTILE_BRIDGE__;
    const path = await b.invoke('plugin:dialog|save', { options: { defaultPath: 'y.pdf' } });
    await b.invoke('write_file', new TextEncoder().encode('%PDF-1.7 saved'), { headers: { 'x-path': encodeURIComponent(path) } });
    return path;
  });
  assert.equal(saved, target);
  assert.equal(readFileSync(target, 'utf8'), '%PDF-1.7 saved');
});

test('a save dialog answers the name in the type the user chose', async () => {
  const filters = [{ name: 'Word 文件 (*.docx)', extensions: ['docx'] }, { name: '匯出為 PDF 文件 (*.pdf)', extensions: ['pdf'] },
    { name: '純文字 (*.txt)', extensions: ['txt'] }, { name: '所有檔案', extensions: ['*'] }];
  const cases = [
    [{ path: '/d/features.docx', type: '匯出為 PDF 文件 (*.pdf)' }, '/d/features.pdf'],  // another offered type's extension
    [{ path: '/d/FEATURES.PDF', type: '匯出為 PDF 文件 (*.pdf)' }, '/d/FEATURES.PDF'],  // already the chosen type's
    [{ path: '/d/notes.v2', type: '純文字 (*.txt)' }, '/d/notes.v2.txt'],  // an extension of no offered type
    [{ path: '/d/report', type: 'Word 文件 (*.docx)' }, '/d/report.docx'],
    [{ path: '/d/any.name', type: '所有檔案' }, '/d/any.name'],
    ['/d/typed.pdf', '/d/typed.pdf'],  // the type left as offered: the name decides
  ];
  app.answerDialogs(...cases.map(([answer]) => answer), { path: '/d/x.docx', type: 'PNG' });
  for (const [answer, path] of cases) {
    assert.deepEqual(await app.invoke('plugin:dialog|save', { options: { defaultPath: 'x.docx', filters } }),
      { ok: true, value: path }, JSON.stringify(answer));
  }
  const unknown = await app.invoke('plugin:dialog|save', { options: { defaultPath: 'x.docx', filters } });
  assert.equal(unknown.ok, false);
  assert.match(unknown.error, /no such type/);
});

test('a window asked to close asks its page first; a page that hangs is closed on the next request', async () => {
  assert.deepEqual(await app.invoke('open_new_window', {}), { ok: true, value: null });
  const w1 = await app.waitForNewHandle([main]);
  await app.switchTo(w1);
  await app.waitFor(() => document.readyState === 'complete' && !!window.__orvantile);
  // Tell main when the close request arrives; the page's own guard then lets the window go.
  await app.execute(() => window.__ORVANTILE_BRIDGE__.listen('orvantile://close-requested', () =>
    window.__ORVANTILE_BRIDGE__.invoke('plugin:event|emit_to', { target: 'main', event: 'seen-close', payload: 'w1' })));
  await app.switchTo(main);
  await app.execute(async () => {
    window.__closes = [];
    await window.__ORVANTILE_BRIDGE__.listen('seen-close', (e) => window.__closes.push(e.payload));
  });
  assert.deepEqual(await app.invoke('plugin:window|get_all_windows'), { ok: true, value: ['main', 'w1'] });
  assert.deepEqual(await app.invoke('plugin:window|close', { label: 'w1' }), { ok: true, value: null });
  assert.deepEqual(await app.waitFor(() => window.__closes.length && window.__closes), ['w1']);
  await eventually(async () => (await app.handles()).length === 1, { what: 'w1 to close' });

  // Labels are never reused: the next window is w2. Its page hangs.
  await app.invoke('open_new_window', {});
  const w2 = await app.waitForNewHandle([main]);
  await app.switchTo(w2);
  await app.waitFor(() => document.readyState === 'complete' && !!window.__orvantile);
  // w2 tells main, then its script never yields again.
  await app.execute(() => {
    window.__ORVANTILE_BRIDGE__.invoke('plugin:event|emit_to', { target: 'main', event: 'seen-close', payload: 'hanging' })
      .then(() => { for (;;); });
  });
  await app.switchTo(main);
  await app.waitFor(() => window.__closes.includes('hanging'));
  assert.deepEqual(await app.invoke('plugin:window|get_all_windows'), { ok: true, value: ['main', 'w2'] });
  await app.execute(() => new Promise((ok) => setTimeout(ok, 500)));
  await app.invoke('plugin:window|close', { label: 'w2' });
  await app.execute(() => new Promise((ok) => setTimeout(ok, 500)));
  assert.equal((await app.handles()).length, 2, 'the first request waits for the page');
  await app.invoke('plugin:window|close', { label: 'w2' });
  await eventually(async () => (await app.handles()).length === 1, { what: 'the hanging w2 to close' });
  assert.deepEqual(await app.invoke('plugin:window|get_all_windows'), { ok: true, value: ['main'] });
});

test('print_window answers at once, without waiting for the print dialog', async () => {
  const started = Date.now();
  assert.deepEqual(await app.invoke('print_window'), { ok: true, value: null });
  assert.ok(Date.now() - started < 10_000);
  // The page stays answerable while the dialog is up.
  assert.deepEqual(await app.invoke('plugin:app|name'), { ok: true, value: 'Orvantile' });
});
