// Account administration over socket.io-client against the real server: provisioning and login
// renames with Unicode names, coin grants and corrections, the ban and deletion lists, and the
// administrator transfer. Refused requests leave the database as it was.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { ChatServer, recordingSocket, nextEvent, ask, dumpDatabase, assertDatabaseUnchanged } from '../../lib/server.mjs';

let server;
const S = {};
const id = {};
const pw = (n) => n + '-password-1';
const dump = () => dumpDatabase(server.db);
const q = (sql) => execFileSync('sqlite3', ['-cmd', '.timeout 3000', server.db, sql]).toString().trim();

async function unchanged(fn) {
  const before = dump();
  const answer = await fn();
  assertDatabaseUnchanged(server.db, before, 'a refused request changed the database: ' + JSON.stringify(answer));
  return answer;
}

before(async () => {
  server = await new ChatServer({ demo: false }).start();
  for (const n of ['senior', 'mod', 'plain', 'heir']) id[n] = server.addUser(n, pw(n));
  S.admin = await recordingSocket(server, await server.token(), 'admin');
  id.admin = (await server.login()).user.id;
  for (const n of ['senior', 'mod', 'plain', 'heir']) S[n] = await recordingSocket(server, await server.token(n, pw(n)), n);
  const roles = Object.fromEntries((await ask(S.admin, 'get-roles', {})).roles.map((r) => [r.name, r.id]));
  for (const [n, r] of [['senior', 'Senior Moderator'], ['mod', 'Moderator']])
    assert.equal((await ask(S.admin, 'assign-role', { userId: id[n], roleId: roles[r], channelId: null })).success, true);
});

after(async () => {
  for (const s of Object.values(S)) s.close();
  await server.dispose();
});

test('provisioning: administrators only, names in NFC, no hidden characters, unique ignoring case', async () => {
  const refused = await unchanged(async () => {
    S.senior.emit('admin-create-account', { username: 'sneaky', password: 'long-enough-1', email: '', age: null });
    return nextEvent(S.senior, 'admin-error');
  });
  assert.match(refused, /administrators/);

  // "Zoë" typed with a combining diaeresis is stored composed.
  S.admin.emit('admin-create-account', { username: '  Zoe\u0308 ✨ ', password: 'long-enough-1', email: 'zoe@example.test', age: 30 });
  await nextEvent(S.admin, 'account-created');
  assert.equal(q("SELECT hex(username) FROM users WHERE id = (SELECT MAX(id) FROM users)"), Buffer.from('Zoë ✨').toString('hex').toUpperCase());
  assert.equal((await server.signIn('Zoë ✨', 'long-enough-1')).status, 200);

  const cases = [
    ['ZOË ✨', /taken/], // the same name in capitals
    ['evil\u202Eadmin', /Control characters/], // a bidirectional override
    ['zero\u200Dwidth', /Control characters/],
    ['bell\u0007', /Control characters/],
    ['x'.repeat(51), /50 characters/],
    ['   ', /required/],
  ];
  for (const [username, error] of cases) {
    const text = await unchanged(async () => {
      S.admin.emit('admin-create-account', { username, password: 'long-enough-1', email: '', age: null });
      return nextEvent(S.admin, 'admin-error');
    });
    assert.match(text, error, JSON.stringify(username));
  }
  const short = await unchanged(async () => {
    S.admin.emit('admin-create-account', { username: 'fresh', password: 'short', email: '', age: null });
    return nextEvent(S.admin, 'admin-error');
  });
  assert.match(short, /^Password/);
  S.admin.emit('admin-check-username', { username: 'zoë ✨' });
  assert.deepEqual(await nextEvent(S.admin, 'admin-username-availability'), { username: 'zoë ✨', available: false });
});

