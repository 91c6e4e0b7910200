// The Room Options window's results that every window follows: a room's new picture.
import { S } from '../state.js';
import { callHook, redraw } from '../hooks.js';

// Sets the channel's picture and redraws the room window's header and the room lists.
export function applyRoomAvatar(code, avatar) {
  const ch = (S.channels || []).find((c) => c && c.code === code);
  if (!ch) return;
  ch.avatar = typeof avatar === 'string' ? avatar : '';
  if (S.roomModals && S.roomModals[code]) callHook('renderRoomHeader', code);
  redraw('roomList');
}

const events = {
  'channel-avatar-changed': (p) => {
    if (p && typeof p.code === 'string') applyRoomAvatar(p.code, p.avatar);
  },
};

export function install(core) {
  core.hooks({ applyRoomAvatar });
  core.events(events);
  Object.assign(window, { applyRoomAvatar });
}
