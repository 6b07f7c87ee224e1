// What the page tests share: their --name value arguments, the tally of checks they print,
// and one headless Chromium page with its script errors collected.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

export function commandArguments() {
  const args = {};
  for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
  return args;
}

let passed = 0, failed = 0;
export function check(name, condition, detail) {
  if (condition) { passed++; console.log('ok   ' + name); }
  else { failed++; console.log('FAIL ' + name + (detail !== undefined ? '\n     ' + String(detail).slice(0, 1500) : '')); }
  return condition;
}
export function equal(name, actual, expected) {
  const a = JSON.stringify(actual), e = JSON.stringify(expected);
  return check(name, a === e, 'actual:   ' + a + '\n     expected: ' + e);
}

// Chromium keeps its profile in a scratch folder of its own, so runs side by side never
// share one. pageErrors gathers every uncaught script error of the page.
export async function openBrowser(chromium, width, height) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'scanbinder-chromium-'));
  const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--user-data-dir=' + userDataDir, '--window-size=' + width + ',' + height];
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: chromium, headless: false, args: flags, userDataDir,
    defaultViewport: { width, height }, timeout: 60000,
  });
  const page = await browser.newPage();
  // A bound for a stuck page, not a measure of speed: under the sanitizers on a loaded
  // machine one request can take tens of seconds.
  page.setDefaultTimeout(90000);
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  const close = async () => {
    await browser.close();
    fs.rmSync(userDataDir, { recursive: true, force: true });
  };
  return { browser, page, pageErrors, close };
}

// Prints the tally and ends the process: status 1 when a check failed.
export function finish(testName) {
  console.log(testName + ': ' + passed + ' passed, ' + failed + ' failed');
  process.exit(failed === 0 ? 0 : 1);
}
