// Pure rules of the Room Options window: the switch table, room types, the tier's rename perk,
// the crop geometry and the wording of log entries.

// Key, tab label, icon, description, log label; in the order of the Settings tab.
export const SWITCHES = [
  ['voice_enabled', 'Voice / Audio', '🎙️', 'Allow users to join voice in this room', 'Voice'],
  ['mic_enabled', 'Mic', '🎤', 'Allow users to raise hand / claim the mic to speak', 'Mic'],
  ['cameras_enabled', 'Cameras', '📷', 'Allow users to turn on webcam', 'Cameras'],
  ['streams_enabled', 'Screen Share', '🖥️', 'Allow screen sharing', 'Screen share'],
  ['games_enabled', 'Games', '🎮', 'Allow game activities in this room', 'Games'],
  ['queue_enabled', 'Hand Raise Queue', '✋', 'Allow users to raise their hand to join voice', 'Hand raise queue'],
  ['text_enabled', 'Text Chat', '💬', 'Allow users to send text messages', 'Text chat'],
  ['music_enabled', 'Music', '🎵', 'Allow music sharing in this room', 'Music'],
  ['media_enabled', 'Media / Files', '📎', 'Allow file and media uploads', 'Media / files'],
  ['youtube_enabled', 'YouTube (Karaoke)', '▶️', 'Allow YouTube karaoke search and playback', 'YouTube karaoke'],
  ['ytmusic_enabled', 'Music', '🎧', 'Allow Music autoplay feature', 'Music autoplay'],
  ['ntt_enabled', 'NTT (Name That Tune)', '🎶', 'Allow Name That Tune game in this room', 'Name That Tune'],
  ['trivia_enabled', 'Trivia', '🧠', 'Allow Trivia Bot game in this room', 'Trivia'],
  ['podcast_enabled', 'Podcasting', '🎙️', 'Allow the mic owner to invite others to join them on the mic', 'Podcasting'],
  ['snatch_enabled', 'SNATCH', '⚡', 'Allow users to SNATCH the mic from whoever holds it', 'SNATCH'],
];

const LOG_LABELS = Object.assign(Object.fromEntries(SWITCHES.map((s) => [s[0], s[4]])), {
  show_timestamp: 'Timestamps', code_visibility: 'Code visibility', code_mode: 'Code mode',
  code_rotation_type: 'Rotation type', code_rotation_interval: 'Rotation interval',
});
export const logLabel = (key) => LOG_LABELS[key] || String(key);

export const ROOM_TYPES = [['private', 'Private', '🔒'], ['general', 'General', '💬'], ['adult', '18+', '🔞']];
const TYPE_LABELS = Object.fromEntries(ROOM_TYPES.map((t) => [t[0], t[1]]));

export function roomTypeOf(ch) {
  if (ch && (ch.is_private === true || Number(ch.is_private) === 1)) return 'private';
  return ch && ch.room_category === 'adult' ? 'adult' : 'general';
}

// The switches as the save sends them: every key, 1 unless unchecked.
export function switchPayload(code, checked) {
  const p = { channelCode: code };
  for (const [key] of SWITCHES) p[key] = checked[key] === false ? 0 : 1;
  return p;
}

export const switchOn = (settings, key) => !(settings && Number(settings[key]) === 0);

// The room tier's perks from the catalogue's room tiers.
export function roomTierOf(catalog, tierId) {
  const list = catalog && Array.isArray(catalog.room) ? catalog.room : [];
  return tierId ? list.find((t) => t && t.id === tierId) || null : null;
}
export const roomTierCanRename = (tier) => !!(tier && tier.canRename);
export function roomNameLimitOf(tier) {
  const n = tier && Number(tier.roomNameCharLimit);
  return Number.isInteger(n) && n > 0 ? n : 50;
}
export const tierLabel = (id) => (id ? String(id).charAt(0).toUpperCase() + String(id).slice(1) : '');

// ---- Crop ----

export const CROP_BOX = 460;
export const MIN_SIDE = 20;
export const HANDLE_PX = 6;

export const cropScale = (w, h) => Math.min(CROP_BOX / w, CROP_BOX / h, 1);

export function initialSelection(cw, ch) {
  const side = Math.min(cw, ch) * 0.72;
  return { x: (cw - side) / 2, y: (ch - side) / 2, w: side, h: side };
}

// Which handle (or "move", or null outside) a point of the canvas hits.
export function hitTest(sel, x, y) {
  const xs = { w: sel.x, c: sel.x + sel.w / 2, e: sel.x + sel.w };
  const ys = { n: sel.y, m: sel.y + sel.h / 2, s: sel.y + sel.h };
  for (const [name, hx, hy] of [['nw', xs.w, ys.n], ['n', xs.c, ys.n], ['ne', xs.e, ys.n], ['e', xs.e, ys.m],
    ['se', xs.e, ys.s], ['s', xs.c, ys.s], ['sw', xs.w, ys.s], ['w', xs.w, ys.m]]) {
    if (Math.abs(x - hx) <= HANDLE_PX && Math.abs(y - hy) <= HANDLE_PX) return name;
  }
  if (x >= sel.x && x <= sel.x + sel.w && y >= sel.y && y <= sel.y + sel.h) return 'move';
  return null;
}

