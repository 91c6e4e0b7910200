// Members administration over socket.io-client against the real server: who may list members and
// see their addresses, the ban/unban/delete matrix by rank (every refusal leaves the database as
// it was), live updates to a watching window, and the administrator's password reset.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { ChatServer, recordingSocket, nextEvent, ask, dumpDatabase, assertDatabaseUnchanged } from '../../lib/server.mjs';

let server;
const S = {};
const id = {};
const tokens = {};
const NAMES = ['mod50', 'mod50b', 'helper', 'plain', 'plain2', 'victim'];
const pw = (n) => n + '-password-1';

const dump = () => dumpDatabase(server.db);
const q = (sql) => execFileSync('sqlite3', ['-cmd', '.timeout 3000', server.db, sql]).toString().trim();

async function refused(caller, event, payload) {
  const before = dump();
  const answer = await ask(S[caller], event, payload);
  assert.equal(answer.success, false, `${caller} ${event} ${JSON.stringify(payload)}: ${JSON.stringify(answer)}`);
  assertDatabaseUnchanged(server.db, before, `${caller} ${event} changed the database`);
  return answer;
}

before(async () => {
  server = await new ChatServer({ demo: false }).start();
  for (const n of NAMES) id[n] = server.addUser(n, pw(n));
  tokens.admin = await server.token();
  S.admin = await recordingSocket(server, tokens.admin, 'admin');
  id.admin = (await server.login()).user.id;
  for (const n of NAMES) {
    tokens[n] = await server.token(n, pw(n));
    S[n] = await recordingSocket(server, tokens[n], n);
  }
  const roles = (await ask(S.admin, 'get-roles', {})).roles;
  const byName = Object.fromEntries(roles.map((r) => [r.name, r.id]));
  for (const [n, r] of [['mod50', 'Moderator'], ['mod50b', 'Moderator'], ['helper', 'Helper']]) {
    const a = await ask(S.admin, 'assign-role', { userId: id[n], roleId: byName[r], channelId: null });
    assert.equal(a.success, true, JSON.stringify(a));
  }
});

after(async () => {
  for (const s of Object.values(S)) s.close();
  await server.dispose();
});

test('the member list: level 25 and up see it, addresses only with the right, and that view is audited', async () => {
  await refused('plain', 'get-all-members', {});
  const helper = await ask(S.helper, 'get-all-members', {});
  assert.ok(Array.isArray(helper.members) && helper.members.length === NAMES.length + 1);
  assert.ok(helper.members.every((m) => !('ip' in m) && !('mac' in m)));
  assert.deepEqual(helper.callerPerms, { isAdmin: false, canChangePassword: false, canPromote: false, canKick: false, canBan: false, canViewProfile: true });
  assert.equal(q("SELECT COUNT(*) FROM audit_logs WHERE action = 'view_network_info'"), '0');
  const admin = await ask(S.admin, 'get-all-members', {});
  const plain = admin.members.find((m) => m.id === id.plain);
  assert.equal(plain.ip, '127.0.0.1');
  assert.equal(plain.online, true);
  assert.deepEqual(admin.members.find((m) => m.id === id.mod50).roles.map((r) => [r.name, r.level]), [['Moderator', 50]]);
  assert.equal(q("SELECT COUNT(*) FROM audit_logs WHERE action = 'view_network_info'"), '1');
});

