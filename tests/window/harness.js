// Drives the real program in a real window: `orvantile --automation …`
// under its own Xvfb display and D-Bus session bus, through WebKitWebDriver,
// with a small WebDriver client of our own (node's fetch; every request has
// a timeout).
//
// One program per test file (a second `orvantile FILE` in the same bus and
// display is handed over to it, as on a desktop):
//
//   import { test, before, after } from 'node:test';
//   import { startApp, eventually } from './harness.js';
//   let app;
//   before(async () => { app = await startApp({ cwd: someDir, args: ['a.pdf'] }); });
//   after(() => app?.close());
//   test('…', async () => {
//     const title = await app.execute(() => document.title);
//     const files = await app.invoke('take_open_files');            // {ok, value} or {ok: false, error}
//     await app.waitFor(() => document.querySelectorAll('.tab').length === 2);
//   });
//
// startApp({cwd, args, env, binary, user}): `args` follow `--automation` on the
// command line and are resolved against `cwd`; `env` adds to the program's
// environment; `user` (a uid) runs the program as that user, with setpriv,
// as the permission cases need (the tests run as root). By default the open and save dialogs never show (they answer
// from answerDialogs, else null); env {ORVANTILE_TEST_DIALOG_ANSWERS: ''}
// brings the real GTK dialogs back (see typeIntoDialog). What it gives:
// - execute(fn, ...args): runs fn(...args) in the current window's page and
//   answers its (awaited) JSON-able result; executeAsync(fn, ...args) gives
//   fn a `done` callback as its last argument. Strings are taken as script
//   bodies ("return …").
// - invoke(cmd, args = {}, options): calls the host through the page's
//   bridge; byte answers come back as a node Buffer, and a byte body can be
//   passed as {bytes: base64}. Answers {ok: true, value} or {ok: false, error}.
// - waitFor(fn, {timeout}): polls fn in the page until it answers a truthy
//   value, and answers that value.
// - find(css) / findAll(css) / text(element) / click(element): elements.
// - handles(), handle(), switchTo(handle), waitForNewHandle(known),
//   newWindow(): windows (the hand-over's and open_new_window's included).
// - windowRect() / setWindowRect({width, height}), screenshot() (PNG Buffer).
// - launchAgain(args, {cwd, env}): starts a second `orvantile …` in the same
//   display and bus (it hands its files over and exits); answers its exit
//   and what it wrote.
// - documents(): {tabs, failed}: the paths of the page's open tabs, and
//   the names of documents it could not open.
// - dragFiles('drop' | 'leave', {x, y}, files): drags files from another
//   window onto a screen point with the mouse (XTest), as a user would;
//   typeKeys(text): types on the keyboard ("\\n" is Return);
//   typeIntoDialog(text, after): waits for a dialog to come up, then
//   types into it.
// - closeWindow(): asks the current window to close, through the same
//   path as its close button (the page may keep it open);
//   nativeWindows(), nativeWindow(), nativeTitle(): the program's windows
//   as the X server shows them (id, geometry, title).
// - answerDialogs(...answers): the next open/save dialogs answer these
//   (a path, a list of paths or null for cancel) instead of showing; this
//   is the host's test setting ORVANTILE_TEST_DIALOG_ANSWERS.
// - openedExternally(): addresses the program handed to the desktop's
//   default handler (a recorder stands in for the browser and mail program).
// - eventually(probe, {timeout}) (exported): polls a node-side probe.
// - tmp: a folder of this program's own (its XDG folders live there too);
//   log(): what the program and the driver wrote; close(): ends everything.
//
// startDesktop() gives a display and a bus without the driver, where the
// program starts as a user starts it (see its comment).
//
// ORVANTILE_BIN names the executable (default build/src/main/orvantile).
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, appendFileSync, existsSync, readdirSync, rmSync, chmodSync, chownSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';

