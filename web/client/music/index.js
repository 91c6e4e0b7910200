// Room music: the room window's shared player and bar (room.js), the relay that lets the music
// window steer its room window over the host's event bus, and the music window itself
// (panel.js). The DJ booth runs inside the music window.
import { S, getToken } from '../state.js';
import { callHook } from '../hooks.js';
import { hostEvents, hostWindowFactory } from '../host.js';
import { levelOf, isAdmin } from '../permissions.js';
import { openMusicWindow, openKaraokeWindow, popoutLabel } from '../windows/index.js';
import * as Room from './room.js';
import * as R from './rules.js';
import { renderMusicPopout, isMusicWindow } from './panel.js';
import * as K from './karaoke.js';

// Per room in the room window: the music window said hello, its tab, and whether search
// results go to it.
const panels = {};
const panelOf = (code) => panels[code] || (panels[code] = { open: false, tab: 'room', djMode: true, search: false });

const bus = () => hostEvents();
function busEmit(event, payload) {
  const b = bus();
  if (!b || typeof b.emit !== 'function') return;
  try {
    Promise.resolve(b.emit(event, payload)).catch(() => {});
  } catch {
    /* no bus: nothing listens */
  }
}

function lightQueueButton(code, on) {
  const b = document.getElementById('room-float-music-queue-btn-' + code);
  if (b) b.classList.toggle('active', on);
}

function panelStateOf(code) {
  const st = Room.getMusicState(code);
  const a = st.active;
  return {
    code,
    active: a ? { title: a.title || '', username: a.username || '', url: a.url || '' } : null,
    playing: !!st.playing,
    queue: st.queue.map((e) => ({ id: e.id, title: e.title, username: e.username, subColor: e.subColor, url: e.url })),
    volume: st.volume,
  };
}

function pushPanelState(code) {
  if (panels[code] && panels[code].open) busEmit('music-panel-state', panelStateOf(code));
}

const roomVisible = (code) => !!(S.roomModalStates[code] && S.roomModalStates[code].visible);
const emit = (event, payload) => {
  if (S.socket && S.socket.connected) S.socket.emit(event, payload);
};

// What the music window asks of its room window.
function onPanelAction(msg) {
  const p = msg && msg.payload;
  if (!p || typeof p.code !== 'string' || !Room.holds(p.code) || !roomVisible(p.code)) return;
  const code = p.code;
  const data = p.data && typeof p.data === 'object' ? p.data : {};
  const panel = panelOf(code);
  const st = Room.getMusicState(code);
  switch (p.action) {
    case 'hello':
      panel.open = true;
      lightQueueButton(code, true);
      break;
    case 'bye':
      panel.open = false;
      panel.search = false;
      Room.setDjStatus(code, null);
      lightQueueButton(code, false);
      return;
    case 'djstatus':
      Room.setDjStatus(code, { active: !!data.active });
      return;
    case 'tab':
      panel.tab = data.dj ? 'dj' : 'room';
      panel.djMode = !!data.dj;
      break;
    case 'search':
      if (typeof data.query === 'string' && data.query.trim()) {
        panel.search = true;
        emit('music-search', { query: data.query, offset: Number(data.offset) || 0, code });
      }
      break;
    case 'exitSearch':
      panel.search = false;
      return;
    case 'add':
      if (typeof data.videoId === 'string' && data.videoId) {
        emit('music-share', { code, url: R.youtubeMusicUrl(data.videoId), title: String(data.title || '') });
      }
      break;
    case 'addTracks':
      if (Array.isArray(data.tracks) && data.tracks.length) {
        emit('music-share-tracks', { code, tracks: data.tracks, name: String(data.name || '') });
      }
      break;
    case 'mute':
      Room.toggleMusicMute(code);
      break;
    case 'skip':
      if (st.trackId !== null) emit('music-finished', { code, trackId: st.trackId, isSkip: true });
      break;
    case 'stop':
      emit('music-stop', { code });
      break;
    case 'jump':
      if (data.entryId !== undefined && data.entryId !== null && data.entryId !== '') {
        emit('music-queue-jump', { code, entryId: String(data.entryId) });
      }
      break;
    default:
      return;
  }
  pushPanelState(code);
}

