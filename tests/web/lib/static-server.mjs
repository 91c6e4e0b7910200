// A loopback server for browser tests: serves dist/ and, when given an upstream, passes
// /api/ and /socket.io/ (WebSocket upgrades included) to the real chat server, so that the
// page and the server share one origin just as they do behind the desktop shell.
import http from 'node:http';
import net from 'node:net';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.png': 'image/png', '.woff2': 'font/woff2', '.ttf': 'font/ttf', '.otf': 'font/otf', '.json': 'application/json',
};

function isProxied(url) {
  return url.startsWith('/api/') || url.startsWith('/socket.io/');
}

export async function startStaticServer({ root, upstream = null, log = [] } = {}) {
  const sockets = new Set();
  const server = http.createServer(async (req, res) => {
    log.push(req.method + ' ' + req.url);
    if (upstream && isProxied(req.url)) return proxy(req, res, upstream());
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = normalize(join(root, path === '/' ? '/index.html' : path));
    if (!file.startsWith(root)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
      res.end(body);
    } catch {
      res.writeHead(404).end('not found');
    }
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  server.on('upgrade', (req, client, head) => {
    const up = upstream && upstream();
    if (!up || !isProxied(req.url)) {
      client.destroy();
      return;
    }
    const target = net.connect(up.port, up.host, () => {
      let raw = req.method + ' ' + req.url + ' HTTP/1.1\r\n';
      for (let i = 0; i < req.rawHeaders.length; i += 2) raw += req.rawHeaders[i] + ': ' + req.rawHeaders[i + 1] + '\r\n';
      target.write(raw + '\r\n');
      if (head && head.length) target.write(head);
      target.pipe(client);
      client.pipe(target);
    });
    sockets.add(target);
    target.on('close', () => { sockets.delete(target); client.destroy(); });
    target.on('error', () => client.destroy());
    client.on('error', () => target.destroy());
    client.on('close', () => target.destroy());
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return {
    port,
    origin: 'http://127.0.0.1:' + port,
    log,
    // Cuts every proxied WebSocket, as a server restart would.
    dropUpgrades() {
      for (const s of sockets) if (s.remotePort && s.remotePort === (upstream && upstream()?.port)) s.destroy();
    },
    close() {
      for (const s of sockets) s.destroy();
      return new Promise((r) => server.close(r));
    },
  };
}

function proxy(req, res, up) {
  if (!up) {
    res.writeHead(502).end();
    return;
  }
  const p = http.request({ host: up.host, port: up.port, method: req.method, path: req.url, headers: req.headers }, (r) => {
    res.writeHead(r.statusCode, r.headers);
    r.pipe(res);
  });
  p.on('error', () => {
    if (!res.headersSent) res.writeHead(502);
    res.end();
  });
  req.pipe(p);
}
