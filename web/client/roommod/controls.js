// Room window controls: the menu bar and its actions, the toolbar, which controls the room's
// switches and the user's own restrictions leave usable, who sees which control, the topic
// dialog and the display defaults.
import { S, localGet, localSet } from '../state.js';
import { callHook, hasHook } from '../hooks.js';
import { currentHostWindow } from '../host.js';
import { showToast } from '../notifications.js';
import { getMaxFloatModalZ, injectStyle, escapeHtml, hex6Color, openExternal } from '../helpers.js';
import { safeHttpUrl } from '../checks.js';
import { openReportDialog } from './report.js';
import { openServicesWindow } from '../windows/index.js';
import * as R from './rules.js';

const el = (code, id) => document.getElementById(id + '-' + code);
const channelOf = (code) => (S.channels || []).find((c) => c && c.code === code) || null;
const stateOf = (code) => S.roomModalStates[code] || null;

const MENUS = [
  ['File', [['minimize', 'Minimize'], ['close', 'Close']]],
  ['View', [['toggle-sidebar', 'Toggle Sidebar'], ['toggle-voice-panel', 'Toggle Voice Panel'], ['toggle-timestamps', 'Show Timestamps', 'check'],
    ['toggle-join-leave', 'Show Join/Leave Messages', 'check'], ['toggle-trivia', 'Show Trivia Messages', 'check'], ['scroll-bottom', 'Scroll to Bottom']]],
  ['Rooms', [['leave-voice', 'Refresh Voice'], ['set-topic', 'Set Room Topic'], ['set-default-settings', 'Set as Default Settings']]],
  ['Tools', [['toggle-camera', '📷 Camera'], ['toggle-screen', '🖥️ Share Screen'], ['sep-greeter'], ['open-greeter', '🎉 Greeter'],
    ['sep'], ['open-raffle-hat', '🎩 Raffle Hat'], ['open-bingo-caller', '🎱 Bingo Caller']]],
  ['Help', [['shortcuts', 'Keyboard Shortcuts'], ['report-room', '🏷️ Report Room'], ['report-issue', '🚩 Report Issue']]],
];

const TOOLBAR = [
  ['camera', '📷 Camera', 'toggle-camera'], ['screen', '🖥️ Share Screen', 'toggle-screen'], ['view-screen', 'View screen', 'view-screen'],
  ['karaoke', '🎤 Karaoke', 'open-karaoke'], ['music', '🎵 Music', 'open-music'], ['ntt', '🎶 NTT', 'open-ntt'], ['trivia', '🧠 Trivia', 'open-trivia'],
];

function styles() {
  injectStyle('room-controls-styles', `
.room-menu{position:relative}
.room-menu-label{background:none;border:0;color:inherit;cursor:pointer;padding:2px 8px;border-radius:4px;font-size:13px}
.room-menu-label:hover,.room-menu-label[aria-expanded="true"]{background:rgba(127,127,127,.2)}
.room-menu-list{position:absolute;top:100%;left:0;min-width:200px;background:var(--bg-secondary,#2b2d31);border:1px solid var(--border,#444);border-radius:6px;padding:4px 0;z-index:50;display:none;box-shadow:0 6px 20px rgba(0,0,0,.35)}
.room-menu.open .room-menu-list{display:block}
.room-menu-item{padding:5px 12px;cursor:pointer;white-space:nowrap;display:flex;gap:6px}
.room-menu-item:hover{background:rgba(127,127,127,.2)}
.room-menu-item .room-menu-check{width:14px;display:inline-block}
.room-menu-sep{height:1px;margin:4px 0;background:var(--border,#444)}
.room-float-toolbar{display:flex;gap:4px;padding:3px 8px;border-bottom:1px solid var(--border,#333);flex-wrap:wrap}
.room-float-modal.room-float-minimized .room-float-toolbar{display:none}
.room-setting-disabled{opacity:.45;cursor:not-allowed!important}
.rt-editor-disabled{opacity:.6;pointer-events:none}
.room-float-modal.hide-trivia .trivia-announcement-msg{display:none}
.room-disabled-overlay{position:absolute;inset:0;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:6px;background:rgba(0,0,0,.6);color:#fff;z-index:40;text-align:center;padding:20px}
.room-disabled-overlay .room-disabled-icon{font-size:40px}
#room-set-topic-modal{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:rgba(0,0,0,.5)}
#room-set-topic-modal .topic-card{background:var(--bg-secondary,#2b2d31);color:var(--text,#eee);border-radius:8px;padding:14px;width:min(420px,92vw);display:flex;flex-direction:column;gap:8px}
#room-set-topic-modal .topic-head{display:flex;justify-content:space-between;font-weight:600}
#room-set-topic-modal .topic-hint{font-size:12px;opacity:.7}
#room-set-topic-modal .topic-buttons{display:flex;justify-content:flex-end;gap:8px}`);
}

