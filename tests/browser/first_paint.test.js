// The real page's head puts the theme and the platform on the root before
// its modules run (the first style pass comes before them), and the
// toolbar module, once it runs, agrees with it. It also asks the host for
// the window's documents, which the shell's modules then open.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { serve, launch, TEST_DIST } from './harness.js';

let server;
let browser;
before(async () => {
  server = await serve(TEST_DIST);
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15';
const WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36';
const ANDROID = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36';

async function rootOf({ query = '', stored = null, agent, modules }) {
  const context = await browser.newContext({ userAgent: agent });
  try {
    if (stored !== null) await context.addInitScript((v) => localStorage.setItem('orvantile.theme', v), stored);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    // Without its modules the page has only what its head did.
    if (!modules) await page.route(/\.js(\?|$)/, (route) => route.abort());
    await page.goto(`${server.url}/web/index.html${query}`);
    if (modules) await page.waitForSelector('#toolbar .brand');
    const root = await page.evaluate(() => ({ ...document.documentElement.dataset }));
    return { root, errors };
  } finally {
    await context.close();
  }
}

test('the head puts the theme and the platform on the root, as the toolbar module does', async () => {
  const cases = [
    { agent: LINUX, root: { theme: 'cyberpunk', platform: 'linux' } },
    { agent: LINUX, stored: 'classic', root: { theme: 'classic', platform: 'linux' } },
    { agent: LINUX, query: '?theme=midnight', stored: 'classic', root: { theme: 'midnight', platform: 'linux' } },
    { agent: LINUX, query: '?theme=neon', stored: 'neon', root: { theme: 'cyberpunk', platform: 'linux' } },
    { agent: WINDOWS, stored: 'midnight', root: { theme: 'midnight' } },
    { agent: ANDROID, root: { theme: 'cyberpunk' } },
  ];
  for (const c of cases) {
    const label = JSON.stringify({ ...c, root: undefined });
    const head = await rootOf({ ...c, modules: false });
    assert.deepEqual(head.root, c.root, `head only: ${label}`);
    assert.deepEqual(head.errors, [], label);
    const shell = await rootOf({ ...c, modules: true });
    assert.deepEqual(shell.root, c.root, `with the modules: ${label}`);
    assert.deepEqual(shell.errors, [], label);
  }
});

// A host that hands its documents over once, as the real one does: a second
// take answers none.
function takeOnceBridge(paths) {
  const log = [];
  let held = paths;
  const answers = {
    take_open_files: () => {
      const taken = held;
      held = [];
      return taken.map((path) => ({ path, stamp: { file: path, version: '1' } }));
    },
    read_file: () => Promise.reject('找不到檔案'),
    'plugin:event|listen': () => log.length,
  };
  window.__bridgeLog = log;
  Object.defineProperty(window, '__ORVANTILE_BRIDGE__', {
    value: Object.freeze({
      invoke: (cmd, args) => {
        log.push([cmd, args && !(args instanceof ArrayBuffer) && !ArrayBuffer.isView(args) ? args : null]);
        return Promise.resolve(answers[cmd] ? answers[cmd](args) : null);
      },
      listen: async () => 1,
      unlisten: async () => {},
      __emit: () => {},
    }),
  });
}

test('the head asks the host for the window\'s documents once, and the page opens what it answered', async () => {
  for (const modules of [false, true]) {
    const context = await browser.newContext({ userAgent: LINUX });
    try {
      await context.addInitScript(takeOnceBridge, ['/docs/a.pdf']);
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e));
      if (!modules) await page.route(/\.js(\?|$)/, (route) => route.abort());
      await page.goto(`${server.url}/web/index.html?launch=a.pdf`);
      if (modules) await page.waitForFunction(() => window.__bridgeLog.some(([cmd]) => cmd === 'read_file'));
      const asked = await page.evaluate(() => window.__bridgeLog.filter(([cmd]) => ['take_open_files', 'read_file'].includes(cmd)));
      const expected = [['take_open_files', { stamps: true }], ...(modules ? [['read_file', { path: '/docs/a.pdf' }]] : [])];
      assert.deepEqual(asked, expected, modules ? 'with the modules' : 'head only');
      assert.deepEqual(errors, [], modules ? 'with the modules' : 'head only');
    } finally {
      await context.close();
    }
  }
});
