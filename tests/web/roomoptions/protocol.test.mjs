// Room Options over socket.io-client and HTTP against the real server: who may change the
// switches, the type and the region, what a switch payload may carry, and the room picture
// checked by its bytes and size. Refused requests leave the database as it was.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { ChatServer, recordingSocket, nextEvent, ask, dumpDatabase, assertDatabaseUnchanged } from '../../lib/server.mjs';

let server;
let room;
const S = {};
const id = {};
const tokens = {};
const NAMES = ['owner', 'kagawad', 'tanod', 'mod50', 'member'];
const pw = (n) => n + '-password-1';
const dump = () => dumpDatabase(server.db);
const q = (sql) => execFileSync('sqlite3', ['-cmd', '.timeout 3000', server.db, sql]).toString().trim();

async function outcome(caller, event, payload, allowed) {
  const before = dump();
  const answer = await ask(S[caller], event, payload);
  const label = `${caller} ${event} ${JSON.stringify(payload)}: ${JSON.stringify(answer)}`;
  assert.equal(answer.success, allowed, label);
  if (!allowed) assertDatabaseUnchanged(server.db, before, 'refused request changed the database: ' + label);
}

before(async () => {
  server = await new ChatServer({ demo: false }).start();
  for (const n of NAMES) id[n] = server.addUser(n, pw(n));
  tokens.admin = await server.token();
  S.admin = await recordingSocket(server, tokens.admin, 'admin');
  for (const n of NAMES) {
    tokens[n] = await server.token(n, pw(n));
    S[n] = await recordingSocket(server, tokens[n], n);
  }
  const roles = Object.fromEntries((await ask(S.admin, 'get-roles', {})).roles.map((r) => [r.name, r.id]));
  await ask(S.admin, 'assign-role', { userId: id.owner, roleId: roles.VIP, channelId: null });
  await ask(S.admin, 'assign-role', { userId: id.mod50, roleId: roles.Moderator, channelId: null });
  room = (await ask(S.owner, 'create-channel', { name: 'Options Hall', isPrivate: false, roomCategory: 'general' })).channel;
  for (const n of NAMES.filter((x) => x !== 'owner')) await ask(S[n], 'join-channel', { code: room.code });
  for (const n of NAMES) await ask(S[n], 'request-online-users', { code: room.code });
  for (const [n, isSenior] of [['kagawad', true], ['tanod', false]])
    assert.equal((await ask(S.owner, 'room-set-enforcer', { userId: id[n], channelCode: room.code, isSenior, remove: false })).success, true);
});

after(async () => {
  for (const s of Object.values(S)) s.close();
  await server.dispose();
});

test('switches: room staff from Kagawad up and moderators; only the fifteen keys with 0 or 1', async () => {
  const rights = { admin: true, owner: true, kagawad: true, mod50: true, tanod: false, member: false };
  for (const [caller, allowed] of Object.entries(rights)) {
    await outcome(caller, 'room-save-settings', { channelCode: room.code, text_enabled: 0 }, allowed);
    if (allowed) await outcome(caller, 'room-save-settings', { channelCode: room.code, text_enabled: 1 }, true);
  }
  for (const bad of [{ text_enabled: 2 }, { text_enabled: '0' }, { text_enabled: true }, { evil_key: 1 }, { text_enabled: 0, channelcode: 'x' }])
    await outcome('owner', 'room-save-settings', { channelCode: room.code, ...bad }, false);
  S.member.events.length = 0;
  await outcome('kagawad', 'room-save-settings', { channelCode: room.code, cameras_enabled: 0, snatch_enabled: 0 }, true);
  const told = await nextEvent(S.member, 'room:settings_updated');
  assert.equal(told.settings.cameras_enabled, 0);
  assert.equal(told.settings.voice_enabled, 1);
  // A member's window obeys: the message switch is what the server holds back on.
  await outcome('owner', 'room-save-settings', { channelCode: room.code, text_enabled: 0 }, true);
  assert.equal((await ask(S.member, 'send-message', { code: room.code, content: 'hello' })).success, false);
  await outcome('owner', 'room-save-settings', { channelCode: room.code, text_enabled: 1 }, true);
  assert.equal(q(`SELECT COUNT(*) FROM audit_logs WHERE action = 'room_settings_update'`) > '0', true);
});

