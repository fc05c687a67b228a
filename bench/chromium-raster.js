// The common alternative for turning an HTML ticket into receipt printer raster: headless Chromium
// renders the ticket to a 576-pixel-wide PNG, which is then decoded and turned into 1-bit raster
// bytes (8 dots a byte, first dot in the most significant bit, dark dots set). Timed per ticket
// with the browser already running.
//
//   node bench/chromium-raster.js --ticket FILE.html --out FILE.json [--runs 50] [--warmup 5]
//                                 [--growth DIR --growth-runs 10]
// --growth: every input that bench/growth-inputs.js wrote into DIR, timed the same way, with the
// image cut at 16 000 rows as the agent cuts a ticket at 2 m (16 000 dots).
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const { createRequire } = require('module');
const { performance } = require('perf_hooks');

const root = path.resolve(__dirname, '..');
const { chromium } = createRequire(path.join(root, 'tests', 'package.json'))('playwright-core');

const args = {};
for (let i = 2; i < process.argv.length; i += 2)
  args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
if (!args.ticket || !args.out) {
  process.stderr.write('usage: node chromium-raster.js --ticket FILE.html --out FILE.json [--runs N] [--warmup N]\n');
  process.exit(2);
}
const runs = Number(args.runs || 50);
const warmup = Number(args.warmup || 5);
const growthRuns = Number(args['growth-runs'] || 10);
const width = 576;
const maxRows = 16000;

// PNG to an RGBA pixel buffer: 8-bit RGB or RGBA, not interlaced, as Chromium writes them.
function decodePng(png) {
  let offset = 8;
  let w = 0;
  let h = 0;
  let channels = 0;
  const idat = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString('latin1', offset + 4, offset + 8);
    const data = png.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      w = data.readUInt32BE(0);
      h = data.readUInt32BE(4);
      const depth = data[8];
      const colour = data[9];
      if (depth !== 8 || (colour !== 2 && colour !== 6) || data[12] !== 0)
        throw new Error(`unsupported PNG: depth ${depth}, colour type ${colour}`);
      channels = colour === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      idat.push(data);
    } else if (type === 'IEND') {
      break;
    }
    offset += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = w * channels;
  const pixels = Buffer.alloc(w * h * channels);
  for (let y = 0; y < h; ++y) {
    const filter = raw[y * (stride + 1)];
    const src = y * (stride + 1) + 1;
    const dst = y * stride;
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? pixels[dst + x - channels] : 0;
      const b = y > 0 ? pixels[dst - stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[dst - stride + x - channels] : 0;
      let v = raw[src + x];
      switch (filter) {
      case 0: break;
      case 1: v += a; break;
      case 2: v += b; break;
      case 3: v += (a + b) >> 1; break;
      case 4: {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
        break;
      }
      default: throw new Error('bad PNG filter ' + filter);
      }
      pixels[dst + x] = v & 0xff;
    }
  }
  return { width: w, height: h, channels, pixels };
}

function toRaster(image) {
  const rowBytes = Math.ceil(image.width / 8);
  const out = Buffer.alloc(rowBytes * image.height);
  const { pixels, channels } = image;
  for (let y = 0; y < image.height; ++y) {
    for (let x = 0; x < image.width; ++x) {
      const i = (y * image.width + x) * channels;
      const luma = (299 * pixels[i] + 587 * pixels[i + 1] + 114 * pixels[i + 2]) / 1000;
      if (luma < 128)
        out[y * rowBytes + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return out;
}

function quantile(sorted, q) {
  const pos = (sorted.length - 1) * q;
  const lo = Math.floor(pos);
  const hi = Math.ceil(pos);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - lo);
}

function summary(values) {
  const s = values.slice().sort((a, b) => a - b);
  return { n: s.length, median: quantile(s, 0.5), p25: quantile(s, 0.25), p75: quantile(s, 0.75),
           p99: quantile(s, 0.99), min: s[0], max: s[s.length - 1] };
}

// Loads the file in the running browser, screenshots it whole (cut at maxRows) and turns the
// PNG into raster bytes, warmup + runs times; the runs after the warm-up are timed.
async function timeTicket(page, file, runs, warmupRuns) {
  const url = 'file://' + path.resolve(file);
  const total = [];
  const render = [];
  let last = null;
  for (let i = 0; i < warmupRuns + runs; ++i) {
    const t0 = performance.now();
    await page.goto(url, { waitUntil: 'load' });
    const height = await page.evaluate(() => document.documentElement.scrollHeight);
    const png = await page.screenshot(height > maxRows
      ? { type: 'png', fullPage: true, clip: { x: 0, y: 0, width, height: maxRows } }
      : { type: 'png', fullPage: true });
    const t1 = performance.now();
    const image = decodePng(png);
    const raster = toRaster(image);
    const t2 = performance.now();
    if (i >= warmupRuns) {
      total.push(t2 - t0);
      render.push(t1 - t0);
    }
    last = { width: image.width, height: image.height, rasterBytes: raster.length,
             blackBytes: raster.filter((b) => b !== 0).length };
  }
  if (!last || last.width !== width || last.blackBytes === 0)
    throw new Error(`Chromium gave no usable image of ${file}: ` + JSON.stringify(last));
  return { total: summary(total), renderToPng: summary(render), image: last };
}

async function main() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'bench-chromium-'));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
    viewport: { width, height: 400 },
    deviceScaleFactor: 1,
  });
  try {
    const page = browser.pages()[0] || await browser.newPage();
    const result = await timeTicket(page, args.ticket, runs, warmup);
    result.browser = browser.browser() ? browser.browser().version() : 'chromium';
    process.stderr.write(`chromium: median ${result.total.median.toFixed(1)} ms per ticket ` +
                         `(${result.image.width} x ${result.image.height})\n`);
    if (args.growth) {
      result.growth = {};
      const inputs = JSON.parse(fs.readFileSync(path.join(args.growth, 'growth.json'), 'utf8'));
      for (const input of inputs) {
        // One untimed load first, except in a single-run trial.
        result.growth[input.name] = await timeTicket(page, path.join(args.growth, input.name + '.html'),
                                                     growthRuns, growthRuns > 1 ? 1 : 0);
      }
      process.stderr.write(`chromium: ${inputs.length} growth inputs, ${growthRuns} runs each\n`);
    }
    fs.writeFileSync(args.out, JSON.stringify(result, null, 2) + '\n');
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((err) => {
  process.stderr.write('chromium-raster: ' + (err && err.stack || err) + '\n');
  process.exit(1);
});