function closeMenus(code) {
  const bar = el(code, 'room-float-menubar');
  if (!bar) return;
  for (const m of bar.querySelectorAll('.room-menu.open')) {
    m.classList.remove('open');
    m.querySelector('.room-menu-label').setAttribute('aria-expanded', 'false');
  }
}

export function wireRoomMenuBar(code) {
  const bar = el(code, 'room-float-menubar');
  if (!bar || bar.dataset.menusWired) return;
  bar.dataset.menusWired = '1';
  styles();
  const first = bar.firstChild;
  for (const [name, items] of MENUS) {
    const menu = document.createElement('div');
    menu.className = 'room-menu';
    menu.dataset.menu = name.toLowerCase();
    menu.innerHTML = '<button type="button" class="room-menu-label" aria-haspopup="true" aria-expanded="false">' + name + '</button>' +
      '<div class="room-menu-list" role="menu">' + items.map(([action, label, check]) => (label === undefined
      ? '<div class="room-menu-sep" data-sep="' + action + '"></div>'
      : '<div class="room-menu-item" role="' + (check ? 'menuitemcheckbox' : 'menuitem') + '" data-action="' + action + '">' +
        (check ? '<span class="room-menu-check"></span>' : '') + '<span>' + escapeHtml(label) + '</span></div>')).join('') + '</div>';
    bar.insertBefore(menu, first);
  }
  const options = document.createElement('button');
  options.type = 'button';
  options.className = 'room-float-tool';
  options.id = 'room-float-options-btn-' + code;
  options.textContent = 'Room Options';
  options.addEventListener('click', () => callHook('toggleRoomOptions', code));
  bar.insertBefore(options, first);
  const services = document.createElement('button');
  services.type = 'button';
  services.className = 'room-float-tool';
  services.id = 'room-float-services-btn-' + code;
  services.textContent = 'Services';
  services.dataset.action = 'open-services';
  services.style.display = S.serverSettings && S.serverSettings.services_enabled === 'true' ? '' : 'none';
  bar.appendChild(services);

  const toolbar = document.createElement('div');
  toolbar.className = 'room-float-toolbar';
  toolbar.id = 'room-float-toolbar-' + code;
  for (const [key, label, action] of TOOLBAR) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'room-float-tool';
    b.id = 'room-float-' + key + '-btn-' + code;
    b.dataset.action = action;
    b.textContent = label;
    toolbar.appendChild(b);
  }
  const freeze = document.createElement('button');
  freeze.type = 'button';
  freeze.className = 'room-float-tool room-float-freeze-btn';
  freeze.id = 'room-float-freeze-btn-' + code;
  freeze.title = 'Freeze scroll — pause auto-scroll to read history';
  freeze.textContent = '❄️';
  freeze.setAttribute('aria-pressed', 'false');
  freeze.addEventListener('click', (e) => {
    e.stopPropagation();
    const st = stateOf(code);
    if (!st) return;
    st.scrollFrozen = !st.scrollFrozen;
    freeze.classList.toggle('active', st.scrollFrozen);
    freeze.setAttribute('aria-pressed', st.scrollFrozen ? 'true' : 'false');
  });
  toolbar.appendChild(freeze);
  bar.after(toolbar);
  toolbar.addEventListener('click', (e) => {
    const b = e.target.closest('button[data-action]');
    if (b && !b.disabled) roomMenuAction(b.dataset.action, code);
  });

  bar.addEventListener('click', (e) => {
    const label = e.target.closest('.room-menu-label');
    if (label) {
      e.stopPropagation();
      const menu = label.parentElement;
      const wasOpen = menu.classList.contains('open');
      closeMenus(code);
      if (!wasOpen) {
        menu.classList.add('open');
        label.setAttribute('aria-expanded', 'true');
        if (menu.dataset.menu === 'tools') callHook('refreshCameraMenuItem', code);
      }
      return;
    }
    const item = e.target.closest('[data-action]');
    if (item && bar.contains(item)) {
      e.stopPropagation();
      closeMenus(code);
      roomMenuAction(item.dataset.action, code);
    }
  });
  const st = stateOf(code);
  const onDoc = () => closeMenus(code);
  document.addEventListener('click', onDoc);
  if (st) st.menuBarDocClick = onDoc;
  refreshViewChecks(code);
  refreshRoomToolbar(code);
}

