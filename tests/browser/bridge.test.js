// The native bridge's wrappers against a recording stand-in of the host's
// bridge (desktop form) and in the plain browser (browser form), and the
// UI kit's dialogs on the same bare page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { open, TEST_DIST } from './harness.js';

let env;
before(async () => { env = await open(TEST_DIST); });
after(() => env.close());

async function page(desktop) {
  const p = await env.page(`/tests/pages/bridge.html${desktop ? '?desktop' : ''}`);
  await p.waitForFunction(() => window.__ready === true);
  p.loaded = () => p.evaluate(() => performance.getEntriesByType('resource')
    .map((r) => new URL(r.name).pathname.split('/').pop().replace(/-[\w-]{8}\.js$/, ''))
    .filter((n) => ['event', 'window', 'webview', 'dialog'].includes(n)));
  return p;
}

test('desktop: files travel as bytes, the path as one percent-encoded header', async () => {
  const p = await page(true);
  const r = await p.evaluate(async () => {
    const { writeFile, readFile } = window.__native;
    await writeFile('/Users/a/報告 1.docx', new Uint8Array([1, 2, 3]));
    await writeFile('/tmp/b.bin', new Uint16Array([0x0201]).buffer);
    await writeFile('/tmp/c.bin', new Uint8Array([9, 8, 7, 6]).subarray(1, 3));
    // the host answers a view into a larger buffer: the page gets exactly its bytes
    const big = new Uint8Array([0, 0, 5, 6, 7, 0]);
    window.__host.answers.read_file = () => big.subarray(2, 5);
    const view = await readFile('/x.pdf');
    const whole = new Uint8Array([4, 4]).buffer;
    window.__host.answers.read_file = () => whole;
    const same = await readFile('/y.pdf');
    return {
      calls: window.__host.calls.map((c) => ({ cmd: c.cmd, args: c.args, bytes: c.bytes, headers: c.headers })),
      view: { type: view.constructor.name, bytes: Array.from(new Uint8Array(view)) },
      same: same === whole,
    };
  });
  assert.deepEqual(r.calls.slice(0, 3), [
    { cmd: 'write_file', args: [1, 2, 3], bytes: true, headers: { 'x-path': '%2FUsers%2Fa%2F%E5%A0%B1%E5%91%8A%201.docx' } },
    { cmd: 'write_file', args: [1, 2], bytes: true, headers: { 'x-path': '%2Ftmp%2Fb.bin' } },
    { cmd: 'write_file', args: [8, 7], bytes: true, headers: { 'x-path': '%2Ftmp%2Fc.bin' } },
  ]);
  assert.deepEqual(r.calls[3], { cmd: 'read_file', args: { path: '/x.pdf' }, bytes: false, headers: {} });
  assert.deepEqual(r.view, { type: 'ArrayBuffer', bytes: [5, 6, 7] });
  assert.equal(r.same, true);
  assert.deepEqual(p.errors, []);
});

test('desktop: failures pass through as texts, or are swallowed where they do not matter', async () => {
  const p = await page(true);
  const r = await p.evaluate(async () => {
    const n = window.__native;
    const h = window.__host;
    const failure = (promise) => promise.then(() => 'resolved', (e) => e);
    h.failures.read_file = '無法讀取檔案：/gone.pdf: No such file or directory (os error 2)';
    h.failures.write_file = '無法儲存檔案：唯讀';
    h.failures.take_open_files = 'boom';
    h.failures.print_window = 'Command plugin:webview|print not allowed by ACL';
    h.failures.set_window_empty = 'ignored';
    h.failures['plugin:window|set_title'] = 'ignored';
    h.failures.open_new_window = '無法建立視窗';
    h.failures.assoc_register = '此功能僅適用於 Windows';
    n.setWindowEmpty(true);
    await n.setWindowTitle('報告.docx - Orvantile');
    await new Promise((ok) => setTimeout(ok, 50));
    return {
      read: await failure(n.readFile('/gone.pdf')),
      write: await failure(n.writeFile('/ro/a.docx', new Uint8Array([1]))),
      take: await n.takeOpenFiles(),
      print: await n.printWindow().then(() => window.__printed.length),
      newWindow: await failure(n.openNewWindow('/a.pdf')),
      register: await failure(n.assocApi.register(['docx'])),
      title: document.title,
      cmds: h.calls.map((c) => c.cmd + ' ' + JSON.stringify(c.args)),
    };
  });
  assert.equal(r.read, '無法讀取檔案：/gone.pdf: No such file or directory (os error 2)');
  assert.equal(r.write, '無法儲存檔案：唯讀');
  assert.deepEqual(r.take, []);
  assert.equal(r.print, 1, 'a failing print_window falls back to the page print');
  assert.equal(r.newWindow, '無法建立視窗');
  assert.equal(r.register, '此功能僅適用於 Windows');
  assert.equal(r.title, '報告.docx - Orvantile');
  assert.ok(r.cmds.includes('set_window_empty {"empty":true}'));
  assert.ok(r.cmds.includes('plugin:window|set_title {"value":"報告.docx - Orvantile"}'));
  assert.ok(r.cmds.includes('open_new_window {"path":"/a.pdf"}'));
  assert.deepEqual(p.errors, []);
});

