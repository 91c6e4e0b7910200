// The connections view: DM history, blocked and ignored users, favourite rooms and the
// user's own reports. A pop-out of its own, or a dialog in the main page without host windows.
import { S, localGet, localSet } from '../state.js';
import { escapeHtml, getMaxFloatModalZ } from '../helpers.js';
import { callHook, hasHook } from '../hooks.js';
import { hostWindowFactory, currentHostWindow } from '../host.js';
import { openConnectionsWindow, openDmWindow, openRoomWindow } from '../windows/index.js';
import { avatarHtml, displayNameOf } from '../user-markup.js';
import * as R from './rules.js';

const TABS = ['history', 'blocked', 'favorites', 'reports'];
const $ = (id) => document.getElementById(id);
const connected = () => !!(S.socket && S.socket.connected);
let blockedRows = [];
let ignoredRows = [];
let reports = [];

const MARKUP = `
<div class="zc-dialog zc-dialog-wide" role="dialog" aria-modal="true" aria-labelledby="connections-title">
  <div class="zc-dialog-head" data-drag-region><h2 id="connections-title">My Connections</h2>
    <button type="button" class="zc-dialog-close" id="connections-close" title="Close">✕</button></div>
  <div class="conn-tabs" role="tablist">
    ${TABS.map((t) => `<button type="button" class="conn-tab" role="tab" data-tab="${t}" aria-selected="false">` +
      `${{ history: 'History', blocked: 'Blocked', favorites: 'Favorites', reports: 'Reports' }[t]}` +
      `<span class="conn-tab-count" id="conn-count-${t}" hidden></span></button>`).join('')}
  </div>
  <div class="conn-panel" id="conn-panel-history"></div>
  <div class="conn-panel" id="conn-panel-blocked" hidden>
    <div class="conn-sub">Blocked</div><div id="conn-blocked-list"></div>
    <div class="conn-sub">Ignored</div><div id="conn-ignored-list"></div>
  </div>
  <div class="conn-panel" id="conn-panel-favorites" hidden></div>
  <div class="conn-panel" id="conn-panel-reports" hidden>
    <!-- The page-wide legal link handler opens these server pages. -->
    <div class="conn-report-links">
      <button type="button" class="btn btn-secondary" data-open-guidelines>📖 Read our Community Guidelines</button>
      <button type="button" class="btn btn-secondary" data-open-privacy>🔒 Read our Privacy Policy</button>
    </div>
    <div id="conn-reports-list"></div>
  </div>
</div>`;

function empty(title, text) {
  return `<div class="conn-empty"><div class="conn-empty-title">${escapeHtml(title)}</div>` +
    `${text ? `<div class="conn-empty-text">${escapeHtml(text)}</div>` : ''}</div>`;
}

function setCount(tab, n) {
  const el = $('conn-count-' + tab);
  if (!el) return;
  el.textContent = R.countBadge(n);
  el.hidden = !(n > 0);
}

function currentTab() {
  const t = localGet('lumet_connections_tab');
  return TABS.includes(t) ? t : 'history';
}

function ensureView() {
  let root = $('connections-modal');
  if (root) return root;
  root = document.createElement('div');
  root.id = 'connections-modal';
  root.className = 'zc-dialog-overlay' + (S.isPopout ? ' zc-dialog-window' : '');
  root.hidden = true;
  root.innerHTML = MARKUP;
  document.body.appendChild(root);
  $('connections-close').addEventListener('click', closeConnections);
  root.addEventListener('mousedown', (e) => {
    if (e.target === root) closeConnections();
  });
  root.addEventListener('click', onClick);
  return root;
}

