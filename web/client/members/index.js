// The All Members window (`members`): the member list with statistics, filters and search, live
// room presence, bans and deletions, the member profile, and the per-member staff actions.
import { S, localSet } from '../state.js';
import { callHook, redraw } from '../hooks.js';
import { emitWithAck } from '../connection.js';
import { emitWithAck as emitWithAckOn } from '../ack.js';
import { showToast } from '../notifications.js';
import { showDialog } from '../dialogs.js';
import { api } from '../http.js';
import { el, getMaxFloatModalZ, injectStyle, validHexColor } from '../helpers.js';
import { currentHostWindow } from '../host.js';
import * as P from '../permissions.js';
import * as R from './rules.js';
import * as A from './accounts.js';

const { openEditBalanceDialog, openTransferAdminDialog } = A;

const connected = () => !!(S.socket && S.socket.connected);
const isMembersWindow = () => !!(S.isPopout && S.windowParams && S.windowParams.popout === 'members');
const failed = (a) => !a || !!a.error || a.success === false;

const state = { members: null, rights: null, channels: [], filter: 'all', search: '', seq: 0, rendered: 0, watching: false, open: false, texts: new Map() };

function installStyles() {
  injectStyle('members-styles', `
#members-modal{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:rgba(0,0,0,.45)}
#members-modal .mm-dialog{background:var(--bg-secondary,#2b2d31);color:var(--text-primary,#eee);width:min(860px,100%);height:min(720px,100%);display:flex;flex-direction:column;border-radius:10px;overflow:hidden;font-size:13px}
#members-modal.fill{background:none}#members-modal.fill .mm-dialog{width:100%;height:100%;border-radius:0}
.mm-head{display:flex;align-items:center;gap:8px;padding:10px 14px;border-bottom:1px solid var(--border-color,#444)}
.mm-head h2{margin:0;font-size:16px}.mm-head .spacer{flex:1}
.mm-bar{display:flex;flex-wrap:wrap;gap:6px;padding:8px 14px}
.mm-bar button{border-radius:12px;padding:3px 10px;border:1px solid var(--border-color,#555);background:none;color:inherit;cursor:pointer}
.mm-bar button.active{background:var(--accent,#5865f2);color:#fff}
#members-list{flex:1;overflow:auto;padding:0 14px 14px}
.member-row{display:flex;gap:10px;padding:8px;border-bottom:1px solid var(--border-color,#333);cursor:pointer}
.member-row .mm-main{flex:1 1 55%;min-width:0}.member-row .mm-line{opacity:.75;font-size:12px}
.mm-badge{font-size:10px;padding:1px 5px;border-radius:6px;background:#555;margin-left:4px}
.mm-chip{display:inline-block;font-size:11px;padding:0 6px;border-radius:8px;border:1px solid currentColor;margin:2px 2px 0 0}
.mm-dot{width:9px;height:9px;border-radius:50%;background:#777;margin-top:5px;flex:none}.member-row.online .mm-dot{background:#2ecc71}
.member-row.banned{opacity:.6}
.mm-actions{display:flex;flex-wrap:wrap;gap:4px;align-items:flex-start;justify-content:flex-end;flex:0 1 45%}
.mm-actions button{font-size:11px;padding:2px 6px;cursor:pointer}
.mm-skeleton{height:44px;margin:6px 0;border-radius:6px;background:rgba(255,255,255,.06)}
.mm-overlay{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:rgba(0,0,0,.5)}
.mm-overlay .mm-box{background:var(--bg-secondary,#2b2d31);color:var(--text-primary,#eee);padding:16px;border-radius:10px;min-width:340px;max-width:520px;max-height:85vh;overflow:auto;display:flex;flex-direction:column;gap:8px}
.mm-box .mm-error{color:var(--color-danger,#e74c3c);min-height:16px}`);
}

const nickOf = (id) => (S.localNicknames || {})[id] || '';
const memberById = (id) => (state.members || []).find((m) => Number(m.id) === Number(id)) || null;
const nameOf = (m) => nickOf(m.id) || m.displayName || m.username;

