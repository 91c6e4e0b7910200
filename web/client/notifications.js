// The notification centre: local outcome messages and the server's notifications behind the
// bell, its unread badge and its panel. Windows never show pop-up toasts.
import { S, localGet } from './state.js';
import { escapeHtml, injectStyle } from './helpers.js';
import { callHook } from './hooks.js';
import { emitWithAck } from './ack.js';
import * as store from './notify-store.js';

// `code` names the room or DM the outcome belongs to, when there is one.
export function showToast(text, type = 'error', code = null) {
  const entry = store.makeLocalEntry(text, type);
  store.addLocalEntry(S, entry);
  refreshAfterChange();
  // Pop-outs have no bell: an outcome recorded there would never be seen.
  if (S.isPopout) showWindowNotice(entry.message, type, code);
}

// The notice line of a window without the bell: the latest outcome, until dismissed or
// replaced, errors a little longer than the rest.
const NOTICE_MS = { error: 8000, warning: 8000 };
const NOTICE_CSS = `
.window-notice{display:flex;align-items:flex-start;gap:6px;padding:5px 8px;margin:4px 8px;border-radius:6px;font-size:12.5px;
  line-height:1.35;background:var(--bg-card,#2b2d31);color:var(--text-primary,#eee);border:1px solid var(--border,rgba(127,127,127,.3));
  border-left:3px solid var(--accent,#3ECFAC)}
.window-notice[hidden]{display:none}
.window-notice.is-error{border-left-color:var(--danger,#e74c3c)}.window-notice.is-warning{border-left-color:var(--warning,#f5b84c)}
.window-notice.is-success{border-left-color:var(--success,#2e8b57)}
.window-notice-text{flex:1;overflow-wrap:anywhere}
.window-notice-close{background:none;border:0;color:inherit;cursor:pointer;font-size:14px;line-height:1;padding:0 2px;opacity:.7}
.window-notice-fixed{position:fixed;left:8px;right:8px;bottom:8px;z-index:2147483000;margin:0;box-shadow:0 4px 16px rgba(0,0,0,.25)}`;

function shownIn(el) {
  return !!(el && el.parentElement && el.parentElement.offsetParent !== null);
}

function noticeTarget(code) {
  if (code) {
    for (const prefix of ['room-float-notice-', 'dm-float-notice-']) {
      const el = document.getElementById(prefix + code);
      if (shownIn(el)) return el;
    }
  }
  for (const el of document.querySelectorAll('.window-notice:not(.window-notice-fixed)')) if (shownIn(el)) return el;
  let el = document.getElementById('window-notice');
  if (!el) {
    el = document.createElement('div');
    el.id = 'window-notice';
    el.className = 'window-notice window-notice-fixed';
    el.hidden = true;
    document.body.appendChild(el);
  }
  return el;
}

export function showWindowNotice(text, type = 'error', code = null) {
  if (typeof document === 'undefined' || !document.body || !text) return;
  injectStyle('zc-window-notice-css', NOTICE_CSS);
  const el = noticeTarget(code);
  if (!el.querySelector('.window-notice-text')) {
    el.innerHTML = '<span class="window-notice-text"></span>' +
      '<button type="button" class="window-notice-close" title="Dismiss" aria-label="Dismiss">×</button>';
    el.querySelector('.window-notice-close').addEventListener('click', () => hideWindowNotice(el));
  }
  el.querySelector('.window-notice-text').textContent = text;
  const kind = ['error', 'warning', 'success'].includes(type) ? type : 'info';
  el.classList.remove('is-error', 'is-warning', 'is-success', 'is-info');
  el.classList.add('window-notice', 'is-' + kind);
  el.setAttribute('role', kind === 'error' || kind === 'warning' ? 'alert' : 'status');
  el.hidden = false;
  el.style.display = '';
  clearTimeout(el.__zcNoticeTimer);
  el.__zcNoticeTimer = setTimeout(() => hideWindowNotice(el), NOTICE_MS[kind] || 5000);
}

function hideWindowNotice(el) {
  clearTimeout(el.__zcNoticeTimer);
  el.hidden = true;
}

function notificationsEnabled() {
  return localGet('lumet_notif_enabled') !== 'false';
}

export function addNotification(entry) {
  if (!store.addServerEntry(S, entry, notificationsEnabled())) return;
  // Every window of the user hears the entry; only the one with the bell sounds it.
  if (!S.isPopout) {
    const { sound, volumeKey } = store.soundFor(entry.type);
    const vol = parseFloat(localGet(volumeKey));
    callHook('playNotifySound', sound, Number.isFinite(vol) ? vol : undefined);
  }
  refreshAfterChange();
}

