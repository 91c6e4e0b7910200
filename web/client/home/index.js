// The home screen: entering it, the user's header and greeting, the friends panel with its
// counts and actions, and opening a DM with a user.
import { S, APP_VERSION, localGet, localSet } from '../state.js';
import { escapeHtml, nameColorOf, nameEffectClass, setConnectionDot, safeMediaUrl } from '../helpers.js';
import { callHook, hasHook } from '../hooks.js';
import { connectSocket, TEXT } from '../connection.js';
import { showToast } from '../notifications.js';
import { showDialog } from '../dialogs.js';
import * as W from '../windows/index.js';
import * as R from './rules.js';
import { setBadge } from './ui.js';
import { avatarHtml, nameHtml, installAvatarFallback } from '../user-markup.js';
import { installHomeStyles } from './styles.js';
import { openConnections, openAddFriend, renderConnectionsPopout, renderAddFriendPopout } from '../friends/index.js';

const NOT_CONNECTED = 'Not connected to the server.';
const $ = (id) => document.getElementById(id);
const connected = () => !!(S.socket && S.socket.connected);
let greetingTimer = null;
let tabsWired = false;

// ---- header -------------------------------------------------------------------------

// What the header shows now. The server repeats the session's user often (every status change),
// and fitting the name takes a layout, so only what changed is written.
const drawn = { name: null, nameClass: null, color: null, avatar: null };

export function renderHomeHeader(user = S.user) {
  if (!user) return;
  const nameEl = $('home-user-name');
  if (nameEl) {
    const name = user.displayName || user.display_name || user.username || '';
    const cls = 'home-user-name' + nameEffectClass(user);
    const color = nameColorOf({ username: user.username, role: user.role, subColor: user.subColor });
    if (drawn.name !== name || drawn.nameClass !== cls || nameEl.textContent !== name) {
      nameEl.textContent = name;
      nameEl.title = name;
      nameEl.className = cls;
      Object.assign(drawn, { name, nameClass: cls });
      fitHomeUserName();
    }
    if (drawn.color !== color) {
      nameEl.style.color = color;
      drawn.color = color;
    }
  }
  const admin = $('home-admin-badge');
  if (admin) admin.hidden = !user.isAdmin;
  const av = $('home-user-avatar');
  if (av) {
    const src = safeMediaUrl(user.avatar);
    const letter = String(user.displayName || user.username || '?').charAt(0).toUpperCase();
    const key = src ? 'img:' + src : 'letter:' + letter;
    if (drawn.avatar !== key || !av.firstChild) {
      drawn.avatar = key;
      av.innerHTML = src ? `<img src="${escapeHtml(src)}" alt="">` : escapeHtml(letter);
      const img = av.querySelector('img');
      if (img) img.addEventListener('error', () => img.remove(), { once: true });
    }
  }
  const canAll = hasHook('canViewAllMembers') ? !!callHook('canViewAllMembers') : !!user.isAdmin;
  const members = $('home-dock-members');
  if (members) members.hidden = !canAll;
  const links = $('home-admin-links');
  if (links) links.hidden = !(user.isAdmin || user.isDev);
  const reports = $('home-reports-btn');
  const canReports = hasHook('canViewReports') ? !!callHook('canViewReports') : !!user.canViewReports;
  if (reports) {
    reports.hidden = !canReports;
    if (!canReports) showOpenReportsCount(0);
  }
  const dot = $('home-status-dot');
  if (dot) dot.className = 'status-dot ' + safeStatus(user.status);
  const text = $('home-status-text');
  if (text) text.textContent = user.statusText || '';
}

function safeStatus(s) {
  return typeof s === 'string' && /^[a-z]+$/.test(s) ? s : 'online';
}

export function fitHomeUserName() {
  const el = $('home-user-name');
  if (!el) return;
  el.style.fontSize = '';
  const normal = parseFloat(getComputedStyle(el).fontSize) || 16;
  const size = R.fittedFontSize(normal, el.clientWidth, el.scrollWidth);
  if (size) el.style.fontSize = size + 'px';
}

export function renderGreeting() {
  const el = $('home-greeting');
  if (el) el.textContent = R.greetingFor(new Date().getHours());
}

export function showOpenReportsCount(count) {
  const v = R.reportsBadge(count);
  const badge = $('home-reports-badge');
  if (badge) {
    badge.textContent = v.text;
    badge.hidden = v.n === 0;
  }
  const btn = $('home-reports-btn');
  if (btn) btn.title = v.title;
}

