// A fleet of real agents against one Spring STOMP server (tests/spring/server): every agent in a
// network namespace of its own (its front-end port 45454 is fixed), the server in another, all
// on one bridge. Measured: the fleet's start, a print event to every agent, and the reconnection
// storm when the server's endpoint restarts (a warm server) and when its process restarts (a
// cold JVM): how the attempts spread over time, the time until every agent is subscribed again,
// the server's CPU time and what it logged, then a print event to every agent again. Last, an
// outage: the server's process stays away for longer than the agents' 10 s before they call
// themselves down, and every agent is asked `VortaDevService --status` from outside, with its own
// environment, while the server is away and again once it is back.
//
//   node bench/spring-fleet.js --agent BIN --classpath CP --work DIR --out FILE.json [--agents 200]
//                              [--server-cpus LIST]   (the server confined to those cores, taskset -c)
//                              [--status-parallel 8]  (status questions under way at once)
//
// Exits 1 when an agent did not answer a status question (the figures are written first).
//
// Run by bench/spring-fleet, inside network and mount namespaces of its own: the bridge, the
// namespaces (under a private /run/netns) and every process end with it.
'use strict';

const fs = require('fs');
const path = require('path');
const { spawn, execFileSync } = require('child_process');

function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i].startsWith('--'))
      args[argv[i].slice(2)] = (i + 1 < argv.length && !argv[i + 1].startsWith('--')) ? argv[++i] : true;
  }
  return args;
}

const args = parseArgs(process.argv.slice(2));
for (const required of ['agent', 'classpath', 'work', 'out']) {
  if (!args[required]) {
    process.stderr.write('usage: node spring-fleet.js --agent BIN --classpath CP --work DIR --out FILE [--agents N]\n');
    process.exit(2);
  }
}
const agentCount = Number(args.agents || 200);
const work = path.resolve(args.work);
const serverIp = '10.77.0.1';
const serverPort = 8080;
const reconnectMs = 3000; // the agent's fixed delay after a disconnection
// An agent calls itself down once it has not been subscribed for more than 10 s (whole seconds);
// asked from 12 s after the server closed the last session, every agent is past that.
const askWhileDownAfterMs = 12000;
const statusParallel = Number(args['status-parallel'] || 8);
// --status gives up after 5 s by itself; a question still running long after that hangs.
const statusKillMs = 30000;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const log = (...what) => process.stderr.write(`[fleet ${new Date().toISOString().slice(11, 23)}] ${what.join(' ')}\n`);

function ip(argv, input) {
  execFileSync('ip', argv, { input, stdio: ['pipe', 'ignore', 'inherit'] });
}
function agentIp(i) {
  return `10.77.${Math.floor(i / 250) + 1}.${(i % 250) + 1}`;
}

// --- network ------------------------------------------------------------------------------------
function setUpNetwork() {
  fs.mkdirSync('/run/netns', { recursive: true });
  execFileSync('mount', ['-t', 'tmpfs', 'vds-fleet', '/run/netns']);
  const batch = ['link set lo up', 'link add br0 type bridge', 'link set br0 up', 'netns add srv',
                 'link add vsrv type veth peer name eth0 netns srv', 'link set vsrv master br0', 'link set vsrv up'];
  for (let i = 0; i < agentCount; ++i) {
    batch.push(`netns add a${i}`, `link add va${i} type veth peer name eth0 netns a${i}`,
               `link set va${i} master br0`, `link set va${i} up`);
  }
  ip(['-batch', '-'], batch.join('\n') + '\n');
  const inside = (address) => `addr add ${address}/16 dev eth0\nlink set eth0 up\nlink set lo up\n`;
  ip(['-n', 'srv', '-batch', '-'], inside(serverIp));
  for (let i = 0; i < agentCount; ++i)
    ip(['-n', `a${i}`, '-batch', '-'], inside(agentIp(i)));
}

