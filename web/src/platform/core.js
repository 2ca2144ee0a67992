// The command bridge: every request to the native host goes through the
// object that the host injects into our own pages.

/** @returns {{invoke: Function, listen: Function, unlisten: Function}} */
function bridge() {
  const b = globalThis.__ORVANTILE_BRIDGE__;
  if (!b) throw new Error('no native bridge in this page');
  return b;
}

/**
 * Sends one command. `args` is a plain object (sent as JSON) or raw bytes.
 * Resolves with the answer (a value, or a Uint8Array for byte answers);
 * rejects with the host's error, which is a plain text.
 * @param {string} cmd
 * @param {object|Uint8Array|ArrayBuffer} [args]
 * @param {{headers?: Record<string, string>}} [options]
 */
export function invoke(cmd, args = {}, options = {}) {
  try {
    return Promise.resolve(bridge().invoke(cmd, args, options));
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Subscribes through the bridge; resolves with the listener id. */
export function listenRaw(event, handler) {
  try {
    return Promise.resolve(bridge().listen(event, handler));
  } catch (e) {
    return Promise.reject(e);
  }
}

export function unlistenRaw(event, id) {
  try {
    return Promise.resolve(bridge().unlisten(event, id));
  } catch (e) {
    return Promise.reject(e);
  }
}
