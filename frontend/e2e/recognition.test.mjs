// Browser mode end to end, the recognition pass: an import counts through on the progress
// card and fills the rows from the page's own reading (QR codes in pictures and in drawn PDF
// pages, also a QR code drawn as shapes); a restart loads the stored records without a pass;
// a PDF is drawn page by page only until its QR code turns up.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { fixturesDir, launchBrowser, makeHome, openPage, removeHome, shotDir, startProgram } from './support.mjs';

const fixture = (sub, name) => join(fixturesDir, sub, name);
const expected = (file) => JSON.parse(readFileSync(file.replace(/\.[a-z]+$/, '.json'), 'utf8'));

// The backend recognises all of these too, so after the pass every one of them has a
// stored record and a restart has nothing left to do.
const FIRST_IMPORT = [
  fixture('pdf', 'digital_normal.pdf'),
  fixture('pdf', 'vat_e_normal.pdf'),
  fixture('images', 'photo_1200x800.jpg'),
  fixture('page', 'vector_qr.pdf'),
];
const THREE_PAGES = fixture('page', 'qr_on_page2.pdf');
// A pass starts pdf.js's worker and the QR decoder first; on a busy machine that alone
// takes seconds.
const PASS_TIMEOUT = 180000;

let home;
let server;
let browser;

before(async () => {
  home = makeHome();
  server = await startProgram(home);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  removeHome(home);
});

// Bound method names the page calls, in order.
function watchCalls(page) {
  const calls = [];
  page.on('request', (r) => {
    const m = /\/api\/call\/(\w+)/.exec(r.url());
    if (m) calls.push(m[1]);
  });
  return calls;
}

// Every text the progress count shows, and whether the card was ever visible; installed
// before the page's own script runs.
async function watchProgressCard(page) {
  await page.addInitScript(() => {
    window.__counts = [];
    window.__cardShown = false;
    document.addEventListener('DOMContentLoaded', () => {
      const card = document.getElementById('parse-progress');
      const count = document.getElementById('parse-progress-count');
      new MutationObserver(() => {
        if (!card.classList.contains('hidden')) window.__cardShown = true;
      }).observe(card, { attributes: true, attributeFilter: ['class'] });
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) window.__counts.push(n.textContent);
      }).observe(count, { childList: true });
    });
  });
}

// The tool bar's import button; over an empty library the empty state covers the page and
// its own button stands in for it.
async function importByUpload(page, paths) {
  const chooser = page.waitForEvent('filechooser');
  const empty = page.locator('.empty-import-btn');
  if (await empty.isVisible()) await empty.click();
  else await page.click('#import-btn');
  await (await chooser).setFiles(paths);
}

const pageState = (page) => page.evaluate(() => {
  const ctx = window.__ivbkPage;
  return {
    isParsing: ctx.state.isParsing,
    records: Object.fromEntries([...ctx.state.parsedData].map(([p, r]) => [p.split('/').pop(), r])),
    draws: ctx.services.recognition.metrics.draws.map((d) => [d.path.split('/').pop(), d.page]),
  };
});

const rowNumber = (page, name) => page.locator(`#file-list .file-row[data-name="${name}"] .file-row-number`);

