// Inside a room window: the header, the message list with its cards, and the typing line.
import { S, localGet, localSet } from '../state.js';
import { escapeHtml, resolveUrl } from '../helpers.js';
import { callHook, redraw } from '../hooks.js';
import { currentHostWindow } from '../host.js';
import { savedRoomWindowSize } from '../windows/index.js';
import { renderMessageContent, createRoomMessageElement, withNickname } from '../messages/index.js';
import * as R from './rules.js';
import { roomEl, findChannel, getRoomModalState, local, isRoomPopout } from './state.js';

const TYPING_HIDE_MS = 3000;

// Header.

export function renderRoomHeader(channel, code) {
  const ch = channel || findChannel(code) || {};
  const name = roomEl(code, 'room-float-name');
  if (name) name.textContent = ch.name || 'Room';
  const cat = roomEl(code, 'room-float-cat');
  if (cat) {
    const b = R.categoryBadge(ch);
    cat.className = 'room-float-cat ' + b.cls;
    cat.textContent = b.text;
    cat.title = b.title;
  }
  const icon = roomEl(code, 'room-float-icon');
  if (icon) {
    if (ch.avatar && typeof ch.avatar === 'string') {
      icon.innerHTML = '<img class="chat-image room-float-avatar" alt="" src="' + escapeHtml(resolveUrl(ch.avatar)) + '">';
    } else {
      icon.textContent = R.roomGlyph(ch);
    }
  }
  renderRoomTopic(code, ch.topic);
  renderOwnerChip(code);
  applyRoomAccent(code, ch.owner_sub_color);
  const fav = roomEl(code, 'room-float-fav-btn');
  if (fav) fav.classList.toggle('active', !!ch.isFavorite);
  applyRoomSize(code);
}

export function renderRoomTopic(code, topic) {
  const bar = roomEl(code, 'room-float-topic');
  if (!bar) return;
  const text = typeof topic === 'string' ? topic : '';
  bar.textContent = text;
  const st = S.roomModalStates[code];
  bar.style.display = text && !(st && st.minimized) ? 'flex' : 'none';
}

export function renderOwnerChip(code) {
  const chip = roomEl(code, 'room-float-owner-name');
  if (!chip) return;
  const ch = findChannel(code) || {};
  let name = '';
  if (ch.creator_username) name = withNickname(ch.created_by, ch.creator_username);
  else {
    const owner = (S.roomOnlineUsers[code] || []).find((u) => Number(u.id) === Number(ch.created_by));
    if (owner) name = withNickname(owner.id, owner.display_name || owner.username);
  }
  chip.textContent = name || '—';
}

export function applyRoomAccent(code, colour) {
  const win = S.roomModals[code];
  if (!win) return;
  const header = roomEl(code, 'room-float-header');
  const a = R.accentOf(colour);
  if (!a) {
    win.style.removeProperty('--room-accent');
    win.style.removeProperty('--room-accent-rgb');
    win.removeAttribute('data-room-sub');
    if (header) {
      header.style.removeProperty('--room-header-fg');
      header.style.removeProperty('--room-header-fg-muted');
    }
    return;
  }
  win.style.setProperty('--room-accent', colour);
  win.style.setProperty('--room-accent-rgb', a.rgb);
  win.setAttribute('data-room-sub', '1');
  if (header) {
    header.style.setProperty('--room-header-fg', a.fg);
    header.style.setProperty('--room-header-fg-muted', a.fgMuted);
  }
}

export function setOnlineCountChip(code) {
  const n = R.onlineCount(S.roomOnlineUsers[code]);
  const c = roomEl(code, 'room-float-user-count');
  if (c) c.textContent = String(n);
  const s = roomEl(code, 'room-float-sidebar-count');
  if (s) s.textContent = String(n);
}

