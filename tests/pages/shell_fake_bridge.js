// A stand-in for the host's bridge, installed only when the test page's
// address carries `desktop`. It keeps files in memory and answers the dialogs
// from queues that the test fills. Everything it is asked is logged.
//
//   __fake.files        Map path → Uint8Array (read_file / write_file)
//   __fake.openAnswers  answers of plugin:dialog|open, taken in order
//   __fake.saveAnswers  answers of plugin:dialog|save, taken in order (a
//                       Promise may stand in for an answer still to come)
//   __fake.writeDelay   ms each write_file waits before it answers
//   __fake.readGate     a Promise that read_file waits for before it answers
//                       (address parameter `readgate`: one from the start,
//                       opened by __fake.openReads())
//   __fake.writeGate    a Promise that write_file waits for before it answers
//   __fake.statGate     a Promise that stat_file waits for before it answers
//                       (address parameter `statgate`: one from the start,
//                       opened by __fake.openStats())
//   __fake.takeGate     a Promise that take_open_files waits for before it
//                       answers (address parameter `takegate`: one from the
//                       start, opened by __fake.openTake()); with the address
//                       parameter `takestamps` it answers {path, stamp} when
//                       asked for stamps, as the host does
//   __fake.writeFails   a text that write_file rejects with
//   __fake.ids          Map path → the file it names (another spelling of
//                       one file maps to the same value; default the path)
//   __fake.changeOnDisk(path, text)  another program writes the file
//   __fake.windowFiles  the paths this window last reported (set_window_files)
//   __fake.shownElsewhere  paths another window shows (show_open_file answers true)
//   __fake.log          [{cmd, args, headers}] of every invoke
//   __fake.emit(event, payload)  delivers a host event to the page

const query = new URLSearchParams(location.search);

if (query.has('desktop')) {
  const listeners = new Map();
  let nextId = 1;
  const fake = {
    files: new Map(),
    openAnswers: [],
    saveAnswers: [],
    writeDelay: 0,
    writeFails: null,
    launchFiles: query.getAll('file'),
    ids: new Map(),
    versions: new Map(),
    windowFiles: [],
    shownElsewhere: [],
    changeOnDisk(path, text) {
      fake.files.set(path, new TextEncoder().encode(text));
      fake.versions.set(path, (fake.versions.get(path) || 0) + 1);
    },
    log: [],
    titles: [],
    listening: (event) => [...listeners.values()].some((l) => l.event === event),
    emit(event, payload) {
      for (const [id, entry] of listeners) {
        if (entry.event === event) entry.handler({ event, id, payload });
      }
    },
  };
  if (query.has('readgate')) fake.readGate = new Promise((open) => { fake.openReads = open; });
  if (query.has('statgate')) fake.statGate = new Promise((open) => { fake.openStats = open; });
  if (query.has('takegate')) fake.takeGate = new Promise((open) => { fake.openTake = open; });
  for (const [path, text] of Object.entries(JSON.parse(query.get('files') || '{}'))) {
    fake.files.set(path, new TextEncoder().encode(text));
  }

  const stampOf = (path) => {
    const id = fake.ids.get(path) || path;
    if (!fake.files.has(id)) return null;
    return { file: id, version: String(fake.versions.get(id) || 0) };
  };

  const commands = {
    async take_open_files(args) {
      if (fake.takeGate) await fake.takeGate;
      const list = fake.launchFiles;
      fake.launchFiles = [];
      if (query.has('takestamps') && args && args.stamps) return list.map((path) => ({ path, stamp: stampOf(path) }));
      return list;
    },
    async read_file({ path }) {
      if (fake.readGate) await fake.readGate;
      const bytes = fake.files.get(path);
      if (!bytes) throw `無法讀取檔案：${path}: No such file or directory (os error 2)`;
      return new Uint8Array(bytes);
    },
    async write_file(body, headers) {
      if (fake.writeDelay) await new Promise((ok) => setTimeout(ok, fake.writeDelay));
      if (fake.writeGate) await fake.writeGate;
      if (fake.writeFails) throw fake.writeFails;
      const path = decodeURIComponent(headers['x-path']);
      fake.files.set(path, new Uint8Array(body));
      fake.versions.set(path, (fake.versions.get(path) || 0) + 1);
      (window.__trace ||= []).push(`write_file:${path}`);
      return null;
    },
    async stat_file({ path }) {
      if (fake.statGate) await fake.statGate;
      return stampOf(path);
    },
    set_window_files({ paths }) { fake.windowFiles = paths; return null; },
    show_open_file: ({ path }) => fake.shownElsewhere.includes(path),
    set_window_empty: () => null,
    print_window: () => { window.__printed = (window.__printed || 0) + 1; return null; },
    assoc_status: () => ({ supported: false, platform: 'linux', exts: [] }),
    'plugin:window|set_title': ({ value }) => { fake.titles.push(value); return null; },
    'plugin:window|destroy': () => { fake.destroyed = true; return null; },
    'plugin:dialog|open': () => (fake.openAnswers.length ? fake.openAnswers.shift() : null),
    'plugin:dialog|save': () => (fake.saveAnswers.length ? fake.saveAnswers.shift() : null),
  };

  window.__fake = fake;
  window.__ORVANTILE_BRIDGE__ = {
    async invoke(cmd, args, options = {}) {
      const headers = options.headers || {};
      fake.log.push({ cmd, args: args instanceof Uint8Array ? `<${args.length} bytes>` : args, headers });
      const run = commands[cmd];
      if (!run) throw `Command ${cmd} not allowed by ACL`;
      return run(args, headers);
    },
    async listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    async unlisten(event, id) {
      listeners.delete(id);
      return null;
    },
  };
}
