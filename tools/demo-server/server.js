// Demo queue server: plays the queue system's part for one kiosk.
//   STOMP over WebSocket at ws://HOST:PORT/vorta-dev-service (the agent's default endpoint)
//   GET  /             the kiosk front end: a "take a ticket" button and the printer's status
//   POST /api/ticket   issues the next numbered ticket as a print event to /device/<id>/command,
//                      or refuses it (503) while no agent is subscribed there to print it
//   GET  /api/events   server-sent events: every ticket issued, every printer status event and
//                      the agent's subscription coming and going
//   POST /api/printer/<paper-out|door-open|ready>
//                      with --queue NAME: sets that spooler queue's state (lpadmin), so the agent
//                      watching it reports a status event; 404 without --queue
// Usage: node server.js [--port 8080] [--host 127.0.0.1] [--device 1] [--queue NAME] [--first-ticket 1]
// (--first-ticket: the number of the first ticket issued, so a restarted server goes on counting)
'use strict';

const fs = require('fs');
const http = require('http');
const {execFile} = require('child_process');
const path = require('path');
const StompServer = require('stomp-broker-js');

function option(name, fallback) {
  const i = process.argv.indexOf('--' + name);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const host = option('host', '127.0.0.1');
const port = Number(option('port', '8080'));
const device = option('device', '1');
const queue = option('queue', '');
// Printer state reasons the page can set on the demo queue.
const printerStates = {'paper-out': 'media-empty-error', 'door-open': 'door-open-error', 'ready': 'none'};
const page = fs.readFileSync(path.join(__dirname, 'public', 'index.html'), 'utf8');

let ticketNumber = Number(option('first-ticket', '1')) - 1;
const listeners = new Set();
const commandTopic = '/device/' + device + '/command';
// Sessions subscribed to the device's command channel, with their subscription ids.
const agents = new Map();
let lastStatus = null;

function publishEvent(event) {
  const line = 'data: ' + JSON.stringify(event) + '\n\n';
  for (const response of listeners) response.write(line);
}

function ticketHtml(number) {
  const code = 'A' + String(number).padStart(3, '0');
  // Cyrillic goes as JSON \u escapes inside the body, so the text is ASCII on the wire.
  return {
    code,
    html: '<html><body style="font-family: DejaVu Sans">'
      + '<p align="center" style="font-size: 14pt">Электронная очередь</p>'
      + '<p align="center" style="font-size: 40pt"><b>' + code + '</b></p>'
      + '<p align="center">Ваш номер талона</p>'
      + '<p align="center">Ожидайте вызова на табло</p>'
      + '<p align="center">' + new Date().toLocaleString('ru-RU') + '</p>'
      + '</body></html>',
  };
}

const httpServer = http.createServer((request, response) => {
  if (request.method === 'GET' && (request.url === '/' || request.url === '/index.html')) {
    response.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
    response.end(page.replace(/__DEVICE__/g, device).replace(/__QUEUE__/g, queue));
  } else if (request.method === 'POST' && request.url === '/api/ticket') {
    if (agents.size === 0) {
      // A number handed out now would never be printed.
      response.writeHead(503, {'Content-Type': 'application/json; charset=utf-8'});
      response.end(JSON.stringify({error: 'Агент устройства ' + device + ' не подключён: талон не может быть напечатан'}));
      return;
    }
    ticketNumber += 1;
    const ticket = ticketHtml(ticketNumber);
    const body = JSON.stringify({event: 'print', data: {ticketTemplate: {patternRu: ticket.html}}})
      .replace(/[\u0080-\uffff]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
    stompServer.send('/device/' + device + '/command', {}, body);
    publishEvent({kind: 'ticket', code: ticket.code});
    response.writeHead(200, {'Content-Type': 'application/json'});
    response.end(JSON.stringify({code: ticket.code}));
  } else if (request.method === 'POST' && queue && request.url.startsWith('/api/printer/')
             && Object.prototype.hasOwnProperty.call(printerStates, request.url.slice('/api/printer/'.length))) {
    const reasons = printerStates[request.url.slice('/api/printer/'.length)];
    execFile('lpadmin', ['-p', queue, '-o', 'printer-state-reasons=' + reasons], (error, stdout, stderr) => {
      response.writeHead(error ? 500 : 200, {'Content-Type': 'application/json; charset=utf-8'});
      response.end(JSON.stringify(error ? {error: String(stderr || error.message)} : {reasons}));
    });
  } else if (request.method === 'GET' && request.url === '/api/events') {
    response.writeHead(200, {'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache'});
    response.write(': connected\n\n');
    response.write('data: ' + JSON.stringify(agentEvent()) + '\n\n');
    // The agent reports a state when it changes: a page opened later still sees the current one.
    if (lastStatus) response.write('data: ' + JSON.stringify(lastStatus) + '\n\n');
    listeners.add(response);
    request.on('close', () => listeners.delete(response));
  } else {
    response.writeHead(404);
    response.end();
  }
});

const stompServer = new StompServer({server: httpServer, path: '/vorta-dev-service', heartbeat: [0, 0]});

stompServer.subscribe('/app/device/' + device, (body) => {
  const text = Buffer.isBuffer(body) ? body.toString('utf8') : String(body);
  let event;
  try {
    event = JSON.parse(text.replace(/\0/g, ''));
  } catch (e) {
    event = {raw: text};
  }
  lastStatus = {kind: 'status', event};
  publishEvent(lastStatus);
});
function agentEvent() {
  return {kind: 'agent', connected: agents.size > 0};
}
function agentsChanged(before) {
  if ((before > 0) !== (agents.size > 0)) publishEvent(agentEvent());
}
stompServer.on('subscribe', (sub) => {
  if (sub.topic !== commandTopic) return;
  const before = agents.size;
  if (!agents.has(sub.sessionId)) agents.set(sub.sessionId, new Set());
  agents.get(sub.sessionId).add(sub.id);
  agentsChanged(before);
});
stompServer.on('unsubscribe', (sub) => {
  const ids = agents.get(sub.sessionId);
  if (!ids || sub.topic !== commandTopic) return;
  const before = agents.size;
  ids.delete(sub.id);
  if (ids.size === 0) agents.delete(sub.sessionId);
  agentsChanged(before);
});
function sessionGone(sessionId) {
  const before = agents.size;
  agents.delete(sessionId);
  agentsChanged(before);
}
stompServer.on('disconnected', sessionGone);
// A link that just drops sends no DISCONNECT frame.
stompServer.socket.on('connection', (ws) => ws.on('close', () => sessionGone(ws.sessionId)));

httpServer.listen(port, host, () => {
  const address = httpServer.address();
  console.log('PORT ' + address.port);
  console.log('demo queue server on http://' + host + ':' + address.port + '/ for device ' + device);
});

for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => {
    httpServer.close();
    process.exit(0);
  });
}
