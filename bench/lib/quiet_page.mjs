// Times something in the real page in a headless Chromium that has no
// debugger attached. A page under the DevTools protocol (as playwright drives
// it) looks up source positions for the stack of every error it makes, and
// pdf.js makes some while its modules load: that alone added about half a
// second to a first PDF, which no user sees. Here the browser is started
// with the page's address and nothing else, and the page posts its figures.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CHROMIUM, CHROMIUM_ARGS, serve } from '../../tests/browser/harness.js';

/**
 * Evaluates `measure` in a fresh browser with an empty profile, after the
 * page's start-up module has run, once per run.
 * @param {string} dist  the test build (its page is at /web/index.html)
 * @param {Record<string, Uint8Array>} files  extra routes, e.g. the document
 * @param {string} measure  page source of an expression that gives a promise of JSON-able figures
 * @param {{runs?: number, viewport?: {width: number, height: number}}} [options]
 * @returns {Promise<any[]>} the figures of each run
 */
export async function timeInQuietPage(dist, files, measure, { runs = 5, viewport = { width: 1280, height: 860 } } = {}) {
  const page = readFileSync(join(dist, 'web/index.html'), 'utf8').replace('</body>', `<script type="module">
for (;;) { if (window.__orvantile) break; await new Promise((ok) => setTimeout(ok, 10)); }
let figures;
try { figures = { ok: await (${measure}) }; } catch (e) { figures = { error: String(e && e.stack || e) }; }
await fetch('/figures', { method: 'POST', body: JSON.stringify(figures) });
</script></body>`);
  let deliver = () => {};
  const routes = {
    ...Object.fromEntries(Object.entries(files).map(([path, body]) => [path, { body }])),
    '/web/bench.html': { body: page, type: 'text/html' },
    '/figures': (req, res) => {
      let body = '';
      req.on('data', (c) => { body += c; });
      req.on('end', () => { res.end(); deliver(JSON.parse(body)); });
    },
  };
  const server = await serve(dist, routes);
  const results = [];
  try {
    for (let run = 0; run < runs; run++) {
      const profile = mkdtempSync(join(tmpdir(), 'orvantile-bench-chromium-'));
      const got = new Promise((ok) => { deliver = ok; });
      const browser = spawn(CHROMIUM, [
        '--headless', ...CHROMIUM_ARGS, '--force-device-scale-factor=1',
        `--window-size=${viewport.width},${viewport.height}`, `--user-data-dir=${profile}`,
        `${server.url}/web/bench.html`,
      ], { stdio: 'ignore', detached: true });
      const timeout = new Promise((_, fail) => setTimeout(() => fail(new Error('the page sent no figures in 120 s')), 120_000));
      try {
        const figures = await Promise.race([got, timeout]);
        if (figures.error) throw new Error(`in the page: ${figures.error}`);
        results.push(figures.ok);
      } finally {
        try { process.kill(-browser.pid, 'SIGKILL'); } catch { /* already gone */ }
        await new Promise((ok) => setTimeout(ok, 300));
        rmSync(profile, { recursive: true, force: true });
      }
    }
  } finally {
    await server.close();
  }
  return results;
}
