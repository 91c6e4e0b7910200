// Room moderation over socket.io-client against the real server: who may act on whom, what the
// affected user's sockets are told, bans keeping a user out, and refused payloads.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, sqlite, recordingSocket, nextEvent as next, ask } from '../../lib/server.mjs';
import { createRoom, setRoomStaff } from '../../lib/state.mjs';

const sql = (statement) => sqlite(server.db, statement);
const connect = (name) => recordingSocket(server, tokens[name], name);

let server;
const tokens = {};
const ids = {};
let ROOM;
const NAMES = ['kap', 'kag', 'kag2', 'tan', 'tan2', 'mem', 'mem2', 'mem3'];

async function enter(s, code = ROOM) {
  await ask(s, 'join-channel', { code });
  const answer = await ask(s, 'request-online-users', { code });
  assert.equal(answer.success, true, JSON.stringify(answer));
}

const restriction = (name, column) =>
  sql(`SELECT ${column} FROM room_restrictions r JOIN channels c ON c.id = r.channel_id WHERE c.code = '${ROOM}' AND r.user_id = ${ids[name]}`);

let sockets;

before(async () => {
  server = await new ChatServer().start();
  for (const name of NAMES) server.addUser(name, name + '-password-1');
  for (const name of NAMES) tokens[name] = await server.token(name, name + '-password-1');
  tokens.admin = await server.token('admin', server.password);
  for (const name of [...NAMES, 'admin']) ids[name] = Number(sql(`SELECT id FROM users WHERE username = '${name}'`));
  const who = (name) => ({ token: tokens[name], user: { id: ids[name] } });
  ROOM = (await createRoom(server, who('admin'), who('kap'), 'Mod Room')).code;
  for (const name of ['kag', 'kag2']) await setRoomStaff(server, who('kap'), ROOM, who(name), { senior: true });
  for (const name of ['tan', 'tan2']) await setRoomStaff(server, who('kap'), ROOM, who(name));
  sockets = {};
  for (const name of [...NAMES, 'admin']) sockets[name] = await connect(name);
});

// Each test reads only what its own actions caused.
beforeEach(() => {
  for (const s of Object.values(sockets || {})) s.events.length = 0;
});

after(async () => {
  for (const s of Object.values(sockets || {})) s.close();
  await server.dispose();
});

// [actor, target, allowed]
const RANKS = [
  ['mem', 'mem2', false],
  ['tan', 'mem', true],
  ['tan', 'tan2', false],
  ['tan', 'kag', false],
  ['tan', 'kap', false],
  ['tan', 'admin', false],
  ['tan', 'tan', false],
  ['kag', 'tan', true],
  ['kag', 'kag2', false],
  ['kag', 'kap', false],
  ['kap', 'kag', true],
  ['kap', 'admin', false],
  ['admin', 'kap', true],
];

test('restrictions follow the room ranks, and nobody restricts an administrator', async () => {
  for (const [actor, target, allowed] of RANKS) {
    const answer = await ask(sockets[actor], 'room-set-user-restriction',
      { userId: ids[target], channelCode: ROOM, type: 'camera', disabled: true });
    assert.equal(answer.success, allowed, `${actor} -> ${target}: ${JSON.stringify(answer)}`);
    assert.equal(restriction(target, 'camera_disabled') === '1', allowed, `${actor} -> ${target} stored`);
    if (allowed) {
      const back = await ask(sockets.admin, 'room-set-user-restriction',
        { userId: ids[target], channelCode: ROOM, type: 'camera', disabled: false });
      assert.equal(back.success, true);
    }
  }
});

