// The game relay: a game window holds no room of its own, so it sends its requests and gets its
// events through its room window over the host's event bus. The same handler table serves the
// room window (which hears the socket) and the game window (which hears the relay).
import { S } from '../state.js';
import { hostEvents, hostBridge, currentHostWindow } from '../host.js';
import { popoutLabel } from '../windows/index.js';
import { gameEventHandler } from '../dispatcher.js';
import { GAME_POPOUT_KINDS } from '../window-kinds.js';
import * as R from './rules.js';

const open = { ntt: new Set(), trivia: new Set() }; // rooms whose game window said hello
const searchRouting = {};                             // room code -> who gets "music-search-results"

export const inGameWindow = () => !!(S.isPopout && S.windowParams && GAME_POPOUT_KINDS.has(S.windowParams.popout));
export const gameWindowKind = () => (inGameWindow() ? S.windowParams.popout : null);
export const gameWindowCode = () => (inGameWindow() ? String(S.windowParams.code || '') : null);
export const gameWindowLabel = (kind, code) => popoutLabel(kind, code);

export const isGameWindowOpen = (kind, code) => !!(open[kind] && open[kind].has(code));
export const setSearchRouting = (code, route) => {
  if (route) searchRouting[code] = route;
  else delete searchRouting[code];
};
export const searchRoutingOf = (code) => searchRouting[code] || null;

function quiet(p) {
  Promise.resolve(p).catch(() => {});
}

function busEmit(event, payload) {
  const bus = hostEvents();
  if (bus && typeof bus.emit === 'function') quiet(bus.emit(event, payload));
}

function busEmitTo(label, event, payload) {
  const bus = hostEvents();
  if (bus && typeof bus.emitTo === 'function') quiet(bus.emitTo(label, event, payload));
}

export function toolButton(kind, code) {
  return document.getElementById('room-float-' + kind + '-btn-' + code);
}

// Requests of a game: in a game window through the room window, elsewhere on the socket.
export function emitGameEvent(code, event, data) {
  if (inGameWindow()) {
    busEmit('game-panel-action', { code, kind: gameWindowKind(), action: 'emit', event, data: data || {} });
    return;
  }
  if (S.socket) S.socket.emit(event, data || {});
}

// Room window: a server event of a game, to the room's game window while it is open.
export function forwardGameEvent(event, payload) {
  if (inGameWindow() || !payload || typeof payload.channelCode !== 'string') return;
  const kind = R.kindOfEvent(event);
  const code = payload.channelCode;
  if (!isGameWindowOpen(kind, code)) return;
  busEmitTo(gameWindowLabel(kind, code), 'game-panel-event', { code, kind, event, data: payload });
}

// Room window: Name That Tune's search results go to its window when it asked for them.
export function forwardSearchResults(payload) {
  const code = Object.keys(searchRouting).find((c) => searchRouting[c] && searchRouting[c].relay);
  if (!code || !isGameWindowOpen('ntt', code)) return false;
  busEmitTo(gameWindowLabel('ntt', code), 'game-panel-event', { code, kind: 'ntt', event: 'music-search-results', data: payload });
  return true;
}

function roomWindowHolds(code) {
  const st = S.roomModalStates && S.roomModalStates[code];
  return !!(S.roomModals && S.roomModals[code] && st && st.visible);
}

// Room window: what a game window asks of it.
export function onGamePanelAction(p, running = () => null) {
  if (!p || typeof p.code !== 'string' || !R.GAME_KINDS.includes(p.kind) || !roomWindowHolds(p.code)) return;
  const { code, kind } = p;
  if (p.action === 'hello') {
    open[kind].add(code);
    const b = toolButton(kind, code);
    if (b) b.classList.add('active');
    const active = running(kind, code);
    if (active) busEmitTo(gameWindowLabel(kind, code), 'game-panel-event', { code, kind, event: kind + '-active', data: active });
  } else if (p.action === 'bye') {
    open[kind].delete(code);
    const b = toolButton(kind, code);
    if (b) b.classList.remove('active');
    setSearchRouting(code, null);
  } else if (p.action === 'emit' && R.relayAccepts(kind, p.event)) {
    if (p.event === 'music-search') setSearchRouting(code, { relay: true, ...(searchRoutingOf(code) || {}) });
    if (S.socket) S.socket.emit(p.event, p.data && typeof p.data === 'object' ? p.data : {});
  }
}

// Outside game windows: marks the room's game window closed and closes it.
export function closeGameWindow(kind, code) {
  if (inGameWindow() || !R.GAME_KINDS.includes(kind)) return;
  open[kind].delete(code);
  const b = toolButton(kind, code);
  if (b) b.classList.remove('active');
  const HW = typeof window !== 'undefined' ? window.HostWindow : null;
  if (!HW || typeof HW.getByLabel !== 'function') return;
  quiet(Promise.resolve(HW.getByLabel(gameWindowLabel(kind, code))).then((w) => w && w.close && w.close()));
}

let said = false;
export function sayBye() {
  if (said || !inGameWindow()) return;
  said = true;
  busEmit('game-panel-action', { code: gameWindowCode(), kind: gameWindowKind(), action: 'bye' });
}

export function closeThisGameWindow() {
  sayBye();
  const w = currentHostWindow();
  if (w && typeof w.close === 'function') quiet(w.close());
  else if (typeof window !== 'undefined') window.close();
}

// The game window's content: the panel of its game, fed by the relay.
export function renderGamePopout(openPanel, routeSearch) {
  const kind = gameWindowKind();
  const code = gameWindowCode();
  if (!kind || !code) return;
  const ch = (S.channels || []).find((c) => c && c.code === code);
  document.title = (kind === 'ntt' ? 'Name That Tune — ' : 'Trivia Bot — ') + (ch && ch.name ? ch.name : code);
  window.addEventListener('beforeunload', sayBye);
  const bus = hostEvents();
  if (bus && typeof bus.listen === 'function') {
    quiet(bus.listen('game-panel-event', (e) => {
      const p = (e && (e.payload ?? e)) || {};
      if (p.code !== code || p.kind !== kind || typeof p.event !== 'string') return;
      if (p.event === 'music-search-results') {
        if (routeSearch) routeSearch(p.data);
        return;
      }
      const fn = gameEventHandler(p.event);
      if (fn) fn(p.data);
    }));
  }
  openPanel(code);
  S.popoutRendered = true;
  const hello = () => busEmit('game-panel-action', { code, kind, action: 'hello' });
  hello();
  setTimeout(hello, 600);
}

export const hasHostWindows = () => !!hostBridge() && !!(typeof window !== 'undefined' && window.HostWindow);
