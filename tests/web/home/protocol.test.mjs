// Friends, requests, blocks, search, presence and reports against the real server, spoken
// through socket.io-client as the windows speak it.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { ChatServer } from '../../lib/server.mjs';
import { closeReport, renameMember } from '../../lib/state.mjs';

let server;
const users = {};
const NAMES = ['ann', 'ben', 'cid', 'dee', 'eve', 'fay', 'gus', 'hal', 'ivy_x', 'ivy.y'];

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
  // Display names may hold the characters that LIKE treats as patterns.
  await renameMember(server, users.boss, users['ivy.y'].id, 'Ivy%Y');
});
after(() => server.dispose());

// A connected window of a user that keeps every event it receives.
async function open(name) {
  const s = server.socket({ token: users[name].token, sessionId: 'tab-' + name + Math.random() });
  s.seen = [];
  s.onAny((event, payload) => s.seen.push({ event, payload }));
  await new Promise((resolve, reject) => {
    s.once('connect', resolve);
    s.once('connect_error', reject);
  });
  return s;
}

// The first event of that name (after `from` events) whose payload passes `pred`.
async function next(s, event, pred = () => true, from = 0) {
  for (let i = 0; i < 200; i++) {
    const hit = s.seen.slice(from).find((e) => e.event === event && pred(e.payload));
    if (hit) return hit.payload;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error('no ' + event + ' for the socket');
}

const ask = (s, event, payload) => s.timeout(5000).emitWithAck(event, payload);

async function friendsOf(s) {
  const r = await ask(s, 'get-friends');
  return r.friends.map((f) => ({ id: f.friend_id, status: f.status, direction: f.direction }));
}

describe('friend requests', () => {
  test('send, accept and remove reach both sides', async () => {
    const a = await open('ann');
    const b = await open('ben');
    const r = await ask(a, 'send-friend-request', { targetUserId: users.ben.id });
    assert.deepEqual(r, { success: true, status: 'pending' });
    const sent = await next(a, 'friend-request-sent');
    assert.equal(sent.friendId, users.ben.id);
    assert.equal(sent.username, 'ben');
    const got = await next(b, 'friend-request-received');
    assert.equal(got.requesterId, users.ann.id);
    assert.equal(got.username, 'ann');
    assert.deepEqual(await friendsOf(b), [{ id: users.ann.id, status: 'pending', direction: 'received' }]);
    assert.deepEqual(await friendsOf(a), [{ id: users.ben.id, status: 'pending', direction: 'sent' }]);

    // The sender cannot accept the request on the other's behalf.
    const self = await ask(a, 'friend-request-action', { requesterId: users.ben.id, action: 'accept' });
    assert.equal(self.success, false);
    assert.equal((await friendsOf(a))[0].status, 'pending');

    assert.equal((await ask(b, 'friend-request-action', { requesterId: users.ann.id, action: 'accept' })).success, true);
    assert.equal((await next(a, 'friend-request-accepted')).friendId, users.ben.id);
    assert.equal((await next(b, 'friend-request-accepted')).friendId, users.ann.id);
    const list = (await ask(a, 'get-friends')).friends;
    assert.equal(list.length, 1);
    assert.equal(list[0].status, 'accepted');
    assert.equal(list[0].isOnline, true, 'ben is connected');
    assert.equal(list[0].direction, undefined);

    const mark = b.seen.length;
    assert.equal((await ask(a, 'remove-friend', { friendId: users.ben.id })).success, true);
    assert.equal((await next(b, 'friend-removed', () => true, mark)).friendId, users.ann.id);
    assert.deepEqual(await friendsOf(a), []);
    assert.deepEqual(await friendsOf(b), []);
    a.close();
    b.close();
  });

  test('a request to someone who already asked you makes you friends', async () => {
    const c = await open('cid');
    const d = await open('dee');
    await ask(c, 'send-friend-request', { targetUserId: users.dee.id });
    const r = await ask(d, 'send-friend-request', { targetUserId: users.cid.id });
    assert.equal(r.status, 'accepted');
    await next(c, 'friend-request-accepted');
    assert.deepEqual(await friendsOf(c), [{ id: users.dee.id, status: 'accepted', direction: undefined }]);
    await ask(c, 'remove-friend', { friendId: users.dee.id });
    c.close();
    d.close();
  });

  test('decline and cancel end the request for both', async () => {
    const e = await open('eve');
    const f = await open('fay');
    const cases = [
      ['decline', () => ask(f, 'friend-request-action', { requesterId: users.eve.id, action: 'decline' })],
      ['cancel', () => ask(e, 'cancel-friend-request', { targetUserId: users.fay.id })],
    ];
    for (const [name, end] of cases) {
      await ask(e, 'send-friend-request', { targetUserId: users.fay.id });
      const markE = e.seen.length;
      const markF = f.seen.length;
      assert.equal((await end()).success, true, name);
      assert.equal((await next(e, 'friend-removed', () => true, markE)).friendId, users.fay.id, name);
      assert.equal((await next(f, 'friend-removed', () => true, markF)).friendId, users.eve.id, name);
      assert.deepEqual(await friendsOf(e), [], name);
      assert.deepEqual(await friendsOf(f), [], name);
    }
    e.close();
    f.close();
  });

  test('bad and unfounded requests are refused and change nothing', async () => {
    const g = await open('gus');
    await ask(g, 'send-friend-request', { targetUserId: users.hal.id });
    const cases = [
      ['send-friend-request', undefined],
      ['send-friend-request', 'hal'],
      ['send-friend-request', { targetUserId: 'abc' }],
      ['send-friend-request', { targetUserId: -3 }],
      ['send-friend-request', { targetUserId: 1.5 }],
      ['send-friend-request', { targetUserId: { id: 1 } }],
      ['send-friend-request', { targetUserId: 999999 }],
      ['send-friend-request', { targetUserId: users.gus.id }],
      ['send-friend-request', { targetUserId: users.hal.id }],
      ['send-friend-request', { targetUserId: String(users.hal.id) }],
      ['friend-request-action', { requesterId: users.hal.id, action: 'accept' }],
      ['friend-request-action', { requesterId: users.ann.id, action: 'accept' }],
      ['friend-request-action', { requesterId: users.hal.id, action: 'maybe' }],
      ['cancel-friend-request', { targetUserId: users.ann.id }],
      ['remove-friend', { friendId: users.hal.id }],
      ['remove-friend', {}],
      ['block-user', { targetUserId: users.gus.id }],
      ['block-user', { targetUserId: 999999 }],
    ];
    for (const [event, payload] of cases) {
      const r = await ask(g, event, payload);
      assert.equal(r.success, false, event + ' ' + JSON.stringify(payload));
      assert.equal(typeof r.error, 'string');
    }
    assert.deepEqual(await friendsOf(g), [{ id: users.hal.id, status: 'pending', direction: 'sent' }]);
    assert.equal(sql('SELECT COUNT(*) FROM user_blocks'), '0');
    // Without an acknowledgement the refusal still reaches the window.
    g.emit('send-friend-request', { targetUserId: users.gus.id });
    const toast = await next(g, 'toast');
    assert.equal(toast.type, 'error');
    await ask(g, 'cancel-friend-request', { targetUserId: users.hal.id });
    g.close();
  });
});

describe('blocks and ignores', () => {
  test('a block ends the friendship and refuses requests both ways until lifted', async () => {
    const a = await open('ann');
    const b = await open('ben');
    await ask(a, 'send-friend-request', { targetUserId: users.ben.id });
    await ask(b, 'friend-request-action', { requesterId: users.ann.id, action: 'accept' });
    const markA = a.seen.length;
    assert.equal((await ask(b, 'block-user', { targetUserId: users.ann.id })).success, true);
    assert.equal((await next(b, 'user-blocked')).targetUserId, users.ann.id);
    assert.equal((await next(a, 'friend-removed', () => true, markA)).friendId, users.ben.id);
    assert.deepEqual(await friendsOf(a), []);
    assert.deepEqual(await friendsOf(b), []);
    const blocked = (await ask(b, 'get-blocked-users')).blocked;
    assert.deepEqual(blocked.map((u) => [u.user_id, u.username]), [[users.ann.id, 'ann']]);
    assert.deepEqual((await next(b, 'blocked-users-list')).blocked.length, 1);

    const markB = b.seen.length;
    const refused = await ask(a, 'send-friend-request', { targetUserId: users.ben.id });
    assert.equal(refused.success, false);
    assert.doesNotMatch(refused.error, /block/i, 'the blocked side is not told of the block');
    assert.match((await ask(b, 'send-friend-request', { targetUserId: users.ann.id })).error, /Unblock/);
    assert.equal(b.seen.slice(markB).some((e) => e.event === 'friend-request-received'), false);

    await ask(b, 'unblock-user', { targetUserId: users.ann.id });
    assert.equal((await next(b, 'user-unblocked')).targetUserId, users.ann.id);
    assert.equal((await ask(a, 'send-friend-request', { targetUserId: users.ben.id })).success, true);
    await ask(a, 'cancel-friend-request', { targetUserId: users.ben.id });
    a.close();
    b.close();
  });

  test('ignores are listed and lifted without touching friendships', async () => {
    const c = await open('cid');
    await ask(c, 'ignore-user', { targetUserId: users.dee.id });
    await ask(c, 'ignore-user', { targetUserId: users.dee.id });
    assert.equal((await next(c, 'user-ignored')).targetUserId, users.dee.id);
    assert.deepEqual((await ask(c, 'get-ignored-users')).ignored.map((u) => u.username), ['dee']);
    await ask(c, 'unignore-user', { targetUserId: users.dee.id });
    assert.deepEqual((await ask(c, 'get-ignored-users')).ignored, []);
    c.close();
  });
});

describe('user search', () => {
  test('matches names, never oneself or whoever blocked you, and takes patterns literally', async () => {
    const e = await open('eve');
    const i = await open('ivy_x');
    const names = async (s, query) => {
      const mark = s.seen.length;
      const r = await ask(s, 'search-users', { query });
      const pushed = await next(s, 'user-search-results', () => true, mark);
      assert.deepEqual(pushed.users, r.users ?? []);
      return (r.users || []).map((u) => u.username);
    };
    assert.deepEqual(await names(e, '  ivy '), ['ivy.y', 'ivy_x']);
    assert.deepEqual(await names(e, 'y%'), ['ivy.y'], '% is a plain character');
    assert.deepEqual(await names(e, 'y_'), ['ivy_x'], '_ is a plain character');
    assert.deepEqual(await names(i, 'ivy'), ['ivy.y']);
    await ask(i, 'block-user', { targetUserId: users.eve.id });
    assert.deepEqual(await names(e, 'ivy'), ['ivy.y']);
    await ask(i, 'unblock-user', { targetUserId: users.eve.id });

    // A refused search still gets its one answer, so the window pairs answers with searches.
    for (const query of ['a', '   b  ', 'x'.repeat(101), 42, undefined]) {
      const mark = e.seen.length;
      const r = await ask(e, 'search-users', query === undefined ? {} : { query });
      assert.equal(r.success, false, String(query));
      assert.deepEqual((await next(e, 'user-search-results', () => true, mark)).users, []);
    }
    e.close();
    i.close();
  });
});

describe('presence', () => {
  test('friends hear of connects and disconnects; invisible users stay offline', async () => {
    const f = await open('fay');
    const g = await open('gus');
    await ask(f, 'send-friend-request', { targetUserId: users.gus.id });
    await ask(g, 'friend-request-action', { requesterId: users.fay.id, action: 'accept' });
    let mark = f.seen.length;
    g.close();
    const off = await next(f, 'friend:presence', (p) => p.userId === users.gus.id && p.online === false, mark);
    assert.equal(off.username, 'gus');
    mark = f.seen.length;
    const g2 = await open('gus');
    await next(f, 'friend:presence', (p) => p.userId === users.gus.id && p.online === true, mark);
    // A second window of the same user is no new presence.
    mark = f.seen.length;
    const g3 = await open('gus');
    g3.close();
    await ask(f, 'get-friends');
    assert.equal(f.seen.slice(mark).some((e) => e.event === 'friend:presence'), false);

    // A stranger sees neither; a DM partner sees the partner, and hears no presence alerts.
    const h = await open('hal');
    assert.deepEqual((await next(h, 'global-online-users')).userIds, []);
    assert.equal((await ask(h, 'start-dm', { targetUserId: users.gus.id })).success, true);
    h.close();
    const h1 = await open('hal');
    assert.deepEqual((await next(h1, 'global-online-users')).userIds, [users.gus.id]);
    const hMark = h1.seen.length;
    mark = f.seen.length;
    g2.close();
    await next(f, 'friend:presence', (p) => p.userId === users.gus.id && p.online === false, mark);
    mark = f.seen.length;
    const g5 = await open('gus');
    assert.ok((await next(g5, 'global-online-users')).userIds.includes(users.hal.id));
    await next(f, 'friend:presence', (p) => p.userId === users.gus.id && p.online === true, mark);
    await ask(h1, 'get-friends');
    assert.equal(h1.seen.slice(hMark).some((e) => e.event === 'friend:presence'), false);
    h1.close();

    mark = f.seen.length;
    assert.equal((await ask(g5, 'set-status', { status: 'invisible' })).success, true);
    await next(f, 'friend:presence', (p) => p.userId === users.gus.id && p.online === false, mark);
    mark = f.seen.length;
    g5.close();
    const g4 = await open('gus');
    const h2 = await open('hal');
    assert.equal((await next(h2, 'global-online-users')).userIds.includes(users.gus.id), false);
    const entry = (await ask(f, 'get-friends')).friends.find((x) => x.friend_id === users.gus.id);
    assert.equal(entry.isOnline, false);
    assert.equal(entry.userStatus, 'offline');
    assert.equal(f.seen.slice(mark).some((e) => e.event === 'friend:presence'), false);
    assert.equal((await ask(g4, 'set-status', { status: 'online' })).success, true);
    g4.close();
    h2.close();
    f.close();
  });
});

describe('reports', () => {
  test('own reports are listed; the open count is for report viewers only', async () => {
    const h0 = await open('hal');
    const e = await open('eve');
    const userReport = await ask(h0, 'submit-report', { type: 'user', category: 'spam', reason: 'ads', targetUserId: users.ann.id });
    const roomReport = await ask(h0, 'submit-report', { type: 'room', category: 'other', reason: 'rude' });
    assert.ok(userReport.success && roomReport.success);
    assert.equal((await ask(e, 'submit-report', { type: 'issue', category: 'bug', reason: 'x' })).success, true);
    await closeReport(server, users.boss, roomReport.id, 'dismiss');
    h0.close();
    e.close();
    const h = await open('hal');
    const mine = (await ask(h, 'get-my-reports')).reports;
    assert.deepEqual(mine.map((r) => [r.type, r.status, r.action_taken, r.target_user_name, r.target_channel_name]), [
      ['room', 'reviewed', 'dismiss', null, null],
      ['user', 'open', null, 'ann', null],
    ]);
    assert.ok(!Number.isNaN(Date.parse(mine[0].created_at)));
    assert.deepEqual((await ask(h, 'get-reports-count')), { success: true, allowed: false, count: 0 });
    assert.deepEqual(await next(h, 'reports-count'), { allowed: false, count: 0 });
    const boss = await open('boss');
    assert.deepEqual(await ask(boss, 'get-reports-count'), { success: true, allowed: true, count: 2 });
    h.close();
    boss.close();
  });
});
