// Cameras and screen shares over socket.io-client against the real server: who may announce a
// camera or a screen (voice, switches, restrictions, the screen entitlement), what the others
// learn and when, the stream-window signalling that passes only between a pop-out and the
// sharer it asked, and the viewer lists, which lose a window when its socket closes.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, recordingSocket, nextEvent as next, ask } from '../../lib/server.mjs';

let server;
let ROOM;
let PRIVATE;
const tokens = {};
const ids = {};
const S = {};
const NAMES = ['ann', 'ben', 'cat', 'vip', 'rich', 'painter', 'artist', 'out'];
const pw = (n) => n + '-password-1';

const settle = (s) => ask(s, 'ping-check', {});
async function clear() {
  const live = Object.values(S).filter((s) => s.connected);
  await Promise.all(live.map(settle));
  for (const s of Object.values(S)) s.events.length = 0;
}
async function nothing(s, name, from = []) {
  for (const sender of from) await settle(sender);
  await settle(s);
  assert.deepEqual(s.events.filter((e) => e.event === name), [], `${name} reached a socket it should not`);
}
async function enterRoom(s, code = ROOM) {
  await ask(s, 'join-channel', { code });
  assert.equal((await ask(s, 'request-online-users', { code })).success, true);
}
async function enterVoice(name) {
  S[name].emit('voice-join', { code: ROOM });
  return next(S[name], 'voice-existing-users', { where: (p) => p.code === ROOM });
}
const leaveVoice = async (name, keepCamera = false) => {
  S[name].emit('voice-leave', { code: ROOM, keepHand: false, keepCamera });
  await settle(S[name]);
};
const scoped = (p) => p && p.code === ROOM && p.channelCode === ROOM;

// A second window of a user (a stream pop-out): its own socket, not in voice.
async function popout(name) {
  const s = await recordingSocket(server, tokens[name], name + '-popout');
  S[name + '-popout-' + Object.keys(S).length] = s;
  return s;
}

before(async () => {
  server = await new ChatServer().start();
  for (const n of NAMES) ids[n] = server.addUser(n, pw(n));
  for (const n of [...NAMES, 'admin']) {
    const { token, user } = await server.login(n, n === 'admin' ? server.password : pw(n));
    tokens[n] = token;
    ids[n] = Number(user.id);
    S[n] = await recordingSocket(server, token, n);
  }
  ROOM = (await ask(S.admin, 'create-channel', { name: 'Camera Hall' })).channel.code;
  PRIVATE = (await ask(S.admin, 'create-channel', { name: 'Back Room', isPrivate: true })).channel.code;
  const roles = Object.fromEntries((await ask(S.admin, 'get-roles', {})).roles.map((r) => [r.name, r.id]));
  assert.equal((await ask(S.admin, 'assign-role', { userId: ids.vip, roleId: roles.VIP, channelId: null })).success, true);
  // A plan with the screen perk, paid from the wallet like any purchase.
  // Name colour plans: "spectrum" includes the Premium user tier and its perks, "palette" none.
  const plans = [['rich', 'premium', 'user'], ['artist', 'spectrum', 'namecolor'], ['painter', 'palette', 'namecolor']];
  for (const [name, tier, subType] of plans) {
    const credit = await fetch(server.url + '/api/admin/wallet/adjust', {
      method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + tokens.admin },
      body: JSON.stringify({ userId: ids[name], coins: 100 }),
    });
    assert.equal(credit.status, 200);
    const bought = await ask(S[name], 'wallet-buy-subscription', { tier, subType, months: 1, requestId: 'buy-' + name });
    assert.equal(bought.success, true, JSON.stringify(bought));
  }
  for (const n of [...NAMES.filter((x) => x !== 'out'), 'admin']) await enterRoom(S[n]);
});

beforeEach(async () => {
  for (const n of [...NAMES, 'admin']) if (S[n].connected) await leaveVoice(n);
  server.setSetting('camera_global_enabled', 'true');
  server.setSetting('screen_share_global_enabled', 'true');
  await clear();
});

after(async () => {
  for (const s of Object.values(S)) s.close();
  await server.dispose();
});

