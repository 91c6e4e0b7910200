// The room window's shared music: `RoomMusicState` per room, the music bar, the room player with
// its sync to the server's clock, replacement videos for embeds that are refused, the search
// picker, and the DJ status the music window reports. Every server music event applies only in
// the window that holds that room's window element.
import { S, localGet, localSet } from '../state.js';
import { callHook } from '../hooks.js';
import { showToast } from '../notifications.js';
import { emitWithAck } from '../connection.js';
import { injectStyle, el, nameColorOf } from '../helpers.js';
import * as R from './rules.js';
import * as P from './player.js';

const local = {
  active: null,      // the active music room of this window
  hints: {},         // code -> timer
  djActive: {},      // code -> the room's DJ booth plays in this window's music window
  collapsed: {},     // code -> the player minimised by the user
  onChange: () => {}, // the music window relay's state push
};

export const holds = (code) => typeof code === 'string' && !!(S.roomModals && S.roomModals[code]);
const barEl = (code, base) => document.getElementById(base + '-' + code);
const connected = () => !!(S.socket && S.socket.connected);
const emit = (event, payload) => {
  if (connected()) S.socket.emit(event, payload);
};
export const gameActive = (code) => !!callHook('nttGameActive', code);
const isRoomPopout = () => !!(S.isPopout && S.windowParams && S.windowParams.popout === 'room');
const quietly = (fn) => {
  try {
    return fn();
  } catch {
    return undefined;
  }
};

export function setStateListener(fn) {
  local.onChange = fn;
}

export function getMusicState(code) {
  if (!S.roomMusicStates[code]) {
    S.roomMusicStates[code] = {
      active: null, trackId: null, requestorId: null, queue: [], upNext: null, platform: null, playing: false,
      suppressUntil: 0, yt: null, sc: null, pendingPlayer: null, pendingSyncState: null, lastSync: null,
      volume: R.storedVolume(localGet(R.VOLUME_KEY)), prevVolume: R.DEFAULT_VOLUME, replacement: null, resyncOnPlay: false,
      deferredStart: false,
    };
  }
  return S.roomMusicStates[code];
}

export const isMusicAudible = (code) => isRoomPopout() || local.active === code;
export const activeMusicRoom = () => local.active;
const playerOf = (st) => st.yt || st.sc || null;
const suppressed = (st) => Date.now() < st.suppressUntil;
const suppress = (st) => {
  st.suppressUntil = Date.now() + R.SUPPRESS_MS;
};

const CSS = `
.room-float-music-bar{border-bottom:1px solid var(--border,#333);padding:4px 8px;font-size:12px;display:flex;flex-direction:column;gap:2px}
.room-float-music-row{display:flex;align-items:center;gap:4px}
.room-float-music-label{flex:1;min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:nowrap;font-weight:600}
.room-float-music-row button{background:none;border:0;color:inherit;cursor:pointer;padding:1px 5px;border-radius:4px}
.room-float-music-row button:disabled{opacity:.4;cursor:not-allowed}
.room-float-music-row button.muted{color:var(--danger,#e74c3c)}
.room-float-music-upnext,.room-float-music-hint,.room-float-music-sharer{font-size:11px;color:var(--text-muted,#999)}
.room-float-music-hint:empty,.room-float-music-upnext:empty{display:none}
.room-float-music-embed{overflow:hidden}
.room-float-music-embed.collapsed{height:0!important}
.room-float-music-embed iframe{width:100%;height:200px;border:0;display:block}
.room-float-music-embed iframe.music-sc-embed{height:166px}
.room-music-search-picker{position:absolute;left:8px;right:8px;top:8px;max-height:70%;overflow:auto;z-index:5;background:var(--card,#1e1f24);
  border:1px solid var(--border,#333);border-radius:8px;box-shadow:0 8px 30px rgba(0,0,0,.4);font-size:12px}
.room-music-search-picker .rmsp-head,.room-music-search-picker .rmsp-foot{display:flex;align-items:center;gap:6px;padding:6px 8px}
.room-music-search-picker .rmsp-head span{flex:1;font-weight:700}
.room-music-search-picker .rmsp-row{display:flex;align-items:center;gap:8px;padding:4px 8px}
.room-music-search-picker .rmsp-row img{width:40px;height:30px;object-fit:cover;border-radius:3px}
.room-music-search-picker .rmsp-text{flex:1;min-width:0}
.room-music-search-picker .rmsp-title{white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.room-music-search-picker .rmsp-channel{opacity:.6}
.room-music-search-picker button{background:rgba(127,127,127,.2);border:0;color:inherit;border-radius:4px;padding:2px 8px;cursor:pointer}
`;

