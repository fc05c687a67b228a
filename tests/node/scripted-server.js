// A plain WebSocket server (ws) on ws://127.0.0.1:<port>/vorta-dev-service for tests that must see
// and control the exact bytes and timing of the link.
//
//   node scripted-server.js [--port N] [--auto connected|error] [--auto-delay MS] [--pong-delay MS|none]
//
// --port N         listen on N (default 0: a free port). Prints "PORT <n>" once listening.
// --auto connected answer each CONNECT (or STOMP) frame with "CONNECTED\nversion:1.2\n\n\0" as text;
// --auto error     answer it with "ERROR\nmessage:refused\n\nconnection refused\0" as text.
// --auto-delay MS  send that answer MS ms after the CONNECT (default 0).
// --pong-delay MS  answer each ping MS ms late (default 0); "none" answers no ping at all.
//
// Events on stdout, one JSON object a line (each with "t", ms since start; "conn" numbers the
// connections from 1):
//   {"event":"connection","conn":1,"path":"/vorta-dev-service","headers":{..}}
//   {"event":"message","conn":1,"type":"text"|"binary","hex":"..","text":".."}  text: data as UTF-8
//   {"event":"ping","conn":1,"hex":"..","text":".."}     and "pong" likewise
//   {"event":"close","conn":1,"code":1000,"reason":".."}  code 1006 when the TCP link just ended
//   {"event":"listening","port":N} after startListening
// Commands on stdin, one JSON object a line, answered by {"event":"ok","cmd":..} or
// {"event":"error",..}; "conn" picks a connection, default the newest open one:
//   {"cmd":"sendText","data":".."}         a text message (JSON escapes give NULs: "\u0000")
//   {"cmd":"sendBinary","hex":".."}        a binary message ("data" as UTF-8 also works)
//   {"cmd":"ping","data":".."} / {"cmd":"pong","data":".."}   unsolicited ping or pong
//   {"cmd":"pongDelay","ms":N}             answer pings N ms late; "ms":-1 answers none
//   {"cmd":"silent"}                       stop answering anything (pings, CONNECT), keep TCP open
//   {"cmd":"auto","mode":"connected"|"error"|"none","delayMs":N}
//   {"cmd":"close","code":1000,"reason":".."}   close handshake with that code
//   {"cmd":"drop"}                         end the TCP connection without a close frame
//   {"cmd":"stopListening"}                refuse new connections (open ones stay)
//   {"cmd":"startListening"}               listen again on the same port
// Exits on SIGTERM, SIGINT, or when stdin closes.
'use strict';

const WebSocket = require('ws');
const { emit, commands, parseArgs, webServer } = require('./lines');

const args = parseArgs(process.argv.slice(2));
let port = Number(args.port || 0);
let autoMode = args.auto || 'none';
let autoDelay = Number(args['auto-delay'] || 0);
let pongDelay = args['pong-delay'] === 'none' ? -1 : Number(args['pong-delay'] || 0);
let silent = false;

const CONNECTED = 'CONNECTED\nversion:1.2\n\n\0';
const ERROR = 'ERROR\nmessage:refused\n\nconnection refused\0';

const conns = new Map(); // number -> ws
let nextConn = 1;
const timers = new Set();

function later(ms, fn) {
  const timer = setTimeout(() => {
    timers.delete(timer);
    fn();
  }, ms);
  timers.add(timer);
}

function describe(data) {
  const buf = Buffer.isBuffer(data) ? data : Buffer.from(data);
  return { hex: buf.toString('hex'), text: buf.toString('utf8') };
}

function pick(cmd) {
  if (cmd.conn !== undefined) {
    const ws = conns.get(cmd.conn);
    if (!ws)
      throw new Error('no connection ' + cmd.conn);
    return ws;
  }
  let newest = null;
  for (const ws of conns.values())
    if (ws.readyState === WebSocket.OPEN)
      newest = ws;
  if (!newest)
    throw new Error('no open connection');
  return newest;
}

function payload(cmd) {
  if (cmd.hex !== undefined)
    return Buffer.from(cmd.hex, 'hex');
  return Buffer.from(cmd.data === undefined ? '' : String(cmd.data), 'utf8');
}

const { httpServer, dropConnections } = webServer();

const wss = new WebSocket.Server({
  server: httpServer,
  path: '/vorta-dev-service',
  autoPong: false,
  perMessageDeflate: false,
});

wss.on('connection', (ws, req) => {
  const conn = nextConn++;
  conns.set(conn, ws);
  emit({ event: 'connection', conn, path: req.url, headers: req.headers });

  ws.on('message', (data, isBinary) => {
    emit(Object.assign({ event: 'message', conn, type: isBinary ? 'binary' : 'text' }, describe(data)));
    const command = Buffer.from(data).toString('utf8').replace(/^[\r\n]+/, '').split(/\r?\n/)[0];
    if (!silent && autoMode !== 'none' && (command === 'CONNECT' || command === 'STOMP')) {
      const answer = autoMode === 'error' ? ERROR : CONNECTED;
      later(autoDelay, () => {
        if (ws.readyState === WebSocket.OPEN)
          ws.send(answer, { binary: false });
      });
    }
  });
  ws.on('ping', (data) => {
    emit(Object.assign({ event: 'ping', conn }, describe(data)));
    if (silent || pongDelay < 0)
      return;
    later(pongDelay, () => {
      if (ws.readyState === WebSocket.OPEN)
        ws.pong(data);
    });
  });
  ws.on('pong', (data) => emit(Object.assign({ event: 'pong', conn }, describe(data))));
  ws.on('close', (code, reason) => {
    conns.delete(conn);
    emit({ event: 'close', conn, code, reason: reason.toString('utf8') });
  });
  ws.on('error', (err) => emit({ event: 'socketError', conn, message: String(err && err.message || err) }));
});

function listen(then) {
  httpServer.listen(port, '127.0.0.1', () => {
    port = httpServer.address().port;
    then(port);
  });
}

function shutdown() {
  for (const timer of timers)
    clearTimeout(timer);
  dropConnections();
  process.exit(0);
}

commands((cmd) => {
  switch (cmd.cmd) {
  case 'sendText':
    pick(cmd).send(payload(cmd).toString('utf8'), { binary: false });
    return;
  case 'sendBinary':
    pick(cmd).send(payload(cmd), { binary: true });
    return;
  case 'ping':
    pick(cmd).ping(payload(cmd));
    return;
  case 'pong':
    pick(cmd).pong(payload(cmd));
    return;
  case 'pongDelay':
    pongDelay = Number(cmd.ms);
    silent = false;
    return;
  case 'silent':
    silent = true;
    return;
  case 'auto':
    autoMode = cmd.mode || 'none';
    if (cmd.delayMs !== undefined)
      autoDelay = Number(cmd.delayMs);
    return;
  case 'close':
    pick(cmd).close(cmd.code === undefined ? 1000 : Number(cmd.code), cmd.reason || '');
    return;
  case 'drop':
    pick(cmd).terminate();
    return;
  case 'stopListening':
    // Stops accepting; the connections already open stay until dropped or closed.
    return new Promise((resolve) => {
      httpServer.close(() => resolve());
      // close() calls back only when the last connection ends; the listener is gone at once.
      setImmediate(resolve);
    });
  case 'startListening':
    return new Promise((resolve) => listen((p) => {
      emit({ event: 'listening', port: p });
      resolve({ port: p });
    }));
  default:
    throw new Error('unknown command ' + cmd.cmd);
  }
}, shutdown);

process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);

listen((p) => process.stdout.write('PORT ' + p + '\n'));
