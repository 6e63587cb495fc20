// Browser mode end to end: export to a workbook, deleting one file, clearing the shown
// files with one that cannot be deleted, and the wish dialog against a service stand-in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, readFileSync, readdirSync } from 'node:fs';
import { basename, join } from 'node:path';
import {
  call, fixturesDir, launchBrowser, libraryDir, makeHome, openPage as open, recognizeLibrary, removeHome,
  seedLibrary, shotDir, startProgram,
} from './support.mjs';
import { startServiceStandIn } from './service_stand_in.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pdf = (name) => join(fixturesDir, 'pdf', name);
const expected = (name) => JSON.parse(readFileSync(pdf(name.replace(/\.pdf$/, '.json')), 'utf8'));

const LIBRARY = [
  { from: pdf('digital_normal.pdf'), to: 'digital_normal.pdf' },
  { from: pdf('digital_special.pdf'), to: 'digital_special.pdf' },
  { from: pdf('digital_stacked.pdf'), to: 'digital_stacked.pdf' },
  { from: pdf('digital_multi_items.pdf'), to: '待清理/digital_multi_items.pdf' },
  { from: pdf('digital_out_of_order.pdf'), to: '待清理/digital_out_of_order.pdf' },
  { from: pdf('digital_mixed_widths.pdf'), to: '待清理/锁定/digital_mixed_widths.pdf' },
];

let home;
let server;
let service;
let browser;
let locked;

// A folder whose files cannot be deleted, also for root (who ignores permission bits).
// An immutable folder takes no change, its mode included: the bits go first when
// locking and last when unlocking.
function lockFolder(dir, on) {
  if (on) chmodSync(dir, 0o555);
  if (process.getuid?.() === 0) {
    try {
      execFileSync('chattr', [on ? '+i' : '-i', dir], { stdio: 'ignore' });
    } catch {
      // without chattr the permission bits are all there is
    }
  }
  if (!on) chmodSync(dir, 0o755);
}

before(async () => {
  home = makeHome();
  seedLibrary(home, LIBRARY);
  locked = join(libraryDir(home), '待清理/锁定');
  lockFolder(locked, true);
  service = await startServiceStandIn({ wishDelayMs: 400 });
  server = await startProgram(home, { IVBK_SERVICE_URL: service.url });
  await recognizeLibrary(server);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await service?.close();
  if (locked && existsSync(locked)) lockFolder(locked, false);
  removeHome(home);
});

// A page whose library is listed and whose stored records are in.
async function openPage() {
  const opened = await open(browser, server);
  const files = (await call(server, 'ListLibraryFiles')) || [];
  await opened.page.waitForFunction((n) => {
    const s = window.__ivbkPage?.state;
    return s && s.files.length === n && s.parsedData.size === n && !s.isParsing;
  }, files.length);
  await opened.page.locator('#file-list .file-row').nth(files.length - 1).waitFor();
  return opened;
}

const shownNames = (page) => page.locator('#file-list .file-row').evaluateAll((rows) => rows.map((r) => r.dataset.name));
const notice = (page, text) => page.locator('#global-notice-host .global-notice', { hasText: text });
const storedPaths = async () => (await call(server, 'LoadParsedInvoices', libraryDir(home))).map((r) => r.sourceFile);

// The first sheet of a workbook as rows of cell values (text or number) by column.
function readWorkbook(file) {
  const part = (name) => {
    try {
      return execFileSync('unzip', ['-p', file, name]).toString('utf8');
    } catch {
      return '';
    }
  };
  const unescape = (t) =>
    t.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, '&');
  const texts = (xml) => [...xml.matchAll(/<t[^>]*>([^<]*)<\/t>/g)].map((m) => unescape(m[1])).join('');
  const shared = [...part('xl/sharedStrings.xml').matchAll(/<si>([\s\S]*?)<\/si>/g)].map((m) => texts(m[1]));
  const column = (letters) => [...letters].reduce((n, ch) => n * 26 + ch.charCodeAt(0) - 64, 0) - 1;
  return [...part('xl/worksheets/sheet1.xml').matchAll(/<row[^>]*>([\s\S]*?)<\/row>/g)].map((row) => {
    const cells = [];
    for (const c of row[1].matchAll(/<c r="([A-Z]+)\d+"([^>]*?)(?:\/>|>([\s\S]*?)<\/c>)/g)) {
      const type = /t="(\w+)"/.exec(c[2])?.[1];
      const value = /<v>([^<]*)<\/v>/.exec(c[3] || '')?.[1];
      let v = '';
      if (type === 's') v = shared[Number(value)];
      else if (type === 'inlineStr') v = texts(c[3]);
      else if (type === 'str') v = unescape(value ?? '');
      else if (value !== undefined) v = Number(value);
      cells[column(c[1])] = v;
    }
    return Array.from(cells, (v) => (v === undefined ? '' : v));
  });
}

