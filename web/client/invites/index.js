// Room invitations: the room window's Invite popup, the small "Room Invitation" window the
// main window opens for each invitation or ping, and its answers.
import { S } from '../state.js';
import { escapeHtml, getMaxFloatModalZ, injectStyle, safeMediaUrl } from '../helpers.js';
import { showToast } from '../notifications.js';
import { hostWindowFactory, currentHostWindow } from '../host.js';
import { HostWindow, openRoomWindow, windowTheme, popoutUrl, roomInviteLabel } from '../windows/index.js';
import * as R from './rules.js';

const $ = (id) => document.getElementById(id);
const connected = () => !!(S.socket && S.socket.connected);

// ---- the Invite popup of a room window ----------------------------------------------------

let popupCleanup = null;

function closeInvitePopup() {
  if (popupCleanup) popupCleanup();
  popupCleanup = null;
  const old = $('room-invite-popup');
  if (old) old.remove();
}

function friendRowHtml(f) {
  const name = R.friendName(f);
  const letter = escapeHtml(name.charAt(0).toUpperCase());
  const src = f.avatar ? safeMediaUrl(f.avatar) : null;
  const status = /^[a-z_-]{1,20}$/.test(f.userStatus || '') ? f.userStatus : 'online';
  const avatar = src
    ? `<img class="room-invite-avatar" src="${escapeHtml(src)}" alt="" data-letter="${letter}">`
    : `<span class="room-invite-avatar room-invite-letter">${letter}</span>`;
  return `<div class="room-invite-row" data-user-id="${escapeHtml(f.friend_id)}">
    <span class="room-invite-pic">${avatar}<span class="room-invite-dot status-${escapeHtml(status)}"></span></span>
    <span class="room-invite-name">${escapeHtml(name)}</span>
    <button type="button" class="room-invite-send">Invite</button></div>`;
}

export function openInviteFriendsPopup(code, button) {
  const wasOpen = !!$('room-invite-popup');
  closeInvitePopup();
  if (wasOpen) return;
  installStyles();
  const friends = R.onlineFriends(S.friends, S.onlineUserIds);
  const pop = document.createElement('div');
  pop.id = 'room-invite-popup';
  pop.className = 'room-invite-popup';
  pop.innerHTML = friends.length
    ? '<div class="room-invite-head">Invite Friends to Room</div><div class="room-invite-list">' +
      friends.map(friendRowHtml).join('') + '</div>'
    : '<div class="room-invite-head">Invite Friends</div><div class="room-invite-empty">No online friends to invite</div>';
  for (const img of pop.querySelectorAll('img.room-invite-avatar')) {
    img.addEventListener('error', () => {
      const span = document.createElement('span');
      span.className = 'room-invite-avatar room-invite-letter';
      span.textContent = img.dataset.letter || '?';
      img.replaceWith(span);
    }, { once: true });
  }
  for (const row of pop.querySelectorAll('.room-invite-row')) {
    const btn = row.querySelector('.room-invite-send');
    btn.addEventListener('click', () => {
      if (btn.disabled || !S.socket) return;
      S.socket.emit('room-invite-friend', { targetUserId: Number(row.dataset.userId), channelCode: code });
      btn.textContent = 'Sent ✓';
      btn.disabled = true;
      btn.classList.add('sent');
    });
  }
  const rect = button && button.getBoundingClientRect ? button.getBoundingClientRect() : { top: 0, left: 0 };
  const pos = R.popupPosition(rect, friends.length, window.innerWidth);
  Object.assign(pop.style, { top: pos.top + 'px', left: pos.left + 'px', maxHeight: pos.height + 'px',
    zIndex: String(getMaxFloatModalZ() + 500) });
  document.body.appendChild(pop);

  let onDocClick = null;
  const timer = setTimeout(() => {
    onDocClick = (e) => {
      if (pop.contains(e.target) || (button && button.contains(e.target))) return;
      closeInvitePopup();
    };
    document.addEventListener('click', onDocClick, true);
  }, 0);
  popupCleanup = () => {
    clearTimeout(timer);
    if (onDocClick) document.removeEventListener('click', onDocClick, true);
  };
}

// ---- opening the invitation window ---------------------------------------------------------

