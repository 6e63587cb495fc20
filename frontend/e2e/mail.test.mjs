// Browser mode end to end: a mailbox added in the "邮箱导入" dialog against a real IMAP server
// (Dovecot, started by build/ivbk_mail_server), its invoices fetched into the list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  buildDir, fixturesDir, launchBrowser, libraryDir, makeHome, openPage, removeHome, shotDir, startProgram,
} from './support.mjs';

const USER = 'invoice@example.com';
const PASSWORD = 's3cret-授权码'; // the test server's user (tests/support/dovecot.h)

const b64 = (bytes) => Buffer.from(bytes).toString('base64').replace(/.{76}/g, '$&\r\n');
const word = (text) => `=?UTF-8?B?${Buffer.from(text).toString('base64')}?=`;

// A message as invoice platforms send them: a text body and base64 attachments.
function message(subject, body, attachments = [], bodyType = 'text/plain') {
  const boundary = `----=_Part_${Math.random().toString(16).slice(2)}`;
  let m = `From: ${word('电子发票平台')} <noreply@fp.example.cn>\r\nTo: ${USER}\r\nSubject: ${word(subject)}\r\n`
    + `Date: ${new Date().toUTCString()}\r\nMIME-Version: 1.0\r\n`
    + `Content-Type: multipart/mixed; boundary="${boundary}"\r\n\r\n`
    + `--${boundary}\r\nContent-Type: ${bodyType}; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n${b64(body)}\r\n`;
  for (const a of attachments) {
    m += `--${boundary}\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n`
      + `Content-Disposition: attachment; filename="${word(a.name)}"\r\n\r\n${b64(a.bytes)}\r\n`;
  }
  return `${m}--${boundary}--\r\n`;
}

// Starts the mail server with the messages delivered; resolves to { port, cert, stop }.
function startMailServer(home, messages) {
  const files = messages.map((raw, i) => {
    const file = join(home, `message-${i}.eml`);
    writeFileSync(file, raw);
    return file;
  });
  // Its folder in the system's temporary folder: the server's own user must reach it.
  const child = spawn(join(buildDir, 'ivbk_mail_server'), files, { stdio: ['pipe', 'pipe', 'pipe'] });
  return new Promise((resolve, reject) => {
    let out = '';
    let err = '';
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => reject(new Error(`mail server ended (${code}): ${err}`)));
    child.stdout.on('data', (d) => {
      out += d;
      const m = /port=(\d+)\ncert=(.+)\n/.exec(out);
      if (!m) return;
      resolve({
        port: Number(m[1]),
        cert: m[2],
        stop: () => new Promise((r) => {
          child.removeAllListeners('exit');
          child.once('exit', r);
          child.stdin.end(); // the server stops when its input closes
        }),
      });
    });
  });
}

const invoice = readFileSync(join(fixturesDir, 'pdf/digital_normal.pdf'));
const ctx = {};

before(async () => {
  assert.ok(existsSync(join(buildDir, 'ivbk_mail_server')), 'build/ivbk_mail_server is built by scripts/build');
  ctx.home = makeHome();
  ctx.mail = await startMailServer(ctx.home, [
    message('您收到一张电子发票', '您好，附件为电子发票。', [{ name: '办公用品发票.pdf', bytes: invoice }]),
    message('您的电子发票已开具', '<p>请点击<a href="https://fp.example.cn/dl?id=7">下载发票</a>。</p>', [], 'text/html'),
    message('周末聚餐', '地点另行通知'),
  ]);
  ctx.server = await startProgram(ctx.home);
  ctx.browser = await launchBrowser();
});

after(async () => {
  await ctx.browser?.close();
  await ctx.server?.stop();
  await ctx.mail?.stop();
  removeHome(ctx.home);
});

test('a mailbox is added, tested and fetched: its invoice fills a row, the link-only message is listed', async () => {
  const { context, page, errors } = await openPage(ctx.browser, ctx.server);
  // An empty library offers the mailbox beside the first import.
  await page.locator('.empty-state .empty-mail-btn').click();
  const dialog = page.locator('.mail-panel');
  await dialog.waitFor();
  // The address fills in its provider's server and names the authorisation code.
  await dialog.getByLabel('邮箱地址').fill('zhang@qq.com');
  assert.equal(await dialog.getByLabel('收信服务器').inputValue(), 'imap.qq.com');
  assert.match(await dialog.locator('.mail-password-hint').textContent(), /QQ 邮箱需填写授权码/);

  await dialog.getByLabel('邮箱地址').fill(USER);
  await dialog.getByLabel('收信服务器').fill('127.0.0.1');
  await dialog.getByLabel('端口').fill(String(ctx.mail.port));
  await dialog.getByLabel('CA 证书').fill(ctx.mail.cert);
  await dialog.getByLabel('密码 / 授权码').fill('wrong');
  await dialog.getByRole('button', { name: '测试连接' }).click();
  await dialog.locator('.mail-status.is-error', { hasText: '邮箱登录失败: ' }).waitFor();
  await dialog.getByLabel('密码 / 授权码').fill(PASSWORD);
  await dialog.getByRole('button', { name: '测试连接' }).click();
  await dialog.locator('.mail-status.is-success', { hasText: '连接成功' }).waitFor();

  await dialog.getByRole('button', { name: '拉取发票' }).click();
  const head = dialog.locator('.mail-result-head');
  await head.waitFor();
  assert.equal(await head.textContent(), '读取 3 封邮件，导入 1 个文件，跳过 0 个');
  const links = dialog.locator('.mail-links');
  assert.equal(await links.locator('.mail-links-head').textContent(), '需在浏览器中下载');
  assert.match(await links.locator('.mail-link-item').textContent(), /您的电子发票已开具/);
  // The button opens the link in the browser (here a new page, answered here so that nothing
  // leaves the machine), never a download by the program.
  await context.route('https://fp.example.cn/**', (route) => route.fulfill({ body: 'download page' }));
  const [opened] = await Promise.all([context.waitForEvent('page'), links.getByRole('button', { name: '在浏览器中打开' }).click()]);
  assert.equal(opened.url(), 'https://fp.example.cn/dl?id=7');
  await opened.close();
  await page.screenshot({ path: join(shotDir, 'mail-dialog.png') });

  // The fetched invoice is a row of the list, recognised, in its mail folder.
  await dialog.getByRole('button', { name: '关闭', exact: true }).last().click();
  const month = new Date().toISOString().slice(0, 7);
  const row = page.locator('#file-list .file-row[data-name="办公用品发票.pdf"]');
  await row.waitFor();
  await page.waitForFunction(() => document.getElementById('parse-progress').classList.contains('hidden'));
  assert.ok(existsSync(join(libraryDir(ctx.home), '邮箱', month, '办公用品发票.pdf')));
  assert.match(await row.textContent(), /24442000000012345678|有限公司/);
  await page.screenshot({ path: join(shotDir, 'mail-rows.png') });

  // A second fetch reads nothing new; the account was kept.
  await page.locator('#mail-import-btn').click();
  await dialog.waitFor();
  assert.equal(await dialog.getByLabel('收信服务器').inputValue(), '127.0.0.1');
  await dialog.getByRole('button', { name: '拉取发票' }).click();
  await dialog.locator('.mail-result-head', { hasText: '读取 0 封邮件' }).waitFor();
  assert.deepEqual(errors, []);
  await context.close();
});
