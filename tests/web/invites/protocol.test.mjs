// Invitations, friend pings and greeter settings against the real server with socket.io-client:
// who may invite whom, answering once, bad payloads, and the greeter a joiner gets.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, sqlite, recordingSocket, nextEvent as next, ask } from '../../lib/server.mjs';
import { createRoom } from '../../lib/state.mjs';

const sql = (statement) => sqlite(server.db, statement);
const connect = (name) => recordingSocket(server, tokens[name], name);

let server;
const tokens = {};
const ids = {};
const NAMES = ['owen', 'fay', 'gus', 'hal', 'ivy', 'zed'];

const seenEvent = (s, event) => s.events.some((e) => e.event === event);

const who = (name) => ({ token: tokens[name], user: { id: ids[name] } });

// A public room of `owner`, named "Room " + `tag`: {id, code}.
const makeRoom = (tag, owner) => createRoom(server, who('admin'), who(owner), 'Room ' + tag);

// An invite-only room of `owner`, made as the user menu makes one (with zed invited): {id, code}.
async function privateRoom(name, owner) {
  const s = await connect(owner);
  try {
    const a = await ask(s, 'create-private-room', { name, targetUserId: ids.zed });
    assert.equal(a.success, true, JSON.stringify(a));
    return { id: a.channel.id, code: a.channel.code };
  } finally {
    s.close();
  }
}

const isMember = (channelId, name) =>
  sql(`SELECT COUNT(*) FROM channel_members WHERE channel_id = ${channelId} AND user_id = ${ids[name]}`) === '1';

before(async () => {
  server = new ChatServer();
  // owen owns more rooms here than a member may by default.
  server.setSetting('max_rooms_per_user', '20');
  await server.start();
  for (const name of NAMES) server.addUser(name, name + '-password-1');
  tokens.admin = await server.token();
  ids.admin = Number(sql("SELECT id FROM users WHERE username = 'admin'"));
  for (const name of NAMES) {
    tokens[name] = await server.token(name, name + '-password-1');
    ids[name] = Number(sql(`SELECT id FROM users WHERE username = '${name}'`));
  }
  // owen and fay are friends, gus and owen too; hal has blocked owen.
  const setup = {};
  for (const name of ['owen', 'fay', 'gus', 'hal']) setup[name] = await recordingSocket(server, tokens[name], name + '-setup');
  for (const [from, to] of [['owen', 'fay'], ['gus', 'owen']]) {
    assert.equal((await ask(setup[from], 'send-friend-request', { targetUserId: ids[to] })).success, true);
    assert.equal((await ask(setup[to], 'friend-request-action', { requesterId: ids[from], action: 'accept' })).success, true);
  }
  assert.equal((await ask(setup.hal, 'block-user', { targetUserId: ids.owen })).success, true);
  for (const s of Object.values(setup)) s.close();
});

after(async () => {
  await server.dispose();
});

test('an invitation from the owner reaches the user; accepting makes a member, lists the room and tells the owner', async () => {
  const { id: roomId, code } = await privateRoom('Room inv-a', 'owen');
  const owen = await connect('owen');
  const fay = await connect('fay');
  try {
    const sent = await ask(owen, 'invite-to-channel', { targetUserId: ids.fay, channelId: roomId });
    assert.equal(sent.success, true, JSON.stringify(sent));
    const inv = await next(fay, 'room-invitation');
    assert.deepEqual(inv, { id: sent.invitationId, channelId: roomId, channelName: 'Room inv-a', inviterUsername: 'owen' });

    // Inviting again re-sends the open invitation rather than making a second one.
    const again = await ask(owen, 'invite-to-channel', { targetUserId: ids.fay, channelId: String(roomId) });
    assert.equal(again.invitationId, sent.invitationId);

    assert.equal(isMember(roomId, 'fay'), false);
    const answer = await ask(fay, 'respond-room-invitation', { invitationId: inv.id, accept: true });
    assert.equal(answer.success, true, JSON.stringify(answer));
    assert.equal(answer.code, code);
    assert.equal(isMember(roomId, 'fay'), true);
    const list = await next(fay, 'channels-list', { where: (l) => Array.isArray(l) && l.some((c) => c.code === code) });
    assert.equal(list.find((c) => c.code === code).is_member, 1);
    assert.deepEqual(await next(owen, 'room-invitation-response'),
      { accepted: true, channelName: 'Room inv-a', invitedUsername: 'fay' });

    const twice = await ask(fay, 'respond-room-invitation', { invitationId: inv.id, accept: false });
    assert.equal(twice.success, false);
    assert.match(twice.error, /already answered/);
  } finally {
    owen.close();
    fay.close();
  }
});

