// The grid's keyboard: which cell or selection a key leads to.

const FONT_KEYS = { b: 'bold', i: 'italic', u: 'underline' };

const MOVES = {
  ArrowUp: (s, o, mod) => [mod ? 1 : s.r - 1, s.c],
  ArrowDown: (s, o, mod) => [mod ? Math.max(o.usedRows, 1) : s.r + 1, s.c],
  ArrowLeft: (s, o, mod) => [s.r, mod ? o.firstCol : o.stepCol(s.c, -1)],
  ArrowRight: (s, o, mod) => [s.r, mod ? Math.max(o.usedCols, 1) : o.stepCol(s.c, 1)],
  PageDown: (s, o) => [s.r + o.page, s.c],
  PageUp: (s, o) => [s.r - o.page, s.c],
  Home: (s, o, mod) => [mod ? 1 : s.r, o.firstCol],
};

/**
 * @param {KeyboardEvent} e
 * @param {{sel: object, page: number, usedRows: number, usedCols: number, firstCol: number,
 *   stepCol: (c: number, step: number) => number, editing: boolean}} o
 * @returns {null | {action: 'move', r: number, c: number, extend: boolean}
 *   | {action: 'select', sel: object} | {action: 'edit', text?: string} | {action: 'clear' | 'undo' | 'redo' | 'none'}
 *   | {action: 'font', name: 'bold' | 'italic' | 'underline'}}
 */
export function keyTarget(e, o) {
  const mod = e.ctrlKey || e.metaKey;
  const k = e.key;
  if (Object.hasOwn(MOVES, k)) {
    const start = e.shiftKey ? { r: o.sel.r2, c: o.sel.c2 } : { r: o.sel.r, c: o.sel.c };
    const [r, c] = MOVES[k](start, o, mod);
    return { action: 'move', r, c, extend: e.shiftKey };
  }
  if (k === 'Tab') return { action: 'move', r: o.sel.r, c: o.stepCol(o.sel.c, e.shiftKey ? -1 : 1), extend: false };
  if (k === 'Enter') {
    if (o.editing && !e.shiftKey) return { action: 'edit' };
    return { action: 'move', r: o.sel.r + (e.shiftKey ? -1 : 1), c: o.sel.c, extend: false };
  }
  if (k === 'F2') return { action: 'edit' };
  if (k === 'Delete' || k === 'Backspace') return o.editing ? { action: 'clear' } : null;
  if (mod && !e.altKey) {
    const letter = k.toLowerCase();
    if (letter === 'z' && !e.shiftKey) return o.editing ? { action: 'undo' } : { action: 'none' };
    if (letter === 'y' || (letter === 'z' && e.shiftKey)) return o.editing ? { action: 'redo' } : { action: 'none' };
    if (Object.hasOwn(FONT_KEYS, letter)) return o.editing ? { action: 'font', name: FONT_KEYS[letter] } : null;
  }
  if (mod && !e.altKey && k.toLowerCase() === 'a') {
    return {
      action: 'select',
      sel: { r: 1, c: o.firstCol, r1: 1, c1: o.firstCol, r2: Math.max(o.usedRows, 1), c2: Math.max(o.usedCols, 1) },
    };
  }
  if (o.editing && !mod && !e.altKey && k.length === 1) return { action: 'edit', text: k };
  return null;
}
