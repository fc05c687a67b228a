// End-to-end measurements of the real agent binary through a real STOMP broker (stomp-broker-js)
// and a stompjs publisher, all started here and stopped before exit:
//   startup  process start to the SUBSCRIBE frame reaching the broker
//   vexo80   a print event published to the last raster byte read on the far end of a pty pair
//   pdf      a print event published to the finished PDF file (print to file)
//   burst    500 print events published at once, printed to files: rate, order, none lost
//   idle     CPU time and peak resident memory over a quiet minute, per printer kind
//
//   node bench/e2e.js --agent BIN --sample DIR --work DIR --out FILE
//                     [--cupsd BIN] [--bidi-writer BIN] [--phases startup,vexo80,pdf,burst,idle]
//                     [--tickets 200] [--burst 500] [--idle-seconds 60] [--idle-settle-ms 2000]
//                     [--startups 20]
// Exits with 1 when a phase fails or a check does not hold: a ticket's bytes differ from the
// first one's, a PDF file is missing or not one page, the burst comes out of order, loses or
// doubles a ticket, or the agent disconnects while idle. The checks are listed under "failures".
// Run it in a network namespace of its own (bench/run does): the agent's front-end server
// always takes 127.0.0.1:45454.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const tty = require('tty');
const { spawn, execFileSync } = require('child_process');
const { createRequire } = require('module');
const { performance } = require('perf_hooks');

const root = path.resolve(__dirname, '..');
const testRequire = createRequire(path.join(root, 'tests', 'package.json'));
const StompServer = testRequire('stomp-broker-js');
const WebSocket = testRequire('ws');
const { Client } = testRequire('@stomp/stompjs');
const { webServer } = require(path.join(root, 'tests', 'node', 'lines'));

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; ++i) {
    if (!argv[i].startsWith('--'))
      continue;
    const key = argv[i].slice(2);
    if (i + 1 < argv.length && !argv[i + 1].startsWith('--'))
      args[key] = argv[++i];
    else
      args[key] = true;
  }
  return args;
}

const args = parseArgs(process.argv.slice(2));
for (const required of ['agent', 'sample', 'work', 'out']) {
  if (!args[required]) {
    process.stderr.write('usage: node e2e.js --agent BIN --sample DIR --work DIR --out FILE [options]\n');
    process.exit(2);
  }
}
const phases = String(args.phases || 'startup,vexo80,pdf,burst,idle').split(',');
const ticketCount = Number(args.tickets || 200);
const burstCount = Number(args.burst || 500);
const idleSeconds = Number(args['idle-seconds'] || 60);
const idleSettleMs = Number(args['idle-settle-ms'] || 2000);
const startupCount = Number(args.startups || 20);
const work = path.resolve(args.work);
const sample = path.resolve(args.sample);
fs.mkdirSync(work, { recursive: true });

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Every time-out below is stretched as the tests stretch theirs: by VDS_TEST_TIME_FACTOR, or by
// 2 where fewer than four CPUs are ours to use.
const timeFactor = (() => {
  const fromEnvironment = Number(process.env.VDS_TEST_TIME_FACTOR);
  if (Number.isFinite(fromEnvironment) && fromEnvironment > 0)
    return fromEnvironment;
  return os.availableParallelism() >= 4 ? 1 : 2;
})();
const bound = (ms) => ms * timeFactor;
const log = (text) => process.stderr.write('e2e: ' + text + '\n');

function waitFor(predicate, timeoutMs, what, pollMs = 1) {
  return new Promise((resolve, reject) => {
    const deadline = performance.now() + bound(timeoutMs);
    const check = () => {
      let value;
      try {
        value = predicate();
      } catch (err) {
        reject(err);
        return;
      }
      if (value) {
        resolve(value);
      } else if (performance.now() > deadline) {
        reject(new Error('timed out waiting for ' + what));
      } else {
        setTimeout(check, pollMs);
      }
    };
    check();
  });
}

// Everything started here, stopped in reverse order whatever happens.
const cleanups = [];
async function cleanupAll() {
  while (cleanups.length) {
    try {
      await cleanups.pop()();
    } catch (err) {
      log('cleanup: ' + err.message);
    }
  }
}

// SIGTERM (after graceMs for a process already told to end), SIGKILL after timeoutMs more.
function stopProcess(child, timeoutMs = 5000, graceMs = 0) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) {
      resolve();
      return;
    }
    const term = setTimeout(() => child.kill('SIGTERM'), graceMs);
    const kill = setTimeout(() => child.kill('SIGKILL'), graceMs + timeoutMs);
    child.once('exit', () => {
      clearTimeout(term);
      clearTimeout(kill);
      resolve();
    });
  });
}