// Search results go to the view that waits for them: the music window, a game's search, else
// the room window's picker.
function onSearchResults(p) {
  if (!p || !Room.holds(p.channelCode || p.code)) return;
  const code = p.channelCode || p.code;
  if (panels[code] && panels[code].open && panels[code].search) {
    busEmit('music-panel-results', { code, results: p.results, query: p.query, offset: p.offset });
    return;
  }
  if (callHook('routeGameSearch', code, p)) return;
  Room.showMusicSearchPicker(code, p);
}

// Administrators, users of level 30 or more, and users whose perk tier has the feature.
function hasPerk(feature) {
  const u = S.user;
  return !!u && (isAdmin(u) || levelOf(u) >= 30 || callHook('tierHasFeature', feature) === true);
}

export function openMusicPanel(code) {
  if (hasPerk('ytmusic')) openMusicWindow(code);
}

export function openKaraokePanel(code) {
  if (hasPerk('karaoke')) openKaraokeWindow(code);
}

function closeWindowLabelled(label) {
  const HW = hostWindowFactory();
  if (!HW || typeof HW.getByLabel !== 'function') return;
  Promise.resolve(HW.getByLabel(label)).then((w) => w && w.close(), () => {});
}

export function closeMusicPanel(code) {
  const panel = panels[code];
  if (panel) {
    panel.open = false;
    panel.search = false;
  }
  lightQueueButton(code, false);
  if (!isMusicWindow()) closeWindowLabelled(popoutLabel('music', code));
}

function teardown(code) {
  closeMusicPanel(code);
  delete panels[code];
  Room.forgetRoom(code);
}

const hooks = {
  activeMusicRoom: Room.activeMusicRoom,
  setActiveMusicRoom: Room.setActiveMusicRoom,
  clearActiveMusicRoom: Room.clearActiveMusicRoom,
  muteRoomMusic: Room.muteRoomMusic,
  resetRoomMusic: (code) => {
    Room.resetRoomMusic(code);
    closeMusicPanel(code);
    K.closeWatchWindows(code);
  },
  musicPlayQuery: Room.playMusicQuery,
  openMusicPanel,
  openKaraokePanel,
  closeWatchWindows: K.closeWatchWindows,
  'popoutStart:karaoke': () => K.renderKaraokePopout(),
  getMusicState: Room.getMusicState,
  refreshMusicBar: Room.refreshForGame,
  // The bar's next and stop act on the DJ booth while only it plays: the music window runs it.
  musicPanelCommand: (code, command) => busEmit('music-panel-state', { ...panelStateOf(code), djCommand: command }),
  'popoutStart:music': () => renderMusicPopout(),
};

const events = {
  'music-shared': Room.applyMusicShared,
  'music-queue-update': Room.onQueueUpdate,
  'music-stopped': Room.onStopped,
  'music-control': Room.onControl,
  'music-seek': Room.onSeek,
  'music-search-results': onSearchResults,
  'karaoke-search-results': K.onKaraokeResults,
};

export function install(core) {
  core.hooks(hooks);
  core.events(events);
  core.onSignOut(() => {
    for (const code of Object.keys(S.roomMusicStates)) teardown(code);
  });
  Room.setStateListener(pushPanelState);
  K.setTokenReader(getToken);
  core.onConnect(() => K.karaokeConnected());
  if (typeof window === 'undefined') return;
  const b = bus();
  if (b && typeof b.listen === 'function' && !isMusicWindow()) {
    Promise.resolve(b.listen('music-panel-action', onPanelAction)).catch(() => {});
  }
  Object.assign(window, {
    getMusicState: Room.getMusicState, setActiveMusicRoom: Room.setActiveMusicRoom, isMusicAudible: Room.isMusicAudible,
    resetRoomMusic: Room.resetRoomMusic, canControlMusic: (code) => R.canControlMusic(S.user, Room.getMusicState(code)),
    openMusicPanel, closeMusicPanel, openKaraokePanel, closeWatchWindows: K.closeWatchWindows,
  });
}
