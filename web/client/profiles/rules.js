// Pure rules of profiles and status: display-name limits and checks, the avatar file check,
// the picker's placement, the automatic-away decisions and applying a profile change to state.

export const SHAPES = [['circle', 'Circle'], ['rounded', 'Rounded'], ['squircle', 'Squircle'], ['hex', 'Hexagon'],
  ['diamond', 'Diamond']];
export const STATUSES = [['online', 'Online'], ['away', 'Away'], ['dnd', 'Do Not Disturb'], ['invisible', 'Invisible']];
export const AVATAR_MAX_BYTES = 5242880;
export const BIO_MAX = 190;
export const STATUS_TEXT_MAX = 128;
export const AWAY_MS = 300000;
export const AWAY_HIDDEN_MS = 120000;
export const BACK_DELAY_MS = 300;
export const NAME_MIN = 5;

export const validShape = (s) => SHAPES.some(([v]) => v === s);

// Trimmed, with each run of white space one space.
export const normaliseName = (text) => String(text ?? '').trim().replace(/\s+/g, ' ');

// The highest level the user holds: effectiveLevel, else the best role level.
export function levelOf(user) {
  if (!user) return 0;
  const eff = Number(user.effectiveLevel);
  if (Number.isFinite(eff) && user.effectiveLevel !== null && user.effectiveLevel !== undefined) return eff;
  let best = 0;
  for (const r of Array.isArray(user.roles) ? user.roles : []) {
    const l = Number(r && r.level);
    if (Number.isFinite(l) && l > best) best = l;
  }
  return best;
}

// The perk tier that allows a display name: the colour studio's, else the subscription's.
export function perkTierOf(user, studioTier) {
  if (studioTier) return String(studioTier);
  return user && user.subTier ? String(user.subTier) : '';
}

// Maximum display-name length for a tier limit (default 20); admins and level 30+ get at least 40.
export function nicknameMax(user, tierLimit) {
  const n = Number(tierLimit);
  let max = Number.isFinite(n) && n > 0 ? Math.floor(n) : 20;
  if ((user && user.isAdmin) || levelOf(user) >= 30) max = Math.max(max, 40);
  return max;
}

// The field's limits: an existing longer name is never cut.
export function nicknameField(user, { studioTier = '', tierLimit = null, current = '' } = {}) {
  const tier = perkTierOf(user, studioTier);
  if (!tier) return { enabled: false, hint: 'Get a color subscription to set a custom nickname.', max: null };
  const max = nicknameMax(user, tierLimit);
  return {
    enabled: true,
    max,
    fieldMax: Math.max(max, Array.from(String(current || '')).length),
    min: NAME_MIN,
    hint: 'Letters, numbers, symbols/emoji, and spaces (5–' + max + ' chars)',
  };
}

const NAME_CHARS = /^[\p{L}\p{N}\p{S}\p{M}\p{P} _]+$/u;

// The error text of a normalised display name, or ''.
export function displayNameError(name, max) {
  const len = Array.from(name).length;
  if (len < NAME_MIN) return 'Display name must be at least 5 characters';
  if (len > max) return 'Display name too long (max ' + max + ' chars)';
  if (!NAME_CHARS.test(name)) return 'Display name has invalid characters';
  return '';
}

export function avatarFileError(file) {
  if (!file) return 'Not an image file';
  if (file.size > AVATAR_MAX_BYTES) return 'Image too large (max 5 MB)';
  if (!String(file.type || '').startsWith('image/')) return 'Not an image file';
  return '';
}

// The picker opens 4 px below the dot when more than 220 px remain below it, else 4 px above.
export function pickerPlacement(dotRect, viewportHeight) {
  const below = viewportHeight - dotRect.bottom;
  return below > 220 ? { side: 'below', top: dotRect.bottom + 4 } : { side: 'above', bottom: viewportHeight - dotRect.top + 4 };
}

export const shownName = (p) => (p && (p.displayName || p.username)) || 'User';

export function letterOf(name) {
  return (Array.from(String(name || '').trim())[0] || '?').toUpperCase();
}

// Applies "user-profile-changed" to the state: only fields present change. Returns what changed.
export function applyProfileChangeToState(S, p) {
  const id = Number(p.userId);
  const has = (k) => Object.prototype.hasOwnProperty.call(p, k);
  const look = has('displayName') || has('username') || has('avatar') || has('avatarShape');
  const out = { self: false, rooms: [], friend: false, dms: [], look };
  if (!Number.isFinite(id)) return out;
  const newName = has('displayName') ? p.displayName : undefined;
  if (S.user && Number(S.user.id) === id) {
    out.self = true;
    for (const k of ['displayName', 'username', 'avatar', 'avatarShape', 'badgeDisplay']) if (has(k)) S.user[k] = p[k];
    if (has('bio')) S.user.bio = p.bio || '';
  }
  for (const [code, list] of Object.entries(S.roomOnlineUsers || {})) {
    if (!Array.isArray(list)) continue;
    let touched = false;
    for (const u of list) {
      if (!u || Number(u.id ?? u.userId ?? u.user_id) !== id) continue;
      // Rows show display_name first, so both change.
      if (newName !== undefined) {
        u.username = newName;
        if ('display_name' in u) u.display_name = newName;
      }
      for (const k of ['avatar', 'avatarShape', 'badgeDisplay']) if (has(k)) u[k] = p[k];
      touched = true;
    }
    if (touched) out.rooms.push(code);
  }
  for (const f of Array.isArray(S.friends) ? S.friends : []) {
    if (!f || Number(f.friend_id) !== id) continue;
    if (newName !== undefined) f.display_name = newName;
    if (has('username')) f.username = p.username;
    if (has('avatar')) f.avatar = p.avatar;
    out.friend = true;
  }
  for (const ch of Array.isArray(S.channels) ? S.channels : []) {
    const t = ch && ch.is_dm && ch.dm_target;
    if (!t || Number(t.id) !== id) continue;
    if (newName !== undefined) {
      t.display_name = newName;
      t.username = newName;
    }
    if (has('avatar')) t.avatar = p.avatar;
    if (has('avatarShape')) t.avatarShape = p.avatarShape;
    out.dms.push(ch.code);
  }
  return out;
}

// Automatic away: what a timer firing does, and what activity does.
export function awayOnTimer(status, manual) {
  return status === 'online' && !manual ? 'away' : null;
}
export function backOnActivity(status, manual) {
  return status === 'away' && !manual ? 'online' : null;
}