function setCheck(code, action, on) {
  const item = document.querySelector('#room-float-menubar-' + CSS.escape(code) + ' [data-action="' + action + '"]');
  if (!item) return;
  item.setAttribute('aria-checked', on ? 'true' : 'false');
  const mark = item.querySelector('.room-menu-check');
  if (mark) mark.textContent = on ? '✓' : '';
}

function refreshViewChecks(code) {
  const st = stateOf(code);
  setCheck(code, 'toggle-timestamps', !!(st && st.showTimestamps));
  setCheck(code, 'toggle-join-leave', localGet('lumet_joinleave_' + code) !== '0');
  const trivia = showTriviaLines(code);
  setCheck(code, 'toggle-trivia', trivia);
  const win = S.roomModals[code];
  if (win) win.classList.toggle('hide-trivia', !trivia);
}

function toggleShown(node) {
  if (node) node.style.display = node.style.display === 'none' ? '' : 'none';
}

export function roomMenuAction(action, code) {
  const ch = channelOf(code);
  switch (action) {
    case 'minimize': {
      const w = S.isPopout ? currentHostWindow() : null;
      if (w && typeof w.minimize === 'function') w.minimize();
      else if (hasHook('toggleRoomMinimized')) callHook('toggleRoomMinimized', code);
      else if (el(code, 'room-float-min-btn')) el(code, 'room-float-min-btn').click();
      break;
    }
    case 'close': callHook('leaveRoom', code); break;
    case 'toggle-sidebar': toggleShown(el(code, 'room-float-sidebar')); break;
    case 'toggle-voice-panel': toggleShown(el(code, 'room-float-voice')); break;
    case 'toggle-timestamps': {
      const st = stateOf(code);
      const on = !(st && st.showTimestamps);
      localSet('lumet_show_timestamps', on ? '1' : '0');
      setShowTimestamps(code, on);
      break;
    }
    case 'toggle-join-leave': {
      const on = localGet('lumet_joinleave_' + code) !== '0';
      localSet('lumet_joinleave_' + code, on ? '0' : '1');
      callHook('applyJoinLeaveVisibility', code);
      refreshViewChecks(code);
      break;
    }
    case 'toggle-trivia':
      localSet('lumet_trivia_' + code, showTriviaLines(code) ? '0' : '1');
      refreshViewChecks(code);
      break;
    case 'scroll-bottom': {
      const list = el(code, 'room-float-messages');
      if (list) list.scrollTop = list.scrollHeight;
      break;
    }
    case 'leave-voice':
    case 'join-voice': callHook('refreshVoice', code); break;
    case 'set-topic': openSetTopicDialog(code); break;
    case 'set-default-settings': saveRoomAsDefault(code); break;
    case 'toggle-camera': callHook('toggleCamera', code); break;
    case 'toggle-screen': callHook('toggleScreenShare', code); break;
    case 'change-screen-source': callHook('requestScreenSourceChange', code); break;
    case 'change-screen-area': callHook('requestScreenAreaChange', code); break;
    case 'view-screen': callHook('viewRoomScreens', code); break;
    case 'open-karaoke': callHook('openKaraokePanel', code); break;
    case 'open-music': callHook('openMusicPanel', code); break;
    case 'open-ntt': callHook('openNameThatTune', code); break;
    case 'open-trivia': callHook('openTrivia', code); break;
    case 'open-greeter': callHook('openRoomGreeter', code); break;
    case 'open-raffle-hat': openCommunityPage('raffle_hat_url', 'Raffle Hat'); break;
    case 'open-bingo-caller': openCommunityPage('bingo_caller_url', 'Bingo Caller'); break;
    case 'shortcuts': callHook('showShortcutsWindow', code); break;
    case 'report-room': openReportDialog('room', { channelCode: code, targetUsername: (ch && ch.name) || code }); break;
    case 'report-issue': openReportDialog('issue', { channelCode: code }); break;
    case 'open-services': openServicesWindow(code); break;
    default: break;
  }
}

