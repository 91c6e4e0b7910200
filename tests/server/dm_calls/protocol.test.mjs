// DM calls over socket.io-client against the real server: who may ring whom, the signal relay
// between the two parties' sockets only, busy for a second call, and a socket the server itself
// closes (missed heartbeats): rebound by the user's new socket, or announced as gone.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, recordingSocket, nextEvent as next, ask } from '../../lib/server.mjs';

let server;
const login = {};
const ids = {};
const sockets = {};
const NAMES = ['ann', 'ben', 'cal', 'dee', 'eve', 'fox'];
let n = 0;
const callId = () => 'c' + (++n).toString(36) + Date.now().toString(36);

const settle = (s) => ask(s, 'ping-check', {});
async function clear() {
  const live = Object.values(sockets).filter((s) => s.connected);
  await Promise.all(live.map(settle));
  for (const s of Object.values(sockets)) s.events.length = 0;
}
async function nothing(s, name, from = []) {
  for (const sender of from) await settle(sender);
  await settle(s);
  assert.deepEqual(s.events.filter((e) => e.event === name), [], `${name} reached a socket it should not`);
}

async function befriend(a, b) {
  const sent = await ask(sockets[a], 'send-friend-request', { targetUserId: ids[b] });
  const done = await ask(sockets[b], 'friend-request-action', { requesterId: ids[a], action: 'accept' });
  assert.ok(sent.success && done.success, JSON.stringify([sent, done]));
}

const codes = {};
async function dm(a, b) {
  const key = [a, b].sort().join('-');
  if (!codes[key]) codes[key] = (await ask(sockets[a], 'start-dm', { targetUserId: ids[b] })).code;
  return codes[key];
}

const signal = (s, code, kind, extra = {}) => s.emit('dm-call-signal', { code, kind, ...extra });
const signalOf = (s, kind, where = () => true) => next(s, 'dm-call-signal', { where: (p) => p.kind === kind && where(p) });

// A call from `a` to `b` that `b`'s socket answered.
async function connectedCall(a, b) {
  const code = await dm(a, b);
  const id = callId();
  assert.equal((await ask(sockets[a], 'dm-call-invite', { code, callId: id })).ok, true);
  await signalOf(sockets[b], 'ring');
  signal(sockets[b], code, 'accept', { callId: id, toSocketId: sockets[a].id });
  await signalOf(sockets[a], 'accept');
  return { code, id };
}

before(async () => {
  // Quick heartbeats, so that the server notices a silent socket within a second.
  server = await new ChatServer({ args: ['--ping-interval', '200', '--ping-timeout', '300'] }).start();
  server.setSetting('dm_call_grace_ms', '600');
  for (const name of NAMES) server.addUser(name, name + '-password-1');
  for (const name of [...NAMES, 'admin']) {
    login[name] = await server.login(name, name === 'admin' ? server.password : name + '-password-1');
    ids[name] = Number(login[name].user.id);
    sockets[name] = await recordingSocket(server, login[name].token, name);
  }
  for (const [a, b] of [['ann', 'ben'], ['ann', 'dee'], ['ann', 'eve'], ['eve', 'fox'], ['admin', 'ann'], ['ben', 'fox']]) await befriend(a, b);
  assert.equal((await ask(sockets.dee, 'update-user-privacy-setting', { key: 'dm_calls_off', value: true })).success, true);
});

beforeEach(clear);

after(async () => {
  for (const s of Object.values(sockets)) s.close();
  await server.dispose();
});

