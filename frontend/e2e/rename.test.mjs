// Browser mode end to end: renaming and organizing the library by field templates, the
// result list, and a correction that has to survive a rename and a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  call, fixturesDir, launchBrowser, libraryDir, makeHome, openPage, recognizeLibrary, removeHome, seedLibrary,
  shotDir, startProgram,
} from './support.mjs';

// Dated 2024-03-15, invoice number 24442000000012345678.
const MARCH = 'digital_normal.pdf';
const NUMBER = '24442000000012345678';
const SELLER = '某某公司/分部';
const RENAMED = `${NUMBER}_某某公司_分部.pdf`;
const OTHERS = ['digital_special.pdf', 'digital_stacked.pdf'];

let home;
let server;
let browser;
let library;
// Until the backend carries records along with a moved file, the page recognises every
// moved file again before the result is shown; that takes a while per file.
const BATCH_DONE = { timeout: 180000 };

// The page of the rename test, kept open for the correction test that follows it.
let renamePage;

before(async () => {
  home = makeHome();
  seedLibrary(home, [MARCH, ...OTHERS].map((n) => ({ from: join(fixturesDir, 'pdf', n), to: n })));
  server = await startProgram(home);
  library = await call(server, 'GetLibraryDir');
  await recognizeLibrary(server);
  browser = await launchBrowser();
});

after(async () => {
  await renamePage?.context.close();
  await browser?.close();
  await server?.stop();
  removeHome(home);
});

// A page whose recognised records are loaded.
async function openLibrary(count) {
  const opened = await openPage(browser, server);
  await opened.page.waitForFunction((n) => {
    const ctx = window.__ivbkPage;
    if (!ctx || ctx.state.isParsing) return false;
    const recs = ctx.state.files.map((f) => ctx.state.parsedData.get(f.path));
    return recs.length === n && recs.every((r) => r && !r.parseError);
  }, count);
  return opened;
}

const recordOf = (page, name) =>
  page.evaluate((n) => {
    const { state } = window.__ivbkPage;
    const file = state.files.find((f) => f.name === n);
    return file ? state.parsedData.get(file.path) || null : null;
  }, name);

// Ticks the entries of the open dialog's field list by their labels, in this order.
async function tick(page, labels) {
  for (const label of labels) {
    await page.locator('.field-checkbox', { has: page.locator('.field-label', { hasText: label }) }).first().click();
  }
}

// The field entries as [label, order badge] of the open dialog.
const entryOrder = (page) =>
  page.locator('.field-checkbox').evaluateAll((entries) =>
    entries.map((e) => [e.querySelector('.field-label').textContent, e.querySelector('.field-order').textContent]));

// The preview as { old name: new text }.
const previewOf = (page) =>
  page.locator('.preview-item').evaluateAll((items) =>
    Object.fromEntries(items.map((i) => [i.querySelector('.preview-old').textContent, i.querySelector('.preview-new').textContent])));

test('rename by invoice number and seller: the slash becomes "_" on disk, the result is listed', async () => {
  const sellerPath = join(library, MARCH);
  await call(server, 'UpdateInvoiceField', sellerPath, 'sellerName', SELLER);
  renamePage = await openLibrary(3);
  const { page, errors } = renamePage;

  await page.click('#rename-btn');
  const dialog = page.locator('.modal-overlay #rename-fields');
  await dialog.waitFor();
  assert.equal(await page.locator('#rename-execute-btn').isDisabled(), true);
  assert.equal((await previewOf(page))[MARCH], '请从左侧勾选字段');

  // Chosen seller first, number second; closed with Escape and opened again, the
  // remembered choice comes back in list order: number, then seller.
  await tick(page, ['销售方名称', '发票号码']);
  assert.equal((await previewOf(page))[MARCH], `某某公司_分部_${NUMBER}.pdf`);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await page.click('#rename-btn');
  await dialog.waitFor();
  const order = Object.fromEntries(await entryOrder(page));
  assert.deepEqual([order['发票号码'], order['销售方名称'], order['开票日期']], ['1', '2', '']);
  assert.equal((await previewOf(page))[MARCH], RENAMED);
  assert.equal(await page.locator('#rename-error').isVisible(), false);
  await page.screenshot({ path: join(shotDir, 'rename-dialog.png') });

  await page.click('#rename-execute-btn');
  await page.locator('#result-title', { hasText: '重命名结果' }).waitFor(BATCH_DONE);
  await page.locator('#loading-overlay.hidden').waitFor({ state: 'attached' });
  assert.equal(await page.locator('.result-summary').textContent(), '共 3 项，成功 3 项');
  const rows = await page.locator('.result-item').evaluateAll((items) =>
    items.map((i) => ['.result-status', '.result-old', '.result-detail'].map((c) => i.querySelector(c).textContent).join(' ')));
  assert.ok(rows.includes(`✓ ${MARCH} ${RENAMED}`), rows.join('\n'));
  await page.screenshot({ path: join(shotDir, 'rename-result.png') });

  const onDisk = readdirSync(library);
  assert.ok(onDisk.includes(RENAMED), onDisk.join(', '));
  assert.ok(!onDisk.includes(MARCH));
  assert.equal(onDisk.filter((n) => n.endsWith('.pdf')).length, 3);

  await page.click('#result-close-btn');
  await page.locator('.modal-overlay').waitFor({ state: 'detached' });

  // The same rename again: every file already has its name, so each succeeds and stays.
  await page.click('#rename-btn');
  await dialog.waitFor();
  await page.click('#rename-execute-btn');
  await page.locator('#result-title', { hasText: '重命名结果' }).waitFor(BATCH_DONE);
  assert.equal(await page.locator('.result-summary').textContent(), '共 3 项，成功 3 项');
  const again = await page.locator('.result-item .result-detail').allTextContents();
  assert.deepEqual(again, ['名称未变', '名称未变', '名称未变']);
  await page.screenshot({ path: join(shotDir, 'rename-again-result.png') });
  assert.deepEqual(readdirSync(library).sort(), onDisk.sort());
  await page.click('#result-close-btn');
  await page.locator('.modal-overlay').waitFor({ state: 'detached' });
  assert.deepEqual(errors, []);
});