// The bar, added once to the room window above its messages.
function ensureBar(code) {
  if (barEl(code, 'room-float-music-bar')) return true;
  const main = barEl(code, 'room-float-main');
  const messages = barEl(code, 'room-float-messages');
  if (!main || !messages) return false;
  injectStyle('zc-music-css', CSS);
  const id = (base) => base + '-' + code;
  const button = (base, title, text) => el('button', { type: 'button', id: id(base), title, 'aria-label': title, text });
  const bar = el('div', { class: 'room-float-music-bar', id: id('room-float-music-bar'), style: 'display:none' },
    el('div', { class: 'room-float-music-row' },
      el('span', { text: '🎵' }),
      el('span', { class: 'room-float-music-label', id: id('room-float-music-label'), text: 'No shared audio' }),
      button('room-float-music-next-btn', 'Next track', '⏭'),
      button('room-float-music-mute-btn', 'Mute music', '🔊'),
      button('room-float-music-queue-btn', 'View queue', '☰'),
      button('room-float-music-collapse-btn', 'Minimize player', '▾'),
      button('room-float-music-stop-btn', 'Stop music', '■')),
    el('div', { class: 'room-float-music-upnext', id: id('room-float-music-upnext') }),
    el('div', { class: 'room-float-music-hint', id: id('room-float-music-hint') }),
    el('div', { class: 'room-float-music-sharer', id: id('room-float-music-sharer'), style: 'display:none' },
      el('span', { id: id('room-float-music-sharer-label') })),
    el('div', { class: 'room-float-music-embed', id: id('room-float-music-embed') }));
  main.insertBefore(bar, messages);
  bindMusicBar(bar, code);
  return true;
}

export function bindMusicBar(bar, code) {
  const on = (base, fn) => {
    const b = barEl(code, base);
    if (b) b.addEventListener('click', fn);
  };
  on('room-float-music-next-btn', () => barNext(code));
  on('room-float-music-stop-btn', () => barStop(code));
  on('room-float-music-mute-btn', () => toggleMusicMute(code));
  on('room-float-music-collapse-btn', () => {
    local.collapsed[code] = !local.collapsed[code];
    layoutMusicEmbed(code);
  });
  on('room-float-music-queue-btn', () => callHook('openMusicPanel', code));
}

function barNext(code) {
  const st = getMusicState(code);
  if (local.djActive[code] && !st.active) return callHook('musicPanelCommand', code, 'djNext');
  if (!R.canControlMusic(S.user, st)) return undefined;
  suppress(st);
  if (st.platform === 'soundcloud') {
    if (st.sc) st.sc.next();
    emit('music-control', { code, action: 'next' });
  } else if (st.trackId !== null) {
    emit('music-finished', { code, trackId: st.trackId, isSkip: true });
  }
  return undefined;
}

function barStop(code) {
  const st = getMusicState(code);
  if (local.djActive[code] && !st.active) return callHook('musicPanelCommand', code, 'djStop');
  if (R.canControlMusic(S.user, st)) emit('music-stop', { code });
  return undefined;
}

export function toggleMusicMute(code) {
  const st = getMusicState(code);
  if (st.volume > 0) {
    st.prevVolume = st.volume;
    setMusicVolume(0);
  } else {
    setMusicVolume(st.prevVolume > 0 ? st.prevVolume : R.DEFAULT_VOLUME);
  }
}