function overlay(id, onClose) {
  document.getElementById(id)?.remove();
  const root = el('div', { id, class: 'mm-overlay' });
  root.style.zIndex = String(getMaxFloatModalZ() + 1);
  root.addEventListener('click', (e) => {
    if (e.target === root) onClose();
  });
  document.body.appendChild(root);
  return root;
}

// ---- The list ----

function searchTextOf(m) {
  const key = JSON.stringify([nickOf(m.id), m.username, m.displayName, m.statusText, m.ip, m.subLabel, m.roles, m.channelList, m.banned, m.online]);
  const kept = state.texts.get(m.id);
  if (kept && kept.key === key) return kept.text;
  const text = R.searchText(m, nickOf(m.id));
  state.texts.set(m.id, { key, text });
  return text;
}

function shownMembers() {
  const now = Date.now();
  return (state.members || []).filter((m) => R.matchesFilter(m, state.filter, now) && R.matchesSearch(searchTextOf(m), state.search));
}

function drawStats() {
  const s = R.stats(state.members || [], Date.now());
  for (const [k, n] of Object.entries(s)) {
    const b = document.querySelector(`#members-modal [data-stat="${k}"] .n`);
    if (b) b.textContent = String(n);
  }
  for (const b of document.querySelectorAll('#members-modal [data-filter]')) b.classList.toggle('active', b.dataset.filter === state.filter);
}

function actionButton(action, m) {
  const labels = { dm: 'Direct Message', username: 'Edit Username', balance: 'Edit ZC Balance', password: 'Change Password', nickname: 'Set Nickname',
    role: 'Assign Role', add: 'Add to Channel', remove: 'Remove from Channel', ban: 'Ban', unban: 'Unban', delete: 'Delete from Server' };
  const b = el('button', { 'data-action': action, title: labels[action], text: labels[action] });
  b.addEventListener('click', (e) => {
    e.stopPropagation();
    runAction(action, m, b);
  });
  return b;
}

function memberRow(m) {
  const now = Date.now();
  const colour = validHexColor(m.subColor) || (m.isAdmin ? '#e74c3c' : validHexColor(m.roles && m.roles[0] && m.roles[0].color)) || '';
  const name = el('span', { class: 'mm-name', text: nameOf(m) });
  if (colour) name.style.color = colour;
  const head = el('div', {}, name);
  if (m.username !== (nickOf(m.id) || m.displayName)) head.append(' ', el('span', { class: 'mm-line', text: '@' + m.username }));
  if (nickOf(m.id) && m.displayName) head.append(' ', el('span', { class: 'mm-line', text: '(' + m.displayName + ')' }));
  if (m.isAdmin) head.append(el('span', { class: 'mm-badge', text: 'Admin' }));
  if (m.banned) head.append(el('span', { class: 'mm-badge', text: 'Banned' }));
  if (R.isNew(m, now)) head.append(el('span', { class: 'mm-badge', text: 'New' }));
  const chips = el('div', {});
  if (m.subLabel) chips.append(el('span', { class: 'mm-chip', text: '⭐ ' + m.subLabel }));
  if (!m.isAdmin) {
    for (const r of m.roles || []) {
      const c = el('span', { class: 'mm-chip', text: r.name });
      c.style.color = validHexColor(r.color) || '';
      chips.append(c);
    }
  }
  if (m.channels > 0) chips.append(el('span', { class: 'mm-chip', text: m.channels + (m.channels === 1 ? ' channel' : ' channels') }));
  const line = el('div', { class: 'mm-line' }, 'Joined ' + (m.createdAt ? new Date(m.createdAt).toLocaleDateString() : '—'));
  if (state.rights && state.rights.isAdmin && Number.isFinite(m.zcBalance)) {
    line.append(' · ', el('span', { class: 'mm-balance', title: 'Spendable ZC balance', text: '🪙 ' + m.zcBalance + ' ZC' }));
  }
  if (m.ip) line.append(' · ', el('span', { title: 'Public IP (LAN MAC when resolvable)', text: m.ip + (m.mac ? ' · ' + m.mac : '') }));
  const country = m.country || {};
  line.append(' · ', el('span', { class: 'mm-flag', title: R.countryTitle(country), text: country.flag || '🌐' }));
  const rooms = m.currentRooms || [];
  const roomsBox = el('div', { class: 'mm-rooms mm-line' });
  if (rooms.length) {
    const list = el('div', { class: 'mm-room-names', hidden: true, text: rooms.map((r) => r.name).join(', ') });
    roomsBox.append(el('span', { class: 'mm-rooms-toggle', text: rooms.length === 1 ? 'In 1 room' : 'In ' + rooms.length + ' rooms',
      onclick: (e) => {
        e.stopPropagation();
        list.hidden = !list.hidden;
      } }), list);
  }
  const main = el('div', { class: 'mm-main' }, head, chips, line, roomsBox);
  if (m.statusText) main.append(el('div', { class: 'mm-line', text: '💬 ' + m.statusText }));
  const actions = el('div', { class: 'mm-actions' });
  for (const a of R.rowActions(state.rights, S.user, m, (n) => P.hasPermission(S.user, n))) actions.append(actionButton(a, m));
  const row = el('div', { class: 'member-row ' + (m.banned ? 'banned' : m.online ? 'online' : 'offline'), 'data-member-id': m.id },
    el('span', { class: 'mm-dot' }), main, actions);
  row.addEventListener('click', (e) => {
    if (e.target.closest('.mm-actions,.mm-rooms')) return;
    if (state.rights && state.rights.canViewProfile) openMemberProfile(m.id);
  });
  return row;
}

