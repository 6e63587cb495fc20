import { describe, expect, it } from 'vitest';
import {
  createBackend, tokenFromHash, UPLOADS_AT_ONCE,
} from '../src/core/backend.js';

function nativeWindow() {
  const posted = [];
  const win = { webkit: { messageHandlers: { ivbk: { postMessage: (m) => posted.push(JSON.parse(m)) } } } };
  return { win, posted };
}

// The body of a fetch answer, as bytes of its JSON text.
const answer = (body) => ({ arrayBuffer: async () => new TextEncoder().encode(JSON.stringify(body)).buffer });

describe('native transport', () => {
  it('sends calls as messages and settles them from the replies', async () => {
    const { win, posted } = nativeWindow();
    const backend = createBackend(win);
    expect(backend.mode).toBe('native');
    const version = backend.api.GetAppVersion();
    const imported = backend.api.ImportFiles(['/a.pdf']);
    expect(posted).toEqual([
      { type: 'call', id: 1, method: 'GetAppVersion', args: [] },
      { type: 'call', id: 2, method: 'ImportFiles', args: [['/a.pdf']] },
    ]);
    win.__ivbkReceive(JSON.stringify({ type: 'reply', id: 2, error: '创建应用库目录失败: 权限不够' }));
    win.__ivbkReceive(JSON.stringify({ type: 'reply', id: 1, result: '26.10.301526' }));
    win.__ivbkReceive(JSON.stringify({ type: 'reply', id: 99, result: 'stray' }));
    win.__ivbkReceive('not json');
    await expect(version).resolves.toBe('26.10.301526');
    await expect(imported).rejects.toThrow('创建应用库目录失败: 权限不够');
  });

  it('learns the bound methods from the backend, once', async () => {
    const { win, posted } = nativeWindow();
    const backend = createBackend(win);
    const asked = [backend.has('CheckAppUpdate'), backend.has('Missing')];
    expect(posted).toEqual([{ type: 'call', id: 1, method: 'ListBoundMethods', args: [] }]);
    win.__ivbkReceive(JSON.stringify({ type: 'reply', id: 1, result: ['CheckAppUpdate', 'ListBoundMethods'] }));
    expect(await Promise.all(asked)).toEqual([true, false]);
    expect(await backend.has('CheckAppUpdate')).toBe(true);
    expect(posted).toHaveLength(1);
  });

  it('hands event payloads to every subscriber as data', () => {
    const { win, posted } = nativeWindow();
    const backend = createBackend(win);
    const seen = [];
    backend.on('app:import:done', (p) => seen.push(['a', p]));
    const off = backend.on('app:import:done', (p) => seen.push(['b', p]));
    const payload = { imported: [{ name: "x'); alert(1); ('.pdf" }] };
    win.__ivbkReceive(JSON.stringify({ type: 'event', name: 'app:import:done', payload }));
    off();
    win.__ivbkReceive(JSON.stringify({ type: 'event', name: 'app:import:done', payload: null }));
    win.__ivbkReceive(JSON.stringify({ type: 'event', name: 'app:import:start', payload: null }));
    expect(seen).toEqual([['a', payload], ['b', payload], ['a', null]]);
    backend.window.openUrl('https://example.com/');
    backend.window.startDrag();
    expect(posted).toEqual([
      { type: 'window', op: 'openUrl', url: 'https://example.com/' },
      { type: 'window', op: 'startDrag' },
    ]);
  });
});

class FakeEventSource {
  constructor(url) {
    this.url = url;
    this.listeners = {};
    FakeEventSource.last = this;
  }
  addEventListener(name, fn) {
    (this.listeners[name] ||= []).push(fn);
  }
  fire(name, data) {
    for (const fn of this.listeners[name] || []) fn({ data });
  }
}

function browserWindow(replies) {
  const requests = [];
  const win = {
    location: { hash: '#token=abc123' },
    EventSource: FakeEventSource,
    fetch: async (path, init) => {
      requests.push({ path, headers: init.headers, body: init.body });
      const [status, body] = replies.shift() || [200, { result: null }];
      return { ok: status === 200, status, ...answer(body) };
    },
    open: () => {},
  };
  return { win, requests };
}

