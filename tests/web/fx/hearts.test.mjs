// Hearts on a camera against the real server: the count format, the checks every send passes,
// the debit in one step with the balance check, a replayed request charged once, the update
// that every watcher of the camera gets, and the ledger after it all.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, haveServer, recordingSocket, nextEvent, ask } from '../../lib/server.mjs';
import { sql } from '../lib/harness.mjs';
import { api, ledgerMismatches } from '../wallet/lib.mjs';
import { pageScript } from './lib.mjs';

test('the count on the heart button', () => {
  const { format } = pageScript('cam-hearts.js').CamHearts;
  const cases = [[0, '0'], [7, '7'], [999, '999'], [1000, '1K'], [1049, '1K'], [1250, '1.2K'], [9999, '9.9K'],
    [10000, '10K'], [12345, '12K'], [999999, '999K'], [1000000, '1M'], [2560000, '2.5M'], [12000000, '12M'],
    [-3, '0'], ['12', '12'], [null, '0']];
  for (const [n, text] of cases) assert.equal(format(n), text, String(n));
});

const skip = haveServer() ? false : 'zorvchat-server is not built';
let srv;
const u = {};
const s = {};
let ROOM;
let OTHER;

before(async () => {
  if (skip) return;
  srv = await new ChatServer().start();
  for (const name of ['cam', 'fan', 'far', 'poor']) srv.addUser(name, name + '-password-1');
  for (const name of ['admin', 'cam', 'fan', 'far', 'poor']) {
    u[name] = await srv.login(name, name === 'admin' ? srv.password : name + '-password-1');
    s[name] = await recordingSocket(srv, u[name].token, name);
  }
  ROOM = (await ask(s.admin, 'create-channel', { name: 'Hearts Room' })).channel.code;
  OTHER = (await ask(s.admin, 'create-channel', { name: 'Quiet Room' })).channel.code;
  for (const name of ['cam', 'fan', 'poor']) {
    await ask(s[name], 'join-channel', { code: ROOM });
    assert.equal((await ask(s[name], 'request-online-users', { code: ROOM })).success, true);
  }
  await ask(s.far, 'join-channel', { code: OTHER });
  await ask(s.far, 'request-online-users', { code: OTHER });
  const fund = (name, coins) => api(srv, u.admin.token, 'POST', '/api/admin/wallet/adjust', { userId: u[name].user.id, coins });
  assert.equal((await fund('fan', 5)).status, 200);
  assert.equal((await fund('far', 5)).status, 200);
});

after(async () => {
  for (const x of Object.values(s)) x.close();
  await srv?.dispose();
});

const id = (name) => Number(u[name].user.id);
const heart = (name, payload) => ask(s[name], 'cam-heart', { code: ROOM, cameraUserId: id('cam'), ...payload });
const wallet = (name) => sql(srv, `SELECT balance + 100 * coins FROM wallets WHERE user_id = ${id(name)}`);

function checkLedger() {
  assert.equal(ledgerMismatches(srv), '', 'every wallet equals its ledger');
  assert.equal(sql(srv, 'SELECT COUNT(*) FROM wallets WHERE balance < 0 OR coins < 0'), '0', 'no wallet below zero');
}

test('watching a camera answers its total and the price; bad sends are refused and cost nothing', { skip }, async () => {
  assert.deepEqual(await ask(s.fan, 'cam-hearts-watch', { cameraUserId: id('cam') }), { ok: true, success: true, total: 0, costZC: 1 });
  assert.equal((await ask(s.fan, 'cam-hearts-watch', { cameraUserId: 'x' })).ok, false);
  // One window watches a bounded number of cameras.
  const many = [];
  for (let i = 0; i < 64; i++) many.push(ask(s.far, 'cam-hearts-watch', { cameraUserId: 100000 + i }));
  assert.ok((await Promise.all(many)).every((a) => a.ok));
  assert.deepEqual(await ask(s.far, 'cam-hearts-watch', { cameraUserId: 200000 }), { ok: false, success: false, error: 'Too many cameras watched.' });
  assert.equal((await ask(s.far, 'cam-hearts-watch', { cameraUserId: 100001 })).ok, true, 'one already watched is fine');
  for (let i = 0; i < 64; i++) s.far.emit('cam-hearts-unwatch', { cameraUserId: 100000 + i });
  const cases = [
    [{ count: 0 }, 'count must be a whole number from 1 to 20.'],
    [{ count: 21 }, 'count must be a whole number from 1 to 20.'],
    [{ count: 1.5 }, 'count must be a whole number from 1 to 20.'],
    [{ count: '3' }, 'count must be a whole number from 1 to 20.'],
    [{ count: undefined }, 'count must be a whole number from 1 to 20.'],
    [{ count: 1, requestId: 'a b' }, "requestId must be 1 to 64 letters, digits, '-' or '_'."],
    [{ count: 1, code: 'nope' }, 'Room not found.'],
    [{ count: 1, cameraUserId: 'abc' }, 'Invalid request.'],
    [{ count: 1, cameraUserId: id('fan') }, 'You cannot send hearts to your own camera.'],
    // The camera owner has no camera on.
    [{ count: 1 }, 'That camera is not on.'],
  ];
  for (const [payload, error] of cases) {
    const a = await heart('fan', payload);
    assert.deepEqual([a.ok, a.error], [false, error], JSON.stringify(payload));
  }
  // A user of another room may not send into this one.
  assert.equal((await heart('far', { count: 1 })).error, 'You are not in this room.');
  assert.deepEqual([wallet('fan'), wallet('far')], ['500', '500']);
  checkLedger();
});

