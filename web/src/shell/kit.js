// The small user-interface kit of the page: escaping, elements, dialogs,
// toasts, the loading layer and the stroke icons.

import { esc } from '../lib/markup.js';

/** The product's name and version, for titles, the status bar and the About box. */
export const appName = 'Orvantile';
// Filled in at build time from package.json; modules loaded unbuilt (the
// node tests) have none.
/* global __ORVANTILE_VERSION__ */
export const appVersion = typeof __ORVANTILE_VERSION__ === 'string' ? __ORVANTILE_VERSION__ : '';

/**
 * Notes a moment of opening a document on the page's timeline (read by the
 * benchmarks, which see the program only from outside).
 */
export function markTime(name) {
  performance.mark?.(`orvantile:${name}`);
}

/**
 * Resolves once the page has had a frame to paint what it holds now, or
 * after `most` ms where frames do not run (a window out of sight).
 */
export function afterPaint(most = 100) {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, most);
    // A frame's callbacks run just before its paint; a task queued from one runs after it.
    requestAnimationFrame(() => setTimeout(() => {
      clearTimeout(timer);
      resolve();
    }, 0));
  });
}

export { esc };

/**
 * A new element; `html` replaces its markup when given (also when ''),
 * and is left alone when null or absent.
 * @param {string} tag @param {string} [className] @param {string|null} [html]
 */
export function el(tag, className, html) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (html != null) node.innerHTML = html;
  return node;
}

/**
 * The text to show for a failure. The host rejects with plain texts, the
 * page's own code with errors; some libraries throw other things.
 */
export function errorText(e) {
  if (typeof e === 'string') return e.trim() ? e : '發生未知的錯誤';
  if (e && typeof e === 'object') {
    if (typeof e.message === 'string' && e.message.trim()) return e.message;
    if (typeof e.error === 'string' && e.error.trim()) return e.error;
    if (e instanceof Error || typeof e.message === 'string') return '發生未知的錯誤';
  }
  if (e == null) return '發生未知的錯誤';
  const text = String(e);
  return text && text !== '[object Object]' ? text : '發生未知的錯誤';
}

/** The skeleton's layers, made on demand for pages that lack them. */
function layer(id) {
  let node = document.getElementById(id);
  if (!node) {
    node = el('div');
    node.id = id;
    document.body.append(node);
  }
  return node;
}

// ---- dialogs

/**
 * @typedef {{label: string, value?: any, primary?: boolean, danger?: boolean}} ModalButton
 * @typedef {{title?: string, body?: string|Node, buttons?: ModalButton[], dismissValue?: any,
 *   wide?: boolean, onMount?: (body: HTMLElement, close: (value: any) => void) => void}} ModalOptions
 */

/** @param {ModalOptions} [options] @returns {Promise<any>} */
export function modal(options = {}) {
  const {
    title, body, dismissValue = null, wide = false, onMount,
    buttons = [{ label: '確定', value: true, primary: true }],
  } = options;
  const root = layer('modal-root');
  return new Promise((resolve) => {
    const back = el('div', 'modal-back');
    const box = el('div', wide ? 'modal wide' : 'modal');
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-modal', 'true');
    if (title) box.append(el('div', 'modal-title', esc(title)));
    const bodyEl = el('div', 'modal-body');
    if (typeof body === 'string') bodyEl.innerHTML = body;
    else if (body instanceof Node) bodyEl.append(body);
    box.append(bodyEl);

    // Focus goes back where it was, e.g. to the dialog beneath this one.
    const before = document.activeElement;
    let ended = false;
    const end = (value) => {
      if (ended) return;
      ended = true;
      document.removeEventListener('keydown', onKey, true);
      back.remove();
      if (before instanceof HTMLElement && before.isConnected) before.focus();
      resolve(value);
    };
    // Only the topmost of stacked dialogs answers Escape, and Tab goes round
    // inside it: nothing beneath a dialog can be reached from the keyboard.
    const onKey = (e) => {
      // WebKitGTK names Shift+Tab's key "Unidentified" (ISO_Left_Tab); its code is still Tab.
      if (e.key === 'Tab' || e.code === 'Tab') {
        if (root.lastElementChild === back) keepTabInside(box, e);
        return;
      }
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      if (root.lastElementChild === back) end(dismissValue);
    };

    if (buttons.length) {
      const foot = el('div', 'modal-foot');
      for (const b of buttons) {
        const cls = ['btn', b.primary && 'primary', b.danger && 'danger'].filter(Boolean).join(' ');
        const btn = el('button', cls, esc(b.label));
        btn.type = 'button';
        btn.addEventListener('click', () => {
          end(typeof b.value === 'function' ? b.value(bodyEl) : b.value);
        });
        foot.append(btn);
      }
      box.append(foot);
    }
    back.addEventListener('mousedown', (e) => {
      if (e.target !== back) return;
      e.preventDefault(); // keeps the focus that end() hands back
      end(dismissValue);
    });
    document.addEventListener('keydown', onKey, true);
    back.append(box);
    root.append(back);
    if (onMount) onMount(bodyEl, end);
    const first = box.querySelector('.modal-foot .btn.primary') || box.querySelector('.modal-foot .btn');
    if (first && !ended) first.focus();
  });
}

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex], [contenteditable=""], [contenteditable="true"]';