export const ROOT = process.env.ORVANTILE_ROOT || resolve(import.meta.dirname, '../..');
export const BIN = process.env.ORVANTILE_BIN || join(ROOT, 'build/src/main/orvantile');
export const DIST = process.env.ORVANTILE_DIST || join(ROOT, 'dist');
// The keyboard and mouse tool is built beside the program (<build>/tests/window).
export const INPUT_TOOL = process.env.ORVANTILE_INPUT_TOOL || join(dirname(BIN), '../../tests/window/orv_desktop_input');

const COMMAND_TIMEOUT = 120_000;
const START_TIMEOUT = 90_000;

function freePort() {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.unref();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
  });
}

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

/** Polls `probe` (in node) until it answers a truthy value; answers it. */
export function eventually(probe, { timeout = 30_000, what = 'a condition' } = {}) {
  return until(what, timeout, probe);
}

async function until(what, timeout, probe) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// A page-side helper turning answers into something WebDriver can carry.
const INVOKE_IN_PAGE = `
  const [cmd, args, options] = arguments;
  const b64 = (bytes) => { let s = ''; for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000)); return btoa(s); };
  const unb64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  const body = args && typeof args === 'object' && typeof args.bytes === 'string' && Object.keys(args).length === 1 ? unb64(args.bytes) : args;
  return window.__ORVANTILE_BRIDGE__.invoke(cmd, body, options).then(
    (value) => value instanceof Uint8Array ? { ok: true, bytes: b64(value) } : { ok: true, value },
    (error) => ({ ok: false, error }));
`;

function scriptOf(fn) {
  return typeof fn === 'function' ? `return (${fn}).apply(null, arguments);` : fn;
}

class App {
  constructor({ port, group, tmp, envFile, answersFile, openedFile, logs }) {
    Object.assign(this, { port, group, tmp, envFile, answersFile, openedFile, logs });
    this.base = `http://127.0.0.1:${port}`;
    this.session = null;
    this.others = new Set();
    this.xWindows = new Map();  // WebDriver handle -> X window id
  }

  log() {
    return this.logs.join('');
  }

