// The workspace page at 10,000 invoices in Chromium: the first drawing after the stored
// records arrive, every kind of refresh (segment, sort, date preset, folder, facet,
// search), a scroll jump, and the long tasks on the way. Medians over several runs.
//
//   node bench/page/list_bench.mjs [--runs 5] [--files 10000] [--fresh] [--identity]
//
// Also measured: the page's start, right after the program's, until the list is drawn (with
// the listing's and the stored records' transfer), the opening of a detail until page 1 of
// its PDF is drawn, and the memory of the page and of the backend. --identity asks for
// uncompressed answers.
//
// The library and its database are generated once into IVBK_BENCH_HOME (default
// /tmp/ivbk-bench-page) and reused: hard links to the fixture PDFs, spread over year/month
// folders, recognised and stored by the program (ParseAndSaveInvoices), then given their
// own numbers, dates and sellers through UpdateInvoiceField. Set IVBK_E2E_PAGE_DIR to a
// built page folder to measure it instead of the page inside the program. Not part of CI.
import { existsSync, linkSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { cpus } from 'node:os';
import { call, fixturesDir, launchBrowser, startProgram } from '../../frontend/e2e/support.mjs';
import {
  machineLoad, mb, newContext, pageMemory, processMemory,
} from './common.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const RUNS = option('runs', 5);
const FILES = option('files', 10000);
const FRESH = args.includes('--fresh');
const IDENTITY = args.includes('--identity');
const DETAIL_OPENINGS = 5;
const HOME = resolve(process.env.IVBK_BENCH_HOME || '/tmp/ivbk-bench-page');
const LIBRARY = join(HOME, '.config/kt_ivbk/library');
const READY = join(HOME, 'bench-ready.json');

const TARGETS = { first: 1500, refresh: 150, longTask: 200, detail: 500, backend: 300 * 2 ** 20 };

// A small deterministic generator, so every fresh library is the same.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

async function inBatches(items, size, fn) {
  for (let i = 0; i < items.length; i += size) await fn(items.slice(i, i + size), i);
}

async function pool(items, width, fn) {
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      await fn(items[i], i);
    }
  };
  await Promise.all(Array.from({ length: width }, worker));
}

async function prepare() {
  if (!FRESH && existsSync(READY) && JSON.parse(readFileSync(READY, 'utf8')).files === FILES) return;
  rmSync(HOME, { recursive: true, force: true });
  mkdirSync(join(HOME, 'tmp'), { recursive: true });
  // Invoices with a text layer and a QR code: each is stored with a complete record, so the
  // page starts without a recognition pass of its own.
  const sources = readdirSync(join(fixturesDir, 'pdf'))
    .filter((n) => n.endsWith('.json') && JSON.parse(readFileSync(join(fixturesDir, 'pdf', n), 'utf8')).kind === 'text+qr')
    .map((n) => join(fixturesDir, 'pdf', n.replace(/\.json$/, '.pdf')));
  const rnd = random(20240601);
  const plan = [];
  for (let i = 0; i < FILES; i += 1) {
    // Three years of invoices, most of them recent.
    const day = Math.floor(rnd() ** 1.5 * 3 * 365);
    const date = new Date(Date.UTC(2025, 0, 1) - day * 86400000).toISOString().slice(0, 10);
    const folder = `${date.slice(0, 4)}/${date.slice(5, 7)}`;
    const name = `inv-${String(i).padStart(5, '0')}.pdf`;
    mkdirSync(join(LIBRARY, folder), { recursive: true });
    linkSync(sources[i % sources.length], join(LIBRARY, folder, name));
    plan.push({ rel: `${folder}/${name}`, date, seller: `供应商${String(Math.floor(rnd() ** 2 * 300)).padStart(3, '0')}有限公司` });
  }
  const server = await startProgram(HOME);
  try {
    const dir = await call(server, 'GetLibraryDir');
    const files = await call(server, 'ListLibraryFiles');
    const byRel = new Map(files.map((f) => [`${f.subDir}/${f.name}`, f.path]));
    const started = Date.now();
    await inBatches(files.map((f) => f.path), 1000, async (batch, at) => {
      await call(server, 'ParseAndSaveInvoices', batch, dir);
      process.stdout.write(`\rrecognised and stored ${at + batch.length}/${files.length}`);
    });
    console.log(` (${((Date.now() - started) / 1000).toFixed(1)} s)`);
    const stored = ((await call(server, 'LoadParsedInvoices', dir)) || []).length;
    if (stored !== files.length) throw new Error(`only ${stored} of ${files.length} files were stored with a record`);
    // Own numbers (one in a hundred shared with its neighbour: duplicates), dates and
    // sellers; one in thirty without a total, so it counts as unrecognised.
    let done = 0;
    await pool(plan, 2, async (p, i) => {
      const path = byRel.get(p.rel);
      const number = String(24000000000000000000n + BigInt(i % 100 === 1 ? i - 1 : i));
      await call(server, 'UpdateInvoiceField', path, 'invoiceNumber', number);
      await call(server, 'UpdateInvoiceField', path, 'invoiceDate', p.date);
      await call(server, 'UpdateInvoiceField', path, 'sellerName', p.seller);
      if (i % 30 === 7) await call(server, 'UpdateInvoiceField', path, 'totalAmount', '');
      done += 1;
      if (done % 500 === 0) process.stdout.write(`\rfields rewritten ${done}/${plan.length}`);
    });
    console.log('');
  } finally {
    await server.stop();
  }
  writeFileSync(READY, JSON.stringify({ files: FILES }));
}