// --- the ticket -------------------------------------------------------------------------------

const ticketHtml = fs.readFileSync(path.join(sample, 'ticket.html'), 'utf8');

// The broker counts content-length in UTF-16 units; JSON escapes keep the body ASCII, so every
// client reads it whole.
function asciiJson(value) {
  return JSON.stringify(value).replace(/[\u0080-\uffff]/g,
    (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
}

function printEvent(number) {
  const html = number === undefined ? ticketHtml
    : ticketHtml.replace('А-042', 'А-' + String(number).padStart(4, '0'));
  return asciiJson({ event: 'print', data: { ticketTemplate: { patternRu: html } } });
}

// --- broker and publisher ---------------------------------------------------------------------

async function startBroker() {
  const { httpServer: server, dropConnections } = webServer();
  const broker = new StompServer({ server, path: '/vorta-dev-service', heartbeat: [0, 0] });
  const state = { broker, subscribes: [], disconnects: [] };
  broker.on('subscribe', (sub) => state.subscribes.push({ t: performance.now(), session: sub.sessionId, topic: sub.topic }));
  broker.on('disconnected', (session) => state.disconnects.push({ t: performance.now(), session }));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  state.port = server.address().port;
  cleanups.push(() => new Promise((resolve) => {
    dropConnections();
    server.close(() => resolve());
  }));
  return state;
}

async function startPublisher(port) {
  const client = new Client({
    webSocketFactory: () => new WebSocket(`ws://127.0.0.1:${port}/vorta-dev-service`),
    reconnectDelay: 0,
    heartbeatIncoming: 0,
    heartbeatOutgoing: 0,
    debug: () => {},
  });
  const connected = new Promise((resolve) => { client.onConnect = resolve; });
  client.activate();
  await Promise.race([connected, sleep(bound(5000)).then(() => { throw new Error('publisher did not connect'); })]);
  cleanups.push(() => client.deactivate());
  return (body) => client.publish({ destination: '/device/1/command', body });
}

// --- agent ------------------------------------------------------------------------------------

let agentRuns = 0;

// Starts the agent with its own configuration folder; resolves once its SUBSCRIBE reached the broker.
async function startAgent(broker, printerLines, env = {}) {
  const name = 'agent-' + (++agentRuns);
  const xdg = path.join(work, name, 'xdg');
  const config = path.join(xdg, 'VortaWeb', 'VortaDevService');
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(path.join(config, 'VortaDevService.ini'), [
    '[Common]', 'serverUrl=127.0.0.1', `serverPort=${broker.port}`, 'DevID=1', 'browserstart=false', 'ping=true',
    '[Log]', `logPath=${path.join(work, name, 'logs')}`,
    '[Printer]', ...printerLines, ''].join('\n'));
  const subscribesBefore = broker.subscribes.length;
  const t0 = performance.now();
  const child = spawn(path.resolve(args.agent), [], {
    cwd: sample,
    env: Object.assign({}, process.env, { XDG_CONFIG_DIRS: xdg, XDG_CONFIG_HOME: path.join(xdg, 'home'),
                                          QT_QPA_PLATFORM: 'offscreen' }, env),
    // The installed agent has no console; its log file is in the run's folder.
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  let exited = false;
  child.once('exit', () => { exited = true; });
  const stop = () => stopProcess(child);
  cleanups.push(stop);
  const sub = await waitFor(() => {
    if (exited)
      throw new Error(`agent exited during start-up (log in ${path.join(work, name, 'logs')})`);
    return broker.subscribes.slice(subscribesBefore).find((s) => s.topic === '/device/1/command');
  }, 10000, 'the agent\'s SUBSCRIBE');
  return { child, pid: child.pid, session: sub.session, startupMs: sub.t - t0, stop, logs: path.join(work, name, 'logs') };
}

async function endAgent(agent) {
  await agent.stop();
  const i = cleanups.indexOf(agent.stop);
  if (i >= 0)
    cleanups.splice(i, 1);
}

// --- pseudo-terminal --------------------------------------------------------------------------

async function startPty(name) {
  const dir = path.join(work, name);
  fs.mkdirSync(dir, { recursive: true });
  const agentEnd = path.join(dir, 'ttyAgent');
  const farEnd = path.join(dir, 'ttyFar');
  for (const f of [agentEnd, farEnd])
    fs.rmSync(f, { force: true });
  const socat = spawn('socat', [`pty,raw,echo=0,link=${agentEnd}`, `pty,raw,echo=0,link=${farEnd}`],
                      { stdio: ['ignore', 'ignore', 'inherit'] });
  cleanups.push(() => stopProcess(socat));
  await waitFor(() => fs.existsSync(agentEnd) && fs.existsSync(farEnd), 5000, 'socat\'s pty pair', 5);
  const fd = fs.openSync(farEnd, fs.constants.O_RDWR | fs.constants.O_NOCTTY);
  const stream = new tty.ReadStream(fd);
  stream.setRawMode(true);
  const pty = { agentEnd, chunks: [], received: 0, lastAt: 0, waiters: [] };
  stream.on('data', (chunk) => {
    pty.chunks.push(chunk);
    pty.received += chunk.length;
    pty.lastAt = performance.now();
    for (const w of pty.waiters.slice())
      w();
  });
  stream.on('error', () => {});
  pty.take = () => {
    const all = Buffer.concat(pty.chunks);
    pty.chunks = [];
    pty.received = 0;
    return all;
  };
  // Resolves with the arrival time of the chunk that brings the count to n bytes.
  pty.waitBytes = (n, timeoutMs) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      pty.waiters.splice(pty.waiters.indexOf(check), 1);
      reject(new Error(`pty: ${pty.received} of ${n} bytes`));
    }, bound(timeoutMs));
    const check = () => {
      if (pty.received >= n) {
        clearTimeout(timer);
        pty.waiters.splice(pty.waiters.indexOf(check), 1);
        resolve(pty.lastAt);
      }
    };
    pty.waiters.push(check);
    check();
  });
  cleanups.push(() => stream.destroy());
  return pty;
}

