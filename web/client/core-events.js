// Server events owned by the client core: feedback, session and token changes, the
// preference store and the shared server settings.
import { S, saveUser, setToken, localGet, localSet } from './state.js';
import { registerEvents } from './dispatcher.js';
import { showToast } from './notifications.js';
import { forceLogout } from './session.js';
import { callHook, redraw } from './hooks.js';
import { refreshServicesMenuItems, applyUserSubUpdate } from './helpers.js';

const SUCCESS_LEAD = /^(Banned|Unbanned|Invited|Added|Removed|Kicked|Muted|Unmuted|Promoted|Demoted|Deleted user|Server code accepted)\b/;

// Moderation outcomes arrive on the error channel; their leading word says they succeeded.
export function errorMsgType(text) {
  return SUCCESS_LEAD.test(text) ? 'success' : 'error';
}

export function onToast(p) {
  if (typeof p === 'string') showToast(p, 'info');
  else if (p && typeof p === 'object' && p.message) showToast(p.message, p.type || 'info');
}

export function onErrorMsg(text) {
  if (typeof text !== 'string' || !text) return;
  showToast(text, errorMsgType(text));
}

function isPlainObject(v) {
  return !!v && typeof v === 'object' && !Array.isArray(v);
}

function applyDarkThemePolicy(value) {
  const w = window;
  if (typeof w.setDarkThemeEnabledCache === 'function') w.setDarkThemeEnabledCache(value);
  if (typeof w.enforceDarkThemePolicy === 'function') w.enforceDarkThemePolicy();
}

function applyLook(key, value) {
  if (key === 'room_button_shape') callHook('applyRoomButtonShape', value);
  else if (key === 'room_design') callHook('applyRoomDesign', value);
}

registerEvents('core', {
  toast: onToast,
  'error-msg': onErrorMsg,

  'force-logout': (p) => {
    const reason = p && p.reason;
    if (reason === 'gatekeeper') forceLogout({ notice: { maintenance: true } });
    else if (reason === 'account_deleted') forceLogout({ notice: { ban: { live: true, deleted: true } } });
  },

  banned: (p) => {
    forceLogout({ notice: { ban: { live: true, reason: (p && p.reason) || '' } } });
  },

  'session-info': (p) => {
    if (!isPlainObject(p)) return;
    S.user = Object.assign({}, S.user || {}, p);
    saveUser();
    const call = S.dmCall || window.DmCall;
    if (call && typeof call.setCallPref === 'function' && typeof p.dmCallsOff === 'boolean') call.setCallPref(p.dmCallsOff);
    if ('status' in p) S.statusIsManual = p.status !== 'online' && p.status !== 'away';
    redraw('homeHeader', 'statusControl', 'greeting', 'createRoomButton', 'friendsPanel', 'roomList');
  },

  'admin-renamed-you|admin-username-changed-you': (p) => {
    if (p && typeof p.token === 'string' && p.token) setToken(p.token);
  },

  renamed: (p) => {
    if (!isPlainObject(p) || !S.user) return;
    if (typeof p.token === 'string' && p.token) setToken(p.token);
    const dn = p.user && typeof p.user.displayName === 'string' && p.user.displayName ? p.user.displayName : S.user.username;
    S.user.displayName = dn;
    saveUser();
    redraw('homeHeader', 'friendsPanel');
    callHook('broadcastSession');
    const btn = document.getElementById('remove-display-name-btn');
    if (btn) {
      btn.style.display = dn !== S.user.username ? '' : 'none';
      btn.disabled = false;
    }
    callHook('onRenamed', dn);
  },

  preferences: (p) => {
    if (!isPlainObject(p) || typeof p.default_room_settings !== 'string') return;
    let parsed;
    try {
      parsed = JSON.parse(p.default_room_settings);
    } catch {
      return;
    }
    const changed = localGet('lumet_rt_default') !== p.default_room_settings;
    localSet('lumet_rt_default', p.default_room_settings);
    callHook('applyRoomTextDefaults', parsed);
    if (changed) callHook('applyRoomDisplayDefaults', parsed);
  },

  'server-settings': (p) => {
    if (!isPlainObject(p)) return;
    S.serverSettings = p;
    refreshServicesMenuItems();
    redraw('servicesWindow', 'dmCallButtons');
    applyDarkThemePolicy(p.dark_theme_enabled);
    applyLook('room_button_shape', p.room_button_shape);
    applyLook('room_design', p.room_design);
  },

  'server-setting-changed': (p) => {
    if (!isPlainObject(p) || !p.key) return;
    S.serverSettings[p.key] = p.value;
    applyLook(p.key, p.value);
    refreshServicesMenuItems();
    if (p.key === 'camera_global_enabled' || p.key === 'voice_global_enabled') redraw('dmCallButtons');
    else if (p.key === 'tunnel_enabled') redraw('tunnelStatus');
    else if (p.key === 'dark_theme_enabled') applyDarkThemePolicy(p.value);
  },

  'user-sub-updated': (p) => {
    if (!isPlainObject(p)) return;
    if (window.ZCNameGradients && typeof window.ZCNameGradients.onSubUpdated === 'function') {
      window.ZCNameGradients.onSubUpdated(p);
    }
    applyUserSubUpdate(p);
    callHook('colorStudioSubUpdated', p);
  },
});
