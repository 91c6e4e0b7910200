// The room window's life: opening and joining, showing, the floating form in the main
// window, leaving, the hidden-room cache and teardown, and the access and limit notices.
import { S, localGet, localSet } from '../state.js';
import { escapeHtml, getMaxFloatModalZ, refreshCatalogIcons, showMainWindow } from '../helpers.js';
import { callHook, hasHook } from '../hooks.js';
import { currentHostWindow } from '../host.js';
import { emitWithAck, setRoomConnBanner } from '../connection.js';
import { catchUpAction } from '../ack.js';
import { mountComposer, copyMessageSelection } from '../messages/index.js';
import { windowState } from '../windows/index.js';
import * as R from './rules.js';
import { roomEl, findChannel, getRoomModalState, local, isRoomPopout, usableCode } from './state.js';
import { ensureRoomTemplate } from './template.js';
import * as V from './view.js';
import * as SB from './sidebar.js';
import * as RD from './reading.js';

const WAIT_MS = 8000;
const LEAVE_WAIT_MS = 1500;
const SLIDE_OUT_MS = 400;
const NOTICE_MS = 10000;
const DRAG_HOLD_MS = 100;
const DRAG_PX = 6;

const isAdmin = () => !!(S.user && (S.user.isAdmin || S.user.role === 'admin'));
const connected = () => !!(S.socket && S.socket.connected);
const hostWin = () => S.currentWindow || currentHostWindow();

function quietly(fn) {
  try {
    const r = fn();
    if (r && typeof r.catch === 'function') r.catch(() => {});
  } catch {
    /* the host may lack the call */
  }
}

export function closeRoomPopoutWindow(code) {
  if (!isRoomPopout(code)) return false;
  const w = hostWin();
  if (w) quietly(() => (typeof w.close === 'function' ? w.close() : w.destroy()));
  return true;
}

// 1. Opening.

export function openRoomByCode(code) {
  const ch = usableCode(code) ? findChannel(code) : null;
  if (!ch) {
    closeRoomPopoutWindow(code);
    return;
  }
  if (S.user && S.user.status === 'invisible' && !isAdmin()) {
    showRoomAccessDenied('invisible', code);
    return;
  }
  if (R.isPrivateRoom(ch) && !ch.is_member) {
    closeRoomPopoutWindow(code);
    return;
  }
  const st = getRoomModalState(code);
  if (st.visible) {
    bringRoomToFront(code);
    return;
  }
  if (!connected()) {
    closeRoomPopoutWindow(code);
    return;
  }
  if (ch.is_member) entryCheck(ch);
  else joinRoom(ch);
}

// Waits for the first of `events` whose payload matches, at most WAIT_MS; later answers are ignored.
function waitFor(events, matches, onAnswer, onTimeout) {
  const sock = S.socket;
  let done = false;
  const handlers = {};
  const finish = () => {
    done = true;
    clearTimeout(timer);
    for (const [ev, fn] of Object.entries(handlers)) sock.off(ev, fn);
  };
  for (const ev of events) {
    handlers[ev] = (payload) => {
      if (done || !matches(payload)) return;
      finish();
      onAnswer(ev, payload);
    };
    sock.on(ev, handlers[ev]);
  }
  const timer = setTimeout(() => {
    if (done) return;
    finish();
    onTimeout();
  }, WAIT_MS);
  return sock;
}

function joinRoom(ch) {
  const code = ch.code;
  const sock = waitFor(['channel-joined'], (p) => p && p.code === code, () => {
    ch.is_member = 1;
    entryCheck(ch);
  }, () => closeRoomPopoutWindow(code));
  sock.emit('join-channel', { code });
}

function entryCheck(ch) {
  const code = ch.code;
  const sock = waitFor(['room-modal-online-users', 'room-join-limit-reached'], (p) => p && p.channelCode === code,
    (ev, payload) => {
      if (ev === 'room-join-limit-reached') showRoomLimitDialog(payload);
      else openRoomAfterJoin(ch);
    }, () => closeRoomPopoutWindow(code));
  sock.emit('request-online-users', { code });
}

