// A raw STOMP server over WebSocket (ws) on ws://127.0.0.1:<port>/vorta-dev-service: it reads the
// agent's frames and answers CONNECT itself, and on command sends MESSAGE frames exactly as asked:
// cut into several WebSocket messages, as binary messages (as a Spring server sends a byte[]
// payload), huge, fragmented into many WebSocket frames, or bytes that are no frame at all.
//
//   node raw-stomp-server.js [--port N] [--connect answer|none|error] [--handshake lines|line [--floods N]]
//                            [--key FILE --cert FILE]
//
// --connect answer  answer each CONNECT with "CONNECTED\nversion:1.2\n\n\0" as text (default);
//           none    never answer; error: answer with an ERROR frame.
// --handshake lines answer the opening handshake of the first N connections (all without --floods)
//                   with "HTTP/1.1 101" and then header lines without end; line: one line without end.
//                   Such a connection is numbered as any other but never opens.
// --key, --cert     wss:// instead of ws://, with that key and certificate (PEM files).
//
// Events on stdout, one JSON object a line (each with "t", ms since start; "conn" numbers the
// connections from 1):
//   {"event":"connection","conn":1}
//   {"event":"frame","conn":1,"type":"text"|"binary","command":"SUBSCRIBE","headers":{..},"body":".."}
//   {"event":"close","conn":1,"code":1009,"reason":".."}   code 1006 when TCP just ended
//   {"event":"sent","conn":1,"bytes":N}   after a "huge" or "spread" message left the server
//   {"event":"flooded","conn":1,"bytes":N,"ms":M}  a flooded handshake ended after N bytes and M ms
//   {"event":"pinged","conn":1,"pings":N}  a ping flood ended with its connection
// Commands on stdin, one JSON object a line, answered by {"event":"ok","cmd":..} or
// {"event":"error",..}; all go to the newest open connection:
//   {"cmd":"message","body":"..","binary":false,"cuts":[12,40],"contentType":"..","heartbeats":"\n"}
//        a MESSAGE frame for the agent's subscription (destination, subscription, message-id,
//        content-length in bytes), cut at those byte offsets into one WebSocket message each,
//        text or binary ("bodyCuts": offsets counted from the body's first byte; a negative "cuts" offset counts from
//        the frame's end, -1 cuts before the NUL); "heartbeats"
//        are sent after it as a message of their own
//   {"cmd":"raw","data":"..","binary":false,"repeat":1}   one message as given ("hex" instead of
//        "data" for bytes), its data "repeat" times over
//   {"cmd":"huge","size":N,"binary":false,"fragment":0,"complete":true}
//        one MESSAGE frame of N bytes in all (a JSON body {"event":"noop","data":"xx.."}), as one
//        WebSocket message; "fragment" > 0 sends that message in WebSocket frames of that many
//        bytes; "complete":false leaves out the NUL (a frame the next messages would complete)
//   {"cmd":"spread","size":N,"chunk":M,"binary":false}
//        one MESSAGE frame of N bytes, spread over WebSocket messages of M bytes each
//   {"cmd":"close","code":1000,"reason":".."}  close handshake with that code
//   {"cmd":"drop"}                             end the TCP connection without a close frame
//   {"cmd":"connect","mode":"answer"|"none"|"error"}
//   {"cmd":"pingflood","size":125}   stop reading the connection and send it pings of that many
//                                    bytes, as fast as the system takes them, until it closes
// Exits on SIGTERM, SIGINT, or when stdin closes.
'use strict';

const WebSocket = require('ws');
const { emit, commands, parseArgs, webServer } = require('./lines');

const args = parseArgs(process.argv.slice(2));
let connectMode = args.connect || 'answer';

const CONNECTED = 'CONNECTED\nversion:1.2\n\n\0';
const ERROR = 'ERROR\nmessage:refused\n\nconnection refused\0';

const conns = new Map(); // number -> { ws, subscription: {id, destination} }
let nextConn = 1;
let messageId = 0;

// The frames of one message from the agent: each ends in a NUL, line feeds may follow it.
function parseFrames(buf) {
  const frames = [];
  let text = buf.toString('utf8');
  for (;;) {
    text = text.replace(/^[\r\n]+/, '');
    if (!text)
      break;
    const nul = text.indexOf('\0');
    const raw = nul < 0 ? text : text.slice(0, nul);
    text = nul < 0 ? '' : text.slice(nul + 1);
    const blank = raw.indexOf('\n\n');
    const head = (blank < 0 ? raw : raw.slice(0, blank)).split('\n');
    const headers = {};
    for (const line of head.slice(1)) {
      const colon = line.indexOf(':');
      if (colon > 0 && !(line.slice(0, colon) in headers))
        headers[line.slice(0, colon)] = line.slice(colon + 1);
    }
    frames.push({ command: head[0], headers, body: blank < 0 ? '' : raw.slice(blank + 2) });
  }
  return frames;
}

