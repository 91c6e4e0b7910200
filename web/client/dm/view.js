// The DM element of one conversation: building and wiring it, the header, the message list
// (history pages, live messages, the "New Messages" marker, "Seen"), presence and the
// friend button and friends-only lock.
import { S, localGet, localSet } from '../state.js';
import { escapeHtml, nameColorOf, safeMediaUrl } from '../helpers.js';
import { callHook, hasHook } from '../hooks.js';
import { currentHostWindow } from '../host.js';
import { showToast } from '../notifications.js';
import { createDmMessageElement, withNickname, mountComposer, copyMessageSelection } from '../messages/index.js';
import { dmElementFor, emptyStateHtml, addDmStyles } from './template.js';
import * as R from './rules.js';

const MUTED = nameColorOf({});
const UNREAD_KEY = 'lumet_dm_unread';
const wired = new Set();
let actions = {};

// The window actions (close, delete, buzz, gift, read marks) live in index.js; it hands them over.
export function setViewActions(a) {
  actions = a;
}

export function getDmModalState(code) {
  if (!S.dmModalStates[code]) S.dmModalStates[code] = {};
  const st = S.dmModalStates[code];
  const defaults = {
    visible: false, minimized: false, channelCode: code, unreadCount: 0, readTimers: {}, pendingFile: null,
    oldestMsgId: null, noMoreHistory: false, loadingHistory: false, pendingLoadBefore: false, pendingAutoShow: null,
    dmTarget: null, otherReadUpTo: 0,
  };
  for (const [k, v] of Object.entries(defaults)) if (!(k in st)) st[k] = v;
  return st;
}

export const dmModals = () => S.dmModals || (S.dmModals = {});
export const graceMap = () => S.dmFriendsGrace || (S.dmFriendsGrace = {});

export function isDmPopout() {
  return !!(S.isPopout && S.windowParams && S.windowParams.popout === 'dm');
}

export function findChannel(code) {
  return (S.channels || []).find((c) => c && c.code === code) || null;
}

const $ = (root, id) => (root ? root.querySelector('#' + CSS.escape(id)) : null);
export const part = (code, name) => $(dmModals()[code], 'dm-float-' + name + '-' + code);

export function connected() {
  return !!(S.socket && S.socket.connected);
}

// Active: the DM is shown in this window, which has the focus and is not hidden.
export function isActive(code) {
  const st = S.dmModalStates[code];
  if (!st || !st.visible || st.minimized) return false;
  if (typeof document === 'undefined' || document.hidden || !document.hasFocus()) return false;
  return !isDmPopout() || S.windowParams.code === code;
}

// ---- stored "New Messages" marks ----------------------------------------------------

export function unreadMarks() {
  return R.parseUnreadMarks(localGet(UNREAD_KEY));
}

export function setUnreadMark(code, id) {
  const marks = unreadMarks();
  if (id === null || id === undefined) delete marks[code];
  else marks[code] = id;
  localSet(UNREAD_KEY, JSON.stringify(marks));
}

// ---- the element --------------------------------------------------------------------

function topDmZ() {
  let max = 9000009;
  for (const el of document.querySelectorAll('.dm-float-modal')) {
    const z = parseInt(el.style.zIndex, 10);
    if (Number.isFinite(z) && z > max) max = z;
  }
  return max;
}

export function ensureDmElement(code) {
  let el = dmModals()[code];
  if (el && el.isConnected) return el;
  addDmStyles();
  el = dmElementFor(code);
  if (isDmPopout()) el.classList.add('standalone');
  document.body.appendChild(el);
  dmModals()[code] = el;
  return el;
}

function setPendingFile(code, file) {
  if (!file) return;
  if (S.serverSettings && S.serverSettings.dm_attachments_enabled === 'false') {
    showToast('Attachments are disabled in DMs', 'warning');
    return;
  }
  getDmModalState(code).pendingFile = file;
  if (hasHook('pendingFileChanged')) {
    callHook('pendingFileChanged', code, 'dm');
    return;
  }
  const bar = part(code, 'file-queue-bar');
  if (bar) {
    bar.textContent = '📎 ' + (file.name || 'file');
    bar.style.display = '';
  }
}

