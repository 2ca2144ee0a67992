// Injected by the host at document start into the top frame of our own
// pages only: the page's one road to the native host. The host reads this
// file at build time and fills in the channel key of the running process.
(() => {
  'use strict';
  if (window.top !== window || location.origin !== 'orvantile://localhost') return;

  const KEY = '@CHANNEL_KEY@';
  const CHANNEL = 'orvantile://localhost/__ipc/';
  const handlers = new Map(); // event name -> Map(listener id -> handler)

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  async function invoke(cmd, args = {}, options = {}) {
    const headers = new Headers((options && options.headers) || undefined);
    let body;
    if (isBytes(args)) {
      body = args;
      headers.set('Content-Type', 'application/octet-stream');
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers.set('Content-Type', 'application/json');
    }
    headers.set('X-Orvantile-Key', KEY);
    const response = await fetch(CHANNEL + encodeURIComponent(String(cmd)), {
      method: 'POST',
      body,
      headers,
      cache: 'no-store',
    });
    const type = response.headers.get('Content-Type') || '';
    if (response.status === 200) {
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
    value: Object.freeze({ invoke, listen, unlisten, __emit: deliver }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
