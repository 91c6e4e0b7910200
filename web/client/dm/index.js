// DM windows: every conversation in a pop-out of its own. This module starts the pop-out's
// view, handles the DM events and the live messages the messages module hands over, and
// gives the main window its part (opening or flagging DM windows).
import { S, localGet } from '../state.js';
import { callHook, hasHook } from '../hooks.js';
import { showToast } from '../notifications.js';
import { showDialog } from '../dialogs.js';
import { getMaxFloatModalZ, removeElements } from '../helpers.js';
import { isEnvelope } from '../messages/index.js';
import { noteUnseenMessage, plainMessageText } from '../windows/index.js';
import {
  openDmWindow, requestWindowAttention, bringWindowToFront, shakeWindow, openGiftWindow, walletTotalCoins, HostWindow,
  popoutLabel,
} from '../windows/index.js';
import * as V from './view.js';
import * as R from './rules.js';

const { getDmModalState, part, connected, findChannel, isDmPopout } = V;
let popoutStarted = false;
let pendingBuzzStart = null;
let audioCtx = null;

// ---- chime --------------------------------------------------------------------------

function chimeAllowed() {
  if (S.serverSettings && S.serverSettings.dm_sound_alerts === 'false') return false;
  return localGet('lumet_dm_sound_enabled') !== 'false';
}

export function playDmChime() {
  if (localGet('lumet_notif_enabled') === 'false') return;
  const volume = R.chimeVolume(localGet('lumet_notif_volume'));
  if (hasHook('playNotifySound') && callHook('playNotifySound', 'dm', volume) !== false) return;
  try {
    const AC = window.AudioContext || window.webkitAudioContext;
    if (!AC) return;
    if (!audioCtx || audioCtx.state === 'closed') audioCtx = new AC();
    if (audioCtx.state === 'suspended') audioCtx.resume().catch(() => {});
    const t = audioCtx.currentTime;
    const osc = audioCtx.createOscillator();
    const gain = audioCtx.createGain();
    osc.type = 'sine';
    osc.frequency.setValueAtTime(1047, t);
    osc.frequency.exponentialRampToValueAtTime(880, t + 0.08);
    gain.gain.setValueAtTime(0.25, t);
    gain.gain.exponentialRampToValueAtTime(0.001, t + 0.25);
    osc.connect(gain).connect(audioCtx.destination);
    osc.start(t);
    osc.stop(t + 0.25);
  } catch {
    /* no sound is no failure */
  }
}

function chime() {
  if (chimeAllowed()) playDmChime();
}

// The main window chimes only when no DM window of the code is there to do it.
async function chimeInMain(code) {
  try {
    if (HostWindow.getByLabel && (await HostWindow.getByLabel(popoutLabel('dm', code)))) return;
  } catch {
    /* without the host the main window chimes */
  }
  chime();
}

// ---- read state ---------------------------------------------------------------------

export function markDmRead(code, messageId, immediate = false) {
  if (S.serverSettings && S.serverSettings.dm_read_status === 'false') return;
  const st = getDmModalState(code);
  if (st.readTimers[code]) {
    clearTimeout(st.readTimers[code]);
    delete st.readTimers[code];
  }
  const ch = findChannel(code);
  const id = R.numericId(messageId) ?? R.numericId(ch && ch.latestMessageId);
  if (id === null) return;
  const send = () => {
    delete st.readTimers[code];
    if (connected()) S.socket.emit('mark-read', { code, messageId: id });
  };
  if (immediate) send();
  else st.readTimers[code] = setTimeout(send, 500);
}

// ---- decryption (the encryption feature, when present) ------------------------------

async function decrypted(messages, channel) {
  if (!messages.some((m) => m && isEnvelope(m.content))) return messages;
  try {
    if (hasHook('ensurePartnerKey')) await callHook('ensurePartnerKey', channel);
    if (!hasHook('decryptDmMessages')) return messages;
    const out = await callHook('decryptDmMessages', messages, channel);
    return Array.isArray(out) ? out : messages;
  } catch {
    return messages;
  }
}

