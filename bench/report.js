// Writes docs/performance.md from the result files of one bench/run.
//
//   node bench/report.js --results DIR --out FILE [--previous docs/performance.md]
// Exits with 1, after writing FILE, when a part was not measured or a check failed; bench/run
// then keeps the previous document. The fleet section of --previous (default FILE) is kept.
// DIR holds stomp.json and ticket.json (Google Benchmark, with repetitions), chromium.json,
// e2e.json and machine.json; bench/notes.md is appended to the closing note.
'use strict';

const fs = require('fs');
const path = require('path');

const args = {};
for (let i = 2; i < process.argv.length; i += 2)
  args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const dir = args.results;
const read = (name) => JSON.parse(fs.readFileSync(path.join(dir, name), 'utf8'));

const stomp = read('stomp.json');
const ticket = read('ticket.json');
const chromium = read('chromium.json');
const e2e = read('e2e.json');
const machine = read('machine.json');

function quantile(sorted, q) {
  const pos = (sorted.length - 1) * q;
  const lo = Math.floor(pos);
  const hi = Math.ceil(pos);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - lo);
}

const unitMs = { ns: 1e-6, us: 1e-3, ms: 1, s: 1000 };

// Median and quartiles over the repetitions of one benchmark (each repetition is the mean of
// many iterations), in milliseconds, with its counters.
function gbench(file, name) {
  const runs = file.benchmarks.filter((b) => b.run_name === name && b.run_type === 'iteration');
  if (!runs.length)
    throw new Error('no result for ' + name);
  const failed = runs.find((b) => b.error_occurred);
  if (failed)
    throw new Error(`${name} failed: ${failed.error_message}`);
  const ms = runs.map((b) => b.real_time * unitMs[b.time_unit]).sort((a, b) => a - b);
  return { n: ms.length, median: quantile(ms, 0.5), p25: quantile(ms, 0.25), p75: quantile(ms, 0.75),
           min: ms[0], max: ms[ms.length - 1], iterations: runs[0].iterations, counters: runs[0] };
}

function fmt(ms) {
  if (!Number.isFinite(ms))
    return 'n/a';
  if (ms >= 100)
    return ms.toFixed(0) + ' ms';
  if (ms >= 1)
    return ms.toFixed(2) + ' ms';
  if (ms >= 0.001)
    return (ms * 1000).toFixed(ms >= 0.1 ? 0 : 2) + ' µs';
  return (ms * 1e6).toFixed(0) + ' ns';
}

const spread = (s) => `${fmt(s.p25)} – ${fmt(s.p75)}`;
const lines = [];
const out = (text = '') => lines.push(text);

function table(header, rows) {
  out('| ' + header.join(' | ') + ' |');
  out('|' + header.map(() => '---').join('|') + '|');
  for (const row of rows)
    out('| ' + row.join(' | ') + ' |');
  out();
}

const errors = [];
if (e2e.error)
  errors.push('end-to-end run: ' + e2e.error);
for (const failure of e2e.failures || [])
  errors.push('end-to-end check: ' + failure);

// --- figures ------------------------------------------------------------------------------------

const bits = { Vexo80: 10, Vexo58: 11 };
const baud = 1500000;
const encode80 = gbench(ticket, 'BM_Encode/Vexo80');
const encode58 = gbench(ticket, 'BM_Encode/Vexo58');
const wire = {
  Vexo80: { bytes: encode80.counters.port_bytes, ms: 1000 * encode80.counters.port_bytes * bits.Vexo80 / baud },
  Vexo58: { bytes: encode58.counters.port_bytes, ms: 1000 * encode58.counters.port_bytes * bits.Vexo58 / baud },
};
const agent80 = gbench(ticket, 'BM_AgentMessageToPort');
const browser = chromium.total;

// --- document -----------------------------------------------------------------------------------

out('# Performance');
out();
out(`Written by \`bench/run\` on ${machine.date}. Machine: ${machine.cpu}, ${machine.cores} cores, ` +
    `${machine.memory}, ${machine.os}, kernel ${machine.kernel}; Qt ${machine.qt}, g++ ${machine.gcc}, ` +
    `node ${machine.node}, Chromium ${chromium.browser}. Release build (\`build-bench/\`). ` +
    `Load average at the start: ${machine.load}.`);
