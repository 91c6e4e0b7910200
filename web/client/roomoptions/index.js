// Room Options: the staff's window of one room (view.js), and what every window follows from
// it: a room's new picture, its switches and its disabled users.
import { S } from '../state.js';
import { callHook, redraw } from '../hooks.js';
import * as V from './view.js';

// Sets the channel's picture and redraws the room window's header and the room lists.
export function applyRoomAvatar(code, avatar) {
  const ch = (S.channels || []).find((c) => c && c.code === code);
  if (!ch) return;
  ch.avatar = typeof avatar === 'string' ? avatar : '';
  if (S.roomModals && S.roomModals[code]) callHook('renderRoomHeader', code);
  redraw('roomList');
}

// "room-options-data" and the disabled-list refreshes of the moderation events.
export function applyRoomOptionsData(data) {
  if (!data || typeof data.channelCode !== 'string') return;
  const code = data.channelCode;
  if (Array.isArray(data.disabled)) {
    S.roomDisabledUsers[code] = new Set(data.disabled.map((d) => Number(d && d.user_id)).filter(Number.isFinite));
    if (S.user) callHook('showRoomDisabledOverlay', code, S.roomDisabledUsers[code].has(Number(S.user.id)));
  }
  if (data.settings && typeof data.settings === 'object') {
    S.roomSettings[code] = { ...data.settings };
    callHook('applyRoomSettings', code);
  }
  const root = V.openFor(code);
  if (!root) return;
  V.drawLists(code, data, root);
  if (data.settings) V.renderRoomSettingsTab(code, root);
}

const events = {
  'channel-avatar-changed': (p) => {
    if (p && typeof p.code === 'string') applyRoomAvatar(p.code, p.avatar);
  },
  'room-options-data': applyRoomOptionsData,
  'room-logs-data': V.renderRoomLogs,
};

export function install(core) {
  core.hooks({
    applyRoomAvatar,
    applyRoomOptionsData,
    toggleRoomOptions: V.toggleRoomOptions,
    refreshRoomOptionsSettings: (code) => V.renderRoomSettingsTab(code),
    refreshRoomOptionsDisabled: applyRoomOptionsData,
  });
  core.events(events);
  core.onSignOut(() => document.getElementById('room-options-modal')?.remove());
  Object.assign(window, {
    applyRoomAvatar, applyRoomOptionsData, toggleRoomOptions: V.toggleRoomOptions, renderRoomSettingsTab: V.renderRoomSettingsTab,
    renderRoomLogs: V.renderRoomLogs, cropRoomAvatar: V.cropRoomAvatar,
  });
}
