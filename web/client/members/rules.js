// Pure rules of the All Members window: statistics and filters, the search text, which actions a
// row offers, and whether two answers differ.

export const WEEK_MS = 604800000;

export const isNew = (m, now) => {
  const t = Date.parse(m && m.createdAt);
  return Number.isFinite(t) && now - t < WEEK_MS;
};

export function matchesFilter(m, filter, now) {
  switch (filter) {
    case 'online': return !!m.online && !m.banned;
    case 'offline': return !m.online && !m.banned;
    case 'new': return isNew(m, now);
    case 'banned': return !!m.banned;
    default: return true;
  }
}

export function stats(members, now) {
  const out = { online: 0, offline: 0, new: 0, banned: 0 };
  for (const m of members) for (const k of Object.keys(out)) if (matchesFilter(m, k, now)) out[k] += 1;
  return out;
}

// Everything a search may find in a member, lower-cased.
export function searchText(m, nickname = '') {
  const c = m.country || {};
  const parts = [nickname, m.username, m.displayName, m.ip, m.mac, c.name, c.code, c.city, m.subLabel, m.subTier,
    m.isAdmin ? 'admin' : '', m.statusText, m.createdAt ? new Date(m.createdAt).toLocaleDateString() : '',
    ...(m.roles || []).map((r) => r && r.name), ...(m.channelList || []).map((ch) => ch && ch.name)];
  return (parts.filter(Boolean).join(' ') + (m.banned ? ' banned' : '') + (m.online ? ' online' : ' offline')).toLowerCase();
}

export const matchesSearch = (text, query) => !query.trim() || text.includes(query.trim().toLowerCase());

export function countLabel(shown, total, filtered) {
  const f = (n) => Number(n).toLocaleString();
  return filtered ? f(shown) + ' / ' + f(total) : '(' + f(total) + ')';
}

const highestLevel = (m) => Math.max(0, ...((m && m.roles) || []).map((r) => Number(r && r.level) || 0));

// The client's guess at rank, used only to offer buttons; the server decides. Level 0 outranks
// nobody, as on the server.
export function outranks(caller, member) {
  if (caller && caller.isAdmin) return true;
  if (!member || member.isAdmin) return false;
  const level = Number(caller && caller.effectiveLevel) || 0;
  return level > 0 && level > highestLevel(member);
}

// The action buttons of a row, in order; none on the caller's own row.
export function rowActions(rights, caller, member, hasPermission) {
  if (!member || !caller || Number(member.id) === Number(caller.id)) return [];
  const r = rights || {};
  const admin = !!(caller.isAdmin || r.isAdmin);
  const above = outranks(caller, member);
  const out = ['dm'];
  if (admin || (hasPermission('change_login_username') && above)) out.push('username');
  if (admin) out.push('balance');
  if (r.canChangePassword) out.push('password');
  out.push('nickname');
  if (r.canPromote && !member.banned && above) out.push('role');
  if (r.canKick && !member.banned) out.push('add');
  if (r.canKick && !member.banned && above) out.push('remove');
  if (r.canBan && !member.banned && above) out.push('ban');
  if (r.canBan && member.banned) out.push('unban');
  if (admin && !member.isAdmin) out.push('delete');
  return out;
}

// Two answers are the same when they differ only in fields whose names start with "_".
export function sameAnswer(a, b) {
  const strip = (v) => JSON.stringify(v, (k, x) => (k.startsWith('_') ? undefined : x));
  return strip(a) === strip(b);
}