test('an import counts through on the card, fills every row, and a restart loads the stored records', async () => {
  const { context, page, errors } = await openPage(browser, server);
  await watchProgressCard(page);
  await page.reload();
  await page.locator('#import-btn').waitFor();
  const calls = watchCalls(page);

  await importByUpload(page, FIRST_IMPORT);
  const card = page.locator('#parse-progress');
  await card.waitFor({ state: 'visible' });
  await page.screenshot({ path: join(shotDir, 'recognition-progress.png') });
  await card.waitFor({ state: 'hidden', timeout: PASS_TIMEOUT });

  const n = FIRST_IMPORT.length;
  const counts = await page.evaluate(() => window.__counts);
  assert.deepEqual(counts.filter((c) => c.endsWith(`/${n}`)).filter((c, i, a) => a.indexOf(c) === i),
    Array.from({ length: n + 1 }, (_, k) => `${k}/${n}`));
  assert.equal(await page.locator('#parse-progress-bar-inner').evaluate((el) => el.style.width), '100%');

  const state = await pageState(page);
  assert.equal(state.isParsing, false);
  for (const file of FIRST_IMPORT) {
    const name = basename(file);
    const want = expected(file);
    const rec = state.records[name];
    assert.equal(rec.parseError, '', name);
    assert.equal(rec.parseMethod, 'frontend-qr', name);
    assert.equal(rec.invoiceNumber, want.qrInvoiceNumber, name);
    assert.equal(rec.qrRawText, want.qrRawText, name);
    assert.equal(await rowNumber(page, name).textContent(), want.qrInvoiceNumber, name);
  }
  // No image and no number in the text: only the page's drawing of it reads the QR code.
  assert.equal(state.records['vector_qr.pdf'].sellerName, '成都西城餐饮管理有限公司');
  assert.deepEqual(state.draws.filter(([name]) => name.endsWith('.pdf')).map(([, p]) => p), [1, 1, 1]);

  // The pass ends by having the backend recognise and store the files.
  await page.waitForFunction(() => performance.getEntriesByType('resource')
    .some((e) => e.name.includes('/api/call/ParseAndSaveInvoices') && e.responseEnd > 0), null, { timeout: 30000 });
  assert.ok(calls.includes('ReadFileBase64') && calls.includes('ParseInvoiceFiles'));
  await page.screenshot({ path: join(shotDir, 'recognition-done.png') });
  assert.deepEqual(errors, []);
  await context.close();

  // A restart: the stored records fill the list; no card, no pass, no save.
  await server.stop();
  server = await startProgram(home);
  const again = await openPage(browser, server);
  await watchProgressCard(again.page);
  const restartCalls = watchCalls(again.page);
  await again.page.reload();
  // The backend cannot see the QR code drawn as shapes, so its stored record of that file
  // has no number; the others read as before.
  for (const file of FIRST_IMPORT.filter((f) => !f.endsWith('vector_qr.pdf'))) {
    await rowNumber(again.page, basename(file)).filter({ hasText: expected(file).invoiceNumber }).waitFor();
  }
  await again.page.waitForFunction((n) => window.__ivbkPage.state.parsedData.size === n, FIRST_IMPORT.length);
  await again.page.waitForTimeout(500);
  assert.ok(restartCalls.includes('LoadParsedInvoices'));
  assert.ok(!restartCalls.includes('ParseAndSaveInvoices'), restartCalls.join(' '));
  assert.ok(!restartCalls.includes('ReadFileBase64'), restartCalls.join(' '));
  assert.equal(await again.page.evaluate(() => window.__cardShown), false);
  assert.deepEqual(again.errors, []);
  await again.context.close();
});

test('a PDF whose QR code is on page 2 of 3 is drawn up to page 2 only', async () => {
  const { context, page, errors } = await openPage(browser, server);
  await page.locator('#import-btn').waitFor();
  await importByUpload(page, [THREE_PAGES]);
  await rowNumber(page, 'qr_on_page2.pdf').filter({ hasText: expected(THREE_PAGES).qrInvoiceNumber })
    .waitFor({ timeout: PASS_TIMEOUT });
  await page.waitForFunction(() => !window.__ivbkPage.state.isParsing, null, { timeout: PASS_TIMEOUT });
  const { draws, records } = await pageState(page);
  assert.deepEqual(draws, [['qr_on_page2.pdf', 1], ['qr_on_page2.pdf', 2]]);
  assert.equal(records['qr_on_page2.pdf'].parseMethod, 'frontend-qr');
  assert.equal(records['qr_on_page2.pdf'].totalAmount, expected(THREE_PAGES).totalAmount);
  assert.deepEqual(errors, []);
  await context.close();
});