export function openRoomAfterJoin(ch) {
  const code = ch.code;
  const st = getRoomModalState(code);
  st.pendingHistory = true;
  st.openAt = Date.now();
  showRoomWindow(ch, []);
  const sock = S.socket;
  if (!sock) return;
  sock.emit('get-messages', { code });
  emitWithAck('get-active-announcements', {}).then((ans) => {
    if (ans && ans.success && Array.isArray(ans.announcements)) for (const a of ans.announcements) V.showAnnouncementCard(code, a);
  }).catch(() => {});
  sock.emit('request-online-users', { code });
  sock.emit('request-voice-users', { code });
  if (Number(ch.voice_enabled) !== 0) callHook('joinRoomVoice', code, { silent: true });
}

// 5. Showing.

export function showRoomWindow(channel, messages) {
  const code = channel.code;
  const st = getRoomModalState(code);
  if (local.offsets[code] === undefined) local.offsets[code] = R.cascadeOffset(Object.values(local.offsets));
  const win = cloneRoomWindow(code);
  if (!win) return;
  if (!local.wired.has(code)) {
    local.wired.add(code);
    wireRoomWindow(code);
  }
  if (!st.visible) {
    restoreRoomVolume(code);
    callHook('resetRoomSpeakerMute', code);
  }
  win.style.zIndex = String(getMaxFloatModalZ() + 1);
  st.unreadCount = 0;
  st.minimized = false;
  V.setRoomUnreadCount(code, 0);
  V.renderRoomHeader(channel, code);
  V.renderRoomMessages(messages, code);
  placeFloating(code);
  win.style.display = 'flex';
  win.style.visibility = 'visible';
  win.style.opacity = '1';
  win.classList.remove('room-float-minimized', 'room-float-slide-out');
  win.classList.add('room-float-slide-in');
  st.visible = true;
  const content = roomEl(code, 'room-float-content');
  if (content) content.style.display = '';
  const menubar = roomEl(code, 'room-float-menubar');
  if (menubar) menubar.style.display = '';
  const min = roomEl(code, 'room-float-min-btn');
  if (min) min.title = 'Minimize';
  const dot = roomEl(code, 'room-float-unread-dot');
  if (dot) {
    dot.style.display = 'none';
    dot.textContent = '';
  }
  V.applyJoinLeaveVisibility(code);
  st.readingBack = false;
  if (!st.scrollFrozen) V.scrollToBottom(code);
  setTimeout(() => {
    const comp = local.composers[code];
    if (comp && comp.editor && st.visible) comp.editor.focus();
  }, 80);
  SB.scheduleMemberSidebar(code);
  callHook('refreshSenderName', code);
  callHook('setActiveMusicRoom', code);
}

// A room left at volume 0 opens again at the last volume that was not 0.
function restoreRoomVolume(code) {
  const uid = S.user && S.user.id !== undefined ? String(S.user.id) : '';
  const key = 'lumet_room_volume_' + uid + '_' + code;
  if (parseFloat(localGet(key)) !== 0) return;
  const last = parseInt(localGet('lumet_room_volume_' + uid + '_last'), 10);
  localSet(key, String(last >= 1 && last <= 100 ? last : 100));
}

// 6. The copy of the template.

export function cloneRoomWindow(code) {
  const existing = document.getElementById('room-float-modal-' + code);
  if (existing) {
    S.roomModals[code] = existing;
    return existing;
  }
  const tpl = ensureRoomTemplate();
  if (!tpl) return null;
  const win = tpl.cloneNode(true);
  win.id = 'room-float-modal-' + code;
  win.className = 'room-float-modal';
  win.style.display = 'none';
  if (S.isPopout) win.classList.add('standalone');
  for (const el of win.querySelectorAll('[id]')) if (el.id.startsWith('room-float-')) el.id += '-' + code;
  const sidebar = win.querySelector('.room-float-sidebar');
  const content = win.querySelector('.room-float-content');
  if (sidebar && content) content.appendChild(sidebar);
  for (const el of win.querySelectorAll('.room-menu-services-item')) {
    el.style.display = S.serverSettings && S.serverSettings.services_enabled === 'true' ? '' : 'none';
  }
  const messenger = win.querySelector('.room-float-btn-messenger');
  if (messenger) messenger.style.display = S.platform === 'macos' ? '' : 'none';
  refreshCatalogIcons(win);
  document.body.appendChild(win);
  S.roomModals[code] = win;
  if (S.roomBannerState) setRoomConnBanner(code, S.roomBannerState.state, S.roomBannerState.text);
  return win;
}

