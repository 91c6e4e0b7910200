// The window's realtime connection: loading the client library, the handshake, what the
// window asks for after each connect, losses and their banners, catch-up and liveness.
import { S, APP_VERSION, getToken, sessionGet, sessionSet } from './state.js';
import { emitWithAck as emitWithAckOn, classifyConnectError, uuidV4, DEVICE_ID_RE } from './ack.js';
import { setConnectionDot, escapeHtml } from './helpers.js';
import { callHook, hasHook, redraw } from './hooks.js';
import { GAME_POPOUT_KINDS } from './window-kinds.js';
import { runConnectSteps, runAfterConnectSteps, runPopoutConnectSteps, runRecheckSteps } from './core.js';
import { installDispatcher } from './dispatcher.js';
import { showToast } from './notifications.js';
import { forceLogout, dropSocket } from './session.js';

/* global __ZC_SOCKETIO_FALLBACK_SRI__ */
const FALLBACK_SRI = typeof __ZC_SOCKETIO_FALLBACK_SRI__ === 'string' ? __ZC_SOCKETIO_FALLBACK_SRI__ : '';

export const TEXT = {
  live: 'Connected — live',
  connecting: 'Connecting…',
  reconnecting: 'Reconnecting…',
  failed: 'Realtime connection failed',
  unavailable: 'Realtime connection unavailable',
  givenUp: 'Unable to reconnect',
  lost: 'Connection lost — attempting to reconnect…',
  restoredToast: 'Back online — connection restored.',
  restoredBanner: 'Back online — connection restored',
  unableToReconnect: 'Unable to reconnect. Please check your connection.',
};

const LOSS_DELAY_MS = 2500;
const VOICE_DROP_MS = 30000;
const LIVENESS_GUARD_MS = 1000;
const PING_TIMEOUT_MS = 5000;
const LIVENESS_INTERVAL_MS = 20000;

export function emitWithAck(event, payload, timeoutMs = 8000) {
  return emitWithAckOn(S.socket, event, payload, timeoutMs);
}

export function getTabId() {
  let id = sessionGet('lumet_tab_id');
  if (!id) {
    id = uuidV4();
    sessionSet('lumet_tab_id', id);
  }
  return id;
}

export function getDeviceId() {
  try {
    let id = localStorage.getItem('lumet_device_id');
    if (!id || !DEVICE_ID_RE.test(id)) {
      id = uuidV4();
      localStorage.setItem('lumet_device_id', id);
    }
    return id;
  } catch {
    return '';
  }
}

function loadScript(src, integrity) {
  return new Promise((resolve) => {
    const el = document.createElement('script');
    el.src = src;
    if (integrity) {
      el.integrity = integrity;
      el.crossOrigin = 'anonymous';
    }
    el.onload = el.onerror = () => resolve();
    document.head.appendChild(el);
  });
}

let libraryLoading = null;

export function loadSocketClient() {
  if (typeof window.io === 'function') return Promise.resolve(true);
  if (!libraryLoading) {
    libraryLoading = (async () => {
      await loadScript('js/socket.io.min.js');
      if (typeof window.io !== 'function' && FALLBACK_SRI) {
        await loadScript(S.apiBase + '/socket.io/socket.io.js', FALLBACK_SRI);
      }
      libraryLoading = null;
      return typeof window.io === 'function';
    })();
  }
  return libraryLoading;
}

let connecting = null;

export function connectSocket() {
  if (!getToken()) return Promise.resolve();
  if (!connecting) connecting = openConnection().finally(() => { connecting = null; });
  return connecting;
}

async function openConnection() {
  if (!(await loadSocketClient())) {
    setConnectionDot('offline', TEXT.unavailable);
    callHook('fetchRoomList');
    redraw('friendsPanel');
    return;
  }
  const token = getToken();
  if (!token) return;
  dropSocket();
  clearTimeout(S.lossTimer);
  S.lossTimer = null;
  S.lossShown = false;
  const socket = window.io(S.apiBase, {
    transports: ['websocket'],
    auth: {
      token,
      sessionId: getTabId(),
      isNative: true,
      deviceId: getDeviceId(),
      macAddresses: S.macAddresses.slice(0, 8),
      // The administrators' version statistics and the lowest supported version read it.
      appVersion: S.appVersion || APP_VERSION,
    },
    reconnection: true,
    reconnectionAttempts: Infinity,
    reconnectionDelay: 1500,
    reconnectionDelayMax: 10000,
    randomizationFactor: 0.4,
    timeout: 30000,
  });
  S.socket = socket;
  const call = S.dmCall || window.DmCall;
  if (call && typeof call.bindSocket === 'function') {
    try {
      call.bindSocket(socket);
    } catch (err) {
      console.error('[connect] call binding failed:', err);
    }
  }
  installConnectionListeners(socket);
  installDispatcher(socket, {
    gamePopout: S.isPopout && GAME_POPOUT_KINDS.has(S.windowParams.popout),
    forwardGameEvent: (event, payload) => callHook('forwardGameEvent', event, payload),
  });
}