export async function openRoomInvitationWindow(inv) {
  if (!inv || !hostWindowFactory()) return null;
  const key = inv.mode === 'invite' ? inv.id : inv.code;
  if (key === undefined || key === null || key === '') return null;
  const label = roomInviteLabel(inv.mode, key);
  let found;
  try {
    found = await HostWindow.getByLabel(label);
  } catch (err) {
    console.error('room invitation popout window lookup failed', err);
    return null;
  }
  if (found) {
    for (const step of ['unminimize', 'show', 'setFocus']) {
      try {
        await found[step]();
      } catch {
        /* bringing it forward is a courtesy */
      }
    }
    return found;
  }
  const win = HostWindow(label, {
    url: popoutUrl('roominvite', null, R.invitationParams(inv)),
    title: 'Room Invitation',
    width: 404, height: 232, minWidth: 404, minHeight: 232,
    resizable: false, maximizable: false, decorations: false, transparent: true, shadow: false,
    theme: windowTheme(),
    center: true, focus: true,
  });
  try {
    await (win.created || win);
  } catch (err) {
    console.error('room invitation popout window failed to open', err);
    return null;
  }
  return win;
}

function onInvitationEvent(event) {
  return (p) => {
    if (S.isPopout) return;
    const inv = R.invitationOf(event, p);
    if (inv) openRoomInvitationWindow(inv);
  };
}

// ---- the invitation window ---------------------------------------------------------------

let nextChannelsList = null;

function closeSelf() {
  const win = currentHostWindow();
  if (win && typeof win.close === 'function') {
    Promise.resolve(win.close()).catch(() => window.close());
  } else {
    window.close();
  }
}

// Runs `fn(list)` 80 ms after the next channel list.
function afterNextChannelsList(fn) {
  nextChannelsList = (list) => setTimeout(() => fn(Array.isArray(list) ? list : []), 80);
}

function openListed(list, match) {
  const ch = list.find((c) => c && match(c));
  if (!ch) return closeSelf();
  Promise.resolve(openRoomWindow(ch)).catch(() => null).finally(closeSelf);
}

function refused(answer) {
  return answer && typeof answer === 'object' && answer.success === false;
}

function joinInvite(params) {
  const id = R.validId(params.invitationId);
  if (id === null) return closeSelf();
  const channelId = R.validId(params.channelId);
  afterNextChannelsList((list) => openListed(list, (c) => channelId !== null && Number(c.id) === channelId));
  S.socket.emit('respond-room-invitation', { invitationId: id, accept: true }, (answer) => {
    if (!refused(answer)) return;
    nextChannelsList = null;
    showToast(answer.error || 'The invitation could not be accepted.', 'error');
    closeSelf();
  });
}

function joinPing(params) {
  const code = params.code;
  const known = (S.channels || []).find((c) => c && c.code === code);
  if (known && known.is_member) {
    Promise.resolve(openRoomWindow(known)).catch(() => null).finally(closeSelf);
    return;
  }
  S.socket.emit('join-channel', { code }, (answer) => {
    if (refused(answer)) {
      showToast(answer.error || 'Could not join the room.', 'error');
      closeSelf();
      return;
    }
    // Joining changes no list by itself: ask for the fresh one.
    afterNextChannelsList((list) => openListed(list, (c) => c.code === code));
    S.socket.emit('get-channels');
  });
}

export function renderRoomInvitePopout() {
  const params = S.windowParams || {};
  document.title = 'Room Invitation';
  installStyles();
  const t = R.invitationTexts(params);
  let view = $('room-invite-popout-view');
  if (!view) {
    view = document.createElement('div');
    view.id = 'room-invite-popout-view';
    document.body.appendChild(view);
  }
  document.body.classList.add('room-invite-popout');
  view.innerHTML = `<div class="room-invite-card">
    <div class="room-invite-bar" data-drag-region><span>Room Invitation</span>
      <button type="button" class="room-invite-close" id="room-invite-close" title="Close" data-no-drag>✕</button></div>
    <div class="room-invite-main">
      <div class="room-invite-big-avatar">${escapeHtml(t.initial)}</div>
      <div class="room-invite-text"><span class="room-invite-inviter">${escapeHtml(t.inviter)}</span>${escapeHtml(t.tail)}</div>
    </div>
    <div class="room-invite-room"><span class="room-invite-hash">#</span><span class="room-invite-room-name">${escapeHtml(t.room)}</span></div>
    <div class="room-invite-actions">
      <button type="button" class="room-invite-decline" id="room-invite-decline">Decline</button>
      <button type="button" class="room-invite-join" id="room-invite-join">Join Room</button>
    </div></div>`;
  S.popoutRendered = true;
  const decline = $('room-invite-decline');
  const join = $('room-invite-join');
  let declined = false;
  let joined = false;
  $('room-invite-close').addEventListener('click', closeSelf);
  decline.addEventListener('click', () => {
    if (declined || joined) return;
    declined = true;
    const id = R.validId(params.invitationId);
    if (params.mode === 'invite' && connected() && id !== null) {
      S.socket.emit('respond-room-invitation', { invitationId: id, accept: false });
    }
    setTimeout(closeSelf, 150);
  });
  join.addEventListener('click', () => {
    if (joined || declined || !connected()) return;
    joined = true;
    decline.disabled = true;
    join.disabled = true;
    join.textContent = 'Opening…';
    join.classList.add('is-loading');
    if (params.mode === 'invite') joinInvite(params);
    else joinPing(params);
  });
}

