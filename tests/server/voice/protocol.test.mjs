// Room voice over socket.io-client against the real server: the relay's scope, the mic and its
// hand-off, hands in order, SNATCH, co-mic, the staff actions, a dropped socket resuming within
// the grace period, and leaving. Several users, each with the socket a room window would open.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, recordingSocket, nextEvent as next, ask, settle, clearEvents, noEvent, signInAll, enterRoom as enterSocketRoom } from '../../lib/server.mjs';

let server;
const tokens = {};
const ids = {};
const sockets = {};
let ROOM;
let OTHER;
const NAMES = ['kag', 'tan', 'ann', 'ben', 'cat', 'dan', 'eve', 'fay'];


const enterRoom = (s, code = ROOM) => enterSocketRoom(s, code);

async function enterVoice(name, code = ROOM) {
  const s = sockets[name];
  s.emit('voice-join', { code });
  return next(s, 'voice-existing-users', { where: (p) => p.code === code });
}

async function leaveVoice(name, code = ROOM) {
  sockets[name].emit('voice-leave', { code, keepHand: false, keepCamera: false });
  await settle(sockets[name]);
}

const inRoom = (p) => p && p.code === ROOM && p.channelCode === ROOM;

const clear = () => clearEvents(Object.values(sockets));
const nothing = noEvent;

before(async () => {
  server = await new ChatServer().start();
  const all = await signInAll(server, NAMES);
  Object.assign(tokens, all.tokens);
  Object.assign(ids, all.ids);
  Object.assign(sockets, all.sockets);
  ROOM = (await ask(sockets.admin, 'create-channel', { name: 'Voice Room' })).channel.code;
  OTHER = (await ask(sockets.admin, 'create-channel', { name: 'Other Room' })).channel.code;
  await enterRoom(sockets.admin);
  const staff = [['kag', true], ['tan', false]];
  for (const [name, isSenior] of staff) {
    const r = await ask(sockets.admin, 'room-set-enforcer', { userId: ids[name], channelCode: ROOM, isSenior, remove: false });
    assert.equal(r.success, true, JSON.stringify(r));
  }
  for (const name of NAMES) await enterRoom(sockets[name]);
});

beforeEach(async () => {
  // Everyone out of voice; a fresh stage for each test.
  for (const name of [...NAMES, 'admin']) if (sockets[name].connected) await leaveVoice(name);
  await clear();
});

after(async () => {
  for (const s of Object.values(sockets)) s.close();
  await server.dispose();
});

test('joining lists everyone in voice, tells the others and carries the room code', async () => {
  const first = await enterVoice('ann');
  assert.ok(inRoom(first));
  assert.deepEqual(first.users.map((u) => u.id), [ids.ann]);
  assert.equal(first.micOwnerId, null);
  assert.equal(first.voiceBitrate, 0);

  const second = await enterVoice('ben');
  assert.deepEqual(second.users.map((u) => u.id), [ids.ann, ids.ben]);
  assert.equal(second.users[1].username, 'ben');
  const joined = await next(sockets.ann, 'voice-user-joined');
  assert.ok(inRoom(joined));
  assert.equal(joined.user.id, ids.ben);
  // The roster reaches every open window of the room, in voice or not, with growing stamps.
  const rosters = [];
  for (let i = 0; i < 2; i++) rosters.push(await next(sockets.cat, 'voice-users-update'));
  assert.ok(rosters.every(inRoom));
  assert.ok(rosters[1].timestamp > rosters[0].timestamp);
  assert.deepEqual(rosters[1].users.map((u) => u.id), [ids.ann, ids.ben]);
  await nothing(sockets.cat, 'voice-user-joined');

  // A window that has not opened the room yet may still ask for its roster.
  const fresh = await recordingSocket(server, tokens.dan, 'dan-fresh');
  fresh.emit('request-voice-users', { code: ROOM });
  const asked = await next(fresh, 'voice-users-update');
  assert.deepEqual(asked.users.map((u) => u.id), [ids.ann, ids.ben]);
  assert.ok(asked.timestamp > rosters[1].timestamp);
  fresh.close();
});

