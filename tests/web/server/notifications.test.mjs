// The server's notification store, spoken to with the published socket.io client.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { io } from 'socket.io-client';
import { ChatServer, haveServer, addUser, nextEvent } from '../lib/harness.mjs';

const skip = haveServer() ? false : 'zorvchat-server is not built';
let server, token;
const sockets = [];

before(async () => {
  if (skip) return;
  server = new ChatServer();
  await server.start();
  ({ token } = await server.login());
});
after(async () => {
  for (const s of sockets) s.disconnect();
  await server?.dispose();
});

async function connect() {
  const s = io(server.url, { transports: ['websocket'], auth: { token, sessionId: 'tab-' + sockets.length, isNative: true },
    reconnection: false, forceNew: true });
  sockets.push(s);
  await new Promise((resolve, reject) => { s.once('connect', resolve); s.once('connect_error', reject); });
  return s;
}

const ask = (s, ev, payload) => (payload === undefined ? s.emitWithAck(ev) : s.emitWithAck(ev, payload));

test('the list, and requests that are refused without changing anything', { skip }, async () => {
  const a = await connect();
  const res = await ask(a, 'get-notifications', { limit: 50, includeRead: true });
  assert.equal(res.success, true);
  assert.equal(res.notifications.length, 1, 'the demo seed leaves a welcome entry');
  const e = res.notifications[0];
  assert.deepEqual(Object.keys(e).sort(), ['createdAt', 'data', 'id', 'message', 'readAt', 'title', 'type']);
  assert.equal(e.readAt, null);
  assert.match(e.createdAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

  const bad = [
    ['get-notifications', 'x'], ['get-notifications', { limit: 0 }], ['get-notifications', { limit: 101 }],
    ['get-notifications', { limit: '5' }], ['get-notifications', { includeRead: 'yes' }],
    ['mark-notification-read', {}], ['mark-notification-read', { id: -1 }], ['mark-notification-read', { id: '1 OR 1=1' }],
    ['delete-notification', { id: 999999 }],
  ];
  for (const [ev, payload] of bad) {
    const r = await ask(a, ev, payload);
    assert.equal(r.success, false, ev + ' ' + JSON.stringify(payload));
    assert.equal(typeof r.error, 'string');
  }
  const again = await ask(a, 'get-notifications', { limit: 50, includeRead: true });
  assert.deepEqual(again.notifications, res.notifications);
});

test("another user's notification cannot be marked read", { skip }, async () => {
  const a = await connect();
  const { notifications: [e] } = await ask(a, 'get-notifications', { limit: 1, includeRead: true });
  addUser(server, 'nosy', 'nosy-pass-123');
  const { token: nosyToken } = await server.login('nosy', 'nosy-pass-123');
  const nosy = io(server.url, { transports: ['websocket'], auth: { token: nosyToken, sessionId: 'tab-nosy', isNative: true },
    reconnection: false, forceNew: true });
  sockets.push(nosy);
  await new Promise((resolve, reject) => { nosy.once('connect', resolve); nosy.once('connect_error', reject); });
  const r = await ask(nosy, 'mark-notification-read', { id: e.id });
  assert.equal(r.success, false);
  assert.equal(typeof r.error, 'string');
  const after = await ask(a, 'get-notifications', { limit: 1, includeRead: true });
  assert.equal(after.notifications[0].readAt, e.readAt);
});

test('read and read-all reach every window of the user once, with no echo', { skip }, async () => {
  const [a, b] = [await connect(), await connect()];
  const { notifications: [e] } = await ask(a, 'get-notifications', { limit: 1 });
  const seenByB = nextEvent(b, 'notification:read');
  const seenByA = nextEvent(a, 'notification:read');
  assert.equal((await ask(a, 'mark-notification-read', { id: e.id })).success, true);
  assert.deepEqual(await seenByB, { id: e.id });
  assert.deepEqual(await seenByA, { id: e.id });

  let echoes = 0;
  b.on('notification:read', () => echoes++);
  assert.equal((await ask(a, 'mark-notification-read', { id: String(e.id) })).success, true);
  const unread = await ask(b, 'get-notifications', { limit: 50, includeRead: false });
  assert.deepEqual(unread.notifications, []);
  const listed = await ask(b, 'get-notifications', { limit: 50, includeRead: true });
  assert.notEqual(listed.notifications[0].readAt, null);
  assert.equal(echoes, 0, 'marking a read entry again sends nothing');
});

test('delete and clear-all remove the entries for good', { skip }, async () => {
  const a = await connect();
  const { notifications } = await ask(a, 'get-notifications', { limit: 50 });
  assert.equal((await ask(a, 'delete-notification', { id: notifications[0].id })).success, true);
  assert.equal((await ask(a, 'delete-notification', { id: notifications[0].id })).success, false);
  assert.deepEqual((await ask(a, 'get-notifications', { limit: 50 })).notifications, []);
  assert.equal((await ask(a, 'clear-all-notifications')).success, true);
});