// One volume for every room, kept in storage.
export function setMusicVolume(volume) {
  const v = Math.max(0, Math.min(100, Math.round(Number(volume) || 0)));
  localSet(R.VOLUME_KEY, String(v));
  for (const code of Object.keys(S.roomMusicStates)) {
    const st = S.roomMusicStates[code];
    if (v > 0 && st.volume > 0) st.prevVolume = st.volume;
    st.volume = v;
    applyVolume(code);
    refreshMuteButton(code);
    local.onChange(code);
  }
}

// The room's players at its volume when the room is audible and the DJ booth is not playing,
// else silent.
function applyVolume(code) {
  const st = getMusicState(code);
  const audible = isMusicAudible(code) && !local.djActive[code];
  const v = audible ? st.volume : 0;
  for (const pl of [st.yt, st.sc]) {
    if (!pl) continue;
    quietly(() => pl.setVolume(v));
    if (v === 0) quietly(() => pl.mute());
    else quietly(() => pl.unMute());
  }
  if (audible && st.deferredStart && st.sc) {
    st.deferredStart = false;
    quietly(() => st.sc.play());
  }
}

function refreshMuteButton(code) {
  const b = barEl(code, 'room-float-music-mute-btn');
  if (!b) return;
  const muted = getMusicState(code).volume === 0;
  b.classList.toggle('muted', muted);
  b.textContent = muted ? '🔇' : '🔊';
}

export function setActiveMusicRoom(code) {
  if (local.active === code) return;
  const before = local.active;
  local.active = code || null;
  if (before && S.roomMusicStates[before]) muteRoomMusic(before);
  if (code && S.roomMusicStates[code]) applyVolume(code);
}

export function clearActiveMusicRoom(code) {
  if (local.active === code) local.active = null;
}

export function muteRoomMusic(code) {
  const st = S.roomMusicStates[code];
  if (!st) return;
  for (const pl of [st.yt, st.sc]) {
    if (!pl) continue;
    quietly(() => pl.setVolume(0));
    quietly(() => pl.mute());
  }
}

function destroyPlayers(code) {
  const st = getMusicState(code);
  st.pendingPlayer = null;
  for (const key of ['yt', 'sc']) {
    if (st[key]) {
      quietly(() => st[key].destroy());
      if (st[key].frame) quietly(() => st[key].frame.remove());
    }
    st[key] = null;
  }
  const embed = barEl(code, 'room-float-music-embed');
  if (embed) embed.textContent = '';
}

export function layoutMusicEmbed(code) {
  const embed = barEl(code, 'room-float-music-embed');
  if (!embed) return;
  const st = getMusicState(code);
  embed.style.display = st.platform ? '' : 'none';
  const collapsed = st.platform === 'youtube' || gameActive(code) || !!local.collapsed[code];
  embed.classList.toggle('collapsed', collapsed);
}

function showHint(code, text) {
  const h = barEl(code, 'room-float-music-hint');
  if (!h) return;
  h.textContent = text;
  clearTimeout(local.hints[code]);
  local.hints[code] = setTimeout(() => {
    h.textContent = '';
  }, R.HINT_MS);
}

function refreshRights(code) {
  const st = getMusicState(code);
  const may = R.canControlMusic(S.user, st) || (local.djActive[code] && !st.active);
  for (const base of ['room-float-music-next-btn', 'room-float-music-stop-btn']) {
    const b = barEl(code, base);
    if (b) b.disabled = !may;
  }
  const next = barEl(code, 'room-float-music-next-btn');
  if (next) next.style.display = st.queue.length || st.platform === 'soundcloud' || (local.djActive[code] && !st.active) ? '' : 'none';
}

