// The staff windows' pure rules: expiry states, the wallet bar, GCash states and the audit query.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as R from '../../../web/client/staff/rules.js';

const DAY = 86400000;

test('a plan ending in 7 days is soon, in 8 ok, an hour ago expired; none never ends', () => {
  const now = Date.parse('2026-06-01T12:00:00Z');
  const at = (ms) => new Date(now + ms).toISOString();
  assert.equal(R.expiryOf(at(7 * DAY), now).state, 'soon');
  assert.equal(R.expiryOf(at(8 * DAY), now).state, 'ok');
  assert.match(R.expiryOf(at(8 * DAY), now).text, /^8 days left · Jun 9, 2026$/);
  assert.equal(R.expiryOf(at(DAY - 1000), now).text.startsWith('1 day left'), true);
  assert.deepEqual([R.expiryOf(at(-3600000), now).state, R.expiryOf(at(-3600000), now).meter], ['expired', 0]);
  assert.deepEqual(R.expiryOf(null, now), { text: '∞ No expiry', state: 'lifetime', meter: 100 });
  assert.equal(R.expiryOf(at(60 * DAY), now).meter, 100);
  assert.equal(R.isLive({ expires_at: at(-1) }, now), false);
});

test('wallet bars, ranks, GCash states and grouping', () => {
  assert.equal(R.walletBar(0, 5000), 2);
  assert.equal(R.walletBar(2500, 5000), 50);
  assert.deepEqual([0, 2, 3].map(R.rankLabel), ['🥇', '🥉', '#4']);
  assert.equal(R.isPending({ status: 'approved' }), false);
  assert.equal(R.isPending({ status: 'submitted' }), true);
  const g = R.groupSubscriptions([{ tier: 'a' }, { sub_type: 'room', tier: 'b' }, { sub_type: 'badge', tier: 'c' }]);
  assert.deepEqual([g.user.length, g.room.length, g.crown.length], [1, 1, 0]);
  assert.equal(R.matchesSubscription({ username: 'Ann', tier: 'mythic' }, 'MYTH', { user: [{ id: 'mythic', name: 'Mythic' }] }, 'user'), true);
});

test('the audit query: a one-day range runs from 00:00:00 to 23:59:59 UTC; filters only when set', () => {
  const p = new URLSearchParams(R.auditQuery({ page: 3, limit: 50, category: '', severity: 'critical', search: '  ban ', from: '2026-03-04', to: '2026-03-04' }));
  assert.deepEqual(Object.fromEntries(p), { page: '3', limit: '50', severity: 'critical', q: 'ban', from: '2026-03-04T00:00:00Z', to: '2026-03-04T23:59:59Z' });
  assert.equal(R.auditDetails({ reason: 'spam', durationMinutes: 10, roleName: 'Mod', roleLevel: 50, contentPreview: 'y'.repeat(70) }),
    'reason spam · duration 10m · role Mod · lv.50 · msg ' + 'y'.repeat(60));
  const now = Date.parse('2026-03-04T12:00:00Z');
  assert.deepEqual([30e3, 5 * 60e3, 3 * 3600e3, 2 * DAY].map((ago) => R.ageText(new Date(now - ago).toISOString(), now)), ['just now', '5m ago', '3h ago', '2d ago']);
  assert.deepEqual(R.auditFigures({ bySeverity: [{ severity: 'critical', cnt: 2 }, { severity: 'info', cnt: 5 }], topActors: [], last24h: 4 }),
    { last24h: 4, total: 7, critical: 2, topActor: '—' });
});