out();
out('Micro-benchmarks: Google Benchmark, ' + `${gbench(ticket, 'BM_HtmlLayout/Vexo80').n}` +
    ' repetitions each; each repetition is the mean over many iterations, and the table gives the median ' +
    'of the repetitions with their interquartile range as the spread. End-to-end figures are per ticket, ' +
    'with the interquartile range and the 99th percentile.');
out();

// Targets first: the summary a reader looks for.
const targets = [];
// ratio: the measured value as a share of its limit (for limits that must not be exceeded).
function target(name, measured, limit, ok, detail, ratio) {
  targets.push({ name, measured, limit, ok, detail, ratio });
}
target('Agent processing of the sample ticket on Vexo80 ≤ 5 % of its wire time',
       fmt(agent80.median), `${fmt(wire.Vexo80.ms * 0.05)} (5 % of ${fmt(wire.Vexo80.ms)})`,
       agent80.median <= 0.05 * wire.Vexo80.ms,
       `${(100 * agent80.median / wire.Vexo80.ms).toFixed(1)} % of the wire time`, agent80.median / (0.05 * wire.Vexo80.ms));
target('… and ≥ 20× faster than the headless-browser path', `${(browser.median / agent80.median).toFixed(1)}×`,
       '20×', browser.median / agent80.median >= 20, `${fmt(browser.median)} against ${fmt(agent80.median)}`);
if (e2e.vexo80) {
  target('End to end to the pseudo-terminal: median < 30 ms', fmt(e2e.vexo80.median), '30 ms', e2e.vexo80.median < 30, '', e2e.vexo80.median / 30);
  target('End to end to the pseudo-terminal: 99th percentile < 100 ms', fmt(e2e.vexo80.p99), '100 ms', e2e.vexo80.p99 < 100, '', e2e.vexo80.p99 / 100);
}
if (e2e.pdf)
  target('End to end to a PDF file: median < 100 ms', fmt(e2e.pdf.median), '100 ms', e2e.pdf.median < 100, '', e2e.pdf.median / 100);
if (e2e.burst) {
  const b = e2e.burst;
  target(`Burst of ${b.tickets} tickets to files ≥ 20 a second, in order, none lost`,
         `${b.ratePerSecond.toFixed(1)} /s, ${b.files} files, ${b.inOrder ? 'in order' : 'NOT in order'}, ` +
         `${b.lost} lost, ${b.doubled} doubled`, '20 /s',
         b.ratePerSecond >= 20 && b.inOrder && b.lost === 0 && b.doubled === 0 && b.files === b.tickets, '');
}
if (e2e.idle) {
  for (const [kind, r] of Object.entries(e2e.idle)) {
    target(`Idle, ${kind}: < 0.5 % of one core over ${r.seconds.toFixed(0)} s`, `${r.cpuPercent.toFixed(3)} %`, '0.5 %',
           r.cpuPercent < 0.5, `${r.cpuSeconds.toFixed(2)} s of CPU`, r.cpuPercent / 0.5);
    target(`Idle, ${kind}: peak resident memory < 80 MB`, `${r.peakRssMb.toFixed(1)} MB`, '80 MB', r.peakRssMb < 80, '', r.peakRssMb / 80);
  }
}
if (e2e.startup)
  target('Start-up to SUBSCRIBE < 500 ms', fmt(e2e.startup.median), '500 ms', e2e.startup.median < 500,
         `max ${fmt(e2e.startup.max)} over ${e2e.startup.n} starts`, e2e.startup.median / 500);

// The growth table's targets: the agent at least 20 times the browser path on every input and
// both of its paths, the 1 MB ticket (cut at 2 m) under 60 ms on either path, and a time per
// raster row that does not grow with the ticket (the tall tickets differ only in their height).
const growthInputs = chromium.growth
  ? JSON.parse(fs.readFileSync(path.join(dir, 'growth', 'growth.json'), 'utf8')) : [];