test('a corrected seller stays with the renamed file, in the page and after a restart', async (t) => {
  if (!renamePage) return t.skip('the rename did not run');
  const renamedPath = join(library, RENAMED);
  // The page took the file's stored record over to its new name.
  const { page } = renamePage;
  await page.waitForFunction((n) => window.__ivbkPage.state.files.some((f) => f.name === n), RENAMED, { timeout: 10000 });
  const inPage = await recordOf(page, RENAMED);
  assert.equal(inPage?.sellerName, SELLER);
  assert.match(inPage?.manualFields || '', /sellerName/);
  await renamePage.context.close();
  renamePage = null;

  // The stored record moved with the file.
  const stored = ((await call(server, 'LoadParsedInvoices', library)) || []);
  const moved = stored.find((r) => r.sourceFile === renamedPath);
  assert.equal(moved?.sellerName, SELLER);

  await server.stop();
  server = await startProgram(home);
  const { context, page: restarted } = await openLibrary(3);
  const afterRestart = await recordOf(restarted, RENAMED);
  assert.equal(afterRestart?.sellerName, SELLER);
  assert.match(afterRestart?.manualFields || '', /sellerName/);
  await context.close();
});

test('organize by year and month moves the March 2024 invoice into 2024/03', async () => {
  // Whatever the tests before left behind, every file has a stored record again.
  await recognizeLibrary(server);
  const march = readdirSync(library).find((n) => n.startsWith(NUMBER)) || MARCH;
  const { context, page, errors } = await openLibrary(3);

  await page.click('#organize-btn');
  await page.locator('.modal-overlay #organize-fields').waitFor();
  await tick(page, ['年份', '月份']);
  assert.equal((await previewOf(page))[march], '2024/03');

  // A custom text adds one more level; its "×" takes it away again.
  await page.fill('.custom-input', '  报销  ');
  await page.press('.custom-input', 'Enter');
  assert.equal(await page.inputValue('.custom-input'), '');
  assert.equal((await previewOf(page))[march], '2024/03/报销');
  await page.screenshot({ path: join(shotDir, 'organize-dialog.png') });
  await page.locator('.field-checkbox.is-custom .custom-remove-btn').click();
  assert.equal(await page.locator('.field-checkbox.is-custom').count(), 0);
  assert.equal((await previewOf(page))[march], '2024/03');

  await page.click('#organize-execute-btn');
  await page.locator('#result-title', { hasText: '划分文件夹结果' }).waitFor(BATCH_DONE);
  await page.locator('#loading-overlay.hidden').waitFor({ state: 'attached' });
  assert.equal(await page.locator('.result-summary').textContent(), '共 3 项，成功 3 项');
  // Each row says the folder the file went to.
  const details = await page.locator('.result-item .result-detail').allTextContents();
  assert.ok(details.includes(`2024/03/${march}`), details.join(' | '));
  await page.screenshot({ path: join(shotDir, 'organize-result.png') });

  assert.ok(existsSync(join(library, '2024', '03', march)), `${march} in 2024/03`);
  assert.ok(!existsSync(join(library, march)));
  assert.deepEqual(readdirSync(join(library, '2024')).sort(), ['03', '05', '09']);
  assert.deepEqual(errors, []);
  await context.close();
});