export function selectTab(tab) {
  for (const b of document.querySelectorAll('#connections-modal .conn-tab')) {
    const on = b.dataset.tab === tab;
    b.classList.toggle('active', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  for (const t of TABS) $('conn-panel-' + t).hidden = t !== tab;
  localSet('lumet_connections_tab', tab);
  if (tab === 'history') renderConnectionsHistory();
  else if (tab === 'blocked') loadBlockedAndIgnored();
  else if (tab === 'favorites') renderConnectionsFavorites();
  else if (tab === 'reports' && connected()) S.socket.emit('get-my-reports');
}

export function renderConnectionsPopout() {
  if (S.isPopout) {
    // The page shell's own title would otherwise name the sign-in screen in the taskbar.
    document.title = 'My Connections';
    const w = currentHostWindow();
    if (w && typeof w.setTitle === 'function') Promise.resolve(w.setTitle('My Connections')).catch(() => {});
  }
  const root = ensureView();
  root.hidden = false;
  root.style.zIndex = String(getMaxFloatModalZ() + 1);
  selectTab(currentTab());
  renderConnectionsHistory();
  renderConnectionsFavorites();
  if (S.isPopout) S.popoutRendered = true;
}

export function closeConnections() {
  if (S.isPopout) {
    const w = currentHostWindow();
    if (w) Promise.resolve(w.close()).catch(() => {});
    return;
  }
  const root = $('connections-modal');
  if (root) root.hidden = true;
}

export function openConnections() {
  if (hostWindowFactory() && !S.isPopout) return openConnectionsWindow();
  const root = $('connections-modal');
  if (root && !root.hidden) {
    closeConnections();
    return null;
  }
  renderConnectionsPopout();
  return null;
}

// The user's own reports: the Reports tab of the connections window. An open connections window
// follows the stored tab (see followStoredTab).
export function openMyReports() {
  localSet('lumet_connections_tab', 'reports');
  if (hostWindowFactory() && !S.isPopout) return openConnectionsWindow();
  const root = $('connections-modal');
  if (root && !root.hidden) selectTab('reports');
  else renderConnectionsPopout();
  return null;
}

// Another window chose a tab (a notification opened the reports): the open view shows it.
export function followStoredTab(e) {
  const root = $('connections-modal');
  if (e.key !== 'lumet_connections_tab' || !root || root.hidden || !TABS.includes(e.newValue)) return;
  selectTab(e.newValue);
}

const channelById = (code) => (S.channels || []).find((c) => c && c.code === code);

export function renderConnectionsHistory() {
  const el = $('conn-panel-history');
  if (!el) return;
  const dms = (S.channels || []).filter((c) => c && c.is_dm && c.dm_target)
    .sort((a, b) => (Number(b.latestMessageId) || 0) - (Number(a.latestMessageId) || 0));
  let unread = 0;
  el.innerHTML = dms.length ? dms.map((c) => {
    const n = Number(c.unreadCount ?? c.unread_count) || 0;
    unread += n;
    const t = c.dm_target;
    const name = hasHook('withNickname') ? callHook('withNickname', t.id, t.username) : t.username;
    return `<div class="conn-row conn-history-row" data-code="${escapeHtml(c.code)}">${avatarHtml(t, 'friend-avatar')}` +
      `<span class="conn-name">${escapeHtml(name || displayNameOf(t))}</span>` +
      `<span class="conn-age">${escapeHtml(R.ageText(c.latestMessageAt))}</span>` +
      (n ? `<span class="conn-unread">${R.countBadge(n)}</span>` : '') +
      `<button type="button" class="conn-delete" title="Delete conversation" data-code="${escapeHtml(c.code)}">🗑</button></div>`;
  }).join('') : empty('No conversations yet', 'Message someone to see your history here.');
  setCount('history', unread);
}

export function loadBlockedAndIgnored() {
  if (!connected()) return;
  S.socket.emit('get-blocked-users');
  S.socket.emit('get-ignored-users');
}

function userRows(list, action, label) {
  return list.map((u) => `<div class="conn-row" data-uid="${escapeHtml(u.user_id)}">${avatarHtml(u, 'friend-avatar')}` +
    `<span class="conn-name">${escapeHtml(displayNameOf(u))}</span>` +
    `<button type="button" class="btn btn-secondary conn-lift" data-action="${action}" data-uid="${escapeHtml(u.user_id)}">${label}</button></div>`).join('');
}

function renderBlocked() {
  const b = $('conn-blocked-list');
  const i = $('conn-ignored-list');
  if (!b || !i) return;
  b.innerHTML = blockedRows.length ? userRows(blockedRows, 'unblock-user', 'Unblock') : empty('No blocked users');
  i.innerHTML = ignoredRows.length ? userRows(ignoredRows, 'unignore-user', 'Unignore') : empty('No ignored users');
  setCount('blocked', blockedRows.length + ignoredRows.length);
}

const validRows = (list) => (Array.isArray(list) ? list.filter((u) => u && u.user_id !== undefined) : []);

export function onBlockedList(p) {
  blockedRows = validRows(p && p.blocked);
  renderBlocked();
}

export function onIgnoredList(p) {
  ignoredRows = validRows(p && p.ignored);
  renderBlocked();
}

export function renderConnectionsFavorites() {
  const el = $('conn-panel-favorites');
  if (!el) return;
  const rooms = (S.channels || []).filter((c) => c && !c.is_dm && c.isFavorite);
  el.innerHTML = rooms.length ? rooms.map((c) => {
    const online = Number(c.online_user_count) || 0;
    return `<div class="conn-row conn-fav-row" data-code="${escapeHtml(c.code)}">` +
      `<span class="friend-avatar avatar-letter">${escapeHtml(String(c.name || '#').charAt(0).toUpperCase())}</span>` +
      `<span class="conn-name">${escapeHtml(c.name || c.code)}</span>` +
      (online > 0 ? `<span class="conn-age">${online} online</span>` : '') +
      `<button type="button" class="conn-unfav" title="Remove from Favorites" data-code="${escapeHtml(c.code)}">♥</button></div>`;
  }).join('') : empty('No favorite rooms yet', 'Click the heart icon in a room to add it here.');
  setCount('favorites', rooms.length);
}

export function onMyReports(p) {
  reports = p && Array.isArray(p.reports) ? p.reports.filter((r) => r && typeof r === 'object') : [];
  const el = $('conn-reports-list');
  if (!el) return;
  el.innerHTML = reports.length ? reports.map((r) => {
    const v = R.reportView(r);
    return `<div class="conn-report conn-report-${escapeHtml(r.status)}">` +
      `<div class="conn-report-head"><span class="conn-report-status">${escapeHtml(v.status)}</span>` +
      `<span class="conn-report-cat">${escapeHtml(v.category)}</span>` +
      `<span class="conn-report-target">${escapeHtml(v.target)}</span>` +
      `<span class="conn-age">${escapeHtml(R.ageText(r.created_at))}</span></div>` +
      `<div class="conn-report-reason">${escapeHtml(r.reason || '')}</div>` +
      (v.outcome ? `<div class="conn-report-outcome">${escapeHtml(v.outcome)}</div>` : '') + '</div>';
  }).join('') : empty('No reports filed yet', 'Reports you submit, and their status, will show up here.');
  setCount('reports', reports.filter((r) => r.status === 'open').length);
}

// The rooms feature owns favourites; without its hook the tab removes the favourite itself.
function toggleFavorite(code) {
  if (hasHook('toggleFavorite')) return callHook('toggleFavorite', code);
  const ch = channelById(code);
  if (!ch || !connected()) return undefined;
  ch.isFavorite = !ch.isFavorite;
  S.socket.emit(ch.isFavorite ? 'favorite-room' : 'unfavorite-room', { channelId: ch.id });
  return undefined;
}

function onClick(e) {
  const tab = e.target.closest('.conn-tab');
  if (tab) return selectTab(tab.dataset.tab);
  const lift = e.target.closest('.conn-lift');
  if (lift) {
    if (!connected()) return undefined;
    const id = Number(lift.dataset.uid);
    S.socket.emit(lift.dataset.action, { targetUserId: id });
    if (lift.dataset.action === 'unblock-user') blockedRows = blockedRows.filter((u) => Number(u.user_id) !== id);
    else ignoredRows = ignoredRows.filter((u) => Number(u.user_id) !== id);
    return renderBlocked();
  }
  const del = e.target.closest('.conn-delete');
  if (del) return callHook('confirmDeleteDm', del.dataset.code);
  const unfav = e.target.closest('.conn-unfav');
  if (unfav) {
    toggleFavorite(unfav.dataset.code);
    return renderConnectionsFavorites();
  }
  const hist = e.target.closest('.conn-history-row');
  if (hist) {
    const ch = channelById(hist.dataset.code);
    return ch ? openDmWindow(ch) : undefined;
  }
  const fav = e.target.closest('.conn-fav-row');
  if (fav) {
    const ch = channelById(fav.dataset.code);
    const closed = ch && (ch.is_private || ch.isPrivate || ch.invite_only || ch.inviteOnly);
    if (!ch || (closed && !ch.isMember && !ch.is_member)) return undefined;
    return openRoomWindow(ch);
  }
  return undefined;
}

// A new channel list redraws the open view once every handler of the list has run.
export function onChannelsChanged() {
  const root = typeof document !== 'undefined' && $('connections-modal');
  if (!root || root.hidden) return;
  setTimeout(() => {
    renderConnectionsHistory();
    renderConnectionsFavorites();
  }, 0);
}

export function connectionsOnConnect() {
  const root = $('connections-modal');
  if (root && !root.hidden && currentTab() === 'blocked') loadBlockedAndIgnored();
}