function wire(code, el) {
  if (wired.has(el)) return;
  wired.add(el);
  const on = (name, ev, fn) => {
    const n = part(code, name);
    if (n) n.addEventListener(ev, fn);
  };
  on('close-btn', 'click', () => actions.closeFromHeader(code));
  on('minimize-btn', 'click', () => actions.minimize(code));
  on('delete-btn', 'click', () => actions.confirmDeleteDm(code));
  on('call-btn', 'click', () => {
    const call = S.dmCall || window.DmCall;
    if (call && typeof call.toggle === 'function') call.toggle(code, getDmModalState(code).dmTarget);
  });
  on('buzz-btn', 'click', () => actions.sendBuzz(code));
  on('gift-btn', 'click', (e) => {
    e.stopPropagation();
    actions.toggleGiftMenu(code);
  });
  on('report-btn', 'click', () => {
    const p = getDmModalState(code).dmTarget;
    if (p) callHook('openReportDialog', 'user', { targetUserId: p.id, targetUsername: R.partnerName(p) || p.username, channelCode: code });
  });
  on('addfriend-btn', 'click', () => onFriendButton(code));
  on('emoji-btn', 'click', (e) => {
    e.stopPropagation();
    callHook('toggleEmojiPicker', 'dm', code, part(code, 'emoji-picker'));
  });
  on('attach-btn', 'click', () => {
    if (S.serverSettings && S.serverSettings.dm_attachments_enabled === 'false') {
      showToast('Attachments are disabled in DMs', 'warning');
      return;
    }
    const input = part(code, 'file-input');
    if (input) input.click();
  });
  on('file-input', 'change', (e) => {
    const f = e.target.files && e.target.files[0];
    setPendingFile(code, f);
    e.target.value = '';
  });
  const body = part(code, 'body');
  if (body) {
    const hasFiles = (e) => e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files');
    body.addEventListener('dragover', (e) => {
      if (!hasFiles(e)) return;
      e.preventDefault();
      body.classList.add('drag-over');
    });
    body.addEventListener('dragleave', (e) => {
      if (!body.contains(e.relatedTarget)) body.classList.remove('drag-over');
    });
    body.addEventListener('drop', (e) => {
      body.classList.remove('drag-over');
      if (!hasFiles(e)) return;
      e.preventDefault();
      setPendingFile(code, e.dataTransfer.files[0]);
    });
    mountComposer(body, { kind: 'dm', code });
  }
  document.addEventListener('click', (e) => {
    for (const name of ['emoji-picker', 'emoji-ac']) {
      const n = part(code, name);
      if (n && n.style.display !== 'none' && !n.contains(e.target)) n.style.display = 'none';
    }
  });
  const list = part(code, 'messages');
  document.addEventListener('copy', (e) => copyMessageSelection(e, list));
  list.addEventListener('click', (e) => {
    const img = e.target.closest && e.target.closest('.dm-float-msg-content img:not(.custom-emoji):not(.yahoo-emoji)');
    if (img) {
      callHook('openLightbox', img.getAttribute('src'));
    }
    // Reaction badges are the reactions module's: it sends "toggle-reaction" for DM lists itself.
  });
  list.addEventListener('contextmenu', (e) => {
    const img = e.target.closest && e.target.closest('.dm-float-msg-content img:not(.custom-emoji):not(.yahoo-emoji)');
    if (img && callHook('showImageMenu', e, img.getAttribute('src'), code) !== undefined) e.preventDefault();
  });
  list.addEventListener('scroll', () => {
    if (list.scrollTop < 60) actions.loadOlder(code);
  });
  // Escape from the window or its page: the picker first, then the suggestions, then the
  // window. Whatever else took the key (a message menu, a dialog) marks it handled.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || e.defaultPrevented || !el.isConnected) return;
    if (!(e.target === document.body || el.contains(e.target)) || !getDmModalState(code).visible) return;
    if (document.querySelector('.dm-msg-ctx-menu')) return;
    if (callHook('closeEmojiPicker', 'dm', code) === true) return;
    const ac = part(code, 'emoji-ac');
    if (ac && ac.style.display !== 'none' && ac.childElementCount > 0) {
      ac.style.display = 'none';
      return;
    }
    actions.closeFromHeader(code);
  });
}

// ---- header -------------------------------------------------------------------------

