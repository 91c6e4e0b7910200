// Sign-out, quit and the main window's close request. Every server call here is fire and
// forget: ending a session must never wait on a server that does not answer.
import { S, sessionGet, sessionSet, localGet } from '../state.js';
import { hostBridge, hostEvents, hostWindowFactory, currentHostWindow } from '../host.js';
import { callHook, hasHook } from '../hooks.js';
import { apiUrl } from '../helpers.js';
import { emitWithAck, getTabId } from '../connection.js';
import { resetSession } from '../session.js';
import { api, endServerSession } from '../http.js';
import { showToast } from '../notifications.js';
import { showDialog } from '../dialogs.js';
import { updateMicRequiredNote } from './mic.js';

export const QUIT_CLEANUP_LIMIT_MS = 2000;
export const LEAVE_ACK_MS = 1200;

const swallow = (fn) => {
  try {
    const r = fn();
    if (r && typeof r.catch === 'function') r.catch(() => {});
  } catch {
    /* fire and forget */
  }
};

export function isMinimizeToTray() {
  return localGet('lumet_minimize_to_tray') !== 'false';
}

// Beacons cannot carry headers, so the token travels in a plain-text body.
export function sendLeaveBeacon() {
  const token = sessionGet('lumet_token');
  if (!token) return;
  const body = JSON.stringify({ token, code: '', sessionId: getTabId() });
  const url = apiUrl('/api/channel-leave');
  let sent = false;
  try {
    if (navigator.sendBeacon) sent = navigator.sendBeacon(url, body);
  } catch {
    sent = false;
  }
  if (!sent) api('/api/channel-leave', { method: 'POST', text: body, auth: false, keepalive: true });
}

function releaseLoginLock() {
  const b = hostBridge();
  if (b) swallow(() => b.invoke('release_login_lock', {}));
}

function emitBus(event, payload) {
  const bus = hostEvents();
  if (bus && typeof bus.emit === 'function') swallow(() => bus.emit(event, payload));
}

function stopConnection() {
  const sock = S.socket;
  S.socket = null;
  if (sock) swallow(() => sock.disconnect());
  clearTimeout(S.lossTimer);
  S.lossTimer = null;
  S.lossShown = false;
}

async function cleanupSteps() {
  sendLeaveBeacon();
  const waits = [];
  if (S.socket && S.socket.connected) {
    for (const [code, st] of Object.entries(S.roomModalStates || {})) {
      if (st && st.visible) waits.push(emitWithAck('leave-room-modal', { code }, LEAVE_ACK_MS).catch(() => null));
    }
  }
  emitBus('app-quit-cleanup', {});
  await Promise.allSettled(waits);
  // Waited for (within the clean-up's limit): the process ends right after, and a request
  // still in flight would leave the server session open.
  const token = sessionGet('lumet_token');
  if (token) await endServerSession(token);
  stopConnection();
  releaseLoginLock();
}

// Leaves rooms, ends the server session, closes the socket and releases the login lock,
// within a bounded time. Session storage is kept: the process is about to end.
export function runQuitCleanup() {
  if (!S.user) return Promise.resolve();
  return Promise.race([
    cleanupSteps().catch(() => {}),
    new Promise((resolve) => setTimeout(resolve, QUIT_CLEANUP_LIMIT_MS)),
  ]);
}

function hideCurrentWindow() {
  const w = currentHostWindow();
  if (w && typeof w.hide === 'function') swallow(() => w.hide());
}

export async function quitApp() {
  await runQuitCleanup();
  const b = hostBridge();
  if (!b) return hideCurrentWindow();
  try {
    await b.invoke('quit_app', {});
  } catch {
    hideCurrentWindow();
  }
  return undefined;
}

export async function confirmAndQuit() {
  const b = hostBridge();
  if (!b) return quitApp();
  let yes;
  try {
    yes = await b.invoke('confirm_quit', {});
  } catch {
    return quitApp();
  }
  if (yes === true) return quitApp();
  return undefined;
}

export function handleMainCloseRequest() {
  if (!currentHostWindow()) return undefined;
  if (!S.user) return confirmAndQuit();
  if (isMinimizeToTray()) return hideCurrentWindow();
  return confirmAndQuit();
}