// Rows go in batches of 60 as the list is scrolled near its end.
function appendBatch(list, shown, count) {
  list.querySelector('.mm-more')?.remove();
  const end = Math.min(shown.length, state.rendered + count);
  for (let i = state.rendered; i < end; i++) list.appendChild(memberRow(shown[i]));
  state.rendered = end;
  if (end < shown.length) list.appendChild(el('div', { class: 'mm-more' }));
}

export function renderMembersList({ keepScroll = true } = {}) {
  const list = document.getElementById('members-list');
  if (!list || !state.members) return;
  const top = keepScroll ? list.scrollTop : 0;
  const shown = shownMembers();
  const before = Math.max(60, state.rendered);
  list.textContent = '';
  state.rendered = 0;
  const filtered = state.filter !== 'all' || !!state.search.trim();
  const count = document.getElementById('members-count');
  if (count) count.textContent = R.countLabel(shown.length, state.members.length, filtered);
  if (!shown.length) {
    list.append(el('div', { class: 'mm-empty' }, el('div', { text: '🔭' }), el('div', { text: 'No members found' }), el('div', { text: 'Try another search or filter.' })));
    return;
  }
  appendBatch(list, shown, before);
  list.scrollTop = top;
  drawStats();
}

function onListScroll() {
  const list = document.getElementById('members-list');
  if (!list || !list.querySelector('.mm-more')) return;
  const shown = shownMembers();
  for (let i = 0; i < 30 && list.scrollHeight - list.scrollTop - list.clientHeight < 900 && state.rendered < shown.length; i++) appendBatch(list, shown, 60);
}

// `socket` is the connection a pop-out's connect step hands over, which may not be the window's
// current one yet.
async function loadMembers(socket = S.socket) {
  if (!socket || !socket.connected) return;
  const seq = ++state.seq;
  const first = state.members === null;
  const answer = await emitWithAckOn(socket, 'get-all-members', {});
  if (seq !== state.seq) return;
  if (failed(answer) || !Array.isArray(answer.members)) {
    const list = document.getElementById('members-list');
    if (first && list) list.textContent = (answer && answer.error) || 'Failed to load members.';
    return;
  }
  state.channels = Array.isArray(answer.allChannels) ? answer.allChannels : [];
  const changed = first || !R.sameAnswer(answer.members, state.members) || !R.sameAnswer(answer.callerPerms, state.rights);
  if (changed) {
    state.members = answer.members;
    state.rights = answer.callerPerms || {};
    drawStats();
    if (state.open) renderMembersList({ keepScroll: !first });
  }
  if (state.open && !state.watching) {
    state.watching = true;
    socket.emit('watch-member-rooms');
  }
}

