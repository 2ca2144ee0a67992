// The page reaches no network: nothing a document holds and nothing a
// script asks for leaves the program. A listener on this machine stands in
// for the network and must see no request at all.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp } from './harness.js';
import { writeRemoteDocx } from './fixtures.js';

let app;
let dir;
let server;
let base;
const seen = [];

before(async () => {
  server = createServer((req, res) => {
    seen.push(`${req.method} ${req.url}`);
    res.end('x');
  });
  server.on('upgrade', (req, socket) => {
    seen.push(`UPGRADE ${req.url}`);
    socket.destroy();
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  base = `http://127.0.0.1:${server.address().port}`;
  dir = mkdtempSync(join(tmpdir(), 'orvantile-offline-'));
  await writeRemoteDocx(join(dir, 'remote.docx'), base);
  app = await startApp({ cwd: dir, args: ['remote.docx'] });
});

after(async () => {
  await app?.close();
  await new Promise((ok) => server.close(ok));
  rmSync(dir, { recursive: true, force: true });
});

// Every picture and font of the page has loaded or failed: nothing is
// still on its way.
const settled = () => document.fonts.ready.then(() => [...document.images].every((i) => i.complete));

test('a Word document with remote styles and pictures makes no request', async () => {
  await app.waitFor(() => document.body.textContent.includes('End of the remote document'), { timeout: 60_000 });
  await app.waitFor(settled);
  // The shapes and the styled runs are there, so their styles were applied.
  assert.ok(await app.execute(() => document.body.textContent.includes('Styled by a remote font name')));
  assert.deepEqual(seen, []);
});

test('page script reaches no address but our own, data: and blob:', async () => {
  const results = await app.execute(async (base) => {
    const out = {};
    const attempt = async (name, run) => {
      try {
        out[name] = await run();
      } catch (e) {
        out[name] = `refused: ${e && e.name}`;
      }
    };
    await attempt('fetch', () => fetch(`${base}/fetch`).then((r) => r.status));
    await attempt('xhr', () => new Promise((ok, fail) => {
      const x = new XMLHttpRequest();
      x.open('GET', `${base}/xhr`);
      x.onload = () => ok(x.status);
      x.onerror = () => fail(new Error('xhr'));
      x.send();
    }));
    await attempt('image', () => new Promise((ok, fail) => {
      const img = new Image();
      img.onload = () => ok('loaded');
      img.onerror = () => fail(new Error('image'));
      img.src = `${base}/image.png`;
    }));
    const style = document.createElement('style');
    style.textContent = `@font-face{font-family:Remote;src:url(${base}/font.woff)}` +
      `#remote-probe{font-family:Remote;background:url(${base}/background.png)}`;
    document.head.append(style);
    const probe = document.createElement('div');
    probe.id = 'remote-probe';
    probe.textContent = 'probe';
    document.body.append(probe);
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = `${base}/style.css`;
    document.head.append(link);
    navigator.sendBeacon(`${base}/beacon`, 'x');
    const events = new EventSource(`${base}/events`);
    await new Promise((ok) => { events.onerror = ok; setTimeout(ok, 2000); });
    events.close();
    // Our own addresses still load.
    await attempt('own', () => fetch('/icon.svg').then((r) => r.status));
    await attempt('data', () => fetch('data:text/plain,hello').then((r) => r.text()));
    await attempt('blob', () => fetch(URL.createObjectURL(new Blob(['blob text']))).then((r) => r.text()));
    await document.fonts.load('16px Remote').catch(() => {});
    probe.remove();
    return out;
  }, base);
  await app.waitFor(settled);
  assert.deepEqual(results, {
    fetch: 'refused: TypeError',
    xhr: 'refused: Error',
    image: 'refused: Error',
    own: 200,
    data: 'hello',
    blob: 'blob text',
  });
  assert.deepEqual(seen, []);
});
