// The native bridge's wrappers and the UI kit on a bare page, for tests.
// With `?desktop` a recording stand-in of the host's bridge is installed
// before the wrappers load; `__host` steers it:
//   __host.calls               [{cmd, args, headers}] of every invoke (bytes as arrays)
//   __host.answers[cmd]        value to answer, or a function (args) => value
//   __host.failures[cmd]       a text to reject with (the host rejects with texts)
//   __host.emit(event, payload) delivers an event as the host does
import '../../web/src/styles/app.css';

const query = new URLSearchParams(location.search);
if (query.has('desktop')) {
  const listeners = new Map();
  let nextId = 1;
  const host = {
    calls: [],
    answers: {},
    failures: {},
    emit(event, payload) {
      for (const [id, l] of listeners) if (l.event === event) l.handler({ event, id, payload });
    },
    listening: (event) => [...listeners.values()].filter((l) => l.event === event).length,
  };
  window.__host = host;
  window.__ORVANTILE_BRIDGE__ = {
    async invoke(cmd, args, options = {}) {
      const bytes = args instanceof Uint8Array;
      host.calls.push({ cmd, args: bytes ? Array.from(args) : args, bytes, headers: options.headers || {} });
      if (Object.hasOwn(host.failures, cmd)) throw host.failures[cmd];
      const a = host.answers[cmd];
      return typeof a === 'function' ? a(args) : a ?? null;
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

const printed = [];
window.print = () => printed.push(Date.now());
window.__printed = printed;

window.__native = await import('../../web/src/shell/native.js');
window.__kit = await import('../../web/src/shell/kit.js');
window.__ready = true;