const growth = growthInputs.map((input) => {
  const browserRun = chromium.growth[input.name];
  if (!browserRun)
    throw new Error('no Chromium result for ' + input.name);
  return { input, port: gbench(ticket, `BM_GrowthToPort/${input.name}`), pdf: gbench(ticket, `BM_GrowthToPdf/${input.name}`),
           browser: browserRun };
});
if (growth.length) {
  for (const [pathName, key] of [['serial port', 'port'], ['PDF', 'pdf']]) {
    const ratios = growth.map((g) => ({ label: g.input.label, ratio: g.browser.total.median / g[key].median }));
    const least = ratios.reduce((a, b) => (b.ratio < a.ratio ? b : a));
    const short = ratios.filter((r) => r.ratio < 20).map((r) => `${r.label} ${r.ratio.toFixed(1)}×`);
    target(`Growth table: the agent → ${pathName} ≥ 20× the headless-browser path on every input`,
           `least ${least.ratio.toFixed(1)}× (${least.label})`, '20×', !short.length,
           short.length ? `under 20×: ${short.join(', ')}` : '');
  }
  const megabyte = growth.find((g) => g.input.name === 'text-1048576');
  if (megabyte) {
    for (const [pathName, key] of [['serial port', 'port'], ['PDF', 'pdf']])
      target(`HTML text 1 MB (cut at 2 m) → ${pathName} < 60 ms`, fmt(megabyte[key].median), '60 ms',
             megabyte[key].median < 60, '', megabyte[key].median / 60);
  }
  const tall = growth.filter((g) => g.input.group === 'tall');
  if (tall.length) {
    const perRow = tall.map((g) => ({ rows: g.port.counters.rows, us: 1000 * g.port.median / g.port.counters.rows }));
    const low = perRow.reduce((a, b) => (b.us < a.us ? b : a));
    const high = perRow.reduce((a, b) => (b.us > a.us ? b : a));
    const rows = perRow.map((r) => r.rows);
    target(`Raster time per row within 20 % from ${Math.min(...rows)} to ${Math.max(...rows)} rows (tall tickets → serial port)`,
           `${((high.us / low.us - 1) * 100).toFixed(0)} % apart`, '20 %', high.us <= 1.2 * low.us,
           `${low.us.toFixed(2)} µs a row at ${low.rows} rows, ${high.us.toFixed(2)} µs at ${high.rows}`,
           (high.us / low.us - 1) / 0.2);
  }
}
// No worse than the figures of the run before the work on long tickets (docs/performance.md of
// 2027-01-04 01:33 UTC): the sample ticket's share of its wire time, the start-up and the idle cost.
const before = {
  sampleWireShare: 0.013, startupMs: 50.52,
  idle: { spooler: { cpuPercent: 0.067, rssMb: 34.5 }, vexo80: { cpuPercent: 0.067, rssMb: 33.6 },
          kavrin: { cpuPercent: 0.133, rssMb: 34.3 } },
};
target('The sample ticket no slower than before, as a share of its wire time (Vexo80)',
       `${(100 * agent80.median / wire.Vexo80.ms).toFixed(2)} %`, `${(100 * before.sampleWireShare).toFixed(1)} %`,
       agent80.median / wire.Vexo80.ms <= before.sampleWireShare, `${fmt(agent80.median)} of ${fmt(wire.Vexo80.ms)}`,
       agent80.median / wire.Vexo80.ms / before.sampleWireShare);
if (e2e.startup)
  target('Start-up no slower than before (50.52 ms, with 10 % for the machine\'s load)', fmt(e2e.startup.median),
         fmt(before.startupMs * 1.1), e2e.startup.median <= before.startupMs * 1.1, '', e2e.startup.median / (before.startupMs * 1.1));
if (e2e.idle) {
  for (const [kind, r] of Object.entries(e2e.idle)) {
    const was = before.idle[kind];
    if (!was)
      continue;
    // One clock tick over a minute is 0.017 %: two ticks more are within the measurement's grain.
    const tick = 100 / (r.clockTick * r.seconds);
    target(`Idle, ${kind}: no more CPU and memory than before (${was.cpuPercent} %, ${was.rssMb} MB)`,
           `${r.cpuPercent.toFixed(3)} %, ${r.peakRssMb.toFixed(1)} MB`,
           `${(was.cpuPercent + 2 * tick).toFixed(3)} %, ${(was.rssMb + 2).toFixed(1)} MB`,
           r.cpuPercent <= was.cpuPercent + 2 * tick && r.peakRssMb <= was.rssMb + 2, '');
  }
}