test('desktop: the open and save dialogs', async () => {
  const p = await page(true);
  const r = await p.evaluate(async () => {
    const n = window.__native;
    const h = window.__host;
    const files = { '/d/a.pdf': [1], '/d/b.docx': [2, 2], 'C:\\w\\c.xlsx': [3] };
    h.answers.read_file = ({ path }) => new Uint8Array(files[path]);
    const out = {};
    h.answers['plugin:dialog|open'] = null;
    out.cancelled = await n.openFileDialog();
    out.readsAfterCancel = h.calls.filter((c) => c.cmd === 'read_file').length;
    h.answers['plugin:dialog|open'] = ['/d/b.docx', { path: '/d/a.pdf' }];
    out.list = (await n.openFileDialog()).map((d) => [d.path, d.name, Array.from(new Uint8Array(d.data))]);
    h.answers['plugin:dialog|open'] = 'C:\\w\\c.xlsx';
    out.single = (await n.openFileDialog()).map((d) => [d.path, d.name]);
    out.openOptions = h.calls.find((c) => c.cmd === 'plugin:dialog|open').args.options;
    const formats = [{ ext: 'pdf', label: 'PDF 文件 (*.pdf)' }, { ext: 'docx', label: 'Word 文件 (*.docx)' }];
    out.saves = [];
    for (const current of ['C:\\docs\\a.docx', '/x.pdf', null, '/home/u/r.docx']) {
      h.answers['plugin:dialog|save'] = current ? '/chosen.pdf' : null;
      const answer = await n.saveFileDialog('a.pdf', formats, current);
      const call = h.calls.filter((c) => c.cmd === 'plugin:dialog|save').pop();
      out.saves.push([call.args.options.defaultPath, answer]);
    }
    out.saveFilters = h.calls.find((c) => c.cmd === 'plugin:dialog|save').args.options.filters;
    return out;
  });
  assert.deepEqual(r.cancelled, []);
  assert.equal(r.readsAfterCancel, 0);
  assert.deepEqual(r.list, [['/d/b.docx', 'b.docx', [2, 2]], ['/d/a.pdf', 'a.pdf', [1]]]);
  assert.deepEqual(r.single, [['C:\\w\\c.xlsx', 'c.xlsx']]);
  assert.equal(r.openOptions.multiple, true);
  assert.equal(r.openOptions.directory, false);
  assert.deepEqual(r.openOptions.filters.map((f) => f.name),
    ['所有支援的文件', 'PDF 文件', 'Word 文件', 'Excel 試算表', 'PowerPoint 簡報', '所有檔案']);
  assert.deepEqual(r.saves, [
    ['C:\\docs\\a.pdf', '/chosen.pdf'],
    ['a.pdf', '/chosen.pdf'],
    ['a.pdf', null],
    ['/home/u/a.pdf', '/chosen.pdf'],
  ]);
  assert.deepEqual(r.saveFilters, [{ name: 'PDF 文件 (*.pdf)', extensions: ['pdf'] }, { name: 'Word 文件 (*.docx)', extensions: ['docx'] }]);
});

