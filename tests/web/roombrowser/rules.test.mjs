// The room browser's pure rules: rights, the create payload, merging a created room, row
// order, the room colour's text colour and the context menu's items and place.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as R from '../../../web/client/roombrowser/rules.js';

test('who may create, join and manage a room', () => {
  const room = { code: 'r', created_by: 7 };
  const cases = [
    // user, canCreate, canManage(room)
    [null, false, false],
    [{ id: 1 }, false, false],
    [{ id: 1, permissions: ['create_channel_public'] }, true, false],
    [{ id: 1, permissions: [{ name: 'create_channel' }] }, true, false],
    [{ id: 1, permissions: ['manage_create_channel'] }, false, false],
    [{ id: 1, isAdmin: true }, true, true],
    [{ id: 1, effectiveLevel: 50 }, false, true],
    [{ id: 1, effectiveLevel: 49 }, false, false],
    [{ id: '7' }, false, true],
  ];
  for (const [user, create, manage] of cases) {
    assert.equal(R.canCreateRoom(user), create, 'create ' + JSON.stringify(user));
    assert.equal(R.canManageRoom(user, room), manage, 'manage ' + JSON.stringify(user));
  }
  assert.equal(R.canManageRoom({ id: 0 }, { code: 'x' }), false, 'a room without an owner has none');
  for (const [ch, join] of [[null, false], [{ code: 'a' }, true], [{ code: 'a', is_private: 1 }, false],
    [{ code: 'a', is_private: 1, is_member: 1 }, true], [{ code: 'a', code_visibility: 'invite_only' }, false]]) {
    assert.equal(R.canJoinListedRoom(ch), join, JSON.stringify(ch));
  }
});

test('the create payload follows the chosen category and region', () => {
  assert.deepEqual(R.createPayload('  Lobby ', 'general', ''), { name: 'Lobby', isPrivate: false, roomCategory: 'general' });
  assert.deepEqual(R.createPayload('A', 'adult', 'jp'), { name: 'A', isPrivate: false, roomCategory: 'adult', countryCode: 'JP' });
  assert.deepEqual(R.createPayload('A', 'private', null), { name: 'A', isPrivate: true, roomCategory: 'general' });
});

test('a created room joins the list as a member room, replacing one with its code', () => {
  const list = [{ code: 'a', name: 'A' }, { code: 'b', name: 'B' }];
  assert.equal(R.mergeCreatedChannel(list, { name: 'no code' }).changed, false);
  const replaced = R.mergeCreatedChannel(list, { code: 'b', name: 'B2' });
  assert.deepEqual(replaced.channels.map((c) => c.name), ['A', 'B2']);
  assert.equal(replaced.channels[1].is_member, 1);
  assert.deepEqual(R.mergeCreatedChannel(list, { code: 'c' }).channels.map((c) => c.code), ['a', 'b', 'c']);
  assert.equal(list.length, 2, 'the old list is left as it was');
});

test('rows: type order, then the owner crown rank, else the list order', () => {
  const type = (ch) => ({ general: 0, private: 1, adult: 2 })[ch.t];
  const rank = (tier) => ({ gold: 3, silver: 2 })[tier] || 0;
  const rooms = [{ code: 1, t: 'adult' }, { code: 2, t: 'general' }, { code: 3, t: 'general', owner_crown_tier: 'silver' },
    { code: 4, t: 'private' }, { code: 5, t: 'general', owner_crown_tier: 'gold' }, { code: 6, t: 'general' }];
  assert.deepEqual(R.sortRooms(rooms, type, rank).map((r) => r.code), [5, 3, 2, 6, 4, 1]);
});

test('a room colour gets dark text above the luminance line, white below', () => {
  assert.equal(R.subColorVars('not a colour'), null);
  assert.equal(R.subColorVars('#ffff00')['--header-fg'], '#111111');
  assert.equal(R.subColorVars('#0000ff')['--header-fg'], '#ffffff');
  assert.equal(R.subColorVars('#abc')['--room-color-rgb'], '170, 187, 204');
  // 0.299·150 + 0.587·150 + 0.114·150 = 150, and 150 ÷ 255 ≈ 0.588 lies just above the line.
  assert.equal(R.subColorVars('#969696')['--header-fg'], '#111111');
  assert.equal(R.subColorVars('#939393')['--header-fg'], '#ffffff');
});

test('the user count prefers the live count, then the listed one', () => {
  assert.equal(R.userCountOf({ code: 'a', online_user_count: 4 }, { a: 2 }), 2);
  assert.equal(R.userCountOf({ code: 'a', online_user_count: 4 }, { b: 2 }), 4);
  assert.equal(R.userCountOf({ code: 'a' }, {}), 0);
});

test('context menu: items by right, and its place inside the viewport', () => {
  const owner = { id: 7 };
  const labels = (items) => items && items.map((i) => (i.divider ? '—' : i.label));
  assert.equal(R.menuItems({ id: 1 }, { code: 'p', is_private: 1, created_by: 7 }), null);
  assert.deepEqual(labels(R.menuItems({ id: 1 }, { code: 'g', created_by: 7 })), ['Join Room']);
  assert.deepEqual(labels(R.menuItems(owner, { code: 'g', created_by: 7 })), ['Join Room', '—', 'Rename', 'Make Private', 'Delete Room']);
  assert.deepEqual(labels(R.menuItems(owner, { code: 'p', is_private: 1, created_by: 7 })), ['Rename', 'Make Public', 'Delete Room']);
  assert.deepEqual(R.menuPosition(10, 10, 100, 50, 800, 600), { left: 10, top: 10 });
  assert.deepEqual(R.menuPosition(750, 580, 100, 50, 800, 600), { left: 692, top: 530 });
});
