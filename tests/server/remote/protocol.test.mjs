// The remote-control broker over socket.io-client against the real server: the switch, who may
// ask whom, the one socket that gets the consent card, the answer, the session's signalling
// scope and its ends. The rate limit is in tests/server/node/event-budgets.test.mjs.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, recordingSocket, nextEvent as next, ask, clearEvents, noEvent, signInAll, enterRoom as enterSocketRoom } from '../../lib/server.mjs';

let server;
const tokens = {};
const ids = {};
const sockets = {};
let ROOM;
let OTHER;
const NAMES = ['ctl', 'tgt', 'eve', 'far'];


const enterRoom = (s, code = ROOM) => enterSocketRoom(s, code);

const clear = () => clearEvents(Object.values(sockets));
const nothing = noEvent;

const request = (from, target, code = ROOM) => ask(sockets[from], 'remote-control-request', { code, targetUserId: ids[target] });

// ctl asks tgt and tgt answers; resolves with the controller's answer event and the target's ack.
async function askAndAnswer(accepted) {
  const sent = await request('ctl', 'tgt');
  assert.equal(sent.ok, true, JSON.stringify(sent));
  const card = await next(sockets.tgt, 'remote-control-request');
  const ack = await ask(sockets.tgt, 'remote-control-response', { requestId: card.requestId, accepted });
  const response = await next(sockets.ctl, 'remote-control-response');
  return { card, ack, response };
}

before(async () => {
  server = await new ChatServer().start();
  // Refused requests count too: these tests ask more often than a user would.
  server.setSetting('rate_limit_remote_control', '1000/60');
  const all = await signInAll(server, NAMES);
  Object.assign(tokens, all.tokens);
  Object.assign(ids, all.ids);
  Object.assign(sockets, all.sockets);
  ROOM = (await ask(sockets.admin, 'create-channel', { name: 'Remote Room' })).channel.code;
  OTHER = (await ask(sockets.admin, 'create-channel', { name: 'Elsewhere' })).channel.code;
  for (const name of ['ctl', 'tgt', 'eve']) await enterRoom(sockets[name]);
  await enterRoom(sockets.far, OTHER);
});

beforeEach(() => server.setSetting('remote_control_enabled', 'true'));

after(async () => {
  for (const s of Object.values(sockets)) s.close();
  await server.dispose();
});

test('the switch, the room and the target decide whether a request goes out', async () => {
  server.setSetting('remote_control_enabled', 'false');
  assert.deepEqual(await request('ctl', 'tgt'), { ok: false, success: false, error: 'Remote control is turned off on this server' });
  server.setSetting('remote_control_enabled', 'true');
  const cases = [
    [{ code: ROOM, targetUserId: ids.ctl }, 'You cannot control your own screen'],
    [{ code: ROOM, targetUserId: ids.far }, 'They are not in this room'],
    [{ code: OTHER, targetUserId: ids.far }, 'You are not in this room'],
    [{ code: 'no-such-room', targetUserId: ids.tgt }, 'Room not found'],
    [{ code: ROOM }, 'Invalid request'],
    [{ code: '<b>', targetUserId: ids.tgt }, 'Invalid request'],
  ];
  for (const [payload, error] of cases) {
    const r = await ask(sockets.ctl, 'remote-control-request', payload);
    assert.deepEqual(r, { ok: false, success: false, error }, JSON.stringify(payload));
  }
  await nothing(sockets.tgt, 'remote-control-request');
  await nothing(sockets.far, 'remote-control-request');
});

