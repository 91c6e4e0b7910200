// The user menu ("Action Menu") of room members and the room moderation dialogs: kick, ban,
// disable, restrictions, the room's Tanod and Kagawad, and private nicknames.
import { S, localSet, readNicknames } from '../state.js';
import { callHook, hasHook, redraw } from '../hooks.js';
import { emitWithAck } from '../connection.js';
import { showToast } from '../notifications.js';
import { showDialog } from '../dialogs.js';
import { getMaxFloatModalZ, injectStyle } from '../helpers.js';
import { withNickname, startWhisper } from '../messages/index.js';
import * as R from './rules.js';
import { openReportDialog } from './report.js';
import * as C from './controls.js';
import { openEditUsernameDialog, openAddCurrencyDialog, openRevokeColorDialog } from './admin.js';

const MENU_ID = 'user-context-menu';
let openMenu = null; // {el, cleanup}

const connected = () => !!(S.socket && S.socket.connected);
// Requests without a connection are dropped silently.
function emit(event, payload) {
  if (connected()) S.socket.emit(event, payload);
}
function ask(event, payload) {
  if (!connected()) return null;
  return emitWithAck(event, payload);
}

const channelOf = (code) => (S.channels || []).find((c) => c && c.code === code) || null;
const memberOf = (code, userId) =>
  ((code && S.roomOnlineUsers[code]) || []).find((u) => u && Number(u.id) === Number(userId)) || null;
const rolesOf = (code, userId) => R.roomRoles(S, code, channelOf(code), userId);

function installStyles() {
  injectStyle('roommod-styles', `
#user-context-menu,.user-menu-sub{position:fixed;min-width:180px;max-width:280px;background:var(--bg-secondary,#2b2d31);color:var(--text-primary,#eee);border:1px solid var(--border-color,#444);border-radius:6px;box-shadow:0 6px 20px rgba(0,0,0,.35);padding:4px 0;font-size:13px;user-select:none}
#user-context-menu .user-menu-header{padding:6px 12px;font-weight:600;opacity:.7;font-size:12px}
.user-menu-item{padding:6px 12px;cursor:pointer;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;position:relative}
.user-menu-item:hover{background:var(--bg-hover,rgba(255,255,255,.08))}
.user-menu-item.danger{color:var(--color-danger,#e74c3c)}
.user-menu-item.warning{color:var(--color-warning,#f39c12)}
.user-menu-item.disabled{opacity:.5;cursor:default}
.user-menu-item.has-sub::after{content:'▸';position:absolute;right:8px}
.user-menu-sep{height:1px;margin:4px 0;background:var(--border-color,#444)}
.user-menu-sub-empty{padding:6px 12px;opacity:.5;font-style:italic}`);
}

// Builds a menu element from entries: {label, act, danger, warning, disabled, title} items,
// {sep: true}, and {label, sub: entries, onOpen} submenus.
function buildEntries(container, entries) {
  for (const e of entries) {
    if (e.sep) {
      const s = document.createElement('div');
      s.className = 'user-menu-sep';
      container.appendChild(s);
      continue;
    }
    const item = document.createElement('div');
    item.className = 'user-menu-item' + (e.danger ? ' danger' : '') + (e.warning ? ' warning' : '') +
      (e.disabled ? ' disabled' : '') + (e.sub ? ' has-sub' : '');
    item.textContent = e.label;
    if (e.title) item.title = e.title;
    if (e.sub) {
      item.dataset.submenu = e.label;
      item.addEventListener('mouseenter', () => e.onOpen && e.onOpen(), { once: true });
      item.addEventListener('click', (ev) => {
        ev.stopPropagation();
        if (e.onOpen) e.onOpen();
        toggleSubmenu(item, e.sub);
      });
    } else if (!e.disabled) {
      item.addEventListener('click', (ev) => {
        ev.stopPropagation();
        closeUserMenu();
        e.act();
      });
    }
    container.appendChild(item);
  }
}