test('a camera is announced only from the sender\'s voice window, under its own id', async () => {
  const refused = await ask(S.ann, 'webcam-started', { code: ROOM });
  assert.deepEqual([refused.success, refused.error], [false, 'not in voice']);
  await enterVoice('ann');
  // Another window of the same user is not the voice window either.
  const other = await popout('ann');
  assert.equal((await ask(other, 'webcam-started', { code: ROOM })).error, 'not in voice');
  await nothing(S.cat, 'webcam-started', [S.ann]);

  assert.equal((await ask(S.ann, 'webcam-started', { code: ROOM, userId: ids.ben })).success, true);
  const seen = await next(S.cat, 'webcam-started');
  assert.ok(scoped(seen));
  assert.equal(seen.userId, ids.ann);

  // A joiner learns who shows a camera; the camera's owner adds it to the joiner's connection.
  await enterVoice('ben');
  const active = await next(S.ben, 'active-webcam-users');
  assert.ok(scoped(active));
  assert.deepEqual(active.users, [{ id: ids.ann }]);
  const reneg = await next(S.ann, 'renegotiate-webcam');
  assert.ok(scoped(reneg));
  assert.equal(reneg.targetUserId, ids.ben);
  const sharers = await next(S.ben, 'active-screen-sharers');
  assert.deepEqual(sharers.sharers, []);

  S.ann.emit('webcam-stopped', { code: ROOM });
  assert.equal((await next(S.cat, 'webcam-stopped')).userId, ids.ann);
  other.close();
});

test('leaving voice withdraws the camera, unless the leave keeps it for a re-join', async () => {
  await enterVoice('ann');
  await ask(S.ann, 'webcam-started', { code: ROOM });
  await clear();
  await leaveVoice('ann', true);
  await nothing(S.cat, 'webcam-stopped', [S.ann]);
  await enterVoice('ann');
  assert.deepEqual((await next(S.ann, 'active-webcam-users')).users, [{ id: ids.ann }]);
  // The re-joined camera is offered to new viewers again.
  await enterVoice('ben');
  assert.equal((await next(S.ann, 'renegotiate-webcam')).targetUserId, ids.ben);

  await leaveVoice('ann');
  assert.equal((await next(S.cat, 'webcam-stopped')).userId, ids.ann);
  await enterVoice('cat');
  assert.deepEqual((await next(S.cat, 'active-webcam-users')).users, []);

  // Another window of the user joining voice takes the session, without the camera.
  await enterVoice('ann');
  await ask(S.ann, 'webcam-started', { code: ROOM });
  const other = await popout('ann');
  other.emit('voice-join', { code: ROOM });
  assert.equal((await next(S.cat, 'webcam-stopped')).userId, ids.ann);
  assert.deepEqual((await next(other, 'active-webcam-users')).users, []);
  other.close();
});

test('the camera switches: the server setting, the room switch and a camera restriction', async () => {
  await enterVoice('ann');
  const cases = [
    [() => server.setSetting('camera_global_enabled', 'false'), 'Cameras are turned off.', () => server.setSetting('camera_global_enabled', 'true')],
    [() => ask(S.admin, 'room-save-settings', { channelCode: ROOM, cameras_enabled: 0 }), 'Cameras are turned off in this room.',
      () => ask(S.admin, 'room-save-settings', { channelCode: ROOM, cameras_enabled: 1 })],
  ];
  for (const [set, text, reset] of cases) {
    await set();
    const answer = await ask(S.ann, 'webcam-started', { code: ROOM });
    assert.deepEqual([answer.success, answer.error], [false, text]);
    await reset();
  }
  await nothing(S.cat, 'webcam-started', [S.ann]);

  // Restricting a live camera takes it off the air; a new start is refused.
  assert.equal((await ask(S.ann, 'webcam-started', { code: ROOM })).success, true);
  await clear();
  const r = await ask(S.admin, 'room-set-user-restriction', { userId: ids.ann, channelCode: ROOM, type: 'camera', disabled: true });
  assert.equal(r.success, true, JSON.stringify(r));
  assert.equal((await next(S.cat, 'webcam-stopped')).userId, ids.ann);
  assert.equal((await ask(S.ann, 'webcam-started', { code: ROOM })).error, 'Your camera is disabled in this room.');
  await ask(S.admin, 'room-set-user-restriction', { userId: ids.ann, channelCode: ROOM, type: 'camera', disabled: false });
});

