// Server events owned by the client core: feedback, session and token changes, the
// preference store and the shared server settings. The views that follow a setting are
// registered by their features (core.onSetting) and run from here.
import { S, saveUser, setToken, localGet, localSet } from './state.js';
import { showToast } from './notifications.js';
import { runSettingViews } from './core.js';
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

// The theme scripts' own functions, when they are loaded.
function callTheme(name, value) {
  if (typeof window[name] === 'function') window[name](value);
}

function applyDarkThemePolicy(value) {
  callTheme('setDarkThemeEnabledCache', value);
  callTheme('enforceDarkThemePolicy');
}

const events = {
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
    runSettingViews(p);
  },

  'server-setting-changed': (p) => {
    if (!isPlainObject(p) || !p.key) return;
    S.serverSettings[p.key] = p.value;
    runSettingViews(S.serverSettings, p.key);
  },

  'user-sub-updated': (p) => {
    if (!isPlainObject(p)) return;
    if (window.ZCNameGradients && typeof window.ZCNameGradients.onSubUpdated === 'function') {
      window.ZCNameGradients.onSubUpdated(p);
    }
    applyUserSubUpdate(p);
    callHook('colorStudioSubUpdated', p);
  },
};

// The core's events and the settings it applies itself: the services menu items, the dark
// theme policy and the room look of the theme scripts.
export function install(core) {
  core.events(events);
  core.onSetting(['services_enabled'], refreshServicesMenuItems);
  core.onSetting(['dark_theme_enabled'], (s) => applyDarkThemePolicy(s.dark_theme_enabled));
  // A community that never chose a look keeps the one this window stored.
  core.onSetting(['room_button_shape'], (s) => s.room_button_shape !== undefined && callTheme('applyRoomButtonShape', s.room_button_shape));
  core.onSetting(['room_design'], (s) => s.room_design !== undefined && callTheme('applyRoomDesign', s.room_design));
}

// The core's two connect-time requests; main.js installs each where it falls in the order.
export const settingsAtConnect = { install: (core) => core.onConnect((s) => s.emit('get-server-settings')) };
export const preferencesAtConnect = { install: (core) => core.onConnect((s) => s.emit('get-preferences')) };
