// The room browser's list: fetching the rooms, the tree and rows, and the rooms window.
import { S, getToken } from '../state.js';
import { escapeHtml, safeMediaUrl, validHexColor, crownTierRank, crownTierName, findCatalogItem,
  crownBadgeHtml } from '../helpers.js';
import { callHook } from '../hooks.js';
import { api } from '../http.js';
import { currentHostWindow } from '../host.js';
import { openRoomWindow } from '../windows/opener.js';
import * as R from './rules.js';

export const SEARCH_ID = 'home-room-search';
const REFRESH_DELAY_MS = 450;
const $ = (id) => document.getElementById(id);

let loadFailed = false;

export const isConnected = () => !!(S.socket && S.socket.connected);

export async function fetchRoomList() {
  // A refused token signs the window out inside api().
  const r = await api('/api/channels');
  if (r.status === 401) return;
  if (!r.ok) {
    loadFailed = true;
    renderRoomList();
    return;
  }
  loadFailed = false;
  S.channels = Array.isArray(r.body) ? r.body : [];
  renderRoomList();
}

let refreshTimer = null;

// Many changes arrive together; one request pair covers them all.
export function scheduleChannelRefresh() {
  clearTimeout(refreshTimer);
  refreshTimer = setTimeout(() => {
    refreshTimer = null;
    if (!isConnected()) return;
    S.socket.emit('get-channels');
    S.socket.emit('get-welcome-room-counts');
  }, REFRESH_DELAY_MS);
}

const region = () => window.RoomRegion || null;

export function findChannel(code) {
  return (S.channels || []).find((c) => c && c.code === code) || null;
}

function avatarHtml(ch) {
  const src = safeMediaUrl(ch.avatar);
  if (src) return '<div class="room-list-avatar"><img src="' + escapeHtml(src) + '" alt=""></div>';
  const letter = ch.name ? String(ch.name).trim().charAt(0).toUpperCase() || '#' : '#';
  return '<div class="room-list-avatar">' + escapeHtml(letter) + '</div>';
}

function crownHtml(ch) {
  const colour = validHexColor(ch.owner_crown_color);
  if (!colour || !ch.owner_crown_tier || !findCatalogItem('crown', ch.owner_crown_tier)) return '';
  return '<span class="room-crown" title="' + escapeHtml(crownTierName(ch.owner_crown_tier) + ' Crown') + '" style="--cglow:' +
    colour + '">' + crownBadgeHtml(ch.owner_crown_tier, 'room-crown-badge', colour) + '</span>';
}

export function roomListItemHtml(ch, { activeView, showCountry }) {
  const rr = region();
  const vars = R.subColorVars(validHexColor(ch.owner_sub_color));
  const style = vars ? ' style="' + Object.entries(vars).map(([k, v]) => k + ':' + v).join(';') + '"' : '';
  let badges = rr ? rr.typeBadge(ch) : '';
  if (S.activeRoomCodes.has(ch.code) && !activeView) {
    badges += '<span class="room-live-badge" title="Active now — mic or chat in the last 5 minutes">Live</span>';
  }
  if (showCountry && rr) badges += rr.badge(ch);
  badges += '<span class="room-user-count" title="Users in the room">\u{1F464} ' + R.userCountOf(ch, S.channelUserCounts) + '</span>';
  badges += crownHtml(ch);
  return '<div class="room-list-item' + (vars ? ' room-sub-active' : '') + '" data-code="' + escapeHtml(ch.code) + '"' + style + '>' +
    avatarHtml(ch) + '<div class="room-list-main"><div class="room-list-name' + (vars ? ' room-sub-name' : '') + '">' +
    escapeHtml(ch.name || ch.code) + '</div>' +
    (ch.topic ? '<div class="room-list-topic">' + escapeHtml(ch.topic) + '</div>' : '') + '</div>' +
    '<div class="room-list-badges">' + badges + '</div><span class="room-join-arrow" aria-hidden="true">\u203A</span></div>';
}

function emptyBox(icon, title, hint) {
  return '<div class="room-list-empty"><div class="room-list-empty-icon">' + icon + '</div><div class="room-list-empty-title">' +
    escapeHtml(title) + '</div>' + (hint ? '<div class="room-list-empty-hint">' + escapeHtml(hint) + '</div>' : '') + '</div>';
}

