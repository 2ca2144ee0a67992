// Files dragged from another program onto the window reach the page as
// drag events with their paths; WebKit never opens a dropped file itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startApp, eventually } from './harness.js';
import { writePdf } from './fixtures.js';

let app;
let files;
let startAddress;

before(async () => {
  app = await startApp();
  startAddress = await app.execute(() => location.href);
  files = [join(app.tmp, 'dropped 文件.pdf'), join(app.tmp, 'other.pdf')];
  for (const f of files) await writePdf(f, 'dropped');
  await app.execute(async () => {
    window.__drags = [];
    for (const e of ['enter', 'over', 'leave', 'drop']) {
      await window.__ORVANTILE_BRIDGE__.listen(`orvantile://drag-${e}`, (ev) => window.__drags.push([e, ev.payload]));
    }
  });
});

after(() => app?.close());

async function viewOrigin() {
  // The web view fills the window, which no window manager frames.
  const { x, y } = await app.nativeWindow();
  return { x, y };
}

const kinds = (drags) => drags.map(([kind]) => kind).filter((k, i, all) => k !== 'over' || all[i - 1] !== 'over');

test('a drag that leaves again reports enter, over and leave, and drops nothing', async () => {
  const origin = await viewOrigin();
  const ended = await app.dragFiles('leave', { x: origin.x + 300, y: origin.y + 200 }, files);
  assert.equal(ended.code, 0, ended.output);
  const drags = await app.waitFor(() => window.__drags.some(([k]) => k === 'leave') && window.__drags);
  assert.deepEqual(kinds(drags), ['enter', 'over', 'leave']);
  assert.deepEqual(drags[0][1].paths, files);
  assert.equal(typeof drags[0][1].position.x, 'number');
  assert.equal(drags.at(-1)[1], null);
  await app.execute(() => { window.__drags = []; });
});

test('dropped files reach the page with their paths and position; the page opens them', async () => {
  const origin = await viewOrigin();
  const ended = await app.dragFiles('drop', { x: origin.x + 400, y: origin.y + 300 }, files);
  assert.equal(ended.code, 0, ended.output);
  const drags = await app.waitFor(() => window.__drags.some(([k]) => k === 'drop') && window.__drags);
  // GTK's leave right before the drop is not a leave.
  assert.deepEqual(kinds(drags), ['enter', 'over', 'drop']);
  const [, drop] = drags.at(-1);
  assert.deepEqual(drop.paths, files);
  assert.deepEqual(drop.position, { x: 430, y: 320 });
  assert.equal(await app.execute(() => location.href), startAddress, 'no navigation to the files');
  await eventually(async () => {
    const { tabs } = await app.documents();
    return files.every((f) => tabs.includes(f));
  }, { timeout: 60_000, what: 'the dropped documents to open as tabs' });
});
