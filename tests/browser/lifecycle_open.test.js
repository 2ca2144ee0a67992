// Opening documents: start-up addresses, the open dialog, drops, the
// open-file event, new documents, and every way an open can fail.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  shellEnv, desktopQuery, tabs, tabNames, waitTabs, toasts, waitToast, topModal, answerModal, modalCount, text, json,
} from './shell_env.js';

let env;
before(async () => {
  env = await shellEnv({
    '/docs/a.docx': text('alpha'),
    '/docs/年度 報告 100%.docx': text('encoded'),
    '/docs/b.xlsx': text('beta'),
    '/docs/c.pptx': text('gamma'),
    '/docs/notes.txt': text('plain'),
    '/docs/README': text('readme'),
    '/docs/bad.docx': json({ fail: '文件結構損毀' }),
    '/docs/locked.pdf': json({ passwordCancelled: true }),
    // The same words as a plain failure are a failure like any other.
    '/docs/words.pdf': json({ fail: '已取消輸入 PDF 密碼' }),
    '/docs/plain-fail.docx': json({ failPlain: '主機拒絕了要求' }),
    '/docs/slow.docx': json({ text: 'slow', delay: 300 }),
  });
});
after(() => env.close());

test('open addresses open in turn, with edit mode and the layout applied once documents are open', async () => {
  const page = await env.page('open=/docs/slow.docx&open=/docs/b.xlsx&open=/docs/c.pptx&edit&layout=hsplit');
  await waitTabs(page, 3);
  const t = await tabs(page);
  assert.deepEqual(t.map((x) => [x.id, x.name, x.path]), [['t1', 'slow.docx', null], ['t2', 'b.xlsx', null], ['t3', 'c.pptx', null]]);
  const stubs = await page.evaluate(() => window.__stubs.map((s) => [s.name, s.startEditing]));
  assert.deepEqual(stubs, [['slow.docx', true], ['b.xlsx', true], ['c.pptx', true]]);
  await page.waitForFunction(() => window.__orvantile.W.layout === 'hsplit');
  assert.equal(await page.textContent('#status-left'), 'Stub pptx　·　唯讀　·　5 字　·　共 3 個分頁');
  assert.equal(await page.title(), 'c.pptx - Orvantile');
  assert.deepEqual(page.errors, []);
});

test('without edit the documents open for viewing; layout does nothing without documents', async () => {
  const page = await env.page('open=/docs/a.docx');
  await waitTabs(page, 1);
  assert.equal(await page.evaluate(() => window.__stubs[0].startEditing), false);
  assert.equal(await page.evaluate(() => window.__orvantile.W.tabs[0].viewer.editing), false);

  const empty = await env.page('layout=grid');
  await empty.waitForSelector('#viewport .welcome');
  assert.equal(await empty.evaluate(() => window.__orvantile.W.layout), 'single');
  assert.equal(await empty.title(), 'Orvantile');
});

test('an address names its document by its decoded path; one that cannot be fetched leaves the others to open', async () => {
  const addresses = [
    '/docs/a.docx?v=2#top',  // query and fragment are not part of the name
    'http://127.0.0.1:9/x.docx',  // unreachable
    `/docs/${encodeURIComponent('年度 報告 100%.docx')}`,  // percent-encoded
    '/docs/missing.docx',  // the server answers 404: its body goes to the viewer
    '/docs/b.xlsx',
  ];
  const page = await env.page(`${addresses.map((a) => `open=${encodeURIComponent(a)}`).join('&')}&layout=hsplit`);
  await waitTabs(page, 4);
  // the stub viewer shows the 404 answer's text as its document
  assert.deepEqual(await tabNames(page), ['a.docx', '年度 報告 100%.docx', 'missing.docx', 'b.xlsx']);
  assert.deepEqual((await tabs(page)).map((t) => t.ext), ['docx', 'docx', 'docx', 'xlsx']);
  assert.deepEqual((await toasts(page)).map((t) => t.text), [
    '無法開啟「x.docx」：無法取得這個位址的內容。（細節：Failed to fetch）',
  ]);
  assert.equal(await page.evaluate(() => window.__orvantile.W.layout), 'hsplit');
});