test('export writes the shown rows and columns to a workbook in the output folder', async () => {
  const { context, page, errors } = await openPage();
  const names = await shownNames(page);
  await page.click('#export-btn');
  await notice(page, `导出成功：共 ${names.length} 条`).waitFor();
  await page.locator('#loading-overlay.hidden').waitFor({ state: 'attached' });

  const out = join(home, 'Downloads', '票簿-下载');
  const books = readdirSync(out).filter((n) => /^发票导出_\d{8}_\d{6}\.xlsx$/.test(n));
  assert.equal(books.length, 1, `one workbook in ${out}: ${readdirSync(out)}`);
  const [head, ...rows] = readWorkbook(join(out, books[0]));
  // The default columns, with the list's "合计" titled for the workbook.
  assert.deepEqual(head, ['文件名', '发票类型', '发票号码', '开票时间', '价税合计']);
  const records = new Map((await call(server, 'LoadParsedInvoices', libraryDir(home))).map((r) => [basename(r.sourceFile), r]));
  assert.deepEqual(rows.map((r) => r[0]), names, 'the rows follow the list order');
  for (const [name, type, number, date, total] of rows) {
    const want = expected(name);
    assert.equal(number, want.invoiceNumber, name);
    assert.equal(total, want.totalAmount, name);
    assert.equal(type, records.get(name).invoiceType, name);
    assert.equal(date, records.get(name).invoiceDate, name);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('delete: Enter on a focused "取消" cancels; Enter on the confirmation deletes the file, its record and closes its detail', async () => {
  const { context, page, errors } = await openPage();
  const target = join(libraryDir(home), 'digital_stacked.pdf');
  const row = page.locator(`#file-list .file-row[data-name="digital_stacked.pdf"]`);

  await row.locator('.action-delete').click();
  const dialog = page.locator('.modal-overlay.confirm-overlay');
  await dialog.waitFor();
  await page.locator('#confirm-delete-cancel-btn').focus();
  await page.keyboard.press('Enter');
  await dialog.waitFor({ state: 'detached' });
  assert.ok(existsSync(target), 'cancelled: the file stays');

  // The detail dialog showing the file closes with its deletion.
  await row.dblclick();
  await page.locator('#invoice-detail-modal').waitFor();
  await page.evaluate((p) => window.__ivbkPage.bus.request('files:delete', p), target);
  await dialog.waitFor();
  assert.equal(await page.locator('#confirm-delete-filename').textContent(), 'digital_stacked.pdf');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'confirm-delete-ok-btn');
  await page.screenshot({ path: join(shotDir, 'flows-confirm-delete.png') });
  await page.keyboard.press('Enter');

  await notice(page, '文件已删除').waitFor();
  await row.waitFor({ state: 'detached' });
  assert.equal(await page.locator('.modal-overlay.confirm-overlay').count(), 0);
  await page.locator('#invoice-detail-modal').waitFor({ state: 'hidden' });
  assert.equal(existsSync(target), false);
  assert.equal((await storedPaths()).includes(target), false, 'the record went with the file');
  assert.equal(await page.evaluate((p) => window.__ivbkPage.state.parsedData.has(p), target), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('clear: the filtered files go, one in a locked folder stays, and both counts are reported', async () => {
  const { context, page, errors } = await openPage();
  await page.fill('#search-input', '待清理');
  await page.waitForFunction(() => document.querySelectorAll('#file-list .file-row').length === 3);

  await page.click('#clear-btn');
  await page.locator('.modal-overlay.confirm-overlay').waitFor();
  assert.equal(await page.locator('#confirm-clear-count').textContent(), '3');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'confirm-clear-ok-btn');
  await page.screenshot({ path: join(shotDir, 'flows-confirm-clear.png') });
  await page.click('#confirm-clear-ok-btn');

  await notice(page, '已清理 2 个，1 个删除失败').waitFor();
  assert.ok(await notice(page, '已清理 2 个，1 个删除失败').evaluate((n) => n.classList.contains('is-error')));
  await page.waitForFunction(() => document.querySelectorAll('#file-list .file-row').length === 1);
  assert.deepEqual(await shownNames(page), ['digital_mixed_widths.pdf']);

  const lib = libraryDir(home);
  const kept = join(lib, '待清理/锁定/digital_mixed_widths.pdf');
  const gone = [join(lib, '待清理/digital_multi_items.pdf'), join(lib, '待清理/digital_out_of_order.pdf')];
  assert.ok(existsSync(kept));
  for (const p of gone) assert.equal(existsSync(p), false, p);
  const stored = await storedPaths();
  assert.ok(stored.includes(kept), 'the file that stayed keeps its record');
  for (const p of gone) assert.equal(stored.includes(p), false, p);
  // The root files were not shown and stay.
  assert.ok(existsSync(join(lib, 'digital_normal.pdf')));
  await page.screenshot({ path: join(shotDir, 'flows-cleared.png') });
  assert.deepEqual(errors, []);
  await context.close();
});

test('wish: nine characters are refused, ten are sent once on a double click', async () => {
  const { context, page, errors } = await openPage();
  const wishes = () => service.requestsTo('/api/v1/wish/submit');
  await page.click('#wish-entry-btn');
  const modal = page.locator('#wish-modal');
  await modal.waitFor();

  await page.fill('#wish-feature-input', '  增加发票查验功能吧 ');
  await page.click('#wish-submit-btn');
  await page.locator('#wish-error-text').waitFor();
  assert.equal(await page.locator('#wish-error-text').textContent(), '请至少输入10个字描述你的需求');
  await page.screenshot({ path: join(shotDir, 'flows-wish-refused.png') });
  assert.equal(wishes().length, 0);

  const wish = '希望增加发票查验功能';
  await page.fill('#wish-feature-input', wish);
  await page.fill('#wish-phone-input', '13800000000123');
  assert.equal(await page.inputValue('#wish-phone-input'), '13800000000', 'at most 11 characters');
  await page.screenshot({ path: join(shotDir, 'flows-wish.png') });
  await page.dblclick('#wish-submit-btn');

  await notice(page, '感谢你的反馈，功能心愿已提交！').waitFor();
  await modal.waitFor({ state: 'hidden' });
  await sleep(500);
  assert.equal(wishes().length, 1);
  const { body } = wishes()[0];
  assert.match(body.deviceId, /^device-[0-9a-f]{32}$/);
  assert.deepEqual({ ...body, deviceId: '' }, { deviceId: '', productCode: 'ivbk', feature: wish, phone: '13800000000' });

  // Opened again, the dialog starts empty.
  await page.click('#wish-entry-btn');
  await modal.waitFor();
  assert.equal(await page.inputValue('#wish-feature-input'), '');
  assert.equal(await page.locator('#wish-error-text').isVisible(), false);
  await page.keyboard.press('Escape');
  await modal.waitFor({ state: 'hidden' });
  assert.deepEqual(errors, []);
  await context.close();
});

test('support card: shown while pointed at, kept across the gap to its body, dragged only within the window', async () => {
  const { context, page, errors } = await openPage();
  const button = page.locator('#service-entry-btn');
  const body = page.locator('#service-card-body');
  const box = await button.boundingBox();
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;

  await page.mouse.move(cx, cy);
  await body.waitFor();
  // From the button across the gap onto the body: it stays open.
  const card = await body.boundingBox();
  await page.mouse.move(card.x + card.width / 2, card.y + card.height / 2, { steps: 4 });
  await sleep(400);
  assert.equal(await body.isVisible(), true);
  await page.screenshot({ path: join(shotDir, 'flows-service-card.png') });
  // Away from both: it goes after the grace time, not at once.
  await page.mouse.move(300, 300);
  assert.equal(await body.isVisible(), true);
  await body.waitFor({ state: 'hidden', timeout: 2000 });

  const height = await page.evaluate(() => window.innerHeight);
  const drag = async (toY) => {
    const b = await button.boundingBox();
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    await page.mouse.down();
    await page.mouse.move(b.x + b.width / 2, toY, { steps: 5 });
    await page.mouse.up();
    return page.locator('#service-card').boundingBox();
  };
  let placed = await drag(-500);
  assert.equal(placed.y, 16);
  placed = await drag(height + 500);
  assert.equal(placed.y + placed.height, height - 16);
  placed = await drag(400);
  assert.ok(Math.abs(placed.y + (await button.boundingBox()).height / 2 - 400) < 30, `follows the pointer: ${placed.y}`);
  assert.deepEqual(errors, []);
  await context.close();
});
