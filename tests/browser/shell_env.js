// The shell's test page (tests/pages/shell.html: the real shell with a stub
// viewer behind every kind) in headless Chromium, with helpers shared by the
// lifecycle and home-page tests.
import { serve, launch, TEST_DIST } from './harness.js';

/**
 * One browser and server for a test file. `routes` are documents that the
 * page may fetch (its `open` addresses).
 */
export async function shellEnv(routes = {}) {
  const server = await serve(TEST_DIST, routes);
  const browser = await launch();
  const contexts = [];
  return {
    url: server.url,
    /**
     * A fresh page of the shell. `query` is the test page's address query
     * (without "?"); `userAgent`, `storage` (localStorage entries set
     * before the page's scripts run) and `init` (a function run in the page
     * before its scripts) are optional.
     */
    async page(query = '', { userAgent, storage, init } = {}) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, acceptDownloads: true, userAgent });
      contexts.push(context);
      if (storage) {
        await context.addInitScript((entries) => {
          if (sessionStorage.getItem('__seeded')) return;
          sessionStorage.setItem('__seeded', '1');
          for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
        }, storage);
      }
      if (init) await context.addInitScript(init);
      const page = await context.newPage();
      page.errors = [];
      page.on('pageerror', (e) => page.errors.push(e));
      await page.goto(`${server.url}/tests/pages/shell.html${query ? `?${query}` : ''}`);
      await page.waitForFunction(() => window.__stubReady === true
        // The home page, a document, or the loading layer of launch files.
        && (document.querySelector('#viewport > *') || !document.getElementById('loading').hidden)
        && (!window.__fake || ['open-file', 'orvantile://drag-drop', 'orvantile://close-requested'].every(window.__fake.listening)));
      return page;
    },
    async close() {
      for (const c of contexts) await c.close().catch(() => {});
      await browser.close();
      await server.close();
    },
  };
}

/** Address query for the desktop form with in-memory files and launch files. */
export function desktopQuery(files = {}, launchFiles = [], extra = '') {
  const q = new URLSearchParams();
  q.set('desktop', '1');
  q.set('files', JSON.stringify(files));
  for (const f of launchFiles) q.append('file', f);
  return q.toString() + (extra ? `&${extra}` : '');
}

export const tabs = (page) => page.evaluate(() => window.__orvantile.W.tabs.map((t) => ({
  id: t.id, name: t.name, path: t.path, ext: t.ext, dirty: t.dirty,
})));

export const tabNames = async (page) => (await tabs(page)).map((t) => t.name);

/** Waits until `n` tabs are open and no load is under way. */
export async function waitTabs(page, n) {
  await page.waitForFunction((count) => window.__orvantile?.W.tabs.length === count
    && document.getElementById('loading').hidden
    && !document.querySelector('.doc-pane[data-loading]'), n);
}

/** Texts of the toasts shown so far (they stay in the page for 3 s or more). */
export const toasts = (page) => page.$$eval('#toast-root .toast', (els) => els.map((e) => ({
  text: e.textContent, kind: [...e.classList].find((c) => c !== 'toast' && c !== 'show'),
})));

export async function waitToast(page, text) {
  await page.waitForFunction((t) => [...document.querySelectorAll('#toast-root .toast')].some((e) => e.textContent === t), text);
}

/** The open dialog on top: its title, paragraphs and button labels. */
export async function topModal(page) {
  await page.waitForSelector('#modal-root .modal');
  return page.$eval('#modal-root .modal-back:last-child .modal', (m) => ({
    title: m.querySelector('.modal-title')?.textContent ?? '',
    paragraphs: [...m.querySelectorAll('.modal-body p')].map((p) => ({ text: p.textContent, muted: p.classList.contains('muted') })),
    html: m.querySelector('.modal-body').innerHTML,
    buttons: [...m.querySelectorAll('.modal-foot .btn')].map((b) => ({
      label: b.textContent, primary: b.classList.contains('primary'), danger: b.classList.contains('danger'),
    })),
  }));
}

/** Clicks a button of the dialog on top by its label. */
export async function answerModal(page, label) {
  await page.locator('#modal-root .modal-back:last-child .modal-foot .btn')
    .filter({ hasText: new RegExp(`^${label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) }).click();
}

export const modalCount = (page) => page.$$eval('#modal-root .modal-back', (els) => els.length);

/** The stub viewer's edit: the document changes and the tab turns dirty. */
export async function edit(page, name, content) {
  await page.evaluate(([n, c]) => window.__orvantile.W.tabs.find((t) => t.name === n).viewer.edit(c), [name, content]);
}

/** A stub viewer by tab name. */
export const stubCalls = (page, name) => page.evaluate((n) => window.__stubs.filter((s) => s.name === n).map((s) => s.calls.slice()), name);

export async function press(page, keys) {
  await page.keyboard.press(keys);
}

export const text = (body) => ({ body, type: 'application/octet-stream' });
export const json = (value) => text(JSON.stringify(value));