out('## Targets');
out();
table(['Target', 'Measured', 'Limit', 'Met'],
      targets.map((t) => [t.name, t.measured + (t.detail ? ` (${t.detail})` : ''), t.limit, t.ok ? 'yes' : '**no**']));

out('## STOMP codec');
out();
const stompRows = [
  ['CONNECT frame', 'BM_MakeConnect'], ['SUBSCRIBE frame', 'BM_MakeSubscribe'],
  ['UNSUBSCRIBE frame', 'BM_MakeUnsubscribe'], ['SEND frame (status event)', 'BM_MakeSend'],
  ['Parse MESSAGE, 2 KB body', 'BM_ParseMessage/2048'], ['Parse MESSAGE, 100 KB body', 'BM_ParseMessage/102400'],
];
table(['Step', 'Median', 'Spread (IQR)'], stompRows.map(([label, name]) => {
  const s = gbench(stomp, name);
  return [label, fmt(s.median), spread(s)];
}));

out('## The sample ticket through the agent');
out();
out('The preview tool\'s sample ticket (`tools/ticket-preview/sample/ticket.html`: logo image, a large ' +
    'number, three text lines) with the sample profile\'s margins (80 mm: 10 dots above, 20 below). ' +
    'The agent logs at its default (debug) level into a log file throughout, as an installed agent does.');
out();
const steps = [
  ['MESSAGE frame text → "printtemplate" command (`getMessageData`)', 'BM_MessageToPrintTemplate', ''],
  ['HTML → laid-out document, 576 dots wide', 'BM_HtmlLayout/Vexo80', ''],
  ['HTML → laid-out document, 416 dots wide', 'BM_HtmlLayout/Vexo58', ''],
  ['Vexo80: HTML → dithered 1-bit image (layout, drawing, dithering, margins)', 'BM_Render/Vexo80', 'height_dots'],
  ['Vexo80: image → port bytes', 'BM_Encode/Vexo80', 'port_bytes'],
  ['Vexo80: `printTemplate` → every byte written to a pty', 'BM_PrintToPort/Vexo80', 'port_bytes'],
  ['Vexo58: HTML → dithered 1-bit image', 'BM_Render/Vexo58', 'height_dots'],
  ['Vexo58: image → port packets', 'BM_Encode/Vexo58', 'port_bytes'],
  ['Vexo58: `printTemplate` → every packet written to a pty (buffered, one write per packet)', 'BM_PrintToPort/Vexo58', 'port_bytes'],
  ['**Vexo80, whole agent: MESSAGE frame text → every byte written to a pty**', 'BM_AgentMessageToPort', ''],
  ['Spooler kind (typical, 80 mm custom page): `printTemplate` → content-length PDF file', 'BM_SpoolerPdf/sample', 'pdf_bytes'],
];
table(['Step', 'Median', 'Spread (IQR)', 'Size'], steps.map(([label, name, counter]) => {
  const s = gbench(ticket, name);
  const unit = { height_dots: ' dots high', port_bytes: ' bytes', pdf_bytes: ' bytes of PDF' }[counter];
  return [label, fmt(s.median), spread(s), counter ? `${s.counters[counter]}${unit}` : ''];
}));

out('## Side by side: one ticket');
out();
table(['Path', 'Median', 'Spread (IQR)', 'Note'], [
  ['Vexo80 wire time at 1 500 000 baud (10 bits a byte)', fmt(wire.Vexo80.ms), '', `${wire.Vexo80.bytes} bytes: the serial path's physical floor`],
  ['Vexo58 wire time at 1 500 000 baud (11 bits a byte)', fmt(wire.Vexo58.ms), '', `${wire.Vexo58.bytes} bytes`],
  ['Agent, Vexo80: MESSAGE text → bytes in the port', fmt(agent80.median), spread(agent80),
   `${(100 * agent80.median / wire.Vexo80.ms).toFixed(1)} % of the wire time`],
  ['Headless Chromium: HTML → 576-pixel PNG → 1-bit raster bytes', fmt(browser.median), spread(browser),
   `browser already running; ${chromium.image.width} × ${chromium.image.height} px, ${chromium.image.rasterBytes} bytes; ` +
   `${(browser.median / agent80.median).toFixed(1)}× the agent's time`],
  ['… of which Chromium rendering to PNG alone', fmt(chromium.renderToPng.median), spread(chromium.renderToPng), 'page load and full-page screenshot'],
]);