test('a screen share needs the entitlement, and the server switch holds for everyone', async () => {
  const table = [['ann', false], ['painter', false], ['vip', true], ['rich', true], ['artist', true], ['admin', true]];
  for (const [name, allowed] of table) {
    await enterVoice(name);
    const answer = await ask(S[name], 'screen-share-started', { code: ROOM, hasAudio: true, userId: ids.ben });
    assert.equal(answer.success, allowed, name + ': ' + JSON.stringify(answer));
    if (!allowed) {
      assert.equal(answer.error, 'Screen sharing is not part of your plan.');
      await nothing(S.cat, 'screen-share-started', [S[name]]);
      continue;
    }
    const seen = await next(S.cat, 'screen-share-started');
    assert.ok(scoped(seen));
    assert.deepEqual([seen.userId, seen.username, seen.hasAudio], [ids[name], name, true]);
    S[name].emit('screen-share-stopped', { code: ROOM });
    assert.equal((await next(S.cat, 'screen-share-stopped')).userId, ids[name]);
  }
  server.setSetting('screen_share_global_enabled', 'false');
  assert.equal((await ask(S.admin, 'screen-share-started', { code: ROOM })).error, 'Screen sharing is turned off.');
  await ask(S.admin, 'room-save-settings', { channelCode: ROOM, streams_enabled: 0 });
  server.setSetting('screen_share_global_enabled', 'true');
  assert.equal((await ask(S.admin, 'screen-share-started', { code: ROOM })).error, 'Screen sharing is turned off in this room.');
  await ask(S.admin, 'room-save-settings', { channelCode: ROOM, streams_enabled: 1 });

  // Leaving voice ends the share; a joiner is told of a live one.
  await ask(S.vip, 'screen-share-started', { code: ROOM, hasAudio: false });
  await enterVoice('ben');
  assert.deepEqual((await next(S.ben, 'active-screen-sharers')).sharers, [{ id: ids.vip, username: 'vip', hasAudio: false }]);
  assert.equal((await next(S.vip, 'renegotiate-screen')).targetUserId, ids.ben);
  await leaveVoice('vip');
  assert.equal((await next(S.cat, 'screen-share-stopped')).userId, ids.vip);
});

