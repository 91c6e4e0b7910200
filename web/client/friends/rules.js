// Pure rules of the social state: how each server event changes the friends list, the
// block, ignore and online sets, and the friend alert batches. Node tests them on a plain
// object shaped like the window's state.

const num = (v) => Number(v);

export function findFriend(st, id) {
  const n = num(id);
  return st.friends.find((f) => f && num(f.friend_id) === n) || null;
}

export function friendshipState(st, id) {
  const f = findFriend(st, id);
  if (!f) return 'none';
  if (f.status === 'accepted') return 'accepted';
  if (f.status === 'pending') return f.direction === 'received' ? 'pending_received' : 'pending_sent';
  return 'none';
}

export function friendRequestState(st, id) {
  const s = friendshipState(st, id);
  return s === 'none' ? null : s;
}

export const blockStateOf = (st, id) => (st.blockedUserIds.has(num(id)) ? 'blocked' : 'none');
export const ignoreStateOf = (st, id) => (st.ignoredUserIds.has(num(id)) ? 'ignored' : 'none');
export const isHiddenUser = (st, id) => blockStateOf(st, id) === 'blocked' || ignoreStateOf(st, id) === 'ignored';

function removeFriend(st, id) {
  const n = num(id);
  const before = st.friends.length;
  st.friends = st.friends.filter((f) => !f || num(f.friend_id) !== n);
  return st.friends.length !== before;
}

// Each rule answers whether the friends list changed (the views redraw then).
export const apply = {
  'friends-list'(st, p) {
    st.friends = p && Array.isArray(p.friends) ? p.friends.filter((f) => f && typeof f === 'object') : [];
    return true;
  },
  'friend-request-received'(st, p) {
    if (!p || p.requesterId === undefined || p.requesterId === null || findFriend(st, p.requesterId)) return false;
    st.friends.push({
      friend_id: p.requesterId, username: p.username, display_name: p.display_name || p.username,
      avatar: p.avatar || null, role: p.role || null, status: 'pending', direction: 'received',
    });
    return true;
  },
  'friend-request-sent'(st, p) {
    if (!p || p.friendId === undefined || p.friendId === null || findFriend(st, p.friendId)) return false;
    st.friends.push({
      friend_id: p.friendId, username: p.username, display_name: p.display_name || p.username,
      avatar: p.avatar || null, role: p.role || null, status: 'pending', direction: 'sent',
    });
    return true;
  },
  'friend-request-accepted'(st, p) {
    if (!p || p.friendId === undefined || p.friendId === null) return false;
    const f = findFriend(st, p.friendId);
    if (f) {
      f.status = 'accepted';
      f.display_name = p.display_name || p.username || f.display_name;
      if (p.avatar) f.avatar = p.avatar;
      if (p.role) f.role = p.role;
    } else {
      st.friends.push({
        friend_id: p.friendId, username: p.username, display_name: p.display_name || p.username,
        avatar: p.avatar || null, role: p.role || null, status: 'accepted', direction: 'sent',
      });
    }
    return true;
  },
  'friend-removed'(st, p) {
    return !!p && removeFriend(st, p.friendId);
  },
  'friend-status-changed'(st, p) {
    const f = p && findFriend(st, p.userId);
    if (!f) return false;
    f.userStatus = p.status;
    f.statusText = p.statusText;
    return true;
  },
  'global-online-users'(st, p) {
    const ids = p && Array.isArray(p.userIds) ? p.userIds : [];
    st.onlineUserIds = new Set(ids.map(num).filter(Number.isFinite));
    st.onlineListReceived = true;
    return true;
  },
  // Answers the alert kind to queue ("online"/"offline"), or false when nothing changes.
  'friend:presence'(st, p) {
    if (!st.onlineListReceived || !p || p.userId === undefined || p.userId === null) return false;
    const id = num(p.userId);
    if (!Number.isFinite(id)) return false;
    if (p.online) st.onlineUserIds.add(id);
    else st.onlineUserIds.delete(id);
    return p.online ? 'online' : 'offline';
  },
  'blocked-users-list'(st, p) {
    st.blockedUserIds = idSet(p && p.blocked);
    return false;
  },
  'user-blocked'(st, p) {
    if (!p) return false;
    st.blockedUserIds.add(num(p.targetUserId));
    return removeFriend(st, p.targetUserId);
  },
  'user-unblocked'(st, p) {
    if (p) st.blockedUserIds.delete(num(p.targetUserId));
    return false;
  },
  'ignored-users-list'(st, p) {
    st.ignoredUserIds = idSet(p && p.ignored);
    return false;
  },
  'user-ignored'(st, p) {
    if (p) st.ignoredUserIds.add(num(p.targetUserId));
    return false;
  },
  'user-unignored'(st, p) {
    if (p) st.ignoredUserIds.delete(num(p.targetUserId));
    return false;
  },
};

