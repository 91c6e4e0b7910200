// Who may steer a room's games, and the colours of names in game lines.
import { S } from '../state.js';
import { validHexColor } from '../checks.js';
import { isAdmin } from '../permissions.js';
import { el } from '../helpers.js';
import { announcementSegments } from './rules.js';

const channelOf = (code) => (Array.isArray(S.channels) ? S.channels.find((c) => c && c.code === code) : null);

// Administrators, moderators of level 50 and up, and the room's creator. The server decides;
// this only decides what the panels offer.
export function canControlRoomGames(code) {
  const u = S.user;
  if (!u) return false;
  if (isAdmin(u) || Number(u.effectiveLevel) >= 50) return true;
  const ch = channelOf(code);
  return !!(ch && Number(ch.created_by) === Number(u.id));
}

// A member's name and colour in the room's online list: the subscription colour, the
// administrators' red, else the role colour.
export function colorOfMember(code, userId) {
  const m = ((S.roomOnlineUsers && S.roomOnlineUsers[code]) || []).find((x) => Number(x.id) === Number(userId));
  if (!m) return null;
  const name = m.display_name || m.displayName || m.username;
  const color = validHexColor(m.subColor) || (m.isAdmin || m.role === 'admin' ? '#e74c3c' : null) ||
    validHexColor(m.role && m.role.color);
  return name && color ? { name: String(name), color } : null;
}

// A game's line in the room's chat as nodes built from the raw text: "**…**" bold, and each
// player's name in its colour (the given map, else the winner's colour in the online list).
export function gameLineNodes(code, text, winnerId, colors) {
  const map = colors && typeof colors === 'object' ? { ...colors } : {};
  if (!Object.keys(map).length && winnerId !== undefined && winnerId !== null) {
    const m = colorOfMember(code, winnerId);
    if (m) map[m.name] = m.color;
  }
  return announcementSegments(text, map).map((seg) => {
    const node = seg.color ? el('span', { class: 'game-name', style: 'color:' + seg.color }, seg.text) : document.createTextNode(seg.text);
    return seg.bold ? el('b', {}, node) : node;
  });
}
