// The notification list as data: entries, limits and the unread count. No page access here,
// so the rules can be checked on a plain object.

export const MAX_ENTRIES = 100;

const TOAST_TITLES = { success: 'Success', error: 'Error', warning: 'Warning', info: 'Notice' };

export function toastTitle(type) {
  return TOAST_TITLES[type] || 'Notice';
}

export function countLabel(n) {
  return n > 99 ? '99+' : String(n);
}

function putFirst(st, entry) {
  st.notifications.unshift(entry);
  if (st.notifications.length > MAX_ENTRIES) st.notifications.length = MAX_ENTRIES;
  st.unreadNotificationCount += 1;
}

let localCounter = 0;

export function makeLocalEntry(text, type = 'error', now = new Date()) {
  localCounter += 1;
  return {
    id: 'local-' + localCounter,
    type: 'system',
    title: toastTitle(type),
    message: text === null || text === undefined ? '' : String(text),
    createdAt: now.toISOString(),
    local: true,
  };
}

export function addLocalEntry(st, entry) {
  putFirst(st, entry);
}

// Server entries; answers whether the entry was kept.
export function addServerEntry(st, entry, enabled = true) {
  if (!enabled || !entry || typeof entry !== 'object' || entry.type === 'dm') return false;
  putFirst(st, entry);
  return true;
}

// The server's list replaces the server entries; this page's own entries stay, in time order,
// so that an outcome recorded just before the answer (such as "Back online") is not lost.
export function replaceList(st, list) {
  const server = (Array.isArray(list) ? list : []).filter((e) => e && typeof e === 'object' && e.type !== 'dm');
  const local = st.notifications.filter((e) => e.local);
  const time = (e) => Date.parse(e.createdAt) || 0;
  st.notifications = server.concat(local).sort((a, b) => time(b) - time(a)).slice(0, MAX_ENTRIES);
}

export function recountUnread(st) {
  st.unreadNotificationCount = st.notifications.filter((e) => !e.readAt).length;
}

// Answers the entry that became read, or null.
export function markRead(st, id, now = new Date()) {
  const e = st.notifications.find((x) => x.id === id);
  if (!e || e.readAt) return null;
  e.readAt = now.toISOString();
  st.unreadNotificationCount = Math.max(0, st.unreadNotificationCount - 1);
  return e;
}

export function markAllRead(st, now = new Date()) {
  const t = now.toISOString();
  for (const e of st.notifications) if (!e.readAt) e.readAt = t;
  st.unreadNotificationCount = 0;
}

export function clearAll(st) {
  st.notifications = [];
  st.unreadNotificationCount = 0;
}

export function removeEntry(st, id) {
  const i = st.notifications.findIndex((x) => x.id === id);
  if (i < 0) return null;
  return st.notifications.splice(i, 1)[0];
}

export function filterEntries(list, tab) {
  if (tab === 'unread') return list.filter((e) => !e.readAt);
  if (tab === 'transactions') return list.filter((e) => e.type === 'transaction');
  return list;
}

export function emptyText(tab, hasAny) {
  if (!hasAny) return 'No notifications yet';
  if (tab === 'unread') return 'No unread notifications';
  if (tab === 'transactions') return 'No wallet notifications';
  return 'No notifications yet';
}

export function notificationAge(iso, now = Date.now()) {
  const t = Date.parse(iso);
  if (!Number.isFinite(t)) return '';
  const min = Math.floor((now - t) / 60000);
  if (min < 1) return 'Just now';
  if (min < 60) return min + 'm ago';
  const h = Math.floor(min / 60);
  if (h < 24) return h + 'h ago';
  const d = Math.floor(h / 24);
  if (d < 7) return d + 'd ago';
  return new Date(t).toLocaleDateString();
}

const ICONS = {
  dm: 'nc-icon-dm', mention: 'nc-icon-mention', transaction: 'nc-icon-transaction', voice_join: 'nc-icon-voice',
  voice_leave: 'nc-icon-system', system: 'nc-icon-system', channel_invite: 'nc-icon-invite',
  friend_request: 'nc-icon-friend',
};

export function iconClass(type) {
  return ICONS[type] || 'nc-icon-default';
}

// Which sound an entry plays, and the stored volume key it uses.
export function soundFor(type) {
  if (type === 'mention') return { sound: 'mention', volumeKey: 'lumet_notif_mention_volume' };
  if (type === 'voice_join' || type === 'voice_activity') return { sound: 'join', volumeKey: 'lumet_notif_volume' };
  if (type === 'voice_leave') return { sound: 'leave', volumeKey: 'lumet_notif_volume' };
  return { sound: 'message', volumeKey: 'lumet_notif_volume' };
}