// --- PDF folder -------------------------------------------------------------------------------

function pdfWatcher(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const done = new Map(); // name -> time seen complete
  const scan = () => {
    for (const name of fs.readdirSync(dir)) {
      if (!name.endsWith('.pdf') || done.has(name))
        continue;
      let complete = false;
      try {
        const fd = fs.openSync(path.join(dir, name), 'r');
        const size = fs.fstatSync(fd).size;
        const tail = Buffer.alloc(Math.min(size, 16));
        fs.readSync(fd, tail, 0, tail.length, size - tail.length);
        fs.closeSync(fd);
        complete = tail.toString('latin1').includes('%%EOF');
      } catch (err) {
        complete = false;
      }
      if (complete)
        done.set(name, performance.now());
    }
  };
  const watcher = fs.watch(dir, scan);
  // inotify notices every write; the interval only covers a missed event.
  const timer = setInterval(scan, 20);
  cleanups.push(() => { watcher.close(); clearInterval(timer); });
  return { done, scan };
}

// pdftotext ends every page with a form feed.
function pageBreaks(text) {
  return (text.match(/\f/g) || []).length;
}

function pdfPages(file) {
  return pageBreaks(execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' }));
}

// --- statistics -------------------------------------------------------------------------------

function quantile(sorted, q) {
  if (!sorted.length)
    return NaN;
  const pos = (sorted.length - 1) * q;
  const lo = Math.floor(pos);
  const hi = Math.ceil(pos);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - lo);
}

function summary(values) {
  const s = values.slice().sort((a, b) => a - b);
  return { n: s.length, median: quantile(s, 0.5), p25: quantile(s, 0.25), p75: quantile(s, 0.75),
           p99: quantile(s, 0.99), min: s[0], max: s[s.length - 1] };
}

// --- phases -----------------------------------------------------------------------------------

const results = { machine: { cpus: os.cpus().length, cpuModel: os.cpus()[0].model, node: process.version },
                  failures: [] };
// A check that did not hold: recorded, and the run ends with 1 after every phase has run.
function check(ok, what) {
  if (!ok) {
    results.failures.push(what);
    log('check failed: ' + what);
  }
}

async function phaseStartup(broker) {
  const times = [];
  for (let i = 0; i < startupCount; ++i) {
    const agent = await startAgent(broker, ['printerType=typical', `outputFile=${path.join(work, 'startup-pdf')}`]);
    times.push(agent.startupMs);
    await endAgent(agent);
  }
  results.startup = summary(times);
  log(`startup median ${results.startup.median.toFixed(1)} ms`);
}

