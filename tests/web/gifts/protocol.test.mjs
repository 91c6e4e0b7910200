// Gifts on the real server: subscription gifts paid once per request id and reaching every window
// of the recipient once, gifts that never take the place of something dearer, mic gifts to whoever
// holds the mic with their effect sent to the room, and the patron rankings that follow. Every
// test ends with the ledger check: each wallet equals the sum of its ledger, none below zero.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, haveServer, recordingSocket, nextEvent, ask } from '../../lib/server.mjs';
import { addUser, sql, api, ledgerMismatches } from '../wallet/lib.mjs';

const skip = haveServer() ? false : 'zorvchat-server is not built';
let srv, admin, adminSocket, ROOM;
const sockets = [];
let seq = 0;

before(async () => {
  if (skip) return;
  srv = new ChatServer();
  await srv.start();
  admin = await srv.login();
  adminSocket = await recordingSocket(srv, admin.token, 'admin');
  sockets.push(adminSocket);
  ROOM = (await ask(adminSocket, 'create-channel', { name: 'Gift Stage' })).channel.code;
});
after(async () => {
  for (const s of sockets) s.close();
  await srv?.dispose();
});
afterEach(() => {
  if (skip) return;
  assert.equal(ledgerMismatches(srv), '', 'every wallet equals its ledger');
  assert.equal(sql(srv, 'SELECT COUNT(*) FROM wallets WHERE balance < 0 OR coins < 0'), '0');
});

async function window(u) {
  const s = await recordingSocket(srv, u.token, u.user.username);
  sockets.push(s);
  return s;
}

async function freshUser(coins = 0) {
  const name = 'gift_user' + ++seq;
  addUser(srv, name, 'gifts-password-1');
  const u = await srv.login(name, 'gifts-password-1');
  if (coins) await api(srv, admin.token, 'POST', '/api/admin/wallet/adjust', { userId: u.user.id, coins });
  u.id = Number(u.user.id);
  u.socket = await window(u);
  return u;
}

const spent = (u) => Number(sql(srv, `SELECT COALESCE(-SUM(amount), 0) FROM wallet_ledger WHERE user_id = ${u.id} AND amount < 0`));
const settle = (s) => ask(s, 'ping-check', {});
const received = (s, name) => s.events.filter((e) => e.event === name);

async function enterRoom(s) {
  await ask(s, 'join-channel', { code: ROOM });
  assert.equal((await ask(s, 'request-online-users', { code: ROOM })).success, true);
}

test('a subscription gift is paid once, whatever the repeats, and reaches each window of the recipient once', { skip }, async () => {
  const ann = await freshUser(20);
  const ben = await freshUser();
  const benTwo = await window(ben);
  const gift = { targetUserId: ben.id, tier: 'star', duration: 'w1', channelCode: ROOM, requestId: 'gift-star-1' };
  // Sent twice at once, then once more after the answer: the same gift.
  const [a, b] = await Promise.all([ask(ann.socket, 'gift-user-badge', gift), ask(ann.socket, 'gift-user-badge', gift)]);
  const c = await ask(ann.socket, 'gift-user-badge', gift);
  assert.equal(a.ok, true, JSON.stringify(a));
  assert.equal(a.cost, 2, 'a week of a 5-coin badge: ceil(5 × 7 / 30)');
  assert.deepEqual(b, a);
  assert.deepEqual(c, a);
  assert.equal(spent(ann), 200);
  for (const s of [ben.socket, benTwo]) {
    const got = await nextEvent(s, 'gift-badge-received');
    assert.equal(got.from, ann.user.displayName || ann.user.username);
    assert.deepEqual([got.tier, got.emoji, got.duration, got.roomName, got.channelCode], ['star', '🌟', '1 week', 'Gift Stage', ROOM]);
    assert.ok(Date.parse(got.expiresAt) > Date.now() + 6 * 86400000);
    await settle(s);
    assert.equal(received(s, 'gift-badge-received').length, 0, 'one event per window');
  }
  assert.equal(sql(srv, `SELECT COUNT(*) FROM service_subscriptions WHERE user_id = ${ben.id} AND sub_type = 'badge'`), '1');

  // The same id for another gift is refused; a new id is a new gift.
  const other = await ask(ann.socket, 'gift-user-badge', { ...gift, tier: 'heart' });
  assert.deepEqual([other.ok, other.error], [undefined, 'That request id belongs to another purchase.']);
  const again = await ask(ann.socket, 'gift-user-badge', { ...gift, requestId: 'gift-star-2', duration: 1 });
  assert.equal(again.cost, 5);
  assert.equal(spent(ann), 700);
});

