// The room directory on the real server: who may create, rename, hide and delete rooms, the
// checks on names and regions, who hears of each change, counts and the banner list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, haveServer } from '../lib/harness.mjs';
import { addUser, sql, connect, nextEvent, record } from './lib.mjs';
import { createRoom } from '../../lib/state.mjs';

const skip = haveServer() ? false : 'zorvchat-server is not built';
let srv, admin, plain, other;
const sockets = [];

before(async () => {
  if (skip) return;
  srv = new ChatServer();
  await srv.start();
  addUser(srv, 'rb_plain', 'plain-password-1');
  addUser(srv, 'rb_other', 'other-password-1');
  admin = await srv.login();
  plain = await srv.login('rb_plain', 'plain-password-1');
  other = await srv.login('rb_other', 'other-password-1');
});
after(async () => {
  for (const s of sockets) s.disconnect();
  await srv?.dispose();
});

async function sock(who, tag) {
  const s = await connect(srv, who.token, tag);
  sockets.push(s);
  return s;
}

const codes = (list) => list.filter((c) => !c.is_dm).map((c) => c.code).sort();
const roomCount = () => Number(sql(srv, 'SELECT COUNT(*) FROM channels WHERE is_dm = 0'));

async function listOf(s) {
  const got = nextEvent(s, 'channels-list');
  s.emit('get-channels');
  return got;
}

test('create-channel: rights, name and region rules, and who hears of the new room', { skip }, async () => {
  const [a1, a2, p] = [await sock(admin, 'a1'), await sock(admin, 'a2'), await sock(plain, 'p')];
  const before = roomCount();

  const refused = nextEvent(p, 'error-msg');
  const r = await p.emitWithAck('create-channel', { name: 'Mine', isPrivate: false, roomCategory: 'general' });
  assert.deepEqual(r, { success: false, error: 'You are not allowed to create rooms.' });
  assert.ok(await refused);

  const bad = [
    [undefined, 'Send the room name, category and region.'],
    ['Lobby', 'Send the room name, category and region.'],
    [{}, 'Send the room name.'],
    [{ name: 42 }, 'Send the room name.'],
    [{ name: '   ' }, 'The room name cannot be empty.'],
    [{ name: 'x'.repeat(51) }, 'The room name can be at most 50 characters.'],
    [{ name: 'a\u0000b' }, 'The room name contains characters that are not allowed.'],
    [{ name: 'a\nb' }, 'The room name contains characters that are not allowed.'],
    [{ name: 'Ok', isPrivate: 'yes' }, 'isPrivate must be true or false.'],
    [{ name: 'Ok', roomCategory: 'nsfw' }, 'Choose a valid room category.'],
    [{ name: 'Ok', countryCode: 'PHL' }, 'Choose a valid region.'],
    [{ name: 'Ok', countryCode: 'P1' }, 'Choose a valid region.'],
    [{ name: 'Ok', countryCode: 7 }, 'Choose a valid region.'],
  ];
  for (const [payload, error] of bad) {
    const res = payload === undefined ? await a1.emitWithAck('create-channel') : await a1.emitWithAck('create-channel', payload);
    assert.deepEqual(res, { success: false, error }, JSON.stringify(payload));
  }
  assert.equal(roomCount(), before, 'no refused request made a room');

  // Both of the creator's windows hear of it; another user gets the one new room, not a list.
  const inA2 = nextEvent(a2, 'channel-created');
  const pAdded = nextEvent(p, 'channel-added');
  const name = '  ' + 'ñ'.repeat(50) + ' ';
  const ok = await a1.emitWithAck('create-channel', { name, isPrivate: false, roomCategory: 'adult', countryCode: 'jp' });
  assert.equal(ok.success, true);
  const ch = ok.channel;
  assert.equal(ch.name, 'ñ'.repeat(50), 'trimmed; fifty characters of two bytes each still fit');
  assert.equal(ch.room_category, 'adult');
  assert.equal(ch.country_code, 'JP');
  assert.equal(ch.is_member, 1);
  assert.equal((await inA2).code, ch.code);
  const added = await pAdded;
  assert.equal(added.code, ch.code);
  assert.equal(added.name, ch.name);
  assert.equal(added.is_member, 0, 'the other user has not joined it');

  // A region of "XX" means none; a private room reaches nobody else.
  let pushed = 0;
  p.on('channels-list', () => pushed++);
  const pHeard = record(p, 'channel-added');
  const priv = await a1.emitWithAck('create-channel', { name: 'Hidden', isPrivate: true, roomCategory: 'general', countryCode: 'XX' });
  assert.equal(priv.channel.country_code, '');
  assert.equal(priv.channel.is_private, 1);
  const seen = await listOf(p);
  assert.ok(!codes(seen).includes(priv.channel.code));
  assert.equal(pushed, 1, 'only the list the user asked for');
  assert.deepEqual(pHeard, [], 'a private room is not announced to others');
});