const reloadSoon = (ms) => setTimeout(() => loadMembers(), ms);

// The members window opens at sign-in and loads at each connect; elsewhere the dialog needs the
// connection.
export function openMembersDialog(socket = S.socket, { atSignIn = false } = {}) {
  if (!atSignIn && (!socket || !socket.connected)) {
    showToast('Not connected to the server.', 'warning');
    return;
  }
  installStyles();
  state.search = '';
  state.filter = 'all';
  document.getElementById('members-modal')?.remove();
  const root = el('div', { id: 'members-modal', class: isMembersWindow() ? 'fill' : '' });
  root.style.zIndex = String(getMaxFloatModalZ() + 1);
  root.addEventListener('click', (e) => {
    if (e.target === root && !isMembersWindow()) closeMembersDialog();
  });
  const search = el('input', { id: 'members-search', maxlength: '40', placeholder: 'Search name, role, room, country…' });
  let timer = null;
  search.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      state.search = search.value;
      renderMembersList({ keepScroll: false });
    }, 140);
  });
  search.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    clearTimeout(timer);
    state.search = search.value;
    renderMembersList({ keepScroll: false });
  });
  const pick = (f) => {
    state.filter = f;
    renderMembersList({ keepScroll: false });
    drawStats();
  };
  const stat = (k, label) => el('button', { 'data-stat': k, onclick: () => pick(state.filter === k ? 'all' : k) }, label + ' ', el('span', { class: 'n', text: '0' }));
  const pill = (k, label) => el('button', { 'data-filter': k, text: label, onclick: () => pick(k) });
  const list = el('div', { id: 'members-list' });
  list.addEventListener('scroll', () => requestAnimationFrame(onListScroll));
  root.append(el('div', { class: 'mm-dialog' },
    el('div', { class: 'mm-head' }, el('h2', { text: 'All Members' }), el('span', { id: 'members-count' }), el('span', { class: 'spacer' }),
      el('button', { id: 'members-close', text: '✕', onclick: closeMembersDialog })),
    el('div', { class: 'mm-bar' }, stat('online', 'Online'), stat('offline', 'Offline'), stat('new', 'New · 7 days'), stat('banned', 'Banned')),
    el('div', { class: 'mm-bar' }, pill('all', '✨ All'), pill('online', '🟢 Online'), pill('offline', '💤 Offline'), pill('new', '🌱 New'), pill('banned', '⛔ Banned'), search),
    list,
    el('div', { class: 'mm-bar' }, el('button', { text: 'Close', onclick: closeMembersDialog }))));
  document.body.appendChild(root);
  state.open = true;
  if (state.members) renderMembersList({ keepScroll: false });
  else for (let i = 0; i < 7; i++) list.appendChild(el('div', { class: 'mm-skeleton' }));
  drawStats();
  if (!atSignIn) loadMembers(socket);
}

export function closeMembersDialog() {
  document.getElementById('member-profile-overlay')?.remove();
  document.getElementById('members-modal')?.remove();
  state.open = false;
  if (state.watching && connected()) S.socket.emit('unwatch-member-rooms');
  state.watching = false;
  if (isMembersWindow()) {
    const w = S.currentWindow || currentHostWindow();
    if (w && typeof w.close === 'function') Promise.resolve(w.close()).catch(() => {});
  }
}

export function renderMembersPopout() {
  document.title = 'All Members';
  const w = S.currentWindow || currentHostWindow();
  if (w && typeof w.setTitle === 'function') Promise.resolve(w.setTitle('All Members')).catch(() => {});
  openMembersDialog(null, { atSignIn: true });
  S.popoutRendered = true;
}

// ---- Actions ----

