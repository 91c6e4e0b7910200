// The staff's mic gift catalogue on the real server: gifts added, changed and deleted with every
// value checked and the icon judged by its bytes, each change audited and announced to every
// window; members are refused and change nothing; a disabled gift cannot be sent; a mic gift's
// chat line carries its gift, comes back in history and stays readable once the gift is gone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { ChatServer, haveServer, recordingSocket, nextEvent, ask, settle, enterRoom, sqlite } from '../../lib/server.mjs';
import { api, ledgerMismatches } from '../wallet/lib.mjs';

const skip = haveServer() ? false : 'zorvchat-server is not built';
const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8ffff3f0005fe02fea7d6a4e70000000049454e44ae426082', 'hex');
const SVG = Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"><script>alert(2)</script></svg>');
const ELF = Buffer.concat([Buffer.from('7f454c46020101000000000000000000', 'hex'), Buffer.alloc(64)]);
const BIG = Buffer.concat([PNG, Buffer.alloc(2 * 1024 * 1024)]);

let srv;
const T = {};
const S = {};
const sockets = [];

before(async () => {
  if (skip) return;
  srv = new ChatServer({ demo: false });
  await srv.start();
  for (const name of ['plain', 'host', 'fan']) srv.addUser(name, name + '-password-1');
  for (const name of ['admin', 'plain', 'host', 'fan']) {
    const login = await srv.login(name, name === 'admin' ? srv.password : name + '-password-1');
    T[name] = login.token;
    T[name + 'Id'] = Number(login.user.id);
    S[name] = await recordingSocket(srv, login.token, name);
    sockets.push(S[name]);
  }
});
after(async () => {
  for (const s of sockets) s.close();
  await srv?.dispose();
});

const db = (q) => sqlite(srv.db, q);

function form(fields = {}, icon = null) {
  const f = new FormData();
  for (const [k, v] of Object.entries(fields)) f.append(k, v);
  if (icon) f.append('icon', new Blob([icon[1]], { type: icon[2] || 'image/png' }), icon[0]);
  return f;
}
async function call(method, path, token, body) {
  const r = await fetch(srv.url + path, { method, headers: { Authorization: 'Bearer ' + token }, body });
  return { status: r.status, body: await r.json().catch(() => ({})) };
}
const listed = async (token = T.admin, all = true) => (await api(srv, token, 'GET', '/api/gifts' + (all ? '?all=1' : ''))).body.gifts;
const find = async (id) => (await listed()).find((g) => g.id === id);