// ---- live messages ------------------------------------------------------------------

function channelFor(code, partner) {
  return findChannel(code) || { code, is_dm: true, dm_target: partner || null, unreadCount: 0 };
}

function bumpChannelUnread(code, partner) {
  const ch = findChannel(code);
  if (ch) ch.unreadCount = (Number(ch.unreadCount) || 0) + 1;
  else if (partner) S.channels.push({ code, is_dm: true, dm_target: partner, unreadCount: 1 });
  callHook('redraw:friendsPanel');
}

export function handleIncomingDm(message, channel, code) {
  const st = S.dmModalStates[code];
  const visibleHere = !!(st && st.visible && V.dmModals()[code]);
  if (visibleHere) {
    V.appendDmMessage(message, channel, code);
    if (V.isActive(code)) {
      markDmRead(code, message.id, false);
    } else {
      if (isDmPopout() && S.windowParams.code === code && !message.system) {
        const p = getDmModalState(code).dmTarget || {};
        const who = message.display_name || message.username || p.display_name || p.username || 'Someone';
        noteUnseenMessage({ title: 'New message from ' + who, body: plainMessageText(message.content), tag: 'zc-dm-' + code });
      }
      V.setDmUnreadCount(code, (st.unreadCount || 0) + 1);
      if (channel) {
        channel.unreadCount = st.unreadCount;
        callHook('redraw:friendsPanel');
      }
    }
    chime();
    return;
  }
  if (!S.isPopout) {
    chimeInMain(code);
    if (!(S.serverSettings && S.serverSettings.dm_auto_popup === 'false') && channel) {
      openDmWindow(channel, false);
      return;
    }
  }
  bumpChannelUnread(code, channel && channel.dm_target);
}

async function onIncoming(message, code, partner) {
  if (!message || typeof message !== 'object' || typeof code !== 'string') return;
  const channel = channelFor(code, partner);
  const [shown] = await decrypted([message], channel);
  handleIncomingDm(shown || message, channel, code);
}

function onConfirmEcho(message, code) {
  const st = S.dmModalStates[code];
  if (!st || !st.visible) return;
  if (V.confirmSentDmMessage(code, message.id)) return;
  // Sent from another window of ours: show it here too.
  decrypted([message], channelFor(code)).then(([m]) => V.appendDmMessage(m || message, channelFor(code), code));
}

// ---- history ------------------------------------------------------------------------

function loadOlder(code) {
  const st = getDmModalState(code);
  if (st.loadingHistory || st.noMoreHistory || st.oldestMsgId === null || st.pendingAutoShow || !connected()) return;
  if (R.numericId(st.oldestMsgId) === null) return;
  st.loadingHistory = true;
  st.pendingLoadBefore = true;
  V.showHistoryLoading(code, true);
  S.socket.emit('get-messages', { code, before: st.oldestMsgId, limit: R.OLDER_PAGE });
}

async function onMessageHistory(p) {
  if (!p || typeof p.channelCode !== 'string') return;
  const code = p.channelCode;
  const st = S.dmModalStates[code];
  if (!st) return;
  const receipts = p.dmReadReceipts;
  if (receipts && typeof receipts.otherReadUpTo === 'number') st.otherReadUpTo = receipts.otherReadUpTo;
  const page = Array.isArray(p.messages) ? p.messages.filter((m) => m && typeof m === 'object') : [];
  if (st.pendingAutoShow) {
    if (st.pendingAutoShow.code !== code) return;
    const channel = st.pendingAutoShow;
    st.pendingAutoShow = null;
    V.renderDmHistory(await decrypted(page, channel), channel, code);
    if (pendingBuzzStart && isDmPopout() && S.windowParams.code === code) {
      appendDmBuzz(code, pendingBuzzStart.fromUserId, pendingBuzzStart.fromUsername);
      pendingBuzzStart = null;
      requestWindowAttention(V.hostWindow());
    }
    return;
  }
  if (st.pendingLoadBefore) {
    st.pendingLoadBefore = false;
    st.loadingHistory = false;
    V.showHistoryLoading(code, false);
    if (R.noMoreAfterOlderPage(page.length)) st.noMoreHistory = true;
    if (page.length) V.prependDmHistory(await decrypted(page, channelFor(code)), channelFor(code), code);
  }
}