function refreshUpNext(code) {
  const st = getMusicState(code);
  const line = barEl(code, 'room-float-music-upnext');
  if (line) line.textContent = st.active ? R.upNextLine(st.queue, st.upNext, gameActive(code)) : '';
  refreshRights(code);
}

// A Name That Tune game started or ended: the bar's title, up-next line and embed follow it.
export function refreshForGame(code) {
  if (!holds(code)) return;
  if (barEl(code, 'room-float-music-bar')) {
    drawBar(code);
    refreshUpNext(code);
  }
  layoutMusicEmbed(code);
}

function sharerColor(code, userId) {
  const roster = S.voiceRosters && S.voiceRosters[code];
  const user = roster && Array.isArray(roster.users) ? roster.users.find((u) => Number(u.id) === Number(userId)) : null;
  return user ? nameColorOf(user) : '';
}

function drawBar(code) {
  if (!ensureBar(code)) return;
  const st = getMusicState(code);
  const bar = barEl(code, 'room-float-music-bar');
  const label = barEl(code, 'room-float-music-label');
  const sharer = barEl(code, 'room-float-music-sharer');
  const sharerLabel = barEl(code, 'room-float-music-sharer-label');
  if (st.active) {
    bar.style.display = '';
    label.textContent = gameActive(code) ? '' : st.active.title || 'No shared audio';
    sharerLabel.textContent = '';
    const name = el('span', { text: st.active.username || 'someone' });
    const color = sharerColor(code, st.active.userId);
    if (color) name.style.color = color;
    sharerLabel.append('🎤 ', name, ' is sharing audio');
    sharer.style.display = '';
  } else if (local.djActive[code]) {
    bar.style.display = '';
    label.textContent = '🎧 DJ booth playing (only you hear it)';
    sharer.style.display = 'none';
  } else {
    bar.style.display = 'none';
    label.textContent = 'No shared audio';
    sharer.style.display = 'none';
  }
  refreshMuteButton(code);
  refreshUpNext(code);
  layoutMusicEmbed(code);
}

// The server's "music-shared".
export function applyMusicShared(p) {
  if (!p || !holds(p.channelCode)) return;
  const code = p.channelCode;
  const st = getMusicState(code);
  destroyPlayers(code);
  const sync = p.syncState && typeof p.syncState === 'object' ? p.syncState : null;
  st.active = { url: String(p.url || ''), title: String(p.title || ''), trackId: p.trackId, userId: p.userId, username: p.username || 'someone', syncState: sync };
  st.trackId = p.trackId ?? null;
  st.requestorId = p.userId === undefined || p.userId === null ? null : Number(p.userId);
  st.playing = !(sync && sync.isPlaying === false);
  st.pendingSyncState = sync;
  st.lastSync = sync;
  st.suppressUntil = 0;
  st.replacement = null;
  st.resyncOnPlay = false;
  st.platform = R.platformOf(st.active.url);
  drawBar(code);
  const embed = barEl(code, 'room-float-music-embed');
  if (st.platform === 'youtube') startRoomPlayer(code, R.videoIdOf(st.active.url), embed);
  else if (st.platform === 'soundcloud') startSoundCloud(code, st.active.url, embed);
  closeMusicSearchPicker(code);
  local.onChange(code);
}

function startRoomPlayer(code, videoId, embed) {
  const st = getMusicState(code);
  const wrap = el('div', { class: 'room-music-wrap' });
  embed.appendChild(wrap);
  const origin = P.serverOrigin(S.apiBase);
  const token = {};
  st.pendingPlayer = token;
  const handlers = {
    ready: (pl) => {
      if (st.pendingPlayer !== token) return;
      st.yt = pl;
      onPlayerReady(code);
    },
    state: (s) => {
      if (st.pendingPlayer === token) onYoutubeState(code, s);
    },
    time: (current) => {
      if (st.pendingPlayer === token) keepInStep(code, current);
    },
    error: (c) => {
      if (st.pendingPlayer === token) onYoutubeError(code, c);
    },
  };
  if (!origin) {
    st.yt = P.directEmbed({ container: wrap, videoId, on: handlers });
    return;
  }
  const frame = el('iframe', {
    id: 'room-float-music-iframe-' + code, tabindex: '-1', 'aria-hidden': 'true', allow: 'autoplay; encrypted-media',
  });
  wrap.appendChild(frame);
  P.startFramePlayer({
    origin, path: '/dj-player.html?mute=1&v=' + encodeURIComponent(videoId), frame, on: handlers,
    giveUp: (reason) => {
      console.warn('[Music] ' + origin + '/dj-player.html ' + reason + ' — using the direct embed');
      frame.remove();
      if (st.pendingPlayer !== token) return;
      st.yt = P.directEmbed({ container: wrap, videoId, on: handlers });
      onPlayerReady(code);
    },
  });
}

