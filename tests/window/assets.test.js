// The page's files come from the executable: every file of the built page
// byte for byte, with the serving rules the page relies on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { startApp, DIST } from './harness.js';

let app;

function distFiles(dir = DIST) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? distFiles(path) : [relative(DIST, path).split(sep).join('/')];
  });
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Fetches addresses from inside the page; answers hash, length and headers.
function fetchInPage(addresses) {
  return app.execute(async (addresses) => {
    const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');
    const out = [];
    for (const address of addresses) {
      const res = await fetch(address, { cache: 'no-store' });
      const body = await res.arrayBuffer();
      out.push({
        address,
        status: res.status,
        type: res.headers.get('content-type'),
        csp: res.headers.get('content-security-policy'),
        headers: [...res.headers.keys()],
        length: body.byteLength,
        sha256: hex(await crypto.subtle.digest('SHA-256', body)),
      });
    }
    return out;
  }, addresses);
}

before(async () => {
  app = await startApp();
});

after(() => app?.close());

test('every file of the built page is served byte for byte, without a security policy', async () => {
  const files = distFiles();
  assert.ok(files.includes('index.html') && files.length > 3, `a built page in ${DIST}`);
  const answers = await fetchInPage(files.map((f) => `orvantile://localhost/${f}`));
  for (const [i, file] of files.entries()) {
    const bytes = readFileSync(join(DIST, file));
    const got = answers[i];
    assert.equal(got.status, 200, file);
    assert.equal(got.length, bytes.length, file);
    assert.equal(got.sha256, sha256(bytes), file);
    assert.equal(got.csp, null, `${file} has no content-security-policy`);
    const ext = file.slice(file.lastIndexOf('.'));
    const expected = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' }[ext];
    if (expected) assert.equal(got.type, expected, file);
  }
});

test('the page loaded its module scripts and found its bridge', async () => {
  const state = await app.execute(() => ({
    bridge: typeof window.__ORVANTILE_BRIDGE__?.invoke,
    shell: !!window.__orvantile,
    origin: location.origin,
  }));
  assert.deepEqual(state, { bridge: 'function', shell: true, origin: 'orvantile://localhost' });
});

test('addresses without a file of their own answer the page; escapes find their file', async () => {
  const page = sha256(readFileSync(join(DIST, 'index.html')));
  const icon = sha256(readFileSync(join(DIST, 'icon.svg')));
  const cases = [
    ['orvantile://localhost/no/such/file.js', page],
    ['orvantile://localhost/index', page],
    ['orvantile://localhost/', page],
    ['orvantile://localhost/index.html?theme=dark#top', page],
    ['orvantile://localhost/%69con.svg', icon],
    ['orvantile://localhost/icon%2Esvg', icon],
  ];
  const answers = await fetchInPage(cases.map(([address]) => address));
  for (const [i, [address, hash]] of cases.entries()) {
    assert.equal(answers[i].status, 200, address);
    assert.equal(answers[i].sha256, hash, address);
    assert.equal(answers[i].csp, null, address);
  }
});

test('the page for launch documents comes with preloads of their viewers\' chunks and symbol fonts, as the build lists them; others with none', async () => {
  const built = readFileSync(join(DIST, 'index.html'), 'utf8');
  const listed = JSON.parse(readFileSync(join(DIST, 'launch_preloads.json'), 'utf8'));
  assert.ok(listed.pdf?.some((f) => /^assets\/pdf-[\w-]+\.js$/.test(f)), 'the PDF viewer\'s chunk is listed');
  const link = (f) => (f.endsWith('.woff2')
    ? `<link rel="preload" as="font" type="font/woff2" crossorigin href="./${f}">\n`
    : `<link rel="modulepreload" crossorigin href="./${f}">\n`);
  const withLinks = (...files) => built.replace('</head>', `${[...new Set(files)].map(link).join('')}</head>`);
  const cases = [
    ['orvantile://localhost/index.html?launch=a.pdf', withLinks(...listed.pdf)],
    ['orvantile://localhost/index.html?launch=%E5%A0%B1%E5%91%8A.PDF&launch=b.docx&launch=c.pdf', withLinks(...listed.pdf, ...listed.docx)],
    ['orvantile://localhost/index.html?launch=a.xlsx', withLinks(...listed.xlsx)],
    ['orvantile://localhost/index.html?launch', built],
    ['orvantile://localhost/index.html?launch=notes.txt', built],
    ['orvantile://localhost/index.html?spare', built],
  ];
  const answers = await app.execute(async (addresses) => Promise.all(addresses.map(async (a) => (await fetch(a, { cache: 'no-store' })).text())), cases.map(([a]) => a));
  for (const [i, [address, page]] of cases.entries()) assert.equal(answers[i], page, address);
  // this window was started without documents
  const links = await app.execute(() => [...document.querySelectorAll('link[rel=modulepreload], link[rel=preload][as=font]')].map((l) => l.getAttribute('href')));
  assert.ok(!links.some((href) => Object.values(listed).flat().includes(href.replace(/^\.\//, ''))), `no viewer's chunk in ${links}`);
});
