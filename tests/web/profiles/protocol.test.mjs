// Profiles, display names, avatars, status and privacy against the real server, spoken
// through socket.io-client as the windows speak it.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { ChatServer } from '../../lib/server.mjs';

let server;
const users = {};
const NAMES = ['ann', 'ben', 'cid', 'dot', 'eli'];
const sockets = [];

const sql = (statement) => execFileSync('sqlite3', ['-cmd', '.timeout 3000', server.db, statement]).toString().trim();

before(async () => {
  server = new ChatServer({ demo: false });
  for (const n of NAMES) server.addUser(n, n + '-password');
  server.addUser('boss', 'boss-password', true);
  await server.start();
  for (const n of [...NAMES, 'boss']) {
    const token = await server.token(n, n + '-password');
    users[n] = { token, id: Number(sql(`SELECT id FROM users WHERE username = '${n}'`)) };
  }
});
after(async () => {
  for (const s of sockets) s.close();
  await server.dispose();
});

async function open(name, token = users[name].token) {
  const s = server.socket({ token, sessionId: 'tab-' + name + Math.random() });
  sockets.push(s);
  s.seen = [];
  s.onAny((event, payload) => s.seen.push({ event, payload }));
  await new Promise((resolve, reject) => {
    s.once('connect', resolve);
    s.once('connect_error', reject);
  });
  return s;
}