function startSoundCloud(code, url, embed) {
  const st = getMusicState(code);
  const audible = isMusicAudible(code);
  st.deferredStart = !audible;
  const token = {};
  st.pendingPlayer = token;
  st.sc = P.soundCloudWidget({
    container: embed, url, autoplay: audible,
    on: {
      ready: () => {
        if (st.pendingPlayer === token) onPlayerReady(code);
      },
      finish: () => reportFinished(code),
      play: () => reportState(code, true),
      pause: () => reportState(code, false),
    },
  });
}

function onPlayerReady(code) {
  const st = getMusicState(code);
  applyVolume(code);
  if (st.pendingSyncState) applyMusicSync(code, st.pendingSyncState);
}

export function applyMusicSync(code, sync) {
  const st = getMusicState(code);
  st.lastSync = sync;
  const pl = playerOf(st);
  if (!pl) {
    st.pendingSyncState = sync;
    return;
  }
  st.pendingSyncState = null;
  suppress(st);
  const pos = R.projectedPosition(sync, Date.now());
  if (Number.isFinite(pos)) quietly(() => pl.seek(pos));
  if (sync.isPlaying === true) {
    quietly(() => pl.play());
    st.playing = true;
  } else if (sync.isPlaying === false) {
    quietly(() => pl.pause());
    st.playing = false;
  }
  local.onChange(code);
}

// Each time report of the player: one that drifted from the room's clock is put back.
function keepInStep(code, current) {
  const st = getMusicState(code);
  if (!st.yt || !st.playing || suppressed(st) || st.resyncOnPlay) return;
  const target = R.driftTarget(st.lastSync, current, Date.now());
  if (!Number.isFinite(target)) return;
  suppress(st);
  quietly(() => st.yt.seek(target));
}

function reportState(code, playing) {
  const st = getMusicState(code);
  st.playing = playing;
  local.onChange(code);
  if (suppressed(st) || gameActive(code) || st.trackId === null) return;
  const pl = playerOf(st);
  emit('music-control', {
    code, action: playing ? 'play' : 'pause',
    positionSeconds: pl ? Number(pl.getCurrentTime()) || 0 : 0, durationSeconds: pl ? Number(pl.getDuration()) || 0 : 0,
  });
}

function reportFinished(code) {
  const st = getMusicState(code);
  st.playing = false;
  if (st.trackId === null) return;
  const pl = playerOf(st);
  emit('music-finished', {
    code, trackId: st.trackId, positionSeconds: pl ? Number(pl.getCurrentTime()) || 0 : 0,
    durationSeconds: pl ? Number(pl.getDuration()) || 0 : 0,
  });
}

function onYoutubeState(code, state) {
  const st = getMusicState(code);
  if (state === 1) {
    if (st.resyncOnPlay) {
      st.resyncOnPlay = false;
      if (st.lastSync) applyMusicSync(code, st.lastSync);
      return;
    }
    reportState(code, true);
  } else if (state === 2) {
    reportState(code, false);
  } else if (state === 0) {
    reportFinished(code);
  }
}