test("a user's own mute reaches the room's roster, only from the user's voice socket", async () => {
  await enterVoice('ann');
  await enterVoice('ben');
  await clear();
  const mutedOf = (roster) => Object.fromEntries(roster.users.map((u) => [u.id, u.isMuted]));
  // A user id in the payload names nobody: the mute is the sender's.
  sockets.ann.emit('voice-mute', { code: ROOM, muted: true, userId: ids.ben });
  const roster = await next(sockets.cat, 'voice-users-update');
  assert.ok(inRoom(roster));
  assert.deepEqual(mutedOf(roster), { [ids.ann]: true, [ids.ben]: false });
  // The same state again, another socket of a user in voice, or a user not in voice: no change.
  await clear();
  sockets.ann.emit('voice-mute', { code: ROOM, muted: true });
  const other = await recordingSocket(server, tokens.ben, 'ben-second');
  other.emit('voice-mute', { code: ROOM, muted: true });
  sockets.dan.emit('voice-mute', { code: ROOM, muted: true });
  await nothing(sockets.cat, 'voice-users-update', [sockets.ann, other, sockets.dan]);
  other.close();
  sockets.ann.emit('voice-mute', { code: ROOM, muted: false });
  assert.deepEqual(mutedOf(await next(sockets.cat, 'voice-users-update')), { [ids.ann]: false, [ids.ben]: false });
});

test('signalling passes only between two sockets in the voice of the same room', async () => {
  await enterVoice('ann');
  await enterVoice('ben');
  // eve is in the other room's voice only.
  await enterRoom(sockets.eve, OTHER);
  await enterVoice('eve', OTHER);
  await clear();

  const offer = { type: 'offer', sdp: 'v=0\r\no=- 42 2 IN IP4 127.0.0.1\r\n' };
  // A claimed sender id is ignored: identity comes from the socket.
  sockets.ann.emit('voice-offer', { code: ROOM, targetUserId: ids.ben, offer, from: { id: ids.cat }, userId: ids.cat });
  const got = await next(sockets.ben, 'voice-offer');
  assert.ok(inRoom(got));
  assert.equal(got.from.id, ids.ann);
  assert.deepEqual(got.offer, offer);
  // Only the description itself is passed on.
  sockets.ann.emit('voice-offer', { code: ROOM, targetUserId: ids.ben, offer: { ...offer, note: 'x'.repeat(1000) } });
  assert.deepEqual((await next(sockets.ben, 'voice-offer')).offer, offer);

  const candidate = { candidate: 'candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host', sdpMid: '0', sdpMLineIndex: 0 };
  sockets.ben.emit('voice-ice-candidate', { code: ROOM, targetUserId: ids.ann, candidate });
  assert.deepEqual((await next(sockets.ann, 'voice-ice-candidate')).candidate, candidate);
  sockets.ben.emit('voice-answer', { code: ROOM, targetUserId: ids.ann, answer: { type: 'answer', sdp: 'v=0' } });
  assert.equal((await next(sockets.ann, 'voice-answer')).from.id, ids.ben);

  // cat has the room open but is not in voice: she can neither send nor receive.
  sockets.cat.emit('voice-offer', { code: ROOM, targetUserId: ids.ben, offer });
  sockets.ann.emit('voice-offer', { code: ROOM, targetUserId: ids.cat, offer });
  // eve is in another room's voice: naming either room gets her nowhere.
  sockets.eve.emit('voice-offer', { code: ROOM, targetUserId: ids.ben, offer });
  sockets.eve.emit('voice-offer', { code: OTHER, targetUserId: ids.ben, offer });
  sockets.ann.emit('voice-ice-candidate', { code: OTHER, targetUserId: ids.eve, candidate });
  // A second socket of a user in voice is not that user's voice socket.
  const annTwo = await recordingSocket(server, tokens.ann, 'ann-2');
  annTwo.emit('voice-offer', { code: ROOM, targetUserId: ids.ben, offer });
  sockets.ann.emit('voice-offer', { code: ROOM, targetUserId: ids.ben, offer: 'not a description' });
  await nothing(sockets.ben, 'voice-offer', [sockets.cat, sockets.eve, sockets.ann, annTwo]);
  await nothing(sockets.cat, 'voice-offer');
  await nothing(sockets.eve, 'voice-ice-candidate');
  annTwo.close();
  await leaveVoice('eve', OTHER);
  // Nothing of a session description or a candidate reaches the server's log.
  assert.ok(server.stderr.length > 0, 'the server logs');
  assert.ok(!/o=- 42|typ host|sdp/i.test(server.stderr), 'signalling is never logged');
});

