// The page's address says what the host holds for the window (`launch`
// values, a bare `launch` for none; `spare` for the hidden window kept for
// the next document): the first paint shows the loading layer or the home
// page while the host's answer is still to come, and the documents' viewers
// load meanwhile.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { shellEnv, desktopQuery, tabs, waitTabs } from './shell_env.js';

let env;
before(async () => {
  env = await shellEnv();
});
after(() => env.close());

const FILES = { '/w/報告.docx': 'A', '/w/b.pdf': 'B', '/w/c.xlsx': 'C' };

// What the page shows now, and what it has asked and loaded.
const look = (page) => page.evaluate(() => ({
  frame: getComputedStyle(document.getElementById('app')).visibility,
  loading: document.getElementById('loading').hidden ? null : document.getElementById('loading-text').textContent,
  home: !!document.querySelector('#viewport .welcome'),
  loads: { ...window.__stubLoads },
  asked: window.__fake.log.map((l) => l.cmd).filter((c) => ['take_open_files', 'stat_file', 'read_file'].includes(c)),
}));

test('while the host has not answered, the first paint shows what the address names', async () => {
  const cases = [
    {
      hint: `launch=${encodeURIComponent('報告.docx')}&launch=b.pdf`,
      launch: ['/w/報告.docx', '/w/b.pdf'],
      before: { frame: 'visible', loading: '正在開啟 報告.docx…', home: false, loads: { docx: 1, pdf: 1 }, asked: ['take_open_files'] },
      tabs: ['報告.docx', 'b.pdf'],
    },
    {
      hint: 'launch',
      launch: [],
      before: { frame: 'visible', loading: null, home: true, loads: {}, asked: ['take_open_files'] },
      tabs: [],
    },
    // Named in the address, gone by the time the page asks: the home page after all.
    { hint: 'launch=c.xlsx', launch: [], before: { frame: 'visible', loading: '正在開啟 c.xlsx…', home: false, loads: { sheet: 1 }, asked: ['take_open_files'] }, tabs: [] },
    // Queued after the window was made: it opens over the home page.
    { hint: 'launch', launch: ['/w/c.xlsx'], before: { frame: 'visible', loading: null, home: true, loads: {}, asked: ['take_open_files'] }, tabs: ['c.xlsx'] },
  ];
  for (const c of cases) {
    const page = await env.page(desktopQuery(FILES, c.launch, `takegate&${c.hint}`));
    // a few frames with the answer held back
    await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    assert.deepEqual(await look(page), c.before, c.hint);
    await page.evaluate(() => window.__fake.openTake());
    await waitTabs(page, c.tabs.length);
    if (!c.tabs.length) await page.waitForSelector('#viewport .welcome');
    assert.deepEqual((await tabs(page)).map((t) => t.name), c.tabs, c.hint);
    const after = await look(page);
    assert.equal(after.loading, null, c.hint);
    assert.equal(after.home, !c.tabs.length, c.hint);
    // One load per kind: the documents opened with the modules loaded ahead.
    assert.ok(Object.values(after.loads).every((n) => n === 1), `${c.hint}: ${JSON.stringify(after.loads)}`);
    assert.deepEqual(page.errors, [], c.hint);
  }
});

test('stamps that come with the paths, at start or with open-file, stand for stat_file; a path the host could not stamp is still read', async () => {
  const page = await env.page(desktopQuery(FILES, ['/w/報告.docx', '/w/gone.docx', '/w/b.pdf'], `takestamps&launch=${encodeURIComponent('報告.docx')}`));
  await waitTabs(page, 2);
  const asked = await page.evaluate(() => window.__fake.log.filter((l) => ['take_open_files', 'stat_file', 'read_file'].includes(l.cmd)).map((l) => [l.cmd, l.args]));
  assert.deepEqual(asked, [
    ['take_open_files', { stamps: true }],
    ['read_file', { path: '/w/報告.docx' }],
    ['read_file', { path: '/w/gone.docx' }],
    ['read_file', { path: '/w/b.pdf' }],
  ]);
  assert.deepEqual(await page.evaluate(() => window.__orvantile.W.tabs.map((t) => [t.name, t.stamp])), [
    ['報告.docx', { file: '/w/報告.docx', version: '0' }],
    ['b.pdf', { file: '/w/b.pdf', version: '0' }],
  ]);

  // A host that answers plain paths: each is stamped before it is read.
  const plain = await env.page(desktopQuery(FILES, ['/w/b.pdf'], 'launch=b.pdf'));
  await waitTabs(plain, 1);
  assert.deepEqual(await plain.evaluate(() => window.__fake.log.map((l) => l.cmd).filter((c) => ['stat_file', 'read_file'].includes(c))), ['stat_file', 'read_file']);
  assert.deepEqual(await plain.evaluate(() => window.__orvantile.W.tabs[0].stamp), { file: '/w/b.pdf', version: '0' });

  // The open-file event's path with its stamp is read at once; a bare one is stamped first.
  const reads = () => plain.evaluate(() => window.__fake.log.map((l) => [l.cmd, l.args.path]).filter(([c]) => ['stat_file', 'read_file'].includes(c)));
  await plain.evaluate(() => {
    window.__fake.log.length = 0;
    window.__fake.emit('open-file', { path: '/w/c.xlsx', stamp: { file: '/w/c.xlsx', version: '0' } });
  });
  await waitTabs(plain, 2);
  assert.deepEqual(await reads(), [['read_file', '/w/c.xlsx']]);
  await plain.evaluate(() => {
    window.__fake.log.length = 0;
    window.__fake.emit('open-file', '/w/報告.docx');
  });
  await waitTabs(plain, 3);
  assert.deepEqual(await reads(), [['stat_file', '/w/報告.docx'], ['read_file', '/w/報告.docx']]);
  assert.deepEqual(await plain.evaluate(() => window.__orvantile.W.tabs.map((t) => t.stamp)), ['/w/b.pdf', '/w/c.xlsx', '/w/報告.docx'].map((file) => ({ file, version: '0' })));
});

test('the spare window loads the PDF viewer once the home page is drawn; another empty window loads none', async () => {
  const spare = await env.page(desktopQuery(FILES, [], 'launch&spare'));
  await spare.waitForFunction(() => window.__stubLoads.pdf === 1);
  const seen = await look(spare);
  assert.equal(seen.home, true);
  assert.deepEqual(seen.loads, { pdf: 1 });
  // The document handed over opens with the module loaded ahead.
  await spare.evaluate(() => window.__fake.emit('open-file', '/w/b.pdf'));
  await waitTabs(spare, 1);
  assert.deepEqual((await look(spare)).loads, { pdf: 1 });

  const empty = await env.page(desktopQuery(FILES, [], 'launch'));
  await empty.waitForSelector('#viewport .welcome');
  await empty.evaluate(() => new Promise((ok) => setTimeout(ok, 500)));
  assert.deepEqual((await look(empty)).loads, {});
  assert.deepEqual([...spare.errors, ...empty.errors], []);
});
