// Pure rules of the settings window: the navigation table and who sees each item, the stored
// preferences with their defaults, the form checks and the status lines. Node tests them.
import * as P from '../permissions.js';

// Who: 'all', 'badges' (users with badge tiers), 'admin', 'staff' (administrators and
// developers), 'adminDev' (the same, for account creation), 'emoji' (staff and holders of
// manage_emojis).
export const NAV = [
  { id: 'app', name: 'App', icon: '📦', group: 'User', sections: ['section-app'], who: 'all' },
  { id: 'profile', name: 'Profile', icon: '👤', group: 'User', sections: ['section-profile'], who: 'all' },
  { id: 'layout', name: 'Layout', icon: '🧩', group: 'User',
    sections: ['section-density', 'section-font-size', 'section-emoji-size', 'section-image-mode'], who: 'all' },
  { id: 'sounds', name: 'Sounds', icon: '🔔', group: 'User', sections: ['section-sounds'], who: 'all' },
  { id: 'privacy', name: 'Privacy', icon: '🔒', group: 'User', sections: ['section-privacy'], who: 'all' },
  { id: 'badges', name: 'Badges', icon: '🏅', group: 'User', sections: ['section-badges'], who: 'badges' },
  { id: 'password', name: 'Password', icon: '🔑', group: 'User', sections: ['section-password'], who: 'all' },
  { id: '2fa', name: 'Two-Factor', icon: '🛡️', group: 'User', sections: ['section-2fa'], who: 'all' },
  { id: 'recovery', name: 'Recovery', icon: '🗝️', group: 'User', sections: ['section-recovery'], who: 'all' },
  { id: 'account', name: 'Account & Data', icon: '🗂️', group: 'User', sections: ['section-delete-account'], who: 'all' },
  { id: 'desktop', name: 'Desktop App', icon: '🖥️', group: 'User', sections: ['section-desktop-app'], who: 'all' },
  { id: 'shortcuts', name: 'Shortcuts', icon: '⌨️', group: 'User', sections: ['section-desktop-shortcuts'], who: 'all' },
  { id: 'branding', name: 'Branding', icon: '🎨', group: 'Admin', sections: ['section-branding'], who: 'admin' },
  { id: 'members', name: 'Members', icon: '👥', group: 'Admin', sections: ['section-members'], who: 'staff' },
  { id: 'create-account', name: 'Create Account', icon: '➕', group: 'Admin', sections: ['section-create-account'], who: 'adminDev' },
  { id: 'gatekeeper', name: 'Gatekeeper', icon: '🚪', group: 'Admin', sections: ['section-gatekeeper'], who: 'admin' },
  { id: 'cleanup', name: 'Cleanup', icon: '🧹', group: 'Admin', sections: ['section-cleanup'], who: 'admin' },
  { id: 'limits', name: 'Limits', icon: '📏', group: 'Admin', sections: ['section-limits'], who: 'staff' },
  { id: 'emojis', name: 'Emojis', icon: '😀', group: 'Admin', sections: ['section-emojis'], who: 'emoji' },
  { id: 'fonts', name: 'Fonts', icon: '🔤', group: 'Admin', sections: ['section-fonts', 'section-gifts'], who: 'admin' },
  { id: 'roles', name: 'Roles', icon: '🎭', group: 'Admin', sections: ['section-roles'], who: 'admin' },
  { id: 'dm-features', name: 'Direct Messages', icon: '💬', group: 'Admin', sections: ['section-dm-features'], who: 'staff' },
  { id: 'media-perms', name: 'Media Permissions', icon: '🎥', group: 'Admin',
    sections: ['section-media-perms', 'section-link-previews', 'section-chat-lite', 'section-remote-control'], who: 'staff' },
  { id: 'services', name: 'Services', icon: '✨', group: 'Admin', sections: ['section-services'], who: 'staff' },
  { id: 'audit-logs', name: 'Audit Logs', icon: '📜', group: 'Admin', sections: ['section-audit-logs'], who: 'admin' },
  { id: 'force-update', name: 'Force Updates', icon: '⬆️', group: 'Admin', sections: ['section-force-update'], who: 'admin' },
  { id: 'turn', name: 'TURN / Voice Relay', icon: '📡', group: 'Admin', sections: ['section-turn'], who: 'admin' },
];