test('declining tells the owner and grants nothing; only the invited user can answer', async () => {
  const roomId = (await privateRoom('Room inv-b', 'owen')).id;
  const owen = await connect('owen');
  const gus = await connect('gus');
  const ivy = await connect('ivy');
  try {
    const sent = await ask(owen, 'invite-to-channel', { targetUserId: ids.gus, channelId: roomId });
    const stolen = await ask(ivy, 'respond-room-invitation', { invitationId: sent.invitationId, accept: true });
    assert.equal(stolen.success, false);
    assert.equal(isMember(roomId, 'ivy'), false);

    assert.equal((await ask(gus, 'respond-room-invitation', { invitationId: sent.invitationId, accept: false })).success, true);
    assert.deepEqual(await next(owen, 'room-invitation-response'),
      { accepted: false, channelName: 'Room inv-b', invitedUsername: 'gus' });
    assert.equal(isMember(roomId, 'gus'), false);
  } finally {
    owen.close();
    gus.close();
    ivy.close();
  }
});

test('invitations: refused for non-owners, blocks, members and bad payloads, and nothing is sent', async () => {
  const roomId = (await privateRoom('Room inv-c', 'owen')).id;
  const owen = await connect('owen');
  const fay = await connect('fay');
  const hal = await connect('hal');
  try {
    const cases = [
      [fay, { targetUserId: ids.gus, channelId: roomId }, /not found|owner/i],
      [owen, { targetUserId: ids.hal, channelId: roomId }, /cannot invite/],
      [owen, { targetUserId: ids.owen, channelId: roomId }, /yourself/],
      [owen, { targetUserId: 999999, channelId: roomId }, /User not found/],
      [owen, { targetUserId: ids.fay, channelId: 999999 }, /Room not found/],
      [owen, { targetUserId: 'x; DROP TABLE users', channelId: roomId }, /Choose someone/],
      [owen, { targetUserId: ids.fay }, /room is needed/],
      [owen, null, /Choose someone/],
    ];
    for (const [who, payload, error] of cases) {
      const a = await ask(who, 'invite-to-channel', payload);
      assert.equal(a.success, false, JSON.stringify(payload));
      assert.match(a.error, error, JSON.stringify(payload));
    }
    // A member is not invited again.
    const joined = await ask(owen, 'invite-to-channel', { targetUserId: ids.fay, channelId: roomId });
    assert.equal((await ask(fay, 'respond-room-invitation', { invitationId: joined.invitationId, accept: true })).success, true);
    fay.events.length = 0;
    assert.match((await ask(owen, 'invite-to-channel', { targetUserId: ids.fay, channelId: roomId })).error, /already/);
    assert.equal(seenEvent(hal, 'room-invitation') || seenEvent(fay, 'room-invitation'), false);
    for (const payload of [{ invitationId: 'abc', accept: true }, { invitationId: 1, accept: 'yes' }, { invitationId: 424242, accept: true }]) {
      const a = await ask(fay, 'respond-room-invitation', payload);
      assert.equal(a.success, false, JSON.stringify(payload));
    }
  } finally {
    owen.close();
    fay.close();
    hal.close();
  }
});

test('pings: a friend in the room calls an online friend in; strangers, offline friends and private rooms are refused', async () => {
  const priv = await privateRoom('Room ping-priv', 'owen');
  const pub = (await makeRoom('ping-pub', 'owen')).code;
  const owen = await connect('owen');
  const fay = await connect('fay');
  const ivy = await connect('ivy');
  try {
    // Not in the room yet: a plain user who never joined cannot ping from it.
    const outsider = await ask(fay, 'room-invite-friend', { targetUserId: ids.owen, channelCode: pub });
    assert.match(outsider.error, /not in this room/);

    const ok = await ask(owen, 'room-invite-friend', { targetUserId: ids.fay, channelCode: pub });
    assert.equal(ok.success, true, JSON.stringify(ok));
    assert.deepEqual(await next(fay, 'room-invite-received'),
      { channelCode: pub, channelName: 'Room ping-pub', inviterUsername: 'owen' });
    assert.match((await ask(owen, 'room-invite-friend', { targetUserId: ids.fay, channelCode: pub })).error, /already invited/);

    const cases = [
      [{ targetUserId: ids.ivy, channelCode: pub }, /only invite your friends/],
      [{ targetUserId: ids.gus, channelCode: pub }, /not online/],
      [{ targetUserId: ids.fay, channelCode: priv.code }, /private/],
      [{ targetUserId: ids.fay, channelCode: 'no-such-room' }, /Room not found/],
      [{ targetUserId: ids.fay, channelCode: '../etc' }, /room code/],
      [{ targetUserId: 0, channelCode: pub }, /Choose a friend/],
    ];
    for (const [payload, error] of cases) {
      const a = await ask(owen, 'room-invite-friend', payload);
      assert.equal(a.success, false, JSON.stringify(payload));
      assert.match(a.error, error, JSON.stringify(payload));
    }
    assert.equal(seenEvent(ivy, 'room-invite-received'), false);
    assert.equal(isMember(priv.id, 'fay'), false);
  } finally {
    owen.close();
    fay.close();
    ivy.close();
  }
});

