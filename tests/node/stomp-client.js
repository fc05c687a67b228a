// A STOMP client (@stomp/stompjs over ws) for the tests, driven by JSON lines on stdin.
//
//   node stomp-client.js --url ws://127.0.0.1:PORT/vorta-dev-service [--reconnect MS]
//
// Connects at once. --reconnect MS reconnects MS ms after a loss (default: no reconnection) and
// subscribes again to every destination subscribed so far.
// Commands on stdin, one JSON object a line, each answered by {"event":"ok","cmd":..} or
// {"event":"error",..}:
//   {"cmd":"subscribe","destination":"/app/device/1"}   answered with "id" as well
//   {"cmd":"unsubscribe","destination":"/app/device/1"}
//   {"cmd":"publish","destination":"/device/1/command","body":"..","headers":{..}}
//   {"cmd":"disconnect"}                                STOMP DISCONNECT and socket close
// Events on stdout, one JSON object a line (each with "t", ms since start):
//   {"event":"connected","headers":{..}}
//   {"event":"message","destination":..,"subscription":..,"body":..,"headers":{..}}
//   {"event":"stompError","headers":{..},"body":..}
//   {"event":"closed","code":..}                       WebSocket closed
// Exits when stdin closes, or on SIGTERM.
// stompjs cuts a body at content-length, which the broker counts in UTF-16 units: with non-ASCII
// bodies start the broker with --utf8-content-length, or send the text as JSON \u escapes.
'use strict';

const WebSocket = require('ws');
const { Client } = require('@stomp/stompjs');
const { emit, commands, parseArgs } = require('./lines');

const args = parseArgs(process.argv.slice(2));
if (!args.url) {
  process.stderr.write('usage: node stomp-client.js --url ws://host:port/path [--reconnect MS]\n');
  process.exit(2);
}

const subscriptions = new Map(); // destination -> stompjs subscription (null while disconnected)

const client = new Client({
  webSocketFactory: () => new WebSocket(args.url),
  reconnectDelay: Number(args.reconnect || 0),
  heartbeatIncoming: 0,
  heartbeatOutgoing: 0,
  debug: () => {},
});

function subscribe(destination) {
  const sub = client.subscribe(destination, (message) => {
    emit({
      event: 'message',
      destination: message.headers.destination,
      subscription: message.headers.subscription,
      body: message.body,
      headers: message.headers,
    });
  });
  subscriptions.set(destination, sub);
  return sub.id;
}

client.onConnect = (frame) => {
  for (const destination of subscriptions.keys())
    subscribe(destination);
  emit({ event: 'connected', headers: frame.headers });
};
client.onStompError = (frame) => emit({ event: 'stompError', headers: frame.headers, body: frame.body });
client.onWebSocketClose = (evt) => emit({ event: 'closed', code: evt && evt.code });
client.onWebSocketError = (evt) => emit({ event: 'webSocketError', message: String(evt && evt.message || '') });

function requireConnected() {
  if (!client.connected)
    throw new Error('not connected');
}

commands((cmd) => {
  switch (cmd.cmd) {
  case 'subscribe':
    requireConnected();
    return { id: subscribe(cmd.destination), destination: cmd.destination };
  case 'unsubscribe': {
    const sub = subscriptions.get(cmd.destination);
    if (!sub)
      throw new Error('not subscribed to ' + cmd.destination);
    if (client.connected)
      sub.unsubscribe();
    subscriptions.delete(cmd.destination);
    return;
  }
  case 'publish':
    requireConnected();
    client.publish({
      destination: cmd.destination,
      body: cmd.body === undefined ? '' : String(cmd.body),
      headers: cmd.headers || {},
    });
    return;
  case 'disconnect':
    return client.deactivate();
  default:
    throw new Error('unknown command ' + cmd.cmd);
  }
}, () => process.exit(0));

process.on('SIGTERM', () => process.exit(0));

client.activate();
