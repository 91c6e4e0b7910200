// Room events against the real server with socket.io-client: the channel list, joining,
// presence, history pages, sending, editing and deleting, typing, limits and rights.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, sqlite, recordingSocket, nextEvent as next, ask } from '../../lib/server.mjs';

const sql = (statement) => sqlite(server.db, statement);
const connect = (name) => recordingSocket(server, tokens[name], name);

let server;
const tokens = {};

// Joins (when needed) and opens the room's window as the client does.
async function enter(s, code) {
  await ask(s, 'join-channel', { code });
  const answer = await ask(s, 'request-online-users', { code });
  assert.equal(answer.success, true, JSON.stringify(answer));
  return answer.users;
}

async function historyOf(s, payload) {
  s.emit('get-messages', payload);
  return next(s, 'message-history', { where: (p) => p.channelCode === payload.code });
}

before(async () => {
  server = await new ChatServer().start();
  for (const name of ['rina', 'tomas', 'uma', 'vic', 'wen', 'xia', 'yan']) server.addUser(name, name + '-password-1');
  for (const name of ['rina', 'tomas', 'uma', 'vic', 'wen', 'xia', 'yan']) tokens[name] = await server.token(name, name + '-password-1');
  tokens.admin = await server.token('admin', server.password);
});

after(async () => {
  await server.dispose();
});

test('the channel list shows public rooms to everyone and private rooms to members only', async () => {
  const rina = await connect('rina');
  const admin = await connect('admin');
  try {
    rina.emit('get-channels');
    const list = await next(rina, 'channels-list');
    const codes = list.map((c) => c.code);
    assert.ok(codes.includes('general') && codes.includes('lounge'));
    assert.ok(!codes.includes('staff-room'), 'a private room stays hidden from non-members');
    const lounge = list.find((c) => c.code === 'lounge');
    assert.equal(lounge.is_member, 0);
    assert.equal(lounge.creator_username, 'admin');
    assert.equal(typeof lounge.id, 'number');
    admin.emit('get-channels');
    const adminList = await next(admin, 'channels-list');
    assert.equal(adminList.find((c) => c.code === 'staff-room').is_member, 1);
  } finally {
    rina.close();
    admin.close();
  }
});

test('joining: a public room joins, a private room refuses, and nobody enters without joining', async () => {
  const rina = await connect('rina');
  try {
    const early = await ask(rina, 'request-online-users', { code: 'music-hall' });
    assert.equal(early.success, false);
    assert.match(early.error, /Join the room first/);

    rina.emit('join-channel', { code: 'music-hall' });
    assert.deepEqual(await next(rina, 'channel-joined'), { code: 'music-hall' });

    rina.emit('join-channel', { code: 'staff-room' });
    assert.match(await next(rina, 'error-msg'), /not found|private/i);
    const denied = await ask(rina, 'get-messages', { code: 'staff-room' });
    assert.equal(denied.success, false);
    assert.equal(Number(sql(`SELECT COUNT(*) FROM channel_members m JOIN channels c ON c.id = m.channel_id
      JOIN users u ON u.id = m.user_id WHERE c.code = 'staff-room' AND u.username = 'rina'`)), 0);
  } finally {
    rina.close();
  }
});

test('two users in a room see each other arrive, talk, and leave', async () => {
  const rina = await connect('rina');
  const tomas = await connect('tomas');
  try {
    await enter(rina, 'lounge');
    const users = await enter(tomas, 'lounge');
    assert.deepEqual(users.map((u) => u.username).sort(), ['rina', 'tomas']);
    assert.ok(users.every((u) => typeof u.joinOrder === 'number' && u.avatarShape === 'circle'));

    const update = await next(rina, 'online-users', { where: (p) => p.channelCode === 'lounge' && p.users.length === 2 });
    assert.deepEqual(update.users.map((u) => u.username).sort(), ['rina', 'tomas']);
    const joined = await next(rina, 'new-message', { where: (p) => p.message.system && p.message.content.startsWith('tomas') });
    assert.equal(joined.message.content, 'tomas joined the room.');
    assert.equal(joined.message.username, 'tomas');

    tomas.emit('send-message', { code: 'lounge', content: 'hello **rina**' });
    const got = await next(rina, 'new-message', { where: (p) => !p.message.system });
    assert.equal(got.channelCode, 'lounge');
    assert.equal(got.message.content, 'hello **rina**');
    assert.equal(got.message.username, 'tomas');
    assert.ok(Number.isInteger(got.message.id) && !Number.isNaN(Date.parse(got.message.created_at)));
    await next(tomas, 'new-message', { where: (p) => p.message.id === got.message.id });

    rina.emit('send-message', { code: 'lounge', content: 'hi back', replyTo: got.message.id });
    const reply = await next(tomas, 'new-message', { where: (p) => p.message.content === 'hi back' });
    assert.equal(reply.message.replyContext.id, got.message.id);
    assert.equal(reply.message.replyContext.username, 'tomas');

    const left = await ask(tomas, 'leave-room-modal', { code: 'lounge' });
    assert.equal(left.success, true);
    await next(rina, 'new-message', { where: (p) => p.message.system && p.message.content === 'tomas left the room.' });
    const after = await next(rina, 'online-users', { where: (p) => p.users.length === 1 });
    assert.equal(after.users[0].username, 'rina');

    // A window that vanishes leaves the room as well.
    await enter(tomas, 'lounge');
    await next(rina, 'online-users', { where: (p) => p.users.length === 2 });
    tomas.close();
    await next(rina, 'online-users', { where: (p) => p.users.length === 1 });
  } finally {
    rina.close();
    tomas.close();
  }
});

