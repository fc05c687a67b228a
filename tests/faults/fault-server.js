// A hostile queue server for the fault tests: a WebSocket server on
// ws://127.0.0.1:<port>/vorta-dev-service that answers CONNECT with CONNECTED and then sends,
// on command, what a broken or malicious server could send.
//
//   node ../faults/fault-server.js [--port N]     (run through NodePeer; prints "PORT n")
//
// Events on stdout: {"event":"connection","conn":n}, {"event":"connect","conn":n} (a CONNECT
// frame arrived), {"event":"close","conn":n}. Commands on stdin, answered by {"event":"ok"}:
//   {"cmd":"random","count":N,"maxSize":M,"seed":S}  N messages of random bytes, text and binary
//                                                      alternating, each up to M bytes
//   {"cmd":"big","size":N,"binary":bool}              one message of N bytes ("x" repeated)
//   {"cmd":"flood","count":N}                          N MESSAGE frames without a body, at once
//   {"cmd":"ticket","body":".."}                       one MESSAGE frame for /device/1/command
//   {"cmd":"tickets","bodies":[..],"between":".."}    one text message holding a MESSAGE frame for
//                                                      each body, "between" (heart-beats) between them
//   {"cmd":"cutFrame","declared":N,"sent":M}           a frame header announcing N bytes, M of them,
//                                                      then the TCP connection ends
'use strict';

const http = require('http');
const WebSocket = require('ws');
const { emit, commands, parseArgs } = require('../node/lines');

const args = parseArgs(process.argv.slice(2));
const httpServer = http.createServer((req, res) => { res.writeHead(404); res.end(); });
const wss = new WebSocket.Server({ server: httpServer, path: '/vorta-dev-service', maxPayload: 64 * 1024 * 1024 });
let current = null;
let nextConn = 1;

wss.on('connection', (ws) => {
  const conn = nextConn++;
  current = ws;
  emit({ event: 'connection', conn });
  ws.on('message', (data) => {
    const text = data.toString('utf8');
    if (text.startsWith('CONNECT') || text.startsWith('STOMP')) {
      emit({ event: 'connect', conn });
      ws.send('CONNECTED\nversion:1.2\n\n\0');
    }
  });
  ws.on('close', () => emit({ event: 'close', conn }));
  ws.on('error', () => {});
});

// A small seeded generator, so a failing run can be repeated byte for byte.
function rng(seed) {
  let s = seed >>> 0 || 1;
  return () => { s ^= s << 13; s >>>= 0; s ^= s >>> 17; s ^= s << 5; s >>>= 0; return s / 4294967296; };
}

function need() {
  if (!current || current.readyState !== WebSocket.OPEN)
    throw new Error('no open connection');
  return current;
}

function message(body) {
  return 'MESSAGE\ndestination:/device/1/command\nsubscription:0\nmessage-id:1\n\n' + body + '\0';
}

commands((cmd) => {
  const ws = need();
  switch (cmd.cmd) {
  case 'random': {
    const next = rng(cmd.seed || 1);
    for (let i = 0; i < cmd.count; i++) {
      const bytes = Buffer.alloc(Math.floor(next() * (cmd.maxSize || 256)));
      for (let j = 0; j < bytes.length; j++)
        bytes[j] = Math.floor(next() * 256);
      // ws sends a Buffer as given; for text it must be a string, so invalid UTF-8 becomes U+FFFD.
      if (i % 2)
        ws.send(bytes, { binary: true });
      else
        ws.send(bytes.toString('latin1'));
    }
    return;
  }
  case 'big':
    ws.send(cmd.binary ? Buffer.alloc(cmd.size, 0x78) : 'x'.repeat(cmd.size), { binary: !!cmd.binary });
    return;
  case 'flood':
    for (let i = 0; i < cmd.count; i++)
      ws.send(message(''));
    return;
  case 'ticket':
    ws.send(message(cmd.body));
    return;
  case 'tickets':
    ws.send(cmd.bodies.map(message).join(cmd.between || ''));
    return;
  case 'cutFrame': {
    // A text frame of `declared` bytes with a 64-bit length, unmasked (server to client).
    const header = Buffer.alloc(10);
    header[0] = 0x81;
    header[1] = 127;
    header.writeBigUInt64BE(BigInt(cmd.declared), 2);
    ws._socket.write(Buffer.concat([header, Buffer.alloc(cmd.sent, 0x41)]), () => ws._socket.destroy());
    return;
  }
  default:
    throw new Error('unknown command ' + cmd.cmd);
  }
}, () => process.exit(0));

httpServer.listen(Number(args.port || 0), '127.0.0.1', () => {
  process.stdout.write('PORT ' + httpServer.address().port + '\n');
});
for (const signal of ['SIGTERM', 'SIGINT'])
  process.on(signal, () => process.exit(0));
