// The member sidebar: the room's online members in a fixed order, rows rebuilt only when
// what they show changed, and the keyboard's type-ahead.
import { S } from '../state.js';
import { escapeHtml, resolveUrl, validHexColor, nameColorOf, crownTierRank, findCatalogItem, catalogIconHtml,
  badgeIconHtml } from '../helpers.js';
import { callHook } from '../hooks.js';
import { withNickname, startWhisper } from '../messages/index.js';
import * as R from './rules.js';
import { roomEl, findChannel, local, isRoomPopout } from './state.js';
import { setOnlineCountChip, renderOwnerChip } from './view.js';

const RENDER_DELAY_MS = 33;
const ROSTER_HOLD_MS = 1200;
const TYPE_AHEAD_RESET_MS = 900;

export function scheduleMemberSidebar(code) {
  clearTimeout(local.sidebarTimers[code]);
  local.sidebarTimers[code] = setTimeout(() => {
    delete local.sidebarTimers[code];
    renderMemberSidebar(code);
  }, RENDER_DELAY_MS);
}

export function cancelMemberSidebar(code) {
  clearTimeout(local.sidebarTimers[code]);
  delete local.sidebarTimers[code];
}

const roster = (code) => (S.voiceRosters && S.voiceRosters[code]) || null;
// The hand queue's user ids, in order (entries are {userId, ...}).
const queueIds = (r) => (r && Array.isArray(r.queue) ? r.queue.map((e) => Number(e && typeof e === 'object' ? e.userId : e)) : []);

function displayName(u) {
  return withNickname(u.id, u.display_name || u.username || '?');
}

export function memberNameColor(code, userId) {
  const u = (S.roomOnlineUsers[code] || []).find((m) => Number(m.id) === Number(userId));
  if (!u) return 'var(--text-muted)';
  if (validHexColor(u.subColor)) return u.subColor;
  if (u.isAdmin) return '#e74c3c';
  return validHexColor(u.role && u.role.color) || 'var(--text-muted)';
}

export function restrictionBadgesHtml(code, userId) {
  const r = (S.roomRestrictions[code] || {})[userId];
  const title = R.restrictionTitle(r);
  return title ? '<span class="restriction-badge" title="' + escapeHtml(title) + '">✕</span>' : '';
}

export function badgeTierHtml(u) {
  if (!S.serverSettings || S.serverSettings.services_enabled !== 'true') return '';
  const owned = Array.isArray(u.badgeTiers) ? u.badgeTiers : [];
  const wanted = Array.isArray(u.badgeDisplay) && u.badgeDisplay.length ? u.badgeDisplay : owned;
  for (const tier of wanted) {
    if (!owned.includes(tier)) continue;
    const entry = findCatalogItem('badge', tier);
    if (!entry) continue;
    const title = entry.name || String(tier).charAt(0).toUpperCase() + String(tier).slice(1);
    return '<span class="member-sub-badge" title="' + escapeHtml(title) + '">' + badgeIconHtml(entry.badge || entry.icon, entry.scale) + '</span>';
  }
  return '';
}

function roleBadgeHtml(code, u) {
  const ch = findChannel(code) || {};
  const id = Number(u.id);
  if (Number(ch.created_by) === id) return '<span class="room-role-badge" title="Kapitan">' + catalogIconHtml('kapitan', '👑') + '</span>';
  if ((S.roomSeniorEnforcers[code] || []).map(Number).includes(id)) return '<span class="room-role-badge" title="Kagawad">' + catalogIconHtml('kagawad', '🛡️') + '</span>';
  if ((S.roomEnforcers[code] || []).map(Number).includes(id)) return '<span class="room-role-badge" title="Tanod">' + catalogIconHtml('tanod', '🛡') + '</span>';
  return '';
}

function crownHtml(u) {
  const entry = findCatalogItem('crown', u.crownSubTier);
  if (!entry) return '';
  return '<span class="member-crown" title="' + escapeHtml((entry.name || '') + ' Crown') + '">👑</span>';
}

