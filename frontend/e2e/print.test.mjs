// Browser mode end to end: the shown invoices merged into one PDF from the print dialog.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  fixturesDir, openPage as open, shotDir, useRecognisedLibrary,
} from './support.mjs';

const pdf = (name) => join(fixturesDir, 'pdf', name);
const LIBRARY = ['digital_normal.pdf', 'digital_special.pdf', 'vat_e_special.pdf', 'toll.pdf'].map((n) => ({ from: pdf(n), to: n }));

const lib = useRecognisedLibrary(LIBRARY);

const notice = (page, text) => page.locator('#global-notice-host .global-notice', { hasText: text });

test('the filtered list is merged into one PDF: dialog, preview, progress, the file and its pages', async () => {
  const { context, page, errors } = await open(lib.browser, lib.server);
  await page.waitForFunction((n) => document.querySelectorAll('#file-list .file-row').length === n
    && document.getElementById('parse-progress').classList.contains('hidden'), LIBRARY.length);
  // Three of the four sellers are companies ("有限公司").
  await page.locator('#search-input').fill('有限公司');
  await page.locator('#file-list .file-row').nth(2).waitFor();
  await page.waitForFunction(() => document.querySelectorAll('#file-list .file-row').length === 3);

  await page.click('#print-btn');
  const dialog = page.locator('.print-panel');
  await dialog.waitFor();
  assert.equal(await dialog.locator('.print-count').textContent(), '共 3 个文件');
  // A dialog over the list, in the middle of the window (not laid out below the page).
  await dialog.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
  const box = await dialog.boundingBox();
  assert.ok(Math.abs(box.x + box.width / 2 - 720) < 2 && Math.abs(box.y + box.height / 2 - 450) < 2, JSON.stringify(box));
  // Two to a portrait sheet by default, with the cut line between them.
  assert.equal(await dialog.locator('.print-slot').count(), 2);
  assert.equal(await dialog.locator('.print-sheet.has-cut-lines:not(.is-landscape)').count(), 1);
  await dialog.getByLabel('每页 4 张').check();
  await dialog.locator('.print-sheet.is-landscape').waitFor();
  assert.equal(await dialog.locator('.print-slot').count(), 4);
  assert.equal(await dialog.locator('.print-slot.is-empty').count(), 1, 'three invoices on a sheet of four');
  await page.screenshot({ path: join(shotDir, 'print-dialog.png') });

  await dialog.locator('.print-ok-btn').click();
  const done = notice(page, '已生成: ');
  await done.waitFor();
  await dialog.waitFor({ state: 'detached' });
  const path = (await done.textContent()).replace('已生成: ', '');
  const out = join(lib.home, 'Downloads', '票簿-下载');
  assert.equal(path, join(out, readdirSync(out).find((n) => /^发票合并_\d{8}_\d{6}\.pdf$/.test(n))));
  assert.ok(existsSync(path));
  if (process.env.IVBK_KEEP_PRINT) execFileSync('cp', [path, process.env.IVBK_KEEP_PRINT]);
  // The summary sheet and one sheet of four.
  const info = execFileSync('pdfinfo', [path], { encoding: 'utf8' });
  assert.match(info, /^Pages:\s+2$/m);
  const summary = execFileSync('pdftotext', ['-f', '1', '-l', '1', '-layout', path, '-'], { encoding: 'utf8' });
  assert.match(summary, /发票汇总/);
  assert.match(summary, /24442000000012345678/);
  assert.doesNotMatch(summary, /00008006/, 'only the shown invoices');

  // The choice is remembered for the next time.
  await page.click('#print-btn');
  await dialog.waitFor();
  assert.equal(await dialog.getByLabel('每页 4 张').isChecked(), true);
  await dialog.locator('.print-cancel-btn').click();
  await dialog.waitFor({ state: 'detached' });

  // Nothing shown: nothing to print.
  await page.locator('#search-input').fill('没有这样的发票');
  await page.waitForFunction(() => document.querySelectorAll('#file-list .file-row').length === 0);
  await page.click('#print-btn');
  await notice(page, '没有可打印的发票').waitFor();
  assert.deepEqual(errors, []);
  await context.close();
});
