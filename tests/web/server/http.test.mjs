// The client's one HTTP wrapper against the real chat server: the token it adds, the bodies it
// sends, and a refused token ending the window's session.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, haveServer, freePort } from '../lib/harness.mjs';

// The page's session store, as the wrapper and the state module read it.
const store = new Map();
globalThis.sessionStorage = {
  getItem: (k) => (store.has(k) ? store.get(k) : null),
  setItem: (k, v) => store.set(k, String(v)),
  removeItem: (k) => store.delete(k),
};

const { S } = await import('../../../web/client/state.js');
const { setHook } = await import('../../../web/client/hooks.js');
const { api, endServerSession } = await import('../../../web/client/http.js');

const skip = haveServer() ? false : 'zorvchat-server is not built';
let server;
const logouts = [];
setHook('logout', (how) => logouts.push(how));

before(async () => {
  if (skip) return;
  server = new ChatServer();
  await server.start();
  S.apiBase = server.url;
});
after(() => server?.dispose());

test('signed-in requests carry the token; JSON answers come back parsed', { skip }, async () => {
  const { token } = await server.login();
  store.set('lumet_token', token);
  const list = await api('/api/channels');
  assert.equal(list.ok, true);
  assert.ok(Array.isArray(list.body), 'the room list is a JSON list');

  const login = await api('/api/auth/login', { method: 'POST', auth: false, json: { username: 'admin', password: 'wrong' } });
  assert.equal(login.status, 401);
  assert.equal(typeof login.body.error, 'string');
  assert.deepEqual(logouts, [], 'a refused sign-in is not a refused session');
});

test('a token the server ended signs the window out once; other tokens do not', { skip }, async () => {
  logouts.length = 0;
  const { token: other } = await server.login();
  await endServerSession(other);
  // Ending a token that is not the window's own, and asking with it, leaves the window signed in.
  const stale = await api('/api/channels', { token: other });
  assert.equal(stale.status, 401);
  assert.deepEqual(logouts, []);

  const { token } = await server.login();
  store.set('lumet_token', token);
  await endServerSession(token);
  const refused = await api('/api/channels');
  assert.equal(refused.status, 401);
  assert.deepEqual(logouts, [{ forced: true, notice: null }]);
});

test('no answer at all is status 0 with an empty body', { skip }, async () => {
  const closed = 'http://127.0.0.1:' + (await freePort());
  assert.deepEqual(await api('/api/version', { base: closed, auth: false }), { ok: false, status: 0, body: {} });
});