test('desktop: events, drops and the close guard', async () => {
  const p = await page(true);
  const r = await p.evaluate(async () => {
    const n = window.__native;
    const h = window.__host;
    const got = [];
    const off = await n.listenEvent('open-file', (payload) => got.push(['open-file', payload]));
    h.emit('open-file', '/d/a.pdf');
    off();
    h.emit('open-file', '/d/late.pdf');
    await n.onDragDrop({
      over: () => got.push(['over']),
      leave: () => got.push(['leave']),
      drop: (paths) => got.push(['drop', paths]),
    });
    h.emit('orvantile://drag-enter', { paths: ['/d/x.docx'], position: { x: 1, y: 2 } });
    h.emit('orvantile://drag-over', { paths: ['/d/x.docx'], position: { x: 3, y: 4 } });
    h.emit('orvantile://drag-leave', null);
    h.emit('orvantile://drag-drop', { paths: ['/d/x.docx', '/d/y.pdf'], position: { x: 5, y: 6 } });
    h.emit('orvantile://drag-drop', { position: { x: 5, y: 6 } });

    // the guard: says no, then (while still asking) a second request comes
    let answer;
    let asked = 0;
    const guard = () => { asked++; return new Promise((ok) => { answer = ok; }); };
    guard.isDirty = () => true;
    await n.installCloseGuard(guard);
    const destroys = () => h.calls.filter((c) => c.cmd === 'plugin:window|destroy').length;
    const tick = () => new Promise((ok) => setTimeout(ok, 20));
    h.emit('orvantile://close-requested', null);
    await tick();
    h.emit('orvantile://close-requested', null);
    await tick();
    const askedWhileOpen = asked;
    answer(false);
    await tick();
    const destroyedAfterNo = destroys();
    h.emit('orvantile://close-requested', null);
    await tick();
    answer(true);
    await tick();
    return { got, askedWhileOpen, destroyedAfterNo, asked, destroyedAfterYes: destroys() };
  });
  assert.deepEqual(r.got, [
    ['open-file', '/d/a.pdf'],
    ['over'], ['over'], ['leave'], ['drop', ['/d/x.docx', '/d/y.pdf']], ['drop', []],
  ]);
  assert.equal(r.askedWhileOpen, 1, 'a second close request does not ask again');
  assert.equal(r.destroyedAfterNo, 0, 'the window stays when the guard says no');
  assert.equal(r.asked, 2);
  assert.equal(r.destroyedAfterYes, 1);
});

test('browser: fallbacks without any call, platform modules loaded only in the desktop', async () => {
  const p = await page(false);
  const r = await p.evaluate(async () => {
    const n = window.__native;
    const out = { desktop: n.isDesktop };
    out.take = await n.takeOpenFiles();
    out.status = await n.assocApi.status();
    out.save = await n.saveFileDialog('報告.pdf', [{ ext: 'pdf', label: 'PDF' }], '/a/b.docx');
    await n.setWindowTitle('T - Orvantile');
    out.title = document.title;
    n.setWindowEmpty(true);
    out.off = typeof (await n.listenEvent('open-file', () => {}));
    await n.onDragDrop({});
    await n.printWindow();
    out.printed = window.__printed.length;
    out.read = await n.readFile('/a.pdf').then(() => 'resolved', (e) => typeof e);
    const opened = [];
    window.open = (...a) => { opened.push(a); return null; };
    await n.openNewWindow();
    out.opened = opened.map(([url, target]) => [url === location.href, target]);
    // the close guard asks the browser only while something is unsaved
    let dirty = false;
    const guard = async () => { throw new Error('never called in a browser'); };
    guard.isDirty = () => dirty;
    await n.installCloseGuard(guard);
    const unload = () => {
      const e = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    };
    out.cleanUnload = unload();
    dirty = true;
    out.dirtyUnload = unload();
    return out;
  });
  assert.deepEqual(r, {
    desktop: false, take: [], status: { supported: false, platform: 'browser', exts: [] }, save: '報告.pdf',
    title: 'T - Orvantile', off: 'function', printed: 1, read: 'string', opened: [[true, '_blank']],
    cleanUnload: false, dirtyUnload: true,
  });
  assert.deepEqual(await p.loaded(), [], 'no platform module in a browser');

  const d = await page(true);
  assert.deepEqual(await d.loaded(), [], 'nothing before first use');
  await d.evaluate(() => window.__native.setWindowTitle('x'));
  assert.deepEqual((await d.loaded()).sort(), ['event', 'window']);
});

test('browser: writeFile downloads under the file name', async () => {
  const p = await page(false);
  const [download] = await Promise.all([
    p.waitForEvent('download'),
    p.evaluate(() => window.__native.writeFile('/home/u/報告 1.docx', new Uint8Array([80, 75, 3, 4]))),
  ]);
  assert.equal(download.suggestedFilename(), '報告 1.docx');
  const { readFile } = await import('node:fs/promises');
  assert.deepEqual([...await readFile(await download.path())], [80, 75, 3, 4]);
});

