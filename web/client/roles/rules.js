// Pure rules of the role manager and the assignment centre: labels, which roles and levels the
// caller may offer, the pending changes and the batch of requests they become.

export const PERMISSION_NAMES = [
  'edit_own_messages', 'delete_own_messages', 'delete_message', 'delete_lower_messages', 'pin_message',
  'archive_messages', 'kick_user', 'mute_user', 'ban_user', 'rename_channel', 'rename_sub_channel',
  'set_channel_topic', 'manage_sub_channels', 'create_channel', 'create_channel_x1', 'create_channel_x3',
  'create_channel_x5', 'create_channel_x10', 'create_temp_channel', 'upload_files', 'use_voice', 'use_tts',
  'manage_webhooks', 'mention_everyone', 'view_history', 'view_all_members', 'view_network_info',
  'manage_emojis', 'manage_soundboard', 'manage_services', 'manage_music_queue', 'promote_user',
  'transfer_admin', 'manage_roles', 'manage_server', 'delete_channel', 'edit_username', 'announcement',
  'custom_channel_code', 'change_login_username',
];
export const PROTECTED_PERMISSIONS = ['transfer_admin', 'manage_roles', 'manage_server', 'delete_channel'];

export const permissionLabel = (name) =>
  String(name).split('_').map((w) => (w ? w[0].toUpperCase() + w.slice(1) : w)).join(' ');

// The level field of the role editor: its integer, 25 when it is not a number.
export function editorLevel(text) {
  const n = parseInt(text, 10);
  return Number.isFinite(n) ? n : 25;
}

export const scopeKey = (userId, channelId) => userId + ':' + (channelId === null || channelId === undefined ? 'server' : channelId);
const sameScope = (a, b) => (a === null || a === undefined ? null : Number(a)) === (b === null || b === undefined ? null : Number(b));

export const maxLevel = (data) => (data && data.callerIsAdmin ? 99 : Math.max(0, Number(data && data.callerLevel) - 1));
export const assignableRoles = (data) =>
  ((data && data.roles) || []).filter((r) => data.callerIsAdmin || Number(r.level) < Number(data.callerLevel));

export function rolesInScope(user, channelId) {
  return ((user && user.currentRoles) || []).filter((r) => sameScope(r.channel_id, channelId));
}

// The channels pane: "Server-wide" for administrators, then each top-level channel the caller
// shares with the user (every one for administrators), each followed by its shared sub-channels.
export function scopeList(data, userId) {
  const out = [];
  if (!data) return out;
  const shared = new Set(((data.userChannelMap || {})[userId] || []).map(Number));
  const mine = (c) => data.callerIsAdmin || shared.has(Number(c.id));
  if (data.callerIsAdmin) out.push({ id: null, name: 'Server-wide', icon: '🌐', sub: false });
  const channels = data.channels || [];
  for (const top of channels.filter((c) => c.parentId === null || c.parentId === undefined)) {
    const subs = channels.filter((c) => c.parentId !== null && c.parentId !== undefined && Number(c.parentId) === Number(top.id) && mine(c));
    if (!mine(top) && !subs.length) continue;
    if (mine(top)) out.push({ id: top.id, name: top.name, sub: false });
    for (const s of subs) out.push({ id: s.id, name: s.name, sub: true });
  }
  return out;
}

export const subChannelsOf = (data, channelId) =>
  ((data && data.channels) || []).filter((c) => c.parentId !== null && c.parentId !== undefined && Number(c.parentId) === Number(channelId));

export function clampLevel(value, max) {
  const n = parseInt(value, 10);
  if (!Number.isFinite(n)) return 1;
  return Math.min(Math.max(1, n), Math.max(1, max));
}

// Choosing a role in the configuration pane: its preset level and a copy of its permissions,
// keeping an earlier "Apply to sub-channels".
export function chooseRole(pending, key, role) {
  const prev = pending.get(key);
  pending.set(key, { roleId: role.id, level: Number(role.level), customPerms: [...(role.permissions || [])],
    applyToSubs: !!(prev && prev.applyToSubs) });
}

// "-- No Role --": revoke what the user holds in the scope, or drop the change when it holds none.
export function chooseNoRole(pending, key, user, channelId) {
  const ids = rolesInScope(user, channelId).map((r) => r.role_id);
  if (ids.length) pending.set(key, { revokeRoleIds: ids });
  else pending.delete(key);
}

export function togglePermission(change, name, on) {
  const list = change.customPerms || [];
  change.customPerms = on ? (list.includes(name) ? list : [...list, name]) : list.filter((p) => p !== name);
}

export function permissionDisabled(data, name, roleChosen) {
  if (!roleChosen) return true;
  if (data.callerIsAdmin) return false;
  if (PROTECTED_PERMISSIONS.includes(name)) return true;
  const mine = data.callerPerms || [];
  return !mine.includes('*') && !mine.includes(name);
}

// What the configuration pane shows for a chosen role: the pending level and permissions, else
// the user's current assignment of that same role in the scope, else the role's presets.
export function shownAssignment(change, user, channelId, role) {
  const current = rolesInScope(user, channelId).find((r) => Number(r.role_id) === Number(role.id));
  return {
    level: change && change.roleId === role.id && change.level !== undefined ? change.level : current ? Number(current.level) : Number(role.level),
    perms: change && change.roleId === role.id && change.customPerms ? change.customPerms : current && current.permissions ? current.permissions : role.permissions || [],
  };
}

// The requests of "Save Changes": assignments that apply to sub-channels are copied to each
// sub-channel without a change of its own; then every revocation, then every assignment.
export function batchRequests(pending, data) {
  const all = new Map(pending);
  for (const [key, change] of pending) {
    if (!change.roleId || !change.applyToSubs) continue;
    const [userId, scope] = key.split(':');
    if (scope === 'server') continue;
    for (const sub of subChannelsOf(data, scope)) {
      const subKey = scopeKey(userId, sub.id);
      if (!all.has(subKey)) all.set(subKey, { ...change, applyToSubs: false });
    }
  }
  const revokes = [];
  const assigns = [];
  for (const [key, change] of all) {
    const [userId, scope] = key.split(':');
    const channelId = scope === 'server' ? null : Number(scope);
    if (change.revokeRoleIds) {
      for (const roleId of change.revokeRoleIds) revokes.push({ event: 'revoke-role', payload: { userId: Number(userId), roleId, channelId } });
    } else {
      assigns.push({ event: 'assign-role', payload: { userId: Number(userId), roleId: change.roleId, channelId,
        customLevel: change.level, customPerms: change.customPerms || null } });
    }
  }
  return [...revokes, ...assigns];
}
