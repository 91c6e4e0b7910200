// Money on the real server: a gift never replaces what a room paid for nor shortens it, a new
// plan keeps the time left on the old one, an owned ID is not sold twice, and a repeated request
// is answered with its first result without a second charge. After every test each wallet
// equals the sum of its ledger.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, haveServer } from '../lib/harness.mjs';
import { addUser, sql, connect, nextEvent, api, ledgerMismatches } from './lib.mjs';

const skip = haveServer() ? false : 'zorvchat-server is not built';
const MONTH = 30 * 86400000;
let srv, admin;
const sockets = [];
let seq = 0;

before(async () => {
  if (skip) return;
  srv = new ChatServer();
  await srv.start();
  admin = await srv.login();
  admin.socket = await connect(srv, admin.token, 'money-admin');
  sockets.push(admin.socket);
  await credit(admin, 5000);
});
after(async () => {
  for (const s of sockets) s.disconnect();
  await srv?.dispose();
});
afterEach(() => {
  if (!skip) assert.equal(ledgerMismatches(srv), '', 'every wallet equals its ledger');
});

const credit = (u, coins) => api(srv, admin.token, 'POST', '/api/admin/wallet/adjust', { userId: u.user.id, coins });

async function freshUser(coins = 0) {
  const name = 'money_user' + ++seq;
  addUser(srv, name, 'money-password-1');
  const u = await srv.login(name, 'money-password-1');
  if (coins) await credit(u, coins);
  u.socket = await connect(srv, u.token, name);
  sockets.push(u.socket);
  return u;
}

const buy = (u, payload) => u.socket.emitWithAck('wallet-buy-subscription', payload);
const coinsOf = async (u) => (await u.socket.emitWithAck('get-wallet-balance')).coins;

// A room the administrator owns, made through the room browser's request.
async function adminRoom(name) {
  const r = await admin.socket.emitWithAck('create-channel', { name, isPrivate: false, roomCategory: 'general' });
  assert.equal(r.success, true, JSON.stringify(r));
  return r.channel.code;
}

// The room's plans of one kind in the order they run: [tier, ms left after now].
function queue(code, kind) {
  const now = Date.now();
  const rows = sql(srv, `SELECT tier, expires_at FROM service_subscriptions WHERE room_code = '${code}' AND sub_type = '${kind}' ` +
    'ORDER BY expires_at');
  return rows ? rows.split('\n').map((l) => l.split('|')).map(([t, e]) => [t, Number(e) - now]) : [];
}
const listed = async (who, code) => (await api(srv, who.token, 'GET', '/api/channels')).body.find((c) => c.code === code);
// Within a minute: the time between the purchase and this check.
const near = (ms, want) => Math.abs(ms - want) < 60000;

test('a cheaper gift waits behind what the room paid for; a dearer one runs first and keeps the rest', { skip }, async () => {
  const grandHall = await adminRoom('Grand Hall');
  assert.equal((await buy(admin, { tier: 'grand', subType: 'room', months: 12, roomCode: grandHall })).success, true);
  assert.equal((await buy(admin, { tier: 'gold', subType: 'room_crown', months: 1, roomCode: grandHall })).success, true);
  const gifter = await freshUser(100);

  const sent = nextEvent(gifter.socket, 'gift-room-color-sent');
  assert.equal((await gifter.socket.emitWithAck('gift-room-color', { roomCode: grandHall, tier: 'glow', duration: 1 })).success, true);
  await sent;
  assert.equal((await gifter.socket.emitWithAck('gift-room-crown', { roomCode: grandHall, tier: 'silver', duration: 1 })).success, true);
  const [grand, glow] = queue(grandHall, 'room');
  assert.deepEqual([grand[0], glow[0]], ['grand', 'glow']);
  assert.ok(near(grand[1], 12 * MONTH), 'the twelve paid months stay whole');
  assert.ok(near(glow[1], 13 * MONTH), 'the gifted month follows them');
  const [gold, silver] = queue(grandHall, 'room_crown');
  assert.deepEqual([gold[0], silver[0]], ['gold', 'silver']);
  assert.ok(near(gold[1], MONTH) && near(silver[1], 2 * MONTH));
  const room = await listed(gifter, grandHall);
  assert.deepEqual([room.owner_sub_tier, room.owner_crown_tier], ['grand', 'gold']);
  assert.deepEqual([room.owner_sub_color, room.owner_crown_color], ['#EF4444', '#F5B301']);
  assert.equal(await coinsOf(gifter), 70, 'each gift paid its own price');

  // A dearer gift over a cheaper plan runs now; the owner's glow resumes after it, whole.
  const glowHall = await adminRoom('Glow Hall');
  assert.equal((await buy(admin, { tier: 'glow', subType: 'room', months: 12, roomCode: glowHall })).success, true);
  assert.equal((await gifter.socket.emitWithAck('gift-room-color', { roomCode: glowHall, tier: 'grand', duration: 1 })).success, true);
  const [first, second] = queue(glowHall, 'room');
  assert.deepEqual([first[0], second[0]], ['grand', 'glow']);
  assert.ok(near(first[1], MONTH) && near(second[1], 13 * MONTH));
  assert.equal((await listed(admin, glowHall)).owner_sub_tier, 'grand');
});