async function next(s, event, pred = () => true) {
  for (let i = 0; i < 250; i++) {
    const hit = s.seen.find((e) => e.event === event && pred(e.payload));
    if (hit) return hit.payload;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error('no ' + event + ' for the socket');
}

const ask = (s, event, payload) => s.timeout(5000).emitWithAck(event, payload);
const profileOf = async (s, userId) => (await ask(s, 'get-user-profile', { userId, silent: true })).profile;

async function befriend(a, b) {
  const sa = await open(a);
  const sb = await open(b);
  await ask(sa, 'send-friend-request', { targetUserId: users[b].id });
  assert.equal((await ask(sb, 'friend-request-action', { requesterId: users[a].id, action: 'accept' })).success, true);
  return [sa, sb];
}

const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8cfc0f01f0005000201a5f5f2a60000000049454e44ae426082', 'hex');

function upload(token, bytes, type = 'image/png', field = 'avatar') {
  const form = new FormData();
  form.append(field, new Blob([bytes], { type }), 'me.png');
  return fetch(server.url + '/api/upload-avatar', { method: 'POST', headers: { Authorization: 'Bearer ' + token }, body: form });
}

describe('editing one\'s profile', () => {
  test('bad requests are refused with a reason and change nothing', async () => {
    const s = await open('eli');
    await ask(s, 'set-bio', { bio: 'kept' });
    const cases = [
      ['set-bio', { bio: 'x'.repeat(191) }, /too long \(max 190/],
      ['set-bio', { bio: 42 }, /bio/i],
      ['set-bio', { bio: 'a\u0007b' }, /invalid characters/],
      ['set-status', { status: 'busy' }, /Unknown status/],
      ['set-status', { status: 'away', statusText: 'y'.repeat(129) }, /too long \(max 128/],
      ['set-avatar-shape', { shape: 'star' }, /Unknown avatar shape/],
      ['set-avatar', { url: 'https://elsewhere.example/a.png' }, /Upload the picture first/],
      ['set-avatar', { url: '/uploads/../zorvchat.db' }, /Upload the picture first/],
      ['update-user-privacy-setting', { key: 'is_admin', value: true }, /Unknown privacy setting/],
      ['update-user-privacy-setting', { key: 'profile_private', value: 'yes' }, /true or false/],
      ['rename-user', { username: 'Eli The Great' }, /color subscription/],
      ['remove-display-name', undefined, /color subscription/],
      ['get-user-profile', { userId: 'abc' }, /userId/],
      ['get-user-profile', { userId: 999999 }, /User not found/],
    ];
    for (const [event, payload, error] of cases) {
      const r = await ask(s, event, payload);
      assert.equal(r.success, false, event + ' ' + JSON.stringify(payload));
      assert.match(r.error, error, event);
    }
    const me = await profileOf(s, users.eli.id);
    assert.deepEqual([me.bio, me.status, me.avatarShape, me.avatar, me.displayName, me.isPrivate],
      ['kept', 'online', 'circle', '', 'eli', false]);
  });

  test('bio, shape and status reach the record, the sign-in answer and other users', async () => {
    const s = await open('dot');
    const other = await open('cid');
    const bio = 'Hello <b>there</b>\nsecond line';
    assert.equal((await ask(s, 'set-bio', { bio })).success, true);
    assert.equal((await next(other, 'user-profile-changed', (p) => p.userId === users.dot.id && 'bio' in p)).bio, bio);
    assert.equal((await ask(s, 'set-avatar-shape', { shape: 'hex' })).success, true);
    const changed = await next(other, 'user-profile-changed', (p) => p.userId === users.dot.id && 'avatarShape' in p);
    assert.deepEqual(changed, { userId: users.dot.id, avatarShape: 'hex' });
    const st = await ask(s, 'set-status', { status: 'dnd', statusText: '  in a call  ' });
    assert.deepEqual(st, { success: true, status: 'dnd', statusText: 'in a call' });
    assert.deepEqual(await next(s, 'status-updated'), { status: 'dnd', statusText: 'in a call' });
    const { body } = await server.signIn('dot', 'dot-password');
    assert.deepEqual([body.user.bio, body.user.avatarShape, body.user.status, body.user.statusText],
      [bio, 'hex', 'dnd', 'in a call']);
    const seen = await profileOf(other, users.dot.id);
    assert.deepEqual([seen.online, seen.status, seen.bio, seen.avatarShape], [true, 'dnd', bio, 'hex']);
    assert.match(seen.createdAt, /^\d{4}-\d\d-\d\dT/);
  });

  test('a display name is collapsed, checked, and answered with a new token', async () => {
    const s = await open('boss');
    const watcher = await open('ann');
    for (const [name, error] of [['ab  c', /at least 5/], ['x'.repeat(41), /max 40/], ['bad\u202ename', /invalid/]]) {
      const r = await ask(s, 'rename-user', { username: name });
      assert.match(r.error, error, name);
    }
    const r = await ask(s, 'rename-user', { username: '  Big   Boss ' });
    assert.deepEqual(r, { success: true, displayName: 'Big Boss' });
    const renamed = await next(s, 'renamed');
    assert.equal(renamed.user.displayName, 'Big Boss');
    assert.notEqual(renamed.token, users.boss.token);
    const change = await next(watcher, 'user-profile-changed', (p) => p.userId === users.boss.id);
    assert.deepEqual(change, { userId: users.boss.id, displayName: 'Big Boss', username: 'boss' });
    // The old token is retired; the new one signs in.
    const refused = server.socket({ token: users.boss.token, sessionId: 'old' }, { reconnection: false });
    sockets.push(refused);
    await new Promise((resolve, reject) => { refused.once('connect_error', resolve); refused.once('connect', () => reject(new Error('old token accepted'))); });
    const again = await open('boss', renamed.token);
    assert.equal((await profileOf(again, users.boss.id)).displayName, 'Big Boss');
    users.boss.token = renamed.token;
    assert.equal((await ask(again, 'remove-display-name')).displayName, 'boss');
    const back = await next(again, 'renamed', (p) => p.token !== renamed.token);
    assert.equal(back.user.displayName, 'boss');
    users.boss.token = back.token;
  });

  test('renames keep one session: no earlier token works, and a logout ends every window of it', async () => {
    const first = users.boss.token;
    const s = await open('boss', first);
    // A second window of the same sign-in, still on the token it started with.
    const other = await open('boss', first);
    const tokens = [first];
    for (const name of ['Boss One', 'Boss Two', 'Boss Three']) {
      assert.equal((await ask(s, 'rename-user', { username: name })).success, true);
      tokens.push((await next(s, 'renamed', (p) => !tokens.includes(p.token))).token);
    }
    const latest = tokens.at(-1);
    const session = async (token) => (await fetch(server.url + '/api/channels', { headers: { Authorization: 'Bearer ' + token } })).status;
    for (const token of tokens.slice(0, -1)) assert.equal(await session(token), 401, 'an earlier token still works');
    assert.equal(await session(latest), 200);
    assert.equal(sql(`SELECT COUNT(*) FROM sessions WHERE user_id = ${users.boss.id}`), '1');

    const ended = [s, other].map((x) => new Promise((resolve) => x.once('disconnect', resolve)));
    const out = await fetch(server.url + '/api/auth/logout', { method: 'POST', headers: { Authorization: 'Bearer ' + latest } });
    assert.equal(out.status, 200);
    await Promise.all(ended);
    assert.equal(await session(latest), 401);
    users.boss.token = await server.token('boss', 'boss-password');
  });
});

describe('avatars', () => {
  test('pictures are checked by their bytes and size; the avatar reaches the profile', async () => {
    const s = await open('cid');
    const table = [
      [Buffer.from('not a picture at all'), 'image/png', 400, /Not an image file/],
      [Buffer.concat([PNG, Buffer.alloc(5242881 - PNG.length)]), 'image/png', 413, /max 5 MB/],
    ];
    for (const [bytes, type, status, error] of table) {
      const r = await upload(users.cid.token, bytes, type);
      assert.equal(r.status, status);
      assert.match((await r.json()).error, error);
    }
    const exact = await upload(users.cid.token, Buffer.concat([PNG, Buffer.alloc(5242880 - PNG.length)]));
    assert.equal(exact.status, 200, 'exactly 5 MB is allowed');
    const r = await upload(users.cid.token, PNG);
    const { url } = await r.json();
    assert.match(url, /^\/uploads\/[0-9a-f]+\.png$/);
    assert.equal((await fetch(server.url + url)).status, 200);
    assert.equal((await ask(s, 'set-avatar', { url })).success, true);
    assert.equal((await profileOf(s, users.cid.id)).avatar, url);
    const unsigned = await fetch(server.url + '/api/upload-avatar', { method: 'POST', body: new FormData() });
    assert.equal(unsigned.status, 401);

    const shape = await fetch(server.url + '/api/set-avatar-shape', {
      method: 'POST', headers: { Authorization: 'Bearer ' + users.cid.token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ shape: 'diamond' }),
    });
    assert.equal(shape.status, 200);
    const bad = await fetch(server.url + '/api/set-avatar-shape', {
      method: 'POST', headers: { Authorization: 'Bearer ' + users.cid.token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ shape: 'circle; drop' }),
    });
    assert.equal(bad.status, 400);
    assert.equal((await profileOf(s, users.cid.id)).avatarShape, 'diamond');
  });
});

describe('privacy and presence', () => {
  test('a private profile keeps bio, roles and join date from strangers, not from friends', async () => {
    const [ann, ben] = await befriend('ann', 'ben');
    const stranger = await open('eli');
    await ask(ann, 'set-bio', { bio: 'only for friends' });
    const r = await ask(ann, 'update-user-privacy-setting', { key: 'profile_private', value: true });
    assert.deepEqual(r, { success: true, key: 'profile_private', value: true });
    assert.deepEqual(await next(ann, 'user-privacy-setting-updated'), { key: 'profile_private', value: true });

    const seen = await profileOf(stranger, users.ann.id);
    assert.deepEqual([seen.isPrivate, seen.bio, seen.roles, seen.createdAt], [true, '', [], null]);
    assert.equal(seen.username, 'ann', 'the card itself still shows');
    const friend = await profileOf(ben, users.ann.id);
    assert.deepEqual([friend.isPrivate, friend.bio], [false, 'only for friends']);
    assert.notEqual(friend.createdAt, null);
    const boss = await open('boss');
    assert.equal((await profileOf(boss, users.ann.id)).bio, 'only for friends', 'admins see it');

    // A later bio change goes to the friend only.
    const from = stranger.seen.length;
    await ask(ann, 'set-bio', { bio: 'still private' });
    assert.equal((await next(ben, 'user-profile-changed', (p) => p.bio === 'still private')).userId, users.ann.id);
    await ask(ann, 'set-avatar-shape', { shape: 'rounded' });
    await next(stranger, 'user-profile-changed', (p) => p.userId === users.ann.id && p.avatarShape === 'rounded');
    assert.equal(stranger.seen.slice(from).some((e) => e.event === 'user-profile-changed' && 'bio' in e.payload), false);

    const { body } = await server.signIn('ann', 'ann-password');
    assert.equal(body.user.profilePrivate, true);
    for (const key of ['dm_friends_only', 'dm_calls_off']) await ask(ann, 'update-user-privacy-setting', { key, value: true });
    const after = (await server.signIn('ann', 'ann-password')).body.user;
    assert.deepEqual([after.dmFriendsOnly, after.dmCallsOff], [true, true]);
  });

  test('a status reaches friends; invisible looks offline to everyone else', async () => {
    const [dot, eli] = await befriend('dot', 'eli');
    const stranger = await open('cid');
    await ask(dot, 'set-status', { status: 'away', statusText: 'lunch' });
    assert.deepEqual(await next(eli, 'friend-status-changed', (p) => p.userId === users.dot.id && p.status === 'away'),
      { userId: users.dot.id, status: 'away', statusText: 'lunch' });

    await ask(dot, 'set-status', { status: 'invisible', statusText: 'secret' });
    assert.deepEqual(await next(eli, 'friend-status-changed', (p) => p.userId === users.dot.id && p.status === 'offline'),
      { userId: users.dot.id, status: 'offline', statusText: '' });
    for (const viewer of [eli, stranger]) {
      const p = await profileOf(viewer, users.dot.id);
      assert.deepEqual([p.online, p.status, p.statusText], [false, 'offline', '']);
    }
    const own = await profileOf(dot, users.dot.id);
    assert.deepEqual([own.status, own.statusText], ['invisible', 'secret']);
    assert.equal(eli.seen.some((e) => e.event === 'friend-status-changed' && e.payload.status === 'invisible'), false);
    await ask(dot, 'set-status', { status: 'online', statusText: '' });
  });

  test('get-user-profile without silent emits the card', async () => {
    const s = await open('ben');
    await ask(s, 'get-user-profile', { userId: String(users.cid.id) });
    assert.equal((await next(s, 'user-profile', (p) => p.id === users.cid.id)).username, 'cid');
  });
});
