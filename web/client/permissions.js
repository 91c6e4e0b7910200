// Pure: the signed-in user's rights as the server describes them (administrator and developer
// flags, effectiveLevel, permissions). They only decide what a window offers; the server checks
// every request again.

export const isAdmin = (user) => !!(user && user.isAdmin);
export const isDeveloper = (user) => !!(user && user.isDev);
export const isAdminOrDeveloper = (user) => isAdmin(user) || isDeveloper(user);
export function levelOf(user) {
  const n = Number(user && user.effectiveLevel);
  return user && user.effectiveLevel !== null && Number.isFinite(n) ? n : 0;
}

// The permission names the user holds: entries may be names or objects with a `name`.
export function permissionNames(user) {
  const list = user && Array.isArray(user.permissions) ? user.permissions : [];
  return list.map((p) => (p && typeof p === 'object' ? p.name : p)).filter((p) => typeof p === 'string');
}

export function hasPermission(user, name) {
  if (!user) return false;
  if (isAdmin(user)) return true;
  const names = permissionNames(user);
  return names.includes(name) || names.includes('*');
}

export const hasModLevel = (user) => isAdmin(user) || levelOf(user) >= 50;
export const canViewAllMembers = (user) => isAdmin(user) || levelOf(user) >= 25 || hasPermission(user, 'view_all_members');
export function canViewReports(user) {
  if (user && typeof user.canViewReports === 'boolean') return user.canViewReports;
  return isAdminOrDeveloper(user) || hasModLevel(user) || hasPermission(user, 'manage_reports');
}
export const canCreateRoom = (user) => isAdmin(user) || permissionNames(user).some((p) => p.startsWith('create_channel'));

// Takes a "roles-updated" payload into the user record: each field only when it has the right type.
export function applyRolesUpdate(user, payload) {
  if (!user || !payload || typeof payload !== 'object') return user;
  if (Array.isArray(payload.roles)) user.roles = payload.roles;
  if (typeof payload.effectiveLevel === 'number') user.effectiveLevel = payload.effectiveLevel;
  if (Array.isArray(payload.permissions)) user.permissions = payload.permissions;
  return user;
}
