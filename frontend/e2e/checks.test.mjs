// Browser mode end to end, the checks a finance office makes: "我的单位" set in its dialog,
// an invoice made out to another buyer listed under "异常" with its finding, and a
// verification result that outlasts a restart of the program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  fixturesDir, openPage, shotDir, startProgram, useRecognisedLibrary, waitRecognised,
} from './support.mjs';

const OURS = 'digital_normal.pdf';
const OTHER = 'digital_stacked.pdf';
const truth = JSON.parse(readFileSync(join(fixturesDir, 'pdf', 'digital_normal.json'), 'utf8'));

const lib = useRecognisedLibrary([OURS, OTHER].map((name) => ({ from: join(fixturesDir, 'pdf', name), to: name })));

async function ready() {
  const opened = await openPage(lib.browser, lib.server);
  await waitRecognised(opened.page, 2);
  return opened;
}

const row = (page, name) => page.locator(`#file-list .file-row[data-name="${name}"]`);
const shownNames = (page) => page.locator('#file-list .file-row').evaluateAll((rows) => rows.map((r) => r.dataset.name));

test('our company set, another buyer is flagged; a verification survives a restart', async () => {
  let { context, page, errors } = await ready();
  // No company yet: nothing is doubtful.
  assert.equal(await page.locator('#flagged-count').textContent(), '0');

  await page.locator('#my-companies-btn').click();
  const dialog = page.locator('.companies-panel');
  await dialog.locator('.company-name').fill(truth.buyerName);
  // A mistyped tax ID is refused before anything is saved.
  await dialog.locator('.company-tax-id').fill(`${truth.buyerTaxId.slice(0, 17)}0`);
  await dialog.locator('.companies-save-btn').click();
  await page.locator('.companies-error').waitFor({ state: 'visible' });
  assert.match(await page.locator('.companies-error').textContent(), /税号校验位错误/);
  await dialog.locator('.company-tax-id').fill(truth.buyerTaxId.toLowerCase());
  await dialog.locator('.companies-save-btn').click();
  await dialog.waitFor({ state: 'detached' });

  await page.waitForFunction(() => document.querySelector('#flagged-count').textContent === '1');
  await page.locator('#filter-seg .seg-item[data-value="flagged"]').click();
  await page.waitForFunction(() => document.querySelectorAll('#file-list .file-row').length === 1);
  assert.deepEqual(await shownNames(page), [OTHER]);
  const flag = row(page, OTHER).locator('.frow-flag');
  assert.equal(await flag.isVisible(), true);
  assert.match(await flag.getAttribute('title'), /购买方与本单位不符/);
  assert.equal(await row(page, OURS).count(), 0);

  // The detail lists the finding under the fields.
  await row(page, OTHER).dblclick();
  await page.locator('#invoice-detail-findings').waitFor({ state: 'visible' });
  assert.match(await page.locator('#invoice-detail-findings').textContent(), /购买方与本单位不符/);
  await page.locator('#invoice-detail-close-btn').click();

  // Marking our invoice verified.
  await page.locator('#filter-seg .seg-item[data-value="all"]').click();
  await row(page, OURS).dblclick();
  await page.locator('#invoice-detail-modal').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#invoice-detail-findings').isVisible(), false);
  await page.locator('#invoice-detail-verify-note').fill('与查验平台一致');
  await page.locator('#verify-ok-btn').click();
  await page.waitForFunction(() => document.querySelector('#invoice-detail-verify-status').textContent === '已查验');
  assert.match(await page.locator('#invoice-detail-verify-time').textContent(), /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d {2}与查验平台一致$/);
  await page.screenshot({ path: join(shotDir, 'checks-detail.png') });
  await context.close();
  assert.deepEqual(errors, []);

  // After a restart the result is there: in the detail, the column and the sidebar.
  await lib.server.stop();
  lib.server = await startProgram(lib.home);
  ({ context, page, errors } = await ready());
  await page.waitForFunction(() => document.querySelector('#flagged-count').textContent === '1');
  await page.locator('#col-settings-btn').click();
  await page.locator('#col-settings-dropdown input[data-col="verify"]').check();
  assert.equal(await row(page, OURS).locator('.file-row-verify').textContent(), '已查验');
  assert.equal(await row(page, OTHER).locator('.file-row-verify').textContent(), '未查验');
  await page.locator('#sidebar-verify-filter .folder-item', { hasText: '已查验' }).click();
  await page.waitForFunction(() => document.querySelectorAll('#file-list .file-row').length === 1);
  assert.deepEqual(await shownNames(page), [OURS]);
  await page.screenshot({ path: join(shotDir, 'checks-list.png') });
  await row(page, OURS).dblclick();
  await page.waitForFunction(() => document.querySelector('#invoice-detail-verify-status').textContent === '已查验');
  await context.close();
  assert.deepEqual(errors, []);
});
