// Short notices in the top right corner.
const KINDS = ['success', 'error', 'warning', 'info'];

function leave(el, removeAfterMs) {
  el.classList.add('is-leaving');
  if (removeAfterMs === undefined) el.addEventListener('animationend', () => el.remove(), { once: true });
  else setTimeout(() => el.remove(), removeAfterMs);
}

export function createNotify(host, doc = document) {
  return function notify(text, kind = 'info') {
    if (!host) return;
    const el = doc.createElement('div');
    el.className = `global-notice is-${kind}`;
    el.textContent = text == null ? '' : String(text);
    host.appendChild(el);
    setTimeout(() => leave(el), 3000);
  };
}

export function createNoticeService(host, doc = document) {
  let counter = 0;
  const show = (kind, text, duration = 2600) => {
    const message = String(text == null ? '' : text).trim();
    if (!message || !host) return null;
    const k = KINDS.includes(kind) ? kind : 'info';
    const el = doc.createElement('div');
    el.id = `notice-${Date.now()}-${++counter}`;
    el.className = `global-notice is-${k}`;
    el.textContent = message;
    host.appendChild(el);
    if (duration > 0) setTimeout(() => leave(el, 220), duration);
    return el;
  };
  const service = { show };
  for (const k of KINDS) service[k] = (text, duration) => show(k, text, duration);
  return service;
}
