// A booted page with the client bundle, and a small socket.io server that records what the
// page's composer emits (acknowledged events answer from a table).
import { createServer } from 'node:http';
import { Server } from 'socket.io';
import { bootedPage, until } from '../lib/harness.mjs';

export async function recordingServer(acks = {}) {
  const http = createServer();
  const io = new Server(http, { cors: { origin: '*' } });
  const events = [];
  io.on('connection', (socket) => {
    socket.onAny((name, payload, ack) => {
      events.push({ name, payload });
      if (typeof ack === 'function') ack(acks[name] ? acks[name](payload) : { success: true });
    });
  });
  await new Promise((r) => http.listen(0, '127.0.0.1', r));
  return {
    url: 'http://127.0.0.1:' + http.address().port,
    events,
    named: (name) => events.filter((e) => e.name === name).map((e) => e.payload),
    clear: () => events.splice(0),
    async close() {
      io.close();
      await new Promise((r) => http.close(r));
    },
  };
}

// The page signed in as `user` as far as the messages module is concerned, its socket
// connected to the recording server.
export async function messagesPage({ user = { id: 7, username: 'Bob', displayName: 'Bob' }, acks } = {}) {
  const rec = await recordingServer(acks);
  const b = await bootedPage();
  await b.page.addScriptTag({ url: '/js/socket.io.min.js' });
  await b.page.evaluate(({ url, user }) => {
    const S = window.__zcCore.S;
    S.user = user;
    S.apiBase = location.origin;
    S.socket = window.io(url, { transports: ['websocket'] });
  }, { url: rec.url, user });
  await until(b.page, () => window.__zcCore.S.socket.connected);
  return {
    ...b, rec,
    async close() {
      await b.close();
      await rec.close();
    },
  };
}

export async function waitForEvents(rec, name, n = 1, timeout = 5000) {
  const end = Date.now() + timeout;
  while (rec.named(name).length < n) {
    if (Date.now() > end) throw new Error('no ' + name + ' event; got ' + JSON.stringify(rec.events));
    await new Promise((r) => setTimeout(r, 20));
  }
  return rec.named(name);
}