test('unsupported names use no tab id; failing viewers use one and show the open error', async () => {
  const page = await env.page('open=/docs/notes.txt&open=/docs/README&open=/docs/bad.docx&open=/docs/a.docx');
  await waitTabs(page, 1);
  await page.waitForFunction(() => document.querySelectorAll('#toast-root .toast').length === 2);
  assert.deepEqual(await toasts(page), [
    { text: '不支援的檔案格式：.txt', kind: 'error' },
    { text: '不支援的檔案格式：.（無副檔名）', kind: 'error' },
  ]);
  // bad.docx took t1, so a.docx is t2.
  assert.deepEqual((await tabs(page)).map((t) => t.id), ['t2']);
  const dialog = await topModal(page);
  assert.equal(dialog.title, '無法開啟檔案');
  assert.deepEqual(dialog.paragraphs, [
    { text: '無法開啟「bad.docx」。', muted: false },
    { text: '文件結構損毀', muted: true },
    { text: '檔案可能已損毀、受密碼保護，或是不支援的格式。', muted: true },
  ]);
  assert.deepEqual(dialog.buttons.map((b) => b.label), ['確定']);
  // The failed viewer's pane is gone; only a.docx's pane is left.
  assert.equal(await page.$$eval('#viewport .doc-pane', (p) => p.length), 1);
  await answerModal(page, '確定');
  assert.equal(await modalCount(page), 0);
});

test('a cancelled PDF password shows nothing; a plain-text failure shows its text', async () => {
  const page = await env.page('open=/docs/locked.pdf&open=/docs/plain-fail.docx');
  const dialog = await topModal(page);
  assert.equal(dialog.paragraphs[0].text, '無法開啟「plain-fail.docx」。');
  assert.equal(dialog.paragraphs[1].text, '主機拒絕了要求');
  assert.equal(await modalCount(page), 1);
  const worded = await env.page('open=/docs/words.pdf');
  assert.equal((await topModal(worded)).paragraphs[1].text, '已取消輸入 PDF 密碼');
  assert.equal((await tabs(page)).length, 0);
  assert.ok(await page.$('#viewport .welcome'));
});

test('a kind without a viewer module, or whose module fails to load, gives the open error and breaks nothing', async () => {
  const page = await env.page('noviewer=pptx&loadfail=sheet&open=/docs/c.pptx&open=/docs/b.xlsx&open=/docs/a.docx');
  await waitTabs(page, 1);
  await page.waitForFunction(() => document.querySelectorAll('#modal-root .modal').length === 2);
  const messages = await page.$$eval('#modal-root .modal', (ms) => ms.map((m) => m.querySelectorAll('.modal-body p')[1].textContent));
  assert.deepEqual(messages, ['不支援的檔案格式', '無法載入試算表的檢視元件。（細節：Failed to fetch dynamically imported module）']);
  assert.deepEqual((await tabs(page)).map((t) => [t.id, t.name]), [['t3', 'a.docx']]);
  assert.deepEqual(page.errors, []);
});

