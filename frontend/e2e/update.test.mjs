// Browser mode end to end: the update offered at start-up. A copy of the program runs
// against a service stand-in whose package is another copy of the real program, so the
// update really replaces the copy and starts it again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir, launchBrowser, makeHome, openPage, program, removeHome, shotDir, startProgram } from './support.mjs';
import { sha256Hex, startServiceStandIn } from './service_stand_in.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let home;
let appExe;
let service;
let server;
let browser;
let restarted = null; // pid of the program the update started

// The process running a given executable file, found by its /proc entry.
function pidRunning(exe) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === exe) return Number(entry);
    } catch {
      // gone, or not ours to read
    }
  }
  return null;
}

const packageBytes = readFileSync(program);
const offer = (fields) => ({
  hasUpdate: true, latestVersion: '26.11.020930', forceUpdate: false,
  changelog: '1. 导出支持更多列\n2. 修复大文件夹导入时的卡顿', downloadUrl: '', sha256: sha256Hex(packageBytes),
  publishedAt: '2026-11-02T09:30:00+08:00', message: '', ...fields,
});

before(async () => {
  home = makeHome();
  const appDir = mkdtempSync(join(home, 'app-'));
  appExe = join(appDir, 'ivbk');
  copyFileSync(program, appExe);
  chmodSync(appExe, 0o755);
  copyFileSync(join(buildDir, 'libpdfium.so'), join(appDir, 'libpdfium.so'));
  service = await startServiceStandIn({
    // The program's own name: the package must carry it. Blocks with pauses let the
    // page show the download moving.
    packages: { '/download/ivbk': { bytes: packageBytes, chunkSize: 1 << 20, chunkDelayMs: 40 } },
  });
  server = await startProgram(home, { IVBK_SERVICE_URL: service.url }, { exe: appExe });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  restarted = restarted || (appExe && pidRunning(appExe));
  if (restarted) {
    try {
      process.kill(restarted, 'SIGTERM');
    } catch {
      // already gone
    }
    for (let i = 0; i < 50 && pidRunning(appExe); i += 1) await sleep(100);
  }
  await service?.close();
  removeHome(home);
});

test('a mandatory update cannot be put off: no "稍后再说", Escape and the backdrop leave it; a failed download re-enables the button', async () => {
  service.update = offer({ forceUpdate: true, downloadUrl: `${service.url}/missing/ivbk`, message: '此版本修复了重要问题' });
  const { context, page, errors } = await openPage(browser, server);
  const modal = page.locator('#update-modal');
  await modal.waitFor();
  assert.equal(await page.locator('#update-title').textContent(), '发现新版本（必须更新）');
  assert.equal(await page.locator('#update-version').textContent(), '26.11.020930');
  assert.equal(await page.locator('#update-message').textContent(), '此版本修复了重要问题');
  assert.equal(await page.locator('#update-changelog').textContent(), '1. 导出支持更多列\n2. 修复大文件夹导入时的卡顿');
  assert.equal(await page.locator('#update-later-btn').isVisible(), false);
  assert.equal(await page.locator('#update-progress-wrap').isVisible(), false);
  await page.screenshot({ path: join(shotDir, 'update-mandatory.png') });

  await page.keyboard.press('Escape');
  await page.mouse.click(8, 300);
  await sleep(300);
  assert.equal(await modal.isVisible(), true, 'still open after Escape and a click on the backdrop');

  await page.click('#update-now-btn');
  const progress = page.locator('#update-progress-text');
  await page.locator('#update-progress-text', { hasText: '下载失败: 服务返回状态码 404' }).waitFor();
  // A failed state, not a bar stopped at 5 %.
  assert.equal(await progress.textContent(), '下载失败: 服务返回状态码 404');
  assert.ok(await page.locator('#update-progress-wrap.is-failed').isVisible());
  assert.equal(await page.locator('#update-now-btn').isEnabled(), true, '"立即更新" can be tried again');
  assert.equal(await modal.isVisible(), true);

  // What the program asked the service.
  const [check] = service.requestsTo('/api/v1/client/update/check');
  assert.match(check.body.deviceId, /^device-[0-9a-f]{32}$/);
  assert.deepEqual(Object.keys(check.body), [
    'deviceId', 'productCode', 'currentVersion', 'lastSeenPublishedAt', 'platform', 'arch', 'channel',
  ]);
  assert.equal(check.body.productCode, 'ivbk');
  assert.equal(check.body.channel, 'stable');
  assert.equal(server.child.exitCode, null, 'the program runs on');
  assert.deepEqual(errors, []);
  await context.close();
});

