// Browser mode end to end, the page frame: version, window buttons, notices, the drop
// hint, upload import, and the server's refusals.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, libraryDir, makeHome, openPage as open, removeHome, shotDir, startProgram } from './support.mjs';

let home;
let server;
let url;
let browser;

before(async () => {
  home = makeHome();
  server = await startProgram(home);
  url = server.url;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (server) {
    const { code } = await server.stop();
    assert.equal(code, 0, 'the program ends cleanly on SIGTERM');
    // Exactly one line on standard output: the address to open.
    assert.equal(server.stdout().trim().split('\n').length, 1);
  }
  removeHome(home);
});

const openPage = () => open(browser, server);

test('the page loads, shows the version and hides the window buttons', async () => {
  const { context, page, errors } = await openPage();
  await page.locator('#topbar-version').filter({ hasText: 'v26.10.301526' }).waitFor();
  assert.equal(await page.title(), '云栈票簿助手');
  assert.equal(await page.locator('.window-buttons').isVisible(), false);
  assert.equal(await page.locator('#loading-overlay').isVisible(), false);
  await page.screenshot({ path: join(shotDir, 'browser-start.png') });
  assert.deepEqual(errors, []);
  await context.close();
});

test('an import by upload appears in the list and the staging folder is gone', async () => {
  const { context, page, errors } = await openPage();
  // The library is empty: its empty state covers the page and offers the import.
  await page.locator('.empty-state .empty-import-btn').waitFor();
  const chooser = page.waitForEvent('filechooser');
  await page.click('.empty-state .empty-import-btn');
  await (await chooser).setFiles([
    { name: "it's \"quoted\" <b>.pdf", mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4 a') },
    { name: 'photo.jpg', mimeType: 'image/jpeg', buffer: Buffer.from('jpeg') },
  ]);
  await page.locator('#file-list .file-row').nth(1).waitFor();
  const names = await page.locator('#file-list .file-row').evaluateAll((rows) => rows.map((r) => r.dataset.name));
  assert.deepEqual(names.sort(), ["it's \"quoted\" <b>.pdf", 'photo.jpg'].sort());
  const library = libraryDir(home);
  assert.equal(readFileSync(join(library, "it's \"quoted\" <b>.pdf"), 'utf8'), '%PDF-1.4 a');
  assert.deepEqual(readdirSync(join(home, 'tmp')), []);
  await page.locator('#loading-overlay.hidden').waitFor({ state: 'attached' });
  await page.screenshot({ path: join(shotDir, 'browser-imported.png') });
  assert.deepEqual(errors, []);
  await context.close();
});

test('a dropped file is uploaded and imported; the drop hint follows the drag', async () => {
  const { context, page, errors } = await openPage();
  await page.locator('#file-list .file-row').first().waitFor();
  const dataTransfer = await page.evaluateHandle(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['%PDF dropped'], 'dropped.pdf', { type: 'application/pdf' }));
    return dt;
  });
  await page.dispatchEvent('body', 'dragover', { dataTransfer });
  assert.equal(await page.locator('.drop-hint').isVisible(), true);
  assert.equal(await page.locator('.drop-hint').textContent(), '松开以导入发票文件/文件夹');
  await page.dispatchEvent('body', 'drop', { dataTransfer });
  assert.equal(await page.locator('.drop-hint').isVisible(), false);
  await page.locator('#file-list .file-row[data-name="dropped.pdf"]').waitFor();
  assert.deepEqual(errors, []);
  await context.close();
});

// A plain HTTP request (a browser would not let a page forge Host); resolves to the status.
function statusOf(path, headers, method = 'POST') {
  const { port } = new URL(url);
  return new Promise((done, fail) => {
    const req = request({ host: '127.0.0.1', port, path, method, headers }, (res) => {
      res.resume();
      done(res.statusCode);
    });
    req.on('error', fail);
    req.end(method === 'POST' ? '[]' : undefined);
  });
}

test('requests without the token, from a foreign Host or a foreign Origin are refused', async () => {
  const token = new URL(url).hash.replace('#token=', '');
  const host = `127.0.0.1:${new URL(url).port}`;
  const call = '/api/call/GetAppVersion';
  // The same call passes with the token, so each refusal below is down to the one change.
  assert.equal(await statusOf(call, { Host: host, 'X-Ivbk-Token': token }), 200);
  const refused = [
    ['no token', call, { Host: host }],
    ['a wrong token', call, { Host: host, 'X-Ivbk-Token': 'f'.repeat(64) }],
    ['a foreign Host', call, { Host: 'evil.example:80', 'X-Ivbk-Token': token }],
    ['a foreign Origin', call, { Host: host, Origin: 'http://evil.example', 'X-Ivbk-Token': token }],
    ['events without the token', '/api/events', { Host: host }, 'GET'],
    ['the page from a foreign Host', '/', { Host: 'evil.example' }, 'GET'],
  ];
  for (const [what, path, headers, method] of refused) {
    assert.equal(await statusOf(path, headers, method), 403, what);
  }
});
