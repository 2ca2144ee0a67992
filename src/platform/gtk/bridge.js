// Injected by the host at document start into the top frame of our own
// pages only: the page's one road to the native host. The host reads this
// file at build time and fills in the channel key of the running process.
(() => {
  'use strict';
  if (window.top !== window || location.origin !== 'orvantile://localhost') return;

  const KEY = '@CHANNEL_KEY@';
  const CHANNEL = 'orvantile://localhost/__ipc/';
  const handlers = new Map(); // event name -> Map(listener id -> handler)
  // Events that came before any listener of their name, kept for the first
  // one: a document handed to a window whose page is still starting would
  // be lost otherwise. A few of each, for names no page listens to.
  const early = new Map(); // event name -> payloads
  const EARLY_MAX = 64;
  const listened = new Set(); // names that have had a listener

  // The page's own scripts run after this one and may replace any global
  // or prototype method. The key leaves only through the originals taken
  // here, in objects without a prototype (whose missing members no getter
  // on Object.prototype can answer), so no wrapper ever sees it.
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const originalFetch = window.fetch.bind(window);
  const createObject = Object.create;
  const ownKeys = Object.keys;
  const toJson = JSON.stringify;
  const fromJson = JSON.parse;
  const encodeName = encodeURIComponent;
  const toText = String;
  const headerOf = uncurry(Headers.prototype.get);
  const forEachHeader = uncurry(Headers.prototype.forEach);
  const responseJson = uncurry(Response.prototype.json);
  const responseText = uncurry(Response.prototype.text);
  const responseBytes = uncurry(Response.prototype.arrayBuffer);
  const statusOf = uncurry(Object.getOwnPropertyDescriptor(Response.prototype, 'status').get);
  const headersOf = uncurry(Object.getOwnPropertyDescriptor(Response.prototype, 'headers').get);
  const startsWith = uncurry(String.prototype.startsWith);
  const lowerCase = uncurry(String.prototype.toLowerCase);
  const isView = ArrayBuffer.isView;
  const OurPromise = Promise;
  const thenOf = uncurry(Promise.prototype.then);
  const mapGet = uncurry(Map.prototype.get);
  const mapSet = uncurry(Map.prototype.set);
  const mapDelete = uncurry(Map.prototype.delete);
  const mapHas = uncurry(Map.prototype.has);
  const NewUint8Array = Uint8Array;
  const OurArrayBuffer = ArrayBuffer;
  // Headers of the channel itself: the page cannot set them.
  const RESERVED = 'x-orvantile-';

  // With the host's web process extension, large bodies travel as one
  // message each way instead of in the channel's small pieces.
  const sendBytes = typeof window.__orvantile_send_bytes === 'function' ? window.__orvantile_send_bytes : null;
  delete window.__orvantile_send_bytes;
  const LARGE = 512 * 1024;
  const BYTES_BY_MESSAGE = 'application/x-orvantile-bytes';
  const arrived = new Map(); // id -> bytes the host sent ahead of their answer (null: lost on the way)
  const awaited = new Map(); // id -> settle(bytes) of an answer that names bytes not yet here
  let nextUpload = 1;

  const LOST = 'the answer could not be read';

  function receiveBytes(id, bytes) {
    const settle = mapGet(awaited, id);
    if (settle) {
      mapDelete(awaited, id);
      settle(bytes);
    } else {
      mapSet(arrived, id, bytes);
    }
  }

  function takeBytes(id) {
    return new OurPromise((resolve, reject) => {
      const settle = (bytes) => (bytes instanceof NewUint8Array ? resolve(bytes) : reject(LOST));
      if (mapHas(arrived, id)) {
        const bytes = mapGet(arrived, id);
        mapDelete(arrived, id);
        settle(bytes);
      } else {
        mapSet(awaited, id, settle);
      }
    });
  }

  function isBytes(value) {
    return value instanceof OurArrayBuffer || isView(value);
  }

  // The caller's extra headers (a Headers object or a plain one), less ours.
  function requestHeaders(extra) {
    const headers = createObject(null);
    const add = (value, name) => {
      name = toText(name);
      if (!startsWith(lowerCase(name), RESERVED)) headers[name] = toText(value);
    };
    if (extra instanceof Headers) {
      forEachHeader(extra, add);
    } else if (extra && typeof extra === 'object') {
      for (const name of ownKeys(extra)) add(extra[name], name);
    }
    return headers;
  }

  function invoke(cmd, args = {}, options = {}) {
    return new OurPromise((resolve, reject) => {
      const headers = requestHeaders(options && options.headers);
      let body;
      if (isBytes(args)) {
        body = args;
        headers['Content-Type'] = 'application/octet-stream';
        if (sendBytes && args.byteLength >= LARGE) {
          const view = args instanceof OurArrayBuffer ? new NewUint8Array(args) : new NewUint8Array(args.buffer, args.byteOffset, args.byteLength);
          const id = nextUpload++;
          sendBytes(id, view);
          headers['X-Orvantile-Body'] = toText(id);
          body = null;
        }
      } else {
        body = toJson(args === undefined ? {} : args);
        headers['Content-Type'] = 'application/json';
      }
      headers['X-Orvantile-Key'] = KEY;
      if (sendBytes) headers['X-Orvantile-Large'] = '1';
      const init = createObject(null);
      init.method = 'POST';
      init.body = body;
      init.headers = headers;
      init.cache = 'no-store';
      thenOf(originalFetch(CHANNEL + encodeName(toText(cmd)), init), (response) => {
        const type = headerOf(headersOf(response), 'Content-Type') || '';
        if (statusOf(response) === 200) {
          if (startsWith(type, BYTES_BY_MESSAGE)) return thenOf(responseJson(response), (id) => thenOf(takeBytes(id), resolve, reject), reject);
          if (startsWith(type, 'application/octet-stream')) {
            return thenOf(responseBytes(response), (buffer) => resolve(new NewUint8Array(buffer)), reject);
          }
          return thenOf(responseJson(response), resolve, reject);
        }
        // Failures reject with the host's text itself, not an Error.
        return thenOf(responseText(response), (text) => {
          try {
            reject(fromJson(text));
          } catch {
            reject(text);
          }
        }, reject);
      }, reject);
    });
  }

  async function listen(event, handler) {
    const id = await invoke('plugin:event|listen', { event });
    let forEvent = handlers.get(event);
    if (!forEvent) handlers.set(event, (forEvent = new Map()));
    forEvent.set(id, handler);
    listened.add(event);
    const kept = early.get(event);
    if (kept) {
      early.delete(event);
      for (const payload of kept) call(handler, event, id, payload);
    }
    return id;
  }

  async function unlisten(event, id) {
    const forEvent = handlers.get(event);
    if (forEvent) {
      forEvent.delete(id);
      if (!forEvent.size) handlers.delete(event);
    }
    await invoke('plugin:event|unlisten', { event, id });
  }

  function call(handler, event, id, payload) {
    try {
      const result = handler({ event, id, payload });
      if (result && typeof result.catch === 'function') result.catch((e) => console.error(e));
    } catch (e) {
      console.error(e);
    }
  }

  // Called by the host to deliver an event to this window.
  function deliver(event, payload) {
    const forEvent = handlers.get(event);
    if (!forEvent) {
      if (listened.has(event)) return;
      let kept = early.get(event);
      if (!kept) early.set(event, (kept = []));
      if (kept.length < EARLY_MAX) kept.push(payload);
      return;
    }
    for (const [id, handler] of [...forEvent]) call(handler, event, id, payload);
  }

  Object.defineProperty(window, '__ORVANTILE_BRIDGE__', {
    value: Object.freeze({ invoke, listen, unlisten, __emit: deliver, __bytes: receiveBytes }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