test('"立即更新" downloads, verifies and installs the offered version with progress, and the new program starts', async () => {
  service.update = offer({ downloadUrl: `${service.url}/download/ivbk` });
  const inodeBefore = statSync(appExe).ino;
  const { context, page, errors } = await openPage(browser, server);
  await page.locator('#update-modal').waitFor();
  assert.equal(await page.locator('#update-title').textContent(), '发现新版本');
  assert.equal(await page.locator('#update-message').textContent(), '发现新版本，建议立即更新');
  assert.equal(await page.locator('#update-later-btn').isVisible(), true);
  await page.screenshot({ path: join(shotDir, 'update-offer.png') });

  // Every text the progress line shows, in order.
  await page.evaluate(() => {
    const text = document.getElementById('update-progress-text');
    window.__progressTexts = [];
    new MutationObserver(() => window.__progressTexts.push(text.textContent)).observe(text, {
      childList: true, characterData: true, subtree: true,
    });
  });
  const exited = new Promise((r) => server.child.once('exit', (code) => r(code)));
  await page.click('#update-now-btn');
  assert.equal(await page.locator('#update-now-btn').isDisabled(), true);
  assert.equal(await page.locator('#update-later-btn').isDisabled(), true);
  await page.locator('#update-progress-text', { hasText: /正在下载 \d/ }).waitFor();
  await page.screenshot({ path: join(shotDir, 'update-progress.png') });
  await page.locator('#update-progress-text', { hasText: '100% · 更新完成，应用即将重启' }).waitFor({ timeout: 60000 });
  await page.screenshot({ path: join(shotDir, 'update-done.png') });
  assert.equal(await page.locator('#update-progress-bar-inner').evaluate((el) => el.style.width), '100%');

  const texts = await page.evaluate(() => window.__progressTexts);
  const steps = ['3% · 正在准备更新', '5% · 正在下载更新包', '92% · 正在校验文件完整性', '95% · 正在安装更新', '100% · 更新完成，应用即将重启'];
  const at = steps.map((s) => texts.indexOf(s));
  assert.ok(at.every((i, k) => i >= 0 && (k === 0 || i > at[k - 1])), `steps in order: ${texts.join(' | ')}`);
  const downloads = texts.filter((t) => /^\d+% · 正在下载 [\d.]+ [KM]?B \/ [\d.]+ [KM]?B$/.test(t));
  assert.ok(downloads.length >= 2, `download progress shown: ${texts.join(' | ')}`);
  const percents = texts.slice(at[1]).map((t) => Number(t.split('%')[0]));
  assert.deepEqual(percents, [...percents].sort((a, b) => a - b), 'the percentage only goes up');
  assert.ok(percents.every((p) => p >= 5 && p <= 100));

  // The old program ends by itself; the new one, started from the same path, serves again.
  assert.equal(await exited, 0);
  let second = null;
  for (let i = 0; i < 150 && !second; i += 1) {
    second = [...server.stdout().matchAll(/http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]{64})/g)][1];
    if (!second) await sleep(100);
  }
  assert.ok(second, `the new program printed its address: ${server.stdout()}`);
  restarted = pidRunning(appExe);
  assert.ok(restarted, 'the new program runs from the updated path');
  assert.notEqual(statSync(appExe).ino, inodeBefore, 'the executable was replaced');
  assert.equal(sha256Hex(readFileSync(appExe)), sha256Hex(packageBytes));
  const reply = await fetch(`http://127.0.0.1:${second[1]}/api/call/GetAppVersion`, {
    method: 'POST', headers: { 'X-Ivbk-Token': second[2], 'Content-Type': 'application/json' }, body: '[]',
  }).then((r) => r.json());
  assert.equal(typeof reply.result, 'string');
  assert.deepEqual(readdirSync(join(home, 'tmp')).filter((n) => n.startsWith('kt_ivbk_update_')), [], 'work folder removed');
  assert.deepEqual(errors, []);
  await context.close();
});