test('kinds, badges and icons come from the extension table', async () => {
  const page = await env.page();
  const rows = await page.evaluate(() => {
    const { kindOf, badgeFor, iconForExt } = window.__kinds;
    return ['pdf', 'docx', 'dotm', 'doc', 'dot', 'xlsb', 'csv', 'tsv', 'ods', 'pptx', 'ppsx', 'potx', 'ppt', 'pps', 'txt', '', 'DOCX']
      .map((e) => [e, kindOf(e), badgeFor(e)?.text ?? null, badgeFor(e)?.cls ?? null, iconForExt(e)]);
  });
  assert.deepEqual(rows, [
    ['pdf', 'pdf', 'PDF', 'b-pdf', 'pdf'],
    ['docx', 'docx', 'WORD', 'b-word', 'word'],
    ['dotm', 'docx', 'WORD', 'b-word', 'word'],
    ['doc', 'doc', 'WORD', 'b-word', 'word'],
    ['dot', 'doc', 'WORD', 'b-word', 'word'],
    ['xlsb', 'sheet', 'EXCEL', 'b-sheet', 'sheet'],
    ['csv', 'sheet', 'EXCEL', 'b-sheet', 'sheet'],
    ['tsv', 'sheet', 'EXCEL', 'b-sheet', 'sheet'],
    ['ods', 'sheet', 'EXCEL', 'b-sheet', 'sheet'],
    ['pptx', 'pptx', 'PPT', 'b-slides', 'slides'],
    ['ppsx', 'pptx', 'PPT', 'b-slides', 'slides'],
    ['potx', 'pptx', 'PPT', 'b-slides', 'slides'],
    ['ppt', 'ppt', 'PPT', 'b-slides', 'slides'],
    ['pps', 'ppt', 'PPT', 'b-slides', 'slides'],
    ['txt', null, null, null, 'plus'],
    ['', null, null, null, 'plus'],
    ['DOCX', null, null, null, 'plus'],
  ]);
  const outside = await page.evaluate(async () => {
    const before = JSON.stringify(window.__stubLoads);
    const message = await window.__kinds.createViewer('txt', {}).then(() => 'created', (e) => e.message);
    const proto = await window.__kinds.createViewer('toString', {}).then(() => 'created', (e) => e.message);
    return { message, proto, loadsUnchanged: before === JSON.stringify(window.__stubLoads) };
  });
  assert.deepEqual(outside, { message: '不支援的檔案格式', proto: '不支援的檔案格式', loadsUnchanged: true });
});

test('the browser open dialog opens the chosen files in order', async () => {
  const page = await env.page();
  const chooser = page.waitForEvent('filechooser');
  await page.click('#toolbar [data-act="open"]');
  const fc = await chooser;
  assert.equal(fc.isMultiple(), true);
  await fc.setFiles([
    { name: 'REPORT.DOCX', mimeType: 'application/octet-stream', buffer: Buffer.from(JSON.stringify({ text: 'r', delay: 200 })) },
    { name: 'deck.potx', mimeType: 'application/octet-stream', buffer: Buffer.from('d') },
    { name: 'form.dotm', mimeType: 'application/octet-stream', buffer: Buffer.from('f') },
  ]);
  await waitTabs(page, 3);
  assert.deepEqual((await tabs(page)).map((t) => [t.name, t.ext, t.path]), [
    ['REPORT.DOCX', 'docx', null], ['deck.potx', 'potx', null], ['form.dotm', 'dotm', null],
  ]);
  assert.deepEqual(await page.$$eval('#tabbar .doc-tab[data-tid] .doc-badge', (b) => b.map((x) => x.textContent)), ['WORD', 'PPT', 'WORD']);
});

test('files dropped in a browser show the overlay and open in drop order, one after another', async () => {
  const page = await env.page();
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File([JSON.stringify({ text: 'first', delay: 250 })], 'one.docx'));
    dt.items.add(new File(['second'], 'two.xlsx'));
    dt.items.add(new File(['third'], 'three.pdf'));
    window.__dt = dt;
    window.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt }));
  });
  assert.equal(await page.$eval('#drop-overlay', (o) => o.hidden), false);
  await page.evaluate(() => {
    window.dispatchEvent(new DragEvent('dragenter', { dataTransfer: window.__dt }));
    window.dispatchEvent(new DragEvent('dragleave', { dataTransfer: window.__dt }));
  });
  assert.equal(await page.$eval('#drop-overlay', (o) => o.hidden), false, 'one drag is still over the window');
  const prevented = await page.evaluate(() => {
    const over = new DragEvent('dragover', { dataTransfer: window.__dt, cancelable: true });
    window.dispatchEvent(over);
    const drop = new DragEvent('drop', { dataTransfer: window.__dt, cancelable: true });
    window.dispatchEvent(drop);
    return [over.defaultPrevented, drop.defaultPrevented];
  });
  assert.deepEqual(prevented, [true, true]);
  assert.equal(await page.$eval('#drop-overlay', (o) => o.hidden), true);
  await waitTabs(page, 3);
  assert.deepEqual(await tabNames(page), ['one.docx', 'two.xlsx', 'three.pdf']);
  // Each load began after the previous one was ready.
  assert.deepEqual(await page.evaluate(() => window.__stubs.map((s) => s.name)), ['one.docx', 'two.xlsx', 'three.pdf']);
  assert.equal(await page.title(), 'three.pdf - Orvantile');
});