// fromServer: the server told us, so telling it back would only echo between windows.
export function markNotificationRead(id, fromServer = false) {
  const e = store.markRead(S, id);
  if (!e) return;
  if (!e.local && !fromServer && S.socket) S.socket.emit('mark-notification-read', { id });
  renderNotificationBadge();
  if (isOpen()) renderNotificationList();
}

export function markAllNotificationsRead(fromServer = false) {
  store.markAllRead(S);
  if (!fromServer && S.socket) S.socket.emit('mark-all-notifications-read');
  refreshAfterChange();
}

export function clearAllNotifications() {
  store.clearAll(S);
  if (S.socket) S.socket.emit('clear-all-notifications');
  refreshAfterChange();
}

export function deleteNotification(id) {
  const e = store.removeEntry(S, id);
  if (!e) return;
  if (!e.local && S.socket) S.socket.emit('delete-notification', { id });
  if (isOpen()) renderNotificationList();
}

export function resetNotifications() {
  store.clearAll(S);
  S.notificationTab = 'all';
  closeNotificationCenter();
  renderNotificationBadge();
}

// At every connect: the list is loaded and the unread count recounted.
export function loadNotificationsAtConnect() {
  if (!S.socket) return;
  emitWithAck(S.socket, 'get-notifications', { limit: 50, includeRead: true }).then((res) => {
    if (!res || !Array.isArray(res.notifications)) return;
    store.replaceList(S, res.notifications);
    store.recountUnread(S);
    refreshAfterChange();
  });
}

function refreshAfterChange() {
  renderNotificationBadge();
  if (isOpen()) renderNotificationList();
}

// Writes a count into an element only when it changes: bursts of events redraw nothing twice.
function showCount(el, n, shownDisplay) {
  const label = n > 0 ? store.countLabel(n) : '';
  if (el.textContent !== label) el.textContent = label;
  const display = n > 0 ? shownDisplay : 'none';
  if (el.style.display !== display) el.style.display = display;
}

export function renderNotificationBadge() {
  if (typeof document === 'undefined') return;
  const n = S.unreadNotificationCount;
  const badge = document.getElementById('home-notif-badge');
  if (badge) showCount(badge, n, 'flex');
  const p = panel();
  const chip = p && p.querySelector('.nc-tab[data-filter="unread"] .nc-tab-count');
  if (chip) showCount(chip, n, '');
}

// The panel.

function panel() {
  return document.getElementById('notification-center-modal');
}

function isOpen() {
  const p = typeof document !== 'undefined' && panel();
  return !!(p && p.classList.contains('is-open'));
}

const TABS = [['all', 'All'], ['unread', 'Unread'], ['transactions', 'Wallet']];

function ensurePanel() {
  let p = panel();
  if (p) return p;
  p = document.createElement('div');
  p.id = 'notification-center-modal';
  p.className = 'notif-dropdown';
  p.innerHTML =
    '<div class="nc-header"><span class="nc-title">Notifications</span>' +
    '<button type="button" id="notification-center-close" class="nc-close" title="Close">×</button></div>' +
    '<div class="nc-tabs">' + TABS.map(([f, label]) =>
      '<button type="button" class="nc-tab" data-filter="' + f + '">' + label +
      (f === 'unread' ? ' <span class="nc-tab-count"></span>' : '') + '</button>').join('') + '</div>' +
    '<div id="notification-list" class="nc-list"></div>' +
    '<div class="nc-footer"><button type="button" id="mark-all-read-btn">Mark all read</button>' +
    '<button type="button" id="clear-all-btn">Clear all</button></div>';
  document.body.appendChild(p);
  p.querySelector('#notification-center-close').addEventListener('click', closeNotificationCenter);
  p.querySelector('#mark-all-read-btn').addEventListener('click', () => markAllNotificationsRead());
  p.querySelector('#clear-all-btn').addEventListener('click', () => clearAllNotifications());
  for (const tab of p.querySelectorAll('.nc-tab')) {
    tab.addEventListener('click', () => filterNotifications(tab.dataset.filter));
  }
  p.querySelector('#notification-list').addEventListener('click', onListClick);
  return p;
}

function onListClick(e) {
  const row = e.target.closest('.nc-item');
  if (!row) return;
  const id = row.dataset.id;
  if (e.target.closest('.nc-dismiss')) {
    e.stopPropagation();
    deleteNotification(id);
    return;
  }
  openNotificationTarget(id);
}

export function filterNotifications(tab) {
  S.notificationTab = tab === 'unread' || tab === 'transactions' ? tab : 'all';
  renderNotificationList();
}