test('a ring reaches every window of the partner with the caller named; the relay keeps to the two parties', async () => {
  const code = await dm('ann', 'ben');
  const id = callId();
  const second = await recordingSocket(server, login.ben.token, 'ben-second');
  assert.deepEqual(await ask(sockets.ann, 'dm-call-invite', { code, callId: id }), { ok: true, success: true });
  for (const s of [sockets.ben, second]) {
    const ring = await signalOf(s, 'ring');
    assert.deepEqual(ring, { channelCode: code, kind: 'ring', callId: id, fromSocketId: sockets.ann.id, fromUserId: ids.ann,
      fromUsername: 'ann', fromAvatar: '', fromSelf: false });
  }
  // Answered on one window: the caller hears it, and so does the callee's other window.
  signal(sockets.ben, code, 'accept', { callId: id, toSocketId: sockets.ann.id, sdp: 'ignored' });
  const accepted = await signalOf(sockets.ann, 'accept');
  assert.equal(accepted.fromSocketId, sockets.ben.id);
  assert.equal(accepted.toSocketId, sockets.ann.id);
  assert.equal('sdp' in accepted, false);
  const copy = await signalOf(second, 'accept');
  assert.equal(copy.fromSelf, true);
  assert.equal('toSocketId' in copy, false);

  // Offers, answers, candidates and media flags pass with only their own fields.
  signal(sockets.ann, code, 'offer', { callId: id, toSocketId: sockets.ben.id, sdp: 'v=0 offer', fromUserId: ids.cal });
  const offer = await signalOf(sockets.ben, 'offer');
  assert.equal(offer.sdp, 'v=0 offer');
  assert.equal(offer.fromUserId, ids.ann);
  signal(sockets.ben, code, 'ice', { callId: id, toSocketId: sockets.ann.id, candidate: { candidate: 'candidate:1 1 udp 1 127.0.0.1 5000 typ host', sdpMid: '0', sdpMLineIndex: 0, extra: 'x' } });
  assert.deepEqual((await signalOf(sockets.ann, 'ice')).candidate, { candidate: 'candidate:1 1 udp 1 127.0.0.1 5000 typ host', sdpMid: '0', sdpMLineIndex: 0 });
  signal(sockets.ben, code, 'media', { callId: id, mic: false, cam: true });
  const media = await signalOf(sockets.ann, 'media');
  assert.deepEqual([media.mic, media.cam], [false, true]);

  // Nobody else hears anything: not a third user, not a socket of a stranger named as target.
  signal(sockets.ann, code, 'offer', { callId: id, toSocketId: sockets.cal.id, sdp: 'v=0 stray' });
  signal(sockets.cal, code, 'hangup', { callId: id });
  // Malformed or stale signals are dropped.
  signal(sockets.ann, code, 'offer', { callId: id, sdp: 42 });
  signal(sockets.ann, code, 'nonsense', { callId: id });
  signal(sockets.ann, code, 'hangup', { callId: 'someothercall' });
  await nothing(sockets.cal, 'dm-call-signal', [sockets.ann, sockets.cal]);
  await nothing(sockets.ben, 'dm-call-signal', [sockets.ann, sockets.cal]);

  signal(sockets.ann, code, 'hangup', { callId: id, toSocketId: sockets.ben.id });
  assert.equal((await signalOf(sockets.ben, 'hangup')).callId, id);
  second.close();
});

test('invites that are refused, with the texts the caller shows', async () => {
  const admin = sockets.admin;
  const cases = [
    ['not a friend', 'cal', 'ann', null, 'ann only accepts video calls from friends'],
    ['no call id', 'ann', 'ben', { callId: '' }, 'Invalid request.'],
    ['a call id of another shape', 'ann', 'ben', { callId: 'A<b>' }, 'Invalid request.'],
    ['calls switched off by the partner', 'ann', 'dee', null, 'dee is not taking video calls right now'],
  ];
  for (const [what, from, to, payload, error] of cases) {
    const code = await dm(from, to);
    const answer = await ask(sockets[from], 'dm-call-invite', { code, callId: callId(), ...(payload || {}) });
    assert.deepEqual(answer, { ok: false, success: false, error }, what);
  }
  assert.deepEqual(await next(sockets.dee, 'dm-call-auto-declined'), { channelCode: await dm('ann', 'dee'), fromUsername: 'ann' });
  // A DM the caller is not a party of.
  assert.equal((await ask(sockets.cal, 'dm-call-invite', { code: await dm('ann', 'ben'), callId: callId() })).error, 'Conversation not found.');

  // The global switches stop everyone but administrators.
  server.setSetting('camera_global_enabled', 'false');
  try {
    assert.equal((await ask(sockets.ann, 'dm-call-invite', { code: await dm('ann', 'ben'), callId: callId() })).error,
      'Video calls are disabled by an administrator');
    const code = await dm('admin', 'ann');
    const id = callId();
    assert.equal((await ask(admin, 'dm-call-invite', { code, callId: id })).ok, true);
    await signalOf(sockets.ann, 'ring');
    signal(admin, code, 'cancel', { callId: id });
    await signalOf(sockets.ann, 'cancel');
  } finally {
    server.setSetting('camera_global_enabled', 'true');
  }
  // A block ends calling too.
  await ask(sockets.ben, 'block-user', { targetUserId: ids.ann });
  assert.equal((await ask(sockets.ann, 'dm-call-invite', { code: await dm('ann', 'ben'), callId: callId() })).error, 'You cannot call this user.');
  await ask(sockets.ben, 'unblock-user', { targetUserId: ids.ann });
  await nothing(sockets.ben, 'dm-call-signal');
  // The block ended the friendship; they make up for the tests that follow.
  await befriend('ann', 'ben');
});

