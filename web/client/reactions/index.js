// Reactions row and tooltip, the quick-reaction bar, the room, DM and whisper message menus,
// copying a message's text and the whisper events.
import { S } from '../state.js';
import { escapeHtml, getMaxFloatModalZ, injectStyle } from '../helpers.js';
import { callHook, hasHook } from '../hooks.js';
import { showToast } from '../notifications.js';
import { showDialog } from '../dialogs.js';
import { findCustomEmoji, customEmojiHtml, withNickname, taggedTextToHtml, startReply, editRoomMessage, editDmMessage,
} from '../messages/index.js';
import { memberNameColor } from '../rooms/index.js';
import { QUICK_REACTIONS, reactionGroups, reactorsList, reactionLabel, messagePlainText } from './rules.js';

function emit(event, payload) {
  if (S.socket && typeof S.socket.emit === 'function') S.socket.emit(event, payload);
}

function viewerId() {
  return S.user ? S.user.id : null;
}

function emojiHtml(emoji) {
  if (/^[:=]/.test(emoji)) {
    const e = findCustomEmoji(emoji);
    const pic = e && customEmojiHtml(e);
    if (pic) return pic.replace(/class="custom-emoji size-[a-z]+"/, 'class="custom-emoji reaction-custom-emoji size-m"');
  }
  return escapeHtml(emoji);
}

// The badges of one message; "" without reactions. Takes the message record (or its id and list).
export function reactionsRowHtml(messageOrId, reactionsOrCode, maybeCode) {
  const isRecord = messageOrId && typeof messageOrId === 'object';
  const reactions = isRecord ? messageOrId.reactions : reactionsOrCode;
  const code = isRecord ? reactionsOrCode : maybeCode;
  const inRoom = !!(code && S.roomOnlineUsers && S.roomOnlineUsers[code]);
  const groups = reactionGroups(reactions, viewerId(), (r) => withNickname(r.user_id, r.username),
    (r) => (inRoom ? memberNameColor(code, r.user_id) : ''));
  if (!groups.length) return '';
  installTooltip();
  return '<div class="reactions-row">' + groups.map((g) => '<button type="button" class="reaction-badge' + (g.own ? ' own' : '') +
    '" data-emoji="' + escapeHtml(g.emoji) + '" data-reaction-emoji="' + escapeHtml(g.emoji) +
    '" data-reactors="' + escapeHtml(JSON.stringify(reactorsList(g.people))) + '" aria-label="' +
    escapeHtml(reactionLabel(g.people, g.emoji)) + '">' + emojiHtml(g.emoji) + ' ' + g.people.length + '</button>').join('') + '</div>';
}

// ---- Tooltip ----

let tip = null;

function hideTip() {
  if (tip) tip.style.display = 'none';
}

function showTip(badge) {
  let people;
  try {
    people = JSON.parse(badge.dataset.reactors || '[]');
  } catch {
    return;
  }
  if (!Array.isArray(people) || !people.length) return;
  tip.innerHTML = people.map(([name, colour]) => (colour
    ? '<span class="reaction-tip-name" style="color:' + escapeHtml(colour) + '">' + escapeHtml(name) + '</span>'
    : escapeHtml(name))).join(', ');
  tip.style.display = 'block';
  const b = badge.getBoundingClientRect();
  const t = tip.getBoundingClientRect();
  const vw = document.documentElement.clientWidth;
  const vh = document.documentElement.clientHeight;
  const left = Math.max(8, Math.min(b.left + b.width / 2 - t.width / 2, vw - 8 - t.width));
  let top = b.top - 9 - t.height;
  let below = false;
  if (top < 8) {
    top = b.bottom + 9;
    below = true;
    if (top + t.height > vh - 8) {
      top = Math.max(8, b.top - 9 - t.height);
      below = false;
    }
  }
  tip.style.left = left + 'px';
  tip.style.top = top + 'px';
  tip.dataset.below = below ? '1' : '0';
  const arrow = Math.max(12, Math.min(b.left + b.width / 2 - left, t.width - 12));
  tip.style.setProperty('--tip-arrow', arrow + 'px');
}

function installTooltip() {
  if (tip || typeof document === 'undefined' || !document.body) return;
  tip = document.createElement('div');
  tip.className = 'reaction-tip-pop';
  tip.setAttribute('aria-hidden', 'true');
  tip.style.display = 'none';
  document.body.appendChild(tip);
  document.addEventListener('mouseover', (e) => {
    const badge = e.target.closest && e.target.closest('.reaction-badge');
    if (badge) showTip(badge);
    else hideTip();
  });
  document.addEventListener('scroll', hideTip, true);
  window.addEventListener('resize', hideTip);
  document.addEventListener('click', (e) => {
    if (e.target.closest && e.target.closest('.reaction-badge')) hideTip();
  });
}