// An embed refused by its owner asks for other videos of the same song and tries each; any
// other error, or none left, is reported.
function onYoutubeError(code, errCode) {
  const st = getMusicState(code);
  if (!R.EMBED_REFUSED.has(errCode) || st.replacement === 'exhausted') return reportError(code, errCode);
  if (st.replacement === 'loading') return undefined;
  if (Array.isArray(st.replacement)) return tryReplacement(code, errCode);
  st.replacement = 'loading';
  const track = st.trackId;
  const exclude = R.videoIdOf(st.active ? st.active.url : '');
  emitWithAck('dj-alternatives', { code, title: st.active ? st.active.title : '', artist: '', exclude }, 9000)
    .then((ans) => (ans && ans.success && Array.isArray(ans.results) ? ans.results.map((r) => r && r.videoId).filter(Boolean) : []),
      () => [])
    .then((ids) => {
      if (st.trackId !== track) return;
      st.replacement = ids;
      tryReplacement(code, errCode);
    });
  return undefined;
}

function tryReplacement(code, errCode) {
  const st = getMusicState(code);
  const id = st.replacement.shift();
  if (!id || !st.yt) {
    st.replacement = 'exhausted';
    reportError(code, errCode);
    return;
  }
  st.resyncOnPlay = true;
  quietly(() => st.yt.load(id));
}

function reportError(code, errCode) {
  const st = getMusicState(code);
  const game = gameActive(code);
  const text = R.roomErrorText(errCode, st.active && st.active.title, game);
  console.warn('[Music] ' + text);
  st.playing = false;
  showHint(code, text);
  const may = game ? callHook('canControlRoomGames', code) : R.canControlMusic(S.user, st);
  if (may) showToast(text + '. Skip it to continue.', 'info');
}

export function onQueueUpdate(p) {
  if (!p || !holds(p.channelCode)) return;
  const code = p.channelCode;
  const st = getMusicState(code);
  st.queue = Array.isArray(p.queue) ? p.queue.filter((e) => e && typeof e === 'object') : [];
  st.upNext = p.upNext && typeof p.upNext === 'object' ? p.upNext : st.queue[0] || null;
  if (barEl(code, 'room-float-music-bar')) refreshUpNext(code);
  local.onChange(code);
}

export function onStopped(p) {
  if (!p || !holds(p.channelCode)) return;
  const code = p.channelCode;
  const st = getMusicState(code);
  destroyPlayers(code);
  Object.assign(st, { active: null, trackId: null, requestorId: null, playing: false, platform: null, pendingSyncState: null });
  drawBar(code);
  local.onChange(code);
}

export function onControl(p) {
  if (!p || !holds(p.channelCode)) return;
  const code = p.channelCode;
  const st = getMusicState(code);
  const pl = playerOf(st);
  const who = p.username || 'Someone';
  suppress(st);
  if (p.action === 'pause') {
    if (pl) quietly(() => pl.pause());
    st.playing = false;
    if (p.username) showHint(code, who + ' paused playback.');
  } else if (p.action === 'play') {
    if (pl) quietly(() => pl.play());
    st.playing = true;
    if (p.username) showHint(code, who + ' resumed playback.');
  } else if ((p.action === 'next' || p.action === 'prev') && st.platform === 'soundcloud' && st.sc) {
    quietly(() => (p.action === 'next' ? st.sc.next() : st.sc.prev()));
  }
  if (p.syncState && typeof p.syncState === 'object') applyMusicSync(code, p.syncState);
  local.onChange(code);
}

export function onSeek(p) {
  if (!p || !holds(p.channelCode)) return;
  const code = p.channelCode;
  const st = getMusicState(code);
  if (p.syncState && typeof p.syncState === 'object') applyMusicSync(code, p.syncState);
  else if (typeof p.positionSeconds === 'number') applyMusicSync(code, { positionSeconds: p.positionSeconds });
  else if (typeof p.position === 'number') {
    const pl = playerOf(st);
    const dur = pl ? Number(pl.getDuration()) : 0;
    if (dur > 0) applyMusicSync(code, { positionSeconds: (p.position / 100) * dur });
  }
  if (p.username) showHint(code, p.username + ' seeked.');
}