function onMessageRead(p) {
  if (!p || typeof p.channelCode !== 'string') return;
  const st = S.dmModalStates[p.channelCode];
  const n = R.numericId(p.messageId);
  if (!st || n === null) return;
  if (n > (Number(st.otherReadUpTo) || 0)) st.otherReadUpTo = n;
  V.refreshDmSeenMarker(p.channelCode);
}

// ---- buzz ---------------------------------------------------------------------------

function ownName() {
  const u = S.user || {};
  return u.displayName || u.username || '';
}

export function appendDmBuzz(code, fromUserId, fromUsername) {
  const now = Date.now();
  V.appendDmMessage({
    id: 'buzz-' + now, user_id: fromUserId, username: fromUsername || 'Someone', content: R.BUZZ_TEXT,
    created_at: new Date(now).toISOString(), is_buzz: true,
  }, channelFor(code), code);
}

function shake(code) {
  const el = V.dmModals()[code];
  if (!el) return;
  el.classList.remove('dm-buzz-shake', 'dm-buzz-flash');
  void el.offsetWidth;
  if (isDmPopout()) {
    el.classList.add('dm-buzz-flash');
    shakeWindow(V.hostWindow());
  } else {
    el.classList.add('dm-buzz-shake', 'dm-buzz-flash');
  }
  setTimeout(() => el.classList.remove('dm-buzz-shake', 'dm-buzz-flash'), 700);
}

export function sendBuzz(code) {
  const st = getDmModalState(code);
  if (V.dmLocked(code)) return;
  const now = Date.now();
  if (st.buzzCooldownUntil && now < st.buzzCooldownUntil) return;
  st.buzzCooldownUntil = now + R.BUZZ_COOLDOWN_MS;
  const localId = 'buzz-' + now;
  V.appendDmMessage({
    id: localId, user_id: S.user && S.user.id, username: ownName(), content: R.BUZZ_TEXT,
    created_at: new Date(now).toISOString(), is_buzz: true,
  }, channelFor(code), code);
  const btn = part(code, 'buzz-btn');
  if (btn) {
    btn.classList.add('buzz-sent');
    btn.disabled = true;
    setTimeout(() => btn.classList.remove('buzz-sent'), 500);
  }
  const undo = (outcome) => {
    st.buzzCooldownUntil = 0;
    if (btn) btn.disabled = false;
    const line = V.dmModals()[code] && V.dmModals()[code].querySelector('.dm-float-msg-wrap[data-msg-id="' + localId + '"]');
    if (line) line.remove();
    showToast(R.buzzFailureText(outcome), 'warning');
  };
  if (!connected()) {
    undo('offline');
    return;
  }
  let settled = false;
  const timer = setTimeout(() => {
    if (settled) return;
    settled = true;
    undo('timeout');
  }, R.BUZZ_TIMEOUT_MS);
  S.socket.emit('dm-buzz', { code }, (answer) => {
    if (settled) return;
    settled = true;
    clearTimeout(timer);
    if (!R.buzzSucceeded(answer)) {
      undo(answer);
      return;
    }
    setTimeout(() => {
      if (btn) btn.disabled = false;
    }, R.BUZZ_COOLDOWN_MS);
  });
}

