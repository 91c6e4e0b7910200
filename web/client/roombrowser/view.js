// The room browser's list: fetching the rooms, the tree and rows, and the rooms window.
import { S, getToken } from '../state.js';
import { escapeHtml, safeMediaUrl, validHexColor, crownTierRank, crownTierName, findCatalogItem,
  crownBadgeHtml } from '../helpers.js';
import { api } from '../http.js';
import { currentHostWindow } from '../host.js';
import { openServerPage } from '../server-pages.js';
import { openRoomWindow } from '../windows/index.js';
import * as R from './rules.js';

export const SEARCH_ID = 'home-room-search';
const REFRESH_DELAY_MS = 450;
const $ = (id) => document.getElementById(id);

let loadFailed = false;

export const isConnected = () => !!(S.socket && S.socket.connected);

// The channel list and its counts. A room's own window shows that room only and asks for it
// alone; every other window asks for the whole list.
export function askChannels(socket) {
  const p = S.windowParams || {};
  if (S.isPopout && p.popout === 'room' && p.code) {
    socket.emit('get-channels', { code: p.code });
    socket.emit('get-welcome-room-counts', { code: p.code });
  } else {
    socket.emit('get-channels');
    socket.emit('get-welcome-room-counts');
  }
}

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
    askChannels(S.socket);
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