describe('browser transport', () => {
  it('calls over HTTP with the token and rejects with the backend text', async () => {
    const { win, requests } = browserWindow([
      [200, { result: ['/lib/a.pdf'] }],
      [200, { error: '未知的方法: X' }],
      [403, null],
    ]);
    const backend = createBackend(win);
    expect(backend.mode).toBe('browser');
    expect(FakeEventSource.last.url).toBe('/api/events?token=abc123');
    await expect(backend.api.ImportFiles(['/in/a.pdf'])).resolves.toEqual(['/lib/a.pdf']);
    await expect(backend.call('X')).rejects.toThrow('未知的方法: X');
    await expect(backend.api.GetAppVersion()).rejects.toThrow('HTTP 403');
    expect(requests[0]).toEqual({
      path: '/api/call/ImportFiles',
      headers: { 'X-Ivbk-Token': 'abc123', 'Content-Type': 'application/json' },
      body: '[["/in/a.pdf"]]',
    });
  });

  it('parses events and uploads before finishing once the stream is open', async () => {
    const { win, requests } = browserWindow([[200, { result: { batch: 'b1' } }]]);
    const backend = createBackend(win);
    const seen = [];
    backend.on('app:import:done', (p) => seen.push(p));
    const es = FakeEventSource.last;
    es.fire('app:import:done', '{"imported":[],"skipped":[],"errors":["x"]}');
    es.fire('app:import:done', '{broken');
    expect(seen).toEqual([{ imported: [], skipped: [], errors: ['x'] }]);

    const upload = backend.uploadImport([
      { entry: 0, path: '2024/a b/c&d.pdf', file: 'bytes-1' },
      { entry: 1, path: 'e.pdf', file: 'bytes-2' },
    ]);
    await new Promise((r) => setTimeout(r, 0));
    expect(requests.map((r) => r.path)).toEqual([
      '/api/upload/begin',
      '/api/upload/b1/file?entry=0&path=2024%2Fa%20b%2Fc%26d.pdf',
      '/api/upload/b1/file?entry=1&path=e.pdf',
    ]);
    es.fire('open');
    await upload;
    expect(requests.at(-1).path).toBe('/api/upload/b1/finish');
    expect(requests[1].body).toBe('bytes-1');
  });

  it('uploads a few files at once, each once, and stops at the first failure', async () => {
    const run = async (failAt) => {
      const requests = [];
      let inFlight = 0;
      let most = 0;
      const win = {
        location: { hash: '#token=abc123' },
        EventSource: FakeEventSource,
        fetch: async (path) => {
          requests.push(path);
          if (path.endsWith('/begin')) return { ok: true, status: 200, ...answer({ result: { batch: 'b1' } }) };
          inFlight += 1;
          most = Math.max(most, inFlight);
          await new Promise((r) => setTimeout(r, 1));
          inFlight -= 1;
          const bad = path.includes(`path=f${failAt}.pdf`);
          return { ok: !bad, status: bad ? 500 : 200, ...answer({ result: null }) };
        },
      };
      const backend = createBackend(win);
      FakeEventSource.last.fire('open');
      const items = Array.from({ length: 12 }, (_, i) => ({ entry: i, path: `f${i}.pdf`, file: `bytes-${i}` }));
      const outcome = await backend.uploadImport(items).then(() => 'done', (err) => err.message);
      return { requests, most, outcome };
    };

    const ok = await run(-1);
    expect(ok.outcome).toBe('done');
    expect(ok.most).toBe(UPLOADS_AT_ONCE);
    const files = ok.requests.filter((p) => p.includes('/file?'));
    expect(new Set(files).size).toBe(12);
    expect(files).toHaveLength(12);
    expect(ok.requests.at(-1)).toBe('/api/upload/b1/finish');

    const bad = await run(2);
    expect(bad.outcome).toContain('HTTP 500');
    expect(bad.requests.filter((p) => p.includes('/file?')).length).toBeLessThan(12);
    expect(bad.requests.some((p) => p.endsWith('/finish'))).toBe(false);
  });
});

it('reads the token from the address fragment only', () => {
  expect(tokenFromHash('#token=00ff')).toBe('00ff');
  expect(tokenFromHash('#x=1&token=abc')).toBe('abc');
  expect(tokenFromHash('#token=<script>')).toBe('');
  expect(tokenFromHash('')).toBe('');
});