test('staff add, change and delete gifts; every value is checked, each change audited and announced', { skip }, async () => {
  const refused = [
    [{ cost: '10', emoji: '🎂' }, null, 400, 'Enter a name'],
    [{ name: 'Cake', cost: '0', emoji: '🎂' }, null, 400, 'Cost must be between 1 and 100000 ZC'],
    [{ name: 'Cake', cost: '100001', emoji: '🎂' }, null, 400, 'Cost must be between 1 and 100000 ZC'],
    [{ name: 'Cake', cost: '1.5', emoji: '🎂' }, null, 400, 'Cost must be between 1 and 100000 ZC'],
    [{ name: 'Cake', cost: '10', emoji: '🎂'.repeat(17) }, null, 400, 'An emoji has at most 16 characters.'],
    [{ name: 'x'.repeat(41), cost: '10', emoji: '🎂' }, null, 400, 'A name has 1 to 40 characters.'],
    [{ name: 'Cake', cost: '10' }, null, 400, 'Provide an emoji or upload an icon image'],
    [{ name: 'Cake', cost: '10', sort: '1' }, null, 400, 'Unknown field: sort.'],
    [{ name: 'Cake', cost: '10' }, ['cake.svg', SVG, 'image/svg+xml'], 400, 'The icon must be a JPEG, PNG, GIF or WebP picture.'],
    [{ name: 'Cake', cost: '10' }, ['cake.png', ELF], 400, 'The icon must be a JPEG, PNG, GIF or WebP picture.'],
    [{ name: 'Cake', cost: '10' }, ['cake.png', BIG], 413, null],
  ];
  for (const [fields, icon, status, error] of refused) {
    const r = await call('POST', '/api/admin/gifts', T.admin, form(fields, icon));
    assert.equal(r.status, status, JSON.stringify([fields, r.body]));
    if (error) assert.equal(r.body.error, error);
  }
  assert.equal((await listed()).length, 25, 'nothing was added');

  await settle(S.plain);
  S.plain.events.length = 0;
  const added = await call('POST', '/api/admin/gifts', T.admin, form({ name: ' Star Cake ', cost: '33', emoji: '🎂' }));
  assert.deepEqual([added.status, added.body.id], [200, 'star-cake']);
  await nextEvent(S.plain, 'gifts-updated');
  const withIcon = await call('POST', '/api/admin/gifts', T.admin, form({ name: 'Star Cake', cost: '40' }, ['art.png', PNG]));
  assert.equal(withIcon.body.id, 'star-cake-2', 'a taken id gets a number');
  const cake2 = await find('star-cake-2');
  assert.match(cake2.iconUrl, /^\/uploads\/gift-[0-9a-f]{32}\.png$/);
  assert.equal(existsSync(join(srv.uploads, cake2.iconUrl.slice('/uploads/'.length))), true);
  assert.deepEqual(await find('star-cake'), { id: 'star-cake', name: 'Star Cake', emoji: '🎂', iconUrl: null, cost: 33, enabled: true, isSystem: false,
    fxAnimate: true, fxConfetti: true, fxSize: 100, fxDuration: 5 });

  const badChanges = [
    [{ fx_size: '20' }, 'Size must be between 25 and 300 %.'], [{ fx_size: '305' }, 'Size must be between 25 and 300 %.'],
    [{ fx_duration: '0' }, 'Duration must be between 1 and 30 s.'], [{ fx_duration: '31' }, 'Duration must be between 1 and 30 s.'],
    [{ enabled: 'yes' }, 'enabled must be true or false.'], [{ cost: '-3' }, 'Cost must be between 1 and 100000 ZC'],
    [{ emoji: '' }, 'Provide an emoji or upload an icon image'], [{ name: '' }, 'A name has 1 to 40 characters.'],
    [{}, 'Send name, enabled, cost, emoji, icon or an effect setting.'],
    // One bad value keeps the good ones beside it from being applied.
    [{ cost: '50', fx_size: '9000' }, 'Size must be between 25 and 300 %.'],
  ];
  for (const [fields, error] of badChanges) {
    const r = await call('PUT', '/api/admin/gifts/star-cake', T.admin, form(fields));
    assert.deepEqual([r.status, r.body.error], [400, error], JSON.stringify(fields));
  }
  assert.equal((await find('star-cake')).cost, 33);
  assert.equal((await call('PUT', '/api/admin/gifts/nope', T.admin, form({ cost: '5' }))).status, 404);

  const changed = await call('PUT', '/api/admin/gifts/star-cake', T.admin,
    form({ name: 'Moon Cake', cost: '35', fx_animate: 'false', fx_confetti: 'false', fx_size: '150', fx_duration: '8' }, ['moon.png', PNG]));
  assert.equal(changed.status, 200, JSON.stringify(changed.body));
  const moon = await find('star-cake');
  assert.deepEqual([moon.name, moon.cost, moon.fxAnimate, moon.fxConfetti, moon.fxSize, moon.fxDuration], ['Moon Cake', 35, false, false, 150, 8]);
  assert.match(moon.iconUrl, /^\/uploads\/gift-[0-9a-f]{32}\.png$/);
  // With an icon the emoji may go; a replaced icon's file goes too.
  assert.equal((await call('PUT', '/api/admin/gifts/star-cake', T.admin, form({ emoji: '' }))).status, 200);
  assert.equal((await call('PUT', '/api/admin/gifts/star-cake-2', T.admin, form({}, ['new.png', PNG]))).status, 200);
  assert.equal(existsSync(join(srv.uploads, cake2.iconUrl.slice('/uploads/'.length))), false);

  // Disabled gifts are listed for staff only.
  assert.equal((await call('PUT', '/api/admin/gifts/rose', T.admin, form({ enabled: 'false' }))).status, 200);
  assert.equal((await find('rose')).enabled, false);
  for (const [token, all] of [[T.admin, false], [T.plain, true], [T.plain, false]])
    assert.ok(!(await listed(token, all)).some((g) => g.id === 'rose'), 'members never see a disabled gift');
  assert.equal((await call('PUT', '/api/admin/gifts/rose', T.admin, form({ enabled: 'true' }))).status, 200);

  const builtIn = await call('DELETE', '/api/admin/gifts/rose', T.admin);
  assert.deepEqual([builtIn.status, builtIn.body.error], [400, "Built-in gifts can't be deleted"]);
  const icon = (await find('star-cake-2')).iconUrl;
  assert.equal((await call('DELETE', '/api/admin/gifts/star-cake-2', T.admin)).status, 200);
  assert.equal(existsSync(join(srv.uploads, icon.slice('/uploads/'.length))), false);
  assert.equal((await call('DELETE', '/api/admin/gifts/star-cake-2', T.admin)).status, 404);

  assert.equal(db("SELECT group_concat(action || ':' || json_extract(metadata, '$.id'), ' ') FROM (SELECT * FROM audit_logs WHERE action LIKE '%_gift' ORDER BY id)"),
    'create_gift:star-cake create_gift:star-cake-2 update_gift:star-cake update_gift:star-cake update_gift:star-cake-2 update_gift:rose update_gift:rose delete_gift:star-cake-2');
  await settle(S.plain);
  assert.equal(S.plain.events.filter((e) => e.event === 'gifts-updated').length, 7, 'every change is announced (the first was awaited above)');
});