// Runs in the page before its own script: long tasks, the arrival of the stored records
// and the first frame after they are drawn.
function instrument(expected) {
  const bench = { longTasks: [], arrival: null, listDone: null, firstDone: null };
  window.__bench = bench;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) bench.longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
  const fetch = window.fetch;
  window.fetch = async function benchFetch(input, init) {
    const res = await fetch.call(this, input, init);
    if (String(input && input.url ? input.url : input).includes('/api/call/LoadParsedInvoiceTable')) {
      bench.arrival = performance.now();
      console.timeStamp('ivbk:first:start');
      const check = () => {
        const page = window.__ivbkPage;
        if (page && page.state.parsedData.size >= expected) {
          // The list is drawn in the task that took the records: the next frame shows it.
          requestAnimationFrame((frameStart) => { bench.listDone = frameStart; });
          // A large library draws its sidebar and statistics in a task after that frame.
          Promise.resolve(page.workspace.drawn?.()).then(() => requestAnimationFrame(() => setTimeout(() => {
            bench.firstDone = performance.now();
            console.timeStamp('ivbk:first:end');
          }, 0)));
        } else {
          setTimeout(check, 0);
        }
      };
      setTimeout(check, 0);
    }
    return res;
  };
  // Time from the first write of an action into the store to the frame after its redraw.
  window.__measure = async (label, action) => {
    const { store, workspace: ws } = window.__ivbkPage;
    const writers = ['update', 'setRecords', 'setField', 'removeRecords'];
    let start = null;
    for (const name of writers) {
      const original = Object.getPrototypeOf(store)[name];
      store[name] = function timed(...a) {
        if (start === null) {
          start = performance.now();
          console.timeStamp(`ivbk:${label}:start`);
        }
        return original.apply(this, a);
      };
    }
    try {
      await action();
      while (start === null) await new Promise((r) => setTimeout(r, 5));
      await ws.drawn?.();
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      console.timeStamp(`ivbk:${label}:end`);
      return performance.now() - start;
    } finally {
      for (const name of writers) delete store[name];
    }
  };
}

// The refreshes of one run, each measured alone: [label, action in the page].
const STEPS = [
  ['segment duplicate', () => document.querySelector('#filter-seg .seg-item[data-value="duplicate"]').click()],
  ['segment unrecognized', () => document.querySelector('#filter-seg .seg-item[data-value="unrecognized"]').click()],
  ['segment flagged', () => (document.querySelector('#filter-seg .seg-item[data-value="flagged"]')
    || document.querySelector('#filter-seg .seg-item[data-value="all"]')).click()],
  ['segment all', () => document.querySelector('#filter-seg .seg-item[data-value="all"]').click()],
  ['sort type-date', () => document.querySelector('#sort-field .menu-option[data-value="type-date"]').click()],
  ['sort date-only', () => document.querySelector('#sort-field .menu-option[data-value="date-only"]').click()],
  ['date this year', () => document.querySelector('.date-preset-btn[data-date="thisYear"]').click()],
  ['date all', () => document.querySelector('.date-preset-btn[data-date="all"]').click()],
  ['folder', () => document.querySelectorAll('#folder-list .folder-item')[2].click()],
  ['folder all', () => document.querySelectorAll('#folder-list .folder-item')[0].click()],
  ['seller', () => document.querySelectorAll('#sidebar-seller-filter .folder-item')[1].click()],
  ['seller all', () => document.querySelectorAll('#sidebar-seller-filter .folder-item')[0].click()],
  ['search (after debounce)', () => {
    const input = document.getElementById('search-input');
    input.value = '供应商01';
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }],
  ['search cleared', () => document.getElementById('search-clear-btn').click()],
];

