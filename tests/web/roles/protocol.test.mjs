// The rights matrix of roles over socket.io-client against the real server: one table per action,
// every caller rank against every target rank. Everything is set up through the product's own
// requests (the administrator's socket, the room owner's socket, the operator commands), and every
// refused request must leave the database exactly as it was.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { setTimeout as delay } from 'node:timers/promises';
import { ChatServer, recordingSocket, nextEvent, ask, sqlite, dumpDatabase, assertDatabaseUnchanged } from '../../lib/server.mjs';

let server;
const S = {};
const id = {};
const role = {};
let room;
let spareRooms;

const dump = () => dumpDatabase(server.db);

const CALLERS = ['admin', 'owner', 'kagawad', 'tanod', 'mod50', 'mod10', 'member'];
const USERS = ['owner', 'kagawad', 'tanod', 'mod50', 'mod50b', 'mod10', 'member', 'banned', 'herald'];

async function asAdmin(event, payload) {
  const answer = await ask(S.admin, event, payload);
  assert.equal(answer.success, true, `${event} ${JSON.stringify(payload)}: ${JSON.stringify(answer)}`);
  return answer;
}

async function makeRole(name, level, permissions) {
  const answer = await asAdmin('create-role', { name, level, color: '#336699', autoAssign: false, permissions });
  return answer.role.id;
}

// A refused request changes nothing; an allowed one answers success.
async function expectOutcome(caller, event, payload, allowed) {
  const before = dump();
  const answer = await ask(S[caller], event, payload);
  const label = `${caller} ${event} ${JSON.stringify(payload)} -> ${JSON.stringify(answer)}`;
  if (allowed) {
    assert.equal(answer.success, true, label);
  } else {
    assert.equal(answer.success, false, label);
    assert.ok(answer.error, label);
    assertDatabaseUnchanged(server.db, before, 'refused request changed the database: ' + label);
  }
  return answer;
}

before(async () => {
  server = await new ChatServer({ demo: false }).start();
  for (const name of USERS) id[name] = server.addUser(name, name + '-password-1');
  S.admin = await recordingSocket(server, await server.token(), 'admin');
  id.admin = (await server.login()).user.id;
  for (const name of USERS) S[name] = await recordingSocket(server, await server.token(name, name + '-password-1'), name);

  // The owner may create rooms for as long as it takes to make them.
  role.builder = await makeRole('Builder', 5, ['create_channel']);
  role.mod50 = await makeRole('Mod50', 50, ['kick_user', 'ban_user', 'promote_user', 'delete_message', 'set_channel_topic', 'view_all_members']);
  role.mod10 = await makeRole('Mod10', 10, ['promote_user', 'kick_user']);
  role.junior = await makeRole('Junior', 5, ['kick_user']);
  role.herald = await makeRole('Herald', 20, ['announcement']);
  await asAdmin('assign-role', { userId: id.owner, roleId: role.builder, channelId: null });
  const made = [];
  for (const name of ['Matrix', 'Spare One', 'Spare Two']) {
    const answer = await ask(S.owner, 'create-channel', { name, isPrivate: false, roomCategory: 'general' });
    assert.equal(answer.success, true, JSON.stringify(answer));
    made.push(answer.channel);
  }
  [room, ...spareRooms] = made;
  await asAdmin('revoke-role', { userId: id.owner, roleId: role.builder, channelId: null });
  for (const name of USERS.filter((n) => n !== 'owner')) {
    const answer = await ask(S[name], 'join-channel', { code: room.code });
    assert.notEqual(answer.success, false, JSON.stringify(answer));
  }
  for (const [name, isSenior] of [['kagawad', true], ['tanod', false]]) {
    const answer = await ask(S.owner, 'room-set-enforcer', { userId: id[name], channelCode: room.code, isSenior, remove: false });
    assert.equal(answer.success, true, JSON.stringify(answer));
  }
  for (const [name, r] of [['mod50', 'mod50'], ['mod50b', 'mod50'], ['mod10', 'mod10'], ['herald', 'herald']])
    await asAdmin('assign-role', { userId: id[name], roleId: role[r], channelId: null });
  server.command(['ban-user', '--username', 'banned', '--reason', 'matrix']);
  // The ban ends the user's socket, and the server notes when the user went; that write must
  // land before the tests compare the database around refused requests.
  for (let i = 0; sqlite(server.db, `SELECT COUNT(*) FROM dm_presence WHERE user_id = ${id.banned}`) !== '1'; i++) {
    if (i > 200) throw new Error('the banned user\'s socket was not ended');
    await delay(25);
  }
});