// ---- Quick reactions ----

function removeQuickBar() {
  for (const el of document.querySelectorAll('.room-quick-react-popup')) el.remove();
}

export function openQuickReactions(anchor, code, messageId) {
  removeQuickBar();
  const bar = document.createElement('div');
  bar.className = 'room-quick-react-popup';
  bar.style.zIndex = String(getMaxFloatModalZ() + 50);
  bar.innerHTML = QUICK_REACTIONS.map((e) => '<button type="button" class="quick-react-btn" data-emoji="' + e + '">' + e + '</button>').join('');
  const r = anchor && anchor.getBoundingClientRect ? anchor.getBoundingClientRect() : { left: 8, top: 52 };
  bar.style.left = Math.max(8, Math.min(r.left, window.innerWidth - 260)) + 'px';
  bar.style.top = Math.max(8, r.top - 44) + 'px';
  document.body.appendChild(bar);
  const outside = (e) => {
    if (!bar.contains(e.target)) close();
  };
  const close = () => {
    bar.remove();
    document.removeEventListener('click', outside, true);
  };
  bar.addEventListener('click', (e) => {
    const b = e.target.closest('.quick-react-btn');
    if (!b) return;
    emit('toggle-reaction', { code, messageId, emoji: b.dataset.emoji });
    close();
  });
  setTimeout(() => {
    if (bar.isConnected) document.addEventListener('click', outside, true);
  }, 10);
  return bar;
}

// ---- Menus ----

const openMenus = {};

function closeMenu(id) {
  const m = openMenus[id];
  if (m) m.close();
}

export function closeRoomMessageMenu() {
  closeMenu('room-msg-ctx');
}

export function closeDmMessageMenu() {
  closeMenu('dm-msg-ctx');
}

// entries: [{label, icon, action, danger, divider}]
function openMenu(id, x, y, entries, zIndex, maxHeight) {
  closeMenu('room-msg-ctx');
  closeMenu('dm-msg-ctx');
  const menu = document.createElement('div');
  menu.id = id;
  menu.className = 'dm-msg-ctx-menu';
  menu.setAttribute('role', 'menu');
  menu.style.zIndex = String(zIndex);
  menu.innerHTML = entries.map((e, i) => (e.divider ? '<div class="dm-ctx-divider"></div>' : '') +
    '<button type="button" class="dm-ctx-item' + (e.danger ? ' dm-ctx-danger' : '') + '" data-index="' + i + '" role="menuitem">' +
    '<span class="dm-ctx-icon">' + e.icon + '</span><span class="dm-ctx-label">' + escapeHtml(e.label) + '</span></button>').join('');
  if (maxHeight) {
    menu.style.maxHeight = maxHeight + 'px';
    menu.style.overflowY = 'auto';
  }
  document.body.appendChild(menu);
  const w = menu.offsetWidth;
  const h = menu.offsetHeight;
  menu.style.left = Math.max(8, Math.min(x, window.innerWidth - w - 8)) + 'px';
  menu.style.top = Math.max(8, Math.min(y, window.innerHeight - h - 8)) + 'px';
  const outside = (e) => {
    if (!menu.contains(e.target)) close();
  };
  // Escape is the menu's alone: the DM window would otherwise close with it.
  const onKey = (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    close();
  };
  let timer = null;
  const close = () => {
    clearTimeout(timer);
    menu.remove();
    document.removeEventListener('mousedown', outside, true);
    document.removeEventListener('keydown', onKey, true);
    if (openMenus[id] && openMenus[id].menu === menu) delete openMenus[id];
  };
  openMenus[id] = { menu, close };
  // The opening press must not count as a press outside; no key opens the menu, so keys count at once.
  document.addEventListener('keydown', onKey, true);
  timer = setTimeout(() => document.addEventListener('mousedown', outside, true), 10);
  menu.addEventListener('click', (e) => {
    const b = e.target.closest('.dm-ctx-item');
    if (!b) return;
    const entry = entries[Number(b.dataset.index)];
    const rect = b.getBoundingClientRect();
    close();
    entry.action(rect);
  });
  return menu;
}

function isAdmin() {
  return !!(S.user && (S.user.isAdmin || S.user.role === 'admin'));
}