export function memberRowHtml(code, u) {
  const name = displayName(u);
  const own = S.user && Number(S.user.id) === Number(u.id);
  const shape = typeof u.avatarShape === 'string' && /^[a-z-]+$/.test(u.avatarShape) ? u.avatarShape : 'circle';
  const colour = nameColorOf(u);
  const avatar = u.avatar && typeof u.avatar === 'string'
    ? '<img alt="" src="' + escapeHtml(resolveUrl(u.avatar)) + '">'
    : '<span class="member-letter" style="background:' + escapeHtml(colour === 'var(--text-muted)' ? '#7f8c8d' : colour) + '">' +
      escapeHtml(name.charAt(0).toUpperCase()) + '</span>';
  const dot = R.statusDot(u);
  return '<span class="member-cam-badge" title="Camera On" hidden>📷</span>' +
    '<span class="member-hand-badge" title="Hand Raised" hidden>' + catalogIconHtml('raise_hand', '🖐️') + '</span>' +
    restrictionBadgesHtml(code, u.id) +
    '<span class="raise-hand-indicator raise-hand-indicator--empty">' + catalogIconHtml('raise_hand', '✋') + '</span>' +
    '<span class="member-avatar avatar-' + shape + '">' + avatar + roleBadgeHtml(code, u) +
    '<span class="status-dot' + (dot ? ' ' + dot : '') + '"></span></span>' +
    '<span class="member-name" style="color:' + escapeHtml(memberNameColor(code, u.id)) + '">' + escapeHtml(name) + '</span>' +
    (callHook('patronBadgeHtml', u) || '') + badgeTierHtml(u) + crownHtml(u) +
    (own ? '' : '<button type="button" class="member-btn member-gift-btn" title="Send a Gift">🎁</button>') +
    '<button type="button" class="member-btn member-whisper-btn" title="Whisper">🤫</button>';
}

function cacheOf(code, list) {
  let c = local.sidebarCache[code];
  if (!c || c.list !== list) {
    c = local.sidebarCache[code] = { list, rows: new Map(), sigs: new Map() };
    list.innerHTML = '';
  }
  return c;
}

function hideFromList(code) {
  const r = roster(code);
  const owner = r && r.micOwnerId !== undefined && r.micOwnerId !== null ? Number(r.micOwnerId) : null;
  if (owner === null) return () => false;
  const engine = S.roomVoices && S.roomVoices[code];
  return (u) => Number(u.id) === owner || !!(engine && typeof engine.isCoMicUser === 'function' && engine.isCoMicUser(u.id));
}

export function renderMemberSidebar(code) {
  const list = roomEl(code, 'room-float-sidebar-users');
  if (!list) return;
  const st = S.roomModalStates[code];
  if (!roster(code) && st && st.openAt && Date.now() - st.openAt < ROSTER_HOLD_MS) {
    clearTimeout(local.sidebarTimers[code]);
    local.sidebarTimers[code] = setTimeout(() => renderMemberSidebar(code), ROSTER_HOLD_MS - (Date.now() - st.openAt));
    return;
  }
  const online = S.roomOnlineUsers[code] || [];
  const hidden = hideFromList(code);
  const members = online.filter((u) => u && !hidden(u));
  const cache = cacheOf(code, list);
  setOnlineCountChip(code);
  if (!members.length) {
    list.innerHTML = '<div class="muted-text">No one here</div>';
    cache.rows.clear();
    cache.sigs.clear();
    renderOwnerChip(code);
    return;
  }
  const r = roster(code) || {};
  const queue = queueIds(r);
  const cams = new Set((Array.isArray(r.camUsers) ? r.camUsers : []).map(Number));
  const sorted = R.sortMembers(members, {
    queue,
    crownRank: (tier) => (tier ? crownTierRank(tier) : Number.MAX_SAFE_INTEGER),
    lastMicOwner: local.lastMicOwner[code] ?? null,
    micFree: r.micOwnerId === undefined || r.micOwnerId === null,
    leftQueueAt: local.leftQueueAt[code] || {},
  });
  const ids = new Set(sorted.map((u) => Number(u.id)));
  for (const [id, row] of cache.rows) {
    if (!ids.has(id)) {
      row.remove();
      cache.rows.delete(id);
      cache.sigs.delete(id);
    }
  }
  if (Array.from(list.children).some((e) => !e.classList.contains('user-item') && !e.classList.contains('room-queue-sticky'))) {
    list.innerHTML = '';
    cache.rows.clear();
    cache.sigs.clear();
  }
  const ch = findChannel(code) || {};
  const rows = [];
  for (const u of sorted) {
    const id = Number(u.id);
    const sig = R.memberSignature(u, {
      nickname: displayName(u),
      tanod: (S.roomEnforcers[code] || []).map(Number).includes(id),
      kagawad: (S.roomSeniorEnforcers[code] || []).map(Number).includes(id),
      owner: Number(ch.created_by) === id,
      restriction: (S.roomRestrictions[code] || {})[id] || null,
    });
    let row = cache.rows.get(id);
    if (!row || cache.sigs.get(id) !== sig) {
      const fresh = document.createElement('div');
      fresh.innerHTML = memberRowHtml(code, u);
      const el = document.createElement('div');
      el.className = 'user-item';
      el.dataset.userId = String(id);
      el.append(...fresh.childNodes);
      if (row) row.replaceWith(el);
      row = el;
      cache.rows.set(id, row);
      cache.sigs.set(id, sig);
    }
    row.classList.toggle('offline', u.online === false);
    const qpos = queue.indexOf(id) + 1;
    row.classList.toggle('has-raised-hand', qpos > 0);
    const ind = row.querySelector('.raise-hand-indicator');
    if (ind) {
      ind.classList.toggle('raise-hand-indicator--empty', !qpos);
      ind.title = qpos ? 'Raise Hand Queue #' + qpos : '';
    }
    const cam = cams.has(id);
    row.classList.toggle('has-camera-on', cam);
    const camBadge = row.querySelector('.member-cam-badge');
    if (camBadge) camBadge.hidden = !cam;
    rows.push({ id, row, queued: qpos > 0, cam });
  }
  placeRows(list, rows, queue);
  setOnlineCountChip(code);
  renderOwnerChip(code);
  refreshHandCount(code);
}

