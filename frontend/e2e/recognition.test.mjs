// Browser mode end to end, the recognition pass: an import is recognised and stored by the
// backend in batches while the progress card counts, and fills every row; a restart loads
// the stored records without a pass; when the backend cannot give a usable record the page
// reads the file itself (QR codes in drawn PDF pages, also one drawn as shapes), drawing a
// PDF page by page only until its QR code turns up.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { fixturesDir, launchBrowser, makeHome, openPage, removeHome, shotDir, startProgram } from './support.mjs';

const fixture = (sub, name) => join(fixturesDir, sub, name);
const expected = (file) => JSON.parse(readFileSync(file.replace(/\.[a-z]+$/, '.json'), 'utf8'));

// The backend recognises all of these, so the pass needs none of the page's own reading
// and a restart has nothing left to do.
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

test('an import is stored by the backend while the card counts, fills every row, and a restart loads the stored records', async () => {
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
  const counts = (await page.evaluate(() => window.__counts)).filter((c) => c.endsWith(`/${n}`)).map((c) => Number(c.split('/')[0]));
  assert.equal(counts[0], 0);
  assert.equal(counts.at(-1), n);
  assert.ok(counts.every((c, i) => i === 0 || c >= counts[i - 1]), counts.join(' '));
  assert.equal(await page.locator('#parse-progress-bar-inner').evaluate((el) => el.style.width), '100%');

  const state = await pageState(page);
  assert.equal(state.isParsing, false);
  for (const file of FIRST_IMPORT) {
    const name = basename(file);
    const rec = state.records[name];
    assert.equal(rec.parseError, '', name);
    assert.notEqual(rec.parseMethod, 'frontend-qr', name);
    if (name === 'vector_qr.pdf') continue;
    assert.equal(rec.invoiceNumber, expected(file).qrInvoiceNumber, name);
    assert.equal(await rowNumber(page, name).textContent(), expected(file).qrInvoiceNumber, name);
  }
  // The backend reads the text of the invoice whose QR code is drawn as shapes; its record
  // is usable, so the page leaves it as it is.
  assert.equal(state.records['vector_qr.pdf'].sellerName, '成都西城餐饮管理有限公司');
  assert.deepEqual(state.draws, []);

  // The batch stored them before the stored records were loaded; nothing is stored twice.
  assert.deepEqual(calls.filter((c) => ['ParseAndSaveInvoices', 'LoadParsedInvoiceTable'].includes(c)).slice(-2),
    ['ParseAndSaveInvoices', 'LoadParsedInvoiceTable']);
  assert.equal(calls.filter((c) => c === 'ParseAndSaveInvoices').length, 1);
  assert.ok(!calls.includes('ReadFileBase64') && !calls.includes('ParseInvoiceFiles'), calls.join(' '));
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
  for (const file of FIRST_IMPORT.filter((f) => !f.endsWith('vector_qr.pdf'))) {
    await rowNumber(again.page, basename(file)).filter({ hasText: expected(file).invoiceNumber }).waitFor();
  }
  await again.page.waitForFunction((count) => window.__ivbkPage.state.parsedData.size === count, FIRST_IMPORT.length);
  await again.page.waitForTimeout(500);
  assert.ok(restartCalls.includes('LoadParsedInvoiceTable'));
  assert.ok(!restartCalls.includes('ParseAndSaveInvoices'), restartCalls.join(' '));
  assert.ok(!restartCalls.includes('ReadFileBase64'), restartCalls.join(' '));
  assert.equal(await again.page.evaluate(() => window.__cardShown), false);
  assert.deepEqual(again.errors, []);
  await again.context.close();
});

test('without a usable record from the backend the page reads the file, drawing pages only until the QR code', async () => {
  const { context, page, errors } = await openPage(browser, server);
  await page.locator('#import-btn').waitFor();
  // The backend's batch fails: its files are left to the page's own reading.
  await page.route('**/api/call/ParseAndSaveInvoices', (route) => route.abort());
  const calls = watchCalls(page);
  const shapes = join(home, 'tmp', 'vector_qr_copy.pdf');
  copyFileSync(fixture('page', 'vector_qr.pdf'), shapes);
  await importByUpload(page, [THREE_PAGES, shapes]);
  await rowNumber(page, 'qr_on_page2.pdf').filter({ hasText: expected(THREE_PAGES).qrInvoiceNumber })
    .waitFor({ timeout: PASS_TIMEOUT });
  await page.waitForFunction(() => !window.__ivbkPage.state.isParsing, null, { timeout: PASS_TIMEOUT });
  const { draws, records } = await pageState(page);
  assert.deepEqual(draws, [['qr_on_page2.pdf', 1], ['qr_on_page2.pdf', 2], ['vector_qr_copy.pdf', 1]]);
  assert.equal(records['qr_on_page2.pdf'].parseMethod, 'frontend-qr');
  assert.equal(records['qr_on_page2.pdf'].totalAmount, expected(THREE_PAGES).totalAmount);
  // No image and no number in the text: only the page's drawing of it reads the QR code.
  const vector = expected(fixture('page', 'vector_qr.pdf'));
  assert.equal(records['vector_qr_copy.pdf'].parseMethod, 'frontend-qr');
  assert.equal(records['vector_qr_copy.pdf'].invoiceNumber, vector.qrInvoiceNumber);
  assert.equal(records['vector_qr_copy.pdf'].sellerName, '成都西城餐饮管理有限公司');
  // The two files are offered for storing again at the end.
  const saves = () => calls.filter((c) => c === 'ParseAndSaveInvoices').length;
  for (let i = 0; i < 100 && saves() < 2; i += 1) await page.waitForTimeout(100);
  assert.equal(saves(), 2, calls.join(' '));
  assert.deepEqual(errors, []);
  await context.close();
});