  async request(method, path, body, timeout = COMMAND_TIMEOUT) {
    const res = await fetch(this.base + path, {
      method,
      headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeout),
    });
    const data = await res.json().catch(() => ({}));
    const value = data.value;
    if (!res.ok) {
      throw new Error(`WebDriver ${method} ${path}: ${value ? `${value.error}: ${value.message}` : res.status}`);
    }
    return value;
  }

  cmd(method, path = '', body, timeout) {
    return this.request(method, `/session/${this.session}${path}`, body, timeout);
  }

  execute(fn, ...args) {
    return this.cmd('POST', '/execute/sync', { script: scriptOf(fn), args });
  }

  executeAsync(fn, ...args) {
    return this.cmd('POST', '/execute/async', { script: scriptOf(fn), args });
  }

  async invoke(cmd, args = {}, options = {}) {
    const answer = await this.execute(INVOKE_IN_PAGE, cmd, args, options);
    if (answer && answer.ok && 'bytes' in answer) return { ok: true, value: Buffer.from(answer.bytes, 'base64') };
    return answer;
  }

  async waitFor(fn, { timeout = 30_000, args = [] } = {}) {
    return until(`the page: ${String(fn).slice(0, 120)}`, timeout, () => this.execute(fn, ...args));
  }

  find(css) {
    return this.cmd('POST', '/element', { using: 'css selector', value: css });
  }

  findAll(css) {
    return this.cmd('POST', '/elements', { using: 'css selector', value: css });
  }

  static id(element) {
    return element['element-6066-11e4-a52e-4f735466cecf'];
  }

  text(element) {
    return this.cmd('GET', `/element/${App.id(element)}/text`);
  }

  click(element) {
    return this.cmd('POST', `/element/${App.id(element)}/click`, {});
  }

  handles() {
    return this.cmd('GET', '/window/handles');
  }

  handle() {
    return this.cmd('GET', '/window');
  }

  switchTo(handle) {
    return this.cmd('POST', '/window', { handle });
  }

  /** Asks the driver for a new window (the program opens one); its handle. */
  async newWindow() {
    return (await this.cmd('POST', '/window/new', { type: 'window' })).handle;
  }

  async waitForNewHandle(known, timeout = 30_000) {
    return until('a new window', timeout, async () => (await this.handles()).find((h) => !known.includes(h)));
  }

  windowRect() {
    return this.cmd('GET', '/window/rect');
  }

  setWindowRect(rect) {
    return this.cmd('POST', '/window/rect', rect);
  }

  async screenshot() {
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
  }

  /**
   * The documents the current window's page shows: the paths of its tabs
   * (the page's automation hook `__orvantile.W`), and the names of
   * documents whose opening failed (the "無法開啟「…」" dialog). When the page's
   * shell changes how it shows them, this is the one place to follow it.
   */
  documents() {
    return this.execute(() => {
      const w = window.__orvantile && window.__orvantile.W;
      const tabs = w ? w.tabs.map((t) => t.path) : [];
      const modals = document.getElementById('modal-root');
      const failed = [...((modals && modals.textContent) || '').matchAll(/無法開啟「([^」]*)」/g)].map((m) => m[1]);
      return { tabs, failed };
    });
  }

  /** The shown top-level windows (not dialogs), as the X server has them: [{id, x, y, width, height, title}]. */
  async nativeWindows() {
    const run = await this.runOnDesktop(INPUT_TOOL, ['windows']);
    if (run.code !== 0) throw new Error(`listing windows: ${run.output}`);
    return run.output.split('\n').filter(Boolean).map((line) => {
      const [id, box, ...title] = line.split('\t');
      const [x, y, width, height] = box.split(' ').map(Number);
      return { id, x, y, width, height, title: title.join('\t') };
    });
  }

  /**
   * The X window of the current WebDriver window. With one program window
   * it is that one; with several, the page marks its window's title for a
   * moment (and puts it back) to tell which it is.
   */
  async nativeWindow() {
    const handle = await this.handle();
    const windows = await this.nativeWindows();
    const known = this.xWindows.get(handle);
    if (known) return windows.find((w) => w.id === known) || null;
    const others = new Set([...this.xWindows].filter(([h]) => h !== handle).map(([, id]) => id));
    const candidates = windows.filter((w) => !others.has(w.id));
    let mine = candidates.length === 1 ? candidates[0] : null;
    if (!mine) {
      const marker = `orvantile-window-${Date.now()}-${Math.random()}`;
      await this.invoke('plugin:window|set_title', { value: marker });
      const marked = await until('the marked window', 10_000, async () => (await this.nativeWindows()).find((w) => w.title === marker));
      mine = windows.find((w) => w.id === marked.id) || marked;
      await this.invoke('plugin:window|set_title', { value: mine.title });
    }
    this.xWindows.set(handle, mine.id);
    return mine;
  }

  /** The current window's title as the desktop shows it. */
  async nativeTitle() {
    return (await this.nativeWindow())?.title ?? null;
  }

  /** Asks the current window to close, as its close button does (the page may keep it open). */
  async closeWindow() {
    const mine = await this.nativeWindow();
    if (!mine) throw new Error('the current window is not shown');
    return this.closeNativeWindow(mine.id);
  }

  async closeNativeWindow(id) {
    const run = await this.runOnDesktop(INPUT_TOOL, ['close', String(id)]);
    if (run.code !== 0) throw new Error(`closing window ${id}: ${run.output}`);
  }

  answerDialogs(...answers) {
    for (const a of answers) appendFileSync(this.answersFile, JSON.stringify(a) + '\n');
  }

  openedExternally() {
    return existsSync(this.openedFile) ? readFileSync(this.openedFile, 'utf8').split('\n').filter(Boolean) : [];
  }

  /** The display, X authority and bus of this program, for other programs. */
  desktopEnv() {
    const [DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS] = readFileSync(this.envFile, 'utf8').split('\n');
    return { DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS };
  }

  launchAgain(args, options) {
    return this.runOnDesktop(BIN, args, options);
  }

  /**
   * Drags files from a window of the drag tool onto the screen point {x, y}
   * with the mouse, and drops them there ('drop') or takes them back
   * ('leave'). Answers once the drag has ended.
   */
  dragFiles(mode, { x, y }, files) {
    return this.runOnDesktop(INPUT_TOOL, [mode, String(Math.round(x)), String(Math.round(y)), ...files]);
  }

  /** Types text on the keyboard, into what has the focus ("\\n" is Return, "\\e" Escape). */
  typeKeys(text) {
    return this.runOnDesktop(INPUT_TOOL, ['type', text]);
  }

  /**
   * Waits until a dialog is up (another one than `after`,
   * a dialog answered before), then types text into it. Answers the run
   * with `dialog`, the dialog's window id.
   */
  async typeIntoDialog(text, after = null) {
    const run = await this.runOnDesktop(INPUT_TOOL, after ? ['dialog', String(after), text] : ['dialog', text]);
    return { ...run, dialog: Number(run.output.split('\n')[0]) || null };
  }

  runOnDesktop(program, args, { cwd = this.cwd, timeout = 30_000, env = {} } = {}) {
    const child = spawn(program, args, {
      cwd,
      env: { ...process.env, ...this.env, ...this.desktopEnv(), ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.others.add(child);
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    return new Promise((ok, fail) => {
      const timer = setTimeout(() => {
        child.kill('SIGKILL');
        fail(new Error(`${program} did not end within ${timeout} ms: ${out}`));
      }, timeout);
      child.on('exit', (code, signal) => {
        clearTimeout(timer);
        this.others.delete(child);
        ok({ code, signal, output: out });
      });
    });
  }

  async close() {
    if (this.session) {
      await this.request('DELETE', `/session/${this.session}`, undefined, 10_000).catch(() => {});
      this.session = null;
    }
    for (const child of this.others) child.kill('SIGKILL');
    await killGroup(this.group);
    try {
      rmSync(this.tmp, { recursive: true, force: true });
    } catch {}
  }
}

async function killGroup(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((ok) => child.once('exit', ok));
  try {
    process.kill(-child.pid, 'SIGTERM');
  } catch {
    return;
  }
  const timer = setTimeout(() => {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {}
  }, 3000);
  await gone;
  clearTimeout(timer);
  try {
    process.kill(-child.pid, 'SIGKILL');  // whatever of the group is left
  } catch {}
}

// A session bus of its own that starts no services: the hand-over needs
// only name ownership, and portals or accessibility daemons would outlive
// the test.
function writeBusConfig(tmp, anyUser) {
  const file = join(tmp, 'session-bus.conf');
  writeFileSync(file, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=${tmp}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">${anyUser ? '\n    <allow user="*"/>' : ''}
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  return file;
}

// A stand-in for the desktop's browser and mail program: records addresses.
function installLinkRecorder(tmp) {
  const recorder = join(tmp, 'record-uri');
  const opened = join(tmp, 'opened-uris.txt');
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(recorder, 0o755);
  const apps = join(tmp, 'xdg-data/applications');
  mkdirSync(apps, { recursive: true });
  const schemes = ['http', 'https', 'mailto'].map((s) => `x-scheme-handler/${s}`);
  writeFileSync(join(apps, 'orvantile-test-links.desktop'),
    `[Desktop Entry]\nType=Application\nName=Link recorder\nExec=${recorder} %u\nMimeType=${schemes.join(';')};\nNoDisplay=true\n`);
  const config = join(tmp, 'xdg-config');
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, 'mimeapps.list'),
    `[Default Applications]\n${schemes.map((s) => `${s}=orvantile-test-links.desktop`).join('\n')}\n`);
  return opened;
}

/**
 * Starts `orvantile --automation ...args` in `cwd` and a WebDriver session
 * on its first window; answers once the page has its bridge.
 * `binary` replaces the program the driver starts (a wrapper, for example).
 * @param {{cwd?: string, args?: string[], env?: Record<string,string>, binary?: string}} [options]
 */
export async function startApp({ cwd = ROOT, args = [], env = {}, binary = BIN, user = null } = {}) {
  if (!existsSync(binary)) throw new Error(`no program at ${binary} (build it, or set ORVANTILE_BIN)`);
  const tmp = mkdtempSync(join(tmpdir(), 'orvantile-window-'));
  if (user != null) {
    // Its folders are the user's; the display and the bus take anybody.
    chmodSync(tmp, 0o755);
    for (const sub of ['home', 'xdg-data', 'xdg-config', 'xdg-cache']) {
      mkdirSync(join(tmp, sub), { recursive: true });
      chownSync(join(tmp, sub), user, user);
    }
    const wrapper = join(tmp, 'as-user');
    writeFileSync(wrapper, `#!/bin/sh\nexec setpriv --reuid=${user} --regid=${user} --clear-groups -- '${binary}' "$@"\n`);
    chmodSync(wrapper, 0o755);
    binary = wrapper;
    env = { HOME: join(tmp, 'home'), ...env };
  }
  const envFile = join(tmp, 'desktop-env');
  const answersFile = join(tmp, 'dialog-answers.jsonl');
  writeFileSync(answersFile, '');
  const openedFile = installLinkRecorder(tmp);
  const port = await freePort();
  const appEnv = {
    XDG_DATA_HOME: join(tmp, 'xdg-data'),
    XDG_CONFIG_HOME: join(tmp, 'xdg-config'),
    XDG_CACHE_HOME: join(tmp, 'xdg-cache'),
    ORVANTILE_TEST_DIALOG_ANSWERS: answersFile,
    NO_AT_BRIDGE: '1',
    ...env,
  };
  const logs = [];
  const busConfig = writeBusConfig(tmp, user != null);
  const server = `${user != null ? '-ac ' : ''}-screen 0 1920x1200x24 -nolisten tcp`;
  const group = spawn('dbus-run-session', [`--config-file=${busConfig}`, '--', 'xvfb-run', '-a', '-s', server,
    'sh', '-c', 'printf "%s\\n%s\\n%s\\n" "$DISPLAY" "$XAUTHORITY" "$DBUS_SESSION_BUS_ADDRESS" > "$0"; exec WebKitWebDriver --host=127.0.0.1 --port="$1"',
    envFile, String(port)], {
    cwd,
    env: { ...process.env, ...appEnv },
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  group.stdout.on('data', (d) => logs.push(String(d)));
  group.stderr.on('data', (d) => logs.push(String(d)));
  const app = new App({ port, group, tmp, envFile, answersFile, openedFile, logs });
  app.cwd = cwd;
  app.env = appEnv;
  try {
    await until('WebKitWebDriver', START_TIMEOUT, async () => (await app.request('GET', '/status', undefined, 2000)).ready);
    const created = await app.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          browserName: 'Orvantile',
          'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
        },
      },
    }, START_TIMEOUT);
    app.session = created.sessionId;
    await app.cmd('POST', '/timeouts', { script: COMMAND_TIMEOUT - 5000 });
    await app.waitFor(() => document.readyState === 'complete' && !!window.__ORVANTILE_BRIDGE__, { timeout: START_TIMEOUT });
  } catch (e) {
    const log = app.log();
    await app.close();
    e.message += `\n--- program and driver output ---\n${log}`;
    throw e;
  }
  return app;
}

