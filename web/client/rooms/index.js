// Rooms: the channel list, the room windows and what happens inside them. The room pop-out
// opens its room when the first channel list names it.
import { S } from '../state.js';
import { callHook, hasHook, redraw } from '../hooks.js';
import { removeElements } from '../helpers.js';
import { currentHostWindow } from '../host.js';
import { emitWithAck } from '../connection.js';
import { getRoomModalState, findChannel, isRoomPopout, usableCode, local } from './state.js';
import * as W from './window.js';
import * as V from './view.js';
import * as SB from './sidebar.js';
import * as R from './rules.js';
import * as RD from './reading.js';
import { noteUnseenMessage, plainMessageText } from '../windows/index.js';

export { memberNameColor } from './sidebar.js';

let popoutStarted = false;

function mentionNotice(message, code) {
  const ch = findChannel(code);
  const who = message.display_name || message.username || 'Someone';
  return { title: who + ' mentioned you in #' + ((ch && ch.name) || code), body: plainMessageText(message.content), tag: 'zc-mention-' + code };
}

// Rooms shown in this window. A window whose state does not say (one this module did not
// open) counts when its element is on screen.
function visibleRoomCodes() {
  return Object.keys(S.roomModals).filter((c) => {
    const st = S.roomModalStates[c];
    const el = S.roomModals[c];
    if (st && typeof st.visible === 'boolean') return st.visible;
    return !!(el && el.isConnected && el.getClientRects().length > 0);
  });
}

// The room pop-out's start: the window's room must be in the list.
function startRoomPopout() {
  if (popoutStarted || !isRoomPopout()) return;
  const code = S.windowParams.code;
  const ch = findChannel(code);
  if (!ch) return;
  popoutStarted = true;
  const title = ch.name || 'Room';
  document.title = title;
  const w = S.currentWindow || currentHostWindow();
  try {
    if (w && typeof w.setTitle === 'function') Promise.resolve(w.setTitle(title)).catch(() => {});
  } catch {
    /* the title is cosmetic */
  }
  S.popoutRendered = true;
  W.openRoomByCode(code);
}

function onChannelsList(list) {
  S.channels = Array.isArray(list) ? list.filter((c) => c && typeof c === 'object') : [];
  redraw('roomList', 'friendsPanel');
  for (const code of visibleRoomCodes()) callHook('refreshRoomToolbarRights', code);
  startRoomPopout();
}

function onOnlineUsers(p) {
  if (!p || !usableCode(p.channelCode)) return;
  const code = p.channelCode;
  S.roomOnlineUsers[code] = Array.isArray(p.users) ? p.users.filter((u) => u && typeof u === 'object') : [];
  if (!S.roomModals[code]) return;
  SB.scheduleMemberSidebar(code);
  callHook('renderVoicePanel', code);
}

function onChannelDeleted(p) {
  const code = typeof p === 'string' ? p : p && p.code;
  if (!usableCode(code)) return;
  const st = S.roomModalStates[code];
  if (st && st.visible) W.leaveRoom(code);
  callHook('closeDmWindow', code);
  S.channels = (S.channels || []).filter((c) => c.code !== code);
  redraw('friendsPanel', 'roomList');
  callHook('renderConnectionsHistory');
}

function onChannelRenamed(p) {
  if (!p || typeof p.code !== 'string' || typeof p.name !== 'string') return;
  const ch = findChannel(p.code);
  if (ch) ch.name = p.name;
  const st = S.roomModalStates[p.code];
  const el = document.getElementById('room-float-name-' + p.code);
  if (st && st.visible && el) el.textContent = p.name;
}

function onSubUpdated(p) {
  if (!p || !usableCode(p.channelCode)) return;
  const ch = findChannel(p.channelCode);
  if (!ch) return;
  if ('owner_sub_color' in p) Object.assign(ch, { owner_sub_color: p.owner_sub_color, owner_sub_tier: p.owner_sub_tier });
  if ('owner_crown_color' in p) Object.assign(ch, { owner_crown_color: p.owner_crown_color, owner_crown_tier: p.owner_crown_tier });
  if (S.roomModals[p.channelCode]) {
    V.renderRoomHeader(ch, p.channelCode);
    // The room's plan decides whether its games are offered.
    callHook('applyRoomSettings', p.channelCode);
  }
  redraw('roomList');
}

