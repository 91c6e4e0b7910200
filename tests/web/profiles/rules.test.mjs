// The pure rules of profiles and status, in Node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as R from '../../../web/client/profiles/rules.js';

test('display-name limits follow the perk, the tier limit and the level', () => {
  const cases = [
    [{ subTier: '' }, null, { enabled: false }],
    [{ subTier: 'gold' }, null, { enabled: true, max: 20 }],
    [{ subTier: 'gold', effectiveLevel: 30 }, 25, { enabled: true, max: 40 }],
    [{ subTier: 'gold', effectiveLevel: 30 }, 50, { enabled: true, max: 50 }],
    [{ subTier: 'gold', roles: [{ level: 10 }, { level: 35 }] }, 25, { enabled: true, max: 40 }],
    [{ subTier: 'gold', isAdmin: true }, 22, { enabled: true, max: 40 }],
    [{ subTier: 'gold', effectiveLevel: 29 }, 25, { enabled: true, max: 25 }],
  ];
  for (const [user, tierLimit, want] of cases) {
    const got = R.nicknameField(user, { tierLimit });
    assert.equal(got.enabled, want.enabled, JSON.stringify(user));
    if (want.max) assert.equal(got.max, want.max, JSON.stringify([user, tierLimit]));
  }
  assert.equal(R.nicknameField({}, {}).hint, 'Get a color subscription to set a custom nickname.');
  assert.equal(R.nicknameField({}, { studioTier: 'neon' }).hint, 'Letters, numbers, symbols/emoji, and spaces (5–20 chars)');
  // An existing longer name stays whole in the field.
  assert.equal(R.nicknameField({ subTier: 'x' }, { current: 'a'.repeat(33) }).fieldMax, 33);
});

test('display names are collapsed and checked', () => {
  const cases = [
    ['  ab   cd  ', 20, 'ab cd', ''],
    ['ab  c', 20, 'ab c', 'Display name must be at least 5 characters'],
    ['x'.repeat(21), 20, 'x'.repeat(21), 'Display name too long (max 20 chars)'],
    ['Zoë ✨ 日本_!', 20, 'Zoë ✨ 日本_!', ''],
    ['😀😀😀😀😀', 5, '😀😀😀😀😀', ''],
    ['bad\u0000name', 20, 'bad\u0000name', 'Display name has invalid characters'],
    ['bad\u200bname', 20, 'bad\u200bname', 'Display name has invalid characters'],
  ];
  for (const [input, max, normal, error] of cases) {
    const n = R.normaliseName(input);
    assert.equal(n, normal);
    assert.equal(R.displayNameError(n, max), error, JSON.stringify(input));
  }
});

test('avatar files: type and the 5 MB limit', () => {
  const cases = [
    [{ size: 5242880, type: 'image/png' }, ''],
    [{ size: 5242881, type: 'image/png' }, 'Image too large (max 5 MB)'],
    [{ size: 10, type: 'text/plain' }, 'Not an image file'],
    [{ size: 10, type: '' }, 'Not an image file'],
  ];
  for (const [file, error] of cases) assert.equal(R.avatarFileError(file), error, JSON.stringify(file));
});

test('the status picker opens below the dot only with more than 220 px below it', () => {
  assert.deepEqual(R.pickerPlacement({ top: 100, bottom: 110 }, 600), { side: 'below', top: 114 });
  assert.deepEqual(R.pickerPlacement({ top: 370, bottom: 380 }, 600), { side: 'above', bottom: 234 });
  assert.equal(R.pickerPlacement({ top: 370, bottom: 380 }, 601).side, 'below');
});

test('automatic away leaves manual statuses alone', () => {
  assert.equal(R.awayOnTimer('online', false), 'away');
  for (const [status, manual] of [['online', true], ['dnd', false], ['away', false], ['invisible', false]]) {
    assert.equal(R.awayOnTimer(status, manual), null, status);
  }
  assert.equal(R.backOnActivity('away', false), 'online');
  assert.equal(R.backOnActivity('away', true), null);
  assert.equal(R.backOnActivity('dnd', false), null);
});

function state() {
  return {
    user: { id: 7, username: 'me', displayName: 'Me Myself', avatar: '', avatarShape: 'circle', bio: 'old' },
    roomOnlineUsers: { R1: [{ id: 7, username: 'Me Myself' }, { id: 8, username: 'other' }], R2: [{ id: 8, username: 'other' }] },
    friends: [{ friend_id: 8, username: 'other', display_name: 'Other', avatar: '' }],
    channels: [{ code: 'D1', is_dm: true, dm_target: { id: 8, username: 'Other', display_name: 'Other', avatar: '' } },
      { code: 'R1', is_dm: false }],
  };
}

test('a profile change touches only the fields it carries', () => {
  const S = state();
  const onlyBio = R.applyProfileChangeToState(S, { userId: 8, bio: 'new bio' });
  assert.equal(onlyBio.look, false, 'a bio redraws no names or avatars');
  assert.deepEqual(S.friends[0], state().friends[0]);
  assert.deepEqual(S.channels[0].dm_target, state().channels[0].dm_target);

  const out = R.applyProfileChangeToState(S, { userId: 8, displayName: 'Otto', avatar: '/uploads/a.png', avatarShape: 'hex' });
  assert.deepEqual(out, { self: false, rooms: ['R1', 'R2'], friend: true, dms: ['D1'], look: true });
  assert.deepEqual(S.roomOnlineUsers.R2[0], { id: 8, username: 'Otto', avatar: '/uploads/a.png', avatarShape: 'hex' });
  assert.deepEqual(S.friends[0], { friend_id: 8, username: 'other', display_name: 'Otto', avatar: '/uploads/a.png' });
  assert.deepEqual(S.channels[0].dm_target, { id: 8, username: 'Otto', display_name: 'Otto', avatar: '/uploads/a.png', avatarShape: 'hex' });
  assert.equal(S.roomOnlineUsers.R1[0].username, 'Me Myself');

  const self = R.applyProfileChangeToState(S, { userId: '7', bio: undefined, avatarShape: 'diamond' });
  assert.equal(self.self, true);
  assert.deepEqual([S.user.bio, S.user.avatarShape, S.user.displayName], ['', 'diamond', 'Me Myself']);
});