// The community's own web pages whose addresses the server's settings give; without one the
// entry says it is not set up.
function openCommunityPage(key, name) {
  const url = safeHttpUrl(S.serverSettings && S.serverSettings[key]);
  if (url) openExternal(url);
  else showToast(name + ' is not set up on this server.', 'warning');
}

function rightsOf(code) {
  const u = S.user;
  const roles = R.roomRoles(S, code, channelOf(code), u ? u.id : -1);
  return { u, roles, admin: R.isAdmin(u), level: R.levelOf(u) };
}

function showNode(node, on) {
  if (node) node.style.display = on ? '' : 'none';
}

// Who sees which control: after the room list, the staff lists or a change of the user.
export function refreshRoomToolbar(code) {
  if (!S.user) return;
  const { u, roles, admin, level } = rightsOf(code);
  showNode(el(code, 'room-float-options-btn'), admin || roles.owner || roles.kagawad || level >= 50);
  showNode(el(code, 'room-float-ntt-btn'), admin || roles.owner || roles.kagawad || roles.tanod || level >= 30);
  showNode(el(code, 'room-float-trivia-btn'), admin || roles.owner || roles.kagawad || level >= 30);
  const bar = el(code, 'room-float-menubar');
  if (!bar) return;
  showNode(bar.querySelector('[data-action="set-topic"]'), canSetTopic(code));
  const greeter = admin || roles.owner || roles.kagawad;
  showNode(bar.querySelector('[data-action="open-greeter"]'), greeter);
  showNode(bar.querySelector('[data-sep="sep-greeter"]'), greeter);
  void u;
}

function canSetTopic(code) {
  const { u, roles, admin } = rightsOf(code);
  return admin || roles.owner || roles.tanod || R.hasPermission(u, 'set_channel_topic');
}

function setControl(node, on) {
  if (!node) return;
  node.disabled = !on;
  node.classList.toggle('room-setting-disabled', !on);
}

function setComposer(code, on, offText) {
  const editor = el(code, 'room-float-input');
  if (editor) {
    editor.setAttribute('contenteditable', on ? 'true' : 'false');
    editor.classList.toggle('rt-editor-disabled', !on);
    editor.setAttribute('data-placeholder', on ? 'Message…' : offText);
  }
  setControl(el(code, 'room-float-send-btn'), on);
  setControl(el(code, 'room-float-emoji-btn'), on);
}

function perkRight(feature) {
  const u = S.user;
  if (R.isAdmin(u) || R.levelOf(u) >= 30) return true;
  return callHook('tierHasFeature', feature) === true;
}