test('dialogs: stacking, Escape and the backdrop end only the topmost', async () => {
  const p = await page(false);
  const results = () => p.evaluate(() => window.__results);
  await p.evaluate(() => {
    const { modal } = window.__kit;
    window.__results = [];
    const keep = (name) => (v) => window.__results.push([name, v]);
    modal({ title: '第一層', body: '<p>a</p>', dismissValue: 'a-dismissed' }).then(keep('first'));
    modal({ title: '第二層', body: '<p>b</p>', dismissValue: 'b-dismissed' }).then(keep('second'));
    modal({ title: '第三層', body: '<p>c</p>', buttons: [], dismissValue: 'c-dismissed' }).then(keep('third'));
  });
  const count = () => p.$$eval('#modal-root .modal-back', (e) => e.length);
  assert.equal(await count(), 3);
  assert.equal(await p.$eval('#modal-root .modal-back:last-child .modal', (m) => !!m.querySelector('.modal-foot')), false);
  await p.keyboard.press('Escape');
  assert.equal(await count(), 2);
  assert.deepEqual(await results(), [['third', 'c-dismissed']]);
  // a press that starts inside the dialog and ends on the backdrop does not dismiss
  const box = await p.locator('#modal-root .modal-back:last-child .modal').boundingBox();
  await p.mouse.move(box.x + 20, box.y + 20);
  await p.mouse.down();
  await p.mouse.move(5, 5);
  await p.mouse.up();
  assert.equal(await count(), 2);
  await p.mouse.click(5, 5);
  assert.equal(await count(), 1);
  assert.deepEqual(await results(), [['third', 'c-dismissed'], ['second', 'b-dismissed']]);
  assert.equal(await p.textContent('#modal-root .modal-title'), '第一層');
  // the default button is focused; Enter takes it
  assert.equal(await p.evaluate(() => document.activeElement.textContent), '確定');
  await p.keyboard.press('Enter');
  assert.equal(await count(), 0);
  assert.deepEqual((await results()).at(-1), ['first', true]);
});

test('dialogs: value functions read the body, confirmModal, markup stays text', async () => {
  const p = await page(false);
  const first = p.evaluate(() => window.__kit.modal({
    title: '<b>名稱</b>',
    body: '<input id="n" value="起始">',
    buttons: [{ label: '取消', value: null }, { label: '<i>好</i>', value: (body) => body.querySelector('#n').value, primary: true }],
    onMount: (body) => { body.querySelector('#n').value = '已改'; },
  }));
  assert.equal(await p.textContent('.modal-title'), '<b>名稱</b>');
  assert.equal(await p.textContent('.modal-foot .btn.primary'), '<i>好</i>');
  await p.click('.modal-foot .btn.primary');
  assert.equal(await first, '已改');

  const second = p.evaluate(() => window.__kit.confirmModal('刪除？', '<script>x</script> 確定刪除', '刪除', true));
  assert.deepEqual(await p.$$eval('.modal-foot .btn', (b) => b.map((x) => [x.textContent, x.className])),
    [['取消', 'btn'], ['刪除', 'btn danger']]);
  assert.equal(await p.$eval('.modal-body p', (x) => x.textContent), '<script>x</script> 確定刪除');
  await p.keyboard.press('Escape');
  assert.equal(await second, false);
});

test('kit: toasts fade in and go, the loading layer restores its text', async () => {
  const p = await page(false);
  // The toast may have come and gone before the test next looks on a busy
  // machine, so the page records what it showed.
  await p.evaluate(() => {
    window.__shown = [];
    new MutationObserver(() => {
      for (const t of document.querySelectorAll('#toast-root .toast.success.show')) window.__shown.push(t.textContent);
    }).observe(document.getElementById('toast-root'), { subtree: true, childList: true, attributes: true });
    window.__kit.toast('<b>已儲存</b>', 'success', 1500);
    window.__kit.setLoading(true, '正在儲存…');
  });
  await p.waitForFunction(() => window.__shown.length > 0);
  assert.equal(await p.evaluate(() => window.__shown[0]), '<b>已儲存</b>');
  assert.deepEqual(await p.evaluate(() => [document.getElementById('loading').hidden, document.getElementById('loading-text').textContent]), [false, '正在儲存…']);
  await p.evaluate(() => window.__kit.setLoading(false));
  assert.deepEqual(await p.evaluate(() => [document.getElementById('loading').hidden, document.getElementById('loading-text').textContent]), [true, '正在開啟…']);
  await p.waitForFunction(() => !document.querySelector('#toast-root .toast'));
  assert.equal(await p.evaluate(() => getComputedStyle(document.getElementById('toast-root')).pointerEvents), 'none');
});
