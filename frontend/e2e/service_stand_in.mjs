// A stand-in for the online service on 127.0.0.1: the update check, the wish submission
// and the package download. The program is pointed at it with IVBK_SERVICE_URL.
import { createServer } from 'node:http';
import { createHash } from 'node:crypto';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const sha256Hex = (bytes) => createHash('sha256').update(bytes).digest('hex');

// options.update: the answer to the update check (the eight keys), or a function of the
// request giving it; options.wishDelayMs delays the wish answer; options.packages maps
// a download path to { bytes, chunkSize, chunkDelayMs }.
export async function startServiceStandIn(options = {}) {
  const stand = {
    update: options.update || { hasUpdate: false },
    wishDelayMs: options.wishDelayMs || 0,
    packages: new Map(Object.entries(options.packages || {})),
    // Every request received: { method, path, headers, body } (body parsed when JSON).
    requests: [],
  };

  const readBody = (req) =>
    new Promise((resolve, reject) => {
      const parts = [];
      req.on('data', (d) => parts.push(d));
      req.on('end', () => resolve(Buffer.concat(parts)));
      req.on('error', reject);
    });

  const json = (res, status, value) => {
    const body = Buffer.from(JSON.stringify(value));
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': body.length });
    res.end(body);
  };

  const server = createServer(async (req, res) => {
    const raw = await readBody(req);
    let body = raw.toString('utf8');
    try {
      body = JSON.parse(body);
    } catch {
      // not JSON: kept as text
    }
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    stand.requests.push({ method: req.method, path, headers: req.headers, body });

    if (req.method === 'POST' && path === '/api/v1/client/update/check') {
      const answer = typeof stand.update === 'function' ? stand.update(body) : stand.update;
      return json(res, 200, answer);
    }
    if (req.method === 'POST' && path === '/api/v1/wish/submit') {
      if (stand.wishDelayMs) await sleep(stand.wishDelayMs);
      return json(res, 200, { code: 0 });
    }
    const pkg = req.method === 'GET' && stand.packages.get(path);
    if (pkg) {
      // Sent in blocks with pauses, so that the page sees the download go forward.
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': pkg.bytes.length });
      const size = pkg.chunkSize || pkg.bytes.length;
      for (let at = 0; at < pkg.bytes.length; at += size) {
        if (!res.write(pkg.bytes.subarray(at, at + size))) await new Promise((r) => res.once('drain', r));
        if (pkg.chunkDelayMs) await sleep(pkg.chunkDelayMs);
      }
      return res.end();
    }
    return json(res, 404, { msg: '未找到' });
  });

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  stand.port = server.address().port;
  stand.url = `http://127.0.0.1:${stand.port}`;
  stand.requestsTo = (path) => stand.requests.filter((r) => r.path === path);
  stand.close = () =>
    new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(() => resolve());
    });
  return stand;
}