export function renderNotificationList() {
  const p = panel();
  if (!p) return;
  for (const t of p.querySelectorAll('.nc-tab')) t.classList.toggle('active', t.dataset.filter === S.notificationTab);
  const list = p.querySelector('#notification-list');
  const shown = store.filterEntries(S.notifications, S.notificationTab);
  if (!shown.length) {
    list.innerHTML = '<div class="nc-empty">' +
      escapeHtml(store.emptyText(S.notificationTab, S.notifications.length > 0)) + '</div>';
  } else {
    const now = Date.now();
    list.innerHTML = shown.map((e) =>
      '<div class="nc-item ' + (e.readAt ? 'read' : 'unread') + '" data-id="' + escapeHtml(e.id) + '">' +
      '<span class="nc-icon ' + store.iconClass(e.type) + '"></span>' +
      '<div class="nc-body"><div class="nc-item-title">' + escapeHtml(e.title) + '</div>' +
      '<div class="nc-item-message">' + escapeHtml(e.message) + '</div>' +
      '<div class="nc-item-age">' + escapeHtml(store.notificationAge(e.createdAt, now)) + '</div></div>' +
      (e.readAt ? '' : '<span class="nc-unread-dot"></span>') +
      '<button type="button" class="nc-dismiss" title="Dismiss">×</button></div>').join('');
  }
  renderNotificationBadge();
}

function positionPanel() {
  const p = panel();
  const bell = document.getElementById('home-notif-btn');
  if (!p || !bell) return;
  const r = bell.getBoundingClientRect();
  const width = p.offsetWidth || 340;
  const left = Math.max(8, Math.min(r.left, window.innerWidth - width - 8));
  p.style.top = r.bottom + 10 + 'px';
  p.style.left = left + 'px';
  p.style.setProperty('--notif-caret-x', r.left + r.width / 2 - left + 'px');
}

function onOutsidePress(e) {
  const bell = document.getElementById('home-notif-btn');
  const p = panel();
  if (p && !p.contains(e.target) && !(bell && bell.contains(e.target))) closeNotificationCenter();
}

function onKey(e) {
  if (e.key === 'Escape') closeNotificationCenter();
}

export function openNotificationCenter() {
  const p = ensurePanel();
  positionPanel();
  p.classList.add('is-open');
  renderNotificationList();
  document.addEventListener('mousedown', onOutsidePress, true);
  document.addEventListener('keydown', onKey);
  window.addEventListener('resize', positionPanel);
  if (!S.socket) return;
  emitWithAck(S.socket, 'get-notifications', { limit: 50, includeRead: true }).then((res) => {
    if (!res || !Array.isArray(res.notifications) || !isOpen()) return;
    store.replaceList(S, res.notifications);
    renderNotificationList();
    positionPanel();
  });
}

export function closeNotificationCenter() {
  if (typeof document === 'undefined') return;
  const p = panel();
  if (p) p.classList.remove('is-open');
  document.removeEventListener('mousedown', onOutsidePress, true);
  document.removeEventListener('keydown', onKey);
  window.removeEventListener('resize', positionPanel);
}

export function toggleNotificationCenter() {
  if (isOpen()) closeNotificationCenter();
  else openNotificationCenter();
}

export function openNotificationTarget(id) {
  const e = S.notifications.find((x) => String(x.id) === String(id));
  if (!e) return;
  markNotificationRead(e.id);
  const d = e.data || {};
  if (d.reportId) callHook('openReportsAdmin', d.reportId);
  else if (d.myReportId) callHook('openMyReports', d.myReportId);
  else if (d.channelId) {
    const ch = S.channels.find((c) => c && (c.id === d.channelId || c.code === d.channelId));
    if (ch) callHook('openRoomByCode', ch.code);
  }
  closeNotificationCenter();
}

export function installNotificationBell() {
  const bell = document.getElementById('home-notif-btn');
  if (bell) bell.addEventListener('click', toggleNotificationCenter);
  renderNotificationBadge();
}

// The centre's events, and its list loaded at every connect of a full window.
export function install(core) {
  core.events(events);
  core.onConnect(loadNotificationsAtConnect);
}

const events = {
  'notification:new': (entry) => addNotification(entry),
  'notification:bulk': (list) => {
    if (Array.isArray(list)) for (const e of list) addNotification(e);
  },
  'notification:read': (p) => {
    if (p && p.id !== undefined) markNotificationRead(p.id, true);
  },
  'notification:clear': () => markAllNotificationsRead(true),
  'notification:count': () => {
    store.recountUnread(S);
    renderNotificationBadge();
  },
};