if (chromium.growth) {
  out('## Growth: the same inputs through the agent and through headless Chromium');
  out();
  out('Each input (written by `bench/growth-inputs.js`) through the agent\'s code as the sample ticket ' +
      'is above: `printTemplate` on a Vexo80 printer until every byte is on the far end of a pty (the bytes ' +
      'checked), and on the spooler kind into a one-page PDF file (the page checked); and through the ' +
      'already running Chromium to 1-bit raster bytes. Min / median / max over the repetitions (agent: ' +
      'each repetition the mean of its iterations) and over the browser\'s runs. The agent cuts a ticket ' +
      'at 2 m of paper (16 000 dots, plus the margins\' rows); the browser\'s screenshot is cut at 16 000 ' +
      'rows the same way, and is never shorter than its 400-pixel viewport.');
  out();
  const range = (s) => `${fmt(s.min)} / ${fmt(s.median)} / ${fmt(s.max)}`;
  const size = (bytes) => bytes >= 1024 * 1024 ? `${(bytes / 1024 / 1024).toFixed(2)} MiB`
    : bytes >= 1024 ? `${(bytes / 1024).toFixed(1)} KiB` : `${bytes} B`;
  table(['Input', 'HTML', 'Raster rows (agent / Chromium)', 'Agent → serial port', 'Agent → PDF',
         'Chromium → raster', 'Chromium ÷ agent (port, PDF)'], growth.map(({ input, port, pdf, browser: browserRun }) =>
    [input.label, size(input.bytes), `${port.counters.rows} / ${browserRun.image.height}`,
     range(port), range(pdf), range(browserRun.total),
     `${(browserRun.total.median / port.median).toFixed(1)}×, ${(browserRun.total.median / pdf.median).toFixed(1)}×`]));
  // The same table before the agent laid out, drew and dithered only what goes on the paper.
  const growthBefore = path.join(__dirname, 'growth-before.md');
  if (fs.existsSync(growthBefore)) {
    out(fs.readFileSync(growthBefore, 'utf8').trim());
    out();
  }
}

out('## End to end through the broker');
out();
out('The real agent binary (`build-bench/bin/VortaDevService`, own `XDG_CONFIG_DIRS`, link check on) ' +
    'subscribed through a real stomp-broker-js broker; an @stomp/stompjs client publishes each print event. ' +
    'Vexo80: from the publish call to the arrival of the ticket\'s last raster byte on the far end of a ' +
    'socat pseudo-terminal pair, every ticket\'s bytes compared with the first one\'s. PDF: from the publish ' +
    'call to a complete PDF file (its `%%EOF` written) in the print-to-file folder. Tickets one after another, ' +
    '10 ms apart.');
out();
const e2eRows = [];
if (e2e.vexo80)
  e2eRows.push([`Vexo80 to the pty, ${e2e.vexo80.n} tickets`, fmt(e2e.vexo80.median), spread(e2e.vexo80), fmt(e2e.vexo80.p99),
                `${fmt(e2e.vexo80.min)} – ${fmt(e2e.vexo80.max)}`, `${e2e.vexo80.bytes} bytes each, ${e2e.vexo80.mismatches} differing`]);
if (e2e.pdf)
  e2eRows.push([`Print to PDF file, ${e2e.pdf.n} tickets`, fmt(e2e.pdf.median), spread(e2e.pdf), fmt(e2e.pdf.p99),
                `${fmt(e2e.pdf.min)} – ${fmt(e2e.pdf.max)}`, '']);
