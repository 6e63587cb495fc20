// A large import by upload and the recognition pass that follows it, and the opening of
// the detail dialog, measured in browser mode with headless Chromium. Not part of CI.
//
//   cd frontend && npx vite build --outDir /tmp/ivbk-dist-bench --emptyOutDir
//   IVBK_E2E_PAGE_DIR=/tmp/ivbk-dist-bench node ../bench/page/recognition_pass.mjs \
//     [--files 1000] [--runs 3] [--identity] [--fixtures] [--library HOME]
//
// The files are a download folder of distinct invoices (own numbers, dates, sellers and
// amounts: PDFs in the fixture layouts, one in nine a photo, scan or screenshot) made once
// by make_invoices.py into IVBK_BENCH_INVOICES (default /tmp/ivbk-bench-scale/invoices-N);
// --fixtures takes copies of the fixture files as they are instead. Every run imports them
// into a fresh library and prints the upload, the time from the import result until every
// row is filled and the progress card is gone, the longest stand-still of the card's count,
// where the time went, the longest tasks, the memory of the page and of the backend, and
// the detail openings until page 1 is drawn. --library imports into the library of a home
// that list_bench.mjs prepared (IVBK_BENCH_HOME) instead of an empty one, and takes the
// imported files and their records out again after each run. --identity asks for uncompressed answers (for a
// program that compresses what a browser accepts compressed).
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { cpus } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  call, fixturesDir, launchBrowser, makeHome, removeHome, startProgram,
} from '../../frontend/e2e/support.mjs';
import {
  machineLoad, mainThreadTasks, mb, median, newContext, pageMemory, processCpu, processMemory,
} from './common.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const COUNT = option('files', 1000);
const RUNS = option('runs', 3);
const IDENTITY = args.includes('--identity');
const FIXTURES = args.includes('--fixtures');
const LIBRARY_HOME = args.includes('--library') ? args[args.indexOf('--library') + 1] : '';
const DETAIL_OPENINGS = 7;
const TARGETS = { pass: 20000, stand: 1000, longTask: 200, backend: 300 * 2 ** 20 };

// The fixture invoices as they are, each copy its own file.
function fixtureCopies(dir) {
  const pick = (sub, exts) => readdirSync(join(fixturesDir, sub))
    .filter((n) => exts.some((e) => n.endsWith(e))).sort().map((n) => join(fixturesDir, sub, n));
  const sources = [...pick('pdf', ['.pdf']), ...pick('images', ['.jpg', '.png']), ...pick('page', ['.pdf'])];
  mkdirSync(dir, { recursive: true });
  return Array.from({ length: COUNT }, (_, i) => {
    const from = sources[i % sources.length];
    const to = join(dir, `${String(i).padStart(4, '0')}-${from.split('/').pop()}`);
    copyFileSync(from, to);
    return to;
  });
}

// The generated download folder, made when missing.
function generatedInvoices() {
  const dir = process.env.IVBK_BENCH_INVOICES || `/tmp/ivbk-bench-scale/invoices-${COUNT}`;
  const made = spawnSync('/usr/bin/python3', [join(here, 'make_invoices.py'), dir, String(COUNT)], { stdio: 'inherit' });
  if (made.status !== 0) throw new Error('make_invoices.py failed (scripts/setup --fixtures installs its tools)');
  return JSON.parse(readFileSync(join(dir, 'manifest.json'), 'utf8')).map((m) => join(dir, m.file));
}

// Runs in the page before its own script: long tasks, the upload's start and every change
// of the progress card, with their times.
function instrument() {
  const bench = { longTasks: [], uploadAt: 0, importStartAt: 0, importDoneAt: 0, card: [], renders: 0, renderMs: 0 };
  window.__bench = bench;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) bench.longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask', buffered: true });
  document.addEventListener('change', (e) => {
    if (e.target.type === 'file' && !bench.uploadAt) bench.uploadAt = performance.now();
  }, true);
  document.addEventListener('DOMContentLoaded', () => {
    const card = document.getElementById('parse-progress');
    const count = document.getElementById('parse-progress-count');
    const note = (what) => bench.card.push({ at: performance.now(), what });
    new MutationObserver(() => {
      const hidden = card.classList.contains('hidden');
      if (hidden) console.timeStamp('ivbk:pass:end');
      note(hidden ? 'hidden' : 'shown');
    })
      .observe(card, { attributes: true, attributeFilter: ['class'] });
    new MutationObserver(() => note(`count ${count.textContent}`))
      .observe(count, { childList: true, characterData: true, subtree: true });
  });
}