function runAction(action, m, button) {
  const name = nameOf(m);
  switch (action) {
    case 'dm': return callHook('openDmWithUser', m.id);
    case 'username': return callHook('openEditUsernameDialog', m.id, m.username);
    case 'balance': return openEditBalanceDialog(m.id, name, m.zcBalance, (balance) => {
      m.zcBalance = balance;
      renderMembersList();
    });
    case 'password': return openChangePassword(m);
    case 'nickname': return setNickname(m);
    case 'role': return callHook('openRoleAssignCenter', m.id);
    case 'add': return openChannelPicker(m, 'add');
    case 'remove': return openChannelPicker(m, 'remove');
    case 'ban': return openModeration(m, 'ban');
    case 'delete': return openModeration(m, 'delete');
    case 'unban':
      button.disabled = true;
      S.socket.emit('unban-user', { userId: m.id });
      return reloadSoon(600);
    default: return undefined;
  }
}

function openModeration(m, kind) {
  const name = nameOf(m);
  const close = () => document.getElementById('admin-action-modal')?.remove();
  const root = overlay('admin-action-modal', close);
  const reason = el('input', { id: 'admin-action-reason', maxlength: '200', placeholder: 'Reason (optional)' });
  const scrub = el('input', { id: 'admin-action-scrub', type: 'checkbox' });
  const confirm = el('button', { id: 'admin-action-confirm', class: 'danger', text: kind === 'ban' ? 'Ban' : 'Delete User' });
  confirm.addEventListener('click', async () => {
    if (kind === 'delete') {
      const yes = await showDialog({ title: 'Delete ' + name, text: 'Permanently delete this account? This cannot be undone.', okLabel: 'Delete', danger: true });
      if (yes !== true) return;
    }
    S.socket.emit(kind === 'ban' ? 'ban-user' : 'delete-user', { userId: m.id, reason: reason.value.trim(), scrubMessages: scrub.checked });
    close();
    reloadSoon(500);
  });
  root.append(el('div', { class: 'mm-box' },
    el('h3', { text: (kind === 'ban' ? 'Ban' : 'Delete User') + ' — ' + name }),
    el('div', { text: kind === 'ban' ? 'Ban this user from the server. They will be disconnected and unable to log back in.' : 'Permanently delete this account. This cannot be undone.' }),
    reason,
    el('label', {}, scrub, ' Scrub messages'),
    el('div', { class: 'mm-line', text: 'Also removes the user\'s messages (archived/protected messages are preserved)' }),
    el('div', {}, el('button', { text: 'Cancel', onclick: close }), ' ', confirm)));
}

function openChangePassword(m) {
  const close = () => document.getElementById('change-pass-modal')?.remove();
  const root = overlay('change-pass-modal', close);
  const fresh = el('input', { id: 'change-pass-input', type: 'password', placeholder: 'New password' });
  // The server asks for the caller's own password before it changes someone else's.
  const own = el('input', { id: 'change-pass-own', type: 'password', placeholder: 'Your password' });
  const error = el('div', { class: 'mm-error', id: 'change-pass-error' });
  const save = el('button', { id: 'change-pass-save', text: 'Save' });
  save.addEventListener('click', async () => {
    if (!fresh.value.trim()) return;
    const r = await api('/api/admin-change-password', { method: 'POST', json: { userId: m.id, newPassword: fresh.value, password: own.value } });
    if (r.status === 0) return showToast('Network error — please try again.', 'error');
    if (!r.ok || (r.body && r.body.error)) {
      error.textContent = (r.body && r.body.error) || 'Failed to change password.';
      return showToast(error.textContent, 'error');
    }
    showToast('Password changed for ' + m.username + '.', 'success');
    close();
  });
  root.append(el('div', { class: 'mm-box' }, el('h3', { text: '🔑 Change Password' }),
    el('div', { text: 'Enter a new password for ' + m.username + '.' }), fresh, own, error,
    el('div', {}, el('button', { text: 'Cancel', onclick: close }), ' ', save)));
  fresh.focus();
}

async function setNickname(m) {
  const name = m.displayName || m.username;
  const answer = await showDialog({ title: 'Set Nickname', text: 'Local nickname for ' + name + ' — only visible to you, stored on this device.',
    value: nickOf(m.id), placeholder: name, okLabel: 'Save' });
  if (answer === null) return;
  const map = { ...(S.localNicknames || {}) };
  if (answer) map[m.id] = answer;
  else delete map[m.id];
  S.localNicknames = map;
  localSet('lumet_nicknames', JSON.stringify(map));
  redraw('friendsPanel');
  renderMembersList();
}