const clampN = (v, a, b) => Math.min(Math.max(v, a), b);

// The selection after dragging `mode` from the start selection by (dx, dy), kept in the canvas.
export function dragSelection(mode, start, dx, dy, cw, ch) {
  if (mode === 'move') {
    return { ...start, x: clampN(start.x + dx, 0, cw - start.w), y: clampN(start.y + dy, 0, ch - start.h) };
  }
  let l = start.x;
  let t = start.y;
  let r = start.x + start.w;
  let b = start.y + start.h;
  if (mode.includes('w')) l = clampN(start.x + dx, 0, r - MIN_SIDE);
  if (mode.includes('e')) r = clampN(r + dx, l + MIN_SIDE, cw);
  if (mode.includes('n')) t = clampN(start.y + dy, 0, b - MIN_SIDE);
  if (mode.includes('s')) b = clampN(b + dy, t + MIN_SIDE, ch);
  return { x: l, y: t, w: r - l, h: b - t };
}

// A new selection drawn from (x0, y0) to (x1, y1), inside the canvas.
export function drawnSelection(x0, y0, x1, y1, cw, ch) {
  const l = clampN(Math.min(x0, x1), 0, cw);
  const t = clampN(Math.min(y0, y1), 0, ch);
  return { x: l, y: t, w: clampN(Math.max(x0, x1), 0, cw) - l, h: clampN(Math.max(y0, y1), 0, ch) - t };
}

// The part of the full-size picture to cut, or null when the selection is too small to use.
export function cropSource(sel, scale) {
  if (!sel || sel.w < MIN_SIDE || sel.h < MIN_SIDE) return null;
  return { x: Math.round(sel.x / scale), y: Math.round(sel.y / scale), w: Math.round(sel.w / scale), h: Math.round(sel.h / scale) };
}

export const cropType = (type) => (['image/png', 'image/webp', 'image/jpeg'].includes(type) ? type : 'image/jpeg');

// ---- Lists ----

export function shortDate(iso) {
  const t = new Date(iso);
  return Number.isFinite(t.getTime()) ? t.toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' }) : '';
}

export function logTime(iso) {
  const t = new Date(iso);
  if (!Number.isFinite(t.getTime())) return '';
  return t.toLocaleString('en-US', { month: 'short', day: 'numeric', year: 'numeric', hour: '2-digit', minute: '2-digit' });
}

// ---- Logs ----

export const CATEGORY_ICONS = { moderation: '🛡️', channels: '⚙️', content: '💬', gifts: '🎁', report: '🚩' };

// Verb and suffix of each action; the target's name stands between them.
const VERBS = {
  room_ban_user: 'banned', room_unban_user: 'unbanned', room_kick_user: 'kicked', unkick_user: 'unkicked',
  kick_user: 'kicked', ban_user: 'server-banned', unban_user: 'server-unbanned', room_enable_user: 're-enabled',
  room_disable_user: 'disabled', assign_enforcer: 'made tanod', revoke_enforcer: 'removed tanod',
  assign_senior_enforcer: 'made kagawad', revoke_senior_enforcer: 'removed kagawad',
  room_voice_disable: 'disabled voice for', room_voice_enable: 're-enabled voice for',
  room_text_disable: 'disabled text for', room_text_enable: 're-enabled text for',
  room_camera_disable: 'disabled camera for', room_camera_enable: 're-enabled camera for',
  mic_force_remove: ['removed', 'from the mic'], invite_user: ['invited', 'to the room'], add_member: ['added', 'to the room'],
  remove_member: ['removed', 'from the room'], delete_message: 'deleted a message by', pin_message: 'pinned a message by',
  unpin_message: 'unpinned a message by', archive_message: 'archived a message', unarchive_message: 'unarchived a message',
  archive_messages: 'archived messages', create_channel: 'created the room', delete_channel: 'deleted the room',
  rename_channel: 'renamed the room', set_room_type: 'changed the room type', set_room_private: 'changed the room visibility',
  set_room_topic: 'changed the topic', set_room_avatar: 'changed the room avatar', remove_room_avatar: 'removed the room avatar',
  set_room_expiry: 'changed the self-destruct timer', room_settings_update: 'changed room settings',
  update_room_greeter: 'updated the greeter', update_room_code_settings: 'changed room code settings',
  rotate_room_code: 'rotated the room code', set_voice_user_limit: 'changed the voice user limit',
  set_voice_bitrate: 'changed the voice bitrate', create_sub_channel: 'created a sub-room', delete_sub_channel: 'deleted a sub-room',
  gift_user_color: 'gifted a color to', gift_user_badge: 'gifted a badge to', gift_user_crown: 'gifted a crown to',
  gift_user_highlight: 'gifted a highlight to', gift_user_namecolor: 'gifted a name color to', gift_room_color: 'gifted a room color to',
  gift_room_crown: 'gifted a room crown to', mic_gift_send: 'sent a mic gift to',
};