test('rename, visibility and delete: owner or staff only, private rooms cannot be probed', { skip }, async () => {
  const [a, p, o] = [await sock(admin, 'b1'), await sock(plain, 'b2'), await sock(other, 'b3')];
  const { channel: pub } = await a.emitWithAck('create-channel', { name: 'Owned Later', isPrivate: false, roomCategory: 'general' });
  const { channel: priv } = await a.emitWithAck('create-channel', { name: 'Secret', isPrivate: true, roomCategory: 'general' });

  const refusals = [
    ['rename-channel', { code: pub.code, name: 'Taken' }, 'You are not allowed to manage this room.'],
    ['toggle-channel-private', { code: pub.code }, 'You are not allowed to manage this room.'],
    ['delete-channel', { code: pub.code }, 'You are not allowed to manage this room.'],
    ['rename-channel', { code: priv.code, name: 'Found' }, 'Room not found.'],
    ['delete-channel', { code: priv.code }, 'Room not found.'],
    ['delete-channel', { code: 'no-such-room' }, 'Room not found.'],
    ['delete-channel', {}, 'Send the room code.'],
    ['delete-channel', { code: 5 }, 'Send the room code.'],
  ];
  for (const [ev, payload, error] of refusals) assert.deepEqual(await p.emitWithAck(ev, payload), { success: false, error }, ev);
  assert.equal(sql(srv, `SELECT name || is_private FROM channels WHERE code = '${pub.code}'`), 'Owned Later0');

  // The creator of a room manages it without any staff level: rb_plain made this one with a
  // role that staff took back.
  const own = await createRoom(srv, admin, plain, 'Owned Later');
  for (const name of ['', 'x'.repeat(51)]) {
    assert.equal((await p.emitWithAck('rename-channel', { code: own.code, name })).success, false);
  }
  const heardByOther = nextEvent(o, 'channel-renamed');
  assert.deepEqual(await p.emitWithAck('rename-channel', { code: own.code, name: ' Plain Room ' }),
    { success: true, code: own.code, name: 'Plain Room' });
  assert.deepEqual(await heardByOther, { code: own.code, name: 'Plain Room' });

  // Making it private takes it out of the other user's list at once.
  const oGone = nextEvent(o, 'channel-deleted');
  assert.equal((await p.emitWithAck('toggle-channel-private', { code: own.code })).isPrivate, true);
  assert.deepEqual(await oGone, { code: own.code });
  assert.ok(!codes(await listOf(o)).includes(own.code));
  const oBack = nextEvent(o, 'channel-added');
  assert.equal((await p.emitWithAck('toggle-channel-private', { code: own.code })).isPrivate, false);
  assert.equal((await oBack).code, own.code);

  // A deleted private room is announced only to those who could see it.
  const oDeleted = record(o, 'channel-deleted');
  const aDeleted = nextEvent(a, 'channel-deleted', { where: (x) => x.code === priv.code });
  assert.equal((await a.emitWithAck('delete-channel', { code: priv.code })).success, true);
  await aDeleted;
  const pDeleted = nextEvent(o, 'channel-deleted', { where: (x) => x.code === own.code });
  assert.equal((await p.emitWithAck('delete-channel', { code: own.code })).success, true);
  await pDeleted;
  assert.deepEqual(oDeleted, [{ code: own.code }]);
  assert.equal(sql(srv, `SELECT COUNT(*) FROM channels WHERE code IN ('${own.code}', '${priv.code}')`), '0');
});