test('kicks and bans follow the same ranks', async () => {
  for (const event of ['room-kick-user', 'room-ban-user']) {
    for (const [actor, target, allowed] of RANKS) {
      const answer = await ask(sockets[actor], event, { userId: ids[target], channelCode: ROOM, reason: '' });
      assert.equal(answer.success, allowed, `${event} ${actor} -> ${target}: ${JSON.stringify(answer)}`);
      if (event === 'room-ban-user') {
        const banned = sql(`SELECT COUNT(*) FROM room_bans WHERE user_id = ${ids[target]}`);
        assert.equal(banned, allowed ? '1' : '0', `${actor} -> ${target} ban stored`);
        if (allowed) assert.equal((await ask(sockets.admin, 'room-unban-user', { userId: ids[target], channelCode: ROOM })).success, true);
      } else if (allowed) {
        assert.equal((await ask(sockets.admin, 'unkick-user', { userId: ids[target], channelCode: ROOM })).success, true);
      }
    }
  }
});

test('a restriction reaches the room and the target; text off stops their messages', async () => {
  const mem3 = sockets.mem3;
  await enter(mem3);
  await enter(sockets.mem2);
  const answer = await ask(sockets.tan, 'room-set-user-restriction',
    { userId: ids.mem3, channelCode: ROOM, type: 'text', disabled: true });
  assert.equal(answer.success, true);
  const expected = { channelCode: ROOM, userId: ids.mem3, type: 'text', disabled: true };
  assert.deepEqual(await next(mem3, 'room:user-restriction-updated'), expected);
  assert.deepEqual(await next(sockets.mem2, 'room:user-restriction-updated'), expected);
  const refused = await ask(mem3, 'send-message', { code: ROOM, content: 'hello' });
  assert.equal(refused.success, false);
  assert.match(refused.error, /disabled/i);
  await ask(sockets.tan, 'room-set-user-restriction', { userId: ids.mem3, channelCode: ROOM, type: 'text', disabled: false });
  assert.equal((await ask(mem3, 'send-message', { code: ROOM, content: 'back again' })).success, true);
  await ask(mem3, 'leave-room-modal', { code: ROOM });
  await ask(sockets.mem2, 'leave-room-modal', { code: ROOM });
});

test('a kick takes every window of the user out of the room and keeps them out until it is lifted', async () => {
  const mem = sockets.mem;
  const second = await connect('mem');
  const other = sockets.mem2;
  try {
    await enter(mem);
    await enter(second);
    await enter(other);
    other.events.length = 0;
    const answer = await ask(sockets.kag, 'room-kick-user', { userId: ids.mem, channelCode: ROOM, reason: '  too loud  ' });
    assert.equal(answer.success, true);
    const note = { channelCode: ROOM, userId: ids.mem, reason: 'too loud' };
    assert.deepEqual(await next(mem, 'room:user_kicked'), note);
    assert.deepEqual(await next(second, 'room:user_kicked'), note);
    const list = await next(other, 'online-users', { where: (p) => p.channelCode === ROOM && !p.users.some((u) => u.id === ids.mem) });
    assert.ok(list.users.some((u) => u.id === ids.mem2));
    // Out of the room's broadcasts even though the client never said it left.
    mem.events.length = 0;
    await ask(other, 'send-message', { code: ROOM, content: 'after the kick' });
    await next(other, 'new-message', { where: (p) => p.message.content === 'after the kick' });
    await ask(other, 'get-messages', { code: ROOM });
    assert.ok(!mem.events.some((e) => e.event === 'new-message' && e.payload.message.content === 'after the kick'));
    assert.equal(sql(`SELECT reason FROM room_kicks WHERE user_id = ${ids.mem}`), 'too loud');
    for (const [event, payload] of [
      ['join-channel', { code: ROOM }],
      ['request-online-users', { code: ROOM }],
      ['send-message', { code: ROOM, content: 'back already' }],
      ['toggle-reaction', { code: ROOM, messageId: 1, emoji: '👍' }],
    ]) {
      const refused = await ask(second, event, payload);
      assert.equal(refused.success, false, event);
      assert.match(refused.error, /kicked/, event);
    }
    assert.equal((await ask(sockets.mem2, 'unkick-user', { userId: ids.mem, channelCode: ROOM })).success, false);
    assert.equal((await ask(sockets.kag, 'unkick-user', { userId: ids.mem, channelCode: ROOM })).success, true);
    assert.match((await ask(sockets.kag, 'unkick-user', { userId: ids.mem, channelCode: ROOM })).error, /not kicked/);
    await enter(mem);
    await ask(mem, 'leave-room-modal', { code: ROOM });
  } finally {
    second.close();
    await ask(other, 'leave-room-modal', { code: ROOM });
  }
});