test('new documents take the page counter and open in edit mode', async () => {
  const page = await env.page();
  for (const act of ['new-docx', 'new-xlsx', 'new-pdf']) {
    await page.click('#toolbar [data-act="new-menu"]');
    await page.click(`#toolbar .menu [data-act="${act}"]`);
  }
  await waitTabs(page, 3);
  assert.deepEqual(await tabNames(page), ['未命名文件.docx', '未命名活頁簿2.xlsx', '未命名文件3.pdf']);
  const stubs = await page.evaluate(() => window.__stubs.map((s) => [s.isNew, s.startEditing]));
  assert.deepEqual(stubs, [[true, true], [true, true], [true, true]]);
  assert.equal(await page.$eval('#toolbar [data-act="edit"]', (b) => b.textContent), '編輯中');
});

test('a new document that fails to open still takes its number', async () => {
  const page = await env.page('loadfail=docx');
  await page.click('#viewport .welcome [data-w="new-docx"]');
  await topModal(page);
  await answerModal(page, '確定');
  await page.click('#viewport .welcome [data-w="new-xlsx"]');
  await waitTabs(page, 1);
  assert.deepEqual((await tabs(page)).map((t) => [t.id, t.name]), [['t2', '未命名活頁簿2.xlsx']]);
});

test('the edit toggle awaits the viewer and reports a failure', async () => {
  const page = await env.page('open=/docs/a.docx');
  await waitTabs(page, 1);
  const edit = '#toolbar [data-act="edit"]';
  await page.keyboard.press('Control+e');
  await page.waitForFunction((s) => document.querySelector(s).textContent === '編輯中', edit);
  assert.equal(await page.$eval(edit, (b) => b.classList.contains('on')), true);
  assert.equal(await page.$eval('#viewport .pane-subbar', (s) => s.hidden), false, 'the viewer put its tools in the subbar');
  assert.equal(await page.textContent('#status-left'), 'Stub docx　·　編輯模式　·　5 字');
  await page.click(edit);
  await page.waitForFunction((s) => document.querySelector(s).textContent === '編輯', edit);
  assert.equal(await page.$eval('#viewport .pane-subbar', (s) => s.hidden), true);

  const failing = await env.page();
  await failing.evaluate(async () => {
    await window.__orvantile.loadDocument({ name: 'e.docx', path: null, data: new TextEncoder().encode('{"editFail":"編輯器未就緒"}').buffer });
  });
  await failing.keyboard.press('Control+e');
  await waitToast(failing, '切換編輯模式失敗：編輯器未就緒');
  assert.equal(await failing.$eval('#loading', (l) => l.hidden), true);
});

test('desktop start-up opens the handed-over paths in turn and ignores open addresses', async () => {
  const files = { '/home/u/a.docx': 'A', '/home/u/b.docx': 'B' };
  const page = await env.page(desktopQuery(files, ['/home/u/a.docx', '/home/u/b.docx'], 'open=/docs/c.pptx'));
  await waitTabs(page, 2);
  assert.deepEqual((await tabs(page)).map((t) => [t.name, t.path]), [['a.docx', '/home/u/a.docx'], ['b.docx', '/home/u/b.docx']]);
  assert.equal(await page.title(), 'b.docx - Orvantile');
  const titles = await page.evaluate(() => window.__fake.titles);
  assert.equal(titles.at(-1), 'b.docx - Orvantile');
  const cmds = await page.evaluate(() => window.__fake.log.map((l) => l.cmd));
  assert.ok(cmds.indexOf('take_open_files') < cmds.indexOf('read_file'));
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('orvantile.recent'))), ['/home/u/b.docx', '/home/u/a.docx']);
});

