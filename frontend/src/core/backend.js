// The page's one door to the backend. It picks the transport once — the native window's
// message handler, or HTTP + Server-Sent Events in browser mode — and no other module
// knows which one is in use. Bound methods return promises; a failed call rejects with an
// Error whose message is the backend's text.

// The backend lists its own bound methods (ListBoundMethods): the page keeps no copy.
export const LIST_METHODS = 'ListBoundMethods';

function toError(value) {
  if (value instanceof Error) return value;
  return new Error(typeof value === 'string' ? value : String(value));
}

// Event subscriptions shared by both transports: name → list of handlers.
function createEventHub() {
  const handlers = new Map();
  return {
    on(name, handler) {
      if (!handlers.has(name)) handlers.set(name, []);
      handlers.get(name).push(handler);
      return () => {
        const list = handlers.get(name) || [];
        const i = list.indexOf(handler);
        if (i >= 0) list.splice(i, 1);
      };
    },
    names() {
      return [...handlers.keys()];
    },
    deliver(name, payload) {
      for (const h of [...(handlers.get(name) || [])]) {
        try {
          h(payload);
        } catch (err) {
          console.error(`事件 ${name} 处理失败`, err);
        }
      }
    },
  };
}

// Native window: calls go out through the script message handler "ivbk"; replies and
// events come back as JSON text handed to window.__ivbkReceive (data, never script).
export function createNativeTransport(win) {
  const handler = win.webkit.messageHandlers.ivbk;
  const hub = createEventHub();
  const pending = new Map();
  let nextId = 1;
  const post = (message) => handler.postMessage(JSON.stringify(message));

  win.__ivbkReceive = (text) => {
    let message;
    try {
      message = JSON.parse(text);
    } catch (err) {
      console.error('无法解析后端消息', err);
      return;
    }
    if (message.type === 'reply') {
      const p = pending.get(message.id);
      if (!p) return;
      pending.delete(message.id);
      if (Object.prototype.hasOwnProperty.call(message, 'error')) p.reject(toError(message.error));
      else p.resolve(message.result);
    } else if (message.type === 'event') {
      hub.deliver(message.name, message.payload);
    }
  };

  return {
    mode: 'native',
    ready: Promise.resolve(),
    call(method, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        try {
          post({ type: 'call', id, method, args });
        } catch (err) {
          pending.delete(id);
          reject(toError(err));
        }
      });
    },
    on: hub.on,
    window: {
      minimise: () => post({ type: 'window', op: 'minimise' }),
      toggleMaximise: () => post({ type: 'window', op: 'toggleMaximise' }),
      quit: () => post({ type: 'window', op: 'quit' }),
      startDrag: () => post({ type: 'window', op: 'startDrag' }),
      openUrl: (url) => post({ type: 'window', op: 'openUrl', url: String(url) }),
    },
    uploadImport: () => Promise.reject(new Error('本机窗口中请直接选择或拖入文件')),
  };
}

// Browser mode: the token arrives in the address's fragment (never sent to a server by
// the browser) and goes with every request.
export function tokenFromHash(hash) {
  const m = /(?:^#|&)token=([0-9a-f]+)/.exec(hash || '');
  return m ? m[1] : '';
}

// Uploads in flight at once; the browser keeps six connections to the program, one of
// them for the event stream.
export const UPLOADS_AT_ONCE = 4;

export function createHttpTransport(win) {
  const token = tokenFromHash(win.location.hash);
  const hub = createEventHub();
  const headers = { 'X-Ivbk-Token': token };

  // One event stream for the page's life; handlers for a name are attached on first use.
  const source = new win.EventSource(`/api/events?token=${encodeURIComponent(token)}`);
  const attached = new Set();
  const attach = (name) => {
    if (attached.has(name)) return;
    attached.add(name);
    source.addEventListener(name, (e) => {
      let payload = null;
      try {
        payload = JSON.parse(e.data);
      } catch (err) {
        console.error('无法解析后端事件', err);
        return;
      }
      hub.deliver(name, payload);
    });
  };
  const ready = new Promise((resolve) => source.addEventListener('open', () => resolve(), { once: true }));

  async function post(path, body, contentType) {
    const res = await win.fetch(path, {
      method: 'POST',
      headers: { ...headers, 'Content-Type': contentType },
      body,
    });
    if (!res.ok) throw new Error(`请求失败: HTTP ${res.status}`);
    // Decoded from the bytes at once: reading a large answer as text decodes it piece by
    // piece as it arrives, each piece a task of the page's own.
    const reply = JSON.parse(new TextDecoder().decode(await res.arrayBuffer()));
    if (Object.prototype.hasOwnProperty.call(reply, 'error')) throw toError(reply.error);
    return reply.result;
  }

  return {
    mode: 'browser',
    ready,
    call(method, args) {
      return post(`/api/call/${encodeURIComponent(method)}`, JSON.stringify(args), 'application/json');
    },
    on(name, handler) {
      attach(name);
      return hub.on(name, handler);
    },
    window: {
      minimise() {},
      toggleMaximise() {},
      quit() {},
      startDrag() {},
      openUrl: (url) => win.open(String(url), '_blank', 'noopener'),
    },
    // items: [{ entry, path, file }] — entry numbers one chosen file or dropped folder,
    // path is relative ("2024/a/b.pdf"). The result arrives as "app:import:done".
    // A few files travel at once: one after another, a thousand small files spend most of
    // their time waiting for each answer. The first failure stops the rest.
    async uploadImport(items) {
      const { batch } = await post('/api/upload/begin', '', 'text/plain');
      let next = 0;
      let failed = false;
      const sender = async () => {
        while (next < items.length && !failed) {
          const item = items[next++];
          const q = `entry=${item.entry}&path=${encodeURIComponent(item.path)}`;
          try {
            await post(`/api/upload/${batch}/file?${q}`, item.file, 'application/octet-stream');
          } catch (err) {
            failed = true;
            throw err;
          }
        }
      };
      await Promise.all(Array.from({ length: Math.min(UPLOADS_AT_ONCE, items.length) }, sender));
      // The import's events must find the stream open.
      await ready;
      await post(`/api/upload/${batch}/finish`, '', 'text/plain');
    },
  };
}

export function createBackend(win = globalThis) {
  const native = win.webkit && win.webkit.messageHandlers && win.webkit.messageHandlers.ivbk;
  const transport = native ? createNativeTransport(win) : createHttpTransport(win);
  // backend.api.Name(...args) calls the bound method Name; `then` is left out so that the
  // object is never taken for a promise.
  const api = new Proxy({}, {
    get: (_, name) => (typeof name === 'string' && name !== 'then' ? (...args) => transport.call(name, args) : undefined),
  });
  // Asked for on first need and kept; a failed answer is asked for again next time.
  let methods = null;
  const bound = () => {
    if (!methods) {
      methods = transport.call(LIST_METHODS, []).then((list) => new Set(Array.isArray(list) ? list : []));
      methods.catch(() => { methods = null; });
    }
    return methods;
  };
  return {
    mode: transport.mode,
    ready: transport.ready,
    api,
    // Resolves to whether the backend binds the method.
    has: async (name) => (await bound()).has(name),
    call: (name, ...args) => transport.call(name, args),
    on: (name, handler) => transport.on(name, handler),
    window: transport.window,
    uploadImport: (items) => transport.uploadImport(items),
  };
}

let shared = null;
// The page's one backend, made on first use.
export function backend() {
  if (!shared) shared = createBackend(globalThis);
  return shared;
}
