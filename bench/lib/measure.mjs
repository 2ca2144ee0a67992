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
