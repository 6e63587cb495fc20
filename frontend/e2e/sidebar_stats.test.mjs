// Browser mode end to end: the statistics strip and the sidebar over a recognised library
// of fixture invoices, some of them in sub-folders.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  call, fixturesDir, launchBrowser, makeHome, openPage, recognizeLibrary, removeHome, seedLibrary, shotDir, startProgram,
} from './support.mjs';

// Library file → fixture invoice. Two years (2020, 2024), five months of 2024, three folders.
const SEED = [
  ['2024/03/digital_normal.pdf', 'pdf/digital_normal.pdf'], // 2024-03-15 深圳市云帆 106
  ['2024/03/toll.pdf', 'pdf/toll.pdf'], // 2024-03-05 浙江杭联 100
  ['2024/04/qr_in_form_xobject.pdf', 'pdf/qr_in_form_xobject.pdf'], // 2024-04-02 成都西城 300
  ['digital_out_of_order.pdf', 'pdf/digital_out_of_order.pdf'], // 2024-06-12 深圳市云帆 15900
  ['vat_e_normal.pdf', 'pdf/vat_e_normal.pdf'], // 2020-07-23 杭州鲜丰 526
  ['digital_stacked.pdf', 'pdf/digital_stacked.pdf'], // 2024-09-02 北京华膳 600
];
const expected = Object.fromEntries(
  SEED.map(([to, from]) => [to, JSON.parse(readFileSync(join(fixturesDir, from.replace(/\.pdf$/, '.json')), 'utf8'))]),
);
const ALL_SELLERS = [...new Set(Object.values(expected).map((e) => e.sellerName))];

let home;
let server;
let browser;
let storedTypes; // library file → the invoice type the backend stored

before(async () => {
  home = makeHome();
  seedLibrary(home, SEED.map(([to, from]) => ({ from: join(fixturesDir, from), to })));
  server = await startProgram(home);
  const files = await recognizeLibrary(server);
  assert.equal(files.length, SEED.length);
  const records = (await call(server, 'LoadParsedInvoices', await call(server, 'GetLibraryDir')));
  const byPath = new Map(records.map((r) => [r.sourceFile, r]));
  storedTypes = Object.fromEntries(files.map((f) => [
    f.subDir ? `${f.subDir}/${f.name}` : f.name, byPath.get(f.path).invoiceType,
  ]));
  assert.equal(new Set(Object.values(storedTypes)).size > 1, true, 'the library holds more than one type');
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  removeHome(home);
});

// A page whose stored records are in and whose start-up pass has ended. `now` fixes the
// page's clock (the date presets and the picker's "today").
async function open({ now } = {}) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  if (now) await context.clock.setFixedTime(now);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(server.url);
  await page.waitForFunction((n) => {
    const s = window.__ivbkPage?.state;
    return s && s.parsedData.size === n && !s.isParsing;
  }, SEED.length);
  await page.locator('#metric-count', { hasText: `${SEED.length} 张` }).waitFor();
  return { context, page, errors, close: () => context.close() };
}

const texts = (page, selector) => page.locator(selector).evaluateAll((els) => els.map((e) => e.textContent.trim()));
// "name count" of every entry of a sidebar list, with the active one marked by "*".
const entries = (page, listId) =>
  page.locator(`#${listId} .folder-item`).evaluateAll((els) =>
    els.map((e) => `${e.classList.contains('active') ? '*' : ''}${e.querySelector('.folder-name').textContent} ${e.querySelector('.folder-count').textContent}`));
const visible = (page, id) => page.locator(`#${id}`).isVisible();

