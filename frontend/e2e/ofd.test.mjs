// Browser mode end to end, OFD and XML invoices: imported through the page beside the PDF of
// the same invoice, recognised, marked as one invoice held several times, the OFD's page 1
// drawn in the detail and saved from there as PDF, the XML's fields listed there; other XML
// is refused.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fixturesDir, launchBrowser, libraryDir, makeHome, openPage, removeHome, shotDir, startProgram, waitRecognised } from './support.mjs';

const OLDER = 'easyofd_zhuanpiao_guizhou_00008006';
const DIGITAL = 'fapiaoprint_shudian_zhuanpiao_jiangsu_2024';
const XML = 'einvoice_24322000000489101796.xml';
const file = (dir, name) => ({ name, buffer: readFileSync(join(fixturesDir, dir, name)) });
const truth = JSON.parse(readFileSync(join(fixturesDir, 'ofd', `${OLDER}.json`), 'utf8'));

let home;
let server;
let browser;
let opened;
let refusal;

before(async () => {
  home = makeHome();
  server = await startProgram(home);
  browser = await launchBrowser();
  opened = await openPage(browser, server);
  const { page } = opened;
  // Imported the way a person does it: the file dialog of the empty library.
  await page.locator('.empty-state .empty-import-btn').waitFor();
  const chooser = page.waitForEvent('filechooser');
  await page.click('.empty-state .empty-import-btn');
  await (await chooser).setFiles([
    file('ofd', `${OLDER}.pdf`), file('ofd', `${OLDER}.ofd`), file('ofd', `${DIGITAL}.ofd`), file('xml', XML),
    { name: 'settings.xml', mimeType: 'application/xml', buffer: Buffer.from('<settings><a>1</a></settings>') },
  ]);
  // The import's notice names what stayed out, and why.
  refusal = await page.locator('.global-notice.is-error').filter({ hasText: 'settings.xml' }).first()
    .textContent({ timeout: 20000 });
  await waitRecognised(page, 4, 60000);
});

after(async () => {
  await opened?.context.close();
  await browser?.close();
  await server?.stop();
  removeHome(home);
});

const row = (page, name) => page.locator(`#file-list .file-row[data-name="${name}"]`);
const cell = (page, field) => page.locator(`#invoice-detail-table .dv[data-field="${field}"]`);

async function openDetail(page, name) {
  await row(page, name).dblclick();
  await page.locator('#invoice-detail-modal').waitFor({ state: 'visible' });
}

async function closeDetail(page) {
  await page.click('#invoice-detail-close-btn');
  await page.locator('#invoice-detail-modal').waitFor({ state: 'hidden' });
}

test('other XML is refused at import with its reason and stays out of the library', async () => {
  const { page } = opened;
  assert.equal(refusal.trim(), '部分文件导入失败：未导入 settings.xml: 不是全电发票 XML 文件: 根元素不是 EInvoice');
  assert.equal(await row(page, 'settings.xml').count(), 0);
  assert.equal(existsSync(join(libraryDir(home), 'settings.xml')), false);
});

test('the PDF, OFD and XML of one invoice are recognised and marked as duplicates', async () => {
  const { page, errors } = opened;
  const names = [`${OLDER}.pdf`, `${OLDER}.ofd`, `${DIGITAL}.ofd`, XML];
  for (const name of names) {
    assert.equal(await row(page, name).evaluate((r) => r.classList.contains('is-duplicate')), true, name);
    assert.notEqual(await row(page, name).locator('.file-row-number').textContent(), '待解析', name);
  }
  assert.equal(await row(page, `${OLDER}.ofd`).locator('.file-row-number').textContent(), truth.invoiceNumber);
  assert.equal(await row(page, `${OLDER}.pdf`).locator('.file-row-number').textContent(), truth.invoiceNumber);
  assert.equal(await row(page, `${OLDER}.ofd`).locator('.frow-icon.ofd').textContent(), 'OFD');
  assert.equal(await row(page, XML).locator('.frow-icon.xml').textContent(), 'XML');
  // Every code and number is held twice, nothing is left unrecognised.
  assert.equal(await page.locator('#duplicate-count').textContent(), '4');
  assert.equal(await page.locator('#unrecognized-count').textContent(), '0');
  await page.locator('#filter-seg .seg-item[data-value="duplicate"]').click();
  assert.equal(await page.locator('#file-list .file-row').count(), 4);
  await page.screenshot({ path: join(shotDir, 'ofd-duplicates.png') });
  await page.locator('#filter-seg .seg-item[data-value="all"]').click();
  assert.deepEqual(errors, []);
});

