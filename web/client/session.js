// Ending a session in this window. The full sign-out flow (leave beacons, cross-window
// session, notices) belongs to the sign-out feature; the core keeps what a forced logout
// needs so that a refused or revoked session never stays signed in.
import { S, sessionSet } from './state.js';
import { callHook, hasHook } from './hooks.js';
import { resetNotifications } from './notifications.js';
import { runSignOutSteps } from './core.js';

// Closes the current connection on purpose; its listeners go with the object.
export function dropSocket() {
  const old = S.socket;
  S.socket = null;
  if (old) {
    try {
      old.disconnect();
    } catch {
      /* already closed */
    }
  }
}

export function forceLogout({ notice = null } = {}) {
  if (hasHook('logout')) {
    callHook('logout', { forced: true, notice });
    return;
  }
  resetSession();
  S.pendingAuthNotice = notice;
  callHook('showSignIn', notice);
}

export function resetSession() {
  dropSocket();
  clearTimeout(S.lossTimer);
  clearTimeout(S.voiceDropTimer);
  S.lossTimer = S.voiceDropTimer = null;
  S.lossShown = false;
  S.connectedOnce = false;
  sessionSet('lumet_token', null);
  sessionSet('lumet_user', null);
  S.user = null;
  resetNotifications();
  // Each feature drops the state it keeps for the account (registered with core.onSignOut).
  runSignOutSteps();
}
