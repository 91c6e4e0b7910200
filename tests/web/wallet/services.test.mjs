// The services shop on the real server: the catalogue, purchases paid from the wallet in one
// transaction with the grant, the checks on kinds, months and rooms, and the display choices.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, haveServer } from '../lib/harness.mjs';
import { addUser, sql, connect, nextEvent, api, ledgerMismatches } from './lib.mjs';

const skip = haveServer() ? false : 'zorvchat-server is not built';
let srv, admin;
const sockets = [];
let seq = 0;

before(async () => {
  if (skip) return;
  srv = new ChatServer();
  await srv.start();
  admin = await srv.login();
});
after(async () => {
  for (const s of sockets) s.disconnect();
  await srv?.dispose();
});
afterEach(() => {
  if (!skip) assert.equal(ledgerMismatches(srv), '', 'every wallet equals its ledger');
});

async function freshUser(coins = 0) {
  const name = 'svc_user' + ++seq;
  addUser(srv, name, 'services-password-1');
  const u = await srv.login(name, 'services-password-1');
  if (coins) await api(srv, admin.token, 'POST', '/api/admin/wallet/adjust', { userId: u.user.id, coins });
  u.socket = await connect(srv, u.token, name);
  sockets.push(u.socket);
  return u;
}

const buy = (u, payload) => u.socket.emitWithAck('wallet-buy-subscription', payload);
// Asked with an acknowledgement, so that a pushed event of an earlier change is not taken for it.
const balance = async (u) => {
  const { success, ...wallet } = await u.socket.emitWithAck('get-wallet-balance');
  assert.equal(success, true);
  return wallet;
};

test('the catalogue lists every category with the fields the shop reads', { skip }, async () => {
  const u = await freshUser();
  const cat = (await api(srv, u.token, 'GET', '/api/services')).body;
  for (const c of ['user', 'room', 'crown', 'badge', 'id', 'highlight', 'icon', 'namecolor', 'voicerec', 'soundfx', 'gif']) {
    assert.ok(Array.isArray(cat[c]), c);
  }
  const basic = cat.user.find((t) => t.id === 'basic');
  assert.equal(basic.cost_zc, 10);
  assert.equal(basic.roomOwnerLimit, 2);
  assert.equal(basic.active, true);
  assert.equal((await api(srv, null, 'GET', '/api/services')).status, 401);
});

test('a purchase debits and grants together; too little money grants nothing', { skip }, async () => {
  const u = await freshUser(30);
  const success = nextEvent(u.socket, 'wallet-purchase-success');
  const mine = nextEvent(u.socket, 'my-subscription', { where: (s) => s && s.tier === 'basic' });
  const r = await buy(u, { tier: 'basic', subType: 'user', months: 3, roomCode: null });
  assert.equal(r.success, true);
  const receipt = await success;
  assert.equal(receipt.cost, 2700, 'round(10 × 2.7) coins');
  assert.deepEqual([receipt.balance, receipt.coins, receipt.months, receipt.subType], [0, 3, 3, 'user']);
  assert.ok(Date.parse(receipt.expiresAt) > Date.now());
  assert.ok(Date.parse((await mine).expires_at) > Date.now());

  const refused = nextEvent(u.socket, 'wallet-insufficient');
  const again = await buy(u, { tier: 'basic', subType: 'user', months: 1 });
  assert.equal(again.success, false);
  assert.deepEqual(await refused, { cost: 1000, costZC: 10 });
  assert.deepEqual(await balance(u), { balance: 0, coins: 3, conversionRate: 1 });
  const grants = sql(srv, `SELECT COUNT(*), MAX(expires_at) - MIN(created_at) FROM service_subscriptions WHERE user_id = ${u.user.id}`);
  assert.equal(grants.split('|')[0], '1');

  // Buying the same tier again extends it from its current end.
  await api(srv, admin.token, 'POST', '/api/admin/wallet/adjust', { userId: u.user.id, coins: 7 });
  const before = Number(sql(srv, `SELECT expires_at FROM service_subscriptions WHERE user_id = ${u.user.id}`));
  assert.equal((await buy(u, { tier: 'basic', subType: 'user', months: 1 })).success, true);
  const after = Number(sql(srv, `SELECT expires_at FROM service_subscriptions WHERE user_id = ${u.user.id}`));
  assert.equal(after - before, 30 * 86400000);
});

