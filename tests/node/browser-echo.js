'use strict';
// Opens the echo page in headless Chromium twice at the same time, once served from
// http://127.0.0.1 and once from a file, lets both talk to the echo server and prints
// as JSON what each page sent and received. Exit code 0 when both round trips ended.
// Usage: node browser-echo.js --ws-port N --page FILE [--chromium PATH]
const fs = require('fs');
const http = require('http');
const path = require('path');
const { pathToFileURL } = require('url');

function argument(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const wsPort = argument('--ws-port');
const pageFile = path.resolve(argument('--page', ''));
const chromiumPath = argument('--chromium', '/usr/bin/chromium');

let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch (e) {
  console.error('playwright-core is missing: run tools/install-deps test (npm ci in tests/)');
  process.exit(2);
}
if (!fs.existsSync(chromiumPath)) {
  console.error(`no Chromium at ${chromiumPath}: apt-get install chromium (tools/install-deps test)`);
  process.exit(2);
}

async function main() {
  const html = fs.readFileSync(pageFile);
  const httpServer = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(html);
  });
  await new Promise(resolve => httpServer.listen(0, '127.0.0.1', resolve));
  const httpPort = httpServer.address().port;

  const browser = await chromium.launch({
    executablePath: chromiumPath,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  try {
    const targets = [
      { name: 'http', url: `http://127.0.0.1:${httpPort}/echo.html?port=${wsPort}` },
      { name: 'file', url: `${pathToFileURL(pageFile).href}?port=${wsPort}` },
    ];
    for (const t of targets) {
      t.page = await browser.newPage();
      await t.page.goto(t.url);
    }
    // Both pages are connected before either sends, so a reply sent to the wrong
    // connection would show up in the other page's list.
    for (const t of targets) {
      await t.page.waitForFunction(() => window.echoState.open || window.echoState.error,
                                   null, { timeout: 15000 });
    }
    for (const t of targets)
      await t.page.evaluate(tag => window.sendAll(tag), `${t.name}-page`);
    for (const t of targets) {
      await t.page.waitForFunction(
        tag => window.echoState.error ||
               window.echoState.received.some(m => m.kind === 'text' && m.data === tag + ' done'),
        `${t.name}-page`, { timeout: 15000 });
    }
    const result = [];
    for (const t of targets) {
      const state = await t.page.evaluate(() => ({
        origin: self.origin,
        open: window.echoState.open,
        error: window.echoState.error,
        sent: window.echoState.sent,
        received: window.echoState.received,
      }));
      result.push({ name: t.name, ...state });
    }
    process.stdout.write(JSON.stringify({ httpPort, pages: result }) + '\n');
  } finally {
    await browser.close();
    httpServer.close();
  }
}

main().catch(e => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