function openChannelPicker(m, mode) {
  const name = nameOf(m);
  const mine = new Set((m.channelList || []).map((c) => Number(c.id)));
  const options = mode === 'add'
    ? state.channels.filter((c) => (c.parentId === null || c.parentId === undefined) && !mine.has(Number(c.id)))
    : (m.channelList || []);
  if (!options.length) return showToast(mode === 'add' ? 'No channels to add.' : 'Not in any channel.', 'info');
  const close = () => document.getElementById('members-channel-picker')?.remove();
  const root = overlay('members-channel-picker', close);
  root.style.zIndex = String(getMaxFloatModalZ() + 2);
  const boxes = options.map((c) => ({ c, box: el('input', { type: 'checkbox', 'data-channel-id': c.id }) }));
  const all = el('input', { type: 'checkbox', onchange: (e) => boxes.forEach((b) => {
    b.box.checked = e.target.checked;
  }) });
  const go = el('button', { id: 'members-picker-confirm', text: mode === 'add' ? 'Add' : 'Remove' });
  go.addEventListener('click', async () => {
    const chosen = boxes.filter((b) => b.box.checked).map((b) => b.c);
    if (!chosen.length) return;
    close();
    for (const c of chosen) {
      if (mode === 'add') S.socket.emit('invite-to-channel', { targetUserId: m.id, channelId: c.id });
      else {
        const a = await emitWithAck('remove-from-channel', { userId: m.id, channelId: c.id });
        if (a && a.error) showToast(a.error, 'error');
      }
    }
    reloadSoon(800);
  });
  root.append(el('div', { class: 'mm-box' }, el('h3', { text: (mode === 'add' ? 'Add ' : 'Remove ') + name + (mode === 'add' ? ' to channels' : ' from channels') }),
    el('label', {}, all, ' Select all'), ...boxes.map((b) => el('label', {}, b.box, ' #' + b.c.name)),
    el('div', {}, el('button', { text: 'Cancel', onclick: close }), ' ', go)));
}

// ---- Profile ----

async function openMemberProfile(userId) {
  const close = () => document.getElementById('member-profile-overlay')?.remove();
  const root = overlay('member-profile-overlay', close);
  root.dataset.userId = String(userId);
  const box = el('div', { class: 'mm-box', text: 'Loading profile…' });
  root.append(box);
  const onKey = (e) => {
    if (e.key === 'Escape') {
      close();
      document.removeEventListener('keydown', onKey);
    }
  };
  document.addEventListener('keydown', onKey);
  const answer = await emitWithAck('admin-member-profile', { userId });
  if (document.getElementById('member-profile-overlay') !== root) return;
  box.textContent = '';
  if (failed(answer) || !answer.profile) {
    box.textContent = (answer && answer.error) || 'Failed to load profile';
    return;
  }
  const p = answer.profile;
  const state2 = p.banned ? 'Banned' : p.online ? (p.status === 'away' ? 'Away' : p.status === 'busy' ? 'Do not disturb' : 'Online') : 'Offline';
  box.append(el('h3', { text: p.displayName || p.username }), el('div', { class: 'mm-line', text: '@' + p.username + ' · ' + state2 }));
  if (p.statusText) box.append(el('div', { text: p.statusText }));
  if (p.banned) {
    box.append(el('div', { class: 'mm-ban', text: '⛔ Banned ' + (p.banned.at ? new Date(p.banned.at).toLocaleDateString() : '') +
      (p.banned.by ? ' by ' + p.banned.by : '') + (p.banned.reason ? ' — ' + p.banned.reason : '') }));
  }
  const rooms = p.currentRooms || [];
  box.append(el('div', { class: 'mm-current', text: 'Currently in: ' + (rooms.length ? rooms.map((r) => r.name).join(', ') : p.online ? 'Not in any room right now' : 'Offline') }));
  if (p.bio) box.append(el('div', { class: 'mm-bio' }, el('b', { text: 'Bio' }), el('div', { text: p.bio })));
  box.append(el('div', { class: 'mm-figures' }, ...R.profileFigures(p).map(([k, v]) => el('div', {}, el('b', { text: k + ' ' }), v))));
  const details = R.profileDetails(p);
  box.append(el('div', { class: 'mm-details' }, el('b', { text: 'Details' }), ...details.map(([k, v]) => el('div', {}, k + ' ' + v))));
  const services = R.serviceLines(p.subscriptions);
  box.append(el('div', { class: 'mm-services' }, el('b', { text: 'Active services' }),
    ...(services.length ? services.map((x) => el('div', { title: x.tooltip, text: x.text })) : [el('div', { text: 'No active services' })])));
  box.append(el('button', { text: '✕ Close', onclick: close }));
}

