// One sign-in for every window: the main window hands its session to pop-outs over the
// host's event bus, and every later change reaches all windows. The token and the user
// travel only here and in each window's session storage.
import { S, sessionGet, sessionSet, setToken, saveUser } from '../state.js';
import { hostEvents } from '../host.js';
import { redraw } from '../hooks.js';

export const SYNC_EVENT = 'zorvchat-session-sync';
export const REQUEST_EVENT = 'zorvchat-session-request';
export const REQUEST_WAIT_MS = 1500;

// Requests waiting for the main window's answer; a sync releases them all.
const waiting = new Set();

function bus() {
  const b = hostEvents();
  return b && typeof b.emit === 'function' && typeof b.listen === 'function' ? b : null;
}

function emit(event, payload) {
  const b = bus();
  if (!b) return;
  try {
    Promise.resolve(b.emit(event, payload)).catch(() => {});
  } catch {
    /* bus errors are ignored */
  }
}

export function broadcastSession(token, user) {
  emit(SYNC_EVENT, token && user ? { token, user } : null);
}

// This window's session as it stands, for the callers that only say "it changed".
export function broadcastCurrentSession() {
  const token = sessionGet('lumet_token');
  const user = S.user || readStoredUser();
  if (token && user) broadcastSession(token, user);
}

function readStoredUser() {
  try {
    const u = JSON.parse(sessionGet('lumet_user') || 'null');
    return u && typeof u === 'object' ? u : null;
  } catch {
    return null;
  }
}

const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

export function applySessionSync(payload) {
  const token = isObject(payload) && typeof payload.token === 'string' && payload.token ? payload.token : null;
  const user = isObject(payload) && isObject(payload.user) ? payload.user : null;
  if (token && user) {
    sessionSet('lumet_token', token);
    sessionSet('lumet_user', JSON.stringify(user));
    setToken(token);
    if (S.user && user.id !== undefined && String(S.user.id) === String(user.id)) {
      Object.assign(S.user, user);
      saveUser();
      if (!S.isPopout) redraw('homeHeader', 'friendsPanel');
    }
  } else {
    sessionSet('lumet_token', null);
    sessionSet('lumet_user', null);
  }
  release();
}

function release() {
  for (const done of Array.from(waiting)) done();
}

// Pop-outs at start: wait for the main window's session, at most REQUEST_WAIT_MS.
export function requestSessionFromMain() {
  if (!S.isPopout || !bus() || sessionGet('lumet_token')) return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      waiting.delete(done);
      resolve();
    };
    const timer = setTimeout(done, REQUEST_WAIT_MS);
    waiting.add(done);
    emit(REQUEST_EVENT, {});
  });
}

// Every window follows syncs; the main window also answers requests.
export function installSessionSync() {
  const b = bus();
  if (!b) return;
  const listen = (event, fn) => {
    try {
      Promise.resolve(b.listen(event, fn)).catch(() => {});
    } catch {
      /* bus errors are ignored */
    }
  };
  listen(SYNC_EVENT, (e) => applySessionSync(e ? e.payload : null));
  if (!S.isPopout) {
    // A purchase in the services window changes what the main window shows.
    listen('zorvchat-services-changed', () => {
      if (!S.socket || !S.socket.connected) return;
      S.socket.emit('get-my-subscription');
      S.socket.emit('get-wallet-balance');
    });
    listen(REQUEST_EVENT, () => {
      const token = sessionGet('lumet_token');
      const user = readStoredUser();
      if (token && user) broadcastSession(token, user);
    });
  }
}
