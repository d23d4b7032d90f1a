// The page's download size and its time to the first drawn frame in headless Chromium, on
// loopback and on a throttled 20 Mbit/s, 40 ms link. Usage: node bench/web/run.js [PAGE_DIR] [RUNS]
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { Browser } = require('../../tests/web/browser');

const repo = path.resolve(__dirname, '../..');
const pageDir = process.argv[2] || path.join(repo, 'build-web/page');
const runs = Number(process.argv[3] || 5);

function sizes() {
  const rows = [];
  for (const f of ['qorvane-web.wasm', 'qorvane-web.js', 'qorvane-data.data', 'qorvane-data.js', 'index.html']) {
    const raw = fs.readFileSync(path.join(pageDir, f));
    rows.push({ file: f, raw: raw.length, gzip: zlib.gzipSync(raw, { level: 9 }).length });
  }
  return rows;
}

function serve() {
  const proc = spawn(process.execPath, [path.join(repo, 'scripts/web-serve.js'), pageDir, '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve) => proc.stdout.on('data', (d) => {
    const m = /on (http:\/\/\S+)/.exec(String(d));
    if (m) resolve({ proc, url: m[1] });
  }));
}

// Milliseconds from the navigation to the first drawn frame, with an empty cache each time.
async function firstFrame(browser, url, throttle) {
  const page = await browser.newPage({ isolated: true });
  await page.send('Network.enable');
  await page.send('Network.setCacheDisabled', { cacheDisabled: true });
  if (throttle) {
    await page.send('Network.emulateNetworkConditions', {
      offline: false, latency: 40, downloadThroughput: 20e6 / 8, uploadThroughput: 20e6 / 8,
    });
  }
  await page.goto(url);
  await page.waitForGame(120000);
  const ms = await page.eval('Module.qvFirstFrame');
  await page.close();
  return ms;
}

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

(async () => {
  const rows = sizes();
  const mib = (n) => (n / 1048576).toFixed(2) + ' MiB';
  console.log('file                 raw         gzip');
  for (const r of rows) console.log(`${r.file.padEnd(20)} ${mib(r.raw).padEnd(11)} ${mib(r.gzip)}`);
  const total = rows.reduce((s, r) => s + r.gzip, 0);
  console.log(`download, compressed: ${mib(total)} (${(total / 1e6).toFixed(2)} MB; goal 4 MB)`);
  const server = await serve();
  const browser = await Browser.launch();
  for (const [name, throttle] of [['loopback', false], ['20 Mbit/s, 40 ms', true]]) {
    const times = [];
    for (let i = 0; i < runs; i++) times.push(await firstFrame(browser, server.url, throttle));
    console.log(`first frame, ${name}: median ${median(times).toFixed(0)} ms over ${runs} runs ` +
      `(${times.map((t) => t.toFixed(0)).join(', ')})`);
  }
  await browser.close();
  server.proc.kill();
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