export function renderDmHeaderAvatar(channel, code) {
  const box = part(code, 'avatar');
  if (!box) return;
  const dot = part(code, 'online-dot');
  const p = getDmModalState(code).dmTarget;
  box.textContent = '';
  box.style.background = '';
  if (!p) {
    box.textContent = '💬';
  } else {
    const src = safeMediaUrl(p.avatar);
    if (src) {
      const img = document.createElement('img');
      img.className = 'dm-float-avatar-img';
      img.alt = '';
      img.src = src;
      box.appendChild(img);
    } else {
      const name = R.partnerName(p) || '?';
      box.textContent = name.charAt(0).toUpperCase();
      box.style.background = nameColorOf(p);
    }
  }
  if (dot) box.appendChild(dot);
}

function renderHeader(channel, code) {
  const p = getDmModalState(code).dmTarget;
  const nameEl = part(code, 'name');
  const header = part(code, 'header');
  const name = p ? withNickname(p.id, R.partnerName(p)) || 'Direct Message' : 'Direct Message';
  if (nameEl) {
    nameEl.textContent = name;
    nameEl.style.color = '';
  }
  if (header) {
    header.style.background = '';
    header.style.borderBottom = '';
  }
  const colour = p ? nameColorOf(p) : MUTED;
  if (colour !== MUTED) {
    if (nameEl) nameEl.style.color = colour;
    const tint = R.headerTint(colour);
    if (tint && header) Object.assign(header.style, tint);
  }
  renderDmHeaderAvatar(channel, code);
}

// The pop-out's title: the partner's name as this user sees it.
export function refreshDmTitle(code) {
  if (!isDmPopout() || S.windowParams.code !== code) return;
  const p = getDmModalState(code).dmTarget || (findChannel(code) || {}).dm_target;
  const title = (p && withNickname(p.id, R.partnerName(p))) || 'Direct Message';
  if (document.title === title) return;
  document.title = title;
  const w = hostWindow();
  try {
    if (w && typeof w.setTitle === 'function') Promise.resolve(w.setTitle(title)).catch(() => {});
  } catch {
    /* the title is cosmetic */
  }
}

// Everything of an open DM that shows the partner's name or picture, after a profile or
// nickname change.
export function refreshDmHeader(code) {
  if (!dmModals()[code]) return;
  renderHeader(findChannel(code), code);
  refreshDmTitle(code);
  applyLock(code);
  refreshDmPresence();
}

// ---- friends ------------------------------------------------------------------------

function friendshipOf(id) {
  return callHook('friendshipState', id) || 'none';
}

function setFriendButton(code, state) {
  const btn = part(code, 'addfriend-btn');
  if (!btn) return;
  const p = getDmModalState(code).dmTarget;
  const self = !p || (S.user && Number(S.user.id) === Number(p.id));
  const look = R.friendButton(state);
  if (self || look.hidden) {
    btn.style.display = 'none';
    return;
  }
  btn.style.display = '';
  btn.classList.remove('state-add', 'state-pending', 'state-accept');
  btn.classList.add(look.cls);
  btn.title = look.title;
  btn.textContent = look.icon;
}

function onFriendButton(code) {
  const p = getDmModalState(code).dmTarget;
  const btn = part(code, 'addfriend-btn');
  if (!p || !btn || !connected()) return;
  if (btn.classList.contains('state-accept')) {
    S.socket.emit('friend-request-action', { requesterId: p.id, action: 'accept' });
    btn.style.display = 'none';
  } else if (btn.classList.contains('state-pending')) {
    S.socket.emit('cancel-friend-request', { targetUserId: p.id });
    setFriendButton(code, 'none');
  } else {
    S.socket.emit('send-friend-request', { targetUserId: p.id });
    setFriendButton(code, 'pending_sent');
  }
}

export function refreshDmFriendButtons() {
  for (const code of Object.keys(dmModals())) {
    const p = getDmModalState(code).dmTarget;
    setFriendButton(code, p ? friendshipOf(p.id) : 'none');
  }
  refreshDmFriendLocks();
}

export function dmLocked(code) {
  const el = dmModals()[code];
  return !!(el && el.dataset.dmFoLocked === '1');
}