test('a second call to somebody in a call hears busy; a caller in a call cannot start another', async () => {
  const { code, id } = await connectedCall('eve', 'fox');
  const other = await dm('ben', 'fox');
  const second = callId();
  assert.equal((await ask(sockets.ben, 'dm-call-invite', { code: other, callId: second })).ok, true);
  const busy = await signalOf(sockets.ben, 'busy');
  assert.equal(busy.callId, second);
  assert.equal(busy.fromUserId, ids.fox);
  assert.equal(busy.channelCode, other);
  await nothing(sockets.fox, 'dm-call-signal', [sockets.ben]);
  assert.equal((await ask(sockets.eve, 'dm-call-invite', { code: await dm('ann', 'eve'), callId: callId() })).error, 'You are already in a call');

  // Once the call ends, fox can be called again.
  signal(sockets.eve, code, 'hangup', { callId: id, toSocketId: sockets.fox.id });
  await signalOf(sockets.fox, 'hangup');
  const third = callId();
  assert.equal((await ask(sockets.ben, 'dm-call-invite', { code: other, callId: third })).ok, true);
  assert.equal((await signalOf(sockets.fox, 'ring')).callId, third);
  signal(sockets.fox, other, 'decline', { callId: third });
  await signalOf(sockets.ben, 'decline');
});

// The server stops hearing the socket: it misses its heartbeats and the server closes it.
async function silence(name) {
  const s = sockets[name];
  s.io.reconnection(false);
  const closed = new Promise((resolve) => s.once('disconnect', resolve));
  s.io.engine.transport.ws.pause();
  await closed;
  s.close();
}

test('a socket the server closed mid-call: the new socket rebinds, and the partner never hears gone', async () => {
  const { code, id } = await connectedCall('ann', 'ben');
  const lost = sockets.ben.id;
  await silence('ben');
  sockets.ben = await recordingSocket(server, login.ben.token, 'ben-back');
  signal(sockets.ben, code, 'rebind', { callId: id });
  const rebind = await signalOf(sockets.ann, 'rebind');
  assert.equal(rebind.fromSocketId, sockets.ben.id);
  assert.notEqual(rebind.fromSocketId, lost);
  // Well past the grace period: nothing is announced, and the call still relays.
  await new Promise((r) => setTimeout(r, 900));
  await nothing(sockets.ann, 'dm-call-gone');
  signal(sockets.ann, code, 'media', { callId: id, toSocketId: sockets.ben.id, mic: true, cam: true });
  await signalOf(sockets.ben, 'media');
  signal(sockets.ann, code, 'hangup', { callId: id, toSocketId: sockets.ben.id });
  await signalOf(sockets.ben, 'hangup');
});

test('a socket the server closed and nobody rebinds: the partner hears dm-call-gone after the grace period', async () => {
  const { code, id } = await connectedCall('ann', 'eve');
  const lost = sockets.eve.id;
  const closedAt = Date.now();
  await silence('eve');
  const gone = await next(sockets.ann, 'dm-call-gone', { ms: 5000 });
  assert.deepEqual(gone, { channelCode: code, fromSocketId: lost });
  assert.ok(Date.now() - closedAt >= 600, 'gone came before the grace period ended');
  // A late rebind still finds the call.
  sockets.eve = await recordingSocket(server, login.eve.token, 'eve-back');
  signal(sockets.eve, code, 'rebind', { callId: id });
  assert.equal((await signalOf(sockets.ann, 'rebind')).fromSocketId, sockets.eve.id);
  signal(sockets.eve, code, 'hangup', { callId: id });
  await signalOf(sockets.ann, 'hangup');
});