// ---- friends panel ------------------------------------------------------------------

function unreadWith(friendId) {
  const ch = (S.channels || []).find((c) => c && c.is_dm && c.dm_target && Number(c.dm_target.id) === Number(friendId));
  return ch ? Number(ch.unreadCount ?? ch.unread_count) || 0 : 0;
}

function statusHtml(text) {
  if (!text) return '';
  const links = typeof window !== 'undefined' && window.StatusLinks;
  const html = links && typeof links.html === 'function' ? links.html(text) : escapeHtml(text);
  return `<span class="friend-status-text">${html}</span>`;
}

function friendRow(f, online) {
  const presence = online ? R.presenceOf(f) : 'offline';
  const shown = /^[a-z]+$/.test(presence) ? presence : 'online';
  const invisible = R.presenceOf(f) === 'invisible';
  const unread = unreadWith(f.friend_id);
  return `<div class="friend-item ${shown}" data-uid="${escapeHtml(f.friend_id)}">` +
    `<span class="friend-av-wrap">${avatarHtml(f)}<span class="friend-dot ${shown}"></span></span>` +
    `<span class="friend-main">${nameHtml(f, 'friend-name')}${invisible ? '' : statusHtml(R.statusTextOf(f))}</span>` +
    (unread ? `<span class="friend-unread">${R.badgeText(unread)}</span>` : '') +
    `<button type="button" class="friend-btn friend-dm" data-action="dm" title="Message">💬</button>` +
    `<button type="button" class="friend-btn friend-remove" data-action="remove" title="Remove friend">✕</button></div>`;
}

function selfRow() {
  const u = S.user || {};
  const me = { display_name: u.displayName || u.username, username: u.username, avatar: u.avatar, role: u.role, subColor: u.subColor };
  return `<div class="friend-item online friend-self" title="You">` +
    `<span class="friend-av-wrap">${avatarHtml(me)}<span class="friend-dot ${safeStatus(u.status)}"></span></span>` +
    `<span class="friend-main">${nameHtml(me, 'friend-name')}${statusHtml(u.statusText || '')}</span>` +
    `<span class="friend-tag">You</span></div>`;
}

function requestRow(f, incoming) {
  return `<div class="friend-item friend-request ${incoming ? 'incoming' : 'outgoing'}" data-uid="${escapeHtml(f.friend_id)}">` +
    `<span class="friend-av-wrap">${avatarHtml(f)}</span><span class="friend-main">${nameHtml(f, 'friend-name')}</span>` +
    (incoming
      ? '<button type="button" class="friend-btn friend-accept" data-action="accept" title="Accept">✓</button>' +
        '<button type="button" class="friend-btn friend-decline" data-action="decline" title="Decline">✕</button>'
      : '<span class="friend-tag">Sent</span>' +
        '<button type="button" class="friend-btn friend-cancel" data-action="cancel" title="Cancel request">✕</button>') +
    '</div>';
}

export function renderFriendsList() {
  const onlineEl = $('friends-list-online');
  if (!onlineEl) return;
  const g = R.groupFriends(S.friends, S.onlineUserIds);
  onlineEl.innerHTML = `<div class="friends-group-label">Online — ${g.online.length + 1}</div>` + selfRow() +
    g.online.map((f) => friendRow(f, true)).join('');
  const offlineEl = $('friends-list-offline');
  offlineEl.hidden = g.offline.length === 0;
  offlineEl.innerHTML = g.offline.length
    ? `<div class="friends-group-label dim">Offline — ${g.offline.length}</div>` + g.offline.map((f) => friendRow(f, false)).join('')
    : '';
  $('friends-empty').hidden = g.accepted > 0;

  const req = $('friends-requests-list');
  let html = '';
  if (g.incoming.length) html += `<div class="friends-group-label">Incoming — ${g.incoming.length}</div>` + g.incoming.map((f) => requestRow(f, true)).join('');
  if (g.outgoing.length) html += `<div class="friends-group-label dim">Outgoing — ${g.outgoing.length}</div>` + g.outgoing.map((f) => requestRow(f, false)).join('');
  req.innerHTML = html;
  $('friends-requests-empty').hidden = g.incoming.length + g.outgoing.length > 0;
  setBadge($('friends-pending-badge'), g.incoming.length);

  const stat = $('home-stat-online');
  if (stat) stat.textContent = String(g.online.length);
  const count = $('home-friend-count');
  if (count) count.textContent = R.friendCountText(g.accepted);
  setBadge($('home-stat-requests-chip'), g.incoming.length);
}