function toggleSubmenu(item, entries) {
  const menu = openMenu && openMenu.el;
  if (!menu) return;
  const wasOpen = item._sub && item._sub.isConnected;
  for (const s of document.querySelectorAll('.user-menu-sub')) s.remove();
  if (wasOpen) return;
  const sub = document.createElement('div');
  sub.className = 'user-menu-sub';
  sub.dataset.submenuOf = item.dataset.submenu;
  // An empty list stays an empty submenu.
  buildEntries(sub, entries);
  sub.style.zIndex = menu.style.zIndex;
  document.body.appendChild(sub);
  item._sub = sub;
  const r = item.getBoundingClientRect();
  const w = Math.max(sub.offsetWidth, 180);
  const h = sub.offsetHeight ? Math.min(sub.offsetHeight, 280) : 240;
  const left = r.right + w > window.innerWidth ? r.left - w : r.right;
  const top = r.top + h > window.innerHeight ? r.bottom - h : r.top;
  sub.style.left = Math.max(0, left) + 'px';
  sub.style.top = Math.max(0, top) + 'px';
}

export function closeUserMenu() {
  if (!openMenu) return;
  const { el, cleanup } = openMenu;
  openMenu = null;
  cleanup();
  el.remove();
  for (const s of document.querySelectorAll('.user-menu-sub')) s.remove();
}

// While the co-mic entry is shown, the menu closes when the user stops holding the mic.
function closeOnMicLoss() {
  const onChange = (e) => {
    const d = e.detail || {};
    if (!S.user || Number(d.ownerId) !== Number(S.user.id)) {
      window.removeEventListener('voice-mic-owner-changed', onChange);
      closeUserMenu();
    }
  };
  window.addEventListener('voice-mic-owner-changed', onChange);
  setTimeout(() => {
    if (!openMenu) window.removeEventListener('voice-mic-owner-changed', onChange);
  }, 60000);
}

function friendState(userId) {
  if (hasHook('friendRequestState')) return callHook('friendRequestState', userId);
  return null;
}

// True when the user may take the target off the room's mic.
export function canRemoveFromMic(code, userId) {
  if (!S.user || Number(userId) === Number(S.user.id)) return false;
  const roles = rolesOf(code, S.user.id);
  if (!(R.isAdmin(S.user) || roles.owner || roles.kagawad)) return false;
  const roster = S.voiceRosters[code];
  if (roster && roster.micOwnerId !== undefined && roster.micOwnerId !== null && Number(roster.micOwnerId) === Number(userId)) return true;
  const coMic = callHook('coMicUserIds', code);
  return Array.isArray(coMic) && coMic.some((id) => Number(id) === Number(userId));
}

function inVoiceRoster(code, userId) {
  const roster = S.voiceRosters[code];
  const users = roster && (roster.users || roster.participants);
  return Array.isArray(users) && users.some((u) => Number(u && typeof u === 'object' ? (u.id ?? u.userId) : u) === Number(userId));
}

function inHandQueue(code, userId) {
  const roster = S.voiceRosters[code];
  const q = roster && (roster.handQueue || roster.queue);
  return Array.isArray(q) && q.some((u) => Number(u && typeof u === 'object' ? (u.id ?? u.userId) : u) === Number(userId));
}

async function answerToast(event, payload, okText, failText) {
  const answer = await ask(event, payload);
  if (!answer) return;
  if (answer.ok || answer.success) showToast(okText, 'success');
  else showToast(answer.error || failText, 'error');
}

function moderationEntries(code, userId, name, shown) {
  const viewer = S.user;
  const me = rolesOf(code, viewer.id);
  const entries = [
    { label: 'Kick from Room', danger: true, act: () => openKickBanDialog('kick', userId, name, code) },
    { label: 'Ban from Room', danger: true, act: () => openKickBanDialog('ban', userId, name, code) },
  ];
  if (inHandQueue(code, userId)) entries.push({ label: 'Unraise Hand', act: () => emit('unraise-hand', { userId, code }) });
  if ((R.isAdmin(viewer) || me.owner || me.kagawad) && inVoiceRoster(code, userId)) {
    entries.push({
      label: 'Refresh Voice',
      act: () => answerToast('room-refresh-user-voice', { userId, channelCode: code }, 'Refreshing ' + shown + "'s voice…", 'Could not refresh voice'),
    });
  }
  const disabledSet = S.roomDisabledUsers[code];
  const isDisabled = !!(disabledSet && (disabledSet.has ? disabledSet.has(Number(userId)) : false));
  if (isDisabled) {
    entries.push({ label: 'Re-enable in Room', warning: true, act: () => emit('room-disable-user', { userId, channelCode: code, remove: true }) });
  } else {
    entries.push({ label: 'Disable in Room', danger: true, act: () => openDisableUserDialog(userId, name, code) });
  }
  for (const r of R.restrictionItems((S.roomRestrictions[code] || {})[userId])) {
    entries.push({
      label: r.label, danger: r.danger, warning: r.warning,
      act: () => emit('room-set-user-restriction', { userId, channelCode: code, type: r.type, disabled: r.disabled }),
    });
  }
  return entries;
}