export const isStaff = (user) => P.isAdminOrDeveloper(user);

export function mayOpen(item, user) {
  switch (item.who) {
    case 'all': return true;
    case 'badges': return !!(user && Array.isArray(user.badgeTiers) && user.badgeTiers.length);
    case 'admin': return P.isAdmin(user);
    case 'staff':
    case 'adminDev': return P.isAdminOrDeveloper(user);
    case 'emoji': return P.isAdminOrDeveloper(user) || P.hasPermission(user, 'manage_emojis');
    default: return false;
  }
}

// The items shown to the user; `built(item)` says whether the window has the item's page.
export function visibleItems(user, built = () => true) {
  return NAV.filter((item) => mayOpen(item, user) && built(item));
}

// A page's title: an emoji manager without staff rights sees the emoji page alone, as
// "Custom Emojis".
export function pageTitle(item, user) {
  if (item.id === 'emojis' && !P.isAdminOrDeveloper(user)) return 'Custom Emojis';
  return item.name;
}

// The page shown when the dialog opens: the current one, else the stored one, else the first
// visible item's; a page whose item is hidden gives way to the first visible one.
export function pageToShow(visible, current, stored) {
  const ids = visible.map((i) => i.id);
  if (current && ids.includes(current)) return current;
  if (stored && ids.includes(stored)) return stored;
  return ids[0] || null;
}

// Search: the item's name plus its sections' text, lower-cased.
export function matchesSearch(query, name, text) {
  const q = String(query || '').trim().toLowerCase();
  if (!q) return true;
  return (String(name) + ' ' + String(text)).toLowerCase().includes(q);
}

export const NARROW_PX = 720;
export const viewFor = (width, chosen) => (width > NARROW_PX ? 'page' : chosen);

// ---- stored preferences ----

export const PICKERS = {
  density: { key: 'lumet-density', attr: 'data-density', def: 'cozy',
    options: [['compact', 'Compact'], ['cozy', 'Cozy'], ['spacious', 'Spacious']] },
  fontsize: { key: 'lumet-fontsize', attr: 'data-fontsize', def: 'normal',
    options: [['small', 'Small'], ['normal', 'Normal'], ['large', 'Large'], ['x-large', 'XL']] },
  emojisize: { key: 'lumet-emojisize', attr: 'data-emojisize', def: 'normal',
    options: [['small', 'Small'], ['normal', 'Normal'], ['large', 'Large'], ['x-large', 'XL']] },
  imagemode: { key: 'lumet-image-mode', def: 'thumbnail', options: [['thumbnail', 'Thumbnail'], ['full', 'Full']] },
};

// A stored picker value; absent gives the default, anything outside the buttons no active one.
export const pickerValue = (picker, stored) => (stored === null || stored === undefined || stored === '' ? picker.def : String(stored));

export const SOUND_SWITCHES = [
  ['lumet_notif_enabled', 'Notification Sounds', true],
  ['lumet_dm_sound_enabled', 'Direct Message Sound', true],
  ['lumet_auto_accept_streams', 'Open Screen Shares Automatically', true],
  ['lumet_hide_voice_panel', 'Hide the Voice Panel', false],
  ['lumet_sidebar_voice_controls', 'Voice Controls in Sidebar', false],
];

export const switchOn = (stored, def) => (stored === null || stored === undefined ? def : stored !== 'false');

export const SOUNDS = [['ping', 'Ping'], ['chime', 'Chime'], ['blip', 'Blip'], ['bell', 'Bell'], ['drop', 'Droplet'],
  ['alert', 'Alert'], ['chord', 'Chord'], ['swoosh', 'Swoosh'], ['pop', 'Pop'], ['sparkle', 'Sparkle'], ['bubble', 'Bubbles'],
  ['coin', 'Coin'], ['zap', 'Zap'], ['levelup', 'Level Up'], ['glass', 'Crystal'], ['boing', 'Boing'], ['knock', 'Knock Knock'],
  ['none', 'None']];

