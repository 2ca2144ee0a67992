// A document's viewer module starts loading as soon as the page knows the
// document is coming, while its file is still being read; the document then
// opens with that very module, and a preload that fails costs nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { shellEnv, desktopQuery, tabNames, waitTabs, toasts, modalCount, text } from './shell_env.js';

let env;
before(async () => {
  env = await shellEnv({ '/docs/a.pdf': text('alpha'), '/docs/b.xlsx': text('beta') });
});
after(() => env.close());

const FILES = { '/w/a.pdf': 'a', '/w/b.xlsx': 'b', '/w/c.docx': 'c', '/w/d.pptx': 'd', '/w/e.ppt': 'e' };

const loads = (page) => page.evaluate(() => ({ ...window.__stubLoads }));
const reads = (page) => page.evaluate(() => window.__fake.log.filter((e) => e.cmd === 'read_file').map((e) => e.args.path));

/** Waits until every kind in `kinds` has started loading while reads are held. */
async function waitLoads(page, kinds) {
  await page.waitForFunction((k) => k.every((kind) => window.__stubLoads[kind] >= 1), kinds);
}

test('a start without documents loads no viewer module', async () => {
  const page = await env.page(desktopQuery(FILES));
  await page.waitForSelector('#viewport .welcome');
  assert.deepEqual(await loads(page), {});
});

test('launch files: every kind of the list loads while the first file is read, and once only', async () => {
  const page = await env.page(desktopQuery(FILES, ['/w/a.pdf', '/w/c.docx', '/w/notes.txt'], 'readgate'));
  await waitLoads(page, ['pdf', 'docx']);
  assert.deepEqual(await reads(page), ['/w/a.pdf'], 'the first read is still under way');
  assert.deepEqual(await loads(page), { pdf: 1, docx: 1 }, 'nothing for kinds no document has');
  await page.evaluate(() => window.__fake.openReads());
  await waitTabs(page, 2);
  assert.deepEqual(await tabNames(page), ['a.pdf', 'c.docx']);
  assert.deepEqual(await loads(page), { pdf: 1, docx: 1 }, 'the documents used the preloaded modules');
  assert.deepEqual(await page.evaluate(() => window.__orvantile.W.tabs.map((t) => t.viewer.label)), ['Stub pdf', 'Stub docx']);
});

test('the open-file event, a drop, the open dialog and a recent entry each load before the read ends', async () => {
  const page = await env.page(desktopQuery(FILES, [], 'readgate'), { storage: { 'orvantile.recent': JSON.stringify(['/w/e.ppt']) } });
  await page.waitForSelector('#viewport .welcome .recent-item');

  // The dialog first: once a load shows its layer, keys no longer reach the shell.
  await page.evaluate(() => window.__fake.openAnswers.push(['/w/d.pptx']));
  await page.keyboard.press('Control+O');
  await waitLoads(page, ['pptx']);

  await page.$eval('#viewport .welcome .recent-item[data-recent="/w/e.ppt"]', (item) => item.click());
  await waitLoads(page, ['ppt']);

  await page.evaluate(() => window.__fake.emit('open-file', '/w/a.pdf'));
  await waitLoads(page, ['pdf']);

  await page.evaluate(() => window.__fake.emit('orvantile://drag-drop', { paths: ['/w/b.xlsx', '/w/c.docx'], position: { x: 1, y: 1 } }));
  await waitLoads(page, ['sheet', 'docx']);

  assert.deepEqual((await reads(page)).sort(), ['/w/a.pdf', '/w/b.xlsx', '/w/d.pptx', '/w/e.ppt'], 'no read has ended: the drop waits for its first');
  await page.evaluate(() => window.__fake.openReads());
  await waitTabs(page, 5);
  assert.deepEqual((await tabNames(page)).sort(), ['a.pdf', 'b.xlsx', 'c.docx', 'd.pptx', 'e.ppt']);
  assert.deepEqual(await loads(page), { pdf: 1, sheet: 1, docx: 1, pptx: 1, ppt: 1 });
  assert.deepEqual(page.errors, []);
});

test('a preload that fails is tried again by the document, which opens without a word of it', async () => {
  const page = await env.page(desktopQuery(FILES, ['/w/a.pdf'], 'readgate&loadfailonce=pdf'));
  await waitLoads(page, ['pdf']);
  // The failed load is over before the read ends.
  await page.evaluate(() => new Promise((ok) => setTimeout(ok, 50)));
  await page.evaluate(() => window.__fake.openReads());
  await waitTabs(page, 1);
  assert.deepEqual(await tabNames(page), ['a.pdf']);
  assert.equal((await loads(page)).pdf, 2);
  assert.equal(await modalCount(page), 0);
  assert.deepEqual(await toasts(page), []);
  assert.deepEqual(page.errors, []);
});

test('a module that cannot load at all still gives the open error once', async () => {
  const page = await env.page(desktopQuery(FILES, ['/w/b.xlsx'], 'loadfail=sheet'));
  await page.waitForSelector('#modal-root .modal');
  assert.match(await page.textContent('#modal-root .modal'), /無法開啟「b\.xlsx」/);
  assert.equal(await modalCount(page), 1);
  assert.deepEqual(page.errors, []);
});

test('in a browser, open addresses and dropped files load their kinds before their bytes arrive', async () => {
  let release;
  const held = new Promise((ok) => { release = ok; });
  const slow = await shellEnv({
    '/docs/a.pdf': async (req, res) => {
      await held;
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      res.end('alpha');
    },
  });
  try {
    const page = await slow.page('open=/docs/a.pdf');
    await waitLoads(page, ['pdf']);
    release();
    await waitTabs(page, 1);
    assert.deepEqual(await loads(page), { pdf: 1 });

    // A drop: the kinds load before the first file's bytes are taken.
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['x'], 'b.xlsx'));
      dt.items.add(new File(['y'], 'c.docx'));
      const first = dt.files[0];
      const arrayBuffer = first.arrayBuffer.bind(first);
      first.arrayBuffer = () => new Promise((ok) => { window.__releaseDrop = () => ok(arrayBuffer()); });
      window.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, cancelable: true }));
    });
    await waitLoads(page, ['sheet', 'docx']);
    assert.equal(await page.evaluate(() => window.__orvantile.W.tabs.length), 1, 'the dropped files are not read yet');
    await page.evaluate(() => window.__releaseDrop());
    await waitTabs(page, 3);
    assert.deepEqual(await loads(page), { pdf: 1, sheet: 1, docx: 1 });
  } finally {
    await slow.close();
  }
});