// After the page is up: the import result's arrival and the time spent redrawing.
function hookPage() {
  const ctx = window.__ivbkPage;
  ctx.backend.on('app:import:start', () => { window.__bench.importStartAt = performance.now(); });
  ctx.backend.on('app:import:done', () => {
    window.__bench.importDoneAt = performance.now();
    console.timeStamp('ivbk:pass:start');
  });
  const renderAll = ctx.workspace.renderAll.bind(ctx.workspace);
  ctx.workspace.renderAll = () => {
    const t = performance.now();
    renderAll();
    window.__bench.renderMs += performance.now() - t;
    window.__bench.renders += 1;
  };
}

// The card from its first showing to its hiding: when, and the longest stand-still of its
// count (and of anything on it) in between.
function cardFigures(card) {
  const shown = card.find((c) => c.what === 'shown');
  const hidden = [...card].reverse().find((c) => c.what === 'hidden');
  if (!shown || !hidden) return { shownAt: NaN, hiddenAt: NaN, stand: NaN, standAfter: '', changes: 0 };
  const moves = card.filter((c) => c.at >= shown.at && c.at <= hidden.at && c.what.startsWith('count'));
  const marks = [{ at: shown.at, what: 'shown' }, ...moves, { at: hidden.at, what: 'hidden' }];
  let stand = 0;
  let standAfter = '';
  for (let i = 1; i < marks.length; i += 1) {
    if (marks[i].at - marks[i - 1].at > stand) {
      stand = marks[i].at - marks[i - 1].at;
      standAfter = `${marks[i - 1].what} → ${marks[i].what}`;
    }
  }
  const distinct = new Set(moves.map((m) => m.what)).size;
  return { shownAt: shown.at, hiddenAt: hidden.at, stand, standAfter, changes: distinct };
}

// Takes the files of one run out of a prepared library again: they sit at its top level
// under the names of the download folder.
async function removeImported(server, files) {
  const names = new Set(files.map((f) => f.split('/').pop()));
  const listed = (await call(server, 'ListLibraryFiles')) || [];
  const paths = listed.filter((f) => !f.subDir && names.has(f.name)).map((f) => f.path);
  if (!paths.length) return;
  await call(server, 'DeleteFiles', paths);
  await call(server, 'DeleteInvoicesBySourcePaths', paths);
}