test('members may not touch the catalogue: each request is refused and nothing changes', { skip }, async () => {
  const before = db('SELECT * FROM mic_gifts ORDER BY id');
  const files = db('SELECT COUNT(*) FROM audit_logs');
  const attempts = [
    ['POST', '/api/admin/gifts', form({ name: 'Sneaky', cost: '1', emoji: '🐍' })],
    ['POST', '/api/admin/gifts', form({ name: 'Sneaky', cost: '1' }, ['s.png', PNG])],
    ['PUT', '/api/admin/gifts/rose', form({ cost: '1' })],
    ['PUT', '/api/admin/gifts/rose', form({ enabled: 'false' })],
    ['DELETE', '/api/admin/gifts/star-cake', undefined],
  ];
  for (const [method, path, body] of attempts) {
    const r = await call(method, path, T.plain, body);
    assert.equal(r.status, 403, method + ' ' + path);
  }
  assert.equal(db('SELECT * FROM mic_gifts ORDER BY id'), before);
  assert.equal(db('SELECT COUNT(*) FROM audit_logs'), files);
});

test('a mic gift posts its chat line with the gift; history brings it back after the gift is gone; a disabled gift is refused', { skip }, async () => {
  const room = (await ask(S.admin, 'create-channel', { name: 'Cake Stage' })).channel.code;
  await api(srv, T.admin, 'POST', '/api/admin/wallet/adjust', { userId: T.fanId, coins: 100 });
  for (const s of [S.host, S.fan, S.plain]) await enterRoom(s, room);
  S.host.emit('voice-join', { code: room });
  await nextEvent(S.host, 'voice-existing-users');
  assert.equal((await ask(S.host, 'mic-claim-ownership', { code: room })).ok, true);
  await Promise.all([S.host, S.fan, S.plain].map(settle));
  for (const s of [S.host, S.fan, S.plain]) s.events.length = 0;

  const send = (requestId) => ask(S.fan, 'mic-gift-send', { code: room, giftId: 'star-cake', targetUserId: T.hostId, source: 'mic', requestId });
  assert.equal((await send('cake-1')).ok, true);
  const want = { giftId: 'star-cake', name: 'Moon Cake', emoji: '', iconUrl: (await find('star-cake')).iconUrl, fxAnimate: false, fxSize: 150, fxConfetti: false, fxDuration: 8 };
  for (const s of [S.host, S.fan, S.plain]) {
    const { channelCode, message } = await nextEvent(s, 'new-message', { where: (p) => p.message && p.message.mic_gift });
    assert.equal(channelCode, room);
    assert.deepEqual([message.system, message.gift_event, message.user_id, message.content], [true, true, T.fanId, '🎁 fan sent Moon Cake to host!']);
    assert.deepEqual(message.mic_gift, want);
    await settle(s);
    assert.equal(s.events.filter((e) => e.event === 'new-message' && e.payload.message.mic_gift).length, 0, 'one line per window');
  }
  // A repeated request is the same gift: no second line.
  assert.equal((await send('cake-1')).ok, true);
  assert.equal(db("SELECT COUNT(*) FROM mic_gift_lines"), '1');

  assert.equal((await call('PUT', '/api/admin/gifts/star-cake', T.admin, form({ enabled: 'false' }))).status, 200);
  assert.deepEqual(await send('cake-2'), { ok: false, success: false, reason: 'error', message: 'That gift is not offered.' });
  assert.equal(db(`SELECT COUNT(*) FROM wallet_ledger WHERE user_id = ${T.fanId} AND amount < 0`), '1', 'paid once');

  assert.equal((await call('DELETE', '/api/admin/gifts/star-cake', T.admin)).status, 200);
  const history = nextEvent(S.plain, 'message-history');
  S.plain.emit('get-messages', { code: room });
  const { messages } = await history;
  const line = messages.find((m) => m.mic_gift);
  assert.deepEqual([line.content, line.gift_event, line.mic_gift], ['🎁 fan sent Moon Cake to host!', true, want]);
  assert.match(db(`SELECT description FROM wallet_ledger WHERE user_id = ${T.fanId} AND amount < 0`), /^Moon Cake for host in Cake Stage$/);
  assert.equal(ledgerMismatches(srv), '');
});
