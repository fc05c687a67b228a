// A real STOMP broker (stomp-broker-js) on ws://127.0.0.1:<port>/vorta-dev-service for the tests.
//
//   node broker.js [--port N] [--utf8-content-length]
//
// --port N               listen on N (default 0: a free port). Prints "PORT <n>" once listening.
// --utf8-content-length  count content-length of MESSAGE frames in UTF-8 bytes. The broker counts
//                        UTF-16 units, which makes stompjs subscribers cut non-ASCII bodies short.
//
// Then one JSON line per broker event on stdout (each with "t", ms since start):
//   {"event":"connecting","session":..}             WebSocket opened
//   {"event":"connected","session":..,"headers":{..}} CONNECT accepted (CONNECTED sent)
//   {"event":"subscribe","session":..,"id":..,"destination":..}
//   {"event":"unsubscribe","session":..,"id":..,"destination":..}
//   {"event":"send","destination":..,"headers":{..},"body":..}  (before delivery to subscribers)
//   {"event":"disconnected","session":..}           DISCONNECT frame or socket closed
//   {"event":"closed","session":..,"code":1000}      WebSocket closed, with the peer's close code
//                                                   (1006 when the TCP link just ended)
// Commands on stdin, one JSON object a line, each answered by {"event":"ok","cmd":..} or
// {"event":"error",..}:
//   {"cmd":"publish","destination":"/device/1/command","body":"..","headers":{..}}
//   {"cmd":"dropAll"}   close every client socket at the TCP level (no close frame)
// Exits on SIGTERM, SIGINT, or when stdin closes.
// Known broker habits: it answers version 1.1; MESSAGE is a text message with no line feed after
// the NUL; a sender never gets its own messages; content-type application/json makes it re-parse
// the body; invalid JSON there throws, reported here as {"event":"brokerException",..}.
'use strict';

const StompServer = require('stomp-broker-js');
const { emit, commands, parseArgs, webServer } = require('./lines');

const args = parseArgs(process.argv.slice(2));
const port = Number(args.port || 0);

const { httpServer, dropConnections } = webServer();

const broker = new StompServer({ server: httpServer, path: '/vorta-dev-service', heartbeat: [0, 0] });

if (args['utf8-content-length']) {
  const deliver = broker._sendToSubscriptions;
  broker._sendToSubscriptions = function (socket, sendArgs) {
    const body = sendArgs.frame.body;
    if (typeof body === 'string')
      sendArgs.frame.headers['content-length'] = Buffer.byteLength(body, 'utf8');
    return deliver.call(this, socket, sendArgs);
  };
}

broker.on('connecting', (session) => emit({ event: 'connecting', session }));
broker.socket.on('connection', (ws) =>
  ws.on('close', (code) => emit({ event: 'closed', session: ws.sessionId, code })));
broker.on('connected', (session, headers) => emit({ event: 'connected', session, headers }));
broker.on('disconnected', (session) => emit({ event: 'disconnected', session }));
broker.on('subscribe', (sub) =>
  emit({ event: 'subscribe', session: sub.sessionId, id: sub.id, destination: sub.topic }));
broker.on('unsubscribe', (sub) =>
  emit({ event: 'unsubscribe', session: sub.sessionId, id: sub.id, destination: sub.topic }));
broker.on('send', (msg) =>
  emit({ event: 'send', destination: msg.dest, headers: msg.frame.headers, body: msg.frame.body }));
broker.on('error', (err) => emit({ event: 'socketError', message: String(err && err.message || err) }));

function shutdown() {
  dropConnections();
  httpServer.close();
  process.exit(0);
}

commands((cmd) => {
  switch (cmd.cmd) {
  case 'publish':
    broker.send(cmd.destination, cmd.headers || {}, cmd.body === undefined ? '' : String(cmd.body));
    return;
  case 'dropAll':
    dropConnections();
    return;
  default:
    throw new Error('unknown command ' + cmd.cmd);
  }
}, shutdown);

// The broker throws from its socket handlers on some input (invalid JSON under
// content-type application/json): report it and keep serving, instead of dying mid-test.
process.on('uncaughtException', (err) =>
  emit({ event: 'brokerException', message: String(err && err.message || err) }));

process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);

httpServer.listen(port, '127.0.0.1', () => {
  process.stdout.write('PORT ' + httpServer.address().port + '\n');
});