test("the OFD's detail shows its page 1 drawn, like the PDF of the same invoice", async () => {
  const { page, errors } = opened;
  await openDetail(page, `${OLDER}.ofd`);
  const image = page.locator('#invoice-detail-image');
  await image.waitFor({ state: 'visible', timeout: 20000 });
  await page.waitForFunction(() => document.querySelector('#invoice-detail-image').complete);
  const [src, width, height] = await image.evaluate((img) => [img.src, img.naturalWidth, img.naturalHeight]);
  assert.match(src, /^blob:/);
  // 210 × 140 mm.
  assert.ok(width > 0 && Math.abs(width / height - 1.5) < 0.01, `${width} × ${height}`);
  assert.equal(await cell(page, 'invoiceNumber').textContent(), truth.invoiceNumber);
  assert.equal(await cell(page, 'sellerName').textContent(), truth.sellerName);
  await page.locator('#invoice-detail-modal .detail-panel').screenshot({ path: join(shotDir, 'ofd-detail.png') });
  await closeDetail(page);

  await openDetail(page, `${OLDER}.pdf`);
  await image.waitFor({ state: 'visible', timeout: 20000 });
  await page.locator('#invoice-detail-modal .detail-panel').screenshot({ path: join(shotDir, 'ofd-detail-pdf-twin.png') });
  await closeDetail(page);

  await openDetail(page, `${DIGITAL}.ofd`);
  await image.waitFor({ state: 'visible', timeout: 20000 });
  await page.locator('#invoice-detail-modal .detail-panel').screenshot({ path: join(shotDir, 'ofd-detail-digital.png') });
  await closeDetail(page);
  assert.deepEqual(errors, []);
});

test('"另存为 PDF" in the OFD\'s detail writes its pages to the output folder and says where', async () => {
  const { page, errors } = opened;
  await openDetail(page, `${OLDER}.ofd`);
  await page.locator('#invoice-detail-image').waitFor({ state: 'visible', timeout: 20000 });
  const button = page.locator('#invoice-detail-save-pdf-btn');
  assert.equal(await button.textContent(), '另存为 PDF');
  await button.click();
  const saved = join(home, 'Downloads', '票簿-下载', `${OLDER}.pdf`);
  const notice = page.locator('.global-notice.is-success').filter({ hasText: '已另存为 PDF' }).first();
  assert.equal((await notice.textContent({ timeout: 30000 })).trim(), `已另存为 PDF: ${saved}`);
  assert.equal(readFileSync(saved).subarray(0, 5).toString(), '%PDF-');
  await page.screenshot({ path: join(shotDir, 'ofd-save-pdf.png') });
  await closeDetail(page);

  // A PDF's detail has nothing to save.
  await openDetail(page, `${OLDER}.pdf`);
  assert.equal(await button.isVisible(), false);
  await closeDetail(page);
  assert.deepEqual(errors, []);
});

test('merged printing places the OFDs as drawn; only the XML, which has no pages, is skipped', async () => {
  const { page, errors } = opened;
  await page.click('#print-btn');
  await page.locator('.print-ok-btn').click();
  const done = page.locator('.global-notice.is-success').filter({ hasText: '已生成' }).first();
  const made = (await done.textContent({ timeout: 60000 })).trim().replace(/^已生成: /, '');
  assert.match(made, /发票合并_\d{8}_\d{6}\.pdf$/);
  assert.equal(readFileSync(made).subarray(0, 5).toString(), '%PDF-');
  const skipped = page.locator('.global-notice.is-warning').filter({ hasText: '已跳过' }).first();
  assert.equal((await skipped.textContent()).trim(), `已跳过 1 个文件: ${XML}（XML 发票没有版式文件）`);
  assert.deepEqual(errors, []);
});

test("the XML's detail lists its fields", async () => {
  const { page, errors } = opened;
  await openDetail(page, XML);
  const table = page.locator('#invoice-detail-xml');
  await table.waitFor({ state: 'visible', timeout: 10000 });
  const rows = await table.locator('tr').evaluateAll((trs) => trs.map((tr) => [tr.cells[0].textContent, tr.cells[1].textContent]));
  assert.deepEqual(rows[0], ['发票号码', '24322000000489101796']);
  assert.ok(rows.some(([label, value]) => label === '第 1 行 项目名称' && value === '*劳务*维护保养-调压站'));
  assert.equal(await page.locator('#invoice-detail-image').isVisible(), false);
  assert.equal(await cell(page, 'totalAmount').textContent(), '20000.00');
  await page.locator('#invoice-detail-modal .detail-panel').screenshot({ path: join(shotDir, 'xml-detail.png') });
  await closeDetail(page);
  assert.equal(await table.isVisible(), false);
  assert.deepEqual(errors, []);
});