export function renderRoomList() {
  const list = $('home-room-list');
  const input = $(SEARCH_ID);
  const tree = $('home-room-tabs');
  const rr = region();
  // The main window has no list, but its home footer shows the number of rooms.
  if (!rr || (!list && !$('home-stat-rooms'))) return;
  const query = R.queryOf(input && input.value);
  const view = rr.sync(SEARCH_ID, tree, { channels: S.channels, user: S.user, active: S.activeRoomCodes, query });
  const inView = (S.channels || []).filter((ch) => ch && !ch.is_dm && !ch.parent_channel_id && rr.inView(SEARCH_ID, ch));
  const n = inView.length;
  const count = $('home-room-count');
  if (count) count.textContent = R.roomCountText(n);
  const stat = $('home-stat-rooms');
  if (stat) stat.textContent = String(n);
  if (!list) return;
  const rooms = R.sortRooms(inView.filter((ch) => R.matchesQuery(ch, query)), rr.order, crownTierRank);
  const activeView = view === 'active';
  let html;
  if (!rooms.length) {
    if (loadFailed && !(S.channels || []).length) html = emptyBox('\u{1F4E1}', 'Could not load rooms.', '');
    else if (activeView && !query) {
      html = emptyBox('\u{1F319}', 'No active rooms right now',
        'Rooms show up here while someone is on mic or chatting. Browse General to start one.');
    } else html = rr.emptyHtml(SEARCH_ID);
  } else {
    const showCountry = rr.showFlag(SEARCH_ID);
    html = rooms.map((ch) => roomListItemHtml(ch, { activeView, showCountry })).join('');
  }
  if (list.innerHTML !== html) list.innerHTML = html;
}

function openListedRoom(code) {
  const ch = findChannel(code);
  if (ch && R.canJoinListedRoom(ch)) openRoomWindow(ch);
}

let viewBound = false;

export function bindListView() {
  if (viewBound) return;
  const list = $('home-room-list');
  const input = $(SEARCH_ID);
  if (!list || !input) return;
  viewBound = true;
  input.addEventListener('input', () => renderRoomList());
  list.addEventListener('dblclick', (e) => {
    const row = e.target.closest('.room-list-item');
    if (row && list.contains(row)) openListedRoom(row.dataset.code);
  });
  const zorv = $('home-zorv-link');
  if (zorv) {
    zorv.addEventListener('click', (e) => {
      e.preventDefault();
      if (S.apiBase) window.openExternal?.(S.apiBase + '/');
    });
  }
  const w = () => S.currentWindow || currentHostWindow();
  $('rooms-popout-min')?.addEventListener('click', () => w()?.minimize());
  $('rooms-popout-close')?.addEventListener('click', () => w()?.close());
}

export { openListedRoom };

let bannersStarted = false;

function startBanners() {
  const B = window.ZorvRoomBanners;
  if (bannersStarted || !B || typeof B.init !== 'function') return;
  bannersStarted = true;
  B.init({
    apiBase: () => S.apiBase,
    getToken,
    getSocket: () => S.socket,
    isAdmin: () => !!(S.user && S.user.isAdmin),
    openManager: () => callHook('openBannerManager'),
    openStudio: () => {
      const token = getToken();
      if (S.apiBase) window.openExternal?.(S.apiBase + '/Studio' + (token ? '#token=' + encodeURIComponent(token) : ''));
    },
    openUrl: (url) => window.openExternal?.(url),
  });
}

export function renderRoomsPopout() {
  document.title = 'Available Rooms';
  const w = S.currentWindow || currentHostWindow();
  if (w && typeof w.setTitle === 'function') Promise.resolve(w.setTitle('Available Rooms')).catch(() => {});
  for (const id of ['update-gate', 'auth-container', 'home-screen']) {
    const el = $(id);
    if (el) el.hidden = true;
  }
  document.body.classList.remove('auth-page');
  document.body.classList.add('rooms-popout');
  const view = $('rooms-popout-view');
  if (view) view.hidden = false;
  bindListView();
  startBanners();
  renderRoomList();
  S.popoutRendered = true;
}