export function applyRoomSettings(code) {
  const settings = S.roomSettings[code];
  if (!S.roomModals[code] || !settings) return;
  const on = (k) => settings[k] !== 0;
  if (!on('snatch_enabled')) callHook('dropSnatchActivation', code);
  showNode(el(code, 'room-float-join-voice-btn'), false);
  callHook('applyMicSettings', code, on('mic_enabled'), on('queue_enabled'));
  const text = on('text_enabled');
  setComposer(code, text, 'Chat has been disabled in this room');
  setControl(el(code, 'room-float-attach-btn'), text && on('media_enabled'));
  const admin = R.isAdmin(S.user);
  const level = R.levelOf(S.user);
  // The room's games come with the tier of the room's plan.
  const games = admin || level >= 30 || callHook('roomTierHasGames', (channelOf(code) || {}).owner_sub_tier) === true;
  setControl(el(code, 'room-float-camera-btn'), on('cameras_enabled'));
  const screen = perkRight('screen');
  const karaoke = perkRight('karaoke');
  const music = perkRight('ytmusic');
  setControl(el(code, 'room-float-screen-btn'), on('streams_enabled') && screen);
  setControl(el(code, 'room-float-karaoke-btn'), on('youtube_enabled') && karaoke);
  setControl(el(code, 'room-float-music-btn'), on('ytmusic_enabled') && music);
  setControl(el(code, 'room-float-ntt-btn'), on('ntt_enabled') && games);
  setControl(el(code, 'room-float-trivia-btn'), on('trivia_enabled') && games);
  showNode(el(code, 'room-float-screen-btn'), screen);
  showNode(el(code, 'room-float-karaoke-btn'), karaoke);
  showNode(el(code, 'room-float-music-btn'), music);
  const bar = el(code, 'room-float-menubar');
  if (bar) for (const i of bar.querySelectorAll('[data-action="toggle-screen"]')) showNode(i, screen);
}

export function applyMyRoomRestrictions(code) {
  if (!S.user || !S.roomModals[code]) return;
  const r = (S.roomRestrictions[code] || {})[S.user.id] || {};
  // The room's text switch still holds: lifting a restriction never opens a composer the room has off.
  const settings = S.roomSettings[code] || {};
  if (r.text) setComposer(code, false, 'You have been restricted from texting in this room');
  else setComposer(code, settings.text_enabled !== 0, 'Chat has been disabled in this room');
  callHook('applyVoiceRestriction', code, !r.voice);
  // Likewise the room's camera switch.
  setControl(el(code, 'room-float-camera-btn'), !r.camera && settings.cameras_enabled !== 0);
}

export function showRoomDisabledOverlay(code, on) {
  const win = S.roomModals[code];
  if (!win) return;
  const old = win.querySelector('.room-disabled-overlay');
  if (!on) {
    if (old) old.remove();
    return;
  }
  if (old) return;
  styles();
  const o = document.createElement('div');
  o.className = 'room-disabled-overlay';
  o.innerHTML = '<div class="room-disabled-icon">🚫</div><div class="room-disabled-title">You have been disabled in this room</div>' +
    '<div class="room-disabled-text">A moderator has restricted your ability to interact in this room.</div>';
  win.appendChild(o);
}

export function openSetTopicDialog(code) {
  const open = document.getElementById('room-set-topic-modal');
  if (open) {
    open.remove();
    return;
  }
  if (!canSetTopic(code)) return;
  styles();
  const ch = channelOf(code);
  const root = document.createElement('div');
  root.id = 'room-set-topic-modal';
  root.style.zIndex = String(getMaxFloatModalZ() + 1);
  root.innerHTML = '<div class="topic-card"><div class="topic-head"><span>Set Room Topic</span>' +
    '<button type="button" class="topic-close" title="Close">✕</button></div>' +
    '<textarea class="topic-text" rows="3" placeholder="Enter a topic for this room…"></textarea>' +
    '<div class="topic-hint">Ctrl+Enter to save · Esc to cancel</div>' +
    '<div class="topic-buttons"><button type="button" class="topic-clear">Clear</button>' +
    '<button type="button" class="primary topic-save">Save</button></div></div>';
  document.body.appendChild(root);
  const text = root.querySelector('.topic-text');
  text.value = (ch && ch.topic) || '';
  const close = () => root.remove();
  const save = () => {
    if (S.socket && S.socket.connected) S.socket.emit('set-channel-topic', { code, topic: text.value.trim() });
    close();
  };
  root.querySelector('.topic-close').addEventListener('click', close);
  root.querySelector('.topic-save').addEventListener('click', save);
  root.querySelector('.topic-clear').addEventListener('click', () => {
    text.value = '';
    text.focus();
  });
  root.addEventListener('mousedown', (e) => {
    if (e.target === root) close();
  });
  text.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      save();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      close();
    }
  });
  text.focus();
  text.select();
}

