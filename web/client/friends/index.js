// The social state of the window: friends and requests, blocks, ignores, the online set and
// the friend alerts. The server's events are the truth; the views redraw from S.
import { S, localGet, saveUser } from '../state.js';
import { callHook, hasHook, redraw } from '../hooks.js';
import { showToast } from '../notifications.js';
import { hostWindowFactory } from '../host.js';
import * as R from './rules.js';
import { renderConnectionsPopout, renderConnectionsHistory, renderConnectionsFavorites,
  loadBlockedAndIgnored, onBlockedList, onIgnoredList, onMyReports, connectionsOnConnect, onChannelsChanged,
  openConnections, openMyReports, followStoredTab } from './connections.js';
import { renderAddFriendPopout, renderAddFriendResults, refreshAddFriendButtons,
  addFriendOnConnect, openAddFriend, onSearchResults, searchUsers } from './addfriend.js';

export const friendshipState = (id) => R.friendshipState(S, id);
export const friendRequestState = (id) => R.friendRequestState(S, id);
export const blockStateOf = (id) => R.blockStateOf(S, id);
export const ignoreStateOf = (id) => R.ignoreStateOf(S, id);
export const isHiddenUser = (id) => R.isHiddenUser(S, id);

// Hides every rendered message of a blocked or ignored user; lifting a block only stops new hiding.
export function applyBlockedUserHiding() {
  if (typeof document === 'undefined') return;
  const me = S.user ? String(S.user.id) : null;
  for (const el of document.querySelectorAll('[data-user-id]')) {
    if (!el.classList.contains('message') && !el.closest('.dm-float-messages, .room-messages, .messages')) continue;
    const id = el.getAttribute('data-user-id');
    if (id === me) continue;
    if (S.blockedUserIds.has(Number(id)) || S.ignoredUserIds.has(Number(id))) el.classList.add('user-blocked-hidden');
  }
}

function redrawSocial() {
  redraw('friendsPanel');
  callHook('refreshDmFriendButtons');
  callHook('refreshDmPresence');
  refreshAddFriendButtons();
}

// Friend alerts: batched per kind for 250 ms.
const ALERT_MS = 250;
const timers = { online: null, offline: null };

function queueOf(kind) {
  return kind === 'online' ? S.friendOnlineQueue : S.friendOfflineQueue;
}

function queueFriendToast(kind, record) {
  if (!R.queueAlert(queueOf(kind), record)) return;
  clearTimeout(timers[kind]);
  timers[kind] = setTimeout(() => flushAlerts(kind), ALERT_MS);
}

export const queueFriendOnlineToast = (record) => queueFriendToast('online', record);
export const queueFriendOfflineToast = (record) => queueFriendToast('offline', record);

function flushAlerts(kind) {
  timers[kind] = null;
  const batch = queueOf(kind).splice(0);
  for (const { friend, extra } of R.alertsOfBatch(batch)) showFriendAlert(kind, friend, extra);
}

function showFriendAlert(kind, friend, extra) {
  if (localGet('notification_friend_' + kind + '_enabled') === 'false') return;
  if (!hostWindowFactory()) return;
  const name = R.alertName(friend);
  if (S.lowEndActive || !hasHook('showFriendToast')) {
    showToast(R.alertText(friend, kind, extra), 'info');
    return;
  }
  callHook('showFriendToast', {
    name, letter: name.charAt(0).toUpperCase(), kind, avatar: friend.avatar || '', extra,
  });
}

function onPresence(p) {
  const kind = R.apply['friend:presence'](S, p);
  if (!kind) return;
  const record = R.findFriend(S, p.userId) ||
    { friend_id: p.userId, display_name: p.display_name, username: p.username, avatar: p.avatar };
  queueFriendToast(kind, record);
  redrawSocial();
}

function onRequestReceived(p) {
  if (!R.apply['friend-request-received'](S, p)) return;
  redrawSocial();
  showToast('Friend request from ' + p.username, 'info');
}