test('balances, e-mail, age and services go to administrators only, and each such view is audited', async () => {
  // The account's own details, set up the way the product does it.
  const made = await ask(S.admin, 'admin-create-account', { username: 'detailed', password: 'detailed-pass-1', email: 'd@example.org', age: 33 });
  assert.notEqual(made && made.success, false, JSON.stringify(made));
  const detailed = Number(q("SELECT id FROM users WHERE username = 'detailed'"));
  const helperList = (await ask(S.helper, 'get-all-members', {})).members;
  assert.ok(helperList.every((m) => !('zcBalance' in m)));
  const helperView = (await ask(S.helper, 'admin-member-profile', { userId: detailed })).profile;
  for (const k of ['email', 'age', 'zcBalance']) assert.ok(!(k in helperView), k);
  assert.deepEqual(helperView.subscriptions, []);
  const before = Number(q("SELECT COUNT(*) FROM audit_logs WHERE action = 'view_personal_info'"));
  const row = (await ask(S.admin, 'get-all-members', {})).members.find((m) => m.id === detailed);
  assert.equal(row.zcBalance, 0);
  const view = (await ask(S.admin, 'admin-member-profile', { userId: detailed })).profile;
  assert.deepEqual([view.email, view.age, view.zcBalance, view.twoFactor, view.profilePrivate, view.dmFriendsOnly], ['d@example.org', 33, 0, false, false, false]);
  assert.equal(Number(q("SELECT COUNT(*) FROM audit_logs WHERE action = 'view_personal_info'")), before + 2);
  assert.equal(q(`SELECT COUNT(*) FROM audit_logs WHERE action = 'view_personal_info' AND target_user_id = ${detailed}`), '1');
});

test('colours: administrators only; a revocation ends the plan and answers the holdings', async () => {
  await refused('mod50', 'admin-get-user-colors', { userId: id.plain });
  await refused('mod50', 'admin-revoke-color', { userId: id.plain, kind: 'all' });
  await refused('admin', 'admin-revoke-color', { userId: id.plain, kind: 'user' });
  await refused('admin', 'admin-revoke-color', { userId: id.plain, kind: 'paint' });
  const empty = await ask(S.admin, 'admin-get-user-colors', { userId: id.plain });
  assert.deepEqual(empty.holdings, { user: null, namecolor: null, highlights: [], rooms: [] });
});

test('ban, unban and delete by rank; refusals change nothing', async () => {
  // [caller, event, target]
  const refusals = [
    ['plain', 'ban-user', 'plain2'], // no right
    ['helper', 'ban-user', 'plain'], // level 25 without ban_user
    ['mod50', 'ban-user', 'mod50b'], // same level
    ['mod50', 'ban-user', 'admin'],
    ['mod50', 'ban-user', 'mod50'], // oneself
    ['mod50', 'delete-user', 'plain'], // administrators only
    ['admin', 'delete-user', 'admin'],
    ['mod50', 'unban-user', 'plain'], // not banned
  ];
  for (const [caller, event, target] of refusals) await refused(caller, event, { userId: id[target], reason: 'x', scrubMessages: false });
  await refused('mod50', 'ban-user', { userId: id.plain, reason: 'r'.repeat(201) });

  await ask(S.admin, 'watch-member-rooms');
  const banned = await ask(S.mod50, 'ban-user', { userId: id.plain, reason: 'spam', scrubMessages: false });
  assert.equal(banned.success, true, JSON.stringify(banned));
  assert.deepEqual(await nextEvent(S.admin, 'user-ban-changed'), { userId: id.plain, banned: true });
  // The refusal says since when, from the ban itself.
  const refusal = await server.signIn('plain', pw('plain'));
  assert.equal(refusal.body.code, 'BANNED');
  const bannedAt = Date.parse(refusal.body.bannedAt);
  assert.ok(bannedAt > Date.now() - 60000 && bannedAt <= Date.now(), JSON.stringify(refusal.body));
  const profile = await ask(S.admin, 'admin-member-profile', { userId: id.plain });
  assert.equal(profile.profile.banned.reason, 'spam');
  assert.equal(profile.profile.banned.by, 'mod50');
  const unbanned = await ask(S.mod50, 'unban-user', { userId: id.plain });
  assert.equal(unbanned.success, true, JSON.stringify(unbanned));
  assert.deepEqual(await nextEvent(S.admin, 'user-ban-changed'), { userId: id.plain, banned: false });

  const deleted = await ask(S.admin, 'delete-user', { userId: id.victim, reason: 'gone', scrubMessages: true });
  assert.equal(deleted.success, true, JSON.stringify(deleted));
  assert.deepEqual(await nextEvent(S.admin, 'user-deleted'), { userId: id.victim });
  assert.equal(q(`SELECT reason FROM deleted_users WHERE user_id = ${id.victim}`), 'gone');
  const actions = q("SELECT action FROM audit_logs WHERE action IN ('ban_user', 'unban_user', 'delete_user') ORDER BY id").split('\n');
  assert.deepEqual(actions, ['ban_user', 'unban_user', 'delete_user']);
});