// --- the server ---------------------------------------------------------------------------------
class Server {
  constructor() {
    this.events = [];
    this.waiters = [];
  }

  start() {
    this.events = [];
    const confine = args['server-cpus'] ? ['taskset', '-c', String(args['server-cpus'])] : [];
    this.proc = spawn('ip', ['netns', 'exec', 'srv', ...confine, 'java', '--add-opens', 'java.base/java.lang=ALL-UNNAMED',
                             '--add-opens', 'java.base/java.io=ALL-UNNAMED', '--add-opens', 'java.rmi/sun.rmi.transport=ALL-UNNAMED',
                             '-cp', args.classpath, 'vds.SpringTestServer', '--address', serverIp, '--port', String(serverPort)],
                      { stdio: ['pipe', 'pipe', 'pipe'] });
    this.stderr = fs.createWriteStream(path.join(work, `server-${Date.now()}.log`));
    this.proc.stderr.pipe(this.stderr);
    let buffer = '';
    this.proc.stdout.on('data', (chunk) => {
      buffer += chunk;
      let end;
      while ((end = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, end);
        buffer = buffer.slice(end + 1);
        try {
          const e = JSON.parse(line);
          this.events.push(e);
          this.waiters = this.waiters.filter((w) => !w(e));
        } catch (err) { /* not an event */ }
      }
    });
    this.exited = new Promise((resolve) => this.proc.on('exit', resolve));
    return this.waitFor((e) => e.event === 'ready', 120000);
  }

  waitFor(match, timeoutMs) {
    const seen = this.events.find(match);
    if (seen)
      return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the Spring server: nothing matched in time')), timeoutMs);
      this.waiters.push((e) => {
        if (!match(e))
          return false;
        clearTimeout(timer);
        resolve(e);
        return true;
      });
    });
  }

  command(cmd, timeoutMs = 60000) {
    const sent = Date.now();
    this.proc.stdin.write(JSON.stringify(cmd) + '\n');
    return this.waitFor((e) => (e.event === 'ok' || e.event === 'error') && e.cmd === cmd.cmd && e.t >= sent - 5, timeoutMs);
  }

  // CPU seconds the server process used so far (user + system).
  cpuSeconds() {
    const fields = fs.readFileSync(`/proc/${this.proc.pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100;
  }

  warnings() {
    return this.events.filter((e) => e.event === 'log' && (e.level === 'WARNING' || e.level === 'SEVERE'));
  }

  async stop(signal) {
    if (signal)
      this.proc.kill(signal);
    else
      this.proc.stdin.end();
    await this.exited;
    this.stderr.end();
  }
}

// --- the agents ---------------------------------------------------------------------------------
const agents = [];
function deviceId(i) {
  return String(1000 + i);
}
function startAgent(i) {
  const home = path.join(work, `a${i}`);
  const config = path.join(home, 'VortaWeb', 'VortaDevService');
  const out = path.join(home, 'out');
  // The agent's local channel (a socket file, not bound to the network namespace) goes there.
  const runtime = path.join(home, 'run');
  fs.mkdirSync(config, { recursive: true });
  fs.mkdirSync(runtime, { mode: 0o700 });
  fs.writeFileSync(path.join(config, 'VortaDevService.ini'),
                   `[Common]\nserverUrl=${serverIp}\nserverPort=${serverPort}\nDevID=${deviceId(i)}\nbrowserstart=false\n` +
                   `[Printer]\nprinterType=typical\noutputFile=${out}\n`);
  const env = Object.assign({}, process.env, { XDG_CONFIG_DIRS: home, XDG_CONFIG_HOME: path.join(home, 'home'),
                                               XDG_RUNTIME_DIR: runtime, QT_QPA_PLATFORM: 'offscreen' });
  const proc = spawn('ip', ['netns', 'exec', `a${i}`, args.agent], { env, cwd: home, stdio: 'ignore' });
  const agent = { i, proc, out, config, env, home,
                  exited: new Promise((resolve) => proc.on('exit', (code) => resolve(code))) };
  agents.push(agent);
  return agent;
}
function pdfs(agent) {
  try {
    return fs.readdirSync(agent.out).filter((f) => f.endsWith('.pdf')).map((f) => path.join(agent.out, f));
  } catch (err) {
    return [];
  }
}
function agentLog(agent) {
  const dir = path.join(agent.config, 'logs');
  try {
    return fs.readdirSync(dir).filter((f) => f.endsWith('.log')).map((f) => fs.readFileSync(path.join(dir, f), 'utf8')).join('');
  } catch (err) {
    return '';
  }
}
function residentMiB() {
  let kib = 0;
  for (const a of agents) {
    const m = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${a.proc.pid}/status`, 'utf8'));
    kib += m ? Number(m[1]) : 0;
  }
  return kib / 1024;
}