table(['Path', 'Median', 'Spread (IQR)', '99th percentile', 'Range', 'Checks'], e2eRows);
if (e2e.burst) {
  const b = e2e.burst;
  out(`Burst: ${b.tickets} print events published at once (in ${fmt(b.publishMs)}), numbered 1 to ${b.tickets}, ` +
      `printed to files: the last file complete ${fmt(b.totalMs)} after the first publish, ` +
      `**${b.ratePerSecond.toFixed(1)} tickets a second**. ${b.files} files; read back with pdftotext in ` +
      `file-name order: ${b.inOrder ? 'numbers 1 to ' + b.tickets + ' in order' : 'NOT in order'}, ` +
      `${b.lost} lost, ${b.doubled} doubled, ${b.unreadable} unreadable.`);
  out();
}

if (e2e.idle) {
  out('## Idle cost');
  out();
  out('The agent connected to the broker with the link check on (a ping a second) and its printer polled ' +
      'every 500 ms, otherwise left alone; CPU time (user + system, from `/proc/<pid>/stat`, ' +
      `${e2e.idle[Object.keys(e2e.idle)[0]].clockTick} ticks a second) over the window, measured from ` +
      `${(e2e.idle[Object.keys(e2e.idle)[0]].settleMs / 1000).toFixed(1)} s after the ` +
      'subscription, and the peak resident set (`VmHWM` in `/proc/<pid>/status`) at its end.');
  out();
  const names = { spooler: 'Spooler printer (typical) on a private cupsd', vexo80: 'Vexo80 on a pseudo-terminal',
                  kavrin: 'Kavrin printer: private cupsd queue and a shared status block' };
  table(['Printer', 'Window', 'CPU time', 'Share of one core', 'Peak RSS', 'Disconnections'],
        Object.entries(e2e.idle).map(([kind, r]) => [names[kind] || kind, `${r.seconds.toFixed(1)} s`,
          `${(r.cpuSeconds * 1000).toFixed(0)} ms`, `${r.cpuPercent.toFixed(3)} %`, `${r.peakRssMb.toFixed(1)} MB`,
          String(r.disconnects)]));
}

if (e2e.startup) {
  out('## Start-up');
  out();
  out(`From spawning the agent (print-to-file printer, broker up) to its SUBSCRIBE frame reaching the broker, ` +
      `${e2e.startup.n} starts: median **${fmt(e2e.startup.median)}**, spread ${spread(e2e.startup)}, ` +
      `range ${fmt(e2e.startup.min)} – ${fmt(e2e.startup.max)}.`);
  out();
}

out('## Closing note');
out();
const missed = targets.filter((t) => !t.ok);
if (!missed.length && !errors.length) {
  out(`Every target is met on this machine. The tightest is ${closest()}.`);
} else {
  for (const t of missed)
    out(`- Missed: ${t.name}: measured ${t.measured}, limit ${t.limit}.`);
  for (const e of errors)
    out(`- Not measured: ${e}.`);
}
out();
// Remarks on method and findings that do not change from run to run, kept beside the benchmarks.
const notes = path.join(__dirname, 'notes.md');
if (fs.existsSync(notes))
  out(fs.readFileSync(notes, 'utf8').trim() + '\n');

function closest() {
  let best = null;
  for (const t of targets) {
    if (t.ratio !== undefined && (!best || t.ratio > best.ratio))
      best = t;
  }
  return best ? `${best.name} at ${(100 * best.ratio).toFixed(0)} % of its limit` : 'not known';
}

// The fleet figures come from bench/spring-fleet, run on its own: its section is kept as it is.
const fleetHeading = '\n## Fleet against a Spring server';
const previousFile = args.previous || args.out;
if (fs.existsSync(previousFile)) {
  const previous = fs.readFileSync(previousFile, 'utf8');
  const at = previous.indexOf(fleetHeading);
  if (at >= 0)
    out(previous.slice(at).trimEnd() + '\n');
}

fs.writeFileSync(args.out, lines.join('\n'));
if (errors.length) {
  for (const e of errors)
    process.stderr.write(`report: ${e}\n`);
  process.exit(1);
}
// A missed target is written into the report; with --require-targets yes it also fails the run.
if (args['require-targets'] === 'yes' && missed.length) {
  for (const t of missed)
    process.stderr.write(`report: target missed: ${t.name}: measured ${t.measured}, limit ${t.limit}\n`);
  process.exit(3);
}
