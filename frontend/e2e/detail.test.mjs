// Browser mode end to end, the invoice detail dialog: the fields beside the drawn invoice,
// corrections that reach the list and survive a reload, a refused save, files without a
// picture, and Escape while editing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  fixturesDir, openPage, shotDir, useRecognisedLibrary, waitRecognised,
} from './support.mjs';

const PDF = 'digital_normal.pdf';
const PHOTO = 'photo_1200x800.jpg';
const OFD = 'invoice.ofd';
// The first picture of a page starts pdf.js and its worker (over a megabyte of script).
const PREVIEW_TIMEOUT = 60000;
const pdfTruth = JSON.parse(readFileSync(join(fixturesDir, 'pdf', 'digital_normal.json'), 'utf8'));

const lib = useRecognisedLibrary([
  { from: join(fixturesDir, 'pdf', PDF), to: PDF },
  { from: join(fixturesDir, 'images', PHOTO), to: PHOTO },
  // A file named .ofd that is no OFD package has no picture in the page.
  { from: join(fixturesDir, 'pdf', PDF), to: OFD },
]);

// The page once every file has a record and no pass is running.
async function ready() {
  const opened = await openPage(lib.browser, lib.server);
  await waitRecognised(opened.page, 3);
  return opened;
}

const row = (page, name) => page.locator(`#file-list .file-row[data-name="${name}"]`);
const cell = (page, field) => page.locator(`#invoice-detail-table .dv[data-field="${field}"]`);
const modal = (page) => page.locator('#invoice-detail-modal');

async function openDetail(page, name) {
  await row(page, name).dblclick();
  await modal(page).waitFor({ state: 'visible' });
}

async function editCell(page, field, text) {
  await cell(page, field).click();
  const input = cell(page, field).locator('input.dv-input');
  await input.fill(text);
  return input;
}

test('the detail shows every field beside page 1 drawn, and closing gives the picture back', async () => {
  const { context, page, errors } = await ready();
  const started = Date.now();
  await openDetail(page, PDF);
  const image = page.locator('#invoice-detail-image');
  await image.waitFor({ state: 'visible', timeout: PREVIEW_TIMEOUT });
  console.log(`# detail: page 1 drawn ${Date.now() - started} ms after the double-click`);

  // A5 landscape at scale 3.
  assert.deepEqual(await image.evaluate((img) => [img.naturalWidth, img.naturalHeight, img.alt]), [1785, 1190, '发票']);
  assert.equal(await cell(page, 'sellerName').textContent(), pdfTruth.sellerName);
  assert.equal(await cell(page, 'totalAmount').textContent(), pdfTruth.totalAmount.toFixed(2));
  assert.equal(await cell(page, 'invoiceDate').textContent(), pdfTruth.invoiceDate);
  assert.equal(await cell(page, 'remarks').textContent(), '');
  assert.match(await row(page, PDF).getAttribute('class'), /\bselected\b/);
  await page.locator('.detail-panel').screenshot({ path: join(shotDir, 'detail-pdf.png') });

  const src = await image.getAttribute('src');
  assert.match(src, /^blob:/);
  await page.click('#invoice-detail-close-btn');
  await modal(page).waitFor({ state: 'hidden' });
  assert.doesNotMatch(await row(page, PDF).getAttribute('class'), /\bselected\b/);
  assert.equal(await page.locator('#invoice-detail-placeholder').isVisible(), false);
  assert.equal(await image.getAttribute('src'), null);
  // The drawn page's object URL is released.
  assert.equal(await page.evaluate((url) => fetch(url).then(() => 'fetched', () => 'released'), src), 'released');

  // Opening the open file again closes it.
  const state = await page.evaluate(async (name) => {
    const { bus, state: s } = window.__ivbkPage;
    const path = s.files.find((f) => f.name === name).path;
    await bus.request('detail:open', path);
    const first = s.detailFile === path;
    await bus.request('detail:open', path);
    return [first, s.detailFile];
  }, PDF);
  assert.deepEqual(state, [true, null]);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a corrected seller shows in the list and carries its mark after a reload', async () => {
  const { context, page, errors } = await ready();
  await openDetail(page, PDF);
  const saved = page.waitForResponse((r) => r.url().includes('/api/call/UpdateInvoiceField'));
  const input = await editCell(page, 'sellerName', '  深圳市云帆科技有限公司 ');
  await input.press('Enter');
  assert.equal((await (await saved).json()).error, undefined);
  assert.equal(await cell(page, 'sellerName').textContent(), '深圳市云帆科技有限公司');
  assert.equal(await row(page, PDF).locator('.file-row-seller').textContent(), '深圳市云帆科技有限公司');

  await page.reload();
  await page.waitForFunction(() => window.__ivbkPage?.state.parsedData.size === 3 && !window.__ivbkPage.state.isParsing);
  await openDetail(page, PDF);
  await cell(page, 'sellerName').filter({ hasText: '深圳市云帆科技有限公司' }).waitFor();
  assert.match(await cell(page, 'sellerName').getAttribute('class'), /\bdv-manual\b/);
  assert.doesNotMatch(await cell(page, 'buyerName').getAttribute('class'), /\bdv-manual\b/);
  await page.locator('#invoice-detail-image').waitFor({ state: 'visible', timeout: PREVIEW_TIMEOUT });
  await page.locator('.detail-panel').screenshot({ path: join(shotDir, 'detail-corrected.png') });
  assert.deepEqual(errors, []);
  await context.close();
});

