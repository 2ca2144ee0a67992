// Figures and process memory, shared by the page benchmarks.
import { readdirSync, readFileSync } from 'node:fs';

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const ms = (x) => `${x.toFixed(0).padStart(7)} ms`;
export const mib = (bytes) => `${(bytes / 2 ** 20).toFixed(0).padStart(6)} MiB`;

/** pid → {ppid, rss, cmdline} of every process now. */
export function processes() {
  const all = new Map();
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      all.set(Number(pid), {
        ppid: Number(status.match(/^PPid:\s+(\d+)/m)[1]),
        rss: Number(status.match(/^VmRSS:\s+(\d+)/m)?.[1] ?? 0) * 1024,
        cmdline: readFileSync(`/proc/${pid}/cmdline`, 'utf8'),
      });
    } catch {
      // the process ended meanwhile
    }
  }
  return all;
}

/** Resident memory of `root` and every process under it that passes `filter`. */
export function treeRss(root, filter = () => true) {
  const all = processes();
  const inTree = (pid) => {
    for (let p = pid; p > 1; p = all.get(p)?.ppid ?? 0) if (p === root) return true;
    return false;
  };
  let total = 0;
  for (const [pid, p] of all) if (inTree(pid) && filter(p)) total += p.rss;
  return total;
}

/** Resident memory of the renderer processes under a browser (the pages' own). */
export const rendererRss = (browser) => treeRss(browser, (p) => p.cmdline.includes('--type=renderer'));

/** The headless browser's main process: the chromium child of this node process. */
export function browserPid() {
  for (const [pid, p] of processes()) if (p.ppid === process.pid && /chrom/.test(p.cmdline)) return pid;
  throw new Error('no browser process found');
}

/**
 * After a garbage collection: the resident memory of the page's renderer
 * processes, its JS heap and its DOM node count.
 * @param {import('playwright-core').Page} page
 */
export async function pageMemory(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  await cdp.send('HeapProfiler.collectGarbage');
  const { metrics } = await cdp.send('Performance.getMetrics');
  return {
    rss: rendererRss(browserPid()),
    heap: metrics.find((x) => x.name === 'JSHeapUsedSize')?.value ?? 0,
    nodes: metrics.find((x) => x.name === 'Nodes')?.value ?? 0,
  };
}

/** A fresh page of the app with the document's bytes fetched into `window.benchBytes`. */
export async function pageWithDocument(env, address) {
  const page = await env.page('/web/index.html', { viewport: { width: 1280, height: 860 } });
  await page.waitForFunction(() => window.__orvantile);
  await page.evaluate(async (a) => { window.benchBytes = await (await fetch(a)).arrayBuffer(); }, address);
  return page;
}