test('the strip shows the metrics, the types and a chart by year that can be regrouped', async () => {
  const { page, errors, close } = await open();
  assert.equal(await page.textContent('#metric-amount'), '¥17,532.00');
  // Types as the backend named them, in order of first occurrence in the list (newest
  // first once sorted), with their sums and bars against the largest.
  const byDate = Object.entries(expected).sort(([, a], [, b]) => b.invoiceDate.localeCompare(a.invoiceDate));
  const sums = new Map();
  for (const [to, e] of byDate) {
    const t = storedTypes[to];
    sums.set(t, { total: (sums.get(t)?.total || 0) + e.totalAmount, count: (sums.get(t)?.count || 0) + 1 });
  }
  const largest = Math.max(...[...sums.values()].map((v) => v.total));
  const money = (v) => `¥${v.toLocaleString('zh-CN', { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;
  const types = await page.locator('.stats-type-item').evaluateAll((els) => els.map((e) => [
    e.querySelector('.stats-type-name').textContent, e.querySelector('.stats-type-total').textContent,
    e.querySelector('.stats-type-count').textContent, e.querySelector('.stats-type-bar-fill').style.width,
  ]));
  assert.deepEqual(types, [...sums].map(([t, v]) => [t, money(v.total), `${v.count} 张`, `${Math.round((v.total / largest) * 100)}%`]));
  assert.deepEqual(await texts(page, '#chart-bars .vbar-label'), ['2020年', '2024年']);
  assert.deepEqual(await texts(page, '#chart-bars .vbar-value'), ['¥526', '¥17,006']);
  assert.deepEqual(await texts(page, '#chart-yaxis .chart-ytick'), ['0', '4,252', '8,503', '12,755', '17,006']);
  assert.equal(await page.getAttribute('#gran-seg', 'data-value'), '0');
  assert.equal(await page.textContent('#gran-seg .active'), '年');
  const heights = await page.locator('#chart-bars .vbar-fill').evaluateAll((els) => els.map((e) => e.style.height));
  assert.deepEqual(heights, ['3%', '100%']);
  await page.locator('#col-stats').screenshot({ path: join(shotDir, 'stats-strip.png') });
  await page.screenshot({ path: join(shotDir, 'sidebar-stats-page.png') });

  await page.click('#gran-seg [data-granularity="month"]');
  assert.deepEqual(await texts(page, '#chart-bars .vbar-label'), ['2020/7', '2024/3', '2024/4', '2024/6', '2024/9']);
  assert.equal(await page.getAttribute('#gran-seg', 'data-value'), '1');
  await page.click('#gran-seg [data-granularity="day"]');
  assert.deepEqual(await texts(page, '#chart-bars .vbar-label'), [
    '2020/7/23', '2024/3/5', '2024/3/15', '2024/4/2', '2024/6/12', '2024/9/2',
  ]);
  const col = await page.locator('#chart-bars .vbar-col').first().boundingBox();
  assert.ok(col.width >= 28, `a column is ${col.width} px wide`);

  // The item-name filter keeps the choice; any other filter returns to "auto".
  await page.click('#sidebar-project-filter .folder-item >> nth=1');
  assert.equal(await page.getAttribute('#gran-seg', 'data-value'), '2');
  await page.click('#sidebar-project-filter .folder-item >> nth=0');
  assert.equal(await page.getAttribute('#gran-seg', 'data-value'), '2');
  await page.click('#folder-list .folder-item >> text=根目录');
  assert.deepEqual(await texts(page, '#chart-bars .vbar-label'), ['2020年', '2024年']);
  assert.deepEqual(errors, []);
  await close();
});

test('a seller narrows the other lists, the folders and the strip, but not the seller list', async () => {
  const { page, errors, close } = await open();
  assert.deepEqual(await entries(page, 'folder-list'), ['*全部文件夹 6', '根目录 3', '2024/03 2', '2024/04 1']);
  const sellersBefore = await entries(page, 'sidebar-seller-filter');
  assert.equal(sellersBefore[0], '*全部 6');
  assert.equal(sellersBefore[1], '深圳市云帆信息技术有限公司 2'); // the most frequent first
  assert.deepEqual(sellersBefore.slice(1).map((e) => e.replace(/ \d+$/, '')).sort(), [...ALL_SELLERS].sort());
  await page.locator('#col-nav').screenshot({ path: join(shotDir, 'sidebar.png') });

  await page.click('#sidebar-seller-filter .folder-item >> text=深圳市云帆信息技术有限公司');
  await page.locator('#metric-count', { hasText: '2 张' }).waitFor();
  assert.equal(await page.textContent('#metric-amount'), '¥16,006.00');
  const sellersAfter = await entries(page, 'sidebar-seller-filter');
  assert.deepEqual(sellersAfter, ['全部 6', '*深圳市云帆信息技术有限公司 2', ...sellersBefore.slice(2)]);
  assert.deepEqual((await entries(page, 'sidebar-buyer-filter')).sort(), ['*全部 2', '广州穗达贸易有限公司 1', '重庆华信软件研究院 1'].sort());
  assert.deepEqual(await entries(page, 'folder-list'), ['*全部文件夹 2', '根目录 1', '2024/03 1']);
  await page.locator('#col-nav').screenshot({ path: join(shotDir, 'sidebar-seller.png') });

  await page.click('#sidebar-seller-filter .folder-item >> nth=0');
  await page.locator('#metric-count', { hasText: '6 张' }).waitFor();
  assert.deepEqual(await entries(page, 'sidebar-seller-filter'), sellersBefore);
  assert.deepEqual(errors, []);
  await close();
});

test('a long seller list keeps only the entries in view and still serves every one', async () => {
  const { page, errors, close } = await open();
  // 150 more sellers, each on a copy of a recognised invoice under another path.
  await page.evaluate(() => {
    const { state, store, workspace } = window.__ivbkPage;
    const model = state.files.find((f) => state.parsedData.get(f.path)?.sellerName);
    const rec = state.parsedData.get(model.path);
    const files = [...state.files];
    const parsedData = new Map(state.parsedData);
    for (let i = 0; i < 150; i += 1) {
      const path = `${model.path}.${i}`;
      files.push({ ...model, path, name: `extra-${i}.pdf` });
      parsedData.set(path, { ...rec, invoiceNumber: `9${String(i).padStart(19, '0')}`, sellerName: `测试供应商${String(i).padStart(3, '0')}` });
    }
    store.update({ files, parsedData });
    return workspace.drawn();
  });
  const list = page.locator('#sidebar-seller-filter');
  const shownEntries = () => list.locator('.folder-item').evaluateAll((els) => els.map((e) => ({
    name: e.querySelector('.folder-name').textContent, count: e.querySelector('.folder-count').textContent,
    active: e.classList.contains('active'), top: e.getBoundingClientRect().top,
  })));
  // "全部" and every seller, 32 px apart, make the height the list scrolls through.
  const all = 1 + ALL_SELLERS.length + 150;
  assert.equal(await list.evaluate((l) => l.scrollHeight), all * 32 - 2);
  const atTop = await shownEntries();
  assert.ok(atTop.length < 40, `entries in the document: ${atTop.length}`);
  assert.deepEqual(atTop[0], { ...atTop[0], name: '全部', count: String(SEED.length + 150), active: true });

  // At the end: the last entries, in the page in list order, and one of them picked. The
  // entries of the top stay until the list redraws, above the view: wait for the last entry
  // to stand at the bottom of the view.
  await list.evaluate((l) => { l.scrollTop = l.scrollHeight; });
  await page.waitForFunction(() => {
    const l = document.getElementById('sidebar-seller-filter');
    const items = l.querySelectorAll('.folder-item');
    if (!items.length) return false;
    const gap = l.getBoundingClientRect().bottom - items[items.length - 1].getBoundingClientRect().bottom;
    return gap >= -1 && gap <= 33;
  });
  const atEnd = await shownEntries();
  assert.ok(atEnd.every((e, i) => i === 0 || e.top > atEnd[i - 1].top), 'in list order');
  assert.ok(!atEnd.some((e) => e.name === '全部'));
  const picked = atEnd[atEnd.length - 2];
  await list.locator('.folder-item', { hasText: picked.name }).click();
  await page.locator('#metric-count', { hasText: new RegExp(`^${picked.count} 张$`) }).waitFor();
  assert.equal(await page.evaluate(() => window.__ivbkPage.state.sellerFilter), picked.name);
  assert.deepEqual((await shownEntries()).filter((e) => e.active).map((e) => e.name), [picked.name]);
  assert.equal(await page.locator('#file-list .file-row').count(), Number(picked.count));

  // Back at the top, "全部" is drawn again, no longer marked, and undoes the choice.
  await list.evaluate((l) => { l.scrollTop = 0; });
  const everything = list.locator('.folder-item', { hasText: '全部' });
  await everything.waitFor();
  assert.equal(await everything.evaluate((e) => e.classList.contains('active')), false);
  await everything.click();
  await page.locator('#metric-count', { hasText: new RegExp(`^${SEED.length + 150} 张$`) }).waitFor();
  assert.deepEqual(errors, []);
  await close();
});

test('the folder list narrows to exactly one folder', async () => {
  const { page, errors, close } = await open();
  await page.click('#folder-list .folder-item >> text=2024/03');
  await page.locator('#metric-count', { hasText: '2 张' }).waitFor();
  assert.deepEqual(await entries(page, 'folder-list'), ['全部文件夹 6', '根目录 3', '*2024/03 2', '2024/04 1']);
  // One month of invoices: by day.
  assert.deepEqual(await texts(page, '#chart-bars .vbar-label'), ['5日', '15日']);
  assert.deepEqual((await entries(page, 'sidebar-seller-filter')).map((e) => e.replace(/ \d+$/, '')).sort(), [
    '*全部', expected['2024/03/toll.pdf'].sellerName, expected['2024/03/digital_normal.pdf'].sellerName,
  ].sort());

  await page.click('#folder-list .folder-item >> text=根目录');
  await page.locator('#metric-count', { hasText: '3 张' }).waitFor();
  await page.click('#folder-list .folder-item >> text=全部文件夹');
  await page.locator('#metric-count', { hasText: '6 张' }).waitFor();
  assert.deepEqual(errors, []);
  await close();
});

test('a date preset filters by the current month and the clear button undoes it', async () => {
  const { page, errors, close } = await open({ now: new Date(2024, 2, 20, 10) });
  await page.click('.date-preset-btn[data-date="thisMonth"]');
  await page.locator('#metric-count', { hasText: '2 张' }).waitFor();
  assert.equal(await page.textContent('#metric-amount'), '¥206.00');
  assert.deepEqual(await texts(page, '.date-preset-btn.active'), ['本月']);
  assert.equal(await page.textContent('#sidebar-date-trigger-label'), '2024-03-01 ~ 2024-03-20');
  assert.equal(await visible(page, 'sidebar-date-clear-btn'), true);
  assert.deepEqual(await texts(page, '#chart-bars .vbar-label'), ['5日', '15日']);
  await page.screenshot({ path: join(shotDir, 'sidebar-stats-this-month.png') });

  // Nothing this week: the chart and the sidebar lists empty out, the date section stays.
  await page.click('.date-preset-btn[data-date="thisWeek"]');
  await page.locator('#metric-count', { hasText: '0 张' }).waitFor();
  assert.equal(await visible(page, 'chart-empty'), true);
  assert.equal(await page.textContent('#stats-type-list'), '暂无数据');
  assert.equal(await page.textContent('#metric-amount'), '¥0.00');
  assert.equal(await visible(page, 'folder-section'), false);
  assert.equal(await visible(page, 'sidebar-seller-section'), false);
  assert.equal(await page.textContent('#sidebar-date-trigger-label'), '2024-03-18 ~ 2024-03-20');

  await page.click('#sidebar-date-clear-btn');
  await page.locator('#metric-count', { hasText: '6 张' }).waitFor();
  assert.deepEqual(await texts(page, '.date-preset-btn.active'), ['全部']);
  assert.equal(await page.textContent('#sidebar-date-trigger-label'), '选择日期范围');
  assert.equal(await visible(page, 'sidebar-date-clear-btn'), false);
  assert.equal(await visible(page, 'chart-empty'), false);
  assert.deepEqual(errors, []);
  await close();
});

test('a custom range is picked in the popup, applied with "确定", and a closed draft is dropped', async () => {
  const { page, errors, close } = await open({ now: new Date(2024, 2, 20, 10) });
  const day = (date) => page.locator(`#drp-grid .drp-day[data-date="${date}"]`);

  await page.click('#sidebar-date-trigger');
  assert.equal(await visible(page, 'date-range-popup'), true);
  assert.match(await page.getAttribute('#sidebar-date-trigger', 'class'), /\bactive\b/);
  const trigger = await page.locator('#sidebar-date-trigger').boundingBox();
  const popup = await page.locator('#date-range-popup').boundingBox();
  assert.equal(Math.round(popup.width), 256);
  assert.ok(Math.abs(popup.x - trigger.x) < 1 && Math.abs(popup.y - (trigger.y + trigger.height + 6)) < 1);
  assert.equal(await page.textContent('#drp-title'), '2024年3月');
  assert.equal(await page.locator('#drp-grid .drp-day').count(), 42);
  assert.equal(await page.textContent('#drp-grid .drp-day.today'), '20');
  assert.equal(await page.textContent('#drp-preview'), '点击选择起始日期');
  await page.locator('#date-range-popup').screenshot({ path: join(shotDir, 'date-popup-empty.png') });

  await day('2024-03-15').click();
  await day('2024-03-05').click();
  assert.equal(await page.textContent('#drp-preview'), '2024-03-05 起 · 请选择结束日期');
  await page.click('#drp-next-btn');
  assert.equal(await page.textContent('#drp-title'), '2024年4月');
  await day('2024-04-02').click();
  assert.equal(await page.textContent('#drp-preview'), '2024-03-05 ~ 2024-04-02');
  assert.match(await page.getAttribute('#drp-preview', 'class'), /\bhas\b/);
  assert.deepEqual(
    await page.locator('#drp-grid .drp-day.start, #drp-grid .drp-day.end').evaluateAll((els) => els.map((e) => e.dataset.date)),
    ['2024-04-02'], // the start lies in March, before the April grid's first cell
  );
  await page.locator('#date-range-popup').screenshot({ path: join(shotDir, 'date-popup-range.png') });
  await page.click('#drp-apply-btn');

  await page.locator('#metric-count', { hasText: '3 张' }).waitFor();
  assert.equal(await page.textContent('#metric-amount'), '¥506.00');
  assert.equal(await visible(page, 'date-range-popup'), false);
  assert.doesNotMatch(await page.getAttribute('#sidebar-date-trigger', 'class'), /\bactive\b/);
  assert.equal(await page.textContent('#sidebar-date-trigger-label'), '2024-03-05 ~ 2024-04-02');
  assert.deepEqual(await texts(page, '.date-preset-btn.active'), []);
  assert.equal(await page.evaluate(() => window.__ivbkPage.state.dateFilter), 'custom');

  // Reopened on the month of the upper bound; Escape and an outside click drop the draft.
  await page.click('#sidebar-date-trigger');
  assert.equal(await page.textContent('#drp-title'), '2024年4月');
  await page.click('#drp-clear-btn');
  assert.equal(await page.textContent('#drp-preview'), '点击选择起始日期');
  await page.keyboard.press('Escape');
  assert.equal(await visible(page, 'date-range-popup'), false);
  await page.click('#sidebar-date-trigger');
  assert.equal(await page.textContent('#drp-preview'), '2024-03-05 ~ 2024-04-02');
  await page.click('#drp-clear-btn');
  await page.mouse.click(1000, 600);
  assert.equal(await visible(page, 'date-range-popup'), false);
  assert.equal(await page.textContent('#sidebar-date-trigger-label'), '2024-03-05 ~ 2024-04-02');
  assert.equal(await page.textContent('#metric-count'), '3 张');

  // An empty draft applied resets the filter to "全部".
  await page.click('#sidebar-date-trigger');
  await page.click('#drp-clear-btn');
  await page.click('#drp-apply-btn');
  await page.locator('#metric-count', { hasText: '6 张' }).waitFor();
  assert.deepEqual(await texts(page, '.date-preset-btn.active'), ['全部']);
  assert.equal(await page.textContent('#sidebar-date-trigger-label'), '选择日期范围');
  assert.deepEqual(errors, []);
  await close();
});