test('the mic goes to the first claim, the others are refused, and a release hands it to the first hand', async () => {
  for (const name of ['ann', 'ben', 'cat', 'dan']) await enterVoice(name);
  await clear();
  assert.deepEqual(await ask(sockets.ann, 'mic-claim-ownership', { code: ROOM }), { ok: true, success: true, micOwnerId: ids.ann });
  const refused = await ask(sockets.ben, 'mic-claim-ownership', { code: ROOM });
  assert.equal(refused.ok, false);
  assert.equal(refused.error, 'Mic is already in use');
  for (const name of ['ben', 'cat', 'dan']) {
    const change = await next(sockets[name], 'mic-owner-change');
    assert.ok(inRoom(change));
    assert.equal(change.micOwnerId, ids.ann);
  }
  assert.equal((await next(sockets.eve, 'mic-owner-update')).micOwnerId, ids.ann);
  // Without an acknowledgement the refusal comes as the text the client watches for.
  sockets.ben.emit('mic-claim-ownership', { code: ROOM });
  assert.equal(await next(sockets.ben, 'error-msg'), 'Mic is already in use');

  // Hands queue in order of raising; each queue update is newer than the one before.
  assert.equal((await ask(sockets.cat, 'raise-hand', { code: ROOM })).ok, true);
  assert.equal((await ask(sockets.ben, 'raise-hand', { code: ROOM })).ok, true);
  assert.equal((await next(sockets.dan, 'hand-raised')).userId, ids.cat);
  const q1 = await next(sockets.eve, 'raised-hands-update');
  const q2 = await next(sockets.eve, 'raised-hands-update');
  assert.ok(inRoom(q2));
  assert.ok(q2.timestamp > q1.timestamp);
  assert.deepEqual(q2.queue.map((h) => h.userId), [ids.cat, ids.ben]);
  assert.equal(q2.queue[0].username, 'cat');
  assert.equal((await ask(sockets.ann, 'raise-hand', { code: ROOM })).error, 'You already hold the mic.');

  sockets.ann.emit('mic-release-ownership', { code: ROOM });
  const handed = await next(sockets.cat, 'mic-owner-changed');
  assert.ok(inRoom(handed));
  assert.equal(handed.newOwner, ids.cat);
  assert.equal((await next(sockets.ann, 'mic-owner-changed')).newOwner, ids.cat);
  assert.equal((await next(sockets.dan, 'hand-lowered')).userId, ids.cat);
  const after = await next(sockets.eve, 'raised-hands-update');
  assert.deepEqual(after.queue.map((h) => h.userId), [ids.ben]);
  assert.ok(after.timestamp > q2.timestamp);

  // The new owner lets go and the next hand takes over; its own lowering empties the queue.
  sockets.cat.emit('mic-release-ownership', { code: ROOM });
  assert.equal((await next(sockets.ben, 'mic-owner-changed', { where: (p) => p.newOwner === ids.ben })).newOwner, ids.ben);
  sockets.ben.emit('mic-release-ownership', { code: ROOM });
  assert.ok(inRoom(await next(sockets.ann, 'mic-ownership-released')));
  assert.equal((await next(sockets.eve, 'mic-owner-update', { where: (p) => p.micOwnerId === null })).micOwnerId, null);
});