test('a banned user is put out and cannot come back until unbanned', async () => {
  const mem2 = sockets.mem2;
  await enter(mem2);
  const answer = await ask(sockets.tan, 'room-ban-user', { userId: ids.mem2, channelCode: ROOM, reason: 'spam' });
  assert.equal(answer.success, true);
  assert.deepEqual(await next(mem2, 'room:user_banned'), { channelCode: ROOM, userId: ids.mem2, reason: 'spam' });
  for (const [event, payload] of [
    ['request-online-users', { code: ROOM }],
    ['get-messages', { code: ROOM }],
    ['send-message', { code: ROOM, content: 'let me in' }],
    ['join-channel', { code: ROOM }],
  ]) {
    const refused = await ask(mem2, event, payload);
    assert.equal(refused.success, false, event);
    assert.match(refused.error, /banned|not found/i, event);
  }
  mem2.emit('get-channels');
  const rooms = await next(mem2, 'channels-list');
  assert.ok(!rooms.some((c) => c.code === ROOM), 'a banned room is hidden');

  assert.equal((await ask(sockets.mem, 'room-unban-user', { userId: ids.mem2, channelCode: ROOM })).success, false);
  assert.equal((await ask(sockets.tan, 'room-unban-user', { userId: ids.mem2, channelCode: ROOM })).success, true);
  const again = await ask(sockets.tan, 'room-unban-user', { userId: ids.mem2, channelCode: ROOM });
  assert.match(again.error, /not banned/);
  await enter(mem2);
  await ask(mem2, 'leave-room-modal', { code: ROOM });
});

test('disabling a user stops their messages and tells the room with the list', async () => {
  const mem3 = sockets.mem3;
  await enter(mem3);
  const answer = await ask(sockets.tan, 'room-disable-user', { userId: ids.mem3, channelCode: ROOM, reason: 'cool off' });
  assert.equal(answer.success, true);
  const note = await next(mem3, 'room:user_disabled');
  assert.equal(note.userId, ids.mem3);
  assert.deepEqual(note.disabledList.map((d) => [d.user_id, d.reason, d.disabled_by_name]), [[ids.mem3, 'cool off', 'tan']]);
  const refused = await ask(mem3, 'send-message', { code: ROOM, content: 'hi' });
  assert.match(refused.error, /disabled/);
  assert.equal((await ask(sockets.tan2, 'room-disable-user', { userId: ids.mem3, channelCode: ROOM, remove: true })).success, true);
  const enabled = await next(mem3, 'room:user_enabled');
  assert.deepEqual(enabled.disabledList, []);
  assert.equal((await ask(mem3, 'send-message', { code: ROOM, content: 'hi again' })).success, true);
  await ask(mem3, 'leave-room-modal', { code: ROOM });
});