test('desktop start-up with files never draws the home page before them; it shows when none opened', async () => {
  // Notes whether the home page entered the page at any moment.
  const watchHome = () => {
    new MutationObserver(() => {
      if (document.querySelector('#viewport .welcome')) window.__homeShown = true;
    }).observe(document, { childList: true, subtree: true });
  };
  const opened = await env.page(desktopQuery({ '/w/a.docx': 'A' }, ['/w/a.docx']), { init: watchHome });
  await waitTabs(opened, 1);
  assert.equal(await opened.evaluate(() => window.__homeShown ?? false), false);

  const none = await env.page(desktopQuery({}, ['/w/Orvantile-assoc-sample.xlsx']), { init: watchHome });
  await waitToast(none, '已完成設定：.xlsx 檔案將以 Orvantile 開啟');
  await none.waitForSelector('#viewport .welcome');
  assert.deepEqual(await tabs(none), []);
  assert.deepEqual(none.errors, []);
});

test('desktop start-up with files: the loading layer comes with the frame\'s first paint, before the host has stamped the file', async () => {
  // Notes, frame by frame, whether the frame and the loading layer are on screen.
  const watchFrames = () => {
    window.__frames = [];
    const look = () => {
      const app = document.getElementById('app');
      const loading = document.getElementById('loading');
      // from the shell's start on (the test page's skeleton is on screen before it)
      if (app && loading && window.__orvantile) {
        window.__frames.push({
          frame: getComputedStyle(app).visibility === 'visible',
          loading: !loading.hidden ? document.getElementById('loading-text').textContent : null,
        });
      }
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  };
  const files = { '/w/報告.docx': 'A', '/w/b.docx': 'B' };
  const page = await env.page(desktopQuery(files, ['/w/報告.docx', '/w/b.docx'], 'statgate'), { init: watchFrames });
  // a few frames, the stamp still not answered
  await page.waitForFunction(() => window.__frames.filter((f) => f.frame).length >= 3);
  const shown = await page.evaluate(() => window.__frames.filter((f) => f.frame));
  assert.deepEqual(shown[0], { frame: true, loading: '正在開啟 報告.docx…' });
  assert.ok(shown.every((f) => f.loading === '正在開啟 報告.docx…'), 'the layer stays while the file is stamped');
  assert.deepEqual(await tabs(page), []);

  await page.evaluate(() => window.__fake.openStats());
  await waitTabs(page, 2);
  await page.waitForFunction(() => document.getElementById('loading').hidden);
  assert.deepEqual(page.errors, []);
});

test('desktop start-up: the loading layer goes when the launch files open nothing', async () => {
  const page = await env.page(desktopQuery({}, ['/w/Orvantile-assoc-sample.xlsx', '/w/notes.txt']));
  await waitToast(page, '不支援的檔案格式：.txt');
  await page.waitForSelector('#viewport .welcome');
  assert.equal(await page.evaluate(() => document.getElementById('loading').hidden), true);
  assert.equal(await page.textContent('#loading-text'), '正在開啟…');
  assert.deepEqual(page.errors, []);
});

test('desktop: unreadable, sample and already-open paths; drops and the open-file event', async () => {
  const files = { '/w/a.docx': 'A', '/w/b.xlsx': 'B', '/w/c.pdf': 'C' };
  const page = await env.page(desktopQuery(files, ['/w/a.docx', '/w/missing.docx', '/w/Orvantile-assoc-sample.xlsx']));
  await waitTabs(page, 1);
  await waitToast(page, '無法讀取檔案：/w/missing.docx: No such file or directory (os error 2)');
  await waitToast(page, '已完成設定：.xlsx 檔案將以 Orvantile 開啟');
  const reads = await page.evaluate(() => window.__fake.log.filter((l) => l.cmd === 'read_file').map((l) => l.args.path));
  assert.deepEqual(reads, ['/w/a.docx', '/w/missing.docx'], 'a sample file is never read');
  const kinds = await toasts(page);
  assert.deepEqual(kinds.map((t) => t.kind), ['error', 'success']);

  // Drops: the overlay follows the host's reports; paths open in drop order.
  await page.evaluate(() => window.__fake.emit('orvantile://drag-over', { paths: ['/w/b.xlsx'], position: { x: 1, y: 1 } }));
  await page.waitForFunction(() => !document.getElementById('drop-overlay').hidden);
  await page.evaluate(() => window.__fake.emit('orvantile://drag-leave', null));
  await page.waitForFunction(() => document.getElementById('drop-overlay').hidden);
  await page.evaluate(() => window.__fake.emit('orvantile://drag-drop', { paths: ['/w/b.xlsx', '/w/a.docx'], position: { x: 1, y: 1 } }));
  await waitTabs(page, 2);
  assert.deepEqual(await tabNames(page), ['a.docx', 'b.xlsx']);
  // a.docx was open already: its tab is active again, and nothing else changed.
  assert.equal(await page.title(), 'a.docx - Orvantile');
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('orvantile.recent'))), ['/w/b.xlsx', '/w/a.docx']);

  // The loading layer shows from the start of the read.
  await page.evaluate(() => { window.__fake.readGate = new Promise((ok) => { window.__endRead = ok; }); });
  await page.evaluate(() => window.__fake.emit('open-file', '/w/c.pdf'));
  await page.waitForFunction(() => window.__fake.log.some((l) => l.cmd === 'read_file' && l.args.path === '/w/c.pdf'));
  assert.deepEqual(await page.evaluate(() => [document.getElementById('loading').hidden, document.getElementById('loading-text').textContent]), [false, '正在開啟 c.pdf…']);
  await page.evaluate(() => { window.__fake.readGate = null; window.__endRead(); });
  await waitTabs(page, 3);
  assert.equal(await page.title(), 'c.pdf - Orvantile');
  assert.deepEqual(page.errors, []);
});