function adminEntries(userId, name, self) {
  const u = S.user;
  const items = [];
  if (R.isAdmin(u) || R.isDeveloper(u)) items.push({ label: 'Set Nickname', act: () => editLocalNickname(userId, name) });
  if (self) return items;
  if (R.isAdmin(u) || R.isDeveloper(u) || R.hasModLevel(u)) {
    items.push({
      label: 'Change Display Name',
      act: async () => {
        const answer = await showDialog({ title: 'Change Display Name', text: 'New display name for ' + name + ' (minimum 5 characters).', value: name, okLabel: 'Rename' });
        if (answer !== null && answer.length >= 5) emit('admin-rename-user', { userId, displayName: answer });
      },
    });
  }
  if (R.hasPermission(u, 'change_login_username')) items.push({ label: 'Edit Username', act: () => startEditUsername(userId, name) });
  if (R.isAdmin(u) || R.levelOf(u) >= 99) items.push({ label: 'Add Currency', act: () => openAddCurrencyDialog(userId, name) });
  if (R.isAdmin(u)) items.push({ label: 'Revoke Color', danger: true, act: () => openRevokeColorDialog(userId, name) });
  if (R.isAdmin(u) || (R.isDeveloper(u) && R.levelOf(u) >= 99)) {
    items.push({ label: 'Transfer Admin', danger: true, act: () => callHook('openTransferAdminDialog', userId, name) });
  }
  return items;
}

// Edit Username: the login name comes from the profile, or the shown name when it is late.
function startEditUsername(userId, name) {
  let done = false;
  const socket = connected() ? S.socket : null;
  const onProfile = (p) => {
    if (p && Number(p.id) === Number(userId)) open(p.username);
  };
  const open = (username) => {
    if (done) return;
    done = true;
    if (socket) socket.off('user-profile', onProfile);
    openEditUsernameDialog(userId, typeof username === 'string' && username ? username : name);
  };
  if (socket) {
    socket.on('user-profile', onProfile);
    socket.emit('get-user-profile', { userId, silent: true }, (a) => open(a && a.username));
  }
  setTimeout(() => open(null), 1500);
}

function inviteEntries(userId, shown) {
  const own = (S.channels || []).filter((c) => c && !c.is_dm && c.code_visibility === 'invite_only' &&
    S.user && Number(c.created_by) === Number(S.user.id));
  const items = own.map((c) => ({
    label: c.name, title: c.topic || c.name,
    act: () => emit('invite-to-channel', { targetUserId: userId, channelId: c.id }),
  }));
  if (items.length) items.push({ sep: true });
  items.push({
    label: '+ New Private Room',
    act: async () => {
      const answer = await showDialog({
        title: 'New Private Room',
        text: 'Invite ' + shown + ' to a new private, invite-only room. It won\u2019t be visible to anyone else in the room list.',
        value: '', placeholder: 'Room name', okLabel: 'Create & Invite', maxLength: 50,
      });
      if (answer) emit('create-private-room', { name: answer, targetUserId: userId });
    },
  });
  return items;
}