test('the request reaches only the target window that is in the room, once at a time', async () => {
  // The target's main window is signed in too, but not in the room.
  const main = await recordingSocket(server, tokens.tgt, 'tgt-main');
  await clear();
  const sent = await request('ctl', 'tgt');
  assert.equal(sent.ok, true);
  const card = await next(sockets.tgt, 'remote-control-request');
  assert.deepEqual(Object.keys(card).sort(), ['code', 'from', 'requestId', 'ttlMs']);
  assert.deepEqual(card.from, { id: ids.ctl, username: 'ctl' });
  assert.equal(card.code, ROOM);
  assert.equal(card.ttlMs, 30000);
  await nothing(main, 'remote-control-request');
  // A second request while one is open goes nowhere.
  assert.equal((await request('ctl', 'eve')).error, 'A remote control request is already pending');
  await nothing(sockets.eve, 'remote-control-request');

  // Only the socket that got the card answers it: the main window, a bystander with the id, and
  // an unknown id change nothing.
  main.emit('remote-control-response', { requestId: card.requestId, accepted: true });
  sockets.eve.emit('remote-control-response', { requestId: card.requestId, accepted: true });
  assert.equal((await ask(sockets.tgt, 'remote-control-response', { requestId: 'nope', accepted: true })).ok, false);
  assert.equal((await ask(sockets.tgt, 'remote-control-response', { requestId: card.requestId, accepted: 'yes' })).ok, false);
  await nothing(sockets.ctl, 'remote-control-response', [main, sockets.eve]);
  main.close();

  const ack = await ask(sockets.tgt, 'remote-control-response', { requestId: card.requestId, accepted: false });
  assert.equal(ack.ok, true);
  assert.deepEqual(await next(sockets.ctl, 'remote-control-response'),
    { sessionId: null, from: { id: ids.tgt, username: 'tgt' }, accepted: false, timedOut: false });
  // Answered once: a second answer is refused and the controller may ask again.
  assert.equal((await ask(sockets.tgt, 'remote-control-response', { requestId: card.requestId, accepted: true })).ok, false);
  await nothing(sockets.ctl, 'remote-control-response');
  const again = await askAndAnswer(false);
  assert.equal(again.response.accepted, false);
});

test('an accepted session carries signalling between its two sockets only', async () => {
  await clear();
  const { ack, response } = await askAndAnswer(true);
  assert.equal(response.accepted, true);
  assert.equal(response.timedOut, false);
  assert.deepEqual(response.from, { id: ids.tgt, username: 'tgt' });
  const sessionId = response.sessionId;
  assert.ok(sessionId);
  assert.equal(ack.sessionId, sessionId, "the target's acknowledgement names the session");
  // A second session for the same controller is refused while this one lasts.
  assert.equal((await request('ctl', 'eve')).error, 'A remote control session is already open');

  const offer = { type: 'offer', sdp: 'v=0 offer', extra: 'dropped' };
  sockets.ctl.emit('remote-offer', { sessionId, offer });
  assert.deepEqual(await next(sockets.tgt, 'remote-offer'),
    { sessionId, offer: { type: 'offer', sdp: 'v=0 offer' }, from: { id: ids.ctl, username: 'ctl' } });
  sockets.tgt.emit('remote-answer', { sessionId, answer: { type: 'answer', sdp: 'v=0 answer' } });
  assert.deepEqual(await next(sockets.ctl, 'remote-answer'), { sessionId, answer: { type: 'answer', sdp: 'v=0 answer' } });
  const candidate = { candidate: 'candidate:1 1 udp 1 127.0.0.1 5000 typ host', sdpMid: '0', sdpMLineIndex: 0 };
  sockets.ctl.emit('remote-ice-candidate', { sessionId, candidate });
  assert.deepEqual((await next(sockets.tgt, 'remote-ice-candidate')).candidate, candidate);
  sockets.tgt.emit('remote-ice-candidate', { sessionId, candidate });
  assert.deepEqual((await next(sockets.ctl, 'remote-ice-candidate')).candidate, candidate);

  // Dropped: an offer from the target (only the controller offers), an answer from the
  // controller, anything from a bystander or another window of a party, a malformed or huge
  // description.
  const tgtMain = await recordingSocket(server, tokens.tgt, 'tgt-main-2');
  sockets.tgt.emit('remote-offer', { sessionId, offer });
  sockets.ctl.emit('remote-answer', { sessionId, answer: { type: 'answer', sdp: 'x' } });
  sockets.eve.emit('remote-offer', { sessionId, offer });
  sockets.eve.emit('remote-ice-candidate', { sessionId, candidate });
  tgtMain.emit('remote-answer', { sessionId, answer: { type: 'answer', sdp: 'x' } });
  sockets.ctl.emit('remote-offer', { sessionId, offer: { type: 'offer' } });
  sockets.ctl.emit('remote-offer', { sessionId, offer: { type: 'offer', sdp: 'x'.repeat(70000) } });
  sockets.ctl.emit('remote-ice-candidate', { sessionId, candidate: { candidate: 5 } });
  for (const [s, name] of [[sockets.tgt, 'remote-offer'], [sockets.ctl, 'remote-answer'], [sockets.tgt, 'remote-ice-candidate']])
    await nothing(s, name, [sockets.ctl, sockets.tgt, sockets.eve, tgtMain]);
  await nothing(tgtMain, 'remote-offer');
  tgtMain.close();

  // The end reaches the other side once; the session's signalling stops with it.
  sockets.tgt.emit('remote-control-end', { sessionId });
  assert.deepEqual(await next(sockets.ctl, 'remote-control-end'), { sessionId });
  sockets.ctl.emit('remote-offer', { sessionId, offer });
  sockets.ctl.emit('remote-control-end', { sessionId });
  await nothing(sockets.tgt, 'remote-offer', [sockets.ctl]);
  await nothing(sockets.tgt, 'remote-control-end');
});

