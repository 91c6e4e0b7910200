// The staff windows' requests against the real server: the audit-log query (administrators only,
// every value bound, dates checked, page and limit clamped, search matched literally) and its
// figures; the subscriptions list, revocation, the rich list and the review of manual payments.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { ChatServer, recordingSocket, nextEvent, ask, dumpDatabase, assertDatabaseUnchanged } from '../../lib/server.mjs';

let server;
const S = {};
const id = {};
const tokens = {};
const pw = (n) => n + '-password-1';
const q = (sql) => execFileSync('sqlite3', ['-cmd', '.timeout 3000', server.db, sql]).toString().trim();

const get = async (path, token = tokens.admin) => {
  const r = await fetch(server.url + path, { headers: { Authorization: 'Bearer ' + token } });
  return { status: r.status, body: await r.json().catch(() => ({})) };
};
const post = async (path, body, token) => {
  const r = await fetch(server.url + path, { method: 'POST', headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return { status: r.status, body: await r.json().catch(() => ({})) };
};

before(async () => {
  server = new ChatServer({ demo: false });
  server.setSetting('services_enabled', 'true');
  server.setSetting('payments_gcash_number', '0917 000 0000');
  await server.start();
  for (const n of ['mod', 'payer']) id[n] = server.addUser(n, pw(n));
  tokens.admin = await server.token();
  S.admin = await recordingSocket(server, tokens.admin, 'admin');
  // A name with the search's wildcard characters in it, which only provisioning allows.
  assert.notEqual((await ask(S.admin, 'admin-create-account', { username: 'sub_100%', password: pw('sub_100%'), email: '', age: null })).success, false);
  id['sub_100%'] = Number(q("SELECT id FROM users WHERE username = 'sub_100%'"));
  for (const n of ['mod', 'payer', 'sub_100%']) {
    tokens[n] = await server.token(n, pw(n));
    S[n] = await recordingSocket(server, tokens[n], n);
  }
  const roles = Object.fromEntries((await ask(S.admin, 'get-roles', {})).roles.map((r) => [r.name, r.id]));
  await ask(S.admin, 'assign-role', { userId: id.mod, roleId: roles.Moderator, channelId: null });
  await ask(S.admin, 'assign-role', { userId: id['sub_100%'], roleId: roles.Helper, channelId: null });
  await ask(S.admin, 'revoke-role', { userId: id['sub_100%'], roleId: roles.Helper, channelId: null });
});

after(async () => {
  for (const s of Object.values(S)) s.close();
  await server.dispose();
});

test('the audit query: administrators only; bad values refused, page and limit clamped', async () => {
  assert.equal((await get('/api/admin/audit-logs', tokens.mod)).status, 403);
  assert.equal((await get('/api/admin/audit-logs/stats', tokens.mod)).status, 403);
  const bad = ['page=two', 'limit=1e3', 'severity=loud', 'category=Roles%3BDROP', 'from=2026-02-30T00:00:00Z', 'from=yesterday',
    'to=2026-01-01T00:00:00', 'from=2026-02-02T00:00:00Z&to=2026-02-01T23:59:59Z', 'q=' + 'x'.repeat(101)];
  for (const query of bad) assert.equal((await get('/api/admin/audit-logs?' + query)).status, 400, query);
  const clamped = await get('/api/admin/audit-logs?page=-5&limit=100000');
  assert.equal(clamped.status, 200);
  assert.deepEqual([clamped.body.page, clamped.body.limit], [1, 200]);
  const paged = await get('/api/admin/audit-logs?category=roles&limit=1&page=2');
  assert.deepEqual([paged.body.total, paged.body.pages, paged.body.logs.length], [3, 3, 1]);
  // Newest first: the second of three is the Helper given before it was taken back.
  assert.deepEqual([paged.body.logs[0].action, paged.body.logs[0].target_user_name], ['assign_role', 'sub_100%']);
});

test('the audit search matches literally; dates bound the range; figures count by severity', async () => {
  // "%" and "_" are letters here, not wildcards.
  const literal = await get('/api/admin/audit-logs?q=' + encodeURIComponent('sub_100%'));
  assert.deepEqual(literal.body.logs.map((l) => l.action).sort(), ['assign_role', 'create_account', 'revoke_role']);
  assert.ok(literal.body.logs.every((l) => l.target_user_name === 'sub_100%'));
  assert.equal((await get('/api/admin/audit-logs?q=' + encodeURIComponent('%'))).body.total, 3);
  const today = new Date().toISOString().slice(0, 10);
  const inRange = await get(`/api/admin/audit-logs?from=${today}T00:00:00Z&to=${today}T23:59:59Z`);
  assert.ok(inRange.body.total >= 3);
  assert.equal((await get('/api/admin/audit-logs?to=2000-01-01T23:59:59Z')).body.total, 0);
  const stats = (await get('/api/admin/audit-logs/stats')).body;
  assert.equal(stats.topActors[0].actor_name, 'admin');
  assert.ok(stats.last24h >= 3);
  assert.ok(stats.bySeverity.some((s) => s.severity === 'info' && s.cnt >= 3));
});

test('subscriptions: listed and revoked by administrators; refusals change nothing', async () => {
  await post('/api/admin/wallet/adjust', { userId: id.payer, coins: 100 }, tokens.admin);
  assert.equal((await ask(S.payer, 'wallet-buy-subscription', { tier: 'basic', subType: 'user', months: 1 })).success, true);
  S.admin.events.length = 0;
  await ask(S.admin, 'admin-get-subscriptions');
  const list = await nextEvent(S.admin, 'admin-subscriptions');
  assert.deepEqual(list.map((e) => [e.sub_type, e.tier, e.username]), [['user', 'basic', 'payer']]);
  assert.match(list[0].expires_at, /^\d{4}-/);
  const before = dumpDatabase(server.db);
  for (const [who, payload] of [['mod', { userId: id.payer, subType: 'user' }], ['admin', { userId: id.payer, subType: 'badge' }], ['admin', { userId: id.mod, subType: 'user' }]]) {
    assert.equal((await ask(S[who], 'admin-revoke-subscription', payload)).success, false, JSON.stringify(payload));
  }
  assert.equal((await ask(S.mod, 'admin-get-subscriptions')).success, false);
  assertDatabaseUnchanged(server.db, before, 'a refused revocation changed the database');
  S.payer.events.length = 0;
  assert.equal((await ask(S.admin, 'admin-revoke-subscription', { userId: id.payer, subType: 'user' })).success, true);
  assert.ok(!(await nextEvent(S.payer, 'my-subscription')));
  assert.equal(q(`SELECT COUNT(*) FROM audit_logs WHERE action = 'revoke_subscription' AND target_user_id = ${id.payer}`), '1');

  S.admin.events.length = 0;
  await ask(S.admin, 'admin-get-wallet-richlist');
  const rich = await nextEvent(S.admin, 'admin-wallet-richlist');
  assert.equal(rich[0].username, 'payer');
  assert.equal(rich[0].balance, (100 - 10) * 100);
});

test('manual payments: reviewed once by administrators, the payer credited on approval', async () => {
  const start = async () => {
    const made = await post('/api/payments/create', { packageId: 1, method: 'gcash_manual' }, tokens.payer);
    assert.equal(made.status, 200, JSON.stringify(made.body));
    assert.equal((await post('/api/payments/gcash-manual/submit', { transactionId: made.body.transactionId, gcashRef: 'TXN-' + Math.random() }, tokens.payer)).status, 200);
    return made.body.manual.referenceCode;
  };
  S.admin.events.length = 0;
  const ref = await start();
  await nextEvent(S.admin, 'admin-gcash-payment-submitted');
  await ask(S.admin, 'admin-get-gcash-payments');
  const listed = await nextEvent(S.admin, 'admin-gcash-payments');
  assert.equal(listed[0].ref_code, ref);
  assert.equal(listed[0].status, 'submitted');
  assert.equal((await ask(S.mod, 'admin-approve-gcash-payment', { refCode: ref })).success, false);
  const coins = (await ask(S.payer, 'get-wallet-balance')).balance;
  assert.equal((await ask(S.admin, 'admin-approve-gcash-payment', { refCode: ref })).success, true);
  assert.equal((await ask(S.admin, 'admin-approve-gcash-payment', { refCode: ref })).success, false);
  assert.equal((await ask(S.payer, 'get-wallet-balance')).balance, coins + 5000);
  const other = await start();
  assert.equal((await ask(S.admin, 'admin-reject-gcash-payment', { refCode: other, notes: '  no such transfer  ' })).success, true);
  assert.equal(q(`SELECT status || '|' || review_notes FROM wallet_payments WHERE reference_code = '${other}'`), 'failed|no such transfer');
  const actions = q("SELECT GROUP_CONCAT(action) FROM (SELECT action FROM audit_logs WHERE action LIKE 'gcash_%' ORDER BY id)");
  assert.equal(actions, 'gcash_approve,gcash_reject');
});