function applyLock(code) {
  const el = dmModals()[code];
  if (!el) return;
  const p = getDmModalState(code).dmTarget;
  if (p && typeof p.friendsOnlyGrace === 'boolean' && !(p.id in graceMap())) graceMap()[p.id] = p.friendsOnlyGrace;
  const locked = R.isFriendsLocked({
    partner: p, user: S.user, grace: p ? !!graceMap()[p.id] : false, friendship: p ? friendshipOf(p.id) : 'none',
  });
  el.dataset.dmFoTarget = p ? String(p.id) : '';
  el.dataset.dmFoLocked = locked ? '1' : '';
  el.classList.toggle('dm-friends-locked', locked);
  const text = part(code, 'friends-only-text');
  if (text && p) {
    text.textContent = (withNickname(p.id, R.partnerName(p)) || 'This user') +
      ' only accepts messages from friends. Send them a friend request to start the conversation.';
  }
  const comp = S.dmEditors && S.dmEditors[code];
  if (comp && typeof comp.setDisabled === 'function') comp.setDisabled(locked);
  const call = S.dmCall || window.DmCall;
  if (call && typeof call.refreshButton === 'function') {
    try {
      call.refreshButton(code);
    } catch {
      /* the call button is the call object's */
    }
  }
}

export function refreshDmFriendLocks() {
  for (const code of Object.keys(dmModals())) applyLock(code);
}

export function setDmFriendsGrace(partnerId, active) {
  graceMap()[partnerId] = !!active;
  refreshDmFriendLocks();
}

// ---- presence -----------------------------------------------------------------------

export function refreshDmPresence() {
  for (const code of Object.keys(dmModals())) {
    const st = getDmModalState(code);
    const p = st.dmTarget;
    if (!st.visible || !p) continue;
    const friend = (S.friends || []).find((f) => f && Number(f.friend_id) === Number(p.id)) || {};
    const status = friend.status || p.status || 'online';
    const invisible = status === 'invisible';
    const text = invisible ? '' : String(p.statusText || friend.statusText || friend.status_text || '');
    const line = part(code, 'status');
    const textEl = part(code, 'status-text');
    if (line && textEl) {
      line.style.display = text ? '' : 'none';
      // The link check names whose status a link came from.
      line.dataset.name = withNickname(p.id, R.partnerName(p)) || '';
      const links = window.StatusLinks;
      if (text && links && typeof links.html === 'function') textEl.innerHTML = links.html(text);
      else textEl.textContent = text;
    }
    const dot = part(code, 'online-dot');
    if (dot) {
      const online = S.onlineUserIds && S.onlineUserIds.has(Number(p.id)) && !invisible;
      dot.style.display = online ? '' : 'none';
      dot.classList.toggle('away', status === 'away');
      dot.classList.toggle('dnd', status === 'dnd');
    }
  }
}

// ---- message list -------------------------------------------------------------------

const wraps = (list) => Array.from(list.children).filter((n) => n.classList.contains('dm-float-msg-wrap'));

function messageNode(message, grouped, code) {
  return createDmMessageElement(message, { isGrouped: grouped, dmTarget: getDmModalState(code).dmTarget }, code);
}

function rowNodes(rows, code) {
  const out = [];
  for (const r of rows) {
    if (r.type === 'date') {
      const d = document.createElement('div');
      d.className = 'dm-float-date-sep';
      d.textContent = r.label;
      out.push(d);
    } else if (r.type === 'marker') {
      out.push(markerNode());
    } else {
      out.push(messageNode(r.message, r.grouped, code));
    }
  }
  return out;
}

function markerNode() {
  const m = document.createElement('div');
  m.className = 'dm-float-unread-marker';
  m.innerHTML = '<span class="dm-float-unread-marker-label">New Messages</span>';
  return m;
}

function scrollToBottomTwice(list) {
  requestAnimationFrame(() => {
    list.scrollTop = list.scrollHeight;
    requestAnimationFrame(() => {
      list.scrollTop = list.scrollHeight;
    });
  });
}

export function setDmUnreadCount(code, count) {
  const st = getDmModalState(code);
  st.unreadCount = count;
  const dot = part(code, 'unread-dot');
  if (dot) {
    dot.textContent = count > 0 ? String(count) : '';
    dot.style.display = count > 0 ? 'inline-flex' : 'none';
  }
}

function setChannelUnread(code, n) {
  const ch = findChannel(code);
  if (!ch) return;
  ch.unreadCount = n;
  callHook('redraw:friendsPanel');
}