// 7. Wiring, once per room.

function onClick(code, base, fn) {
  const el = roomEl(code, base);
  if (el) el.addEventListener('click', fn);
}

function wireRoomWindow(code) {
  const win = S.roomModals[code];
  const st = getRoomModalState(code);
  SB.installTypeAhead(activeRoomCode);
  const header = roomEl(code, 'room-float-header');
  if (S.isPopout) {
    const mark = (el) => el.setAttribute('data-drag-region', '');
    if (header) {
      mark(header);
      for (const el of header.querySelectorAll('*')) if (!el.closest('button')) mark(el);
    }
    onClick(code, 'room-float-min-btn', () => quietly(() => hostWin() && hostWin().minimize()));
    onClick(code, 'room-float-max-btn', () => quietly(async () => {
      const w = hostWin();
      if (!w) return;
      await w.toggleMaximize();
      const max = await w.isMaximized();
      const b = roomEl(code, 'room-float-max-btn');
      if (b) b.title = max ? 'Restore Down' : 'Maximize';
    }));
    onClick(code, 'room-float-fs-btn', () => toggleFullscreen(code));
    document.addEventListener('keydown', (e) => {
      if (e.key === 'F11') {
        e.preventDefault();
        toggleFullscreen(code);
      } else if (e.key === 'Escape' && !e.defaultPrevented && windowState.fullscreen) {
        toggleFullscreen(code);
      }
    });
  } else {
    win.addEventListener('pointerdown', () => {
      win.style.zIndex = String(getMaxFloatModalZ() + 1);
      if (!st.minimized) callHook('setActiveMusicRoom', code);
    });
    if (header) header.addEventListener('pointerdown', (e) => startDrag(e, code));
    win.addEventListener('click', (e) => {
      if (!st.minimized || e.target.closest('button') || st.isDragging || st.hasDragged) return;
      toggleRoomMinimized(code);
    });
    for (const h of win.querySelectorAll('.room-float-resize')) h.addEventListener('pointerdown', (e) => startResize(e, code, h.dataset.edge));
    onClick(code, 'room-float-min-btn', (e) => {
      e.stopPropagation();
      toggleRoomMinimized(code);
    });
  }
  onClick(code, 'room-float-close-btn', (e) => {
    e.stopPropagation();
    leaveRoom(code);
  });
  onClick(code, 'room-float-fav-btn', () => V.toggleRoomFavorite(code));
  for (const size of ['default', 'compact']) onClick(code, 'room-float-size-' + size, () => V.setRoomSize(code, size));
  onClick(code, 'room-float-join-rooms-btn', () => callHook('openRoomsWindow') ?? window.__zcWindows?.openRoomsWindow?.());
  onClick(code, 'room-float-invite-btn', () => callHook('openRoomInvite', code));
  onClick(code, 'room-float-btn-messenger', () => showMainWindow());
  const handle = roomEl(code, 'room-float-sidebar-handle');
  if (handle) handle.addEventListener('pointerdown', (e) => startSidebarResize(e, code));
  // The room picture in the header opens in the lightbox.
  const icon = roomEl(code, 'room-float-icon');
  if (icon) {
    icon.addEventListener('click', (e) => {
      const img = e.target.closest('img');
      if (img) callHook('openLightbox', img.src);
    });
  }
  const list = roomEl(code, 'room-float-messages');
  if (list) {
    list.addEventListener('scroll', () => V.onMessageListScroll(code, emitWithAck), { passive: true });
    RD.watchReading(code);
    list.addEventListener('click', (e) => {
      const img = e.target.closest('img.chat-image');
      if (img) {
        callHook('openLightbox', img.src);
        return;
      }
      const badge = e.target.closest('[data-reaction-emoji]');
      const msg = e.target.closest('[data-msg-id]');
      if (badge && msg && S.socket) {
        S.socket.emit('toggle-reaction', { code, messageId: Number(msg.dataset.msgId) || msg.dataset.msgId, emoji: badge.dataset.reactionEmoji });
        return;
      }
      const rescind = e.target.closest('.ann-rescind');
      if (rescind) V.rescindAnnouncement(rescind.dataset.announcementId, emitWithAck);
    });
    list.addEventListener('contextmenu', (e) => {
      const img = e.target.closest('img.chat-image');
      if (img) {
        if (hasHook('showImageMenu')) {
          e.preventDefault();
          callHook('showImageMenu', e, img.src);
        }
        return;
      }
      const msg = e.target.closest('.message');
      if (!msg || !hasHook('showMessageMenu')) return;
      e.preventDefault();
      const author = msg.querySelector('.message-author');
      callHook(msg.classList.contains('whisper-message') ? 'showWhisperMenu' : 'showMessageMenu', e, {
        id: msg.dataset.msgId, user_id: msg.dataset.userId, username: (author && author.textContent) || 'User',
      }, code);
    });
  }
  const body = roomEl(code, 'room-float-content');
  if (body) {
    body.addEventListener('dragover', (e) => {
      if (e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files')) {
        e.preventDefault();
        body.classList.add('drag-over');
      }
    });
    body.addEventListener('dragleave', () => body.classList.remove('drag-over'));
    body.addEventListener('drop', (e) => {
      body.classList.remove('drag-over');
      const f = e.dataTransfer && e.dataTransfer.files && e.dataTransfer.files[0];
      if (!f) return;
      e.preventDefault();
      st.pendingFile = f;
      callHook('pendingFileChanged', code);
    });
  }
  const file = roomEl(code, 'room-float-file-input');
  onClick(code, 'room-float-attach-btn', () => file && file.click());
  if (file) {
    file.addEventListener('change', () => {
      const f = file.files && file.files[0];
      if (f) {
        st.pendingFile = f;
        callHook('pendingFileChanged', code);
      }
      file.value = '';
    });
  }
  onClick(code, 'room-float-emoji-btn', (e) => callHook('toggleEmojiPicker', 'room', code, e.currentTarget));
  // Copying from the list keeps emoji codes and drops the buttons; the handler goes at teardown.
  st.copyHandler = (e) => copyMessageSelection(e, roomEl(code, 'room-float-messages'));
  document.addEventListener('copy', st.copyHandler);
  SB.wireSidebar(code);
  const box = roomEl(code, 'room-float-composer');
  if (box) local.composers[code] = mountComposer(box, { kind: 'room', code });
  callHook('wireRoomControls', code);
  callHook('wireVoiceToolbar', code);
}