test('room staff: the owner appoints both ranks, a Kagawad only Tanod, a Tanod nobody', async () => {
  const staff = () => sql(`SELECT u.username || ':' || s.level FROM room_staff s JOIN users u ON u.id = s.user_id
    JOIN channels c ON c.id = s.channel_id WHERE c.code = '${ROOM}' ORDER BY u.username`).split('\n').filter(Boolean);
  const start = staff();
  // [actor, target, isSenior, remove, allowed]
  const cases = [
    ['tan', 'mem', false, false, false],
    ['kag', 'mem', true, false, false],
    ['kag', 'mem', false, false, true],
    ['kag', 'kag2', false, true, false],
    ['kag', 'kag2', false, false, false],
    ['kag', 'mem', false, true, true],
    ['kag', 'kap', false, false, false],
    ['kap', 'mem', true, false, true],
    ['kap', 'mem', false, false, true],
    ['admin', 'mem', false, true, true],
    ['kap', 'admin', false, false, false],
    ['kap', 'mem', false, true, false],
  ];
  for (const [actor, target, isSenior, remove, allowed] of cases) {
    const answer = await ask(sockets[actor], 'room-set-enforcer', { userId: ids[target], channelCode: ROOM, isSenior, remove });
    assert.equal(answer.success, allowed, `${actor} -> ${target} senior=${isSenior} remove=${remove}: ${JSON.stringify(answer)}`);
  }
  assert.deepEqual(staff(), start);

  const watcher = sockets.mem2;
  await enter(watcher);
  await ask(sockets.kap, 'room-set-enforcer', { userId: ids.mem, channelCode: ROOM, isSenior: true, remove: false });
  const update = await next(watcher, 'room:enforcer-updated', { where: (p) => p.seniorEnforcers.includes(ids.mem) });
  assert.deepEqual(update, { channelCode: ROOM, enforcers: [ids.tan, ids.tan2].sort((a, b) => a - b),
    seniorEnforcers: [ids.kag, ids.kag2, ids.mem].sort((a, b) => a - b) });
  // The target hears of it even without the room open.
  await next(sockets.mem, 'room:enforcer-updated', { where: (p) => p.seniorEnforcers.includes(ids.mem) });
  await ask(sockets.kap, 'room-set-enforcer', { userId: ids.mem, channelCode: ROOM, remove: true });
  await ask(watcher, 'leave-room-modal', { code: ROOM });
  assert.deepEqual(staff(), start);
});

test('every writing event passes the same checks: disabled, text-restricted, room text off', async () => {
  const kap = sockets.kap;
  await enter(kap);
  await enter(sockets.mem3);
  await enter(sockets.mem2);
  const own = await ask(sockets.mem3, 'send-message', { code: ROOM, content: 'before' });
  assert.equal(own.success, true);
  const theirs = (await ask(kap, 'send-message', { code: ROOM, content: 'react to me' })).id;
  // [name, set up, undo]
  const states = [
    ['disabled in the room',
      () => ask(sockets.tan, 'room-disable-user', { userId: ids.mem3, channelCode: ROOM, reason: '' }),
      () => ask(sockets.tan, 'room-disable-user', { userId: ids.mem3, channelCode: ROOM, remove: true })],
    ['text-restricted',
      () => ask(sockets.tan, 'room-set-user-restriction', { userId: ids.mem3, channelCode: ROOM, type: 'text', disabled: true }),
      () => ask(sockets.tan, 'room-set-user-restriction', { userId: ids.mem3, channelCode: ROOM, type: 'text', disabled: false })],
    ['room text off',
      () => ask(kap, 'room-save-settings', { channelCode: ROOM, text_enabled: 0 }),
      () => ask(kap, 'room-save-settings', { channelCode: ROOM, text_enabled: 1 })],
  ];
  const events = [
    ['send-message', () => ({ code: ROOM, content: 'blocked' })],
    ['edit-message', () => ({ code: ROOM, messageId: own.id, content: 'edited while blocked' })],
    ['whisper-message', () => ({ code: ROOM, targetUserId: ids.mem2, content: 'psst' })],
    ['toggle-reaction', () => ({ code: ROOM, messageId: theirs, emoji: '👍' })],
  ];
  for (const [state, setUp, undo] of states) {
    assert.notEqual((await setUp())?.success, false, state);
    for (const [event, payload] of events) {
      const r = await ask(sockets.mem3, event, payload());
      assert.equal(r.success, false, `${state}: ${event} ${JSON.stringify(r)}`);
      assert.equal(typeof r.error, 'string');
    }
    sockets.mem2.events.length = 0;
    sockets.mem3.emit('typing', { code: ROOM });
    await ask(sockets.mem3, 'request-online-users', { code: ROOM });
    assert.equal(sockets.mem2.events.filter((e) => e.event === 'user-typing').length, 0, `${state}: typing`);
    await undo();
  }
  assert.equal(sql(`SELECT content FROM messages WHERE id = ${own.id}`), 'before');
  assert.equal(sql(`SELECT COUNT(*) FROM message_reactions WHERE message_id = ${theirs}`), '0');
  assert.equal((await ask(sockets.mem3, 'edit-message', { code: ROOM, messageId: own.id, content: 'free again' })).success, true);
  for (const name of ['kap', 'mem2', 'mem3']) await ask(sockets[name], 'leave-room-modal', { code: ROOM });
});