test('a session or request ends when a window leaves the room or its socket goes', async () => {
  // The target closes its room window: the controller hears the end.
  await clear();
  let { response } = await askAndAnswer(true);
  await ask(sockets.tgt, 'leave-room-modal', { code: ROOM });
  assert.deepEqual(await next(sockets.ctl, 'remote-control-end'), { sessionId: response.sessionId });
  await enterRoom(sockets.tgt);

  // The controller's socket drops: the target hears the end.
  const ctl2 = await recordingSocket(server, tokens.ctl, 'ctl-2');
  await enterRoom(ctl2);
  await clear();
  assert.equal((await ask(ctl2, 'remote-control-request', { code: ROOM, targetUserId: ids.tgt })).ok, true);
  const card = await next(sockets.tgt, 'remote-control-request');
  const ack = await ask(sockets.tgt, 'remote-control-response', { requestId: card.requestId, accepted: true });
  ctl2.close();
  assert.deepEqual(await next(sockets.tgt, 'remote-control-end'), { sessionId: ack.sessionId });

  // The target's window goes while the card is open: the controller hears no one answered, and
  // may ask again.
  const tgt2 = await recordingSocket(server, tokens.tgt, 'tgt-2');
  await ask(sockets.tgt, 'leave-room-modal', { code: ROOM });
  await enterRoom(tgt2);
  await clear();
  assert.equal((await request('ctl', 'tgt')).ok, true);
  await next(tgt2, 'remote-control-request');
  tgt2.close();
  response = await next(sockets.ctl, 'remote-control-response');
  assert.deepEqual(response, { sessionId: null, from: { id: ids.tgt, username: 'tgt' }, accepted: false, timedOut: true });
  await enterRoom(sockets.tgt);
  assert.equal((await askAndAnswer(false)).response.accepted, false);
});

test('acceptance needs the switch still on', async () => {
  await clear();
  assert.equal((await request('ctl', 'tgt')).ok, true);
  const card = await next(sockets.tgt, 'remote-control-request');
  server.setSetting('remote_control_enabled', 'false');
  const ack = await ask(sockets.tgt, 'remote-control-response', { requestId: card.requestId, accepted: true });
  assert.equal(ack.ok, false);
  const response = await next(sockets.ctl, 'remote-control-response');
  assert.equal(response.accepted, false);
  assert.equal(response.sessionId, null);
});