function toggleFullscreen(code) {
  const w = hostWin();
  if (!w) return;
  quietly(async () => {
    const on = !(await w.isFullscreen());
    if (hasHook('setWindowFullscreen')) await callHook('setWindowFullscreen', on);
    else await w.setFullscreen(on);
    const b = roomEl(code, 'room-float-fs-btn');
    if (b) b.title = on ? 'Exit Full Screen (Esc)' : 'Full Screen (F11)';
  });
}

// The room that keys go to: the pop-out's own room, else the active music room.
export function activeRoomCode() {
  if (isRoomPopout()) return S.windowParams.code;
  return callHook('activeMusicRoom') || Object.keys(S.roomModalStates).find((c) => S.roomModalStates[c].visible && !S.roomModalStates[c].minimized) || null;
}

// 8. The floating form.

function placeFloating(code) {
  const win = S.roomModals[code];
  const st = S.roomModalStates[code];
  if (!win || S.isPopout || (st && st.hasMoved)) return;
  const off = local.offsets[code] || 0;
  win.style.right = 24 + off + 'px';
  win.style.bottom = 24 + off + 'px';
  win.style.left = '';
  win.style.top = '';
}

function startDrag(e, code) {
  if (e.button !== 0 || e.target.closest('button')) return;
  const win = S.roomModals[code];
  const st = getRoomModalState(code);
  st.pendingStartX = e.clientX;
  st.pendingStartY = e.clientY;
  const cancelEarly = (m) => {
    if (Math.hypot(m.clientX - st.pendingStartX, m.clientY - st.pendingStartY) > DRAG_PX) cancel();
  };
  const cancel = () => {
    clearTimeout(st.pendingDragTimer);
    st.pendingDragTimer = null;
    document.removeEventListener('pointermove', cancelEarly);
    document.removeEventListener('pointerup', cancel);
  };
  document.addEventListener('pointermove', cancelEarly);
  document.addEventListener('pointerup', cancel);
  st.pendingDragTimer = setTimeout(() => {
    cancel();
    const r = win.getBoundingClientRect();
    win.style.left = r.left + 'px';
    win.style.top = r.top + 'px';
    win.style.right = 'auto';
    win.style.bottom = 'auto';
    win.classList.add('dragging');
    st.isDragging = true;
    st.hasMoved = true;
    st.dragStartX = st.pendingStartX;
    st.dragStartY = st.pendingStartY;
    st.dragOffsetX = st.pendingStartX - r.left;
    st.dragOffsetY = st.pendingStartY - r.top;
    st.toleranceCleared = false;
    st.dragHandler = (m) => {
      if (!st.toleranceCleared && Math.hypot(m.clientX - st.dragStartX, m.clientY - st.dragStartY) < DRAG_PX) return;
      st.toleranceCleared = true;
      st.hasDragged = true;
      const w = win.offsetWidth;
      win.style.left = Math.min(Math.max(m.clientX - st.dragOffsetX, 60 - w), window.innerWidth - 60) + 'px';
      win.style.top = Math.min(Math.max(m.clientY - st.dragOffsetY, 0), window.innerHeight - 60) + 'px';
    };
    st.dragEndHandler = () => {
      document.removeEventListener('pointermove', st.dragHandler);
      document.removeEventListener('pointerup', st.dragEndHandler);
      document.removeEventListener('pointercancel', st.dragEndHandler);
      win.classList.remove('dragging');
      st.isDragging = false;
      setTimeout(() => (st.hasDragged = false), 100);
    };
    document.addEventListener('pointermove', st.dragHandler);
    document.addEventListener('pointerup', st.dragEndHandler);
    document.addEventListener('pointercancel', st.dragEndHandler);
  }, DRAG_HOLD_MS);
}