function modLevel() {
  return Number(S.user && S.user.effectiveLevel) || 0;
}

function isOwnId(userId) {
  return S.user && userId !== undefined && userId !== null && String(userId) === String(S.user.id);
}

function numericId(id) {
  const n = Number(id);
  return Number.isFinite(n) && String(n) === String(id) ? n : id;
}

async function confirmDelete(title, text) {
  return (await showDialog({ title, text, okLabel: 'Delete', danger: true })) === true;
}

function roomMessageElement(code, id) {
  const root = (S.roomModals && S.roomModals[code]) || document;
  return root.querySelector('.message[data-msg-id="' + CSS.escape(String(id)) + '"]');
}

export function openRoomMessageMenu(x, y, message, code, element) {
  if (!message || message.id === undefined || message.id === null || message.id === '') return null;
  const el = element || roomMessageElement(code, message.id);
  const raw = el ? el.dataset.rawContent || '' : '';
  const id = numericId(message.id);
  const own = isOwnId(message.user_id);
  const entries = [{ label: 'React', icon: '😊', action: (rect) => openQuickReactions({ getBoundingClientRect: () => rect }, code, id) }];
  entries.push({
    label: 'Quote', icon: '❝',
    action: () => {
      const author = el && el.querySelector('.message-author');
      const content = el && el.querySelector('.message-content');
      startReply(code, id, (author && author.textContent) || message.username || 'User', content ? content.textContent : '');
    },
  });
  if (raw && !raw.startsWith('[Encrypted')) entries.push({ label: 'Copy text', icon: '📋', divider: true, action: () => copyMessageText(raw) });
  if (own) entries.push({ label: 'Edit', icon: '✏️', divider: true, action: () => editRoomMessage(code, id) });
  if (own || isAdmin() || modLevel() >= 50) {
    entries.push({
      label: 'Delete', icon: '🗑️', danger: true, divider: true,
      action: async () => {
        if (await confirmDelete('Delete Message', 'Delete this message?')) emit('delete-message', { code, messageId: id });
      },
    });
  }
  return openMenu('room-msg-ctx', x, y, entries, getMaxFloatModalZ() + 100);
}