// ---- Live updates ----

const events = {
  'admin-success': (text) => showToast(typeof text === 'string' ? text : 'Done.', 'success'),
  'admin-error': A.onAdminError,
  'ban-list': A.renderBanList,
  'deleted-users-list': A.renderDeletedUsers,
  'admin-username-availability': A.onUsernameAvailability,
  'account-created': A.onAccountCreated,
  'member-rooms-changed': (p) => {
    if (!state.open) {
      if (connected()) S.socket.emit('unwatch-member-rooms');
      return;
    }
    const m = p && memberById(p.userId);
    if (!m) return;
    m.currentRooms = Array.isArray(p.rooms) ? p.rooms : [];
    const row = document.querySelector(`#members-list .member-row[data-member-id="${m.id}"]`);
    if (row) row.replaceWith(memberRow(m));
    const prof = document.getElementById('member-profile-overlay');
    const cur = prof && prof.dataset.userId === String(m.id) && prof.querySelector('.mm-current');
    if (cur) cur.textContent = 'Currently in: ' + (m.currentRooms.length ? m.currentRooms.map((r) => r.name).join(', ') : 'Not in any room right now');
  },
  'user-ban-changed': (p) => {
    const m = p && memberById(p.userId);
    if (!m) return;
    m.banned = !!p.banned;
    if (m.banned) m.online = false;
    drawStats();
    if (state.open) renderMembersList();
  },
  'user-deleted': (p) => {
    if (!p || !state.members) return;
    state.members = state.members.filter((m) => Number(m.id) !== Number(p.userId));
    drawStats();
    if (state.open) renderMembersList();
  },
};

let popoutStarted = false;
function startMembersPopout() {
  if (popoutStarted || !isMembersWindow()) return;
  popoutStarted = true;
  renderMembersPopout();
}

// After a login rename: the member's names in the kept list, and the list redrawn.
export function updateMemberNames(userId, username, displayName) {
  const m = memberById(userId);
  if (!m) return;
  if (typeof username === 'string' && username) m.username = username;
  m.displayName = (typeof displayName === 'string' && displayName) || m.username;
  state.texts.delete(m.id);
  if (state.open) renderMembersList();
}

export function install(core) {
  core.hooks({
    updateMemberNames,
    renderMembersList, renderMembersPopout, openMembersDialog, openEditBalanceDialog, openTransferAdminDialog,
    'redraw:membersList': () => state.open && loadMembers(),
    'popoutStart:members': startMembersPopout,
  });
  core.events(events);
  core.onPopoutConnect('members', (s) => {
    startMembersPopout();
    state.watching = false;
    loadMembers(s);
  });
  core.onSignOut(() => {
    state.members = null;
    state.rights = null;
    state.open = false;
    state.watching = false;
    document.getElementById('members-modal')?.remove();
  });
  Object.assign(window, { renderMembersList, renderMembersPopout, openMembersDialog, closeMembersDialog, openEditBalanceDialog, openTransferAdminDialog,
    openBansDialog: A.openBansDialog, openDeletedUsersDialog: A.openDeletedUsersDialog, openCreateAccountDialog: A.openCreateAccountDialog });
}