function startResize(e, code, edge) {
  e.preventDefault();
  e.stopPropagation();
  const win = S.roomModals[code];
  const st = getRoomModalState(code);
  const r = win.getBoundingClientRect();
  Object.assign(st, { resizing: edge, resizeStartX: e.clientX, resizeStartY: e.clientY, resizeStartW: r.width,
    resizeStartH: r.height, resizeStartLeft: r.left, resizeStartTop: r.top, hasMoved: true });
  win.style.left = r.left + 'px';
  win.style.top = r.top + 'px';
  win.style.right = 'auto';
  win.style.bottom = 'auto';
  st.resizeMoveHandler = (m) => {
    const dx = m.clientX - st.resizeStartX;
    const dy = m.clientY - st.resizeStartY;
    const clampW = (w) => Math.min(Math.max(w, 460), window.innerWidth - 40);
    const clampH = (h) => Math.min(Math.max(h, 340), window.innerHeight - 40);
    if (edge === 'left' || edge === 'nw' || edge === 'sw') {
      const w = clampW(st.resizeStartW - dx);
      win.style.width = w + 'px';
      win.style.left = st.resizeStartLeft + (st.resizeStartW - w) + 'px';
    } else if (edge === 'right' || edge === 'ne' || edge === 'se') {
      win.style.width = clampW(st.resizeStartW + dx) + 'px';
    }
    if (edge === 'top' || edge === 'nw' || edge === 'ne') {
      const h = clampH(st.resizeStartH - dy);
      win.style.height = h + 'px';
      win.style.top = st.resizeStartTop + (st.resizeStartH - h) + 'px';
    } else if (edge === 'bottom' || edge === 'sw' || edge === 'se') {
      win.style.height = clampH(st.resizeStartH + dy) + 'px';
    }
  };
  st.resizeEndHandler = () => {
    st.resizing = null;
    document.removeEventListener('pointermove', st.resizeMoveHandler);
    document.removeEventListener('pointerup', st.resizeEndHandler);
  };
  document.addEventListener('pointermove', st.resizeMoveHandler);
  document.addEventListener('pointerup', st.resizeEndHandler);
}