function moveInto(parent, el, index) {
  if (parent.children[index] !== el) parent.insertBefore(el, parent.children[index] || null);
}

function placeRows(list, rows, queue) {
  const queued = rows.filter((r) => r.queued).sort((a, b) => queue.indexOf(a.id) - queue.indexOf(b.id));
  const camUsers = rows.filter((r) => !r.queued && r.cam);
  const rest = rows.filter((r) => !r.queued && !r.cam);
  let sticky = list.querySelector(':scope > .room-queue-sticky');
  let i = 0;
  if (queued.length || camUsers.length) {
    if (!sticky) {
      sticky = document.createElement('div');
      sticky.className = 'room-queue-sticky';
    }
    moveInto(list, sticky, i++);
    let j = 0;
    for (const r of queued) moveInto(sticky, r.row, j++);
    let group = sticky.querySelector(':scope > .room-cam-group');
    if (camUsers.length) {
      if (!group) {
        group = document.createElement('div');
        group.className = 'room-cam-group';
        group.innerHTML = '<div class="room-cam-group-head"><span class="live-dot"></span> On camera <span class="room-cam-group-count"></span></div><div class="room-cam-group-list"></div>';
      }
      moveInto(sticky, group, j++);
      group.querySelector('.room-cam-group-count').textContent = String(camUsers.length);
      const gl = group.querySelector('.room-cam-group-list');
      camUsers.forEach((r, k) => moveInto(gl, r.row, k));
    } else if (group) group.remove();
    while (sticky.children.length > j) sticky.lastElementChild.remove();
  } else if (sticky) {
    for (const r of rows) if (sticky.contains(r.row)) list.appendChild(r.row);
    sticky.remove();
  }
  for (const r of rest) moveInto(list, r.row, i++);
}

export function refreshHandCount(code) {
  const chip = roomEl(code, 'room-float-hand-count');
  if (!chip) return;
  const r = roster(code);
  const n = r ? queueIds(r).length : 0;
  const num = roomEl(code, 'room-float-hand-num');
  if (num) num.textContent = String(n);
  chip.style.display = n ? '' : 'none';
}

export function applyRaisedHandQueue(code, queue) {
  const r = S.voiceRosters[code] || (S.voiceRosters[code] = {});
  const before = queueIds(r);
  r.queue = Array.isArray(queue) ? queue : [];
  const now = queueIds(r);
  const left = local.leftQueueAt[code] || (local.leftQueueAt[code] = {});
  for (const id of before) if (!now.includes(id)) left[id] = Date.now();
  refreshHandCount(code);
  scheduleMemberSidebar(code);
  const cache = local.sidebarCache[code];
  if (!cache) return;
  for (const [id, row] of cache.rows) row.classList.toggle('has-raised-hand', now.includes(id));
}

export function setCameraUser(code, userId, on) {
  const r = S.voiceRosters[code] || (S.voiceRosters[code] = {});
  const set = new Set((Array.isArray(r.camUsers) ? r.camUsers : []).map(Number));
  if (on) set.add(Number(userId));
  else set.delete(Number(userId));
  r.camUsers = Array.from(set);
  refreshCameraIndicators(code);
}

export function refreshCameraIndicators(code) {
  const r = S.voiceRosters[code] || {};
  const cams = new Set((Array.isArray(r.camUsers) ? r.camUsers : []).map(Number));
  const chip = roomEl(code, 'room-float-cam-count');
  if (chip) {
    const num = roomEl(code, 'room-float-cam-num');
    if (num) num.textContent = String(cams.size);
    chip.style.display = cams.size ? '' : 'none';
  }
  callHook('renderVoicePanel', code);
  scheduleMemberSidebar(code);
  const cache = local.sidebarCache[code];
  if (!cache) return;
  for (const [id, row] of cache.rows) {
    row.classList.toggle('has-camera-on', cams.has(id));
    const b = row.querySelector('.member-cam-badge');
    if (b) b.hidden = !cams.has(id);
  }
}

export function dropSidebar(code) {
  cancelMemberSidebar(code);
  delete local.sidebarCache[code];
  delete local.typeAhead[code];
}