test('edit and delete: own messages only, room staff and administrators may delete any', async () => {
  const uma = await connect('uma');
  const vic = await connect('vic');
  const admin = await connect('admin');
  try {
    await enter(uma, 'general');
    await enter(vic, 'general');
    await enter(admin, 'general');
    uma.emit('send-message', { code: 'general', content: 'first draft' });
    const { message } = await next(vic, 'new-message', { where: (p) => p.message.content === 'first draft' });

    const foreignEdit = await ask(vic, 'edit-message', { code: 'general', messageId: message.id, content: 'hacked' });
    assert.equal(foreignEdit.success, false);
    const foreignDelete = await ask(vic, 'delete-message', { code: 'general', messageId: message.id });
    assert.equal(foreignDelete.success, false);
    assert.equal(sql(`SELECT content FROM messages WHERE id = ${message.id}`), 'first draft');

    assert.equal((await ask(uma, 'edit-message', { code: 'general', messageId: message.id, content: 'final' })).success, true);
    const edited = await next(vic, 'message-edited');
    assert.deepEqual([edited.channelCode, edited.messageId, edited.content], ['general', message.id, 'final']);
    const history = await historyOf(vic, { code: 'general' });
    const stored = history.messages.find((m) => m.id === message.id);
    assert.equal(stored.content, 'final');
    assert.ok(stored.edited_at);

    // An edit may not move a message into another room the author is in.
    await enter(uma, 'lounge');
    const moved = await ask(uma, 'edit-message', { code: 'lounge', messageId: message.id, content: 'x' });
    assert.equal(moved.success, false);

    assert.equal((await ask(admin, 'delete-message', { code: 'general', messageId: message.id })).success, true);
    assert.deepEqual(await next(uma, 'message-deleted'), { channelCode: 'general', messageId: message.id });
    assert.equal(sql(`SELECT COUNT(*) FROM messages WHERE id = ${message.id}`), '0');

    // A Tanod of the room deletes another user's message.
    const vicId = Number(sql("SELECT id FROM users WHERE username = 'vic'"));
    assert.equal((await ask(admin, 'room-set-enforcer', { userId: vicId, channelCode: 'general', isSenior: false })).success, true);
    uma.emit('send-message', { code: 'general', content: 'spam' });
    const spam = await next(vic, 'new-message', { where: (p) => p.message.content === 'spam' });
    assert.equal((await ask(vic, 'delete-message', { code: 'general', messageId: spam.message.id })).success, true);
    const staffHistory = await historyOf(vic, { code: 'general' });
    assert.ok(staffHistory.enforcers.includes(Number(sql("SELECT id FROM users WHERE username = 'vic'"))));
    assert.equal(staffHistory.settings.text_enabled, 1);
  } finally {
    uma.close();
    vic.close();
    admin.close();
  }
});