function startSidebarResize(e, code) {
  e.preventDefault();
  const sidebar = S.roomModals[code] && S.roomModals[code].querySelector('.room-float-sidebar');
  if (!sidebar) return;
  const st = getRoomModalState(code);
  const startX = e.clientX;
  st.sidebarStartWidth = parseFloat(sidebar.style.width) || 260;
  st.resizing = 'sidebar';
  const move = (m) => {
    sidebar.style.width = Math.min(Math.max(st.sidebarStartWidth - (m.clientX - startX), 160), 400) + 'px';
  };
  const end = () => {
    st.resizing = null;
    document.removeEventListener('pointermove', move);
    document.removeEventListener('pointerup', end);
  };
  document.addEventListener('pointermove', move);
  document.addEventListener('pointerup', end);
}

export function toggleRoomMinimized(code) {
  const win = S.roomModals[code];
  const st = S.roomModalStates[code];
  if (!win || !st || S.isPopout) return;
  st.minimized = !st.minimized;
  const show = (base, on, display = '') => {
    const el = roomEl(code, base);
    if (el) el.style.display = on ? display : 'none';
  };
  show('room-float-content', !st.minimized);
  show('room-float-menubar', !st.minimized);
  const ch = findChannel(code) || {};
  show('room-float-topic', !st.minimized && !!ch.topic, 'flex');
  const btn = roomEl(code, 'room-float-min-btn');
  if (btn) {
    btn.title = st.minimized ? 'Restore' : 'Minimize';
    btn.textContent = st.minimized ? '▴' : '—';
  }
  win.classList.toggle('room-float-minimized', st.minimized);
  const off = local.offsets[code] || 0;
  if (st.minimized) {
    win.style.left = '';
    win.style.top = '';
    win.style.right = '24px';
    win.style.bottom = 24 + (off / 24) * 74 + 'px';
    callHook('muteRoomMusic', code, true);
    callHook('clearActiveMusicRoom', code);
    return;
  }
  st.hasMoved = false;
  placeFloating(code);
  V.scrollToBottom(code);
  const dot = roomEl(code, 'room-float-unread-dot');
  if (dot) dot.style.display = 'none';
  st.unreadCount = 0;
  V.setRoomUnreadCount(code, 0);
  if (st.newestMsgId) V.markRoomRead(code, st.newestMsgId);
  callHook('setActiveMusicRoom', code);
}

export function bringRoomToFront(code) {
  const win = S.roomModals[code];
  if (!win) return;
  win.style.zIndex = String(getMaxFloatModalZ() + 1);
  const st = S.roomModalStates[code];
  if (st && st.minimized) toggleRoomMinimized(code);
  else callHook('setActiveMusicRoom', code);
  if (isRoomPopout(code)) quietly(() => hostWin() && hostWin().setFocus());
}

// 10. Leaving.

export function leaveRoom(code) {
  callHook('closeGamePanels', code);
  const st = getRoomModalState(code);
  if (isRoomPopout(code)) {
    if (st.leaving) return;
    st.leaving = true;
    callHook('leaveRoomVoice', code);
    const destroy = () => {
      const w = hostWin();
      if (w) quietly(() => (typeof w.destroy === 'function' ? w.destroy() : w.close()));
    };
    emitWithAck('leave-room-modal', { code }, LEAVE_WAIT_MS).then(destroy, destroy);
    return;
  }
  const win = S.roomModals[code];
  if (win) {
    const seq = (local.closeSeq[code] || 0) + 1;
    local.closeSeq[code] = seq;
    win.classList.remove('room-float-slide-in');
    win.classList.add('room-float-slide-out');
    let hidden = false;
    const hide = () => {
      if (hidden) return;
      hidden = true;
      win.removeEventListener('animationend', hide);
      const now = S.roomModalStates[code];
      if (local.closeSeq[code] !== seq || (now && now.visible)) return;
      win.style.display = 'none';
      win.classList.remove('room-float-slide-out');
    };
    win.addEventListener('animationend', hide);
    setTimeout(hide, SLIDE_OUT_MS);
  }
  if (connected()) S.socket.emit('leave-room-modal', { code });
  callHook('leaveRoomVoice', code);
  callHook('resetRoomMusic', code);
  callHook('clearActiveMusicRoom', code);
  delete S.roomOnlineUsers[code];
  const r = S.voiceRosters[code];
  if (r) {
    r.camUsers = [];
    r.queue = [];
  }
  callHook('dropOwnStreamViewers', code);
  SB.cancelMemberSidebar(code);
  clearTimeout(local.typingTimers[code]);
  delete local.typingTimers[code];
  callHook('closeRoomSidePopouts', code);
  st.visible = false;
  st.unreadCount = 0;
  S.closedRoomOrder = S.closedRoomOrder.filter((c) => c !== code);
  S.closedRoomOrder.push(code);
  enforceHiddenRoomLimit();
}

