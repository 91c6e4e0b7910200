// Per-room state shared by the room window modules.
import { S, localGet } from '../state.js';

export const roomEl = (code, base) => (typeof document === 'undefined' ? null : document.getElementById(base + '-' + code));

// Codes key plain objects; names of Object.prototype's own members never name a room.
export function usableCode(code) {
  return typeof code === 'string' && code !== '' && !(code in Object.prototype);
}

export function findChannel(code) {
  return Array.isArray(S.channels) ? S.channels.find((c) => c && c.code === code) || null : null;
}

// The state of one room window, created on first use. Other modules may have made a partial
// entry already (the composer keeps its reply target there), so missing fields are filled in.
export function getRoomModalState(code) {
  if (!usableCode(code)) return {};
  const st = Object.prototype.hasOwnProperty.call(S.roomModalStates, code) ? S.roomModalStates[code] : (S.roomModalStates[code] = {});
  const defaults = {
    visible: false, minimized: false, channelCode: code, isDragging: false, hasDragged: false, dragOffsetX: 0,
    dragOffsetY: 0, pendingDragTimer: null, resizing: null, resizeStartX: 0, resizeStartY: 0, resizeStartW: 0,
    resizeStartH: 0, resizeStartLeft: 0, resizeStartTop: 0, sidebarStartWidth: 0, unreadCount: 0, pendingFile: null,
    pendingHistory: false, pendingCatchup: false, newestMsgId: null, replyingTo: null, whisperTarget: null,
    showTimestamps: localGet('lumet_show_timestamps') !== '0', scrollFrozen: false,
    loadingOlder: false, olderBefore: null, noMoreHistory: false, readingBack: false,
  };
  for (const [k, v] of Object.entries(defaults)) if (!(k in st)) st[k] = v;
  return st;
}

// Per-room display state of this page that is not part of the shared state.
export const local = {
  offsets: {},      // cascade offsets of floating rooms
  wired: new Set(), // rooms whose window is wired
  composers: {},
  typingTimers: {},
  sidebarTimers: {},
  sidebarCache: {}, // code -> {list, rows: Map, sigs: Map}
  typeAhead: {},
  closeSeq: {},
  leftQueueAt: {},
  lastMicOwner: {},
  size: {},
};

export const isRoomPopout = (code) => !!(S.isPopout && S.windowParams && S.windowParams.popout === 'room' &&
  (code === undefined || S.windowParams.code === code));