async function oneRun(browser, files) {
  const home = LIBRARY_HOME || makeHome();
  const server = await startProgram(home);
  if (LIBRARY_HOME) await removeImported(server, files);
  const context = await newContext(browser, { identity: IDENTITY });
  await context.addInitScript(instrument);
  try {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(server.url);
    const importButton = LIBRARY_HOME ? '#import-btn' : '.empty-import-btn';
    if (LIBRARY_HOME) {
      await page.waitForFunction(() => window.__ivbkPage?.state.parsedData.size > 0 && !window.__ivbkPage.state.isParsing,
        null, { timeout: 120000 });
    }
    await page.locator(importButton).waitFor({ timeout: 120000 });
    await page.evaluate(hookPage);

    await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'] });
    let cpuAtImport = 0;
    const chooser = page.waitForEvent('filechooser');
    await page.click(importButton);
    await (await chooser).setFiles(files);
    await page.waitForFunction(() => window.__bench.importDoneAt > 0, null, { timeout: 1800000, polling: 50 });
    cpuAtImport = processCpu(server.child.pid);
    // Another client's small call every quarter second while the pass runs: the batches
    // must not hold the other calls up.
    const probes = [];
    let probing = true;
    const prober = (async () => {
      while (probing) {
        const t = performance.now();
        await call(server, 'GetAppVersion');
        probes.push(performance.now() - t);
        await new Promise((r) => setTimeout(r, 250));
      }
    })();
    await page.waitForFunction(() => {
      const { state, services } = window.__ivbkPage;
      return services.recognition.metrics.endedAt > 0 && !state.isParsing && state.files.length > 0
        && state.files.every((f) => state.parsedData.has(f.path))
        && document.getElementById('parse-progress').classList.contains('hidden');
    }, null, { timeout: 3600000, polling: 250 });
    probing = false;
    await prober;
    const backendCpu = processCpu(server.child.pid) - cpuAtImport;
    const backendMemory = processMemory(server.child.pid);
    const trace = await browser.stopTracing();
    const stamps = JSON.parse(trace.toString()).traceEvents.filter((e) => e.name === 'TimeStamp');
    const stamp = (name) => (stamps.find((e) => e.args?.data?.message === name) || {}).ts;
    const tasks = mainThreadTasks(trace, stamp('ivbk:pass:start'), stamp('ivbk:pass:end'));
    const memory = await pageMemory(page);
    const r = await page.evaluate(() => {
      const { state, services } = window.__ivbkPage;
      const m = services.recognition.metrics;
      const records = [...state.parsedData.values()];
      return {
        metrics: { ...m, draws: m.draws.length },
        bench: window.__bench,
        files: state.files.length,
        methods: records.reduce((acc, rec) => ({ ...acc, [rec.parseMethod]: (acc[rec.parseMethod] || 0) + 1 }), {}),
        failed: records.filter((rec) => rec.parseError).length,
      };
    });
    const card = cardFigures(r.bench.card);
    const done = Math.max(card.hiddenAt, r.metrics.endedAt);
    const inPass = r.bench.longTasks.filter((t) => t.start >= r.bench.importDoneAt && t.start <= done);
    // Long tasks by stage: the backend's batches, the loading of the stored records, the
    // page's own reading, and the closing redraw.
    const m = r.metrics;
    const stages = [['batches', m.storedAt || m.startedAt], ['load', m.loadedAt || m.startedAt], ['page', m.endedAt], ['close', done]];
    const longByStage = {};
    for (const t of inPass) {
      const stage = (stages.find(([, end]) => t.start <= end) || ['close'])[0];
      longByStage[stage] = Math.max(longByStage[stage] || 0, Math.round(t.duration));
    }
    const out = {
      longByStage, standAfter: card.standAfter, backendCpu,
      probeMedian: median(probes), probeMax: largest(probes),
      mainCpu: tasks.reduce((sum, t) => sum + t.cpu, 0),
      longestCpu: largest(tasks.map((t) => t.cpu)),
      longestWall: largest(tasks.map((t) => t.wall)),
      files: r.files,
      upload: r.bench.importStartAt - r.bench.uploadAt,
      import: r.bench.importDoneAt - r.bench.importStartAt,
      pass: done - r.bench.importDoneAt,
      total: done - r.bench.uploadAt,
      toCard: card.shownAt - r.bench.importDoneAt,
      stand: card.stand,
      cardChanges: card.changes,
      batches: m.batches,
      backendStage: m.storedAt ? m.storedAt - m.startedAt : 0,
      loadStage: m.loadedAt ? m.loadedAt - m.storedAt : 0,
      pageStage: m.endedAt - (m.loadedAt || m.startedAt),
      pageRead: m.recognised,
      openMs: m.openMs, drawMs: m.drawMs, decodeMs: m.decodeMs, textMs: m.textMs, backendMs: m.backendMs, draws: m.draws,
      renders: r.bench.renders, renderMs: r.bench.renderMs,
      longest: largest(inPass.map((t) => t.duration)),
      longCount: inPass.length,
      longMs: inPass.reduce((s, t) => s + t.duration, 0),
      pageHeap: memory.heap, nodes: memory.nodes,
      backendRss: backendMemory.rss, backendPeak: backendMemory.peak,
      methods: r.methods, failed: r.failed, errors,
    };
    await page.close();

    // Opening a detail until page 1 is drawn, in a fresh page: the first opening loads
    // pdf.js and starts its worker; the others find it running.
    const fresh = await context.newPage();
    await fresh.goto(server.url);
    await fresh.waitForFunction(
      () => window.__ivbkPage?.state.parsedData.size > 0 && !window.__ivbkPage.state.isParsing, null, { timeout: 600000 },
    );
    out.openings = await fresh.evaluate(async (n) => {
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
    await fresh.close();
    return out;
  } finally {
    await context.close();
    if (LIBRARY_HOME) await removeImported(server, files);
    await server.stop();
    if (!LIBRARY_HOME) removeHome(home);
  }
}

// The largest of many numbers (a long pass has more tasks than a call takes arguments).
const largest = (xs) => xs.reduce((a, b) => Math.max(a, b), 0);
const ms = (v) => `${Math.round(v)} ms`.padStart(9);
const share = (part, whole) => `${((100 * part) / whole).toFixed(1)} %`;

async function main() {
  const scratch = makeHome();
  const files = FIXTURES ? fixtureCopies(join(scratch, 'downloads')) : generatedInvoices();
  const browser = await launchBrowser();
  const runs = [];
  const loads = [];
  try {
    for (let i = 0; i < RUNS; i += 1) {
      loads.push(machineLoad());
      const run = await oneRun(browser, files);
      loads.push(machineLoad());
      runs.push(run);
      console.log(`run ${i + 1}/${RUNS}: import → every row filled ${(run.pass / 1000).toFixed(1)} s, `
        + `card still for at most ${Math.round(run.stand)} ms (${run.standAfter}), read in the page ${run.pageRead}, `
        + `longest tasks by stage ${JSON.stringify(run.longByStage)}, load ${loads.at(-1).toFixed(1)}`);
    }
  } finally {
    await browser.close();
    removeHome(scratch);
  }
  const med = (key) => median(runs.map((r) => r[key]));
  const ok = (v, target) => (v <= target ? 'ok' : 'MISSED');
  const pass = med('pass');
  console.log(`\n${runs[0].files} invoices imported by upload (${FIXTURES ? 'fixture copies' : 'distinct generated invoices'}), `
    + `into ${LIBRARY_HOME ? `a library of ${runs[0].files - COUNT}` : 'an empty library'}, medians of ${RUNS} runs, answers ${IDENTITY ? 'asked uncompressed' : 'encoded as the browser asks'}; `
    + `load average ${median(loads).toFixed(1)} on ${cpus().length} cores`);
  console.log(`  upload (change → last file sent)            ${ms(med('upload'))}`);
  console.log(`  import of the uploaded files                ${ms(med('import'))}`);
  console.log(`  import result → every row filled, card gone ${ms(pass)}   target <= ${TARGETS.pass} ms ${ok(pass, TARGETS.pass)}`);
  console.log(`  upload start → every row filled             ${ms(med('total'))}`);
  console.log(`  import result → card shown                  ${ms(med('toCard'))}`);
  console.log(`  longest stand-still of the card             ${ms(med('stand'))}   target <= ${TARGETS.stand} ms ${ok(med('stand'), TARGETS.stand)}`
    + `   (${med('cardChanges')} counts shown)`);
  console.log(`  backend batches (${med('batches')} calls)               ${ms(med('backendStage'))}   ${share(med('backendStage'), pass)}`);
  console.log(`  stored records loaded                       ${ms(med('loadStage'))}   ${share(med('loadStage'), pass)}`);
  console.log(`  the page's own reading (${med('pageRead')} files)        ${ms(med('pageStage'))}   ${share(med('pageStage'), pass)}`);
  console.log(`    pdf.js opening documents                  ${ms(med('openMs'))}`);
  console.log(`    drawing pages (${med('draws')} pages)              ${ms(med('drawMs'))}`);
  console.log(`    QR decoding in the page                   ${ms(med('decodeMs'))}`);
  console.log(`    PDF text (no QR found)                    ${ms(med('textMs'))}`);
  console.log(`  backend calls (summed, batches overlap)     ${ms(med('backendMs'))}`);
  console.log(`  redraws (${med('renders')} × renderAll)                ${ms(med('renderMs'))}`);
  console.log(`  backend CPU in the pass                     ${ms(1000 * med('backendCpu'))}   (${(COUNT / med('backendCpu')).toFixed(0)} files per CPU second)`);
  console.log(`  page main-thread CPU in the pass            ${ms(med('mainCpu'))}`);
  console.log(`  another call meanwhile (GetAppVersion)      ${ms(med('probeMedian'))} median, ${ms(med('probeMax'))} at most`);
  console.log(`  long tasks in the pass: ${med('longCount')}, ${ms(med('longMs'))} in all, longest ${ms(med('longest'))} wall, `
    + `${ms(med('longestCpu'))} CPU   target <= ${TARGETS.longTask} ms: wall ${ok(med('longest'), TARGETS.longTask)}, CPU ${ok(med('longestCpu'), TARGETS.longTask)}`);
  console.log(`  page: script heap ${mb(med('pageHeap'))}, ${med('nodes')} nodes; backend: resident ${mb(med('backendRss'))}, `
    + `peak ${mb(med('backendPeak'))}   target <= 300 MB ${ok(med('backendPeak'), TARGETS.backend)}`);
  const openings = runs.map((r) => r.openings);
  console.log(`  detail opening until page 1 is drawn: first ${ms(median(openings.map((o) => o[0])))}, `
    + `then ${ms(median(openings.flatMap((o) => o.slice(1))))}   target <= 500 ms`);
  console.log(`  records by method ${JSON.stringify(runs[0].methods)}, with an error: ${runs[0].failed}`);
  const errors = runs.flatMap((r) => r.errors);
  if (errors.length) console.log('page errors:', errors);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