// The way the list was drawn before: every shown row built and laid out at once.
function rebuildEveryRow() {
  const { state, workspace } = window.__ivbkPage;
  const files = workspace.filteredFiles();
  const proto = document.getElementById('file-item-template').content.querySelector('.file-row');
  const start = performance.now();
  const box = document.createElement('div');
  box.style.cssText = 'position:absolute;left:0;right:0;top:0';
  for (const f of files) {
    const row = proto.cloneNode(true);
    const rec = state.parsedData.get(f.path) || {};
    row.style.position = 'relative';
    row.dataset.path = f.path;
    row.querySelector('.frow-text').textContent = f.name;
    row.querySelector('.file-row-number').textContent = rec.invoiceNumber || '-';
    row.querySelector('.file-row-date').textContent = rec.invoiceDate || '-';
    row.querySelector('.file-row-total').textContent = rec.totalAmount == null ? '-' : `¥${rec.totalAmount.toFixed(2)}`;
    row.querySelector('.file-row-type').textContent = rec.invoiceType || '-';
    box.append(row);
  }
  document.getElementById('file-list').append(box);
  void box.getBoundingClientRect().height;
  return new Promise((r) => requestAnimationFrame(() => setTimeout(() => {
    const ms = performance.now() - start;
    box.remove();
    r(ms);
  }, 0)));
}

// The page's main-thread CPU time between the stamps "ivbk:<label>:start" and ":end", and
// its longest task there. On a machine shared with other work, wall time includes waiting
// for a core; the thread time does not.
function mainThreadTime(trace) {
  const events = JSON.parse(trace.toString()).traceEvents;
  const stamps = new Map();
  let thread = null;
  for (const e of events) {
    const m = e.name === 'TimeStamp' && /^ivbk:(.+):(start|end)$/.exec(e.args?.data?.message || '');
    if (!m) continue;
    thread = { pid: e.pid, tid: e.tid };
    if (!stamps.has(m[1])) stamps.set(m[1], {});
    stamps.get(m[1])[m[2]] = e.ts;
  }
  const tasks = events.filter((e) => e.ph === 'X' && e.name === 'RunTask' && thread && e.pid === thread.pid && e.tid === thread.tid);
  const out = {};
  for (const [label, { start, end }] of stamps) {
    if (start === undefined || end === undefined) continue;
    let cpu = 0;
    let longest = 0;
    for (const t of tasks) {
      const overlap = Math.min(end, t.ts + t.dur) - Math.max(start, t.ts);
      if (overlap <= 0 || !t.dur) continue;
      const threadTime = (t.tdur ?? t.dur) / 1000;
      cpu += threadTime * (overlap / t.dur);
      longest = Math.max(longest, threadTime);
    }
    out[label] = { cpu, longest };
  }
  return out;
}

