// The services shop's pure rules: active subscriptions, offered tiers, tabs, the tier button,
// durations and the small texts of the cards.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as R from '../../../web/client/wallet/services/rules.js';

const NOW = Date.parse('2026-06-01T00:00:00Z');
const future = '2026-07-01T00:00:00Z';
const past = '2026-05-01T00:00:00Z';

test('active subscriptions and offered tiers', () => {
  const cases = [[{ tier: 'a' }, true], [{ tier: 'a', expires_at: future }, true], [{ tier: 'a', expires_at: past }, false],
    [null, false], [{ expires_at: future }, false]];
  for (const [sub, on] of cases) assert.equal(R.isActiveSub(sub, NOW), on, JSON.stringify(sub));
  const catalog = { user: [{ id: 'a', active: true }, { id: 'b' }], gif: [{ id: 'g' }, { id: 'h', active: false }] };
  assert.deepEqual(R.offered(catalog, 'user').map((t) => t.id), ['a'], 'strict categories need active');
  assert.deepEqual(R.offered(catalog, 'gif').map((t) => t.id), ['g'], 'loose ones only not false');
  assert.deepEqual(R.tabsFor({ catalog, managesRoom: true }).map((t) => t[0]),
    ['user', 'room', 'crown', 'giftroom', 'badge', 'id', 'gif', 'my']);
});

test('spending power, affordability and duration prices', () => {
  const P = R.spendingPower({ balance: 150, coins: 2 });
  assert.equal(P, 350);
  assert.equal(R.affordable(P, 3), true);
  assert.equal(R.affordable(P, 4), false);
  assert.deepEqual(R.DURATIONS.map((d) => R.priceFor(10, d.multiplier)), [10, 27, 50, 72, 90]);
  assert.equal(R.periodText(1), ' ZC/mo');
  assert.equal(R.periodText(3), ' ZC/3mo');
});

test('the tier button: first matching rule wins', () => {
  const tier = { id: 'gold', cost_zc: 10 };
  const base = { enabled: true, tier, current: null, hasKind: false, ladder: null, P: 2000, isUser: true };
  const cases = [
    [{ enabled: false }, { kind: 'disabled', text: 'Unavailable' }],
    [{ current: { tier: 'gold' }, hasKind: true }, { kind: 'active' }],
    [{ ladder: { state: 'locked', label: 'Mythic active' } },
      { kind: 'disabled', text: '🔒 Mythic active', title: 'Only a higher tier can replace your current one' }],
    [{ hasKind: true }, { kind: 'disabled', text: 'Already subscribed' }],
    [{ hasKind: true, ladder: { state: 'upgrade' } }, { kind: 'pay', action: 'Upgrade' }],
    [{ hasKind: true, isUser: false, ladder: { state: 'upgrade' } }, { kind: 'disabled', text: 'Already subscribed' }],
    [{}, { kind: 'pay', action: 'Get' }],
    [{ P: 999 }, { kind: 'need' }],
  ];
  for (const [over, want] of cases) assert.deepEqual(R.tierButton({ ...base, ...over }), want, JSON.stringify(over));
  const catalog = { user: [{ id: 'low', cost_zc: 5, active: true }, { id: 'high', cost_zc: 50, active: true, name: 'High' }] };
  assert.deepEqual(R.fallbackLadder(catalog, { tier: 'high' }, catalog.user[0]), { state: 'locked', label: 'High active' });
  assert.equal(R.fallbackLadder(catalog, { tier: 'low' }, catalog.user[1]).state, 'upgrade');
  assert.equal(R.fallbackLadder(catalog, null, catalog.user[1]), null);
});

test('card texts: capacities, room features, days left, voice clips, the confirmation', () => {
  assert.equal(R.userCapacity({}), '🏠 1');
  assert.equal(R.userCapacity({ roomOwnerLimit: 999999 }), '🏠 Unlimited');
  assert.equal(R.roomCapacity({ maxUsers: null }), '👥 Unlimited');
  assert.equal(R.userFeatures({ features: ['x'] })[0], '🏠 Join or own up to 1 room at once');
  assert.equal(R.userFeatures({ roomOwnerLimit: 3 })[0], '🏠 Join or own up to 3 rooms at once');
  assert.equal(R.userFeatures({ roomOwnerLimit: 1e6 })[0], '🏠 Join or own unlimited rooms');
  assert.deepEqual([0, 1, 5].map(R.daysLeftText), ['Expires today', '1 day left', '5 days left']);
  assert.equal(R.daysLeft(past, NOW), 0);
  assert.equal(R.daysLeft('2026-06-02T12:00:00Z', NOW), 2);
  assert.deepEqual([45, 60, 95].map(R.voiceLength), ['45 s', '1 min', '1 min 35 s']);
  assert.deepEqual(R.voiceFeatures({ voiceRecordSeconds: 90, features: ['Clips up to 1 min', 'KEEP UP TO 5', 'Effects'] }),
    ['Clips up to 1 min 30 s', 'Keep up to 10 recordings', 'Effects']);
  assert.equal(R.confirmText(1200, 1), "You're about to spend " + (1200).toLocaleString() + ' ZC. This will be deducted from your wallet immediately.');
  assert.equal(R.confirmText(27, 3), "You're about to spend 27 ZC for 3 months. This will be deducted from your wallet immediately.");
});

test('the confirmation note says what happens to the time left on the plan held', () => {
  const held = { tier: 'basic', name: 'Basic', cost: 10, expires_at: '2026-06-11T00:00:00Z' };
  const date = (iso) => new Date(iso).toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
  const cases = [
    [{ held: null, tier: 'basic', name: 'Basic', cost: 10, months: 1 }, ''],
    [{ held, tier: 'basic', name: 'Basic', cost: 10, months: 3 },
      'This adds 3 months to the time you have left: Basic then runs until ' + date('2026-09-09T00:00:00Z') + '.'],
    [{ held, tier: 'premium', name: 'Premium', cost: 25, months: 1 },
      'Premium starts now for 1 month. Your Basic time (10 days left) is kept and resumes when Premium ends.'],
    [{ held: { ...held, cost: 25 }, tier: 'other', name: 'Other', cost: 25, months: 1, gift: true },
      "Other starts now for 1 month. The room's Basic time (10 days left) is kept and resumes when Other ends."],
    [{ held: { ...held, cost: 40 }, tier: 'glow', name: 'Glow', cost: 15, months: 6 },
      'Glow starts when Basic ends on ' + date(held.expires_at) + ', and then runs for 6 months. Basic keeps all of its time.'],
    [{ held: { tier: 'gold', name: 'Gold Crown', cost: 30 }, tier: 'silver', name: 'Silver Crown', cost: 15, months: 1 },
      'Silver Crown starts when Gold Crown ends, and then runs for 1 month. Gold Crown keeps all of its time.'],
  ];
  for (const [args, want] of cases) assert.equal(R.planNote({ ...args, now: NOW }), want, JSON.stringify(args));
});

test('request ids are fresh for each attempt', () => {
  const ids = new Set(Array.from({ length: 50 }, () => R.newRequestId()));
  assert.equal(ids.size, 50);
  for (const id of ids) assert.match(id, /^[0-9a-f-]{32,36}$/);
});
