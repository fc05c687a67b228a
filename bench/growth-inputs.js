// The inputs of the growth table, written as HTML files that the agent's code (bench_ticket
// --growth) and headless Chromium (chromium-raster.js --growth) both read: running text of
// 1 KB to 1 MB, a table of 10 to 1000 rows, and the sample ticket made tall by stretching its
// logo (about 550 to 15 250 raster rows, below the agent's 2 m cut). growth.json lists them in
// table order; the sample's logo is copied beside them so relative names resolve for both.
//
//   node bench/growth-inputs.js --sample DIR --out DIR
'use strict';

const fs = require('fs');
const path = require('path');

const args = {};
for (let i = 2; i < process.argv.length; i += 2)
  args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
if (!args.sample || !args.out) {
  process.stderr.write('usage: node growth-inputs.js --sample DIR --out DIR\n');
  process.exit(2);
}
fs.mkdirSync(args.out, { recursive: true });
fs.copyFileSync(path.join(args.sample, 'logo.png'), path.join(args.out, 'logo.png'));

const head = '<html>\n<head><meta charset="utf-8"></head>\n<body>\n';
const tail = '</body>\n</html>\n';

// Paragraphs of a queue's notices up to the given size in UTF-8 bytes.
function text(bytes) {
  const paragraphs = [];
  let size = Buffer.byteLength(head + tail);
  for (let i = 1; ; ++i) {
    const p = `<p>Талон А-${String(i % 1000).padStart(3, '0')}: пройдите к окну ${1 + i % 12}, ` +
              `услуга «консультации», ожидание ${i % 40} мин. Ticket ${i}.</p>\n`;
    const length = Buffer.byteLength(p);
    if (size + length > bytes)
      break;
    paragraphs.push(p);
    size += length;
  }
  return head + paragraphs.join('') + tail;
}

function table(rows) {
  const lines = ['<table border="1" cellspacing="0" cellpadding="2" width="100%">\n',
                 '<tr><th>№</th><th>Услуга</th><th>Окно</th><th>Время</th></tr>\n'];
  for (let i = 1; i <= rows; ++i)
    lines.push(`<tr><td>${i}</td><td>Консультации ${i % 7}</td><td>${1 + i % 12}</td>` +
               `<td>${String(8 + i % 10).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}</td></tr>\n`);
  lines.push('</table>\n');
  return head + lines.join('') + tail;
}

function tall(logoHeight) {
  const sample = fs.readFileSync(path.join(args.sample, 'ticket.html'), 'utf8');
  const stretched = sample.replace('height="80"', `height="${logoHeight}"`);
  if (stretched === sample)
    throw new Error('the sample ticket has no logo of height 80 to stretch');
  return stretched;
}

const inputs = [
  ...[['1 KB', 1024], ['10 KB', 10240], ['100 KB', 102400], ['1 MB', 1048576]]
    .map(([label, bytes]) => ({ name: `text-${bytes}`, group: 'text', label: `HTML text ${label}`, html: text(bytes) })),
  ...[10, 100, 1000].map((rows) => ({ name: `table-${rows}`, group: 'table', label: `Table of ${rows} rows`, html: table(rows) })),
  ...[332, 1832, 7532, 15032].map((h) => ({ name: `tall-${h}`, group: 'tall', label: `Tall ticket, logo ${h} dots high`, html: tall(h) })),
];
for (const input of inputs)
  fs.writeFileSync(path.join(args.out, input.name + '.html'), input.html);
fs.writeFileSync(path.join(args.out, 'growth.json'), JSON.stringify(
  inputs.map(({ name, group, label, html }) => ({ name, group, label, bytes: Buffer.byteLength(html) })), null, 2) + '\n');
