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
  assert.equal(await app.nativeTitle(), 'Orvantile');
  const title = 'Orvantile 報告 — “草稿”';
  assert.deepEqual(await app.invoke('plugin:window|set_title', { value: title }), { ok: true, value: null });
  assert.equal(await app.nativeTitle(), title);
  assert.deepEqual(await app.invoke('plugin:window|set_title', { value: 5 }),
    { ok: false, error: 'invalid args `value` for command `plugin:window|set_title`: expected a string' });
  await app.invoke('plugin:window|set_title', { value: 'Orvantile' });
});

test('every framework operation but the six the page calls is refused', async () => {
  const refused = ['window|show', 'window|set_size', 'webview|print', 'webview|create_webview_window', 'path|join',
    'window|title', 'window|close', 'window|set_focus', 'window|get_all_windows', 'window|inner_size',
    'window|is_maximized', 'event|emit', 'event|emit_to', 'dialog|message', 'app|name', 'app|version', 'tray|new',
    'Window|set_title', 'window|set_title '];
  for (const op of refused) {
    const cmd = `plugin:${op}`;
    assert.deepEqual(await app.invoke(cmd, {}), { ok: false, error: `Command ${cmd} not allowed by ACL` }, cmd);
  }
});

test('an unknown command is rejected with a text that names it', async () => {
  const answer = await app.invoke('Read_file', { path: '/etc/hostname' });
  assert.equal(answer.ok, false);
  assert.equal(typeof answer.error, 'string');
  assert.match(answer.error, /Read_file/);
});

test('listening answers a new id each time; the arguments are checked', async () => {
  const ids = await app.execute(async () => {
    const b = window.__ORVANTILE_BRIDGE__;
    const first = await b.listen('test-ping', () => {});
    const second = await b.listen('test-ping', () => {});
    await b.unlisten('test-ping', first);
    return [first, second];
  });
  assert.ok(Number.isInteger(ids[0]) && ids[1] > ids[0], JSON.stringify(ids));
  const cases = [
    ['plugin:event|listen', {}, 'invalid args `event` for command `plugin:event|listen`: missing required key event'],
    ['plugin:event|listen', { event: '' }, 'invalid args `event` for command `plugin:event|listen`: an event name cannot be empty'],
    ['plugin:event|unlisten', { event: 'test-ping', id: -1 },
      'invalid args `id` for command `plugin:event|unlisten`: expected a 32-bit unsigned number'],
    ['plugin:dialog|open', { options: 'all' }, 'invalid args `options` for command `plugin:dialog|open`: expected an object'],
  ];
  for (const [cmd, args, error] of cases) assert.deepEqual(await app.invoke(cmd, args), { ok: false, error }, cmd);
});

test('events that come before the page listens reach its first listener, once and in order', async () => {
  // What the host evaluates to deliver an event: a document handed to a
  // window whose page has not yet listened must still open.
  const got = await app.execute(async () => {
    const b = window.__ORVANTILE_BRIDGE__;
    const seen = { first: [], second: [] };
    b.__emit('test-early', '/a.pdf');
    b.__emit('test-early', '/b.pdf');
    await b.listen('test-early', (e) => seen.first.push(e.payload));
    await b.listen('test-early', (e) => seen.second.push(e.payload));
    b.__emit('test-early', '/c.pdf');
    return seen;
  });
  assert.deepEqual(got.first, ['/a.pdf', '/b.pdf', '/c.pdf']);
  assert.deepEqual(got.second, ['/c.pdf']);
  const dropped = await app.execute(async () => {
    const b = window.__ORVANTILE_BRIDGE__;
    // once a name has had listeners, nothing is kept for a later one
    const seen = [];
    const id = await b.listen('test-gone', () => {});
    await b.unlisten('test-gone', id);
    b.__emit('test-gone', 'stale');
    await b.listen('test-gone', (e) => seen.push(e.payload));
    b.__emit('test-gone', 'live');
    return seen;
  });
  assert.deepEqual(dropped, ['live']);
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
  // The page notes the close request in a file; its own guard then lets the window go.
  const seen = join(app.tmp, 'seen-close');
  await app.execute((path) => window.__ORVANTILE_BRIDGE__.listen('orvantile://close-requested', () =>
    window.__ORVANTILE_BRIDGE__.invoke('write_file', new TextEncoder().encode('w1'),
      { headers: { 'x-path': encodeURIComponent(path) } })), seen);
  assert.equal((await app.handles()).length, 2);
  await app.closeWindow();
  await eventually(() => existsSync(seen) && readFileSync(seen, 'utf8') === 'w1', { what: 'w1 to be asked' });
  await eventually(async () => (await app.handles()).length === 1, { what: 'w1 to close' });
  await app.switchTo(main);

  // Labels are never reused: the next window is w2. Its page hangs.
  await app.invoke('open_new_window', {});
  const w2 = await app.waitForNewHandle([main]);
  await app.switchTo(w2);
  await app.waitFor(() => document.readyState === 'complete' && !!window.__orvantile);
  const w2Window = await app.nativeWindow();
  // w2 notes that it hangs, then its script never yields again.
  const hanging = join(app.tmp, 'hanging');
  await app.execute((path) => {
    window.__ORVANTILE_BRIDGE__.invoke('write_file', new TextEncoder().encode('hanging'),
      { headers: { 'x-path': encodeURIComponent(path) } }).then(() => { for (;;); });
  }, hanging);
  await eventually(() => existsSync(hanging), { what: 'w2 to hang' });
  await app.switchTo(main);
  assert.equal((await app.handles()).length, 2);
  await app.execute(() => new Promise((ok) => setTimeout(ok, 500)));
  await app.closeNativeWindow(w2Window.id);
  await app.execute(() => new Promise((ok) => setTimeout(ok, 500)));
  assert.equal((await app.handles()).length, 2, 'the first request waits for the page');
  await app.closeNativeWindow(w2Window.id);
  await eventually(async () => (await app.handles()).length === 1, { what: 'the hanging w2 to close' });
});

test('print_window answers at once, without waiting for the print dialog', async () => {
  const started = Date.now();
  assert.deepEqual(await app.invoke('print_window'), { ok: true, value: null });
  assert.ok(Date.now() - started < 10_000);
  // The page and the host stay answerable while the dialog is up.
  assert.deepEqual(await app.invoke('take_open_files'), { ok: true, value: [] });
});
