// Pure rules of the room browser and room creation: rights, payloads, ordering and the room
// colour's text colours. No DOM here, so Node tests them directly.

export const CATEGORIES = ['general', 'adult', 'private'];
export const MAX_NAME = 50;
export const MAX_QUERY = 40;

export function isPrivateRoom(ch) {
  return !!(ch && (ch.is_private || ch.code_visibility === 'private' || ch.code_visibility === 'invite_only'));
}

export function canJoinListedRoom(ch) {
  return !!ch && !(isPrivateRoom(ch) && !ch.is_member);
}

function permissionNames(user) {
  const list = user && Array.isArray(user.permissions) ? user.permissions : [];
  return list.map((p) => (typeof p === 'string' ? p : p && typeof p.name === 'string' ? p.name : '')).filter(Boolean);
}

export function canCreateRoom(user) {
  if (!user) return false;
  return !!user.isAdmin || permissionNames(user).some((p) => p.startsWith('create_channel'));
}

export function canManageRoom(user, ch) {
  if (!user || !ch) return false;
  if (user.isAdmin || Number(user.effectiveLevel) >= 50) return true;
  return ch.created_by !== null && ch.created_by !== undefined && Number(ch.created_by) === Number(user.id);
}

// The "create-channel" payload of the dialog's fields; countryCode only when one was chosen.
export function createPayload(name, category, countryCode) {
  const p = {
    name: String(name || '').trim(),
    isPrivate: category === 'private',
    roomCategory: category === 'adult' ? 'adult' : 'general',
  };
  const c = typeof countryCode === 'string' ? countryCode.trim().toUpperCase() : '';
  if (/^[A-Z]{2}$/.test(c)) p.countryCode = c;
  return p;
}

// "channel-created": the new room joins the list as a member's room; answers the list and
// whether anything changed.
export function mergeCreatedChannel(channels, ch) {
  if (!ch || typeof ch !== 'object' || !ch.code) return { channels, changed: false };
  const room = { ...ch, is_member: 1 };
  const list = Array.isArray(channels) ? channels.slice() : [];
  const i = list.findIndex((c) => c && c.code === room.code);
  if (i >= 0) list[i] = room;
  else list.push(room);
  return { channels: list, changed: true };
}

// "channel-added" (a room another user made or changed that this user may see): the room replaces
// the listed one by code, keeping what is this user's own (membership, favourite, unread), or joins
// the list.
const OWN_FIELDS = ['is_member', 'isFavorite', 'unreadCount', 'latestMessageId'];
export function mergeListedChannel(channels, ch) {
  if (!ch || typeof ch !== 'object' || !ch.code) return { channels, changed: false };
  const list = Array.isArray(channels) ? channels.slice() : [];
  const i = list.findIndex((c) => c && c.code === ch.code);
  if (i < 0) {
    list.push({ ...ch });
    return { channels: list, changed: true };
  }
  const room = { ...ch };
  for (const k of OWN_FIELDS) if (k in list[i]) room[k] = list[i][k];
  list[i] = room;
  return { channels: list, changed: true };
}

// "channel-renamed" and "channel-deleted" applied to a list; answers a new list.
export function renameListedChannel(channels, p) {
  if (!p || typeof p.code !== 'string' || typeof p.name !== 'string') return channels;
  return (channels || []).map((c) => (c && c.code === p.code ? { ...c, name: p.name } : c));
}

export function removeListedChannel(channels, p) {
  const code = typeof p === 'string' ? p : p && p.code;
  if (typeof code !== 'string' || !code) return channels;
  return (channels || []).filter((c) => c && c.code !== code);
}

export function roomCountText(n) {
  return '· ' + n + (n === 1 ? ' room' : ' rooms');
}

export function queryOf(value) {
  return String(value || '').slice(0, MAX_QUERY).trim().toLowerCase();
}

export function matchesQuery(ch, query) {
  if (!query) return true;
  return String(ch.name || '').toLowerCase().includes(query) || String(ch.topic || '').toLowerCase().includes(query);
}

// Type order first, then the owner's crown rank (higher first); ties keep the list's order.
export function sortRooms(rooms, typeOrder, crownRank) {
  return rooms
    .map((ch, i) => ({ ch, i, t: typeOrder(ch), r: ch.owner_crown_tier ? crownRank(ch.owner_crown_tier) : 0 }))
    .sort((a, b) => a.t - b.t || b.r - a.r || a.i - b.i)
    .map((e) => e.ch);
}

// #rgb or #rrggbb (alpha ignored) as [r, g, b], or null.
export function rgbOf(hex) {
  if (typeof hex !== 'string' || !/^#([0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(hex)) return null;
  let h = hex.slice(1);
  if (h.length <= 4) h = h.split('').map((c) => c + c).join('');
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
}

// The style variables of a room row painted in the owner's room colour.
export function subColorVars(hex) {
  const rgb = rgbOf(hex);
  if (!rgb) return null;
  const lum = (0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]) / 255;
  const dark = lum > 0.58;
  return {
    '--room-color': hex,
    '--room-color-rgb': rgb.join(', '),
    '--header-fg': dark ? '#111111' : '#ffffff',
    '--header-fg-muted': dark ? 'rgba(17, 17, 17, 0.7)' : 'rgba(255, 255, 255, 0.75)',
  };
}

export function userCountOf(ch, counts) {
  const c = counts && Object.prototype.hasOwnProperty.call(counts, ch.code) ? Number(counts[ch.code]) : NaN;
  if (Number.isFinite(c)) return c;
  const o = Number(ch.online_user_count);
  return Number.isFinite(o) ? o : 0;
}

// Where the context menu opens: at the pointer, kept inside the viewport.
export function menuPosition(x, y, width, height, viewW, viewH) {
  const left = x + width > viewW ? Math.max(0, viewW - width - 8) : x;
  const top = y + height > viewH ? Math.max(0, y - height) : y;
  return { left, top };
}

// Which items the room context menu offers; null when it offers none.
export function menuItems(user, ch) {
  const join = canJoinListedRoom(ch);
  const manage = canManageRoom(user, ch);
  if (!join && !manage) return null;
  const items = [];
  if (join) items.push({ action: 'join', icon: '\u{1F6AA}', label: 'Join Room' });
  if (join && manage) items.push({ divider: true });
  if (manage) {
    items.push({ action: 'rename', icon: '\u270F\uFE0F', label: 'Rename' });
    items.push(ch.is_private
      ? { action: 'visibility', icon: '\u{1F310}', label: 'Make Public' }
      : { action: 'visibility', icon: '\u{1F512}', label: 'Make Private' });
    items.push({ action: 'delete', icon: '\u{1F5D1}\uFE0F', label: 'Delete Room', danger: true });
  }
  return items;
}
