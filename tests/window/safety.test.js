// The channel answers our own page only, and the window never leaves it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, eventually } from './harness.js';

let app;
let secret;
// our page, with the query the host started it with
let PAGE;

before(async () => {
  app = await startApp();
  PAGE = await app.execute(() => location.href);
  assert.match(PAGE, /^orvantile:\/\/localhost\/index\.html(\?|$)/);
  secret = join(app.tmp, 'secret.txt');
  writeFileSync(secret, 'not for frames');
});

after(() => app?.close());


// Puts a link on top of the page and clicks it as a user would.
async function clickLink(href, target = '') {
  await app.execute((href, target) => {
    document.getElementById('test-link')?.remove();
    const a = document.createElement('a');
    a.id = 'test-link';
    a.href = href;
    if (target) a.target = target;
    a.textContent = 'link';
    a.style.cssText = 'position:fixed;left:40px;top:40px;z-index:2147483647;padding:20px;background:#ff0;font-size:20px';
    document.body.append(a);
  }, href, target);
  await app.click(await app.find('#test-link'));
}

test('a sandboxed frame has no bridge and cannot read a file through the channel', async () => {
  const result = await app.execute(async (path) => {
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    frame.srcdoc = `<script>
      const report = (r) => parent.postMessage(r, '*');
      const bridge = typeof window.__ORVANTILE_BRIDGE__;
      fetch('orvantile://localhost/__ipc/read_file', { method: 'POST', body: JSON.stringify({ path: ${JSON.stringify(path)} }) })
        .then((r) => r.text().then((t) => report({ bridge, fetched: 'answered', status: r.status, text: t })),
              (e) => report({ bridge, fetched: 'refused', error: String(e) }));
    </script>`;
    const answer = new Promise((ok) => addEventListener('message', (e) => ok(e.data), { once: true }));
    document.body.append(frame);
    const r = await answer;
    frame.remove();
    return r;
  }, secret);
  assert.equal(result.bridge, 'undefined');
  assert.equal(result.fetched, 'refused', JSON.stringify(result));
});

test('the channel refuses a request that does not carry the bridge key', async () => {
  const result = await app.execute(async (path) => {
    const r = await fetch('/__ipc/read_file', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ path }),
    });
    return { status: r.status, body: await r.json() };
  }, secret);
  assert.equal(result.status, 403);
  assert.match(result.body, /refused/);
  // The same request through the bridge is answered.
  const read = await app.invoke('read_file', { path: secret });
  assert.equal(read.ok && read.value.toString(), 'not for frames');
});

test('web and mail links go to the desktop, not into the window', async () => {
  await clickLink('https://example.com/from-a-document');
  await clickLink('mailto:someone@example.com');
  await clickLink('https://example.com/new-window', '_blank');
  const opened = await eventually(() => app.openedExternally().length >= 3 && app.openedExternally(), {
    what: 'the links to reach the desktop handler',
  });
  assert.deepEqual(opened.sort(), [
    'https://example.com/from-a-document',
    'https://example.com/new-window',
    'mailto:someone@example.com',
  ]);
  assert.equal(await app.execute(() => location.href), PAGE);
  assert.equal((await app.handles()).length, 1);
});

test('other addresses are ignored: the page stays and nothing opens', async () => {
  await clickLink('file:///etc/hostname');
  await clickLink('data:text/html,<h1>away</h1>');
  await clickLink('about:blank');
  // Navigations without a user's click (a document's own script) go nowhere either.
  await app.execute(() => {
    window.open('https://example.com/popup');
    location.assign('https://example.com/redirect');
  });
  await app.execute(() => new Promise((ok) => setTimeout(ok, 500)));
  assert.equal(await app.execute(() => location.href), PAGE);
  assert.equal((await app.handles()).length, 1);
  assert.ok(!app.openedExternally().some((u) => /popup|redirect|hostname/.test(u)), app.openedExternally().join());
  // The page itself cannot read local files by address either.
  const local = await app.execute(() => fetch('file:///etc/hostname').then(() => 'read', () => 'refused'));
  assert.equal(local, 'refused');
});

