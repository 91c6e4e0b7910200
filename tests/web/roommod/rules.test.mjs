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