// Refreshes the main window's size the first time the list arrives (the panel changes height).
let firstList = true;

function onFriendsList(p) {
  R.apply['friends-list'](S, p);
  redrawSocial();
  if (firstList && !S.isPopout) callHook('fitMainWindow');
  firstList = false;
}

function onStatusChanged(p) {
  R.apply['friend-status-changed'](S, p);
  for (const st of Object.values(S.dmModalStates || {})) {
    const t = st && st.target;
    if (t && p && Number(t.id) === Number(p.userId)) {
      t.status = p.status;
      t.statusText = p.statusText;
    }
  }
  redrawSocial();
}

function onReportsCount(p) {
  if (!p) return;
  if (typeof p.allowed === 'boolean' && S.user) {
    S.user.canViewReports = p.allowed;
    saveUser();
    redraw('homeHeader');
  }
  callHook('showOpenReportsCount', p.allowed === false ? 0 : p.count);
}

const simple = (name, after) => (p) => {
  const changed = R.apply[name](S, p);
  if (changed) redrawSocial();
  if (after) after(p);
};

const events = {
  'friends-list': onFriendsList,
  'friend-request-received': onRequestReceived,
  'friend-status-changed': onStatusChanged,
  'global-online-users': (p) => {
    R.apply['global-online-users'](S, p);
    redrawSocial();
  },
  'friend:presence': onPresence,
  'blocked-users-list': simple('blocked-users-list', (p) => {
    applyBlockedUserHiding();
    onBlockedList(p);
  }),
  'user-blocked': simple('user-blocked', applyBlockedUserHiding),
  'user-unblocked': simple('user-unblocked'),
  'ignored-users-list': simple('ignored-users-list', (p) => {
    applyBlockedUserHiding();
    onIgnoredList(p);
  }),
  'user-ignored': simple('user-ignored', applyBlockedUserHiding),
  'user-unignored': simple('user-unignored'),
  'user-search-results': onSearchResults,
  'my-reports-list': onMyReports,
  'reports-count': onReportsCount,
  'channels-list': onChannelsChanged,
};
// One handler per name for the three list events that share their shape.
for (const name of ['friend-request-sent', 'friend-request-accepted', 'friend-removed']) events[name] = simple(name);

// The main window asks for the open reports count at every connect (after the core's requests).
function onConnected() {
  if (!S.isPopout && S.socket && S.socket.connected) S.socket.emit('get-reports-count');
}
events.connect = onConnected;

const askLists = (s) => {
  s.emit('get-friends');
  s.emit('get-blocked-users');
  s.emit('get-ignored-users');
};

const hooks = {
  friendshipState, friendRequestState, blockStateOf, ignoreStateOf, isHiddenUser, applyBlockedUserHiding,
  queueFriendOnlineToast, queueFriendOfflineToast, renderConnectionsPopout, renderConnectionsHistory,
  loadBlockedAndIgnored, renderConnectionsFavorites, renderAddFriendResults, renderAddFriendPopout,
  openConnections, openAddFriend, searchUsers, openMyReports,
};

export { openConnections, openAddFriend };
export { renderConnectionsPopout, renderAddFriendPopout };

export function install(core) {
  core.events(events);
  core.hooks(hooks);
  core.onConnect(askLists);
  core.onPopoutConnect('addfriend', (s) => {
    askLists(s);
    addFriendOnConnect();
  });
  core.onPopoutConnect('connections', (s) => {
    s.emit('get-channels');
    connectionsOnConnect();
  });
  window.addEventListener('storage', followStoredTab);
  core.onSignOut(() => {
    Object.assign(S, { friends: [], onlineUserIds: new Set(), onlineListReceived: false, friendsLoaded: false });
  });
  Object.assign(window, {
    friendshipState, friendRequestState, blockStateOf, ignoreStateOf, isHiddenUser, applyBlockedUserHiding,
  });
}