async function oneRun(browser, server) {
  const context = await newContext(browser, { identity: IDENTITY });
  await context.addInitScript(instrument, FILES);
  const page = await context.newPage();
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(server.url);
  await page.waitForFunction(() => window.__bench && window.__bench.firstDone !== null, null, { timeout: 120000 });
  const first = await page.evaluate(() => ({ ms: window.__bench.firstDone - window.__bench.arrival, at: window.__bench.firstDone }));
  // The checks arrive on their own call: the frame after the "异常" counter shows them.
  // (A page without checks, measured for comparison, skips this.)
  let checksDrawn = NaN;
  if (await page.evaluate(() => window.__ivbkPage.state.checks instanceof Map)) {
    await page.waitForFunction(() => window.__ivbkPage.state.checks.size > 0, null, { timeout: 120000 });
    checksDrawn = await page.evaluate(() => new Promise((done) => {
      requestAnimationFrame(() => setTimeout(() => done(performance.now()), 0));
    }));
  }
  // From the page's start: the listing and the stored records on the wire, and the list drawn.
  const start = await page.evaluate(() => {
    const took = (method) => {
      const e = performance.getEntriesByType('resource').find((r) => r.name.includes(`/api/call/${method}`));
      return e ? e.responseEnd - e.startTime : NaN;
    };
    return {
      list: window.__bench.listDone, drawn: window.__bench.firstDone, listing: took('ListLibraryFiles'), records: took('LoadParsedInvoiceTable'),
      checks: took('GetInvoiceChecks'), flagged: Number(document.getElementById('flagged-count')?.textContent),
    };
  });
  start.checksDrawn = checksDrawn;
  const out = { first: first.ms, start, steps: {} };
  for (const [label, action] of STEPS) {
    out.steps[label] = await page.evaluate(
      ([name, src]) => window.__measure(name, new Function(`return (${src})()`)),
      [label, action.toString()],
    );
    await page.waitForTimeout(100);
  }
  // Script time of each part of a full refresh on its own, the filter pipeline included.
  // The event goes straight to the views: the workspace may draw some parts a task later.
  out.parts = await page.evaluate(() => {
    const { workspace, bus } = window.__ivbkPage;
    const parts = { filter: () => workspace.filteredFiles() };
    for (const part of ['rows', 'counters', 'folders', 'facets', 'stats', 'columns']) {
      parts[part] = () => bus.dispatch('render', { parts: new Set([part]), filtered: workspace.filteredFiles(), counted: workspace.filteredFiles() });
    }
    const times = {};
    for (const [name, fn] of Object.entries(parts)) {
      const runs = [];
      for (let i = 0; i < 3; i += 1) {
        const t = performance.now();
        fn();
        runs.push(performance.now() - t);
      }
      times[name] = runs.sort((a, b) => a - b)[1];
    }
    return times;
  });
  out.scroll = await page.evaluate(() => new Promise((done) => {
    const list = document.getElementById('file-list');
    const start = performance.now();
    list.scrollTop = list.scrollHeight / 2;
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(performance.now() - start), 0)));
  }));
  out.cpu = mainThreadTime(await browser.stopTracing());
  // Long tasks are counted before the peer runs: it is one on purpose.
  await page.waitForTimeout(100);
  const tasks = await page.evaluate(() => window.__bench.longTasks);
  out.longFirst = Math.max(0, ...tasks.filter((t) => t.start <= first.at).map((t) => t.duration));
  out.longAfter = Math.max(0, ...tasks.filter((t) => t.start > first.at).map((t) => t.duration));
  // Opening a detail until page 1 is drawn: the first opening loads pdf.js and starts its
  // worker, the others find it running.
  out.openings = await page.evaluate(async (n) => {
    const { bus, state } = window.__ivbkPage;
    const img = document.getElementById('invoice-detail-image');
    const pdfs = state.files.filter((f) => f.extension === '.pdf').slice(0, n);
    const times = [];
    for (const f of pdfs) {
      const t = performance.now();
      await bus.request('detail:open', f.path);
      if (img.getAttribute('src')) await img.decode();
      times.push(performance.now() - t);
      await bus.request('detail:close');
    }
    return times;
  }, DETAIL_OPENINGS);
  out.pageMemory = await pageMemory(page);
  out.backendMemory = processMemory(server.child.pid);
  out.peer = await page.evaluate(rebuildEveryRow);
  out.rowsInDom = await page.locator('#file-list .file-row').count();
  out.shown = await page.locator('#file-count').textContent();
  if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
  await context.close();
  return out;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const ms = (v) => `${v.toFixed(1).padStart(8)} ms`;