function dmUnreadMarks() {
  try {
    const v = JSON.parse(localStorage.getItem('lumet_dm_unread') || '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

function saveDmUnreadMarks(marks) {
  try {
    localStorage.setItem('lumet_dm_unread', JSON.stringify(marks));
  } catch { /* storage refused */ }
}

// The DM window's own module moves its marker when it is loaded; otherwise it is done here.
function markDmUnreadFrom(code, id, el) {
  if (hasHook('dmMarkUnreadFrom')) return callHook('dmMarkUnreadFrom', code, id, el);
  const marks = dmUnreadMarks();
  marks[code] = id;
  saveDmUnreadMarks(marks);
  const root = el && el.parentElement;
  if (root) {
    for (const m of root.querySelectorAll('.dm-float-unread-marker')) m.remove();
    const marker = document.createElement('div');
    marker.className = 'dm-float-unread-marker';
    marker.innerHTML = '<span class="dm-float-unread-marker-label">New Messages</span>';
    root.insertBefore(marker, el);
  }
  showToast('Marked as unread', 'info');
  return undefined;
}

function clearDmUnreadMark(code, el) {
  if (hasHook('dmClearUnreadMark')) return callHook('dmClearUnreadMark', code);
  const marks = dmUnreadMarks();
  delete marks[code];
  saveDmUnreadMarks(marks);
  const root = el && el.parentElement;
  if (root) for (const m of root.querySelectorAll('.dm-float-unread-marker')) m.remove();
  return undefined;
}

export function openDmMessageMenu(x, y, message, rawContent, code, element) {
  const el = element;
  const rawId = el ? el.dataset.msgId : message && message.id;
  if (rawId === undefined || rawId === null || rawId === '') return null;
  const id = numericId(rawId);
  const own = isOwnId(message && message.user_id);
  const raw = typeof rawContent === 'string' ? rawContent : '';
  const entries = [{ label: 'React', icon: '😊', action: (rect) => openQuickReactions({ getBoundingClientRect: () => rect }, code, id) }];
  entries.push({ label: 'Mark as unread from here', icon: '🔵', action: () => markDmUnreadFrom(code, id, el) });
  if (String(hasHook('dmUnreadMarkId') ? callHook('dmUnreadMarkId', code) : dmUnreadMarks()[code]) === String(rawId)) entries.push({ label: 'Clear unread mark', icon: '⚪', action: () => clearDmUnreadMark(code, el) });
  if (raw && !raw.startsWith('[Encrypted')) entries.push({ label: 'Copy text', icon: '📋', divider: true, action: () => copyMessageText(raw) });
  if (own) entries.push({ label: 'Edit', icon: '✏️', divider: true, action: () => editDmMessage(id, code, el) });
  if (own || isAdmin()) {
    entries.push({
      label: 'Delete', icon: '🗑️', danger: true,
      action: async () => {
        if (await confirmDelete('Delete Message', 'Delete this message?')) emit('delete-message', { messageId: id, code });
      },
    });
  }
  return openMenu('dm-msg-ctx', x, y, entries, getMaxFloatModalZ() + 100, window.innerHeight - 16);
}

export function openWhisperMessageMenu(x, y, code, element) {
  if (!element || !element.dataset.msgId) return null;
  const raw = element.dataset.rawContent || '';
  const own = element.classList.contains('whisper-outgoing') || isOwnId(element.dataset.userId);
  const entries = [];
  if (raw) entries.push({ label: 'Copy text', icon: '📋', action: () => copyMessageText(raw) });
  entries.push({
    label: 'Delete whisper', icon: '🗑️', danger: true, divider: !!raw,
    action: async () => {
      const content = element.querySelector('.message-content');
      const partnerName = own ? element.dataset.whisperToName || '' : element.dataset.whisperFromName ||
        ((element.querySelector('.message-author') || {}).textContent || '');
      let yes;
      if (typeof window.showWhisperDeleteModal === 'function') {
        yes = await window.showWhisperDeleteModal({ isOwn: own, preview: raw || (content ? content.textContent : ''), partnerName });
      } else {
        yes = await confirmDelete('Delete Whisper', 'Delete this whisper?');
      }
      if (!yes) return;
      if (own) emit('delete-whisper', { code, messageId: numericId(element.dataset.msgId), targetUserId: Number(element.dataset.whisperTo) });
      element.remove();
    },
  });
  return openMenu('room-msg-ctx', x, y, entries, getMaxFloatModalZ() + 100);
}

// ---- Copying ----

export async function copyMessageText(rawContent) {
  const plain = messagePlainText(rawContent);
  if (!plain) return false;
  const html = taggedTextToHtml(String(rawContent).replace(/^[\s\n]+|[\s\n]+$/g, ''));
  let done = false;
  try {
    if (navigator.clipboard && typeof ClipboardItem !== 'undefined' && navigator.clipboard.write) {
      await navigator.clipboard.write([new ClipboardItem({
        'text/plain': new Blob([plain], { type: 'text/plain' }), 'text/html': new Blob([html], { type: 'text/html' }),
      })]);
      done = true;
    }
  } catch { /* fall back to plain text */ }
  if (!done) {
    try {
      await navigator.clipboard.writeText(plain);
      done = true;
    } catch { /* fall back to the copy command */ }
  }
  if (!done) {
    const ta = document.createElement('textarea');
    ta.value = plain;
    ta.style.cssText = 'position:fixed;left:-9999px;top:0;opacity:0';
    document.body.appendChild(ta);
    ta.select();
    try {
      document.execCommand('copy');
    } catch { /* nothing more to try */ }
    ta.remove();
  }
  showToast('Copied!', 'success');
  return true;
}

// ---- Live events ----

function replaceRow(container, html) {
  if (!container) return;
  const old = container.querySelector(':scope > .reactions-row');
  if (old) old.remove();
  if (html) container.insertAdjacentHTML('beforeend', html);
}

const events = {
  'reactions-updated': (p) => {
    if (!p || !p.channelCode) return;
    const code = p.channelCode;
    const st = S.roomModalStates && S.roomModalStates[code];
    if (st && st.visible) {
      const el = roomMessageElement(code, p.messageId);
      if (el && !el.classList.contains('whisper-message')) replaceRow(el.querySelector('.message-body') || el, reactionsRowHtml(p.messageId, p.reactions, code));
      return;
    }
    const dm = (S.dmModals && S.dmModals[code]) || document.getElementById('dm-float-modal-' + code);
    if (dm) {
      const el = dm.querySelector('.dm-float-msg-wrap[data-msg-id="' + CSS.escape(String(p.messageId)) + '"]');
      if (el) replaceRow(el.querySelector('.dm-float-msg'), reactionsRowHtml(p.messageId, p.reactions, code));
    }
  },
  'whisper-deleted': (p) => {
    if (!p || !p.channelCode) return;
    const root = (S.roomModals && S.roomModals[p.channelCode]) || document.getElementById('room-float-messages-' + p.channelCode);
    if (!root) return;
    for (const el of root.querySelectorAll('.whisper-message[data-msg-id="' + CSS.escape(String(p.messageId)) + '"]')) el.remove();
  },
};

// A badge in a DM list toggles the viewer's reaction (room lists wire their own clicks).
function onDmBadgeClick(e) {
  const badge = e.target.closest && e.target.closest('.dm-float-msg-wrap .reaction-badge');
  if (!badge) return;
  const wrap = badge.closest('.dm-float-msg-wrap');
  const modal = badge.closest('[id^="dm-float-modal-"]');
  if (!wrap || !modal) return;
  emit('toggle-reaction', { code: modal.id.slice('dm-float-modal-'.length), messageId: numericId(wrap.dataset.msgId), emoji: badge.dataset.emoji });
}

const STYLE = `
.reactions-row{display:flex;flex-wrap:wrap;gap:4px;margin-top:3px}
.reaction-badge{display:inline-flex;align-items:center;gap:2px;border:1px solid var(--border,#444);background:rgba(127,127,127,.12);
  color:inherit;border-radius:10px;padding:0 6px;font-size:12px;cursor:pointer;line-height:20px}
.reaction-badge.own{border-color:var(--accent,#3498db);background:rgba(52,152,219,.18)}
.reaction-custom-emoji{width:18px;height:18px;vertical-align:middle}
.reaction-tip-pop{position:fixed;z-index:2147483000;max-width:260px;background:#111;color:#eee;font-size:12px;padding:4px 8px;
  border-radius:6px;pointer-events:none;box-shadow:0 4px 14px rgba(0,0,0,.4)}
.room-quick-react-popup{position:fixed;display:flex;gap:2px;padding:4px;background:var(--card,#1e1f24);border:1px solid var(--border,#333);
  border-radius:18px;box-shadow:0 6px 20px rgba(0,0,0,.35)}
.quick-react-btn{background:none;border:0;font-size:20px;cursor:pointer;border-radius:50%;padding:2px 4px}
.quick-react-btn:hover{background:rgba(127,127,127,.25)}
.dm-msg-ctx-menu{position:fixed;min-width:180px;background:var(--card,#1e1f24);color:var(--text,#e8e8ea);border:1px solid var(--border,#333);
  border-radius:8px;padding:4px 0;box-shadow:0 8px 28px rgba(0,0,0,.4)}
.dm-ctx-item{display:flex;gap:8px;align-items:center;width:100%;background:none;border:0;color:inherit;padding:6px 12px;cursor:pointer;text-align:left;font-size:13px}
.dm-ctx-item:hover{background:rgba(127,127,127,.2)}
.dm-ctx-danger{color:var(--danger,#e74c3c)}
.dm-ctx-divider{height:1px;background:var(--border,#333);margin:4px 0}
`;

function roomMenuHook(e, message, code) {
  const list = document.getElementById('room-float-messages-' + code);
  const el = e && e.target && e.target.closest ? e.target.closest('.message') : null;
  return openRoomMessageMenu(e.clientX, e.clientY, message, code, el || (list && roomMessageElement(code, message.id)));
}

function whisperMenuHook(e, message, code) {
  const el = e && e.target && e.target.closest ? e.target.closest('.message') : null;
  return openWhisperMessageMenu(e.clientX, e.clientY, code, el);
}

function dmMenuHook(ev, message, code, el) {
  const raw = el ? el.dataset.rawContent : message && message.content;
  const menu = openDmMessageMenu(ev.clientX, ev.clientY, message, raw, code, el);
  return menu ? true : undefined;
}

const hooks = {
  reactionsRowHtml: (message, code) => reactionsRowHtml(message, code),
  showMessageMenu: roomMenuHook,
  showWhisperMenu: whisperMenuHook,
  openDmMessageMenu: dmMenuHook,
  openQuickReactions, copyMessageText, closeRoomMessageMenu, closeDmMessageMenu,
};

export function install(core) {
  core.hooks(hooks);
  core.events(events);
  document.addEventListener('click', onDmBadgeClick);
  if (document.head) injectStyle('zc-reactions-css', STYLE);
  else document.addEventListener('DOMContentLoaded', () => injectStyle('zc-reactions-css', STYLE));
}