test('SNATCH takes the mic the moment it is free, before any hand', async () => {
  for (const name of ['ann', 'ben', 'cat']) await enterVoice(name);
  await ask(sockets.ann, 'mic-claim-ownership', { code: ROOM });
  await ask(sockets.ben, 'raise-hand', { code: ROOM });
  await clear();
  assert.equal((await ask(sockets.cat, 'jump_activate', { channelCode: ROOM })).ok, true);
  const armed = await next(sockets.ann, 'jump-state-updated');
  assert.ok(inRoom(armed));
  assert.deepEqual(armed.jumpUsers, [ids.cat]);
  assert.equal((await ask(sockets.ann, 'jump_activate', { channelCode: ROOM })).error, 'You already hold the mic.');
  assert.equal((await ask(sockets.ben, 'jump_release_mic', { channelCode: ROOM })).error, 'You do not hold the mic.');

  assert.equal((await ask(sockets.ann, 'jump_release_mic', { channelCode: ROOM })).ok, true);
  assert.equal((await next(sockets.cat, 'mic-owner-changed')).newOwner, ids.cat);
  assert.deepEqual((await next(sockets.ben, 'jump-state-updated', { where: (p) => p.jumpUsers.length === 0 })).jumpUsers, []);
  // Disarming needs no mic; it is answered ok.
  assert.equal((await ask(sockets.ben, 'jump_deactivate', { channelCode: ROOM })).ok, true);
});

test('co-mic: the owner invites, the guest accepts or declines, and leaves the mic', async () => {
  for (const name of ['ann', 'ben', 'cat']) await enterVoice(name);
  await ask(sockets.ann, 'mic-claim-ownership', { code: ROOM });
  await clear();
  assert.equal((await ask(sockets.ben, 'co-mic-invite', { code: ROOM, targetUserId: ids.cat })).error, 'Only the mic owner can do that.');
  assert.equal((await ask(sockets.ann, 'co-mic-invite', { code: ROOM, targetUserId: ids.eve })).error, 'That user is not in voice.');
  assert.equal((await ask(sockets.ann, 'co-mic-respond', { code: ROOM, accept: true })).error, 'No pending invitation.');

  assert.equal((await ask(sockets.ann, 'co-mic-invite', { code: ROOM, targetUserId: ids.ben })).ok, true);
  const invite = await next(sockets.ben, 'co-mic-invite');
  assert.ok(inRoom(invite));
  assert.equal(invite.ownerId, ids.ann);
  assert.equal(invite.ownerName, 'ann');
  assert.equal(invite.expiresIn, 60000);
  const accepted = await ask(sockets.ben, 'co-mic-respond', { code: ROOM, accept: true });
  assert.deepEqual(accepted.userIds, [ids.ben]);
  const update = await next(sockets.cat, 'co-mic-update');
  assert.ok(inRoom(update));
  assert.deepEqual(update, { code: ROOM, channelCode: ROOM, ownerId: ids.ann, userIds: [ids.ben] });
  // The guest may now tell the room it speaks.
  sockets.ben.emit('pod-speaking', { code: ROOM, speaking: true });
  assert.deepEqual(await next(sockets.eve, 'pod-speaking-update'), { code: ROOM, channelCode: ROOM, userId: ids.ben, speaking: true });
  sockets.cat.emit('pod-speaking', { code: ROOM, speaking: true });
  await nothing(sockets.eve, 'pod-speaking-update', [sockets.cat]);

  await ask(sockets.ann, 'co-mic-invite', { code: ROOM, targetUserId: ids.cat });
  await next(sockets.cat, 'co-mic-invite');
  assert.equal((await ask(sockets.cat, 'co-mic-respond', { code: ROOM, accept: false })).ok, true);
  const declined = await next(sockets.ann, 'co-mic-declined');
  assert.ok(inRoom(declined));
  assert.equal(declined.username, 'cat');

  sockets.ben.emit('co-mic-leave', { code: ROOM });
  assert.deepEqual((await next(sockets.ann, 'co-mic-update', { where: (p) => p.userIds.length === 0 })).userIds, []);
});

