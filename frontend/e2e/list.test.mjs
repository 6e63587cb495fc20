// Browser mode end to end, the invoice list: the empty state, rows with their marks,
// counters and footer, search, segments, sorting, the column choice, rows drawn only in
// view, and the layout at two window sizes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import {
  fixturesDir, launchBrowser, libraryDir, makeHome, openPage, recognizeLibrary, removeHome, seedLibrary, shotDir,
  startProgram,
} from './support.mjs';

const pdf = (name) => join(fixturesDir, 'pdf', `${name}.pdf`);
const expected = (name) => JSON.parse(readFileSync(join(fixturesDir, 'pdf', `${name}.json`), 'utf8'));

// The library: six invoices, one of them twice (a duplicate), and a file that is no invoice.
const SEED = [
  { from: pdf('vat_e_normal'), to: 'vat_e_normal.pdf' },
  { from: pdf('vat_e_normal'), to: '2024/副本-vat_e_normal.pdf' },
  { from: pdf('digital_normal'), to: 'digital_normal.pdf' },
  { from: pdf('toll'), to: '2024/toll.pdf' },
  { from: pdf('digital_special'), to: '2024/05/digital_special.pdf' },
  { from: pdf('vat_e_special'), to: 'vat_e_special.pdf' },
  { from: pdf('digital_multi_items'), to: 'digital_multi_items.pdf' },
];
const BROKEN = 'broken.pdf';
const FILE_COUNT = SEED.length + 1;

// Newest first; the duplicate pair shares its date, the unrecognised file comes last.
const BY_DATE = [
  'digital_multi_items.pdf', 'digital_special.pdf', 'digital_normal.pdf', 'toll.pdf', 'vat_e_special.pdf',
  'vat_e_normal.pdf|副本-vat_e_normal.pdf', 'vat_e_normal.pdf|副本-vat_e_normal.pdf', BROKEN,
];
const money = (sum) => `¥${new Intl.NumberFormat('zh-CN', { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(sum)}`;
const sumOf = (key) => SEED.reduce((s, f) => s + expected(basename(f.from, '.pdf'))[key], 0);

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

// The page once its recognition pass is over: the stored records loaded, the file that is
// no invoice tried, the list sorted.
async function openLibrary(size) {
  const opened = await openPage(browser, server, size);
  await opened.page.waitForFunction(() => {
    const ctx = window.__ivbkPage;
    return ctx && ctx.state.parsedData.size > 0 && !ctx.state.isParsing && document.querySelector('#file-list .file-row');
  }, null, { timeout: 60000 });
  return opened;
}

const rowNames = (page) => page.locator('#file-list .file-row').evaluateAll((rows) => rows.map((r) => r.dataset.name));
const text = (page, selector) => page.locator(selector).textContent();
const counters = async (page) => [await text(page, '#file-count'), await text(page, '#duplicate-count'), await text(page, '#unrecognized-count')];
const footer = async (page) => [await text(page, '#footer-amount'), await text(page, '#footer-tax'), await text(page, '#footer-total')];

function assertOrder(names, want) {
  assert.equal(names.length, want.length);
  names.forEach((n, i) => assert.ok(want[i].split('|').includes(n), `row ${i}: ${n} where ${want[i]} belongs`));
}

test('a fresh library shows the empty state, whose button starts the import', async () => {
  const { context, page, errors } = await openPage(browser, server);
  const empty = page.locator('#invoice-page > .empty-state');
  await empty.waitFor();
  assert.equal(await page.locator('.empty-state').count(), 1);
  assert.equal(await empty.locator('.empty-title').textContent(), '本地存储，管理不连网');
  assert.equal(await empty.locator('.empty-line').textContent(), '发票仅存您电脑本地，断网也能用，安全不泄露');
  assert.equal(await empty.locator('.empty-hint').textContent(), '或将文件 / 整个文件夹拖拽到窗口任意位置');
  assert.deepEqual(
    (await empty.locator('.empty-feature').allTextContents()).map((t) => t.trim()),
    ['批量智能解析', '自动查重提醒', '多维筛选统计', '无广告无弹窗'],
  );
  assert.ok(await empty.locator('.empty-shield').evaluate((img) => img.complete && img.naturalWidth > 0), 'the shield is drawn');
  assert.equal(await page.locator('#file-list .file-row').count(), 0);
  await page.screenshot({ path: join(shotDir, 'list-empty-1440x900.png') });

  // Browser mode imports by upload: the button opens the file chooser as the tool bar's does.
  const chooser = page.waitForEvent('filechooser', { timeout: 5000 });
  await empty.locator('.empty-import-btn').click();
  assert.ok(await chooser);
  assert.deepEqual(errors, []);
  await context.close();

  // Every later test works on a library of recognised invoices.
  seedLibrary(home, SEED);
  writeFileSync(join(libraryDir(home), BROKEN), '%PDF-1.4 not an invoice');
  await recognizeLibrary(server);
});