function onChannelsList(list) {
  const fn = nextChannelsList;
  nextChannelsList = null;
  if (fn) fn(list);
}

// ---- styles ----------------------------------------------------------------------------------

function installStyles() {
  injectStyle('room-invite-styles', `
.room-invite-popup{position:fixed;width:300px;overflow:auto;background:var(--bg-secondary,#1f2430);color:var(--text-primary,#eee);
  border:1px solid rgba(255,255,255,.12);border-radius:10px;box-shadow:0 8px 28px rgba(0,0,0,.45);padding:6px 0;font-size:13px}
.room-invite-head{font-weight:600;padding:6px 12px 8px}
.room-invite-empty{padding:6px 12px 10px;opacity:.75}
.room-invite-row{display:flex;align-items:center;gap:8px;height:44px;padding:0 12px;box-sizing:border-box}
.room-invite-pic{position:relative;width:30px;height:30px;flex:none}
.room-invite-avatar{width:30px;height:30px;border-radius:50%;object-fit:cover;display:flex;align-items:center;justify-content:center;background:#4f8cff;color:#fff;font-weight:600}
.room-invite-dot{position:absolute;right:-1px;bottom:-1px;width:9px;height:9px;border-radius:50%;background:#2ecc71;border:2px solid var(--bg-secondary,#1f2430)}
.room-invite-dot.status-away{background:#f1c40f}.room-invite-dot.status-busy,.room-invite-dot.status-dnd{background:#e74c3c}
.room-invite-name{flex:1;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.room-invite-send{border:0;border-radius:6px;padding:4px 10px;background:#4f8cff;color:#fff;cursor:pointer}
.room-invite-send.sent{background:#2ecc71;cursor:default}
body.room-invite-popout{background:transparent;margin:0;overflow:hidden}
#room-invite-popout-view{position:fixed;inset:0;z-index:2147483000;display:flex}
.room-invite-card{flex:1;display:flex;flex-direction:column;background:var(--bg-secondary,#1f2430);color:var(--text-primary,#eee);border-radius:12px;overflow:hidden;font-size:14px}
.room-invite-bar{display:flex;justify-content:space-between;align-items:center;padding:6px 10px;font-size:12px;opacity:.85}
.room-invite-close{background:none;border:0;color:inherit;cursor:pointer;font-size:14px}
.room-invite-main{display:flex;align-items:center;gap:12px;padding:6px 18px}
.room-invite-big-avatar{width:44px;height:44px;border-radius:50%;background:#4f8cff;color:#fff;font-size:20px;font-weight:700;display:flex;align-items:center;justify-content:center;flex:none}
.room-invite-inviter{font-weight:700}
.room-invite-room{margin:8px 18px;padding:8px 12px;border-radius:8px;background:rgba(255,255,255,.06);font-weight:600;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.room-invite-hash{opacity:.6;margin-right:4px}
.room-invite-actions{display:flex;gap:10px;justify-content:flex-end;padding:6px 18px 14px;margin-top:auto}
.room-invite-actions button{border:0;border-radius:8px;padding:8px 16px;cursor:pointer;font-weight:600}
.room-invite-decline{background:rgba(255,255,255,.1);color:inherit}
.room-invite-join{background:#2ecc71;color:#fff}
.room-invite-join.is-loading{opacity:.7;cursor:progress}`);
}

// ---- registration --------------------------------------------------------------------------

export function install(core) {
  core.hooks({
    openRoomInvite: (code) => openInviteFriendsPopup(code, $('room-float-invite-btn-' + code)),
    openInviteFriendsPopup,
    openRoomInvitationWindow,
    'popoutStart:roominvite': renderRoomInvitePopout,
  });
  // Ping mode needs to know whether the user is already in the room.
  core.onPopoutConnect('roominvite', (s) => {
    if (S.windowParams && S.windowParams.mode === 'ping') s.emit('get-channels');
  });
  core.events({
    'room-invitation': onInvitationEvent('room-invitation'),
    'room-invite-received': onInvitationEvent('room-invite-received'),
    'room-invitation-response': (p) => {
      if (p && typeof p === 'object') showToast(R.responseText(p), p.accepted ? 'success' : 'info');
    },
    'channels-list': onChannelsList,
  });
  Object.assign(window, { openRoomInvitationWindow, openInviteFriendsPopup });
}
