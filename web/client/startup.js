// The boot of every window: its kind, its server, its performance switches, the questions
// to the host, and the start sequence that hands over to the first screen.
import { S, localGet, localSet, sessionGet } from './state.js';
import { invokeHost, hostBridge, currentHostWindow } from './host.js';
import * as boot from './boot.js';
import { callHook, hasHook, setHook } from './hooks.js';
import { showMainWindow, setConnectionDot } from './helpers.js';
import { connectSocket, installLivenessTriggers, TEXT } from './connection.js';
import { forceLogout } from './session.js';
import { installNotificationBell } from './notifications.js';

/* global __ZC_KNOWN_SERVERS__ */
export const KNOWN_SERVERS = typeof __ZC_KNOWN_SERVERS__ !== 'undefined' ? __ZC_KNOWN_SERVERS__
  : ['https://chat.zorvchat.example', 'https://chat2.zorvchat.example'];

export const ready = {};

function root() {
  return document.documentElement;
}

export function initWindow() {
  const kind = boot.windowKind(location.search);
  S.windowParams = kind.windowParams;
  S.isPopout = kind.isPopout;
  S.isLightPopout = kind.isLightPopout;
  S.hasPopoutParam = kind.hasPopoutParam;
  S.platform = boot.detectPlatform(navigator);
  S.currentWindow = currentHostWindow();
  S.apiBase = boot.initialApiBase({
    override: localGet('zorvchat_server_url'),
    active: localGet('zorvchat_server_active'),
    defaultServer: KNOWN_SERVERS[0],
  });
  if (S.platform === 'macos') root().classList.add('zc-no-topup');
}

export function versionCheckPath() {
  return '/api/native/version?platform=' + encodeURIComponent(S.platform);
}

// Performance and low-end switches.

export function applyPerfMode() {
  root().classList.toggle('perf-mode', boot.isPerfModeOn(localGet('lumet_perf_mode')));
}

export function applyPerfRoomFeatures() {
  const dropped = boot.perfRoomFeatures(localGet('lumet-perf-room'));
  for (const f of boot.KNOWN_PERF_ROOM_FEATURES) root().classList.toggle('pm-no-' + f, dropped.includes(f));
}

export function applyLowEndMode(active) {
  S.lowEndActive = !!active;
  localSet('lumet_low_end_active', S.lowEndActive ? 'true' : 'false');
  root().classList.toggle('low-end', S.lowEndActive);
}

function initSwitches() {
  S.lowEndActive = localGet('lumet_low_end_active') === 'true';
  root().classList.toggle('low-end', S.lowEndActive);
  applyPerfMode();
  applyPerfRoomFeatures();
  window.addEventListener('storage', (e) => {
    if (e.key === 'lumet_perf_mode') applyPerfMode();
    else if (e.key === 'lumet-perf-room') applyPerfRoomFeatures();
    else if (e.key === 'lumet_low_end_active') S.lowEndActive = e.newValue === 'true';
  });
}

