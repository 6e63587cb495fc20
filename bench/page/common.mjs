// What the page benchmarks share: medians, the memory of the page and of the backend, and
// how loaded the machine was while they ran.
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';

export const median = (xs) => {
  const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

export const mb = (bytes) => `${(bytes / 2 ** 20).toFixed(1)} MB`;

// Resident and peak resident memory of a process (the backend: server.child.pid), in bytes.
export function processMemory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number((new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(status) || [])[1] || 0) * 1024;
  return { rss: kb('VmRSS'), peak: kb('VmHWM') };
}

// The page's script heap and its element count, after a garbage collection.
export async function pageMemory(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('Performance.enable');
    const { metrics } = await cdp.send('Performance.getMetrics');
    const get = (name) => (metrics.find((m) => m.name === name) || {}).value || 0;
    return { heap: get('JSHeapUsedSize'), nodes: get('Nodes') };
  } finally {
    await cdp.detach();
  }
}

// The load average over the last minute, beside the number of cores.
export const machineLoad = () => loadavg()[0];

// A browser context whose requests ask for uncompressed answers when `identity` is set:
// a program that compresses every answer a browser accepts compressed pays for it on each
// request, and this tells that cost apart from the rest.
export async function newContext(browser, { identity = false, ...options } = {}) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, ...options });
  if (identity) await context.setExtraHTTPHeaders({ 'Accept-Encoding': 'identity' });
  return context;
}

// CPU seconds a process has used so far (user and system).
export function processCpu(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ').pop().split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

// The page's main thread in a Chromium trace (devtools.timeline categories): its tasks
// between two trace times (microseconds; all when absent) as { wall, cpu } in ms. On a
// machine shared with other work, a task's wall time includes waiting for a core; its
// CPU time does not.
export function mainThreadTasks(traceBuffer, from = -Infinity, to = Infinity) {
  const events = JSON.parse(traceBuffer.toString()).traceEvents;
  const mains = new Set(events.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain')
    .map((e) => `${e.pid}:${e.tid}`));
  const byThread = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || e.name !== 'RunTask' || !mains.has(`${e.pid}:${e.tid}`)) continue;
    if (e.ts < from || e.ts > to) continue;
    const key = `${e.pid}:${e.tid}`;
    if (!byThread.has(key)) byThread.set(key, []);
    byThread.get(key).push({ wall: e.dur / 1000, cpu: (e.tdur ?? e.dur) / 1000 });
  }
  // The busiest renderer main thread is the page's.
  let best = [];
  for (const tasks of byThread.values()) {
    if (tasks.reduce((s, t) => s + t.cpu, 0) > best.reduce((s, t) => s + t.cpu, 0)) best = tasks;
  }
  return best;
}