test('refused purchases: bad kinds, tiers, months, rooms not managed, a lower user tier', { skip }, async () => {
  const u = await freshUser(500);
  const general = sql(srv, "SELECT code FROM channels WHERE is_dm = 0 ORDER BY id LIMIT 1");
  const cases = [
    [undefined, 'Send the tier, kind and months.'],
    [{ tier: 'basic', subType: 'vip', months: 1 }, 'Unknown subscription kind.'],
    [{ tier: 'nope', subType: 'user', months: 1 }, 'That tier is not offered.'],
    [{ tier: 'basic', subType: 'user', months: 2 }, 'months must be 1, 3, 6, 9 or 12.'],
    [{ tier: 'basic', subType: 'user', months: 1.5 }, 'months must be 1, 3, 6, 9 or 12.'],
    [{ tier: 'basic', subType: 'user', months: '3' }, 'months must be 1, 3, 6, 9 or 12.'],
    [{ tier: 'glow', subType: 'room', months: 1, roomCode: 'no-such-room' }, 'Room not found.'],
    [{ tier: 'glow', subType: 'room', months: 1, roomCode: general }, "Only the room's owner can apply this."],
    [{ tier: 'gold', subType: 'room_crown', months: 1, roomCode: general }, "Only the room's owner can apply this."],
  ];
  for (const [payload, error] of cases) {
    const r = payload === undefined ? await u.socket.emitWithAck('wallet-buy-subscription') : await buy(u, payload);
    assert.deepEqual(r, { success: false, error }, JSON.stringify(payload));
  }
  assert.equal((await buy(u, { tier: 'mythic', subType: 'user', months: 1 })).success, true);
  assert.deepEqual(await buy(u, { tier: 'basic', subType: 'user', months: 1 }),
    { success: false, error: 'Only a higher tier can replace your current one.' });
  assert.equal((await balance(u)).coins, 440, 'only the mythic month was paid');
});

test('concurrent purchases never overdraw the wallet', { skip }, async () => {
  const u = await freshUser(25);
  const results = await Promise.all(Array.from({ length: 8 }, () => buy(u, { tier: 'star', subType: 'badge', months: 1 })));
  assert.equal(results.filter((r) => r.success).length, 5);
  assert.deepEqual(await balance(u), { balance: 0, coins: 0, conversionRate: 1 });
});

test('badge and highlight display: only owned ones, at most one badge', { skip }, async () => {
  const u = await freshUser(20);
  const set = (badges) => u.socket.emitWithAck('set-badge-display', { badges });
  assert.deepEqual(await set(['star']), { success: false, error: 'You do not own that badge.' });
  await buy(u, { tier: 'star', subType: 'badge', months: 1 });
  await buy(u, { tier: 'heart', subType: 'badge', months: 1 });
  assert.deepEqual(await set(['star', 'heart']), { success: false, error: 'Send a list of at most one badge.' });
  const shown = nextEvent(u.socket, 'badge-display-updated');
  assert.equal((await set(['heart'])).success, true);
  assert.deepEqual(await shown, { badges: ['heart'] });

  assert.equal((await u.socket.emitWithAck('set-highlight-display', { tier: 'sunrise' })).success, false);
  await buy(u, { tier: 'sunrise', subType: 'highlight', months: 1 });
  const hl = nextEvent(u.socket, 'my-highlight-subscription', { where: (s) => s && s.tier === 'sunrise' });
  assert.equal((await u.socket.emitWithAck('set-highlight-display', { tier: 'sunrise' })).success, true);
  assert.equal((await hl).color, '#F5B301');
});

test('room gifts: to another room only, paid or answered with the need', { skip }, async () => {
  const u = await freshUser(20);
  const general = sql(srv, 'SELECT code FROM channels WHERE is_dm = 0 ORDER BY id LIMIT 1');
  const gift = (event, payload) => u.socket.emitWithAck(event, payload);
  const sent = nextEvent(u.socket, 'gift-room-color-sent');
  assert.equal((await gift('gift-room-color', { roomCode: general, tier: 'glow', duration: 1, channelCode: null })).success, true);
  assert.deepEqual(await sent, { roomCode: general, tier: 'glow' });
  assert.equal(sql(srv, `SELECT tier FROM service_subscriptions WHERE room_code = '${general}' AND sub_type = 'room'`), 'glow');

  const short = nextEvent(u.socket, 'gift-room-crown-insufficient');
  assert.equal((await gift('gift-room-crown', { roomCode: general, tier: 'gold', duration: 3 })).success, false);
  assert.deepEqual(await short, { tier: 'gold', need: 81, have: 5 });
  assert.equal((await balance(u)).coins, 5);

  const cases = [
    [{ roomCode: 'nope', tier: 'glow', duration: 1 }, 'Room not found.'],
    [{ roomCode: general, tier: 'gold', duration: 1 }, 'That tier is not offered.'],
    [{ roomCode: general, tier: 'glow', duration: 4 }, 'duration must be 1, 3, 6, 9 or 12.'],
  ];
  for (const [payload, error] of cases) assert.deepEqual(await gift('gift-room-color', payload), { success: false, error });
  assert.equal((await balance(u)).coins, 5, 'refusals cost nothing');
});
