// Shared pieces of the room browser tests: users on the real server, sockets of the
// published client, and waiting for one event.
import { io } from 'socket.io-client';
import { SERVER_BIN, dbOf, sql, addUser } from '../lib/harness.mjs';
export { dbOf, sql, addUser } from '../lib/harness.mjs';

export function connect(srv, token, tag) {
  const s = io(srv.url, { transports: ['websocket'], auth: { token, sessionId: 'tab-' + tag, isNative: true },
    reconnection: false, forceNew: true });
  return new Promise((resolve, reject) => {
    s.once('connect', () => resolve(s));
    s.once('connect_error', reject);
  });
}

export function nextEvent(s, name, { ms = 3000, where = () => true } = {}) {
  return new Promise((resolve, reject) => {
    const t = setTimeout(() => {
      s.off(name, on);
      reject(new Error('no ' + name));
    }, ms);
    const on = (p) => {
      if (!where(p)) return;
      clearTimeout(t);
      s.off(name, on);
      resolve(p);
    };
    s.on(name, on);
  });
}

// Collects every payload of an event from now on.
export function record(s, name) {
  const seen = [];
  s.on(name, (p) => seen.push(p));
  return seen;
}