test('history pages: the latest 100 oldest first, older pages before an id, catch-up after an id', async () => {
  const wen = await connect('wen');
  try {
    await enter(wen, 'music-hall');
    // 130 lines of one sender: the flood limit lets them come only over time, and the server's
    // clock cannot be moved from a test, so they are written straight into the database.
    sql(`WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 130)
      INSERT INTO messages(channel_id, user_id, content, created_at)
      SELECT (SELECT id FROM channels WHERE code = 'music-hall'), (SELECT id FROM users WHERE username = 'wen'),
      'line ' || i, 1700000000000 + i FROM n`);
    const latest = await historyOf(wen, { code: 'music-hall' });
    assert.equal(latest.messages.length, 100);
    assert.equal(latest.messages.at(-1).content, 'line 130');
    const ids = latest.messages.map((m) => m.id);
    assert.deepEqual(ids, [...ids].sort((a, b) => a - b));

    const older = await historyOf(wen, { code: 'music-hall', before: ids[0], limit: 20 });
    assert.equal(older.messages.length, 20);
    assert.equal(older.messages.at(-1).id < ids[0], true);
    assert.deepEqual(older.messages.map((m) => m.id), [...older.messages.map((m) => m.id)].sort((a, b) => a - b));

    const catchUp = await historyOf(wen, { code: 'music-hall', after: ids.at(-3) });
    assert.deepEqual(catchUp.messages.map((m) => m.content), ['line 129', 'line 130']);
  } finally {
    wen.close();
  }
});

test('bad payloads get a clear error and store nothing', async () => {
  const xia = await connect('xia');
  try {
    await enter(xia, 'lounge');
    const count = () => sql("SELECT COUNT(*) FROM messages m JOIN users u ON u.id = m.user_id WHERE u.username = 'xia' AND m.is_system = 0");
    const start = count();
    const cases = [
      [null, /room code/],
      [{ code: 5, content: 'x' }, /room code/],
      [{ code: "lounge'; DROP TABLE messages; --", content: 'x' }, /room code/],
      [{ code: 'no-such-room', content: 'x' }, /not found/],
      [{ code: 'lounge' }, /needs text/],
      [{ code: 'lounge', content: '   ' }, /needs text/],
      [{ code: 'lounge', content: { html: '<b>' } }, /needs text/],
      [{ code: 'lounge', content: 'x'.repeat(4001) }, /too long/],
      [{ code: 'lounge', content: 'ok', replyTo: 'abc' }, /replyTo/],
      [{ code: 'lounge', content: 'ok', replyTo: 999999 }, /gone/],
    ];
    for (const [payload, error] of cases) {
      const answer = await ask(xia, 'send-message', payload);
      assert.equal(answer.success, false, JSON.stringify(payload));
      assert.match(answer.error, error, JSON.stringify(payload));
    }
    // Without an acknowledgement the error comes as an error line.
    xia.emit('send-message', { code: 'lounge', content: '' });
    assert.match(await next(xia, 'error-msg'), /needs text/);
    assert.equal(count(), start);
    const bad = await ask(xia, 'get-messages', { code: 'lounge', before: -4 });
    assert.equal(bad.success, false);
  } finally {
    xia.close();
  }
});

test('sending is rate-limited per user', async () => {
  const rina = await connect('yan');
  try {
    await enter(rina, 'after-dark');
    const answers = [];
    for (let i = 0; i < 10; i++) answers.push(await ask(rina, 'send-message', { code: 'after-dark', content: 'burst ' + i }));
    assert.equal(answers.filter((a) => a.success).length, 8);
    assert.match(answers.at(-1).error, /too fast/);
  } finally {
    rina.close();
  }
});

test('typing reaches the others in the room only, from people in it', async () => {
  const uma = await connect('uma');
  const vic = await connect('vic');
  const wen = await connect('wen');
  try {
    await enter(uma, 'music-hall');
    await enter(vic, 'music-hall');
    await ask(wen, 'join-channel', { code: 'music-hall' });
    wen.emit('typing', { code: 'music-hall' }); // a member without the window open is not typing there
    uma.emit('typing', { code: 'music-hall' });
    const notice = await next(vic, 'user-typing');
    assert.deepEqual([notice.channelCode, notice.username], ['music-hall', 'uma']);
    await ask(uma, 'ping-check', {});
    await ask(vic, 'ping-check', {});
    assert.equal(uma.events.filter((e) => e.event === 'user-typing').length, 0, 'no echo to the typist');
    assert.equal(vic.events.filter((e) => e.event === 'user-typing').length, 0, 'no notice from outside the room');
  } finally {
    uma.close();
    vic.close();
    wen.close();
  }
});

