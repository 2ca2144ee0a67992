// Injected by the host at document start into the top frame of our own
// pages only: the page's one road to the native host. The host reads this
// file at build time and fills in the channel key of the running process.
(() => {
  'use strict';
  if (window.top !== window || location.origin !== 'orvantile://localhost') return;

  const KEY = '@CHANNEL_KEY@';
  const CHANNEL = 'orvantile://localhost/__ipc/';
  const handlers = new Map(); // event name -> Map(listener id -> handler)

  // With the host's web process extension, large bodies travel as one
  // message each way instead of in the channel's small pieces.
  const sendBytes = typeof window.__orvantile_send_bytes === 'function' ? window.__orvantile_send_bytes : null;
  delete window.__orvantile_send_bytes;
  const LARGE = 512 * 1024;
  const BYTES_BY_MESSAGE = 'application/x-orvantile-bytes';
  const arrived = new Map(); // id -> bytes the host sent ahead of their answer
  const awaited = new Map(); // id -> resolve of an answer that names bytes not yet here
  let nextUpload = 1;

  function receiveBytes(id, bytes) {
    const resolve = awaited.get(id);
    if (resolve) {
      awaited.delete(id);
      resolve(bytes);
    } else {
      arrived.set(id, bytes);
    }
  }

  function takeBytes(id) {
    const bytes = arrived.get(id);
    if (bytes) {
      arrived.delete(id);
      return Promise.resolve(bytes);
    }
    return new Promise((resolve) => awaited.set(id, resolve));
  }

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  async function invoke(cmd, args = {}, options = {}) {
    const headers = new Headers((options && options.headers) || undefined);
    let body;
    if (isBytes(args)) {
      body = args;
      headers.set('Content-Type', 'application/octet-stream');
      if (sendBytes && args.byteLength >= LARGE) {
        const view = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        const id = nextUpload++;
        sendBytes(id, view);
        headers.set('X-Orvantile-Body', String(id));
        body = null;
      }
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers.set('Content-Type', 'application/json');
    }
    headers.set('X-Orvantile-Key', KEY);
    if (sendBytes) headers.set('X-Orvantile-Large', '1');
    const response = await fetch(CHANNEL + encodeURIComponent(String(cmd)), {
      method: 'POST',
      body,
      headers,
      cache: 'no-store',
    });
    const type = response.headers.get('Content-Type') || '';
    if (response.status === 200) {
      if (type.startsWith(BYTES_BY_MESSAGE)) return takeBytes(await response.json());
      if (type.startsWith('application/octet-stream')) return new Uint8Array(await response.arrayBuffer());
      return response.json();
    }
    // Failures reject with the host's text itself, not an Error.
    const text = await response.text();
    let reason;
    try {
      reason = JSON.parse(text);
    } catch {
      reason = text;
    }
    throw reason;
  }

  async function listen(event, handler) {
    const id = await invoke('plugin:event|listen', { event });
    let forEvent = handlers.get(event);
    if (!forEvent) handlers.set(event, (forEvent = new Map()));
    forEvent.set(id, handler);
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

  // Called by the host to deliver an event to this window.
  function deliver(event, payload) {
    const forEvent = handlers.get(event);
    if (!forEvent) return;
    for (const [id, handler] of [...forEvent]) {
      try {
        const result = handler({ event, id, payload });
        if (result && typeof result.catch === 'function') result.catch((e) => console.error(e));
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, '__ORVANTILE_BRIDGE__', {
    value: Object.freeze({ invoke, listen, unlisten, __emit: deliver, __bytes: receiveBytes }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