function tabStops(box) {
  return [...box.querySelectorAll(FOCUSABLE)].filter((node) => node.tabIndex >= 0 && !node.disabled
    && !node.closest('[hidden], [inert]') && node.getClientRects().length > 0);
}

/** Tab and Shift+Tab move round the dialog's own controls only. */
function keepTabInside(box, e) {
  const stops = tabStops(box);
  const active = document.activeElement;
  let next = null;
  if (!stops.length) {
    box.tabIndex = -1;
    next = box;
  } else if (!box.contains(active) || active === box) {
    next = e.shiftKey ? stops[stops.length - 1] : stops[0];
  } else if (e.shiftKey && active === stops[0]) {
    next = stops[stops.length - 1];
  } else if (!e.shiftKey && active === stops[stops.length - 1]) {
    next = stops[0];
  }
  if (!next) return; // the browser moves on between the dialog's own controls
  e.preventDefault();
  next.focus();
}

/** @returns {Promise<boolean>} */
export function confirmModal(title, message, confirmLabel = '確定', danger = false) {
  return modal({
    title,
    body: `<p>${esc(message)}</p>`,
    buttons: [
      { label: '取消', value: false },
      { label: confirmLabel, value: true, primary: !danger, danger: !!danger },
    ],
    dismissValue: false,
  });
}

// ---- toasts and the loading layer

/** @param {string} message @param {'info'|'success'|'error'} [kind] @param {number} [ms] */
export function toast(message, kind = 'info', ms = 3200) {
  const node = el('div', `toast ${kind}`, esc(message));
  node.setAttribute('role', kind === 'error' ? 'alert' : 'status');
  layer('toast-root').append(node);
  requestAnimationFrame(() => node.classList.add('show'));
  setTimeout(() => {
    node.classList.remove('show');
    setTimeout(() => node.remove(), 300);
  }, ms);
}

// While the loading layer shows, the work under it (a save taking the
// document's bytes, an editor being closed) must not change under the user's
// hands: the layer takes the focus and no key or text input gets past it,
// except into a dialog shown over it (a password prompt).
let focusBeforeLoading = null;

function swallowInput(e) {
  const layer = document.getElementById('loading');
  if (!layer || layer.hidden) return;
  const dialogs = document.getElementById('modal-root');
  if (dialogs && e.target instanceof Node && dialogs.contains(e.target)) return;
  e.preventDefault();
  e.stopImmediatePropagation();
}

// Registered when the kit loads, so before any other key listener of the page.
if (typeof window !== 'undefined' && typeof document !== 'undefined') {
  for (const type of ['keydown', 'keypress', 'keyup', 'beforeinput', 'paste', 'cut', 'drop']) {
    window.addEventListener(type, swallowInput, true);
  }
}

/** One layer, no counter: the last call wins. */
export function setLoading(show, text = '正在開啟…') {
  const label = document.getElementById('loading-text');
  if (label) label.textContent = text;
  const node = document.getElementById('loading');
  if (!node) return;
  const shown = !node.hidden;
  node.hidden = !show;
  if (show && !shown) {
    focusBeforeLoading = document.activeElement;
    node.tabIndex = -1;
    node.focus({ preventScroll: true });
  } else if (!show && shown) {
    const back = focusBeforeLoading;
    focusBeforeLoading = null;
    // Unless something else took the focus meanwhile (a dialog, a new tab).
    const lost = document.activeElement === node || document.activeElement === document.body || !document.activeElement;
    if (lost && back instanceof HTMLElement && back !== node && back.isConnected) back.focus({ preventScroll: true });
  }
}

// ---- icons: 24 by 24 stroke drawings of our own

const PAGE = 'M14 3.5H7.2A2.2 2.2 0 0 0 5 5.7v12.6a2.2 2.2 0 0 0 2.2 2.2h9.6a2.2 2.2 0 0 0 2.2-2.2V8.5z';
const FOLD = 'M14 3.5v3.3A1.7 1.7 0 0 0 15.7 8.5H19';
const FRAME = '<rect x="3.5" y="5" width="17" height="14" rx="2.5"/>';
const FLOPPY = 'M6 3.5h9.6l3.9 3.9V18a2.5 2.5 0 0 1-2.5 2.5H6A2.5 2.5 0 0 1 3.5 18V6A2.5 2.5 0 0 1 6 3.5z';
const LENS = '<circle cx="10.5" cy="10.5" r="6.5"/><path d="M15.3 15.3l5.2 5.2"/>';