function menuEntries(userId, code, member, name, shown) {
  const self = Number(userId) === Number(S.user.id);
  const entries = [];
  entries.push({
    label: 'View Profile',
    act: () => callHook('openProfileWindow', userId, name,
      (member && (member.subColor || (member.role && member.role.color))) || '', member ? member.crownSubTier || '' : '',
      member ? member.subTier || '' : ''),
  });
  entries.push({ label: 'Direct Message', act: () => callHook('openDmWithUser', userId) });
  if (code && !self) entries.push({ label: 'Whisper', act: () => startWhisper(code, userId, shown) });
  const coMic = code && !self ? callHook('coMicMenuEntry', code, userId, shown) : null;
  if (coMic) {
    entries.push(coMic);
    closeOnMicLoss();
  }
  if (code && !self && canRemoveFromMic(code, userId) && !(coMic && coMic.label === '🎤 Remove from mic')) {
    entries.push({
      label: '🚫 Remove from mic', danger: true,
      act: () => answerToast('mic-force-remove', { code, targetUserId: userId }, shown + ' was removed from the mic', 'Could not remove from mic'),
    });
  }
  if (!self) {
    const fs = friendState(userId);
    if (fs === 'accepted') {
      entries.push({
        label: 'Remove Friend',
        act: async () => {
          const yes = await showDialog({ title: 'Remove Friend', text: 'Remove ' + shown + ' from your friends list?', okLabel: 'Remove', danger: true });
          if (yes) emit('remove-friend', { friendId: userId });
        },
      });
    } else if (fs === 'pending_sent') {
      entries.push({ label: 'Request Sent', disabled: true });
    } else if (fs === 'pending_received') {
      entries.push({ label: 'Accept Friend Request', act: () => emit('friend-request-action', { requesterId: userId, action: 'accept' }) });
    } else {
      entries.push({ label: 'Add Friend', act: () => emit('send-friend-request', { targetUserId: userId }) });
    }
    entries.push({ sep: true });
    if (S.blockedUserIds.has(Number(userId))) {
      entries.push({ label: 'Unblock User', act: () => emit('unblock-user', { targetUserId: userId }) });
    } else {
      entries.push({
        label: 'Block User', danger: true,
        act: async () => {
          const yes = await showDialog({
            title: 'Block User',
            text: 'Block ' + shown + '? They won\u2019t be able to DM, whisper, or friend-request you, and their messages will be hidden from you.',
            okLabel: 'Block', danger: true,
          });
          if (yes) emit('block-user', { targetUserId: userId });
        },
      });
    }
    if (S.ignoredUserIds.has(Number(userId))) entries.push({ label: 'Unignore User', act: () => emit('unignore-user', { targetUserId: userId }) });
    else entries.push({ label: 'Ignore User', act: () => emit('ignore-user', { targetUserId: userId }) });
    entries.push({
      label: '🚩 Report User', danger: true,
      act: () => openReportDialog('user', { targetUserId: userId, targetUsername: shown, channelCode: code || '' }),
    });
    if (S.serverSettings && S.serverSettings.services_enabled === 'true') {
      let prepared = false;
      const kinds = [['Gift Color', 'color'], ['Gift Badge', 'badge'], ['Gift Crown', 'crown'], ['Gift Highlight', 'highlight'], ['Gift Name Color', 'namecolor']];
      entries.push({ sep: true });
      entries.push({
        label: 'Send a Gift',
        onOpen: () => {
          if (prepared) return;
          prepared = true;
          callHook('prepareGiftWindow');
        },
        sub: kinds.map(([label, kind]) => ({ label, act: () => callHook('openGiftPicker', member || { id: userId, username: name }, code, kind) })),
      });
    }
    if (code && callHook('voiceShowsCamera', code, userId) === true) {
      entries.push({ sep: true });
      entries.push({ label: 'View Camera', act: () => callHook('openCameraWindow', code, userId) });
    }
    if (S.serverSettings && S.serverSettings.remote_control_enabled === 'true') {
      entries.push({ label: 'Request Remote Control', act: () => callHook('requestRemoteControl', userId, shown, code) });
    }
    entries.push({ sep: true });
    entries.push({ label: 'Invite to Private Room', sub: inviteEntries(userId, shown) });
  }
  const admin = adminEntries(userId, name, self);
  if (admin.length) {
    entries.push({ sep: true });
    entries.push({ label: 'Admin Tools', sub: admin });
  }
  if (code && !self) {
    const me = rolesOf(code, S.user.id);
    if (R.canModerate(S.user, me)) {
      entries.push({ sep: true });
      entries.push({ label: 'Room Moderation', sub: moderationEntries(code, userId, name, shown) });
    }
    const tanod = R.manageTanodItems(S.user, me, rolesOf(code, userId));
    if (tanod) {
      entries.push({ sep: true });
      entries.push({
        label: 'Manage Tanod',
        sub: tanod.map((t) => ({
          label: t.label, danger: t.danger,
          act: () => emit('room-set-enforcer', { userId, channelCode: code, ...t.payload }),
        })),
      });
    }
  }
  return entries;
}