// The five questions to the host. Each one falls back quietly to its default.
export function askHostQuestions(bridge = hostBridge()) {
  const ask = (name) => invokeHost(name, {}, bridge);

  ready.serverReady = (async () => {
    if (!bridge) return;
    const r = await ask('default_server_url');
    if (!r.ok) return;
    try {
      const choice = await boot.resolveServerChoice({
        hostDefault: typeof r.value === 'string' ? r.value : '',
        override: localGet('zorvchat_server_url'),
        active: localGet('zorvchat_server_active'),
        hasPopoutParam: S.hasPopoutParam,
        known: KNOWN_SERVERS,
        probe: (base) => boot.probeServer(base),
      });
      S.apiBase = choice.apiBase;
      if (choice.storeActive) localSet('zorvchat_server_active', choice.storeActive);
    } catch (err) {
      console.error('[boot] server choice failed:', err);
    }
  })();

  ready.osPerfTierReady = (async () => {
    const stored = localGet('lumet_os_perf_tier') || 'modern';
    const r = await ask('os_perf_tier');
    if (!r.ok || (r.value !== 'modern' && r.value !== 'legacy')) return stored;
    localSet('lumet_os_perf_tier', r.value);
    applyPerfMode();
    return r.value;
  })();

  ask('get_mac_addresses').then((r) => {
    if (r.ok && Array.isArray(r.value)) {
      S.macAddresses = r.value.filter((x) => typeof x === 'string').slice(0, 8);
      if (S.socket && S.socket.auth) S.socket.auth.macAddresses = S.macAddresses.slice();
    }
  });

  ready.lowEndInfoReady = (async () => {
    const r = await ask('low_end_info');
    if (!r.ok || !r.value || typeof r.value !== 'object') return null;
    applyLowEndMode(!!r.value.active);
    return r.value;
  })();

  ready.storeEditionReady = (async () => {
    const r = await ask('is_app_store');
    S.isStoreEdition = r.ok ? !!r.value : false;
    return S.isStoreEdition;
  })();

  return ready;
}

// Screens. The sign-in screen itself and the home screen are drawn by their features; the
// core only shows their places.

function show(id, on) {
  const el = document.getElementById(id);
  if (el) el.hidden = !on;
}

export function showSignInScreen() {
  show('update-gate', false);
  show('home-screen', false);
  show('auth-screen', true);
  document.body.classList.add('auth-page');
  callHook('fitMainWindow');
  if (!window.__zcSignInShownAt) {
    void document.getElementById('auth-screen')?.offsetHeight; // laid out, not just unhidden
    window.__zcSignInShownAt = performance.now();
    performance.mark('zc-signin-shown');
  }
}

// The sign-in screen is laid out before the window is shown, so it never appears half drawn.
// No animation frame is awaited: a hidden window gets none.
export function leaveUpdateGate() {
  showSignInScreen();
  showMainWindow();
}

// Minimal home: a place for the home screen with the connection chip and the bell.
function defaultEnterHome(user) {
  S.user = user;
  if (!S.isPopout) {
    show('update-gate', false);
    show('auth-screen', false);
    show('home-screen', true);
    document.body.classList.remove('auth-page');
  }
  setConnectionDot('', TEXT.connecting);
  return connectSocket();
}

export function enterHome(user) {
  if (hasHook('enterHome')) return callHook('enterHome', user);
  return defaultEnterHome(user);
}

export function startClient() {
  if (typeof window.initThemeSwitcher === 'function') {
    try {
      window.initThemeSwitcher('auth-theme-bar');
    } catch (err) {
      console.error('[boot] theme switcher failed:', err);
    }
  }
  callHook('renderLoginHistory', '');
  callHook('checkServerStatus');
  const token = sessionGet('lumet_token');
  const rawUser = sessionGet('lumet_user');
  if (token && rawUser) {
    let user;
    try {
      user = JSON.parse(rawUser);
    } catch {
      user = undefined;
    }
    if (user && typeof user === 'object') enterHome(user);
    else forceLogout({});
  }
}

async function runUpdateGate() {
  if (hasHook('runUpdateGate')) return callHook('runUpdateGate');
  leaveUpdateGate();
  return undefined;
}

export async function startSequence() {
  callHook('startMinimizedPreviews');
  callHook('startMinimizedStrip');
  installNotificationBell();
  installLivenessTriggers();
  if (S.isPopout) {
    callHook('blankPopoutWatchdog');
    await ready.serverReady;
    await callHook('requestSessionFromMain');
    startClient();
    return;
  }
  await ready.serverReady;
  await runUpdateGate();
  startClient();
  if (hasHook('recheckForUpdate')) setInterval(() => callHook('recheckForUpdate'), 900000);
}

export function boot0() {
  initWindow();
  initSwitches();
  askHostQuestions();
  setHook('showSignIn', showSignInScreen);
}