export function handleDmBuzz(p) {
  if (!p || typeof p.channelCode !== 'string') return;
  if (S.user && Number(p.fromUserId) === Number(S.user.id)) return;
  const code = p.channelCode;
  const name = typeof p.fromUsername === 'string' && p.fromUsername ? p.fromUsername : '';
  if (isDmPopout()) {
    if (S.windowParams.code !== code) return;
    chime();
    const st = getDmModalState(code);
    if (st.minimized) {
      appendDmBuzz(code, p.fromUserId, name);
      if (!V.isActive(code)) V.setDmUnreadCount(code, (st.unreadCount || 0) + 1);
      requestWindowAttention(V.hostWindow());
      return;
    }
    shake(code);
    appendDmBuzz(code, p.fromUserId, name);
    bringWindowToFront(V.hostWindow());
    return;
  }
  if (S.isPopout) return;
  chime();
  const ch = findChannel(code);
  if (ch) openDmWindow(ch, false, { fromUserId: p.fromUserId, fromUsername: name });
  showToast((name || 'Someone') + ' buzzed you!', 'info');
}

// ---- gift menu ----------------------------------------------------------------------

const GIFTS = [['color', '🎁', 'Gift Color'], ['badge', '🏅', 'Gift Badge'], ['crown', '👑', 'Gift Crown'],
  ['highlight', '✨', 'Gift Highlight'], ['namecolor', '🎨', 'Gift Name Color']];
let closeGiftMenu = null;

function toggleGiftMenu(code) {
  const open = document.querySelector('.dm-gift-menu');
  if (open && open.dataset.code === code) {
    if (closeGiftMenu) closeGiftMenu();
    return;
  }
  if (closeGiftMenu) closeGiftMenu();
  const p = getDmModalState(code).dmTarget;
  if (V.dmLocked(code) || !p || p.id === undefined || p.id === null) return;
  const btn = part(code, 'gift-btn');
  const menu = document.createElement('div');
  menu.className = 'dm-gift-menu';
  menu.setAttribute('role', 'menu');
  menu.dataset.code = code;
  const el = V.dmModals()[code];
  const dmZ = el ? parseInt(el.style.zIndex, 10) || 0 : 0;
  menu.style.zIndex = String(Math.max(10200004, dmZ + 100, getMaxFloatModalZ() + 1));
  if (walletTotalCoins() > 0) {
    for (const [kind, icon, label] of GIFTS) {
      const b = document.createElement('button');
      b.type = 'button';
      b.setAttribute('role', 'menuitem');
      b.dataset.kind = kind;
      b.textContent = icon + '  ' + label;
      b.addEventListener('click', () => {
        closeGiftMenu();
        const name = R.partnerName(p) || 'User';
        openGiftWindow(kind, p.id, name, kind === 'color' ? p.subTier || '' : '', code);
      });
      menu.appendChild(b);
    }
  } else {
    const empty = document.createElement('div');
    empty.className = 'dm-gift-empty';
    empty.textContent = 'You need ZC to send gifts';
    menu.appendChild(empty);
  }
  document.body.appendChild(menu);
  if (btn) {
    const r = btn.getBoundingClientRect();
    const m = menu.getBoundingClientRect();
    menu.style.left = Math.max(4, Math.min(r.right - m.width, window.innerWidth - m.width - 4)) + 'px';
    menu.style.top = Math.max(4, r.top - m.height - 6) + 'px';
  }
  const onDown = (e) => {
    if (!menu.contains(e.target) && !(btn && btn.contains(e.target))) closeGiftMenu();
  };
  const onKey = (e) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      closeGiftMenu();
    }
  };
  document.addEventListener('pointerdown', onDown, true);
  document.addEventListener('keydown', onKey, true);
  closeGiftMenu = () => {
    menu.remove();
    document.removeEventListener('pointerdown', onDown, true);
    document.removeEventListener('keydown', onKey, true);
    closeGiftMenu = null;
  };
}

// ---- delete, close, minimize --------------------------------------------------------

export async function confirmDeleteDm(code) {
  if (!connected()) {
    showToast('Not connected to the server.', 'warning');
    return;
  }
  const yes = await showDialog({ title: 'Delete DM', text: 'Delete this conversation? This cannot be undone.', okLabel: 'Delete', danger: true });
  if (yes && connected()) S.socket.emit('delete-dm', { code });
}