async function phaseVexo80(broker, publish) {
  const pty = await startPty('pty-vexo80');
  const agent = await startAgent(broker, ['printerType=vexo80', `portName=${pty.agentEnd}`,
                                          'topMargin=10', 'bottomMargin=20']);
  await sleep(300);
  pty.take();
  // The first ticket gives the expected bytes; the rest must match them exactly.
  publish(printEvent());
  await waitFor(() => pty.received > 0 && performance.now() - pty.lastAt > 500, 10000, 'the first raster', 10);
  const reference = pty.take();
  const latencies = [];
  let mismatches = 0;
  for (let i = 0; i < ticketCount; ++i) {
    await sleep(10);
    const t0 = performance.now();
    publish(printEvent());
    const t1 = await pty.waitBytes(reference.length, 10000);
    latencies.push(t1 - t0);
    await sleep(2);
    const got = pty.take();
    if (!got.equals(reference))
      ++mismatches;
  }
  await endAgent(agent);
  results.vexo80 = Object.assign(summary(latencies), { bytes: reference.length, mismatches });
  check(mismatches === 0, `vexo80: ${mismatches} of ${ticketCount} tickets differ from the first one's bytes`);
  log(`vexo80 median ${results.vexo80.median.toFixed(2)} ms p99 ${results.vexo80.p99.toFixed(2)} ms, ${reference.length} bytes, ${mismatches} mismatches`);
}

async function phasePdf(broker, publish) {
  const dir = path.join(work, 'pdf-single');
  fs.rmSync(dir, { recursive: true, force: true });
  const watch = pdfWatcher(dir);
  const agent = await startAgent(broker, ['printerType=typical', `outputFile=${dir}`]);
  await sleep(300);
  const latencies = [];
  for (let i = 0; i <= ticketCount; ++i) {
    await sleep(10);
    const before = watch.done.size;
    const t0 = performance.now();
    publish(printEvent(i));
    await waitFor(() => watch.done.size > before, 10000, 'a PDF file');
    const t1 = Math.max(...watch.done.values());
    if (i > 0)  // the first file warms the printer's fonts up
      latencies.push(t1 - t0);
  }
  await endAgent(agent);
  results.pdf = Object.assign(summary(latencies), { files: watch.done.size });
  check(watch.done.size === ticketCount + 1, `pdf: ${watch.done.size} files for ${ticketCount + 1} tickets`);
  const notOnePage = [...watch.done.keys()].filter((name) => pdfPages(path.join(dir, name)) !== 1);
  check(notOnePage.length === 0, `pdf: ${notOnePage.length} files are not one page (${notOnePage.slice(0, 3).join(', ')})`);
  log(`pdf median ${results.pdf.median.toFixed(2)} ms p99 ${results.pdf.p99.toFixed(2)} ms`);
}

async function phaseBurst(broker, publish) {
  const dir = path.join(work, 'pdf-burst');
  fs.rmSync(dir, { recursive: true, force: true });
  const watch = pdfWatcher(dir);
  const agent = await startAgent(broker, ['printerType=typical', `outputFile=${dir}`]);
  await sleep(300);
  const t0 = performance.now();
  for (let i = 1; i <= burstCount; ++i)
    publish(printEvent(i));
  const published = performance.now();
  let timedOut = false;
  try {
    await waitFor(() => watch.done.size >= burstCount, 180000, `${burstCount} PDF files`, 5);
  } catch (err) {
    timedOut = true;
  }
  // Anything beyond the burst (a doubled ticket) would show up here.
  await sleep(1000);
  watch.scan();
  const tLast = Math.max(...watch.done.values());
  await endAgent(agent);

  // Ticket numbers in file-name order, which is printing order.
  const names = [...watch.done.keys()].sort();
  let multiPage = 0;
  const numbers = names.map((name) => {
    const text = execFileSync('pdftotext', [path.join(dir, name), '-'], { encoding: 'utf8' });
    if (pageBreaks(text) !== 1)
      ++multiPage;
    const m = /А-(\d{4})/.exec(text);
    return m ? Number(m[1]) : null;
  });
  const expected = Array.from({ length: burstCount }, (_, i) => i + 1);
  const inOrder = numbers.length === expected.length && numbers.every((n, i) => n === expected[i]);
  const distinct = new Set(numbers.filter((n) => n !== null));
  results.burst = {
    tickets: burstCount, files: names.length, timedOut, inOrder,
    lost: expected.filter((n) => !distinct.has(n)).length,
    doubled: numbers.length - distinct.size,
    unreadable: numbers.filter((n) => n === null).length, notOnePage: multiPage,
    publishMs: published - t0, totalMs: tLast - t0,
    ratePerSecond: names.length / ((tLast - t0) / 1000),
  };
  const b = results.burst;
  check(!timedOut && b.files === burstCount, `burst: ${b.files} files for ${burstCount} tickets`);
  check(inOrder, 'burst: the tickets were not printed in the order they were published');
  check(b.lost === 0 && b.doubled === 0 && b.unreadable === 0,
        `burst: ${b.lost} lost, ${b.doubled} doubled, ${b.unreadable} unreadable`);
  check(multiPage === 0, `burst: ${multiPage} files are not one page`);
  log(`burst ${names.length} files in ${(tLast - t0).toFixed(0)} ms, ${results.burst.ratePerSecond.toFixed(1)}/s, in order: ${inOrder}`);
}