test('greeter settings: the owner saves them for everyone who sees the room; others and bad configs are refused', async () => {
  const roomId = (await makeRoom('greet-a', 'owen')).id;
  const owen = await connect('owen');
  const fay = await connect('fay');
  try {
    const config = {
      segments: [{ text: 'Hi {{username}}!', color: '#E74C3C', bold: true, italic: false, underline: false }],
      image_url: '/uploads/wave.png',
    };
    const saved = await ask(owen, 'update-channel-greeter-settings', { channelId: roomId, greeter_enabled: true, greeter_config: config });
    assert.equal(saved.success, true, JSON.stringify(saved));
    const update = await next(fay, 'channel-greeter-settings-updated');
    assert.equal(update.channelId, roomId);
    assert.equal(update.greeter_enabled, true);
    assert.equal(update.greeter_config.segments[0].color, '#e74c3c');
    assert.equal(update.greeter_config.image_url, '/uploads/wave.png');
    assert.deepEqual(JSON.parse(sql(`SELECT greeter_config FROM channels WHERE id = ${roomId}`)), update.greeter_config);

    const long = { segments: [{ text: 'x'.repeat(600) }] };
    assert.equal((await ask(owen, 'update-channel-greeter-settings', { channelId: roomId, greeter_enabled: true, greeter_config: long })).success, true,
      'a greeter above the editor counter is still accepted');

    const bad = [
      [fay, { channelId: roomId, greeter_enabled: true, greeter_config: config }, /owner/],
      [owen, { channelId: roomId, greeter_enabled: 'yes', greeter_config: config }, /true or false/],
      [owen, { channelId: roomId, greeter_enabled: true, greeter_config: { segments: [{ text: 'a', color: 'red;background:url(x)' }] } }, /colour/],
      [owen, { channelId: roomId, greeter_enabled: true, greeter_config: { segments: [], image_url: 'javascript:alert(1)' } }, /uploaded picture/],
      [owen, { channelId: roomId, greeter_enabled: true, greeter_config: { segments: [], image_url: '//evil.example/x.png' } }, /uploaded picture/],
      [owen, { channelId: roomId, greeter_enabled: true, greeter_config: { segments: [{ text: 'y'.repeat(2001) }] } }, /too long/],
      [owen, { channelId: roomId, greeter_enabled: true, greeter_config: { segments: 'hi' } }, /list/],
      [owen, { greeter_enabled: true }, /room is needed/],
    ];
    const before = sql(`SELECT greeter_config FROM channels WHERE id = ${roomId}`);
    for (const [who, payload, error] of bad) {
      const a = await ask(who, 'update-channel-greeter-settings', payload);
      assert.equal(a.success, false, JSON.stringify(payload));
      assert.match(a.error, error, JSON.stringify(payload));
    }
    assert.equal(sql(`SELECT greeter_config FROM channels WHERE id = ${roomId}`), before, 'refused saves change nothing');
  } finally {
    owen.close();
    fay.close();
  }
});

test('a user entering a room with its greeter on is greeted by name in every open window of it', async () => {
  const { id: roomId, code: greetB } = await makeRoom('greet-b', 'owen');
  const owen = await connect('owen');
  const fay = await connect('fay');
  try {
    const config = { segments: [{ text: 'Welcome, {{username}}!', color: '#2ecc71', bold: true }] };
    assert.equal((await ask(owen, 'update-channel-greeter-settings', { channelId: roomId, greeter_enabled: true, greeter_config: config })).success, true);
    for (const s of [owen, fay]) {
      await ask(s, 'join-channel', { code: greetB });
      assert.equal((await ask(s, 'request-online-users', { code: greetB })).success, true);
    }
    const isGreeting = (p) => p.channelCode === greetB && Array.isArray(p.message.greeter_segments) &&
      p.message.greeter_segments.some((g) => g.text === 'Welcome, fay!');
    await next(owen, 'new-message', { where: isGreeting });
    await next(fay, 'new-message', { where: isGreeting });
  } finally {
    owen.close();
    fay.close();
  }
});

test('invitations are rate limited per inviter, re-sends included', async () => {
  const roomId = (await privateRoom('Room inv-burst', 'gus')).id;
  const gus = await connect('gus');
  try {
    const answers = [];
    // Making the room sent its first invitation, which counts too.
    for (let i = 0; i < 20; i++) answers.push(await ask(gus, 'invite-to-channel', { targetUserId: ids.ivy, channelId: roomId }));
    assert.ok(answers.slice(0, 19).every((a) => a.success), JSON.stringify(answers.find((a) => !a.success)));
    assert.equal(new Set(answers.slice(0, 19).map((a) => a.invitationId)).size, 1, 'one open invitation');
    assert.match(answers[19].error, /too fast/);
  } finally {
    gus.close();
  }
});
