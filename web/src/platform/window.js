// The current window: its title, and the close request that the host
// passes to the page before the window goes.
import { invoke } from './core.js';
import { listen } from './event.js';

export const CLOSE_REQUESTED = 'orvantile://close-requested';

export function setTitle(value) {
  return invoke('plugin:window|set_title', { value: String(value) });
}

/** Closes without asking. */
export function destroy() {
  return invoke('plugin:window|destroy', {});
}

/**
 * Hooks the window's close request. The handler gets an event with
 * `preventDefault()`; it may be asynchronous. Unless it prevents the close,
 * the window is destroyed once the handler has finished.
 * @param {(e: {preventDefault(): void, readonly defaultPrevented: boolean}) => any} handler
 * @returns {Promise<() => void>}
 */
export function onCloseRequested(handler) {
  return listen(CLOSE_REQUESTED, async () => {
    let prevented = false;
    const event = {
      preventDefault() { prevented = true; },
      get defaultPrevented() { return prevented; },
    };
    await handler(event);
    if (!prevented) await destroy();
  });
}