// --- the agents' state from outside -------------------------------------------------------------
// `VortaDevService --status` with the agent's environment (its configuration, home and runtime
// folders name its channel), run in the bench's namespace rather than the agent's: the question
// goes over a socket file, so it reaches the agent as a monitoring check on the kiosk would.
function askStatus(agent) {
  return new Promise((resolve) => {
    const started = process.hrtime.bigint();
    const proc = spawn(args.agent, ['--status'], { env: agent.env, cwd: agent.home, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    proc.stdout.on('data', (chunk) => { stdout += chunk; });
    proc.stderr.on('data', (chunk) => { stderr += chunk; });
    const killer = setTimeout(() => proc.kill('SIGKILL'), statusKillMs);
    proc.on('close', (code, signal) => {
      clearTimeout(killer);
      const ms = Number(process.hrtime.bigint() - started) / 1e6;
      let doc = null;
      try {
        doc = JSON.parse(stdout);
      } catch (err) { /* reported as not answered */ }
      const answered = code !== null && code !== 3 && doc !== null;
      resolve({ agent: agent.i, exit: code === null ? signal : code, answered, ms: Number(ms.toFixed(1)),
                state: doc && doc.server ? doc.server.state : null, health: doc ? doc.health : null,
                reasons: doc && Array.isArray(doc.reasons) ? doc.reasons : [],
                ...(answered ? {} : { stdout: stdout.slice(0, 500), stderr: stderr.slice(0, 500) }) });
    });
  });
}

// Every agent asked once, statusParallel questions under way at a time.
async function askEveryAgent() {
  const answers = new Array(agents.length);
  let next = 0;
  const worker = async () => {
    while (next < agents.length) {
      const a = agents[next++];
      answers[a.i] = await askStatus(a);
    }
  };
  const startedAt = Date.now();
  await Promise.all(Array.from({ length: Math.min(statusParallel, agents.length) }, worker));
  return { answers, tookMs: Date.now() - startedAt };
}

function countBy(answers, key) {
  const counts = {};
  for (const a of answers)
    counts[String(a[key])] = (counts[String(a[key])] || 0) + 1;
  return counts;
}

function roundOfQuestions(round, expected) {
  const { answers, tookMs } = round;
  const ms = answers.map((a) => a.ms);
  return {
    tookMs,
    answered: answers.filter((a) => a.answered).length,
    asExpected: answers.filter(expected).length,
    states: countBy(answers, 'state'),
    health: countBy(answers, 'health'),
    exitCodes: countBy(answers, 'exit'),
    questionMs: Object.fromEntries(Object.entries(spread(ms)).map(([k, v]) => [k, Number(v.toFixed(1))])),
  };
}

// The server's process away for longer than the agents' own 10 s: every agent is asked while it
// is away (expected: connecting or disconnected, health down) and once all are subscribed again
// (expected: subscribed, health ok).
async function outageWithQuestions(server) {
  const from = server.events.length;
  await server.stop('SIGTERM');
  const closes = server.events.slice(from).filter((e) => e.event === 'closed').map((e) => e.t);
  const disconnected = closes.length > 0 ? Math.max(...closes) : Date.now();
  await sleep(Math.max(0, disconnected + askWhileDownAfterMs - Date.now()));
  const askedDownAfterMs = Date.now() - disconnected;
  const down = await askEveryAgent();
  const serverAwayMs = Date.now() - disconnected;
  const ready = await server.start();
  const allAt = await allSubscribed(() => server.events, 120000);
  const back = await askEveryAgent();
  const whileDown = roundOfQuestions(down, (a) => ['connecting', 'disconnected'].includes(a.state) && a.health === 'down');
  const afterBack = roundOfQuestions(back, (a) => a.state === 'subscribed' && a.health === 'ok');
  const all = down.answers.concat(back.answers);
  const answeredEvery = agents.filter((a) => down.answers[a.i].answered && back.answers[a.i].answered).length;
  return {
    closedSessions: closes.length,
    askedWhileDownFromMs: askedDownAfterMs,
    serverAwayMs,
    serverReadyAfterMs: ready.t - disconnected,
    allSubscribedAfterMs: allAt - disconnected,
    statusParallel,
    agentsAnsweredEveryQuestion: answeredEvery,
    slowestAnswerMs: Math.max(...all.filter((a) => a.answered).map((a) => a.ms)),
    subscribedAgainAfterStorm: back.answers.filter((a) => a.state === 'subscribed').length,
    whileDown,
    afterBack,
    notAnswered: all.filter((a) => !a.answered),
    perAgent: agents.map((a) => ({ agent: a.i, whileDown: down.answers[a.i], afterBack: back.answers[a.i] }))
      .map(({ agent, whileDown: d, afterBack: b }) => ({
        agent,
        whileDown: { answered: d.answered, exit: d.exit, state: d.state, health: d.health, ms: d.ms },
        afterBack: { answered: b.answered, exit: b.exit, state: b.state, health: b.health, ms: b.ms,
                     ...(b.health !== 'ok' ? { reasons: b.reasons } : {}) },
      })),
  };
}

// --- figures ------------------------------------------------------------------------------------
function quantile(sorted, q) {
  if (sorted.length === 0)
    return NaN;
  const at = (sorted.length - 1) * q;
  const lo = Math.floor(at);
  return sorted[lo] + (sorted[Math.min(lo + 1, sorted.length - 1)] - sorted[lo]) * (at - lo);
}
function spread(values) {
  const s = values.slice().sort((a, b) => a - b);
  return { count: s.length, min: s[0], p10: quantile(s, 0.1), median: quantile(s, 0.5), p90: quantile(s, 0.9), max: s[s.length - 1] };
}
// Counts per 100 ms bin, from the first to the last value.
function histogram(values, binMs = 100) {
  const bins = {};
  for (const v of values) {
    const b = Math.floor(v / binMs) * binMs;
    bins[b] = (bins[b] || 0) + 1;
  }
  return bins;
}

// Until every agent is subscribed to its channel on the running server.
// Returns the server's time of the last SUBSCRIBE among events().
async function allSubscribed(events, timeoutMs) {
  const wanted = new Set(agents.map((a) => `/device/${deviceId(a.i)}/command`));
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const subscribes = events().filter((e) => e.event === 'frame' && e.command === 'SUBSCRIBE');
    const seen = new Set(subscribes.map((e) => e.destination));
    if ([...wanted].every((d) => seen.has(d)))
      return Math.max(...subscribes.map((e) => e.t));
    if (Date.now() > deadline)
      throw new Error(`${[...wanted].filter((d) => !seen.has(d)).length} agents not subscribed in time`);
    await sleep(50);
  }
}

// One print event to every agent; each ticket's time is its PDF file's, from the command's
// writing (the server sends to the destinations one after another).
async function printToAll(server, label) {
  const before = agents.map((a) => new Set(pdfs(a)));
  const sent = Date.now();
  const answered = server.command({ cmd: 'print', device: '*', kind: 'map', html: `<p>Fleet ticket ${label}</p><p>Талон</p>` });
  const done = new Array(agents.length).fill(0);
  const deadline = Date.now() + 120000;
  while (done.some((t) => t === 0) && Date.now() < deadline) {
    for (const a of agents) {
      if (done[a.i] !== 0)
        continue;
      const fresh = pdfs(a).filter((f) => !before[a.i].has(f));
      // Written in full once the printer logged it; the file's time is when the last byte went in.
      if (fresh.length > 0 && fs.statSync(fresh[0]).size > 0)
        done[a.i] = fs.statSync(fresh[0]).mtimeMs;
    }
    await sleep(20);
  }
  const answer = await answered;
  await sleep(300); // a file still being written when first seen has its final time now
  for (const a of agents) {
    const fresh = pdfs(a).filter((f) => !before[a.i].has(f));
    if (fresh.length > 0)
      done[a.i] = fs.statSync(fresh[0]).mtimeMs;
  }
  const printed = done.filter((t) => t > 0).map((t) => Math.round(t - sent));
  return { sent: answer.sent, printed: printed.length, msToPrinted: spread(printed),
           serverSentAllAfterMs: answer.t - sent };
}

// One reconnection storm: the disconnection moment, then what the restarted side saw.
async function storm(server, how) {
  const from = server.events.length;
  let disconnected;
  let cpuStart;
  let restarted;
  // Each agent's 3 s start at its disconnection, which is when the server closed its session.
  let closes = 0;
  const lastClose = () => {
    const times = server.events.slice(from).filter((e) => e.event === 'closed').map((e) => e.t);
    closes = times.length;
    return times.length > 0 ? Math.max(...times) : Date.now();
  };
  if (how === 'endpoint') {
    cpuStart = server.cpuSeconds();
    await server.command({ cmd: 'stop-endpoint' });
    disconnected = lastClose();
    // Back before the agents' first attempt, so the storm meets a listening server.
    await sleep(1000);
    await server.command({ cmd: 'start-endpoint' });
    restarted = Date.now();
  } else {
    await server.stop('SIGTERM');
    disconnected = lastClose();
    const ready = await server.start();
    restarted = ready.t;
    cpuStart = server.cpuSeconds();
  }
  // The restarted process's events are all the storm's; the warm server's, those since the stop.
  const stormEvents = () => (how === 'endpoint' ? server.events.slice(from) : server.events);
  const allAt = await allSubscribed(stormEvents, 120000);
  await sleep(1000);
  const cpu = server.cpuSeconds() - cpuStart;
  const all = stormEvents();
  const handshakes = all.filter((e) => e.event === 'handshake').map((e) => e.t - disconnected);
  const connects = all.filter((e) => e.event === 'frame' && e.command === 'CONNECT').map((e) => e.t - disconnected);
  const subscribes = all.filter((e) => e.event === 'frame' && e.command === 'SUBSCRIBE').map((e) => e.t - disconnected);
  const statuses = all.filter((e) => e.event === 'status').length;
  return {
    how,
    closedSessions: closes,
    serverBackAfterMs: restarted - disconnected,
    handshakes: spread(handshakes),
    handshakeHistogram: histogram(handshakes),
    connects: connects.length,
    subscribes: spread(subscribes),
    allSubscribedAfterMs: allAt - disconnected,
    statusEvents: statuses,
    serverCpuSeconds: Number(cpu.toFixed(2)),
    serverCpuWindowMs: Date.now() - (how === 'endpoint' ? disconnected : restarted),
    serverWarnings: all.filter((e) => e.event === 'log' && (e.level === 'WARNING' || e.level === 'SEVERE'))
      .map((e) => `${e.level} ${e.logger}: ${String(e.message).slice(0, 300)}`),
  };
}

async function main() {
  fs.mkdirSync(work, { recursive: true });
  log(`network for ${agentCount} agents`);
  setUpNetwork();
  const server = new Server();
  await server.start();
  log('server ready');

  const results = { agents: agentCount, reconnectMs, serverCpus: args['server-cpus'] || 'all',
                    cores: require('os').cpus().length, startedAt: new Date().toISOString() };
  const startAt = Date.now();
  for (let i = 0; i < agentCount; ++i) {
    startAgent(i);
    if (i % 25 === 24)
      await sleep(200); // a fleet powers up over time, not in one instant
  }
  await allSubscribed(() => server.events, 180000);
  results.startMs = Date.now() - startAt;
  await sleep(2000);
  results.agentsResidentMiB = Number(residentMiB().toFixed(0));
  log(`all ${agentCount} subscribed in ${results.startMs} ms; agents' resident memory ${results.agentsResidentMiB} MiB`);
  results.printFirst = await printToAll(server, 'A');
  log(`print to all: ${JSON.stringify(results.printFirst)}`);

  results.stormEndpoint = await storm(server, 'endpoint');
  log(`endpoint storm: ${JSON.stringify(results.stormEndpoint)}`);
  results.printAfterEndpoint = await printToAll(server, 'B');
  log(`print to all: ${JSON.stringify(results.printAfterEndpoint)}`);

  results.stormProcess = await storm(server, 'process');
  log(`process storm: ${JSON.stringify(results.stormProcess)}`);
  results.printAfterProcess = await printToAll(server, 'C');
  log(`print to all: ${JSON.stringify(results.printAfterProcess)}`);

  results.outage = await outageWithQuestions(server);
  const o = results.outage;
  log(`outage: server away ${o.serverAwayMs} ms, all subscribed again after ${o.allSubscribedAfterMs} ms; ` +
      `--status answered every question: ${o.agentsAnsweredEveryQuestion} of ${agentCount} agents, ` +
      `slowest answer ${o.slowestAnswerMs} ms, subscribed again: ${o.subscribedAgainAfterStorm}; ` +
      `while down ${JSON.stringify(o.whileDown.states)} ${JSON.stringify(o.whileDown.health)}, ` +
      `after back ${JSON.stringify(o.afterBack.states)} ${JSON.stringify(o.afterBack.health)}`);
  results.printAfterOutage = await printToAll(server, 'D');
  log(`print to all: ${JSON.stringify(results.printAfterOutage)}`);

  // The agents' side of it: failed attempts and the session states they went through.
  let errors = 0;
  let lowQuality = 0;
  for (const a of agents) {
    const text = agentLog(a);
    errors += (text.match(/WebSocket error:/g) || []).length;
    lowQuality += (text.match(/low quality connection/g) || []).length;
  }
  results.agentSocketErrors = errors;
  results.agentLowQualityWarnings = lowQuality;

  for (const a of agents)
    a.proc.kill('SIGTERM');
  const codes = await Promise.all(agents.map((a) => a.exited));
  results.agentsExitedCleanly = codes.filter((c) => c === 0).length;
  await sleep(500);
  results.closedNormally = server.events.filter((e) => e.event === 'closed' && e.code === 1000).length;
  await server.stop();
  fs.writeFileSync(args.out, JSON.stringify(results, null, 2) + '\n');
  log(`written ${args.out}`);
  if (o.notAnswered.length > 0) {
    log(`FAILED: ${agentCount - o.agentsAnsweredEveryQuestion} agents did not answer a status question: ` +
        JSON.stringify(o.notAnswered.slice(0, 5)));
    process.exitCode = 1;
  }
}

main().catch((err) => {
  process.stderr.write(`spring-fleet: ${err.stack || err}\n`);
  for (const a of agents)
    a.proc.kill('SIGKILL');
  process.exit(1);
});