function idSet(list) {
  return new Set((Array.isArray(list) ? list : []).map((u) => num(u && u.user_id)).filter(Number.isFinite));
}

// Friend alerts: one queue per kind, a friend at most once per batch.
export function queueAlert(queue, record) {
  if (!record) return false;
  if (queue.some((r) => num(r.friend_id) === num(record.friend_id))) return false;
  queue.push(record);
  return true;
}

// What one batch shows: each friend alone up to three, else the first with a count of the others.
export function alertsOfBatch(batch) {
  if (batch.length <= 3) return batch.map((friend) => ({ friend, extra: 0 }));
  return [{ friend: batch[0], extra: batch.length - 1 }];
}

export function alertName(f) {
  return (f && (f.display_name || f.username)) || 'Someone';
}

export function alertText(f, kind, extra) {
  return alertName(f) + (kind === 'online' ? ' is now online' : ' is now offline') +
    (extra ? ' (+' + extra + ' more)' : '');
}

export function countBadge(n) {
  return n > 99 ? '99+' : String(n);
}

// History and report rows: how long ago, in the short form.
export function ageText(value, now = Date.now()) {
  if (value === null || value === undefined || value === '') return '';
  const t = typeof value === 'number' ? value : Date.parse(value);
  if (!Number.isFinite(t)) return '';
  const s = Math.max(0, (now - t) / 1000);
  if (s < 60) return 'just now';
  if (s < 3600) return Math.floor(s / 60) + 'm ago';
  if (s < 86400) return Math.floor(s / 3600) + 'h ago';
  if (s < 604800) return Math.floor(s / 86400) + 'd ago';
  return new Date(t).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

const CATEGORY = {
  harassment: 'Harassment', spam: 'Spam', inappropriate: 'Inappropriate content',
  impersonation: 'Impersonation', bug: 'Bug', other: 'Other',
};
const STATUS = { open: 'Open', reviewed: 'Reviewed', resolved: 'Resolved' };

export function reportView(r) {
  let target = 'App issue';
  if (r.type === 'user') target = r.target_user_name || 'Deleted user';
  else if (r.type === 'room') target = '#' + (r.target_channel_name || 'Deleted room');
  let outcome = '';
  if (r.status !== 'open' && r.action_taken) {
    outcome = r.action_taken === 'dismiss' ? 'Reviewed — no action needed'
      : r.action_taken === 'reviewed' ? 'Reviewed by moderators' : 'Action taken by moderators';
  }
  return {
    status: STATUS[r.status] || String(r.status ?? ''),
    category: CATEGORY[r.category] || String(r.category ?? ''),
    target,
    outcome,
  };
}

// Search answers come back in the order the searches went out; only the newest is drawn.
export function createSearchSequence() {
  let latest = 0;
  const waiting = [];
  return {
    start() {
      latest += 1;
      return latest;
    },
    sent(seq) {
      waiting.push(seq);
    },
    // Called for each answer: true when it belongs to the newest search.
    answer() {
      const seq = waiting.shift();
      return seq !== undefined && seq === latest;
    },
    get latest() {
      return latest;
    },
  };
}