// 11. At most six hidden rooms keep their window.

export function enforceHiddenRoomLimit() {
  const max = S.maxHiddenRooms || R.MAX_HIDDEN_ROOMS;
  if (S.closedRoomOrder.length <= max) return;
  const { order, destroy } = R.hiddenRoomLimit(S.closedRoomOrder, null, (c) => !!(S.roomModalStates[c] && S.roomModalStates[c].visible), max);
  for (const c of destroy) destroyRoom(c);
  S.closedRoomOrder = order;
}

// 12. Teardown.

export function destroyRoom(code) {
  const st = S.roomModalStates[code];
  if (st) {
    const pairs = [['pointermove', st.dragHandler], ['pointerup', st.dragEndHandler], ['pointercancel', st.dragEndHandler],
      ['pointermove', st.resizeMoveHandler], ['pointerup', st.resizeEndHandler], ['click', st.emojiOutsideClickHandler],
      ['copy', st.copyHandler], ['click', st.menuBarDocClick], ['click', st.voiceVolDocClick]];
    for (const [ev, fn] of pairs) if (fn) document.removeEventListener(ev, fn);
    clearTimeout(st.pendingDragTimer);
  }
  const win = S.roomModals[code] || document.getElementById('room-float-modal-' + code);
  if (win) win.remove();
  const comp = local.composers[code];
  if (comp) quietly(() => comp.destroy());
  delete local.composers[code];
  for (const map of [S.roomModals, S.roomModalStates, local.offsets, S.roomSettings, S.roomRestrictions, S.roomDisabledUsers,
    S.roomEnforcers, S.roomSeniorEnforcers, S.roomOnlineUsers, S.voiceRosters, S.roomMusicStates, local.leftQueueAt,
    local.lastMicOwner, local.size, local.closeSeq]) delete map[code];
  local.wired.delete(code);
  clearTimeout(local.typingTimers[code]);
  delete local.typingTimers[code];
  SB.dropSidebar(code);
  callHook('destroyRoomFeatures', code);
  S.closedRoomOrder = S.closedRoomOrder.filter((c) => c !== code);
}

// 9. History arrival.

export function onMessageHistory(p) {
  if (!p || !usableCode(p.channelCode)) return;
  const code = p.channelCode;
  const ch = findChannel(code);
  if ((ch && ch.is_dm) || (S.dmModalStates && S.dmModalStates[code])) return;
  if (!S.roomModals[code] && !S.roomModalStates[code]) return;
  // An older page answers the scroll-back, never a catch-up; the room's state came with the first page.
  if (p.before !== undefined && p.before !== null) {
    V.prependRoomMessages(Array.isArray(p.messages) ? p.messages : [], code, p.before);
    return;
  }
  if (Array.isArray(p.enforcers)) S.roomEnforcers[code] = p.enforcers.map(Number);
  if (Array.isArray(p.seniorEnforcers)) S.roomSeniorEnforcers[code] = p.seniorEnforcers.map(Number);
  if (Array.isArray(p.enforcers) || Array.isArray(p.seniorEnforcers)) callHook('refreshRoomToolbarRights', code);
  if (p.settings && typeof p.settings === 'object') {
    S.roomSettings[code] = { ...(S.roomSettings[code] || {}), ...p.settings };
    callHook('applyRoomSettings', code);
  }
  if (Array.isArray(p.restrictions)) {
    const map = {};
    for (const r of p.restrictions) {
      if (!r || r.user_id === undefined) continue;
      map[r.user_id] = { voice: !!r.voice_disabled, text: !!r.text_disabled, camera: !!r.camera_disabled };
    }
    S.roomRestrictions[code] = map;
    callHook('applyOwnRestrictions', code);
    SB.scheduleMemberSidebar(code);
  }
  const messages = Array.isArray(p.messages) ? p.messages : [];
  const st = getRoomModalState(code);
  const action = catchUpAction(st, messages.length, connected());
  if (action === 'reload') S.socket.emit('get-messages', { code });
  else if (action === 'merge') V.mergeRoomMessages(messages, code);
  else if (action === 'replace') V.renderRoomMessages(messages, code);
}

