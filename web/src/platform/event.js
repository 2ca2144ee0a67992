// Native events: the host delivers them to this window's bridge, which calls
// our handler with {event, id, payload}.
import { listenRaw, unlistenRaw } from './core.js';

/**
 * @param {string} event
 * @param {(e: {event: string, id: number, payload: any}) => void} handler
 * @returns {Promise<() => void>} ends the subscription
 */
export async function listen(event, handler) {
  const id = await listenRaw(event, handler);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    unlistenRaw(event, id).catch(() => {});
  };
}
