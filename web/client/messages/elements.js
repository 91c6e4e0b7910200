// The elements of one room message, one system line and one DM message.
import { escapeHtml, validHexColor, nameColorOf, hex6Color } from '../helpers.js';
import { S } from '../state.js';
import { callHook } from '../hooks.js';
import { showToast } from '../notifications.js';
import {
  renderMessageContent, htmlToPlainText, safeHttpUrl, safeMediaUrl, chatFontFamily, DECRYPT_FAIL_TEXT,
} from './text.js';

const MUTED = 'var(--text-muted)';

export function withNickname(userId, name) {
  const table = S.localNicknames || {};
  const nick = userId === null || userId === undefined ? null : table[String(userId)];
  return typeof nick === 'string' && nick.trim() ? nick : name;
}

function inSet(set, id) {
  if (!set || id === null || id === undefined) return false;
  return set.has(id) || set.has(Number(id)) || set.has(String(id));
}

export function isOwnMessage(message) {
  return !!(S.user && message && Number(S.user.id) === Number(message.user_id));
}

function isHiddenAuthor(message) {
  return !isOwnMessage(message) && (inSet(S.blockedUserIds, message.user_id) || inSet(S.ignoredUserIds, message.user_id));
}

// Server times come as ISO text or as SQLite's "YYYY-MM-DD HH:MM:SS" (UTC).
export function messageTime(value) {
  if (value === null || value === undefined || value === '') return Date.now();
  if (typeof value === 'number') return value;
  let s = String(value);
  if (/^\d{4}-\d\d-\d\d \d\d:\d\d(:\d\d(\.\d+)?)?$/.test(s)) s = s.replace(' ', 'T') + 'Z';
  const t = Date.parse(s);
  return Number.isFinite(t) ? t : Date.now();
}

export function clockText(ms) {
  const d = new Date(ms);
  return String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
}

function cssToken(value, fallback) {
  return typeof value === 'string' && /^[A-Za-z0-9_-]+$/.test(value) ? value : fallback;
}

function authorOf(message) {
  return { username: message.username, role: message.role, subColor: message.subColor };
}

function avatarHtml(message, name, colour, extraClass = '') {
  const shape = cssToken(message.avatar_shape, 'circle');
  const src = message.avatar ? safeMediaUrl(message.avatar) : null;
  if (src) {
    return '<img class="message-avatar message-avatar-img avatar-' + shape + extraClass + '" src="' + escapeHtml(src) +
      '" alt="" draggable="false">';
  }
  const letter = String(name || message.username || '?').charAt(0).toUpperCase();
  return '<div class="message-avatar avatar-' + shape + extraClass + '" style="background:' + escapeHtml(colour) + '">' +
    escapeHtml(letter) + '</div>';
}

export function replyBannerHtml(reply) {
  if (!reply || typeof reply !== 'object') return '';
  const name = withNickname(reply.user_id, reply.username) || 'User';
  let preview = htmlToPlainText(renderMessageContent(reply.content || ''));
  if (preview.length > 80) preview = preview.slice(0, 80) + '…';
  return '<div class="reply-banner" data-reply-msg-id="' + escapeHtml(reply.id ?? '') + '"><span class="reply-banner-bar"></span>' +
    '<span class="reply-banner-author" style="color:' + escapeHtml(nameColorOf(reply)) + '">' + escapeHtml(name) + '</span> ' +
    '<span class="reply-banner-preview">' + escapeHtml(preview) + '</span></div>';
}

export function linkPreviewHtml(preview) {
  if (!preview || !preview.title) return '';
  const href = safeHttpUrl(preview.url || '');
  if (!href) return '';
  const img = preview.image ? safeHttpUrl(preview.image) : null;
  return '<a class="link-preview-card" href="' + escapeHtml(href) + '" target="_blank" rel="noopener noreferrer nofollow">' +
    (img ? '<div class="link-preview-image"><img src="' + escapeHtml(img) + '" alt="" loading="lazy"></div>' : '') +
    '<div class="link-preview-text">' +
    (preview.siteName ? '<div class="link-preview-site">' + escapeHtml(preview.siteName) + '</div>' : '') +
    '<div class="link-preview-title">' + escapeHtml(preview.title) + '</div>' +
    (preview.description ? '<div class="link-preview-desc">' + escapeHtml(preview.description) + '</div>' : '') +
    '</div></a>';
}

