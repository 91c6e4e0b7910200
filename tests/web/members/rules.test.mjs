// The members window's pure rules on plain records.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as R from '../../../web/client/members/rules.js';

const now = Date.parse('2026-12-20T12:00:00Z');
const ago = (ms) => new Date(now - ms).toISOString();

test('statistics and filters: new within seven days, banned counted only as banned', () => {
  const members = [
    { id: 1, online: true, createdAt: ago(R.WEEK_MS - 3600000) },
    { id: 2, online: false, createdAt: ago(R.WEEK_MS + 60000) },
    { id: 3, online: true, banned: true, createdAt: ago(R.WEEK_MS * 4) },
  ];
  assert.deepEqual(R.stats(members, now), { online: 1, offline: 1, new: 1, banned: 1 });
  assert.deepEqual(members.filter((m) => R.matchesFilter(m, 'new', now)).map((m) => m.id), [1]);
});

test('the search finds addresses, roles, channels and the online state', () => {
  const m = { username: 'ann', displayName: 'Ann', ip: '203.0.113.7', roles: [{ name: 'Helper' }], channelList: [{ name: 'Lobby' }], online: false };
  const text = R.searchText(m, 'Annie');
  for (const [query, hit] of [['113.7', true], ['offline', true], ['helper', true], ['lobby', true], ['annie', true], ['online', false]])
    assert.equal(R.matchesSearch(text, query), hit, query);
  assert.equal(R.countLabel(3, 1200, true), '3 / 1,200');
  assert.equal(R.countLabel(3, 3, false), '(3)');
});

test('row actions follow the rights and the rank', () => {
  const rights = { canBan: true, canKick: true, canPromote: true };
  const caller = { id: 9, effectiveLevel: 50 };
  const has = () => false;
  const ban = (member) => R.rowActions(rights, caller, member, has).includes('ban');
  assert.equal(ban({ id: 1, roles: [{ level: 49 }] }), true);
  assert.equal(ban({ id: 1, roles: [{ level: 50 }] }), false);
  assert.equal(ban({ id: 1, isAdmin: true, roles: [] }), false);
  assert.deepEqual(R.rowActions(rights, caller, { id: 9 }, has), []);
  // Level 0 outranks nobody.
  assert.equal(R.rowActions(rights, { id: 9, effectiveLevel: 0 }, { id: 1, roles: [] }, has).includes('ban'), false);
  assert.deepEqual(R.rowActions({ canBan: true }, caller, { id: 1, banned: true }, has), ['dm', 'nickname', 'unban']);
  assert.ok(R.sameAnswer([{ id: 1, _search: 'x' }], [{ id: 1, _search: 'y' }]));
  assert.ok(!R.sameAnswer([{ id: 1 }], [{ id: 2 }]));
});