test("deleting another's message needs a rank above the author's", async () => {
  // [author, deleter, allowed]
  const cases = [
    ['kap', 'tan', false], ['admin', 'tan', false], ['kag', 'tan', false], ['tan2', 'tan', false],
    ['kap', 'kag', false], ['kag2', 'kag', false], ['mem', 'tan', true], ['tan', 'kag', true],
    ['kag', 'kap', true], ['kap', 'admin', true], ['admin', 'kap', false], ['mem', 'mem2', false],
  ];
  const people = [...new Set(cases.flat().filter((x) => typeof x === 'string'))];
  for (const name of people) await enter(sockets[name]);
  for (const [author, deleter, allowed] of cases) {
    const sent = await ask(sockets[author], 'send-message', { code: ROOM, content: `by ${author}` });
    assert.equal(sent.success, true, JSON.stringify(sent));
    const r = await ask(sockets[deleter], 'delete-message', { code: ROOM, messageId: sent.id });
    assert.equal(r.success, allowed, `${deleter} deletes ${author}'s: ${JSON.stringify(r)}`);
    assert.equal(sql(`SELECT COUNT(*) FROM messages WHERE id = ${sent.id}`), allowed ? '0' : '1');
  }
  for (const name of people) await ask(sockets[name], 'leave-room-modal', { code: ROOM });
});