async function main() {
  await prepare();
  const browser = await launchBrowser();
  const runs = [];
  const loads = [machineLoad()];
  try {
    for (let r = 0; r < RUNS; r += 1) {
      // Each run starts the program: the page's start is the program's, with what the
      // backend makes ready as it starts.
      const server = await startProgram(HOME);
      try {
        runs.push(await oneRun(browser, server));
      } finally {
        await server.stop();
      }
      loads.push(machineLoad());
      process.stdout.write(`\rrun ${r + 1}/${RUNS}`);
    }
  } finally {
    await browser.close();
  }
  console.log(`\n\n${FILES} invoices, Chromium 1440x900, medians of ${RUNS} runs (${runs[0].rowsInDom} rows in the document, ${runs[0].shown} files shown), `
    + `answers ${IDENTITY ? 'asked uncompressed' : 'encoded as the browser asks'}, load average ${median(loads).toFixed(1)} on ${cpus().length} cores\n`);
  const drawn = median(runs.map((r) => r.start.drawn));
  const listDrawn = median(runs.map((r) => r.start.list));
  console.log(`page start → checks drawn              ${ms(median(runs.map((r) => r.start.checksDrawn)))}   (checks on the wire `
    + `${ms(median(runs.map((r) => r.start.checks)))}, files with findings ${runs[0].start.flagged})`);
  console.log(`page start → list drawn                ${ms(listDrawn)}   (listing on the wire ${ms(median(runs.map((r) => r.start.listing)))}, `
    + `stored records on the wire ${ms(median(runs.map((r) => r.start.records)))})   target <= ${TARGETS.first} ms ${listDrawn <= TARGETS.first ? 'ok' : 'MISSED'}`);
  console.log(`page start → sidebar and charts drawn  ${ms(drawn)}`);
  const first = median(runs.map((r) => r.first));
  const cpu = (label, key = 'cpu') => median(runs.map((r) => (r.cpu[label] ? r.cpu[label][key] : NaN)));
  console.log('                                           wall time          main-thread CPU   longest task (CPU)');
  console.log(`first drawing after the records arrive ${ms(first)}   ${ms(cpu('first'))}   ${ms(cpu('first', 'longest'))}   target <= ${TARGETS.first} ms ${first <= TARGETS.first ? 'ok' : 'MISSED'}`);
  let worst = 0;
  for (const label of Object.keys(runs[0].steps)) {
    const m = median(runs.map((r) => r.steps[label]));
    worst = Math.max(worst, m);
    console.log(`  ${label.padEnd(38)}${ms(m)}   ${ms(cpu(label))}   ${ms(cpu(label, 'longest'))}   ${m <= TARGETS.refresh ? 'ok' : 'MISSED'}`);
  }
  console.log(`slowest refresh                         ${ms(worst)}   target <= ${TARGETS.refresh} ms ${worst <= TARGETS.refresh ? 'ok' : 'MISSED'}`);
  console.log(`scroll jump to the middle              ${ms(median(runs.map((r) => r.scroll)))}`);
  const longFirst = median(runs.map((r) => r.longFirst));
  const longAfter = median(runs.map((r) => r.longAfter));
  console.log(`longest task until the first drawing   ${ms(longFirst)}   target <= ${TARGETS.longTask} ms ${longFirst <= TARGETS.longTask ? 'ok' : 'MISSED'}`);
  console.log(`longest task during the refreshes      ${ms(longAfter)}   target <= ${TARGETS.longTask} ms ${longAfter <= TARGETS.longTask ? 'ok' : 'MISSED'}`);
  console.log('script time of one part of a refresh (filter pipeline included where the part runs it):');
  for (const part of Object.keys(runs[0].parts)) console.log(`  ${part.padEnd(38)}${ms(median(runs.map((r) => r.parts[part])))}`);
  const detailFirst = median(runs.map((r) => r.openings[0]));
  const detailThen = median(runs.flatMap((r) => r.openings.slice(1)));
  console.log(`detail opening until page 1 is drawn   first ${ms(detailFirst)}, then ${ms(detailThen)}   target <= ${TARGETS.detail} ms `
    + `${detailThen <= TARGETS.detail ? 'ok' : 'MISSED'}${detailFirst <= TARGETS.detail ? '' : ' (first MISSED)'}`);
  const backendPeak = median(runs.map((r) => r.backendMemory.peak));
  console.log(`memory: page script heap ${mb(median(runs.map((r) => r.pageMemory.heap)))}, ${median(runs.map((r) => r.pageMemory.nodes))} nodes; `
    + `backend resident ${mb(median(runs.map((r) => r.backendMemory.rss)))}, peak ${mb(backendPeak)}   target <= 300 MB ${backendPeak <= TARGETS.backend ? 'ok' : 'MISSED'}`);
  const peer = median(runs.map((r) => r.peer));
  console.log(`peer: every shown row rebuilt          ${ms(peer)}   (slowest refresh = ${(worst / peer).toFixed(2)} x peer)`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main().catch((err) => {
    console.error(err);
    process.exit(1);
  });
}
