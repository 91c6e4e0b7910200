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

// The tooltip of a member's flag: country name and city.
export function countryTitle(c) {
  const name = (c && (c.name || c.code)) || '';
  return name + (c && c.city ? ' – ' + c.city : '');
}

const day = (iso) => {
  const t = new Date(iso);
  return iso && Number.isFinite(t.getTime()) ? t.toLocaleDateString('en-US', { year: 'numeric', month: 'short', day: 'numeric' }) : '—';
};

// The figures of the member profile as [label, value] pairs; "ZC balance" only when sent.
export function profileFigures(p) {
  const out = [['Joined', day(p.createdAt)], ['Last login', p.lastLoginAt ? new Date(p.lastLoginAt).toLocaleString() : 'Never'],
    ['Friends', String(Number(p.friends) || 0)], ['Gifts sent', '🪙 ' + (Number(p.giftsSentZC) || 0)],
    ['Gifts received', '🪙 ' + (Number(p.giftsReceivedZC) || 0)]];
  if (Number.isFinite(p.zcBalance)) out.push(['ZC balance', '🪙 ' + p.zcBalance]);
  return out;
}

// The "Details" lines; e-mail and age only when the server sent them.
export function profileDetails(p) {
  const out = [['User ID', '#' + p.id], ['Login', '@' + p.username]];
  if ('email' in p) out.push(['Email', p.email || '—']);
  if (p.age !== undefined && p.age !== null) out.push(['Age', String(p.age)]);
  out.push(['2FA', p.twoFactor ? 'Enabled' : 'Off'], ['Profile', p.profilePrivate ? 'Private' : 'Public'],
    ['DMs', p.dmFriendsOnly ? 'Friends only' : 'Anyone']);
  if (p.network && p.network.ip) {
    out.push(['IP', p.network.ip]);
    const c = p.network.country;
    if (c) out.push(['Location', [c.flag, [c.city, c.name].filter(Boolean).join(', ')].filter(Boolean).join(' ')]);
  }
  return out;
}

const TYPE_LABELS = { user: 'Subscription', room: 'Room', crown: 'Crown', room_crown: 'Room Crown', badge: 'Badge', id: 'ID',
  highlight: 'Highlight', namecolor: 'Name Color' };

// "Active services" rows: name, type label, room, and the time left.
export function serviceLines(subs, now = Date.now()) {
  return (Array.isArray(subs) ? subs : []).map((s) => {
    let text = (s.name || '') + ' · ' + (TYPE_LABELS[s.type] || s.type || '') + (s.room ? ' · ' + s.room : '');
    const t = Date.parse(s.expiresAt);
    if (Number.isFinite(t)) {
      const ms = t - now;
      text += ' · ' + (ms > 86400000 ? Math.floor(ms / 86400000) + ' days left' : Math.max(1, Math.round(ms / 3600000)) + 'h left');
    }
    return { text, tooltip: Number.isFinite(t) ? new Date(t).toLocaleString() : '' };
  });
}