function entryOf(id) {
  return S.friends.find((f) => f && Number(f.friend_id) === Number(id)) || null;
}

function dropLocally(id) {
  S.friends = S.friends.filter((f) => !f || Number(f.friend_id) !== Number(id));
  renderFriendsList();
}

async function onPanelAction(action, id) {
  if (action === 'dm') return openDmWithUser(id);
  if (!connected()) return showToast(NOT_CONNECTED, 'warning');
  if (action === 'accept') {
    S.socket.emit('friend-request-action', { requesterId: id, action: 'accept' });
  } else if (action === 'decline') {
    S.socket.emit('friend-request-action', { requesterId: id, action: 'decline' });
    dropLocally(id);
  } else if (action === 'cancel') {
    S.socket.emit('cancel-friend-request', { targetUserId: id });
    dropLocally(id);
  } else if (action === 'remove') {
    const yes = await showDialog({
      title: 'Remove Friend', text: 'Remove ' + R.removeQuestionName(entryOf(id)) + ' from your friends list?',
      okLabel: 'Remove', danger: true,
    });
    if (yes && connected()) S.socket.emit('remove-friend', { friendId: id });
  }
  return undefined;
}

function onPanelClick(e) {
  const btn = e.target.closest && e.target.closest('#friends-panel .friend-btn');
  if (!btn) return;
  const row = btn.closest('.friend-item');
  const id = row && Number(row.dataset.uid);
  if (!Number.isFinite(id)) return;
  onPanelAction(btn.dataset.action, id);
}

function onPanelDoubleClick(e) {
  if (!e.target.closest || e.target.closest('button')) return;
  const row = e.target.closest('#friends-panel .friend-item');
  if (!row || row.classList.contains('friend-self') || row.classList.contains('friend-request')) return;
  const id = Number(row.dataset.uid);
  if (Number.isFinite(id)) openDmWithUser(id);
}

function showTab(tab) {
  const t = tab === 'requests' ? 'requests' : 'friends';
  for (const b of document.querySelectorAll('.friends-tab')) b.classList.toggle('active', b.dataset.tab === t);
  $('friends-tab-friends').hidden = t !== 'friends';
  $('friends-tab-requests').hidden = t !== 'requests';
}

function wireTabs() {
  if (tabsWired) return;
  tabsWired = true;
  for (const b of document.querySelectorAll('.friends-tab')) {
    b.addEventListener('click', () => {
      localSet('lumet_friends_active_tab', b.dataset.tab);
      showTab(b.dataset.tab);
    });
  }
  showTab(localGet('lumet_friends_active_tab') || 'friends');
}

// ---- DMs ----------------------------------------------------------------------------

export function openDmWithUser(userId) {
  if (!connected()) {
    showToast(NOT_CONNECTED, 'warning');
    return null;
  }
  const id = Number(userId);
  const ch = (S.channels || []).find((c) => c && c.is_dm && c.dm_target && Number(c.dm_target.id) === id);
  if (ch) return W.openDmWindow(ch);
  S.pendingDmTarget = id;
  S.socket.emit('start-dm', { targetUserId: id });
  callHook('scheduleChannelRefresh');
  return null;
}

// The server announces the DM; the one this window asked for opens in its own window.
function onDmOpened(p) {
  if (!p || !p.code || !p.dm_target) return;
  S.knownDmCodes.add(p.code);
  let ch = (S.channels || []).find((c) => c && c.code === p.code);
  if (!ch) {
    ch = { code: p.code, id: p.id, name: p.name, is_dm: true, dm_target: p.dm_target, unreadCount: 0 };
    S.channels.push(ch);
  } else {
    Object.assign(ch, { id: p.id ?? ch.id, name: p.name ?? ch.name, is_dm: true, dm_target: p.dm_target });
  }
  if (S.pendingDmTarget !== undefined && S.pendingDmTarget !== null &&
      Number(p.dm_target.id) === Number(S.pendingDmTarget)) {
    S.pendingDmTarget = null;
    W.openDmWindow(ch);
  } else if (!p.silent && !S.isPopout && !(S.serverSettings && S.serverSettings.dm_auto_popup === 'false')) {
    // A conversation someone else started opens in the main window's session, without the focus.
    W.openDmWindow(ch, false);
  }
}