test('desktop: one file, one tab: other spellings activate its tab, a dropped file another window shows is shown there', async () => {
  const files = { '/w/a.docx': 'A', '/w/b.xlsx': 'B', '/w/c.pdf': 'C' };
  const page = await env.page(desktopQuery(files, ['/w/a.docx', '/w/b.xlsx']));
  await waitTabs(page, 2);
  assert.deepEqual(await page.evaluate(() => window.__fake.windowFiles), ['/w/a.docx', '/w/b.xlsx'], 'the host hears what the window shows');
  await page.evaluate(() => {
    window.__fake.ids.set('/w/link to a.docx', '/w/a.docx');  // a symbolic link
    window.__fake.shownElsewhere.push('/w/c.pdf');
    window.__fake.log.length = 0;
  });
  await page.evaluate(() => window.__fake.emit('open-file', '/w/link to a.docx'));
  await page.waitForFunction(() => document.title === 'a.docx - Orvantile');
  // The open dialog's files are read by the dialog; the tab is still the one.
  await page.evaluate(() => { window.__fake.openAnswers.push(['/w/link to a.docx']); window.__fake.files.set('/w/link to a.docx', new Uint8Array([65])); });
  await page.click('#tabbar .tab-plus');
  await page.waitForFunction(() => window.__fake.log.some((l) => l.cmd === 'read_file' && l.args.path === '/w/link to a.docx'));
  // A drop of a file that another window shows: shown there. (What the host
  // hands over it has looked up in the other windows itself.)
  await page.evaluate(() => window.__fake.emit('orvantile://drag-drop', { paths: ['/w/c.pdf'], position: { x: 1, y: 1 } }));
  await page.waitForFunction(() => window.__fake.log.some((l) => l.cmd === 'show_open_file' && l.args.path === '/w/c.pdf'));
  await page.waitForFunction(() => document.getElementById('loading').hidden);
  assert.deepEqual(await tabNames(page), ['a.docx', 'b.xlsx']);
  const reads = await page.evaluate(() => window.__fake.log.filter((l) => l.cmd === 'read_file').map((l) => l.args.path));
  assert.deepEqual(reads, ['/w/link to a.docx'], 'only the dialog read; a file shown elsewhere is not read');
  assert.deepEqual(page.errors, []);
});

test('desktop: a path of no known kind is refused by its name, without reading it', async () => {
  const page = await env.page(desktopQuery({ '/w/holiday.mp4': 'a large video', '/w/notes': 'n' }));
  for (const [path, message] of [['/w/holiday.mp4', '不支援的檔案格式：.mp4'], ['/w/notes', '不支援的檔案格式：.（無副檔名）']]) {
    await page.evaluate((p) => window.__fake.emit('open-file', p), path);
    await waitToast(page, message);
  }
  assert.deepEqual(await page.evaluate(() => window.__fake.log.filter((l) => l.cmd === 'read_file')), []);
  assert.equal(await page.$eval('#loading', (l) => l.hidden), true);
  assert.deepEqual(await tabs(page), []);
  assert.deepEqual(page.errors, []);
});

