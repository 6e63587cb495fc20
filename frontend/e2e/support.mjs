// Shared by the browser-mode end-to-end tests and benchmarks: a throw-away home with a
// library, the real program in browser mode, its HTTP API, and Chromium.
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, '../..');
export const buildDir = process.env.IVBK_BUILD_DIR || join(root, 'build');
export const program = join(buildDir, 'ivbk');
export const shotDir = process.env.IVBK_SCREENSHOT_DIR || join(buildDir, 'screenshots');
export const fixturesDir = join(root, 'tests/fixtures');

export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// A fresh home: HOME, XDG_CONFIG_HOME and TMPDIR all inside one temporary folder.
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'ivbk-e2e-'));
  mkdirSync(join(home, 'tmp'));
  mkdirSync(join(home, '.config'));
  mkdirSync(shotDir, { recursive: true });
  return home;
}

export const libraryDir = (home) => join(home, '.config/kt_ivbk/library');

// Copies files into the library before the program starts: [{ from, to }] with `to`
// relative to the library ("2024/03/a.pdf").
export function seedLibrary(home, files) {
  for (const { from, to } of files) {
    const target = join(libraryDir(home), to);
    mkdirSync(dirname(target), { recursive: true });
    copyFileSync(from, target);
  }
}

// The fixture invoices: { pdf: [paths], images: [paths] }.
export function fixtureFiles() {
  const list = (sub, exts) =>
    readdirSync(join(fixturesDir, sub))
      .filter((n) => exts.some((e) => n.endsWith(e)))
      .sort()
      .map((n) => join(fixturesDir, sub, n));
  return { pdf: list('pdf', ['.pdf']), images: list('images', ['.jpg', '.png']) };
}

// Starts the program in browser mode. `env` adds variables (IVBK_SERVICE_URL, IVBK_PAGE_DIR).
// IVBK_E2E_PAGE_DIR, when set for the test run, serves a freshly built page folder.
// `exe` runs another copy of the program (the update test replaces its copy).
export function startProgram(home, env = {}, { exe = program } = {}) {
  return new Promise((resolvePromise, reject) => {
    const pageDir = process.env.IVBK_E2E_PAGE_DIR ? { IVBK_PAGE_DIR: process.env.IVBK_E2E_PAGE_DIR } : {};
    const child = spawn(exe, [], {
      env: {
        ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, '.config'), TMPDIR: join(home, 'tmp'),
        IVBK_BROWSER: '1', IVBK_PORT: '', ...pageDir, ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    const timer = setTimeout(() => reject(new Error(`no URL line; stderr: ${err}`)), 15000);
    const onExit = (code) => reject(new Error(`program ended (${code}): ${err}`));
    child.stdout.on('data', (d) => {
      out += d;
      const m = /(http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]{64}))/.exec(out);
      if (m) {
        clearTimeout(timer);
        child.off('exit', onExit);
        resolvePromise({
          child, url: m[1], port: Number(m[2]), token: m[3],
          stdout: () => out, stderr: () => err,
          // Ends the program with SIGTERM; resolves to { code, signal }.
          stop() {
            if (child.exitCode !== null) return Promise.resolve({ code: child.exitCode, signal: null });
            const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
            child.kill('SIGTERM');
            return exited;
          },
        });
      }
    });
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', onExit);
  });
}

// A bound method over HTTP, as the page calls it; rejects with the backend's error text.
export async function call(server, method, ...args) {
  const res = await fetch(`http://127.0.0.1:${server.port}/api/call/${method}`, {
    method: 'POST',
    headers: { 'X-Ivbk-Token': server.token, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const reply = await res.json();
  if ('error' in reply) throw new Error(reply.error);
  return reply.result;
}

// Has the backend recognise and store every file of the library, as a finished
// recognition pass leaves it.
export async function recognizeLibrary(server) {
  const dir = await call(server, 'GetLibraryDir');
  const files = (await call(server, 'ListLibraryFiles')) || [];
  if (files.length) await call(server, 'ParseAndSaveInvoices', files.map((f) => f.path), dir);
  return files;
}

// For a test file: a throw-away home seeded with `files` (and whatever `prepare(home)` adds),
// the program over it with every file recognised, and Chromium; started before the file's
// tests, ended after them. The returned object holds home, server and browser once started.
export function useRecognisedLibrary(files, prepare = () => {}) {
  const lib = {};
  before(async () => {
    lib.home = makeHome();
    seedLibrary(lib.home, files);
    prepare(lib.home);
    lib.server = await startProgram(lib.home);
    await recognizeLibrary(lib.server);
    lib.browser = await launchBrowser();
  });
  after(async () => {
    await lib.browser?.close();
    await lib.server?.stop();
    removeHome(lib.home);
  });
  return lib;
}

// Resolves once the page lists `count` files, no pass runs and every file has a record.
export function waitRecognised(page, count, timeout = 120000) {
  return page.waitForFunction((n) => {
    const { state } = window.__ivbkPage || {};
    return state && state.files.length === n && !state.isParsing && state.files.every((f) => state.parsedData.has(f.path));
  }, count, { timeout });
}

export function launchBrowser() {
  return chromium.launch({ executablePath: process.env.IVBK_CHROMIUM || '/usr/bin/chromium', args: CHROMIUM_ARGS });
}

// A new page on the program; page errors are collected in `errors`.
export async function openPage(browser, server, { width = 1440, height = 900 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(server.url);
  return { context, page, errors };
}

export function removeHome(home) {
  if (home && existsSync(home)) rmSync(home, { recursive: true, force: true });
}
