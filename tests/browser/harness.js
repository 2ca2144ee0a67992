// Serves a built page folder on 127.0.0.1 and opens it in Debian's headless
// Chromium through playwright-core. Shared by every browser test.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { join, extname, resolve, sep } from 'node:path';
import { chromium } from 'playwright-core';

const ROOT = process.env.ORVANTILE_ROOT || resolve(import.meta.dirname, '../..');
/** The test build: the page plus the test-only pages of tests/pages/. */
export const TEST_DIST = process.env.ORVANTILE_TEST_DIST || join(ROOT, 'build/test-dist');
/** The production build that the host embeds. */
export const DIST = process.env.ORVANTILE_DIST || join(ROOT, 'dist');

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.svg': 'image/svg+xml', '.png': 'image/png', '.json': 'application/json', '.pdf': 'application/pdf',
};

/**
 * Starts a static server for `dir`. Extra routes map a URL path to bytes
 * (for documents that a test serves to the page's `open` parameter), or to
 * a function that answers the request itself.
 * @param {string} dir
 * @param {Record<string, {body: Uint8Array|string, type?: string} | ((req: import('node:http').IncomingMessage, res: import('node:http').ServerResponse) => void)>} [routes]
 */
export async function serve(dir, routes = {}) {
  const root = resolve(dir);
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const route = routes[path];
    if (typeof route === 'function') return route(req, res);
    if (route) {
      res.writeHead(200, { 'content-type': route.type || 'application/octet-stream' });
      res.end(route.body);
      return;
    }
    let file = resolve(join(root, path));
    if (file !== root && !file.startsWith(root + sep)) { res.writeHead(403).end(); return; }
    try {
      if ((await stat(file)).isDirectory()) file = join(file, 'index.html');
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] || 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end('not found');
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const url = `http://127.0.0.1:${server.address().port}`;
  return { url, close: () => new Promise((ok) => server.close(ok)) };
}

/** Debian's Chromium, never a downloaded browser. */
export const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
/** Quiet, sandbox-free settings that every test and benchmark browser shares. */
export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

/** Launches headless Chromium. */
export async function launch() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
}

/**
 * One browser and one server for a test file: `const env = await open(TEST_DIST)`,
 * then `env.page(path)` for a fresh page, `env.close()` at the end. Page errors
 * are collected in `page.errors` so that tests can assert there were none.
 */
export async function open(dir, routes) {
  const server = await serve(dir, routes);
  const browser = await launch();
  const contexts = [];
  return {
    url: server.url,
    // `alone` closes the pages of earlier tests first, so that their documents
    // do not keep drawing and slow this one down on a busy machine
    async page(path = '/', { viewport = { width: 1280, height: 860 }, acceptDownloads = true, alone = false } = {}) {
      if (alone) for (const c of contexts.splice(0)) await c.close().catch(() => {});
      const context = await browser.newContext({ viewport, acceptDownloads });
      contexts.push(context);
      const page = await context.newPage();
      page.errors = [];
      page.on('pageerror', (e) => page.errors.push(e));
      await page.goto(server.url + path);
      return page;
    },
    async close() {
      for (const c of contexts) await c.close().catch(() => {});
      await browser.close();
      await server.close();
    },
  };
}
