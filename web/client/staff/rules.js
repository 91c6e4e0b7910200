// Pure rules of the subscriptions and audit-log windows.

const DAY_MS = 86400000;

// ---- Subscriptions ----

export const SUB_GROUPS = ['user', 'room', 'crown'];

export function groupSubscriptions(list) {
  const out = { user: [], room: [], crown: [] };
  for (const e of Array.isArray(list) ? list : []) {
    const type = e && (e.sub_type || 'user');
    if (out[type]) out[type].push(e);
  }
  return out;
}

// Counted on the summary cards: without an end, or ending in the future.
export const isLive = (e, now) => !e.expires_at || Date.parse(e.expires_at) > now;

export function shortDate(t) {
  return new Date(t).toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
}

// The expiry line of a row: {text, state, meter} with state lifetime, expired, soon or ok.
export function expiryOf(expiresAt, now) {
  if (!expiresAt) return { text: '∞ No expiry', state: 'lifetime', meter: 100 };
  const t = Date.parse(expiresAt);
  if (!Number.isFinite(t)) return { text: '∞ No expiry', state: 'lifetime', meter: 100 };
  const days = Math.ceil((t - now) / DAY_MS);
  if (days <= 0) return { text: 'Expired ' + shortDate(t), state: 'expired', meter: 0 };
  return {
    text: (days === 1 ? '1 day left' : days + ' days left') + ' · ' + shortDate(t),
    state: days <= 7 ? 'soon' : 'ok',
    meter: Math.min(100, Math.round((days / 30) * 100)),
  };
}

// The tier's shown name: the catalogue's, else the key capitalised.
export function tierName(catalog, type, tier) {
  const list = catalog && Array.isArray(catalog[type]) ? catalog[type] : [];
  const hit = list.find((t) => t && t.id === tier);
  if (hit && hit.name) return hit.name;
  const s = String(tier || '');
  return s.charAt(0).toUpperCase() + s.slice(1);
}

export function tierColor(catalog, type, tier) {
  const list = catalog && Array.isArray(catalog[type]) ? catalog[type] : [];
  const hit = list.find((t) => t && t.id === tier);
  return (hit && /^#[0-9a-f]{3,8}$/i.test(hit.color || '') && hit.color) || '#9aa4b2';
}

export function matchesSubscription(e, query, catalog, type) {
  const q = String(query || '').trim().toLowerCase();
  if (!q) return true;
  return String(e.username || '').toLowerCase().includes(q) || tierName(catalog, type, e.tier).toLowerCase().includes(q) ||
    String(e.tier || '').toLowerCase().includes(q);
}

export const rankLabel = (i) => ['🥇', '🥈', '🥉'][i] || '#' + (i + 1);
export const walletBar = (balance, largest) => Math.max(2, largest > 0 ? Math.round((balance / largest) * 100) : 0);
export const pesos = (centavos) => '₱' + (Number(centavos) / 100).toLocaleString('en-PH', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
export const isPending = (p) => !!p && (p.status === 'submitted' || p.status === 'pending');

// ---- Audit logs ----

export const CATEGORIES = [['', '✨', 'All'], ['moderation', '🛡️', 'Moderation'], ['user_mgmt', '👤', 'Users'], ['roles', '🏷️', 'Roles'],
  ['channels', '💬', 'Channels'], ['content', '📝', 'Content'], ['auth', '🔐', 'Auth']];

export const ACTION_ICONS = {
  ban_user: '🔨', unban_user: '🔓', kick_user: '👢', mute_user: '🔇', unmute_user: '🔊', room_ban_user: '🚫', room_unban_user: '✅',
  room_kick_user: '🚪', promote_user: '⬆️', demote_user: '⬇️', transfer_admin: '👑', delete_user: '💀', change_password: '🔑',
  create_role: '🏷️', update_role: '✏️', delete_role: '🗑️', assign_role: '✅', revoke_role: '❌', create_channel: '📁',
  delete_channel: '🗂️', rename_channel: '✏️', delete_message: '🗑️', pin_message: '📌', archive_messages: '📦', login: '🔐',
  login_failed: '⚠️', admin_recover: '🚨', server_settings: '⚙️', upload_emoji: '😀', delete_emoji: '🗑️', upload_sound: '🔉',
  gcash_approve: '💰', gcash_reject: '🚫',
};
export const actionIcon = (a) => ACTION_ICONS[a] || '📋';

// The query string of a page: page and limit always, the filters when set; dates as whole UTC days.
export function auditQuery({ page, limit, category, severity, search, from, to }) {
  const p = new URLSearchParams();
  p.set('page', String(page));
  p.set('limit', String(limit));
  if (category) p.set('category', category);
  if (severity) p.set('severity', severity);
  if (search && search.trim()) p.set('q', search.trim());
  if (from) p.set('from', from + 'T00:00:00Z');
  if (to) p.set('to', to + 'T23:59:59Z');
  return p.toString();
}

// The details of an entry: reason, duration, role and the message preview, joined by "·".
export function auditDetails(metadata) {
  const m = metadata && typeof metadata === 'object' ? metadata : {};
  const parts = [];
  if (m.reason) parts.push('reason ' + m.reason);
  if (m.durationMinutes) parts.push('duration ' + m.durationMinutes + 'm');
  if (m.roleName) parts.push('role ' + m.roleName + (m.roleLevel !== undefined && m.roleLevel !== null ? ' · lv.' + m.roleLevel : ''));
  if (m.contentPreview) parts.push('msg ' + Array.from(String(m.contentPreview)).slice(0, 60).join(''));
  return parts.join(' · ');
}

export function ageText(iso, now) {
  const t = Date.parse(iso);
  if (!Number.isFinite(t)) return '';
  const s = Math.max(0, Math.floor((now - t) / 1000));
  if (s < 60) return 'just now';
  if (s < 3600) return Math.floor(s / 60) + 'm ago';
  if (s < 86400) return Math.floor(s / 3600) + 'h ago';
  if (s < 30 * 86400) return Math.floor(s / 86400) + 'd ago';
  return new Date(t).toLocaleDateString();
}

// The day heading of an entry: Today, Yesterday, or the local date.
export function dayHeading(iso, now) {
  const d = new Date(iso);
  const start = (x) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const diff = Math.round((start(new Date(now)) - start(d)) / DAY_MS);
  if (diff === 0) return 'Today';
  if (diff === 1) return 'Yesterday';
  return d.toLocaleDateString(undefined, { weekday: 'short', month: 'short', day: 'numeric', year: 'numeric' });
}

// The four figures from the stats answer.
export function auditFigures(stats) {
  const by = Object.fromEntries((Array.isArray(stats && stats.bySeverity) ? stats.bySeverity : []).map((x) => [x.severity, Number(x.cnt) || 0]));
  const top = Array.isArray(stats && stats.topActors) && stats.topActors[0];
  return {
    last24h: Number(stats && stats.last24h) || 0,
    total: (by.critical || 0) + (by.warning || 0) + (by.info || 0),
    critical: by.critical || 0,
    topActor: top ? top.actor_name + ' · ' + top.cnt : '—',
  };
}