// ---- entering -----------------------------------------------------------------------

function show(id, on) {
  const el = $(id);
  if (el) el.hidden = !on;
}

function bind(id, fn) {
  const el = $(id);
  if (el) el.addEventListener('click', (e) => {
    e.preventDefault();
    fn();
  });
}

let controlsWired = false;

function wireControls() {
  if (controlsWired) return;
  controlsWired = true;
  document.addEventListener('click', onPanelClick);
  document.addEventListener('dblclick', onPanelDoubleClick);
  bind('home-quick-rooms', () => W.openRoomsWindow());
  bind('home-quick-connections', () => openConnections());
  bind('home-quick-addfriend', () => openAddFriend());
  bind('home-dock-members', () => W.openMembersWindow());
  bind('home-dock-leaderboard', () => W.openLeaderboardWindow());
  bind('home-dock-whatsnew', () => W.openWhatsNewWindow());
  bind('home-dock-settings', () => callHook('openSettings'));
  bind('home-dock-studio', () => callHook('openStudio'));
  bind('home-admin-subscriptions', () => W.openSubscriptionsWindow());
  bind('home-admin-auditlogs', () => W.openAuditLogsWindow());
  bind('home-link-announcements', () => callHook('openWhatsNewManager'));
  bind('home-edit-profile', () => W.openEditProfileWindow());
  bind('home-reports-btn', () => callHook('openReportsAdmin'));
  bind('home-wallet-btn', () => W.openWalletWindow());
  if (S.platform === 'macos') $('home-wallet-btn')?.setAttribute('title', 'ZC Coins — balance and history');
  window.addEventListener('resize', fitHomeUserName);
  if (document.fonts && document.fonts.ready) document.fonts.ready.then(fitHomeUserName).catch(() => {});
}

function startGreeting() {
  renderGreeting();
  clearInterval(greetingTimer);
  greetingTimer = setInterval(renderGreeting, 60000);
}

export function enterHome(user) {
  S.user = user;
  if (!S.isPopout) {
    show('update-gate', false);
    show('auth-screen', false);
    show('home-screen', true);
    document.body.classList.remove('auth-page');
  }
  wireTabs();
  wireControls();
  renderHomeHeader(user);
  startGreeting();
  callHook('redraw:createRoomButton');
  renderFriendsList();
  setConnectionDot('', TEXT.connecting);
  if (!S.isPopout) callHook('fitMainWindow');
  const ver = $('home-server-url');
  if (ver) ver.textContent = 'v' + APP_VERSION;
  // A pop-out draws its own view; each kind's feature sets the hook for it.
  if (S.isPopout && S.windowParams && S.windowParams.popout) callHook('popoutStart:' + S.windowParams.popout, user);
  if (!S.isPopout) setTimeout(() => callHook('precreateGiftWindow'), 3000);
  const connecting = connectSocket();
  if (!S.isPopout) callHook('startWhatsNew');
  return connecting;
}

function onProfileChanged(p) {
  if (!p) return;
  const id = Number(p.userId ?? p.id);
  if (S.user && Number(S.user.id) === id) renderHomeHeader();
  if ((S.user && Number(S.user.id) === id) || entryOf(id)) renderFriendsList();
}

// ---- registration -------------------------------------------------------------------

function build() {
  if (!$('home-content')) return false;
  installHomeStyles();
  installAvatarFallback();
  return true;
}

export function install(core) {
  if (!build()) return;
  core.hooks({
    enterHome,
    'redraw:homeHeader': () => renderHomeHeader(),
    'redraw:greeting': renderGreeting,
    'redraw:friendsPanel': renderFriendsList,
    showOpenReportsCount,
    openDmWithUser,
    renderFriendsList,
    openConnectionsWindow: openConnections,
    openAddFriendWindow: openAddFriend,
    'popoutStart:connections': () =>
      Promise.resolve(callHook('fetchRoomList')).catch(() => {}).finally(renderConnectionsPopout),
    'popoutStart:addfriend': renderAddFriendPopout,
  });
  core.events({ 'dm-opened': onDmOpened, 'user-profile-changed': onProfileChanged });
  core.onSignOut(() => {
    clearInterval(greetingTimer);
    greetingTimer = null;
    S.pendingDmTarget = null;
  });
  Object.assign(window, { openDmWithUser, renderFriendsList, showOpenReportsCount });
}