test('type and region: the owner and administrators only', async () => {
  for (const caller of ['kagawad', 'mod50', 'tanod', 'member']) {
    await outcome(caller, 'set-room-type', { channelCode: room.code, type: 'adult' }, false);
    await outcome(caller, 'set-room-region', { channelCode: room.code, countryCode: 'PH' }, false);
  }
  await outcome('owner', 'set-room-type', { channelCode: room.code, type: 'secret' }, false);
  await outcome('owner', 'set-room-region', { channelCode: room.code, countryCode: 'ph' }, false);
  await outcome('owner', 'set-room-type', { channelCode: room.code, type: 'adult' }, true);
  assert.equal(q(`SELECT room_category || is_private FROM channels WHERE id = ${room.id}`), 'adult0');
  await outcome('admin', 'set-room-type', { channelCode: room.code, type: 'private' }, true);
  assert.equal(q(`SELECT is_private FROM channels WHERE id = ${room.id}`), '1');
  await outcome('owner', 'set-room-region', { channelCode: room.code, countryCode: 'PH' }, true);
  assert.equal(q(`SELECT country_code FROM channels WHERE id = ${room.id}`), 'PH');
});

test('the room picture: checked by its bytes, at most 2 MB, stored under a server-made name', async () => {
  const png = Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000', 'hex');
  const post = (token, bytes, name = 'x.png') => {
    const form = new FormData();
    form.append('avatar', new Blob([bytes], { type: 'image/png' }), name);
    return fetch(`${server.url}/api/upload-room-avatar?channelCode=${room.code}`, { method: 'POST', headers: { Authorization: 'Bearer ' + token }, body: form })
      .then(async (r) => ({ status: r.status, body: await r.json().catch(() => ({})) }));
  };
  assert.equal((await post(tokens.tanod, png)).status, 403);
  const fake = await post(tokens.owner, Buffer.from('<svg onload=alert(1)>'), 'evil.png');
  assert.equal(fake.status, 400);
  const big = await post(tokens.owner, Buffer.concat([png, Buffer.alloc(2 * 1024 * 1024)]));
  assert.equal(big.status, 413);
  assert.ok(big.body.error);
  assert.equal(q(`SELECT avatar FROM channels WHERE id = ${room.id}`), '');
  const ok = await post(tokens.kagawad, png, '../../etc/passwd.png');
  assert.equal(ok.status, 200, JSON.stringify(ok));
  assert.match(ok.body.url, /^\/uploads\/room-[0-9a-f]{32}\.png$/);
  const changed = await nextEvent(S.member, 'channel-avatar-changed');
  assert.deepEqual(changed, { code: room.code, avatar: ok.body.url });
  const removed = await fetch(`${server.url}/api/remove-room-avatar`, { method: 'POST', headers: { Authorization: 'Bearer ' + tokens.owner, 'Content-Type': 'application/json' }, body: JSON.stringify({ channelCode: room.code }) });
  assert.equal(removed.status, 200);
  assert.equal(q(`SELECT avatar FROM channels WHERE id = ${room.id}`), '');
});

test('the window\'s lists for room staff, the log for the owner and administrators only', async () => {
  const rights = { admin: [true, true], owner: [true, true], kagawad: [true, false], mod50: [true, false], tanod: [false, false], member: [false, false] };
  for (const [caller, [data, logs]] of Object.entries(rights)) {
    assert.equal((await ask(S[caller], 'get-room-options-data', { channelCode: room.code })).success, data, caller);
    assert.equal((await ask(S[caller], 'get-room-logs', { channelCode: room.code })).success, logs, caller);
  }
  assert.equal((await ask(S.owner, 'get-room-logs', { channelCode: room.code, offset: -1 })).success, false);
  await ask(S.owner, 'room-disable-user', { userId: id.member, channelCode: room.code, reason: 'calm down' });
  S.owner.events.length = 0;
  await ask(S.owner, 'get-room-options-data', { channelCode: room.code });
  const data = await nextEvent(S.owner, 'room-options-data');
  assert.deepEqual(data.disabled.map((d) => [d.user_id, d.disabled_by_name, d.reason]), [[id.member, 'owner', 'calm down']]);
  assert.deepEqual([data.bans, data.kicks], [[], []]);
  await ask(S.owner, 'room-disable-user', { userId: id.member, channelCode: room.code, remove: true });
  await ask(S.owner, 'get-room-logs', { channelCode: room.code });
  const logs = await nextEvent(S.owner, 'room-logs-data');
  assert.equal(logs.roomId, room.id);
  assert.deepEqual(logs.logs.slice(0, 2).map((l) => [l.action, l.actor_name, l.target_user_name]),
    [['room_enable_user', 'owner', 'member'], ['room_disable_user', 'owner', 'member']]);
  assert.equal(logs.logs[1].metadata.reason, 'calm down');
});