test('a login rename needs the right, the rank and the caller\'s own password, and ends the sessions', async () => {
  const rename = (caller, payload) => ask(S[caller], 'admin-rename-username', payload);
  const refusals = [
    ['mod', { userId: id.plain, newUsername: 'renamed', password: pw('mod') }], // no change_login_username
    ['senior', { userId: id.admin, newUsername: 'renamed', password: pw('senior') }], // outranked
    ['senior', { userId: id.plain, newUsername: 'renamed', password: 'wrong-password' }],
    ['senior', { userId: id.plain, newUsername: 'MOD', password: pw('senior') }], // taken ignoring case
    ['senior', { userId: id.plain, newUsername: 'plain', password: pw('senior') }],
  ];
  for (const [caller, payload] of refusals) {
    const answer = await unchanged(() => rename(caller, payload));
    assert.equal(answer.success, false, JSON.stringify(answer));
  }
  const gone = new Promise((resolve) => S.plain.once('disconnect', resolve));
  const done = await rename('senior', { userId: id.plain, newUsername: 'Plaine', password: pw('senior') });
  assert.deepEqual(done, { success: true, username: 'Plaine', displayName: 'Plaine' });
  await gone;
  assert.equal(q(`SELECT COUNT(*) FROM sessions WHERE user_id = ${id.plain}`), '0');
  assert.equal((await server.signIn('Plaine', pw('plain'))).status, 200);
  assert.equal(q("SELECT COUNT(*) FROM audit_logs WHERE action = 'change_username'"), '1');
});

test('coins: granted by administrators, taken back never below zero, acknowledged only when stored', async () => {
  const grant = (caller, amount) => ask(S[caller], 'admin-add-wallet-currency', { userId: id.heir, currency: 'coins', amount, note: 'test' });
  const refused = await unchanged(() => grant('senior', 5));
  assert.equal(refused.success, false);
  for (const bad of [0, 2.6, '3', 10000001]) assert.equal((await unchanged(() => grant('admin', bad))).success, false, String(bad));
  assert.deepEqual(await grant('admin', 7), { ok: true, success: true, zcBalance: 7 });
  assert.deepEqual(await grant('admin', -500), { ok: true, success: true, zcBalance: 0 });
  assert.equal(q(`SELECT coins FROM wallets WHERE user_id = ${id.heir}`), '0');
  assert.equal(q("SELECT COUNT(*) FROM audit_logs WHERE action = 'wallet_adjust'"), '2');
});

test('the ban and deleted-user lists', async () => {
  assert.equal((await ask(S.mod, 'ban-user', { userId: id.senior, reason: 'nope' })).success, false);
  S.admin.emit('get-bans');
  assert.deepEqual(await nextEvent(S.admin, 'ban-list'), []);
  assert.equal((await ask(S.admin, 'ban-user', { userId: id.mod, reason: 'spam' })).success, true);
  S.admin.emit('get-bans');
  const bans = await nextEvent(S.admin, 'ban-list');
  assert.deepEqual(bans.map((b) => [b.username, b.reason]), [['mod', 'spam']]);
  S.senior.emit('get-deleted-users');
  assert.match(await nextEvent(S.senior, 'admin-error'), /administrators/);
});

test('transferring the administrator role needs the password and swaps both users', async () => {
  const wrong = await unchanged(() => ask(S.admin, 'transfer-admin', { userId: id.heir, password: 'wrong-password' }));
  assert.equal(wrong.success, false);
  assert.equal((await unchanged(() => ask(S.senior, 'transfer-admin', { userId: id.heir, password: pw('senior') }))).success, false);
  const closed = new Promise((resolve) => S.admin.once('disconnect', resolve));
  const done = await ask(S.admin, 'transfer-admin', { userId: id.heir, password: server.password });
  assert.equal(done.success, true, JSON.stringify(done));
  await closed;
  assert.equal(q(`SELECT role FROM users WHERE id = ${id.heir}`), 'admin');
  assert.equal(q(`SELECT role FROM users WHERE id = ${id.admin}`), 'user');
  assert.equal((await server.login('heir', pw('heir'))).user.effectiveLevel, 100);
  assert.equal((await server.login()).user.isAdmin, false);
});