export function renderDmHistory(messages, channel, code) {
  const st = getDmModalState(code);
  const list = part(code, 'messages');
  if (!list) return;
  const page = Array.isArray(messages) ? messages.filter((m) => m && typeof m === 'object') : [];
  const maxId = page.reduce((m, x) => Math.max(m, R.numericId(x.id) || 0), 0);
  const kept = wraps(list).filter((n) => (R.numericId(n.dataset.msgId) || 0) > maxId);
  list.textContent = '';
  let rows = [];
  if (!page.length) {
    list.innerHTML = emptyStateHtml();
    st.oldestMsgId = null;
    st.noMoreHistory = false;
  } else {
    st.oldestMsgId = page[0].id;
    st.noMoreHistory = R.noMoreAfterFirstPage(page.length);
    rows = R.historyPlan(page, unreadMarks()[code]);
    for (const n of rowNodes(rows, code)) list.appendChild(n);
  }
  for (const n of kept) list.appendChild(n);
  refreshDmSeenMarker(code);
  if (isActive(code)) {
    // A standing marker keeps its messages counted as unread until it is cleared.
    const n = R.blocksAfterMarker(rows);
    st.unreadCount = n;
    setChannelUnread(code, n);
    actions.markDmRead(code, lastShownId(code), true);
  }
  requestAnimationFrame(() => {
    const marker = list.querySelector('.dm-float-unread-marker');
    if (marker) list.scrollTop = marker.offsetTop - list.offsetTop;
    else list.scrollTop = list.scrollHeight;
  });
}

export function prependDmHistory(messages, channel, code) {
  const st = getDmModalState(code);
  const list = part(code, 'messages');
  if (!list) return;
  const page = (Array.isArray(messages) ? messages : []).filter((m) => m && typeof m === 'object' &&
    !list.querySelector('.dm-float-msg-wrap[data-msg-id="' + CSS.escape(String(m.id)) + '"]'));
  if (!page.length) return;
  const before = list.scrollHeight;
  const frag = document.createDocumentFragment();
  for (const n of rowNodes(R.historyPlan(page, unreadMarks()[code]), code)) frag.appendChild(n);
  list.insertBefore(frag, list.firstChild);
  list.scrollTop += list.scrollHeight - before;
  st.oldestMsgId = page[0].id;
}

export function showHistoryLoading(code, on) {
  const list = part(code, 'messages');
  if (!list) return;
  const old = list.querySelector('.dm-float-history-loading');
  if (old) old.remove();
  if (!on) return;
  const line = document.createElement('div');
  line.className = 'dm-float-history-loading';
  line.textContent = 'Loading older messages…';
  list.insertBefore(line, list.firstChild);
}

export function lastShownId(code) {
  const list = part(code, 'messages');
  if (!list) return null;
  const all = wraps(list);
  for (let i = all.length - 1; i >= 0; i--) {
    const n = R.numericId(all[i].dataset.msgId);
    if (n !== null) return n;
  }
  return null;
}

function asMessage(node) {
  return { user_id: node.dataset.userId, created_at: Number(node.dataset.timestamp) || 0, system: false };
}

export function appendDmMessage(message, channel, code) {
  if (!message || typeof message !== 'object') return;
  const list = part(code, 'messages');
  if (!list) return;
  const id = String(message.id ?? '');
  if (id && list.querySelector('.dm-float-msg-wrap[data-msg-id="' + CSS.escape(id) + '"]')) return;
  const empty = list.querySelector('.dm-float-empty');
  if (empty) empty.remove();
  const shown = wraps(list);
  const at = R.insertIndex(shown.map((n) => n.dataset.msgId), message.id);
  const next = shown[at] || null;
  let prevWrap = next ? next.previousElementSibling : list.lastElementChild;
  while (prevWrap && !prevWrap.classList.contains('dm-float-msg-wrap') &&
    !prevWrap.classList.contains('dm-float-date-sep')) prevWrap = prevWrap.previousElementSibling;
  const prevMsg = prevWrap && prevWrap.classList.contains('dm-float-msg-wrap') && !prevWrap.classList.contains('dm-system-hidden')
    ? asMessage(prevWrap) : null;
  const t = R.timeOf(message.created_at);
  const nodes = [];
  if (t && (!prevWrap || (prevMsg && prevMsg.created_at && R.localDay(prevMsg.created_at) !== R.localDay(t)))) {
    const d = document.createElement('div');
    d.className = 'dm-float-date-sep';
    d.textContent = R.dateLabel(t);
    nodes.push(d);
  }
  const grouped = !nodes.length && !message.is_buzz && prevMsg && !prevWrap.classList.contains('dm-float-msg-wrap-buzz')
    ? R.continuesGroup(prevMsg, message) : false;
  nodes.push(messageNode(message, grouped, code));
  for (const n of nodes) list.insertBefore(n, next);
  while (list.children.length > R.MAX_CHILDREN) list.firstElementChild.remove();
  list.scrollTop = list.scrollHeight;
}