// Opens the user menu at the pointer; `code` is the room, absent outside rooms.
export function openUserMenu(event, userId, code, fallback = null) {
  closeUserMenu();
  if (!S.user || userId === null || userId === undefined) return;
  installStyles();
  const id = Number(userId);
  const member = memberOf(code, id) || fallback;
  const name = (member && (member.display_name || member.username)) || 'User';
  const shown = withNickname(id, name) || name;
  if (code && memberOf(code, id)) callHook('bringRoomToFront', code);

  const el = document.createElement('div');
  el.id = MENU_ID;
  const header = document.createElement('div');
  header.className = 'user-menu-header';
  header.textContent = 'Action Menu';
  el.appendChild(header);
  openMenu = { el, cleanup: () => {} };
  buildEntries(el, menuEntries(id, code || '', member, name, shown));
  el.style.zIndex = String(getMaxFloatModalZ() + 500);
  el.style.left = '0px';
  el.style.top = '0px';
  document.body.appendChild(el);
  const x = event && Number.isFinite(event.clientX) ? event.clientX : 0;
  const y = event && Number.isFinite(event.clientY) ? event.clientY : 0;
  const pos = R.placeInViewport(x, y, el.offsetWidth, el.offsetHeight, window.innerWidth, window.innerHeight);
  el.style.left = pos.left + 'px';
  el.style.top = pos.top + 'px';

  const inside = (t) => el.contains(t) || (t && t.closest && t.closest('.user-menu-sub'));
  const onOutside = (e) => {
    if (!inside(e.target)) closeUserMenu();
  };
  const onKey = (e) => {
    if (e.key === 'Escape') closeUserMenu();
  };
  // From the next tick on, so the opening click does not close it.
  const timer = setTimeout(() => {
    document.addEventListener('mousedown', onOutside, true);
    document.addEventListener('contextmenu', onOutside, true);
    document.addEventListener('keydown', onKey, true);
  }, 0);
  openMenu.cleanup = () => {
    clearTimeout(timer);
    document.removeEventListener('mousedown', onOutside, true);
    document.removeEventListener('contextmenu', onOutside, true);
    document.removeEventListener('keydown', onKey, true);
  };
}

export async function openKickBanDialog(kind, userId, name, code) {
  const ban = kind === 'ban';
  const shown = withNickname(userId, name) || name;
  const answer = await showDialog({
    title: ban ? '🔨 Ban from Room' : '🚪 Kick from Room',
    text: 'User: ' + shown + ' — reason is optional.',
    value: '', placeholder: 'Enter reason…', okLabel: ban ? 'Ban' : 'Kick', danger: true,
  });
  if (answer === null) return;
  const result = await ask(ban ? 'room-ban-user' : 'room-kick-user', { userId, channelCode: code, reason: answer || '' });
  if (result && !result.success && !result.ok) showToast(result.error || (ban ? 'Could not ban the user' : 'Could not kick the user'), 'error');
}

export async function openDisableUserDialog(userId, name, code) {
  const shown = withNickname(userId, name) || name;
  const answer = await showDialog({
    title: '🚫 Disable User in Room',
    text: shown + ' will be unable to type, join games, use voice, camera, or interact with anything in this room.',
    value: '', placeholder: 'Enter reason…', okLabel: 'Disable User', danger: true,
  });
  if (answer === null) return;
  const result = await ask('room-disable-user', { userId, channelCode: code, reason: answer || '' });
  if (result && !result.success && !result.ok) showToast(result.error || 'Could not disable the user', 'error');
}

// Shift+click on a member row: the camera restriction flips, for room staff only.
export function toggleMemberCamera(code, userId) {
  if (!S.user || Number(userId) === Number(S.user.id)) return;
  if (!R.canModerate(S.user, rolesOf(code, S.user.id))) return;
  const current = !!((S.roomRestrictions[code] || {})[userId] || {}).camera;
  emit('room-set-user-restriction', { userId, channelCode: code, type: 'camera', disabled: !current });
}

export async function editLocalNickname(userId, name) {
  const current = (S.localNicknames || {})[String(userId)] || '';
  const answer = await showDialog({
    title: 'Set Nickname',
    text: 'Local nickname for ' + name + ' — only visible to you, stored on this device.',
    value: current, placeholder: name, okLabel: 'Save',
  });
  if (answer === null) return;
  S.localNicknames = R.nicknamesAfter(S.localNicknames || {}, userId, answer);
  localSet('lumet_nicknames', JSON.stringify(S.localNicknames));
  nicknamesChanged([userId]);
}

// Every view that shows a name through the private nicknames, for the users whose nickname changed.
function nicknamesChanged(userIds) {
  redraw('friendsPanel');
  for (const code of Object.keys(S.roomModals)) callHook('scheduleMemberSidebar', code);
  for (const id of userIds) callHook('refreshProfileViewOf', id);
  for (const code of Object.keys(S.dmModals || {})) callHook('refreshDmHeader', code);
}