test('staff take users off the mic, lower hands and refresh voice; members are refused', async () => {
  for (const name of ['ann', 'ben', 'cat', 'dan']) await enterVoice(name);
  await ask(sockets.ann, 'mic-claim-ownership', { code: ROOM });
  await ask(sockets.ann, 'co-mic-invite', { code: ROOM, targetUserId: ids.ben });
  await ask(sockets.ben, 'co-mic-respond', { code: ROOM, accept: true });
  await ask(sockets.dan, 'raise-hand', { code: ROOM });
  await clear();

  // [actor, event, payload, expected error or null]
  const cases = [
    ['cat', 'mic-force-remove', { code: ROOM, targetUserId: ids.ann }, "Only the room's staff can do that."],
    ['tan', 'mic-force-remove', { code: ROOM, targetUserId: ids.ann }, "Only the room's staff can do that."],
    ['kag', 'mic-force-remove', { code: ROOM, targetUserId: ids.admin }, 'You cannot act on staff of your own rank or higher.'],
    ['kag', 'mic-force-remove', { code: ROOM, targetUserId: ids.cat }, 'That user is not on the mic.'],
    ['cat', 'room-refresh-user-voice', { channelCode: ROOM, userId: ids.dan }, "Only the room's staff can do that."],
    ['tan', 'room-refresh-user-voice', { channelCode: ROOM, userId: ids.dan }, "Only the room's staff can do that."],
    ['kag', 'room-refresh-user-voice', { channelCode: ROOM, userId: ids.eve }, 'That user is not in voice.'],
    ['ann', 'set-voice-bitrate', { code: ROOM, bitrate: 64 }, "Only the room's staff can do that."],
    ['kag', 'set-voice-bitrate', { code: ROOM, bitrate: 9999 }, 'Invalid request.'],
  ];
  for (const [actor, event, payload, error] of cases) {
    const answer = await ask(sockets[actor], event, payload);
    assert.deepEqual([answer.ok, answer.error], [false, error], `${actor} ${event}`);
  }
  sockets.cat.emit('unraise-hand', { code: ROOM, userId: ids.dan });
  assert.equal(await next(sockets.cat, 'error-msg'), "Only the room's staff can do that.");

  sockets.tan.emit('unraise-hand', { code: ROOM, userId: ids.dan });
  assert.equal((await next(sockets.dan, 'hand-lowered')).userId, ids.dan);
  assert.deepEqual((await next(sockets.eve, 'raised-hands-update', { where: (p) => p.queue.length === 0 })).queue, []);

  assert.equal((await ask(sockets.kag, 'room-refresh-user-voice', { channelCode: ROOM, userId: ids.dan })).ok, true);
  const refresh = await next(sockets.dan, 'voice-refresh-requested');
  assert.ok(inRoom(refresh));
  assert.equal(refresh.byName, 'kag');

  assert.equal((await ask(sockets.kag, 'mic-force-remove', { code: ROOM, targetUserId: ids.ben })).ok, true);
  assert.deepEqual(await next(sockets.ben, 'mic-removed'), { code: ROOM, channelCode: ROOM, byName: 'kag' });
  assert.deepEqual((await next(sockets.ann, 'co-mic-update')).userIds, []);
  assert.equal((await ask(sockets.kag, 'mic-force-remove', { code: ROOM, targetUserId: ids.ann })).ok, true);
  await next(sockets.ann, 'mic-removed');
  assert.ok(inRoom(await next(sockets.cat, 'mic-ownership-released')));

  assert.deepEqual(await ask(sockets.kag, 'set-voice-bitrate', { code: ROOM, bitrate: 64 }), { ok: true, success: true, bitrate: 64 });
  assert.deepEqual(await next(sockets.cat, 'voice-bitrate-updated'), { code: ROOM, channelCode: ROOM, bitrate: 64 });
  await leaveVoice('cat');
  assert.equal((await enterVoice('cat')).voiceBitrate, 64);
  await ask(sockets.kag, 'set-voice-bitrate', { code: ROOM, bitrate: 0 });
});

