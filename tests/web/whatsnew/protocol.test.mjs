// Release notes on the real server: staff-only publishing, unseen ids per user, marking seen,
// platform filtering and refused payloads.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, haveServer } from '../lib/harness.mjs';
import { addUser, connect, nextEvent, api } from '../wallet/lib.mjs';

const skip = haveServer() ? false : 'zorvchat-server is not built';
let srv, admin, alice, bob;
const sockets = [];

before(async () => {
  if (skip) return;
  srv = new ChatServer();
  await srv.start();
  admin = await srv.login();
  for (const name of ['wn_alice', 'wn_bob']) addUser(srv, name, 'whatsnew-password-1');
  alice = await srv.login('wn_alice', 'whatsnew-password-1');
  bob = await srv.login('wn_bob', 'whatsnew-password-1');
});
after(async () => {
  for (const s of sockets) s.disconnect();
  await srv?.dispose();
});

const state = (u, platform = 'desktop') => api(srv, u.token, 'GET', '/api/announcements?platform=' + platform);
const post = (u, body) => api(srv, u.token, 'POST', '/api/announcements', body);

test('only staff may publish or edit; the seeded note is unseen for a new user', { skip }, async () => {
  const first = await state(alice);
  assert.equal(first.status, 200);
  assert.equal(first.body.items.length, 1);
  assert.equal(first.body.latestRelease.version, '1.0.0');
  assert.deepEqual(first.body.unseenIds, [first.body.items[0].id]);
  assert.equal(first.body.shouldShow, false, 'a newcomer is not interrupted');

  const refused = await post(alice, { kind: 'announcement', title: 'Not mine' });
  assert.equal(refused.status, 403);
  const edit = await api(srv, alice.token, 'POST', '/api/announcements/update', { id: first.body.items[0].id, title: 'x' });
  assert.equal(edit.status, 403);
  assert.equal((await api(srv, null, 'GET', '/api/announcements')).status, 401);
  assert.equal((await state(alice)).body.items.length, 1);
});

test('unseen ids and mark-seen are per user; a new item is pushed to every socket', { skip }, async () => {
  const a0 = (await state(alice)).body;
  const seen = await api(srv, alice.token, 'POST', '/api/announcements/seen', { until: a0.serverTime });
  assert.equal(seen.status, 200);
  assert.deepEqual((await state(alice)).body.unseenIds, []);
  assert.equal((await state(alice)).body.shouldShow, false);
  assert.equal((await state(bob)).body.unseenIds.length, 1, 'bob has seen nothing');

  const s = await connect(srv, bob.token, 'wn-bob');
  sockets.push(s);
  const pushed = nextEvent(s, 'announcement:published');
  const made = await post(admin, { kind: 'announcement', title: 'Maintenance tonight', body: 'Back at **10**.', priority: 'critical', pinned: true });
  assert.equal(made.status, 200);
  assert.deepEqual(await pushed, { kind: 'announcement', id: made.body.item.id, title: 'Maintenance tonight', version: '', priority: 'critical', platforms: 'all' });

  const a1 = (await state(alice)).body;
  assert.deepEqual(a1.unseenIds, [made.body.item.id], 'only the new item is unseen for alice');
  assert.equal(a1.shouldShow, true);
  assert.equal((await state(bob)).body.unseenIds.length, 2);

  // A time from the future is held at the server's now, so later items still count as unseen.
  await api(srv, bob.token, 'POST', '/api/announcements/seen', { until: Date.now() + 10 * 86400000 });
  assert.deepEqual((await state(bob)).body.unseenIds, []);
  const later = await post(admin, { kind: 'release', version: '1.1.0', title: 'Faster rooms', changes: [{ type: 'fixed', area: 'Rooms', text: 'Joins no longer stall.' }] });
  assert.deepEqual((await state(bob)).body.unseenIds, [later.body.item.id]);
  // Seeing an older answer again never moves the mark back.
  await api(srv, bob.token, 'POST', '/api/announcements/seen', { until: a0.serverTime });
  assert.deepEqual((await state(bob)).body.unseenIds, [later.body.item.id]);
});