// The DJ booth of this room plays in the music window: the shared music is silent meanwhile.
export function setDjStatus(code, status) {
  const active = !!(status && status.active);
  if (!!local.djActive[code] === active) return;
  if (active) local.djActive[code] = true;
  else delete local.djActive[code];
  if (S.roomMusicStates[code]) applyVolume(code);
  if (holds(code)) drawBar(code);
}

export function resetRoomMusic(code) {
  destroyPlayers(code);
  closeMusicSearchPicker(code);
  const st = S.roomMusicStates[code];
  if (st) Object.assign(st, { active: null, trackId: null, requestorId: null, playing: false, platform: null });
  const bar = barEl(code, 'room-float-music-bar');
  if (bar) bar.style.display = 'none';
  const sharer = barEl(code, 'room-float-music-sharer');
  if (sharer) sharer.style.display = 'none';
  delete local.djActive[code];
  delete local.collapsed[code];
  clearTimeout(local.hints[code]);
  delete local.hints[code];
}

export function forgetRoom(code) {
  resetRoomMusic(code);
  delete S.roomMusicStates[code];
}

// "/play" in the room's composer: a link is shared, other text searched. Only in the room's voice.
export function playMusicQuery(code, text) {
  const act = R.playQueryAction(text);
  if (!act || !connected()) return;
  if (!callHook('getActiveVoice', code)) {
    showToast('Join the room’s voice to play music.', 'warning');
    return;
  }
  if (act.event === 'music-share') S.socket.emit('music-share', { code, url: act.url });
  else S.socket.emit('music-search', { code, query: act.query, offset: 0 });
}

// The search picker inside the room window, for results no other view waits for.

const picker = { query: {}, offset: {}, shown: {} };

export function closeMusicSearchPicker(code) {
  const old = document.getElementById('room-float-music-search-picker-' + code);
  if (old) old.remove();
}

export function showMusicSearchPicker(code, p) {
  const results = Array.isArray(p.results) ? p.results.filter((r) => r && typeof r.videoId === 'string') : [];
  if (!results.length) return;
  closeMusicSearchPicker(code);
  const body = barEl(code, 'room-float-main');
  if (!body) return;
  const offset = Number(p.offset) || 0;
  picker.query[code] = String(p.query || '');
  const cancel = () => closeMusicSearchPicker(code);
  const box = el('div', { class: 'room-music-search-picker', id: 'room-float-music-search-picker-' + code },
    el('div', { class: 'rmsp-head' }, el('span', { text: '🔍 Results for “' + picker.query[code] + '”' }),
      el('button', { type: 'button', title: 'Cancel', text: '✕', onclick: cancel })));
  results.forEach((r, i) => {
    const thumb = /^https:\/\//.test(r.thumbnail || '') ? el('img', { src: r.thumbnail, alt: '' }) : el('span', { text: '🎵' });
    const play = () => {
      if (!callHook('getActiveVoice', code) || !connected()) return;
      S.socket.emit('music-share', { code, url: R.youtubeMusicUrl(r.videoId), title: r.title || '' });
      cancel();
    };
    box.appendChild(el('div', { class: 'rmsp-row' }, thumb,
      el('div', { class: 'rmsp-text' }, el('div', { class: 'rmsp-title', text: r.title || 'Result ' + (offset + i + 1) }),
        el('div', { class: 'rmsp-channel', text: r.channel || '' })),
      el('button', { type: 'button', title: 'Play this', text: '▶', onclick: play })));
  });
  box.appendChild(el('div', { class: 'rmsp-foot' },
    el('button', { type: 'button', text: 'More results', onclick: () => emit('music-search', { code, query: picker.query[code], offset: offset + results.length }) }),
    el('button', { type: 'button', text: 'Cancel', onclick: cancel })));
  body.appendChild(box);
}