function installConnectionListeners(socket) {
  socket.io.on('reconnect_attempt', onReconnectAttempt);
  socket.io.on('reconnect_failed', onReconnectFailed);
  socket.on('connect', () => onConnect(socket));
  socket.on('disconnect', onDisconnect);
  socket.on('connect_error', onConnectError);
}

function onConnect(socket) {
  if (S.socket !== socket) return;
  setConnectionDot('online', TEXT.live);
  clearTimeout(S.lossTimer);
  S.lossTimer = null;
  const wasConnected = S.connectedOnce;
  if (wasConnected && S.lossShown) {
    setAllRoomConnBanners('restored');
    showToast(TEXT.restoredToast, 'success');
  }
  S.lossShown = false;
  S.connectedOnce = true;
  if (S.isLightPopout) {
    requestLightPopoutData();
    return;
  }
  requestWindowData();
  callHook('voiceOnConnect', wasConnected);
  setTimeout(voiceAutoJoinCheck, 500);
}

const firstLightConnect = new Set();

// A light pop-out asks only for what its own view shows: the feature that draws the kind
// registers its requests.
export function requestLightPopoutData() {
  const kind = S.windowParams.popout;
  const first = !firstLightConnect.has(kind);
  firstLightConnect.add(kind);
  runPopoutConnectSteps(kind, S.socket, first);
}

// Every other window: the features' requests in install order, then the loads they start
// without waiting (the core's catch-up among them).
export function requestWindowData() {
  runConnectSteps(S.socket);
  runAfterConnectSteps(S.socket);
}

// The catch-up of what the visible windows missed, run where main.js installs it.
export const catchUpAtConnect = { install: (core) => core.afterConnect(catchUpVisibleWindows) };

function onDisconnect(reason) {
  if (reason === 'io client disconnect') return;
  clearTimeout(S.lossTimer);
  S.lossTimer = setTimeout(() => {
    S.lossTimer = null;
    S.lossShown = true;
    setConnectionDot('', TEXT.reconnecting);
    setAllRoomConnBanners('lost');
    showToast(TEXT.lost, 'warning');
  }, LOSS_DELAY_MS);
  clearTimeout(S.voiceDropTimer);
  S.voiceDropTimer = setTimeout(() => {
    S.voiceDropTimer = null;
    if (!S.socket || !S.socket.connected) callHook('voiceDrop');
  }, VOICE_DROP_MS);
}

function onReconnectAttempt(n) {
  if (!S.lossShown) return;
  setConnectionDot('', TEXT.reconnecting);
  setAllRoomConnBanners('reconnecting', 'Reconnecting' + (n > 1 ? ' (attempt ' + n + ')' : '') + '…');
}

function onReconnectFailed() {
  clearTimeout(S.lossTimer);
  S.lossTimer = null;
  setConnectionDot('offline', TEXT.givenUp);
  setAllRoomConnBanners('lost', TEXT.unableToReconnect);
  showToast(TEXT.unableToReconnect, 'error');
}

function onConnectError(err) {
  setConnectionDot('offline', TEXT.failed);
  const outcome = classifyConnectError(err);
  if (outcome === 'maintenance') forceLogout({ notice: { maintenance: true } });
  else if (outcome === 'logout') forceLogout({});
  else if (outcome === 'banned') forceLogout({ notice: { ban: { network: true } } });
  else callHook('fetchRoomList');
}

// Room connection banners.

const BANNER_ICONS = {
  lost: '<svg viewBox="0 0 24 24" width="14" height="14" aria-hidden="true"><path d="M2 8.5a15 15 0 0 1 20 0M5.5 12a10 10 0 0 1 13 0M9 15.5a5 5 0 0 1 6 0M3 3l18 18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></svg>',
  reconnecting: '<svg viewBox="0 0 24 24" width="14" height="14" aria-hidden="true"><path d="M20 11a8 8 0 0 0-14.9-3M4 13a8 8 0 0 0 14.9 3M4 4v4h4M20 20v-4h-4" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"/></svg>',
  restored: '<svg viewBox="0 0 24 24" width="14" height="14" aria-hidden="true"><path d="M5 12.5l4.5 4.5L19 7.5" fill="none" stroke="currentColor" stroke-width="2.4" stroke-linecap="round"/></svg>',
};
const BANNER_TEXT = { lost: TEXT.lost, reconnecting: TEXT.reconnecting, restored: TEXT.restoredBanner };
const bannerTimers = new Map();

