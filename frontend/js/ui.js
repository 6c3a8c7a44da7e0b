// Shared page utilities: the bound application object, store calls, escaping,
// queries, toasts, modal dialogs and the line icons.

// The bridge the window shell injects before the page's scripts run:
//   window.kivra.call(name, ...args) -> Promise of the JSON result
//   window.kivra.on(event, fn)
const NO_BRIDGE = 'ต่อโปรแกรมไม่ได้ ลองปิดแล้วเปิดแอพใหม่';

function call(name, args) {
  const bridge = window.kivra;
  if (!bridge || typeof bridge.call !== 'function') return Promise.reject(new Error(NO_BRIDGE));
  try {
    return Promise.resolve(bridge.call(name, ...args));
  } catch (e) {
    return Promise.reject(e);
  }
}

const bound = new Proxy({}, {
  get(_, name) {
    // Not a promise: `await go()` must give the object itself.
    if (name === 'then' || typeof name !== 'string') return undefined;
    return (...args) => call(name, args);
  },
});

// The bound App object: go().PrismoToggle() → Promise.
export function go() {
  return bound;
}

// Subscribes fn to the page event name; a throwing subscriber never stops
// the others. Data that arrives as JSON text is handed on parsed.
export function on(name, fn) {
  const bridge = window.kivra;
  if (!bridge || typeof bridge.on !== 'function') return;
  bridge.on(name, (data) => {
    try {
      if (typeof data === 'string' && /^\s*[[{]/.test(data)) {
        try {
          data = JSON.parse(data);
        } catch {
          // Not JSON after all: handed on as it is.
        }
      }
      fn(data);
    } catch (e) {
      console.error(`event ${name}:`, e);
    }
  });
}

// A store call under /api/; rejects with the error's Thai text.
export async function api(method, path, body = null) {
  try {
    return await go().Request(method, path, body);
  } catch (e) {
    throw new Error(errText(e));
  }
}

// Rejects with message when promise has not settled within ms.
export function timeout(promise, ms, message) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(message)), ms); }),
  ]).finally(() => clearTimeout(timer));
}

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function esc(value) {
  if (value === null || value === undefined) return '';
  return String(value).replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

export function $(selector, root = document) {
  return root.querySelector(selector);
}

export function $$(selector, root = document) {
  return Array.from(root.querySelectorAll(selector));
}

export function errText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string' && error.message) return error.message;
  return String(error);
}