function newest() {
  let found = null;
  for (const c of conns.values())
    if (c.ws.readyState === WebSocket.OPEN)
      found = c;
  if (!found)
    throw new Error('no open connection');
  return found;
}

function messageFrame(c, body, contentType, id) {
  const bodyBytes = Buffer.isBuffer(body) ? body : Buffer.from(body, 'utf8');
  const sub = c.subscription || { id: '0', destination: '/device/1/command' };
  let head = 'MESSAGE\ndestination:' + sub.destination + '\nsubscription:' + sub.id + '\nmessage-id:'
      + (id === undefined ? ++messageId : id) + '\n';
  if (contentType)
    head += 'content-type:' + contentType + '\n';
  head += 'content-length:' + bodyBytes.length + '\n\n';
  return Buffer.concat([Buffer.from(head, 'utf8'), bodyBytes, Buffer.from([0])]);
}

// A frame of exactly size bytes (NUL included, or left out when not complete) with a JSON body
// padded by "x".
function paddedFrame(c, size, complete) {
  const id = ++messageId;
  const body = (pad) => Buffer.concat([Buffer.from('{"event":"noop","data":"'), Buffer.alloc(Math.max(0, pad), 0x78),
                                       Buffer.from('"}')]);
  let pad = 0;
  // The content-length header grows with the body: a few rounds settle it.
  for (let round = 0; round < 4; ++round) {
    const length = messageFrame(c, body(pad), '', id).length - (complete ? 0 : 1);
    pad += size - length;
  }
  if (pad < 0)
    throw new Error('size ' + size + ' too small for a frame');
  const frame = messageFrame(c, body(pad), '', id);
  const out = complete ? frame : frame.subarray(0, frame.length - 1);
  if (out.length !== size)
    throw new Error('frame of ' + out.length + ' bytes instead of ' + size);
  return out;
}

function sendAll(ws, pieces, binary) {
  return new Promise((resolve, reject) => {
    let left = pieces.length;
    if (!left)
      return resolve();
    for (const piece of pieces) {
      ws.send(piece, { binary }, (err) => {
        if (err)
          return reject(err);
        if (--left === 0)
          resolve();
      });
    }
  });
}

const fs = require('fs');
const { httpServer, dropConnections } = webServer(args.key ? { key: fs.readFileSync(args.key), cert: fs.readFileSync(args.cert) } : null);

const wss = new WebSocket.Server({ noServer: true, perMessageDeflate: false });
let floodsLeft = args.floods === undefined ? Infinity : Number(args.floods);

// Writes an endless handshake answer, as fast as the socket takes it, until the client ends it.
function floodHandshake(socket, mode) {
  const conn = nextConn++;
  const started = Date.now();
  let line = 0;
  const chunk = () => {
    if (mode === 'line')
      return Buffer.alloc(64 * 1024, 0x78);
    let text = '';
    while (text.length < 64 * 1024)
      text += 'X-Filler-' + (line++) + ': ' + 'y'.repeat(40) + '\r\n';
    return Buffer.from(text);
  };
  const pump = () => {
    while (!socket.destroyed && socket.write(chunk()))
      ;
  };
  socket.on('drain', pump);
  socket.on('error', () => {});
  socket.on('close', () => emit({ event: 'flooded', conn, bytes: socket.bytesWritten, ms: Date.now() - started }));
  emit({ event: 'connection', conn });
  socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n');
  pump();
}

httpServer.on('upgrade', (req, socket, head) => {
  if (args.handshake && floodsLeft > 0) {
    --floodsLeft;
    return floodHandshake(socket, args.handshake);
  }
  if (req.url.split('?')[0] !== '/vorta-dev-service') {
    socket.end('HTTP/1.1 400 Bad Request\r\n\r\n');
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req));
});

// Pings a connection whose incoming side is paused: its pongs pile up at the client.
function pingFlood(ws, size, conn) {
  const ping = Buffer.alloc(size, 0x70);
  let pings = 0;
  const socket = ws._socket;
  socket.pause();
  // A batch at a time, so that commands and events still get their turn.
  const pump = () => {
    for (let n = 0; n < 4096 && ws.readyState === WebSocket.OPEN && socket.writableLength < 1024 * 1024; ++n) {
      ws.ping(ping);
      ++pings;
    }
    if (ws.readyState !== WebSocket.OPEN)
      return;
    if (socket.writableLength < 1024 * 1024)
      setImmediate(pump);
    else
      socket.once('drain', pump);
  };
  socket.on('close', () => emit({ event: 'pinged', conn, pings }));
  pump();
}