test('a script that wraps fetch and the prototypes never sees the channel key', async () => {
  const result = await app.execute(async (path) => {
    const seen = [];
    const record = (what, value) => {
      try {
        seen.push(`${what}: ${JSON.stringify(value)}`);
      } catch {
        seen.push(what);
      }
    };
    const originals = { fetch: window.fetch, set: Headers.prototype.set, append: Headers.prototype.append };
    window.fetch = function (...args) {
      record('fetch', args);
      return originals.fetch.apply(this, args);
    };
    Headers.prototype.set = function (...args) {
      record('Headers.set', args);
      return originals.set.apply(this, args);
    };
    Headers.prototype.append = function (...args) {
      record('Headers.append', args);
      return originals.append.apply(this, args);
    };
    // Members that fetch reads from its options but the caller may leave
    // out: a getter on Object.prototype would see the options object.
    const getters = ['signal', 'mode', 'credentials', 'referrer', 'integrity', 'keepalive', 'redirect', 'window', 'priority', 'duplex'];
    for (const name of getters) {
      Object.defineProperty(Object.prototype, name, {
        configurable: true,
        get() {
          record(`Object.prototype.${name}`, this && this.headers);
          return undefined;
        },
      });
    }
    let read;
    try {
      read = await window.__ORVANTILE_BRIDGE__.invoke('read_file', { path });
    } finally {
      for (const name of getters) delete Object.prototype[name];
      Object.assign(window, { fetch: originals.fetch });
      Headers.prototype.set = originals.set;
      Headers.prototype.append = originals.append;
    }
    return { text: new TextDecoder().decode(read), seen };
  }, secret);
  assert.equal(result.text, 'not for frames');
  assert.deepEqual(result.seen, []);
});

test('the page cannot set the channel\'s own headers through the bridge', async () => {
  const target = join(app.tmp, 'headers.txt');
  // A body named as coming by message that never came, and a wrong key:
  // the bridge drops both, and the command is carried out as asked.
  const answer = await app.invoke('write_file', { bytes: Buffer.from('small body').toString('base64') }, {
    headers: { 'x-path': encodeURIComponent(target), 'X-Orvantile-Body': '424242', 'x-orvantile-key': 'guess' },
  });
  assert.deepEqual(answer, { ok: true, value: null });
  assert.equal(readFileSync(target, 'utf8'), 'small body');
});

test('script cannot send the main frame away from our page', async () => {
  await app.execute(() => { window.__still_here = 'yes'; });
  const attempts = [
    "location.href = 'about:blank'",
    "location.replace('about:blank#gone')",
    "window.open('about:blank', '_self')",
    "location.href = URL.createObjectURL(new Blob(['<p>away</p>'], { type: 'text/html' }))",
    "location.assign('data:text/html,<p>away</p>')",
    "document.body.insertAdjacentHTML('beforeend', '<meta http-equiv=\"refresh\" content=\"0;url=about:blank\">')",
  ];
  for (const attempt of attempts) {
    await app.execute(`setTimeout(() => { ${attempt}; }, 0); return null;`);
    // A navigation that went through would show in a new document; the
    // page's own timers keep running only while it stays.
    await app.execute(() => new Promise((ok) => setTimeout(ok, 400)));
    assert.deepEqual(await app.execute(() => [location.href, window.__still_here, typeof window.__ORVANTILE_BRIDGE__]),
      [PAGE, 'yes', 'object'], attempt);
  }
  // Frames inside the page still hold srcdoc documents, and an empty frame
  // its first empty document; a blob: document is refused there too (no
  // frame can be told from the main frame).
  const frames = await app.execute(async () => {
    const blob = document.createElement('iframe');
    blob.src = URL.createObjectURL(new Blob(['<p id="t">blob</p>'], { type: 'text/html' }));
    document.body.append(blob);
    const srcdoc = document.createElement('iframe');
    srcdoc.srcdoc = '<p id="t">srcdoc</p>';
    await new Promise((ok) => { srcdoc.onload = ok; document.body.append(srcdoc); });
    const empty = document.createElement('iframe');
    document.body.append(empty);
    empty.contentDocument.body.innerHTML = '<p id="t">written</p>';
    await new Promise((ok) => setTimeout(ok, 500));
    const texts = [srcdoc, empty, blob].map((f) => f.contentDocument?.getElementById('t')?.textContent ?? null);
    for (const f of [srcdoc, blob, empty]) f.remove();
    return texts;
  });
  assert.deepEqual(frames, ['srcdoc', 'written', null]);
});