// Each list puts its default first.
export function soundOptions(def) {
  const first = SOUNDS.find(([k]) => k === def);
  return first ? [first, ...SOUNDS.filter(([k]) => k !== def)] : SOUNDS.slice();
}

export const SOUND_LISTS = [
  ['lumet_notif_msg_sound', 'New Message', 'ping', 'lumet_notif_volume'],
  ['lumet_notif_sent_sound', 'Message Sent', 'swoosh', 'lumet_notif_volume'],
  ['lumet_notif_mention_sound', 'When Mentioned', 'bell', 'lumet_notif_mention_volume'],
];

// The slider shows the stored number × 100, rounded; a bad value shows the default.
export function sliderValue(stored, def) {
  const n = parseFloat(stored);
  return Math.round((Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : def) * 100);
}

// ---- account pages ----

export function passwordProblem(current, fresh, again) {
  if (!current || !fresh) return 'Current and new password are required.';
  if (fresh.length < 8) return 'New password must be at least 8 characters.';
  if (fresh !== again) return 'New passwords do not match.';
  return null;
}

export const isTotpCode = (code) => /^\d{6}$/.test(String(code || '').trim());

export function recoveryStatusText(body) {
  if (!body || body.remaining === undefined || body.remaining === null) return 'No recovery codes generated yet.';
  const n = Number(body.remaining);
  return n + ' unused recovery code' + (n === 1 ? '' : 's');
}

export function lowEndStatus(info, platform) {
  if (!info || typeof info !== 'object') return '';
  const ram = Number(info.ramMb) > 0 ? (Number(info.ramMb) / 1024).toFixed(1) + ' GB RAM' : 'unknown RAM';
  const cores = Number(info.cores) > 0 ? String(info.cores) : '?';
  let text = 'This PC: ' + ram + ', ' + cores + ' CPU threads — ' + (info.active ? 'active' : 'off') +
    (info.pref === 'auto' ? ' (auto)' : '') + '.';
  if (platform === 'windows' && !!info.active !== !!info.launchActive) text += ' Restart ZorvChat to finish applying.';
  return text;
}

// The file name of a download: the Content-Disposition filename, else the default.
export function dispositionName(header, fallback) {
  const text = String(header || '');
  const star = /filename\*\s*=\s*UTF-8''([^;]+)/i.exec(text);
  if (star) {
    try {
      return safeFileName(decodeURIComponent(star[1].trim())) || fallback;
    } catch { /* fall through */ }
  }
  const plain = /filename\s*=\s*"([^"]*)"|filename\s*=\s*([^;]+)/i.exec(text);
  const name = plain ? (plain[1] !== undefined ? plain[1] : plain[2]).trim() : '';
  return safeFileName(name) || fallback;
}

// No folders and no control characters in a name the server suggested.
export function safeFileName(name) {
  const base = String(name || '').split(/[\\/]/).pop().replace(/[\u0000-\u001f\u007f]/g, '').trim();
  return base === '.' || base === '..' ? '' : base;
}

// ---- administration ----