test('rows, marks, counters and footer over the recognised library', async () => {
  const { context, page, errors } = await openLibrary();
  assert.equal(await page.locator('.empty-state:visible').count(), 0);
  assertOrder(await rowNames(page), BY_DATE);
  assert.deepEqual(await counters(page), [String(FILE_COUNT), '2', '1']);
  assert.deepEqual(await footer(page), [money(sumOf('amount')), money(sumOf('taxAmount')), money(sumOf('totalAmount'))]);

  const row = page.locator('.file-row[data-name="vat_e_normal.pdf"]');
  const cells = {
    '.file-row-type': '增值税电子普通发票', '.file-row-number': '03661839',
    '.file-row-date': '2020-07-23', '.file-row-total': '¥526.00', '.file-row-seller': '杭州鲜丰生活超市有限公司',
  };
  for (const [cell, want] of Object.entries(cells)) assert.equal(await row.locator(cell).textContent(), want, cell);
  assert.equal(await row.locator('.frow-icon.pdf').textContent(), 'PDF');
  assert.equal(await row.locator('.invoice-type-tag').count(), 1);

  // Both copies were imported together: the first by path is the first copy, whatever the sort.
  const marks = async () => Object.fromEntries(await page.locator('.file-row.is-duplicate').evaluateAll((rows) =>
    rows.map((r) => [r.dataset.name, r.classList.contains('dup-first') ? 'first' : r.classList.contains('dup-repeat') ? 'repeat' : '?'])));
  const wantMarks = { '副本-vat_e_normal.pdf': 'first', 'vat_e_normal.pdf': 'repeat' };
  assert.deepEqual(await marks(), wantMarks);
  await page.click('#sort-field-btn');
  await page.locator('#sort-field .menu-option[data-value="type-date"]').click();
  assert.deepEqual(await marks(), wantMarks);

  // The file that is no invoice shows as failed, with its reason, not as waiting.
  const broken = page.locator(`.file-row[data-name="${BROKEN}"]`);
  assert.equal(await broken.locator('.parse-failed-tag').textContent(), '识别失败');
  assert.match(await broken.getAttribute('title'), /^识别失败：.+/);
  assert.equal(await broken.locator('.file-row-number').textContent(), '-');
  assert.ok(await broken.evaluate((r) => r.classList.contains('is-unrecognized')));

  // Default columns: seller, amount, tax, project, remarks, verification and trip are hidden.
  const hidden = await page.locator('#list-head > .col-hidden').evaluateAll((cells) => cells.map((c) => c.textContent));
  assert.deepEqual(hidden, ['销售方', '金额（不含税）', '税额', '项目名称', '备注', '查验状态', '行程']);
  assert.equal(await row.locator('.file-row-seller').isVisible(), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('search under "全部" and under one field, and its clear button', async () => {
  const { context, page, errors } = await openLibrary();
  const input = page.locator('#search-input');
  await input.fill('鲜丰');
  await page.waitForFunction(() => document.querySelectorAll('#file-list .file-row').length === 3);
  assert.deepEqual((await rowNames(page)).sort(), ['digital_multi_items.pdf', 'vat_e_normal.pdf', '副本-vat_e_normal.pdf'].sort());
  assert.deepEqual(await counters(page), ['3', '2', '0']);
  assert.equal((await footer(page))[2], money(526 * 2 + 368.13));
  assert.equal(await page.locator('#search-clear-btn').isVisible(), true);

  // "526" is in the total of one invoice: found under "全部", not as an invoice number.
  await input.fill('526');
  await page.waitForFunction(() => document.querySelectorAll('#file-list .file-row').length === 2);
  await page.click('#search-field-btn');
  await page.locator('#search-field-menu .menu-option[data-value="invoiceNumber"]').click();
  assert.equal(await text(page, '#search-field-label'), '发票号码');
  assert.equal(await page.locator('#search-field.open').count(), 0);
  await page.locator('#file-list .filter-empty').waitFor();
  assert.equal(await text(page, '.filter-empty-text'), '当前筛选暂无发票，请调整筛选条件');
  assert.deepEqual(await footer(page), ['¥0.00', '¥0.00', '¥0.00']);

  await input.fill('0366');
  await page.waitForFunction(() => document.querySelectorAll('#file-list .file-row').length === 2);

  await page.click('#search-clear-btn');
  assert.equal(await input.inputValue(), '');
  assert.equal(await page.locator('#search-clear-btn').isVisible(), false);
  assert.ok(await input.evaluate((el) => document.activeElement === el));
  assert.equal((await rowNames(page)).length, FILE_COUNT);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the segments "重复" and "未识别"', async () => {
  const { context, page, errors } = await openLibrary();
  const seg = page.locator('#filter-seg');
  await seg.locator('.seg-item[data-value="duplicate"]').click();
  assert.deepEqual((await rowNames(page)).sort(), ['vat_e_normal.pdf', '副本-vat_e_normal.pdf'].sort());
  assert.equal(await seg.getAttribute('data-value'), '1');
  assert.equal(await text(page, '#filter-seg .seg-item.active'), '重复2');
  assert.equal((await footer(page))[2], money(526 * 2));
  // Each counter says what its segment shows, whichever segment is chosen.
  assert.deepEqual(await counters(page), [String(FILE_COUNT), '2', '1']);

  await seg.locator('.seg-item[data-value="unrecognized"]').click();
  assert.deepEqual(await rowNames(page), [BROKEN]);
  assert.equal(await seg.getAttribute('data-value'), '2');
  assert.deepEqual(await footer(page), ['¥0.00', '¥0.00', '¥0.00']);
  assert.deepEqual(await counters(page), [String(FILE_COUNT), '2', '1']);

  await seg.locator('.seg-item[data-value="all"]').click();
  assert.equal((await rowNames(page)).length, FILE_COUNT);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the sort menu orders by type then date, and back', async () => {
  const { context, page, errors } = await openLibrary();
  await page.click('#sort-field-btn');
  assert.equal(await page.locator('#sort-field.open').count(), 1);
  assert.equal(await page.getAttribute('#sort-field-btn', 'aria-label'), '排序规则');
  await page.locator('#sort-field .menu-option[data-value="type-date"]').click();
  assert.equal(await text(page, '#sort-field-label'), '先类型再日期');
  assert.equal(await page.locator('#sort-field.open').count(), 0);
  assert.equal(await text(page, '#sort-field .menu-option.active'), '先类型再日期');
  // Types ascend in Chinese collation, dates descend within a type, the unrecognised file
  // stays last; read from what the rows show.
  const shown = await page.locator('#file-list .file-row').evaluateAll((rows) => rows.map((r) => ({
    name: r.dataset.name,
    type: r.querySelector('.file-row-type').textContent,
    date: r.querySelector('.file-row-date').textContent,
  })));
  assert.equal(shown.length, FILE_COUNT);
  assert.equal(shown.at(-1).name, BROKEN);
  const collator = new Intl.Collator('zh-CN');
  for (let i = 1; i < shown.length - 1; i += 1) {
    const [a, b] = [shown[i - 1], shown[i]];
    const byType = collator.compare(a.type, b.type);
    assert.ok(byType < 0 || (byType === 0 && a.date >= b.date), `${a.name} before ${b.name}`);
  }

  await page.click('#sort-field-btn');
  await page.locator('#sort-field .menu-option[data-value="date-only"]').click();
  assert.equal(await text(page, '#sort-field-label'), '仅按日期排序');
  assertOrder(await rowNames(page), BY_DATE);

  // A click elsewhere closes an open menu.
  await page.click('#sort-field-btn');
  await page.click('#list-head');
  assert.equal(await page.locator('#sort-field.open').count(), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a column choice is applied to head, rows and footer and survives a reload', async () => {
  const { context, page, errors } = await openLibrary();
  await page.click('#col-settings-btn');
  const box = (key) => page.locator(`#col-settings-dropdown input[data-col="${key}"]`);
  // The markup checks every box; without a saved choice the defaults decide.
  assert.equal(await box('seller').isChecked(), false);
  assert.equal(await box('total').isChecked(), true);
  await box('seller').check();
  await box('total').uncheck();
  const row = page.locator('.file-row[data-name="digital_normal.pdf"]');
  assert.equal(await row.locator('.file-row-seller').textContent(), '深圳市云帆信息技术有限公司');
  assert.equal(await row.locator('.file-row-seller').isVisible(), true);
  assert.equal(await page.locator('#list-head .col-seller').isVisible(), true);
  assert.equal(await page.locator('#footer-total').isVisible(), false);
  assert.equal(await row.locator('.file-row-total').isVisible(), false);
  // Head and rows share the grid: the seller cell sits under its heading.
  const left = (loc) => loc.evaluate((el) => Math.round(el.getBoundingClientRect().left));
  assert.equal(await left(row.locator('.file-row-seller')), await left(page.locator('#list-head .col-seller')));
  const saved = JSON.parse(await page.evaluate(() => localStorage.getItem('ivbk_col_visibility')));
  assert.equal(saved.seller, true);
  assert.equal(saved.total, false);
  await page.screenshot({ path: join(shotDir, 'list-columns-1440x900.png') });

  await page.reload();
  await page.locator('#file-list .file-row').first().waitFor();
  assert.equal(await page.locator('#list-head .col-seller').isVisible(), true);
  assert.equal(await page.locator('#list-head .col-total').isVisible(), false);
  assert.equal(await page.locator('#footer-total').isVisible(), false);
  assert.equal(await box('seller').isChecked(), true);
  assert.equal(await box('total').isChecked(), false);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a long list keeps only the rows in view and still serves every row', async () => {
  const { context, page, errors } = await openLibrary();
  // Two thousand more files, each a copy of a recognised record under another path.
  await page.evaluate(() => {
    const { state, store, workspace } = window.__ivbkPage;
    const model = state.files.find((f) => f.name === 'digital_normal.pdf');
    const rec = state.parsedData.get(model.path);
    const files = [...state.files];
    const parsedData = new Map(state.parsedData);
    for (let i = 0; i < 2000; i += 1) {
      const path = `${model.path}.${i}`;
      files.push({ ...model, path, name: `extra-${String(i).padStart(4, '0')}.pdf` });
      parsedData.set(path, { ...rec, invoiceNumber: `9${String(i).padStart(19, '0')}`, totalAmount: 1 });
    }
    store.update({ files, parsedData });
    return workspace.drawn();
  });
  const inDom = () => page.locator('#file-list .file-row').count();
  assert.ok((await inDom()) < 60, `rows in the document: ${await inDom()}`);
  assert.equal(await text(page, '#file-count'), String(FILE_COUNT + 2000));
  assert.equal((await footer(page))[2], money(sumOf('totalAmount') + 2000));

  // Scrolled to the end: the last files are drawn, and a double-click asks for the detail
  // of the row under the pointer through the one handler on the list.
  await page.evaluate(() => {
    const { bus } = window.__ivbkPage;
    window.__asked = [];
    const { has, request } = bus;
    bus.has = (name) => name === 'detail:open' || has.call(bus, name);
    bus.request = (name, detail) => {
      if (name !== 'detail:open') return request.call(bus, name, detail);
      window.__asked.push(detail);
      return Promise.resolve();
    };
    const list = document.getElementById('file-list');
    list.scrollTop = list.scrollHeight;
  });
  const last = page.locator('.file-row[data-name="extra-1999.pdf"]');
  await last.waitFor();
  assert.ok((await inDom()) < 60);
  await last.dblclick();
  assert.deepEqual(await page.evaluate(() => window.__asked), [await last.getAttribute('data-path')]);

  // A correction rewrites its row, also after the row scrolled away and back; the footer
  // follows the amounts (written as the detail dialog writes them).
  await page.evaluate(() => {
    const { store, workspace } = window.__ivbkPage;
    const { path } = document.querySelector('.file-row[data-name="extra-1999.pdf"]').dataset;
    store.setField(path, 'totalAmount', 12.5);
    store.setField(path, 'invoiceType', '手工改的类型');
    store.update({ detailFile: path });
    return workspace.drawn();
  });
  assert.equal(await last.locator('.file-row-total').textContent(), '¥12.50');
  assert.equal(await last.locator('.invoice-type-tag').textContent(), '手工改的类型');
  assert.equal((await footer(page))[2], money(sumOf('totalAmount') + 1999 + 12.5));
  await page.evaluate(() => { document.getElementById('file-list').scrollTop = 0; });
  await last.waitFor({ state: 'detached' });
  await page.evaluate(() => { const l = document.getElementById('file-list'); l.scrollTop = l.scrollHeight; });
  await last.waitFor();
  assert.equal(await last.locator('.file-row-total').textContent(), '¥12.50');
  assert.ok(await last.evaluate((r) => r.classList.contains('selected')));
  assert.deepEqual(errors, []);
  await context.close();
});

test('the workspace at 1440×900 and 1200×700', async () => {
  for (const [width, height] of [[1440, 900], [1200, 700]]) {
    const { context, page, errors } = await openLibrary({ width, height });
    // The tool bar fits in one line: no control is pushed out of the list area.
    const overflow = await page.evaluate(() => {
      const main = document.getElementById('col-main').getBoundingClientRect();
      const ctl = document.querySelector('.toolbar-controls').getBoundingClientRect();
      return ctl.right - main.right;
    });
    assert.ok(overflow <= 0, `tool bar overflows by ${overflow}px`);
    await page.screenshot({ path: join(shotDir, `list-${width}x${height}.png`) });
    await page.click('#col-settings-btn');
    await page.screenshot({ path: join(shotDir, `list-columns-menu-${width}x${height}.png`) });
    assert.deepEqual(errors, []);
    await context.close();
  }
});