test('room bans, the open-room limit and invisibility are enforced by the server', async () => {
  const tomas = await connect('tomas');
  const admin = await connect('admin');
  try {
    const tomasId = Number(sql("SELECT id FROM users WHERE username = 'tomas'"));
    assert.equal((await ask(admin, 'room-ban-user', { userId: tomasId, channelCode: 'music-hall', reason: 'spam' })).success, true);
    const banned = await ask(tomas, 'join-channel', { code: 'music-hall' });
    assert.equal(banned.success, false);
    tomas.emit('get-channels');
    assert.ok(!(await next(tomas, 'channels-list')).some((c) => c.code === 'music-hall'));

    server.setSetting('room_open_limit', '1');
    await enter(tomas, 'general');
    await ask(tomas, 'join-channel', { code: 'lounge' });
    const limited = await ask(tomas, 'request-online-users', { code: 'lounge' });
    assert.equal(limited.success, false);
    const payload = await next(tomas, 'room-join-limit-reached');
    assert.deepEqual(payload.currentRooms, [{ code: 'general', name: 'General' }]);
    assert.equal(payload.channelCode, 'lounge');
    assert.equal(payload.roomLimit, 1);
    server.setSetting('room_open_limit', '10');

    assert.equal((await ask(tomas, 'set-status', { status: 'invisible' })).success, true);
    const hidden = await ask(tomas, 'request-online-users', { code: 'lounge' });
    assert.equal(hidden.success, false);
    assert.deepEqual(await next(tomas, 'room:invisible-blocked'), { channelCode: 'lounge', self: true });
    assert.equal((await ask(tomas, 'set-status', { status: 'online' })).success, true);
  } finally {
    tomas.close();
    admin.close();
  }
});

test('announcements: administrators post and rescind, everyone hears', async () => {
  const rina = await connect('rina');
  const admin = await connect('admin');
  try {
    const refused = await ask(rina, 'post-announcement', { message: 'free coins' });
    assert.equal(refused.success, false);
    const badBanner = await ask(admin, 'post-announcement', { message: 'x', bannerUrl: 'javascript:alert(1)' });
    assert.equal(badBanner.success, false);

    const posted = await ask(admin, 'post-announcement', { message: 'Server maintenance at noon', bannerUrl: '/uploads/abc_1.png' });
    assert.equal(posted.success, true);
    const heard = await next(rina, 'global-announcement');
    assert.equal(heard.content, 'Server maintenance at noon');
    assert.equal(heard.bannerUrl, '/uploads/abc_1.png');
    assert.equal(heard.senderName, 'admin');
    const active = await ask(rina, 'get-active-announcements', {});
    assert.ok(active.announcements.some((a) => a.id === posted.id));

    assert.equal((await ask(rina, 'rescind-announcement', { id: posted.id })).success, false);
    assert.equal((await ask(admin, 'rescind-announcement', { id: posted.id })).success, true);
    assert.deepEqual(await next(rina, 'global-announcement-rescinded'), { id: posted.id });
    assert.ok(!(await ask(rina, 'get-active-announcements', {})).announcements.some((a) => a.id === posted.id));
  } finally {
    rina.close();
    admin.close();
  }
});

test('DM channels: both parties get the message, nobody else may read or write', async () => {
  const rina = await connect('rina');
  const tomas = await connect('tomas');
  const uma = await connect('uma');
  try {
    const tomasId = Number(sql("SELECT id FROM users WHERE username = 'tomas'"));
    const { code } = await ask(rina, 'start-dm', { targetUserId: tomasId });
    rina.emit('get-channels');
    const dm = (await next(rina, 'channels-list')).find((c) => c.code === code);
    assert.equal(dm.is_dm, 1);
    assert.equal(dm.dm_target.username, 'tomas');

    const sent = await ask(rina, 'send-message', { code, content: 'psst' });
    assert.equal(sent.success, true, JSON.stringify(sent));
    const got = await next(tomas, 'new-message', { where: (p) => p.channelCode === code });
    assert.equal(got.message.content, 'psst');
    await next(rina, 'new-message', { where: (p) => p.channelCode === code });

    for (const [event, payload] of [['send-message', { code, content: 'me too' }], ['get-messages', { code }],
      ['delete-message', { code, messageId: sent.id }]]) {
      const answer = await ask(uma, event, payload);
      assert.equal(answer.success, false, event);
    }
    assert.equal((await ask(tomas, 'mark-read', { code, messageId: sent.id })).success, true);
    const history = await historyOf(rina, { code });
    assert.deepEqual(history.messages.map((m) => m.content), ['psst']);
    assert.equal(history.dmReadReceipts.otherReadUpTo, sent.id);
    assert.equal(history.enforcers, undefined);
  } finally {
    rina.close();
    tomas.close();
    uma.close();
  }
});
