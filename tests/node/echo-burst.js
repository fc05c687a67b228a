// A front-end client of the agent's echo endpoint that reads all the time: sends a burst of
// messages at once and counts the echoes that come back.
//
//   node echo-burst.js --url ws://127.0.0.1:N/ --count 10 --size 1000000 [--binary]
//
// Events on stdout: {"event":"open"}, then {"event":"done","echoes":n,"bytes":b,"intact":bool}
// once every echo came back, or {"event":"closed","code":c,"echoes":n} if the endpoint closed
// the connection first. Exits when stdin closes.
'use strict';

const WebSocket = require('ws');
const { emit, commands, parseArgs } = require('./lines');

const args = parseArgs(process.argv.slice(2));
const count = Number(args.count);
const size = Number(args.size);
const binary = !!args.binary;

const ws = new WebSocket(args.url, { perMessageDeflate: false, maxPayload: 64 * 1024 * 1024 });
let echoes = 0;
let bytes = 0;
let intact = true;
let finished = false;

function payload(i) {
  // Each message carries its number, so echoes out of order or mixed up are seen.
  const text = ('#' + i + '#').padEnd(size, String.fromCharCode(97 + (i % 26)));
  return binary ? Buffer.from(text, 'latin1') : text;
}

ws.on('open', () => {
  emit({ event: 'open' });
  for (let i = 0; i < count; i++)
    ws.send(payload(i), { binary });
});
ws.on('message', (data, isBinary) => {
  const expected = payload(echoes);
  const got = isBinary ? data : data.toString('utf8');
  if (isBinary !== binary || Buffer.compare(Buffer.from(got), Buffer.from(expected)) !== 0)
    intact = false;
  echoes++;
  bytes += data.length;
  if (echoes === count && !finished) {
    finished = true;
    emit({ event: 'done', echoes, bytes, intact });
  }
});
ws.on('close', (code) => {
  if (!finished)
    emit({ event: 'closed', code, echoes });
});
ws.on('error', (err) => emit({ event: 'socketError', message: String(err && err.message || err) }));

commands(() => {}, () => process.exit(0));