export const icons = {
  open: '<path d="M3.5 18.5V6.3a1.8 1.8 0 0 1 1.8-1.8h3.6l2 2.2h6.5a1.8 1.8 0 0 1 1.8 1.8v1.6"/><path d="M3.5 18.5l2.5-6.9a1.7 1.7 0 0 1 1.6-1.1h12.6a.9.9 0 0 1 .85 1.2l-2.2 6.1a1.7 1.7 0 0 1-1.6 1.2H3.5z"/>',
  plus: `<path d="${PAGE}"/><path d="${FOLD}"/><path d="M12 11.5v6M9 14.5h6"/>`,
  save: `<path d="${FLOPPY}"/><path d="M8 3.5v4.2h6.5V3.5"/><rect x="7.5" y="13" width="9" height="7.5" rx="1"/>`,
  saveas: '<path d="M12.5 20.5H6A2.5 2.5 0 0 1 3.5 18V6A2.5 2.5 0 0 1 6 3.5h9.6l3.9 3.9v4.1"/><path d="M8 3.5v4.2h6.5V3.5"/><path d="M7.5 20.5V14a1 1 0 0 1 1-1h3.5"/><path d="M18 14.5v6M15 17.5h6"/>',
  edit: '<path d="M15.2 4.6a2.1 2.1 0 0 1 3 0l1.2 1.2a2.1 2.1 0 0 1 0 3L9 19.2l-4.6 1.1 1.1-4.6z"/><path d="M13.4 6.4l4.2 4.2"/>',
  print: '<path d="M7 8.5V3.5h10v5"/><path d="M7 16.5H5.5a2 2 0 0 1-2-2v-4a2 2 0 0 1 2-2h13a2 2 0 0 1 2 2v4a2 2 0 0 1-2 2H17"/><rect x="7" y="13.5" width="10" height="7" rx="1"/><path d="M16.8 11.2h.01"/>',
  zoomin: `${LENS}<path d="M10.5 7.8v5.4M7.8 10.5h5.4"/>`,
  zoomout: `${LENS}<path d="M7.8 10.5h5.4"/>`,
  check: '<circle cx="12" cy="12" r="8.5"/><path d="M8.2 12.3l2.6 2.6 5-5.3"/>',
  window: '<rect x="3" y="4.5" width="18" height="15" rx="2.5"/><path d="M3 9h18"/><path d="M6.3 6.8h.01M9 6.8h.01"/>',
  info: '<circle cx="12" cy="12" r="8.5"/><path d="M12 11v5.2"/><path d="M12 7.7h.01"/>',
  word: `<path d="${PAGE}"/><path d="${FOLD}"/><path d="M8.2 11.8l1.5 5.2 2.3-4.2 2.3 4.2 1.5-5.2"/>`,
  sheet: '<rect x="3.5" y="4" width="17" height="16" rx="2"/><path d="M3.5 9.3h17M3.5 14.6h17M9.2 4v16M14.8 9.3V20"/>',
  slides: '<rect x="3" y="4" width="18" height="11.5" rx="1.8"/><path d="M12 15.5v3.4M8.5 20.2h7"/><path d="M7.5 12l2.8-3 2.4 2 3.8-3.6"/>',
  close: '<path d="M6.5 6.5l11 11M17.5 6.5l-11 11"/>',
  sun: '<circle cx="12" cy="12" r="3.8"/><path d="M18.3 12h2.4M16.45 16.45l1.7 1.7M12 18.3v2.4M7.55 16.45l-1.7 1.7M5.7 12H3.3M7.55 7.55l-1.7-1.7M12 5.7V3.3M16.45 7.55l1.7-1.7"/>',
  moon: '<path d="M19.6 14.6A8 8 0 1 1 9.4 4.4a6.4 6.4 0 0 0 10.2 10.2z"/>',
  zap: '<polygon points="13.2 2.8 4.8 13.4 11.6 13.4 10.8 21.2 19.2 10.6 12.4 10.6 13.2 2.8"/>',
  pdf: `<path d="${PAGE}"/><path d="${FOLD}"/><path d="M7.6 17.2c1.3-2.8 2.5-4.3 3.2-3.5.8.9-1.5 3.8-.4 4 1.1.2 2-2 2.9-2 .7 0 .4 1.4 1.3 1.4.6 0 1.1-.4 1.8-.9"/>`,
  sign: '<path d="M3.5 20.5h17"/><path d="M15.6 3.9l4.5 4.5-8.4 8.4-5.3.8.8-5.3z"/><path d="M13.5 6l4.5 4.5"/>',
  home: '<path d="M3.5 11.2 12 4l8.5 7.2"/><path d="M5.8 9.4v9.1a1.5 1.5 0 0 0 1.5 1.5h3.2v-5.2h3v5.2h3.2a1.5 1.5 0 0 0 1.5-1.5V9.4"/>',
  single: FRAME,
  hsplit: `${FRAME}<path d="M12 5v14"/>`,
  vsplit: `${FRAME}<path d="M3.5 12h17"/>`,
  grid: `${FRAME}<path d="M12 5v14M3.5 12h17"/>`,
};

/** SVG markup of a named icon; an unknown name gives an empty drawing. */
export function icon(name, size = 18) {
  const shapes = Object.prototype.hasOwnProperty.call(icons, name) ? icons[name] : '';
  return `<svg class="ico" width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${shapes}</svg>`;
}