export function closeDmWindow(code) {
  const st = S.dmModalStates[code];
  if (!st) return;
  if (st.dmWinOpenSent) {
    if (connected()) S.socket.emit('dm-window-close', { code });
    st.dmWinOpenSent = false;
  }
  const call = S.dmCall || window.DmCall;
  if (call && typeof call.detach === 'function') {
    try {
      call.detach(code);
    } catch {
      /* the call object is optional */
    }
  }
  st.visible = false;
  const el = V.dmModals()[code];
  if (el) el.style.display = 'none';
  if (isDmPopout() && S.windowParams.code === code) closeOwnWindow();
}

function closeOwnWindow() {
  const w = V.hostWindow();
  if (w && typeof w.close === 'function') {
    Promise.resolve(w.close()).catch(() => window.close());
  } else {
    window.close();
  }
}

function minimize(code) {
  const w = V.hostWindow();
  if (isDmPopout() && w && typeof w.minimize === 'function') {
    Promise.resolve(w.minimize()).catch(() => {});
    getDmModalState(code).minimized = true;
    return;
  }
  const el = V.dmModals()[code];
  if (el) el.style.display = 'none';
  getDmModalState(code).minimized = true;
}

// ---- the pop-out --------------------------------------------------------------------

export function renderChannelPopout() {
  if (popoutStarted || !isDmPopout()) return;
  const code = S.windowParams.code;
  const ch = findChannel(code);
  if (!ch) return;
  popoutStarted = true;
  S.popoutRendered = true;
  if (ch.dm_target) getDmModalState(code).dmTarget = ch.dm_target;
  V.refreshDmTitle(code);
  V.openDmView(ch, []);
  const st = getDmModalState(code);
  st.pendingAutoShow = ch;
  if (hasHook('ensurePartnerKey')) Promise.resolve(callHook('ensurePartnerKey', ch)).catch(() => {});
  if (connected()) S.socket.emit('get-messages', { code });
  if (S.windowParams.buzz === '1') {
    pendingBuzzStart = { fromUserId: S.windowParams.buzzFrom, fromUsername: S.windowParams.buzzUser || 'Someone' };
    shake(code);
    appendDmBuzz(code, pendingBuzzStart.fromUserId, pendingBuzzStart.fromUsername);
  }
}

function visibleDmCodes() {
  if (isDmPopout()) return popoutStarted ? [S.windowParams.code] : [];
  return Object.keys(S.dmModalStates).filter((c) => S.dmModalStates[c].visible);
}

// On every connection: the server hears which DM windows are open here.
export function announceOpenDms() {
  if (!connected()) return;
  for (const code of visibleDmCodes()) {
    S.socket.emit('dm-window-open', { code });
    getDmModalState(code).dmWinOpenSent = true;
  }
}

function onFocus() {
  // A pop-out that has the focus again is no longer minimized.
  if (isDmPopout() && S.dmModalStates[S.windowParams.code]) S.dmModalStates[S.windowParams.code].minimized = false;
  for (const code of Object.keys(V.dmModals())) {
    if (V.isActive(code)) markDmRead(code, V.lastShownId(code), true);
  }
}

// ---- server events ------------------------------------------------------------------

function onOfflineDms(p) {
  const threads = p && Array.isArray(p.threads) ? p.threads.filter((t) => t && typeof t.code === 'string') : [];
  if (!threads.length) return;
  for (const t of threads) {
    S.knownDmCodes.add(t.code);
    const ch = findChannel(t.code);
    if (ch) Object.assign(ch, t);
    else S.channels.push({ ...t, is_dm: true });
  }
  callHook('fetchRoomList');
  chime();
  if (S.isPopout || (S.serverSettings && S.serverSettings.dm_auto_popup === 'false')) {
    showToast(R.offlineNotice(threads), 'info');
  }
}

function onChannelsList() {
  renderChannelPopout();
  refreshDmPartners();
}