test('a save the store refuses puts the old value back and says why', async () => {
  const { context, page, errors } = await ready();
  await page.route('**/api/call/UpdateInvoiceField', (route) => route.fulfill({
    status: 200, contentType: 'application/json', body: JSON.stringify({ error: '数据库已锁定' }),
  }));
  // A picture is shown as it is.
  await openDetail(page, PHOTO);
  await page.locator('#invoice-detail-image').waitFor({ state: 'visible', timeout: PREVIEW_TIMEOUT });
  assert.match(await page.locator('#invoice-detail-image').getAttribute('src'), /^data:image\/jpeg;base64,/);
  await page.keyboard.press('Escape');
  await modal(page).waitFor({ state: 'hidden' });

  await openDetail(page, PDF);
  const old = await cell(page, 'sellerName').textContent();
  assert.ok(old);
  const input = await editCell(page, 'sellerName', '别的公司');
  await input.press('Enter');
  const notice = page.locator('.global-notice.is-error', { hasText: '保存 sellerName 失败: 数据库已锁定' });
  await notice.waitFor();
  await cell(page, 'sellerName').filter({ hasText: old }).waitFor();
  assert.equal(await row(page, PDF).locator('.file-row-seller').textContent(), old);
  assert.equal(await page.evaluate((name) => {
    const { state } = window.__ivbkPage;
    return state.parsedData.get(state.files.find((f) => f.name === name).path).sellerName;
  }, PDF), old);
  await page.screenshot({ path: join(shotDir, 'detail-save-failed.png') });
  assert.deepEqual(errors, []);
  await context.close();
});

test('a damaged OFD file shows the placeholder', async () => {
  const { context, page, errors } = await ready();
  await openDetail(page, OFD);
  await page.locator('#invoice-detail-placeholder').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#invoice-detail-placeholder').textContent().then((t) => t.trim()), '选择发票查看预览');
  assert.equal(await page.locator('#invoice-detail-image').isVisible(), false);
  assert.equal(await page.locator('#invoice-detail-loading').isVisible(), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('Escape while editing leaves the value and closes; the amount in words cannot be edited', async () => {
  const { context, page, errors } = await ready();
  const updates = [];
  page.on('request', (r) => r.url().includes('/api/call/UpdateInvoiceField') && updates.push(r.url()));
  await openDetail(page, PDF);

  await cell(page, 'totalAmountWords').click();
  assert.equal(await cell(page, 'totalAmountWords').locator('input').count(), 0);

  const input = await editCell(page, 'invoiceNumber', '999');
  await input.press('Escape');
  await modal(page).waitFor({ state: 'hidden' });
  await openDetail(page, PDF);
  assert.equal(await cell(page, 'invoiceNumber').textContent(), pdfTruth.invoiceNumber);
  assert.equal(await row(page, PDF).locator('.file-row-number').textContent(), pdfTruth.invoiceNumber);
  assert.deepEqual(updates, []);
  assert.deepEqual(errors, []);
  await context.close();
});
