// Name colours on the real server: a plan holder's plain pick, rainbow or gradient becomes the
// subscription colour everyone sees; signature colours and the rainbow paints are refused as
// plain picks; no two users share a signature; palette plans accept only their palette.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, haveServer, recordingSocket, nextEvent, ask } from '../../lib/server.mjs';
import { addUser, api, ledgerMismatches, sql } from '../wallet/lib.mjs';

const skip = haveServer() ? false : 'zorvchat-server is not built';
let srv, admin, watcher;
const sockets = [];
let seq = 0;

before(async () => {
  if (skip) return;
  srv = new ChatServer();
  await srv.start();
  admin = await srv.login();
  watcher = await recordingSocket(srv, admin.token, 'watcher');
  sockets.push(watcher);
});
after(async () => {
  for (const s of sockets) s.close();
  await srv?.dispose();
});
afterEach(() => {
  if (!skip) assert.equal(ledgerMismatches(srv), '', 'every wallet equals its ledger');
});

async function holder(tier) {
  const name = 'nc_user' + ++seq;
  addUser(srv, name, 'namecolor-password-1');
  const u = await srv.login(name, 'namecolor-password-1');
  u.id = Number(u.user.id);
  await api(srv, admin.token, 'POST', '/api/admin/wallet/adjust', { userId: u.id, coins: 100 });
  u.socket = await recordingSocket(srv, u.token, name);
  sockets.push(u.socket);
  if (tier) {
    const r = await ask(u.socket, 'wallet-buy-subscription', { tier, subType: 'namecolor', months: 1 });
    assert.equal(r.success, true, JSON.stringify(r));
    await nextEvent(u.socket, 'my-namecolor', { where: (s) => s && s.tier === tier });
  }
  return u;
}

const sig = (id, animated) => '#' + [112 + ((id & 0xffff) >> 12), ((id >> 6) & 63) + (animated ? 64 : 0), 192 + (id & 63)]
  .map((n) => n.toString(16).toUpperCase().padStart(2, '0')).join('');

test('without a plan nothing is saved; with one a plain colour becomes what everyone sees', { skip }, async () => {
  const none = await holder(null);
  assert.equal((await ask(none.socket, 'set-namecolor', { color: '#123456' })).ok, false);
  const u = await holder('spectrum');
  const seen = nextEvent(watcher, 'user-sub-updated', { where: (p) => p.userId === u.id && p.subColor === '#2B6CB0' });
  assert.deepEqual(await ask(u.socket, 'set-namecolor', { color: '#2b6cb0' }), { ok: true, success: true, effective: '#2B6CB0' });
  assert.equal((await seen).nameGradient, null);
  const card = (await ask(u.socket, 'get-my-namecolor')) && (await nextEvent(u.socket, 'my-namecolor', { where: (s) => s.color === '#2B6CB0' }));
  assert.deepEqual([card.tier, card.freePick, card.animate, card.recent[0], card.perkTier], ['spectrum', true, true, '#2B6CB0', 'premium']);
});

test("reserved colours are refused as plain picks; gradients paint with each user's own signature", { skip }, async () => {
  const u = await holder('spectrum');
  for (const color of [sig(u.id, false), sig(u.id, true), '#7F7FFF', '#70003F'.replace('3F', 'C0'), '#8b00f9', '#8B00FA']) {
    const r = await ask(u.socket, 'set-namecolor', { color });
    assert.equal(r.ok, false, color);
    assert.match(r.error, /reserved/, color);
  }
  for (const bad of ['GRADIENT:#111111,#222222,#333333', 'red', 42]) assert.equal((await ask(u.socket, 'set-namecolor', { color: bad })).ok, false, String(bad));
  const stops = ['#ff0000', '#00ff00', '#0000ff', '#ffff00', '#00ffff', '#ff00ff', '#123456'];
  const seen = nextEvent(watcher, 'user-sub-updated', { where: (p) => p.userId === u.id && Array.isArray(p.nameGradient) });
  const r = await ask(u.socket, 'set-namecolor', { color: 'GRADIENT:' + stops.join(', ') });
  assert.deepEqual(r, { ok: true, success: true, effective: sig(u.id, true) }, 'the plan animates');
  assert.deepEqual((await seen).nameGradient, stops.map((s) => s.toUpperCase()));
  const late = await recordingSocket(srv, admin.token, 'late');
  sockets.push(late);
  const map = await nextEvent(late, 'namecolor-gradients');
  assert.deepEqual(map[sig(u.id, true)], stops.map((s) => s.toUpperCase()));
  // A user whose id shares the low 16 bits gets another signature: shown through the slot table.
  assert.equal(sql(srv, 'SELECT COUNT(*) - COUNT(DISTINCT slot) FROM name_colours'), '0');
});

test('a palette plan takes only its palette, and no rainbow', { skip }, async () => {
  const u = await holder('palette');
  assert.equal((await ask(u.socket, 'set-namecolor', { color: '#E03131' })).ok, true);
  assert.match((await ask(u.socket, 'set-namecolor', { color: '#E03132' })).error, /palette/);
  assert.match((await ask(u.socket, 'set-namecolor', { color: 'RAINBOW' })).error, /palette/);
  assert.deepEqual(await ask(u.socket, 'set-namecolor', { color: null }), { ok: true, success: true, effective: null });
});