test('a new plan keeps the time left on the old one; buying the same plan extends it', { skip }, async () => {
  const u = await freshUser(1000);
  assert.equal((await buy(u, { tier: 'basic', subType: 'user', months: 12 })).success, true);
  const mine = nextEvent(u.socket, 'my-subscription', { where: (s) => s && s.tier === 'premium' });
  const r = await buy(u, { tier: 'premium', subType: 'user', months: 1 });
  assert.equal(r.success, true);
  assert.ok(near(Date.parse(r.expiresAt) - Date.now(), MONTH), 'the receipt names when Premium ends');
  assert.ok(near(Date.parse((await mine).expires_at) - Date.now(), MONTH), 'the running plan is Premium');
  const rows = () => sql(srv, `SELECT tier, expires_at FROM service_subscriptions WHERE user_id = ${u.user.id} AND sub_type = 'user' ORDER BY expires_at`)
    .split('\n').map((l) => l.split('|')).map(([t, e]) => [t, Number(e) - Date.now()]);
  let [premium, basic] = rows();
  assert.deepEqual([premium[0], basic[0]], ['premium', 'basic']);
  assert.ok(near(basic[1], 13 * MONTH), 'twelve months of Basic resume after Premium');
  // The profile's tier follows the running plan at once.
  const updated = nextEvent(u.socket, 'user-sub-updated', { where: (p) => p.userId === u.user.id && p.subTier === 'mythic' });
  assert.equal((await buy(u, { tier: 'mythic', subType: 'user', months: 1 })).success, true);
  assert.equal((await updated).subColor, '#F59E0B');
  assert.equal((await buy(u, { tier: 'premium', subType: 'user', months: 1 })).error, 'Only a higher tier can replace your current one.');
  let mythic;
  [mythic, premium, basic] = rows();
  assert.deepEqual([mythic[0], premium[0], basic[0]], ['mythic', 'premium', 'basic']);
  assert.ok(near(mythic[1], MONTH) && near(premium[1], 2 * MONTH) && near(basic[1], 14 * MONTH));
  assert.equal(await coinsOf(u), 1000 - 90 - 25 - 60);
});

test('an owned special ID is refused and costs nothing', { skip }, async () => {
  const u = await freshUser(250);
  assert.equal((await buy(u, { tier: 'vip', subType: 'id' })).success, true);
  assert.deepEqual(await buy(u, { tier: 'vip', subType: 'id' }), { success: false, error: 'You already own that ID.' });
  assert.equal(await coinsOf(u), 150);
  assert.equal(sql(srv, `SELECT COUNT(*) FROM service_subscriptions WHERE user_id = ${u.user.id} AND sub_type = 'id'`), '1');
  assert.equal(sql(srv, `SELECT COUNT(*) FROM wallet_ledger WHERE user_id = ${u.user.id} AND type = 'purchase'`), '1');
});

test('a repeated request id gets the first answer and no second charge', { skip }, async () => {
  const u = await freshUser(100);
  const payload = { tier: 'star', subType: 'badge', months: 1, requestId: 'req-star-1' };
  const answers = await Promise.all([buy(u, payload), buy(u, payload), buy(u, payload)]);
  assert.ok(answers.every((a) => a.success), JSON.stringify(answers));
  assert.equal(new Set(answers.map((a) => a.ref)).size, 1, 'one purchase, one reference');
  const again = nextEvent(u.socket, 'wallet-purchase-success');
  assert.deepEqual(await buy(u, payload), answers[0]);
  assert.equal((await again).ref, answers[0].ref, 'the repeat hears the first receipt');
  assert.equal(await coinsOf(u), 95);
  assert.ok(near(Number(sql(srv, `SELECT expires_at FROM service_subscriptions WHERE user_id = ${u.user.id}`)) - Date.now(), MONTH));

  assert.deepEqual(await buy(u, { ...payload, tier: 'heart' }), { success: false, error: 'That request id belongs to another purchase.' });
  for (const requestId of ['', 'x'.repeat(65), 'has space', 7]) {
    assert.deepEqual(await buy(u, { ...payload, requestId }),
      { success: false, error: "requestId must be 1 to 64 letters, digits, '-' or '_'." }, JSON.stringify(requestId));
  }
  const room = await adminRoom('Request Hall');
  const gift = { roomCode: room, tier: 'glow', duration: 1, requestId: 'req-gift-1' };
  const first = await u.socket.emitWithAck('gift-room-color', gift);
  assert.equal(first.success, true);
  assert.deepEqual(await u.socket.emitWithAck('gift-room-color', gift), first);
  assert.equal(await coinsOf(u), 80);
  assert.equal(queue(room, 'room').length, 1);
});
