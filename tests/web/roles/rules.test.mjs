// The client's permission helpers and the assignment centre's pending changes, on plain objects.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as P from '../../../web/client/permissions.js';
import * as R from '../../../web/client/roles/rules.js';

test('permission helpers read the same record the server sends', () => {
  const cases = [
    // [user, hasPermission('ban_user'), hasModLevel, canViewAllMembers, canCreateRoom]
    [null, false, false, false, false],
    [{ isAdmin: true, permissions: [] }, true, true, true, true],
    [{ permissions: ['*'], effectiveLevel: 0 }, true, false, true, false],
    [{ permissions: [{ name: 'ban_user' }], effectiveLevel: 49 }, true, false, true, false],
    [{ permissions: ['create_channel_x3'], effectiveLevel: 50 }, false, true, true, true],
    [{ permissions: ['view_all_members'], effectiveLevel: null }, false, false, true, false],
  ];
  for (const [user, perm, mod, all, create] of cases) {
    assert.deepEqual([P.hasPermission(user, 'ban_user'), P.hasModLevel(user), P.canViewAllMembers(user), P.canCreateRoom(user)],
      [perm, mod, all, create], JSON.stringify(user));
  }
  assert.equal(P.canViewReports({ canViewReports: false, isAdmin: true }), false);
  const user = { roles: [], effectiveLevel: 0, permissions: [] };
  P.applyRolesUpdate(user, { roles: 'x', effectiveLevel: '50', permissions: ['kick_user'] });
  assert.deepEqual(user, { roles: [], effectiveLevel: 0, permissions: ['kick_user'] });
});

const data = {
  callerIsAdmin: false, callerLevel: 50, callerPerms: ['kick_user'],
  roles: [{ id: 1, name: 'Mod', level: 50, permissions: ['kick_user'] }, { id: 2, name: 'Helper', level: 25, permissions: ['view_history'] }],
  channels: [{ id: 10, name: 'main', parentId: null }, { id: 11, name: 'a', parentId: 10 }, { id: 12, name: 'b', parentId: 10 }, { id: 20, name: 'other', parentId: null }],
  userChannelMap: { 7: [10, 11, 12] },
  users: [{ id: 7, currentRoles: [{ role_id: 2, channel_id: 10, level: 30, permissions: [] }] }],
};

test('a caller below administrator is offered roles, levels and permissions below its own', () => {
  assert.deepEqual(R.assignableRoles(data).map((r) => r.name), ['Helper']);
  assert.equal(R.maxLevel(data), 49);
  assert.equal(R.clampLevel('80', 49), 49);
  assert.equal(R.clampLevel('abc', 49), 1);
  assert.equal(R.permissionDisabled(data, 'manage_roles', true), true);
  assert.equal(R.permissionDisabled({ ...data, callerPerms: ['*', 'manage_roles'] }, 'manage_roles', true), true);
  assert.equal(R.permissionDisabled(data, 'kick_user', true), false);
  assert.equal(R.permissionDisabled(data, 'kick_user', false), true);
  assert.deepEqual(R.scopeList(data, 7).map((s) => [s.id, s.sub]), [[10, false], [11, true], [12, true]]);
  assert.equal(R.scopeList({ ...data, callerIsAdmin: true }, 7)[0].name, 'Server-wide');
  assert.equal(R.editorLevel(''), 25);
  assert.equal(R.permissionLabel('delete_lower_messages'), 'Delete Lower Messages');
});

test('pending changes become one request each, sub-channels copied unless changed themselves', () => {
  const pending = new Map();
  R.chooseNoRole(pending, R.scopeKey(7, 20), data.users[0], 20);
  assert.equal(pending.size, 0);
  R.chooseRole(pending, R.scopeKey(7, 10), data.roles[1]);
  pending.get(R.scopeKey(7, 10)).applyToSubs = true;
  R.chooseNoRole(pending, R.scopeKey(7, 12), data.users[0], 12);
  R.chooseRole(pending, R.scopeKey(7, 12), data.roles[1]);
  R.togglePermission(pending.get(R.scopeKey(7, 12)), 'view_history', false);
  const sent = R.batchRequests(pending, data);
  assert.deepEqual(sent.map((r) => [r.event, r.payload.channelId, r.payload.customPerms]), [
    ['assign-role', 10, ['view_history']], ['assign-role', 12, []], ['assign-role', 11, ['view_history']]]);
  const revoke = new Map();
  R.chooseNoRole(revoke, R.scopeKey(7, 10), data.users[0], 10);
  assert.deepEqual(R.batchRequests(revoke, data), [{ event: 'revoke-role', payload: { userId: 7, roleId: 2, channelId: 10 } }]);
  // The shown level of a role the user holds in the scope is its own, not the preset.
  assert.equal(R.shownAssignment(null, data.users[0], 10, data.roles[1]).level, 30);
});
