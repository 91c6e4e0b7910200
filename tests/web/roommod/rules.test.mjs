// The user menu's pure rules: Manage Tanod by the pair of room roles, and the screenshot checks
// of the report dialog.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { manageTanodItems, nicknamesAfter } from '../../../web/client/roommod/rules.js';
import { screenshotVerdict } from '../../../web/client/roommod/report.js';

const none = { owner: false, tanod: false, kagawad: false };
const as = (r) => ({ ...none, [r]: true });

test('Manage Tanod: what each viewer gets on each target', () => {
  const labels = (viewer, me, target) => {
    const items = manageTanodItems(viewer, me, target);
    return items && items.map((i) => i.label);
  };
  const admin = { isAdmin: true };
  const plain = {};
  const cases = [
    [admin, none, as('kagawad'), ['Demote to Tanod', 'Remove Kagawad']],
    [plain, as('owner'), as('tanod'), ['Promote to Kagawad', 'Remove Tanod']],
    [plain, as('owner'), none, ['Make Kagawad', 'Make Tanod']],
    [plain, as('kagawad'), as('kagawad'), []],
    [plain, as('kagawad'), as('tanod'), ['Remove Tanod']],
    [plain, as('kagawad'), none, ['Make Tanod']],
    [plain, as('tanod'), none, null],
    [{ effectiveLevel: 99 }, none, none, null],
  ];
  for (const [viewer, me, target, expected] of cases) assert.deepEqual(labels(viewer, me, target), expected, JSON.stringify([viewer, me, target]));
  assert.deepEqual(manageTanodItems(plain, as('kagawad'), as('tanod'))[0].payload, { isSenior: false, remove: true });
});

test('nicknames: an answer sets, an empty answer removes, a cancel keeps', () => {
  assert.deepEqual(nicknamesAfter({}, 7, ' Bo '), { 7: 'Bo' });
  assert.deepEqual(nicknamesAfter({ 7: 'Bo', 8: 'X' }, 7, ''), { 8: 'X' });
  assert.deepEqual(nicknamesAfter({ 7: 'Bo' }, 7, null), { 7: 'Bo' });
});

test('screenshots: the limit counts uploads under way, then type and size', () => {
  const png = (size) => ({ type: 'image/png', size });
  const cases = [
    [png(10), 2, { ok: true }],
    [png(10), 3, { stop: true, error: 'Up to 3 screenshots' }],
    [{ type: 'image/svg+xml', size: 10 }, 0, { error: 'Only images allowed (png, jpg, gif, webp)' }],
    [png(2 * 1024 * 1024), 0, { ok: true }],
    [png(2 * 1024 * 1024 + 1), 0, { error: 'Screenshot too large (max 2 MB)' }],
  ];
  for (const [file, count, expected] of cases) assert.deepEqual(screenshotVerdict(file, count), expected);
});

test('Edit Username live check and the coin amount', async () => {
  const { usernameCheck, coinAmount, USERNAME_HINT } = await import('../../../web/client/roommod/rules.js');
  const cases = [
    ['   ', 'bob', USERNAME_HINT],
    ['x'.repeat(27), 'bob', 'Too long — maximum 26 characters'],
    ['bo\u0007b', 'bob', 'No control characters allowed'],
    [' bob ', 'bob', "That's already their username"],
    ['Bob Jr. ✨', 'bob', 'Looks good'],
  ];
  for (const [value, current, text] of cases) assert.equal(usernameCheck(value, current).text, text, value);
  assert.equal(usernameCheck('robert', 'bob').ok, true);
  assert.deepEqual(['', '0', '0.4', 'abc', '-5', '2.6', '1000000'].map(coinAmount), [null, null, null, null, null, 3, 1000000]);
});

test('Revoke Color rows, expiry texts and the Revoke All label', async () => {
  const { colorRows, expiryText, revokeAllLabel } = await import('../../../web/client/roommod/rules.js');
  const now = Date.UTC(2026, 0, 10, 12);
  const day = 86400000;
  assert.equal(expiryText(null, now), 'No expiry');
  assert.match(expiryText(new Date(now + day / 2).toISOString(), now), /^Ends within a day · Jan 11, 2026$/);
  assert.match(expiryText(new Date(now + 2.5 * day).toISOString(), now), /^3 days left · /);
  const rows = colorRows({
    user: { name: 'Ruby', color: '#ff0000', paused: [{ name: 'Jade' }, { name: 'Sky' }] },
    highlights: [{ name: 'Glow', tier: 2, active: true, color: 'gradient' }],
    rooms: [{ name: 'Sea', room_id: 9, room_name: 'lounge', color: '#00f' }],
  }, now);
  assert.deepEqual(rows.map((r) => [r.kind, r.title, r.line]), [
    ['user', 'Ruby — Name Color', 'No expiry · also removes queued: Jade, Sky'],
    ['highlight', 'Glow — Message Highlight (showing)', 'No expiry'],
    ['room', 'Sea — Room Color', '#lounge · No expiry'],
  ]);
  assert.equal(rows[1].tier, 2);
  assert.equal(rows[2].roomId, 9);
  assert.deepEqual([0, 1, 2].map(revokeAllLabel), ['Revoke All', 'Revoke All', 'Revoke All (2)']);
});