test('a full browser storage while adding to the recent list leaves a usable tab', async () => {
  const page = await env.page(desktopQuery({ '/w/a.docx': 'A' }));
  await page.evaluate(() => {
    Storage.prototype.setItem = () => { throw new DOMException('quota', 'QuotaExceededError'); };
    window.__fake.emit('open-file', '/w/a.docx');
  });
  await waitTabs(page, 1);
  assert.equal(await modalCount(page), 0);
  assert.equal(await page.evaluate(() => !!window.__orvantile.W.tabs[0].viewer), true);
  assert.deepEqual(await page.evaluate(() => window.__stubs[0].calls.includes('destroy')), false);
  assert.equal(await page.$eval('#viewport .doc-pane', (p) => getComputedStyle(p).visibility), 'visible');
});

test('the tab context: setDirty rebuilds the chrome only on a change; refresh follows the subbar', async () => {
  const page = await env.page('open=/docs/a.docx&open=/docs/b.xlsx&layout=hsplit');
  await waitTabs(page, 2);
  await page.waitForFunction(() => window.__orvantile.W.layout === 'hsplit');
  const result = await page.evaluate(() => {
    const bar = document.getElementById('tabbar');
    // Counted by taking the records, so the callback never runs.
    const watch = new MutationObserver(() => {});
    watch.observe(bar, { childList: true });
    const tab = window.__orvantile.W.tabs[0];
    const { ctx } = window.__stubs.find((s) => s.name === 'a.docx');
    const counts = [];
    ctx.setDirty(false);
    counts.push(watch.takeRecords().length);
    ctx.setDirty(true);
    counts.push(watch.takeRecords().length);
    ctx.setDirty(true);
    counts.push(watch.takeRecords().length);
    const marks = [...document.querySelectorAll('select.ph-sel option')].filter((o) => o.value === tab.id).map((o) => o.textContent);
    const state = { dirty: ctx.isDirty(), title: document.title, dot: !!bar.querySelector(`[data-tid="${tab.id}"] .dirty-dot`), marks };
    // The viewer empties its subbar on its own and says so.
    tab.subbarEl.append(document.createElement('span'));
    ctx.refresh();
    const shownWithChild = !tab.subbarEl.hidden;
    tab.subbarEl.replaceChildren();
    ctx.refresh();
    watch.disconnect();
    return { counts, state, shownWithChild, hiddenEmpty: tab.subbarEl.hidden };
  });
  assert.equal(result.counts[0], 0, 'false on a clean tab does nothing');
  assert.ok(result.counts[1] > 0, 'the first true rebuilds the tab bar');
  assert.equal(result.counts[2], 0, 'the same value again does nothing');
  assert.deepEqual(result.state, { dirty: true, title: 'b.xlsx - Orvantile', dot: true, marks: ['● a.docx', '● a.docx'] });
  assert.equal(result.shownWithChild, true);
  assert.equal(result.hiddenEmpty, true);
});

test('a viewer without save formats leaves save, save as and export disabled', async () => {
  const page = await env.page();
  await page.evaluate(() => window.__orvantile.loadDocument({ name: 'old.ppt', path: null, data: new TextEncoder().encode('p').buffer }));
  await waitTabs(page, 1);
  const disabled = await page.$$eval('#toolbar [data-act]', (bs) => Object.fromEntries(bs.filter((b) => 'disabled' in b).map((b) => [b.dataset.act, b.disabled])));
  assert.equal(disabled.save, true);
  assert.equal(disabled.saveas, true);
  assert.equal(disabled['export-pdf'], true);
  assert.equal(disabled.print, false);
  assert.equal(disabled.edit, true);
  await page.keyboard.press('Control+s');
  assert.equal(await modalCount(page), 0);
  assert.deepEqual(await page.evaluate(() => window.__stubs[0].calls.filter((c) => c.startsWith('exportAs'))), []);
});
