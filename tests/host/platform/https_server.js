// Loopback HTTPS (and plain HTTP) server for the download tests.
// Usage: node https_server.js CERT KEY ROOT  — prints "HTTPS_PORT HTTP_PORT" once listening.
// Serves the files of ROOT. Query knobs shape the answer:
//   type=T      Content-Type T ("none" sends none)     status=N   answer status N
//   chunked=1   no Content-Length                        stall=1    send 16 bytes, then nothing
//   endless=1   stream without end                       length=N   announce N bytes
//   redirect=U  302 to U
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const path = require('path');

const [cert, key, root] = process.argv.slice(2);
const sockets = new Set();

function handle(req, res) {
  const url = new URL(req.url, 'https://127.0.0.1');
  const q = url.searchParams;
  if (q.get('redirect')) {
    res.writeHead(302, { Location: q.get('redirect') });
    return res.end('moved');
  }
  const status = Number(q.get('status') || 200);
  const headers = {};
  if (q.get('type') !== 'none') headers['Content-Type'] = q.get('type') || 'application/octet-stream';
  if (q.get('endless')) {
    res.writeHead(status, headers);
    const chunk = Buffer.alloc(64 * 1024, 0x61);
    const pump = () => { while (res.write(chunk)) {} };
    res.on('drain', pump);
    return pump();
  }
  if (q.get('stall')) {
    res.writeHead(status, headers);
    return res.write(Buffer.alloc(16, 0x62));
  }
  const file = path.join(root, path.normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, ''));
  let body;
  try {
    body = fs.readFileSync(fs.statSync(file).isDirectory() ? path.join(file, 'index.bin') : file);
  } catch { body = null; }
  if (!body) {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    return res.end('not found');
  }
  if (q.get('length')) headers['Content-Length'] = q.get('length');
  else if (!q.get('chunked')) headers['Content-Length'] = body.length;
  res.writeHead(status, headers);
  if (q.get('chunked')) {
    const mid = Math.floor(body.length / 2);
    res.write(body.subarray(0, mid));
    return setImmediate(() => res.end(body.subarray(mid)));
  }
  res.end(body);
}

const secure = https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) }, handle);
const plain = http.createServer(handle);
for (const s of [secure, plain]) s.on('connection', (c) => { sockets.add(c); c.on('close', () => sockets.delete(c)); });
secure.listen(0, '127.0.0.1', () => {
  plain.listen(0, '127.0.0.1', () => {
    process.stdout.write(`${secure.address().port} ${plain.address().port}\n`);
  });
});
// Ends with the test: its standard input closes when the test process goes.
process.stdin.on('end', () => { for (const c of sockets) c.destroy(); process.exit(0); });
process.stdin.resume();