export function setRoomConnBanner(code, state, text) {
  const el = document.getElementById('room-float-conn-banner-' + code);
  if (!el) return;
  clearTimeout(bannerTimers.get(code));
  bannerTimers.delete(code);
  if (!state || !BANNER_ICONS[state]) {
    el.classList.add('room-float-conn-banner--hiding');
    bannerTimers.set(code, setTimeout(() => {
      el.style.display = 'none';
      bannerTimers.delete(code);
    }, 200));
    return;
  }
  el.className = 'room-float-conn-banner room-float-conn-banner--' + state;
  el.innerHTML = BANNER_ICONS[state] + '<span class="room-float-conn-banner-text">' +
    escapeHtml(text || BANNER_TEXT[state]) + '</span>';
  el.style.display = 'flex';
  if (state === 'restored') {
    bannerTimers.set(code, setTimeout(() => setRoomConnBanner(code, null), 3200));
  }
}

export function setAllRoomConnBanners(state, text) {
  S.roomBannerState = state === 'lost' || state === 'reconnecting' ? { state, text: text || '' } : null;
  for (const code of Object.keys(S.roomModals)) setRoomConnBanner(code, state, text);
}

// Catch-up of what the visible windows missed while offline.

function isShown(el) {
  return !!(el && el.isConnected && el.getClientRects().length > 0);
}

function visibleRoomCodes() {
  if (hasHook('visibleRoomCodes')) return callHook('visibleRoomCodes') || [];
  return Object.keys(S.roomModals).filter((code) => isShown(S.roomModals[code]));
}

export function catchUpVisibleWindows() {
  if (!S.socket || !S.socket.connected) return;
  for (const code of visibleRoomCodes()) {
    const st = S.roomModalStates[code] || (S.roomModalStates[code] = {});
    S.socket.emit('request-online-users', { code });
    if (st.lastMessageId) {
      st.pendingCatchup = true;
      S.socket.emit('get-messages', { code, after: st.lastMessageId });
    } else {
      st.pendingHistory = true;
      S.socket.emit('get-messages', { code });
    }
  }
  for (const win of callHook('visibleDmWindows') || []) {
    const st = S.dmModalStates[win.code] || (S.dmModalStates[win.code] = {});
    st.pendingAutoShow = S.channels.find((c) => c && c.code === win.code) ||
      { code: win.code, dm_target: win.partner };
    S.socket.emit('get-messages', { code: win.code });
  }
}

// Liveness.

export function reopenSocket() {
  const s = S.socket;
  if (!s) {
    connectSocket();
    return;
  }
  s.disconnect();
  s.connect();
}

export function checkConnection() {
  if (!getToken()) return;
  const now = Date.now();
  if (now - S.lastLivenessCheck < LIVENESS_GUARD_MS) return;
  S.lastLivenessCheck = now;
  const s = S.socket;
  if (!s) {
    connectSocket();
    return;
  }
  if (!s.connected) {
    s.connect();
    return;
  }
  let answered = false;
  s.emit('ping-check', () => { answered = true; });
  setTimeout(() => {
    if (!answered && S.socket === s) reopenSocket();
  }, PING_TIMEOUT_MS);
}

export function voiceAutoJoinCheck() {
  callHook('voiceAutoJoinCheck');
}

export function recheckConnectionSoon() {
  checkConnection();
  setTimeout(checkConnection, 1500);
  setTimeout(checkConnection, 4000);
  setTimeout(() => {
    if (!S.socket || !S.socket.connected) return;
    runRecheckSteps(S.socket);
    catchUpVisibleWindows();
    voiceAutoJoinCheck();
  }, 600);
  setTimeout(voiceAutoJoinCheck, 2500);
}

export function installLivenessTriggers() {
  window.addEventListener('online', recheckConnectionSoon);
  window.addEventListener('pageshow', (e) => {
    if (e.persisted) recheckConnectionSoon();
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') recheckConnectionSoon();
  });
  window.addEventListener('focus', () => {
    checkConnection();
    if (S.windowParams.popout === 'room') setTimeout(voiceAutoJoinCheck, 900);
  });
  setInterval(checkConnection, LIVENESS_INTERVAL_MS);
}