// The table is one for the whole device: a change made in another window shows here too.
function onNicknamesStored(e) {
  if (e.key !== 'lumet_nicknames') return;
  const before = S.localNicknames || {};
  S.localNicknames = readNicknames(localStorage);
  const ids = R.changedNicknameIds(before, S.localNicknames);
  if (ids.length) nicknamesChanged(ids);
}

function onEnforcerUpdated(p) {
  if (!p || typeof p.channelCode !== 'string') return;
  const code = p.channelCode;
  S.roomEnforcers[code] = Array.isArray(p.enforcers) ? p.enforcers.map(Number) : [];
  S.roomSeniorEnforcers[code] = Array.isArray(p.seniorEnforcers) ? p.seniorEnforcers.map(Number) : [];
  callHook('scheduleMemberSidebar', code);
  callHook('refreshRoomToolbarRights', code);
}

function onRestrictionUpdated(p) {
  if (!p || typeof p.channelCode !== 'string' || !['voice', 'text', 'camera'].includes(p.type)) return;
  const code = p.channelCode;
  const id = Number(p.userId);
  if (!Number.isFinite(id)) return;
  const map = S.roomRestrictions[code] || (S.roomRestrictions[code] = {});
  const r = map[id] || (map[id] = { voice: false, text: false, camera: false });
  r[p.type] = !!p.disabled;
  callHook('scheduleMemberSidebar', code);
  callHook('renderVoicePanel', code);
  if (S.user && id === Number(S.user.id)) callHook('applyOwnRestrictions', code);
}

function onDisabledChanged(on, p) {
  if (!p || typeof p.channelCode !== 'string') return;
  const code = p.channelCode;
  const id = Number(p.userId);
  if (!Number.isFinite(id)) return;
  const set = S.roomDisabledUsers[code] instanceof Set ? S.roomDisabledUsers[code] : new Set();
  if (on) set.add(id);
  else set.delete(id);
  S.roomDisabledUsers[code] = set;
  callHook('scheduleMemberSidebar', code);
  if (S.user && id === Number(S.user.id)) C.showRoomDisabledOverlay(code, on);
  if (Array.isArray(p.disabledList)) callHook('refreshRoomOptionsDisabled', { channelCode: code, disabled: p.disabledList });
}

const hooks = {
  openUserMenu, closeUserMenu, canRemoveFromMic, openKickBanDialog, openDisableUserDialog, toggleMemberCamera,
  editLocalNickname, openNicknameDialog: editLocalNickname, openReportDialog, openEditUsernameDialog, openAddCurrencyDialog, openRevokeColorDialog,
  wireRoomControls: C.wireRoomControls, wireRoomMenuBar: C.wireRoomMenuBar, roomMenuAction: C.roomMenuAction,
  applyRoomSettings: C.applyRoomSettings, applyOwnRestrictions: C.applyMyRoomRestrictions,
  // A new subscription changes the perks every room window offers.
  applyRoomSettingsAll: () => Object.keys(S.roomModals || {}).forEach((code) => C.applyRoomSettings(code)),
  applyMyRoomRestrictions: C.applyMyRoomRestrictions, refreshRoomToolbarRights: C.refreshRoomToolbar,
  refreshRoomToolbar: C.refreshRoomToolbar, showRoomDisabledOverlay: C.showRoomDisabledOverlay,
  openSetTopicDialog: C.openSetTopicDialog, showTriviaLines: C.showTriviaLines, setShowTimestamps: C.setShowTimestamps,
  saveDefaultRoomSettings: C.saveDefaultRoomSettings, saveRoomAsDefault: C.saveRoomAsDefault,
  applyRoomDisplayDefaults: C.applyRoomDisplayDefaults, storedRoomTextDefaults: C.storedDefault,
  showUserMenu: (event, user, code) => openUserMenu(event, user && user.id, code, user),
  toggleCameraRestriction: toggleMemberCamera,
};

const events = {
  'room:enforcer-updated': onEnforcerUpdated,
  'room:user-restriction-updated': onRestrictionUpdated,
  'room:user_disabled': (p) => onDisabledChanged(true, p),
  'room:user_enabled': (p) => onDisabledChanged(false, p),
  'room:settings_updated': C.onRoomSettingsUpdated,
};

export function install(core) {
  core.hooks(hooks);
  core.events(events);
  window.addEventListener('storage', onNicknamesStored);
  Object.assign(window, { openUserMenu, closeUserMenu, editLocalNickname, openKickBanDialog, openDisableUserDialog, openReportDialog,
    openEditUsernameDialog, openAddCurrencyDialog });
}