test('the last sign-in is the latest real sign-in: a page ticket and a sign-out leave it', async () => {
  const lastLogin = async () => (await ask(S.admin, 'admin-member-profile', { userId: id.helper })).profile.lastLoginAt;
  const post = (path, token, body = {}) => fetch(server.url + path, {
    method: 'POST', headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: 'Bearer ' + token } : {}) },
    body: JSON.stringify(body),
  }).then((r) => r.json());
  const from = Date.now();
  const { token } = await server.login('helper', pw('helper'));
  const signedIn = await lastLogin();
  assert.ok(Date.parse(signedIn) >= from && Date.parse(signedIn) <= Date.now(), signedIn);
  // The page's session must start on a later millisecond than the sign-in for the check to
  // mean anything; the server's clock is the real one.
  while (Date.now() <= Date.parse(signedIn) + 1) await new Promise((r) => setTimeout(r, 2));
  const { ticket } = await post('/api/page-ticket', token);
  const page = await post('/api/page-ticket/redeem', null, { ticket });
  assert.ok(page.token, JSON.stringify(page));
  assert.ok(Number(q(`SELECT MAX(created_at) FROM sessions WHERE user_id = ${id.helper} AND parent_id IS NOT NULL`)) > Date.parse(signedIn));
  assert.equal(await lastLogin(), signedIn);
  await post('/api/auth/logout', token);
  // That sign-in's session is gone; only older ones remain.
  assert.ok(Number(q(`SELECT IFNULL(MAX(created_at), 0) FROM sessions WHERE user_id = ${id.helper}`)) < Date.parse(signedIn));
  assert.equal(await lastLogin(), signedIn);
});

test('room presence reaches a watching window', async () => {
  const made = await ask(S.admin, 'create-channel', { name: 'Presence', isPrivate: false, roomCategory: 'general' });
  const code = made.channel.code;
  await ask(S.plain2, 'join-channel', { code });
  await ask(S.plain2, 'request-online-users', { code });
  const changed = await nextEvent(S.admin, 'member-rooms-changed', { where: (p) => p.userId === id.plain2 && p.rooms.length === 1 });
  assert.equal(changed.rooms[0].name, 'Presence');
  await ask(S.admin, 'unwatch-member-rooms');
});

test('the password reset: administrators only, password rules, the caller\'s own password, sessions end', async () => {
  const post = (token, body) => fetch(server.url + '/api/admin-change-password', {
    method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token }, body: JSON.stringify(body),
  }).then(async (r) => ({ status: r.status, body: await r.json() }));
  const cases = [
    [tokens.mod50, { userId: id.plain2, newPassword: 'brand-new-pass', password: pw('mod50') }, 403],
    [tokens.admin, { userId: id.plain2, newPassword: 'short', password: server.password }, 400],
    [tokens.admin, { userId: id.plain2, newPassword: 'brand-new-pass' }, 400],
    [tokens.admin, { userId: id.plain2, newPassword: 'brand-new-pass', password: 'wrong-password' }, 403],
  ];
  for (const [token, body, status] of cases) {
    const before = dump();
    const r = await post(token, body);
    assert.equal(r.status, status, JSON.stringify(r));
    assert.ok(r.body.error);
    assertDatabaseUnchanged(server.db, before, 'changed the database');
  }
  const closed = new Promise((resolve) => S.plain2.once('disconnect', resolve));
  const ok = await post(tokens.admin, { userId: id.plain2, newPassword: 'brand-new-pass', password: server.password });
  assert.equal(ok.status, 200, JSON.stringify(ok));
  await closed;
  assert.equal(q(`SELECT COUNT(*) FROM sessions WHERE user_id = ${id.plain2}`), '0');
  assert.equal((await server.signIn('plain2', 'brand-new-pass')).status, 200);
  assert.equal(q("SELECT COUNT(*) FROM audit_logs WHERE action = 'change_password'"), '1');
});
