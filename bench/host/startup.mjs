// Start-up as a user sees it, run by hand (see bench/README.md): the X
// screen is read every 20 ms from the program's exec (screen_watch.c), and
// a start has settled at the last change before the screen stayed still.
// Interleaved in one run, each the median of --runs starts:
// - the minimal WebKitGTK program (minimal_webview.c), the floor;
// - evince, the desktop's PDF viewer, on the same PDFs as ours;
// - Orvantile: the home page, and a 532-page and a 2-page PDF on the
//   command line;
// then a second window and ten windows with a document each (time and
// memory), and 50 launches at once with a document each.
// --baseline <build dir, checkout or orvantile binary> runs another build
// interleaved with ours (the same kinds, in the same rounds), and each goal
// line prints its figure beside ours.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import {
  closeSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, readSync, rmSync, statSync, writeFileSync,
} from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { BIN, INPUT_TOOL, startApp, eventually } from '../../tests/window/harness.js';
import { largePdf } from '../lib/documents.mjs';
import { median } from '../lib/measure.mjs';

const HERE = import.meta.dirname;
const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const RUNS = Number(arg('runs', 5));
const LAUNCHES = Number(arg('launches', 50));
const SECTIONS = String(arg('sections', 'startup,windows,launches')).split(',');
const SETTLE_MS = 3000;

// A build directory (build/), a checkout holding build/, or the binary.
function baselineBinary(given) {
  if (!given) return null;
  const candidates = [given, join(given, 'src/main/orvantile'), join(given, 'build/src/main/orvantile')];
  const found = candidates.find((p) => existsSync(p) && statSync(p).isFile());
  if (!found) throw new Error(`--baseline ${given}: no orvantile binary there (tried ${candidates.join(', ')})`);
  return found;
}
const BASE = baselineBinary(arg('baseline', null));
// [label, binary] of each program measured: ours, then the baseline's.
const BUILDS = [['', BIN], ...(BASE ? [['baseline ', BASE]] : [])];
const SCREEN = '1280x900x24';

const GOALS = { home: 1.1, pdf: 1.4, second: 1 / 3, memory: 2, launches: 20_000 };
const verdict = (ok) => (ok ? 'met' : 'NOT met');
const msText = (x) => `${Math.round(x)} ms`;
const mibText = (bytes) => `${(bytes / 2 ** 20).toFixed(0)} MiB`;

function compile(dir) {
  const cc = (src, out, pkgs) => {
    const flags = execFileSync('pkg-config', ['--cflags', '--libs', ...pkgs], { encoding: 'utf8' }).trim().split(/\s+/);
    execFileSync('cc', ['-O2', '-o', out, join(HERE, src), ...flags], { stdio: 'inherit' });
    return out;
  };
  return {
    watch: cc('screen_watch.c', join(dir, 'screen_watch'), ['x11', 'xext']),
    minimal: cc('minimal_webview.c', join(dir, 'minimal_webview'), ['gtk+-3.0', 'webkit2gtk-4.1']),
  };
}

// Debian's evince, for this benchmark only.
function ensureEvince() {
  if (spawnSync('sh', ['-c', 'command -v evince'], { stdio: 'ignore' }).status === 0) return;
  console.log('installing Debian\'s evince for this benchmark (apt-get install evince)…');
  const r = spawnSync('apt-get', ['install', '-y', '--no-install-recommends', 'evince'], {
    stdio: ['ignore', 'ignore', 'inherit'], env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' },
  });
  if (r.status !== 0) throw new Error('could not install evince');
}

