// Host benchmark, run by hand (see bench/README.md). Prints, in one run:
// - start-up: process start to the page's take_open_files answered (median),
//   and from the process's start with a 532-page PDF, and with the 102-page
//   Word report of bench/docx, on the command line to its first page in the
//   window, split into where the time goes, beside pdftoppm (process start
//   and page 1) and soffice converting the same files;
// - read_file of a 100 MB and a 1 GB file into the page, against `cat` of
//   that file;
// - write_file of such a body from the page, against `cp` of such a file
//   (and `cp` followed by a flush of the copy, since write_file flushes);
// - the host's and the web process's peak memory over those transfers,
//   against the size of one file.
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync, rmSync, openSync, writeSync, closeSync, mkdtempSync } from 'node:fs';
import { randomFillSync } from 'node:crypto';
import { tmpdir, loadavg, cpus } from 'node:os';
import { join } from 'node:path';
import { startApp } from '../../tests/window/harness.js';
import { largeDocx, largePdf } from '../lib/documents.mjs';
import { launchSection } from '../lib/launch.mjs';

const SIZES = String(process.env.BENCH_SIZES_MB || '100,1000').split(',').map((mb) => Number(mb) * 1_000_000);
const STARTS = Number(process.env.BENCH_STARTS || 5);
const REPEATS = Number(process.env.BENCH_REPEATS || 3);
// A transfer of a gigabyte or more runs once: the page holds it twice meanwhile.
const repeatsFor = (size) => (size >= 1e9 ? 1 : REPEATS);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mbps = (bytes, ms) => bytes / 1e6 / (ms / 1000);
const fmt = (x) => x.toFixed(1);

function timeShell(script) {
  const start = process.hrtime.bigint();
  const r = spawnSync('sh', ['-c', script], { stdio: 'inherit' });
  if (r.status !== 0) throw new Error(`${script} failed`);
  return Number(process.hrtime.bigint() - start) / 1e6;
}

function writeRandomFile(path, size) {
  const fd = openSync(path, 'w');
  const chunk = Buffer.alloc(4 << 20);
  for (let left = size; left > 0; left -= chunk.length) {
    randomFillSync(chunk);
    writeSync(fd, chunk, 0, Math.min(left, chunk.length));
  }
  closeSync(fd);
}

// The processes below `root` whose name starts with `name`: [pid, ...].
function descendants(root, name) {
  const parent = new Map();
  const comm = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      comm.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
      parent.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]));
    } catch {}
  }
  const below = (pid) => {
    for (let p = parent.get(pid); p; p = parent.get(p)) if (p === root) return true;
    return false;
  };
  return [...comm].filter(([pid, c]) => c.startsWith(name) && below(pid)).map(([pid]) => pid);
}

// VmRSS and VmHWM (peak) of a process, in bytes.
function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number((status.match(new RegExp(`${key}:\\s+(\\d+)`)) || [])[1] || 0) * 1024;
  return { rss: kb('VmRSS'), peak: kb('VmHWM') };
}

async function throughput(dir, size) {
  const repeats = repeatsFor(size);
  const source = join(dir, 'source.bin');
  writeRandomFile(source, size);
  readFileSync(source);  // in the page cache for both sides
  const app = await startApp({ cwd: dir });
  try {
    const reads = [];
    const writes = [];
    const [host] = descendants(app.group.pid, 'orvantile');
    const web = descendants(app.group.pid, 'WebKitWebProces');
    const before = { host: memory(host), web: web.map(memory) };
    for (let i = 0; i < repeats; i++) {
      reads.push(await app.execute(async (path, size) => {
        const t = performance.now();
        const bytes = await window.__ORVANTILE_BRIDGE__.invoke('read_file', { path });
        const ms = performance.now() - t;
        if (bytes.length !== size) throw new Error(`read ${bytes.length} bytes`);
        return ms;
      }, source, size));
      writes.push(await app.execute(async (path, size) => {
        const body = new Uint8Array(size);
        for (let i = 0; i < size; i += 4096) body[i] = i & 255;
        const t = performance.now();
        await window.__ORVANTILE_BRIDGE__.invoke('write_file', body, { headers: { 'x-path': encodeURIComponent(path) } });
        return performance.now() - t;
      }, join(dir, `written-${i}.bin`), size));
    }
    const after = { host: memory(host), web: web.map(memory) };
    const webPeak = Math.max(...after.web.map((m) => m.peak));
    const webBase = Math.max(...before.web.map((m) => m.rss));
    const memoryUse = { hostBase: before.host.rss, hostPeak: after.host.peak, webBase, webPeak };
    const cats = [];
    const cps = [];
    const cpSyncs = [];
    for (let i = 0; i < repeats; i++) {
      cats.push(timeShell(`cat '${source}' > /dev/null`));
      cps.push(timeShell(`cp '${source}' '${join(dir, `cp-${i}.bin`)}'`));
      cpSyncs.push(timeShell(`cp '${source}' '${join(dir, `cps-${i}.bin`)}' && sync '${join(dir, `cps-${i}.bin`)}'`));
    }
    return { reads, writes, cats, cps, cpSyncs, memoryUse };
  } finally {
    await app.close();
    // Room on the disk for the next size.
    for (const f of readdirSync(dir)) if (/^(source|written-\d+|cps?-\d+)\.bin$/.test(f)) rmSync(join(dir, f), { force: true });
  }
}

const dir = mkdtempSync(join(tmpdir(), 'orvantile-bench-'));
try {
  await launchSection({
    dir, pdf: largePdf(dir).path, docx: largeDocx(dir).path, runs: STARTS, dpi: 1.45 * 72,
  });
  for (const size of SIZES) {
    const t = await throughput(dir, size);
    const mb = size / 1e6;
    const read = mbps(size, median(t.reads));
    const cat = mbps(size, median(t.cats));
    const write = mbps(size, median(t.writes));
    const cp = mbps(size, median(t.cps));
    const cpSync = mbps(size, median(t.cpSyncs));
    console.log(`\n${mb} MB, median of ${repeatsFor(size)} transfers`);
    console.log(`  read_file: ${fmt(read)} MB/s; cat: ${fmt(cat)} MB/s; ratio read_file/cat ${(read / cat).toFixed(3)}${mb === 100 ? ` (target: at least 0.25, ${read / cat >= 0.25 ? 'met' : 'NOT met'})` : ''}`);
    console.log(`  write_file: ${fmt(write)} MB/s; cp: ${fmt(cp)} MB/s; ratio write_file/cp ${(write / cp).toFixed(3)}`);
    console.log(`    (write_file flushes to disk; cp then sync: ${fmt(cpSync)} MB/s; ratio ${(write / cpSync).toFixed(3)})`);
    const m = t.memoryUse;
    const grew = (peak, base) => `${fmt((peak - base) / 1e6)} MB above its ${fmt(base / 1e6)} MB at rest, ratio to the file ${((peak - base) / size).toFixed(2)}`;
    console.log(`  peak memory over the transfers: host ${grew(m.hostPeak, m.hostBase)}; web process ${grew(m.webPeak, m.webBase)}`);
  }
  console.log(`\nload average ${loadavg().map((x) => x.toFixed(1)).join(' ')} on ${cpus().length} CPUs (figures of a busy machine are not comparable)`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