after(async () => {
  for (const s of Object.values(S)) s.close();
  await server.dispose();
});

test('a banned user cannot sign in to bring a request at all', async () => {
  const { status } = await server.signIn('banned', 'banned-password-1');
  assert.notEqual(status, 200);
});

test('the signed-in record carries the assigned level and permissions', async () => {
  const { user } = await server.login('mod50', 'mod50-password-1');
  assert.equal(user.effectiveLevel, 50);
  assert.ok(user.permissions.includes('ban_user'));
  assert.deepEqual(user.roles.map((r) => r.name), ['Mod50']);
  const plain = (await server.login('member', 'member-password-1')).user;
  assert.equal(plain.effectiveLevel, 0);
  assert.deepEqual(plain.permissions, []);
});

// Who may give a level-5 role inside the room, by caller and target.
const ROOM_ASSIGN = {
  admin: ['owner', 'kagawad', 'tanod', 'mod50', 'mod50b', 'mod10', 'member', 'herald'],
  owner: [],
  kagawad: [],
  tanod: [],
  mod50: ['owner', 'kagawad', 'tanod', 'mod10', 'member', 'herald'],
  mod10: ['owner', 'kagawad', 'tanod', 'member'],
  member: [],
};

test('assigning a role in a room: the caller must manage roles and outrank the target', async () => {
  for (const caller of CALLERS) {
    for (const target of [...USERS, 'admin']) {
      const allowed = ROOM_ASSIGN[caller].includes(target);
      await expectOutcome(caller, 'assign-role', { userId: id[target], roleId: role.junior, channelId: room.id }, allowed);
      if (!allowed) continue;
      const roles = (await nextEvent(S[target], 'roles-updated')).roles;
      assert.ok(Array.isArray(roles));
      // Undone by the same caller, which the same rules allow.
      await expectOutcome(caller, 'revoke-role', { userId: id[target], roleId: role.junior, channelId: room.id }, true);
    }
  }
});

test('server-wide roles are given by administrators only', async () => {
  for (const caller of CALLERS) {
    for (const target of ['member', 'kagawad', 'owner']) {
      const allowed = caller === 'admin';
      await expectOutcome(caller, 'assign-role', { userId: id[target], roleId: role.junior, channelId: null }, allowed);
      if (allowed) await expectOutcome('admin', 'revoke-role', { userId: id[target], roleId: role.junior, channelId: null }, true);
    }
  }
});

test('a caller grants only below its own level and only permissions it holds', async () => {
  const base = { userId: id.member, channelId: room.id };
  const cases = [
    [{ roleId: role.mod50 }, false], // a role of the caller's own level
    [{ roleId: role.junior, customLevel: 50 }, false],
    [{ roleId: role.junior, customLevel: 49 }, true],
    [{ roleId: role.junior, customPerms: ['ban_user'] }, true],
    [{ roleId: role.junior, customPerms: ['announcement'] }, false], // not held
    [{ roleId: role.junior, customPerms: ['manage_roles'] }, false], // protected
    [{ roleId: role.junior, customPerms: ['*'] }, false],
    [{ roleId: role.junior, customPerms: ['no_such_thing'] }, false],
    [{ roleId: role.junior, customLevel: 0 }, false],
  ];
  for (const [extra, allowed] of cases) {
    await expectOutcome('mod50', 'assign-role', { ...base, ...extra }, allowed);
    if (allowed) await expectOutcome('admin', 'revoke-role', { ...base, roleId: extra.roleId }, true);
  }
  // Nobody assigns to themselves, administrators included.
  await expectOutcome('admin', 'assign-role', { userId: id.admin, roleId: role.junior, channelId: null }, false);
});