test('items for other platforms stay out of the answer; edits change the stored item', { skip }, async () => {
  const mobile = await post(admin, { kind: 'announcement', title: 'Phones only', platforms: 'ios,android' });
  assert.equal(mobile.status, 200);
  const ids = (r) => r.body.items.map((i) => i.id);
  assert.ok(!ids(await state(alice)).includes(mobile.body.item.id));
  assert.ok(ids(await state(alice, 'ios')).includes(mobile.body.item.id));

  const edited = await api(srv, admin.token, 'POST', '/api/announcements/update', { id: mobile.body.item.id, platforms: 'all', title: 'Everyone' });
  assert.equal(edited.status, 200);
  const item = (await state(alice)).body.items.find((i) => i.id === mobile.body.item.id);
  assert.equal(item.title, 'Everyone');
  const gone = await api(srv, admin.token, 'POST', '/api/announcements/update', { id: 999999, title: 'x' });
  assert.equal(gone.status, 404);
});

test('bad payloads are refused with a clear error and store nothing', { skip }, async () => {
  const before = (await state(admin)).body.items.length;
  const cases = [
    [{ title: 'no kind' }, /kind/],
    [{ kind: 'poll', title: 'x' }, /kind/],
    [{ kind: 'announcement' }, /title is required/],
    [{ kind: 'announcement', title: '   ' }, /title is required/],
    [{ kind: 'announcement', title: 'x'.repeat(201) }, /too long/],
    [{ kind: 'announcement', title: 7 }, /must be text/],
    [{ kind: 'release', title: 'x', version: '1.0; DROP' }, /version/],
    [{ kind: 'announcement', title: 'x', image: 'javascript:alert(1)' }, /image/],
    [{ kind: 'announcement', title: 'x', image: '//evil.example/a.png' }, /image/],
    [{ kind: 'announcement', title: 'x', priority: 'urgent' }, /priority/],
    [{ kind: 'announcement', title: 'x', platforms: 'ios;rm' }, /platforms/],
    [{ kind: 'announcement', title: 'x', pinned: 'yes' }, /pinned/],
    [{ kind: 'release', title: 'x', changes: {} }, /list/],
    [{ kind: 'release', title: 'x', changes: [{ type: 'bogus', text: 'a' }] }, /change type/],
    [{ kind: 'release', title: 'x', changes: [{ type: 'new', text: '' }] }, /text/],
    [{ kind: 'release', title: 'x', changes: Array.from({ length: 201 }, () => ({ type: 'new', text: 'a' })) }, /200/],
  ];
  for (const [body, error] of cases) {
    const r = await post(admin, body);
    assert.equal(r.status, 400, JSON.stringify(body).slice(0, 80));
    assert.match(r.body.error, error);
  }
  for (const body of [{}, { until: 'soon' }, { until: -5 }, { until: 1.5 }]) {
    const r = await api(srv, alice.token, 'POST', '/api/announcements/seen', body);
    assert.equal(r.status, 400, JSON.stringify(body));
  }
  assert.equal((await api(srv, alice.token, 'GET', '/api/announcements?platform=DESK%27TOP')).status, 400);
  assert.equal((await state(admin)).body.items.length, before);
});

test('a user who missed several releases gets a recap of their changes', { skip }, async () => {
  addUser(srv, 'wn_carl', 'whatsnew-password-1');
  const carl = await srv.login('wn_carl', 'whatsnew-password-1');
  const st = (await state(carl)).body;
  const releases = st.items.filter((i) => i.kind === 'release');
  assert.ok(releases.length >= 2);
  assert.equal(st.recap.releases, releases.length);
  const total = releases.reduce((n, r) => n + r.changes.length, 0);
  assert.equal(Object.values(st.recap.counts).reduce((a, b) => a + b, 0), total);
  assert.equal(st.latestRelease.id, releases[0].id, 'the newest release');
  await api(srv, carl.token, 'POST', '/api/announcements/seen', { until: st.serverTime });
  assert.equal((await state(carl)).body.recap, null);
});