// Pointer use of the list.

function memberOf(code, row) {
  return (S.roomOnlineUsers[code] || []).find((u) => Number(u.id) === Number(row.dataset.userId)) || null;
}

export function selectRow(code, row) {
  const list = roomEl(code, 'room-float-sidebar-users');
  if (!list || !row) return;
  for (const r of list.querySelectorAll('.kbd-nav-selected')) r.classList.remove('kbd-nav-selected');
  row.classList.add('kbd-nav-selected');
  if (typeof row.scrollIntoView === 'function') row.scrollIntoView({ block: 'nearest' });
}

export function wireSidebar(code) {
  const list = roomEl(code, 'room-float-sidebar-users');
  if (!list) return;
  list.addEventListener('pointerdown', () => list.focus({ preventScroll: true }));
  list.addEventListener('click', (e) => {
    const row = e.target.closest('.user-item');
    if (!row) return;
    const u = memberOf(code, row);
    if (e.target.closest('.member-whisper-btn')) {
      if (u) startWhisper(code, u.id, u.display_name || u.username);
      return;
    }
    if (e.target.closest('.member-gift-btn')) {
      if (u) callHook('openGiftPicker', u, code, 'camera');
      return;
    }
    if (e.shiftKey) {
      if (u) callHook('toggleCameraRestriction', code, u.id);
      return;
    }
    if (e.target.closest('.member-cam-badge') && u && !(S.user && Number(S.user.id) === Number(u.id))) {
      callHook('openCameraWindow', code, u.id);
      return;
    }
    if (e.target.closest('.member-name')) {
      selectRow(code, row);
      const name = (u ? displayName(u) : row.textContent).toLowerCase();
      local.typeAhead[code] = { buf: name.charAt(0), idx: 0, ts: Date.now() };
    }
  });
  list.addEventListener('dblclick', (e) => {
    const row = e.target.closest('.user-item');
    if (!row || e.target.closest('button')) return;
    const u = memberOf(code, row);
    if (u && !(S.user && Number(S.user.id) === Number(u.id))) callHook('openDmWithUser', u.id);
  });
  list.addEventListener('contextmenu', (e) => {
    const row = e.target.closest('.user-item');
    if (!row) return;
    e.preventDefault();
    const u = memberOf(code, row);
    if (u) callHook('showUserMenu', e, u, code);
  });
}

// Type-ahead: letters and digits pick members by the start of their name.

function rowName(code, row) {
  const u = memberOf(code, row);
  return (u ? displayName(u) : row.textContent || '').toLowerCase();
}

export function typeAhead(code, key, now = Date.now()) {
  const list = roomEl(code, 'room-float-sidebar-users');
  if (!list) return false;
  const rows = Array.from(list.querySelectorAll('.user-item'));
  if (!rows.length) return false;
  const k = key.toLowerCase();
  let ta = local.typeAhead[code];
  if (!ta || now - ta.ts > TYPE_AHEAD_RESET_MS) ta = { buf: '', idx: -1, ts: now };
  const current = rows.findIndex((r) => r.classList.contains('kbd-nav-selected'));
  let found = -1;
  if (ta.buf.length && /^(.)\1*$/.test(ta.buf) && ta.buf[0] === k) {
    for (let n = 1; n <= rows.length; n++) {
      const i = (Math.max(current, 0) + n) % rows.length;
      if (rowName(code, rows[i]).startsWith(k)) {
        found = i;
        break;
      }
    }
    ta.buf += k;
  } else {
    ta.buf += k;
    found = rows.findIndex((r) => rowName(code, r).startsWith(ta.buf));
    if (found < 0 && ta.buf.length > 1) {
      ta.buf = k;
      found = rows.findIndex((r) => rowName(code, r).startsWith(k));
    }
  }
  ta.ts = now;
  ta.idx = found;
  local.typeAhead[code] = ta;
  if (found >= 0) selectRow(code, rows[found]);
  return true;
}

let typeAheadInstalled = false;

export function installTypeAhead(activeRoom) {
  if (typeAheadInstalled || typeof document === 'undefined') return;
  typeAheadInstalled = true;
  document.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey || e.key.length !== 1 || !/^[a-z0-9]$/i.test(e.key)) return;
    const t = e.target;
    if (t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) return;
    const code = activeRoom();
    if (!code) return;
    const st = S.roomModalStates[code];
    const win = S.roomModals[code];
    if (!st || !st.visible || st.minimized || !win) return;
    if (t !== document.body && !win.contains(t)) return;
    const list = roomEl(code, 'room-float-sidebar-users');
    if (!list || list.offsetParent === null) return;
    if (typeAhead(code, e.key)) e.preventDefault();
  });
}

export const isOwnRoomPopout = isRoomPopout;