// The country badge is always in the row; the list shows it only in the active view and in a
// search (a class on the list), so entering a search does not rebuild every row.
export function roomListItemHtml(ch, { activeView }) {
  const rr = region();
  const vars = R.subColorVars(validHexColor(ch.owner_sub_color));
  const style = vars ? ' style="' + Object.entries(vars).map(([k, v]) => k + ':' + v).join(';') + '"' : '';
  let badges = rr ? rr.typeBadge(ch) : '';
  if (S.activeRoomCodes.has(ch.code) && !activeView) {
    badges += '<span class="room-live-badge" title="Active now — mic or chat in the last 5 minutes">Live</span>';
  }
  if (rr) badges += rr.badge(ch);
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

// Rows by room code, kept while they are out of view so that a filter or a view change moves
// rows instead of building them again. `sig` covers everything a row shows but its user count,
// which changes often and is written on its own.
const rows = new Map();
let listEl = null;
let emptyHtml = null;
// The rows the list holds at first, how many more come at a time, and how near the end they come.
export const FIRST_ROWS = 40;
const GROW_CHUNK = 40;
const GROW_PX = 800;
const REPLACE_AT = 100;

const rowSig = (ch, activeView) => [ch.name, ch.code, ch.topic, ch.avatar, ch.owner_sub_color, ch.owner_crown_color,
  ch.owner_crown_tier, ch.is_private, ch.code_visibility, ch.room_category, ch.country_code,
  S.activeRoomCodes.has(ch.code) && !activeView, crownHtml(ch)].join('\u0001');

function buildRows(items, activeView) {
  const tpl = document.createElement('template');
  tpl.innerHTML = items.map((it) => roomListItemHtml(it.ch, { activeView })).join('');
  const els = Array.from(tpl.content.children);
  items.forEach((it, i) => {
    const el = els[i];
    const old = rows.get(it.ch.code);
    if (old && old.el.parentNode) old.el.replaceWith(el);
    rows.set(it.ch.code, { el, sig: it.sig, count: it.count, countEl: el.querySelector('.room-user-count') });
  });
}

// The row elements of `rooms`, in order, built or patched where they changed.
function rowElements(rooms, activeView) {
  const stale = [];
  const items = rooms.map((ch) => {
    const sig = rowSig(ch, activeView);
    const count = R.userCountOf(ch, S.channelUserCounts);
    const it = { ch, sig, count };
    const row = rows.get(ch.code);
    if (!row || row.sig !== sig) stale.push(it);
    else if (row.count !== count) {
      row.count = count;
      if (row.countEl) row.countEl.textContent = '\u{1F464} ' + count;
    }
    return it;
  });
  if (stale.length) buildRows(stale, activeView);
  return items.map((it) => rows.get(it.ch.code).el);
}

// Puts `els` into the list in order, moving only what is out of place.
function placeRows(list, els, from) {
  let next = from === 0 ? list.firstElementChild : els[from - 1].nextElementSibling;
  for (let i = from; i < els.length; i++) {
    const el = els[i];
    if (el === next) next = next.nextElementSibling;
    else list.insertBefore(el, next);
  }
  return next;
}

function writeEmpty(list, html) {
  if (emptyHtml === html && list.firstElementChild && !list.querySelector('.room-list-item')) return;
  list.innerHTML = html;
  emptyHtml = html;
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
  if (list !== listEl) {
    rows.clear();
    emptyHtml = null;
    listEl = list;
  }
  const rooms = R.sortRooms(inView.filter((ch) => R.matchesQuery(ch, query)), rr.order, crownTierRank);
  const activeView = view === 'active';
  list.classList.toggle('room-list-show-country', rr.showFlag(SEARCH_ID));
  if (!rooms.length) {
    if (loadFailed && !(S.channels || []).length) writeEmpty(list, emptyBox('\u{1F4E1}', 'Could not load rooms.', ''));
    else if (activeView && !query) {
      writeEmpty(list, emptyBox('\u{1F319}', 'No active rooms right now',
        'Rooms show up here while someone is on mic or chatting. Browse General to start one.'));
    } else writeEmpty(list, rr.emptyHtml(SEARCH_ID));
    return;
  }
  const key = query ? 'search|' + query : activeView ? 'active' : 'country|' + rr.norm(rooms[0].country_code);
  writeRoomRows(list, rooms, activeView, key);
}

// The list holds the rows of a screenful and some, and more as the reader scrolls toward its end,
// so that a keystroke in the search changes a few dozen rows however many rooms match. When most
// of what it holds goes, it gets its new rows in one step instead of losing them one by one.
let viewRooms = [];
let viewActive = false;
let viewKey = null;
let held = FIRST_ROWS;

function writeRoomRows(list, rooms, activeView, key) {
  if (emptyHtml !== null) {
    list.textContent = '';
    emptyHtml = null;
  }
  if (key !== viewKey) {
    viewKey = key;
    held = FIRST_ROWS;
    list.scrollTop = 0;
  }
  viewRooms = rooms;
  viewActive = activeView;
  const shown = rooms.slice(0, held);
  const wanted = new Set(shown.map((ch) => ch.code));
  const unwanted = [];
  for (let e = list.firstElementChild; e; e = e.nextElementSibling) if (!wanted.has(e.getAttribute('data-code'))) unwanted.push(e);
  const els = rowElements(shown, activeView);
  if (unwanted.length > REPLACE_AT) list.replaceChildren(...els);
  else {
    for (const e of unwanted) e.remove();
    placeRows(list, els, 0);
  }
  growSoon(list);
  prebuildRows(activeView);
}

// More rows once the end of what the list holds comes near; checked on scroll and after a
// redraw, on the next frame, where reading the layout costs nothing extra.
function growRows(list) {
  if (held >= viewRooms.length || list.scrollTop + list.clientHeight < list.scrollHeight - GROW_PX) return false;
  const from = held;
  held = Math.min(viewRooms.length, held + GROW_CHUNK);
  const frag = document.createDocumentFragment();
  for (const el of rowElements(viewRooms.slice(from, held), viewActive)) frag.appendChild(el);
  list.appendChild(frag);
  return true;
}

let growPending = false;
function growSoon(list) {
  if (growPending) return;
  growPending = true;
  requestAnimationFrame(() => {
    growPending = false;
    if (list.isConnected && growRows(list)) growSoon(list);
  });
}

// Rows of the rooms not in view yet, built while the page is idle, so that a search or another
// country only moves rows.
let prebuild = null;
function prebuildRows(activeView) {
  if (prebuild !== null) return;
  const later = window.requestIdleCallback || ((fn) => setTimeout(() => fn({ timeRemaining: () => 8 }), 50));
  const work = (deadline) => {
    prebuild = null;
    const rr = region();
    if (!rr) return;
    const todo = (S.channels || []).filter((ch) => ch && !ch.is_dm && !ch.parent_channel_id && ch.code && !rows.has(ch.code) &&
      rr.visible(ch, S.user));
    if (!todo.length) return;
    const n = Math.max(20, Math.min(todo.length, Math.floor(deadline.timeRemaining() * 10)));
    buildRows(todo.slice(0, n).map((ch) => ({ ch, sig: rowSig(ch, activeView), count: R.userCountOf(ch, S.channelUserCounts) })), activeView);
    if (todo.length > n) prebuild = later(work);
  };
  prebuild = later(work);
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
  list.addEventListener('scroll', () => growRows(list), { passive: true });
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
    openManager: () => openServerPage('/RoomBanners'),
    openStudio: () => openServerPage('/Studio'),
    openUrl: (url) => window.openExternal?.(url),
  });
}

export function renderRoomsPopout() {
  document.title = 'Available Rooms';
  const w = S.currentWindow || currentHostWindow();
  if (w && typeof w.setTitle === 'function') Promise.resolve(w.setTitle('Available Rooms')).catch(() => {});
  for (const id of ['update-gate', 'auth-screen', 'home-screen']) {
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
