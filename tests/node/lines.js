// Shared by the test peers: one JSON object per line on stdout, JSON commands one per line on stdin,
// and an exit as soon as stdin closes, so a test that dies never leaves a peer running; and the
// HTTP server the WebSocket peers listen on.
'use strict';

const http = require('http');
const readline = require('readline');

const started = Date.now();

function emit(obj) {
  process.stdout.write(JSON.stringify(Object.assign({ t: Date.now() - started }, obj)) + '\n');
}

// Calls handler(cmd) for each JSON line on stdin; calls onEnd when stdin closes.
function commands(handler, onEnd) {
  const rl = readline.createInterface({ input: process.stdin, terminal: false });
  rl.on('line', (line) => {
    if (!line.trim())
      return;
    let cmd;
    try {
      cmd = JSON.parse(line);
    } catch (e) {
      emit({ event: 'error', message: 'not JSON: ' + line });
      return;
    }
    try {
      const result = handler(cmd);
      Promise.resolve(result).then(
        (extra) => emit(Object.assign({ event: 'ok', cmd: cmd.cmd }, extra || {})),
        (err) => emit({ event: 'error', cmd: cmd.cmd, message: String(err && err.message || err) }));
    } catch (err) {
      emit({ event: 'error', cmd: cmd.cmd, message: String(err && err.message || err) });
    }
  });
  rl.on('close', onEnd);
}

// "--port 1234 --flag" -> { port: '1234', flag: true }
function parseArgs(argv) {
  const args = {};
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    if (!a.startsWith('--'))
      continue;
    const key = a.slice(2);
    if (i + 1 < argv.length && !argv[i + 1].startsWith('--'))
      args[key] = argv[++i];
    else
      args[key] = true;
  }
  return args;
}

// An HTTP server that answers plain requests with 404 and keeps its TCP connections, so that
// dropConnections() can cut them all at once, as a crashed server would (and shutdown before exit).
// With tls ({key, cert}) an HTTPS server.
function webServer(tls) {
  const create = tls ? (handler) => require('https').createServer(tls, handler) : (handler) => http.createServer(handler);
  const server = create((req, res) => {
    res.writeHead(404);
    res.end();
  });
  const sockets = new Set();
  server.on(tls ? 'secureConnection' : 'connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  const dropConnections = () => {
    for (const s of sockets)
      s.destroy();
  };
  return { httpServer: server, dropConnections };
}

module.exports = { emit, commands, parseArgs, webServer };