export function toggleRoomFavorite(code) {
  const ch = findChannel(code);
  if (!ch) return;
  ch.isFavorite = !ch.isFavorite;
  if (S.socket) S.socket.emit(ch.isFavorite ? 'favorite-room' : 'unfavorite-room', { channelId: ch.id });
  const btn = roomEl(code, 'room-float-fav-btn');
  if (btn) {
    btn.classList.toggle('active', ch.isFavorite);
    if (ch.isFavorite) {
      btn.classList.remove('connections-heart-pop');
      void btn.offsetWidth;
      btn.classList.add('connections-heart-pop');
      setTimeout(() => btn.classList.remove('connections-heart-pop'), 400);
    }
  }
  callHook('renderConnectionsFavorites');
}

export function setRoomFavorite(channelId, isFavorite) {
  const ch = (S.channels || []).find((c) => c && Number(c.id) === Number(channelId));
  if (!ch) return;
  ch.isFavorite = !!isFavorite;
  const btn = roomEl(ch.code, 'room-float-fav-btn');
  if (btn) btn.classList.toggle('active', ch.isFavorite);
}

// "compact" or "default": this page's choice, else the room's stored one, else the last one stored.
export function roomSizeMode(code) {
  return local.size[code] || R.roomSizeOf(localGet('lumet_room_size_' + code), localGet('lumet_room_size'));
}

export function applyRoomSize(code) {
  const size = roomSizeMode(code);
  const win = S.roomModals[code];
  if (!win) return size;
  win.classList.toggle('room-float-size-compact', size === 'compact');
  for (const s of ['default', 'compact']) {
    const b = roomEl(code, 'room-float-size-' + s);
    if (!b) continue;
    b.classList.toggle('active', s === size);
    b.setAttribute('aria-pressed', s === size ? 'true' : 'false');
  }
  return size;
}

export function setRoomSize(code, size) {
  const s = size === 'compact' ? 'compact' : 'default';
  local.size[code] = s;
  localSet('lumet_room_size_' + code, s);
  localSet('lumet_room_size', s);
  const win = S.roomModals[code];
  if (win) {
    win.style.removeProperty('width');
    win.style.removeProperty('height');
  }
  applyRoomSize(code);
  if (!isRoomPopout(code)) return;
  const w = S.currentWindow || currentHostWindow();
  if (!w) return;
  let width = 716;
  let height = 672;
  let min = { width: 715, height: 600 };
  if (s === 'compact') {
    width = Math.round(716 * 0.8);
    height = Math.round(672 * 0.8);
    min = { width: 460, height: 400 };
  } else {
    const saved = savedRoomWindowSize();
    if (saved && saved.width && saved.height) ({ width, height } = saved);
  }
  try {
    if (typeof w.setMinSize === 'function') Promise.resolve(w.setMinSize(min)).catch(() => {});
    if (typeof w.setSize === 'function') Promise.resolve(w.setSize({ width, height })).catch(() => {});
  } catch {
    /* the host keeps its size */
  }
}

// Message list.

const listOf = (code) => roomEl(code, 'room-float-messages');

const isMessageEl = (e) => !!(e.dataset && e.dataset.msgId && !e.classList.contains('greeter-announcement') &&
  !e.classList.contains('room-admin-announcement'));

function shownMessages(list) {
  return Array.from(list.children).filter(isMessageEl);
}

// Message elements by id, per list, so that a live message finds its twin without walking the
// list. An entry whose element has left the list (deleted, trimmed, replaced) does not count.
const indexes = new WeakMap();

function indexOf(list) {
  let m = indexes.get(list);
  if (!m) indexes.set(list, (m = new Map()));
  return m;
}

function remember(list, el) {
  const id = R.validMessageId(el && el.dataset && el.dataset.msgId);
  if (id !== null) indexOf(list).set(id, el);
}

function forget(list, el) {
  const id = R.validMessageId(el && el.dataset && el.dataset.msgId);
  if (id !== null && indexOf(list).get(id) === el) indexOf(list).delete(id);
}