export function whisperTagHtml(message) {
  if (!message || !message.is_whisper) return '';
  if (isOwnMessage(message)) {
    const to = { username: message.whisper_to_username, role: message.whisper_to_role, subColor: message.whisper_to_sub_color };
    const name = withNickname(message.whisper_to, message.whisper_to_username) || 'user';
    return '<span class="whisper-tag">🤫 Whisper to <span style="color:' + escapeHtml(nameColorOf(to)) + '">' +
      escapeHtml(name) + '</span></span>';
  }
  const name = withNickname(message.user_id, message.username) || 'User';
  return '<span class="whisper-tag">🤫 Whisper from <span style="color:' + escapeHtml(nameColorOf(authorOf(message))) + '">' +
    escapeHtml(name) + '</span></span>';
}

const STYLE_SIZES = { 1: 11, 2: 13.5, 3: 17 };

export function applyMessageStyles(el, styles) {
  if (!el || !styles || typeof styles !== 'object') return;
  if (styles.bold) el.style.fontWeight = 'bold';
  if (styles.italic) el.style.fontStyle = 'italic';
  if (styles.underline) el.style.textDecoration = 'underline';
  const family = styles.font ? chatFontFamily(styles.font) : null;
  let px = STYLE_SIZES[styles.size] || 13.5;
  if (family) px *= 1.5;
  if (px !== 13.5) el.style.fontSize = px + 'px';
  if (hex6Color(styles.color)) {
    el.style.color = styles.color;
    el.dataset.originalColor = styles.color;
  }
  if (family) el.style.fontFamily = family;
}

function highlightTierOf(message, code) {
  const ok = (t) => (typeof t === 'string' && /^[A-Za-z0-9_-]+$/.test(t) ? t : null);
  if (ok(message.highlightTier)) return message.highlightTier;
  if (!message.is_webhook && !message.imported_from) {
    const list = S.roomOnlineUsers && S.roomOnlineUsers[code];
    const m = Array.isArray(list) ? list.find((u) => u && Number(u.id) === Number(message.user_id)) : null;
    if (m && ok(m.highlightTier)) return m.highlightTier;
  }
  if (isOwnMessage(message) && S.user && ok(S.user.highlightTier)) return S.user.highlightTier;
  return null;
}

function setHighlight(el, tier) {
  el.classList.add('premium-highlight');
  el.dataset.hlTier = tier;
  el.style.setProperty('--premium-highlight', 'var(--hl--' + tier + ', #F5B301)');
}

function onlineInRoom(code, userId) {
  const list = S.roomOnlineUsers && S.roomOnlineUsers[code];
  const m = Array.isArray(list) ? list.find((u) => u && Number(u.id) === Number(userId)) : null;
  return !!(m && m.online !== false && (!m.status || m.status === 'online'));
}

export function createRoomMessageElement(message, code) {
  const msg = message && typeof message === 'object' ? message : {};
  if (msg.system) return createSystemLine(msg, code);
  const el = document.createElement('div');
  const ts = messageTime(msg.created_at);
  if (isHiddenAuthor(msg)) {
    el.className = 'message user-blocked-hidden';
    el.dataset.userId = String(msg.user_id ?? '');
    el.dataset.msgId = String(msg.id ?? '');
    el.dataset.timestamp = String(ts);
    return el;
  }
  const own = isOwnMessage(msg);
  el.className = 'message';
  if (msg.pinned) el.classList.add('pinned');
  if (msg.is_archived) el.classList.add('archived');
  const tier = highlightTierOf(msg, code);
  if (tier) setHighlight(el, tier);
  if (msg.is_whisper) el.classList.add('whisper-message', own ? 'whisper-outgoing' : 'whisper-incoming');
  el.dataset.userId = String(msg.user_id ?? '');
  el.dataset.msgId = String(msg.id ?? '');
  el.dataset.rawContent = typeof msg.content === 'string' ? msg.content : '';
  el.dataset.timestamp = String(ts);
  if (msg.pinned) el.dataset.pinned = '1';
  if (msg.is_archived) el.dataset.archived = '1';
  if (msg.is_whisper && msg.whisper_to !== undefined && msg.whisper_to !== null) {
    el.dataset.whisperTo = String(msg.whisper_to);
    el.dataset.whisperToName = String(msg.whisper_to_username || '');
    el.dataset.whisperFromName = String(msg.username || '');
  }

  const name = withNickname(msg.user_id, msg.username) || 'User';
  const colour = nameColorOf(authorOf(msg));
  const roleName = msg.role && typeof msg.role === 'object' && msg.role.name ? String(msg.role.name) : '';
  const badgeColour = validHexColor(msg.subColor) || validHexColor(msg.role && msg.role.color) || MUTED;
  const state = S.roomModalStates && S.roomModalStates[code];
  const showTs = !!(state && state.showTimestamps);
  const reactions = msg.is_whisper ? '' : callHook('reactionsRowHtml', msg, code) || '';

  el.innerHTML = replyBannerHtml(msg.replyContext) +
    '<div class="message-row">' + avatarHtml(msg, name, colour) +
    '<div class="message-body"><div class="message-header"><span class="message-author-with-status">' +
    (onlineInRoom(code, msg.user_id) ? '<span class="message-status-indicator status-online" title="online"></span>' : '') +
    '<span class="message-author" style="color:' + escapeHtml(colour) + '">' + escapeHtml(name) + '</span></span>' +
    (roleName ? '<span class="user-role-badge msg-role-badge" style="color:' + escapeHtml(badgeColour) + '">' +
      escapeHtml(roleName) + '</span>' : '') +
    '<span class="message-time' + (showTs ? ' msg-ts-visible' : '') + '"' + (showTs ? '' : ' style="display:none"') + '>' +
    clockText(ts) + '</span>' + whisperTagHtml(msg) +
    (msg.pinned ? '<span class="message-pin-icon" title="Pinned">📌</span>' : '') +
    (msg.is_archived ? '<span class="message-archive-icon" title="Protected">🛡️</span>' : '') +
    '</div><div class="message-content">' + renderMessageContent(msg.content) +
    (msg.edited_at ? ' <span class="edited-tag" title="Edited">(edited)</span>' : '') + '</div>' +
    linkPreviewHtml(msg.link_preview) + reactions + '</div></div>';
  applyMessageStyles(el.querySelector('.message-content'), msg.msg_styles);
  return el;
}