// A camera is announced from the owner's window in the room's voice.
async function cameraOn(name, code) {
  s[name].emit('voice-join', { code });
  await nextEvent(s[name], 'voice-existing-users', { where: (p) => p.code === code });
  const a = await ask(s[name], 'webcam-started', { code });
  assert.equal(a.success, true, JSON.stringify(a));
}

test('hearts debit once in one step with the balance check, and every watcher sees them', { skip }, async () => {
  await cameraOn('cam', ROOM);
  assert.equal((await ask(s.cam, 'cam-hearts-watch', { cameraUserId: id('cam') })).ok, true);
  s.cam.events.length = 0;
  s.fan.events.length = 0;

  const first = await heart('fan', { count: 3, requestId: 'fan-1' });
  assert.deepEqual(first, { ok: true, success: true, total: 3, wallet: { balance: 0, coins: 2 } });
  const seen = await nextEvent(s.cam, 'cam-hearts-update');
  assert.deepEqual(seen, { cameraUserId: id('cam'), total: 3, fromUserId: id('fan'), fromName: 'fan', added: 3 });
  // The sender's own window watches too and hears its echo.
  assert.equal((await nextEvent(s.fan, 'cam-hearts-update')).total, 3);
  assert.equal((await nextEvent(s.fan, 'wallet-balance')).coins, 2);

  // The same request again, even twice at once: the first answer, no second charge.
  const again = await Promise.all([heart('fan', { count: 3, requestId: 'fan-1' }), heart('fan', { count: 3, requestId: 'fan-1' })]);
  assert.deepEqual(again, [first, first]);
  assert.equal((await heart('fan', { count: 2, requestId: 'fan-1' })).error, 'That requestId was already used for other hearts.');
  assert.equal(wallet('fan'), '200');
  assert.equal(sql(srv, `SELECT COUNT(*) FROM wallet_ledger WHERE user_id = ${id('fan')} AND type = 'cam_heart'`), '1');

  // More than the wallet holds: refused whole, with what the user has.
  const broke = await heart('fan', { count: 3, requestId: 'fan-2' });
  assert.deepEqual([broke.ok, broke.reason, broke.have], [false, 'insufficient', 2]);
  assert.equal(wallet('fan'), '200');
  const rest = await heart('fan', { count: 2, requestId: 'fan-3' });
  assert.deepEqual([rest.ok, rest.total, rest.wallet], [true, 5, { balance: 0, coins: 0 }]);
  assert.equal((await heart('poor', { count: 1 })).reason, 'insufficient');

  // A late watcher starts from the total; once it stops watching it hears nothing more.
  assert.equal((await ask(s.poor, 'cam-hearts-watch', { cameraUserId: id('cam') })).total, 5);
  s.poor.emit('cam-hearts-unwatch', { cameraUserId: id('cam') });
  await ask(s.admin, 'get-wallet-balance', {});
  const fund = await api(srv, u.admin.token, 'POST', '/api/admin/wallet/adjust', { userId: id('poor'), coins: 1 });
  assert.equal(fund.status, 200);
  s.poor.events.length = 0;
  assert.equal((await heart('poor', { count: 1 })).total, 6);
  await ask(s.poor, 'ping-check', {});
  assert.deepEqual(s.poor.events.filter((e) => e.event === 'cam-hearts-update'), []);
  checkLedger();
});