/**
 * A display and a session bus without the driver, for what a program does
 * as the user starts it (without `--automation`). Answers {tmp, env,
 * run(args, {cwd, timeout}) (a launch that is expected to end: its exit),
 * start(args, {cwd, extraEnv}) (a launch that stays: its child process), windows()
 * (the mapped windows with a title, as nativeWindows), closeWindow(id),
 * processes(name) (how many processes below the desktop's group have a name
 * starting with `name`), close()}.
 */
export async function startDesktop() {
  const tmp = mkdtempSync(join(tmpdir(), 'orvantile-desktop-'));
  const envFile = join(tmp, 'desktop-env');
  const busConfig = writeBusConfig(tmp, false);
  const group = spawn('dbus-run-session', [`--config-file=${busConfig}`, '--', 'xvfb-run', '-a', '-s', '-screen 0 1920x1200x24 -nolisten tcp',
    'sh', '-c', 'printf "%s\\n%s\\n%s\\n" "$DISPLAY" "$XAUTHORITY" "$DBUS_SESSION_BUS_ADDRESS" > "$0"; exec sleep infinity', envFile],
  { detached: true, stdio: 'ignore' });
  const lines = await until('Xvfb and the session bus', START_TIMEOUT, () => {
    try {
      const l = readFileSync(envFile, 'utf8').split('\n');
      return l.length >= 3 && l[2] ? l : null;
    } catch {
      return null;
    }
  });
  const [DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS] = lines;
  const env = {
    ...process.env, DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS, NO_AT_BRIDGE: '1',
    XDG_DATA_HOME: join(tmp, 'xdg-data'), XDG_CONFIG_HOME: join(tmp, 'xdg-config'), XDG_CACHE_HOME: join(tmp, 'xdg-cache'),
  };
  const children = new Set();
  const output = (child) => {
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    return () => out;
  };
  const exited = (child, getOut, timeout, what) => new Promise((ok, fail) => {
    const timer = setTimeout(() => fail(new Error(`${what} did not end within ${timeout} ms: ${getOut()}`)), timeout);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      children.delete(child);
      ok({ code, signal, output: getOut() });
    });
  });
  const desktop = {
    tmp,
    env,
    start(args, { cwd = tmp, program = BIN, extraEnv = {} } = {}) {
      const child = spawn(program, args, { cwd, env: { ...env, ...extraEnv }, stdio: ['ignore', 'pipe', 'pipe'] });
      children.add(child);
      const getOut = output(child);
      child.ended = exited(child, getOut, 24 * 3600_000, program);
      return child;
    },
    run(args, { cwd = tmp, timeout = 30_000, program = BIN } = {}) {
      const child = spawn(program, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
      children.add(child);
      return exited(child, output(child), timeout, `${program} ${args.join(' ')}`);
    },
    async windows() {
      const r = await desktop.run(['windows'], { program: INPUT_TOOL });
      if (r.code !== 0) throw new Error(`listing windows: ${r.output}`);
      return r.output.split('\n').filter(Boolean).map((line) => {
        const [id, , ...title] = line.split('\t');
        return { id, title: title.join('\t') };
      });
    },
    async closeWindow(id) {
      const r = await desktop.run(['close', String(id)], { program: INPUT_TOOL });
      if (r.code !== 0) throw new Error(`closing window ${id}: ${r.output}`);
    },
    processes(root, name) {
      const parent = new Map();
      const names = new Map();
      for (const entry of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
        try {
          const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
          const close = stat.lastIndexOf(')');
          names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
          parent.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]));
        } catch {
          // ended meanwhile
        }
      }
      const below = (pid) => {
        for (let p = parent.get(pid); p; p = parent.get(p)) if (p === root) return true;
        return false;
      };
      return [...names].filter(([pid, n]) => n.startsWith(name) && below(pid)).length;
    },
    async close() {
      for (const child of children) {
        try {
          child.kill('SIGKILL');
        } catch {}
      }
      await killGroup(group);
      rmSync(tmp, { recursive: true, force: true });
    },
  };
  return desktop;
}
