// File drag-and-drop on the current web view. The host reads the dropped
// paths natively (the DOM drop carries none) and reports them as events.
import { listen } from './event.js';

const REPORTS = [
  ['orvantile://drag-enter', 'enter'],
  ['orvantile://drag-over', 'over'],
  ['orvantile://drag-leave', 'leave'],
  ['orvantile://drag-drop', 'drop'],
];

// Whatever the host does, the page itself never lets WebKit navigate to a
// dropped file.
function blockNavigation(e) {
  const types = [...((e.dataTransfer && e.dataTransfer.types) || [])];
  if (types.includes('Files') || types.includes('text/uri-list')) e.preventDefault();
}

/**
 * @param {(e: {payload: {type: 'enter'|'over'|'leave'|'drop', paths: string[], position: {x: number, y: number} | null}}) => void} handler
 * @returns {Promise<() => void>}
 */
export async function onDragDropEvent(handler) {
  const offs = [];
  try {
    for (const [event, type] of REPORTS) {
      offs.push(await listen(event, (e) => {
        const p = e && e.payload && typeof e.payload === 'object' ? e.payload : {};
        handler({
          payload: {
            type,
            paths: Array.isArray(p.paths) ? p.paths : [],
            position: p.position || null,
          },
        });
      }));
    }
  } catch (e) {
    for (const off of offs) off();
    throw e;
  }
  window.addEventListener('dragover', blockNavigation);
  window.addEventListener('drop', blockNavigation);
  return () => {
    for (const off of offs) off();
    window.removeEventListener('dragover', blockNavigation);
    window.removeEventListener('drop', blockNavigation);
  };
}