const JOIN_LEAVE_RE = / (joined|left) the room\.$/;
const PRESENCE_RE = /^(⏳|💤|🕐) (.+) (will be right back|is away from keyboard|will be back soon)$/u;
const STREAM_RE = /^(📷|🖥)\uFE0F?\s*(.+?) (turned on|turned off|started sharing|stopped sharing) (their|your) (camera|screen)\.$/u;

function badgeIconImg(path) {
  const src = path ? safeMediaUrl(path) : null;
  return src ? '<img class="system-badge-icon" src="' + escapeHtml(src) + '" alt="" style="height:1em;width:auto;vertical-align:middle">' : '';
}

// Names inside a system line, coloured; everything else is escaped text.
function colouredSystemHtml(msg) {
  const content = String(msg.content ?? '');
  const parts = [];
  const colours = msg.name_colors && typeof msg.name_colors === 'object' ? msg.name_colors : null;
  const names = colours ? Object.keys(colours).filter(Boolean).sort((a, b) => b.length - a.length) : [];
  const span = (name, colour) => '<span style="color:' + escapeHtml(validHexColor(colour) || MUTED) + ';font-weight:600">' +
    escapeHtml(name) + '</span>';
  if (names.length) {
    let rest = content;
    while (rest) {
      let best = null;
      for (const n of names) {
        const i = rest.indexOf(n);
        if (i >= 0 && (!best || i < best.i)) best = { i, n };
      }
      if (!best) {
        parts.push(escapeHtml(rest));
        break;
      }
      parts.push(escapeHtml(rest.slice(0, best.i)), span(best.n, colours[best.n]));
      rest = rest.slice(best.i + best.n.length);
    }
  } else if (msg.username && content.includes(msg.username)) {
    const i = content.indexOf(msg.username);
    parts.push(escapeHtml(content.slice(0, i)), span(msg.username, msg.sub_color || msg.role_color),
      escapeHtml(content.slice(i + msg.username.length)));
  } else {
    parts.push(escapeHtml(content));
  }
  return parts.join('').split('{{badge_icon}}').join(badgeIconImg(msg.badge_icon));
}

function greeterCard(msg, code) {
  const built = callHook('greeterCardElement', msg, code);
  if (built) return built;
  const el = document.createElement('div');
  el.className = 'system-message greeter-announcement';
  el.dataset.msgId = String(msg.id ?? '');
  el.dataset.userId = String(msg.user_id ?? '');
  el.dataset.timestamp = String(messageTime(msg.created_at));
  const segs = Array.isArray(msg.greeter_segments) ? msg.greeter_segments : [];
  const img = msg.greeter_image ? safeMediaUrl(msg.greeter_image) : null;
  el.innerHTML = (img ? '<img class="greeter-image" src="' + escapeHtml(img) + '" alt="">' : '') +
    '<div class="greeter-text">' + segs.map((s) => {
      const st = [];
      if (s && hex6Color(s.color)) st.push('color:' + s.color);
      if (s && s.bold) st.push('font-weight:bold');
      if (s && s.italic) st.push('font-style:italic');
      if (s && s.underline) st.push('text-decoration:underline');
      return '<span' + (st.length ? ' style="' + st.join(';') + '"' : '') + '>' + escapeHtml(s && s.text) + '</span>';
    }).join('') + '</div>';
  return el;
}

