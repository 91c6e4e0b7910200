// The pure rules of gifts and tiers: prices, locks, the de-duplication keys, the effect limits,
// the patron ladder and the sound card's re-check.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as G from '../../../web/client/gifts/rules.js';
import * as T from '../../../web/client/tiers/rules.js';

test('gift prices: a share of a month for weeks, whole months without discount, never below 1', () => {
  for (const [cost, duration, want] of [[10, 'w1', 3], [1, 'w1', 1], [30, 'w1', 7], [10, 'w2', 5], [10, 1, 10], [10, 12, 120], [10, 'odd', 10], [0, 3, 1]]) {
    assert.equal(G.giftPrice(cost, duration), want, cost + ' ' + duration);
  }
});

test('the colour kind locks the current tier and those before it; bad tier ids and colours are left out', () => {
  const catalog = { user: [{ id: 'a', active: true, color: '#111111' }, { id: 'b', active: true, color: 'red;x' }, { id: 'c', active: true },
    { id: 'bad id<', active: true }, { id: 'off', active: false }] };
  const tiers = G.offeredTiers(catalog, 'color');
  assert.deepEqual(tiers.map((t) => [t.id, t.color]), [['a', '#111111'], ['b', '#a78bfa'], ['c', '#a78bfa']]);
  assert.deepEqual([...G.lockedTiers(tiers, 'color', 'b')], ['a', 'b']);
  assert.deepEqual([...G.lockedTiers(tiers, 'badge', 'b')], []);
  assert.equal(G.giftWindowTitle('other'), 'Send a Gift');
  assert.equal(G.sendEvent('other'), 'gift-user-color');
});

test('the gift answer: success only on ok true, and silence says to check the history', () => {
  assert.deepEqual(G.giftOutcome({ ok: true }), { ok: true });
  assert.equal(G.giftOutcome({ success: true }).ok, false);
  assert.equal(G.giftOutcome({ ok: false, reason: 'insufficient', need: 7 }).text, 'Not enough ZC — need 7 ZC');
  assert.equal(G.giftOutcome({ success: false, error: 'No response from server' }).unknown, true);
  assert.deepEqual(G.micFailure({ reason: 'insufficient', need: 45, have: 5 }), ['Not enough ZC — you need ', '45', ', have ', '5', '.']);
  assert.deepEqual(G.micFailure({ reason: 'error', message: 'Room not found.' }), ["Couldn't send that gift: Room not found."]);
});

test('de-duplication keys count only while younger than 8 s, and older ones are pruned', () => {
  const now = 1_000_000;
  assert.equal(G.seenKey('badge', { tier: 'star', duration: 1, from: 'ann' }), 'lumet_gift_seen_badge_star_1_ann');
  assert.equal(G.seenRecently(String(now - 7999) + ':w1', now), true);
  assert.equal(G.seenRecently(String(now - 8000), now), false);
  assert.equal(G.seenRecently('junk', now), false);
  assert.deepEqual(G.staleSeenKeys([['lumet_gift_seen_a', String(now - 9000)], ['lumet_gift_seen_b', String(now - 10)], ['other', '0'],
    ['lumet_gift_seen_c', 'x']], now), ['lumet_gift_seen_a', 'lumet_gift_seen_c']);
  assert.deepEqual([12, 1, 3, '2 weeks'].map(G.durationText), ['1 year', '1 month', '3 months', '2 weeks']);
});

test('mic gift effects: size and duration limits', () => {
  assert.deepEqual([1000, 0, 10, undefined].map(G.fxScale), [3, 1, 0.25, 1]);
  assert.deepEqual([0, 60, 0.5, 12].map(G.fxSeconds), [5, 30, 1, 12]);
  assert.equal(G.giftList([]), null);
  assert.equal(G.giftList([{ id: 'x', cost: 3 }]).length, 1);
});

test('the patron ladder', () => {
  const cases = [[49999, 'Premium', 1, 99], [50000, 'Premium', 2, 0], [5000000, 'VIP', 1, 0], [40000000, 'Apex', 1, 0], [45050000, 'Apex', 2, 0]];
  for (const [points, tier, level, progress] of cases) {
    const l = T.patronLevel(points, 0);
    assert.deepEqual([l.tier.name, l.level, l.progress], [tier, level, progress], String(points));
  }
  assert.equal(T.patronBand({ id: 1, patronSpent: 0 }), null);
  assert.equal(T.patronBand({ id: 1, patronSpent: 30000000 }).band, 3);
  assert.deepEqual([99999, 100000, 150000000].map(T.formatZcAmount), ['999 ZC', '1.0k ZC', '1.50M ZC']);
  assert.deepEqual([1, 13, 85, 200].map(T.levelColor), ['#fde68a', '#fca5a5', '#99f6e4', '#99f6e4']);
});

test('access rules and the sound card re-check', () => {
  const catalog = { user: [{ id: 'p', featureScreenshare: true }], room: [{ id: 'g', featureGame: true, roomNameCharLimit: 80 }] };
  assert.equal(T.canShareScreen({ subTier: 'p' }, catalog), true);
  assert.equal(T.canShareScreen({ subTier: 'x' }, catalog), false);
  assert.equal(T.canShareScreen({ effectiveLevel: 30 }, catalog), true);
  assert.deepEqual([T.roomTierHasGames(catalog, 'g'), T.roomNameLimitOf(catalog, 'g'), T.roomNameLimitOf(catalog, 'none')], [true, 80, 50]);
  const now = Date.parse('2026-01-01T00:00:00Z');
  const sub = (days) => ({ mode: 'subscription', subscription: { expires_at: new Date(now + days * 86400000).toISOString() } });
  assert.equal(T.soundRecheckDelay(sub(40), now), null);
  assert.equal(T.soundRecheckDelay(sub(1), now), 86400000 + 1000);
  assert.equal(T.soundRecheckDelay({ ...sub(1), isAdmin: true }, now), null);
});

test('the catalogue editor sends only what changed, reading missing effect settings as the defaults', () => {
  const stored = { id: 'rose', cost: 10, emoji: '🌹' };
  const same = { cost: '10', emoji: ' 🌹 ', fxAnimate: true, fxConfetti: true, fxSize: 100, fxDuration: 5 };
  assert.deepEqual(G.changedGiftFields(stored, same), {});
  assert.deepEqual(G.changedGiftFields(stored, { ...same, cost: '12', fxConfetti: false, fxDuration: 9 }),
    { cost: '12', fx_confetti: 'false', fx_duration: '9' });
  assert.deepEqual(G.giftBadges({ ...stored, fxSize: 150, fxAnimate: false }), ['🪙 10 ZC', 'Custom', 'Steady', '150%']);
  for (const [values, want] of [
    [{ name: ' ', emoji: '🌹', cost: '5' }, 'Enter a name'],
    [{ name: 'A', emoji: '🌹', cost: '100001' }, 'Cost must be between 1 and 100000 ZC'],
    [{ name: 'A', emoji: '🌹', cost: '2.5' }, 'Cost must be between 1 and 100000 ZC'],
    [{ name: 'A', emoji: '', cost: '5', iconSize: 3 * 1024 * 1024, hasIcon: true }, 'Icon image is larger than 2 MB'],
    [{ name: 'A', emoji: ' ', cost: '5' }, 'Provide an emoji or upload an icon image'],
    [{ name: 'A', emoji: '', cost: '5', hasIcon: true }, null],
  ]) assert.equal(G.giftFormError(values), want, JSON.stringify(values));
});
