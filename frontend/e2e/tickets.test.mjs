// Browser mode end to end, railway e-tickets and air itineraries: imported through the page,
// each listed with its trip where a seller would stand and under its own type, its trip in the
// detail with the tax computed from the fare marked as such, and a rename by passenger and
// train number.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { call, fixturesDir, launchBrowser, libraryDir, makeHome, openPage, removeHome, shotDir, startProgram, waitRecognised } from './support.mjs';

const RAIL = 'rail_face.pdf';
const RAIL_XBRL = 'rail_xbrl.pdf';
const AIR = 'air_face.pdf';
const file = (name) => ({ name, buffer: readFileSync(join(fixturesDir, 'tickets', name)) });
const truth = (name) => JSON.parse(readFileSync(join(fixturesDir, 'tickets', name.replace(/\.pdf$/, '.json')), 'utf8'));

let home;
let server;
let browser;
let opened;

before(async () => {
  home = makeHome();
  server = await startProgram(home);
  browser = await launchBrowser();
  opened = await openPage(browser, server);
  const { page } = opened;
  await page.locator('.empty-state .empty-import-btn').waitFor();
  const chooser = page.waitForEvent('filechooser');
  await page.click('.empty-state .empty-import-btn');
  await (await chooser).setFiles([file(RAIL), file(RAIL_XBRL), file(AIR)]);
  await waitRecognised(page, 3, 90000);
});

after(async () => {
  await opened?.context.close();
  await browser?.close();
  await server?.stop();
  removeHome(home);
});

const row = (page, name) => page.locator(`#file-list .file-row[data-name="${name}"]`);
const cell = (page, field) => page.locator(`#invoice-detail-table .dv[data-field="${field}"]`);

test('each ticket is listed with its trip in the seller cell and under its own type', async () => {
  const { page } = opened;
  // The seller column is hidden by default; shown, it holds the trip.
  await page.click('#col-settings-btn');
  await page.locator('.col-option input[data-col="seller"]').check();
  await page.keyboard.press('Escape');
  for (const [name, trip, type] of [
    [RAIL, 'G1752 娄底南→湘潭北', '电子发票（铁路电子客票）'],
    [AIR, 'LT5101/LT5233 北京→昆明', '电子发票（航空运输电子客票行程单）'],
  ]) {
    assert.equal(await row(page, name).locator('.file-row-seller').textContent(), trip, name);
    assert.equal(await row(page, name).locator('.file-row-type').textContent(), type, name);
    assert.equal(await row(page, name).locator('.file-row-number').textContent(), truth(name).invoiceNumber, name);
  }
  // No seller and no seller's tax ID is no fault of a ticket, nor an air total that holds the
  // development fund besides fare and tax: the checks find nothing, and nothing is flagged.
  assert.deepEqual(await call(server, 'GetInvoiceChecks', libraryDir(home)), {});
  assert.equal(await page.locator('#flagged-count').textContent(), '0');
  // The type facet lists the two kinds apart.
  const facet = await page.locator('#sidebar-type-filter').textContent();
  assert.ok(facet.includes('电子发票（铁路电子客票）') && facet.includes('电子发票（航空运输电子客票行程单）'), facet);
  await page.screenshot({ path: join(shotDir, 'tickets-list.png') });
});

test('the detail shows the trip and marks the tax computed from the fare', async () => {
  const { page, errors } = opened;
  await row(page, RAIL).dblclick();
  await page.locator('#invoice-detail-modal').waitFor({ state: 'visible' });
  const want = truth(RAIL);
  for (const field of ['passengerName', 'tripNumber', 'departurePlace', 'arrivalPlace', 'travelDate', 'seatClass']) {
    assert.equal(await cell(page, field).textContent(), want[field], field);
  }
  assert.equal(await cell(page, 'amount').textContent(), want.amount.toFixed(2));
  assert.equal(await cell(page, 'taxAmount').textContent(), want.taxAmount.toFixed(2));
  assert.equal(await cell(page, 'taxAmount').getAttribute('title'), '按票价计算');
  assert.equal(await cell(page, 'sellerName').textContent(), '');
  // The ticket drawn beside its fields.
  await page.locator('#invoice-detail-image').waitFor({ state: 'visible', timeout: 30000 });
  await page.screenshot({ path: join(shotDir, 'tickets-detail.png') });
  await page.click('#invoice-detail-close-btn');
  await page.locator('#invoice-detail-modal').waitFor({ state: 'hidden' });

  // The ticket whose XBRL came with it: its tax is the XBRL's, not computed.
  await row(page, RAIL_XBRL).dblclick();
  await page.locator('#invoice-detail-modal').waitFor({ state: 'visible' });
  assert.equal(await cell(page, 'taxAmount').getAttribute('title'), null);
  await page.click('#invoice-detail-close-btn');
  await page.locator('#invoice-detail-modal').waitFor({ state: 'hidden' });
  assert.deepEqual(errors, []);
});

test('a rename by passenger and train number', async () => {
  const { page } = opened;
  await page.click('#rename-btn');
  await page.locator('.modal-overlay #rename-fields').waitFor();
  for (const label of ['乘车人', '车次/航班']) {
    await page.locator('.field-checkbox', { has: page.locator('.field-label', { hasText: label }) }).first().click();
  }
  const preview = await page.locator('.preview-item').evaluateAll((items) =>
    Object.fromEntries(items.map((i) => [i.querySelector('.preview-old').textContent, i.querySelector('.preview-new').textContent])));
  assert.equal(preview[AIR], '林小舟_LT5101-LT5233.pdf');
  await page.click('#rename-execute-btn');
  await page.locator('#result-title', { hasText: '重命名结果' }).waitFor({ timeout: 180000 });
  await page.locator('#loading-overlay.hidden').waitFor({ state: 'attached' });
  const onDisk = readdirSync(libraryDir(home));
  // The two railway tickets share passenger and train: the second name gets a number.
  assert.ok(onDisk.includes('林小舟_LT5101-LT5233.pdf'), onDisk.join(', '));
  assert.ok(onDisk.some((n) => n.startsWith('林小舟_G1752')), onDisk.join(', '));
  await page.click('#result-close-btn');
});