test('stream-window signalling passes only between a pop-out and the sharer it asked', async () => {
  await enterVoice('ann');
  await ask(S.ann, 'webcam-started', { code: ROOM });
  const ben = await popout('ben');
  const cat = await popout('cat');
  await clear();

  // Nothing live of that kind, or an unknown kind: the pop-out hears the stream is not there.
  ben.emit('stream-window-request', { code: ROOM, targetUserId: ids.ann, kind: 'screen' });
  assert.ok(scoped(await next(ben, 'stream-window-unavailable')));
  ben.emit('stream-window-request', { code: ROOM, targetUserId: ids.ann, kind: 'mic' });
  await nothing(S.ann, 'stream-window-request', [ben]);

  ben.emit('stream-window-request', { code: ROOM, targetUserId: ids.ann, kind: 'cam' });
  const asked = await next(S.ann, 'stream-window-request');
  assert.ok(scoped(asked));
  assert.deepEqual([asked.fromSocketId, asked.kind], [ben.id, 'cam']);

  const offer = { type: 'offer', sdp: 'v=0\r\n', extra: 'dropped' };
  S.ann.emit('stream-window-offer', { code: ROOM, toSocketId: ben.id, offer });
  const got = await next(ben, 'stream-window-offer');
  assert.deepEqual([got.fromSocketId, got.offer], [S.ann.id, { type: 'offer', sdp: 'v=0\r\n' }]);
  // No pair, no passage: the sharer to a window that never asked, a third window to either side,
  // and an offer from the viewer's side.
  S.ann.emit('stream-window-offer', { code: ROOM, toSocketId: cat.id, offer });
  cat.emit('stream-window-ice', { code: ROOM, toSocketId: S.ann.id, candidate: { candidate: 'candidate:1' } });
  cat.emit('stream-window-offer', { code: ROOM, toSocketId: ben.id, offer });
  ben.emit('stream-window-offer', { code: ROOM, toSocketId: S.ann.id, offer });
  await nothing(cat, 'stream-window-offer', [S.ann]);
  await nothing(S.ann, 'stream-window-ice', [cat]);
  await nothing(ben, 'stream-window-offer', [cat]);
  await nothing(S.ann, 'stream-window-offer', [ben]);

  ben.emit('stream-window-answer', { code: ROOM, toSocketId: S.ann.id, answer: { type: 'answer', sdp: 'v=0\r\n' } });
  assert.equal((await next(S.ann, 'stream-window-answer')).fromSocketId, ben.id);
  ben.emit('stream-window-ice', { code: ROOM, toSocketId: S.ann.id, candidate: { candidate: 'candidate:2', sdpMid: '0' } });
  assert.deepEqual((await next(S.ann, 'stream-window-ice')).candidate, { candidate: 'candidate:2', sdpMid: '0' });
  S.ann.emit('stream-window-closed', { code: ROOM, toSocketId: ben.id });
  assert.equal((await next(ben, 'stream-window-closed')).fromSocketId, S.ann.id);
  // Closed: the pair is gone.
  S.ann.emit('stream-window-offer', { code: ROOM, toSocketId: ben.id, offer });
  await nothing(ben, 'stream-window-offer', [S.ann]);

  // A user who may not enter the room gets no answer at all.
  const outsider = await popout('out');
  outsider.emit('stream-window-request', { code: PRIVATE, targetUserId: ids.ann, kind: 'cam' });
  outsider.emit('stream-window-request', { code: ROOM, targetUserId: ids.ann, kind: 'cam' });
  await settle(outsider);
  await nothing(S.ann, 'stream-window-request', [outsider]);
  await nothing(outsider, 'stream-window-unavailable');
  for (const s of [ben, cat, outsider]) s.close();
});

test('viewer lists count each user once and lose a window when it closes', async () => {
  await enterVoice('ann');
  await ask(S.ann, 'webcam-started', { code: ROOM });
  await enterVoice('vip');
  await ask(S.vip, 'screen-share-started', { code: ROOM, hasAudio: false });
  const ben1 = await popout('ben');
  const ben2 = await popout('ben');
  const cat = await popout('cat');
  await clear();

  // One window after another: the list keeps the order in which users started watching, and
  // the three sockets' requests would reach the server in any order.
  let update;
  for (const s of [ben1, ben2, cat]) {
    s.emit('webcam-view-start', { code: ROOM, cameraUserId: ids.ann });
    update = await next(S.ann, 'webcam-viewers-update');
  }
  assert.ok(scoped(update));
  assert.equal(update.cameraUserId, ids.ann);
  assert.deepEqual(update.viewers.map((v) => [v.id, v.username]), [[ids.ben, 'ben'], [ids.cat, 'cat']]);

  cat.emit('stream-watch', { code: ROOM, sharerId: ids.vip });
  const screens = await next(S.ben, 'stream-viewers-update');
  assert.ok(scoped(screens));
  assert.deepEqual(screens.streams.map((s) => [s.sharerId, s.viewers.map((v) => v.id)]), [[ids.vip, [ids.cat]]]);

  // One of ben's windows closes: ben still watches. cat's socket goes: both lists lose cat.
  ben1.close();
  cat.close();
  const after = [];
  for (let i = 0; i < 2; i++) after.push(await next(S.ann, 'webcam-viewers-update'));
  assert.deepEqual(after.at(-1).viewers.map((v) => v.id), [ids.ben]);
  const emptied = await next(S.ann, 'stream-viewers-update', { where: (p) => !p.streams[0].viewers.length });
  assert.deepEqual(emptied.streams, [{ sharerId: ids.vip, viewers: [] }]);
  ben2.emit('webcam-view-stop', { code: ROOM, cameraUserId: ids.ann });
  assert.deepEqual((await next(S.ann, 'webcam-viewers-update')).viewers, []);
  ben2.close();
});