function endStreamButtons(root, uid, kind, code) {
  if (!root) return;
  for (const b of root.querySelectorAll('.system-stream-view')) {
    if (b.dataset.uid === String(uid) && b.dataset.kind === kind && b.dataset.code === String(code)) {
      b.classList.add('is-ended');
      b.disabled = true;
      b.textContent = 'Ended';
      b.title = kind === 'camera' ? 'Camera is off' : 'Screen share has ended';
    }
  }
}

function onStreamView(btn) {
  const { uid, kind, code } = btn.dataset;
  const name = btn.dataset.name || 'Someone';
  // The room's voice state tells whether the stream is gone; the opener belongs to the stream windows.
  const live = callHook('streamStillLive', kind, uid, code);
  if (live === false) {
    endStreamButtons(S.roomModals[code] || document, uid, kind, code);
    showToast(kind === 'camera' ? name + "'s camera is off." : name + ' is no longer sharing.', 'info');
    return;
  }
  callHook(kind === 'camera' ? 'openCameraWindow' : 'openScreenWindow', { uid, code, name, title: name + "'s screen" });
}

function createSystemLine(msg, code) {
  if (Array.isArray(msg.greeter_segments) && msg.greeter_segments.length) return greeterCard(msg, code);
  const el = document.createElement('div');
  const content = String(msg.content ?? '');
  el.className = 'system-message';
  if (msg.gift_event) el.classList.add('gift-message');
  if (msg.mic_gift) el.classList.add('mic-gift-message');
  if (JOIN_LEAVE_RE.test(content)) el.classList.add('join-leave-msg');
  el.dataset.msgId = String(msg.id ?? '');
  el.dataset.userId = String(msg.user_id ?? '');
  el.dataset.timestamp = String(messageTime(msg.created_at));

  if (msg.gift_event && content.startsWith('🎁')) {
    const rest = { ...msg, content: content.replace(/^🎁\s*/u, '') };
    el.innerHTML = '<span class="gift-message-icon">🎁</span><span class="gift-message-text">' + colouredSystemHtml(rest) + '</span>';
    return el;
  }
  const presence = PRESENCE_RE.exec(content);
  if (presence) {
    el.classList.add('system-presence');
    const rest = { ...msg, content: content.slice(presence[1].length + 1) };
    el.innerHTML = '<span class="system-pill"><span class="system-pill-glyph" aria-hidden="true">' + presence[1] +
      '</span> ' + colouredSystemHtml(rest) + '</span>';
    return el;
  }
  const stream = STREAM_RE.exec(content);
  if (stream) {
    const kind = stream[5];
    const on = stream[3] === 'turned on' || stream[3] === 'started sharing';
    el.classList.add('system-stream', 'system-stream--' + kind, on ? 'system-stream--on' : 'system-stream--off');
    const text = content.replace(/^(📷|🖥)\uFE0F?\s*/u, '');
    let html = '<span class="system-pill"><span class="system-stream-icon" aria-hidden="true">' +
      (kind === 'camera' ? '📷' : '🖥️') + '</span> ' + colouredSystemHtml({ ...msg, content: text }) + '</span>';
    const uid = msg.user_id;
    if (on && !isOwnMessage(msg) && uid !== null && uid !== undefined) {
      const name = msg.username || 'Someone';
      html += ' <button type="button" class="system-stream-view" data-uid="' + escapeHtml(uid) + '" data-kind="' + kind +
        '" data-code="' + escapeHtml(code) + '" data-name="' + escapeHtml(name) + '" title="' +
        escapeHtml(kind === 'camera' ? 'View ' + name + "'s camera" : 'Watch ' + name + "'s screen") + '">View</button>';
    }
    el.innerHTML = html;
    const btn = el.querySelector('.system-stream-view');
    if (btn) btn.addEventListener('click', () => onStreamView(btn));
    if (!on && uid !== null && uid !== undefined) endStreamButtons(S.roomModals && S.roomModals[code], uid, kind, code);
    return el;
  }
  el.innerHTML = colouredSystemHtml(msg);
  return el;
}