test('role editing is for administrators and tells the holders at once', async () => {
  for (const caller of CALLERS.filter((c) => c !== 'admin')) {
    await expectOutcome(caller, 'create-role', { name: 'Sneaky', level: 1, color: '#123456', permissions: [] }, false);
    await expectOutcome(caller, 'update-role', { roleId: role.junior, name: 'Junior', level: 5, color: '#123456', permissions: ['*'] }, false);
    await expectOutcome(caller, 'delete-role', { roleId: role.junior }, false);
    await expectOutcome(caller, 'reset-roles-to-default', {}, false);
  }
  const bad = [
    { name: '   ', level: 10 },
    { name: 'x'.repeat(31), level: 10 },
    { name: 'Ok', level: 100 },
    { name: 'Ok', level: 10, color: 'red;background:url(x)' },
    { name: 'Ok', level: 10, permissions: ['fly'] },
  ];
  for (const payload of bad) await expectOutcome('admin', 'create-role', payload, false);

  // Changing a role tells its holders at once.
  await expectOutcome('admin', 'update-role', { roleId: role.mod10, name: 'Mod10', level: 12, color: '#336699', permissions: ['promote_user', 'kick_user'] }, true);
  const updated = await nextEvent(S.mod10, 'roles-updated', { where: (p) => p.effectiveLevel === 12 });
  assert.deepEqual(updated.permissions.sort(), ['kick_user', 'promote_user']);
});

test('deleting a room needs its owner, an administrator or the right to delete rooms', async () => {
  for (const caller of ['kagawad', 'tanod', 'mod50', 'mod10', 'member'])
    await expectOutcome(caller, 'delete-channel', { code: room.code }, false);
  await asAdmin('assign-role', { userId: id.member, roleId: role.junior, channelId: spareRooms[0].id });
  await expectOutcome('owner', 'delete-channel', { code: spareRooms[0].code }, true);
  // The room's roles go with it.
  const left = execFileSync('sqlite3', [server.db, `SELECT COUNT(*) FROM user_roles WHERE channel_id = ${spareRooms[0].id}`]).toString().trim();
  assert.equal(left, '0');
  await expectOutcome('admin', 'delete-channel', { code: spareRooms[1].code }, true);
});

test('announcements need the announcement permission', async () => {
  for (const caller of CALLERS.filter((c) => c !== 'admin'))
    await expectOutcome(caller, 'post-announcement', { message: 'hello everyone' }, false);
  await expectOutcome('herald', 'post-announcement', { message: 'from the herald' }, true);
  await expectOutcome('admin', 'post-announcement', { message: 'from the admin' }, true);
});

test('room moderation: a moderator level counts in the room, below the owner', async () => {
  // [caller, target, allowed]
  const cases = [
    ['mod10', 'member', false],
    ['member', 'mod10', false],
    ['mod50', 'owner', false],
    ['mod50', 'mod50b', false],
    ['tanod', 'mod50', false],
    ['mod50', 'kagawad', true],
    ['mod50', 'member', true],
  ];
  for (const [caller, target, allowed] of cases) {
    // A kicked user stays out for a while; no later case needs them in the room.
    await expectOutcome(caller, 'room-kick-user', { userId: id[target], channelCode: room.code, reason: '' }, allowed);
  }
});

test('the HTTP staff routes ask the same engine', async () => {
  const call = async (name, password) => {
    const { token } = await server.login(name, password);
    return (await fetch(server.url + '/api/admin/gif-settings', { headers: { Authorization: 'Bearer ' + token } })).status;
  };
  assert.equal(await call('admin', server.password), 200);
  assert.equal(await call('mod50', 'mod50-password-1'), 403);
});

test('every staff action above is in the audit log', async () => {
  const rows = execFileSync('sqlite3', [server.db, "SELECT action FROM audit_logs WHERE action IN ('assign_role', 'revoke_role', 'create_role', 'update_role')"]).toString();
  for (const action of ['assign_role', 'revoke_role', 'create_role', 'update_role']) assert.ok(rows.includes(action), action);
});

// Last: it takes every role above away.
test('a reset to the defaults tells every holder of the old roles', async () => {
  await expectOutcome('admin', 'reset-roles-to-default', {}, true);
  for (const name of ['mod50', 'mod10', 'herald'])
    await nextEvent(S[name], 'roles-updated', { where: (p) => p.effectiveLevel === 0 && p.roles.length === 0 });
  const names = (await asAdmin('get-roles', {})).roles.map((r) => r.name);
  assert.deepEqual(names, ['Senior Moderator', 'Moderator', 'VIP', 'Helper']);
});