test('a dropped socket keeps its place and its mic, and a new socket of the user resumes it', async () => {
  for (const name of ['ann', 'ben']) await enterVoice(name);
  await ask(sockets.ann, 'mic-claim-ownership', { code: ROOM });
  await clear();
  // The transport dies and this client never comes back on it.
  const dropped = sockets.ann;
  dropped.io.reconnection(false);
  dropped.io.engine.close();
  sockets.ann = await recordingSocket(server, tokens.ann, 'ann-resumed');
  // The others still see her in voice and holding the mic.
  sockets.ben.emit('request-voice-users', { code: ROOM });
  const roster = await next(sockets.ben, 'voice-users-update');
  assert.deepEqual(roster.users.map((u) => u.id), [ids.ann, ids.ben]);
  assert.equal(roster.micOwnerId, ids.ann);
  await nothing(sockets.ben, 'voice-user-left');

  const resumed = await ask(sockets.ann, 'voice-resume', { code: ROOM });
  assert.equal(resumed.ok, true);
  assert.equal(resumed.micOwnerId, ids.ann);
  assert.deepEqual(resumed.users.map((u) => u.id), [ids.ann, ids.ben]);
  assert.equal(resumed.voiceBitrate, 0);
  // Signalling now reaches the new socket.
  sockets.ben.emit('voice-offer', { code: ROOM, targetUserId: ids.ann, offer: { type: 'offer', sdp: 'v=0' } });
  assert.equal((await next(sockets.ann, 'voice-offer')).from.id, ids.ben);
  await enterRoom(sockets.ann);

  // Somebody with no session cannot resume one.
  assert.deepEqual(await ask(sockets.cat, 'voice-resume', { code: ROOM }), { ok: false, success: false, error: 'not in voice' });
});

test('leaving voice, closing the room and being kicked end the session; a leaving owner frees the mic', async () => {
  for (const name of ['ann', 'ben', 'cat', 'fay']) await enterVoice(name);
  await ask(sockets.ann, 'mic-claim-ownership', { code: ROOM });
  await clear();
  await leaveVoice('ann');
  const left = await next(sockets.ben, 'voice-user-left');
  assert.ok(inRoom(left));
  assert.equal(left.user.id, ids.ann);
  await next(sockets.ben, 'mic-ownership-released');
  assert.equal((await ask(sockets.ann, 'mic-claim-ownership', { code: ROOM })).error, 'not in voice');

  await ask(sockets.ben, 'leave-room-modal', { code: ROOM });
  assert.equal((await next(sockets.cat, 'voice-user-left', { where: (p) => p.user.id === ids.ben })).user.id, ids.ben);
  await enterRoom(sockets.ben);

  // fay is kicked (and kept out for a while): her voice ends with her windows' presence.
  const kick = await ask(sockets.kag, 'room-kick-user', { userId: ids.fay, channelCode: ROOM, reason: 'test' });
  assert.equal(kick.success, true, JSON.stringify(kick));
  assert.equal((await next(sockets.cat, 'voice-user-left', { where: (p) => p.user.id === ids.fay })).user.id, ids.fay);
  sockets.cat.emit('request-voice-users', { code: ROOM });
  assert.deepEqual((await next(sockets.cat, 'voice-users-update', { where: (p) => p.users.length === 1 })).users.map((u) => u.id), [ids.cat]);
});