wss.on('connection', (ws) => {
  const conn = nextConn++;
  const c = { ws, conn, subscription: null };
  conns.set(conn, c);
  emit({ event: 'connection', conn });
  ws.on('message', (data, isBinary) => {
    for (const f of parseFrames(Buffer.from(data))) {
      emit(Object.assign({ event: 'frame', conn, type: isBinary ? 'binary' : 'text' }, f));
      if (f.command === 'SUBSCRIBE')
        c.subscription = { id: f.headers.id, destination: f.headers.destination };
      if ((f.command === 'CONNECT' || f.command === 'STOMP') && connectMode !== 'none')
        ws.send(connectMode === 'error' ? ERROR : CONNECTED, { binary: false });
    }
  });
  ws.on('close', (code, reason) => {
    conns.delete(conn);
    emit({ event: 'close', conn, code, reason: reason.toString('utf8') });
  });
  ws.on('error', (err) => emit({ event: 'socketError', conn, message: String(err && err.message || err) }));
});

function shutdown() {
  dropConnections();
  process.exit(0);
}

commands((cmd) => {
  switch (cmd.cmd) {
  case 'message': {
    const c = newest();
    const frame = messageFrame(c, String(cmd.body === undefined ? '' : cmd.body), cmd.contentType);
    // "bodyCuts" count from the body's first byte.
    const bodyStart = frame.length - 1 - Buffer.byteLength(String(cmd.body === undefined ? '' : cmd.body), 'utf8');
    const cuts = (cmd.cuts || []).map((at) => (at < 0 ? frame.length + at : at))
      .concat((cmd.bodyCuts || []).map((at) => bodyStart + at)).sort((a, b) => a - b);
    const pieces = [];
    let from = 0;
    for (const at of cuts.concat([frame.length])) {
      pieces.push(frame.subarray(from, at));
      from = at;
    }
    // Text messages go as strings: a cut must then fall between characters.
    const binary = !!cmd.binary;
    const out = binary ? pieces : pieces.map((p) => p.toString('utf8'));
    if (cmd.heartbeats)
      out.push(binary ? Buffer.from(cmd.heartbeats) : cmd.heartbeats);
    return sendAll(c.ws, out, binary).then(() => ({ bytes: frame.length }));
  }
  case 'raw': {
    const c = newest();
    const once = cmd.hex !== undefined ? Buffer.from(cmd.hex, 'hex') : Buffer.from(String(cmd.data || ''), 'utf8');
    const data = cmd.repeat > 1 ? Buffer.alloc(once.length * cmd.repeat, once) : once;
    return sendAll(c.ws, [cmd.binary ? data : data.toString('utf8')], !!cmd.binary);
  }
  case 'huge': {
    const c = newest();
    const frame = paddedFrame(c, Number(cmd.size), cmd.complete !== false);
    const binary = !!cmd.binary;
    const step = Number(cmd.fragment || 0);
    if (step <= 0) {
      c.ws.send(frame, { binary }, () => emit({ event: 'sent', bytes: frame.length }));
    } else {
      // One message in many WebSocket frames: each below any frame limit, the whole above.
      for (let at = 0; at < frame.length; at += step) {
        const end = Math.min(frame.length, at + step);
        c.ws.send(frame.subarray(at, end), { binary, fin: end === frame.length },
                  end === frame.length ? () => emit({ event: 'sent', bytes: frame.length }) : undefined);
      }
    }
    return { bytes: frame.length };
  }
  case 'spread': {
    const c = newest();
    const frame = paddedFrame(c, Number(cmd.size), true);
    const chunk = Number(cmd.chunk);
    const pieces = [];
    for (let at = 0; at < frame.length; at += chunk)
      pieces.push(frame.subarray(at, Math.min(frame.length, at + chunk)));
    const binary = !!cmd.binary;
    sendAll(c.ws, binary ? pieces : pieces.map((p) => p.toString('latin1')), binary).then(
      () => emit({ event: 'sent', bytes: frame.length }), () => {});
    return { bytes: frame.length, messages: pieces.length };
  }
  case 'close':
    newest().ws.close(cmd.code === undefined ? 1000 : Number(cmd.code), cmd.reason || '');
    return;
  case 'drop':
    newest().ws.terminate();
    return;
  case 'connect':
    connectMode = cmd.mode || 'answer';
    return;
  case 'pingflood': {
    const c = newest();
    pingFlood(c.ws, Number(cmd.size === undefined ? 125 : cmd.size), c.conn);
    return;
  }
  default:
    throw new Error('unknown command ' + cmd.cmd);
  }
}, shutdown);

process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);

httpServer.listen(Number(args.port || 0), '127.0.0.1', () => {
  process.stdout.write('PORT ' + httpServer.address().port + '\n');
});
