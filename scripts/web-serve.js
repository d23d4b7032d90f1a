// Serves the built page on loopback: each file compressed once (gzip, kept beside it) and sent
// compressed to a browser that accepts it. Usage: node scripts/web-serve.js ROOT PORT [HOST]
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');
const zlib = require('zlib');

const root = path.resolve(process.argv[2] || '.');
const port = Number(process.argv[3] || 8350);
const host = process.argv[4] || '127.0.0.1';
const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm', '.data': 'application/octet-stream', '.png': 'image/png',
};

// The compressed copy is made when missing or older than the file.
function compressed(file, stat) {
  const gz = file + '.gz';
  try {
    if (fs.statSync(gz).mtimeMs >= stat.mtimeMs) return gz;
  } catch (e) { /* not made yet */ }
  fs.writeFileSync(gz + '.tmp', zlib.gzipSync(fs.readFileSync(file), { level: 9 }));
  fs.renameSync(gz + '.tmp', gz);
  return gz;
}

const server = http.createServer((req, res) => {
  let rel;
  try {
    rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  } catch (e) {
    res.writeHead(400).end();
    return;
  }
  if (rel.endsWith('/')) rel += 'index.html';
  const file = path.join(root, path.normalize(rel));
  // Nothing outside the page's folder, and no compressed copies asked for by name.
  if (!file.startsWith(root + path.sep) || file.endsWith('.gz') || (req.method !== 'GET' && req.method !== 'HEAD')) {
    res.writeHead(404).end();
    return;
  }
  let stat;
  try {
    stat = fs.statSync(file);
  } catch (e) {
    res.writeHead(404).end();
    return;
  }
  if (!stat.isFile()) {
    res.writeHead(404).end();
    return;
  }
  const headers = {
    'Content-Type': types[path.extname(file)] || 'application/octet-stream',
    'Cache-Control': 'no-cache',
    'Vary': 'Accept-Encoding',
    'X-Content-Type-Options': 'nosniff',
  };
  let body = file;
  if (/\bgzip\b/.test(req.headers['accept-encoding'] || '') && stat.size > 512) {
    body = compressed(file, stat);
    headers['Content-Encoding'] = 'gzip';
  }
  headers['Content-Length'] = fs.statSync(body).size;
  res.writeHead(200, headers);
  if (req.method === 'HEAD') return res.end();
  fs.createReadStream(body).pipe(res);
});
server.on('error', (e) => {
  console.error('web-serve: ' + e.message);
  process.exit(1);
});
server.listen(port, host, () => {
  console.log('web-serve: serving ' + root + ' on http://' + host + ':' + server.address().port + '/');
});