test('too little money: the insufficient event and answer, nothing paid or granted', { skip }, async () => {
  const ann = await freshUser(3);
  const ben = await freshUser();
  const short = nextEvent(ann.socket, 'gift-highlight-insufficient');
  const r = await ask(ann.socket, 'gift-user-highlight', { targetUserId: ben.id, tier: 'sunrise', duration: 3, requestId: 'hl-1' });
  assert.deepEqual([r.ok, r.reason, r.need, r.have], [false, 'insufficient', 24, 3]);
  assert.deepEqual(await short, { need: 24, have: 3 });
  assert.equal(spent(ann), 0);
  assert.equal(sql(srv, `SELECT COUNT(*) FROM service_subscriptions WHERE user_id = ${ben.id}`), '0');
  for (const [payload, error] of [
    [{ targetUserId: ann.id, tier: 'sunrise', duration: 1 }, 'You cannot gift yourself.'],
    [{ targetUserId: ben.id, tier: 'nope', duration: 1 }, 'That tier is not offered.'],
    [{ targetUserId: ben.id, tier: 'sunrise', duration: 'w3' }, 'duration must be w1, w2, 1, 3, 6, 9 or 12.'],
    [{ targetUserId: 999999, tier: 'sunrise', duration: 1 }, 'User not found.'],
    [{ targetUserId: ben.id, tier: 'sunrise', duration: 1, requestId: 'bad id!' }, "requestId must be 1 to 64 letters, digits, '-' or '_'."],
  ]) {
    assert.deepEqual(await ask(ann.socket, 'gift-user-highlight', payload), { ok: false, success: false, reason: 'error', error }, error);
  }
});

test('a gift never takes the place of something dearer, and time already paid stays', { skip }, async () => {
  const ann = await freshUser(500);
  const ben = await freshUser(500);
  assert.equal((await ask(ben.socket, 'wallet-buy-subscription', { tier: 'mythic', subType: 'user', months: 1 })).success, true);
  const cheaper = await ask(ann.socket, 'gift-user-color', { targetUserId: ben.id, tier: 'basic', duration: 1, requestId: 'c-1' });
  assert.deepEqual([cheaper.ok, cheaper.error], [false, 'They already have a higher tier than that one.']);
  assert.equal(spent(ann), 0);

  // A dearer crown runs now; the silver one Ben paid for resumes after it, every day kept.
  assert.equal((await ask(ben.socket, 'wallet-buy-subscription', { tier: 'silver', subType: 'crown', months: 3 })).success, true);
  const silverEnd = Number(sql(srv, `SELECT expires_at FROM service_subscriptions WHERE user_id = ${ben.id} AND tier = 'silver'`));
  const gold = await ask(ann.socket, 'gift-user-crown', { targetUserId: ben.id, tier: 'gold', duration: 1, requestId: 'c-2' });
  assert.equal(gold.ok, true);
  const rows = sql(srv, `SELECT tier, expires_at FROM service_subscriptions WHERE user_id = ${ben.id} AND sub_type = 'crown' ORDER BY expires_at`)
    .split('\n').map((l) => l.split('|'));
  assert.equal(rows[0][0], 'gold');
  assert.equal(rows[1][0], 'silver');
  assert.equal(Number(rows[1][1]) - silverEnd, 30 * 86400000, 'silver moved back by the month gifted');
  // The cheaper crown gifted to a gold holder waits behind it.
  const silver = await ask(ann.socket, 'gift-user-crown', { targetUserId: ben.id, tier: 'silver', duration: 'w2', requestId: 'c-3' });
  assert.equal(silver.ok, true);
  assert.equal(sql(srv, `SELECT tier FROM service_subscriptions WHERE user_id = ${ben.id} AND sub_type = 'crown' ORDER BY expires_at LIMIT 1`), 'gold');
});