// One Xvfb display and one session bus (that starts no services) for the
// whole run; every program starts in it with its own XDG folders.
async function startDesktop(dir) {
  const bus = join(dir, 'session-bus.conf');
  writeFileSync(bus, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=${dir}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
`);
  const envFile = join(dir, 'desktop-env');
  const group = spawn('dbus-run-session', [`--config-file=${bus}`, '--', 'xvfb-run', '-a', '-s', `-screen 0 ${SCREEN} -nolisten tcp`,
    'sh', '-c', 'printf "%s\\n%s\\n%s\\n" "$DISPLAY" "$XAUTHORITY" "$DBUS_SESSION_BUS_ADDRESS" > "$0"; exec sleep infinity', envFile],
  { detached: true, stdio: 'ignore' });
  const lines = await eventually(() => {
    try {
      const l = readFileSync(envFile, 'utf8').split('\n');
      return l.length >= 3 && l[2] ? l : null;
    } catch {
      return null;
    }
  }, { timeout: 30_000, what: 'Xvfb and the session bus' });
  const [DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS] = lines;
  const xdg = (name) => {
    const p = join(dir, name);
    mkdirSync(p, { recursive: true });
    return p;
  };
  return {
    env: {
      ...process.env, DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS, NO_AT_BRIDGE: '1',
      XDG_DATA_HOME: xdg('xdg-data'), XDG_CONFIG_HOME: xdg('xdg-config'), XDG_CACHE_HOME: xdg('xdg-cache'),
    },
    stop: () => {
      try {
        process.kill(-group.pid, 'SIGKILL');
      } catch {}
    },
  };
}

/**
 * Starts `argv` under screen_watch: {pid, first, settled, shown} in ms from
 * its fork; `shown` leaves out the scroll bar's changes (a document's later
 * pages being laid out below the first).
 */
function watched(tools, desktop, argv, { keep = false, extraEnv = {}, timeout = 60_000, ppm = '-' } = {}) {
  const r = spawnSync(tools.watch, [String(SETTLE_MS), String(timeout), keep ? '1' : '0', ppm, '--', ...argv], {
    env: { ...desktop.env, ...extraEnv }, encoding: 'utf8',
  });
  const m = /pid (\d+) first (-?\d+) settled (-?\d+) shown (-?\d+)/.exec(r.stdout || '');
  if (!m) throw new Error(`screen_watch ${argv.join(' ')}: ${r.stdout} ${r.stderr}`);
  const [pid, first, settled, shown] = m.slice(1).map(Number);
  if (settled < 0) throw new Error(`${argv[0]} never showed anything within ${timeout} ms`);
  return { pid, first, settled, shown };
}

// pid → {ppid, comm} of every process now.
function processTable() {
  const all = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      all.set(Number(entry), { comm: stat.slice(stat.indexOf('(') + 1, close), ppid: Number(stat.slice(close + 2).split(' ')[1]) });
    } catch {}
  }
  return all;
}

function tree(root) {
  const all = processTable();
  const below = (pid) => {
    for (let p = pid; p > 1; p = all.get(p)?.ppid ?? 0) if (p === root) return true;
    return false;
  };
  return [...all].filter(([pid]) => below(pid)).map(([pid, p]) => ({ pid, ...p }));
}

// Proportional set size: shared libraries counted once over the processes.
// Its anonymous part (heaps, JS, the pages' pixels) is what a window adds;
// the file part also depends on how many other programs map WebKit now.
function rollup(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kib = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0) * 1024;
    return { pss: kib('Pss'), anon: kib('Pss_Anon') + kib('Pss_Shmem'), anonOnly: kib('Pss_Anon'), rss: kib('Rss') };
  } catch {
    return { pss: 0, anon: 0, anonOnly: 0, rss: 0 };
  }
}

// The physical pages of every file a process maps (libraries, fonts, shared
// memory), from its page map, into `into`: over the program's processes,
// each page counted once, whoever else on the machine maps it too. Present
// (bit 63) and of a file or shared (bit 61): a library's pages written
// since it loaded are anonymous, and counted there.
function filePages(pid, into) {
  let maps;
  let fd;
  try {
    maps = readFileSync(`/proc/${pid}/maps`, 'utf8');
    fd = openSync(`/proc/${pid}/pagemap`, 'r');
  } catch {
    return;
  }
  try {
    for (const line of maps.split('\n')) {
      const m = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ (\d+)\s+(\S.*)?$/.exec(line);
      if (!m || m[3] === '0' || !m[4] || m[4].startsWith('[')) continue;
      const first = parseInt(m[1], 16) / 4096;
      const count = parseInt(m[2], 16) / 4096 - first;
      for (let done = 0; done < count; done += 65536) {
        const n = Math.min(65536, count - done);
        const buf = Buffer.alloc(n * 8);
        const got = readSync(fd, buf, 0, n * 8, (first + done) * 8) / 8;
        for (let i = 0; i < got; i++) {
          const high = buf.readUInt32LE(i * 8 + 4);
          if (((high & 0xa0000000) >>> 0) === 0xa0000000) into.add((high & 0x7fffff) * 2 ** 32 + buf.readUInt32LE(i * 8));
        }
      }
    }
  } catch {
    // ended meanwhile
  } finally {
    closeSync(fd);
  }
}

const KINDS = [['web', 'WebKitWebProces'], ['network', 'WebKitNetworkPr'], ['host', 'orvantile']];
const kindOf = (comm) => KINDS.find(([, prefix]) => comm.startsWith(prefix))?.[0] ?? 'other';

function memoryOf(root) {
  const procs = tree(root).map((p) => ({ ...p, kind: kindOf(p.comm), ...rollup(p.pid) }));
  const sum = (list, key) => list.reduce((s, p) => s + p[key], 0);
  const byKind = Object.fromEntries([...KINDS.map(([k]) => k), 'other'].map((k) => {
    const list = procs.filter((p) => p.kind === k);
    return [k, { count: list.length, pss: sum(list, 'pss'), anon: sum(list, 'anon'), each: list.map((p) => p.pss) }];
  }));
  const pages = new Set();
  for (const p of procs) filePages(p.pid, pages);
  const anonPrivate = procs.reduce((s, p) => s + p.anonOnly, 0);
  return {
    pss: sum(procs, 'pss'), anon: sum(procs, 'anon'), own: anonPrivate + pages.size * 4096, webProcesses: byKind.web.count, byKind,
  };
}

// The memory once it has settled: a page that has just drawn its document
// still holds what it drew it with, and the host its windows' set-up, for
// a few seconds (some 25 MiB a second after the tenth window showed, 10
// after the first; on a busy machine the host's part was still there after
// three). Read from the fifth second, every second, until the anonymous
// part moves by less than 1 MiB (at most 20 s).
async function settledMemory(root) {
  await sleep(4000);
  let last = memoryOf(root);
  for (let i = 0; i < 16; i++) {
    await sleep(1000);
    const now = memoryOf(root);
    const moved = Math.abs(now.anon - last.anon);
    last = now;
    if (moved < 2 ** 20) break;
  }
  return last;
}

function endTree(root) {
  const procs = tree(root);
  for (const p of procs) {
    try {
      process.kill(p.pid, 'SIGKILL');
    } catch {}
  }
}

function shortPdf(dir, large) {
  const path = join(dir, 'short.pdf');
  execFileSync('qpdf', ['--empty', '--pages', large, '1-2', '--', path]);
  return path;
}

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// The shown windows' titles ("doc-3.pdf - Orvantile").
const titles = (desktop) => (spawnSync(INPUT_TOOL, ['windows'], { env: desktop.env, encoding: 'utf8' }).stdout || '')
  .split('\n').filter(Boolean).map((line) => line.split('\t').slice(2).join('\t'));
// Until a window's title names `name`: its page has drawn the document (the
// screen can stand still for seconds before that on a busy machine, and a
// window without its document holds less memory). After two minutes the
// run goes on; the windows that show their document are counted.
const showing = (desktop, name) => eventually(() => titles(desktop).some((t) => t.startsWith(`${name} - `)),
  { timeout: 120_000, what: `a window showing ${name}` }).catch(() => {
  console.log(`  (no window showed ${name} within two minutes; the windows: ${JSON.stringify(titles(desktop))})`);
});
// Gives the window showing `name` the focus, as a window manager does with
// a window that comes up (this X server has none, and a window shown from
// the spare would otherwise leave the focus where it was).
const focusOn = (desktop, name) => {
  const line = (spawnSync(INPUT_TOOL, ['windows'], { env: desktop.env, encoding: 'utf8' }).stdout || '')
    .split('\n').find((l) => l.split('\t').slice(2).join('\t').startsWith(`${name} - `));
  if (line) spawnSync(INPUT_TOOL, ['focus', line.split('\t')[0]], { env: desktop.env });
};

async function startups(tools, desktop, docs) {
  const kinds = [
    ['minimal', () => [tools.minimal]],
    ['minimalNoGl', () => [tools.minimal], { GDK_GL: 'disable', WEBKIT_DISABLE_DMABUF_RENDERER: '1' }],
    ...BUILDS.flatMap(([label, bin]) => [
      [`${label}home`, () => [bin]],
      [`${label}pdfLarge`, () => [bin, docs.large]],
      [`${label}pdfShort`, () => [bin, docs.short]],
    ]),
    ['evinceLarge', () => ['evince', docs.large]],
    ['evinceShort', () => ['evince', docs.short]],
  ];
  const times = Object.fromEntries(kinds.map(([k]) => [k, []]));
  // One start of each first: caches, fonts and the programs' own folders.
  for (let i = -1; i < RUNS; i++) {
    for (const [kind, argv, env] of kinds) {
      const t = watched(tools, desktop, argv(), { extraEnv: env });
      if (i >= 0) times[kind].push(t);
      await sleep(300);
    }
  }
  return times;
}

// A first window with a document, then a second launch with another copy,
// then eight more: the second window's time and the ten windows' memory
// (the spare window that the program keeps for the next document
// included). One window's memory comes from a start of its own without the
// spare, interleaved with those.
async function windows(tools, desktop, dir, short) {
  const copy = (i) => {
    const p = join(dir, `doc-${i}.pdf`);
    copyFileSync(short, p);
    return p;
  };
  const end = (pid) => {
    endTree(pid);
    try {
      process.kill(-pid, 'SIGKILL');
    } catch {}
  };
  const rows = Object.fromEntries(BUILDS.map(([label]) => [label, []]));
  for (let run = 0; run < RUNS; run++) for (const [label, bin] of BUILDS) {
    const alone = watched(tools, desktop, [bin, copy(0)], { keep: true, extraEnv: { ORVANTILE_NO_SPARE_WINDOW: '1' } });
    let one;
    try {
      await showing(desktop, 'doc-0.pdf');
      focusOn(desktop, 'doc-0.pdf');
      one = await settledMemory(alone.pid);
    } finally {
      end(alone.pid);
    }
    await sleep(500);
    const first = watched(tools, desktop, [bin, copy(0)], { keep: true });
    try {
      // A second document some seconds after the first: the spare window
      // is made a second after the first page reports, and takes as long
      // as a window's page to load.
      await showing(desktop, 'doc-0.pdf');
      focusOn(desktop, 'doc-0.pdf');
      await sleep(2000);
      const second = watched(tools, desktop, [bin, copy(1)]);
      await showing(desktop, 'doc-1.pdf');
      focusOn(desktop, 'doc-1.pdf');
      // Each launch once the one before shows its document, so that each
      // gets a window of its own rather than a tab in a starting one.
      for (let i = 2; i < 10; i++) {
        watched(tools, desktop, [bin, copy(i)]);
        await showing(desktop, `doc-${i}.pdf`);
        focusOn(desktop, `doc-${i}.pdf`);
      }
      const ten = await settledMemory(first.pid);
      ten.windows = titles(desktop).filter((t) => /^doc-\d+\.pdf - /.test(t)).length;
      rows[label].push({ first: first.shown, second: second.shown, one, ten });
    } finally {
      end(first.pid);
    }
    await sleep(500);
  }
  return rows;
}

// 50 launches at once, one document each, into a running program (driven
// by WebKitWebDriver, so that every window's page can be asked when its
// document was shown).
async function manyLaunches(dir, short) {
  const docs = [];
  for (let i = 0; i < LAUNCHES; i++) {
    const p = join(dir, `many-${i}.pdf`);
    copyFileSync(short, p);
    docs.push(p);
  }
  const app = await startApp({ cwd: dir });
  try {
    await app.waitFor(() => performance.getEntriesByName('orvantile:open-files').length > 0);
    const env = { ...process.env, ...app.env, ...app.desktopEnv() };
    const started = Date.now();
    const launches = docs.map((doc) => new Promise((ok) => {
      const child = spawn(BIN, [doc], { env, stdio: 'ignore' });
      child.on('exit', ok);
    }));
    await Promise.all(launches);
    // A window may open several of the documents, one after another (the
    // ones that arrived while it started): every window is asked again
    // until each document has been shown.
    const shownAt = new Map();
    const deadline = started + 120_000;
    while (shownAt.size < LAUNCHES && Date.now() < deadline) {
      for (const handle of await app.handles()) {
        await app.switchTo(handle);
        const shown = await app.execute(() => {
          const tabs = window.__orvantile ? window.__orvantile.W.tabs : [];
          // The n-th viewer handed over is the n-th tab's: a window opens its documents in turn.
          const marks = performance.getEntriesByName('orvantile:viewer-ready');
          return tabs.flatMap((t, i) => (marks[i] ? [{ path: t.path, at: performance.timeOrigin + marks[i].startTime }] : []));
        }).catch(() => []);
        for (const { path, at } of shown) if (!shownAt.has(path)) shownAt.set(path, at - started);
      }
      await sleep(200);
    }
    const root = app.group.pid;
    const procs = tree(root);
    const host = procs.find((p) => p.comm === 'orvantile');
    const memory = host ? memoryOf(host.pid) : { pss: 0, webProcesses: 0 };
    return {
      shown: shownAt.size, last: Math.max(...shownAt.values()), windows: (await app.handles()).length, memory,
    };
  } finally {
    await app.close();
  }
}

const dir = mkdtempSync(join(tmpdir(), 'orvantile-startup-bench-'));
let desktop;
try {
  ensureEvince();
  const tools = compile(dir);
  const large = largePdf(dir).path;
  const docs = { large, short: shortPdf(dir, large) };
  desktop = await startDesktop(dir);

  if (SECTIONS.includes('startup')) {
    const t = await startups(tools, desktop, docs);
    const med = (kind, key = 'settled') => median(t[kind].map((r) => r[key]));
    const minimal = med('minimal');
    const line = (label, kind) => console.log(`  ${label}: first change ${msText(med(kind, 'first'))}, shown ${msText(med(kind, 'shown'))}, settled ${msText(med(kind))} (settled, every run: ${t[kind].map((r) => r.settled).join(', ')} ms)`);
    console.log(`\nstart-up, screen read every 20 ms from the exec; settled: the last change before ${SETTLE_MS} ms still; shown: the last change but the scroll bar's; median of ${RUNS} interleaved starts`);
    line('minimal WebKitGTK program (one window, one web view, a small HTML string, CPU painting)', 'minimal');
    line('minimal program with GDK_GL=disable WEBKIT_DISABLE_DMABUF_RENDERER=1 (for comparison only)', 'minimalNoGl');
    line('evince, 532-page PDF', 'evinceLarge');
    line('evince, 2-page PDF', 'evinceShort');
    line('Orvantile, home page', 'home');
    line('Orvantile, 532-page PDF', 'pdfLarge');
    line('Orvantile, 2-page PDF', 'pdfShort');
    for (const [label] of BUILDS.slice(1)) {
      line(`${label}Orvantile (${BASE}), home page`, `${label}home`);
      line(`${label}Orvantile, 532-page PDF`, `${label}pdfLarge`);
      line(`${label}Orvantile, 2-page PDF`, `${label}pdfShort`);
    }
    // Each goal: ours, then the baseline's figure in the same run.
    const also = (figure) => BUILDS.slice(1).map(([label]) => `; ${label}${figure(label)}`).join('');
    const homeRatio = (label) => med(`${label}home`) / minimal;
    console.log(`  goal: home page settled within ${GOALS.home} x minimal: ratio ${homeRatio('').toFixed(2)}: ${verdict(homeRatio('') <= GOALS.home)}${also((l) => `ratio ${homeRatio(l).toFixed(2)}: ${verdict(homeRatio(l) <= GOALS.home)}`)}`);
    for (const [label, kind, peer] of [['532-page PDF', 'pdfLarge', 'evinceLarge'], ['2-page PDF', 'pdfShort', 'evinceShort']]) {
      const ratio = (l) => med(`${l}${kind}`, 'shown') / minimal;
      const toEvince = (l) => med(`${l}${kind}`, 'shown') / med(peer, 'shown');
      console.log(`  goal: ${label} to its first page shown within ${GOALS.pdf} x minimal settled: ratio ${ratio('').toFixed(2)}: ${verdict(ratio('') <= GOALS.pdf)}; ratio to evince (shown) ${toEvince('').toFixed(2)}${also((l) => `ratio ${ratio(l).toFixed(2)}: ${verdict(ratio(l) <= GOALS.pdf)}, to evince ${toEvince(l).toFixed(2)}`)}`);
    }
  }

  if (SECTIONS.includes('windows')) {
    const all = await windows(tools, desktop, dir, docs.short);
    const figures = Object.fromEntries(BUILDS.map(([label]) => {
      const w = all[label];
      return [label, {
        first: median(w.map((r) => r.first)), second: median(w.map((r) => r.second)),
        one: median(w.map((r) => r.one.pss)), ten: median(w.map((r) => r.ten.pss)),
        ownOne: median(w.map((r) => r.one.own)), ownTen: median(w.map((r) => r.ten.own)), w,
      }];
    }));
    console.log(`\nwindows, median of ${RUNS} (memory: proportional set size of the program and its WebKit processes)`);
    for (const [label] of BUILDS) {
      const { first, second, one, ten, w } = figures[label];
      const who = label ? `${label}(${BASE}) ` : '';
      console.log(`  ${who}first start-up with a 2-page PDF: shown ${msText(first)}; a second launch with another copy, its window shown: ${msText(second)}`);
      console.log(`  ${who}one window with one document, without the spare window: ${mibText(one)} (${w[0].one.webProcesses} web process); ten windows with a document each: ${mibText(ten)} (${w[0].ten.webProcesses} web processes, the spare's included; windows showing their document: ${w.map((r) => r.ten.windows).join(', ')})`);
    }
    const also = (figure) => BUILDS.slice(1).map(([label]) => `; ${label}${figure(figures[label])}`).join('');
    const secondText = (f) => `ratio ${(f.second / f.first).toFixed(2)}: ${verdict(f.second < GOALS.second * f.first)}`;
    const memoryText = (f) => `ratio ${(f.ten / f.one).toFixed(2)}: ${verdict(f.ten < GOALS.memory * f.one)}`;
    console.log(`  goal: second window under 1/3 of the first start-up: ${secondText(figures[''])}${also(secondText)}`);
    console.log(`  goal: ten windows under ${GOALS.memory} x the memory of one: ${memoryText(figures[''])}${also(memoryText)}`);
    // The proportional set size gives the program only its share of the
    // pages of WebKit's libraries that other programs map too, which on a
    // busy machine leaves mostly the anonymous part, whose ratio is larger.
    const ownText = (f) => `${mibText(f.ownOne)} and ${mibText(f.ownTen)}, ratio ${(f.ownTen / f.ownOne).toFixed(2)}: ${verdict(f.ownTen < GOALS.memory * f.ownOne)}`;
    console.log(`  the same goal with every page of a mapped file counted once at its full size, as if the program ran alone: ${ownText(figures[''])}${also(ownText)}`);
    for (const [label] of BUILDS) {
      const { w } = figures[label];
      const who = label ? `${label}(${BASE}) ` : '';
      const split = (key) => Object.keys(w[0][key].byKind).filter((k) => w[0][key].byKind[k].count > 0).map((k) => {
        const part = (field) => median(w.map((r) => r[key].byKind[k][field]));
        const each = k === 'web' ? `; each ${w[0][key].byKind[k].each.map(mibText).join(', ')}` : '';
        return `${k} ${mibText(part('pss'))} (anonymous ${mibText(part('anon'))}${each})`;
      }).join('; ');
      console.log(`  ${who}where it goes, one window: ${split('one')}`);
      console.log(`  ${who}where it goes, ten windows: ${split('ten')}`);
      const anonOne = median(w.map((r) => r.one.anon));
      const anonTen = median(w.map((r) => r.ten.anon));
      console.log(`  ${who}anonymous memory alone (shared libraries left out): one ${mibText(anonOne)}, ten ${mibText(anonTen)}, ratio ${(anonTen / anonOne).toFixed(2)}`);
    }
  }

  desktop.stop();
  desktop = null;
  if (SECTIONS.includes('launches')) {
    const many = await manyLaunches(dir, docs.short);
    console.log(`\n${LAUNCHES} launches at once into the running program, a 2-page PDF each`);
    console.log(`  ${many.shown} of ${LAUNCHES} documents shown, in ${many.windows} windows, ${many.memory.webProcesses} web processes, ${mibText(many.memory.pss)}`);
    console.log(`  goal: every document shown within ${GOALS.launches / 1000} s: the last after ${(many.last / 1000).toFixed(1)} s: ${verdict(many.shown === LAUNCHES && many.last <= GOALS.launches)}`);
  }
  console.log(`\nload average ${loadavg().map((x) => x.toFixed(1)).join(' ')} on ${cpus().length} CPUs (figures of a busy machine are not comparable)`);
} finally {
  desktop?.stop();
  rmSync(dir, { recursive: true, force: true });
}