test('refused joins and requests that need a session', async () => {
  const cases = [
    [{ code: 'no-such-room' }, 'Room not found.'],
    [{}, 'Invalid request.'],
  ];
  for (const [payload, error] of cases) {
    sockets.dan.emit('voice-join', payload);
    assert.equal(await next(sockets.dan, 'error-msg'), error);
  }
  for (const [event, payload] of [['mic-claim-ownership', { code: ROOM }], ['raise-hand', { code: ROOM }], ['jump_activate', { channelCode: ROOM }], ['co-mic-invite', { code: ROOM, targetUserId: ids.ann }]]) {
    assert.equal((await ask(sockets.dan, event, payload)).error, 'not in voice', event);
  }
  // A voice-restricted user listens but may not take the mic or raise a hand.
  await ask(sockets.kag, 'room-set-user-restriction', { userId: ids.dan, channelCode: ROOM, type: 'voice', disabled: true });
  await enterVoice('dan');
  assert.equal((await ask(sockets.dan, 'mic-claim-ownership', { code: ROOM })).error, 'Your voice is restricted in this room.');
  assert.equal((await ask(sockets.dan, 'raise-hand', { code: ROOM })).error, 'Your voice is restricted in this room.');
  await ask(sockets.kag, 'room-set-user-restriction', { userId: ids.dan, channelCode: ROOM, type: 'voice', disabled: false });
  assert.equal((await ask(sockets.dan, 'raise-hand', { code: ROOM })).ok, true);
  await ask(sockets.dan, 'lower-hand', { code: ROOM });
});

test("a voice restriction takes the owner off the mic, and disabling a user ends their voice", async () => {
  for (const name of ['ann', 'ben', 'cat']) await enterVoice(name);
  await ask(sockets.ann, 'mic-claim-ownership', { code: ROOM });
  await ask(sockets.ben, 'raise-hand', { code: ROOM });
  await clear();
  const restrict = (name, disabled) => ask(sockets.kag, 'room-set-user-restriction', { userId: ids[name], channelCode: ROOM, type: 'voice', disabled });
  assert.equal((await restrict('ann', true)).success, true);
  assert.equal((await next(sockets.cat, 'mic-owner-changed')).newOwner, ids.ben);
  assert.equal((await restrict('ann', false)).success, true);

  const disable = await ask(sockets.kag, 'room-disable-user', { userId: ids.ben, channelCode: ROOM, reason: 'test' });
  assert.equal(disable.success, true, JSON.stringify(disable));
  assert.equal((await next(sockets.cat, 'voice-user-left', { where: (p) => p.user.id === ids.ben })).user.id, ids.ben);
  assert.ok(inRoom(await next(sockets.cat, 'mic-ownership-released')));
  sockets.ben.emit('voice-join', { code: ROOM });
  assert.equal(await next(sockets.ben, 'error-msg', { where: (t) => /disabled/.test(t) }), 'You have been disabled in this room.');
  await ask(sockets.kag, 'room-disable-user', { userId: ids.ben, channelCode: ROOM, remove: true });
});

test('/api/ice-servers: no public STUN by default, TURN credentials when configured, the secret never sent', async () => {
  const get = (token) => fetch(server.url + '/api/ice-servers', { headers: token ? { Authorization: 'Bearer ' + token } : {} });
  assert.equal((await get(null)).status, 401);
  assert.deepEqual(await (await get(tokens.ann)).json(), { iceServers: [] });

  const secret = 'turn-secret-for-tests';
  await ask(sockets.admin, 'ping-check', {});
  server.setSetting('turn_urls', 'turn:127.0.0.1:3478?transport=udp');
  server.setSetting('secret_turn_shared_secret', secret);
  server.setSetting('turn_credential_ttl_s', '600');
  const { iceServers } = await (await get(tokens.ann)).json();
  assert.equal(iceServers.length, 1);
  const [expiry, userId] = iceServers[0].username.split(':').map(Number);
  assert.equal(userId, ids.ann);
  const now = Date.now() / 1000;
  assert.ok(expiry > now + 590 && expiry < now + 610, String(expiry - now));
  const { createHmac } = await import('node:crypto');
  assert.equal(iceServers[0].credential, createHmac('sha1', secret).update(iceServers[0].username).digest('base64'));
  assert.deepEqual(iceServers[0].urls, ['turn:127.0.0.1:3478?transport=udp']);

  const settings = await ask(sockets.ann, 'get-server-settings', {});
  assert.ok(!JSON.stringify(settings).includes(secret));
  assert.ok(!server.stderr.includes(secret) && !server.stderr.includes(iceServers[0].credential), 'no TURN secret or credential in the log');
});