// A value from outside as text: strings as they are, numbers written out,
// anything else empty.
export function text(value) {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

export function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// Toasts: bottom right, newest below.
const TOAST_LIFE = { error: 5200 };
const TOAST_DEFAULT_LIFE = 3200;
const TOAST_FADE = 300;

export function toast(message, kind = 'info') {
  const box = document.getElementById('toasts');
  if (!box) return null;
  const el = document.createElement('div');
  el.className = `toast toast-${kind === 'ok' || kind === 'error' ? kind : 'info'}`;
  if (kind === 'error') el.setAttribute('role', 'alert');
  const dot = document.createElement('span');
  dot.className = 'toast-dot';
  const msg = document.createElement('span');
  msg.className = 'toast-text';
  msg.textContent = errText(message);
  el.append(dot, msg);
  box.append(el);
  // Slides in on the second frame, once the starting position was laid out.
  requestAnimationFrame(() => requestAnimationFrame(() => el.classList.add('show')));
  setTimeout(() => {
    el.classList.remove('show');
    el.classList.add('leaving');
    setTimeout(() => el.remove(), TOAST_FADE);
  }, TOAST_LIFE[kind] ?? TOAST_DEFAULT_LIFE);
  return el;
}

// Modal dialogs over a dimmed backdrop. Options: wide (680 px instead of
// 400), onClose (runs once when it closes), sticky (closes only through its
// own buttons). Elements marked data-close close it.
const MODAL_FADE = 190;
const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea, [tabindex]:not([tabindex="-1"])';
const openModals = [];

export function modal(html, options = {}) {
  const host = document.getElementById('modals');
  const back = document.createElement('div');
  back.className = 'modal-back';
  const dialog = document.createElement('div');
  dialog.className = `modal${options.wide ? ' wide' : ''}`;
  dialog.setAttribute('role', 'dialog');
  dialog.setAttribute('aria-modal', 'true');
  dialog.tabIndex = -1;
  dialog.innerHTML = html;
  const heading = dialog.querySelector('h1, h2, h3');
  if (heading) {
    heading.id ||= `modal-h-${Math.random().toString(36).slice(2)}`;
    dialog.setAttribute('aria-labelledby', heading.id);
  }
  back.append(dialog);
  host.append(back);
  const before = document.activeElement;
  let closed = false;

  function close() {
    if (closed) return;
    closed = true;
    const i = openModals.indexOf(entry);
    if (i >= 0) openModals.splice(i, 1);
    back.classList.add('closing');
    setTimeout(() => back.remove(), MODAL_FADE);
    if (before && before.isConnected && typeof before.focus === 'function') before.focus();
    if (options.onClose) options.onClose();
  }
  const entry = { back, dialog, close, sticky: !!options.sticky };
  openModals.push(entry);

  back.addEventListener('mousedown', (e) => {
    if (e.target === back && !entry.sticky) close();
  });
  dialog.addEventListener('click', (e) => {
    if (e.target.closest('[data-close]')) close();
  });
  requestAnimationFrame(() => back.classList.add('show'));
  (dialog.querySelector(FOCUSABLE) || dialog).focus();
  return { el: dialog, close };
}

document.addEventListener('keydown', (e) => {
  const top = openModals[openModals.length - 1];
  if (!top) return;
  if (e.key === 'Escape') {
    if (!top.sticky) {
      e.preventDefault();
      top.close();
    }
  } else if (e.key === 'Tab') {
    // Keeps the keyboard inside the dialog.
    const items = $$(FOCUSABLE, top.dialog);
    if (items.length === 0) {
      e.preventDefault();
      top.dialog.focus();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    if (e.shiftKey && (document.activeElement === first || !top.dialog.contains(document.activeElement))) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (document.activeElement === last || !top.dialog.contains(document.activeElement))) {
      e.preventDefault();
      first.focus();
    }
  }
});

// Three hopping dots.
export function loader(label = 'กำลังโหลด') {
  return `<div class="loader" role="progressbar" aria-label="${esc(label)}"><i></i><i></i><i></i></div>`;
}

// Line icons on a 24-unit grid, drawn with the current text colour.
const PATHS = {
  sparkle: '<path d="M11 3.5c.7 4.6 2.9 6.8 7.5 7.5-4.6.7-6.8 2.9-7.5 7.5-.7-4.6-2.9-6.8-7.5-7.5 4.6-.7 6.8-2.9 7.5-7.5z"/><path d="M19 15.5v5M16.5 18h5"/>',
  download: '<path d="M12 4v11M7 10l5 5 5-5M5 20h14"/>',
  'log-out': '<path d="M9.5 20H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h3.5M16 16.5l4.5-4.5L16 7.5M20.5 12H10"/>',
  refresh: '<path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3l2.2 2.2"/><path d="M19.5 4v4.9h-4.9"/>',
  power: '<path d="M12 3.5v8"/><path d="M7.2 6.6a7.5 7.5 0 1 0 9.6 0"/>',
  camera: '<path d="M4 8.5A1.5 1.5 0 0 1 5.5 7h2.2l1.6-2.2h5.4L16.3 7h2.2A1.5 1.5 0 0 1 20 8.5v9a1.5 1.5 0 0 1-1.5 1.5h-13A1.5 1.5 0 0 1 4 17.5z"/><circle cx="12" cy="12.8" r="3.3"/>',
  video: '<rect x="3" y="6" width="12.5" height="12" rx="2.2"/><path d="M15.5 10.3 21 7.2v9.6l-5.5-3.1"/>',
  gamepad: '<path d="M7.6 7h8.8a4.6 4.6 0 0 1 4.5 5.6l-.9 4.1a2.1 2.1 0 0 1-3.6 1L14.6 15.5H9.4l-1.8 2.2a2.1 2.1 0 0 1-3.6-1l-.9-4.1A4.6 4.6 0 0 1 7.6 7z"/><path d="M8.3 9.7v3.6M6.5 11.5h3.6"/><path d="M15.4 10.4h.01M17.4 12.6h.01"/>',
  folder: '<path d="M3.5 7.5A1.5 1.5 0 0 1 5 6h4.2l2 2.2H19a1.5 1.5 0 0 1 1.5 1.5v7.8A1.5 1.5 0 0 1 19 19H5a1.5 1.5 0 0 1-1.5-1.5z"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
  upload: '<path d="M12 16V5M7 9.5l5-5 5 5M5 20h14"/>',
  trash: '<path d="M4.5 7h15M10 4h4M6.5 7l.8 11.2A2 2 0 0 0 9.3 20h5.4a2 2 0 0 0 2-1.8L17.5 7M10 11v5M14 11v5"/>',
  arrow: '<path d="M5 12h13M13 6.5l5.5 5.5-5.5 5.5"/>',
};

export const icons = Object.fromEntries(Object.entries(PATHS).map(([name, body]) => [name,
  `<svg class="icon" viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${body}</svg>`]));

// A four-colour "G", drawn as four arcs and a bar.
export const googleMark = '<svg class="gmark" viewBox="0 0 24 24" width="20" height="20" aria-hidden="true" focusable="false" fill="none" stroke-width="3.6">'
  + '<path d="M16.95 7.05A7 7 0 0 0 5.42 9.61" stroke="#ea4335"/>'
  + '<path d="M5.42 9.61a7 7 0 0 0 0 4.78" stroke="#fbbc05"/>'
  + '<path d="M5.42 14.39a7 7 0 0 0 11.53 2.56" stroke="#34a853"/>'
  + '<path d="M16.95 16.95A7 7 0 0 0 19 12h-6.5" stroke="#4285f4"/>'
  + '</svg>';

export const logo = (size, cls = '') => `<img class="logo ${cls}" src="img/logo.png" width="${size}" height="${size}" alt="">`;
