// Browser mode end to end, the workspace in use at the two common window sizes: every
// count follows a folder or segment click, a failed file says why, the rows answer the
// keyboard, the detail's picture opens large, and the list stays readable on a 1366 × 768 screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  fixturesDir, libraryDir, openPage, shotDir, useRecognisedLibrary,
} from './support.mjs';

const pdf = (name) => join(fixturesDir, 'pdf', `${name}.pdf`);
// Four invoices in the root (one of them twice), two in 2024, and a file that is no invoice.
const SEED = [
  { from: pdf('vat_e_normal'), to: 'vat_e_normal.pdf' },
  { from: pdf('vat_e_normal'), to: '2024/副本-vat_e_normal.pdf' },
  { from: pdf('digital_normal'), to: 'digital_normal.pdf' },
  { from: pdf('toll'), to: '2024/toll.pdf' },
  { from: pdf('vat_e_special'), to: 'vat_e_special.pdf' },
];
const BROKEN = 'broken.pdf';
const SIZES = [[1440, 900], [1366, 768]];

const lib = useRecognisedLibrary(SEED, (h) => {
  writeFileSync(join(libraryDir(h), BROKEN), '%PDF-1.4 not an invoice');
});

async function openLibrary(width, height) {
  const opened = await openPage(lib.browser, lib.server, { width, height });
  await opened.page.locator(`.file-row[data-name="${BROKEN}"] .parse-failed-tag`).waitFor({ timeout: 60000 });
  await opened.page.waitForFunction(() => document.getElementById('parse-progress').classList.contains('hidden'));
  return opened;
}

const counters = (page) => Promise.all(['#file-count', '#duplicate-count', '#unrecognized-count'].map((s) => page.locator(s).textContent()));
const rowNames = (page) => page.locator('#file-list .file-row').evaluateAll((rows) => rows.map((r) => r.dataset.name));
const entries = (page, list) => page.locator(`${list} .folder-item`).evaluateAll((items) =>
  items.map((i) => `${i.querySelector('.folder-name').textContent} ${i.querySelector('.folder-count').textContent}`));

for (const [width, height] of SIZES) {
  test(`${width}×${height}: the counts follow every click, a failed file says why, the keys work`, async () => {
    const { context, page, errors } = await openLibrary(width, height);
    assert.deepEqual(await counters(page), ['6', '2', '1']);

    // A folder: the counters and the type list count what it holds.
    await page.locator('#folder-list .folder-item[data-key="2024"]').click();
    assert.deepEqual((await rowNames(page)).sort(), ['toll.pdf', '副本-vat_e_normal.pdf'].sort());
    assert.deepEqual(await counters(page), ['2', '1', '0']);
    const types = await entries(page, '#sidebar-type-filter');
    assert.equal(types[0], '全部 2');

    // A segment: the rows narrow, each counter still says what its segment shows, and the
    // sidebar counts within the segment.
    await page.locator('#folder-list .folder-item[data-key=""]').click();
    await page.locator('#filter-seg .seg-item[data-value="unrecognized"]').click();
    assert.deepEqual(await rowNames(page), [BROKEN]);
    assert.deepEqual(await counters(page), ['6', '2', '1']);
    assert.deepEqual(await entries(page, '#folder-list'), []);
    await page.screenshot({ path: join(shotDir, `workspace-unrecognized-${width}x${height}.png`) });
    await page.locator('#filter-seg .seg-item[data-value="all"]').click();

    // The failed file: its reason on the row and at the top of its detail.
    const broken = page.locator(`.file-row[data-name="${BROKEN}"]`);
    const reason = (await broken.getAttribute('title')).replace(/^识别失败：/, '');
    assert.ok(reason.length > 0);
    await broken.dblclick();
    const error = page.locator('#invoice-detail-error');
    await error.waitFor();
    assert.equal(await error.textContent(), `识别失败：${reason}`);
    await page.screenshot({ path: join(shotDir, `workspace-failed-detail-${width}x${height}.png`) });
    await page.keyboard.press('Escape');
    await page.locator('#invoice-detail-modal.hidden').waitFor({ state: 'attached' });

    // Keys on the rows: ↓ moves to the next row, Enter opens it, Escape closes, Delete asks.
    const names = await rowNames(page);
    await page.locator(`.file-row[data-name="${names[0]}"]`).focus();
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.name), names[1]);
    await page.keyboard.press('Enter');
    await page.locator('#invoice-detail-modal:not(.hidden)').waitFor();
    assert.ok(await page.locator(`.file-row.selected[data-name="${names[1]}"]`).count());

    // The picture, large: it fits the panel's width, the wheel and "100%" zoom, Escape
    // returns to the fields with the dialog still open.
    await page.locator('#invoice-detail-image:not(.hidden)').waitFor({ timeout: 30000 });
    await page.locator('#invoice-detail-image').click();
    const zoomed = page.locator('#invoice-detail-zoom-image');
    await page.locator('#invoice-detail-zoom:not(.hidden)').waitFor();
    const panel = await page.locator('.detail-panel').evaluate((p) => p.clientWidth);
    const fitted = await zoomed.evaluate((i) => i.getBoundingClientRect().width);
    assert.ok(fitted > panel * 0.8, `fitted ${fitted} of ${panel}`);
    await page.screenshot({ path: join(shotDir, `workspace-zoom-${width}x${height}.png`) });
    await page.locator('#invoice-detail-zoom-view').hover();
    await page.mouse.wheel(0, -300);
    assert.ok((await zoomed.evaluate((i) => i.getBoundingClientRect().width)) > fitted);
    await page.click('#invoice-detail-zoom-actual');
    assert.equal(await page.locator('#invoice-detail-zoom-scale').textContent(), '100%');
    await page.keyboard.press('Escape');
    await page.locator('#invoice-detail-zoom.hidden').waitFor({ state: 'attached' });
    assert.ok(await page.locator('#invoice-detail-modal:not(.hidden)').count());
    await page.keyboard.press('Escape');
    await page.locator('#invoice-detail-modal.hidden').waitFor({ state: 'attached' });
    await page.locator(`.file-row[data-name="${names[1]}"]`).focus();
    await page.keyboard.press('Delete');
    await page.locator('#confirm-delete-filename', { hasText: names[1] }).waitFor();
    await page.keyboard.press('Escape');

    // The list text never reads below 12 px.
    const shown = await page.evaluate(() => {
      const row = document.querySelector('#file-list .file-row .file-row-number');
      const scale = Number(getComputedStyle(document.documentElement).getPropertyValue('--fit-scale'));
      return parseFloat(getComputedStyle(row).fontSize) * scale;
    });
    assert.ok(shown >= 11.99, `list text ${shown.toFixed(2)} px`);
    await page.screenshot({ path: join(shotDir, `workspace-${width}x${height}.png`) });
    assert.deepEqual(errors, []);
    await context.close();
  });
}