// A fresh channel list carries fresher partner records (friends-only switch, grace).
function refreshDmPartners() {
  let changed = false;
  for (const code of Object.keys(V.dmModals())) {
    const ch = findChannel(code);
    if (ch && ch.dm_target) {
      const st = getDmModalState(code);
      st.dmTarget = ch.dm_target;
      if (typeof ch.dm_target.friendsOnlyGrace === 'boolean') V.graceMap()[ch.dm_target.id] = ch.dm_target.friendsOnlyGrace;
      changed = true;
    }
  }
  if (changed) V.refreshDmFriendLocks();
}

V.setViewActions({
  closeFromHeader: (code) => closeDmWindow(code),
  minimize,
  confirmDeleteDm,
  sendBuzz,
  toggleGiftMenu,
  loadOlder,
  markDmRead,
});

const hooks = {
  'popoutStart:dm': renderChannelPopout,
  confirmDeleteDm,
  visibleDmCodes,
  visibleDmWindows: () => visibleDmCodes().map((code) => ({ code, partner: getDmModalState(code).dmTarget })),
  dmIncomingMessage: (m, code, partner) => {
    onIncoming(m, code, partner).catch((err) => console.error('[dm] incoming message failed:', err));
  },
  dmConfirmEcho: onConfirmEcho,
  dmAppendMessage: (m, code) => V.appendDmMessage(m, channelFor(code), code),
  dmAppendLocalEcho: (code, echo) => V.appendDmMessage(echo, channelFor(code), code),
  dmDropLocalEcho: V.dropLocalEcho,
  dmLocked: V.dmLocked,
  closeDmWindow,
  refreshDmFriendButtons: V.refreshDmFriendButtons,
  refreshDmFriendLocks: V.refreshDmFriendLocks,
  refreshDmPresence: V.refreshDmPresence,
  getDmModalState,
  playDmChime,
  dmMarkUnreadFrom: (code, messageId) => {
    V.setUnreadMark(code, messageId);
    V.moveUnreadMarker(code, messageId);
    showToast('Marked as unread', 'info');
  },
  dmClearUnreadMark: (code) => {
    V.setUnreadMark(code, null);
    V.moveUnreadMarker(code, null);
  },
  dmUnreadMarkId: (code) => V.unreadMarks()[code] ?? null,
  renderDmHeaderAvatar: V.renderDmHeaderAvatar,
  refreshDmHeader: V.refreshDmHeader,
};

const events = {
  'channels-list': onChannelsList,
  'message-history': (p) => {
    onMessageHistory(p).catch((err) => console.error('[dm] history failed:', err));
  },
  'dm-message-read': onMessageRead,
  'dm-buzz': handleDmBuzz,
  'dm-friends-grace': (p) => {
    if (p && p.partnerId !== undefined && p.partnerId !== null) V.setDmFriendsGrace(p.partnerId, !!p.active);
  },
  'offline-dms': onOfflineDms,
};

export function install(core) {
  core.hooks(hooks);
  core.events(events);
  // The server hears at every connect which DM windows are open here.
  core.onConnect((s) => {
    for (const code of visibleDmCodes()) s.emit('dm-window-open', { code });
  });
  core.onSignOut(() => {
    removeElements(S.dmModals);
    Object.assign(S, { dmModals: {}, dmModalStates: {}, e2e: null, partnerKeys: {} });
  });
  window.addEventListener('focus', onFocus);
  window.__zcDm = {
    getDmModalState, openDmView: V.openDmView, closeDmWindow, confirmDeleteDm, renderDmHistory: V.renderDmHistory,
    appendDmMessage: V.appendDmMessage, prependDmHistory: V.prependDmHistory, handleIncomingDm, markDmRead,
    refreshDmSeenMarker: V.refreshDmSeenMarker, sendBuzz, handleDmBuzz, appendDmBuzz, refreshDmPresence: V.refreshDmPresence,
    refreshDmFriendButtons: V.refreshDmFriendButtons, refreshDmFriendLocks: V.refreshDmFriendLocks,
    setDmFriendsGrace: V.setDmFriendsGrace, announceOpenDms, renderChannelPopout, setDmUnreadCount: V.setDmUnreadCount,
    playDmChime, rules: R,
  };
}