export function storedDefault() {
  try {
    const v = JSON.parse(localGet('lumet_rt_default') || 'null');
    return v && typeof v === 'object' ? v : null;
  } catch {
    return null;
  }
}

export function showTriviaLines(code) {
  const v = localGet('lumet_trivia_' + code);
  if (v !== null && v !== undefined) return v !== '0';
  const d = storedDefault();
  return d && typeof d.showTrivia === 'boolean' ? d.showTrivia : true;
}

export function setShowTimestamps(code, on) {
  const st = stateOf(code);
  if (st && typeof on === 'boolean') st.showTimestamps = on;
  const show = !!(st ? st.showTimestamps : on);
  const list = el(code, 'room-float-messages');
  if (list) {
    for (const t of list.querySelectorAll('.message-time')) {
      t.style.display = show ? '' : 'none';
      t.classList.toggle('msg-ts-visible', show);
    }
  }
  setCheck(code, 'toggle-timestamps', show);
}

export function saveDefaultRoomSettings(format, display) {
  const f = format && typeof format === 'object' ? format : {};
  const out = {
    size: ['s', 'm', 'l'].includes(f.size) ? f.size : null,
    color: hex6Color(f.color),
    font: typeof f.font === 'string' && f.font ? f.font : null,
    bold: !!f.bold, italic: !!f.italic, underline: !!f.underline,
  };
  const from = display || storedDefault() || {};
  if (typeof from.showTimestamps === 'boolean') out.showTimestamps = from.showTimestamps;
  if (typeof from.showTrivia === 'boolean') out.showTrivia = from.showTrivia;
  const json = JSON.stringify(out);
  localSet('lumet_rt_default', json);
  try {
    const drop = [];
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i);
      if (k.startsWith('lumet_rt_default_') || (display && k.startsWith('lumet_trivia_'))) drop.push(k);
    }
    for (const k of drop) localStorage.removeItem(k);
  } catch {
    /* storage unavailable */
  }
  if (S.socket && S.socket.connected) S.socket.emit('set-preference', { key: 'default_room_settings', value: json });
  callHook('applyRoomTextDefaults', out);
  if (display) applyRoomDisplayDefaults();
}

export function saveRoomAsDefault(code) {
  const composerFormat = callHook('roomComposerFormat', code);
  const format = composerFormat && typeof composerFormat === 'object' ? composerFormat : storedDefault() || {};
  const st = stateOf(code);
  saveDefaultRoomSettings(format, { showTimestamps: !!(st && st.showTimestamps), showTrivia: showTriviaLines(code) });
  showToast('Saved as your default room settings', 'success');
}

export function applyRoomDisplayDefaults() {
  const d = storedDefault();
  const codes = Object.keys(S.roomModals);
  if (d && typeof d.showTimestamps === 'boolean') {
    localSet('lumet_show_timestamps', d.showTimestamps ? '1' : '0');
    for (const code of codes) setShowTimestamps(code, d.showTimestamps);
  }
  for (const code of codes) refreshViewChecks(code);
}

// "room:settings_updated": the switches are replaced; a room type change reaches the channel.
export function onRoomSettingsUpdated(p) {
  if (!p || typeof p.channelCode !== 'string' || !p.settings || typeof p.settings !== 'object') return;
  const code = p.channelCode;
  S.roomSettings[code] = { ...p.settings };
  applyRoomSettings(code);
  applyMyRoomRestrictions(code);
  const ch = channelOf(code);
  if (ch && typeof p.settings.room_category === 'string') {
    ch.room_category = p.settings.room_category;
    for (const k of ['is_private', 'code_visibility', 'country_code']) if (p.settings[k] !== undefined) ch[k] = p.settings[k];
    callHook('renderRoomHeader', code);
  }
  callHook('refreshRoomOptionsSettings', code);
}

export function wireRoomControls(code) {
  wireRoomMenuBar(code);
  applyRoomSettings(code);
  applyMyRoomRestrictions(code);
  const set = S.roomDisabledUsers[code];
  if (S.user && set instanceof Set && set.has(Number(S.user.id))) showRoomDisabledOverlay(code, true);
}