// 13, 14. Notices.

function modal(id, html, onClose) {
  const old = document.getElementById(id);
  if (old && old._close) old._close(false);
  else if (old) old.remove();
  const root = document.createElement('div');
  root.id = id;
  root.className = 'room-modal-backdrop';
  root.style.zIndex = String(getMaxFloatModalZ() + 1);
  root.innerHTML = '<div class="room-modal-card" role="dialog">' + html + '</div>';
  let closed = false;
  root._close = (byUser = true) => {
    if (closed) return;
    closed = true;
    root.remove();
    if (onClose) onClose(byUser);
  };
  root.addEventListener('mousedown', (e) => {
    if (e.target === root) root._close(true);
  });
  document.body.appendChild(root);
  return root;
}

export function showRoomAccessDenied(kind, code, reason) {
  const n = R.ACCESS_NOTICES[kind] || R.ACCESS_NOTICES.kick;
  const ch = code ? findChannel(code) : null;
  let html = '<div class="room-modal-icon">' + n.icon + '</div><div class="room-modal-title">' + escapeHtml(n.title) + '</div>';
  if (code) html += '<div class="room-modal-room"># ' + escapeHtml((ch && ch.name) || code) + '</div>';
  if (reason) html += '<div class="room-modal-reason">Reason: ' + escapeHtml(reason) + '</div>';
  html += '<div class="room-modal-buttons"><button type="button" class="primary room-modal-ok">OK</button></div>';
  let timer = null;
  const root = modal('room-access-denied-modal', html, (byUser) => {
    clearTimeout(timer);
    if (byUser && code) closeRoomPopoutWindow(code);
  });
  root.querySelector('.room-modal-ok').addEventListener('click', () => root._close(true));
  timer = setTimeout(() => root._close(true), NOTICE_MS);
  return root;
}

export function showRoomLimitDialog(payload) {
  const p = payload || {};
  const c = R.roomLimitContent(p, escapeHtml);
  let html = '<div class="room-modal-icon">🚪</div><div class="room-modal-title">Room Limit Reached</div>' +
    '<p class="room-limit-line">' + c.first + '</p><p class="room-limit-line">' + c.second + '</p><div class="room-modal-buttons">';
  if (c.closeAndOpen) html += '<button type="button" class="primary room-limit-switch">Close &amp; Open</button>';
  html += '<button type="button" class="room-limit-dismiss">' + c.dismissLabel + '</button></div>';
  // Dismissing it in the room's own pop-out closes the window; elsewhere only the dialog goes.
  const root = modal('room-limit-modal', html, (byUser) => {
    if (byUser) closeRoomPopoutWindow(p.channelCode);
  });
  root.querySelector('.room-limit-dismiss').addEventListener('click', () => root._close(true));
  const sw = root.querySelector('.room-limit-switch');
  if (sw) {
    sw.addEventListener('click', () => {
      root._close(false);
      leaveRoom(c.current.code);
      setTimeout(() => openRoomByCode(p.channelCode), 80);
    });
  }
  return root;
}

// 15. Server-driven exits.

export function onRoomExit(kind, p) {
  if (!p || !usableCode(p.channelCode)) return;
  if (p.userId !== undefined && p.userId !== null && S.user && Number(p.userId) !== Number(S.user.id)) return;
  const st = S.roomModalStates[p.channelCode];
  if (st && st.visible) leaveRoom(p.channelCode);
  callHook('leaveRoomVoice', p.channelCode);
  showRoomAccessDenied(kind, p.channelCode, p.reason || '');
}

export function onInvisibleBlocked(p) {
  if (!p || !usableCode(p.channelCode)) return;
  const code = p.channelCode;
  const st = S.roomModalStates[code];
  if (st && st.visible) leaveRoom(code);
  callHook('leaveRoomVoice', code);
  if (p.self === true) {
    if (S.isPopout) closeRoomPopoutWindow(code);
    else showRoomAccessDenied('invisible');
  } else {
    showRoomAccessDenied('invisible', code);
  }
}
