// Pure rules of the home screen: the greeting, who counts as online, the panel's groups and
// counts, the badges and the add-friend search order. Node tests them without a page.

export function greetingFor(hour) {
  if (hour >= 5 && hour < 12) return 'Good Morning';
  if (hour >= 12 && hour < 17) return 'Good Afternoon';
  if (hour >= 17 && hour < 21) return 'Good Evening';
  return 'Good Night';
}

export function presenceOf(f) {
  return (f && (f.userStatus ?? f.userstatus)) || 'online';
}

export function statusTextOf(f) {
  return (f && (f.statusText ?? f.statustext)) || '';
}

// The global set wins once it holds anyone; an invisible friend is never online.
export function isFriendOnline(f, onlineIds) {
  if (presenceOf(f) === 'invisible') return false;
  if (onlineIds && onlineIds.size > 0) return onlineIds.has(Number(f.friend_id));
  return !!f.isOnline;
}

export function groupFriends(friends, onlineIds) {
  const out = { online: [], offline: [], incoming: [], outgoing: [], accepted: 0 };
  for (const f of friends) {
    if (!f) continue;
    if (f.status === 'accepted') {
      out.accepted += 1;
      (isFriendOnline(f, onlineIds) ? out.online : out.offline).push(f);
    } else if (f.status === 'pending') {
      (f.direction === 'received' ? out.incoming : out.outgoing).push(f);
    }
  }
  return out;
}

export const friendCountText = (n) => '· ' + n + (n === 1 ? ' friend' : ' friends');

export function badgeText(n) {
  return n > 99 ? '99+' : String(n);
}

export function reportsBadge(count) {
  const n = typeof count === 'number' && Number.isFinite(count) && count > 0 ? Math.floor(count) : 0;
  return { n, text: n > 99 ? '99+' : String(n), title: n ? 'Reports — ' + n + ' open' : 'Reports' };
}

export function fittedFontSize(normal, boxWidth, textWidth) {
  if (!(textWidth > boxWidth) || !boxWidth) return null;
  return Math.max(0.7 * normal, (normal * boxWidth) / textWidth - 0.25);
}

export function removeQuestionName(f) {
  return (f && (f.display_name || f.username)) || 'this person';
}