function reindex(list) {
  const m = new Map();
  for (const e of shownMessages(list)) {
    const id = R.validMessageId(e.dataset.msgId);
    if (id !== null) m.set(id, e);
  }
  indexes.set(list, m);
}

function isShown(list, id) {
  const n = R.validMessageId(id);
  if (n !== null) {
    const el = indexOf(list).get(n);
    return !!el && el.parentNode === list;
  }
  const key = String(id).replace(/["\\]/g, '');
  return !!list.querySelector('[data-msg-id="' + key + '"]');
}

export function trackNewestMessageId(code, id) {
  const st = getRoomModalState(code);
  st.newestMsgId = R.raisedNewest(st.newestMsgId, id);
  // The core's catch-up asks for what came after this id.
  st.lastMessageId = st.newestMsgId;
}

const scrollPending = new Set();

// On the next two frames, so that a burst of messages costs one layout, not one each.
export function scrollToBottom(code) {
  const list = listOf(code);
  if (!list) return;
  // Frozen by the user, or scrolled back to read: new lines must not pull the view away.
  const frozen = () => {
    const st = S.roomModalStates[code];
    return !!(st && (st.scrollFrozen || st.readingBack));
  };
  if (frozen() || scrollPending.has(code)) return;
  scrollPending.add(code);
  const go = () => {
    if (!frozen()) list.scrollTop = list.scrollHeight;
  };
  requestAnimationFrame(() => {
    scrollPending.delete(code);
    go();
    requestAnimationFrame(go);
  });
}

// Fonts that arrive after a list was drawn change the height of its lines, and the browser keeps
// the line at the top of the view in place: a list that showed its last line would no longer.
export function followLateFonts() {
  const fonts = document.fonts;
  if (!fonts || typeof fonts.addEventListener !== 'function') return;
  fonts.addEventListener('loadingdone', () => {
    for (const code of Object.keys(S.roomModalStates)) scrollToBottom(code);
  });
}

function placeholderHtml() {
  return '<div class="room-float-placeholder"><div class="ph-icon">#</div><div class="ph-title">No messages yet</div>' +
    '<div class="ph-sub">Be the first to say something!</div></div>';
}

// The placeholder only ever stands first.
function removePlaceholder(list) {
  const first = list.firstElementChild;
  if (first && first.classList.contains('room-float-placeholder')) first.remove();
}

function dateSep(text) {
  const d = document.createElement('div');
  d.className = 'room-float-date-sep';
  d.textContent = text;
  return d;
}

function messageElement(m, code) {
  const el = createRoomMessageElement(m, code);
  if (el && m && m.system && R.isJoinLeaveLine(m.content)) el.classList.add('join-leave-msg');
  return el;
}

function cardTime(el) {
  const t = Number(el.dataset.timestamp || el.dataset.createdAt || 0);
  return Number.isFinite(t) ? t : 0;
}

// A fresh history ends any scroll-back in flight; its answer no longer fits the list.
function resetScrollBack(list, st, count) {
  st.loadingOlder = false;
  st.olderBefore = null;
  st.noMoreHistory = R.noMoreAfterFirstPage(count);
  st.readingBack = false;
  showOlderLoading(list, false);
}

export function renderRoomMessages(messages, code) {
  const list = listOf(code);
  if (!list) return;
  const st = getRoomModalState(code);
  const msgs = Array.isArray(messages) ? messages.filter((m) => m && typeof m === 'object') : [];
  const cards = Array.from(list.querySelectorAll('.room-admin-announcement'));
  const greeters = Array.from(list.querySelectorAll('.greeter-announcement'));
  const greeter = greeters.length ? greeters[greeters.length - 1] : null;
  const maxId = msgs.reduce((mx, m) => Math.max(mx, R.validMessageId(m.id) || 0), 0);
  const kept = shownMessages(list).filter((e) => (R.validMessageId(e.dataset.msgId) || 0) > maxId);
  list.innerHTML = '';
  resetScrollBack(list, st, msgs.length);
  if (!msgs.length) {
    if (!cards.length && !greeter) {
      if (!st.pendingHistory) list.innerHTML = placeholderHtml();
    } else {
      if (greeter) list.appendChild(greeter);
      for (const c of cards) list.appendChild(c);
    }
    for (const k of kept) list.appendChild(k);
    reindex(list);
    scrollToBottom(code);
    return;
  }
  const plan = R.historyPlan(msgs, {
    greeter: greeter ? { el: greeter, ts: cardTime(greeter) } : null,
    announcements: cards.map((c) => ({ el: c, ts: cardTime(c) })),
    kept,
  });
  const frag = document.createDocumentFragment();
  for (const step of plan) {
    if (step.type === 'date') frag.appendChild(dateSep(step.text));
    else if (step.type === 'message') {
      const el = messageElement(step.item, code);
      if (el) frag.appendChild(el);
    } else if (step.type === 'kept') frag.appendChild(step.item);
    else frag.appendChild(step.item.el);
  }
  list.appendChild(frag);
  reindex(list);
  const shown = msgs.slice(-R.HISTORY_SHOWN);
  st.newestMsgId = null;
  trackNewestMessageId(code, shown[shown.length - 1].id);
  if (kept.length) trackNewestMessageId(code, kept[kept.length - 1].dataset.msgId);
  scrollToBottom(code);
}

// Where a message of `id` goes: before the earliest of the trailing shown messages whose id is
// greater or equal, walking back from the end; null means at the end. A live message is
// normally the newest, so the walk stops at once whatever the list holds.
function insertPoint(list, id) {
  let at = null;
  for (let e = list.lastElementChild; e; e = e.previousElementSibling) {
    if (!isMessageEl(e)) continue;
    const s = R.validMessageId(e.dataset.msgId);
    if (s === null || !(s >= id)) break;
    at = e;
  }
  return at;
}

// Puts an element at its id place among the trailing shown messages, or at the end.
function insertByIdPlace(list, el, id) {
  const at = insertPoint(list, id);
  if (at) list.insertBefore(el, at);
  else list.appendChild(el);
  remember(list, el);
  return !!at;
}

function lastDateText(list) {
  for (let e = list.lastElementChild; e; e = e.previousElementSibling) {
    if (e.classList.contains('room-float-date-sep')) return e.textContent;
  }
  return null;
}

export function mergeRoomMessages(messages, code) {
  const list = listOf(code);
  if (!list) return;
  removePlaceholder(list);
  const fresh = (Array.isArray(messages) ? messages : []).filter((m) => m && R.validMessageId(m.id) !== null && !isShown(list, m.id));
  if (!fresh.length) {
    scrollToBottom(code);
    return;
  }
  trackNewestMessageId(code, fresh[fresh.length - 1].id);
  let lastDate = lastDateText(list);
  for (const m of fresh) {
    const id = R.validMessageId(m.id);
    const el = messageElement(m, code);
    if (!el) continue;
    if (insertPoint(list, id)) {
      insertByIdPlace(list, el, id);
      continue;
    }
    const d = R.defaultDateText(R.messageTimeMs(m));
    if (d !== lastDate) {
      list.appendChild(dateSep(d));
      lastDate = d;
    }
    list.appendChild(el);
    remember(list, el);
  }
  trimMessageList(list, code);
  for (const m of fresh) trackNewestMessageId(code, m.id);
  scrollToBottom(code);
}

export function appendRoomMessage(message, code) {
  const list = listOf(code);
  if (!list || !message) return;
  removePlaceholder(list);
  if (message.id !== undefined && isShown(list, message.id)) return;
  const el = messageElement(message, code);
  if (!el) return;
  const id = R.validMessageId(message.id);
  if (id === null) list.appendChild(el);
  else insertByIdPlace(list, el, id);
  trimMessageList(list, code);
  trackNewestMessageId(code, message.id);
  scrollToBottom(code);
}

// A line another feature built (a game's announcement), kept and scrolled like messages.
export function appendRoomLine(code, line) {
  const list = listOf(code);
  if (!list || !line) return;
  removePlaceholder(list);
  list.appendChild(line);
  trimMessageList(list, code);
  scrollToBottom(code);
}

export function appendGreeterAnnouncement(message, code) {
  const list = listOf(code);
  if (!list || !message) return;
  for (const g of list.querySelectorAll('.greeter-announcement')) g.remove();
  removePlaceholder(list);
  const el = createRoomMessageElement(message, code);
  if (!el) return;
  el.classList.add('greeter-announcement');
  list.appendChild(el);
  scrollToBottom(code);
}

// Removes the first `n` elements; messages trimmed from the top can be loaded again by scrolling back.
function dropFromTop(list, code, n) {
  let messages = 0;
  for (let i = 0; i < n && list.firstElementChild; i++) {
    const e = list.firstElementChild;
    if (isMessageEl(e)) messages++;
    forget(list, e);
    e.remove();
  }
  if (messages) getRoomModalState(code).noMoreHistory = false;
}

const placeKeepingTrims = new Set();

// Trims to the usual length at once, except while the reader keeps their place (the list is frozen,
// or they scrolled back): then once per frame, since finding their place takes a layout.
export function trimMessageList(list, code) {
  if (!list) return;
  const st = S.roomModalStates[code] || {};
  if (!st.scrollFrozen && !st.readingBack) {
    dropFromTop(list, code, R.trimCount(list.childElementCount));
    return;
  }
  if (list.childElementCount <= R.MAX_LIST || placeKeepingTrims.has(list)) return;
  placeKeepingTrims.add(list);
  requestAnimationFrame(() => {
    placeKeepingTrims.delete(list);
    if (list.isConnected) trimKeepingPlace(list, code);
  });
}

// The first element whose bottom is below the list's top edge (the last one when none); hidden
// elements have no box and are stepped over.
function readerAnchor(list) {
  const items = list.children;
  const top = list.getBoundingClientRect().top;
  const boxed = (i) => {
    for (let j = i; j < items.length; j++) if (items[j].getClientRects().length) return j;
    return -1;
  };
  let lo = 0;
  let hi = items.length - 1;
  let found = items.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const j = boxed(mid);
    if (j < 0 || j > hi) {
      hi = mid - 1;
      continue;
    }
    if (items[j].getBoundingClientRect().bottom > top) {
      found = j;
      hi = mid - 1;
    } else lo = j + 1;
  }
  return found;
}

function trimKeepingPlace(list, code) {
  const st = S.roomModalStates[code] || {};
  const count = list.childElementCount;
  if (!st.scrollFrozen && !st.readingBack) {
    dropFromTop(list, code, R.trimCount(count));
    return;
  }
  const anchor = readerAnchor(list);
  const n = R.trimCount(count, { frozen: true, anchorIndex: anchor });
  if (n <= 0) return;
  const anchorEl = list.children[anchor];
  const before = anchorEl ? anchorEl.getBoundingClientRect().top : 0;
  dropFromTop(list, code, n);
  if (anchorEl && anchorEl.isConnected) list.scrollTop += anchorEl.getBoundingClientRect().top - before;
}

// Scroll-back: older pages above the list, the view kept where it was.

function oldestShownId(list) {
  for (let e = list.firstElementChild; e; e = e.nextElementSibling) {
    if (isMessageEl(e)) return R.validMessageId(e.dataset.msgId);
  }
  return null;
}

function showOlderLoading(list, on) {
  const first = list.firstElementChild;
  if (first && first.classList.contains('room-float-history-loading')) first.remove();
  if (!on) return;
  const line = document.createElement('div');
  line.className = 'room-float-history-loading';
  line.textContent = 'Loading older messages…';
  list.insertBefore(line, list.firstElementChild);
}

// The list's scroll: near the top asks for the page before the oldest shown message; away from
// the bottom the reader is reading back. Read here, where the layout is already up to date.
export function onMessageListScroll(code, emitWithAck) {
  const list = listOf(code);
  const st = S.roomModalStates[code];
  if (!list || !st) return;
  st.readingBack = list.scrollHeight - list.scrollTop - list.clientHeight > R.READING_BACK_PX;
  if (list.scrollTop < R.LOAD_OLDER_PX) loadOlderMessages(code, emitWithAck);
}

export function loadOlderMessages(code, emitWithAck) {
  const list = listOf(code);
  const st = S.roomModalStates[code];
  if (!list || !st || st.loadingOlder || st.noMoreHistory || st.pendingHistory || !S.socket || !S.socket.connected) return;
  const before = oldestShownId(list);
  if (before === null) return;
  st.loadingOlder = true;
  st.olderBefore = before;
  showOlderLoading(list, true);
  // The page itself comes as "message-history"; a refusal or no answer lets a later scroll try again.
  emitWithAck('get-messages', { code, before, limit: R.OLDER_PAGE }).then((ans) => {
    if (ans && ans.success !== false) return;
    if (st.olderBefore !== before || !st.loadingOlder) return;
    st.loadingOlder = false;
    st.olderBefore = null;
    showOlderLoading(list, false);
  });
}

// An older page arrived: only the one asked for last counts.
export function prependRoomMessages(messages, code, before) {
  const list = listOf(code);
  const st = S.roomModalStates[code];
  if (!list || !st || !st.loadingOlder || Number(before) !== st.olderBefore) return;
  // The reader's place is read before anything changes, while the layout is still the drawn one:
  // the first element in view keeps its spot on screen.
  const loading = list.firstElementChild && list.firstElementChild.classList.contains('room-float-history-loading')
    ? list.firstElementChild : null;
  let anchor = list.firstElementChild ? list.children[readerAnchor(list)] : null;
  if (anchor === loading) anchor = loading.nextElementSibling;
  const anchorTop = anchor ? anchor.getBoundingClientRect().top : 0;
  st.loadingOlder = false;
  st.olderBefore = null;
  showOlderLoading(list, false);
  const page = (Array.isArray(messages) ? messages : []).filter((m) => m && typeof m === 'object' &&
    R.validMessageId(m.id) !== null && R.validMessageId(m.id) < before && !isShown(list, m.id));
  if (R.noMoreAfterOlderPage(Array.isArray(messages) ? messages.length : 0)) st.noMoreHistory = true;
  const first = list.firstElementChild;
  const firstDate = first && first.classList.contains('room-float-date-sep') ? first.textContent : null;
  const { plan, dropLeadingSeparator } = R.olderPagePlan(page, firstDate);
  const frag = document.createDocumentFragment();
  for (const step of plan) {
    const el = step.type === 'date' ? dateSep(step.text) : messageElement(step.item, code);
    if (!el) continue;
    frag.appendChild(el);
    if (step.type === 'message') remember(list, el);
  }
  if (dropLeadingSeparator && page.length) {
    if (anchor === first) anchor = first.nextElementSibling;
    first.remove();
  }
  list.insertBefore(frag, list.firstElementChild);
  if (anchor && anchor.isConnected) list.scrollTop += anchor.getBoundingClientRect().top - anchorTop;
  st.readingBack = true;
}

// Announcement cards.

const BANNER_RE = /^\/uploads\/[A-Za-z0-9_-]+\.(jpg|png|gif|webp)$/;

function canRescind() {
  const u = S.user || {};
  if (u.isAdmin || u.role === 'admin') return true;
  return !!callHook('hasPermission', 'announcement');
}

function twoDigits(n) {
  return String(n).padStart(2, '0');
}

export function showAnnouncementCard(code, a) {
  const list = listOf(code);
  if (!list || !a || typeof a !== 'object') return;
  const id = a.id === undefined || a.id === null ? '' : String(a.id);
  if (id && Array.from(list.querySelectorAll('.room-admin-announcement')).some((c) => c.dataset.announcementId === id)) return;
  removePlaceholder(list);
  const card = document.createElement('div');
  card.className = 'room-admin-announcement';
  if (id) card.dataset.announcementId = id;
  const t = a.createdAt ? Date.parse(a.createdAt) : NaN;
  if (Number.isFinite(t)) card.dataset.timestamp = String(t);
  const time = Number.isFinite(t) ? new Date(t) : null;
  let html = '<div class="ann-head"><span class="ann-bell">🔔</span> <span class="ann-tag">Announcement</span> ' +
    '<span class="ann-from">from ' + escapeHtml(a.senderName || 'Admin') + '</span>' +
    (time ? ' <span class="ann-time">' + twoDigits(time.getHours()) + ':' + twoDigits(time.getMinutes()) + '</span>' : '');
  if (id && canRescind()) html += ' <button type="button" class="ann-rescind" data-announcement-id="' + escapeHtml(id) + '" title="Rescind announcement">✕</button>';
  html += '</div>';
  if (typeof a.bannerUrl === 'string' && BANNER_RE.test(a.bannerUrl)) {
    html += '<img class="ann-banner chat-image" alt="" src="' + escapeHtml(resolveUrl(a.bannerUrl)) + '">';
  }
  html += '<div class="ann-content message-content">' + renderMessageContent(a.content) + '</div>';
  card.innerHTML = html;
  list.appendChild(card);
  trimMessageList(list, code);
  scrollToBottom(code);
}

export function showGlobalAnnouncement(a) {
  if (!a || typeof a.content !== 'string' || !a.content.trim()) return;
  for (const [code, st] of Object.entries(S.roomModalStates)) if (st && st.visible) showAnnouncementCard(code, a);
}

export function removeAnnouncementCards(id) {
  const key = String(id);
  for (const c of document.querySelectorAll('.room-admin-announcement')) if (c.dataset.announcementId === key) c.remove();
}

export async function rescindAnnouncement(id, emitWithAck) {
  const key = String(id);
  const buttons = Array.from(document.querySelectorAll('.ann-rescind')).filter((b) => b.dataset.announcementId === key);
  for (const b of buttons) b.disabled = true;
  let ans = null;
  try {
    ans = await emitWithAck('rescind-announcement', { id: Number(id) || id });
  } catch {
    ans = null;
  }
  if (!ans || !ans.success) for (const b of buttons) b.disabled = false;
}

// Typing line.

export function showTypingIndicator(code, username) {
  const line = roomEl(code, 'room-float-typing');
  if (!line) return;
  line.textContent = username + ' is typing…';
  line.style.display = '';
  clearTimeout(local.typingTimers[code]);
  local.typingTimers[code] = setTimeout(() => {
    line.style.display = 'none';
    line.textContent = '';
    delete local.typingTimers[code];
  }, TYPING_HIDE_MS);
}

export function applyJoinLeaveVisibility(code) {
  const win = S.roomModals[code];
  if (win) win.classList.toggle('hide-join-leave', localGet('lumet_joinleave_' + code) === '0');
}

export function markRoomRead(code, messageId) {
  if (!S.socket || !S.socket.connected || messageId === undefined || messageId === null || messageId === '') return;
  S.socket.emit('mark-read', { code, messageId });
}

export function setRoomUnreadCount(code, n) {
  const ch = findChannel(code);
  if (!ch) return;
  if (Number(ch.unreadCount) === n) return;
  ch.unreadCount = n;
  redraw('roomList');
}