test('a mic gift goes to whoever holds the mic, is paid once and plays in every window of the room', { skip }, async () => {
  const host = await freshUser();
  const fan = await freshUser(50);
  const viewer = await freshUser();
  const fanTwo = await window(fan);
  const outside = await freshUser(100);
  for (const s of [host.socket, fan.socket, fanTwo, viewer.socket]) await enterRoom(s);
  const send = (s, extra = {}) => ask(s, 'mic-gift-send', { code: ROOM, giftId: 'rocket', targetUserId: host.id, source: 'mic', ...extra });

  assert.deepEqual(await send(fan.socket, { requestId: 'm-0' }), { ok: false, success: false, reason: 'no_mic_owner' });
  host.socket.emit('voice-join', { code: ROOM });
  await nextEvent(host.socket, 'voice-existing-users');
  assert.equal((await ask(host.socket, 'mic-claim-ownership', { code: ROOM })).ok, true);
  assert.equal((await send(outside.socket, { requestId: 'm-1' })).reason, 'not_viewing');
  assert.equal((await send(fan.socket, { requestId: 'm-2', targetUserId: viewer.id })).reason, 'target_changed');
  assert.equal((await send(fan.socket, { requestId: 'm-3', source: 'camera' })).reason, 'not_on_camera');

  const [first, repeat] = await Promise.all([send(fan.socket, { requestId: 'm-4' }), send(fan.socket, { requestId: 'm-4' })]);
  assert.deepEqual(first, { ok: true, success: true, name: 'Rocket', cost: 45 });
  assert.deepEqual(repeat, first);
  assert.equal(spent(fan), 4500);
  for (const s of [host.socket, fan.socket, fanTwo, viewer.socket]) {
    const fx = await nextEvent(s, 'mic-gift-fx');
    assert.deepEqual([fx.channelCode, fx.giftId, fx.emoji, fx.fxSize, fx.fxDuration, fx.toUserId], [ROOM, 'rocket', '🚀', 100, 5, host.id]);
    await settle(s);
    assert.equal(received(s, 'mic-gift-fx').length, 0, 'one effect per window');
  }
  await settle(outside.socket);
  assert.equal(received(outside.socket, 'mic-gift-fx').length, 0, 'only the room hears it');

  const poor = await send(fan.socket, { requestId: 'm-5' });
  assert.deepEqual(poor, { ok: false, success: false, reason: 'insufficient', need: 45, have: 5 });
  assert.equal(spent(fan), 4500);
});

test('the catalogue of mic gifts and the rankings, which follow every gift', { skip }, async () => {
  const list = (await api(srv, null, 'GET', '/api/gifts')).body.gifts;
  assert.equal(list.length, 25);
  assert.deepEqual(list[0], { id: 'rose', name: 'Rose', emoji: '🌹', iconUrl: null, cost: 10, fxAnimate: true, fxConfetti: true, fxSize: 100, fxDuration: 5 });
  assert.equal((await api(srv, admin.token, 'GET', '/api/gifts?all=1')).body.gifts[0].isSystem, true);

  const ann = await freshUser(1000);
  const ben = await freshUser();
  const ranked = nextEvent(ben.socket, 'rankings-updated', { where: (r) => r.patrons.some((p) => p.user_id === ann.id) });
  assert.equal((await ask(ann.socket, 'gift-user-color', { targetUserId: ben.id, tier: 'mythic', duration: 12, requestId: 'r-1' })).ok, true);
  const { patrons } = await ranked;
  const top = patrons[0];
  assert.deepEqual([top.user_id, top.total_spent, top.total_received, top.rank_points, top.rank_deduction], [ann.id, 72000, 0, 72000, 0]);
  assert.equal(patrons.find((p) => p.user_id === ben.id).total_received, 72000);
  assert.deepEqual((await api(srv, ben.token, 'GET', '/api/rankings')).body.patrons.map((p) => p.user_id).slice(0, 2), [ann.id, ben.id]);
  // The recipient's windows and everyone else learn the new name colour.
  const sub = await nextEvent(adminSocket, 'user-sub-updated', { where: (p) => p.userId === ben.id });
  assert.equal(sub.subTier, 'mythic');
});