test('counts and activity cover only rooms the user may see; the HTTP list matches the socket list', { skip }, async () => {
  const p = await sock(plain, 'c1');
  const counts = nextEvent(p, 'channel-user-counts');
  const active = nextEvent(p, 'active-rooms');
  p.emit('get-welcome-room-counts');
  const c = await counts;
  assert.ok('general' in c && typeof c.general === 'number');
  assert.ok(!('staff-room' in c), 'a private room of others is not counted');
  assert.ok((await active).includes('general'), 'the seeded welcome message is recent');

  const http = await fetch(srv.url + '/api/channels', { headers: { Authorization: 'Bearer ' + plain.token } });
  assert.equal(http.status, 200);
  assert.deepEqual(codes(await http.json()), codes(await listOf(p)));
  assert.equal((await fetch(srv.url + '/api/channels')).status, 401);
  assert.equal((await fetch(srv.url + '/api/channels', { headers: { Authorization: 'Bearer nope' } })).status, 401);

  // A room's window asks for its own room: that room alone, or nothing when it may not see it.
  const whole = (await listOf(p)).find((x) => x.code === 'general');
  const one = nextEvent(p, 'channels-list');
  p.emit('get-channels', { code: 'general' });
  assert.deepEqual(await one, [whole]);
  const hidden = nextEvent(p, 'channels-list');
  p.emit('get-channels', { code: 'staff-room' });
  assert.deepEqual(await hidden, []);
  const oneCount = nextEvent(p, 'channel-user-counts');
  p.emit('get-welcome-room-counts', { code: 'general' });
  assert.deepEqual(Object.keys(await oneCount), ['general']);

  // One answer each: the acknowledgement when asked with one, and then no event besides.
  const events = record(p, 'channels-list');
  const countEvents = record(p, 'channel-user-counts');
  const acked = await p.emitWithAck('get-channels', { code: 'general' });
  assert.deepEqual(acked, { success: true, channels: [whole] });
  assert.deepEqual(Object.keys((await p.emitWithAck('get-welcome-room-counts')).counts).sort(), Object.keys(c).sort());
  await p.emitWithAck('ping-check');
  assert.deepEqual(events, []);
  assert.deepEqual(countEvents, []);
});

test('banners: public list, administrators only save, links and colours checked, ended ones left out', { skip }, async () => {
  const post = (path, body, token) => fetch(srv.url + path, { method: 'POST',
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: 'Bearer ' + token } : {}) }, body: JSON.stringify(body) });
  const list = async () => (await (await fetch(srv.url + '/api/room-banners')).json()).banners;
  const seeded = await list();
  assert.equal(seeded.length, 1);
  assert.equal(seeded[0].subtitleShort, 'Find or start a room.');

  assert.equal((await post('/api/admin/room-banners', { title: 'X' }, plain.token)).status, 403);
  const bad = [
    {}, { title: '' }, { title: 'T', action: 'url', url: 'javascript:alert(1)' }, { title: 'T', action: 'url', url: '//evil.example' },
    { title: 'T', action: 'launch' }, { title: 'T', theme: 'neon' }, { title: 'T', colors: ['red'] },
    { title: 'T', colors: ['#000000', '#111111', '#222222', '#333333'] }, { title: 'T', startsAt: 'tomorrow' },
    { title: 'T', startsAt: '2030-01-02T00:00:00Z', endsAt: '2030-01-01T00:00:00Z' },
  ];
  for (const b of bad) assert.equal((await post('/api/admin/room-banners', b, admin.token)).status, 400, JSON.stringify(b));

  const s = await sock(plain, 'd1');
  const updated = nextEvent(s, 'room-banners-updated');
  const saved = await post('/api/admin/room-banners', { title: 'Studio', action: 'url', url: '/Studio', colors: ['#112233'],
    startsAt: '2030-01-01T00:00:00.5Z' }, admin.token);
  assert.equal(saved.status, 200);
  await updated;
  await post('/api/admin/room-banners', { title: 'Over', endsAt: '2001-01-01T00:00:00Z' }, admin.token);
  const now = await list();
  assert.deepEqual(now.map((b) => b.title), ['Welcome to ZorvChat', 'Studio'], 'a banner that ended is not sent');
  assert.equal(now[1].startsAt, '2030-01-01T00:00:00.500Z');
  assert.deepEqual(now[1].colors, ['#112233']);
  const { id } = await saved.json();
  assert.equal((await post('/api/admin/room-banners/delete', { id }, admin.token)).status, 200);
  assert.equal((await post('/api/admin/room-banners/delete', { id }, admin.token)).status, 404);
});