async function closeAllPopouts() {
  if (hasHook('closeAllPopouts')) return callHook('closeAllPopouts');
  const HW = hostWindowFactory();
  if (!HW || typeof HW.getAll !== 'function') return undefined;
  try {
    for (const w of await HW.getAll()) {
      if (w && w.label !== 'main') swallow(() => w.close());
    }
  } catch {
    /* windows that stay open are closed with the process */
  }
  return undefined;
}

const SESSION_ENDED = {
  tone: 'info',
  icon: 'exit',
  eyebrow: 'Signed out',
  title: 'Your session has ended',
  message: 'For your security you’ve been signed out. Please sign in again to continue.',
};

function tellWhy(forced, notice) {
  // Kept where the core keeps it, for views that draw the notice later.
  S.pendingAuthNotice = notice || null;
  if (notice && (notice.ban || notice.maintenance)) {
    // The sign-in screen shows ban and maintenance notices in its own words.
    callHook('showSignIn', notice);
    return;
  }
  callHook('showSignIn', null);
  if (!forced) return;
  const an = window.ZorvAuthNotice;
  if (an && typeof an.show === 'function') {
    swallow(() => an.show(Object.assign({}, SESSION_ENDED, {
      primary: { label: 'Sign In', onClick: () => document.getElementById('login-password')?.focus() },
    })));
  } else {
    showToast('Session expired — please sign in again.', 'warning');
  }
}

// Drops every trace of the session in this window, closes the other windows and returns to
// the sign-in screen. A forced sign-out means the server already ended the session.
export function logout({ forced = false, notice = null } = {}) {
  const token = sessionGet('lumet_token');
  if (token && !forced) {
    api('/api/session-logout', { method: 'POST', text: JSON.stringify({ token, sessionId: getTabId() }), auth: false });
    endServerSession(token);
  }
  stopConnection();
  // The features drop their windows and state here (their sign-out steps).
  resetSession();
  sessionSet('lumet_e2e_wrap', null);
  const e2e = window.YorpChatE2E;
  if (e2e && typeof e2e.forgetWrap === 'function') swallow(() => e2e.forgetWrap());
  if (window.ZorvWhatsNew && typeof window.ZorvWhatsNew.reset === 'function') swallow(() => window.ZorvWhatsNew.reset());

  callHook('broadcastSession', null);
  swallow(closeAllPopouts);
  releaseLoginLock();

  tellWhy(forced, notice);
  updateMicRequiredNote();
  const pw = document.getElementById('login-password');
  if (pw) pw.value = '';
}

export async function confirmLogout() {
  const yes = await showDialog({
    title: 'Log Out',
    text: 'Are you sure you want to log out? Any open DM, room, and pop-out windows for this account will be closed.',
    okLabel: 'Log Out',
  });
  if (yes === true) logout({ forced: false });
}

// A room window that hears the quit leaves its room once, beacon first: the process may end
// before the acknowledgement.
export function installRoomQuitListener(code) {
  const bus = hostEvents();
  if (!code || !bus || typeof bus.listen !== 'function') return;
  let leaving = false;
  swallow(() => bus.listen('app-quit-cleanup', () => {
    const st = S.roomModalStates[code];
    if (leaving || (st && st.leaving)) return;
    leaving = true;
    if (st) st.leaving = true;
    sendLeaveBeacon();
    emitWithAck('leave-room-modal', { code }, LEAVE_ACK_MS).catch(() => {});
  }));
}

// The main window answers the tray's quit without asking again, and takes over the system
// close request.
export function installMainWindowFlows() {
  const bus = hostEvents();
  if (bus && typeof bus.listen === 'function') swallow(() => bus.listen('quit-requested', () => quitApp()));
  const w = currentHostWindow();
  if (w && typeof w.onCloseRequested === 'function') {
    swallow(() => w.onCloseRequested((e) => {
      if (e && typeof e.preventDefault === 'function') e.preventDefault();
      handleMainCloseRequest();
    }));
  }
  document.addEventListener('click', (e) => {
    const btn = e.target && e.target.closest ? e.target.closest('#home-logout') : null;
    if (btn) confirmLogout();
  });
}