test('bad payloads get a clear error and change nothing', async () => {
  const dm = await ask(sockets.mem, 'start-dm', { targetUserId: ids.mem2 }).catch(() => null);
  const dmCode = sql(`SELECT code FROM channels WHERE is_dm = 1 LIMIT 1`);
  const before = sql('SELECT COUNT(*) FROM room_restrictions') + '/' + sql('SELECT COUNT(*) FROM room_bans') + '/' +
    sql('SELECT COUNT(*) FROM room_disabled_users') + '/' + sql('SELECT COUNT(*) FROM room_staff');
  const u = ids.mem;
  const cases = [
    ['room-kick-user', null, /room code and a user id/],
    ['room-kick-user', { userId: u }, /room code/],
    ['room-kick-user', { userId: u, channelCode: "x' OR 1=1 --" }, /room code/],
    ['room-kick-user', { userId: 'abc', channelCode: ROOM }, /user id/],
    ['room-ban-user', { userId: -3, channelCode: ROOM }, /user id/],
    ['room-ban-user', { userId: 999999, channelCode: ROOM }, /User not found/],
    ['room-ban-user', { userId: u, channelCode: 'no-such-room' }, /Room not found/],
    ['room-ban-user', { userId: u, channelCode: ROOM, reason: 42 }, /reason must be text/],
    ['room-ban-user', { userId: u, channelCode: ROOM, reason: 'x'.repeat(501) }, /too long/],
    ['room-set-user-restriction', { userId: u, channelCode: ROOM, type: 'mic', disabled: true }, /voice, text or camera/],
    ['room-set-user-restriction', { userId: u, channelCode: ROOM, type: 'voice_disabled = 1, text', disabled: true }, /voice, text or camera/],
    ['room-set-user-restriction', { userId: u, channelCode: ROOM, type: 'voice', disabled: 'yes' }, /disabled must be/],
    ['room-disable-user', { userId: u, channelCode: ROOM, remove: 'maybe' }, /remove must be/],
    ['room-disable-user', { userId: u, channelCode: ROOM, remove: true }, /not disabled/],
    ['room-set-enforcer', { userId: u, channelCode: ROOM, isSenior: 'x', remove: false }, /isSenior must be/],
    ['room-set-enforcer', { userId: u, channelCode: ROOM, remove: true }, /not on the room's staff/],
  ];
  if (dmCode) cases.push(['room-kick-user', { userId: ids.mem2, channelCode: dmCode }, /Room not found/]);
  for (const [event, payload, error] of cases) {
    const answer = await ask(sockets.admin, event, payload);
    assert.equal(answer.success, false, `${event} ${JSON.stringify(payload)}`);
    assert.match(answer.error, error, `${event} ${JSON.stringify(payload)}`);
  }
  const afterCounts = sql('SELECT COUNT(*) FROM room_restrictions') + '/' + sql('SELECT COUNT(*) FROM room_bans') + '/' +
    sql('SELECT COUNT(*) FROM room_disabled_users') + '/' + sql('SELECT COUNT(*) FROM room_staff');
  assert.equal(afterCounts, before);
  void dm;
});

test('reports: screenshots must be pictures of our own, and a bad report is refused', async () => {
  const upload = async (buffer, type) => {
    const form = new FormData();
    form.append('image', new Blob([buffer], { type }), 'shot');
    const r = await fetch(server.url + '/api/upload-report-evidence', { method: 'POST', headers: { Authorization: 'Bearer ' + tokens.mem }, body: form });
    return { status: r.status, body: await r.json() };
  };
  const png = Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000', 'hex');
  const good = await upload(png, 'image/png');
  assert.equal(good.status, 200);
  assert.match(good.body.url, /^\/uploads\/report-[0-9a-f]{32}\.png$/);
  const html = await upload(Buffer.from('<html><script>alert(1)</script>'), 'image/png');
  assert.equal(html.status, 400);
  assert.match(html.body.error, /Only images/);
  const big = await upload(Buffer.concat([png, Buffer.alloc(2 * 1024 * 1024)]), 'image/png');
  assert.equal(big.status, 413);
  const anonymous = await fetch(server.url + '/api/upload-report-evidence', { method: 'POST', body: new FormData() });
  assert.equal(anonymous.status, 401);

  const count = () => sql('SELECT COUNT(*) FROM reports');
  const start = count();
  const cases = [
    [{ type: 'user', category: 'spam', reason: '   ', targetUserId: ids.mem2 }, /describe/],
    [{ type: 'user', category: 'spam', reason: 'x', targetUserId: ids.mem }, /yourself/],
    [{ type: 'user', category: 'spam', reason: 'x', targetUserId: 999999 }, /User not found/],
    [{ type: 'user', category: 'bug', reason: 'x', targetUserId: ids.mem2 }, /category/],
    [{ type: 'room', category: 'spam', reason: 'x'.repeat(1001) }, /too long/],
    [{ type: 'issue', category: 'bug', reason: 'x', evidence: ['https://evil.example/x.png'] }, /screenshot/],
    [{ type: 'issue', category: 'bug', reason: 'x', evidence: [good.body.url, good.body.url, good.body.url, good.body.url] }, /Up to 3/],
  ];
  for (const [payload, error] of cases) {
    const answer = await ask(sockets.mem, 'submit-report', payload);
    assert.equal(answer.success, false, JSON.stringify(payload));
    assert.match(answer.error, error, JSON.stringify(payload));
  }
  assert.equal(count(), start);
  const ok = await ask(sockets.mem, 'submit-report', { type: 'room', category: 'spam', reason: 'scam links', channelCode: ROOM, evidence: [good.body.url] });
  assert.equal(ok.success, true);
  assert.equal(sql(`SELECT type || '|' || channel_code || '|' || (target_user_id IS NULL) FROM reports WHERE id = ${ok.id}`), 'room|' + ROOM + '|1');
});
