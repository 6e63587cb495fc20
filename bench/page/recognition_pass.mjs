// The page's recognition pass over a large import, and the opening of the detail dialog,
// measured in browser mode with headless Chromium. Not part of CI.
//
//   cd frontend && npx vite build --outDir /tmp/ivbk-dist-bench --emptyOutDir
//   IVBK_E2E_PAGE_DIR=/tmp/ivbk-dist-bench node ../bench/page/recognition_pass.mjs [count]
//
// Prints the time from the import result to the last row filled, where it went (pdf.js
// opening and drawing pages, QR decoding in the page, backend calls, redraws), and the time
// from opening a detail until page 1 of its PDF is drawn (the first opening starts pdf.js).
import { copyFileSync, mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  fixturesDir, launchBrowser, makeHome, openPage, removeHome, startProgram,
} from '../../frontend/e2e/support.mjs';

const COUNT = Number(process.argv[2] || 200);
const DETAIL_OPENINGS = 7;

// The fixture invoices as a user's download folder: PDFs and photos, each copy its own file.
function stageInvoices(dir) {
  const pick = (sub, exts) => readdirSync(join(fixturesDir, sub))
    .filter((n) => exts.some((e) => n.endsWith(e))).sort().map((n) => join(fixturesDir, sub, n));
  const sources = [...pick('pdf', ['.pdf']), ...pick('images', ['.jpg', '.png']), ...pick('page', ['.pdf'])];
  mkdirSync(dir, { recursive: true });
  const files = [];
  for (let i = 0; i < COUNT; i += 1) {
    const from = sources[i % sources.length];
    const name = `${String(i).padStart(4, '0')}-${from.split('/').pop()}`;
    copyFileSync(from, join(dir, name));
    files.push(join(dir, name));
  }
  return files;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (v) => `${Math.round(v)} ms`;
const share = (part, whole) => `${((100 * part) / whole).toFixed(1)} %`;

const home = makeHome();
const staged = stageInvoices(join(home, 'downloads'));
const server = await startProgram(home);
const browser = await launchBrowser();
try {
  const { page, errors } = await openPage(browser, server, { width: 1440, height: 900 });
  await page.locator('.empty-import-btn').waitFor();

  // The moment the import result reaches the page, and the time spent redrawing.
  await page.evaluate(() => {
    const ctx = window.__ivbkPage;
    window.__bench = { importDoneAt: 0, renderMs: 0, renders: 0, longTasks: 0, longTaskMs: 0 };
    ctx.backend.on('app:import:done', () => { window.__bench.importDoneAt = performance.now(); });
    const renderAll = ctx.workspace.renderAll.bind(ctx.workspace);
    ctx.workspace.renderAll = () => {
      const t = performance.now();
      renderAll();
      window.__bench.renderMs += performance.now() - t;
      window.__bench.renders += 1;
    };
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) {
        window.__bench.longTasks += 1;
        window.__bench.longTaskMs += e.duration;
      }
    }).observe({ type: 'longtask' });
  });

  const chooser = page.waitForEvent('filechooser');
  await page.click('.empty-import-btn');
  await (await chooser).setFiles(staged);
  await page.waitForFunction(() => window.__bench.importDoneAt > 0, null, { timeout: 600000 });
  await page.waitForFunction(() => {
    const { metrics } = window.__ivbkPage.services.recognition;
    return metrics.endedAt > 0 && !window.__ivbkPage.state.isParsing;
  }, null, { timeout: 3600000, polling: 1000 });

  const r = await page.evaluate(() => {
    const { metrics } = window.__ivbkPage.services.recognition;
    const { state } = window.__ivbkPage;
    const records = [...state.parsedData.values()];
    return {
      ...metrics, draws: metrics.draws.length, bench: window.__bench,
      methods: records.reduce((m, rec) => ({ ...m, [rec.parseMethod]: (m[rec.parseMethod] || 0) + 1 }), {}),
      errors: records.filter((rec) => rec.parseError).length,
    };
  });
  const total = r.endedAt - r.bench.importDoneAt;
  console.log(`pass over ${COUNT} newly imported invoices (${r.recognised} recognised in the page)`);
  console.log(`  import result → last row filled  ${ms(total)}  (${ms(total / COUNT)} per file)`);
  console.log(`  start of the pass after the result ${ms(r.startedAt - r.bench.importDoneAt)}`);
  console.log(`  pdf.js opening documents           ${ms(r.openMs)}  ${share(r.openMs, total)}`);
  console.log(`  drawing pages (${r.draws} pages)        ${ms(r.drawMs)}  ${share(r.drawMs, total)}`);
  console.log(`  QR decoding in the page            ${ms(r.decodeMs)}  ${share(r.decodeMs, total)}`);
  console.log(`  PDF text (no QR found)             ${ms(r.textMs)}  ${share(r.textMs, total)}`);
  console.log(`  backend calls                      ${ms(r.backendMs)}  ${share(r.backendMs, total)}`);
  console.log(`  redraws (${r.bench.renders} × renderAll)          ${ms(r.bench.renderMs)}  ${share(r.bench.renderMs, total)}`);
  console.log(`  long tasks                         ${r.bench.longTasks}, ${ms(r.bench.longTaskMs)}`);
  console.log(`  records by method ${JSON.stringify(r.methods)}, with an error: ${r.errors}`);

  // Opening a detail until page 1 is drawn, in a fresh page: the first opening loads pdf.js
  // and starts its worker; the others find it running.
  await page.context().close();
  const fresh = await openPage(browser, server, { width: 1440, height: 900 });
  await fresh.page.waitForFunction(
    () => window.__ivbkPage?.state.parsedData.size > 0 && !window.__ivbkPage.state.isParsing, null, { timeout: 600000 },
  );
  const openings = await fresh.page.evaluate(async (n) => {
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
  console.log(`detail opening until page 1 is drawn: first ${ms(openings[0])}, then median ${ms(median(openings.slice(1)))} `
    + `(${openings.slice(1).map((t) => Math.round(t)).join(', ')})`);
  if (errors.length || fresh.errors.length) console.log('page errors:', errors, fresh.errors);
} finally {
  await browser.close();
  await server.stop();
  removeHome(home);
}