// Gives the first own local echo the server's id.
export function confirmSentDmMessage(code, messageId) {
  const list = part(code, 'messages');
  if (!list) return false;
  const echo = wraps(list).find((n) => /^(sending-|sent-file-)/.test(n.dataset.msgId || ''));
  if (!echo) return false;
  echo.dataset.msgId = String(messageId);
  refreshDmSeenMarker(code);
  return true;
}

// Takes back a local echo the server refused, so that a later confirmation cannot land on it.
export function dropLocalEcho(code, echoId) {
  const list = part(code, 'messages');
  if (!list) return;
  const echo = wraps(list).find((n) => n.dataset.msgId === String(echoId));
  if (!echo) return;
  echo.remove();
  if (!wraps(list).length) list.innerHTML = emptyStateHtml();
}

export function refreshDmSeenMarker(code) {
  const list = part(code, 'messages');
  if (!list) return;
  for (const s of list.querySelectorAll('.dm-seen-indicator')) s.remove();
  if (S.serverSettings && S.serverSettings.dm_read_status === 'false') return;
  const st = getDmModalState(code);
  const all = wraps(list);
  const id = R.seenMessageId(all.map((n) => ({ id: n.dataset.msgId, own: n.classList.contains('dm-float-msg-wrap-own') })),
    st.otherReadUpTo);
  if (id === null) return;
  const wrap = all.find((n) => n.dataset.msgId === String(id));
  const p = st.dmTarget;
  const span = document.createElement('span');
  span.className = 'dm-seen-indicator';
  span.textContent = 'Seen';
  span.title = 'Seen by ' + ((p && withNickname(p.id, p.username)) || '?');
  (wrap.querySelector('.dm-float-msg') || wrap).appendChild(span);
}

export function moveUnreadMarker(code, messageId) {
  const list = part(code, 'messages');
  if (!list) return;
  const old = list.querySelector('.dm-float-unread-marker');
  if (old) old.remove();
  if (messageId === null || messageId === undefined) return;
  const wrap = list.querySelector('.dm-float-msg-wrap[data-msg-id="' + CSS.escape(String(messageId)) + '"]');
  if (wrap) list.insertBefore(markerNode(), wrap);
}

// ---- opening ------------------------------------------------------------------------

export function openDmView(channel, messages) {
  if (!channel || !channel.code) return;
  const code = channel.code;
  const el = ensureDmElement(code);
  wire(code, el);
  const st = getDmModalState(code);
  if (channel.dm_target) st.dmTarget = channel.dm_target;
  st.unreadCount = 0;
  st.minimized = false;
  el.style.zIndex = String(topDmZ() + 1);
  renderHeader(channel, code);
  refreshDmFriendButtons();
  renderDmHistory(messages, channel, code);
  el.style.display = 'flex';
  el.classList.add('dm-float-slide-in');
  st.visible = true;
  if (!st.dmWinOpenSent && connected()) {
    S.socket.emit('dm-window-open', { code });
    st.dmWinOpenSent = true;
  }
  const call = S.dmCall || window.DmCall;
  if (call && typeof call.attach === 'function') {
    try {
      call.attach(code, st.dmTarget);
    } catch {
      /* the call object is optional */
    }
  }
  setDmUnreadCount(code, 0);
  scrollToBottomTwice(part(code, 'messages'));
  setTimeout(() => focusEditorSoon(code), 80);
  refreshDmPresence();
}

function focusEditorSoon(code) {
  const editor = part(code, 'input');
  if (!editor) return;
  if (document.hasFocus()) editor.focus();
  else window.addEventListener('focus', () => editor.focus(), { once: true });
}

export function hostWindow() {
  return S.currentWindow || currentHostWindow();
}

export { escapeHtml };
