// Pure rules of room invitations: who can be pinged, where the popup stands, what the
// invitation window says and which window an invitation gets.

const num = (v) => Number(v);

// Accepted friends who are online now, in the friends list's order.
export function onlineFriends(friends, onlineIds) {
  const online = onlineIds instanceof Set ? onlineIds : new Set();
  return (Array.isArray(friends) ? friends : []).filter((f) =>
    f && f.status === 'accepted' && Number.isFinite(num(f.friend_id)) && online.has(num(f.friend_id)));
}

export function friendName(f) {
  return (f && (f.display_name || f.username)) || '?';
}

// The popup's place above its button (px): it never leaves the top or the right edge.
export function popupPosition(buttonRect, rows, viewportWidth) {
  const h = Math.min(320, 44 * rows + 36);
  return {
    top: Math.max(8, buttonRect.top - h - 8),
    left: Math.min(buttonRect.left, viewportWidth - 308),
    height: h,
  };
}

// A positive whole invitation or channel id, else null.
export function validId(v) {
  const s = String(v ?? '');
  if (!/^[0-9]{1,15}$/.test(s)) return null;
  const n = Number(s);
  return n > 0 ? n : null;
}

// The invitation a server event describes, or null when it lacks what its window needs.
export function invitationOf(event, p) {
  if (!p || typeof p !== 'object') return null;
  if (event === 'room-invitation') {
    if (p.id === undefined || p.id === null || p.id === '') return null;
    return { mode: 'invite', id: p.id, channelId: p.channelId, channelName: p.channelName, inviterUsername: p.inviterUsername };
  }
  if (!p.channelCode) return null;
  return { mode: 'ping', code: p.channelCode, channelName: p.channelName, inviterUsername: p.inviterUsername };
}

// The invitation window's URL parameters, in order.
export function invitationParams(inv) {
  const params = [['mode', inv.mode], ['channelName', inv.channelName || ''], ['inviterUsername', inv.inviterUsername || '']];
  if (inv.mode === 'invite') params.push(['invitationId', inv.id], ['channelId', inv.channelId ?? '']);
  else params.push(['code', inv.code]);
  return params;
}

export function invitationTexts(params) {
  const inviter = (params && params.inviterUsername) || 'Someone';
  return {
    inviter,
    room: (params && params.channelName) || 'a room',
    initial: inviter.charAt(0).toUpperCase(),
    tail: params && params.mode === 'invite' ? ' invited you to join their private room' : ' wants you to join their room',
  };
}

export function responseText(p) {
  const who = (p && p.invitedUsername) || 'User';
  return who + (p && p.accepted ? ' joined ' : ' declined ') + '#' + ((p && p.channelName) || '');
}
