// The GIF routes of the real server: who may search in each mode, paging, settings checks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer } from '../lib/harness.mjs';
import { addUsers, sql } from '../rooms/lib.mjs';
import { buyPlan } from '../../lib/state.mjs';

let srv;
let users;
let admin;

const call = async (who, method, path, body) => {
  const r = await fetch(srv.url + path, {
    method, headers: { Authorization: 'Bearer ' + who.token, ...(body ? { 'Content-Type': 'application/json' } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  return { status: r.status, body: await r.json() };
};

before(async () => {
  srv = new ChatServer();
  await srv.start();
  users = await addUsers(srv, ['rhea', 'sol', 'tuva']);
  admin = await srv.login();
});

after(async () => srv?.dispose());

test('access per mode: free for all, subscription for subscribers and admins, hidden for nobody', async () => {
  const bought = await buyPlan(srv, admin, users.sol, { coins: 6, subType: 'gif', tier: 'gif' });
  const until = Date.parse(bought.expiresAt);
  const cases = [
    ['free', users.rhea, true, false], ['free', admin, true, false],
    ['subscription', users.rhea, false, false], ['subscription', users.sol, true, false], ['subscription', admin, true, false],
    ['hidden', users.sol, false, true], ['hidden', admin, false, true],
  ];
  for (const [mode, who, allowed, hidden] of cases) {
    assert.equal((await call(admin, 'POST', '/api/admin/gif-settings', { mode })).status, 200);
    const me = (await call(who, 'GET', '/api/gif/me')).body;
    assert.deepEqual([me.mode, me.allowed, me.hidden], [mode, allowed, hidden], mode + ' ' + who.user.username);
    const search = await call(who, 'GET', '/api/gif/search?q=cat&offset=0');
    if (allowed) assert.equal(search.body.results.length, 2);
    else assert.equal(search.body.code, hidden ? 'gif_hidden' : 'gif_locked');
  }
  const me = (await call(users.sol, 'GET', '/api/gif/me')).body;
  assert.equal(me.subscription.expires_at, until);
  await call(admin, 'POST', '/api/admin/gif-settings', { mode: 'free' });
});

test('trending pages follow next and hasMore to the end of the catalogue', async () => {
  await call(admin, 'POST', '/api/admin/gif-settings', { results: 8 });
  const seen = [];
  let offset = 0;
  for (let i = 0; i < 5; i++) {
    const page = (await call(users.rhea, 'GET', '/api/gif/trending?offset=' + offset)).body;
    seen.push(...page.results.map((r) => r.full));
    offset = page.next;
    if (!page.hasMore) break;
  }
  assert.equal(seen.length, 20);
  assert.equal(new Set(seen).size, 20);
  const pic = await fetch(srv.url + seen[0]);
  assert.equal(pic.status, 200);
  assert.equal(Buffer.from(await pic.arrayBuffer()).subarray(0, 6).toString(), 'GIF89a');
  // A bad offset reads as the first page.
  assert.equal((await call(users.rhea, 'GET', '/api/gif/trending?offset=-3')).body.results[0].full, seen[0]);
});

test('settings: only administrators, every field checked, a bad one changes nothing', async () => {
  assert.equal((await call(users.rhea, 'GET', '/api/admin/gif-settings')).status, 403);
  assert.equal((await call(users.rhea, 'POST', '/api/admin/gif-settings', { mode: 'hidden' })).status, 403);
  const bad = [{ rating: 'x' }, { lang: 'zz' }, { results: 7 }, { results: 51 }, { rateLimit: 7 }, { rateLimit: 305 },
    { analytics: 'yes' }, { mode: 'open' }, { apiKey: '' }, { mode: 'hidden', rating: 'nc-17' }];
  for (const body of bad) {
    const r = await call(admin, 'POST', '/api/admin/gif-settings', body);
    assert.equal(r.status, 400, JSON.stringify(body));
  }
  assert.equal((await call(admin, 'GET', '/api/admin/gif-settings')).body.mode, 'free');
  const saved = (await call(admin, 'POST', '/api/admin/gif-settings', { apiKey: 'abcdef123456', rateLimit: 120, lang: 'tl' })).body;
  assert.deepEqual([saved.key.set, saved.key.masked, saved.settings.rateLimit, saved.settings.lang], [true, '********3456', 120, 'tl']);
  assert.ok(!JSON.stringify(saved).includes('abcdef123456'));
  const cleared = (await call(admin, 'POST', '/api/admin/gif-settings', { clearKey: true })).body;
  assert.equal(cleared.key.set, false);
});

test('searches beyond the rate limit are refused until the minute ends', async () => {
  await call(admin, 'POST', '/api/admin/gif-settings', { rateLimit: 5 });
  const statuses = [];
  for (let i = 0; i < 6; i++) statuses.push((await call(users.tuva, 'GET', i % 2 ? '/api/gif/trending?offset=0' : '/api/gif/search?q=cat')).status);
  assert.deepEqual(statuses, [200, 200, 200, 200, 200, 429]);
  // Another user has a window of their own.
  assert.equal((await call(users.sol, 'GET', '/api/gif/search?q=dog')).status, 200);
  await call(admin, 'POST', '/api/admin/gif-settings', { rateLimit: 60 });
});
