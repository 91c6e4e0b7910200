// Tiers, patrons and access: the patron ladder, amounts, the leaderboard's colours and the access
// rules other features read. Pure, tested in Node.

export const PATRON_TIERS = [
  ['Premium', '#10b981', '#059669', 'rgba(16,185,129,0.6)', 1],
  ['VIP', '#f59e0b', '#d97706', 'rgba(245,158,11,0.6)', 2],
  ['Elite', '#8b5cf6', '#7c3aed', 'rgba(139,92,246,0.6)', 3],
  ['Legend', '#06b6d4', '#0891b2', 'rgba(6,182,212,0.6)', 4],
  ['Sovereign', '#ec4899', '#db2777', 'rgba(236,72,153,0.6)', 5],
  ['Champion', '#f97316', '#ea580c', 'rgba(249,115,22,0.6)', 5],
  ['Celestial', '#3b82f6', '#2563eb', 'rgba(59,130,246,0.6)', 5],
  ['Mythic', '#f4a261', '#e76f51', 'rgba(244,162,97,0.6)', 5],
  ['Apex', '#ef4444', '#b91c1c', 'rgba(239,68,68,0.7)', 5],
].map(([name, bg, end, glow, stars]) => ({ name, bg, end, glow, stars }));

const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

// Points are hundredths of a coin: every level is 500 coins, every tier 100 levels; within Apex
// the level keeps cycling.
export function patronLevel(points, deduction) {
  const p = Math.max(0, num(points) - num(deduction));
  const steps = Math.floor(p / 50000);
  const tierIndex = Math.min(Math.floor(steps / 100), 8);
  return { tier: PATRON_TIERS[tierIndex], tierIndex, level: (steps % 100) + 1, progress: Math.floor(((p % 50000) / 50000) * 100) };
}

export const userPoints = (u) => num(u && u.patronSpent) + num(u && u.patronReceived);

export function patronBand(u) {
  if (!u || !u.id) return null;
  const points = userPoints(u) - num(u.patronRankDeduction);
  if (points <= 0) return null;
  const l = patronLevel(userPoints(u), u.patronRankDeduction);
  return { ...l, band: l.tierIndex <= 1 ? 1 : l.tierIndex <= 3 ? 2 : l.tierIndex <= 6 ? 3 : 4 };
}

export function levelColor(level) {
  const colours = ['#fde68a', '#fca5a5', '#86efac', '#7dd3fc', '#f9a8d4', '#fdba74', '#c4b5fd'];
  const i = Math.floor((Math.max(1, level) - 1) / 12);
  return i < colours.length ? colours[i] : '#99f6e4';
}

export function medalColors(rank) {
  if (rank === 1) return { bg: '#f59e0b', end: '#d97706', glow: '#f59e0b' };
  if (rank === 2) return { bg: '#94a3b8', end: '#64748b', glow: '#94a3b8' };
  if (rank === 3) return { bg: '#cd7f32', end: '#a56520', glow: '#cd7f32' };
  return { bg: '#6366f1', end: '#6366f1', glow: '#6366f1' };
}

export function formatZcAmount(hundredths) {
  const coins = Math.floor(num(hundredths) / 100);
  if (coins >= 1000000) return (coins / 1000000).toFixed(2) + 'M ZC';
  if (coins >= 1000) return (coins / 1000).toFixed(1) + 'k ZC';
  return coins + ' ZC';
}

export const entryPoints = (e) => num(e && (e.rank_points ?? e.total_zc)) ;

// The 1-based rank of each user id in a rankings answer.
export function rankMap(rankings) {
  const map = new Map();
  const list = rankings && Array.isArray(rankings.patrons) ? rankings.patrons : [];
  list.forEach((p, i) => {
    if (p && p.user_id !== undefined && !map.has(Number(p.user_id))) map.set(Number(p.user_id), i + 1);
  });
  return map;
}

// ---- access ---------------------------------------------------------------------------------

const FEATURES = { ytmusic: 'featureYtmusic', karaoke: 'featureKaraoke', screen: 'featureScreenshare', image: 'featureImage' };

export function tierHasFeature(catalog, tierId, feature) {
  const list = catalog && Array.isArray(catalog.user) ? catalog.user : [];
  const t = tierId ? list.find((x) => x && x.id === tierId) : null;
  return !!(t && FEATURES[feature] && t[FEATURES[feature]]);
}

export function canShareScreen(user, catalog, perkTier) {
  if (!user) return false;
  if (user.isAdmin || num(user.effectiveLevel) >= 30) return true;
  return tierHasFeature(catalog, perkTier || user.subTier, 'screen');
}

const roomTier = (catalog, id) => (catalog && Array.isArray(catalog.room) && id ? catalog.room.find((t) => t && t.id === id) : null);
export const roomTierHasGames = (catalog, id) => !!(roomTier(catalog, id) || {}).featureGame;
export const roomTierCanRename = (catalog, id) => !!(roomTier(catalog, id) || {}).canRename;
export function roomNameLimitOf(catalog, id) {
  const n = Number((roomTier(catalog, id) || {}).roomNameCharLimit);
  return Number.isInteger(n) && n > 0 ? n : 50;
}

// When the sound card must be asked again: 1 s after a subscription's expiry, unless that is
// further away than a timer can wait.
export function soundRecheckDelay(answer, now) {
  if (!answer || answer.mode !== 'subscription' || answer.isAdmin) return null;
  const end = Date.parse(answer.subscription && answer.subscription.expires_at);
  if (!Number.isFinite(end)) return null;
  const wait = end - now;
  if (wait >= 2147483647) return null;
  return Math.max(0, wait) + 1000;
}
