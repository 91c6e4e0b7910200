// Live message events: where a new, edited or deleted message goes. Room and DM windows are
// reached only through the state their own modules fill; without a window nothing happens.
import { S } from '../state.js';
import { callHook, redraw } from '../hooks.js';
import { renderMessageContent } from './text.js';
import { isOwnMessage, isEnvelope, linkPreviewHtml } from './elements.js';

function roomState(code) {
  return S.roomModalStates && S.roomModalStates[code];
}

function dmState(code) {
  return S.dmModalStates && S.dmModalStates[code];
}

function pageHidden() {
  return typeof document !== 'undefined' && document.hidden;
}

function escapeRegExp(s) {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// "@name" anywhere, ignoring case, followed by a word boundary.
export function mentionsUser(content, username) {
  if (!username || typeof content !== 'string') return false;
  return new RegExp('@' + escapeRegExp(String(username)) + '\\b', 'i').test(content);
}

function isAnnouncement(m) {
  return !!(m.ntt_announcement || m.trivia_announcement || (Array.isArray(m.greeter_segments) && m.greeter_segments.length));
}

function mentionVolume() {
  try {
    const v = parseFloat(localStorage.getItem('lumet_notif_mention_volume'));
    return Number.isFinite(v) ? v : undefined;
  } catch {
    return undefined;
  }
}

export function handleRoomMessage(message, channel, code) {
  const st = roomState(code);
  const visible = !!(st && st.visible);
  const active = visible && !st.minimized && !pageHidden();
  if (visible) {
    if (message.ntt_announcement) {
      callHook('nttAnnouncement', message.content, message.ntt_type || 'win', message.ntt_winner_id, message.ntt_score_colors, code);
    } else if (message.trivia_announcement) {
      callHook('triviaAnnouncement', message.content, message.trivia_type || 'question', message.trivia_winner_id,
        message.trivia_score_colors, code);
    } else if (Array.isArray(message.greeter_segments) && message.greeter_segments.length) {
      callHook('appendGreeterAnnouncement', message, code);
    } else {
      callHook('appendRoomMessage', message, code);
    }
  }
  const own = isOwnMessage(message);
  const mentioned = !own && !isAnnouncement(message) && !!S.user && mentionsUser(message.content, S.user.username);
  if (mentioned) callHook('playNotifySound', 'mention', mentionVolume());
  if (!message.system && !isAnnouncement(message)) callHook('roomMessageArrived', message, code, { own, mentioned, visible });
  if (active) {
    if (message.id !== undefined) callHook('markRoomRead', code, message.id);
    return;
  }
  if (visible && st.minimized) {
    st.unreadCount = (st.unreadCount || 0) + 1;
    const dot = typeof document !== 'undefined' && document.getElementById('room-float-unread-dot-' + code);
    if (dot) {
      dot.textContent = String(st.unreadCount);
      dot.style.display = '';
    }
  }
  if (!own && !message.system && channel) {
    channel.unreadCount = (Number(channel.unreadCount) || 0) + 1;
    redraw('roomList');
  }
}

function findChannel(code) {
  return Array.isArray(S.channels) ? S.channels.find((c) => c && c.code === code) : null;
}

function onNewMessage(payload) {
  if (!payload || !payload.channelCode || !payload.message || typeof payload.message !== 'object') return;
  const code = payload.channelCode;
  const message = payload.message;
  if (message.mic_gift) callHook('playMicGiftEffect', message.mic_gift, code, message);
  const ch = findChannel(code);
  let isDm = false;
  let partner = null;
  if (ch) {
    isDm = !!ch.is_dm;
    partner = ch.dm_target || null;
  } else if (roomState(code) || (S.roomModals && S.roomModals[code])) {
    isDm = false;
  } else if (S.knownDmCodes && S.knownDmCodes.has(code)) {
    isDm = true;
    partner = message.dm_target ||
      (!isOwnMessage(message) ? { id: message.user_id, username: message.username, avatar: message.avatar } : null);
  } else {
    return;
  }
  if (!isDm) {
    handleRoomMessage(message, ch, code);
    return;
  }
  const own = isOwnMessage(message);
  if (message.system && message.gift_event) {
    if (own) {
      if (dmState(code) && dmState(code).visible) callHook('dmAppendMessage', message, code);
    } else {
      callHook('dmIncomingMessage', message, code, partner);
    }
    return;
  }
  if (message.system) return;
  if (own) {
    callHook('dmConfirmEcho', message, code);
    return;
  }
  // The DM feature decrypts (fetching the partner key first) before it shows the message.
  callHook('dmIncomingMessage', message, code, partner);
}

function onWhisper(payload) {
  const data = payload && payload.message ? payload : { channelCode: payload && (payload.channelCode || payload.code), message: payload };
  if (!data.channelCode || !data.message) return;
  const ch = findChannel(data.channelCode);
  if (ch && ch.is_dm) return;
  if (!ch && !roomState(data.channelCode)) return;
  handleRoomMessage(data.message, ch, data.channelCode);
}

function messageElementIn(root, selector, id) {
  if (!root) return null;
  const key = String(id).replace(/["\\]/g, '');
  return root.querySelector(selector.split(',').map((sel) => sel.trim() + '[data-msg-id="' + key + '"]').join(', '));
}

function dmWindow(code) {
  const st = dmState(code);
  if (!st || !st.visible) return null;
  return (S.dmModals && S.dmModals[code]) || (typeof document !== 'undefined' && document.getElementById('dm-float-modal-' + code)) || null;
}

function visibleRoomWindow(code) {
  const st = roomState(code);
  return st && st.visible ? S.roomModals && S.roomModals[code] : null;
}

async function onEdited(payload) {
  if (!payload || !payload.channelCode || payload.messageId === undefined || payload.messageId === null) return;
  const code = payload.channelCode;
  const content = typeof payload.content === 'string' ? payload.content : '';
  const dmRoot = dmWindow(code);
  if (dmRoot) {
    const wrap = messageElementIn(dmRoot, '.dm-float-msg-wrap', payload.messageId);
    if (!wrap || wrap.classList.contains('dm-editing')) return;
    let shown = content;
    if (isEnvelope(content)) {
      const out = await Promise.resolve(callHook('decryptDmContent', content, code));
      shown = typeof out === 'string' ? out : '[Encrypted — unable to decrypt]';
    }
    const box = wrap.querySelector('.dm-float-msg-content');
    if (!box) return;
    const grouped = box.querySelector('.dm-float-grouped-time');
    box.innerHTML = (grouped ? grouped.outerHTML : '') + renderMessageContent(shown) + ' <span class="dm-edited-tag">(edited)</span>';
    box.dataset.rawContent = shown;
    wrap.dataset.rawContent = shown;
    return;
  }
  const room = visibleRoomWindow(code);
  if (!room) return;
  const el = messageElementIn(room, '.message', payload.messageId);
  if (!el || el.classList.contains('room-editing')) return;
  const box = el.querySelector('.message-content');
  if (!box) return;
  box.innerHTML = renderMessageContent(content) + ' <span class="edited-tag" title="Edited">(edited)</span>';
  el.dataset.rawContent = content;
}

function onDeleted(payload) {
  if (!payload || !payload.channelCode || payload.messageId === undefined || payload.messageId === null) return;
  const dmRoot = dmWindow(payload.channelCode);
  if (dmRoot) {
    const el = messageElementIn(dmRoot, '.dm-float-msg-wrap', payload.messageId);
    if (el) el.remove();
    return;
  }
  const room = visibleRoomWindow(payload.channelCode);
  const el = messageElementIn(room, '.message, .system-message', payload.messageId);
  if (el) el.remove();
}

function onLinkPreview(payload) {
  if (!payload || payload.messageId === undefined || !payload.preview || typeof document === 'undefined') return;
  const html = linkPreviewHtml(payload.preview);
  if (!html) return;
  const key = String(payload.messageId).replace(/["\\]/g, '');
  for (const msg of document.querySelectorAll('[data-msg-id="' + key + '"]')) {
    const box = msg.querySelector('.message-content, .dm-float-msg-content');
    if (!box) continue;
    const next = box.nextElementSibling;
    if (next && next.classList.contains('link-preview-card')) continue;
    box.insertAdjacentHTML('afterend', html);
  }
}

export function installMessageEvents(core) {
  core.events({
    'new-message': onNewMessage,
    'whisper-message': onWhisper,
    'message-edited': (p) => {
      onEdited(p).catch(() => {});
    },
    'message-deleted': onDeleted,
    'link-preview-ready': onLinkPreview,
  });
  // A preview picture that fails marks its card; error events do not bubble, so listen early.
  document.addEventListener('error', (ev) => {
    const t = ev.target;
    if (t && t.tagName === 'IMG' && t.closest) {
      const card = t.closest('.link-preview-card');
      if (card) card.classList.add('link-preview-no-image');
    }
  }, true);
  document.addEventListener('click', (ev) => {
    const t = ev.target && ev.target.closest ? ev.target.closest('.e2e-decrypt-fail') : null;
    if (t) callHook('e2eRepair', t);
  });
}