// The action line of an entry, without the actor and the time.
export function logAction(entry, roomId) {
  const v = VERBS[entry.action];
  const [verb, suffix] = Array.isArray(v) ? v : [v || String(entry.action || '').replace(/_/g, ' '), ''];
  let text = verb;
  if (entry.target_user_name) text += ' ' + entry.target_user_name;
  if (suffix) text += ' ' + suffix;
  if (entry.target_channel_id && roomId !== undefined && Number(entry.target_channel_id) !== Number(roomId) && entry.target_channel_name) {
    text += ' in #' + entry.target_channel_name;
  }
  return text;
}

export function parseMetadata(m) {
  if (m && typeof m === 'object') return m;
  if (typeof m === 'string') {
    try {
      const v = JSON.parse(m);
      return v && typeof v === 'object' ? v : {};
    } catch {
      return {};
    }
  }
  return {};
}

const quoted = (t) => {
  const s = String(t);
  return '“' + (Array.from(s).length > 80 ? Array.from(s).slice(0, 80).join('') + '…' : s) + '”';
};
const limitText = (n, unit, none) => (Number(n) > 0 ? n + unit : none);

// The detail lines of an entry from its metadata.
export function roomLogLines(entry, meta, formatTime = logTime) {
  const m = parseMetadata(meta);
  const lines = [];
  switch (entry.action) {
    case 'room_settings_update': {
      const changes = Array.isArray(m.changes) ? m.changes : [];
      const on = changes.filter((c) => c && c.enabled).map((c) => logLabel(c.key));
      const off = changes.filter((c) => c && !c.enabled).map((c) => logLabel(c.key));
      if (on.length) lines.push('Turned on: ' + on.join(', '));
      if (off.length) lines.push('Turned off: ' + off.join(', '));
      break;
    }
    case 'update_room_code_settings':
      for (const c of Array.isArray(m.changes) ? m.changes : []) lines.push(logLabel(c.key) + ': ' + (c.from || '—') + ' → ' + c.to);
      break;
    case 'set_room_type':
      lines.push(m.from ? (TYPE_LABELS[m.from] || m.from) + ' → ' + (TYPE_LABELS[m.to] || m.to) : 'Now ' + (TYPE_LABELS[m.to] || m.to));
      break;
    case 'set_room_private':
      lines.push(m.isPrivate || m.private ? 'Now private' : 'Now public');
      break;
    case 'set_room_topic':
      lines.push(m.topic ? 'New topic: ' + quoted(m.topic) : 'Topic cleared');
      if (m.previous) lines.push('Was: ' + quoted(m.previous));
      break;
    case 'rename_channel':
      if (m.from) lines.push(m.from + ' → ' + (entry.target_channel_name || ''));
      break;
    case 'set_room_expiry':
      lines.push(m.expiresAt ? 'Self-destructs ' + formatTime(m.expiresAt) : 'Timer removed');
      break;
    case 'update_room_greeter':
      if (m.wasEnabled && m.enabled) lines.push('Greeter message edited');
      else if (m.enabled) lines.push('Greeter turned on');
      else lines.push('Greeter turned off');
      break;
    case 'set_voice_user_limit':
      lines.push('Limit: ' + limitText(m.limit, ' users', 'unlimited') + ' (was ' + limitText(m.previous, ' users', 'unlimited') + ')');
      break;
    case 'set_voice_bitrate':
      lines.push('Bitrate: ' + limitText(m.bitrate, ' kbps', 'auto') + ' (was ' + limitText(m.previous, ' kbps', 'auto') + ')');
      break;
    case 'create_sub_channel':
    case 'delete_sub_channel':
      lines.push('Sub-room: #' + (m.name || '') + (m.isPrivate ? ' (private)' : '') + (m.expiresAt ? ' · expires ' + formatTime(m.expiresAt) : ''));
      break;
    case 'mic_force_remove':
      lines.push(m.seat === 'co-mic' ? 'Taken off the podcast co-mic' : 'Taken off the main mic');
      break;
    case 'force_mute_all_mics':
      lines.push(m.enabled ? 'Force-mute turned on' : 'Force-mute turned off');
      break;
    case 'invite_user':
      lines.push(m.method === 'friend' ? 'Friend invite' : 'Invitation — they must accept');
      break;
    case 'create_channel':
      lines.push(m.isPrivate ? 'Private room' : 'Public room');
      break;
    default:
      if (String(entry.action || '').startsWith('gift_') || entry.action === 'mic_gift_send') {
        let g = 'Gift: ' + [m.emoji, m.giftName || m.item].filter(Boolean).join(' ');
        if (m.duration) g += ' · ' + m.duration;
        if (m.cost) g += ' · ' + m.cost + ' ZC';
        lines.push(g);
      }
  }
  if (m.contentPreview) lines.push('Message: ' + quoted(m.contentPreview));
  if (m.reason) lines.push('Reason: ' + m.reason);
  if (m.scrubMessages) lines.push('Their messages were deleted');
  return lines;
}