// Settings saved with the administration panel's Save: kind, limits, default.
export const SAVED_WITH_SAVE = {
  server_name: { kind: 'text', max: 32, def: 'ZorvCHAT' },
  server_title: { kind: 'text', max: 40, def: '' },
  default_theme: { kind: 'choice', def: '' },
  dark_theme_enabled: { kind: 'switch', def: true },
  room_button_shape: { kind: 'choice', def: 'rounded' },
  room_design: { kind: 'choice', def: 'stage' },
  username_prefix_enabled: { kind: 'switch', def: false },
  member_visibility: { kind: 'choice', def: 'online' },
  update_banner_admin_only: { kind: 'switch', def: false },
  gatekeeper_enabled: { kind: 'switch', def: false },
  cleanup_enabled: { kind: 'switch', def: false },
  cleanup_max_age_days: { kind: 'int', lo: 0, hi: 3650, def: 0 },
  cleanup_max_size_mb: { kind: 'int', lo: 0, hi: 100000, def: 0 },
  max_upload_mb: { kind: 'int', lo: 1, hi: 2048, def: 25 },
  max_sound_kb: { kind: 'int', lo: 256, hi: 10240, def: 1024 },
  max_emoji_kb: { kind: 'int', lo: 64, hi: 1024, def: 256 },
  max_poll_options: { kind: 'int', lo: 2, hi: 25, def: 10 },
  zc_conversion_rate: { kind: 'numtext', def: '1' },
  points_per_hour: { kind: 'numtext', def: '0' },
  referral_enabled: { kind: 'switch', def: true },
  referral_reward_zc: { kind: 'numtext', def: '1000' },
  referral_batch_size: { kind: 'numtext', def: '10' },
  referral_active_days: { kind: 'numtext', def: '14' },
  native_latest_version: { kind: 'text', max: 20, def: '' },
  native_min_version: { kind: 'text', max: 20, def: '' },
  native_download_url: { kind: 'text', max: 500, def: '' },
  native_release_notes: { kind: 'text', max: 500, def: '' },
};

// Switches saved at once: their default when the setting is absent.
export const SAVED_AT_ONCE = {
  services_enabled: false,
  dm_auto_popup: true, dm_sound_alerts: true, dm_read_status: true, dm_attachments_enabled: true,
  voice_global_enabled: true, camera_global_enabled: true, screen_share_global_enabled: true,
  co_mic_enabled: false, link_preview_enabled: true, chat_lite_enabled: true, remote_control_enabled: false,
};

// A switch's state from the stored text: default-on switches are on unless "false", others off
// unless "true".
export const settingSwitch = (value, def) => (def ? value !== 'false' : value === 'true');

export function clampInt(text, lo, hi) {
  const n = parseInt(String(text ?? '').trim(), 10);
  if (!Number.isFinite(n)) return lo;
  return Math.min(hi, Math.max(lo, n));
}

// The value a control holds, as the server stores it.
export function controlValue(key, raw) {
  const rule = SAVED_WITH_SAVE[key];
  switch (rule.kind) {
    case 'switch': return raw ? 'true' : 'false';
    case 'int': return String(clampInt(raw, rule.lo, rule.hi));
    case 'text':
    case 'numtext': {
      const t = String(raw ?? '').trim();
      return t === '' ? String(rule.def) : t;
    }
    default: return String(raw ?? '');
  }
}

// The value remembered when the pages are filled: the setting, else its default.
export function rememberedValue(key, settings) {
  const rule = SAVED_WITH_SAVE[key];
  const v = settings ? settings[key] : undefined;
  if (rule.kind === 'switch') return settingSwitch(v, rule.def) ? 'true' : 'false';
  if (key === 'room_button_shape') return v === 'rectangular' ? 'rectangular' : 'rounded';
  if (key === 'room_design') return v === 'studio' ? 'studio' : 'stage';
  if (v === undefined || v === null || v === '') return String(rule.def);
  if (rule.kind === 'int') return String(clampInt(v, rule.lo, rule.hi));
  return String(v);
}

// The keys whose control differs from the remembered value: {key: value}.
export function changedSettings(values, remembered) {
  const out = {};
  for (const [key, raw] of Object.entries(values)) {
    if (!SAVED_WITH_SAVE[key]) continue;
    const v = controlValue(key, raw);
    if (v !== remembered[key]) out[key] = v;
  }
  return out;
}

export const isVersionText = (t) => /^\d+\.\d+\.\d+$/.test(String(t || '').trim());

// The TURN test's verdict from what the probe gathered.
export function turnVerdict({ relay = null, srflx = false, errors = [] }, mode) {
  const first = errors[0] ? '\n' + errors[0] : '';
  if (relay) return { ok: true, text: '✓ TURN relay works (' + mode + ' auth). Relay candidate ' + (relay || 'received') + '.' };
  if (srflx) return { ok: false, text: '✗ Server answered (STUN reply) but TURN allocation failed — usually a wrong username / password / secret.' + first };
  return { ok: false, text: '✗ No answer from the TURN server. It may be offline, the URL/port wrong, or blocked on this network.' + first };
}
