// Drives the demo queue server's kiosk page in headless Chromium for the tests.
//
//   node demo-page.js --url http://127.0.0.1:PORT/ [--chromium /usr/bin/chromium]
//
// Opens the page and prints {"event":"ready"}. Commands on stdin, one JSON object a line, each
// answered by {"event":"ok","cmd":..,...} or {"event":"error",..}:
//   {"cmd":"take","timeout":ms}     clicks "Взять талон" and waits for the answer on the page
//                                   -> {"code":"A001"}, or when the server refuses
//                                   -> {"refused":"<text shown>","className":..,"issued":n}
//   {"cmd":"printer","state":"paper-out"}  presses that demo printer button (server with --queue)
//                                   -> {"status":200,"answer":{..}} the server's answer
//   {"cmd":"agent","expect":"есть","timeout":ms}
//                                   waits for the agent subscription label -> {"text":..,"className":..}
//   {"cmd":"waitStatus","contains":"PRINTER_STATUS_PAUSED","timeout":ms}
//                                   waits for a status list item holding the text -> {"items":[..]}
//   {"cmd":"local","timeout":ms}    waits until the page's probe of the agent's local endpoint has
//                                   either been answered or has ended once, then reports the label
//                                   -> {"text":"есть связь","className":"ok","opened":n,"closed":n}
// Exits when stdin closes, after closing the browser.
'use strict';

const fs = require('fs');
const { emit, commands, parseArgs } = require('./lines');

const args = parseArgs(process.argv.slice(2));
const chromiumPath = args.chromium || '/usr/bin/chromium';

let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch (e) {
  process.stderr.write('playwright-core is missing: run tools/install-deps test (npm ci in tests/)\n');
  process.exit(2);
}
if (!args.url) {
  process.stderr.write('usage: node demo-page.js --url http://127.0.0.1:PORT/\n');
  process.exit(2);
}
if (!fs.existsSync(chromiumPath)) {
  process.stderr.write(`no Chromium at ${chromiumPath}: apt-get install chromium (tools/install-deps test)\n`);
  process.exit(2);
}

let browser;
let page;
// The page's WebSocket connections to the agent's local endpoint, as the browser saw them.
const local = { opened: 0, closed: 0, echoed: 0 };

async function close() {
  if (browser)
    await browser.close().catch(() => {});
  process.exit(0);
}

async function main() {
  browser = await chromium.launch({
    executablePath: chromiumPath,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  page = await browser.newPage();
  page.on('websocket', (ws) => {
    if (!ws.url().startsWith('ws://127.0.0.1:45454'))
      return;
    local.opened += 1;
    ws.on('framereceived', (frame) => { if (frame.payload === 'echo?') local.echoed += 1; });
    ws.on('close', () => { local.closed += 1; });
    ws.on('socketerror', () => { local.closed += 1; });
  });
  page.on('pageerror', (error) => emit({ event: 'pageError', message: String(error && error.message || error) }));
  await page.goto(args.url);
  emit({ event: 'ready' });
}

commands(async (cmd) => {
  const timeout = Number(cmd.timeout || 10000);
  switch (cmd.cmd) {
  case 'take': {
    // The answer shows in #last: the ticket, or the server's refusal.
    await page.$eval('#last', (el) => { el.textContent = ''; });
    await page.click('#take');
    await page.waitForFunction(() => document.getElementById('last').textContent !== '', null, { timeout });
    const last = await page.$eval('#last', (el) => ({ text: el.textContent, className: el.className }));
    if (last.text.startsWith('Ваш талон: '))
      return { code: last.text.slice('Ваш талон: '.length) };
    return { refused: last.text, className: last.className,
             issued: await page.$$eval('#issued li', (items) => items.length) };
  }
  case 'printer':
    // One of the page's demo printer buttons: paper-out, door-open or ready.
  {
    const [response] = await Promise.all([
      page.waitForResponse((r) => r.url().includes('/api/printer/'), { timeout }),
      page.click(`#printer-buttons button[data-state="${cmd.state}"]`, { timeout }),
    ]);
    return { status: response.status(), answer: await response.json() };
  }
  case 'agent':
    await page.waitForFunction((expected) => document.getElementById('agent').textContent === expected,
      cmd.expect, { timeout });
    return await page.$eval('#agent', (el) => ({ text: el.textContent, className: el.className }));
  case 'waitStatus':
    await page.waitForFunction(
      (needle) => [...document.querySelectorAll('#statuses li')].some((li) => li.textContent.includes(needle)),
      cmd.contains, { timeout });
    return { items: await page.$$eval('#statuses li', (items) => items.map((li) => li.textContent)) };
  case 'local': {
    const deadline = Date.now() + timeout;
    while (local.echoed === 0 && local.closed === 0 && Date.now() < deadline)
      await new Promise((resolve) => setTimeout(resolve, 20));
    // The page sets its label in the same task that delivers the echo or the close.
    await new Promise((resolve) => setTimeout(resolve, 100));
    const label = await page.$eval('#local', (el) => ({ text: el.textContent, className: el.className }));
    return Object.assign(label, local);
  }
  default:
    throw new Error('unknown command ' + cmd.cmd);
  }
}, close);

process.on('SIGTERM', close);

main().catch(async (e) => {
  process.stderr.write((e && e.stack ? e.stack : String(e)) + '\n');
  if (browser)
    await browser.close().catch(() => {});
  process.exit(1);
});