const clockTick = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / clockTick;  // utime, stime
}

function memoryKb(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number((new RegExp(name + ':\\s+(\\d+)').exec(status) || [])[1]);
  return { hwm: field('VmHWM'), rss: field('VmRSS') };
}

async function measureIdle(broker, kind, printerLines, env) {
  const agent = await startAgent(broker, printerLines, env);
  await sleep(idleSettleMs);  // start-up work is not idle cost
  const disconnectsBefore = broker.disconnects.filter((d) => d.session === agent.session).length;
  const c0 = cpuSeconds(agent.pid);
  const t0 = performance.now();
  await sleep(idleSeconds * 1000);
  const c1 = cpuSeconds(agent.pid);
  const t1 = performance.now();
  const memory = memoryKb(agent.pid);
  const disconnects = broker.disconnects.filter((d) => d.session === agent.session).length - disconnectsBefore;
  const logText = fs.readdirSync(agent.logs).map((f) => fs.readFileSync(path.join(agent.logs, f), 'utf8')).join('');
  await endAgent(agent);
  const seconds = (t1 - t0) / 1000;
  const entry = { seconds, cpuSeconds: c1 - c0, cpuPercent: 100 * (c1 - c0) / seconds,
                  peakRssMb: memory.hwm / 1024, rssMb: memory.rss / 1024, disconnects,
                  logBytes: logText.length, clockTick, settleMs: idleSettleMs };
  log(`idle ${kind}: ${entry.cpuPercent.toFixed(3)} % of a core, peak RSS ${entry.peakRssMb.toFixed(1)} MB`);
  check(disconnects === 0, `idle ${kind}: the agent disconnected ${disconnects} times`);
  return entry;
}

async function phaseIdle(broker) {
  results.idle = {};
  if (!args.cupsd)
    throw new Error('idle needs --cupsd');
  const cupsd = spawn(path.resolve(args.cupsd), ['BENCH'], { stdio: ['pipe', 'pipe', 'inherit'] });
  cleanups.push(() => { cupsd.stdin.end(); return stopProcess(cupsd, 15000, 15000); });
  let out = '';
  cupsd.stdout.on('data', (d) => { out += d; });
  const socket = (await waitFor(() => /CUPS_SERVER (\S+)/.exec(out), 20000, 'the private cupsd', 20))[1];
  const cupsEnv = { CUPS_SERVER: socket };

  results.idle.spooler = await measureIdle(broker, 'spooler',
    ['printerType=typical', 'printerName=BENCH', 'updateInterval=500'], cupsEnv);

  const pty = await startPty('pty-idle');
  results.idle.vexo80 = await measureIdle(broker, 'vexo80', ['printerType=vexo80', `portName=${pty.agentEnd}`]);

  if (!args['bidi-writer'])
    throw new Error('idle needs --bidi-writer');
  const writer = spawn(path.resolve(args['bidi-writer']), [], { stdio: ['pipe', 'pipe', 'inherit'] });
  cleanups.push(() => { writer.stdin.end('quit\n'); return stopProcess(writer, 5000, 3000); });
  let answers = '';
  writer.stdout.on('data', (d) => { answers += d; });
  writer.stdin.write('create /BIDI_BENCH\nstatus 0 0 0 0 0\n');
  await waitFor(() => (answers.match(/^ok$/mg) || []).length >= 2, 5000, 'the status block', 10);
  results.idle.kavrin = await measureIdle(broker, 'kavrin',
    ['printerType=kavrin', 'printerName=BENCH', 'updateInterval=500'], cupsEnv);
}

async function main() {
  const broker = await startBroker();
  const publish = await startPublisher(broker.port);
  const table = { startup: phaseStartup, vexo80: phaseVexo80, pdf: phasePdf, burst: phaseBurst, idle: phaseIdle };
  for (const phase of phases) {
    if (!table[phase])
      throw new Error('unknown phase ' + phase);
    await table[phase](broker, publish);
  }
}

let exitCode = 0;
main().catch((err) => {
  log('failed: ' + (err && err.stack || err));
  results.error = String(err && err.message || err);
  exitCode = 1;
}).then(async () => {
  if (results.failures.length)
    exitCode = 1;
  await cleanupAll();
  fs.writeFileSync(args.out, JSON.stringify(results, null, 2) + '\n');
  process.exit(exitCode);
});