function onTopicChanged(p) {
  if (!p || typeof p.code !== 'string') return;
  const ch = findChannel(p.code);
  if (ch) ch.topic = typeof p.topic === 'string' ? p.topic : '';
  V.renderRoomTopic(p.code, ch ? ch.topic : p.topic);
}

function onUserTyping(p) {
  if (!p || !usableCode(p.channelCode) || typeof p.username !== 'string' || !p.username) return;
  if (S.user && p.userId !== undefined && Number(p.userId) === Number(S.user.id)) return;
  V.showTypingIndicator(p.channelCode, p.username);
}

// Pins and protection of a shown room message.
function applyRoomMessageTag(p, event) {
  if (!p || typeof p.channelCode !== 'string' || p.messageId === undefined || p.messageId === null) return;
  const st = S.roomModalStates[p.channelCode];
  const win = S.roomModals[p.channelCode];
  if (!st || !st.visible || !win) return;
  const el = win.querySelector('.message[data-msg-id="' + String(p.messageId).replace(/["\\]/g, '') + '"]');
  if (!el) return;
  const pin = event === 'message-pinned' || event === 'message-unpinned';
  const on = event === 'message-pinned' || event === 'message-archived';
  const cls = pin ? 'pinned' : 'archived';
  el.classList.toggle(cls, on);
  el.dataset[cls] = on ? '1' : '';
  const tagCls = pin ? 'msg-tag-pinned' : 'msg-tag-archived';
  const old = el.querySelector('.' + tagCls);
  if (old) old.remove();
  const header = el.querySelector('.message-header');
  if (on && header) {
    const tag = document.createElement('span');
    tag.className = tagCls;
    tag.title = pin ? 'Pinned' : 'Protected';
    tag.textContent = pin ? '📌' : '🛡️';
    header.appendChild(tag);
  }
}

// A pop-out closed by the host leaves its room first; leaving then ends the window.
function installPopoutClose() {
  if (!isRoomPopout()) return;
  const w = currentHostWindow();
  if (!w || typeof w.onCloseRequested !== 'function') return;
  try {
    Promise.resolve(w.onCloseRequested((e) => {
      if (e && typeof e.preventDefault === 'function') e.preventDefault();
      W.leaveRoom(S.windowParams.code);
    })).catch(() => {});
  } catch {
    /* without the host the page is closed by the browser */
  }
}

const hooks = {
  openRoomByCode: W.openRoomByCode,
  visibleRoomCodes,
  fetchRoomList: () => {
    if (S.socket && S.socket.connected) callHook('askChannels', S.socket);
  },
  scheduleMemberSidebar: SB.scheduleMemberSidebar,
  appendRoomMessage: V.appendRoomMessage,
  roomMessageArrived: (message, code, { own, mentioned, visible }) => {
    if (own) {
      RD.clearMarker(code);
      RD.jumpToEnd(code);
    } else {
      if (visible) RD.noteArrival(code, message.id);
      if (isRoomPopout(code)) noteUnseenMessage(mentioned ? mentionNotice(message, code) : null);
    }
  },
  appendGreeterAnnouncement: V.appendGreeterAnnouncement,
  appendRoomLine: V.appendRoomLine,
  markRoomRead: V.markRoomRead,
  showRoomAccessDenied: W.showRoomAccessDenied,
  getRoomModalState,
  leaveRoom: W.leaveRoom,
  bringRoomToFront: W.bringRoomToFront,
  toggleRoomMinimized: W.toggleRoomMinimized,
  applyJoinLeaveVisibility: V.applyJoinLeaveVisibility,
  renderRoomHeader: (code) => V.renderRoomHeader(null, code),
  toggleFavorite: V.toggleRoomFavorite,
  roomSizeMode: V.roomSizeMode,
  applyRaisedHandQueue: SB.applyRaisedHandQueue,
  setCameraUser: SB.setCameraUser,
  refreshCameraIndicators: SB.refreshCameraIndicators,
  refreshHandCount: SB.refreshHandCount,
  // The member list orders by the last mic owner while the mic is free.
  setLastMicOwner: (code, id) => {
    if (id === null || id === undefined) delete local.lastMicOwner[code];
    else local.lastMicOwner[code] = Number(id);
  },
  'popoutStart:room': startRoomPopout,
};

const events = {
  'channels-list': onChannelsList,
  'room-modal-online-users|online-users': onOnlineUsers,
  'message-history': W.onMessageHistory,
  'user-typing': onUserTyping,
  'channel-renamed': onChannelRenamed,
  'channel-deleted': onChannelDeleted,
  'channel-topic-changed': onTopicChanged,
  'room:sub_updated': onSubUpdated,
  'room:user_banned': (p) => W.onRoomExit('ban', p),
  'room:user_kicked': (p) => W.onRoomExit('kick', p),
  'room:invisible-blocked': W.onInvisibleBlocked,
  'room-favorited': (p) => p && V.setRoomFavorite(p.channelId, true),
  'room-unfavorited': (p) => p && V.setRoomFavorite(p.channelId, false),
  'global-announcement': V.showGlobalAnnouncement,
  'global-announcement-rescinded': (p) => p && p.id !== undefined && V.removeAnnouncementCards(p.id),
  'message-pinned': (p) => applyRoomMessageTag(p, 'message-pinned'),
  'message-unpinned': (p) => applyRoomMessageTag(p, 'message-unpinned'),
  'message-archived': (p) => applyRoomMessageTag(p, 'message-archived'),
  'message-unarchived': (p) => applyRoomMessageTag(p, 'message-unarchived'),
};

// At sign-out every room leaves voice and its window and per-room state go.
function dropRooms() {
  for (const code of Object.keys(S.roomVoices || {})) {
    if (hasHook('leaveRoomVoice')) callHook('leaveRoomVoice', code);
    else {
      try {
        const v = S.roomVoices[code];
        const left = v && typeof v.leave === 'function' ? v.leave() : null;
        if (left && typeof left.catch === 'function') left.catch(() => {});
      } catch {
        /* the window is going anyway */
      }
    }
  }
  removeElements(S.roomModals);
  Object.assign(S, {
    roomModals: {}, roomModalStates: {}, roomOnlineUsers: {}, closedRoomOrder: [], roomMusicStates: {},
    roomVoices: {}, voiceRosters: {}, channels: [],
  });
}

export function install(core) {
  core.hooks(hooks);
  core.events(events);
  core.onSignOut(dropRooms);
  installPopoutClose();
  V.followLateFonts();
  // For the sibling scripts and tests.
  window.__zcRooms = {
    openRoomByCode: W.openRoomByCode, showRoomWindow: W.showRoomWindow, leaveRoom: W.leaveRoom, destroyRoom: W.destroyRoom,
    bringRoomToFront: W.bringRoomToFront, toggleRoomMinimized: W.toggleRoomMinimized, enforceHiddenRoomLimit: W.enforceHiddenRoomLimit,
    closeRoomPopoutWindow: W.closeRoomPopoutWindow, showRoomAccessDenied: W.showRoomAccessDenied,
    showRoomLimitDialog: W.showRoomLimitDialog, getRoomModalState, renderRoomMessages: V.renderRoomMessages,
    mergeRoomMessages: V.mergeRoomMessages, appendRoomMessage: V.appendRoomMessage, showAnnouncementCard: V.showAnnouncementCard,
    renderMemberSidebar: SB.renderMemberSidebar, scheduleMemberSidebar: SB.scheduleMemberSidebar, setRoomSize: V.setRoomSize,
    applyRaisedHandQueue: SB.applyRaisedHandQueue, setCameraUser: SB.setCameraUser, typeAhead: SB.typeAhead,
    rescindAnnouncement: (id) => V.rescindAnnouncement(id, emitWithAck), onMessageHistory: W.onMessageHistory, rules: R,
  };
  Object.assign(window, { getRoomModalState, openRoomByCode: W.openRoomByCode });
}