// A text is an encryption envelope when it parses as one: {"v": 1|2, "iv", "ct"}.
export function isEnvelope(text) {
  if (typeof text !== 'string' || text.length < 20) return false;
  try {
    const v = JSON.parse(text);
    return !!(v && (v.v === 1 || v.v === 2) && v.iv && v.ct);
  } catch {
    return false;
  }
}

export function dmShownText(content) {
  if (content !== null && typeof content === 'object') return DECRYPT_FAIL_TEXT;
  if (isEnvelope(content)) return DECRYPT_FAIL_TEXT;
  return content === null || content === undefined ? '' : String(content);
}

export function createDmMessageElement(message, options = {}, code = '') {
  const msg = message && typeof message === 'object' ? message : {};
  const { isGrouped = false, dmTarget = null } = options || {};
  const el = document.createElement('div');
  const ts = messageTime(msg.created_at);
  if (msg.system && msg.gift_event) {
    el.className = 'dm-float-msg-wrap dm-gift-notice';
    el.dataset.msgId = String(msg.id ?? '');
    el.dataset.timestamp = String(ts);
    el.innerHTML = escapeHtml(String(msg.content ?? '')).split('{{badge_icon}}').join(badgeIconImg(msg.badge_icon));
    return el;
  }
  if (msg.system) {
    el.className = 'dm-float-msg-wrap dm-system-hidden';
    el.style.display = 'none';
    el.dataset.msgId = String(msg.id ?? '');
    return el;
  }
  el.dataset.msgId = String(msg.id ?? '');
  el.dataset.userId = String(msg.user_id ?? '');
  el.dataset.timestamp = String(ts);
  if (isHiddenAuthor(msg)) {
    el.className = 'dm-float-msg-wrap user-blocked-hidden';
    return el;
  }
  const own = isOwnMessage(msg);
  el.className = 'dm-float-msg-wrap';
  if (own) el.classList.add('dm-float-msg-wrap-own');
  if (isGrouped) el.classList.add('dm-float-msg-wrap-grouped');
  if (msg.is_buzz) el.classList.add('dm-float-msg-wrap-buzz');
  const tierOk = (t) => typeof t === 'string' && /^[A-Za-z0-9_-]+$/.test(t);
  const tier = tierOk(msg.highlightTier) ? msg.highlightTier : own && S.user && tierOk(S.user.highlightTier) ? S.user.highlightTier : null;
  if (tier && !msg.is_buzz) setHighlight(el, tier);

  const partner = dmTarget || msg.dm_target || null;
  const name = withNickname(msg.user_id, msg.username) || 'User';
  const colour = nameColorOf(authorOf(msg));
  const avatarPath = own ? S.user && S.user.avatar : msg.avatar || (partner && partner.avatar);
  const avatarSrc = avatarPath ? safeMediaUrl(avatarPath) : null;
  const avatar = isGrouped ? '' : '<div class="dm-float-av-circle">' + (avatarSrc
    ? '<img class="dm-float-av-img" src="' + escapeHtml(avatarSrc) + '" alt="" draggable="false">'
    : '<span class="dm-float-av-letter" style="background:' + escapeHtml(colour) + '">' +
      escapeHtml(name.charAt(0).toUpperCase()) + '</span>') + '</div>';
  const shown = dmShownText(msg.content);
  const time = clockText(ts);
  const meta = isGrouped ? '' : '<div class="dm-float-msg-meta"><span class="dm-float-msg-name"' +
    (colour !== MUTED ? ' style="color:' + escapeHtml(colour) + '"' : '') + '>' + escapeHtml(name) +
    '</span> <span class="dm-float-msg-time">' + time + '</span></div>';
  const reactions = callHook('reactionsRowHtml', msg, code) || '';
  const bubble = '<div class="dm-float-msg' + (own ? ' dm-float-msg-own' : '') + '">' + meta +
    '<div class="dm-float-msg-content">' + (isGrouped ? '<span class="dm-float-grouped-time">' + time + '</span>' : '') +
    renderMessageContent(shown) + (msg.edited_at ? ' <span class="dm-edited-tag">(edited)</span>' : '') + '</div>' +
    reactions + '</div>';
  const col = '<div class="dm-float-av-col">' + avatar + '</div>';
  el.innerHTML = own ? bubble + col : col + bubble;
  el.querySelector('.dm-float-msg-content').dataset.rawContent = shown;
  el.dataset.rawContent = shown;
  el.addEventListener('contextmenu', (ev) => {
    if (callHook('openDmMessageMenu', ev, msg, code, el) !== undefined) ev.preventDefault();
  });
  return el;
}
